#!/usr/bin/env python3
"""The layer rule of the program code: dependencies point one way.

    patch, nodeclaim -> addon -> multinode -> support -> platform -> platform/host

A file of program code (src/ and the installed headers in include/renvola/,
tests excluded) may include only headers of its own layer or of a lower
one, and never the test support in tests/. The installed headers are
included as <renvola/LAYER/...>, the private ones as "LAYER/..."; an
installed header includes only installed headers (and the C++ standard
library), never a private one. Inside the platform every part may include the host; the host
includes no other part of the platform. The host's file system (its
file_system*.h headers) is for the DOS services alone: outside
platform/host/ only platform/dos/ includes it; the rest uses the machine.
Inside the host, each host's machine half (posix_machine*, linux_machine*,
windows_machine*) and the pieces both halves share (*_shared.*) include no
file-system header either (file_system*.h, own_locks.h, *_file_system.h):
the halves meet only in the shared pieces. Above the platform nothing
includes the host: what it needs of it comes through the DOS layer, the
runtime or the toolkit. Each library target in the
CMakeLists.txt files of src/ links only targets of its own layer or lower.

Usage: layers.py [ROOT]   (ROOT: the source tree, default: this checkout)
Prints every breach as FILE:LINE: what, and exits 1 when there is one.
"""
import pathlib
import re
import sys

# Layer ranks: a higher number may depend on a lower or equal one.
HOST, PLATFORM, SUPPORT, MULTINODE, ADDON, TOP = range(6)

# Header prefixes as program code includes them, most specific first.
HEADER_RANKS = [
    ("platform/host/", HOST),
    ("platform/", PLATFORM),
    ("support/", SUPPORT),
    ("multinode/", MULTINODE),
    ("addon/", ADDON),
    ("patch/", TOP),
    ("nodeclaim/", TOP),
    ("version.h", HOST),  # the generated <renvola/version.h>
]

# Library targets of src/, by layer.
TARGET_RANKS = {
    "renvola_host": HOST,
    "renvola_dos": PLATFORM,
    "renvola_rtl": PLATFORM,
    "renvola_screen": PLATFORM,
    "renvola_isam": PLATFORM,
    "renvola_platform": PLATFORM,
    "renvola_support": SUPPORT,
    "renvola_multinode": MULTINODE,
    "renvola_supportlib": MULTINODE,
    "renvola_addon": ADDON,
    "renvola_patch": TOP,
}

NAMES = {HOST: "host", PLATFORM: "platform", SUPPORT: "support",
         MULTINODE: "multinode", ADDON: "addon", TOP: "patch/nodeclaim"}

# The host's file-system half, and the folders that may include it.
FILE_SYSTEM = re.compile(r"^platform/host/file_system[a-z_]*\.h$")
FILE_SYSTEM_USERS = ("src/platform/dos/", "src/platform/host/")
# Inside the host: the machine halves and the shared pieces, and the
# file-system headers they may not include.
HOST_NOT_FILE_SYSTEM = re.compile(
    r"^src/platform/host/([a-z]+_machine[a-z_]*|[a-z]+_shared)\.(cc|h)$")
HOST_FILE_SYSTEM = re.compile(
    r"^platform/host/(file_system[a-z_]*|own_locks|[a-z]+_file_system)\.h$")

# A private header ("layer/file.h") or an installed one (<renvola/layer/file.h>).
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<renvola/([^>]+)>)')
LINK = re.compile(r"^\s*target_link_libraries\(\s*(\S+)\s+(.*?)\)?\s*$")


def file_rank(relative):
    """The layer of a program file, from its folder; None: not program code."""
    parts = relative.parts
    if parts[:2] == ("include", "renvola"):
        parts = ("src",) + parts[2:]
    if parts[0] != "src" or len(parts) < 3:
        return None
    folder = parts[1]
    if folder == "platform":
        return HOST if len(parts) > 3 and parts[2] == "host" else PLATFORM
    return {"support": SUPPORT, "multinode": MULTINODE, "addon": ADDON,
            "patch": TOP, "nodeclaim": TOP}.get(folder)


def header_rank(header):
    if header.startswith("tests/"):
        return TOP + 1  # test support: above every layer of program code
    for prefix, rank in HEADER_RANKS:
        if header.startswith(prefix):
            return rank
    return None  # a header beside the file, or not one of ours


def is_test(path):
    return re.search(r"_(test|bench)\.cc$", path.name) is not None


def check_includes(root, breaches):
    paths = sorted((root / "src").rglob("*")) + sorted(
        (root / "include" / "renvola").rglob("*"))
    for path in paths:
        if path.suffix not in (".cc", ".h") or is_test(path):
            continue
        relative = path.relative_to(root)
        rank = file_rank(relative)
        if rank is None:
            continue
        installed = relative.parts[0] == "include"
        lines = path.read_text(encoding="latin-1").splitlines()
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            header = match.group(1) or match.group(2)
            shown = match.group(1) or "renvola/" + match.group(2)
            if installed and match.group(1):
                breaches.append(
                    f"{relative}:{number}: the installed header includes "
                    f"{shown}, a private header")
            if (FILE_SYSTEM.match(header) and
                    not relative.as_posix().startswith(FILE_SYSTEM_USERS)):
                breaches.append(
                    f"{relative}:{number}: includes {shown}, the "
                    "host's file system, which only platform/dos/ uses")
            if header.startswith("platform/host/") and rank > PLATFORM:
                breaches.append(
                    f"{relative}:{number}: the {NAMES[rank]} layer includes "
                    f"{shown} of the host, which only the platform uses")
            if (HOST_NOT_FILE_SYSTEM.match(relative.as_posix()) and
                    HOST_FILE_SYSTEM.match(header)):
                breaches.append(
                    f"{relative}:{number}: includes {shown}, the host's "
                    "file system, which the machine and the shared pieces "
                    "do not use")
            target = header_rank(header)
            if target is not None and target > rank:
                what = ("test support" if target > TOP
                        else f"the {NAMES[target]} layer")
                breaches.append(
                    f"{relative}:{number}: the {NAMES[rank]} layer "
                    f"includes {shown} of {what}")


def check_links(root, breaches):
    for path in sorted((root / "src").rglob("CMakeLists.txt")):
        relative = path.relative_to(root)
        lines = path.read_text(encoding="latin-1").splitlines()
        for number, line in enumerate(lines, 1):
            match = LINK.match(line)
            if not match or match.group(1) not in TARGET_RANKS:
                continue
            rank = TARGET_RANKS[match.group(1)]
            for linked in match.group(2).split():
                target = TARGET_RANKS.get(linked)
                if linked == "renvola_testing":
                    target = TOP + 1
                if target is not None and target > rank:
                    breaches.append(
                        f"{relative}:{number}: {match.group(1)} "
                        f"({NAMES[rank]}) links {linked}")


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1
                        else pathlib.Path(__file__).resolve().parents[2])
    breaches = []
    check_includes(root, breaches)
    check_links(root, breaches)
    for breach in breaches:
        print(breach)
    if breaches:
        print(f"layers: {len(breaches)} dependencies point upwards "
              "(patch, nodeclaim -> addon -> multinode -> support -> platform -> host)")
        return 1
    print("layers: every include and link points downwards")
    return 0


if __name__ == "__main__":
    sys.exit(main())
