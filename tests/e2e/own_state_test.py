#!/usr/bin/env python3
"""The library in an add-on that has timers, signals, threads and children
of its own: a lock wait leaves the program's SIGALRM, interval timer,
signal mask and pending signals as they were, gives up after the same time
on any thread without interrupting another thread, and a forked child
gives back neither its parent's lock nor its node.

Usage: own_state_test.py OWN_STATE CASE [CASE...]
       own_state_test.py --list-cases
OWN_STATE is tests/e2e/own_state.cc built. Each case is a function below
named case_<name> (tests/support/script_support.py runs them). Only the
Python standard library is used.
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "support"))
import script_support  # noqa: E402
from script_support import check  # noqa: E402

PROGRAM = None


def env_without_node():
    env = dict(os.environ)
    env.pop("QXNODEID", None)
    env.pop("NODEID", None)
    return env


def run(mode, directory, timeout=60):
    """Runs the program in mode; returns its "key value" lines as a dict."""
    r = subprocess.run([PROGRAM, mode], cwd=directory, capture_output=True,
                       stdin=subprocess.DEVNULL, env=env_without_node(),
                       timeout=timeout)
    check(r.returncode == 0, "%s: status %d, %r %r"
          % (mode, r.returncode, r.stdout[-400:], r.stderr[-400:]))
    facts = {}
    for line in r.stdout.decode("latin-1").splitlines():
        parts = line.strip().split(" ")
        if len(parts) == 2 and parts[1].lstrip("-").isdigit():
            facts[parts[0]] = int(parts[1])
    return facts


class Holder:
    """Another process holding SHARED.DAT's lock for at most seconds."""

    def __init__(self, directory, seconds=60):
        self.p = subprocess.Popen([PROGRAM, "hold", str(seconds)],
                                  cwd=directory, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE,
                                  env=env_without_node())
        line = self.p.stdout.readline()
        check(line.startswith(b"held"), "the holder said %r" % line)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.p.stdin.close()
        self.p.wait(timeout=30)
        self.p.stdout.close()


def waited(facts, key="wait"):
    """The wait gave up (RetryLimit 2: about 3.35 s) without the lock."""
    check("locked" not in facts, "the lock was taken: %r" % facts)
    check(2500 <= facts[key] <= 6000, "%s lasted %d ms" % (key, facts[key]))


def case_ticker():
    """A 100 ms ticker of the program's own keeps ticking through the wait,
    and its timer is still there, with its interval, afterwards."""
    with tempfile.TemporaryDirectory() as d, Holder(d):
        f = run("ticker", d)
        waited(f)
        expected = f["wait"] // 100
        check(f["ticks"] >= expected * 8 // 10,
              "%d ticks in a %d ms wait (about %d expected)"
              % (f["ticks"], f["wait"], expected))
        check(f["interval_us"] == 100000,
              "the interval after the wait: %d us" % f["interval_us"])


def case_pending():
    """A SIGALRM the program blocked and had pending is still pending and
    blocked after the wait, and its handler runs once it is unblocked."""
    with tempfile.TemporaryDirectory() as d, Holder(d):
        f = run("pending", d)
        waited(f)
        check(f["pending_after"] == 1 and f["blocked_after"] == 1,
              "after the wait: pending %d, blocked %d"
              % (f["pending_after"], f["blocked_after"]))
        check(f["ran_during"] == 0 and f["ran_after"] == 1,
              "the handler ran %d times in the wait, %d after"
              % (f["ran_during"], f["ran_after"]))


def case_watchdog():
    """An alarm(1) watchdog set before the wait fires after 1 s, during it."""
    with tempfile.TemporaryDirectory() as d, Holder(d):
        f = run("watchdog", d)
        waited(f)
        check(1000 <= f["watchdog_ms"] <= 1250,
              "the watchdog of 1 s fired at %d ms" % f["watchdog_ms"])


def case_worker():
    """The wait gives up after the same time on a worker thread as on the
    main thread, and the main thread's read() is never interrupted."""
    with tempfile.TemporaryDirectory() as d, Holder(d, seconds=15):
        f = run("worker", d)
        main, worker = f["wait_main"], f["wait_worker"]
        check(abs(worker - main) <= max(main // 10, 500),
              "the wait took %d ms on the main thread, %d ms on a worker"
              % (main, worker))
        check(f["main_eintr"] == 0,
              "the main thread's read() failed with EINTR %d times"
              % f["main_eintr"])
        waited(f, "wait_main")


def case_fork():
    """A child forked while its parent holds the lock and a claimed node
    returns from main: the parent's lock still keeps others out, its node
    is still in use, and the child's own exit handler ran. When the parent
    ends while another child still works, the node goes back: the next
    claim gets it."""
    with tempfile.TemporaryDirectory() as d:
        f = run("fork", d)
        check(f.get("in_use_before") == 1, "the node was not claimed: %r" % f)
        check(f.get("child_atexit") == 1 and f.get("child_status") == 0,
              "the child's end: %r" % f)
        faults = []
        if f["others_lock"] != 0:
            faults.append("another process took the lock its parent still"
                          " holds")
        if f["in_use_after"] != 1:
            faults.append("the child marked its parent's node %d free"
                          % f["node"])
        check(not faults, "; ".join(faults))
        claimed = run("claim", d)
        check(claimed["node"] == f["node"],
              "after the parent's end, with a child still working, the next"
              " claim got node %d instead of %d" % (claimed["node"], f["node"]))


def start(arguments):
    global PROGRAM
    PROGRAM = os.path.abspath(arguments[0])


if __name__ == "__main__":
    sys.exit(script_support.run_cases(
        globals(), arguments=["OWN_STATE"], start=start, usage=__doc__,
        properties={"TIMEOUT": 90}))
