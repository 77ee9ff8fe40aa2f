"""Ctrl+C in a long call: SIGINT sent to the process ends the call with KeyboardInterrupt
within 0.5 s (the behaviour the module promises, not a measure of its speed), while the
call has let other Python threads run."""
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

CHILD = textwrap.dedent("""
    import sys, threading, time
    import quadflow
    flow = quadflow.Flow("S")
    ticks = 0
    def tick():
        global ticks
        while True:
            ticks += 1
            time.sleep(0.001)
    threading.Thread(target=tick, daemon=True).start()
    print("ready", flush=True)
    started = ticks
    try:
        CALL
    except KeyboardInterrupt:
        print(time.monotonic(), ticks - started, flush=True)
        sys.exit(0)
    print("the call ended without an interrupt", flush=True)
    sys.exit(1)
""")


@pytest.mark.parametrize("call", [
    "flow.lyapunov(time=1e8)",                               # hours of a spectrum
    "flow.sweep('dx:x', [-1 + i / 1000 for i in range(400)], time=1e6)",  # many spectra on the pool
    "flow.picture(look='density', points=10**11)",           # a density picture of 10^11 points
])
def test_ctrl_c_ends_a_long_call_at_once(call):
    child = subprocess.Popen([sys.executable, "-c", CHILD.replace("CALL", call)], stdout=subprocess.PIPE, text=True,
                             env=os.environ)
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(0.7)  # well inside the call
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        line = child.stdout.readline().split()
        assert child.wait(timeout=30) == 0, line
    finally:
        child.kill()
    caught, ticks = float(line[0]), int(line[1])
    assert caught - sent < 0.5
    assert ticks > 50  # the other thread ran while the call computed
