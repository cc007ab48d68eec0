"""Helpers the test scripts share (standard library only).

A script finds this module by putting tests/support/ on sys.path:

    sys.path.insert(0, os.path.join(os.path.dirname(
        os.path.abspath(__file__)), "support"))   # (or "../support")
    from script_support import Failure, check, skip_or_fail

A case fails by raising Failure (check does so); a script that goes on after
a failure keeps a Tally instead. What a test needs from outside (a client
program, root, a mount) and cannot have is a skip, exit status 77, which
CTest reports as skipped; under CI=true it is a failure, exit status 1.
"""

import os
import sys

SKIP = 77


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def under_ci():
    return os.environ.get("CI") == "true"


def skip_status(why, label="SKIP"):
    """Prints why a test cannot run; the exit status that says so (1 under
    CI=true, where nothing may be left out)."""
    if under_ci():
        print("FAIL: %s (CI=true)" % why, file=sys.stderr)
        return 1
    print("%s: %s" % (label, why))
    return SKIP


def skip_or_fail(why):
    sys.exit(skip_status(why))


class Tally:
    """Failures noted one by one, for a script that goes on after one."""

    def __init__(self, indent=""):
        self.failures = []
        self.indent = indent

    def check(self, condition, what):
        if not condition:
            self.failures.append(what)
            print("%sFAILED: %s" % (self.indent, what), flush=True)
        return condition

    def status(self):
        return 1 if self.failures else 0
