#!/usr/bin/env python3
"""The system calls of the two lock paths, traced with strace on a real
process: record_journal's locked record-file operations on a local file.

    lock_path_test.py RECORD_JOURNAL

On the coherent path (forced with --coherent) every lock of byte 0 is
followed at once by a forced size fetch and a drop of the cached pages, and
every release is preceded at once by a flush; the writes all fall inside
the lock. On the fast path of a local filesystem none of those calls is
made. Exit 77 (skipped) without strace, except with CI=true.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "support"))
from script_support import Tally, skip_or_fail  # noqa: E402

program = os.path.realpath(sys.argv[1])
if shutil.which("strace") is None:
    skip_or_fail("strace is not installed")

LOCK = "F_OFD_SETLK, {l_type=F_WRLCK, l_whence=SEEK_SET, l_start=0, l_len=1}"
UNLOCK = "F_OFD_SETLK, {l_type=F_UNLCK, l_whence=SEEK_SET, l_start=0, l_len=1}"
SIZE = "statx("
DROP = "fadvise64("
FLUSH = "fdatasync("
tally = Tally()
check = tally.check


def calls_on(trace, name):
    """The calls made on the descriptor of name, in order."""
    pattern = re.compile(r"^\d+\s+(\w+)\(\d+<[^>]*/%s>(.*)$" % re.escape(name))
    calls = []
    for line in trace.splitlines():
        m = pattern.match(line)
        if m:
            calls.append(m.group(1) + "(" + m.group(2))
    return calls


for coherent in (True, False):
    path = "coherent" if coherent else "fast"
    with tempfile.TemporaryDirectory() as scratch:
        fs = subprocess.run(["stat", "-f", "-c", "%T", scratch],
                            capture_output=True, text=True).stdout.strip()
        if not coherent and fs not in ("ext2/ext3", "xfs", "btrfs", "tmpfs"):
            print("SKIP fast path: %s is on %s, not a known local filesystem"
                  % (scratch, fs))
            continue
        args = [program] + (["--coherent"] if coherent else []) + [
            "DATA.DAT", "JOURNAL.DAT", "1", "6", "7"]
        run = subprocess.run(
            ["strace", "-f", "-y", "-o", "trace", "-e",
             "trace=fcntl,statx,fadvise64,fdatasync,write,pwrite64"] + args,
            cwd=scratch, capture_output=True, text=True)
        check(run.returncode == 0, "%s: record_journal %d %s"
              % (path, run.returncode, run.stderr))
        with open(os.path.join(scratch, "trace")) as f:
            trace = f.read()
    for name in ("DATA.DAT", "JOURNAL.DAT"):
        calls = calls_on(trace, name)
        locks = [i for i, c in enumerate(calls) if LOCK in c]
        unlocks = [i for i, c in enumerate(calls) if UNLOCK in c]
        check(len(locks) >= 6 and len(locks) == len(unlocks),
              "%s %s: %d locks, %d unlocks" % (path, name, len(locks),
                                               len(unlocks)))
        extra = [c for c in calls if c.startswith((SIZE, DROP, FLUSH))]
        if not coherent:
            check(not extra, "%s %s: %s" % (path, name, extra[:3]))
            continue
        check(len(extra) == 3 * len(locks),
              "%s %s: %d extra calls for %d locks"
              % (path, name, len(extra), len(locks)))
        for i in locks:
            check(calls[i + 1].startswith(SIZE) and
                  "AT_STATX_FORCE_SYNC" in calls[i + 1] and
                  calls[i + 2].startswith(DROP) and
                  "POSIX_FADV_DONTNEED" in calls[i + 2],
                  "%s %s: after lock %s" % (path, name, calls[i + 1:i + 3]))
        for i in unlocks:
            check(calls[i - 1].startswith(FLUSH),
                  "%s %s: before unlock %s" % (path, name, calls[i - 1]))
        inside = False
        for c in calls:
            inside = True if LOCK in c else False if UNLOCK in c else inside
            if c.startswith(("write(", "pwrite64(")):
                check(inside, "%s %s: write outside the lock" % (path, name))
    print("%s path: %d calls on DATA.DAT" % (path, len(calls_on(trace,
                                                               "DATA.DAT"))))
sys.exit(tally.status())
