"""What the tests of the Python module share: the program to compare with (the
environment's QUADFLOW_BINARY, set by ctest) and running it."""
import json
import os
import subprocess

import pytest


@pytest.fixture(scope="session")
def program():
    path = os.environ.get("QUADFLOW_BINARY")
    assert path and os.access(path, os.X_OK), "QUADFLOW_BINARY must name the built program"
    return path


@pytest.fixture
def run(program, tmp_path):
    """run(*words) -> CompletedProcess of the program in tmp_path, no input."""

    def run_program(*words, check=True):
        done = subprocess.run([program, *words], cwd=tmp_path, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=300)
        if check:
            assert done.returncode == 0, done.stderr.decode(errors="replace")
        return done

    return run_program


@pytest.fixture
def run_json(run):
    def run_program(*words):
        return json.loads(run(*words).stdout)

    return run_program
