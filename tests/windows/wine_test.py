#!/usr/bin/env python3
"""The Windows programs under wine, driven from Linux.

Usage:
  wine_test.py init             make the run's wine prefix (once per run)
  wine_test.py end              stop its wine server, remove the prefix
  wine_test.py unit PROGRAM.EXE [ARGS]  a GoogleTest program, under wine
  wine_test.py CASE [CASE...]   end-to-end cases, functions case_<name>
  wine_test.py --list-cases     those cases with their CTest properties

The prefix lives in $RENVOLA_WINE_DIR/prefix. The end-to-end cases find the
Windows programs in $RENVOLA_WINDOWS_BUILD and the Linux programs they are
compared with in $RENVOLA_LINUX_BUILD. Without wine the script exits 77
(skipped) with a message, except when CI=true, where that is a failure.
Only the Python standard library is used.
"""

import fcntl
import os
import pty
import random
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "support"))
import script_support  # noqa: E402
from script_support import Failure, check, skip_or_fail  # noqa: E402

FREE = b"1" * 250


def wine_dir():
    d = os.environ.get("RENVOLA_WINE_DIR")
    if not d:
        skip_or_fail("RENVOLA_WINE_DIR is not set")
    return d


def wine_env():
    env = dict(os.environ)
    env["WINEPREFIX"] = os.path.join(wine_dir(), "prefix")
    # RENVOLA_WINEDEBUG (say -all,err+all) shows wine's own errors.
    env["WINEDEBUG"] = os.environ.get("RENVOLA_WINEDEBUG", "-all")
    # No Mono or Gecko installer, no window.
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    env.pop("DISPLAY", None)
    return env


def need_wine():
    for program in ("wine", "wineserver"):
        if shutil.which(program) is None:
            skip_or_fail("%s is not installed (Debian: wine wine64)" % program)


def need_prefix():
    need_wine()
    if not os.path.isdir(os.path.join(wine_dir(), "prefix", "drive_c")):
        skip_or_fail("no wine prefix: wine_prefix_init did not run or failed")


def init():
    need_wine()
    env = wine_env()
    shutil.rmtree(wine_dir(), ignore_errors=True)
    os.makedirs(wine_dir())
    started = time.monotonic()
    # Whatever wine leaves running must not hold the test's output open.
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL, env=env)
    # One server for the whole run, so the programs do not wait for a new
    # one each time (and none meets a server that is ending). The server
    # runs in the prefix, so that comes first: without it the server ends
    # at once and wineboot's own lingers only a few seconds.
    os.makedirs(env["WINEPREFIX"])
    subprocess.run(["wineserver", "-p"], timeout=30, **quiet)
    r = subprocess.run(["wine", "wineboot", "--init"], timeout=110, **quiet)
    if r.returncode != 0:
        print("wineboot --init failed: status %d" % r.returncode,
              file=sys.stderr)
        return 1
    print("wine prefix ready in %.1f s" % (time.monotonic() - started))
    return 0


def end():
    if shutil.which("wineserver") is not None and os.path.isdir(wine_dir()):
        subprocess.run(["wineserver", "-k"], env=wine_env(), timeout=30)
    shutil.rmtree(wine_dir(), ignore_errors=True)
    return 0


def unit(program, args):
    need_prefix()
    with tempfile.TemporaryDirectory() as d:
        # Symbolic links for the file system contract, which wine's
        # CreateSymbolicLinkW cannot make: TARGET, LINK to it, DANGLING.
        links = os.path.join(d, "links")
        os.mkdir(links)
        write(links, "TARGET", b"keep")
        os.symlink("TARGET", os.path.join(links, "LINK"))
        os.symlink("NOWHERE", os.path.join(links, "DANGLING"))
        env = dict(wine_env(), RENVOLA_LINK_DIR=windows_path(links))
        r = subprocess.run(["wine", program] + args, cwd=d, env=env,
                           timeout=280)
    return r.returncode


# --- end-to-end cases ---

def build_dir(variable):
    d = os.environ.get(variable)
    if not d:
        skip_or_fail("%s is not set (make windows-test sets it)" % variable)
    return d


def win_program(name):
    return os.path.join(build_dir("RENVOLA_WINDOWS_BUILD"), name + ".exe")


def linux_program(name):
    return os.path.join(build_dir("RENVOLA_LINUX_BUILD"), name)


def windows_path(path):
    """The name wine's Z: drive gives a Linux path."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_windows(name, args, cwd, **kwargs):
    return subprocess.run(["wine", win_program(name)] + args, cwd=cwd,
                          env=wine_env(), capture_output=True, timeout=120,
                          stdin=subprocess.DEVNULL, **kwargs)


def run_linux(name, args, cwd):
    return subprocess.run([linux_program(name)] + args, cwd=cwd,
                          capture_output=True, timeout=120,
                          stdin=subprocess.DEVNULL)


def console(result):
    return (b"\r\nRenvola v2.00 - Patch Utility for Quorlex! v4\r\n"
            b"Copyright (c) Renvola developers. Run from the Quorlex! home "
            b"directory while the board is down.\r\n\r\n" + result + b"\r\n")


LOCATE = (b"Unable to locate QUORLEX.EXE, this patch must be applied from "
          b"the Quorlex! home directory")
SUCCESS = b"QUORLEX.EXE has been successfully patched."
PREVIOUS = b"QUORLEX.EXE has been previously patched."
IN_USE = b"QUORLEX.EXE is in-use, please take Quorlex! down and try again."

SEARCH = bytes([1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x6C, 0x07])
REPLACE = bytes([1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x85, 0x07])


def executable(size, at, seed=1):
    rng = random.Random(seed)
    data = bytearray(rng.getrandbits(8) for _ in range(size))
    for a in at:
        data[a:a + len(SEARCH)] = SEARCH
    return bytes(data)


def patched(data):
    return data.replace(SEARCH, REPLACE)


def write(directory, name, data):
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def board_state(directory):
    """Every file's bytes and its time to the two seconds DOS keeps."""
    state = {}
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        with open(path, "rb") as f:
            state[name] = (f.read(), int(os.stat(path).st_mtime) // 2)
    return state


# Over two buffers of the copy, so that a run can be stopped at its second
# read.
TARGET = executable(600 * 1024, [5, 70000, 600 * 1024 - 30])
OLD_TIME = time.time() - 400 * 86400


def arrange_target(board):
    write(board, "QUORLEX.EXE", TARGET)
    os.utime(os.path.join(board, "QUORLEX.EXE"), (OLD_TIME, OLD_TIME))


def arrange_patched(board):
    arrange_target(board)
    r = run_linux("renvola", [], board)
    check(r.stdout == console(SUCCESS), "Linux patch: %r" % r.stdout)


def arrange_read_only(board):
    arrange_target(board)
    os.chmod(os.path.join(board, "QUORLEX.EXE"), 0o444)


def arrange_leftover(board):
    arrange_target(board)
    write(board, "QUORLEX.PAT", patched(TARGET)[:5000])


# (name, arrangement, the result line both programs must show)
BOARD_CASES = [
    ("patched", arrange_target, SUCCESS),
    ("previously patched", arrange_patched, PREVIOUS),
    ("missing target", lambda board: None, LOCATE),
    ("read-only target", arrange_read_only, IN_USE),
    ("leftover work file", arrange_leftover, SUCCESS),
]


def case_board():
    """renvola.exe under wine and the Linux renvola on the same boards: the
    same console bytes, exit code and files (bytes and times)."""
    need_prefix()
    for name, arrange, line in BOARD_CASES:
        with tempfile.TemporaryDirectory() as root:
            results = {}
            for side in ("linux", "windows"):
                board = os.path.join(root, side)
                os.mkdir(board)
                arrange(board)
                if side == "linux":
                    r = run_linux("renvola", [], board)
                else:
                    r = run_windows("renvola", [], board)
                results[side] = (r.returncode, r.stdout, r.stderr,
                                 board_state(board))
            linux, windows = results["linux"], results["windows"]
            check(linux[1] == console(line),
                  "%s: Linux shows %r" % (name, linux[1]))
            check(windows[:3] == linux[:3],
                  "%s: Windows %r, Linux %r" % (name, windows[:3], linux[:3]))
            check(windows[3] == linux[3], "%s: the files differ: %s and %s" % (
                name, sorted(windows[3]), sorted(linux[3])))
            if name == "patched":
                check(windows[3]["QUORLEX.EXE"][0] == patched(TARGET)
                      and windows[3]["QUORLEX.SAV"][0] == TARGET,
                      "patched: wrong contents")


CHANGED_TIME_NS = 1234567891 * 10**9 + 123456700  # odd, to the 100 ns
UNCHECKED = (b"Unable to check AUTONODE.DAT for running sessions, patch has "
             b"NOT been applied.")


def case_patch_edges():
    """renvola.exe under wine: the exact modification time kept (to the
    100 ns Windows keeps), and the look for board sessions on a node file
    that Linux processes lock: a lock on a liveness byte, shared or
    exclusive, or over the whole file is a session at once; a claim that
    keeps byte 0 is waited for a bounded time; a node file that is a
    directory stops the run. No ERROR.LOG entry in any of them."""
    need_prefix()
    with tempfile.TemporaryDirectory() as board:
        arrange_target(board)
        target = os.path.join(board, "QUORLEX.EXE")
        os.utime(target, ns=(CHANGED_TIME_NS, CHANGED_TIME_NS))
        r = run_windows("renvola", [], board)
        check(r.stdout == console(SUCCESS), "time: %r" % r.stdout)
        check(os.stat(target).st_mtime_ns == CHANGED_TIME_NS,
              "time: %d" % os.stat(target).st_mtime_ns)
    locks = [("exclusive lock on a liveness byte", fcntl.LOCK_EX, 1, 4096,
              IN_USE),
             ("shared lock on a liveness byte", fcntl.LOCK_SH, 1, 4097,
              IN_USE),
             ("lock over the whole file", fcntl.LOCK_EX, 0, 0, IN_USE),
             ("a claim keeping byte 0", fcntl.LOCK_EX, 1, 0, IN_USE),
             ("a directory", None, 0, 0, UNCHECKED)]
    for name, kind, length, offset, line in locks:
        with tempfile.TemporaryDirectory() as board:
            arrange_target(board)
            node_file = os.path.join(board, "AUTONODE.DAT")
            if kind is None:
                os.mkdir(node_file)
                r = run_windows("renvola", [], board)
            else:
                write(board, "AUTONODE.DAT", FREE)
                with open(node_file, "r+b") as peer:
                    fcntl.lockf(peer, kind, length, offset)
                    r = run_windows("renvola", [], board)
            check(r.stdout == console(line), "%s: %r" % (name, r.stdout))
            check(sorted(os.listdir(board)) == ["AUTONODE.DAT", "QUORLEX.EXE"],
                  "%s: left %s" % (name, sorted(os.listdir(board))))
            with open(os.path.join(board, "QUORLEX.EXE"), "rb") as f:
                check(f.read() == TARGET, "%s: target changed" % name)


def start_peer(args, marker, release):
    """win_peer holding something; returns once it holds it."""
    args = [windows_path(a) if a.startswith("/") else a for a in args]
    peer = subprocess.Popen(
        ["wine", win_program("win_peer")] + args +
        [windows_path(marker), windows_path(release)],
        env=wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE)
    deadline = time.monotonic() + 60
    while not os.path.exists(marker):
        if peer.poll() is not None:
            raise Failure("win_peer ended: %r" % peer.stderr.read())
        check(time.monotonic() < deadline, "win_peer never took hold")
        time.sleep(0.05)
    return peer


def win_trylock(path, offset):
    """The Win32 error of a non-waiting exclusive lock of one byte."""
    r = subprocess.run(["wine", win_program("win_peer"), "trylock",
                        windows_path(path), str(offset)],
                       env=wine_env(), capture_output=True, timeout=60,
                       stdin=subprocess.DEVNULL)
    check(r.returncode == 0, "trylock: %d %r" % (r.returncode, r.stderr))
    return int(r.stdout)


def linux_trylock(f, offset):
    try:
        fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, offset)
    except OSError:
        return False
    fcntl.lockf(f, fcntl.LOCK_UN, 1, offset)
    return True


def case_lock_mapping():
    """What one node file shared by both kinds of program rests on: a
    Linux byte lock refuses a Windows LockFileEx with a lock violation (33),
    and a Windows lock refuses a Linux lock, byte by byte, at the node
    lock's byte 0 and at a liveness byte (4096 + node - 1)."""
    need_prefix()
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "AUTONODE.DAT")
        write(d, "AUTONODE.DAT", FREE)
        with open(path, "r+b") as f:
            for offset in (0, 4096 + 5 - 1):
                fcntl.lockf(f, fcntl.LOCK_EX, 1, offset)
                check(win_trylock(path, offset) == 33,
                      "Windows lock over a Linux lock at %d" % offset)
                check(win_trylock(path, offset + 1) == 0,
                      "Windows lock beside a Linux lock at %d" % offset)
                fcntl.lockf(f, fcntl.LOCK_UN, 1, offset)
                check(win_trylock(path, offset) == 0,
                      "Windows lock after the Linux unlock at %d" % offset)

                marker = os.path.join(d, "held")
                release = os.path.join(d, "release")
                peer = start_peer(["lock", path, str(offset)], marker,
                                  release)
                try:
                    check(not linux_trylock(f, offset),
                          "Linux lock over a Windows lock at %d" % offset)
                    check(linux_trylock(f, offset + 1),
                          "Linux lock beside a Windows lock at %d" % offset)
                finally:
                    open(release, "w").close()
                    peer.wait(timeout=60)
                check(peer.returncode == 0, "win_peer %d" % peer.returncode)
                check(linux_trylock(f, offset),
                      "Linux lock after the Windows program ended")
                os.remove(marker)
                os.remove(release)


def case_share_holder():
    """A Windows program holding QUORLEX.EXE with writing denied: the in-use
    line, nothing changed; after it lets go the patch is applied."""
    need_prefix()
    with tempfile.TemporaryDirectory() as root:
        board = os.path.join(root, "board")
        os.mkdir(board)
        arrange_target(board)
        before = board_state(board)
        marker = os.path.join(root, "open")
        release = os.path.join(root, "release")
        holder = start_peer(["share", os.path.join(board, "QUORLEX.EXE")],
                            marker, release)
        try:
            r = run_windows("renvola", [], board)
            check(r.returncode == 0 and r.stdout == console(IN_USE),
                  "while held: %d %r" % (r.returncode, r.stdout))
            check(board_state(board) == before, "files changed while held")
        finally:
            open(release, "w").close()
            holder.wait(timeout=60)
        check(holder.returncode == 0, "holder status %d" % holder.returncode)
        r = run_windows("renvola", [], board)
        check(r.stdout == console(SUCCESS), "after release: %r" % r.stdout)


def autonode(directory):
    with open(os.path.join(directory, "AUTONODE.DAT"), "rb") as f:
        return f.read()


def start_holder(command, directory):
    """A nodeclaim without a command: holds its node until stdin closes."""
    env = wine_env() if command[0] == "wine" else None
    return subprocess.Popen(command, cwd=directory, env=env,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def read_line(process, timeout):
    """The first line of process's stdout, or None after timeout seconds."""
    ready, _, _ = select.select([process.stdout], [], [], timeout)
    if not ready:
        return None
    return process.stdout.readline()


def release_all(holders):
    for h in holders:
        h.stdin.close()
    for h in holders:
        err = h.stderr.read()
        status = h.wait(timeout=60)
        check(status == 0, "holder failed: %d %r" % (status, err))
        h.stdout.close()
        h.stderr.close()


def case_mixed_nodes():
    """16 Linux nodeclaims and 16 nodeclaim.exe under wine started together
    on one AUTONODE.DAT, each holding its node until all have claimed: 32
    distinct nodes, the same line bytes, and the file all free after."""
    need_prefix()
    linux = [linux_program("nodeclaim")]
    windows = ["wine", win_program("nodeclaim")]
    with tempfile.TemporaryDirectory() as d:
        holders = [start_holder(linux if i % 2 else windows, d)
                   for i in range(32)]
        lines = []
        try:
            for h in holders:
                line = read_line(h, 120)
                if not line:
                    # Its stdout ended: what it said, once it has ended.
                    try:
                        status = h.wait(timeout=10)
                    except subprocess.TimeoutExpired:
                        status = None
                    raise Failure("a holder printed no node: status %r %r" % (
                        status, h.stderr.read() if status is not None else b""))
                lines.append(line)
        except Failure:
            for h in holders:
                h.kill()
            raise
        check(sorted(lines) == sorted(b"%d\n" % n for n in range(1, 33)),
              "lines: %r" % sorted(lines))
        check(autonode(d) == b"3" * 32 + b"1" * 218,
              "file while held: %r" % autonode(d))
        release_all(holders)
        check(autonode(d) == FREE, "file after: %r" % autonode(d))
        check(os.listdir(d) == ["AUTONODE.DAT"],
              "left in the folder: %s" % os.listdir(d))


def case_linux_lock_peer():
    """A Linux process's lock on byte 0 of the node file makes nodeclaim.exe
    wait; it claims soon after the unlock."""
    need_prefix()
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "AUTONODE.DAT"), "wb") as f:
            f.write(FREE)
        with open(os.path.join(d, "AUTONODE.DAT"), "r+b") as peer:
            fcntl.lockf(peer, fcntl.LOCK_EX, 1, 0)
            h = start_holder(["wine", win_program("nodeclaim")], d)
            check(read_line(h, 5) is None, "claimed while the peer locked")
            if h.poll() is not None:
                raise Failure("nodeclaim.exe gave up: %r" % h.stderr.read())
            check(autonode(d) == FREE, "file changed under the peer's lock")
            fcntl.lockf(peer, fcntl.LOCK_UN, 1, 0)
            started = time.monotonic()
            check(read_line(h, 10) == b"1\n", "no claim after the unlock")
            check(time.monotonic() - started < 5, "slow to claim")
        release_all([h])
        check(autonode(d) == FREE, "file after: %r" % autonode(d))


def case_command():
    """nodeclaim.exe runs its command on a node and exits with the
    command's exit code; the node is freed however the command ends, also
    when it is killed from outside."""
    need_prefix()
    with tempfile.TemporaryDirectory() as d:
        write(d, "AUTONODE.DAT", b"3" + b"1" * 249)
        for code in (0, 7, 255):
            r = run_windows("nodeclaim", ["cmd.exe", "/c", "exit %d" % code],
                            d)
            check(r.returncode == code, "exit %d: status %d %r" % (
                code, r.returncode, r.stderr))
            check(autonode(d) == b"3" + b"1" * 249,
                  "after exit %d: %r" % (code, autonode(d)[:4]))
        # All 32 bits of a Windows exit code, read by a Windows parent
        # (Linux sees only the low byte).
        for code in (300, -1073741819):
            report = os.path.join(d, "exit")
            r = subprocess.run(
                ["wine", win_program("win_console"), "run",
                 windows_path(report), win_program("nodeclaim"), "cmd.exe",
                 "/c", "exit %d" % code], cwd=d, env=wine_env(),
                capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
            with open(report) as f:
                status = int(f.read(), 16)
            check(r.returncode == 0 and status == code & 0xFFFFFFFF,
                  "exit %d: nodeclaim.exe ended with %#x" % (code, status))

        write(d, "HELD", b"x")
        # First the command is killed from outside, then nodeclaim.exe
        # itself, whose command must not outlive it.
        for i, victim in enumerate(("command", "nodeclaim")):
            marker = os.path.join(d, "open-%d" % i)
            claim = subprocess.Popen(
                ["wine", win_program("nodeclaim"), win_program("win_peer"),
                 "share", windows_path(os.path.join(d, "HELD")),
                 windows_path(marker),
                 windows_path(os.path.join(d, "never"))],
                cwd=d, env=wine_env(), stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            deadline = time.monotonic() + 60
            while not os.path.exists(marker):
                if claim.poll() is not None:
                    raise Failure("nodeclaim.exe ended: %r" %
                                  claim.stderr.read())
                check(time.monotonic() < deadline, "the command never started")
                time.sleep(0.05)
            check(autonode(d)[:2] == b"33", "node not taken while the "
                  "command runs: %r" % autonode(d)[:4])
            command = windows_processes(marker, b"win_peer.exe", b"nodeclaim")
            check(len(command) == 1, "command processes: %r" % command)
            if victim == "command":
                # (wine reports a process killed from Linux as ended with
                # 0, so the status says nothing here.)
                os.kill(command[0], 9)
                claim.wait(timeout=60)
                check(autonode(d) == b"3" + b"1" * 249,
                      "after the command was killed: %r" % autonode(d)[:4])
            else:
                for pid in windows_processes(marker, b"nodeclaim.exe"):
                    os.kill(pid, 9)
                claim.wait(timeout=60)
                deadline = time.monotonic() + 20
                while windows_processes(marker, b"win_peer.exe", b"nodeclaim"):
                    check(time.monotonic() < deadline,
                          "the command outlived nodeclaim.exe")
                    time.sleep(0.1)
            claim.stdout.close()
            claim.stderr.close()


def build_sdk_examples(root):
    """examples/ built from the add-on SDK zip ($RENVOLA_WINDOWS_SDK) with
    the toolchain file it holds, as its README.txt says; returns the
    folder of the programs."""
    zip_path = os.environ.get("RENVOLA_WINDOWS_SDK")
    if not zip_path or not os.path.isfile(zip_path):
        skip_or_fail("RENVOLA_WINDOWS_SDK names no SDK zip "
                     "(make windows-test makes one)")
    with zipfile.ZipFile(zip_path) as z:
        z.extractall(root)
        top = {n.split("/")[0] for n in z.namelist()}
    check(len(top) == 1, "the SDK zip holds %s, not one folder" % sorted(top))
    sdk = os.path.join(root, top.pop())
    with open(os.path.join(sdk, "README.txt"), "rb") as f:
        check(b"mingw-w64 only" in f.readline(),
              "the SDK's note does not say it serves mingw-w64 only")
    build = os.path.join(root, "build")
    for command in (
            ["cmake", "-S", os.path.join(sdk, "examples"), "-B", build,
             "-DCMAKE_TOOLCHAIN_FILE=" +
             os.path.join(sdk, "cmake", "mingw-w64-x86_64.cmake"),
             "-DRenvola_DIR=" + os.path.join(sdk, "lib", "cmake", "Renvola"),
             "-DCMAKE_BUILD_TYPE=Release"],
            ["cmake", "--build", build]):
        r = subprocess.run(command, capture_output=True, timeout=280,
                           stdin=subprocess.DEVNULL)
        check(r.returncode == 0, "%s: %s" % (" ".join(command[:2]),
                                             r.stdout + r.stderr))
    return build


def lines_of(output):
    return output.decode("latin-1").replace("\r", "").splitlines()


def case_sdk():
    """The face example built from the SDK zip, under wine beside a Linux
    nodeclaim on one folder: started by nodeclaim it works for nodeclaim's
    node and leaves it held; started alone it claims the next free node
    through the same AUTONODE.DAT and gives it back."""
    need_prefix()
    with tempfile.TemporaryDirectory() as root:
        face = os.path.join(build_sdk_examples(root), "face_addon.exe")
        check(os.path.isfile(os.path.join(root, "build", "addon.exe")),
              "the units' example was not built")
        d = os.path.join(root, "board")
        os.mkdir(d)
        holder = start_holder([linux_program("nodeclaim")], d)
        try:
            check(read_line(holder, 60) == b"1\n", "the holder has no node 1")
            r = subprocess.run(
                [linux_program("nodeclaim"), "sh", "-c",
                 'wine "$0"; echo "status $?"; "$1" --list', face,
                 linux_program("nodeclaim")],
                cwd=d, env=wine_env(), capture_output=True, timeout=120,
                stdin=subprocess.DEVNULL)
            lines = lines_of(r.stdout)
            check(r.returncode == 0 and lines[:1] == ["Node 2 (handed in)"]
                  and "status 0" in lines,
                  "under nodeclaim: %d %r %r" % (r.returncode, r.stdout,
                                                 r.stderr))
            check(lines[-2:] == ["1 live", "2 live"],
                  "nodes after the add-on: %r" % lines)
            check(autonode(d)[:3] == b"311",
                  "after nodeclaim: %r" % autonode(d)[:4])

            r = subprocess.run(["wine", face], cwd=d, env=wine_env(),
                               capture_output=True, timeout=120,
                               stdin=subprocess.DEVNULL)
            lines = lines_of(r.stdout)
            check(r.returncode == 0 and lines[:1] == ["Node 2 (claimed)"],
                  "alone: %d %r" % (r.returncode, r.stdout))
            check(autonode(d)[:3] == b"311",
                  "alone, after: %r" % autonode(d)[:4])
            with open(os.path.join(d, "VISITS.DAT"), "rb") as f:
                visits = f.read()
            check(len(visits) == 48 and visits[0] == 2 and visits[24] == 2,
                  "VISITS.DAT: %r" % visits)
        finally:
            release_all([holder])
        check(autonode(d) == FREE, "file after: %r" % autonode(d)[:4])


def windows_processes(marker, name, unless=None):
    """The Linux pids of the wine processes called name that were given
    marker (a name in a scratch folder of its own)."""
    tag = os.path.join(os.path.basename(os.path.dirname(marker)),
                       os.path.basename(marker)).encode()
    r = subprocess.run(["ps", "-eo", "pid=,args="], capture_output=True)
    pids = []
    for line in r.stdout.splitlines():
        if tag not in line.replace(b"\\", b"/"):
            continue
        if name in line and (unless is None or unless not in line):
            pids.append(int(line.split()[0]))
    return pids


# --- Windows paths, arguments and console text ---

def nodeclaim_windows(args, cwd, **kwargs):
    return run_windows("nodeclaim", args, cwd, **kwargs)


def unc_share():
    """The folder wine serves as \\\\server\\share: one under the prefix's
    dosdevices/unc, made on first use."""
    share = os.path.join(wine_dir(), "prefix", "dosdevices", "unc", "server",
                         "share")
    os.makedirs(share, exist_ok=True)
    return share


# (what, the board folder under the scratch root, --dir as given, the
# folder nodeclaim.exe runs in): every spelling names the same folder.
def folder_cases(root, unc_name):
    board = os.path.join(root, "sub", "board")
    unc = os.path.join(unc_share(), unc_name)
    # Past the 260 characters of the plain file calls, and a folder whose
    # name is not ASCII (UTF-16 for the file calls, UTF-8 in between).
    deep = os.path.join(root, "long", *("%d-%s" % (i, "x" * 60)
                                        for i in range(5)))
    named = os.path.join(root, "B\u00e4renh\u00f6hle \u65e5", "J\u00fcrgen")
    return [
        ("a path longer than 260 characters", deep, windows_path(deep),
         root),
        ("an existing non-ASCII folder", named, windows_path(named), root),
        ("drive letter", board, windows_path(board), root),
        ("drive letter, separator at the end", board,
         windows_path(board) + "\\", root),
        ("drive letter, forward slashes", board,
         windows_path(board).replace("\\", "/"), root),
        ("relative with backslashes", board, "sub\\board", root),
        ("the drive's current folder", board, "Z:", board),
        ("a share itself", unc_share(), "\\\\server\\share", root),
        ("UNC path", unc, "\\\\server\\share\\" + unc_name, root),
        ("UNC path, separator at the end", unc,
         "\\\\server\\share\\" + unc_name + "\\", root),
    ]


def case_folders():
    """nodeclaim.exe with --dir as Windows users write it: a drive letter,
    a relative path with backslashes and a UNC path (wine serves a folder
    under dosdevices/unc/server/share as \\\\server\\share). Each claims,
    lists and frees in that folder; a folder that is not there, or a node
    file that cannot be opened, fails --list and --free with exit 1; device
    names and names ending in a dot or a space are refused; /? is help."""
    need_prefix()
    with tempfile.TemporaryDirectory() as root:
        unc_name = os.path.basename(root)
        try:
            for what, board, spelling, cwd in folder_cases(root, unc_name):
                os.makedirs(board, exist_ok=True)
                write(board, "AUTONODE.DAT", b"3" + b"1" * 249)
                r = nodeclaim_windows(["--dir", spelling, "cmd.exe", "/c",
                                       "exit 5"], cwd)
                check(r.returncode == 5, "%s: claim %d %r" % (
                    what, r.returncode, r.stderr))
                check(autonode(board) == b"3" + b"1" * 249,
                      "%s: after the command %r" % (what, autonode(board)[:4]))
                holder = start_holder(["wine", win_program("nodeclaim"),
                                       "--dir", spelling], cwd)
                try:
                    check(read_line(holder, 60) == b"2\n",
                          "%s: the holder got no node 2" % what)
                    r = nodeclaim_windows(["--dir", spelling, "--list"], cwd)
                    check((r.returncode, r.stdout) == (0, b"1 stale\n2 live\n"),
                          "%s: list %d %r %r" % (what, r.returncode, r.stdout,
                                                 r.stderr))
                    if what == "drive letter":
                        r = nodeclaim_windows(
                            ["--dir", spelling, "--free", "2"], cwd)
                        check(r.returncode == 1 and
                              b"node 2 is live" in r.stderr,
                              "%s: free of a live node %d %r" % (
                                  what, r.returncode, r.stderr))
                    r = nodeclaim_windows(["--dir", spelling, "--free", "1"],
                                          cwd)
                    check(r.returncode == 0 and autonode(board)[:2] == b"13",
                          "%s: free of a stale node %d %r" % (
                              what, r.returncode, autonode(board)[:4]))
                finally:
                    release_all([holder])
                check(autonode(board) == FREE,
                      "%s: file after %r" % (what, autonode(board)[:4]))
                check(sorted(os.listdir(board)) == ["AUTONODE.DAT"],
                      "%s: left %s" % (what, os.listdir(board)))
                os.remove(os.path.join(board, "AUTONODE.DAT"))
        finally:
            shutil.rmtree(os.path.join(unc_share(), unc_name),
                          ignore_errors=True)

        os.mkdir(os.path.join(root, "empty"))
        os.makedirs(os.path.join(root, "odd", "AUTONODE.DAT"))
        missing = windows_path(os.path.join(root, "missing"))
        for folder, status, text in [
                # (--dir, exit status, text on stderr)
                (windows_path(os.path.join(root, "empty")), 0, b""),
                (missing, 1, b"missing\\AUTONODE.DAT cannot be opened (3 - "),
                (missing + "\\deeper", 1, b"deeper\\AUTONODE.DAT cannot be "),
                ("\\\\server\\share\\" + unc_name + "-missing", 1,
                 b"-missing\\AUTONODE.DAT cannot be opened"),
                (windows_path(os.path.join(root, "odd")), 1,
                 b"odd\\AUTONODE.DAT cannot be opened")]:
            for action in (["--list"], ["--free", "1"]):
                r = nodeclaim_windows(["--dir", folder] + action, root)
                what = "%s %s" % (folder, action[0])
                check(r.returncode == status, "%s: status %d %r" % (
                    what, r.returncode, r.stderr))
                check(text in r.stderr if text else r.stderr == b"",
                      "%s: %r" % (what, r.stderr))
                check(r.stdout == b"", "%s listed %r" % (what, r.stdout))

        os.mkdir(os.path.join(root, "board."))
        actions = ([], ["--list"], ["--free", "1"], ["cmd.exe", "/c", "exit"])
        for i, folder in enumerate(("CON", "nul", "COM1", "sub\\NUL.txt",
                                    "board.", "board ", "sub\\board. \\x")):
            action = actions[i % len(actions)]
            r = nodeclaim_windows(["--dir", folder] + action, root)
            check(r.returncode == 1 and b"is refused" in r.stderr,
                  "--dir %r %s: %d %r" % (folder, action, r.returncode,
                                          r.stderr))
        r = nodeclaim_windows(["/?"], root)
        check(r.returncode == 0 and r.stdout.startswith(b"Usage: nodeclaim"),
              "/?: %d %r" % (r.returncode, r.stdout[:40]))
        check(sorted(os.listdir(root)) == [
            "B\u00e4renh\u00f6hle \u65e5", "board.", "empty", "long", "odd",
            "sub"]
              and os.listdir(os.path.join(root, "board.")) == [] and
              os.listdir(os.path.join(root, "empty")) == [],
              "files made: %s" % sorted(os.listdir(root)))


# Arguments as a Windows user gives them, and as the command must get them.
ARGUMENTS = [
    "plain", "two words", "", 'say "hi"', 'back\\slash', 'trail\\',
    'two\\\\"quoted', '\\\\server\\share\\"x"', "tab\there", "J\u00fcrgen",
    "\u00e9t\u00e9", "\u20ac 5", "\u65e5\u672c", "{node}-{node}",
]


def case_arguments():
    """Every argument reaches the command as it was given, through
    nodeclaim.exe's UTF-16 command line and the child's, built by the
    Windows quoting rules and split by the C runtime's."""
    need_prefix()
    with tempfile.TemporaryDirectory() as d:
        r = nodeclaim_windows([win_program("win_console"), "args"] + ARGUMENTS,
                              d)
        check(r.returncode == 0, "status %d %r" % (r.returncode, r.stderr))
        got = [b"" if line == b"-" else bytes.fromhex(line.decode())
               for line in r.stdout.splitlines()]
        want = [a.replace("{node}", "1").encode() for a in ARGUMENTS]
        for i, arg in enumerate(want):
            check(i < len(got) and got[i] == arg, "argument %d: %r came as %r"
                  % (i, arg.decode(), got[i] if i < len(got) else None))
        check(len(got) == len(want), "%d arguments came" % len(got))


def terminal_run(args, cwd, env=None):
    """A wine program on a pseudo-terminal of its own (its controlling
    terminal, so a typed Ctrl-C reaches it as it reaches a console
    program); returns the process and the terminal's master side."""
    master, slave = pty.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[3] |= termios.ISIG
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    process = subprocess.Popen(
        ["wine"] + args, cwd=cwd, env=dict(wine_env(), **(env or {})),
        stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
        preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    os.close(slave)
    return process, master


def drain(master, until):
    """What the terminal shows until until() holds (and what it still had
    to show then) or the program has gone (the master reports an error)."""
    shown = b""
    deadline = time.monotonic() + 60
    done = False
    while time.monotonic() < deadline:
        done = done or until()
        ready, _, _ = select.select([master], [], [], 0.1 if done else 0.05)
        if not ready:
            if done:
                break
            continue
        try:
            shown += os.read(master, 4096)
        except OSError:
            break
    return shown


def case_console_text():
    """A message that shows a non-ASCII folder: UTF-8 bytes on a pipe, the
    characters themselves on a console (the wide call; wine's console then
    writes them to its terminal in the terminal's UTF-8)."""
    need_prefix()
    with tempfile.TemporaryDirectory() as d:
        folder = windows_path(os.path.join(d, "B\u00e4renh\u00f6hle \u65e5"))
        line = ("nodeclaim: " + folder + "\\AUTONODE.DAT cannot be opened "
                "(3 - ").encode()
        r = nodeclaim_windows(["--dir", folder, "--list"], d)
        check(r.returncode == 1 and r.stderr.startswith(line),
              "redirected: %d %r" % (r.returncode, r.stderr))
        process, master = terminal_run(
            [win_program("nodeclaim"), "--dir", folder, "--list"], d,
            {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
        shown = drain(master, lambda: process.poll() is not None)
        os.close(master)
        process.wait(timeout=60)
        check(("B\u00e4renh\u00f6hle \u65e5").encode() in shown,
              "the console showed %r" % shown)


def ready_pids(report):
    """The command's and its parent's Windows process ids, once it is
    ready for console events."""
    deadline = time.monotonic() + 60
    while not os.path.exists(report + ".ready"):
        check(time.monotonic() < deadline, "the command never got ready")
        time.sleep(0.05)
    with open(report + ".ready") as f:
        words = f.read().split()
    return words[1], words[2]


def deliver(event, master, pids):
    """Ctrl-C as typed at the terminal; Ctrl-Break as the console delivers
    it, to each process of the console (no terminal key sends it, and wine's
    GenerateConsoleCtrlEvent refuses CTRL_BREAK_EVENT)."""
    if event == "c":
        os.write(master, b"\x03")
        return
    r = subprocess.run(["wine", win_program("win_console"), "ctrl", "break"]
                       + list(pids), env=wine_env(), capture_output=True,
                       timeout=60, stdin=subprocess.DEVNULL)
    check(r.returncode == 0, "Ctrl-Break not delivered: %d" % r.returncode)


STATUS_CONTROL_C_EXIT = 0xC000013A

# (event, what the command does with it, the command's and so nodeclaim's
# exit code)
EVENT_CASES = [
    ("c", ["end"], STATUS_CONTROL_C_EXIT),
    ("c", ["exit", "3"], 3),
    ("b", ["end"], STATUS_CONTROL_C_EXIT),
    ("b", ["exit", "4"], 4),
]


def case_renvola_events():
    """Ctrl-C and Ctrl-Break at a console reach renvola.exe stopped in its
    copy (the fault build's pause, which waits for the event): the original
    stays as it was, the work file goes, exit 255, as on Linux."""
    need_prefix()
    for event in ("c", "b"):
        with tempfile.TemporaryDirectory() as root:
            board = os.path.join(root, "board")
            os.mkdir(board)
            arrange_target(board)
            count = os.path.join(root, "count")
            exit_code = os.path.join(root, "exit")
            process, master = terminal_run(
                [win_program("win_console"), "run", windows_path(exit_code),
                 win_program("renvola_faults")], board,
                {"RENVOLA_FAULT_MODE": "pause", "RENVOLA_FAULT_ONLY": "Read",
                 "RENVOLA_FAULT_AT": "2",
                 "RENVOLA_FAULT_COUNT_FILE": windows_path(count)})

            def paused():
                try:
                    with open(count) as f:
                        return f.read().strip() == "%010d" % 2
                except OSError:
                    return False
            drain(master, paused)
            check(paused(), "renvola did not stop at its second read")
            check(os.path.exists(os.path.join(board, "QUORLEX.PAT")),
                  "no work file while paused")
            deliver(event, master, [started_pid(exit_code)])
            shown = drain(master, lambda: process.poll() is not None)
            os.close(master)
            check(process.wait(timeout=60) == 0, "renvola %s: run failed")
            with open(exit_code) as f:
                status = int(f.read(), 16)
            check(status == 255, "renvola %s: status %#x %r" % (
                event, status, shown))
            check(os.listdir(board) == ["QUORLEX.EXE"],
                  "renvola %s: left %s" % (event, os.listdir(board)))
            with open(os.path.join(board, "QUORLEX.EXE"), "rb") as f:
                check(f.read() == TARGET, "renvola %s: target changed" % event)


def case_nodeclaim_events():
    """Ctrl-C and Ctrl-Break at a console while nodeclaim.exe runs a
    command: the command gets the event once, from the console (nodeclaim
    sends it no second one); nodeclaim gives the node back after the
    command ended and exits with the command's code, STATUS_CONTROL_C_EXIT
    when the event ended it (read by a Windows parent: Linux sees only the
    low byte of a wine program's exit code)."""
    need_prefix()
    for event, behaviour, code in EVENT_CASES:
        what = "%s %s" % (event, " ".join(behaviour))
        with tempfile.TemporaryDirectory() as d:
            write(d, "AUTONODE.DAT", b"3" + b"1" * 249)
            report = os.path.join(d, "report")
            exit_code = os.path.join(d, "exit")
            process, master = terminal_run(
                [win_program("win_console"), "run", windows_path(exit_code),
                 win_program("nodeclaim"), win_program("win_console"),
                 "events", windows_path(report),
                 windows_path(os.path.join(d, "AUTONODE.DAT"))] + behaviour,
                d)
            pids = ready_pids(report)
            check(autonode(d)[:2] == b"33", "%s: no node held" % what)
            deliver(event, master, pids)
            drain(master, lambda: process.poll() is not None)
            os.close(master)
            check(process.wait(timeout=60) == 0, "%s: run failed" % what)
            with open(exit_code) as f:
                status = int(f.read(), 16)
            check(status == code, "%s: nodeclaim.exe ended with %#x, not %#x"
                  % (what, status, code))
            with open(report) as f:
                seen = f.read().split()
            check(seen[:3] == ["events", "1", event],
                  "%s: the command saw %s" % (what, seen))
            check(seen[3:] == ["node", "3"],
                  "%s: the node after the event: %s" % (what, seen))
            check(autonode(d) == b"3" + b"1" * 249,
                  "%s: node not given back %r" % (what, autonode(d)[:4]))

    # Without a command: Ctrl-C gives the node back and ends nodeclaim as
    # the default action would. (Ctrl-Break, like Ctrl-\ on Linux, is no
    # termination signal for it.)
    for event in ("c",):
        with tempfile.TemporaryDirectory() as d:
            write(d, "AUTONODE.DAT", b"3" + b"1" * 249)
            exit_code = os.path.join(d, "exit")
            process, master = terminal_run(
                [win_program("win_console"), "run", windows_path(exit_code),
                 win_program("nodeclaim")], d)
            pid = started_pid(exit_code)
            drain(master, lambda: autonode(d)[:2] == b"33")
            check(autonode(d)[:2] == b"33", "holder %s: no node held" % event)
            deliver(event, master, [pid])
            drain(master, lambda: process.poll() is not None)
            os.close(master)
            check(process.wait(timeout=60) == 0, "holder %s: run failed" % event)
            with open(exit_code) as f:
                status = int(f.read(), 16)
            check(status == STATUS_CONTROL_C_EXIT,
                  "holder %s: nodeclaim.exe ended with %#x" % (event, status))
            check(autonode(d) == b"3" + b"1" * 249,
                  "holder %s: node not given back %r" % (event, autonode(d)[:4]))


def case_face_events():
    """Ctrl-C and Ctrl-Break end a face add-on at a console with
    STATUS_CONTROL_C_EXIT, its claimed node given back first; with
    route_termination the event is noted and the session's end ends the
    process by it, the node given back by the exit chain."""
    need_prefix()
    for event in ("c", "b"):
        for mode in ("default", "route"):
            what = "%s %s" % (event, mode)
            with tempfile.TemporaryDirectory() as d:
                exit_code = os.path.join(d, "exit")
                process, master = terminal_run(
                    [win_program("win_console"), "run", windows_path(exit_code),
                     win_program("win_face"), mode], d)
                pid = started_pid(exit_code)
                ready = os.path.join(d, "READY")
                drain(master, lambda: os.path.exists(ready))
                check(os.path.exists(ready) and autonode(d)[:1] == b"3",
                      "%s: no node claimed" % what)
                deliver(event, master, [pid])
                drain(master, lambda: os.path.exists(exit_code))
                os.close(master)
                check(os.path.exists(exit_code),
                      "%s: win_face.exe did not end at the event" % what)
                check(process.wait(timeout=60) == 0, "%s: run failed" % what)
                with open(exit_code) as f:
                    status = int(f.read(), 16)
                check(status == STATUS_CONTROL_C_EXIT,
                      "%s: win_face.exe ended with %#x" % (what, status))
                check(autonode(d) == FREE, "%s: node not given back %r"
                      % (what, autonode(d)[:4]))


def started_pid(report):
    """The Windows process id of the program that win_console run started
    with report."""
    deadline = time.monotonic() + 60
    while not os.path.exists(report + ".pid"):
        check(time.monotonic() < deadline, "the program was not started")
        time.sleep(0.05)
    with open(report + ".pid") as f:
        return f.read().strip()


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    if argv[1] == "init":
        return init()
    if argv[1] == "end":
        return end()
    if argv[1] == "unit":
        return unit(argv[2], argv[3:])
    # The programs through wine, beside the Linux build's programs
    # (RENVOLA_LINUX_BUILD, which make windows-test sets); the sdk case
    # builds the add-on SDK zip (RENVOLA_WINDOWS_SDK, set there too) and
    # runs it beside a Linux nodeclaim.
    return script_support.run_cases(
        globals(), argv=argv[1:], usage=__doc__,
        properties={
            "LABELS": "client", "SKIP_RETURN_CODE": 77, "TIMEOUT": 300,
            "FIXTURES_REQUIRED": "wine_prefix",
            "ENVIRONMENT": ["RENVOLA_WINE_DIR=${CMAKE_BINARY_DIR}/wine",
                            "RENVOLA_WINDOWS_BUILD=${CMAKE_BINARY_DIR}"]})


if __name__ == "__main__":
    sys.exit(main(sys.argv))
