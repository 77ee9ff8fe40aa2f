"""Runs one file of the Python module's tests under pytest, for ctest:
    python3 run.py TEST_FILE [--not-built REASON]
Skips (status 77, one line) when pytest or the module is missing; under
QUADFLOW_ALL_COMPONENTS=1 (scripts/test.sh, where everything is installed) a missing
pytest or a module left unbuilt for want of a package fails instead. A module that a
sanitizer build leaves out on purpose always skips."""
import os
import sys

SKIP = 77


def missing(line, always_skip=False):
    print("skipped: " + line)
    strict = os.environ.get("QUADFLOW_ALL_COMPONENTS") == "1" and not always_skip
    sys.exit(1 if strict else SKIP)


def main():
    args = sys.argv[1:]
    if "--not-built" in args:
        reason = args[args.index("--not-built") + 1]
        missing("the Python module is not built (%s)" % reason, always_skip="SANITIZE" in reason)
    try:
        import pytest
    except ImportError:
        missing("needs pytest (Debian package python3-pytest)")
    try:
        import quadflow  # noqa: F401
    except ImportError as e:
        missing("the Python module cannot be imported: %s" % e)
    sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", args[0]]))


if __name__ == "__main__":
    main()
