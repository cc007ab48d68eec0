#!/usr/bin/env python3
"""docs/addons.md shows its code as it stands, and that code works.

Usage: addons_guide_test.py BUILD_DIR

Every C++ block of the guide follows a line "From `PATH`:": a file under
docs/snippets/ is shown whole, a file of examples/ in a part of whole
consecutive lines, and every file under docs/snippets/ is shown. The
snippet programs (built by tests/CMakeLists.txt) then run: node.cc claims a
node alone and gives it back, takes the node nodeclaim hands in and leaves
it held; locked_update.cc loses no change when eight copies run at once;
errors.cc writes its own entry and says what failed; wait_limit.cc gives up
on a lock that another program holds within its limit of one second;
hang_up.cc, blocked in a read, ends by SIGHUP at once with its node given
back; routed_end.cc finishes its step on SIGTERM and then ends by it after
its exit handler ran, its node given back.
"""
import fcntl
import glob
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "support"))
from script_support import Failure, check  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
GUIDE = os.path.join(ROOT, "docs", "addons.md")
FREE = b"1" * 250


def shown_files():
    """(path, block text) for every C++ block of the guide."""
    text = open(GUIDE, encoding="utf-8").read()
    shown = []
    for m in re.finditer(r"```cpp\n(.*?)\n```", text, re.S):
        before = text[:m.start()].rstrip("\n").split("\n")[-1]
        source = re.fullmatch(r"From `([^`]+)`:", before)
        check(source is not None, "a code block of the guide names no file: %r" % before)
        shown.append((source.group(1), m.group(1)))
    return shown


def check_guide():
    shown = shown_files()
    snippets = sorted(os.path.relpath(p, ROOT)
                      for p in glob.glob(os.path.join(ROOT, "docs", "snippets", "*")))
    check(sorted(p for p, _ in shown if p.startswith("docs/snippets/")) == snippets,
          "the guide does not show each of %s once" % snippets)
    for path, block in shown:
        with open(os.path.join(ROOT, path), encoding="utf-8") as f:
            source = f.read()
        if path.startswith("docs/snippets/"):
            check(block == source.rstrip("\n"), "the guide's %s is not the file" % path)
        else:
            check(path.startswith("examples/"), "the guide shows %s, not a snippet or example" % path)
            check(("\n" + block + "\n") in ("\n" + source),
                  "the guide's part of %s is not the file's text" % path)
    print("ok   docs/addons.md shows %d blocks as the files have them" % len(shown))


def run(program, cwd, env_extra=None, status=0):
    env = dict(os.environ)
    env.pop("QXNODEID", None)
    env.pop("NODEID", None)
    env.update(env_extra or {})
    r = subprocess.run([program], cwd=cwd, env=env, capture_output=True,
                       timeout=120, stdin=subprocess.DEVNULL)
    check(r.returncode == status, "%s ended with %d: %s" % (program, r.returncode, r.stderr))
    return r.stdout.decode()


def autonode(d):
    with open(os.path.join(d, "AUTONODE.DAT"), "rb") as f:
        return f.read(250)


def check_node(build):
    program = os.path.join(build, "snippet_node")
    nodeclaim = os.path.join(build, "nodeclaim")
    with tempfile.TemporaryDirectory() as d:
        out = run(program, d)
        check("Working for node 1\n" in out, "alone: %r" % out)
        check(autonode(d) == FREE, "alone, the claimed node was not given back")
    with tempfile.TemporaryDirectory() as d:
        out = run(program, d, {"QXNODEID": "7"})
        check("Working for node 7\n" in out, "with QXNODEID=7: %r" % out)
        check(not os.path.exists(os.path.join(d, "AUTONODE.DAT")),
              "with a node handed in, it claimed one")
    with tempfile.TemporaryDirectory() as d:
        # Under nodeclaim: nodeclaim's node, still live once the add-on ended.
        script = '"$1"; "$2" --list'
        r = subprocess.run([nodeclaim, "sh", "-c", script, "sh", program, nodeclaim],
                           cwd=d, capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
        check(r.returncode == 0, "under nodeclaim: status %d, %s" % (r.returncode, r.stderr))
        out = r.stdout.decode()
        check("Working for node 1\n" in out and out.endswith("1 live\n"),
              "under nodeclaim: %r" % out)
        check(autonode(d) == FREE, "nodeclaim's node was not free at its end")
    print("ok   docs/snippets/node.cc: claims alone, takes nodeclaim's node and leaves it held")


def check_locked_update(build):
    program = os.path.join(build, "snippet_locked_update")
    copies = 8
    with tempfile.TemporaryDirectory() as d:
        started = [subprocess.Popen([program], cwd=d, stdout=subprocess.PIPE,
                                    stdin=subprocess.DEVNULL) for _ in range(copies)]
        outs = [p.communicate(timeout=120)[0].decode() for p in started]
        check(all(p.returncode == 0 for p in started), "a copy failed: %s" % outs)
        calls = sorted(int(re.search(r"Call (\d+)", o).group(1)) for o in outs)
        check(calls == list(range(1, copies + 1)), "the copies counted %s" % calls)
        out = run(program, d)
        check("Call %d recorded" % (copies + 1) in out, "then: %r" % out)
    print("ok   docs/snippets/locked_update.cc: %d copies at once lose no change" % copies)


def check_errors(build):
    program = os.path.join(build, "snippet_errors")
    with tempfile.TemporaryDirectory() as d:
        out = run(program, d)
        check(out == "No settings: (ReadSettings) - DOOR.CFG (2 - File Not Found)\n"
              "Settings: 24 lines\n", "first run: %r" % out)
        with open(os.path.join(d, "ERROR.LOG"), "rb") as f:
            log = f.read()
        check(b"Program   : Door Settings\r\n" in log and
              b"Error Code: 2 - File Not Found\r\n"
              b"Error Desc: (ReadSettings) - DOOR.CFG\r\n" in log,
              "the add-on's own entry: %r" % log)
        out = run(program, d)
        check(out == "Settings: 24 lines\n", "second run: %r" % out)
    print("ok   docs/snippets/errors.cc: its own entry, and what failed in its words")


def check_wait_limit(build):
    program = os.path.join(build, "snippet_wait_limit")
    with tempfile.TemporaryDirectory() as d:
        out = run(program, d)
        check(out == "Queued as note 1\n", "free: %r" % out)
        # Another program holds the whole-file lock (a classic POSIX lock on
        # byte 0): the append gives up after its one try, long before the
        # retry policy's minute.
        with open(os.path.join(d, "QUEUE.DAT"), "r+b") as held:
            fcntl.lockf(held, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)
            started = time.monotonic()
            out = run(program, d, status=2)
            waited = time.monotonic() - started
        check(out == "Queue busy: Unable to execute BTIsamLockRecord for QUEUE.DAT "
              "(10335 - Record lock attempt failed (BTLockRec))\n", "held: %r" % out)
        check(waited < 10, "held: it waited %.1f s" % waited)
        out = run(program, d)
        check(out == "Queued as note 2\n", "freed: %r" % out)
    print("ok   docs/snippets/wait_limit.cc: a held lock given up within the call's limit")


def signalled(program, signo):
    """Runs program in a new folder, sends it signo once it said its first
    line; (its output, seconds from the signal to its end, the node file)."""
    with tempfile.TemporaryDirectory() as d:
        env = dict(os.environ)
        env.pop("QXNODEID", None)
        env.pop("NODEID", None)
        p = subprocess.Popen([program], cwd=d, env=env, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            ready, _, _ = select.select([p.stdout], [], [], 60)
            first = p.stdout.readline() if ready else b""
            check(first.startswith(b"Node 1: "), "%s said %r" % (program, first))
            sent = time.monotonic()
            p.send_signal(signo)
            rest, err = p.communicate(timeout=60)
            took = time.monotonic() - sent
        finally:
            if p.poll() is None:
                p.kill()
                p.communicate()
        check(p.returncode == -signo, "%s ended with %d: %r" % (program, p.returncode, err))
        return (first + rest).decode(), took, autonode(d)


def check_signals(build):
    out, took, nodes = signalled(os.path.join(build, "snippet_hang_up"), signal.SIGHUP)
    check(out == "Node 1: waiting for the caller\n", "hang_up said %r" % out)
    check(took < 2, "hang_up ended %.1f s after the hang-up" % took)
    check(nodes == FREE, "hang_up left its node: %r" % nodes[:4])
    print("ok   docs/snippets/hang_up.cc: ends by SIGHUP in its read, its node given back")
    out, took, nodes = signalled(os.path.join(build, "snippet_routed_end"), signal.SIGTERM)
    check(re.fullmatch(r"Node 1: working\nStopped after step \d+ \(signal 15\)\n"
                       r"Batch log closed by the exit chain\n", out), "routed_end said %r" % out)
    check(took < 2, "routed_end ended %.1f s after SIGTERM" % took)
    check(nodes == FREE, "routed_end left its node: %r" % nodes[:4])
    print("ok   docs/snippets/routed_end.cc: its step finished, its chain run, then ended by SIGTERM")


def main(build):
    try:
        check_guide()
        check_node(build)
        check_locked_update(build)
        check_errors(build)
        check_wait_limit(build)
        check_signals(build)
    except (Failure, subprocess.TimeoutExpired) as e:
        print("FAIL %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(os.path.abspath(sys.argv[1])))
