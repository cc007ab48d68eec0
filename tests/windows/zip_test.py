#!/usr/bin/env python3
"""The Windows zip of `make windows-zip`, as a Windows user gets it.

Usage: zip_test.py BUILD_WINDOWS_DIR

On the Linux side: its name carries the CMake project's version, it holds
exactly the two programs, README-windows.txt, the manual pages as text and
the licence; every text has CR LF line ends and the programs are stripped.
The add-on SDK's zip beside it (make windows-sdk-zip): its versioned name,
the guide, README.txt naming the compiler and its version, CR LF in the
texts for reading and LF in the sources; neither zip target removes the
other's zip; the README.txt's plain compiler line, run as written in the
unpacked SDK, makes a program that runs under wine with no DLL beside it.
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


def sdk_name():
    return "renvola-sdk-%s-windows-x64" % project_version()


def check_zip(build):
    version = project_version()
    name = "renvola-%s-windows-x64.zip" % version
    zips = sorted(n for n in os.listdir(build) if n.endswith(".zip"))
    check(zips == sorted([name, sdk_name() + ".zip"]),
          "build-windows holds %s, not %s and the SDK's %s.zip" % (zips, name, sdk_name()))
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


# The SDK's texts for reading, CR LF; what a compiler or CMake reads keeps LF.
SDK_TEXTS = ["README.txt", "LICENSE", "CHANGELOG.md", "docs/addons.md"]


def check_sdk_zip(build):
    """The add-on SDK zip: its name and one folder of that name, the guide
    and examples/, README.txt naming the compiler with its version, CR LF
    in the texts for reading and LF in the sources."""
    path = os.path.join(build, sdk_name() + ".zip")
    with zipfile.ZipFile(path) as z:
        names = z.namelist()
        check({n.split("/")[0] for n in names} == {sdk_name()},
              "the SDK zip is not one folder %s: %s" % (sdk_name(), names[:5]))
        inside = {n[len(sdk_name()) + 1:] for n in names}
        check(not [n for n in inside if "installed-files" in n],
              "the SDK zip holds make install's record")
        for f in SDK_TEXTS + ["lib/librenvola.a", "include/renvola/version.h",
                              "include/renvola/addon/session.h",
                              "examples/face_addon.cc", "examples/CMakeLists.txt",
                              "cmake/mingw-w64-x86_64.cmake"]:
            check(f in inside, "the SDK zip lacks %s" % f)
        for f in os.listdir(os.path.join(ROOT, "docs", "snippets")):
            check("docs/snippets/" + f in inside, "the SDK zip lacks docs/snippets/%s" % f)
        for f in sorted(inside):
            if not f or f.endswith("/") or f == "lib/librenvola.a":
                continue
            data = z.read(sdk_name() + "/" + f)
            if f in SDK_TEXTS:
                check(data.endswith(b"\r\n") and
                      data.count(b"\n") == data.count(b"\r\n") == data.count(b"\r"),
                      "the SDK's %s has line ends other than CR LF" % f)
            else:
                check(b"\r" not in data, "the SDK's %s has CR LF line ends" % f)
        with open(os.path.join(ROOT, "LICENSE"), "rb") as f:
            check(z.read(sdk_name() + "/LICENSE") == f.read().replace(b"\n", b"\r\n"),
                  "the SDK's LICENSE is not LICENSE")
        readme = z.read(sdk_name() + "/README.txt").decode("ascii")
    check(re.search(r"GCC [0-9]+\.[0-9]+\.[0-9]+ with mingw-w64 [0-9]+\.[0-9]+\.[0-9]+", readme),
          "the SDK's README.txt names no compiler version: %s" % readme[:400])
    print("ok   %s.zip: one folder, the guide, CR LF texts, LF sources, the compiler named"
          % sdk_name())
    return path, readme


def sdk_compile_line(readme):
    """The plain compiler line of the SDK's README.txt."""
    lines = [l.strip() for l in readme.split("\r\n")
             if l.strip().startswith("x86_64-w64-mingw32-g++")]
    check(len(lines) == 1, "the SDK's README.txt shows %d compiler lines" % len(lines))
    return lines[0]


def run_sdk_line(sdk_zip, readme):
    """The README's compiler line run as written in the unpacked SDK; the
    program it makes runs under wine on its own (no DLL beside it): the
    face example claims node 1 and gives it back."""
    wine_test.need_wine()
    line = sdk_compile_line(readme)
    scratch = tempfile.mkdtemp(prefix="renvola-sdk-")
    os.environ["RENVOLA_WINE_DIR"] = os.path.join(scratch, "wine")
    try:
        with zipfile.ZipFile(sdk_zip) as z:
            z.extractall(scratch)
        sdk = os.path.join(scratch, sdk_name())
        r = subprocess.run(["sh", "-c", line], cwd=sdk, capture_output=True, text=True,
                           timeout=280)
        check(r.returncode == 0, "%s: %s%s" % (line, r.stdout, r.stderr))
        check(wine_test.init() == 0, "the wine prefix could not be made")
        board = os.path.join(scratch, "board")
        os.mkdir(board)
        shutil.copy(os.path.join(sdk, "face_addon.exe"), board)
        r = subprocess.run(["wine", "face_addon.exe"], cwd=board, env=wine_test.wine_env(),
                           capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
        out = r.stdout.decode("latin-1").replace("\r", "")
        check(r.returncode == 0 and out.startswith("Node 1 (claimed)\n"),
              "face_addon.exe from the README's line: status %d, %r %r"
              % (r.returncode, out, r.stderr[-300:]))
        with open(os.path.join(board, "AUTONODE.DAT"), "rb") as f:
            check(f.read(250) == wine_test.FREE, "face_addon.exe left its node held")
        print("ok   the SDK's compiler line, as written: %s; the program runs under wine" % line)
    finally:
        wine_test.end()
        shutil.rmtree(scratch, ignore_errors=True)


def check_own_zip_only(build):
    """Each zip target replaces its own zip and leaves the other's."""
    program = os.path.join(build, "renvola-%s-windows-x64.zip" % project_version())
    sdk = os.path.join(build, sdk_name() + ".zip")
    for script, args, other in (
            ("windows_zip.sh", ["x86_64-w64-mingw32-strip"], sdk),
            ("windows_sdk_zip.sh", ["x86_64-w64-mingw32-g++-posix"], program)):
        with open(other, "rb") as f:
            before = f.read()
        r = subprocess.run(["sh", os.path.join(ROOT, "cmake", script), build] + args,
                           capture_output=True, text=True, timeout=280)
        check(r.returncode == 0, "cmake/%s: %s" % (script, r.stderr))
        check(os.path.isfile(other), "cmake/%s removed %s" % (script, os.path.basename(other)))
        with open(other, "rb") as f:
            check(f.read() == before, "cmake/%s changed %s" % (script, os.path.basename(other)))
    print("ok   each zip target replaces only its own zip")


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
        build = os.path.abspath(argv[1])
        zip_path = check_zip(build)
        sdk_zip, sdk_readme = check_sdk_zip(build)
        check_own_zip_only(build)
        run_sdk_line(sdk_zip, sdk_readme)
        run_readme(zip_path)
    except Failure as e:
        print("FAIL %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
