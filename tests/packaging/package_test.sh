#!/usr/bin/env bash
# The installed package as the author of an add-on meets it.
#
#   tests/packaging/package_test.sh
#       From a copy of the tree: `make` and `make test` as on a machine
#       without GoogleTest, `make install` of that static build and `make
#       uninstall` (two prefixes, relative, DESTDIR, no record), then a
#       shared build (BUILD_SHARED_LIBS=ON, BUILD_TESTING=OFF) installed
#       beside it; each install is checked and examples/ is built and run
#       against it through find_package (Renvola::support and
#       Renvola::support_static) and through pkg-config.
#   tests/packaging/package_test.sh --installed PREFIX
#       Only the checks and examples/, against a package already installed
#       under PREFIX (the Debian package's /usr).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The library file an install under $1 holds: the shared one when there is
# one, else the archive.
library_of() {
  local lib
  for lib in "$1"/lib*/librenvola.so.* "$1"/lib*/*/librenvola.so.* \
             "$1"/lib*/librenvola.a "$1"/lib*/*/librenvola.a; do
    [ -f "$lib" ] && { echo "$lib"; return; }
  done
}

# check_install PREFIX: the files, every header on its own, one version.
check_install() {
  local prefix=$1 pc_dir lib version
  for f in bin/renvola bin/nodeclaim share/man/man1/renvola.1.gz \
           share/man/man1/nodeclaim.1.gz include/renvola/version.h \
           share/doc/renvola/README.md share/doc/renvola/docs/nodes.md \
           share/doc/librenvola-dev/examples/addon.cc \
           share/doc/librenvola-dev/docs/addons.md; do
    [ -f "$prefix/$f" ] || fail "$prefix/$f is not installed"
  done
  lib=$(library_of "$prefix")
  [ -n "$lib" ] || fail "no librenvola under $prefix"
  pc_dir=$(dirname "$lib")/pkgconfig
  [ -f "$pc_dir/renvola.pc" ] || fail "no renvola.pc beside $lib"
  for f in RenvolaConfig.cmake RenvolaConfigVersion.cmake RenvolaTargets.cmake; do
    [ -f "$(dirname "$lib")/cmake/Renvola/$f" ] || fail "no cmake/Renvola/$f beside $lib"
  done

  # One version everywhere: the header, renvola.pc, the config version file.
  version=$(sed -n 's/^#define RENVOLA_VERSION "\(.*\)"$/\1/p' \
              "$prefix/include/renvola/version.h")
  [ -n "$version" ] || fail "version.h names no version"
  [ "$(PKG_CONFIG_PATH=$pc_dir pkg-config --modversion renvola)" = "$version" ] ||
    fail "renvola.pc and version.h disagree"
  grep -q "set(PACKAGE_VERSION \"$version\")" \
    "$(dirname "$lib")/cmake/Renvola/RenvolaConfigVersion.cmake" ||
    fail "RenvolaConfigVersion.cmake does not say $version"

  # The public headers keep host details out: C++ standard headers and each
  # other (<renvola/...>) only.
  if grep -rnE '^#include (<[^>]*(\.h|/)[^>]*>|")' "$prefix/include/renvola" |
      grep -v '#include <renvola/'; then
    fail "an installed header includes a host, C or private header"
  fi
  # The host's interfaces and the DOS services are no part of the package.
  if [ -e "$prefix/include/renvola/platform/host" ] ||
      [ -e "$prefix/include/renvola/platform/dos" ]; then
    fail "the host's or the DOS layer's interfaces are installed"
  fi
  # Each header compiles on its own with renvola.pc's flags.
  local cflags
  cflags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags renvola)
  # shellcheck disable=SC2016
  (cd "$prefix/include/renvola" && find . -name '*.h' -printf '%P\n') |
    xargs -P "$jobs" -I{} sh -c '
      printf "#include <renvola/%s>\n" "$1" |
        g++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only $2 -x c++ - ||
        { echo "FAIL: $1 does not compile on its own" >&2; exit 255; }' \
      sh {} "$cflags"
  echo "ok: $prefix holds the package, version $version, headers stand alone"
}

# run_addon BINARY: two runs in a fresh directory, both exit 0, two visits
# recorded and the failed open logged.
run_addon() {
  local bin=$1 dir out
  dir=$(mktemp -d "$scratch/run.XXXX")
  (cd "$dir" && "$bin" >/dev/null) || fail "$bin: first run failed"
  out=$(cd "$dir" && "$bin") || fail "$bin: second run failed"
  grep -q "^Visit 2 recorded in VISITS.DAT" <<<"$out" || fail "$bin said: $out"
  [ "$(stat -c %s "$dir/VISITS.DAT")" -eq 48 ] || fail "$bin: VISITS.DAT is not two records"
  grep -q $'^Program   : Visit Counter\r$' "$dir/ERROR.LOG" &&
    grep -q $'^Error Desc: (OpenFile) - NOTES.DAT\r$' "$dir/ERROR.LOG" ||
    fail "$bin: no ERROR.LOG entry for the failed open"
}

# run_face_addon BINARY: the face example claims node 1 twice in a fresh
# directory (its session gives the node back at each end) and records both
# visits.
run_face_addon() {
  local bin=$1 dir out
  dir=$(mktemp -d "$scratch/run.XXXX")
  for visit in 1 2; do
    out=$(cd "$dir" && env -u QXNODEID -u NODEID "$bin") ||
      fail "$bin: run $visit failed: $out"
    [ "$out" = $'Node 1 (claimed)\nVisit '$visit' recorded in VISITS.DAT' ] ||
      fail "$bin said: $out"
  done
  [ "$(head -c 250 "$dir/AUTONODE.DAT" | tr -d 1)" = "" ] ||
    fail "$bin: a node is still marked in AUTONODE.DAT"
}

# examples PREFIX [shared]: examples/ built both ways against PREFIX and run.
examples() {
  local prefix=$1 shared=${2:-} pc_dir build=$scratch/example-$RANDOM
  pc_dir=$(dirname "$(library_of "$prefix")")/pkgconfig
  cmake -S "$root/examples" -B "$build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null || fail "find_package(Renvola) against $prefix"
  cmake --build "$build" >/dev/null || fail "examples/ does not build against $prefix"
  run_addon "$build/addon"
  run_face_addon "$build/face_addon"
  # shellcheck disable=SC2046
  g++ -std=c++17 -Wall -Wextra -Werror "$root/examples/addon.cc" -o "$build/addon_pc" \
    $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs renvola) ||
    fail "examples/addon.cc does not build with pkg-config against $prefix"
  # shellcheck disable=SC2046
  g++ -std=c++17 -Wall -Wextra -Werror "$root/examples/face_addon.cc" \
    -o "$build/face_addon_pc" \
    $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs renvola) ||
    fail "examples/face_addon.cc does not build with pkg-config against $prefix"
  if [ -n "$shared" ]; then
    for bin in "$build/addon" "$build/addon_pc" "$build/face_addon" \
               "$build/face_addon_pc"; do
      readelf -d "$bin" | grep -q 'NEEDED.*librenvola\.so\.' ||
        fail "$bin is not linked to the shared library"
    done
  fi
  # Renvola::support_static links the archive in every install (a static
  # one's Renvola::support, a shared one's librenvola.a).
  cmake -S "$root/examples" -B "$build-static" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DRENVOLA_STATIC=ON >/dev/null ||
    fail "find_package(Renvola) with RENVOLA_STATIC against $prefix"
  cmake --build "$build-static" >/dev/null ||
    fail "examples/ does not build with Renvola::support_static against $prefix"
  for bin in "$build-static/addon" "$build-static/face_addon"; do
    if readelf -d "$bin" | grep -q 'NEEDED.*librenvola'; then
      fail "$bin (Renvola::support_static) is linked to the shared library"
    fi
  done
  run_addon "$build-static/addon"
  run_face_addon "$build-static/face_addon"
  LD_LIBRARY_PATH=$(dirname "$(library_of "$prefix")") run_addon "$build/addon_pc"
  LD_LIBRARY_PATH=$(dirname "$(library_of "$prefix")") \
    run_face_addon "$build/face_addon_pc"
  echo "ok: examples/ built and ran against $prefix (find_package, its static target, pkg-config)"
}

if [ "${1:-}" = --installed ]; then
  check_install "$2"
  examples "$2"
  exit 0
fi

# A clean copy, so the worktree's build/ is left alone.
src=$scratch/src
mkdir "$src"
tar -C "$root" --exclude=./.git --exclude='./build*' --exclude=./demo \
  --exclude=./fuzz-out -cf - . | tar -C "$src" -xf -

# Without GoogleTest (find_package(GTest) made to fail): make builds the
# programs and says so once; make test stops and names the packages.
make -C "$src" build JOBS="$jobs" CMAKE_ARGS=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  >"$scratch/make.out" 2>&1 || { cat "$scratch/make.out"; fail "make without GoogleTest"; }
[ "$(grep -c 'GoogleTest not found' "$scratch/make.out")" -eq 1 ] ||
  { cat "$scratch/make.out"; fail "make without GoogleTest does not say so exactly once"; }
[ -x "$src/build/renvola" ] && [ -x "$src/build/nodeclaim" ] ||
  fail "make without GoogleTest did not build both programs"
[ -z "$(find "$src/build" -name '*_test' -type f)" ] || fail "test binaries were built"
if make -C "$src" test >"$scratch/test.out" 2>&1; then
  fail "make test without GoogleTest succeeded"
fi
grep -q 'libgtest-dev libgmock-dev' "$scratch/test.out" ||
  { cat "$scratch/test.out"; fail "make test without GoogleTest does not name the packages"; }
echo "ok: make without GoogleTest builds the programs; make test says what to install"

make -C "$src" install PREFIX="$scratch/static" >/dev/null
check_install "$scratch/static"
[ -f "$scratch/static/lib/librenvola.a" ] || fail "the default build installs no static library"
examples "$scratch/static"

# make uninstall takes back exactly what make install put there: a file of
# the user's own under the prefix stays, and so does its folder.
touch "$scratch/static/share/doc/own-notes.txt"
make -C "$src" uninstall PREFIX="$scratch/static" >/dev/null || fail "make uninstall"
left=$(cd "$scratch/static" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./share ./share/doc ./share/doc/own-notes.txt " ] ||
  fail "make uninstall left: $left"
echo "ok: make uninstall removes the install and only it"

# files_under DIR: every file and link under DIR, sorted.
files_under() {
  (cd "$1" && find . \( -type f -o -type l \) | sort)
}
# Two prefixes: each uninstall takes back its own prefix's install, by the
# record kept inside it, whichever prefix was installed last; a
# slash-ended or relative PREFIX names the same folder as its plain form;
# make clean between install and uninstall loses nothing.
make -C "$src" install PREFIX="$scratch/a" >/dev/null
make -C "$src" install PREFIX="$scratch/b/" >/dev/null
files_under "$scratch/b" >"$scratch/b.files"
[ "$(wc -l <"$scratch/b.files")" -gt 40 ] || fail "make install put only $(wc -l <"$scratch/b.files") files under b"
make -C "$src" uninstall PREFIX="$scratch/a" >/dev/null || fail "make uninstall PREFIX=a"
[ -z "$(find "$scratch/a" -mindepth 1)" ] ||
  fail "make uninstall PREFIX=a left in a: $(find "$scratch/a" -mindepth 1 | head -3)"
files_under "$scratch/b" | cmp -s - "$scratch/b.files" ||
  fail "make uninstall PREFIX=a changed b: $(files_under "$scratch/b" | diff "$scratch/b.files" - | head -5)"
# DESTDIR is part of where: the staged tree goes, the plain prefix is never
# looked at.
make -C "$src" install DESTDIR="$scratch/stage" PREFIX=/opt/renvola-test >/dev/null
[ -x "$scratch/stage/opt/renvola-test/bin/nodeclaim" ] || fail "make install DESTDIR= put no bin/nodeclaim there"
make -C "$src" uninstall DESTDIR="$scratch/stage/" PREFIX=/opt/renvola-test/ >/dev/null ||
  fail "make uninstall DESTDIR="
[ -z "$(find "$scratch/stage/opt/renvola-test" -mindepth 1)" ] || fail "make uninstall DESTDIR= left files"
# A prefix without a record: the build's install_manifest.txt when it lists
# that prefix only (an install by cmake --install, or by an older make
# install); else a message, status 1, and nothing removed.
cmake --install "$src/build" --prefix "$scratch/plain" >/dev/null
mkdir -p "$scratch/other/bin" && touch "$scratch/other/bin/nodeclaim"
if make -C "$src" uninstall PREFIX="$scratch/other" >"$scratch/refused.out" 2>&1; then
  fail "make uninstall of a prefix with no record and another prefix's manifest succeeded"
fi
grep -q "no record of an install in $scratch/other" "$scratch/refused.out" ||
  fail "make uninstall without a record said: $(cat "$scratch/refused.out")"
[ -f "$scratch/other/bin/nodeclaim" ] || fail "make uninstall without a record removed a file"
make -C "$src" uninstall PREFIX="$scratch/plain" >/dev/null || fail "make uninstall by the build's manifest"
[ -z "$(find "$scratch/plain" -mindepth 1)" ] || fail "make uninstall by the build's manifest left files"
make -C "$src" clean >/dev/null
make -C "$src" uninstall PREFIX="$(realpath --relative-to="$src" "$scratch/b")" >/dev/null ||
  fail "make uninstall, after make clean, with b relative"
[ -z "$(find "$scratch/b" -mindepth 1)" ] || fail "make uninstall PREFIX=b left files in b"
echo "ok: make uninstall takes back each prefix's own install (two prefixes, relative, DESTDIR, no record)"

cmake -S "$src" -B "$scratch/shared-build" -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_SHARED_LIBS=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$scratch/shared-build" -j "$jobs" >/dev/null
cmake --install "$scratch/shared-build" --prefix "$scratch/shared" >/dev/null
soname=$(readelf -d "$scratch/shared/lib/librenvola.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
major=$(sed -n 's/^#define RENVOLA_VERSION "\([0-9]*\)\..*"$/\1/p' \
          "$scratch/shared/include/renvola/version.h")
[ "$soname" = "librenvola.so.$major" ] || fail "shared library SONAME is '$soname'"
check_install "$scratch/shared"
examples "$scratch/shared" shared
echo "ok: shared build, SONAME $soname"
