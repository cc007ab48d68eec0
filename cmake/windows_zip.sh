#!/bin/sh
# make windows-zip: build-windows/renvola-VERSION-windows-x64.zip from the
# cross build in build-windows/ (VERSION is the CMake project's): both
# programs stripped, README-windows.txt, the manual pages rendered to text
# by groff, and the licence, every text with CR LF line ends.
#
#   cmake/windows_zip.sh BUILD_DIR STRIP
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
strip=$2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "no project version in $build/CMakeCache.txt" >&2; exit 1; }
zip=$build/renvola-$version-windows-x64.zip
stage=$build/zip
rm -rf "$stage" "$zip"
mkdir -p "$stage"
crlf() { sed 's/\r$//; s/$/\r/'; }
for exe in renvola.exe nodeclaim.exe; do
  "$strip" -o "$stage/$exe" "$build/$exe"
done
crlf <"$root/README-windows.txt" >"$stage/README-windows.txt"
crlf <"$root/LICENSE" >"$stage/LICENSE.txt"
for page in renvola nodeclaim; do
  # Plain text: no overstriking for bold or underlining, ASCII only.
  groff -man -Tascii -P-c -P-b -P-o -P-u "$root/man/$page.1" | crlf >"$stage/$page.txt"
done
(cd "$stage" && zip -q -X "$zip" renvola.exe nodeclaim.exe README-windows.txt \
   renvola.txt nodeclaim.txt LICENSE.txt)
echo "$zip"
