"""Helpers the test scripts share (standard library only).

A script finds this module by putting tests/support/ on sys.path:

    sys.path.insert(0, os.path.join(os.path.dirname(
        os.path.abspath(__file__)), "support"))   # (or "../support")
    from script_support import Failure, check, skip_or_fail

A case fails by raising Failure (check does so); a script that goes on after
a failure keeps a Tally instead. What a test needs from outside (a client
program, root, a mount) and cannot have is a skip, exit status 77, which
CTest reports as skipped; under CI=true it is a failure, exit status 1.

A script of cases ends with run_cases (below): its cases are its functions
named case_<name>, and `SCRIPT --list-cases` lists them with their CTest
properties, from which CMake registers one test per case at configure time
(cmake/script_tests.cmake). A case therefore runs under CTest as soon as it
is defined.
"""

import os
import sys
import time

SKIP = 77


class Failure(Exception):
    pass


class Skip(Exception):
    """A case that cannot run here for a reason CI shares (say, a case for
    root run by an ordinary user): status 77 even under CI=true."""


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


CASE_PREFIX = "case_"


def cases_of(namespace):
    """The case functions of a script's globals, {name: function}, in the
    order the script defines them."""
    return {name[len(CASE_PREFIX):]: value
            for name, value in namespace.items()
            if name.startswith(CASE_PREFIX) and callable(value)}


def case_properties(names, properties, overrides):
    """{case: {PROPERTY: [values]}}: properties for every case, with the
    properties overrides gives a case in place of those of the same name.
    A value is a string, a number or a list of them."""
    unknown = sorted(set(overrides) - set(names))
    if unknown:
        raise ValueError("properties for cases that do not exist: %s"
                         % " ".join(unknown))
    listed = {}
    for name in names:
        merged = dict(properties or {})
        merged.update(overrides.get(name, {}))
        listed[name] = {key: [str(v) for v in
                              (value if isinstance(value, (list, tuple))
                               else [value])]
                        for key, value in merged.items()}
    return listed


def listing(names, properties, overrides):
    """The text of --list-cases: each case's name on a line of its own,
    then a line "CASE PROPERTY VALUE" per value of each of its properties.
    A value may hold generator expressions and ${VARIABLE}s of CMake, which
    CMake expands."""
    lines = []
    for name, props in case_properties(names, properties, overrides).items():
        lines.append(name)
        for key, values in props.items():
            lines.extend("%s %s %s" % (name, key, v) for v in values)
    return "".join(line + "\n" for line in lines)


def run_cases(namespace, arguments=(), properties=None, overrides=None,
              start=None, argv=None, usage=None):
    """The main program of a script of cases; returns its exit status.

        SCRIPT --list-cases
        SCRIPT ARGUMENT... CASE...

    namespace is the script's globals(); arguments names the arguments
    that come before the cases, which start (when given) receives, as a
    list, before the first case runs. properties are the CTest properties
    of every case ({"TIMEOUT": 60, "LABELS": ["client"], ...}), overrides
    those that differ for a case ({"lock_give_up": {"TIMEOUT": 150}}).

    Each case prints "ok   NAME (SECONDS s)", "FAIL NAME: WHY" (Failure) or
    "SKIP NAME: WHY" (Skip); any other exception ends the script. Exit 1
    when a case failed, otherwise 77 when one was skipped, otherwise 0; 2
    for a wrong command line."""
    argv = sys.argv[1:] if argv is None else argv
    cases = cases_of(namespace)
    overrides = overrides or {}
    if argv == ["--list-cases"]:
        sys.stdout.write(listing(list(cases), properties, overrides))
        return 0
    fixed, names = argv[:len(arguments)], argv[len(arguments):]
    if not names:
        print(usage or "usage: %s %s CASE...\n       %s --list-cases" % (
            os.path.basename(sys.argv[0]), " ".join(arguments),
            os.path.basename(sys.argv[0])), file=sys.stderr)
        return 2
    unknown = [name for name in names if name not in cases]
    if unknown:
        print("unknown case %s; cases: %s" % (" ".join(unknown),
                                              " ".join(cases)),
              file=sys.stderr)
        return 2
    if start is not None:
        start(fixed)
    failed = skipped = 0
    for name in names:
        started = time.monotonic()
        try:
            cases[name]()
            print("ok   %s (%.1f s)" % (name, time.monotonic() - started),
                  flush=True)
        except Failure as why:
            failed += 1
            print("FAIL %s: %s" % (name, why), flush=True)
        except Skip as why:
            skipped += 1
            print("SKIP %s: %s" % (name, why), flush=True)
    return 1 if failed else SKIP if skipped else 0
