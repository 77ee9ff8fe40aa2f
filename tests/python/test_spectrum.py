"""The module's spectrum is what `quadflow analyze --json` prints, and its other analyses
agree with the command's and with independent computations."""
import numpy
import pytest

import quadflow

SPECTRUM_KEYS = ["selection", "code", "equations", "start", "time", "transient", "step", "steps", "verdict",
                 "reason", "figures_step", "figures_time", "checks", "extents", "escape_time", "exponents",
                 "standard_errors", "sum", "mean_divergence", "kaplan_yorke"]


@pytest.mark.parametrize("source, words", [
    ("S", []),
    ("A", ["--start", "0,5,0.5"]),                      # another start
    ("QMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM", []),            # the field that vanishes: no motion
    ("QMMMMMMMMMMMMMMMMMMMMMMMMMMMMMW", []),            # dz = z^2: unbounded
    (b"QMCMMM%MMMMMWMMMMMMMWWWMMMMM\xb0MM", []),        # a byte beyond ASCII: dz = 1 + x + 9.9*y*z
])
def test_spectrum_is_analyze_json(run_json, source, words):
    word = source.decode("latin-1").encode("latin-1") if isinstance(source, bytes) else source
    printed = run_json("analyze", "--json", "--time", "5000", "--transient", "100", *words, word)
    start = [float(v) for v in words[1].split(",")] if words else None
    flow = quadflow.Flow(source)
    got = flow.lyapunov(time=5000, transient=100, start=start)
    for key in SPECTRUM_KEYS:
        assert got[key] == printed[key], key
    assert (got["verdict"] == "unbounded") == (not got["checks"])
    assert all(set(c) == {"name", "passed", "value", "limit"} for c in got["checks"])


def test_flows_from_every_kind_of_spec_are_one_flow():
    by_letter = quadflow.Flow("s")
    by_code = quadflow.Flow(by_letter.code.decode())
    by_equations = quadflow.Flow(by_letter.equations)
    by_array = quadflow.Flow(by_letter.coefficients)
    for flow in (by_code, by_equations, by_array):
        assert flow.code == by_letter.code and flow.equations == by_letter.equations
        assert numpy.array_equal(flow.coefficients, by_letter.coefficients)
    assert by_letter.coefficients[0, 1] == -1 and by_letter.coefficients[0, 5] == -4  # dx = -x - 4y
    assert quadflow.Flow("A").start == (0, 5, 0)


def test_coefficients_that_are_no_code_keep_their_values():
    c = numpy.zeros((3, 10))
    # Lorenz: dx = 10 (y - x), dy = 28 x - y - x z, dz = x y - 8/3 z.
    c[0, 1], c[0, 5] = -10, 10
    c[1, 1], c[1, 5], c[1, 4] = 28, -1, -1
    c[2, 3], c[2, 8] = 1, -8 / 3
    lorenz = quadflow.Flow(c)
    assert lorenz.code is None
    # The double nearest 8/3 needs the digits that read back as exactly that value.
    assert lorenz.equations == "dx = -10*x + 10*y; dy = 28*x - x*z - y; dz = x*y - 2.6666666666666665186*z"
    assert numpy.array_equal(lorenz.coefficients, c)
    assert numpy.array_equal(quadflow.Flow(lorenz.equations).coefficients, c)
    p = numpy.array([1.5, -2.0, 3.0])
    assert lorenz.divergence(p) == pytest.approx(-10 - 1 - 8 / 3)
    # The Jacobian against central differences of the field written out here.
    def field(q):
        x, y, z = q
        return numpy.array([10 * (y - x), 28 * x - y - x * z, x * y - 8 / 3 * z])
    numeric = numpy.array([(field(p + e) - field(p - e)) / 2e-6 for e in numpy.eye(3) * 1e-6]).T
    assert lorenz.jacobian(p) == pytest.approx(numeric, abs=1e-6)


def test_equilibria_are_the_commands(run_json):
    printed = run_json("analyze", "--equilibria", "--json", "B")["equilibria"]
    got = quadflow.Flow("B").equilibria()
    assert got["points"].tolist() == [p["point"] for p in printed["points"]]
    assert got["types"] == [p["type"] for p in printed["points"]]
    assert [[[e.real, e.imag] for e in row] for row in got["eigenvalues"]] == [p["eigenvalues"] for p in printed["points"]]
    assert got["continuum"] is printed["continuum"] and got["failed_paths"] == printed["failed_paths"]
    # Case B: dx = yz, dy = x - y, dz = 1 - xy, at rest at (1, 1, 0) and (-1, -1, 0).
    assert sorted(map(tuple, got["points"])) == [(-1, -1, 0), (1, 1, 0)]


def test_sweep_at_a_value_is_that_flows_spectrum():
    flow = quadflow.Flow("B")
    swept = flow.sweep("dx:yz", [0.9, 1.0], time=5000, transient=100)
    alone = flow.lyapunov(time=5000, transient=100)
    # The sweep's spectra are the fast spectrum without the step check; at step h the
    # checked spectrum is that run when its step check passes.
    assert alone["figures_step"] == 0.02
    assert swept["values"].tolist() == [0.9, 1.0]
    assert swept["exponents"][1].tolist() == alone["exponents"]
    assert swept["exponents"][0, 0] != swept["exponents"][1, 0]
    assert len(swept["maxima"]) == 2 and all(len(m) > 10 for m in swept["maxima"])


def test_lyapunov_map_is_the_commands_csv(run, tmp_path):
    run("analyze", "--map", "dx:yz=0.2:1.6:7,dy:y=-1.6:-0.2:5", "--time", "300", "--out", "m", "B")
    [csv] = (tmp_path / "m").glob("*.csv")
    rows = numpy.genfromtxt(csv, delimiter=",", names=True, dtype=None, encoding="ascii")
    got = quadflow.Flow("B").lyapunov_map(("dx:yz", 0.2, 1.6, 7), ("dy:y", -1.6, -0.2, 5), time=300)
    assert got.shape == (5, 7)
    expected = numpy.where(rows["verdict"] == "unbounded", numpy.nan, rows["exponent"]).reshape(5, 7)
    assert numpy.array_equal(got, expected, equal_nan=True)
    assert numpy.count_nonzero(rows["verdict"] == "chaotic") > 5


def test_section_is_the_commands_csv(run, tmp_path):
    run("analyze", "--section", "z=0", "--time", "2000", "--out", "s", "B")
    [csv] = (tmp_path / "s").glob("*.csv")
    expected = numpy.loadtxt(csv, delimiter=",", skiprows=1, ndmin=2)
    got = quadflow.Flow("B").section("z=0", time=2000)
    assert got.shape == expected.shape and got.shape[0] > 50
    assert got == pytest.approx(expected, rel=1e-12, abs=1e-12)
    assert numpy.all(got[:, 2] == 0)


@pytest.mark.parametrize("call, words", [
    (lambda f: f.lyapunov(time=1.9), "time 1.9, transient 1000, step 0.02: "),
    (lambda f: f.sweep("dq:yz", [1]), "'dq' is not an equation: dx, dy or dz"),
    (lambda f: f.sweep("dx:w", [1]), "'w' is not a term of the equations"),
    (lambda f: f.sweep("dx:yz", []), "a sweep needs at least one value"),
    (lambda f: f.section("w=1"), "a section needs a plane x=C, y=C or z=C"),
])
def test_bad_analyses_are_refused(call, words):
    with pytest.raises(ValueError, match=words.replace("(", r"\(").replace(".", r"\.")):
        call(quadflow.Flow("B"))


def lorenz():
    c = numpy.zeros((3, 10))
    c[0, 1], c[0, 5] = -10, 10                 # dx = 10 (y - x)
    c[1, 1], c[1, 5], c[1, 4] = 28, -1, -1     # dy = 28 x - y - x z
    c[2, 3], c[2, 8] = 1, -8 / 3               # dz = x y - 8/3 z
    return c


def rossler():
    c = numpy.zeros((3, 10))
    c[0, 5], c[0, 8] = -1, -1                  # dx = -y - z
    c[1, 1], c[1, 5] = 1, 0.2                  # dy = x + 0.2 y
    c[2, 0], c[2, 4], c[2, 8] = 0.2, 1, -5.7   # dz = 0.2 + z (x - 5.7)
    return c


# Coefficients no code can hold, against the published largest exponents (Lorenz with
# sigma 10, rho 28, beta 8/3: 0.9056; Rossler with a = b = 0.2, c = 5.7: 0.0714), which
# come from integrations of their own.
@pytest.mark.parametrize("coefficients, published", [(lorenz(), 0.9056), (rossler(), 0.0714)])
def test_published_exponents_from_coefficients(coefficients, published):
    flow = quadflow.Flow(coefficients)
    assert flow.code is None
    r = flow.lyapunov(start=(1, 1, 1))
    assert r["verdict"] == "chaotic" and all(c["passed"] for c in r["checks"])
    assert abs(r["exponents"][0] - published) < 0.01
    assert abs(r["exponents"][1]) < 0.001
    # The mean divergence is the trace of the Jacobian along the orbit: for Lorenz the
    # constant -10 - 1 - 8/3, which the exponents' sum meets within the sum check's limit.
    if coefficients[2, 4] == 0:
        assert r["mean_divergence"] == pytest.approx(-10 - 1 - 8 / 3, abs=1e-6)  # summed in double
        assert abs(r["sum"] - r["mean_divergence"]) <= 0.002 * abs(r["mean_divergence"])
