"""The examples run: the plot of case B's largest exponent (a short version of it) and the
notebook, executed by jupyter nbconvert (Debian's jupyter-nbconvert) in a Python kernel."""
import os
import shutil
import subprocess
import sys

import nbformat
import pytest
from PIL import Image

SOURCE = os.environ["QUADFLOW_SOURCE"]


def test_the_plot_of_case_b(tmp_path):
    out = tmp_path / "b.png"
    done = subprocess.run([sys.executable, os.path.join(SOURCE, "examples", "lyapunov_b.py"), "--out", str(out),
                           "--values", "6", "--time", "4000"], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(str(out) + ": 6 values")
    with Image.open(out) as png:
        assert png.size == (800, 450)


def test_the_notebook_runs(tmp_path):
    nbconvert = shutil.which("jupyter-nbconvert", path="/usr/bin:" + os.environ.get("PATH", ""))
    if nbconvert is None:
        if os.environ.get("QUADFLOW_ALL_COMPONENTS") == "1":
            pytest.fail("needs jupyter-nbconvert (Debian packages jupyter-nbconvert, python3-ipykernel)")
        pytest.skip("needs jupyter-nbconvert (Debian packages jupyter-nbconvert, python3-ipykernel)")
    done = subprocess.run([nbconvert, "--to", "notebook", "--execute", "--output-dir", str(tmp_path),
                           "--output", "executed.ipynb", os.path.join(SOURCE, "docs", "quadflow.ipynb")],
                          capture_output=True, text=True, timeout=300, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    executed = nbformat.read(str(tmp_path / "executed.ipynb"), as_version=4)
    outputs = [o for cell in executed.cells for o in cell.get("outputs", [])]
    assert not [o for o in outputs if o["output_type"] == "error"]
    text = "".join(o.get("text", "") for o in outputs)
    assert "verdict: chaotic" in text and "Kaplan-Yorke dimension" in text
    assert sum("image/png" in o.get("data", {}) for o in outputs) == 2
