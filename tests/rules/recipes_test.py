#!/usr/bin/env python3
"""Every shell recipe of README.md, docs/ and the manual pages, run as
written (make recipes).

Usage: recipes_test.py [BUILD_DIR]     (build/ by default)

Each code block of those files (an indented block of Markdown, an .RS/.RE
or .nf/.fi block of a manual page) must be in the table RECIPES below:
either run here, or exempt with the reason. A block the table does not
know fails the test, so a recipe added to the documentation is run or
explicitly exempt. Running a block substitutes only the board's folder
(/srv/board, /path/to/board), the user (bbs) and the prefix (the programs
are taken from BUILD_DIR, and /usr/local/bin/nodeclaim is BUILD_DIR's);
the block's text is otherwise run as it stands, by sh (bash where the
text is bash).

The apt-get lines, the systemd unit's user and the package installation
need root: without it those parts are skipped with a message, except under
CI=true, where that is a failure; so is a missing dosbox or systemd-analyze.
"""

import glob
import os
import pwd
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "support"))
from script_support import Failure, Skip, check  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
CI = os.environ.get("CI") == "true"
FREE = b"1" * 250
SEARCH = bytes([1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x6C, 0x07])
USER = "rvrecipe"  # the user the systemd unit's User=bbs becomes


def need_root(what):
    if os.geteuid() != 0:
        raise Skip("%s needs root" % what)


def need(program, package):
    if shutil.which(program) is None:
        raise Skip("%s is not installed (Debian: %s)" % (program, package))


# --- the code blocks of the documentation ---

def markdown_blocks(path):
    """The code blocks of a Markdown file: indented ones (a block starts
    after a blank line with four spaces), and fenced ones except C++ (the
    guide's C++ is the snippets' and examples' text, which
    tests/rules/addons_guide_test.py builds and runs)."""
    blocks, current, previous, fence = [], None, "", None
    for line in open(path, encoding="utf-8").read().split("\n") + [""]:
        if fence is not None:
            if line.startswith("```"):
                if fence[0] != "cpp":
                    blocks.append("\n".join(fence[1]))
                fence = None
            else:
                fence[1].append(line)
            continue
        if current is None and line.startswith("```"):
            fence = (line[3:].strip(), [])
            continue
        if current is not None and (line.startswith("    ") or line == ""):
            current.append(line[4:])
            continue
        if current is not None:
            while current and current[-1] == "":
                current.pop()
            blocks.append("\n".join(current))
            current = None
        if line.startswith("    ") and previous == "":
            current = [line[4:]]
        previous = line
    return blocks


def troff_text(line):
    return (line.replace("\\-", "-").replace("\\e", "\\").replace("\\(aq", "'")
            .replace("\\&", ""))


def man_blocks(path):
    """The .RS/.RE blocks of a manual page, as text."""
    blocks, current = [], None
    for line in open(path, encoding="utf-8").read().split("\n"):
        if line == ".RS":
            current = []
        elif line == ".RE" and current is not None:
            blocks.append("\n".join(current))
            current = None
        elif current is not None and not line.startswith("."):
            current.append(troff_text(line))
    return blocks


def all_blocks():
    found = []
    for path in ["README.md"] + sorted(os.path.relpath(p, ROOT) for p in
                                       glob.glob(os.path.join(ROOT, "docs", "*.md"))):
        found += [(path, b) for b in markdown_blocks(os.path.join(ROOT, path))]
    for path in sorted(glob.glob(os.path.join(ROOT, "man", "*.1"))):
        found += [(os.path.relpath(path, ROOT), b) for b in man_blocks(path)]
    return found


# --- running a block ---

# Every scratch folder of the run lies in one, removed at the end.
TOP = tempfile.mkdtemp(prefix="renvola-recipes-")
os.chmod(TOP, 0o755)


def scratch(name):
    d = tempfile.mkdtemp(prefix="%s-" % name, dir=TOP)
    os.chmod(d, 0o755)
    return d


def substitute(text, board, nodeclaim=os.path.join(BUILD, "nodeclaim")):
    text = text.replace("/usr/local/bin/nodeclaim", nodeclaim)
    for folder in ("/srv/board", "/path/to/board"):
        text = text.replace(folder, board)
    return text.replace("User=bbs", "User=" + USER).replace("Group=bbs", "Group=" + USER)


def environment(home):
    env = dict(os.environ)
    env["PATH"] = BUILD + os.pathsep + env["PATH"]
    env["HOME"] = home
    env.pop("DISPLAY", None)
    return env


def run(text, cwd, shell="sh", timeout=120, env=None):
    """Runs text in a process group of its own; a recipe that outlives the
    timeout (a DOSBox left at its prompt) is ended with its whole group."""
    p = subprocess.Popen([shell, "-c", text], cwd=cwd, env=env or environment(cwd),
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         stdin=subprocess.DEVNULL, start_new_session=True)
    try:
        out, err = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.communicate()
        raise
    return subprocess.CompletedProcess(p.args, p.returncode, out, err)


def ok(r, what):
    check(r.returncode == 0, "%s ended with %d:\n%s%s" % (what, r.returncode, r.stdout, r.stderr))
    return r


def autonode(board):
    with open(os.path.join(board, "AUTONODE.DAT"), "rb") as f:
        return f.read(250)


def board_with_executable():
    board = scratch("board")
    data = bytearray(os.urandom(40000))
    data[100:112] = SEARCH
    with open(os.path.join(board, "QUORLEX.EXE"), "wb") as f:
        f.write(bytes(data))
    return board


def dos_board(start_bat, record):
    """A board folder for DOSBox: START.BAT is the docs' one with its last
    line (the board's own start) replaced by record, which leaves a trace
    of %QXNODEID%."""
    board = scratch("dosbox")
    lines = start_bat.split("\n")[:-1] + [record]
    with open(os.path.join(board, "START.BAT"), "w", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")
    os.chmod(board, 0o777)
    return board


def start_bat():
    for path, block in all_blocks():
        if path == "docs/nodes.md" and block.startswith("@ECHO OFF"):
            check("%QXNODEID%" in block, "docs/nodes.md's START.BAT does not read %QXNODEID%")
            return block
    raise Failure("docs/nodes.md shows no START.BAT")


def run_dosbox_line(text):
    """A single DOSBox session under nodeclaim: it must end by itself, on
    node 1 handed in as QXNODEID, and leave every node free."""
    need("dosbox", "dosbox")
    board = dos_board(start_bat(), "ECHO %QXNODEID%> NODE.TXT")
    env = environment(board)
    env["SDL_VIDEODRIVER"] = "dummy"
    ok(run(substitute(text, board), board, timeout=60, env=env), "the DOSBox line")
    with open(os.path.join(board, "NODE.TXT")) as f:
        check(f.read().strip() == "1", "START.BAT did not see QXNODEID=1")
    check(autonode(board) == FREE, "a node is still held after DOSBox ended")
    shutil.rmtree(board)


# --- the recipes ---

def make_lines(text):
    """make TARGET lines: run by .ci/run (itself or as a prerequisite), or
    run here when CI does not."""
    ci_targets = ci_make_targets()
    for line in text.split("\n"):
        command = line.split("#")[0].strip()
        if not command.startswith("make"):
            continue
        words = shlex.split(command)
        target = words[1] if len(words) > 1 else "all"
        if target in RUN_HERE:
            RUN_HERE[target](words)
        else:
            check(target in ci_targets, "`%s` is run neither by .ci/run nor here" % command)


def ci_make_targets():
    with open(os.path.join(ROOT, ".ci", "run")) as f:
        targets = re.findall(r"^make (\S+)", f.read(), re.M)
    # A target runs its prerequisites and the targets its recipe hands to
    # $(MAKE) (windows-test runs windows-sdk-zip so).
    rules, rule = {}, None
    with open(os.path.join(ROOT, "Makefile")) as f:
        for line in f.read().split("\n"):
            head = re.fullmatch(r"([a-z-]+):([^=]*)", line)
            if head:
                rule = head.group(1)
                rules[rule] = head.group(2).split()
            elif line.startswith("\t") and rule:
                for called in re.findall(r"\$\(MAKE\)((?:\s+[a-z][a-z-]*)+)", line):
                    rules[rule] += called.split()
            elif not line.startswith("\t"):
                rule = None
    pending, seen = list(targets) + ["all"], set()
    while pending:
        t = pending.pop()
        if t not in seen:
            seen.add(t)
            pending += rules.get(t, [])
    return seen


def make_demo(words):
    ok(subprocess.run(words, cwd=ROOT, capture_output=True, text=True, timeout=600),
       "make demo")


def make_install(words):
    # make install PREFIX=$HOME/.local, then make uninstall with the same
    # PREFIX: every file comes and goes again.
    home = scratch("home")
    env = environment(home)
    for target in ("install", "uninstall"):
        line = " ".join(["make", target] + words[2:])
        ok(run(line, ROOT, env=env, timeout=600), line)
        if target == "install":
            check(os.path.isfile(os.path.join(home, ".local", "bin", "nodeclaim")),
                  "make install put no bin/nodeclaim under $HOME/.local")
    left = [os.path.join(d, f) for d, _, files in os.walk(os.path.join(home, ".local"))
            for f in files]
    check(not left, "make uninstall left %s" % left)
    shutil.rmtree(home)


RUN_HERE = {"demo": make_demo, "install": make_install, "uninstall": lambda words: None}


def stubs():
    """A folder with sudo (which runs its command, as root here) and id
    (which says uid 1000): the set-up line as an ordinary user sees it."""
    d = scratch("stubs")
    with open(os.path.join(d, "sudo"), "w") as f:
        f.write('#!/bin/sh\necho "$*" >>"%s/sudo.log"\nexec "$@"\n' % d)
    with open(os.path.join(d, "id"), "w") as f:
        f.write('#!/bin/sh\n[ "$1" = -u ] && { echo 1000; exit 0; }\nexec /usr/bin/id "$@"\n')
    for name in ("sudo", "id"):
        os.chmod(os.path.join(d, name), 0o755)
    return d


def apt_lines(text, as_root=True):
    """apt-get lines, as root (unless they are written for sudo) and through
    sudo; nothing may be asked."""
    need_root("the apt-get lines")
    cwd = scratch("apt")
    env = environment(cwd)
    env.pop("DEBIAN_FRONTEND", None)
    if as_root:
        ok(run(text, cwd, shell="bash", env=env, timeout=1200), "as root: " + text)
    fake = stubs()
    env["PATH"] = fake + os.pathsep + env["PATH"]
    ok(run(text, cwd, shell="bash", env=env, timeout=1200), "with sudo: " + text)
    with open(os.path.join(fake, "sudo.log")) as f:
        calls = f.read()
    check("apt-get" in calls, "with sudo, apt-get did not run through sudo: %r" % calls)
    shutil.rmtree(fake)


def readme_setup(text):
    check("apt-get update" in text and "-y" in text and "DEBIAN_FRONTEND=noninteractive" in text,
          "the set-up line lacks the update, -y or the non-interactive front end")
    apt_lines(text)


def readme_install(text):
    # make install/uninstall here; make deb in CI; then the packages that
    # make deb made, installed through sudo as written, and removed.
    make_lines(text)
    line = [l for l in text.split("\n") if l.startswith("sudo apt-get install")][0]
    need_root("installing the packages")
    if not glob.glob(os.path.join(ROOT, "build-deb", "package", "*.deb")):
        raise Skip("no packages in build-deb/package (make deb runs before make recipes in CI)")
    before = {p for p in ("renvola", "librenvola-dev", "librenvola2")
              if subprocess.run(["dpkg", "-s", p], capture_output=True).returncode == 0}
    fake = stubs()
    env = environment(ROOT)
    env["PATH"] = fake + os.pathsep + env["PATH"]
    env["DEBIAN_FRONTEND"] = "noninteractive"
    try:
        ok(run(line.split("#")[0], ROOT, env=env, timeout=600), line)
        check(os.path.isfile("/usr/share/doc/librenvola-dev/examples/addon.cc") and
              os.path.isfile("/usr/bin/nodeclaim"), "the packages did not install both parts")
    finally:
        for p in ("renvola", "librenvola-dev", "librenvola2"):
            if p not in before:
                subprocess.run(["dpkg", "-r", p], capture_output=True)
        shutil.rmtree(fake)


def readme_patch(text):
    board = board_with_executable()
    r = ok(run(substitute(text, board), board), "cd; renvola")
    check("QUORLEX.EXE has been successfully patched." in r.stdout, "renvola said: " + r.stdout)
    shutil.rmtree(board)


PLAIN_PREFIX = {}


def readme_cmake(text):
    # From a copy of the tree, installed under a prefix of this run.
    src = scratch("cmake")
    subprocess.run("tar -C '%s' --exclude=./.git --exclude='./build*' --exclude=./demo "
                   "-cf - . | tar -C '%s' -xf -" % (ROOT, src), shell=True, check=True)
    prefix = os.path.join(src, "prefix")
    env = environment(src)
    env["CMAKE_BUILD_PARALLEL_LEVEL"] = os.environ.get("JOBS", "8")
    ok(run(text.replace("/usr/local", prefix), src, env=env, timeout=1200), "the plain CMake lines")
    check(os.path.isfile(os.path.join(prefix, "lib", "pkgconfig", "renvola.pc")),
          "the plain CMake install holds no renvola.pc")
    PLAIN_PREFIX["prefix"] = prefix
    PLAIN_PREFIX["src"] = src


def readme_pkg_config(text):
    check("prefix" in PLAIN_PREFIX, "the plain CMake install did not run first")
    addon = scratch("addon")
    shutil.copy(os.path.join(ROOT, "examples", "addon.cc"), os.path.join(addon, "my_addon.cc"))
    env = environment(addon)
    env["PKG_CONFIG_PATH"] = os.path.join(PLAIN_PREFIX["prefix"], "lib", "pkgconfig")
    ok(run(text, addon, env=env), text)
    r = ok(run("./a.out", addon), "the add-on built with pkg-config")
    check("Visit 1 recorded" in r.stdout, "the add-on said: " + r.stdout)
    shutil.rmtree(addon)
    shutil.rmtree(PLAIN_PREFIX["src"])


def readme_user_prefix(text):
    """The lines for a user prefix: after make install PREFIX=$HOME/.local,
    they build an add-on through pkg-config as written, which runs; then
    make uninstall takes the install back."""
    home = scratch("home")
    env = environment(home)
    ok(run("make install PREFIX=$HOME/.local", ROOT, env=env, timeout=600),
       "make install PREFIX=$HOME/.local")
    try:
        addon = scratch("addon")
        shutil.copy(os.path.join(ROOT, "examples", "addon.cc"),
                    os.path.join(addon, "my_addon.cc"))
        env = environment(home)
        env.pop("PKG_CONFIG_PATH", None)
        ok(run(text, addon, env=env), text)
        r = ok(run("./a.out", addon), "the add-on built against $HOME/.local")
        check("Visit 1 recorded" in r.stdout, "the add-on said: " + r.stdout)
        shutil.rmtree(addon)
    finally:
        ok(run("make uninstall PREFIX=$HOME/.local", ROOT, env=environment(home),
               timeout=600), "make uninstall PREFIX=$HOME/.local")
    shutil.rmtree(home)


def readme_find_package(text):
    # The CMake lines of an add-on: examples/CMakeLists.txt has them, and
    # tests/packaging/package_test.sh builds it against every install.
    with open(os.path.join(ROOT, "examples", "CMakeLists.txt")) as f:
        example = f.read()
    for line in text.split("\n"):
        check(line.replace("my_addon", "addon") in example,
              "examples/CMakeLists.txt does not have: " + line)


def readme_windows(text):
    apt_lines(text.split("\n")[0], as_root=False)
    make_lines(text)


def nodes_loop(text):
    """The shell loop with N=2: sessions end by themselves and start again,
    and a SIGTERM to the script ends all of them, the script last, with
    every node free by then."""
    need("dosbox", "dosbox")
    board = dos_board(start_bat(), "ECHO %QXNODEID%>> RUNS.TXT")
    script = os.path.join(board, "sessions.sh")
    with open(script, "w") as f:
        f.write(substitute(text, board) + "\n")
    p = subprocess.Popen(["sh", script, "2"], cwd=board, env=environment(board),
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, start_new_session=True)
    runs = []
    try:
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline:
            try:
                with open(os.path.join(board, "RUNS.TXT")) as f:
                    runs = f.read().split()
            except FileNotFoundError:
                pass
            if runs.count("1") >= 2 and runs.count("2") >= 2:
                break
            time.sleep(0.2)
        check(runs.count("1") >= 2 and runs.count("2") >= 2,
              "the sessions on nodes 1 and 2 did not each end and start again: %s" % runs)
        check(set(runs) <= {"1", "2"}, "sessions ran on other nodes than 1 and 2: %s" % runs)
        p.send_signal(signal.SIGTERM)
        check(p.wait(timeout=60) == 0, "the script ended with %d" % p.returncode)
    finally:
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
    check(autonode(board) == FREE, "nodes still held after the script ended")
    shutil.rmtree(board)


def user_for_unit():
    need_root("the systemd unit's user")
    try:
        pwd.getpwnam(USER)
        return False
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--user-group",
                        "--shell", "/usr/sbin/nologin", USER], check=True)
        return True


def nodes_unit(text):
    """systemd-analyze verify on the unit, then its ExecStart line run as
    its user, with its Environment and UMask."""
    need("systemd-analyze", "systemd")
    need("dosbox", "dosbox")
    made = user_for_unit()
    try:
        board = dos_board(start_bat(), "ECHO %QXNODEID%> NODE.TXT")
        # Installed where the unit's user can run it, as /usr/local/bin is:
        # the build may lie in a folder only its owner can enter.
        installed = os.path.join(scratch("bin"), "nodeclaim")
        shutil.copy2(os.path.join(BUILD, "nodeclaim"), installed)
        lines = substitute(text, board, installed).split("\n")
        check(lines[0].startswith("# /etc/systemd/system/"), "the unit does not say where it goes")
        unit = os.path.join(board, os.path.basename(lines[0][2:]))
        with open(unit, "w") as f:
            f.write("\n".join(lines[1:]) + "\n")
        r = subprocess.run(["systemd-analyze", "verify", unit], capture_output=True, text=True,
                           timeout=60)
        check(r.returncode == 0 and not r.stdout.strip() and not r.stderr.strip(),
              "systemd-analyze verify: %s%s" % (r.stdout, r.stderr))
        joined = "\n".join(lines[1:]).replace("\\\n", " ")
        settings = dict(re.findall(r"^(\w+)=(.*)$", joined, re.M))
        env = environment(board)
        for assignment in shlex.split(settings.get("Environment", "")):
            key, value = assignment.split("=", 1)
            env[key] = value
        umask = int(settings["UMask"], 8)
        as_user = "exec runuser -u %s -- sh -c %s" % (
            shlex.quote(settings["User"]),
            shlex.quote("umask %o; exec %s" % (umask, settings["ExecStart"])))
        ok(run(as_user, board, timeout=60, env=env), "the unit's ExecStart")
        with open(os.path.join(board, "NODE.TXT")) as f:
            check(f.read().strip() == "1", "START.BAT did not see QXNODEID=1")
        check(autonode(board) == FREE, "a node is still held after the session ended")
        check(os.stat(os.path.join(board, "AUTONODE.DAT")).st_mode & 0o777 == 0o664,
              "the unit's node file is not group-writable (UMask)")
        shutil.rmtree(board)
    finally:
        if made:
            subprocess.run(["userdel", USER], check=True)


class Holders:
    """nodeclaim without a command, holding nodes until closed."""

    def __init__(self, board, count):
        self.processes = []
        for _ in range(count):
            p = subprocess.Popen([os.path.join(BUILD, "nodeclaim"), "--dir", board],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            p.stdout.readline()
            self.processes.append(p)

    def close(self):
        for p in self.processes:
            p.stdin.close()
            p.wait(timeout=30)


def stale_board(stale, reserved=()):
    board = scratch("nodes")
    data = bytearray(FREE)
    for n in stale:
        data[n - 1] = ord("3")
    for n in reserved:
        data[n - 1] = ord("0")
    with open(os.path.join(board, "AUTONODE.DAT"), "wb") as f:
        f.write(bytes(data))
    return board


LISTED = {}


def nodes_list_shown(text):
    """The --list shown: the state it shows (1, 2 live; 5 stale; 9
    reserved) lists exactly so."""
    lines = text.split("\n")
    check(lines[0].startswith("$ "), "the --list example shows no command")
    board = stale_board([5], reserved=[9])
    holders = Holders(board, 2)
    try:
        r = ok(run(substitute(lines[0][2:], board), board), lines[0])
        check(r.stdout.split("\n")[:-1] == lines[1:],
              "--list printed %r, the page shows %r" % (r.stdout, lines[1:]))
    finally:
        holders.close()
    LISTED["board"] = board


def nodes_free(text):
    board = LISTED.pop("board")
    ok(run(substitute(text, board), board), text)
    check(autonode(board)[4:5] == b"1", "--free 5 did not free the stale node 5")
    shutil.rmtree(board)


def nodes_free_all_stale(text):
    board = stale_board([3, 7, 250])
    holder = Holders(board, 1)
    try:
        ok(run(substitute(text, board), board), "the stale-node loop")
        state = autonode(board)
        check(state[2:3] + state[6:7] + state[249:250] == b"111", "stale nodes left: %r" % state)
        check(state[0:1] == b"3", "the loop freed the live node 1")
    finally:
        holder.close()
    shutil.rmtree(board)


def man_coproc(text):
    board = scratch("coproc")
    r = ok(run(text, board, shell="bash"), "the coproc recipe")
    check(autonode(board) == FREE, "the coproc recipe left its node held")
    check(r.stderr == "", "the coproc recipe said: " + r.stderr)
    shutil.rmtree(board)


def man_startnode(text):
    board = scratch("startnode")
    with open(os.path.join(board, "startnode.sh"), "w") as f:
        f.write('#!/bin/sh\necho "$QXNODEID $NODEID" >started\n')
    os.chmod(os.path.join(board, "startnode.sh"), 0o755)
    ok(run(text, board), text)
    with open(os.path.join(board, "started")) as f:
        check(f.read() == "1 1\n", "startnode.sh did not get node 1")
    check(autonode(board) == FREE, "the node is still held")
    shutil.rmtree(board)


def man_list_free(text):
    board = stale_board([3])
    ok(run(text, board), text)
    check(autonode(board) == FREE, "--free 3 did not free stale node 3")
    shutil.rmtree(board)


def error_log_sample(text):
    lines = text.split("\n")
    check(len(lines) == 8 and lines[0] == "-" * 78, "the page's ERROR.LOG entry is not 8 lines")
    with open(os.path.join(ROOT, "README.md")) as f:
        check("An `ERROR.LOG` entry is eight CR LF lines" in f.read(),
              "README.md does not say an entry is eight lines")


def distributed(text):
    with open(os.path.join(ROOT, "docs", "distributed.md")) as f:
        check("the\ntests do not run them as written" in f.read(),
              "docs/distributed.md does not say its recipes are not run")
    raise Skip("a network filesystem recipe (docs/distributed.md says so)")


def exempt(why):
    def handler(text):
        raise Skip(why)
    return handler


# (file, the block's first line, handler). Order matters where a handler
# uses what an earlier one left (the plain CMake install, the --list board).
RECIPES = [
    ("README.md", r"s=\$\(\[ \"\$\(id -u\)\" -eq 0 \] \|\| echo sudo\)", readme_setup),
    ("README.md", r"make demo ", make_lines),
    ("README.md", r"cd /path/to/board$", readme_patch),
    ("README.md", r"\(empty line\)$", exempt("the console output, not a command")),
    ("README.md", r"nodeclaim \[--dir DIR\] COMMAND", exempt(
        "the synopsis, with placeholders; its forms run in the recipes below")),
    ("README.md", r"make install PREFIX=\$HOME/\.local ", readme_install),
    ("README.md", r"cmake -S \. -B build ", readme_cmake),
    ("README.md", r"find_package\(Renvola", readme_find_package),
    ("README.md", r"g\+\+ -std=c\+\+17 my_addon\.cc", readme_pkg_config),
    ("README.md", r"export PKG_CONFIG_PATH=\$HOME/\.local/lib/pkgconfig$", readme_user_prefix),
    ("README.md", r"sudo apt-get install -y g\+\+-mingw", readme_windows),
    ("docs/distributed.md", r".", distributed),
    ("docs/nodes.md", r"nodeclaim --dir /srv/board -- dosbox \\$", run_dosbox_line),
    ("docs/nodes.md", r"@ECHO OFF$", exempt(
        "the board's own START.BAT, a DOS batch file; the DOSBox recipes run it with its last "
        "line (the board's start) replaced by one that records %QXNODEID%")),
    ("docs/nodes.md", r"#!/bin/sh$", nodes_loop),
    ("docs/nodes.md", r"# /etc/systemd/system/board-session@\.service$", nodes_unit),
    ("docs/nodes.md", r"systemctl daemon-reload$", exempt(
        "needs systemd as PID 1; the unit is verified and its ExecStart run")),
    ("docs/nodes.md", r"\$ nodeclaim --dir /srv/board --list$", nodes_list_shown),
    ("docs/nodes.md", r"nodeclaim --dir /srv/board --free 5$", nodes_free),
    ("docs/nodes.md", r"nodeclaim --dir /srv/board --list \|$", nodes_free_all_stale),
    ("man/nodeclaim.1", r"nodeclaim --dir /srv/board -- dosbox -c \"SET QXNODEID=\{node\}\" \.\.\.$",
     exempt("elided (...); the whole line is under EXAMPLES")),
    ("man/nodeclaim.1", r"coproc CLAIM", man_coproc),
    ("man/nodeclaim.1", r"nodeclaim \./startnode\.sh$", man_startnode),
    ("man/nodeclaim.1", r"nodeclaim --dir /srv/board -- dosbox -c \"SET QXNODEID=\{node\}\" \\$",
     run_dosbox_line),
    ("man/nodeclaim.1", r"nodeclaim --list$", man_list_free),
    ("man/renvola.1", r"01 00 00 00 00 00 00 00 00 00 (6C|85) 07$", exempt("a byte sequence")),
    ("man/renvola.1", r"-{78}$", error_log_sample),
]


def man_footers():
    """Both pages' footers: "Renvola" with the CMake project's version, and
    the date of CHANGELOG.md's newest release; the programs' banner keeps
    its v2.00."""
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        version = re.search(r"project\(renvola VERSION ([0-9.]+)", f.read()).group(1)
    with open(os.path.join(ROOT, "CHANGELOG.md")) as f:
        date = re.search(r"^## \[[0-9.]+\] - ([0-9-]+)$", f.read(), re.M).group(1)
    for page in ("renvola", "nodeclaim"):
        with open(os.path.join(ROOT, "man", page + ".1")) as f:
            th = f.readline().strip()
        want = '.TH %s 1 "%s" "Renvola %s" "User Commands"' % (page.upper(), date, version)
        check(th == want, "man/%s.1 starts %r, not %r" % (page, th, want))
    with open(os.path.join(ROOT, "README.md")) as f:
        check("    Renvola v2.00 - Patch Utility for Quorlex! v4\n" in f.read(),
              "README.md's banner line is not v2.00")


def main():
    try:
        man_footers()
        print("ok   the manual pages' footers, the banner")
    except Failure as e:
        print("FAIL %s" % e)
        return 1
    blocks = all_blocks()
    matched = {}
    for i, (path, block) in enumerate(blocks):
        first = block.split("\n")[0]
        hits = [j for j, (p, pattern, _) in enumerate(RECIPES)
                if p == path and re.match(pattern, first)]
        if len(hits) != 1:
            print("FAIL %s: a block the table %s: %r" % (
                path, "does not know" if not hits else "knows twice", first))
            return 1
        matched.setdefault(hits[0], []).append(i)
    unused = [RECIPES[j][:2] for j in range(len(RECIPES)) if j not in matched]
    if unused:
        print("FAIL the table names blocks the documentation no longer has: %s" % unused)
        return 1

    failed = skipped = 0
    for j, (path, pattern, handler) in enumerate(RECIPES):
        for i in matched[j]:
            block = blocks[i][1]
            name = "%s: %s" % (path, block.split("\n")[0][:60])
            started = time.monotonic()
            try:
                handler(block)
                print("ok   %s (%.1f s)" % (name, time.monotonic() - started))
            except Skip as e:
                if handler.__name__ == "handler" or handler is distributed:
                    print("not run: %s (%s)" % (name, e))
                else:
                    skipped += 1
                    print("SKIP %s: %s" % (name, e))
            except (Failure, subprocess.TimeoutExpired, OSError) as e:
                failed += 1
                print("FAIL %s: %s" % (name, e))
    if failed or (skipped and CI):
        return 1
    return 0


if __name__ == "__main__":
    try:
        status = main()
    finally:
        shutil.rmtree(TOP, ignore_errors=True)
    sys.exit(status)
