#!/usr/bin/env python3
"""The script harness (script_support.run_cases): what it lists for CMake
and the exit status it gives a run of cases.

Usage: script_support_test.py CASE...  (script_support_test.py --list-cases)
"""
import contextlib
import io
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import script_support  # noqa: E402
from script_support import Failure, Skip, check  # noqa: E402


def passes():
    pass


def fails():
    raise Failure("it broke")


def skips():
    raise Skip("not here")


def run(namespace, argv, **kwargs):
    """(status, standard output, standard error) of run_cases."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        status = script_support.run_cases(namespace, argv=argv, **kwargs)
    return status, out.getvalue(), err.getvalue()


SCRIPT = {"case_a": passes, "case_b": fails, "case_c": skips,
          "case_name": "not a function", "helper": passes}


def case_listing():
    """Every case_ function is listed, in order, with the properties for
    all, a case's own in place of those of the same name, and one line per
    value; a property for a case that does not exist is refused."""
    status, out, _ = run(SCRIPT, ["--list-cases"], properties={
        "TIMEOUT": 60, "ENVIRONMENT": ["A=1", "B=${CMAKE_BINARY_DIR}"]},
        overrides={"b": {"TIMEOUT": 150, "LABELS": "client"},
                   "c": {"ENVIRONMENT": []}})
    check(status == 0, "--list-cases: status %d" % status)
    want = ("a\na TIMEOUT 60\na ENVIRONMENT A=1\n"
            "a ENVIRONMENT B=${CMAKE_BINARY_DIR}\n"
            "b\nb TIMEOUT 150\nb ENVIRONMENT A=1\n"
            "b ENVIRONMENT B=${CMAKE_BINARY_DIR}\nb LABELS client\n"
            "c\nc TIMEOUT 60\n")
    check(out == want, "listed %r, want %r" % (out, want))
    try:
        run(SCRIPT, ["--list-cases"], overrides={"d": {"TIMEOUT": 1}})
        check(False, "properties for a case that does not exist are listed")
    except ValueError as why:
        check("d" in str(why), "refused with %r" % str(why))


# (cases run, exit status, lines printed that start so)
RUNS = [
    (["a"], 0, ["ok   a ("]),
    (["b"], 1, ["FAIL b: it broke"]),
    (["c"], 77, ["SKIP c: not here"]),
    # A failure outweighs a skip; each case runs whatever came before.
    (["c", "b", "a"], 1, ["SKIP c: not here", "FAIL b: it broke", "ok   a ("]),
    (["a", "c"], 77, ["ok   a (", "SKIP c: not here"]),
]


def case_statuses():
    """The exit status of a run of cases, and its lines: a failure 1, else
    a skip 77, else 0; unknown cases, or none, 2 before any case runs; the
    arguments before the cases go to start first."""
    for names, want, lines in RUNS:
        status, out, _ = run(SCRIPT, names)
        got = out.splitlines()
        check(status == want, "%s: status %d, want %d" % (names, status, want))
        check(len(got) == len(lines) and
              all(g.startswith(w) for g, w in zip(got, lines)),
              "%s printed %r, want %r" % (names, got, lines))
    started = []
    for argv, want in ((["X", "a", "nothing"], 2), (["X"], 2),
                       (["X", "a"], 0)):
        del started[:]
        status, out, err = run(SCRIPT, argv, arguments=["ARG"],
                               start=started.append)
        check(status == want, "%s: status %d, want %d" % (argv, status, want))
        check(started == ([["X"]] if want == 0 else []),
              "%s: start got %r" % (argv, started))
        check(want == 0 or not out, "%s ran a case: %r" % (argv, out))
    check("nothing" in run(SCRIPT, ["nothing"])[2],
          "an unknown case is not named")


if __name__ == "__main__":
    sys.exit(script_support.run_cases(globals(), usage=__doc__,
                                      properties={"TIMEOUT": 60}))
