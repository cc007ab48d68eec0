#!/usr/bin/env python3
"""The Windows zip of `make windows-zip`, as a Windows user gets it.

Usage: zip_test.py BUILD_WINDOWS_DIR

On the Linux side: its name carries the CMake project's version, it holds
exactly the two programs, README-windows.txt, the manual pages as text and
the licence; every text has CR LF line ends and the programs are stripped.
Then, in a wine prefix of its own, the cmd lines of README-windows.txt
(the lines with a C:\\...> prompt) run as written in one interactive cmd,
with the board in C:\\BBS and the zip in C:\\Users\\sysop\\Downloads as the
text has them; the output lines the text shows under a command must come
out of it, and every command must end with status 0. Lines that cannot run
under wine are listed with the reason. Without wine the wine part is
skipped (exit 77), except under CI=true, where that is a failure.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_test  # noqa: E402  (the shared wine prefix helpers)
from script_support import Failure, check  # noqa: E402  (on wine_test's path)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OBJDUMP = "x86_64-w64-mingw32-objdump"
ENTRIES = ["renvola.exe", "nodeclaim.exe", "README-windows.txt",
           "renvola.txt", "nodeclaim.txt", "LICENSE.txt"]
TEXTS = ["README-windows.txt", "renvola.txt", "nodeclaim.txt", "LICENSE.txt"]
PROMPT = re.compile(r"^    ([A-Z]:\\[^>]*)> (.*)$")
# cmd lines of README-windows.txt that wine cannot run, and why.
NOT_RUN = {
    r"tar -xf renvola-2.0-windows-x64.zip -C C:\Renvola":
        "wine has no tar.exe; the test unpacks the zip into C:\\Renvola itself",
}
NOT_RUN_WITH = {
    "DOSBox.exe": "DOSBox for Windows is not installed under wine",
}


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(renvola VERSION ([0-9.]+)", f.read()).group(1)


def check_zip(build):
    version = project_version()
    name = "renvola-%s-windows-x64.zip" % version
    zips = sorted(n for n in os.listdir(build) if n.endswith(".zip"))
    check(zips == [name], "build-windows holds %s, not only %s" % (zips, name))
    path = os.path.join(build, name)
    with zipfile.ZipFile(path) as z:
        names = z.namelist()
        check(sorted(names) == sorted(ENTRIES), "the zip holds %s" % names)
        for text in TEXTS:
            data = z.read(text)
            check(data.endswith(b"\r\n"), "%s does not end with CR LF" % text)
            check(data.count(b"\n") == data.count(b"\r\n") == data.count(b"\r"),
                  "%s has line ends other than CR LF" % text)
            check(all(32 <= c < 127 or c in (9, 10, 13) for c in data),
                  "%s holds control or non-ASCII bytes (overstriking?)" % text)
        readme = z.read("README-windows.txt")
        with open(os.path.join(ROOT, "README-windows.txt"), "rb") as f:
            check(readme == f.read().replace(b"\n", b"\r\n"),
                  "README-windows.txt is not the source's text")
        with open(os.path.join(ROOT, "LICENSE"), "rb") as f:
            check(z.read("LICENSE.txt") == f.read().replace(b"\n", b"\r\n"),
                  "LICENSE.txt is not LICENSE")
        for page in ("renvola", "nodeclaim"):
            check(z.read(page + ".txt").startswith(page.upper().encode() + b"(1)"),
                  "%s.txt is not the manual page" % page)
        with tempfile.TemporaryDirectory() as d:
            for exe in ("renvola.exe", "nodeclaim.exe"):
                mine = os.path.join(d, exe)
                with open(mine, "wb") as f:
                    f.write(z.read(exe))
                check(z.read(exe)[:2] == b"MZ", "%s is no Windows program" % exe)
                symbols = subprocess.run([OBJDUMP, "-t", mine], check=True,
                                         capture_output=True, text=True).stdout
                sections = subprocess.run([OBJDUMP, "-h", mine], check=True,
                                          capture_output=True, text=True).stdout
                check("no symbols" in symbols and ".debug" not in sections,
                      "%s is not stripped" % exe)
    print("ok   %s: %s; CR LF texts, stripped programs" % (name, ", ".join(ENTRIES)))
    return path


def readme_commands():
    """(folder, command, output lines shown under it) for each cmd line."""
    with open(os.path.join(ROOT, "README-windows.txt")) as f:
        lines = f.read().split("\n")
    commands = []
    shows = False  # the indented lines right under a command are its output
    for line in lines:
        m = PROMPT.match(line)
        if m:
            commands.append((m.group(1), m.group(2), []))
            shows = True
        elif shows and line.startswith("    ") and line.strip():
            commands[-1][2].append(line[4:])
        else:
            shows = False
    return commands


def reason_not_run(command):
    if command in NOT_RUN:
        return NOT_RUN[command]
    for program, why in NOT_RUN_WITH.items():
        if program in command:
            return why
    return None


def run_session(prefix, commands):
    """The commands typed into one cmd; each one's output and status."""
    typed = []
    for folder, command, _ in commands:
        # Each command is typed in the folder its prompt shows.
        typed += ['cd /d "%s"' % folder, "echo ::cd", command,
                  "echo ::status %ERRORLEVEL%"]
    typed.append("exit")
    # From a file: wine's cmd loses what follows a cd /d when it reads a pipe.
    with tempfile.TemporaryFile() as keys:
        keys.write("\r\n".join(typed).encode() + b"\r\n")
        keys.seek(0)
        r = subprocess.run(["wine", "cmd"], stdin=keys, cwd=prefix,
                           env=wine_test.wine_env(), capture_output=True,
                           timeout=240)
    out = r.stdout.decode("latin-1").replace("\r\n", "\n")
    results = []
    for chunk in out.split("::cd\n")[1:]:
        m = re.search(r"::status (-?\d+)", chunk)
        check(m is not None, "no status in cmd's output: %r" % chunk)
        body = chunk[:m.start()]
        shown = [re.sub(r"^[A-Z]:\\[^>]*>", "", l) for l in body.split("\n")]
        results.append(([l for l in shown if l.strip()], int(m.group(1))))
    check(len(results) == len(commands),
          "cmd ran %d of %d commands; its output: %s" % (len(results), len(commands), out))
    return results


def run_batch(drive_c, batch):
    """Runs the commands in one cmd: status 0 each, and what the text shows."""
    if not batch:
        return 0
    for (folder, command, expect), (lines, status) in zip(batch, run_session(drive_c, batch)):
        check(status == 0, "%s> %s ended with status %d: %s" % (folder, command, status, lines))
        for e in expect:
            check(e in lines, "%s> %s did not show %r: %s" % (folder, command, e, lines))
    return len(batch)


def run_readme(zip_path):
    wine_test.need_wine()
    scratch = tempfile.mkdtemp(prefix="renvola-zip-")
    os.environ["RENVOLA_WINE_DIR"] = os.path.join(scratch, "wine")
    try:
        check(wine_test.init() == 0, "the wine prefix could not be made")
        drive_c = os.path.join(scratch, "wine", "prefix", "drive_c")
        downloads = os.path.join(drive_c, "users", "sysop", "Downloads")
        os.makedirs(downloads)
        shutil.copy(zip_path, downloads)
        board = os.path.join(drive_c, "BBS")
        os.makedirs(board)
        wine_test.arrange_target(board)

        commands = readme_commands()
        check(len(commands) >= 8, "README-windows.txt shows only %d cmd lines" % len(commands))
        ran = 0
        batch = []
        for folder, command, shown in commands + [(None, None, None)]:
            why = reason_not_run(command) if folder else None
            if folder and why is None:
                batch.append((folder, command, shown))
                continue
            ran += run_batch(drive_c, batch)
            batch = []
            if not folder:
                break
            print("not run: %s> %s (%s)" % (folder, command, why))
            if command.startswith("tar "):
                with zipfile.ZipFile(zip_path) as z:
                    z.extractall(os.path.join(drive_c, "Renvola"))

        with open(os.path.join(board, "QUORLEX.EXE"), "rb") as f:
            check(f.read() == wine_test.patched(wine_test.TARGET),
                  "README-windows.txt's renvola.exe did not patch C:\\BBS\\QUORLEX.EXE")
        with open(os.path.join(board, "QUORLEX.SAV"), "rb") as f:
            check(f.read() == wine_test.TARGET, "no backup QUORLEX.SAV")
        with open(os.path.join(board, "AUTONODE.DAT"), "rb") as f:
            check(f.read(250) == wine_test.FREE, "a node is still held after the commands")
        print("ok   %d cmd lines of README-windows.txt ran as written under wine" % ran)
    finally:
        wine_test.end()
        shutil.rmtree(scratch, ignore_errors=True)


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        zip_path = check_zip(os.path.abspath(argv[1]))
        run_readme(zip_path)
    except Failure as e:
        print("FAIL %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
