#!/usr/bin/env bash
# The Debian package from `make deb`: its contents and dependencies, then a
# real installation with apt-get, both programs run from /usr/bin and
# examples/ built against /usr, then removal (only when this run installed
# it).
#
#   tests/deb_test.sh [build/package/renvola_VERSION_ARCH.deb]
#
# Installing needs root; without it the script checks the contents only and
# exits 77, except under CI=true, where that is a failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deb=${1:-$(ls "$root"/build/package/renvola_*.deb 2>/dev/null | head -n 1 || :)}
[ -f "$deb" ] || { echo "FAIL: no package (run make deb)" >&2; exit 1; }
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in ./usr/bin/renvola ./usr/bin/nodeclaim \
         ./usr/share/man/man1/renvola.1 ./usr/share/man/man1/nodeclaim.1 \
         ./usr/include/renvola/version.h ./usr/include/renvola/support/status.h \
         ./usr/include/renvola/multinode/record_file.h \
         ./usr/lib/librenvola.a ./usr/lib/cmake/Renvola/RenvolaConfig.cmake \
         ./usr/lib/cmake/Renvola/RenvolaConfigVersion.cmake \
         ./usr/lib/cmake/Renvola/RenvolaTargets.cmake \
         ./usr/lib/pkgconfig/renvola.pc; do
  grep -qx -- "$f" <<<"$contents" || fail "$deb lacks $f"
done
# Nothing of the build or test tree gets in.
if grep -E '_test$|faults|/src/|/tests/' <<<"$contents"; then
  fail "$deb holds build or test files"
fi
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libc6' <<<"$depends" || fail "computed dependencies missing: '$depends'"
echo "ok: $(basename "$deb") holds the programs, manual pages and library; Depends: $depends"

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing $deb needs root"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi

installed_before=false
dpkg -s renvola >/dev/null 2>&1 && installed_before=true
remove() {
  if [ "$installed_before" = false ]; then
    dpkg -r renvola >/dev/null || echo "FAIL: dpkg -r renvola" >&2
  fi
}
trap remove EXIT
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  -o DPkg::Lock::Timeout=120 "$deb" >/dev/null
dpkg -L renvola | grep -qx /usr/bin/renvola || fail "dpkg does not list /usr/bin/renvola"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"; remove' EXIT
out=$(cd "$scratch" && /usr/bin/renvola) || fail "/usr/bin/renvola failed"
grep -q 'Unable to locate QUORLEX.EXE' <<<"$out" || fail "/usr/bin/renvola said: $out"
(cd "$scratch" && /usr/bin/nodeclaim true) || fail "/usr/bin/nodeclaim true failed"
echo "ok: installed with apt-get; /usr/bin/renvola and /usr/bin/nodeclaim run"

bash "$root/tests/package_test.sh" --installed /usr
