#!/bin/sh
# make windows-sdk-zip: build-windows/renvola-sdk-VERSION-windows-x64.zip,
# the add-on SDK for mingw-w64, from the cross build in build-windows/
# (VERSION is the CMake project's): the public headers, the static library
# with its CMake package, the toolchain file, the add-on guide with its
# snippets, examples/, README.txt (naming the compiler and its version),
# the licence and the change log. The texts for reading (README.txt,
# LICENSE, CHANGELOG.md, the guide) have CR LF line ends; headers, sources
# and CMake files keep LF. Only this zip is replaced.
#
#   cmake/windows_sdk_zip.sh BUILD_DIR CXX
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
cxx=$2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "no project version in $build/CMakeCache.txt" >&2; exit 1; }
name=renvola-sdk-$version-windows-x64
zip=$build/$name.zip
stage=$build/sdk
sdk=$stage/$name
rm -rf "$stage" "$build/sdk-install" "$zip"
cmake --install "$build" --prefix "$build/sdk-install" >/dev/null
mkdir -p "$sdk/lib" "$sdk/cmake" "$sdk/examples" "$sdk/docs"
cp -r "$build/sdk-install/include" "$sdk/"
cp -r "$build/sdk-install/lib/librenvola.a" "$build/sdk-install/lib/cmake" "$sdk/lib/"
cp "$root/cmake/mingw-w64-x86_64.cmake" "$sdk/cmake/"
cp "$root"/examples/CMakeLists.txt "$root"/examples/*.cc "$sdk/examples/"
cp -r "$root/docs/snippets" "$sdk/docs/"

# The compiler the library was built with, by its upstream version: GCC's
# from Debian's package where there is one (the posix alternative calls
# itself "12-posix"), mingw-w64's from its headers.
gcc_version=$(dpkg-query -W -f '${Version}' g++-mingw-w64-x86-64-posix 2>/dev/null |
              sed 's/-.*//') || gcc_version=
[ -n "$gcc_version" ] || gcc_version=$("$cxx" -dumpfullversion)
mingw_version=$(printf '#include <_mingw.h>\n__MINGW64_VERSION_STR\n' |
                "$cxx" -E -P -x c++ - | tail -n 1 | tr -d '" ')
compiler="GCC $gcc_version with mingw-w64 $mingw_version ($cxx)"

crlf() { sed 's/\r$//; s/$/\r/'; }
sed -e "s|@COMPILER@|$compiler|" -e "s|@CXX@|$cxx|g" -e "s|@VERSION@|$version|g" \
  "$root/cmake/windows-sdk-readme.txt" | crlf >"$sdk/README.txt"
crlf <"$root/LICENSE" >"$sdk/LICENSE"
crlf <"$root/CHANGELOG.md" >"$sdk/CHANGELOG.md"
crlf <"$root/docs/addons.md" >"$sdk/docs/addons.md"
(cd "$stage" && zip -q -X -r "$zip" "$name")
echo "$zip"
