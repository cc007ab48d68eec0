#!/usr/bin/env bash
# The Debian packages from `make deb` (renvola and librenvola-dev): their
# contents, copyright and changelog files and the hardening of the programs,
# lintian run as an ordinary user, then a real installation with apt-get,
# both programs run from /usr/bin and examples/ built against /usr, then
# removal (only of what this run installed).
#
#   tests/packaging/deb_test.sh [PACKAGE_DIR]     (build-deb/package by default)
#
# Installing needs root; without it the script checks the packages only and
# exits 77, except under CI=true, where that is a failure. So is a missing
# lintian under CI=true.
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
programs=$dir/renvola_${version}_$arch.deb
dev=$dir/librenvola-dev_${version}_$arch.deb
for deb in "$programs" "$dev"; do
  [ -f "$deb" ] || fail "no $(basename "$deb") in $dir (run make deb)"
done
[ "$(find "$dir" -maxdepth 1 -name '*.deb' | wc -l)" -eq 2 ] ||
  fail "$dir holds other packages than renvola and librenvola-dev"

scratch=$(mktemp -d)
chmod 755 "$scratch"
trap 'rm -rf "$scratch"' EXIT

# has DEB FILE...: the package holds each file.
has() {
  local deb=$1 contents
  shift
  contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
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
  has "$programs" "usr/share/doc/renvola/docs/$(basename "$f")"
done
has "$dev" usr/include/renvola/version.h usr/include/renvola/support/status.h \
  usr/include/renvola/multinode/record_file.h \
  "usr/lib/$multiarch/librenvola.a" \
  "usr/lib/$multiarch/cmake/Renvola/RenvolaConfig.cmake" \
  "usr/lib/$multiarch/cmake/Renvola/RenvolaConfigVersion.cmake" \
  "usr/lib/$multiarch/cmake/Renvola/RenvolaTargets.cmake" \
  "usr/lib/$multiarch/pkgconfig/renvola.pc" \
  usr/share/doc/librenvola-dev/examples/addon.cc \
  usr/share/doc/librenvola-dev/examples/CMakeLists.txt \
  usr/share/doc/librenvola-dev/copyright usr/share/doc/librenvola-dev/changelog.gz
# Each file in one package only; nothing of the build or test tree; no
# shared library (see cmake/debian.cmake).
all=$( (dpkg-deb -c "$programs"; dpkg-deb -c "$dev") | awk '$1 !~ /^d/ {print $NF}')
[ -z "$(sort <<<"$all" | uniq -d)" ] || fail "files in both packages: $(sort <<<"$all" | uniq -d)"
if grep -E '_test$|faults|/src/|/tests/|\.so(\.|$)' <<<"$all"; then
  fail "the packages hold build, test or shared-library files"
fi
grep -q '/include/' < <(dpkg-deb -c "$programs") && fail "renvola holds headers"
dpkg-deb -f "$programs" Depends | grep -q libc6 ||
  fail "renvola's computed dependencies are missing: '$(dpkg-deb -f "$programs" Depends)'"
for deb in "$programs" "$dev"; do
  [ "$(dpkg-deb -f "$deb" Maintainer)" = "$(dpkg-deb -f "$programs" Maintainer)" ] &&
    grep -qE '^[^<>]+ <[^@<>]+@[^@<>]+>$' <<<"$(dpkg-deb -f "$deb" Maintainer)" ||
    fail "$(basename "$deb"): Maintainer is '$(dpkg-deb -f "$deb" Maintainer)'"
done
[ "$(dpkg-deb -f "$dev" Section)" = libdevel ] || fail "librenvola-dev is not in libdevel"

# The copyright file is machine-readable and carries the licence's text;
# the changelog names this version, dated as CHANGELOG.md's newest release.
dpkg-deb -x "$programs" "$scratch/programs"
dpkg-deb -x "$dev" "$scratch/dev"
for pkg in programs/usr/share/doc/renvola dev/usr/share/doc/librenvola-dev; do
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
echo "ok: renvola and librenvola-dev hold their files, copyright, changelog; hardened, stripped programs"

# lintian as an ordinary user: no error or warning; no hardening tag even
# among the information tags.
if ! command -v lintian >/dev/null; then
  echo "SKIP: lintian not installed (Debian: lintian)"
  [ "${CI:-}" = true ] && exit 1
else
  cp "$programs" "$dev" "$scratch/"
  chmod 644 "$scratch"/*.deb
  as_user=()
  [ "$(id -u)" -eq 0 ] && as_user=(runuser -u nobody -- env HOME="$scratch" TMPDIR="$scratch")
  lint_debs=("$scratch/$(basename "$programs")" "$scratch/$(basename "$dev")")
  (cd "$scratch" && "${as_user[@]}" lintian --fail-on error,warning "${lint_debs[@]}") ||
    fail "lintian reports errors or warnings"
  tags=$(cd "$scratch" && "${as_user[@]}" lintian --fail-on none --display-info "${lint_debs[@]}")
  if grep 'hardening-' <<<"$tags"; then
    fail "lintian reports hardening tags"
  fi
  echo "ok: lintian (as $( [ ${#as_user[@]} -gt 0 ] && echo nobody || id -un)) is clean${tags:+; information: $(wc -l <<<"$tags") tags}"
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing the packages needs root"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi

installed_before=()
for pkg in renvola librenvola-dev; do
  dpkg -s "$pkg" >/dev/null 2>&1 && installed_before+=("$pkg")
done
remove() {
  local pkg
  for pkg in renvola librenvola-dev; do
    if [[ " ${installed_before[*]} " != *" $pkg "* ]]; then
      dpkg -r "$pkg" >/dev/null || echo "FAIL: dpkg -r $pkg" >&2
    fi
  done
}
trap 'rm -rf "$scratch"; remove' EXIT
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  -o DPkg::Lock::Timeout=120 "$programs" "$dev" >/dev/null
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
