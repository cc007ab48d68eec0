#!/usr/bin/env python3
"""End-to-end runs of nodeclaim in scratch directories.

Usage: nodeclaim_test.py NODECLAIM CASE [CASE...]
Each case is a function below named case_<name>; the script exits 1 when one
fails. Only the Python standard library is used.
"""

import fcntl
import os
import pty
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

NODECLAIM = None
FREE = b"1" * 250


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def autonode(directory):
    with open(os.path.join(directory, "AUTONODE.DAT"), "rb") as f:
        return f.read()


def write_autonode(directory, data):
    with open(os.path.join(directory, "AUTONODE.DAT"), "wb") as f:
        f.write(data)


def start_holder(directory, **kwargs):
    """A nodeclaim without a command: holds its node until stdin closes."""
    return subprocess.Popen([NODECLAIM], cwd=directory, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            **kwargs)


def read_line(process, timeout):
    """The first line of process's stdout, or None after timeout seconds."""
    ready, _, _ = select.select([process.stdout], [], [], timeout)
    if not ready:
        return None
    return process.stdout.readline()


def claim_many(directory, count):
    """Starts count holders at once; returns them with their node numbers."""
    holders = [start_holder(directory) for _ in range(count)]
    nodes = []
    for h in holders:
        line = read_line(h, 60)
        check(line, "a holder printed no node")
        nodes.append(int(line))
    return holders, nodes


def release_all(holders):
    for h in holders:
        h.stdin.close()
    for h in holders:
        err = h.stderr.read()
        check(h.wait(timeout=60) == 0, "holder failed: %r" % err)
        h.stdout.close()
        h.stderr.close()


def case_many_processes(rounds=20):
    """64 processes at once on a missing file: nodes 1 to 64, all freed."""
    for _ in range(rounds):
        with tempfile.TemporaryDirectory() as d:
            holders, nodes = claim_many(d, 64)
            check(sorted(nodes) == list(range(1, 65)),
                  "nodes handed out: %s" % sorted(nodes))
            data = autonode(d)
            check(data == b"3" * 64 + b"1" * 186,
                  "file while held: %r" % data)
            release_all(holders)
            check(autonode(d) == FREE, "file after: %r" % autonode(d))
            check(not os.path.exists(os.path.join(d, "ERROR.LOG")),
                  "errors logged")


def case_command():
    """COMMAND sees its node, nodeclaim exits with its status, node freed."""
    with tempfile.TemporaryDirectory() as d:
        write_autonode(d, b"3" + b"1" * 249)
        # Values the caller had are replaced, not doubled.
        env = dict(os.environ, QXNODEID="99", NODEID="98")
        r = subprocess.run(
            [NODECLAIM, "sh", "-c",
             'echo "$QXNODEID $NODEID"; env | grep -c NODEID=; exit 7'],
            cwd=d, capture_output=True, timeout=60, env=env)
        check(r.returncode == 7, "exit status %d" % r.returncode)
        check(r.stdout == b"2 2\n2\n", "command saw %r" % r.stdout)
        check(autonode(d) == b"3" + b"1" * 249, "file after: %r" % autonode(d))
        r = subprocess.run([NODECLAIM, "./no-such-program"], cwd=d,
                           capture_output=True, timeout=60)
        check(r.returncode == 127 and b"cannot run" in r.stderr,
              "missing program: %d %r" % (r.returncode, r.stderr))
        check(autonode(d) == b"3" + b"1" * 249, "file after a failed start")


def case_refusals():
    """No free node, or no usable file: a message, status 1, nothing run."""
    cases = [
        ("every node in use", lambda d: write_autonode(d, b"3" * 250),
         b"no free node"),
        ("no node allocatable", lambda d: write_autonode(d, b"0" * 250),
         b"no free node"),
        ("file is a directory",
         lambda d: os.mkdir(os.path.join(d, "AUTONODE.DAT")),
         b"cannot be opened or created"),
    ]
    for name, prepare, message in cases:
        with tempfile.TemporaryDirectory() as d:
            prepare(d)
            r = subprocess.run([NODECLAIM, "touch", "ran"], cwd=d,
                               capture_output=True, timeout=60)
            check(r.returncode == 1, "%s: status %d" % (name, r.returncode))
            check(message in r.stderr, "%s: stderr %r" % (name, r.stderr))
            check(not os.path.exists(os.path.join(d, "ran")),
                  "%s: command ran" % name)
            if os.path.isfile(os.path.join(d, "AUTONODE.DAT")):
                check(autonode(d) in (b"3" * 250, b"0" * 250),
                      "%s: file changed" % name)


def case_signals():
    """SIGINT, SIGTERM and SIGHUP give the node back; SIGKILL does not."""
    for signo, freed in [(signal.SIGINT, True), (signal.SIGTERM, True),
                         (signal.SIGHUP, True), (signal.SIGKILL, False)]:
        with tempfile.TemporaryDirectory() as d:
            h = start_holder(d)
            check(read_line(h, 60) == b"1\n", "no node printed")
            check(autonode(d)[0:1] == b"3", "node not marked")
            h.send_signal(signo)
            h.wait(timeout=60)
            expected = FREE if freed else b"3" + b"1" * 249
            check(autonode(d) == expected,
                  "after signal %d: %r" % (signo, autonode(d)[:4]))
            for f in (h.stdin, h.stdout, h.stderr):
                f.close()
        # A command's holder passes the signal on and waits for it.
        if signo != signal.SIGKILL:
            with tempfile.TemporaryDirectory() as d:
                p = subprocess.Popen(
                    [NODECLAIM, "sh", "-c", "echo up; exec sleep 30"], cwd=d,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                check(read_line(p, 60) == b"up\n", "command did not start")
                p.send_signal(signo)
                p.wait(timeout=20)
                check(autonode(d) == FREE,
                      "command, signal %d: %r" % (signo, autonode(d)[:4]))
                p.stdout.close()
                p.stderr.close()


def case_posix_lock_peer():
    """A peer's classic POSIX lock on byte 0 makes nodeclaim wait."""
    with tempfile.TemporaryDirectory() as d:
        write_autonode(d, FREE)
        with open(os.path.join(d, "AUTONODE.DAT"), "r+b") as peer:
            fcntl.lockf(peer, fcntl.LOCK_EX, 1, 0)
            h = start_holder(d)
            check(read_line(h, 2.5) is None, "claimed while the peer locked")
            check(h.poll() is None, "nodeclaim gave up")
            check(autonode(d) == FREE, "file changed under the peer's lock")
            fcntl.lockf(peer, fcntl.LOCK_UN, 1, 0)
            started = time.monotonic()
            check(read_line(h, 10) == b"1\n", "no claim after the unlock")
            check(time.monotonic() - started < 3, "slow to claim")
        release_all([h])
        check(autonode(d) == FREE, "file after: %r" % autonode(d))

        # A termination signal while waiting ends the wait; nothing claimed.
        with open(os.path.join(d, "AUTONODE.DAT"), "r+b") as peer:
            fcntl.lockf(peer, fcntl.LOCK_EX, 1, 0)
            h = start_holder(d)
            check(read_line(h, 1.5) is None, "claimed while the peer locked")
            h.send_signal(signal.SIGTERM)
            started = time.monotonic()
            status = h.wait(timeout=10)
            check(status == 128 + signal.SIGTERM, "status %d" % status)
            check(time.monotonic() - started < 3, "slow to end")
            check(autonode(d) == FREE, "file after the signal")
            for f in (h.stdin, h.stdout, h.stderr):
                f.close()


def shown_text(terminal_output):
    """The text a terminal shows, with control sequences as single blanks."""
    text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b[78]", b" ", terminal_output)
    return re.sub(rb" +", b" ", text)


def case_lock_status_window():
    """While waiting on a terminal, the LockStatus window is drawn."""
    with tempfile.TemporaryDirectory() as d:
        write_autonode(d, FREE)
        master, slave = pty.openpty()
        env = dict(os.environ, TERM="xterm", LC_ALL="C")
        with open(os.path.join(d, "AUTONODE.DAT"), "r+b") as peer:
            fcntl.lockf(peer, fcntl.LOCK_EX, 1, 0)
            h = subprocess.Popen([NODECLAIM], cwd=d, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=slave, env=env)
            os.close(slave)
            raw = b""
            seen = b""
            deadline = time.monotonic() + 10
            # The retry count is the window's last field to be written.
            while b"1 of 45" not in seen and time.monotonic() < deadline:
                ready, _, _ = select.select([master], [], [], 0.5)
                if ready:
                    raw += os.read(master, 4096)
                    seen = shown_text(raw)
            for text in (b"Lock Status", b"File Name :", b"AUTONODE.DAT",
                         b"Lock Retry:", b"1 of 45"):
                check(text in seen, "%r not drawn: %r" % (text, seen[-300:]))
            fcntl.lockf(peer, fcntl.LOCK_UN, 1, 0)
            check(read_line(h, 10) == b"1\n", "no claim after the unlock")
        h.stdin.close()
        check(h.wait(timeout=30) == 0, "holder failed")
        h.stdout.close()
        os.close(master)
        check(autonode(d) == FREE, "file after")


def main():
    global NODECLAIM
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    NODECLAIM = os.path.abspath(sys.argv[1])
    failed = 0
    for name in sys.argv[2:]:
        started = time.monotonic()
        try:
            globals()["case_" + name]()
            print("ok   %s (%.1f s)" % (name, time.monotonic() - started))
        except Failure as e:
            failed += 1
            print("FAIL %s: %s" % (name, e))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
