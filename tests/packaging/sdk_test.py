#!/usr/bin/env python3
"""The installed package as an add-on meets it: its include root and what
the shared library exports.

    sdk_test.py SOURCE WORK CASE...      (sdk_test.py --list-cases)

CASE is one of:
    install
        A shared build of SOURCE (BUILD_SHARED_LIBS=ON, no tests) in
        WORK/build, its development files installed afresh under
        WORK/prefix (PREFIX below): the fixture of the two cases below.
    planted_headers
        An add-on built out of tree against PREFIX, through find_package
        and through pkg-config, with its own folder first on the include
        path; that folder holds a support/status.h and a platform/text.h
        that stop the compiler when they are taken. The add-on includes
        every installed header, so each must reach the others through
        <renvola/...>; the package itself must add only PREFIX/include.
    exports
        Every symbol librenvola.so exports (nm -D --defined-only, through
        c++filt) is a name the installed headers declare (clang's list of
        the declarations of a file that includes all of them), every
        definition of such a name in the library is exported, and no
        installed header includes a private header, a host or C header,
        or one of the DOS or host layers.

Needs cmake, g++, pkg-config, binutils and (exports) clang++; what is
missing is a skip, under CI=true a failure.
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "support"))
import script_support  # noqa: E402
from script_support import Failure, check, skip_or_fail  # noqa: E402


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise Failure("%s failed:\n%s%s" % (" ".join(map(str, command)),
                                            result.stdout, result.stderr))
    return result.stdout


def need(*programs):
    for program in programs:
        if shutil.which(program) is None:
            skip_or_fail("%s is not installed" % program)


def library_dir(prefix):
    found = sorted(prefix.glob("lib*/**/librenvola.so"))
    check(found, "no librenvola.so under %s" % prefix)
    return found[0].parent


def installed_headers(prefix):
    root = prefix / "include" / "renvola"
    check(root.is_dir(), "no include/renvola under %s" % prefix)
    return sorted(p.relative_to(root).as_posix() for p in root.rglob("*.h"))


def install(source, work):
    need("cmake", "g++")
    build, prefix = work / "build", work / "prefix"
    run(["cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
         "-DBUILD_SHARED_LIBS=ON", "-DBUILD_TESTING=OFF"])
    run(["cmake", "--build", build, "--target", "renvola_package",
         "renvola_package_static", "-j", os.environ.get("SDK_JOBS", "4")])
    shutil.rmtree(prefix, ignore_errors=True)
    # The run-time library (lib) and the development files (dev), as the
    # two library packages hold them.
    for component in ("lib", "dev"):
        run(["cmake", "--install", build, "--component", component,
             "--prefix", prefix])
    print("ok: shared library and headers installed under %s" % prefix)


# The add-on's own headers, first on its include path: a library header
# reaching for "support/status.h" or "platform/text.h" would take them.
PLANTED = {
    "support/status.h": '#error "the add-on\'s own support/status.h was taken"\n',
    "platform/text.h": '#error "the add-on\'s own platform/text.h was taken"\n',
}

ADDON_MAIN = """\
#include <cstdio>

%s
int main() {
  // A call into the library, so the add-on links and loads it.
  std::printf("%%s %%s\\n", RENVOLA_VERSION,
              renvola::UpperCaseText("planted").c_str());
  return 0;
}
"""

ADDON_CMAKE = """\
cmake_minimum_required(VERSION 3.16)
project(planted_addon LANGUAGES CXX)
include_directories(BEFORE ${CMAKE_CURRENT_SOURCE_DIR}/own)
find_package(Renvola 2.0 REQUIRED)
get_target_property(dirs Renvola::support INTERFACE_INCLUDE_DIRECTORIES)
file(WRITE ${CMAKE_BINARY_DIR}/include_dirs.txt "${dirs}")
add_executable(planted_addon addon.cc)
target_link_libraries(planted_addon PRIVATE Renvola::support)
"""


def planted_headers(prefix):
    need("cmake", "g++", "pkg-config")
    headers = installed_headers(prefix)
    include = (prefix / "include").resolve()
    libdir = library_dir(prefix)
    with tempfile.TemporaryDirectory() as scratch:
        addon = pathlib.Path(scratch) / "addon"
        for name, text in PLANTED.items():
            (addon / "own" / name).parent.mkdir(parents=True, exist_ok=True)
            (addon / "own" / name).write_text(text)
        includes = "".join("#include <renvola/%s>\n" % h for h in headers)
        (addon / "addon.cc").write_text(ADDON_MAIN % includes)
        (addon / "CMakeLists.txt").write_text(ADDON_CMAKE)
        env = dict(os.environ, LD_LIBRARY_PATH=str(libdir))

        build = pathlib.Path(scratch) / "build"
        run(["cmake", "-S", addon, "-B", build, "-DCMAKE_PREFIX_PATH=%s" % prefix])
        run(["cmake", "--build", build])
        dirs = (build / "include_dirs.txt").read_text().split(";")
        check([os.path.realpath(d) for d in dirs] == [str(include)],
              "Renvola::support adds %s, not %s alone" % (dirs, include))
        out = run([build / "planted_addon"], env=env)
        check(out.endswith(" PLANTED\n"), "find_package add-on said %r" % out)
        print("ok: find_package: %d headers past the add-on's own, only %s "
              "on the path" % (len(headers), include))

        pc = dict(os.environ, PKG_CONFIG_PATH=str(libdir / "pkgconfig"))
        cflags = run(["pkg-config", "--cflags", "renvola"], env=pc).split()
        libs = run(["pkg-config", "--libs", "renvola"], env=pc).split()
        binary = pathlib.Path(scratch) / "planted_pc"
        run(["g++", "-std=c++17", "-Wall", "-Wextra", "-Werror",
             "-I%s" % (addon / "own"), *cflags, addon / "addon.cc",
             "-o", binary, *libs])
        check([os.path.realpath(f[2:]) for f in cflags if f.startswith("-I")]
              == [str(include)], "renvola.pc adds %s, not -I%s alone"
              % (cflags, include))
        out = run([binary], env=env)
        check(out.endswith(" PLANTED\n"), "pkg-config add-on said %r" % out)
        print("ok: pkg-config: the same add-on, cflags %s" % " ".join(cflags))


SPECIAL = re.compile(r"^(?:typeinfo name for|typeinfo for|vtable for|VTT for|"
                     r"guard variable for|construction vtable for"
                     r"|(?:virtual|non-virtual) thunk to) (.*)$")


def strip_templates(text):
    out, depth = "", 0
    for c in text:
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif depth == 0:
            out += c
    return out


def qualified_name(symbol):
    """A demangled symbol's qualified name: parameters, template arguments
    and ABI tags gone (renvola::Text<255ul>::~Text() -> renvola::Text::~Text);
    a local entity (a lambda, a static) stands for its function."""
    symbol = symbol.replace("[abi:cxx11]", "")
    special = SPECIAL.match(symbol)
    if special:
        symbol = special.group(1)
    parts, current, depth, i = [], "", 0, 0
    while i < len(symbol):
        c = symbol[i]
        if depth == 0 and current.startswith("operator"):
            # An operator's own name ends at its parameter list: "operator()"
            # and "operator()(...)" keep their first "()".
            rest = symbol[i:]
            if current == "operator" and rest.startswith("()"):
                current += "()"
                i += 2
                continue
            if c == "(":
                break
            current += c
            i += 1
            continue
        if c in "<":
            depth += 1
        elif c in ">":
            depth -= 1
        if depth == 0 and c == "(":
            break
        if depth == 0 and symbol.startswith("::", i):
            parts.append(current)
            current = ""
            i += 2
            continue
        current += c
        i += 1
    parts.append(current)
    parts = [strip_templates(p).strip() for p in parts]
    # clang names a member of an inline namespace without it.
    parts = [p for p in parts[:-1] if p not in INLINE_NAMESPACES] + parts[-1:]
    last = parts[-1]
    if last.startswith("operator ") and "::" in last:
        # A conversion: clang names it by the type's last component.
        parts[-1] = "operator " + last.split("::")[-1]
    return "::".join(parts)


def declared_names(prefix, headers):
    """Every name clang sees declared by a file including all installed headers."""
    with tempfile.TemporaryDirectory() as scratch:
        every = pathlib.Path(scratch) / "every_header.cc"
        every.write_text("".join("#include <renvola/%s>\n" % h for h in headers))
        listed = run(["clang++", "-std=c++17", "-fsyntax-only",
                      "-I%s" % (prefix / "include"), "-Xclang", "-ast-list", every])
    return {strip_templates(line.strip()) for line in listed.splitlines()
            if line.startswith("renvola::")}


def is_declared(name, declared):
    if name in declared:
        return True
    # A special member the compiler declares for a class of the headers.
    scope, _, member = name.rpartition("::")
    return scope in declared and member in (
        scope.rpartition("::")[2], "~" + scope.rpartition("::")[2], "operator=")


INCLUDE = re.compile(r"^\s*#\s*include\s*(\S+)")
INLINE_NAMESPACES = set()


def inline_namespaces(prefix, headers):
    """The inline namespaces the installed headers open (the face's version
    namespace), which clang leaves out of a declaration's qualified name."""
    root = prefix / "include" / "renvola"
    found = set()
    for header in headers:
        found.update(re.findall(r"\binline\s+namespace\s+(\w+)",
                                (root / header).read_text(encoding="utf-8")))
    return found


def header_include_breaches(prefix, headers):
    root = prefix / "include" / "renvola"
    bad = []
    for header in headers:
        lines = (root / header).read_text(encoding="utf-8").splitlines()
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            own = re.match(r"^<renvola/(.+)>$", target)
            if own:
                ok = ((root / own.group(1)).is_file() and not re.match(
                    r"platform/(dos|host)/", own.group(1)))
            else:  # a C++ standard header: no ".h", no folder
                ok = re.match(r"^<[a-z_]+>$", target) is not None
            if not ok:
                bad.append("%s:%d: %s" % (header, number, target))
    for private in ("platform/dos", "platform/host"):
        if (root / private).exists():
            bad.append("include/renvola/%s is installed" % private)
    return bad


def local_definitions(library):
    """The demangled functions and objects that the library defines but
    does not export (its full symbol table; compiler clones left out)."""
    table = run(["readelf", "-sW", library])
    mangled, full = [], False
    for line in table.splitlines():
        if line.startswith("Symbol table"):
            full = "'.symtab'" in line
            continue
        fields = line.split()
        if (full and len(fields) == 8 and fields[3] in ("FUNC", "OBJECT") and
                fields[6] != "UND" and
                (fields[4] == "LOCAL" or fields[5] in ("HIDDEN", "INTERNAL"))):
            mangled.append(fields[7])
    names = run(["c++filt"], input="\n".join(mangled)).splitlines()
    return [n for n in names if "[clone " not in n and "(anonymous" not in n]


def exports(prefix):
    need("nm", "readelf", "c++filt", "clang++")
    headers = installed_headers(prefix)
    failures = []
    bad = header_include_breaches(prefix, headers)
    if bad:
        failures.append("installed headers include what add-ons do not get, "
                        "or a host or DOS header:\n  " + "\n  ".join(bad))
    else:
        print("ok: %d installed headers include only each other and the C++ "
              "library" % len(headers))
    library = sorted(library_dir(prefix).glob("librenvola.so.*.*"))[0]
    nm = run(["nm", "-D", "--defined-only", library])
    names = run(["c++filt"], input=nm)
    symbols = [line.split(" ", 2)[2] for line in names.splitlines()
               if line.count(" ") >= 2]
    check(symbols, "%s exports nothing" % library)
    declared = declared_names(prefix, headers)
    INLINE_NAMESPACES.update(inline_namespaces(prefix, headers))
    undeclared = sorted({s for s in symbols
                         if not is_declared(qualified_name(s), declared)})
    # The other way round: a definition of a declared name that the library
    # keeps to itself (a header without its visibility pragma, a name the
    # version script leaves local) leaves add-ons with an undefined symbol.
    # (A function's own lambdas and statics are its business.)
    kept = [s for s in local_definitions(library) if s not in symbols and
            ")::" not in s and is_declared(qualified_name(s), declared)]
    if kept:
        failures.append("%s keeps %d definitions of names the installed "
                        "headers declare to itself:\n  %s" % (
                            library.name, len(kept), "\n  ".join(sorted(kept))))
    # 2.0's face, whose types 2.1 replaced, stays for the add-ons linked
    # against 2.0: its symbols are still exported.
    listed = pathlib.Path(__file__).with_name("sdk_face_2_0.symbols")
    kept_2_0 = [line for line in listed.read_text().splitlines()
                if line and not line.startswith("#")]
    exported = {line.split()[-1] for line in nm.splitlines() if line.strip()}
    lost = sorted(set(kept_2_0) - exported)
    if lost:
        failures.append("%s no longer exports %d symbols of 2.0's face:\n  %s"
                        % (library.name, len(lost), "\n  ".join(lost)))
    else:
        print("ok: %s still exports the %d symbols of 2.0's face"
              % (library.name, len(kept_2_0)))
    if undeclared:
        failures.append("%s exports %d of its %d symbols that no installed "
                        "header declares:\n  %s" % (
                            library.name, len(undeclared), len(symbols),
                            "\n  ".join(undeclared)))
    else:
        print("ok: %s exports %d symbols, each declared by an installed "
              "header" % (library.name, len(symbols)))
    check(not failures, "\n".join(failures))


SOURCE = WORK = None


def start(arguments):
    global SOURCE, WORK
    SOURCE, WORK = (pathlib.Path(a) for a in arguments)


def case_install():
    install(SOURCE, WORK)


def case_planted_headers():
    planted_headers(WORK / "prefix")


def case_exports():
    exports(WORK / "prefix")


if __name__ == "__main__":
    # install is the fixture of the other two (sdk_prefix); it builds with
    # SDK_JOBS jobs, on as many of CTest's processors.
    sys.exit(script_support.run_cases(
        globals(), arguments=["SOURCE", "WORK"], start=start, usage=__doc__,
        properties={"FIXTURES_REQUIRED": "sdk_prefix",
                    "SKIP_RETURN_CODE": 77, "TIMEOUT": 300},
        overrides={"install": {"FIXTURES_SETUP": "sdk_prefix",
                               "FIXTURES_REQUIRED": [], "PROCESSORS": 4,
                               "ENVIRONMENT": "SDK_JOBS=4",
                               "TIMEOUT": 900}}))
