#!/usr/bin/env bash
# The Debian packages from `make deb` (renvola, librenvola2 and
# librenvola-dev): their contents, copyright and changelog files, the
# shared library's package as Debian's library policy has it (SONAME, link,
# shlibs, symbols, ldconfig trigger), the hardening of the programs and the
# library, the programs linked statically to it, lintian run as an ordinary
# user; then the library's packages installed by an ordinary user into a
# scratch root (dpkg --root) and examples/ built against that through
# find_package (shared and static) and a plain PKG_CONFIG_PATH, and run;
# then a real installation with apt-get, both programs run from /usr/bin
# and examples/ built against /usr, then removal (only of what this run
# installed).
#
#   tests/packaging/deb_test.sh [PACKAGE_DIR]     (build-deb/package by default)
#
# Installing with apt-get needs root; without it the script stops after the
# scratch root and exits 77, except under CI=true, where that is a failure.
# So is a missing lintian under CI=true.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=$(cd "${1:-$root/build-deb/package}" 2>/dev/null && pwd) ||
  { echo "FAIL: no package folder (run make deb)" >&2; exit 1; }

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

version=$(sed -n 's/^project(renvola VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
major=${version%%.*}
programs=$dir/renvola_${version}_$arch.deb
lib=$dir/librenvola${major}_${version}_$arch.deb
dev=$dir/librenvola-dev_${version}_$arch.deb
for deb in "$programs" "$lib" "$dev"; do
  [ -f "$deb" ] || fail "no $(basename "$deb") in $dir (run make deb)"
done
[ "$(find "$dir" -maxdepth 1 -name '*.deb' | wc -l)" -eq 3 ] ||
  fail "$dir holds other packages than renvola, librenvola$major and librenvola-dev"
libdir=usr/lib/$multiarch

scratch=$(mktemp -d)
chmod 755 "$scratch"
trap 'rm -rf "$scratch"' EXIT

# has DEB FILE...: the package holds each file.
has() {
  local deb=$1 contents
  shift
  contents=$(dpkg-deb -c "$deb" | sed 's/ -> .*//' | awk '{print $NF}')
  for f in "$@"; do
    grep -qx -- "./$f" <<<"$contents" || fail "$(basename "$deb") lacks /$f"
  done
}
has "$programs" usr/bin/renvola usr/bin/nodeclaim \
  usr/share/man/man1/renvola.1.gz usr/share/man/man1/nodeclaim.1.gz \
  usr/share/doc/renvola/README.md usr/share/doc/renvola/CHANGELOG.md \
  usr/share/doc/renvola/docs/nodes.md usr/share/doc/renvola/docs/dosbox.md \
  usr/share/doc/renvola/copyright usr/share/doc/renvola/changelog.gz
for f in "$root"/docs/*.md; do
  [ "$(basename "$f")" = addons.md ] && continue
  has "$programs" "usr/share/doc/renvola/docs/$(basename "$f")"
done
# The guide to writing an add-on and its snippets are where an author
# looks: with the headers, beside examples/.
has "$dev" usr/share/doc/librenvola-dev/docs/addons.md
for f in "$root"/docs/snippets/*; do
  has "$dev" "usr/share/doc/librenvola-dev/docs/snippets/$(basename "$f")"
done
has "$lib" "$libdir/librenvola.so.$version" "$libdir/librenvola.so.$major" \
  "usr/share/doc/librenvola$major/copyright" "usr/share/doc/librenvola$major/changelog.gz"
has "$dev" usr/include/renvola/version.h usr/include/renvola/support/status.h \
  usr/include/renvola/multinode/record_file.h \
  "$libdir/librenvola.a" "$libdir/librenvola.so" \
  "usr/lib/$multiarch/cmake/Renvola/RenvolaConfig.cmake" \
  "usr/lib/$multiarch/cmake/Renvola/RenvolaConfigVersion.cmake" \
  "usr/lib/$multiarch/cmake/Renvola/RenvolaTargets.cmake" \
  "usr/lib/$multiarch/pkgconfig/renvola.pc" \
  usr/share/doc/librenvola-dev/examples/addon.cc \
  usr/share/doc/librenvola-dev/examples/CMakeLists.txt \
  usr/share/doc/librenvola-dev/copyright usr/share/doc/librenvola-dev/changelog.gz
# Each file in one package only; nothing of the build or test tree; the
# shared library in its own package only, its .so link with the
# development files; the guide not in renvola.
all=$( (dpkg-deb -c "$programs"; dpkg-deb -c "$lib"; dpkg-deb -c "$dev") |
       sed 's/ -> .*//' | awk '$1 !~ /^d/ {print $NF}')
[ -z "$(sort <<<"$all" | uniq -d)" ] || fail "files in two packages: $(sort <<<"$all" | uniq -d)"
if grep -E '_test$|faults|/src/|/tests/|installed-files' <<<"$all"; then
  fail "the packages hold build or test files, or make install's record"
fi
shared=$( (dpkg-deb -c "$programs"; dpkg-deb -c "$dev") | sed 's/ -> .*//' | awk '{print $NF}' |
          grep -E '\.so(\.|$)' || true)
[ "$shared" = "./$libdir/librenvola.so" ] ||
  fail "shared-library files outside librenvola$major: $shared"
grep -q '/include/' < <(dpkg-deb -c "$programs") && fail "renvola holds headers"
grep -qE 'addons\.md|snippets' < <(dpkg-deb -c "$programs") && fail "renvola holds the add-on guide"
dpkg-deb -f "$programs" Depends | grep -q libc6 ||
  fail "renvola's computed dependencies are missing: '$(dpkg-deb -f "$programs" Depends)'"
for deb in "$programs" "$dev"; do
  [ "$(dpkg-deb -f "$deb" Maintainer)" = "$(dpkg-deb -f "$programs" Maintainer)" ] &&
    grep -qE '^[^<>]+ <[^@<>]+@[^@<>]+>$' <<<"$(dpkg-deb -f "$deb" Maintainer)" ||
    fail "$(basename "$deb"): Maintainer is '$(dpkg-deb -f "$deb" Maintainer)'"
done
[ "$(dpkg-deb -f "$dev" Section)" = libdevel ] || fail "librenvola-dev is not in libdevel"
[ "$(dpkg-deb -f "$lib" Section)" = libs ] || fail "librenvola$major is not in libs"
grep -qx "librenvola$major (= $version)" <<<"$(dpkg-deb -f "$dev" Depends | tr ',' '\n' | sed 's/^ //')" ||
  fail "librenvola-dev depends on '$(dpkg-deb -f "$dev" Depends)', not librenvola$major (= $version)"
dpkg-deb -f "$lib" Depends | grep -q libc6 ||
  fail "librenvola$major's computed dependencies are missing: '$(dpkg-deb -f "$lib" Depends)'"
[ "$(dpkg-deb -f "$lib" Multi-Arch)" = same ] || fail "librenvola$major is not Multi-Arch: same"

# The copyright file is machine-readable and carries the licence's text;
# the changelog names this version, dated as CHANGELOG.md's newest release.
dpkg-deb -x "$programs" "$scratch/programs"
dpkg-deb -x "$lib" "$scratch/lib"
dpkg-deb -x "$dev" "$scratch/dev"
for pkg in programs/usr/share/doc/renvola lib/usr/share/doc/librenvola$major \
           dev/usr/share/doc/librenvola-dev; do
  copyright=$scratch/$pkg/copyright
  head -n 1 "$copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$pkg/copyright is not in the machine-readable format"
  # The stand-alone License paragraph (after a blank line), unindented.
  diff <(awk 'p; /^License: Expat$/ && prev == "" {p = 1} {prev = $0}' "$copyright" |
           sed 's/^ //; s/^\.$//') \
       <(sed -n '/^Permission/,$p' "$root/LICENSE") >/dev/null ||
    fail "$pkg/copyright does not carry LICENSE's text"
  release=$(sed -n 's/^## \[\([0-9.]*\)\] - \([0-9-]*\)$/\1 \2/p' "$root/CHANGELOG.md" | head -n 1)
  changes=$(zcat "$scratch/$pkg/changelog.gz")
  head -n 1 <<<"$changes" | grep -qx "renvola ($version) unstable; urgency=medium" ||
    fail "$pkg/changelog.gz starts: $(head -n 1 <<<"$changes")"
  [ "${release% *}" = "$version" ] || fail "CHANGELOG.md's newest release is ${release% *}, not $version"
  [ "$(date -u -d "$(sed -n 's/^ -- .*>  //p' <<<"$changes")" +%F)" = "${release#* }" ] ||
    fail "$pkg/changelog.gz is not dated ${release#* }"
done

# The programs: stripped, position-independent, RELRO with BIND_NOW, the
# fortified libc calls.
for bin in renvola nodeclaim; do
  elf=$scratch/programs/usr/bin/$bin
  # (Whole outputs first: grep -q would end the pipe under pipefail.)
  header=$(readelf -h "$elf") segments=$(readelf -lW "$elf") dynamic=$(readelf -dW "$elf")
  sections=$(readelf -SW "$elf") symbols=$(readelf -sW --dyn-syms "$elf")
  grep -q 'Type:.*DYN' <<<"$header" || fail "$bin is not a PIE"
  grep -q GNU_RELRO <<<"$segments" || fail "$bin has no RELRO segment"
  grep -qE 'FLAGS.*(BIND_NOW| NOW)' <<<"$dynamic" || fail "$bin is not linked with BIND_NOW"
  grep -qE ' \.(symtab|comment|debug_)' <<<"$sections" && fail "$bin is not stripped"
  grep -qE '__[a-z]+_chk@' <<<"$symbols" || fail "$bin calls no fortified function"
done

# The library's package as Debian's library policy has it: named for the
# SONAME, whose link it holds beside the library; shlibs and a symbols file
# (the symbols debian/librenvolaN.symbols promises, each exported); the
# ldconfig trigger and no maintainer script calling ldconfig.
so=$scratch/lib/$libdir/librenvola.so.$version
soname=$(readelf -dW "$so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "librenvola.so.$major" ] || fail "the library's SONAME is '$soname'"
[ "$(readlink "$scratch/lib/$libdir/librenvola.so.$major")" = "librenvola.so.$version" ] ||
  fail "librenvola.so.$major is not a link to librenvola.so.$version"
[ "$(readlink "$scratch/dev/$libdir/librenvola.so")" = "librenvola.so.$major" ] ||
  fail "librenvola-dev's librenvola.so is not a link to librenvola.so.$major"
dpkg-deb -e "$lib" "$scratch/lib-control"
[ "$(cat "$scratch/lib-control/shlibs")" = "librenvola $major librenvola$major (>= $version)" ] ||
  fail "librenvola$major's shlibs: $(cat "$scratch/lib-control/shlibs")"
[ "$(cat "$scratch/lib-control/triggers")" = "activate-noawait ldconfig" ] ||
  fail "librenvola$major does not activate the ldconfig trigger"
[ ! -e "$scratch/lib-control/postinst" ] && [ ! -e "$scratch/lib-control/postrm" ] ||
  fail "librenvola$major has maintainer scripts"
symbols=$scratch/lib-control/symbols
head -n 2 "$symbols" | cmp -s - <(printf 'librenvola.so.%s librenvola%s #MINVER#\n* Build-Depends-Package: librenvola-dev\n' "$major" "$major") ||
  fail "librenvola$major's symbols file starts: $(head -n 2 "$symbols")"
exported=$(nm -D --defined-only "$so" | awk '{print $3}' | sort)
listed=$(sed -n 's/^ \([^@]*\)@Base .*/\1/p' "$symbols" | sort)
[ "$exported" = "$listed" ] ||
  fail "the symbols file and the library's exports differ: $(diff <(echo "$listed") <(echo "$exported") | head -5)"
promised=$(sed -n 's/^ \([^@]*\)@Base .*/\1/p' "$root/debian/librenvola$major.symbols" | sort)
[ -z "$(comm -23 <(echo "$promised") <(echo "$exported"))" ] ||
  fail "the library lost symbols that debian/librenvola$major.symbols promises"
# The library hardened as the programs are.
grep -q GNU_RELRO <<<"$(readelf -lW "$so")" || fail "the library has no RELRO segment"
grep -qE 'FLAGS.*(BIND_NOW| NOW)' <<<"$(readelf -dW "$so")" || fail "the library is not linked with BIND_NOW"
# The programs keep the library inside them (their start-up).
for bin in renvola nodeclaim; do
  if readelf -dW "$scratch/programs/usr/bin/$bin" | grep -q 'NEEDED.*librenvola'; then
    fail "$bin is linked to the shared library"
  fi
done
# Each program carries its own copy of the C++ runtime (its start-up):
# neither needs the shared libstdc++ or libgcc_s, and the package names the
# source package of those static archives, at the version installed for the
# compiler the packages were built with, in Built-Using.
for bin in renvola nodeclaim; do
  needed=$(readelf -dW "$scratch/programs/usr/bin/$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  if grep -E '^(libstdc\+\+|libgcc_s)\.' <<<"$needed"; then
    fail "$bin needs the shared C++ runtime: $(tr '\n' ' ' <<<"$needed")"
  fi
done
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/../CMakeCache.txt" 2>/dev/null)
built_using=()
for archive in "$("${cxx:-c++}" -print-file-name=libstdc++.a)" "$("${cxx:-c++}" -print-libgcc-file-name)"; do
  owner=$(dpkg-query -S "$(realpath "$archive")") || fail "no package holds $archive"
  built_using+=("$(dpkg-query -W -f='${source:Package} (= ${source:Version})' "${owner%%[:,]*}")")
done
expected=$(printf '%s\n' "${built_using[@]}" | sort -u | paste -sd, | sed 's/,/, /g')
[ "$(dpkg-deb -f "$programs" Built-Using)" = "$expected" ] ||
  fail "renvola's Built-Using is '$(dpkg-deb -f "$programs" Built-Using)', not '$expected'"
for deb in "$lib" "$dev"; do
  [ -z "$(dpkg-deb -f "$deb" Built-Using)" ] || fail "$(basename "$deb") has a Built-Using field"
done
echo "ok: renvola, librenvola$major and librenvola-dev hold their files, copyright, changelog;" \
  "the library's package by Debian's policy; hardened, stripped programs linked statically" \
  "(Built-Using: $expected)"

# lintian as an ordinary user: no error or warning; no hardening tag even
# among the information tags.
if ! command -v lintian >/dev/null; then
  echo "SKIP: lintian not installed (Debian: lintian)"
  [ "${CI:-}" = true ] && exit 1
else
  cp "$programs" "$lib" "$dev" "$scratch/"
  chmod 644 "$scratch"/*.deb
  as_user=()
  [ "$(id -u)" -eq 0 ] && as_user=(runuser -u nobody -- env HOME="$scratch" TMPDIR="$scratch")
  lint_debs=("$scratch/$(basename "$programs")" "$scratch/$(basename "$lib")"
             "$scratch/$(basename "$dev")")
  (cd "$scratch" && "${as_user[@]}" lintian --fail-on error,warning "${lint_debs[@]}") ||
    fail "lintian reports errors or warnings"
  tags=$(cd "$scratch" && "${as_user[@]}" lintian --fail-on none --display-info "${lint_debs[@]}")
  if grep 'hardening-' <<<"$tags"; then
    fail "lintian reports hardening tags"
  fi
  echo "ok: lintian (as $( [ ${#as_user[@]} -gt 0 ] && echo nobody || id -un)) is clean${tags:+; information: $(wc -l <<<"$tags") tags}"
fi

# run_examples BUILD_DIR [LD_LIBRARY_PATH]: both example add-ons run in a
# fresh directory: the units' one records a visit, the face one claims
# node 1 and records a visit.
run_examples() {
  local bin=$1 run out
  run=$(mktemp -d "$scratch/run.XXXX")
  out=$(cd "$run" && LD_LIBRARY_PATH=${2:-} "$bin/addon") || fail "$bin/addon failed: $out"
  grep -q '^Visit 1 recorded in VISITS.DAT' <<<"$out" || fail "$bin/addon said: $out"
  out=$(cd "$run" && env -u QXNODEID -u NODEID LD_LIBRARY_PATH=${2:-} "$bin/face_addon") ||
    fail "$bin/face_addon failed: $out"
  [ "$out" = $'Node 1 (claimed)\nVisit 2 recorded in VISITS.DAT' ] || fail "$bin/face_addon said: $out"
}
# linked BINARY shared|static: the add-on needs the shared library or not.
linked() {
  local needed
  needed=$(readelf -dW "$1" | grep -c "NEEDED.*librenvola\.so\.$major" || true)
  if [ "$2" = shared ]; then [ "$needed" -eq 1 ]; else [ "$needed" -eq 0 ]; fi ||
    fail "$1 is not linked to the $2 library"
}
# build_examples USR LD_PATH...: examples/ against the packages' files in
# USR, through find_package (Renvola::support, the shared library, and
# Renvola::support_static) and through pkg-config with PKG_CONFIG_PATH
# alone (no --define-prefix), each run.
build_examples() {
  local usr=$1 ld=$2 b=$scratch/examples-$RANDOM flags
  for how in shared static; do
    cmake -S "$root/examples" -B "$b/$how" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_PREFIX_PATH="$usr" -DRENVOLA_STATIC=$([ $how = static ] && echo ON || echo OFF) \
      >/dev/null || fail "find_package(Renvola) against $usr"
    cmake --build "$b/$how" >/dev/null || fail "examples/ ($how) does not build against $usr"
    grep -q "Renvola_DIR:PATH=$usr/lib/$multiarch/cmake/Renvola" "$b/$how/CMakeCache.txt" ||
      fail "examples/ found another Renvola than $usr's: $(grep Renvola_DIR "$b/$how/CMakeCache.txt")"
    linked "$b/$how/addon" $how
    linked "$b/$how/face_addon" $how
    run_examples "$b/$how" "$ld"
  done
  flags=$(PKG_CONFIG_PATH=$usr/lib/$multiarch/pkgconfig pkg-config --cflags --libs renvola)
  [ "$(realpath -m "$(sed -n 's/^-I\([^ ]*\) .*/\1/p' <<<"$flags")")" = "$(realpath -m "$usr/include")" ] ||
    fail "renvola.pc under $usr gives $flags"
  mkdir -p "$b/pc"
  for addon in addon face_addon; do
    # shellcheck disable=SC2086
    g++ -std=c++17 -Wall -Wextra -Werror "$root/examples/$addon.cc" -o "$b/pc/$addon" $flags ||
      fail "examples/$addon.cc does not build with pkg-config against $usr"
    linked "$b/pc/$addon" shared
  done
  run_examples "$b/pc" "$ld"
}

# The library's packages installed without root into a scratch root, as an
# ordinary user (nobody, when this runs as root) does.
droot=$scratch/droot
mkdir -p "$droot/var/lib/dpkg/updates" "$droot/var/lib/dpkg/info"
touch "$droot/var/lib/dpkg/status"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R nobody "$droot"
  as_user=(runuser -u nobody --)
fi
cp "$lib" "$dev" "$scratch/" && chmod 644 "$scratch"/*.deb
"${as_user[@]}" dpkg --root="$droot" --force-depends --force-not-root --log=/dev/null \
  -i "$scratch/$(basename "$lib")" "$scratch/$(basename "$dev")" >/dev/null 2>&1 ||
  fail "dpkg --root=SCRATCH -i librenvola$major librenvola-dev"
build_examples "$droot/usr" "$droot/$libdir"
echo "ok: the library's packages in a scratch root (dpkg --root, no root): examples/ built" \
  "through find_package (shared, static) and PKG_CONFIG_PATH, and run"

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing the packages needs root"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi

installed_before=()
for pkg in renvola librenvola-dev "librenvola$major"; do
  dpkg -s "$pkg" >/dev/null 2>&1 && installed_before+=("$pkg")
done
remove() {
  local pkg
  for pkg in renvola librenvola-dev "librenvola$major"; do
    if [[ " ${installed_before[*]} " != *" $pkg "* ]]; then
      dpkg -r "$pkg" >/dev/null || echo "FAIL: dpkg -r $pkg" >&2
    fi
  done
}
trap 'rm -rf "$scratch"; remove' EXIT
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  -o DPkg::Lock::Timeout=120 "$programs" "$lib" "$dev" >/dev/null
dpkg -L renvola | grep -qx /usr/bin/renvola || fail "dpkg does not list /usr/bin/renvola"
if command -v man >/dev/null; then
  [ "$(man -w nodeclaim)" = /usr/share/man/man1/nodeclaim.1.gz ] || fail "man -w nodeclaim: $(man -w nodeclaim)"
fi

mkdir "$scratch/board"
out=$(cd "$scratch/board" && /usr/bin/renvola) || fail "/usr/bin/renvola failed"
grep -q 'Unable to locate QUORLEX.EXE' <<<"$out" || fail "/usr/bin/renvola said: $out"
(cd "$scratch/board" && /usr/bin/nodeclaim true) || fail "/usr/bin/nodeclaim true failed"
echo "ok: installed with apt-get; /usr/bin/renvola and /usr/bin/nodeclaim run"

bash "$root/tests/packaging/package_test.sh" --installed /usr
build_examples /usr ""
echo "ok: examples/ built against /usr through find_package (shared, static) and pkg-config, and run"
