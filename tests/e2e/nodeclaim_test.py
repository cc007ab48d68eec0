#!/usr/bin/env python3
"""End-to-end runs of nodeclaim in scratch directories.

Usage: nodeclaim_test.py NODECLAIM CASE [CASE...]
       nodeclaim_test.py --list-cases
Each case is a function below named case_<name>; the script exits 1 when one
fails (tests/support/script_support.py runs them). Only the Python standard
library is used.
"""

import fcntl
import resource
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import struct
import sys
import termios
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "support"))
import script_support  # noqa: E402
from script_support import Failure, check  # noqa: E402

NODECLAIM = None
FREE = b"1" * 250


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
        if not line:
            h.kill()
            check(False, "a holder printed no node (status %s): %r"
                  % (h.wait(), h.stderr.read()))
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
            check(os.listdir(d) == ["AUTONODE.DAT"],
                  "left in the folder: %s" % os.listdir(d))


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
         b"AUTONODE.DAT cannot be created"),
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


def node_list(directory):
    r = subprocess.run([NODECLAIM, "--list"], cwd=directory,
                       capture_output=True, timeout=60)
    check(r.returncode == 0, "--list: %d %r" % (r.returncode, r.stderr))
    return r.stdout.decode()


def case_signals():
    """A bare holder: INT, TERM and HUP free the node and end it by that
    signal; KILL leaves the node marked, and --list shows it stale."""
    for signo, freed in [(signal.SIGINT, True), (signal.SIGTERM, True),
                         (signal.SIGHUP, True), (signal.SIGKILL, False)]:
        with tempfile.TemporaryDirectory() as d:
            h = start_holder(d)
            check(read_line(h, 60) == b"1\n", "no node printed")
            check(node_list(d) == "1 live\n", "not live while held")
            h.send_signal(signo)
            status = h.wait(timeout=60)
            check(status == -signo, "signal %d: status %d" % (signo, status))
            expected = FREE if freed else b"3" + b"1" * 249
            check(autonode(d) == expected,
                  "after signal %d: %r" % (signo, autonode(d)[:4]))
            check(node_list(d) == ("" if freed else "1 stale\n"),
                  "list after signal %d" % signo)
            for f in (h.stdin, h.stdout, h.stderr):
                f.close()


# A child that counts the SIGINTs it gets and ends 1 s after the first one
# with that count as its status; other signals end it as they would.
COUNTING_CHILD = """
import signal, sys, time

count = 0
def on_int(signo, frame):
    global count
    count += 1
signal.signal(signal.SIGINT, on_int)
print("up", flush=True)
while count == 0:
    time.sleep(0.05)
time.sleep(1)
sys.exit(count)
"""


def case_command_signals():
    """As system(3): Ctrl-C and Ctrl-\\ reach the command from the terminal
    only (nodeclaim ignores them); TERM and HUP are passed on once; when
    the command dies of a signal, the node is freed and nodeclaim ends by
    the same signal."""
    # (signal, sent to the whole process group as a terminal does, command,
    #  expected end of nodeclaim: exit status >= 0 or -signal)
    sleeper = ["sh", "-c", "echo up; exec sleep 30"]
    counter = [sys.executable, "-c", COUNTING_CHILD]
    cases = [
        ("Ctrl-C to the group", signal.SIGINT, True, sleeper, -signal.SIGINT),
        ("Ctrl-C counted once", signal.SIGINT, True, counter, 1),
        ("Ctrl-\\ to the group", signal.SIGQUIT, True, sleeper,
         -signal.SIGQUIT),
        ("TERM to nodeclaim", signal.SIGTERM, False, sleeper, -signal.SIGTERM),
        ("HUP to nodeclaim", signal.SIGHUP, False, sleeper, -signal.SIGHUP),
        ("TERM passed on once", signal.SIGTERM, False,
         ["sh", "-c", "n=0; trap 'n=$((n+1))' TERM; echo up; "
                      "sleep 1 & wait; sleep 1 & wait; exit $((40+n))"], 41),
    ]
    no_core = lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    for name, signo, to_group, command, expected in cases:
        with tempfile.TemporaryDirectory() as d:
            p = subprocess.Popen([NODECLAIM] + command, cwd=d,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 start_new_session=True, preexec_fn=no_core)
            check(read_line(p, 60) == b"up\n", "%s: no start" % name)
            if to_group:
                os.killpg(p.pid, signo)
            else:
                # The "once" case sends two: only one may reach the command.
                for _ in range(2 if "once" in name else 1):
                    p.send_signal(signo)
                    time.sleep(0.1)
            status = p.wait(timeout=20)
            check(status == expected,
                  "%s: status %d, not %d" % (name, status, expected))
            check(autonode(d) == FREE, "%s: %r" % (name, autonode(d)[:4]))
            p.stdout.close()
            p.stderr.close()
    # The command gets Ctrl-C as nodeclaim was started with it: by default,
    # or ignored (a shell's background job).
    probe = [sys.executable, "-c",
             "import signal; print(signal.getsignal(signal.SIGINT) == "
             "signal.SIG_IGN)"]
    for ignored in (False, True):
        with tempfile.TemporaryDirectory() as d:
            start = (lambda: signal.signal(signal.SIGINT, signal.SIG_IGN)) \
                if ignored else None
            r = subprocess.run([NODECLAIM] + probe, cwd=d, capture_output=True,
                               timeout=60, preexec_fn=start)
            check(r.stdout == (b"True\n" if ignored else b"False\n"),
                  "started with SIGINT ignored=%s: child %r" % (ignored,
                                                                r.stdout))
    # A command killed from elsewhere: the node is freed all the same.
    with tempfile.TemporaryDirectory() as d:
        p = subprocess.Popen([NODECLAIM, "sh", "-c", "echo $$; exec sleep 30"],
                             cwd=d, stdout=subprocess.PIPE)
        child = int(read_line(p, 60))
        os.kill(child, signal.SIGKILL)
        check(p.wait(timeout=20) == -signal.SIGKILL, "killed command")
        check(autonode(d) == FREE, "after the killed command")
        p.stdout.close()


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
            check(status == -signal.SIGTERM, "status %d" % status)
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


def case_options():
    """Help, version and usage errors answer at once and touch no file."""
    cases = [
        # (arguments, exit status, text expected on stdout or stderr)
        (["-h"], 0, "out", b"Usage: nodeclaim"),
        (["--help"], 0, "out", b"--free N"),
        (["--version"], 0, "out", b"nodeclaim 2."),
        (["/?"], 0, "out", b"Usage: nodeclaim"),
        (["--bogus"], 2, "err", b"unknown option '--bogus'"),
        (["-x", "true"], 2, "err", b"unknown option '-x'"),
        (["--list=1"], 2, "err", b"--list takes no value"),
        (["--free"], 2, "err", b"--free needs a value"),
        (["--free", "0"], 2, "err", b"from 1 to 250"),
        (["--free", "251"], 2, "err", b"from 1 to 250"),
        (["--free", "x"], 2, "err", b"from 1 to 250"),
        (["--free=-1"], 2, "err", b"from 1 to 250"),
        (["--list", "true"], 2, "err", b"take no command"),
        (["--list", "--free", "1"], 2, "err", b"exclude each other"),
        (["--dir"], 2, "err", b"--dir needs a value"),
    ]
    for args, status, stream, text in cases:
        with tempfile.TemporaryDirectory() as d:
            r = subprocess.run([NODECLAIM] + args, cwd=d, capture_output=True,
                               timeout=60)
            out = r.stdout if stream == "out" else r.stderr
            check(r.returncode == status,
                  "%s: status %d" % (args, r.returncode))
            check(text in out, "%s: %r" % (args, out))
            check(os.listdir(d) == [], "%s left %s" % (args, os.listdir(d)))
            if status == 2:
                lines = r.stderr.split(b"\n")
                check(len(lines) == 3 and lines[0].startswith(b"nodeclaim: ")
                      and lines[1] == b"Try 'nodeclaim --help'."
                      and lines[2] == b"",
                      "%s: a usage error is two lines: %r" % (args, r.stderr))
    # The options end at the command, which keeps its own; --dir takes its
    # folder either way.
    for dir_args in (["--dir", "sub"], ["--dir=sub"]):
        with tempfile.TemporaryDirectory() as d:
            os.mkdir(os.path.join(d, "sub"))
            r = subprocess.run([NODECLAIM] + dir_args +
                               ["sh", "-c", "echo $0 {node}", "--list"],
                               cwd=d, capture_output=True, timeout=60)
            check(r.returncode == 0 and r.stdout == b"--list 1\n",
                  "%s: %d %r" % (dir_args, r.returncode, r.stdout))
            check(os.listdir(os.path.join(d, "sub")) == ["AUTONODE.DAT"],
                  "%s: %s" % (dir_args, os.listdir(os.path.join(d, "sub"))))
    # "--" ends the options: what follows is the command, dashes and all.
    with tempfile.TemporaryDirectory() as d:
        r = subprocess.run([NODECLAIM, "--", "sh", "-c", "echo $0", "--list"],
                           cwd=d, capture_output=True, timeout=60)
        check(r.returncode == 0 and r.stdout == b"--list\n",
              "after --: %d %r" % (r.returncode, r.stdout))


def man_synopsis(path):
    """The SYNOPSIS of a manual page as plain text, one line per form."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    body = text.split(".SH SYNOPSIS\n", 1)[1].split("\n.SH ", 1)[0]
    forms = []
    for form in body.split("\n.br\n"):
        words = []
        for line in form.strip().split("\n"):
            macro, _, rest = line.partition(" ")
            # .B and .I set one word; .BR, .RB, .IR and .RI join theirs.
            parts = re.findall(r'"([^"]*)"|(\S+)', rest)
            parts = [a if a else b for a, b in parts]
            words.append(("".join(parts) if len(macro) == 3 else " ".join(parts)))
        forms.append(" ".join(words).replace("\\-", "-"))
    return forms


def case_usage_is_the_manual_synopsis():
    """nodeclaim --help shows the forms the manual page's synopsis shows."""
    r = subprocess.run([NODECLAIM, "--help"], capture_output=True, timeout=60)
    check(r.returncode == 0, "--help: %d" % r.returncode)
    lines = r.stdout.decode().split("\n")
    forms = []
    for line in lines:
        if not (line.startswith("Usage: ") or line.startswith("       nodeclaim")):
            break
        forms.append(" ".join(line.split()[1 if line.startswith("Usage") else 0:]))
    man = man_synopsis(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                    "..", "..", "man", "nodeclaim.1"))
    check([f.lower() for f in forms] == [m.lower() for m in man],
          "usage %r, manual %r" % (forms, man))


def case_list_and_free():
    """--list names every node that is not free; --free frees only stale
    nodes; a missing file lists nothing and stays missing."""
    with tempfile.TemporaryDirectory() as d:
        check(node_list(d) == "", "missing file listed")
        r = subprocess.run([NODECLAIM, "--free", "3"], cwd=d,
                           capture_output=True, timeout=60)
        check(r.returncode == 0, "free on a missing file: %d" % r.returncode)
        check(os.listdir(d) == [], "a look made %s" % os.listdir(d))

        # Node 1 stale, node 2 claimed below, 3 and 4 reserved (bit 0
        # clear, whatever bit 1 says), the rest free.
        write_autonode(d, b"31021" + b"1" * 245)
        holder = start_holder(d)
        check(read_line(holder, 60) == b"2\n", "holder did not get node 2")
        check(node_list(d) == "1 stale\n2 live\n3 reserved\n4 reserved\n",
              "list: %r" % node_list(d))
        cases = [
            # (node, exit status, byte after, message)
            ("1", 0, b"1", b""),
            ("1", 0, b"1", b""),  # free already: left as it is
            ("2", 1, b"3", b"node 2 is live"),
            ("3", 1, b"0", b"node 3 is reserved"),
            ("4", 1, b"2", b"node 4 is reserved"),
            ("5", 0, b"1", b""),
        ]
        for node, status, byte, message in cases:
            r = subprocess.run([NODECLAIM, "--free", node], cwd=d,
                               capture_output=True, timeout=60)
            check(r.returncode == status,
                  "free %s: %d %r" % (node, r.returncode, r.stderr))
            check(message in r.stderr, "free %s: %r" % (node, r.stderr))
            at = int(node) - 1
            check(autonode(d)[at:at + 1] == byte,
                  "free %s: byte %r" % (node, autonode(d)[at:at + 1]))
        holder.kill()
        holder.wait(timeout=60)
        check(node_list(d) == "2 stale\n3 reserved\n4 reserved\n",
              "after the kill: %r" % node_list(d))
        r = subprocess.run([NODECLAIM, "--free", "2"], cwd=d, timeout=60)
        check(r.returncode == 0, "stale node 2 not freed")
        check(autonode(d) == b"11021" + b"1" * 245, "file %r" % autonode(d))
        check(not os.path.exists(os.path.join(d, "ERROR.LOG")), "errors")
        for f in (holder.stdin, holder.stdout, holder.stderr):
            f.close()


def case_folder_not_there():
    """--list and --free tell a node file missing from its folder (nothing
    to show, exit 0) from a folder that is not there and from a node file
    that cannot be opened (a message, exit 1): neither proves every node
    free."""
    with tempfile.TemporaryDirectory() as d:
        os.mkdir(os.path.join(d, "empty"))
        os.makedirs(os.path.join(d, "odd", "AUTONODE.DAT"))
        cases = [
            # (--dir, exit status, text on stderr)
            ("empty", 0, b""),
            ("missing", 1, b"missing/AUTONODE.DAT cannot be opened (3 - "),
            ("missing/deeper", 1, b"deeper/AUTONODE.DAT cannot be opened"),
            ("odd", 1, b"odd/AUTONODE.DAT cannot be opened"),
        ]
        for folder, status, text in cases:
            for action in (["--list"], ["--free", "1"]):
                r = subprocess.run([NODECLAIM, "--dir", folder] + action,
                                   cwd=d, capture_output=True, timeout=60)
                what = "%s %s" % (folder, action[0])
                check(r.returncode == status,
                      "%s: status %d %r" % (what, r.returncode, r.stderr))
                check(text in r.stderr if text else r.stderr == b"",
                      "%s: %r" % (what, r.stderr))
                check(r.stdout == b"", "%s listed %r" % (what, r.stdout))
        check(sorted(os.listdir(d)) == ["empty", "odd"] and
              os.listdir(os.path.join(d, "empty")) == [],
              "a look made files: %s" % sorted(os.listdir(d)))


def case_dir_and_substitution():
    """--dir DIR uses DIR's file; every {node} in the command becomes the
    number, and the command still runs in the current folder."""
    with tempfile.TemporaryDirectory() as d:
        board = os.path.join(d, "board")
        os.mkdir(board)
        write_autonode(board, b"3" + b"1" * 249)
        for spelling in (board, board + "/"):
            r = subprocess.run(
                [NODECLAIM, "--dir", spelling, "sh", "-c",
                 'echo "$1 $2 $3 $QXNODEID $NODEID"; pwd', "x",
                 "{node}", "NODE={node}:{node}", "{nod}e"],
                cwd=d, capture_output=True, timeout=60)
            check(r.returncode == 0, "%s: %d %r" % (spelling, r.returncode,
                                                    r.stderr))
            check(r.stdout == b"2 NODE=2:2 {nod}e 2 2\n" +
                  os.path.realpath(d).encode() + b"\n",
                  "%s: %r" % (spelling, r.stdout))
        check(not os.path.exists(os.path.join(d, "AUTONODE.DAT")),
              "the current folder's file was made")
        h = subprocess.Popen([NODECLAIM, "--dir=" + board], cwd=d,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        check(read_line(h, 60) == b"2\n", "holder in --dir")
        r = subprocess.run([NODECLAIM, "--dir", board, "--list"], cwd=d,
                           capture_output=True, timeout=60)
        check(r.stdout == b"1 stale\n2 live\n", "list in --dir %r" % r.stdout)
        h.stdin.close()
        check(h.wait(timeout=60) == 0, "holder failed")
        h.stdout.close()
        check(autonode(board) == b"3" + b"1" * 249, "board file after")


def peer_lock(path, length, start=0):
    """A classic POSIX lock (lockf), as other tools take it, held until
    the returned file is closed."""
    f = open(path, "r+b")
    fcntl.lockf(f, fcntl.LOCK_EX, length, start)
    return f


def case_whole_file_lock_peer():
    """A peer's lock over the whole file is waited for like the byte lock,
    by the claim and by --list; nothing fails at once."""
    for length in (0, 250):  # to the end of the file, and its 250 bytes
        with tempfile.TemporaryDirectory() as d:
            write_autonode(d, FREE)
            peer = peer_lock(os.path.join(d, "AUTONODE.DAT"), length)
            h = start_holder(d)
            lister = subprocess.Popen([NODECLAIM, "--list"], cwd=d,
                                      stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE)
            check(read_line(h, 2.5) is None, "claimed under the peer's lock")
            check(h.poll() is None and lister.poll() is None,
                  "gave up at once: %r" % (lister.poll(),))
            check(autonode(d) == FREE, "file changed under the peer's lock")
            peer.close()
            check(read_line(h, 10) == b"1\n", "no claim after the unlock")
            out, err = lister.communicate(timeout=10)
            check(lister.returncode == 0 and err == b"",
                  "--list: %d %r" % (lister.returncode, err))
            check(out in (b"", b"1 live\n"), "--list: %r" % out)
            release_all([h])
            check(autonode(d) == FREE, "file after: %r" % autonode(d))
            check(not os.path.exists(os.path.join(d, "ERROR.LOG")), "errors")


def case_lock_give_up():
    """The lock wait runs out: a clear message, status 1, nothing changed,
    nothing run, and one ERROR.LOG entry for the one failure."""
    with tempfile.TemporaryDirectory() as d:
        write_autonode(d, b"3" + b"1" * 249)
        peer = peer_lock(os.path.join(d, "AUTONODE.DAT"), 1)
        started = time.monotonic()
        r = subprocess.run([NODECLAIM, "touch", "ran"], cwd=d,
                           capture_output=True, timeout=150)
        took = time.monotonic() - started
        peer.close()
        check(r.returncode == 1, "status %d" % r.returncode)
        check(b"stayed locked by another program; nothing was changed"
              in r.stderr, "stderr %r" % r.stderr)
        check(autonode(d) == b"3" + b"1" * 249, "file changed")
        check(not os.path.exists(os.path.join(d, "ran")), "command ran")
        with open(os.path.join(d, "ERROR.LOG"), "rb") as f:
            log = f.read()
        check(log.count(b"Error Code:") == 1, "log: %r" % log)
        check(b"10335" in log, "log: %r" % log)
        print("     lock wait gave up after %.1f s" % took)


def as_nobody():
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def case_unwritable():
    """A full filesystem, a file-size limit, a read-only file or folder:
    a message with the reason, status 1, no command, the file as it was
    (a missing file stays missing), no crash."""
    def no_file_size():
        resource.setrlimit(resource.RLIMIT_FSIZE, (0, 0))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

    def full(d):
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4k", "tmpfs", d],
                       check=True)
        with open(os.path.join(d, "fill"), "wb") as f:
            try:
                f.write(b"x" * 65536)
            except OSError:
                pass

    def read_only_file(d):
        os.chmod(d, 0o777)
        os.chmod(os.path.join(d, "AUTONODE.DAT"), 0o444)

    root = os.geteuid() == 0
    cases = [
        # (name, prepare(d), file before or None, prefix, preexec, reason)
        ("ENOSPC, missing", full, None, [], None, b"cannot be created"),
        ("EFBIG, missing", None, None, [], no_file_size, b"cannot be created"),
        ("EFBIG, present", None, FREE, [], no_file_size,
         b"cannot be written"),
        ("EACCES, read-only file", read_only_file, FREE, as_nobody(), None,
         b"cannot be opened (5 - File Access Denied)"),
        ("EACCES, read-only folder, missing",
         lambda d: os.chmod(d, 0o555), None, as_nobody(), None,
         b"cannot be created (5 - File Access Denied)"),
    ]
    for name, prepare, before, prefix, preexec, reason in cases:
        if (name.startswith("ENOSPC") or prefix) and not root:
            print("     skipped %s: needs root to set up" % name)
            continue
        d = tempfile.mkdtemp()
        try:
            if before is not None:
                write_autonode(d, before)
            if prepare:
                prepare(d)
            listing = sorted(os.listdir(d))
            r = subprocess.run(prefix + [NODECLAIM, "touch", "ran"], cwd=d,
                               capture_output=True, timeout=60,
                               preexec_fn=preexec)
            check(r.returncode == 1, "%s: status %d %r" % (name, r.returncode,
                                                           r.stderr))
            check(reason in r.stderr, "%s: %r" % (name, r.stderr))
            check(not os.path.exists(os.path.join(d, "ran")),
                  "%s: command ran" % name)
            after = sorted(x for x in os.listdir(d) if x != "ERROR.LOG")
            check(after == listing, "%s: folder now %s" % (name, after))
            if before is not None:
                check(autonode(d) == before, "%s: file changed" % name)
            log = os.path.join(d, "ERROR.LOG")
            if os.path.exists(log) and os.path.getsize(log) > 0:
                with open(log, "rb") as f:
                    entries = f.read().count(b"Error Code:")
                check(entries == 1, "%s: %d log entries" % (name, entries))
        finally:
            if name.startswith("ENOSPC"):
                subprocess.run(["umount", d])
            os.chmod(d, 0o700)
            subprocess.run(["rm", "-rf", d])


def case_patch_refused_while_live():
    """renvola refuses to patch while a node holder runs on the folder's
    AUTONODE.DAT, changes nothing, and never makes the file."""
    check(os.environ.get("RENVOLA"), "RENVOLA names no program")
    renvola = os.path.abspath(os.environ["RENVOLA"])
    in_use = b"QUORLEX.EXE is in-use, please take Quorlex! down and try again."
    exe = b"MZ" + bytes(range(256)) * 8
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "QUORLEX.EXE"), "wb") as f:
            f.write(exe)

        def patch():
            r = subprocess.run([renvola], cwd=d, capture_output=True,
                               timeout=60)
            return r.stdout

        check(in_use not in patch(), "refused without a holder")
        check(not os.path.exists(os.path.join(d, "AUTONODE.DAT")),
              "renvola made AUTONODE.DAT")
        holder = start_holder(d)
        check(read_line(holder, 60) == b"1\n", "no holder")
        held = autonode(d)
        names = sorted(os.listdir(d))
        check(in_use in patch(), "patched while a node was held")
        check(sorted(os.listdir(d)) == names, "folder changed")
        check(autonode(d) == held, "AUTONODE.DAT changed")
        with open(os.path.join(d, "QUORLEX.EXE"), "rb") as f:
            check(f.read() == exe, "QUORLEX.EXE changed")
        holder.kill()  # stale now: nobody runs
        holder.wait(timeout=60)
        check(in_use not in patch(), "refused for a stale node")
        for f in (holder.stdin, holder.stdout, holder.stderr):
            f.close()


def case_small_terminal():
    """The LockStatus window is drawn only on a terminal of at least 53
    columns and 14 rows; elsewhere nothing is drawn or logged, and the
    terminal is always left as it was."""
    for columns, rows, drawn in [(80, 25, True), (53, 14, True),
                                 (52, 25, False), (80, 13, False),
                                 (20, 5, False)]:
        with tempfile.TemporaryDirectory() as d:
            write_autonode(d, FREE)
            master, slave = pty.openpty()
            fcntl.ioctl(slave, termios.TIOCSWINSZ,
                        struct.pack("HHHH", rows, columns, 0, 0))
            env = dict(os.environ, TERM="xterm", LC_ALL="C")
            peer = peer_lock(os.path.join(d, "AUTONODE.DAT"), 1)
            h = subprocess.Popen([NODECLAIM], cwd=d, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=slave, env=env)
            os.close(slave)
            raw = b""
            deadline = time.monotonic() + 3.5
            while time.monotonic() < deadline:
                ready, _, _ = select.select([master], [], [], 0.2)
                if ready:
                    raw += os.read(master, 4096)
            peer.close()
            check(read_line(h, 10) == b"1\n", "no claim after the unlock")
            h.stdin.close()
            check(h.wait(timeout=30) == 0, "holder failed")
            while True:
                ready, _, _ = select.select([master], [], [], 0.2)
                if not ready:
                    break
                try:
                    raw += os.read(master, 4096)
                except OSError:
                    break
            h.stdout.close()
            os.close(master)
            size = "%dx%d" % (columns, rows)
            check((b"Lock Retry:" in shown_text(raw)) == drawn,
                  "%s: drawn %r" % (size, raw[-200:]))
            check(raw.count(b"\x1b[?1049h") == raw.count(b"\x1b[?1049l"),
                  "%s: terminal not restored" % size)
            check((b"\x1b[?1049h" in raw) == drawn, "%s: screen switched" % size)
            check(not os.path.exists(os.path.join(d, "ERROR.LOG")),
                  "%s: logged" % size)


def needs_root(what):
    """True when the case can run; a visible skip (a failure under CI=true)
    when it needs root to set up and this is not root."""
    if os.geteuid() == 0:
        return True
    check(os.environ.get("CI") != "true", "%s needs root under CI" % what)
    print("     skipped %s: needs root to set up" % what)
    return False


NOBODY = 65534


def case_closed_streams():
    """Standard streams closed at the start never become the node file:
    without a command that is a failure (status 1, nothing held); --help
    and --version that cannot be written fail with a message."""
    cases = [
        # (name, shell redirections, arguments, status, stderr text)
        ("stdin and stdout closed", "<&- >&-", [], 1, b"cannot be written"),
        ("stdout closed", ">&-", [], 1, b"cannot be written"),
        ("stdout full", "</dev/null >/dev/full", [], 1, b"cannot be written"),
        ("--help, stdout closed", ">&-", ["--help"], 1,
         b"standard output cannot be written"),
        ("--help, stdout full", ">/dev/full", ["--help"], 1,
         b"standard output cannot be written"),
        ("--version, stdout full", ">/dev/full", ["--version"], 1,
         b"standard output cannot be written"),
        ("a command, stdin and stdout closed", "<&- >&-",
         ["sh", "-c", "echo $QXNODEID >&2"], 0, b"1\n"),
    ]
    for name, redirect, args, status, text in cases:
        with tempfile.TemporaryDirectory() as d:
            r = subprocess.run(
                ["sh", "-c", 'exec "$0" "$@" ' + redirect, NODECLAIM] + args,
                cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                timeout=60)
            check(r.returncode == status,
                  "%s: status %d %r" % (name, r.returncode, r.stderr))
            check(text in r.stderr, "%s: stderr %r" % (name, r.stderr))
            present = os.path.exists(os.path.join(d, "AUTONODE.DAT"))
            check(not present or autonode(d) == FREE,
                  "%s: node file now %r" % (name, present and autonode(d)[:8]))
            check(node_list(d) == "", "%s: list %r" % (name, node_list(d)))
    # renvola keeps its documented run-time error 101 when its lines cannot
    # reach anyone, and touches nothing.
    renvola = os.environ.get("RENVOLA")
    if renvola:
        with tempfile.TemporaryDirectory() as d:
            exe = b"MZ" + bytes(range(256)) * 4
            with open(os.path.join(d, "QUORLEX.EXE"), "wb") as f:
                f.write(exe)
            r = subprocess.run(["sh", "-c", 'exec "$0" <&- >&-', renvola],
                               cwd=d, capture_output=True, timeout=60)
            check(r.returncode == 101 and b"Runtime error 101" in r.stderr,
                  "renvola, stdout closed: %d %r" % (r.returncode, r.stderr))
            check(os.listdir(d) == ["QUORLEX.EXE"] and
                  open(os.path.join(d, "QUORLEX.EXE"), "rb").read() == exe,
                  "renvola changed %s" % os.listdir(d))


def case_killed_holder():
    """The node stays live while the command, or a descendant keeping the
    inherited liveness open, runs: after SIGKILL of nodeclaim, and after
    the command ended and nodeclaim gave the node back."""
    rounds = int(os.environ.get("NODECLAIM_ROUNDS", "3"))
    renvola = os.environ.get("RENVOLA")
    in_use = b"is in-use, please take Quorlex! down"
    for _ in range(rounds):
        # nodeclaim killed outright while its command runs.
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "QUORLEX.EXE"), "wb") as f:
                f.write(b"MZ" + bytes(range(256)) * 4)
            p = subprocess.Popen(
                [NODECLAIM, "sh", "-c", "echo $$; exec sleep 60"], cwd=d,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            child = int(read_line(p, 60))
            p.kill()
            check(p.wait(timeout=20) == -signal.SIGKILL, "nodeclaim not killed")
            check(node_list(d) == "1 live\n",
                  "after SIGKILL of nodeclaim: %r" % node_list(d))
            r = subprocess.run([NODECLAIM, "--free", "1"], cwd=d,
                               capture_output=True, timeout=60)
            check(r.returncode == 1 and b"node 1 is live" in r.stderr,
                  "--free of the running session: %d %r"
                  % (r.returncode, r.stderr))
            r = subprocess.run([NODECLAIM, "sh", "-c", "echo $QXNODEID"],
                               cwd=d, capture_output=True, timeout=60)
            check(r.stdout == b"2\n", "next claim got %r" % r.stdout)
            if renvola:
                r = subprocess.run([renvola], cwd=d, capture_output=True,
                                   timeout=60)
                check(in_use in r.stdout, "renvola patched: %r" % r.stdout)
            os.kill(child, signal.SIGKILL)
            wait_for(lambda: node_list(d) == "1 stale\n",
                     "after the session ended: %r" % node_list(d))
            p.stdout.close()
            p.stderr.close()
        # The command ends; a descendant keeps the inherited liveness open.
        with tempfile.TemporaryDirectory() as d:
            r = subprocess.run(
                [NODECLAIM, "sh", "-c",
                 "sleep 60 </dev/null >/dev/null 2>&1 & echo $!"],
                cwd=d, capture_output=True, timeout=60)
            check(r.returncode == 0, "status %d %r" % (r.returncode, r.stderr))
            descendant = int(r.stdout)
            check(autonode(d) == FREE, "not given back: %r" % autonode(d)[:4])
            check(node_list(d) == "1 live\n",
                  "while the descendant runs: %r" % node_list(d))
            r = subprocess.run([NODECLAIM, "sh", "-c", "echo $QXNODEID"],
                               cwd=d, capture_output=True, timeout=60)
            check(r.stdout == b"2\n", "claimed the held node: %r" % r.stdout)
            os.kill(descendant, signal.SIGKILL)
            wait_for(lambda: node_list(d) == "",
                     "after the descendant: %r" % node_list(d))
            r = subprocess.run([NODECLAIM, "sh", "-c", "echo $QXNODEID"],
                               cwd=d, capture_output=True, timeout=60)
            check(r.stdout == b"1\n", "node 1 not free again: %r" % r.stdout)


def wait_for(condition, message, timeout=10):
    """Waits until condition() holds (a killed process's descriptors are
    closed a moment after its parent sees it end)."""
    deadline = time.monotonic() + timeout
    while not condition():
        check(time.monotonic() < deadline, message)
        time.sleep(0.05)


def case_list_read_only():
    """--list reads through a read-only open under a shared lock: a file
    the user cannot write, a read-only mount, a peer's shared lock on byte
    0; a file cut short by hand still shows the sessions that run."""
    with tempfile.TemporaryDirectory() as d:
        write_autonode(d, b"301" + b"1" * 247)
        if needs_root("a file of another user, a read-only mount"):
            os.chmod(d, 0o755)
            os.chmod(os.path.join(d, "AUTONODE.DAT"), 0o644)
            r = subprocess.run(as_nobody() + [NODECLAIM, "--list"], cwd=d,
                               capture_output=True, timeout=60)
            check(r.returncode == 0 and r.stdout == b"1 stale\n2 reserved\n",
                  "read-only for this user: %d %r %r"
                  % (r.returncode, r.stdout, r.stderr))
            mount = os.path.join(d, "ro")
            os.mkdir(mount)
            subprocess.run(["mount", "-t", "tmpfs", "tmpfs", mount],
                           check=True)
            try:
                write_autonode(mount, b"3" + b"1" * 249)
                subprocess.run(["mount", "-o", "remount,ro", mount],
                               check=True)
                r = subprocess.run([NODECLAIM, "--list"], cwd=mount,
                                   capture_output=True, timeout=60)
                check(r.returncode == 0 and r.stdout == b"1 stale\n",
                      "read-only mount: %d %r %r"
                      % (r.returncode, r.stdout, r.stderr))
            finally:
                subprocess.run(["umount", mount])
        # A peer reading under a shared lock of byte 0 does not hold a look
        # up (a claim waits for it).
        with open(os.path.join(d, "AUTONODE.DAT"), "rb") as peer:
            fcntl.lockf(peer, fcntl.LOCK_SH, 1, 0)
            try:
                r = subprocess.run([NODECLAIM, "--list"], cwd=d,
                                   capture_output=True, timeout=5)
            except subprocess.TimeoutExpired:
                check(False, "--list waited for a peer's shared lock")
            check(r.stdout == b"1 stale\n2 reserved\n", "--list: %r" % r.stdout)
            h = start_holder(d)
            check(read_line(h, 1.5) is None, "claimed under a shared lock")
        check(read_line(h, 10) == b"3\n", "no claim after the peer")
        release_all([h])
    for length in (0, 10):
        with tempfile.TemporaryDirectory() as d:
            holder = start_holder(d)
            check(read_line(holder, 60) == b"1\n", "no holder")
            with open(os.path.join(d, "AUTONODE.DAT"), "r+b") as f:
                f.truncate(length)
            check(node_list(d) == "1 live\n",
                  "file cut to %d bytes: %r" % (length, node_list(d)))
            release_all([holder])


def case_planted_links():
    """A symbolic link under a name written (AUTONODE.DAT, ERROR.LOG) is
    followed only when its owner is the user running or root: another's is
    refused and nothing outside the folder changes; a FIFO never blocks."""
    if not needs_root("links owned by other users"):
        return
    short = b"keep me"
    link_message = b"AUTONODE.DAT is a link owned by another user"
    opened = b"AUTONODE.DAT cannot be opened (5 - File Access Denied)"
    cases = [
        # (name, runner uid, link owners along the chain, dangling, refusal
        #  message or None when the link is followed)
        ("root, the board user's link", 0, [NOBODY], False, link_message),
        ("root, the board user's dangling link", 0, [NOBODY], True,
         link_message),
        # The name itself is root's link: the refusal is of the next one.
        ("root, root's link to the board user's", 0, [0, NOBODY], False,
         opened),
        ("the board user, another user's link", NOBODY, [4242], False,
         link_message),
        ("root, root's own link", 0, [0], False, None),
        ("the board user, its own link", NOBODY, [NOBODY], False, None),
    ]
    for name, runner, owners, dangling, refused in cases:
        with tempfile.TemporaryDirectory() as top:
            os.chmod(top, 0o755)
            board = os.path.join(top, "board")
            outside = os.path.join(top, "outside")
            os.mkdir(board)
            os.mkdir(outside)
            for folder in (board, outside):
                os.chown(folder, NOBODY, -1)
            target = os.path.join(outside, "target")
            if not dangling:
                with open(target, "wb") as f:
                    f.write(short)
                os.chown(target, NOBODY, -1)
            # The chain: AUTONODE.DAT -> hop1 -> ... -> target.
            names = [os.path.join(board, "AUTONODE.DAT")] + [
                os.path.join(outside, "hop%d" % i)
                for i in range(1, len(owners))]
            for i, (at, owner) in enumerate(zip(names, owners)):
                os.symlink(names[i + 1] if i + 1 < len(names) else target, at)
                os.lchown(at, owner, -1)
            prefix = [] if runner == 0 else as_nobody()
            r = subprocess.run(prefix + [NODECLAIM, "touch", "ran"],
                               cwd=board, capture_output=True, timeout=60)
            kept = (not dangling and open(target, "rb").read() == short) or \
                (dangling and not os.path.lexists(target))
            if refused:
                check(kept, "%s: the link's target was written" % name)
                check(r.returncode == 1 and refused in r.stderr,
                      "%s: %d %r" % (name, r.returncode, r.stderr))
                check(not os.path.exists(os.path.join(board, "ran")),
                      "%s: command ran" % name)
                with open(os.path.join(board, "ERROR.LOG"), "rb") as f:
                    log = f.read()
                check(log.count(b"Error Code:") == 1 and
                      b"5 - File Access Denied" in log,
                      "%s: log %r" % (name, log))
            else:
                check(r.returncode == 0, "%s: %d %r" % (name, r.returncode,
                                                        r.stderr))
                with open(target, "rb") as f:
                    check(f.read() == FREE, "%s: not followed" % name)
    with tempfile.TemporaryDirectory() as d:
        # --free writes too; the name is said as given.
        target = os.path.join(d, "target")
        write_autonode(d, b"3" * 250)
        os.rename(os.path.join(d, "AUTONODE.DAT"), target)
        os.mkdir(os.path.join(d, "board"))
        os.symlink(target, os.path.join(d, "board", "AUTONODE.DAT"))
        os.lchown(os.path.join(d, "board", "AUTONODE.DAT"), NOBODY, -1)
        r = subprocess.run([NODECLAIM, "--dir", "board", "--free", "1"],
                           cwd=d, capture_output=True, timeout=60)
        check(r.returncode == 1 and
              b"nodeclaim: board/AUTONODE.DAT is a link owned by another user"
              in r.stderr, "--free: %d %r" % (r.returncode, r.stderr))
        with open(target, "rb") as f:
            check(f.read() == b"3" * 250, "--free wrote through the link")
    with tempfile.TemporaryDirectory() as d:
        # The log itself a planted link: its entry is skipped, as for a log
        # that cannot be written.
        log_target = os.path.join(d, "elsewhere.txt")
        with open(log_target, "wb") as f:
            f.write(short)
        os.mkdir(os.path.join(d, "board"))
        os.mkdir(os.path.join(d, "board", "AUTONODE.DAT"))
        os.symlink(log_target, os.path.join(d, "board", "ERROR.LOG"))
        os.lchown(os.path.join(d, "board", "ERROR.LOG"), NOBODY, -1)
        r = subprocess.run([NODECLAIM, "--dir", "board", "true"], cwd=d,
                           capture_output=True, timeout=60)
        check(r.returncode == 1 and b"cannot be created" in r.stderr,
              "log link: %d %r" % (r.returncode, r.stderr))
        with open(log_target, "rb") as f:
            check(f.read() == short, "the log's link was written through")
    # A FIFO (or a link to one) as the node file or the log: never opened
    # to wait for a writer, never written.
    for fifo_name in ("AUTONODE.DAT", "ERROR.LOG"):
        with tempfile.TemporaryDirectory() as d:
            os.mkfifo(os.path.join(d, fifo_name))
            if fifo_name == "ERROR.LOG":
                os.mkdir(os.path.join(d, "AUTONODE.DAT"))
            try:
                r = subprocess.run([NODECLAIM, "touch", "ran"], cwd=d,
                                   capture_output=True, timeout=10)
            except subprocess.TimeoutExpired:
                check(False, "%s a FIFO: blocked" % fifo_name)
            check(r.returncode == 1, "%s a FIFO: %d" % (fifo_name,
                                                         r.returncode))
            check(not os.path.exists(os.path.join(d, "ran")),
                  "%s a FIFO: command ran" % fifo_name)


def case_dir_host_path():
    """--dir is the host's path as given: any bytes, any length, its own
    case; the names in it keep the DOS rule (any case); the command runs in
    the current folder; a folder that cannot be found makes nothing."""
    with tempfile.TemporaryDirectory() as d:
        here = os.path.realpath(d).encode()
        long_name = "n" * 84
        deep = os.path.join(d, "x" * 100, "y" * 100)
        for folder in ("B\u00e4renh\u00f6hle", "Board", "board", long_name,
                       deep):
            os.makedirs(os.path.join(d, folder))
        # autonode.dat spelt in lower case is the node file all the same.
        write_autonode(os.path.join(d, "board"), b"3" + b"1" * 249)
        os.rename(os.path.join(d, "board", "AUTONODE.DAT"),
                  os.path.join(d, "board", "autonode.dat"))
        cases = [
            # (--dir as given, folder it names, node expected)
            ("B\u00e4renh\u00f6hle", "B\u00e4renh\u00f6hle", b"1"),
            ("Board", "Board", b"1"),
            ("board", "board", b"2"),
            (long_name, long_name, b"1"),
            (deep + "/", deep, b"1"),
        ]
        for given, folder, node in cases:
            before = sorted(os.listdir(os.path.join(d, folder)))
            r = subprocess.run([NODECLAIM, "--dir", given, "sh", "-c",
                                'echo "$QXNODEID"; pwd'],
                               cwd=d, capture_output=True, timeout=60)
            check(r.returncode == 0 and r.stdout == node + b"\n" + here + b"\n",
                  "--dir %r: %d %r %r" % (given[:20], r.returncode, r.stdout,
                                          r.stderr))
            after = sorted(os.listdir(os.path.join(d, folder)))
            check(after == (before or ["AUTONODE.DAT"]),
                  "--dir %r: folder now %s" % (given[:20], after))
        check(not os.path.exists(os.path.join(d, "AUTONODE.DAT")),
              "a file in the current folder")
        # Another spelling of a folder, or a missing one: not found, and
        # nothing is made anywhere.
        for given in ("BOARD", "b\u00e4renh\u00f6hle", "missing",
                      os.path.join(d, "missing", "sub")):
            listing = sorted(os.listdir(d))
            r = subprocess.run([NODECLAIM, "--dir", given, "touch", "ran"],
                               cwd=d, capture_output=True, timeout=60)
            check(r.returncode == 1 and
                  b"cannot be created (3 - DOS Path Not Found)" in r.stderr,
                  "--dir %r: %d %r" % (given, r.returncode, r.stderr))
            check(sorted(os.listdir(d)) == listing,
                  "--dir %r: the folder now has %s" % (given, os.listdir(d)))
            check(os.listdir(os.path.join(d, "Board")) == ["AUTONODE.DAT"],
                  "--dir %r: Board now has %s"
                  % (given, os.listdir(os.path.join(d, "Board"))))


def head(directory, n):
    with open(os.path.join(directory, "AUTONODE.DAT"), "rb") as f:
        return f.read(n)


def case_large_node_file():
    """Every command reads the first record of a node file below 2^32
    bytes; from 2^32 each refuses it alike, with its size, and lists
    nothing. Sparse files: a visible skip where the filesystem keeps no
    holes."""
    record = b"3031" + b"1" * 246  # stale, reserved, stale, free
    for size in (2 ** 31, 2 ** 32 - 1, 2 ** 32, 2 ** 32 + 250):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "AUTONODE.DAT")
            with open(path, "wb") as f:
                f.write(record)
                f.truncate(size)
            if os.stat(path).st_blocks * 512 >= size:
                print("     skipped large_node_file: no holes in %s" % d)
                return
            runs = [("--list", [NODECLAIM, "--list"]),
                    ("--free", [NODECLAIM, "--free", "1"]),
                    ("a claim", [NODECLAIM, "sh", "-c", 'echo "$QXNODEID"'])]
            results = {}
            for name, args in runs:
                results[name] = subprocess.run(args, cwd=d,
                                               capture_output=True,
                                               timeout=60)
            if size < 2 ** 32:
                r = results["--list"]
                check(r.returncode == 0 and
                      r.stdout == b"1 stale\n2 reserved\n3 stale\n",
                      "%d bytes, --list: %d %r %r"
                      % (size, r.returncode, r.stdout, r.stderr))
                r = results["--free"]
                check(r.returncode == 0, "%d bytes, --free: %d %r"
                      % (size, r.returncode, r.stderr))
                r = results["a claim"]
                check(r.returncode == 0 and r.stdout == b"1\n",
                      "%d bytes, a claim: %d %r %r"
                      % (size, r.returncode, r.stdout, r.stderr))
                check(head(d, 4) == b"1031", "%d bytes: record now %r"
                      % (size, head(d, 4)))
                continue
            said = (b"nodeclaim: AUTONODE.DAT is too large for a node file "
                    b"(%d bytes)\n" % size)
            for name, _ in runs:
                r = results[name]
                check(r.returncode == 1 and r.stdout == b"" and
                      r.stderr == said,
                      "%d bytes, %s: %d %r %r"
                      % (size, name, r.returncode, r.stdout, r.stderr))
            check(head(d, 4) == b"3031" and os.stat(path).st_size == size,
                  "%d bytes: the file was written" % size)
            with open(os.path.join(d, "ERROR.LOG"), "rb") as f:
                log = f.read()
            check(log.count(b"Error Code: 1 - Invalid Function Number") == 3
                  and log.count(b"Error Desc: (OpenFile) - AUTONODE.DAT") == 3,
                  "%d bytes: log %r" % (size, log))


def temporaries(directory):
    return sorted(n for n in os.listdir(directory)
                  if re.fullmatch(r"AN[0-9A-F]{6}\.\$\$\$", n))


def case_leftovers():
    """A temporary file of a creation whose maker is gone is named by
    --list (which changes nothing) and removed by --free and by the next
    creation; one its maker holds locked, or another name, is kept."""
    for cleaner in ("--free", "a creation"):
        with tempfile.TemporaryDirectory() as d:
            def put(name, data):
                with open(os.path.join(d, name), "wb") as f:
                    f.write(data)
            put("AN0000A1.$$$", b"1" * 17)
            put("AN0000A2.$$$", b"")
            put("AN0000B1.$$$", b"1" * 3)   # held below
            put("AN0000B2.$$$", b"2")       # not the fresh record's
            put("AN0000b3.$$$", b"1")       # not the name
            put("KEEP.TXT", b"1")
            if cleaner == "--free":
                write_autonode(d, b"3" + b"1" * 249)
            maker = open(os.path.join(d, "AN0000B1.$$$"), "r+b")
            fcntl.lockf(maker, fcntl.LOCK_EX, 1, 4095)
            try:
                r = subprocess.run([NODECLAIM, "--list"], cwd=d,
                                   capture_output=True, timeout=60)
                named = [line for line in r.stderr.splitlines()
                         if b"interrupted creation" in line]
                check(r.returncode == 0 and len(named) == 2 and
                      named[0].startswith(b"nodeclaim: AN0000A1.$$$ is left ")
                      and named[1].startswith(b"nodeclaim: AN0000A2.$$$ "),
                      "--list: %d %r" % (r.returncode, r.stderr))
                check(temporaries(d) == ["AN0000A1.$$$", "AN0000A2.$$$",
                                         "AN0000B1.$$$", "AN0000B2.$$$"],
                      "--list removed: %s" % os.listdir(d))
                args = ["--free", "1"] if cleaner == "--free" else ["true"]
                r = subprocess.run([NODECLAIM] + args, cwd=d,
                                   capture_output=True, timeout=60)
                check(r.returncode == 0, "%s: %d %r" % (cleaner, r.returncode,
                                                        r.stderr))
                check(temporaries(d) == ["AN0000B1.$$$", "AN0000B2.$$$"],
                      "%s: left %s" % (cleaner, sorted(os.listdir(d))))
                check(os.path.exists(os.path.join(d, "AN0000b3.$$$")) and
                      os.path.exists(os.path.join(d, "KEEP.TXT")),
                      "%s removed another file" % cleaner)
                check(autonode(d) == FREE, "%s: node file %r"
                      % (cleaner, autonode(d)[:4]))
            finally:
                maker.close()


def case_kill_sweep():
    """nodeclaim killed (SIGKILL through strace) at each of its system
    calls in turn, in a creation of a missing AUTONODE.DAT and in a claim
    and release while other nodes are held: the node file stays well
    formed or missing, the held nodes stay live and are never handed out,
    --list says what is there, --free mends a stale node, and the next
    claim leaves no temporary file behind. Root only, Linux only."""
    if shutil.which("strace") is None:
        check(os.environ.get("CI") != "true", "strace is missing under CI")
        print("     skipped kill_sweep: strace is not installed")
        return
    if not needs_root("the kill sweep"):
        return
    # Each system call by name and how often it is made.
    def counts(d):
        log = os.path.join(tempfile.gettempdir(), "nodeclaim-sweep-%d.log"
                           % os.getpid())
        subprocess.run(["strace", "-qq", "-o", log, NODECLAIM, "true"],
                       cwd=d, capture_output=True, timeout=60, check=True)
        seen = {}
        with open(log) as f:
            for line in f:
                m = re.match(r"([a-z_0-9]+)\(", line)
                # The first call (the exec that starts it) and the last
                # (its exit) are its start and end.
                if m and m.group(1) not in ("execve", "exit_group"):
                    seen[m.group(1)] = seen.get(m.group(1), 0) + 1
        os.unlink(log)
        return seen
    for board in ("fresh", "others held"):
        with tempfile.TemporaryDirectory() as d:
            holders = []
            if board == "others held":
                holders, nodes = claim_many(d, 2)
                check(sorted(nodes) == [1, 2], "holders got %s" % nodes)
            held = set(range(1, len(holders) + 1))
            base = autonode(d) if holders else None
            points = killed = 0
            try:
                for call, count in sorted(counts(d).items()):
                    for i in range(1, count + 1):
                        points += 1
                        if holders:
                            write_autonode(d, base)
                        else:
                            for n in os.listdir(d):
                                os.unlink(os.path.join(d, n))
                        where = "%s, kill at %s #%d" % (board, call, i)
                        r = subprocess.run(
                            ["strace", "-qq", "-o", os.devnull,
                             "-e", "trace=" + call,
                             "-e", "inject=%s:signal=SIGKILL:when=%d"
                             % (call, i), NODECLAIM, "true"],
                            cwd=d, capture_output=True, timeout=60)
                        # strace ends as its tracee did: by the signal, or
                        # at its end where this run made fewer such calls
                        # (a wait that took fewer rounds).
                        check(r.returncode in (0, -signal.SIGKILL),
                              "%s: status %d %r" % (where, r.returncode,
                                                    r.stderr))
                        killed += r.returncode == -signal.SIGKILL
                        check_after_kill(d, held, where)
            finally:
                release_all(holders)
            check(points > 50 and killed >= points * 0.95,
                  "%s: %d of %d kill points killed" % (board, killed, points))
            print("     %s: %d kill points" % (board, points))


def check_after_kill(d, held, where):
    path = os.path.join(d, "AUTONODE.DAT")
    if os.path.exists(path):
        data = autonode(d)
        check(len(data) == 250 and set(data) <= set(b"13"),
              "%s: node file %r" % (where, data[:8]))
    expected = "".join("%d live\n" % k for k in sorted(held))
    # A killed claimer's node shows stale once its command has ended.
    listing = node_list(d)
    for line in listing.splitlines():
        k, word = line.split()
        check((int(k) in held and word == "live") or
              (int(k) not in held and word in ("stale", "live")),
              "%s: --list %r" % (where, listing))
    wait_for(lambda: all(int(line.split()[0]) in held or
                         line.split()[1] == "stale"
                         for line in node_list(d).splitlines()),
             "%s: a killed claim stays live: %r" % (where, node_list(d)))
    for line in node_list(d).splitlines():
        k, word = line.split()
        if word == "stale":
            r = subprocess.run([NODECLAIM, "--free", k], cwd=d,
                               capture_output=True, timeout=60)
            check(r.returncode == 0, "%s: --free %s: %d %r"
                  % (where, k, r.returncode, r.stderr))
    check(node_list(d) == expected, "%s: after --free %r"
          % (where, node_list(d)))
    r = subprocess.run([NODECLAIM, "sh", "-c", 'echo "$QXNODEID"'], cwd=d,
                       capture_output=True, timeout=60)
    check(r.returncode == 0 and r.stdout == b"%d\n" % (len(held) + 1),
          "%s: the next claim: %d %r %r"
          % (where, r.returncode, r.stdout, r.stderr))
    check(temporaries(d) == [], "%s: left %s" % (where, temporaries(d)))


def start(arguments):
    global NODECLAIM
    NODECLAIM = os.path.abspath(arguments[0])


if __name__ == "__main__":
    # The lock wait runs its full course (45 retries) before it gives up.
    sys.exit(script_support.run_cases(
        globals(), arguments=["NODECLAIM"], start=start, usage=__doc__,
        properties={"TIMEOUT": 60,
                    "ENVIRONMENT": "RENVOLA=$<TARGET_FILE:renvola>"},
        overrides={"lock_give_up": {"TIMEOUT": 150},
                   # A kill at each system call through strace (root only;
                   # under CI=true a missing strace or root fails).
                   "kill_sweep": {"LABELS": "client", "TIMEOUT": 600}}))
