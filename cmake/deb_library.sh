#!/bin/sh
# make deb, after CPack: finishes the shared library's package
# (librenvolaN) as Debian's library policy has it. CPack's postinst and
# postrm only call ldconfig; a library package activates the ldconfig
# trigger instead. Its symbols file comes from debian/librenvolaN.symbols,
# the symbols that 2.x promises to keep, checked against the library
# built: a symbol of the file that the library no longer exports fails the
# build (dpkg-gensymbols -c1), a new one joins with this version.
# (The file lists amd64's mangled names; another architecture's differ
# where a type's size does.)
#
#   cmake/deb_library.sh PACKAGE_DIR SOURCE_DIR
set -eu
dir=$1
source=$2
set -- "$dir"/librenvola[0-9]*_*.deb
[ $# -eq 1 ] && [ -f "$1" ] || { echo "no one librenvolaN package in $dir" >&2; exit 1; }
deb=$1
package=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -R "$deb" "$work/root"
control=$work/root/DEBIAN
rm -f "$control/postinst" "$control/postrm"
printf 'activate-noawait ldconfig\n' >"$control/triggers"
# The shlibs file, for tools that do not read symbols files.
soname=$(cd "$work/root" && readelf -d usr/lib/*/librenvola.so.*.* |
           sed -n 's/.*(SONAME).*\[\(.*\)\.so\.\([0-9]*\)\]/\1 \2/p')
printf '%s %s (>= %s)\n' "$soname" "$package" "$version" >"$control/shlibs"
# One copy per architecture can be installed side by side.
sed -i '/^Architecture:/a Multi-Arch: same' "$control/control"
template=$source/debian/$package.symbols
[ -f "$template" ] || { echo "no $template" >&2; exit 1; }
dpkg-gensymbols -q -c1 -p"$package" -v"$version" -P"$work/root" \
  -I"$template" -O"$control/symbols" >"$work/symbols.out" 2>&1 ||
  { cat "$work/symbols.out" >&2; echo "the library lost symbols of $template" >&2; exit 1; }
chmod 644 "$control/triggers" "$control/shlibs" "$control/symbols" "$control/control"
dpkg-deb --root-owner-group -Zxz -b "$work/root" "$deb" >/dev/null
echo "$deb: trigger, shlibs ($(cat "$control/shlibs")), symbols ($(grep -c '^ ' "$control/symbols") symbols)"
