"""quadflow from Python: quadratic flows, their trajectories, Lyapunov spectra,
equilibria, sweeps, sections and pictures as NumPy arrays, and the search for chaotic
flows with its catalogue.

    import quadflow
    flow = quadflow.Flow("B")                     # a case letter, a 31-character code,
    flow = quadflow.Flow("dx = y; dy = -x + y*z; dz = 1 - y^2")   # equations,
    flow = quadflow.Flow(coefficients)            # or a 3 x 10 array (see Flow)
    flow.trajectory(5.0)                          # (N, 4) float64: t, x, y, z
    flow.lyapunov()["exponents"]                  # as quadflow analyze --json
    flow.picture(30, 20, 1.5, (640, 400))         # uint8 palette indexes, as --view

Every computation is the program's own: a trajectory holds the rows of
`quadflow --export`, a picture the pixels of `quadflow --view`, a spectrum the figures
of `quadflow analyze --json`. Long calls release the GIL, run on the program's worker
pool and stop on Ctrl+C with KeyboardInterrupt, leaving nothing half made. Bad input
raises ValueError with the words the command line uses for it.
"""

import json

import numpy

from . import _quadflow

__all__ = ["Flow", "Catalogue", "search", "case_letters"]


class Flow(_quadflow.Flow):
    """A quadratic flow dx/dt, dy/dt, dz/dt, each a sum of the terms 1, x, x^2, x*y,
    x*z, y, y^2, y*z, z, z^2 with real coefficients.

    Flow(source): source is a case letter "A" to "S" (either case), a 31-character case
    code, equations such as "dx = y; dy = -x + y*z; dz = 1 - y^2" (the form
    `quadflow --flow` takes), or a 3 x 10 array whose element [e, t] is the coefficient
    of term t in equation e (dx, dy, dz): element 10*e + t + 1 of the program's table.

    Properties: equations (text), code (bytes, or None when the coefficients are not
    all tenths from -7.7 to 17.8), selection (the letter or code as text, each byte a
    Latin-1 character as the JSON of the commands has it; or None), start (the
    start of every computation not given one: (0, 5, 0) for case A, (0.05, 0.05, 0.05)
    in single precision for every other flow, as for a run), coefficients (3 x 10).

    Methods (see each one's help):
      divergence(point), jacobian(point)
      trajectory(t=None, *, step=None, start=None, every=1)
          -> (N, 4) float64 t, x, y, z. Without step: the run's integration (the survey of
          1000 time units at 0.01, then steps of 0.001) and exactly the rows that
          `quadflow --export FILE.npy` writes, t the time of the drawn part (t * 1000 is
          --points; None: the run's 1,889,999 points). With step: RK4 in 80-bit at that
          step from the start over t, the start the first row.
      lyapunov(*, time=200000, transient=1000, step=0.02, start=None)
          -> dict with the members of `quadflow analyze --json` but the equilibria:
          exponents, standard_errors, sum, mean_divergence, kaplan_yorke, verdict,
          reason, checks ([{name, passed, value, limit}]), figures_step, ...
      equilibria() -> dict of arrays: points (N, 3), eigenvalues (N, 3) complex, types,
          unstable_dimension, relative_residual, continuum, continuum_points, failed_paths
      sweep(term, values, *, time, transient, step, start, threads)
          term such as "dx:yz", values any reals -> dict of arrays: values, exponents
          (N, 3), standard_errors (N, 3), verdicts, maxima (a list of arrays: the orbit
          diagram's maxima of z)
      lyapunov_map(x, y, *, time=1000, transient=200, step=0.02, start=None, threads=0)
          x and y each (term, low, high, count) such as ("dx:yz", 0.2, 1.6, 200) ->
          (y count, x count) float64: the largest exponent of every point, x along a row,
          NaN where unbounded; the values of `quadflow analyze --map` (each point started
          from the end of the one before it in its row)
      section(plane, *, time=20000, transient=1000, step=0.02, increasing=True, start=None)
          plane such as "z=0" -> (N, 3) crossings
      picture(yaw=0, pitch=0, zoom=1, size=None, *, look="exact", points=None,
              colormap="viridis", tone="log", gamma=1, start=None)
          look "exact": (height, width) uint8 palette indexes 0..15 (size default
          (320, 200)), the pixels of `quadflow --view YAW,PITCH,ZOOM`; look "density":
          (height, width, 3) uint8 RGB (size default (1920, 1200), points default 10^8),
          the pixels of `quadflow --render density --view ...`.
    """

    def __repr__(self):
        source = self.selection if self.selection is not None and len(self.selection) == 1 else self.equations
        return "quadflow.Flow(%r)" % source


def case_letters():
    """The letters of the nineteen built-in flows, "A" to "S"."""
    return _quadflow.case_letters()


def _words(options):
    words = []
    for name, value in options.items():
        if value is None or value is False:
            continue
        option = "--" + name
        if value is True:
            words.append(option)
        elif isinstance(value, (list, tuple)):
            words.append(option + "=" + ",".join(str(v) for v in value))
        else:
            words.append(option + "=" + str(value))
    return words


def search(db="quadflow.db", *, terms=None, coefficients=None, nonlinear=None, normalise=False,
           random=None, starts=None, seed=None, threads=None, shard=None):
    """Runs `quadflow search` into the catalogue `db` (created when missing; a search
    stopped, by Ctrl+C too, continues where it stopped when called again the same way).

    The options are the command's, with its checks and messages (ValueError):
    terms (5, or "4-6"), coefficients ("-1,1", a list, or "LO:HI"), nonlinear, normalise,
    random (a count of flows drawn), starts, seed, threads, shard ("K/N").

    Returns a dict: summary (the command's summary line), classes, blocks, blocks_done,
    stopped, and found: the chaotic flows of the search's space that the catalogue holds,
    as rows (dicts) of `quadflow search --json`.
    """
    words = ["--db=" + str(db)] + _words({
        "terms": terms, "coefficients": coefficients, "nonlinear": nonlinear, "normalise": normalise,
        "random": random, "starts": starts, "seed": seed, "threads": threads, "shard": shard})
    result = _quadflow.search(words)
    result["found"] = json.loads(result["found"])
    return result


# The structured array of the rows: the members of `quadflow catalogue --json` (but the
# command) as columns. A flow without a code has the empty code b"". The texts' columns
# are as wide as their longest text (equations of 30 terms run to hundreds of
# characters, and NumPy would cut a longer text without a word).
_ROW_FIELDS = [
    ("code", "S31"), ("equations", "U"), ("terms", "i4"), ("nonlinear", "i4"), ("verdict", "U12"),
    ("reason", "U"), ("start", "f8", (3,)), ("exponents", "f8", (3,)), ("standard_errors", "f8", (3,)),
    ("kaplan_yorke", "f8"), ("mean_divergence", "f8"), ("screen_exponent", "f8"),
]


def _row_dtype(rows):
    fields = []
    for field in _ROW_FIELDS:
        if field[1] == "U":
            field = (field[0], "U%d" % max([1] + [len(row[field[0]]) for row in rows]))
        fields.append(field)
    return fields


def _number(value):
    return numpy.nan if value is None else value


class Catalogue:
    """A catalogue of `quadflow search` (SQLite), read-only: Catalogue(path).

    rows(verdict="chaotic", limit=None): the flows of one verdict (chaotic, conservative,
    doubtful, planar, periodic, equilibrium, unbounded) in the command's order (simplest
    and most chaotic first), as dicts with the members of `quadflow catalogue --json`.
    array(verdict="chaotic", limit=None): the same rows as a NumPy structured array (a
    flow without a code has the code b"").
    searches(): the searches it holds (parameters, blocks, blocks_done).
    A file that is not a catalogue raises ValueError with the command's message.
    """

    def __init__(self, path):
        self.path = str(path)
        self._searches = _quadflow.catalogue_searches(self.path)

    def searches(self):
        return list(self._searches)

    def rows(self, verdict="chaotic", limit=None):
        if limit is not None and (not isinstance(limit, int) or limit < 0):
            raise ValueError("limit must be a count, not %r" % (limit,))
        return json.loads(_quadflow.catalogue_rows(self.path, verdict, -1 if limit is None else limit))

    def array(self, verdict="chaotic", limit=None):
        rows = self.rows(verdict, limit)
        out = numpy.zeros(len(rows), dtype=_row_dtype(rows))
        for i, row in enumerate(rows):
            for field in _ROW_FIELDS:
                name = field[0]
                value = row[name]
                if name == "code":
                    value = b"" if value is None else value.encode("latin-1")
                elif isinstance(value, list):
                    value = [_number(v) for v in value]
                elif field[1] == "f8":
                    value = _number(value)
                out[i][name] = value
        return out

    def __len__(self):
        return len(self.rows())

    def __iter__(self):
        return iter(self.rows())

    def __repr__(self):
        return "quadflow.Catalogue(%r)" % self.path
