"""cmake --install puts the package under the prefix, where Python imports it."""
import glob
import os
import subprocess
import sys


def test_the_installed_package_imports(tmp_path):
    prefix = tmp_path / "prefix"
    done = subprocess.run(["cmake", "--install", os.environ["QUADFLOW_BUILD"], "--prefix", str(prefix)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    site = "lib/python%d.%d/site-packages" % sys.version_info[:2]
    assert sorted(os.path.basename(p) for p in glob.glob(str(prefix / site / "quadflow" / "*"))) == \
        ["__init__.py", os.path.basename(glob.glob(os.path.join(os.environ["QUADFLOW_BUILD"], "python", "quadflow",
                                                                 "_quadflow*.so"))[0])]
    env = dict(os.environ, PYTHONPATH=str(prefix / site))
    imported = subprocess.run([sys.executable, "-c", "import quadflow; print(quadflow.__file__, quadflow.Flow('S').code)"],
                              capture_output=True, text=True, env=env, cwd=tmp_path, timeout=60)
    assert imported.returncode == 0, imported.stderr
    assert imported.stdout.startswith(str(prefix / site / "quadflow" / "__init__.py"))
    assert "QMCMMM%MMMMMWMMMMMMMWWWMMMMMMMM" in imported.stdout
