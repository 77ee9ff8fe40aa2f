"""The largest Lyapunov exponent of case B (dx = y*z, dy = x - y, dz = 1 - x*y) as the
coefficient of y*z in dx/dt runs over a range, drawn with Matplotlib into a PNG.

    PYTHONPATH=build/python /usr/bin/python3 examples/lyapunov_b.py [--out FILE.png]
        [--low 0.5] [--high 1.5] [--values 201] [--time 200000]

Each value's spectrum is the program's (quadflow analyze's method and defaults, the
values computed side by side on every processor); the error bars are four standard
errors, the zero tolerance of the verdicts.
"""
import argparse

import matplotlib

matplotlib.use("Agg")  # a file, no window
import matplotlib.pyplot as plt  # noqa: E402
import numpy  # noqa: E402

import quadflow  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default="lyapunov_b.png")
    parser.add_argument("--low", type=float, default=0.5)
    parser.add_argument("--high", type=float, default=1.5)
    parser.add_argument("--values", type=int, default=201)
    parser.add_argument("--time", type=float, default=200000)
    args = parser.parse_args()

    flow = quadflow.Flow("B")
    values = numpy.linspace(args.low, args.high, args.values)
    sweep = flow.sweep("dx:yz", values, time=args.time)
    largest = sweep["exponents"][:, 0]
    errors = 4 * sweep["standard_errors"][:, 0]
    chaotic = numpy.array([v == "chaotic" for v in sweep["verdicts"]])

    figure, axes = plt.subplots(figsize=(8, 4.5), dpi=100)
    axes.axhline(0, color="0.6", linewidth=0.8)
    axes.errorbar(values, largest, yerr=errors, fmt="none", ecolor="0.75", linewidth=0.8)
    axes.plot(values[chaotic], largest[chaotic], ".", color="tab:red", markersize=4, label="chaotic")
    axes.plot(values[~chaotic], largest[~chaotic], ".", color="tab:blue", markersize=4,
              label="not chaotic (periodic, doubtful, ...)")
    own = flow.coefficients[0, 7]  # the coefficient of y*z in dx/dt: 1
    axes.axvline(own, color="0.3", linestyle=":", linewidth=0.8)
    axes.annotate("case B", (own, axes.get_ylim()[1]), textcoords="offset points", xytext=(4, -12))
    axes.set_xlabel("coefficient of y*z in dx/dt")
    axes.set_ylabel("largest Lyapunov exponent")
    axes.set_title("Case B: dx = a*y*z, dy = x - y, dz = 1 - x*y (t = %g)" % args.time)
    axes.legend(loc="lower right", frameon=False)
    figure.tight_layout()
    figure.savefig(args.out)
    print("%s: %d values, %d chaotic, largest exponent %.4f at a = %.4f"
          % (args.out, len(values), chaotic.sum(), largest.max(), values[largest.argmax()]))


if __name__ == "__main__":
    main()
