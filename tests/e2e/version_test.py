#!/usr/bin/env python3
"""One version in one place: the CMake project's version reaches both
programs through the generated <renvola/version.h>, while renvola's title
and its ERROR.LOG version stay fixed texts.

    version_test.py BUILD_DIR SOURCE_DIR WORK CASE...
    version_test.py --list-cases

    pin: this build (BUILD_DIR): version 2.0; renvola's title "v2.00" and its ERROR.LOG
        version "0.00"; nodeclaim --version "2.0" and its ERROR.LOG version
        "2.00". A release that changes the version changes this pin on
        purpose; the title stays.
    derived: a copy of SOURCE_DIR with the project's version set to 2.1, its two
        programs built in WORK: both say 2.1 for --version, nodeclaim's
        ERROR.LOG says 2.01, renvola's title and ERROR.LOG do not move.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "support"))
import script_support  # noqa: E402
from script_support import check  # noqa: E402

TITLE = "Renvola v2.00 - Patch Utility for Quorlex! v4"


def run(command, cwd=None, env=None):
    return subprocess.run(command, cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=600)


def log_field(directory, label):
    """The values of one ERROR.LOG line ("Version   : " and so on)."""
    with open(os.path.join(directory, "ERROR.LOG"), "rb") as f:
        lines = f.read().decode("latin-1").split("\r\n")
    return [line[12:] for line in lines if line.startswith(label)]


def nodeclaim_log_version(nodeclaim):
    """The version of the ERROR.LOG entry nodeclaim writes when its node
    file cannot be made (a folder holds its name)."""
    with tempfile.TemporaryDirectory() as d:
        os.mkdir(os.path.join(d, "AUTONODE.DAT"))
        r = run([nodeclaim, "true"], cwd=d)
        check(r.returncode == 1, "nodeclaim with a folder for AUTONODE.DAT "
              "ended with %d" % r.returncode)
        check(log_field(d, "Program   : ") != [] and
              set(log_field(d, "Program   : ")) == {"nodeclaim"},
              "nodeclaim's entries name %s" % log_field(d, "Program   : "))
        return set(log_field(d, "Version   : "))


def renvola_title(renvola):
    with tempfile.TemporaryDirectory() as d:
        r = run([renvola], cwd=d)
        check(r.returncode == 0, "renvola ended with %d" % r.returncode)
        # (Text mode: the console's CR LF reads as a line end.)
        return r.stdout.split("\n")[1]


def version_output(program):
    r = run([program, "--version"])
    check(r.returncode == 0, "%s --version ended with %d" % (program, r.returncode))
    return r.stdout


def case_pin():
    build = BUILD
    with open(os.path.join(build, "generated", "renvola", "version.h")) as f:
        header = f.read()
    check('#define RENVOLA_VERSION "2.0"\n' in header,
          "the project's version is no longer 2.0: update this pin (the "
          "title stays v2.00)")
    renvola = os.path.join(build, "renvola")
    nodeclaim = os.path.join(build, "nodeclaim")
    check(renvola_title(renvola) == TITLE, "renvola's title moved")
    check(version_output(renvola) == "renvola 2.0\n", "renvola --version")
    check(version_output(nodeclaim) == "nodeclaim 2.0\n", "nodeclaim --version")
    versions = nodeclaim_log_version(nodeclaim)
    check(versions == {"2.00"}, "nodeclaim's ERROR.LOG says %s, not 2.00" % versions)
    # renvola's entries: a failed rename of the fault build (the test
    # build's renvola with its faults chosen through the environment).
    with tempfile.TemporaryDirectory() as d:
        data = bytearray(4000)
        data[100:112] = bytes([1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x6C, 0x07])
        with open(os.path.join(d, "QUORLEX.EXE"), "wb") as f:
            f.write(bytes(data))
        env = dict(os.environ, RENVOLA_FAULT_ONLY="Rename", RENVOLA_FAULT_AT="1",
                   RENVOLA_FAULT_CODE="5")
        r = run([os.path.join(build, "renvola_faults")], cwd=d, env=env)
        check(r.returncode == 0 and "Unable to back up" in r.stdout,
              "renvola with a failing rename said %r" % r.stdout)
        check(log_field(d, "Version   : ") == ["0.00"] and
              log_field(d, "Program   : ") == [""],
              "renvola's ERROR.LOG entry names %s version %s, not an empty "
              "name and 0.00" % (log_field(d, "Program   : "),
                                 log_field(d, "Version   : ")))
    print("ok   version 2.0: renvola's title v2.00 and log 0.00; nodeclaim "
          "--version 2.0 and log 2.00")


def case_derived():
    source, work = SOURCE, WORK
    src = os.path.join(work, "src")
    build = os.path.join(work, "build")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(src)
    subprocess.run("tar -C '%s' --exclude=./.git --exclude='./build*' "
                   "--exclude=./demo --exclude=./fuzz-out -cf - . | "
                   "tar -C '%s' -xf -" % (source, src), shell=True, check=True)
    lists = os.path.join(src, "CMakeLists.txt")
    with open(lists) as f:
        text = f.read()
    changed = re.sub(r"project\(renvola VERSION [0-9.]+ ",
                     "project(renvola VERSION 2.1 ", text, count=1)
    check(changed != text, "CMakeLists.txt names no project version")
    with open(lists, "w") as f:
        f.write(changed)
    for command in (["cmake", "-S", src, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                     "-DBUILD_TESTING=OFF"],
                    ["cmake", "--build", build, "--target", "renvola", "nodeclaim",
                     "-j", os.environ.get("VERSION_JOBS", "4")]):
        r = run(command)
        check(r.returncode == 0, "%s:\n%s%s" % (" ".join(command), r.stdout, r.stderr))
    renvola = os.path.join(build, "renvola")
    nodeclaim = os.path.join(build, "nodeclaim")
    check(version_output(nodeclaim) == "nodeclaim 2.1\n",
          "nodeclaim 2.1 --version says %r" % version_output(nodeclaim))
    check(version_output(renvola) == "renvola 2.1\n",
          "renvola 2.1 --version says %r" % version_output(renvola))
    versions = nodeclaim_log_version(nodeclaim)
    check(versions == {"2.01"},
          "nodeclaim 2.1's ERROR.LOG says Version %s, not 2.01" % versions)
    check(renvola_title(renvola) == TITLE, "renvola 2.1's title is not the fixed one")
    shutil.rmtree(work, ignore_errors=True)
    print("ok   version 2.1: both programs' --version 2.1, nodeclaim's log 2.01, "
          "renvola's title v2.00")


BUILD = SOURCE = WORK = None


def start(arguments):
    global BUILD, SOURCE, WORK
    BUILD, SOURCE, WORK = (os.path.abspath(a) for a in arguments)


if __name__ == "__main__":
    sys.exit(script_support.run_cases(
        globals(), arguments=["BUILD", "SOURCE", "WORK"], start=start,
        usage=__doc__,
        overrides={"derived": {"PROCESSORS": 4,
                               "ENVIRONMENT": "VERSION_JOBS=4",
                               "TIMEOUT": 900}}))
