#!/usr/bin/env python3
"""The programs against DOS programs running in a real, headless DOSBox.

Usage: dosbox_test.py RENVOLA NODECLAIM DOS_DIR CASE
       dosbox_test.py --list-cases

DOS_DIR holds the test's DOS programs (HOLD.COM, HOLD.EXE, NODEENV.COM, see
tests/e2e/dos/). Each case is a function below named case_<name>. Exit 0 when it
passes, 1 when it fails, 77 when it cannot run here (no dosbox, no DOS
programs, or not root for the root case); with CI=true in the environment a
missing client is a failure instead. Sessions and the test synchronise on
files only: a DOS program creates a marker once it holds what it should, and
waits for a release file that the test creates. Only the Python standard
library is used.
"""

import contextlib
import grp
import os
import pwd
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "support"))
import script_support  # noqa: E402
from script_support import Failure, Skip, check, skip_or_fail  # noqa: E402

CASE_SECONDS = 60  # every wait of a case shares this limit

RENVOLA = NODECLAIM = DOS_DIR = None

SEARCH = bytes([1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x6C, 0x07])
REPLACE = bytes([1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x85, 0x07])
IN_USE = b"QUORLEX.EXE is in-use, please take Quorlex! down and try again."
PATCHED = b"QUORLEX.EXE has been successfully patched."

# Sound, joystick, serial and network devices off; a fixed speed so that the
# DOS programs' idle loops cost the same everywhere; no mouse capture.
CONFIG = """\
[sdl]
fullscreen=false
output=surface
autolock=false
waitonerror=false
[dosbox]
machine=svga_s3
memsize=16
[cpu]
core=normal
cycles=fixed 10000
[mixer]
nosound=true
[midi]
mpu401=none
mididevice=none
[sblaster]
sbtype=none
oplmode=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=false
[joystick]
joysticktype=none
[serial]
serial1=disabled
serial2=disabled
serial3=disabled
serial4=disabled
[dos]
keyboardlayout=none
[ipx]
ipx=false
[autoexec]
"""


def as_user(uid, gid):
    """The command prefix that runs a program as uid:gid, no other groups."""
    return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % gid,
            "--clear-groups"]


class Account:
    """Who runs DOSBox and renvola: root, or an ordinary user (nobody) who
    owns the scratch folders. A test run by an ordinary user runs as that
    user."""

    def __init__(self, ordinary):
        if os.geteuid() != 0:
            if not ordinary:
                raise Skip("running as root needs root")
            self.uid, self.gid, self.prefix = os.geteuid(), os.getegid(), []
            return
        if not ordinary:
            self.uid, self.gid, self.prefix = 0, 0, []
            return
        user = pwd.getpwnam("nobody")
        try:
            group = grp.getgrnam("nogroup").gr_gid
        except KeyError:
            group = user.pw_gid
        self.uid, self.gid = user.pw_uid, group
        self.prefix = as_user(self.uid, self.gid)

    def own(self, path):
        if os.geteuid() == 0:
            os.chown(path, self.uid, self.gid)

    def make_file(self, path, data=b""):
        with open(path, "wb") as f:
            f.write(data)
        self.own(path)


class Scratch:
    """A scratch tree: board/ (mounted as C:), tools/ (D:, the DOS programs,
    markers and logs), home/ (DOSBox's HOME) and bin/ (copies of the
    programs that any user can run), all owned by the account. Leaving it
    kills what is left of its sessions and removes the tree."""

    def __init__(self, account):
        self.account = account
        self.top = tempfile.mkdtemp(prefix="renvola-dosbox-")
        os.chmod(self.top, 0o755)
        for name in ("board", "tools", "home", "bin"):
            path = os.path.join(self.top, name)
            os.mkdir(path)
            account.own(path)
            setattr(self, name, path)
        for program in ("HOLD.COM", "HOLD.EXE", "NODEENV.COM"):
            shutil.copy(os.path.join(DOS_DIR, program), self.tools)
            account.own(os.path.join(self.tools, program))
        self.renvola = os.path.join(self.bin, "renvola")
        self.nodeclaim = os.path.join(self.bin, "nodeclaim")
        for program, copy in ((RENVOLA, self.renvola),
                              (NODECLAIM, self.nodeclaim)):
            shutil.copy(program, copy)
            os.chmod(copy, 0o755)
        self.config = os.path.join(self.top, "dosbox.conf")
        with open(self.config, "w") as f:
            f.write(CONFIG)
        os.chmod(self.config, 0o644)
        self.deadline = time.monotonic() + CASE_SECONDS
        self.sessions = []

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        for session in self.sessions:
            session.kill()
        shutil.rmtree(self.top, ignore_errors=True)

    def tool(self, name):
        return os.path.join(self.tools, name)

    def batch(self, name, commands):
        """Writes tools/name with commands; returns the command that runs
        it (DOSBox takes only about a dozen -c commands)."""
        self.account.make_file(self.tool(name),
                               "".join(c + "\r\n" for c in commands).encode())
        return "CALL D:\\" + name

    def release(self, name):
        self.account.make_file(self.tool(name))

    def renvola_run(self, prefix=None):
        """Runs renvola in the board folder, as the account unless prefix
        says otherwise; returns its result line."""
        if prefix is None:
            prefix = self.account.prefix
        r = subprocess.run(prefix + [self.renvola],
                           cwd=self.board, stdin=subprocess.DEVNULL,
                           capture_output=True,
                           timeout=max(1, self.deadline - time.monotonic()))
        check(r.returncode == 0, "renvola exit %d: %r" % (r.returncode,
                                                          r.stderr))
        lines = r.stdout.split(b"\r\n")
        check(len(lines) == 6 and lines[5] == b"",
              "renvola printed %r" % r.stdout)
        return lines[4]


def board_state(board):
    """Every file of the board with its bytes and modification time."""
    state = {}
    for name in sorted(os.listdir(board)):
        path = os.path.join(board, name)
        with open(path, "rb") as f:
            state[name] = (f.read(), os.stat(path).st_mtime_ns)
    return state


def board_exe(body):
    """A QUORLEX.EXE: body, filler without 01h bytes and the sequence that
    the patch replaces, twice."""
    filler = bytes((i * 37 + 11) % 250 + 2 for i in range(600))
    return body + filler + SEARCH + filler + SEARCH + filler


def make_board(scratch, body=b"MZ" + bytes(30)):
    """The board's QUORLEX.EXE with an old date; returns its state."""
    exe = os.path.join(scratch.board, "QUORLEX.EXE")
    scratch.account.make_file(exe, board_exe(body))
    os.utime(exe, ns=(1262304000 * 10**9, 1262304000 * 10**9))
    return board_state(scratch.board)


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(c) for c in f.read().split()]
    except OSError:
        return []


def host_descriptors(pid, path):
    """The open flags of each descriptor that process pid holds on path."""
    target = os.stat(path)
    flags = []
    fd_dir = "/proc/%d/fd" % pid
    for fd in os.listdir(fd_dir):
        try:
            st = os.stat(os.path.join(fd_dir, fd))
            with open("/proc/%d/fdinfo/%s" % (pid, fd)) as f:
                info = f.read()
        except OSError:
            continue
        if (st.st_dev, st.st_ino) == (target.st_dev, target.st_ino):
            line = [l for l in info.splitlines() if l.startswith("flags:")]
            flags.append(int(line[0].split()[1], 8))
    return flags


def host_locks(path):
    """The /proc/locks lines on path's inode."""
    st = os.stat(path)
    key = "%02x:%02x:%d" % (os.major(st.st_dev), os.minor(st.st_dev),
                            st.st_ino)
    with open("/proc/locks") as f:
        return [l for l in f if l.split()[-3] == key]


class Session:
    """One DOSBox run: C: the board, D: the tools, then commands, then exit.
    launcher goes in front of dosbox (nodeclaim); the run is killed with
    its whole process group when the scratch tree is left."""

    def __init__(self, scratch, commands, launcher=(), name="dosbox",
                 cwd=None):
        self.scratch = scratch
        scratch.sessions.append(self)
        args = [*launcher, "dosbox", "-conf", scratch.config,
                "-c", "MOUNT C " + scratch.board,
                "-c", "MOUNT D " + scratch.tools, "-c", "C:"]
        for command in commands + ["exit"]:
            args += ["-c", command]
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env.update(SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
                   HOME=scratch.home)
        self.log_path = os.path.join(scratch.top, name + ".log")
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(
                scratch.account.prefix + args, cwd=cwd or scratch.board,
                env=env,
                stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT, start_new_session=True)

    def dosbox_pid(self):
        """DOSBox's own process: the one started, or its launcher's child."""
        pid = self.process.pid
        with open("/proc/%d/comm" % pid) as f:
            if f.read().strip() == "dosbox":
                return pid
        found = children(pid)
        check(len(found) == 1, "launcher %d has children %r" % (pid, found))
        return found[0]

    def explain(self):
        logs = []
        for name in sorted(os.listdir(self.scratch.tools)):
            if name.endswith(".LOG"):
                with open(self.scratch.tool(name), "rb") as f:
                    logs.append("%s: %r" % (name, f.read()))
        with open(self.log_path, "rb") as f:
            tail = f.read()[-600:]
        return "; ".join(logs) + "; dosbox said: %r" % tail

    def wait_for(self, name):
        """Waits until the DOS side has created tools/name."""
        path = self.scratch.tool(name)
        while not os.path.exists(path):
            if self.process.poll() is not None:
                raise Failure("DOSBox ended (%d) before %s appeared; %s" %
                              (self.process.returncode, name, self.explain()))
            if time.monotonic() > self.scratch.deadline:
                raise Failure("no %s in time; %s" % (name, self.explain()))
            time.sleep(0.02)

    def finish(self):
        """Waits for the run to end by itself; returns its exit status."""
        try:
            return self.process.wait(
                timeout=max(1, self.scratch.deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            raise Failure("DOSBox did not end; " + self.explain())

    def kill(self):
        # The group's number is this session's only while its leader is not
        # reaped: after finish() it may already be another process's new
        # group (process ids wrap quickly on a busy machine).
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.process.wait()


def hold(file, mode, marker, release, *options):
    log = marker.split(".")[0] + ".LOG"
    return "D:\\HOLD.COM %s %s D:\\%s D:\\%s %s > D:\\%s" % (
        file, mode, marker, release, " ".join(options), log)


# Share mode, access and further options of each hold; every one of them
# keeps renvola out. KEEP leaves the close to DOS at the holder's end.
HOLDS = [("COMPAT", "R"), ("COMPAT", "RW"), ("DENYALL", "R KEEP"),
         ("DENYWRITE", "R"), ("DENYREAD", "RW"), ("DENYNONE", "R"),
         ("DENYNONE", "W KEEP")]


def in_use_while_held(ordinary):
    """While DOSBox holds QUORLEX.EXE open in each share mode, renvola (run
    by the same account, and by root too when that is an ordinary user)
    writes the in-use line and changes nothing; once the holder has closed
    it (the session still up), renvola patches. On the host, DOSBox holds
    one plain descriptor per DOS handle, read-only for read access, closed
    at the DOS close or at the program's end, and takes no lock for the
    share mode; a record lock is refused with error 1."""
    with Scratch(Account(ordinary)) as scratch:
        before = make_board(scratch)
        exe = os.path.join(scratch.board, "QUORLEX.EXE")
        scratch.account.make_file(scratch.tool("IDLE.TXT"))
        # The lock probe's marker is its own release, so it never waits.
        commands = [hold("QUORLEX.EXE", "DENYNONE", "LOCKED.FLG",
                         "LOCKED.FLG", "LOCK")]
        for i, (mode, access) in enumerate(HOLDS):
            commands.append(hold("QUORLEX.EXE", mode, "HELD%d.FLG" % i,
                                 "GO%d.FLG" % i, access))
        commands.append(hold("D:\\IDLE.TXT", "DENYNONE", "IDLE.FLG",
                             "END.FLG"))
        session = Session(scratch, [scratch.batch("HOLDS.BAT", commands)])
        runners = [None, []] if scratch.account.prefix else [None]
        for i, (mode, access) in enumerate(HOLDS):
            where = "held %s %s: " % (mode, access)
            session.wait_for("HELD%d.FLG" % i)
            flags = host_descriptors(session.dosbox_pid(), exe)
            check([f & os.O_ACCMODE for f in flags] ==
                  [os.O_RDONLY if access.split()[0] == "R" else os.O_RDWR],
                  where + "DOSBox's descriptors %r" % flags)
            check(host_locks(exe) == [], where + "host locks %r" %
                  host_locks(exe))
            for prefix in runners:
                line = scratch.renvola_run(prefix)
                check(line == IN_USE, where + "renvola%s said %r" %
                      ("" if prefix is None else " as root", line))
                check(board_state(scratch.board) == before,
                      where + "the board changed")
            scratch.release("GO%d.FLG" % i)
        session.wait_for("IDLE.FLG")
        check(host_descriptors(session.dosbox_pid(), exe) == [],
              "DOSBox kept QUORLEX.EXE open after the DOS close")
        line = scratch.renvola_run()
        check(line == PATCHED, "after the holds renvola said %r" % line)
        after = board_state(scratch.board)
        original, mtime = before["QUORLEX.EXE"]
        check(after == {"QUORLEX.EXE":
                        (original.replace(SEARCH, REPLACE), mtime),
                        "QUORLEX.SAV": (original, mtime)},
              "the patched board: %r" % sorted(after))
        scratch.release("END.FLG")
        check(session.finish() == 0, "DOSBox exit status")
        with open(scratch.tool("LOCKED.LOG"), "rb") as f:
            check(f.read() == b"HOLD: lock failed, error 1\r\n",
                  "a record lock in DOSBox: " + session.explain())
        for i in range(len(HOLDS)):
            check(os.path.getsize(scratch.tool("HELD%d.LOG" % i)) == 0,
                  session.explain())


def case_inuse_root():
    in_use_while_held(ordinary=False)


def case_inuse_user():
    in_use_while_held(ordinary=True)


def case_inuse_other_user_unseen():
    """A board folder shared through its group: while DOSBox, run by the
    board's owner, holds QUORLEX.EXE open, renvola run by another member of
    the group cannot see it (the kernel gives a lease only to the file's
    owner, and another user's /proc/PID/fd cannot be read) and patches."""
    if os.geteuid() != 0:
        raise Skip("acting as two users needs root")
    with Scratch(Account(ordinary=True)) as scratch:
        before = make_board(scratch)
        os.chmod(scratch.board, 0o2775)
        os.chmod(os.path.join(scratch.board, "QUORLEX.EXE"), 0o664)
        session = Session(scratch, [hold("QUORLEX.EXE", "DENYALL",
                                         "HELD.FLG", "GO.FLG", "RW")])
        session.wait_for("HELD.FLG")
        other = as_user(pwd.getpwnam("daemon").pw_uid, scratch.account.gid)
        line = scratch.renvola_run(other)
        check(line == PATCHED, "another user's renvola said %r: it sees "
              "DOSBox's open now; update docs/dosbox.md and the README" %
              line)
        check(board_state(scratch.board)["QUORLEX.SAV"] ==
              before["QUORLEX.EXE"], "the backup")
        scratch.release("GO.FLG")
        check(session.finish() == 0, "DOSBox exit status")


@contextlib.contextmanager
def board_running(launcher=()):
    """Runs the board in DOSBox as its owner, launched by launcher(scratch);
    yields the scratch tree, the session and the board's state before.
    The board is HOLD.EXE with the sequence appended, holding another file;
    it ends when the block does."""
    with Scratch(Account(ordinary=True)) as scratch:
        with open(os.path.join(DOS_DIR, "HOLD.EXE"), "rb") as f:
            before = make_board(scratch, f.read())
        scratch.account.make_file(scratch.tool("IDLE.TXT"))
        session = Session(scratch, [
            "QUORLEX.EXE D:\\IDLE.TXT DENYNONE D:\\UP.FLG D:\\GO.FLG"
            " > D:\\BOARD.LOG"], launcher=launcher(scratch))
        session.wait_for("UP.FLG")
        yield scratch, session, before
        scratch.release("GO.FLG")
        check(session.finish() == 0, "exit status; " + session.explain())


def case_running_board_unseen():
    """DOSBox reads a DOS program's file, closes it and runs it from
    memory: while the board runs, nothing of it is open on the host and
    renvola's in-use check cannot see it."""
    with board_running(lambda scratch: ()) as (scratch, session, before):
        exe = os.path.join(scratch.board, "QUORLEX.EXE")
        check(host_descriptors(session.dosbox_pid(), exe) == [],
              "DOSBox holds the running QUORLEX.EXE open: the in-use check "
              "now sees a running board; update docs/dosbox.md and the "
              "README")
        line = scratch.renvola_run()
        check(line == PATCHED, "renvola said %r" % line)
        check(board_state(scratch.board)["QUORLEX.SAV"] ==
              before["QUORLEX.EXE"], "the backup")


def case_board_under_nodeclaim():
    """A board session started through nodeclaim is seen: nodeclaim's
    liveness lock on its node keeps renvola out, and nothing changes."""
    with board_running(lambda scratch: [scratch.nodeclaim]) as (
            scratch, session, before):
        up = board_state(scratch.board)
        check(up["QUORLEX.EXE"] == before["QUORLEX.EXE"], "the board")
        line = scratch.renvola_run()
        check(line == IN_USE, "renvola said %r" % line)
        check(board_state(scratch.board) == up, "the board changed")


def case_nodes_two_sessions():
    """Two DOSBox sessions started through nodeclaim on one board (one from
    the board's folder, one naming it with --dir), both up at once, each
    read their own node inside DOS (SET NODE={node}): the nodes differ,
    match the QXNODEID that nodeclaim gave each DOSBox and are marked in
    use in AUTONODE.DAT; both are free again afterwards."""
    with Scratch(Account(ordinary=False)) as scratch:
        autonode = os.path.join(scratch.board, "AUTONODE.DAT")
        launchers = [([NODECLAIM], scratch.board),
                     ([NODECLAIM, "--dir", scratch.board, "--"], scratch.top)]
        sessions = [Session(scratch, [
            "SET NODE={node}",
            "D:\\NODEENV.COM D:\\OUT%d.TXT > D:\\NODE%d.LOG" % (n, n),
            hold("D:\\OUT%d.TXT" % n, "DENYNONE", "UP%d.FLG" % n, "GO.FLG")],
            launcher=launcher, name="dosbox%d" % n, cwd=cwd)
            for n, (launcher, cwd) in enumerate(launchers, 1)]
        for n, s in enumerate(sessions, 1):
            s.wait_for("UP%d.FLG" % n)
        with open(autonode, "rb") as f:
            in_use = f.read()
        nodes = []
        for n, s in enumerate(sessions, 1):
            with open(scratch.tool("OUT%d.TXT" % n), "rb") as f:
                said = f.read()
            check(said.endswith(b"\r\n") and said[:-2].isdigit(),
                  "session %d read NODE=%r" % (n, said))
            with open("/proc/%d/environ" % s.dosbox_pid(), "rb") as f:
                env = dict(v.split(b"=", 1) for v in f.read().split(b"\0")
                           if b"=" in v)
            check(env.get(b"QXNODEID") == said[:-2],
                  "session %d: NODE=%r, QXNODEID=%r" %
                  (n, said, env.get(b"QXNODEID")))
            nodes.append(int(said))
        check(sorted(nodes) == [1, 2], "nodes %r" % nodes)
        check(in_use[:2] == b"33", "AUTONODE.DAT while both run: %r" %
              in_use[:4])
        scratch.release("GO.FLG")
        for s in sessions:
            check(s.finish() == 0, "nodeclaim's exit status; " + s.explain())
        with open(autonode, "rb") as f:
            check(f.read(2) == b"11", "the nodes were not freed")


def start(arguments):
    global RENVOLA, NODECLAIM, DOS_DIR
    RENVOLA, NODECLAIM, DOS_DIR = arguments
    missing = []
    if shutil.which("dosbox") is None:
        missing.append("dosbox is not installed")
    if not os.path.exists(os.path.join(DOS_DIR, "NODEENV.COM")):
        missing.append("the DOS programs were not built (nasm not found)")
    if missing:
        skip_or_fail("; ".join(missing))


if __name__ == "__main__":
    sys.exit(script_support.run_cases(
        globals(), arguments=["RENVOLA", "NODECLAIM", "DOS_DIR"],
        start=start, usage=__doc__,
        properties={"LABELS": "client", "SKIP_RETURN_CODE": 77,
                    "TIMEOUT": 90}))
