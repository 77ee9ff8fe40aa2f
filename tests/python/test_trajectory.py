"""The module's trajectory is the rows `quadflow --export` writes, bit for bit."""
import numpy
import pytest

import quadflow

EQUATIONS = "dx = y; dy = -x + y*z; dz = 1 - y^2"


@pytest.mark.parametrize("words, source, t, every, start", [
    (["S"], "S", 5.0, 7, None),                  # every 7th of 5000 points
    (["A"], "a", 2.0, 1, None),                  # case A's own start (0, 5, 0)
    (["--flow", EQUATIONS], EQUATIONS, 1.5, 3, None),
    (["--start", "0.5,-1,2", "B"], "B", 3.0, 10, (0.5, -1, 2)),
])
def test_trajectory_is_the_export(run, tmp_path, words, source, t, every, start):
    points = str(round(t * 1000))
    run("--headless", "--silent", "--points", points, "--every", str(every), "--export", "t.npy",
        "--out", "pictures", *words)
    exported = numpy.load(tmp_path / "t.npy")
    rows = quadflow.Flow(source).trajectory(t, every=every, start=start)
    assert rows.dtype == numpy.float64 and rows.shape == exported.shape
    assert rows.tobytes() == exported.tobytes()


def test_the_default_trajectory_is_the_runs_length():
    rows = quadflow.Flow("S").trajectory(every=1000)
    assert rows.shape == (1890, 4)  # 1,889,999 drawn points, every 1000th
    assert rows[0, 0] == pytest.approx(1000.002, abs=1e-4)  # the survey's steps of 0.01 as a float


def rk4(field, p, h):
    k1 = field(p)
    k2 = field(p + h / 2 * k1)
    k3 = field(p + h / 2 * k2)
    k4 = field(p + h * k3)
    return p + h / 6 * (k1 + 2 * k2 + 2 * k3 + k4)


def test_a_step_of_ones_own_follows_an_independent_integration():
    # Case S: dx = -x - 4y, dy = x + z^2, dz = 1 + x, integrated here in float64.
    def field(p):
        x, y, z = p
        return numpy.array([-x - 4 * y, x + z * z, 1 + x])

    rows = quadflow.Flow("S").trajectory(2.0, step=0.01, start=(0.1, 0.2, 0.3), every=50)
    assert rows.shape == (5, 4)
    p = numpy.array([0.1, 0.2, 0.3])
    for k in range(201):
        if k % 50 == 0:
            row = rows[k // 50]
            assert row[0] == pytest.approx(k * 0.01, abs=1e-12)
            assert row[1:] == pytest.approx(p, abs=1e-12)
        p = rk4(field, p, 0.01)


@pytest.mark.parametrize("kwargs, words", [
    ({"t": 0}, "t must give 1 to"),
    ({"t": 2e6}, "t must give 1 to"),
    ({"t": 1, "every": 0}, "every must be a whole number from 1"),
    ({"t": 1, "step": -0.1}, "step must be a positive number"),
    ({"step": 0.1}, "needs its time t"),
    ({"t": 1, "start": (1, 2)}, "start must be three numbers"),
])
def test_bad_trajectories_are_refused(kwargs, words):
    with pytest.raises(ValueError, match=words):
        quadflow.Flow("S").trajectory(**kwargs)
