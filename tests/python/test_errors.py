"""A bad flow raises ValueError with the words the command line prints for it."""
import pytest

import quadflow


@pytest.mark.parametrize("source, words", [
    ("T", ["--print-code", "T"]),
    ("all", ["--print-code", "all"]),
    ("QMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM", ["--print-code", "QMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM"]),  # 32 characters
])
def test_a_bad_selection(run, source, words):
    done = run(*words, check=False)
    first = done.stderr.decode().splitlines()[0]
    with pytest.raises(ValueError) as raised:
        quadflow.Flow(source)
    assert first == "quadflow: " + str(raised.value)


@pytest.mark.parametrize("equations", [
    "dx = y; dy = -x + 2e6*y*z; dz = 1 - y^2",     # beyond the largest coefficient
    "dx = y; dy = -x; dz = x^3",                  # degree 3
    "dx = y; dy = -x",                            # no dz
    "dx = y;\ndy = -x + ;\ndz = 1",               # a syntax error on the second line
])
def test_bad_equations(run, equations):
    done = run("--flow", equations, "--print-code", check=False)
    assert done.returncode == 2
    printed = done.stderr.decode().splitlines()
    with pytest.raises(ValueError) as raised:
        quadflow.Flow(equations)
    message = str(raised.value).splitlines()
    # The command's first line: "quadflow: --flow: MESSAGE; try 'quadflow --help'", then
    # the same equation line and caret.
    assert printed[0] == "quadflow: --flow: " + message[0] + "; try 'quadflow --help'"
    assert printed[1:] == message[1:] and len(message) == 3


def test_bad_coefficient_arrays():
    with pytest.raises(ValueError, match=r"a 3 x 10 array .* not one of shape \(3, 9\)"):
        quadflow.Flow([[0.0] * 9] * 3)
    with pytest.raises(ValueError, match="coefficient of y\\*z in dy is not finite"):
        quadflow.Flow([[0.0] * 10, [0.0] * 7 + [float("nan")] + [0.0] * 2, [0.0] * 10])
