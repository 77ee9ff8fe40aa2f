#!/usr/bin/python3
"""Checks a search catalogue's chaotic (and conservative) flows with the independent judge.

Reads the flows through `quadflow catalogue --db DB --json`, samples some of them with a
seed, runs tests/verify/independent_lyapunov (its own RK4 at two steps, nothing shared
with the program) on them, and prints one line per flow the judge disputes, then the
summary "N agree, M disputed". Exit status 0 when none is disputed, 1 when some are, 2 on
a usage error or a failure of the tools. Started by scripts/verify_catalogue.sh.
"""
import argparse
import json
import os
import random
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
JUDGE_SOURCE = os.path.join(HERE, "independent_lyapunov.cpp")

# The catalogue's verdicts the judge is asked about, and the judge's verdict each needs.
CHAOS = {"chaotic": "chaotic", "conservative": "conservative"}


def fail(message):
    print("verify_catalogue: " + message, file=sys.stderr)
    sys.exit(2)


def printable(code):
    return "".join(c if 32 < ord(c) < 127 and c != "\\" else "\\x%02x" % ord(c) for c in code)


def catalogue_rows(binary, db, verdict=None):
    """The flows the catalogue lists as JSON (None when this option is not understood)."""
    command = [binary, "catalogue", "--db", db, "--json"]
    if verdict:
        command += ["--verdict", verdict]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        if verdict:
            return None
        fail("%s failed (%d): %s" % (" ".join(command), done.returncode, done.stderr.decode(errors="replace").strip()))
    try:
        rows = json.loads(done.stdout.decode("utf-8"))
    except ValueError as e:
        fail("%s printed no JSON array: %s" % (" ".join(command), e))
    if not isinstance(rows, list):
        fail("%s printed no JSON array" % " ".join(command))
    return rows


def flows_of(binary, db):
    """The chaotic and conservative flows, each with its stored verdict, lambda1 and start."""
    rows = catalogue_rows(binary, db)
    extra = catalogue_rows(binary, db, "conservative")  # a catalogue that lists them apart
    if extra:
        rows += extra
    flows, seen = [], set()
    for row in rows:
        verdict = row.get("verdict", "chaotic")  # an earlier catalogue lists chaotic flows only
        if verdict not in CHAOS:
            continue
        code = row["code"]
        if len(code) != 31 or any(ord(c) > 255 for c in code):
            fail("not a 31-byte code: %r" % code)
        start = row.get("start")
        if start is not None and (len(start) != 3 or not all(isinstance(v, (int, float)) for v in start)):
            fail("a start that is not three numbers: %r" % start)
        key = (code, tuple(start) if start else None)
        if key in seen:
            continue
        seen.add(key)
        exponents = row.get("exponents") or [None]
        flows.append({"code": code, "verdict": verdict, "lambda1": exponents[0], "start": start})
    return flows


def build_judge(directory):
    judge = os.path.join(directory, "independent_lyapunov")
    compiler = os.environ.get("CXX", "c++")
    command = [compiler, "-O2", "-std=c++17", "-ffp-contract=off", "-pthread", JUDGE_SOURCE, "-o", judge]
    if subprocess.run(command).returncode != 0:
        fail("could not build the judge: " + " ".join(command))
    return judge


def judge_input(flows):
    lines = []
    for f in flows:
        line = "hex:" + bytes(ord(c) for c in f["code"]).hex()
        if f["start"]:
            line += " %r %r %r" % tuple(float(v) for v in f["start"])
        lines.append(line)
    return "\n".join(lines) + "\n"


def judge_rows(text):
    rows = []
    for line in text.splitlines():
        if line.startswith("#") or not line.strip():
            continue
        cells = line.split("\t")
        rows.append({"verdict": cells[1], "l1": cells[2], "se1": cells[3], "l2": cells[4], "se2": cells[5],
                     "divergence": cells[8], "flatness": cells[9], "start": cells[11], "reason": cells[12]})
    return rows


def main():
    parser = argparse.ArgumentParser(
        prog="verify_catalogue.sh",
        description="Checks a catalogue's chaotic (and conservative) flows with an independent integration.")
    parser.add_argument("db", help="the catalogue (SQLite file of quadflow search)")
    parser.add_argument("--sample", type=int, default=300, help="flows drawn (default 300; 0: all)")
    parser.add_argument("--seed", type=int, default=1, help="seed of the draw (default 1)")
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "quadflow"),
                        help="the quadflow that reads the catalogue (default build/quadflow)")
    parser.add_argument("--judge", help="a built independent_lyapunov (default: built from its source now)")
    parser.add_argument("--threads", type=int, help="the judge's threads (default: every processor)")
    parser.add_argument("--time", type=float, default=50000, help="averaging time (default 50000)")
    parser.add_argument("--transient", type=float, default=1000, help="transient (default 1000)")
    parser.add_argument("--steps", default="0.01,0.005", help="the two RK4 steps (default 0.01,0.005)")
    parser.add_argument("--kind-only-agrees", action="store_true",
                        help="count a flow the catalogue calls chaotic and the judge conservative (or the "
                             "reverse) as agreeing")
    parser.add_argument("--table", help="write the judge's whole table for the sample to this file")
    args = parser.parse_args()
    if args.sample < 0:
        fail("--sample needs a count >= 0")
    if not os.path.exists(args.db):
        fail("no catalogue " + args.db)

    flows = flows_of(args.binary, args.db)
    drawn = flows
    if args.sample and args.sample < len(flows):
        picks = sorted(random.Random(args.seed).sample(range(len(flows)), args.sample))
        drawn = [flows[i] for i in picks]
    if not drawn:
        print("0 agree, 0 disputed (the catalogue lists no chaotic flow)")
        return 0

    with tempfile.TemporaryDirectory(prefix="verify_catalogue.") as tmp:
        judge = args.judge or build_judge(tmp)
        command = [judge, "--time", repr(args.time), "--transient", repr(args.transient), "--steps", args.steps]
        if args.threads:
            command += ["--threads", str(args.threads)]
        started = time.time()
        done = subprocess.run(command, input=judge_input(drawn).encode(), stdout=subprocess.PIPE)
        seconds = time.time() - started
    if done.returncode != 0:
        fail("the judge failed (%d)" % done.returncode)
    output = done.stdout.decode("utf-8", errors="replace")
    if args.table:
        with open(args.table, "w") as out:
            out.write(output)
    rows = judge_rows(output)
    if len(rows) != len(drawn):
        fail("the judge gave %d rows for %d flows" % (len(rows), len(drawn)))

    agree = disputed = kind_only = 0
    for f, r in zip(drawn, rows):
        wanted = CHAOS[f["verdict"]]
        if r["verdict"] == wanted:
            agree += 1
            continue
        if r["verdict"] in CHAOS.values():
            kind_only += 1
            if args.kind_only_agrees:
                agree += 1
                continue
        disputed += 1
        stored = "%.4f" % f["lambda1"] if isinstance(f["lambda1"], (int, float)) else "?"
        print("disputed: %s  stored %s lambda1 %s; judge %s: lambda1 %s +- %s (h1), %s +- %s (h2), "
              "divergence %s, flatness %s: %s" % (printable(f["code"]), f["verdict"], stored, r["verdict"], r["l1"],
                                                  r["se1"], r["l2"], r["se2"], r["divergence"], r["flatness"],
                                                  r["reason"]))
    steps = args.steps.replace(",", " and ")
    print("%d agree, %d disputed (of %d drawn from %d chaotic or conservative flows, seed %d; judge at steps %s, "
          "t = %g after %g, %.1f s)" % (agree, disputed, len(drawn), len(flows), args.seed, steps, args.time,
                                        args.transient, seconds))
    if kind_only:
        print("%d of the flows differ only in conservative against dissipative chaos%s" %
              (kind_only, " (counted as agreeing)" if args.kind_only_agrees else " (counted as disputed)"))
    return 1 if disputed else 0


if __name__ == "__main__":
    sys.exit(main())
