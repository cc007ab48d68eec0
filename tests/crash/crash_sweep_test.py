#!/usr/bin/env python3
"""Crash sweeps on a real disk: renvola and nodeclaim ended at each of their
system calls in turn.

Usage: crash_sweep_test.py RENVOLA NODECLAIM SWEEP [SWEEP...]
       crash_sweep_test.py --list-cases

Kill sweeps stop the program with SIGKILL at the entry of one system call
(strace's fault injection; the call itself is not made), once per call of a
plain run, then check the folder, run the program again normally and check
the folder once more. Power-cut sweeps do the same on a board in a loop
mounted filesystem image of its own, and take a sparse copy of the image
right after the kill: the copy holds what had reached the (imitated) disk.
The next run is made on the mounted copy.

The boards have durable names, but the target executable is written just
before the run without a flush, as a sysop who unpacks and patches at once.
Its data may therefore be lost at a cut until the run flushed it; cut points
before the run's flush of the target (or before the run made its work file,
whichever comes first) are not judged on the copy.

Linux and root only; a missing tool, or not root, is a skip (exit 77), a
failure under CI=true. Only the Python standard library is used.
"""

import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "support"))
import script_support  # noqa: E402
from script_support import Failure, Skip, Tally, under_ci  # noqa: E402

RENVOLA = None
NODECLAIM = None

EXE, SAV, PAT = "QUORLEX.EXE", "QUORLEX.SAV", "QUORLEX.PAT"
ASIDES = ["QUORLEX.$$$"] + ["QUORLEX.$$%d" % i for i in range(10)]
LOG = "ERROR.LOG"
NODES = "AUTONODE.DAT"
PATCHED = b"QUORLEX.EXE has been successfully patched."
PREVIOUSLY = b"QUORLEX.EXE has been previously patched."
SEARCH = b"\x01" + b"\0" * 9 + b"\x6c\x07"
REPLACE = b"\x01" + b"\0" * 9 + b"\x85\x07"
# The old target's time, well in the past so a copy that keeps its own time
# shows; the earlier backup's, older still.
OLD_TIME = time.time() - 900 * 86400
BACKUP_TIME = time.time() - 1500 * 86400
FREE_RECORD = b"1" * 250
TEMP_NODE_FILE = re.compile(r"^AN[0-9A-F]{6}\.\$\$\$$")


def executable(size, at, seed):
    """Random bytes with the search sequence at the given offsets."""
    r = random.Random(seed)
    data = bytearray(r.getrandbits(8) for _ in range(size))
    for a in at:
        data[a:a + len(SEARCH)] = SEARCH
    return bytes(data)


def patched(data):
    return data.replace(SEARCH, REPLACE)


# Two stream buffers and more, occurrences near both ends.
OLD = executable(140 * 1024 + 5, [3, 140 * 1024 - 20], 11)
NEW = patched(OLD)
EARLIER = executable(90 * 1024 + 7, [500], 12)  # an earlier executable
STRAY = b"not a file of the patch run\r\n" * 40


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def write(path, data, mtime=None, flush=False):
    with open(path, "wb") as f:
        f.write(data)
        if flush:
            f.flush()
            os.fsync(f.fileno())
    if mtime is not None:
        os.utime(path, (mtime, mtime))


def sync_folder(path):
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


# --- boards of the patch run ---
# Each board: the files besides the target, with their content and time. A
# file listed here is not the run's own: it must never change. A board with
# a QUORLEX.SAV has a backup before the run.
BOARDS = {
    "fresh": {},
    "equal_backup": {SAV: (OLD, BACKUP_TIME)},
    "older_backup": {SAV: (EARLIER, BACKUP_TIME)},
    "autonode": {NODES: (FREE_RECORD, BACKUP_TIME)},
    "stray": {SAV: (EARLIER, BACKUP_TIME),
              "QUORLEX.$$$": (STRAY, BACKUP_TIME)},
    # The same name in lower case: DOS names are one name in either case.
    "stray_lower": {SAV: (EARLIER, BACKUP_TIME),
                    "quorlex.$$$": (STRAY, BACKUP_TIME)},
}


def make_board(folder, board):
    """The board in folder (made anew): its other files durable, the
    target's name durable, the target's data written but not flushed."""
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.mkdir(folder)
    for name, (data, mtime) in BOARDS[board].items():
        write(os.path.join(folder, name), data, mtime, flush=True)
    write(os.path.join(folder, EXE), OLD, OLD_TIME)
    sync_folder(folder)
    sync_folder(os.path.dirname(folder))


def run(args, cwd, timeout=120, **kwargs):
    return subprocess.run(args, cwd=cwd, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=timeout, **kwargs)


TRACE_LINE = re.compile(r"^(?:(\d+)\s+)?([a-z_0-9]+)\((.*)$")


def calls_of(argv, cwd, follow):
    """The system calls of a plain run, in order: (name, argument text)."""
    # The trace goes beside the folder, not into it.
    with tempfile.NamedTemporaryFile(prefix="trace",
                                     dir=os.path.dirname(cwd)) as trace:
        r = run(["strace"] + (["-f"] if follow else []) +
                ["-y", "-o", trace.name] + argv, cwd)
        text = open(trace.name, errors="replace").read()
    calls = []
    main = None
    for line in text.splitlines():
        m = TRACE_LINE.match(line)
        if not m or "resumed>" in line:
            continue
        pid = m.group(1)
        main = main or pid
        if pid != main:
            continue
        calls.append((m.group(2), m.group(3)))
    # The first is the exec that starts the program, before it runs.
    if calls and calls[0][0] == "execve":
        calls.pop(0)
    return calls, r


def kill_at(argv, cwd, calls, k, follow):
    """Runs argv with SIGKILL at the entry of its k-th call (1-based); k past
    the last call runs it to its end. The call is named by its system call
    and its occurrence among those, which strace counts per tracee."""
    if k > len(calls):
        return run(argv, cwd)
    name = calls[k - 1][0]
    n = sum(1 for c in calls[:k] if c[0] == name) + (name == "execve")
    inject = "inject=%s:signal=SIGKILL:when=%d" % (name, n)
    return run(["strace"] + (["-f"] if follow else []) +
               ["-o", "/dev/null", "-e", "trace=%s" % name, "-e", inject] +
               argv, cwd)


def first_index(calls, predicate):
    for i, (name, args) in enumerate(calls, 1):
        if predicate(name, args):
            return i
    return None


def judged_from(calls):
    """The first cut point at which the target's data must be durable: after
    the run flushed it, or once the work file exists."""
    flush = first_index(calls, lambda n, a: n in (
        "fsync", "fdatasync", "sync_file_range", "syncfs") and
        re.match(r"\d+<[^>]*/QUORLEX\.(EXE|\$\$[$0-9])>", a))
    create = first_index(calls, lambda n, a: '"QUORLEX.PAT"' in a and (
        "O_CREAT" in a or n.startswith(("link", "rename"))))
    points = [i for i in (flush, create) if i is not None]
    return min(points) + 1 if points else len(calls) + 2


def names(folder):
    return sorted(os.listdir(folder))


def mtime_off(path, want):
    return abs(os.stat(path).st_mtime - want)


def describe(folder):
    """The folder's files, each with what it holds: e.g. "EXE=old PAT=part",
    "AUTONODE.DAT=250 bytes, not free: 1,2"."""
    known = [(OLD, "old"), (NEW, "patched"), (EARLIER, "earlier"),
             (STRAY, "stray")]
    parts = []
    for name in names(folder):
        data = read(os.path.join(folder, name)) or b""
        if name == NODES:
            used = [str(i + 1) for i, b in enumerate(data) if b != ord("1")]
            parts.append("%s=%d bytes, not free: %s" % (
                name, len(data), ",".join(used) or "none"))
            continue
        if TEMP_NODE_FILE.match(name):
            parts.append("AN??????.$$$=%d bytes" % len(data))
            continue
        what = next((w for d, w in known if data == d), None)
        if what is None:
            what = "empty" if not data else \
                "part" if NEW.startswith(data) or OLD.startswith(data) else \
                "%d bytes" % len(data)
        parts.append("%s=%s" % (name.replace("QUORLEX.", ""), what))
    return " ".join(parts)


class States:
    """With RENVOLA_SWEEP_STATES=1: the states the cuts left, a line for each
    run of cut points that left the same state and got the same next line."""

    def __init__(self, calls):
        self.calls = calls
        self.rows = []
        self.on = os.environ.get("RENVOLA_SWEEP_STATES") == "1"

    def note(self, k, folder, next_line=None):
        if self.on:
            self.rows.append([k, describe(folder), next_line])

    def next_line(self, line):
        if self.on and self.rows:
            self.rows[-1][2] = line.decode(errors="replace")

    def show(self):
        if not self.on:
            return
        groups = []
        for k, state, line in self.rows:
            if groups and groups[-1][2:] == [state, line] and \
                    groups[-1][1] == k - 1:
                groups[-1][1] = k
            else:
                groups.append([k, k, state, line])
        for first, last, state, line in groups:
            call = lambda i: self.calls[i - 1][0] if i <= len(self.calls) \
                else "(end)"
            print("    %d-%d (%s..%s): %s -> %s" % (
                first, last, call(first), call(last), state or "(none)", line))


class Findings:
    """Failures grouped by what failed, with the cut points it failed at."""

    def __init__(self, sweep):
        self.sweep = sweep
        self.by_what = {}

    def check(self, condition, what, k, detail=""):
        if not condition:
            entry = self.by_what.setdefault(what, [[], detail])
            entry[0].append(k)
        return condition

    def report(self, tally):
        for what, (points, detail) in self.by_what.items():
            tally.check(False, "%s: %s at %d cut point(s) %s%s" % (
                self.sweep, what, len(points), span(points),
                (" (first: %s)" % detail) if detail else ""))


def span(points):
    shown = ",".join(str(p) for p in points[:12])
    return "[%s%s]" % (shown, ",..." if len(points) > 12 else "")


def check_cut(f, k, folder, board, out):
    """The folder right after a cut at k (out: the cut run's output)."""
    others = BOARDS[board]
    had_backup = SAV in others
    present = names(folder)
    allowed = {EXE, SAV, PAT, LOG} | set(ASIDES) | set(others)
    f.check(set(present) <= allowed, "a file the run does not make", k,
            str(sorted(set(present) - allowed)))
    for name, (data, mtime) in others.items():
        f.check(read(os.path.join(folder, name)) == data and
                mtime_off(os.path.join(folder, name), mtime) < 1,
                "%s, not the run's own, was changed" % name, k)
    exe = read(os.path.join(folder, EXE))
    f.check(exe is None or exe in (OLD, NEW),
            "QUORLEX.EXE is neither the old nor the patched executable", k,
            "%s bytes" % (None if exe is None else len(exe)))
    if not had_backup:
        kept = [read(os.path.join(folder, n)) for n in [EXE, SAV] + ASIDES]
        f.check(OLD in kept, "the old executable is lost (no backup before)",
                k, str(present))
    if PATCHED in out:
        f.check(exe == NEW and read(os.path.join(folder, SAV)) ==
                (OLD if not had_backup else others[SAV][0]),
                "a success line without the patched QUORLEX.EXE and its "
                "backup in place", k, str(present))
    return exe is not None


def check_next_run(f, k, folder, board, exe_was_there, states):
    """Runs renvola normally in folder: it must complete the patch."""
    others = BOARDS[board]
    r = run([RENVOLA], folder)
    line = r.stdout.strip().splitlines()[-1] if r.stdout.strip() else b""
    states.next_line(line)
    f.check(r.returncode == 0, "the next run's exit status", k,
            str(r.returncode))
    if exe_was_there:
        f.check(line in (PATCHED, PREVIOUSLY), "the next run's line", k,
                line.decode(errors="replace"))
    else:
        f.check(line == PATCHED,
                "the next run does not finish a run without QUORLEX.EXE", k,
                line.decode(errors="replace"))
    exe = read(os.path.join(folder, EXE))
    f.check(exe == NEW, "after the next run QUORLEX.EXE is not the patched "
            "executable", k, "%s bytes" % (None if exe is None else len(exe)))
    want_sav = others[SAV][0] if SAV in others else OLD
    f.check(read(os.path.join(folder, SAV)) == want_sav,
            "after the next run QUORLEX.SAV is not the backup", k)
    left = set(names(folder)) - {EXE, SAV, LOG} - set(others)
    f.check(not left, "a leftover survives the next run", k, str(sorted(left)))
    if exe is not None:
        f.check(mtime_off(os.path.join(folder, EXE), OLD_TIME) <= 2,
                "the patched QUORLEX.EXE lacks the old target's time", k)
    if SAV not in others and read(os.path.join(folder, SAV)) is not None:
        f.check(mtime_off(os.path.join(folder, SAV), OLD_TIME) <= 2,
                "QUORLEX.SAV lacks the old target's time", k)
    for name, (data, mtime) in others.items():
        f.check(read(os.path.join(folder, name)) == data and
                mtime_off(os.path.join(folder, name), mtime) < 1,
                "%s, not the run's own, was changed by the next run" % name, k)


def patch_kill_sweep(tally, scratch, board):
    folder = os.path.join(scratch, "board")
    make_board(folder, board)
    calls, plain = calls_of([RENVOLA], folder, follow=True)
    tally.check(plain.returncode == 0 and PATCHED in plain.stdout,
                "kill %s: the plain run does not patch: %r" %
                (board, plain.stdout.strip().splitlines()[-1:]))
    f = Findings("kill " + board)
    states = States(calls)
    for k in range(1, len(calls) + 2):
        make_board(folder, board)
        r = kill_at([RENVOLA], folder, calls, k, follow=True)
        f.check(r.returncode in (-9, 137) or k > len(calls),
                "the run was not stopped at its call", k, str(r.returncode))
        states.note(k, folder)
        exe = check_cut(f, k, folder, board, r.stdout)
        check_next_run(f, k, folder, board, exe, states)
    f.report(tally)
    states.show()
    return len(calls) + 1


class Unavailable(Exception):
    """What a sweep needs from the machine and cannot have."""


class Image:
    """A loop-mounted filesystem image of its own, and copies of it."""

    def __init__(self, scratch, kind):
        self.scratch = scratch
        self.kind = kind
        self.image = os.path.join(scratch, kind + ".img")
        self.point = os.path.join(scratch, "mnt")
        self.copy = os.path.join(scratch, "copy.img")
        self.copy_point = os.path.join(scratch, "mnt-copy")
        self.options = "loop,nouuid" if kind.startswith("xfs") else "loop"
        os.mkdir(self.point)
        os.mkdir(self.copy_point)
        if kind == "ext4":
            size, mkfs = "64M", ["mkfs.ext4", "-q", "-F"]
        else:  # xfs's smallest filesystem is 300 MiB
            size, mkfs = "320M", ["mkfs.xfs", "-q", "-f", "-m",
                                  "reflink=" + kind[-1]]
        subprocess.run(["truncate", "-s", size, self.image], check=True)
        made = subprocess.run(mkfs + [self.image], capture_output=True)
        if made.returncode != 0:
            raise Unavailable("cannot make the %s image: %s" % (
                kind, made.stderr.decode(errors="replace").strip()))
        mounted = subprocess.run(["mount", "-o", "loop", self.image,
                                  self.point], capture_output=True)
        if mounted.returncode != 0:
            raise Unavailable("cannot loop-mount the %s image: %s" % (
                kind, mounted.stderr.decode(errors="replace").strip()))

    def snapshot(self):
        """Mounts a copy of the image as it is on the (imitated) disk now."""
        subprocess.run(["cp", "--sparse=always", self.image, self.copy],
                       check=True)
        subprocess.run(["mount", "-o", self.options, self.copy,
                        self.copy_point], check=True)

    def drop_snapshot(self):
        if os.path.ismount(self.copy_point):
            subprocess.run(["umount", self.copy_point], check=True)
        if os.path.exists(self.copy):
            os.unlink(self.copy)

    def close(self):
        for point in (self.copy_point, self.point):
            if os.path.ismount(point):
                subprocess.run(["umount", point])


def patch_power_sweep(tally, scratch, kind, board):
    image = Image(scratch, kind)
    try:
        folder = os.path.join(image.point, "board")
        copied = os.path.join(image.copy_point, "board")
        make_board(folder, board)
        calls, plain = calls_of([RENVOLA], folder, follow=True)
        tally.check(plain.returncode == 0 and PATCHED in plain.stdout,
                    "power %s %s: the plain run does not patch" %
                    (kind, board))
        start = judged_from(calls)
        f = Findings("power %s %s" % (kind, board))
        states = States(calls)
        for k in range(1, len(calls) + 2):
            make_board(folder, board)
            r = kill_at([RENVOLA], folder, calls, k, follow=True)
            f.check(r.returncode in (-9, 137) or k > len(calls),
                    "the run was not stopped at its call", k,
                    str(r.returncode))
            if k < start and PATCHED not in r.stdout:
                continue
            # A success line stands for durable files unless the run
            # logged that the folder's flush failed.
            logged = read(os.path.join(folder, LOG)) or b""
            out = b"" if b"(CommitDirectory)" in logged else r.stdout
            try:
                image.snapshot()
                states.note(k, copied)
                exe = check_cut(f, k, copied, board, out)
                check_next_run(f, k, copied, board, exe, states)
            finally:
                image.drop_snapshot()
        f.report(tally)
        states.show()
        print("  (judged from cut point %d on)" % start)
        return len(calls) + 1
    finally:
        image.close()


# --- nodeclaim ---

def node_list(folder):
    r = run([NODECLAIM, "--list"], folder, timeout=60)
    listed = {}
    for line in r.stdout.decode().splitlines():
        node, state = line.split()
        listed[int(node)] = state
    return listed, r


def well_formed(data):
    return data is not None and len(data) == 250 and set(data) <= set(b"0123")


def start_holders(folder, count):
    holders = [subprocess.Popen([NODECLAIM], cwd=folder, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
               for _ in range(count)]
    return holders, sorted(int(h.stdout.readline()) for h in holders)


def stop_holders(holders):
    for h in holders:
        h.stdin.close()
        h.wait(timeout=60)
        h.stdout.close()


def settled_list(folder, live):
    """--list once no process but the holders holds a node: a command that
    the killed nodeclaim started may still be ending."""
    deadline = time.time() + 30
    while True:
        listed, r = node_list(folder)
        if {n for n, s in listed.items() if s == "live"} == live or \
                time.time() > deadline:
            return listed, r
        time.sleep(0.01)


def check_nodes(f, k, folder, live, states):
    """The node file and --list after a cut, then the mending: a claim,
    --free of each stale node, no temporary file left."""
    states.note(k, folder)
    data = read(os.path.join(folder, NODES))
    f.check(data is None or well_formed(data), "AUTONODE.DAT is malformed",
            k, repr(data[:20]) if data else "")
    for name in names(folder):
        if name in (NODES, LOG):
            continue
        content = read(os.path.join(folder, name)) or b""
        f.check(TEMP_NODE_FILE.match(name) and len(content) <= 250 and
                FREE_RECORD.startswith(content),
                "a file that is not a node file's temporary", k, name)
    before = {n: read(os.path.join(folder, n)) for n in names(folder)}
    listed, r = settled_list(folder, live)
    f.check(r.returncode == 0, "--list fails", k, r.stderr.decode())
    f.check({n: read(os.path.join(folder, n)) for n in names(folder)} ==
            before, "--list changed the folder", k)
    f.check({n for n, s in listed.items() if s == "live"} == live,
            "--list's live nodes are not those held", k, str(listed))
    if data is not None:
        f.check(all(data[n - 1:n] == b"3" for n in live),
                "a held node is no longer marked in use", k, repr(data[:4]))
        marked = {i + 1 for i, b in enumerate(data) if b == ord("3")}
        f.check({n for n, s in listed.items() if s in ("live", "stale")} ==
                marked | live, "--list does not tell the file's nodes", k,
                str(listed))
    claim = run([NODECLAIM, "--", "sh", "-c", "echo $QXNODEID"], folder, 60)
    got = claim.stdout.strip()
    states.next_line(b"next claim: node " + got)
    f.check(claim.returncode == 0 and got.isdigit() and int(got) not in live,
            "the next claim", k, "%d %r %r" % (claim.returncode, got,
                                                claim.stderr))
    listed, _ = settled_list(folder, live)
    for node, state in listed.items():
        if state == "stale":
            r = run([NODECLAIM, "--free", str(node)], folder, 60)
            f.check(r.returncode == 0, "--free of a stale node", k,
                    "%d: %r" % (node, r.stderr))
    listed, _ = node_list(folder)
    f.check(listed == {n: "live" for n in live},
            "after --free of every stale node", k, str(listed))
    temps = [n for n in names(folder) if TEMP_NODE_FILE.match(n)]
    f.check(not temps, "a temporary node file survives a later creation and "
            "--free", k, str(temps))
    data = read(os.path.join(folder, NODES))
    f.check(well_formed(data), "AUTONODE.DAT is malformed after the mending",
            k)


def node_sweep(tally, scratch, which):
    folder = os.path.join(scratch, "board")
    os.mkdir(folder)
    holders, live = [], set()
    if which != "create":
        write(os.path.join(folder, NODES), FREE_RECORD)
        holders, held = start_holders(folder, 2)
        live = set(held)
        tally.check(held == [1, 2], "nodes %s: holders got %s" % (which, held))
    # nodeclaim's calls while it waits for its command depend on whether the
    # command has ended by its first look: a command that outlasts that look
    # keeps the sequence the same from run to run.
    argv = [NODECLAIM, "--", "sleep", "0.05"] if which != "release" else \
        [NODECLAIM, "--free", "3"]

    def arrange():
        path = os.path.join(folder, NODES)
        for name in names(folder):
            if name != NODES or which == "create":
                os.unlink(os.path.join(folder, name))
        if which != "create":
            # In place: the holders' liveness locks stay on this file.
            fd = os.open(path, os.O_WRONLY)
            os.pwrite(fd, b"333" + b"1" * 247, 0)
            os.close(fd)

    try:
        arrange()
        calls, plain = calls_of(argv, folder, follow=False)
        tally.check(plain.returncode == 0, "nodes %s: the plain run: %d %r" % (
            which, plain.returncode, plain.stderr))
        f = Findings("nodes " + which)
        states = States(calls)
        for k in range(1, len(calls) + 2):
            # A run that took the other path at the wait is made again.
            for _ in range(3):
                arrange()
                r = kill_at(argv, folder, calls, k, follow=False)
                if r.returncode in (-9, 137) or k > len(calls):
                    break
            f.check(r.returncode in (-9, 137) or k > len(calls),
                    "the run was not stopped at its call", k,
                    str(r.returncode))
            check_nodes(f, k, folder, live, states)
        f.report(tally)
        states.show()
        return len(calls) + 1
    finally:
        stop_holders(holders)


SWEEPS = {
    "kill_fresh": lambda t, s: patch_kill_sweep(t, s, "fresh"),
    "kill_equal_backup": lambda t, s: patch_kill_sweep(t, s, "equal_backup"),
    "kill_older_backup": lambda t, s: patch_kill_sweep(t, s, "older_backup"),
    "kill_autonode": lambda t, s: patch_kill_sweep(t, s, "autonode"),
    "kill_stray": lambda t, s: patch_kill_sweep(t, s, "stray"),
    "kill_stray_lower": lambda t, s: patch_kill_sweep(t, s, "stray_lower"),
    "power_ext4_fresh": lambda t, s: patch_power_sweep(t, s, "ext4", "fresh"),
    "power_ext4_older_backup":
        lambda t, s: patch_power_sweep(t, s, "ext4", "older_backup"),
    "power_xfs0_fresh": lambda t, s: patch_power_sweep(t, s, "xfs0", "fresh"),
    "power_xfs1_fresh": lambda t, s: patch_power_sweep(t, s, "xfs1", "fresh"),
    "nodes_claim": lambda t, s: node_sweep(t, s, "claim"),
    "nodes_release": lambda t, s: node_sweep(t, s, "release"),
    "nodes_create": lambda t, s: node_sweep(t, s, "create"),
}


def needs(sweeps):
    if not sys.platform.startswith("linux"):
        return "the sweeps need Linux (strace's fault injection)"
    if os.geteuid() != 0:
        return "the crash sweeps need root"
    tools = ["strace"]
    if any(s.startswith("power_ext4") for s in sweeps):
        tools.append("mkfs.ext4")
    if any(s.startswith("power_xfs") for s in sweeps):
        tools.append("mkfs.xfs")
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        return "%s not installed (Debian: strace e2fsprogs xfsprogs)" % \
            " ".join(missing)
    return None


def sweep_case(sweep):
    """The case that runs one sweep: a skip (a failure under CI=true) where
    the machine lacks what it needs, a failure when a check failed."""
    def case():
        why = needs([sweep])
        if why:
            check_unavailable(why)
        tally = Tally("  ")
        began = time.monotonic()
        with tempfile.TemporaryDirectory(prefix="sweep-") as scratch:
            os.chmod(scratch, 0o755)
            try:
                points = SWEEPS[sweep](tally, scratch)
            except Unavailable as e:
                check_unavailable(str(e))
        print("%s: %d cut points, %.1f s" % (sweep, points,
                                             time.monotonic() - began),
              flush=True)
        if tally.failures:
            raise Failure("%d check(s) failed, first: %s"
                          % (len(tally.failures), tally.failures[0]))
    return case


def check_unavailable(why):
    if under_ci():
        raise Failure("%s (CI=true)" % why)
    raise Skip(why)


for _sweep in SWEEPS:
    globals()["case_" + _sweep] = sweep_case(_sweep)


def start(arguments):
    global RENVOLA, NODECLAIM
    RENVOLA, NODECLAIM = (os.path.realpath(a) for a in arguments)


if __name__ == "__main__":
    # Not in the sanitizer build (tests/CMakeLists.txt): the sweeps judge
    # the files, not the memory.
    sys.exit(script_support.run_cases(
        globals(), arguments=["RENVOLA", "NODECLAIM"], start=start,
        usage=__doc__,
        properties={"LABELS": "client", "SKIP_RETURN_CODE": 77,
                    "TIMEOUT": 300}))
