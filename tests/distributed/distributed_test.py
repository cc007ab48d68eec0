#!/usr/bin/env python3
"""The distributed tests: two mounts of one shared folder, as two machines
see it, with real processes of this project on both.

    distributed_test.py BUILD_DIR MOUNT_A MOUNT_B BRICK CASE...

CASE is claims, records, liveness or give-up. A process "on the other machine" runs
through MOUNT_B in its own PID namespace (unshare -p -f --mount-proc), so
that no scan of /proc on this side can see it. BRICK is the folder where
the server keeps the files: what the server holds is read from there.
Exit 0 when every case passed.
"""
import fcntl
import os
import random
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "support"))
from script_support import Tally  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import journal_model  # noqa: E402

BUILD, MOUNT_A, MOUNT_B, BRICK = (os.path.realpath(p) for p in sys.argv[1:5])
NODECLAIM = os.path.join(BUILD, "nodeclaim")
RENVOLA = os.path.join(BUILD, "renvola")
RECORD_JOURNAL = os.path.join(BUILD, "record_journal")
OTHER_MACHINE = ["unshare", "-p", "-f", "--mount-proc"]
FREE = b"1" * 250

tally = Tally(indent="  ")
check = tally.check
failures = tally.failures


def server_file(name):
    """The file's bytes as the server holds them (None when missing)."""
    try:
        with open(os.path.join(BRICK, name), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def start(argv, mount, **kwargs):
    """Starts argv with mount as its folder; on MOUNT_B in its own PID
    namespace."""
    prefix = OTHER_MACHINE if mount == MOUNT_B else []
    return subprocess.Popen(prefix + argv, cwd=mount, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            **kwargs)


def run(argv, mount, timeout=60):
    p = start(argv, mount)
    out, err = p.communicate(timeout=timeout)
    return p.returncode, out.decode(errors="replace"), err.decode(
        errors="replace")


def remove(name):
    try:
        os.unlink(os.path.join(MOUNT_A, name))
    except FileNotFoundError:
        pass


def put(name, data):
    fd = os.open(os.path.join(MOUNT_A, name),
                 os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    os.write(fd, data)
    os.fsync(fd)
    os.close(fd)


def holder_child(p):
    """The process id of what p runs: p itself, or the program that
    unshare started in the new namespace."""
    if p.args[:len(OTHER_MACHINE)] != OTHER_MACHINE:
        return p.pid
    for _ in range(100):
        with open("/proc/%d/task/%d/children" % (p.pid, p.pid)) as f:
            children = f.read().split()
        if children:
            return int(children[0])
        time.sleep(0.05)
    raise RuntimeError("unshare started nothing")


# --- 16 + 16 node claims on the two mounts ---

def claims_round(missing):
    remove("AUTONODE.DAT")
    if not missing:
        put("AUTONODE.DAT", FREE)
    holders = [start([NODECLAIM], MOUNT_A if i % 2 == 0 else MOUNT_B)
               for i in range(32)]
    # Each holds its node until all 32 have claimed.
    nodes = [h.stdout.readline().decode().strip() for h in holders]
    state = "missing" if missing else "present"
    # Both machines see every holder live, half of them on the other one.
    for mount in (MOUNT_A, MOUNT_B):
        check(listing(mount) == ["%d live" % k for k in range(1, 33)],
              "claims from a %s file: --list through %s while held"
              % (state, mount))
    for h in holders:
        h.stdin.close()
    errors = [h.stderr.read().decode(errors="replace") for h in holders]
    codes = [h.wait(timeout=120) for h in holders]
    check(codes == [0] * 32 and not any(errors),
          "claims from a %s file: exit codes %s, errors %s, ERROR.LOG %r"
          % (state, codes, [e for e in errors if e][:3],
             (server_file("ERROR.LOG") or b"")[-600:]))
    check(sorted(nodes, key=lambda n: int(n or 0)) ==
          [str(k) for k in range(1, 33)],
          "claims from a %s file: nodes %s" % (state, sorted(nodes)))
    left = server_file("AUTONODE.DAT")
    check(left == FREE, "claims from a %s file: file after %r" % (state, left))
    for mount in (MOUNT_A, MOUNT_B):
        check(listing(mount) == [], "claims from a %s file: --list through "
              "%s after" % (state, mount))
    return len(set(nodes))


def case_claims():
    for missing in (True, False):
        distinct = [claims_round(missing) for _ in range(5)]
        print("  %s file: distinct nodes per round %s"
              % ("missing" if missing else "present", distinct), flush=True)


# --- locked record-file operations, journalled, from both mounts ---

def replay(journal):
    try:
        return journal_model.replay(journal_model.entries(journal))
    except journal_model.Refused as why:
        check(False, str(why))
        return None


def case_records(workers=32, count=12):
    remove("DATA.DAT")
    remove("JOURNAL.DAT")
    put("DATA.DAT", b"")
    put("JOURNAL.DAT", b"")
    procs = [start([RECORD_JOURNAL, "DATA.DAT", "JOURNAL.DAT", str(w),
                    str(count), str(1000 + w)],
                   MOUNT_A if w % 2 == 0 else MOUNT_B)
             for w in range(workers)]
    results = [p.communicate(timeout=300) for p in procs]
    codes = [p.returncode for p in procs]
    check(codes == [0] * workers, "record workers: exit codes %s, %s"
          % (codes, [e.decode() for _, e in results if e][:3]))
    journal = server_file("JOURNAL.DAT")
    check(len(journal) == 32 * workers * count,
          "journal holds %d bytes, want %d" % (len(journal),
                                               32 * workers * count))
    expected = replay(journal)
    data = server_file("DATA.DAT")
    check(data == expected, "DATA.DAT (%d bytes) differs from the journal's "
          "replay (%s bytes)" % (len(data), expected and len(expected)))
    check(server_file("ERROR.LOG") is None,
          "ERROR.LOG: %r" % server_file("ERROR.LOG"))
    journal_model.keep("records", journal, data)
    ops = {}
    for line in journal.decode().splitlines():
        ops[line[0]] = ops.get(line[0], 0) + 1
    print("  %d operations %s, %d records at the end"
          % (workers * count, ops, len(data) // 16), flush=True)


# --- liveness and the in-use refusal across the mounts ---

def listing(mount):
    code, out, err = run([NODECLAIM, "--list"], mount)
    check(code == 0 and not err, "nodeclaim --list: %d %r" % (code, err))
    return out.split("\n")[:-1]


def case_liveness():
    remove("AUTONODE.DAT")
    holder = start([NODECLAIM], MOUNT_B)
    check(holder.stdout.readline().strip() == b"1", "holder on B got node 1")
    check(listing(MOUNT_A) == ["1 live"], "A lists B's holder as live")
    os.kill(holder_child(holder), signal.SIGKILL)
    died = time.monotonic()
    holder.wait(timeout=30)
    lines = []
    while time.monotonic() - died < 5:
        lines = listing(MOUNT_A)
        if lines == ["1 stale"]:
            break
        time.sleep(0.2)
    check(lines == ["1 stale"],
          "A lists the killed holder as stale within 5 s: %s" % lines)
    print("  stale after %.1f s" % (time.monotonic() - died), flush=True)

    # renvola on A refuses while a nodeclaim session on B holds a node,
    # and patches once it has ended.
    remove("AUTONODE.DAT")
    search = b"\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x6c\x07"
    put("QUORLEX.EXE", b"MZ" + bytes(300) + search + bytes(300))
    session = start([NODECLAIM, "sh", "-c", "echo ready; read line"], MOUNT_B)
    check(session.stdout.readline().strip() == b"ready", "session on B runs")
    code, out, _ = run([RENVOLA], MOUNT_A)
    check("QUORLEX.EXE is in-use, please take Quorlex! down and try again."
          in out, "renvola on A while B holds a node: %r" % out[-120:])
    check(server_file("QUORLEX.EXE").endswith(search + bytes(300)),
          "QUORLEX.EXE unchanged while in use")
    session.stdin.close()
    session.wait(timeout=30)
    code, out, _ = run([RENVOLA], MOUNT_A)
    check("QUORLEX.EXE has been successfully patched." in out,
          "renvola on A after B's session ended: %r" % out[-120:])
    for name in ("QUORLEX.EXE", "QUORLEX.SAV", "AUTONODE.DAT"):
        remove(name)


# --- a lock held on the other machine: the wait's bounds ---

# The record lock's wait through the mount: each of the 1 + RETRIES tries
# waits IsamLockTimeout (768 ms) for the lock, with a pause of 500 to 599 ms
# between tries. A lock held throughout is given up no sooner than that and
# no later than 1 s after it; one let go during the wait is taken soon after.
RETRIES = 3
TRY_MS = 768


def case_give_up():
    remove("GIVEUP.DAT")
    put("GIVEUP.DAT", bytes(16))
    fd = os.open(os.path.join(MOUNT_A, "GIVEUP.DAT"), os.O_RDWR)
    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)
    least = (RETRIES + 1) * TRY_MS + RETRIES * 500
    most = (RETRIES + 1) * TRY_MS + RETRIES * 599 + 1000
    code, out, err = run([RECORD_JOURNAL, "--give-up", "GIVEUP.DAT",
                          str(RETRIES)], MOUNT_B)
    words = out.split()
    check(code == 0 and words[:2] == ["gave", "up"],
          "lock held on A: B's lock call: %d %r %r" % (code, out, err))
    ms = int(words[-1]) if words else -1
    check(least <= ms <= most, "lock held on A: B gave up after %d ms, "
          "want %d to %d" % (ms, least, most))
    print("  gave up after %d ms (bounds %d to %d)" % (ms, least, most),
          flush=True)

    # Let go 1.5 s after the start (the call starts a little later): taken
    # within the try then under way, not after it (at 2036 ms or later).
    p = start([RECORD_JOURNAL, "--give-up", "GIVEUP.DAT", str(RETRIES)],
              MOUNT_B)
    time.sleep(1.5)
    fcntl.lockf(fd, fcntl.LOCK_UN, 1, 0)
    out, err = p.communicate(timeout=60)
    words = out.decode().split()
    check(p.returncode == 0 and words[:1] == ["locked"],
          "lock let go on A: B's lock call: %r %r" % (out, err))
    ms = int(words[-1]) if words else -1
    check(ms <= 1500 + 500,
          "lock let go on A after 1.5 s: B locked after %d ms" % ms)
    print("  locked %d ms after the call (the holder let go 1500 ms after "
          "the start)" % ms,
          flush=True)
    os.close(fd)
    remove("GIVEUP.DAT")
    remove("ERROR.LOG")


CASES = {"claims": case_claims, "records": case_records,
         "liveness": case_liveness, "give-up": case_give_up}


def main():
    unknown = [name for name in sys.argv[5:] if name not in CASES]
    if unknown:
        sys.exit("unknown case %s; cases: %s" % (unknown, " ".join(CASES)))
    for name in sys.argv[5:]:
        remove("ERROR.LOG")
        started = time.monotonic()
        print("distributed %s" % name, flush=True)
        before = len(failures)
        CASES[name]()
        print("%s %s (%.0f s)" % ("ok" if len(failures) == before else
                                  "FAILED", name,
                                  time.monotonic() - started), flush=True)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
