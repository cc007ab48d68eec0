#!/usr/bin/env python3
"""A face add-on ended by SIGHUP, SIGTERM, SIGINT and SIGQUIT: the process
ends by that signal within 2 s, whatever it is doing and wherever its node
came from; a node it claimed is given back, a node handed in is left as it
was; with route_termination the signal is noted, and the session's end
ends the process by it after the exit chain.

Usage: face_signals_test.py FACE_SIGNALS NODECLAIM CASE [CASE...]
       face_signals_test.py --list-cases
FACE_SIGNALS is tests/e2e/face_signals.cc built. Each case is a function
below named case_<name> (tests/support/script_support.py runs them); the
table's cells of one signal run side by side in one case. Only the Python
standard library is used.
"""

import fcntl
import os
import resource
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "support"))
import script_support  # noqa: E402
from script_support import check  # noqa: E402

PROGRAM = None
NODECLAIM = None

SOURCES = ("claimed", "by_hand", "nodeclaim")
WORKS = ("write", "printf", "read")
MODES = ("default", "route")
# The node handed in by hand, marked in use in AUTONODE.DAT beforehand.
BY_HAND = 7
# The bound the ending keeps from the signal to the end of the process.
BOUND = 2.0


def env_without_node():
    env = dict(os.environ)
    env.pop("QXNODEID", None)
    env.pop("NODEID", None)
    return env


def node_list(directory):
    r = subprocess.run([NODECLAIM, "--dir", directory, "--list"],
                       capture_output=True, stdin=subprocess.DEVNULL,
                       timeout=60, env=env_without_node())
    check(r.returncode == 0, "--list: status %d %r" % (r.returncode, r.stderr))
    return r.stdout.decode("latin-1")


def autonode(directory):
    with open(os.path.join(directory, "AUTONODE.DAT"), "rb") as f:
        return f.read()


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1")
    except FileNotFoundError:
        return ""


def wait_for_file(path, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        text = read_text(path)
        if text.endswith("\n"):
            return text
        time.sleep(0.005)
    raise script_support.Failure("no %s within %d s" % (path, seconds))


class AddOn:
    """One run of the add-on in directory: started directly, or as the
    command of nodeclaim through this script's --wrap, which waits for it
    and reports how it ended and what --list said meanwhile."""

    def __init__(self, directory, args, source="claimed", env=None,
                 launcher=()):
        self.d = directory
        self.source = source
        env = dict(env if env is not None else env_without_node())
        if source == "by_hand":
            env["QXNODEID"] = str(BY_HAND)
        command = list(launcher) + [PROGRAM] + list(args)
        if source == "nodeclaim":
            command = [NODECLAIM, "--dir", directory, "--", sys.executable,
                       os.path.abspath(__file__), "--wrap", NODECLAIM] + command
        self.err = open(os.path.join(directory, "ERR"), "wb")
        self.out = open(os.path.join(directory, "OUT"), "wb")
        self.p = subprocess.Popen(command, cwd=directory,
                                  stdin=subprocess.PIPE, stdout=self.out,
                                  stderr=self.err, env=env)

    def ready(self):
        """The add-on's process id, once its session has started."""
        pid, node = wait_for_file(os.path.join(self.d, "READY")).split()
        self.node = int(node)
        return int(pid)

    def end(self, timeout=30):
        """(how it ended as Popen's returncode, when, --list meanwhile):
        for a command of nodeclaim, from the wrapper's report."""
        try:
            self.p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
            raise script_support.Failure("did not end within %d s" % timeout)
        finally:
            self.p.stdin.close()
            self.err.close()
            self.out.close()
        ended = time.monotonic()
        if self.source != "nodeclaim":
            return self.p.returncode, ended, None
        report = read_text(os.path.join(self.d, "REPORT")).split("\n", 2)
        check(len(report) == 3, "no report from under nodeclaim: status %d"
              % self.p.returncode)
        return int(report[0]), float(report[1]), report[2]

    def stderr(self):
        return read_text(os.path.join(self.d, "ERR"))


def prepare(directory, source):
    if source == "by_hand":
        # The handed-in node marked in use, as its holder left it.
        record = bytearray(b"1" * 250)
        record[BY_HAND - 1] = ord("3")
        with open(os.path.join(directory, "AUTONODE.DAT"), "wb") as f:
            f.write(record)


def node_kept(directory, source, listed):
    """What is wrong with the node after the add-on ended, or None."""
    if source == "claimed":
        if node_list(directory) != "" or autonode(directory)[:1] != b"1":
            return "claimed node not given back: %r %r" % (
                node_list(directory), autonode(directory)[:2])
    elif source == "by_hand":
        if autonode(directory)[BY_HAND - 1:BY_HAND] != b"3":
            return "the handed-in node was changed: %r" % autonode(directory)
    elif listed != "1 live\n":
        return "nodeclaim's node under nodeclaim afterwards: %r" % listed
    return None


def run_cell(signo, source, work, mode):
    """One cell of the table; returns what went wrong, or None."""
    with tempfile.TemporaryDirectory() as d:
        prepare(d, source)
        addon = AddOn(d, [work, mode], source)
        try:
            pid = addon.ready()
            # Into its loop (or its read) first.
            time.sleep(0.2)
            sent = time.monotonic()
            os.kill(pid, signo)
            returncode, ended, listed = addon.end()
        except script_support.Failure as why:
            return str(why)
        if returncode != -signo:
            return "ended with %d, not by signal %d; %r" % (
                returncode, signo, addon.stderr())
        if ended - sent > BOUND:
            return "ended %.2f s after the signal" % (ended - sent)
        err = addon.stderr()
        if mode == "default" and ("chain;" in err or "atexit;" in err):
            return "the add-on's exit handlers ran: %r" % err
        if mode == "route" and "chain;" not in err:
            return "the exit chain did not run: %r" % err
        return node_kept(d, source, listed)


def run_side_by_side(cells):
    """Runs run_cell for each cell at once; fails with every failed one."""
    failures = []
    lock = threading.Lock()

    def one(cell):
        why = run_cell(*cell)
        if why is not None:
            with lock:
                failures.append("%s/%s/%s/%s: %s" % (
                    signal.Signals(cell[0]).name, cell[1], cell[2], cell[3],
                    why))

    threads = [threading.Thread(target=one, args=(c,)) for c in cells]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    check(not failures, "; ".join(sorted(failures)))


def table_of(signo):
    run_side_by_side([(signo, source, work, mode) for source in SOURCES
                      for work in WORKS for mode in MODES])


def case_sighup():
    """SIGHUP in every cell of the table: each source of the node, each
    kind of work, both modes."""
    table_of(signal.SIGHUP)


def case_sigterm():
    """SIGTERM in every cell of the table."""
    table_of(signal.SIGTERM)


def case_sigint():
    """SIGINT in every cell of the table (routed too: by SIGINT, not 255)."""
    table_of(signal.SIGINT)


def case_sigquit():
    """SIGQUIT in every cell of the table."""
    table_of(signal.SIGQUIT)


def case_lock_wait():
    """Each signal ends an add-on that waits for a record file's lock that
    another holds, with its claimed node given back."""
    with tempfile.TemporaryDirectory() as d:
        holder = AddOn(d, ["hold"])
        try:
            holder.ready()
            os.rename(os.path.join(d, "READY"), os.path.join(d, "HELD"))
            failures = []
            for signo in (signal.SIGHUP, signal.SIGTERM, signal.SIGINT,
                          signal.SIGQUIT):
                sub = os.path.join(d, signal.Signals(signo).name)
                os.mkdir(sub)
                os.symlink(os.path.join(d, "SHARED.DAT"),
                           os.path.join(sub, "SHARED.DAT"))
                addon = AddOn(sub, ["lock", "default"])
                pid = addon.ready()
                time.sleep(0.3)  # into the wait
                sent = time.monotonic()
                os.kill(pid, signo)
                returncode, ended, _ = addon.end()
                if returncode != -signo or ended - sent > BOUND:
                    failures.append("%s: %d after %.2f s" % (
                        signal.Signals(signo).name, returncode, ended - sent))
                elif node_list(sub) != "":
                    failures.append("%s: node %r" % (
                        signal.Signals(signo).name, node_list(sub)))
            check(not failures, "; ".join(failures))
        finally:
            holder.p.stdin.close()
            holder.end()


def case_give_back_bound():
    """While another process holds AUTONODE.DAT's lock, the give-back tries
    it for at most a second (routed: one try of the lock, 768 ms): the
    process still ends by the signal within 2 s, and the node lists
    stale."""
    for mode, shortest in (("default", 0.9), ("route", 0.7)):
        with tempfile.TemporaryDirectory() as d:
            addon = AddOn(d, ["read", mode])
            pid = addon.ready()
            with open(os.path.join(d, "AUTONODE.DAT"), "r+b") as f:
                fcntl.lockf(f, fcntl.LOCK_EX, 1, 0)
                sent = time.monotonic()
                os.kill(pid, signal.SIGTERM)
                returncode, ended, _ = addon.end()
                fcntl.lockf(f, fcntl.LOCK_UN, 1, 0)
            check(returncode == -signal.SIGTERM,
                  "%s: ended with %d" % (mode, returncode))
            # It tried for the lock before it gave up.
            check(shortest <= ended - sent <= BOUND,
                  "%s: ended %.2f s after the signal" % (mode, ended - sent))
            check(node_list(d) == "1 stale\n",
                  "%s: nodes %r" % (mode, node_list(d)))


def case_ignored_at_start():
    """The four signals ignored when the add-on started (as nohup and a
    background job start it) stay ignored, in both modes; the add-on ends
    normally afterwards and gives its node back."""
    for mode in MODES:
        with tempfile.TemporaryDirectory() as d:
            addon = AddOn(d, ["read", mode],
                          launcher=["sh", "-c",
                                    'trap "" HUP TERM INT QUIT; exec "$@"',
                                    "sh"])
            pid = addon.ready()
            for signo in (signal.SIGHUP, signal.SIGTERM, signal.SIGINT,
                          signal.SIGQUIT):
                os.kill(pid, signo)
            time.sleep(0.3)
            check(addon.p.poll() is None,
                  "%s: ended by an ignored signal (%r)"
                  % (mode, addon.p.returncode))
            addon.p.stdin.close()
            returncode, _, _ = addon.end()
            # The read saw the input's end: the add-on's own way out.
            check(returncode == 4, "%s: status %d %r"
                  % (mode, returncode, addon.stderr()))
            check(node_list(d) == "", "%s: nodes %r" % (mode, node_list(d)))


def case_own_handler_kept():
    """A handler the add-on installed before Start keeps its signal: the
    add-on's own code decides (here it ends normally, node given back),
    while the other signals still end it."""
    failures = []
    for signo in (signal.SIGHUP, signal.SIGTERM, signal.SIGINT,
                  signal.SIGQUIT):
        with tempfile.TemporaryDirectory() as d:
            addon = AddOn(d, ["printf", "default", str(int(signo))])
            pid = addon.ready()
            os.kill(pid, signo)
            returncode, _, _ = addon.end()
            name = signal.Signals(signo).name
            if returncode != 7 or "own %d\n" % signo not in addon.stderr():
                failures.append("%s: status %d %r" % (name, returncode,
                                                      addon.stderr()))
            elif node_list(d) != "":
                failures.append("%s: nodes %r" % (name, node_list(d)))
        with tempfile.TemporaryDirectory() as d:
            other = signal.SIGTERM if signo != signal.SIGTERM else signal.SIGHUP
            addon = AddOn(d, ["printf", "default", str(int(signo))])
            os.kill(addon.ready(), other)
            returncode, _, _ = addon.end()
            if returncode != -other or node_list(d) != "":
                failures.append("%s kept, %s: status %d, nodes %r" % (
                    signal.Signals(signo).name, signal.Signals(other).name,
                    returncode, node_list(d)))
    check(not failures, "; ".join(failures))


def case_lock_window_restored():
    """The Lock Status window is up on a terminal (tmux) while the add-on
    waits for a lock that another holds: SIGTERM ends it, and the terminal
    is back on its normal screen with the cursor shown."""
    if shutil.which("tmux") is None:
        script_support.skip_or_fail("tmux is not installed (Debian: tmux)")
    tmux = ["tmux", "-L", "renvola-face-%d" % os.getpid(), "-f", "/dev/null"]

    def flag(name):
        return subprocess.run(
            tmux + ["display", "-p", "-t", "face", "#{%s}" % name],
            capture_output=True, timeout=30).stdout.decode().strip()

    with tempfile.TemporaryDirectory() as d:
        holder = AddOn(d, ["hold"])
        try:
            holder.ready()
            os.rename(os.path.join(d, "READY"), os.path.join(d, "HELD"))
            # The shell stays when the add-on has gone, so the pane can be
            # looked at afterwards.
            command = "cd %s && env -u QXNODEID -u NODEID %s lock default; " \
                      "sleep 60" % (shlex.quote(d), shlex.quote(PROGRAM))
            subprocess.run(tmux + ["new-session", "-d", "-x", "80", "-y", "25",
                                   "-s", "face", command], check=True,
                           timeout=30)
            pid = int(wait_for_file(os.path.join(d, "READY")).split()[0])
            deadline = time.monotonic() + 30
            while flag("alternate_on") != "1":
                check(time.monotonic() < deadline, "no Lock Status window")
                time.sleep(0.02)
            os.kill(pid, signal.SIGTERM)
            deadline = time.monotonic() + 10
            while os.path.exists("/proc/%d" % pid):
                check(time.monotonic() < deadline, "the add-on did not end")
                time.sleep(0.01)
            # What the terminal got before the end has been read by now.
            time.sleep(0.2)
            check(flag("alternate_on") == "0", "still on the window's screen")
            check(flag("cursor_flag") == "1", "the cursor is still hidden")
            check(node_list(d) == "", "nodes: %r" % node_list(d))
        finally:
            subprocess.run(tmux + ["kill-server"], capture_output=True,
                           timeout=30)
            holder.p.stdin.close()
            holder.end()


def stopped(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "T"


def case_lock_section_deferred():
    """A signal that arrives while the claim holds AUTONODE.DAT's lock (the
    add-on stopped right before the claim lets go of it) is acted on when
    that section ends: the claim completes, and the node is given back
    before the process ends by the signal."""
    with tempfile.TemporaryDirectory() as d:
        env = env_without_node()
        env.update(RENVOLA_FAULT_MODE="pause", RENVOLA_FAULT_AT="1",
                   RENVOLA_FAULT_ONLY="UnlockRegion")
        addon = AddOn(d, ["read", "default"], env=env)
        deadline = time.monotonic() + 30
        while not stopped(addon.p.pid):
            check(time.monotonic() < deadline and addon.p.poll() is None,
                  "the claim never paused: %r" % addon.stderr())
            time.sleep(0.005)
        check(autonode(d)[:1] == b"3", "not claimed when paused: %r"
              % autonode(d)[:2])
        os.kill(addon.p.pid, signal.SIGTERM)
        sent = time.monotonic()
        os.kill(addon.p.pid, signal.SIGCONT)
        returncode, ended, _ = addon.end()
        check(returncode == -signal.SIGTERM, "ended with %d %r"
              % (returncode, addon.stderr()))
        check(ended - sent <= BOUND, "ended %.2f s after" % (ended - sent))
        check(not os.path.exists(os.path.join(d, "READY")),
              "the session went on after the claim")
        check(node_list(d) == "" and autonode(d)[:1] == b"1",
              "nodes after: %r %r" % (node_list(d), autonode(d)[:2]))


def wrap(arguments):
    """--wrap NODECLAIM PROGRAM...: runs the add-on under nodeclaim as its
    parent, so that its end is seen; REPORT gets how it ended, when, and
    --list while nodeclaim still holds the node."""
    nodeclaim, command = arguments[0], arguments[1:]
    p = subprocess.Popen(command)
    p.wait()
    ended = time.monotonic()
    listed = subprocess.run([nodeclaim, "--list"], capture_output=True,
                            stdin=subprocess.DEVNULL).stdout
    with open("REPORT", "wb") as f:
        f.write(b"%d\n%r\n" % (p.returncode, ended) + listed)
    return 0


def start(arguments):
    global PROGRAM, NODECLAIM
    PROGRAM, NODECLAIM = map(os.path.abspath, arguments)
    # SIGQUIT's default action writes a core file where the limit allows.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


if __name__ == "__main__":
    if sys.argv[1:2] == ["--wrap"]:
        sys.exit(wrap(sys.argv[2:]))
    sys.exit(script_support.run_cases(
        globals(), arguments=["FACE_SIGNALS", "NODECLAIM"], start=start,
        usage=__doc__, properties={"TIMEOUT": 120}))
