#!/usr/bin/env python3
"""End-to-end runs of add-ons in scratch directories: how they end and
which node they work for.

Usage: addon_test.py NODECLAIM ADDON FACE_ADDON EXIT_ORDER CASE [CASE...]
ADDON is examples/addon.cc built (on the units' API), FACE_ADDON
examples/face_addon.cc (on the face), EXIT_ORDER tests/e2e/exit_order.cc. Each
case is a function below named
case_<name>; the script exits 1 when one fails (`addon_test.py
--list-cases` lists them). Only the Python standard library is used.
"""

import os
import select
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "support"))
import script_support  # noqa: E402
from script_support import check  # noqa: E402

PROGRAMS = {}
FREE = b"1" * 250


def program(name):
    return PROGRAMS[name]


def autonode(directory):
    with open(os.path.join(directory, "AUTONODE.DAT"), "rb") as f:
        return f.read()


def env_without_node():
    env = dict(os.environ)
    env.pop("QXNODEID", None)
    env.pop("NODEID", None)
    return env


def run(args, directory, env=None):
    return subprocess.run(args, cwd=directory, capture_output=True,
                          timeout=60, stdin=subprocess.DEVNULL,
                          env=env if env is not None else env_without_node())


def case_units_return_three_times():
    """The units' add-on claims a node and returns from main: three runs in
    one folder each get node 1, and every node is free after each."""
    with tempfile.TemporaryDirectory() as d:
        for i in range(3):
            r = run([program("example_addon")], d)
            check(r.returncode == 0, "run %d: status %d %r"
                  % (i, r.returncode, r.stderr))
            check(b"Node 1\r\n" in r.stdout, "run %d said %r" % (i, r.stdout))
            check(autonode(d) == FREE,
                  "after run %d: %r" % (i, autonode(d)[:8]))
        r = run([program("nodeclaim"), "--list"], d)
        check(r.returncode == 0 and r.stdout == b"",
              "nodes not free: %r" % r.stdout)


def case_exit_order():
    """A return from main and std::exit run the exit chain once, after the
    atexit handler registered later and before the one registered earlier
    and the static destructors; the library still works in the chain."""
    for mode, code in (("return", 4), ("exit", 3)):
        with tempfile.TemporaryDirectory() as d:
            r = run([program("exit_order"), mode], d)
            check(r.returncode == code, "%s: status %d" % (mode, r.returncode))
            check(r.stderr == b"late;chain;early;static;",
                  "%s: the end ran %r" % (mode, r.stderr))
            with open(os.path.join(d, "ERROR.LOG"), "rb") as f:
                log = f.read()
            check(log.count(b"Error Desc: (Chain) - at the end\r\n") == 1,
                  "%s: ERROR.LOG %r" % (mode, log))


def case_face_under_nodeclaim():
    """The face add-on started by nodeclaim works for nodeclaim's node and
    leaves it held by nodeclaim; started alone it claims a node and gives
    it back."""
    with tempfile.TemporaryDirectory() as d:
        # Node 1 is held by another nodeclaim, so the one below gets 2.
        holder = subprocess.Popen([program("nodeclaim")], cwd=d,
                                  stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        try:
            ready, _, _ = select.select([holder.stdout], [], [], 60)
            check(ready and holder.stdout.readline() == b"1\n",
                  "the holder did not claim node 1")
            r = run([program("nodeclaim"), "sh", "-c",
                     '"$0"; echo "status $?"; "$1" --list',
                     program("example_face_addon"), program("nodeclaim")], d)
            check(r.returncode == 0, "status %d %r" % (r.returncode, r.stderr))
            lines = r.stdout.decode("latin-1").splitlines()
            check(lines[0] == "Node 2 (handed in)" and "status 0" in lines,
                  "the add-on said %r" % r.stdout)
            # After the add-on ended, its node is still nodeclaim's.
            check(lines[-2:] == ["1 live", "2 live"],
                  "nodes after the add-on: %r" % lines)
            check(autonode(d)[:3] == b"311", "after nodeclaim: %r" % autonode(d)[:4])

            r = run([program("example_face_addon")], d)
            check(r.returncode == 0 and
                  r.stdout.startswith(b"Node 2 (claimed)\n"),
                  "alone: %d %r" % (r.returncode, r.stdout))
            check(autonode(d)[:3] == b"311", "alone, after: %r"
                  % autonode(d)[:4])
        finally:
            holder.stdin.close()
            holder.wait(timeout=60)
            holder.stdout.close()
            holder.stderr.close()
        check(holder.returncode == 0, "holder status %d" % holder.returncode)
        check(autonode(d) == FREE, "file after: %r" % autonode(d)[:4])


NAMES = ("nodeclaim", "example_addon", "example_face_addon", "exit_order")


def start(arguments):
    PROGRAMS.update(zip(NAMES, map(os.path.abspath, arguments)))


if __name__ == "__main__":
    sys.exit(script_support.run_cases(
        globals(), arguments=[name.upper() for name in NAMES], start=start,
        usage=__doc__, properties={"TIMEOUT": 60}))
