#!/usr/bin/env python3
"""The fault cases: a board folder on a replica-3 volume, three mounts
standing for three machines, and the servers and machines failing while
sessions claim nodes and record-file operations run on every mount.

    faults.py BUILD_DIR SETUP FAULT...

SETUP is the file that run.sh wrote (shell assignments: VOLUME, BRICKS,
MOUNTS, NETNS, SERVER, SCRATCH). FAULT is one of the names in FAULTS below.
Each machine's processes run in a PID namespace of their own (one per
machine); the third machine's mount also has a network namespace of its
own, reached over a veth pair, so that its traffic can be cut.

Each fault prints one row of the table in docs/distributed.md and the
checks that failed. Exit 0 when every check held.
"""
import os
import random
import re
import shlex
import signal
import subprocess
import sys
import threading
import time
from xml.etree import ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "support"))
from script_support import Tally  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journal_model import (explained, failed_entry, keep,  # noqa: E402
                           lost_records)

BUILD = os.path.realpath(sys.argv[1])
SETUP = {}
with open(sys.argv[2]) as f:
    for line in f:
        key, _, value = line.rstrip("\n").partition("=")
        SETUP[key] = shlex.split(value)
VOLUME = SETUP["VOLUME"][0]
BRICKS = SETUP["BRICKS"]
MOUNT_POINTS = SETUP["MOUNTS"]
NETNS = SETUP["NETNS"][0]
SERVER = SETUP["SERVER"][0]
NODECLAIM = os.path.join(BUILD, "nodeclaim")
RENVOLA = os.path.join(BUILD, "renvola")
RECORD_JOURNAL = os.path.join(BUILD, "record_journal")
FREE = b"1" * 250
# The waits that docs/distributed.md gives: the ping timeout plus the lock
# give-up (45 retries of a lock try and a pause, about a minute). A test
# process that takes longer hangs.
PING_TIMEOUT = 5
LOCK_GIVE_UP = 60
HANG_BOUND = PING_TIMEOUT + LOCK_GIVE_UP
# The bricks' timers for a silent client (run.sh sets them): keepalive
# after 4 s idle, then 2 probes 2 s apart; 8 s for unacknowledged data. A
# crashed or cut-off machine's node lists as stale by then, give or take
# a look of --list (4 s of room).
STALE_BOUND = max(4 + 2 * 2, 8) + 4
CLEAR = re.compile(r"\((\d+) - ([^)]+)\)")

tally = Tally(indent="  ")
check = tally.check
failures = tally.failures


def gluster(*args, timeout=120):
    return subprocess.run(["gluster", "--mode=script"] + list(args),
                          capture_output=True, text=True, timeout=timeout)


class Machine:
    """One machine: a FUSE mount, the client process behind it and a PID
    namespace for its processes (the third one also in NETNS)."""

    def __init__(self, index):
        self.index = index
        self.name = "abc"[index]
        self.mount = MOUNT_POINTS[index]
        self.netns = NETNS if index == 2 else None
        self.init = None
        self.client = None
        # The machine's own disk: where programs that are given the board
        # folder by name run (record_journal writes its ERROR.LOG there).
        self.local = self.mount + ".local"
        os.makedirs(self.local, exist_ok=True)

    def boot(self):
        """Mounts the volume and starts the machine's namespace."""
        prefix = ["ip", "netns", "exec", self.netns] if self.netns else []
        # ip netns exec would put the mount in a mount namespace of its
        # own: only the network namespace is entered.
        if self.netns:
            prefix = ["nsenter", "--net=/run/netns/" + self.netns]
        subprocess.run(prefix + ["mount", "-t", "glusterfs",
                                 "%s:/%s" % (SERVER, VOLUME), self.mount],
                       check=True, timeout=60)
        self.client = client_pid(self.mount)
        self.init = subprocess.Popen(
            (prefix if self.netns else []) +
            ["unshare", "-p", "-f", "--mount-proc", "sleep", "infinity"],
            stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The namespace's first process: unshare's child.
        for _ in range(100):
            children = open("/proc/%d/task/%d/children"
                            % (self.init.pid, self.init.pid)).read().split()
            if children:
                self.ns_pid = int(children[0])
                return
            time.sleep(0.02)
        raise RuntimeError("no namespace for machine " + self.name)

    def start(self, argv, in_folder=False, **kwargs):
        """Starts argv on the machine, in the board folder or (so that a
        folder that cannot be entered shows as the program's own failure)
        in the root folder."""
        return subprocess.Popen(
            ["nsenter", "-t", str(self.ns_pid), "-p", "-m", "-n",
             "--wd=" + (self.mount if in_folder else self.local)] + argv,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, **kwargs)

    def folder(self, name=""):
        """A name in the board folder, as the machine's programs give it."""
        return os.path.join(self.mount, name)

    def run(self, argv, timeout=HANG_BOUND, in_folder=False):
        p = self.start(argv, in_folder)
        try:
            out, err = p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            out, err = p.communicate()
            return None, out.decode(errors="replace"), "hung"
        return p.returncode, out.decode(errors="replace"), err.decode(
            errors="replace")

    def crash(self):
        """Every process of the machine ends at once, its client first, so
        that nothing the others' ends would say reaches the bricks."""
        os.kill(self.client, signal.SIGKILL)
        os.kill(self.ns_pid, signal.SIGKILL)
        self.init.wait(timeout=30)
        self.unmount()

    def unmount(self):
        subprocess.run(["umount", "-l", self.mount], timeout=60)


def client_pid(mount):
    """The glusterfs client process serving mount."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            argv = open("/proc/%s/cmdline" % pid, "rb").read().split(b"\0")
        except OSError:
            continue
        if argv and argv[0].endswith(b"glusterfs") and \
                mount.encode() in argv:
            return int(pid)
    raise RuntimeError("no client for " + mount)


def brick_pids():
    """Process ids of the volume's brick processes, in brick order (None
    for a brick that is down)."""
    status = gluster("volume", "status", VOLUME, "--xml").stdout
    pids = {}
    for node in ElementTree.fromstring(status).iter("node"):
        path, pid = node.findtext("path"), node.findtext("pid")
        if node.findtext("status") == "1" and pid and pid.isdigit():
            pids[path] = int(pid)
    return [pids.get(b) for b in BRICKS]


def brick_file(brick, name):
    try:
        with open(os.path.join(brick, name), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def brick_state(brick, name):
    """What the brick keeps of the file beside its bytes: the replication's
    pending counters (trusted.afr.*) and the modification time, for a
    failure's message."""
    path = os.path.join(brick, name)
    try:
        mtime = "%.3f" % os.stat(path).st_mtime
    except FileNotFoundError:
        return "missing"
    out = subprocess.run(["getfattr", "--absolute-names", "-d", "-m",
                          "trusted.afr", "-e", "hex", path],
                         capture_output=True, text=True).stdout
    marks = [line for line in out.splitlines() if "=" in line]
    return "mtime %s %s" % (mtime, " ".join(marks))


def healed(name, since):
    """Seconds from since until heal info showed no entry (None, a
    failure, when it did not within the bound). The self-heal daemon runs
    by itself; a heal is asked for as well."""
    gluster("volume", "heal", VOLUME)
    while time.monotonic() - since < HANG_BOUND + 60:
        if heal_entries() == 0:
            return time.monotonic() - since
        time.sleep(1)
    check(False, "%s: heal info shows no entry: %s"
          % (name, gluster("volume", "heal", VOLUME, "info").stdout[-600:]))
    return None


def heal_entries():
    """Entries heal info names (split-brain ones included), or None when
    it cannot tell (a brick down)."""
    out = gluster("volume", "heal", VOLUME, "info").stdout
    counts = [int(n) for n in re.findall(r"Number of entries: (\d+)", out)]
    if len(counts) != len(BRICKS):
        return None
    return sum(counts)


MACHINES = [Machine(i) for i in range(3)]


# --- the workload: sessions and record operations on every machine ---

class Session:
    """A nodeclaim holder that keeps its node for `hold` seconds."""

    def __init__(self, machine, hold):
        self.machine = machine
        self.hold = hold
        self.proc = machine.start([NODECLAIM, "--dir", machine.folder()])
        self.started = time.monotonic()
        self.node = None
        self.held_from = self.held_to = None
        self.code = None
        self.err = ""


class RecordOp:
    def __init__(self, machine, worker, seed):
        self.machine = machine
        self.worker = worker
        self.proc = machine.start([RECORD_JOURNAL, machine.folder("DATA.DAT"),
                                   machine.folder("JOURNAL.DAT"),
                                   str(worker), "1", str(seed)])
        self.started = time.monotonic()
        self.code = None
        self.err = ""


def reap(items, deadline):
    """Waits for the processes of items (sessions: reads their node and
    lets go after their hold) until deadline; what is left is killed."""
    import select
    pending = list(items)
    while pending and time.monotonic() < deadline:
        now = time.monotonic()
        for it in list(pending):
            if isinstance(it, Session) and it.node is None and \
                    it.held_from is None:
                ready, _, _ = select.select([it.proc.stdout], [], [], 0)
                if ready:
                    line = it.proc.stdout.readline().strip()
                    if line.isdigit():
                        it.node = int(line)
                        it.held_from = time.monotonic()
                    else:
                        it.held_from = -1
            if isinstance(it, Session) and it.node is not None and \
                    it.held_to is None and now - it.held_from >= it.hold:
                it.held_to = time.monotonic()
                try:
                    it.proc.stdin.close()
                except OSError:
                    pass
            if it.proc.poll() is not None and (
                    not isinstance(it, Session) or it.node is None or
                    it.held_to is not None):
                if isinstance(it, Session) and it.node is not None and \
                        it.held_to is None:
                    it.held_to = time.monotonic()
                it.code = it.proc.returncode
                it.err = it.proc.stderr.read().decode(errors="replace")
                pending.remove(it)
        time.sleep(0.02)
    for it in pending:
        it.proc.kill()
        it.proc.wait()
        it.code = None
        it.err = "hung"
        if isinstance(it, Session) and it.node is not None and \
                it.held_to is None:
            it.held_to = time.monotonic()


def overlapping(sessions):
    """Pairs of sessions that held one node at the same time."""
    by_node = {}
    for s in sessions:
        if s.node is not None:
            by_node.setdefault(s.node, []).append(s)
    pairs = []
    for node, held in by_node.items():
        held.sort(key=lambda s: s.held_from)
        for x, y in zip(held, held[1:]):
            if y.held_from < x.held_to:
                pairs.append((node, x, y))
    return pairs


def clear_failure(err):
    """A failure message with a DOS code and its text, not 'Unlisted'."""
    m = CLEAR.search(err)
    return bool(m) and "Unlisted" not in err


# --- the faults ---

def kill_brick(fresh):
    def inject(state):
        pid = brick_pids()[0]
        os.kill(pid, signal.SIGKILL)
        state["brick"] = pid

    def end(state):
        gluster("volume", "start", VOLUME, "force")
    return inject, end, 6, fresh


def stop_brick():
    def inject(state):
        state["brick"] = brick_pids()[0]
        os.kill(state["brick"], signal.SIGSTOP)

    def end(state):
        os.kill(state["brick"], signal.SIGCONT)
    return inject, end, PING_TIMEOUT + 4, False


def lose_quorum():
    def inject(state):
        for pid in brick_pids()[:2]:
            os.kill(pid, signal.SIGKILL)

    def end(state):
        gluster("volume", "start", VOLUME, "force")
    return inject, end, 6, False


def crash_client():
    def inject(state):
        # The machine lives on without its client: what it starts fails.
        os.kill(MACHINES[1].client, signal.SIGKILL)

    def end(state):
        m = MACHINES[1]
        os.kill(m.ns_pid, signal.SIGKILL)
        m.init.wait(timeout=30)
        m.unmount()
        m.boot()
    return inject, end, 6, False


def cut_machine():
    def inject(state):
        nft(["add", "table", "inet", "cut"])
        for hook in ("input", "output"):
            nft(["add", "chain", "inet", "cut", hook,
                 "{ type filter hook %s priority 0; policy drop; }" % hook])
        MACHINES[2].crash()
        state["down"] = 2

    def end(state):
        nft(["delete", "table", "inet", "cut"])
        MACHINES[2].boot()
    return inject, end, STALE_BOUND, False


def freeze_client():
    def inject(state):
        os.kill(MACHINES[1].client, signal.SIGSTOP)
        state["frozen"] = 1

    def end(state):
        os.kill(MACHINES[1].client, signal.SIGCONT)
    return inject, end, STALE_BOUND, False


def nft(args):
    subprocess.run(["ip", "netns", "exec", NETNS, "nft"] + args, check=True,
                   timeout=30)


FAULTS = {
    "brick-killed": lambda: kill_brick(False),
    "brick-killed-fresh": lambda: kill_brick(True),
    "brick-frozen": stop_brick,
    "quorum-lost": lose_quorum,
    "client-crashed": crash_client,
    "machine-cut-off": cut_machine,
    "machine-frozen": freeze_client,
}

ROW = ("| {fault} | {tried} | {granted} | {clear} | {unclear} | {dups} | "
       "{acked} | {lost} | {recover} | {heal} |")


def put(name, data):
    path = os.path.join(MOUNT_POINTS[0], name)
    with open(path, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())


def remove(name):
    try:
        os.unlink(os.path.join(MOUNT_POINTS[0], name))
    except FileNotFoundError:
        pass


def listing(machine):
    code, out, err = machine.run([NODECLAIM, "--dir", machine.folder(),
                                  "--list"], timeout=HANG_BOUND)
    return code, out.split("\n")[:-1], err


def recovered(machines, since):
    """Seconds from since until a claim and a record write succeeded on
    every machine (None when one never did within the bound)."""
    left = set(m.index for m in machines)
    worker = 900
    while left and time.monotonic() - since < HANG_BOUND + 20:
        for m in machines:
            if m.index not in left:
                continue
            code, out, _ = m.run([NODECLAIM, "--dir", m.folder(), "true"],
                                 timeout=HANG_BOUND)
            worker += 1
            rcode, _, _ = m.run([RECORD_JOURNAL, m.folder("DATA.DAT"),
                                 m.folder("JOURNAL.DAT"), str(worker), "1",
                                 str(worker)], timeout=HANG_BOUND)
            if code == 0 and rcode == 0:
                left.discard(m.index)
        if left:
            time.sleep(0.5)
    return None if left else time.monotonic() - since


SEARCH = b"\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x6c\x07"


class StalePoller(threading.Thread):
    """Polls --list on a living machine until node lists as stale."""

    def __init__(self, machine, node, since):
        super().__init__(daemon=True)
        self.machine, self.node, self.since = machine, node, since
        self.after = None
        self.stop = False

    def run(self):
        while not self.stop and time.monotonic() - self.since < 120:
            code, lines, _ = listing(self.machine)
            if "%d stale" % self.node in lines:
                self.after = time.monotonic() - self.since
                return
            time.sleep(0.25)


def run_fault(name):
    inject, end, window, fresh = FAULTS[name]()
    print("fault %s" % name, flush=True)
    before = len(failures)
    for n in ("AUTONODE.DAT", "DATA.DAT", "JOURNAL.DAT", "ERROR.LOG",
              "QUORLEX.SAV"):
        remove(n)
    if not fresh:
        put("AUTONODE.DAT", FREE)
    put("DATA.DAT", b"")
    put("JOURNAL.DAT", b"")
    put("QUORLEX.EXE", b"MZ" + bytes(300) + SEARCH + bytes(300))
    rng = random.Random(name)
    faulted = {"client-crashed": 1, "machine-cut-off": 2,
               "machine-frozen": 1}.get(name)
    # A session on the first machine all along, except when the node file
    # is to be created during the fault: renvola on the others refuses to
    # patch while it holds its node.
    resident = None if fresh else held_session(MACHINES[0], name, "resident")
    # The faulted machine's own session, held through the fault.
    victim = held_session(MACHINES[faulted], name, "victim") \
        if faulted is not None else None
    if victim is not None and victim.node:
        for m in MACHINES:
            if m is not victim.machine:
                check("%d live" % victim.node in listing(m)[1],
                      "%s: %s lists the victim's node as live before the "
                      "fault" % (name, m.name))
    state = {}
    inject(state)
    t0 = time.monotonic()
    poller = None
    if victim and victim.node and name != "machine-frozen":
        poller = StalePoller(MACHINES[0], victim.node, t0)
        poller.start()
    sessions, ops, patches = [], [], []
    # 20 claims and 20 record operations start on every machine during
    # the window, spread over it; renvola runs on a living machine in the
    # middle.
    starts = sorted((rng.uniform(0, window * 0.9), m.index, kind)
                    for m in MACHINES for kind in ("claim", "record")
                    for _ in range(20))
    starts.append((window * 0.5, 2 if faulted != 2 else 1, "patch"))
    starts.sort()
    worker = 0
    for at, index, kind in starts:
        m = MACHINES[index]
        delay = t0 + at - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        if index == state.get("down"):
            continue  # a dead machine starts nothing
        if kind == "claim":
            sessions.append(Session(m, hold=rng.uniform(0.2, 1.0)))
        elif kind == "record":
            worker += 1
            ops.append(RecordOp(m, worker, worker * 7919))
        elif resident is not None and resident.node:
            patches.append(m.start([RENVOLA], in_folder=True))
    if time.monotonic() < t0 + window:
        time.sleep(t0 + window - time.monotonic())
    if name == "machine-frozen" and victim and victim.node:
        # What --free of the frozen machine's node does meanwhile.
        code, _, err = MACHINES[0].run([NODECLAIM, "--dir",
                                        MACHINES[0].folder(), "--free",
                                        str(victim.node)])
        state["free_while_frozen"] = (code, err.strip())
        check(code == 1 and "is live" in err,
              "%s: --free of the frozen machine's node is refused: %d %r"
              % (name, code, err))
    end(state)
    t_end = time.monotonic()
    reap(sessions + ops, t_end + HANG_BOUND)
    for p in patches:
        try:
            out, err = p.communicate(timeout=HANG_BOUND)
        except subprocess.TimeoutExpired:
            p.kill()
            out, err = p.communicate()
        # A folder that cannot be entered at all (quorum lost) lets no
        # renvola start there.
        check(b"is in-use, please take Quorlex! down" in out or
              (b"nsenter: cannot open" in err and
               all(brick_file(b, "QUORLEX.EXE").endswith(SEARCH + bytes(300))
                   for b in BRICKS)),
              "%s: renvola on a living machine refuses while a session "
              "holds a node: %r %r" % (name, out[-160:], err[-160:]))
    recover = recovered(MACHINES, t_end)
    check(recover is not None, "%s: claims and record writes succeed again "
          "on every machine" % name)
    heal = healed(name, t_end)
    split = gluster("volume", "heal", VOLUME, "info", "split-brain").stdout
    check(all(n == "0" for n in re.findall(
        r"Number of entries in split-brain: (\d+)", split)),
        "%s: no split-brain: %s" % (name, split[-400:]))

    # The holders' own reports: no node held twice at once.
    everyone = sessions + [s for s in (resident, victim) if s is not None]
    if victim is not None and victim.held_to is None:
        victim.held_to = time.monotonic()
    dups = overlapping(everyone)
    check(not dups, "%s: nodes held twice at once: %s" % (name, [
        (n, x.machine.name, y.machine.name) for n, x, y in dups][:5]))
    granted = [s for s in sessions if s.node is not None]
    failed = [s for s in sessions if s.node is None]
    clear = [s for s in failed if clear_failure(s.err)]
    unclear = [s for s in failed if s not in clear]
    check(not unclear, "%s: unclear claim failures: %s" % (
        name, [(s.machine.name, s.code, s.err.strip()[:120])
               for s in unclear][:3]))
    for op in ops:
        if op.code != 0:
            check(clear_failure(op.err), "%s: unclear record failure: %r"
                  % (name, op.err.strip()[:160]))
    if victim is not None:
        end_victim(victim, name, state)
    if resident is not None:
        resident.proc.stdin.close()
        check(resident.proc.wait(timeout=HANG_BOUND) == 0,
              "%s: the resident session gave its node back: %r" % (
                  name, resident.proc.stderr.read()))
    if poller is not None:
        poller.join(timeout=STALE_BOUND + 30)
        poller.stop = True
        state["stale_after"] = poller.after
        check(poller.after is not None and poller.after <= STALE_BOUND,
              "%s: the victim's node lists as stale within %d s: %s"
              % (name, STALE_BOUND, poller.after))
    # After the fault every node is free or stale (a killed session's),
    # and --free makes a stale node free.
    for m in MACHINES:
        code, lines, err = listing(m)
        check(code == 0, "%s: --list on %s: %s" % (name, m.name, err))
        for line in lines:
            node, word = line.split()
            if not check(word == "stale", "%s: after the fault, %s lists %s"
                         % (name, m.name, line)) or m.index:
                continue
            code, _, err = MACHINES[0].run([NODECLAIM, "--dir",
                                            MACHINES[0].folder(), "--free",
                                            node])
            check(code == 0, "%s: --free %s: %s" % (name, node, err))
    # The writes just made (a --free, the recovery's claims, a release)
    # may have reached two bricks alone, when the machine's client had not
    # yet taken the thawed or restarted brick back, and heal info can show
    # no entry before the writer's delayed changelog names the third: the
    # bricks are compared once they agree or the bound has passed.
    settle_from = time.monotonic()
    while (any(brick_file(b, "AUTONODE.DAT") != FREE for b in BRICKS) and
           time.monotonic() - settle_from < HANG_BOUND + 60):
        gluster("volume", "heal", VOLUME)
        time.sleep(1)
    if not check(all(brick_file(b, "AUTONODE.DAT") == FREE for b in BRICKS),
                 "%s: the node file is all free on every brick: %s" % (name, [
                     (brick_file(b, "AUTONODE.DAT") or b"")[:40]
                     for b in BRICKS])):
        print("  bricks: %s (the fault ended at %.3f)"
              % ([brick_state(b, "AUTONODE.DAT") for b in BRICKS],
                 time.time() - (time.monotonic() - t_end)), flush=True)

    # Records: every acknowledged operation is in the file on every brick.
    datas = [brick_file(b, "DATA.DAT") for b in BRICKS]
    journals = [brick_file(b, "JOURNAL.DAT") for b in BRICKS]
    check(len(set(datas)) == 1 and len(set(journals)) == 1,
          "%s: every brick holds the same DATA.DAT and JOURNAL.DAT: %s %s"
          % (name, [len(d or b"") for d in datas],
             [len(j or b"") for j in journals]))
    data = datas[0] or b""
    journal = journals[0].decode().splitlines() if journals[0] else []
    uncertain = [e for e in (failed_entry(op.err) for op in ops
                             if op.code != 0) if e]
    acked = len([op for op in ops if op.code == 0])
    keep(name, journals[0], data, uncertain)
    good = explained(data, journal, uncertain)
    check(good, "%s: DATA.DAT (%d bytes) is not the journal's replay "
          "(%d entries; %d failed operations)" % (
              name, len(data), len(journal), len(uncertain)))
    lost = 0 if good else lost_records(data, journal)
    torn = [r for r in re.findall(b".{16}", data, re.S)
            if not re.match(rb"w\d+\.\d{4}\.+$", r)]
    check(not torn and len(data) % 16 == 0,
          "%s: torn records: %r" % (name, torn[:3]))
    for key in ("stale_after", "free_while_frozen", "victim"):
        if key in state:
            print("  %s: %s" % (key, state[key]), flush=True)
    failures_seen = sorted(set(CLEAR.search(s.err).group(0) for s in clear) |
                           set(CLEAR.search(o.err).group(0) for o in ops
                               if o.code != 0 and CLEAR.search(o.err)))
    print("  failures: %s" % failures_seen, flush=True)
    messages = {}
    for it in [s for s in failed] + [o for o in ops if o.code != 0]:
        text = re.sub(r"\d+", "N", it.err.strip().splitlines()[-1]
                      if it.err.strip() else "(nothing)")
        text = "on %s: %s" % (it.machine.name, text)
        messages[text] = messages.get(text, 0) + 1
    for text, count in sorted(messages.items()):
        print("    %d x %s" % (count, text[:200]), flush=True)
    print(ROW.format(
        fault=name, tried=len(sessions), granted=len(granted),
        clear=len(clear), unclear=len(unclear), dups=len(dups),
        acked="%d of %d" % (acked, len(ops)), lost=lost,
        recover="%.1f s" % recover if recover is not None else "never",
        heal="%.1f s" % heal if heal is not None else "never"), flush=True)
    print("%s %s" % ("ok" if len(failures) == before else "FAILED", name),
          flush=True)


def held_session(machine, name, role):
    s = Session(machine, hold=10 ** 6)
    line = s.proc.stdout.readline().strip()
    check(line.isdigit(), "%s: the %s session got a node: %r"
          % (name, role, line))
    s.node = int(line) if line.isdigit() else None
    s.held_from = time.monotonic()
    return s


def end_victim(victim, name, state):
    """The faulted machine's session: a crashed machine's is gone; a frozen
    one's still holds its node, or ends with a clear failure."""
    try:
        victim.proc.stdin.close()
    except OSError:
        pass
    try:
        code = victim.proc.wait(timeout=HANG_BOUND)
    except subprocess.TimeoutExpired:
        victim.proc.kill()
        code = "hung"
    err = victim.proc.stderr.read().decode(errors="replace").strip()
    state["victim"] = (code, err[:160])
    if name == "machine-frozen":
        check(code == 0 or clear_failure(err),
              "%s: the frozen machine's session kept its node or ended "
              "with a clear failure: %s %r" % (name, code, err))


def main():
    names = sys.argv[3:] or list(FAULTS)
    unknown = [n for n in names if n not in FAULTS]
    if unknown:
        sys.exit("unknown fault %s; faults: %s" % (unknown, " ".join(FAULTS)))
    for m in MACHINES:
        m.boot()
    try:
        for n in names:
            run_fault(n)
    finally:
        for m in MACHINES:
            try:
                os.kill(m.ns_pid, signal.SIGKILL)
            except (OSError, AttributeError):
                pass
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
