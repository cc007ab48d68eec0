#!/usr/bin/env bash
# The host-header check against a copy of the tree: clean it passes; each
# planted system header outside the host, and each Linux-only header or
# path planted in a portable host file (one at a time), makes it fail and
# names the line. The same lines in a Linux file of the host pass.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$(dirname "$here")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fresh() {
  rm -rf "$work/tree" && mkdir "$work/tree"
  cp -r "$root/src" "$root/include" "$work/tree/"
  git -C "$work/tree" init -q && git -C "$work/tree" add -A
}
fresh
bash "$here/host_headers.sh" "$work/tree" >/dev/null ||
  { echo "FAIL: the clean tree is refused"; bash "$here/host_headers.sh" "$work/tree"; exit 1; }

# file | line to add | what the check must say
cases=(
  'src/support/status.cc|#include <unistd.h>|src/support/status.cc:[0-9]+:#include <unistd.h>'
  'src/platform/host/posix_shared.cc|#include <sys/vfs.h>|src/platform/host/posix_shared.cc:[0-9]+:#include <sys/vfs.h>'
  'src/platform/host/posix_machine.cc|#  include <linux/fs.h>|src/platform/host/posix_machine.cc:[0-9]+:#  include <linux/fs.h>'
  'src/platform/host/posix_machine_facts.h|#include <sys/platform/x86.h>|src/platform/host/posix_machine_facts.h:[0-9]+:#include <sys/platform/x86.h>'
  'src/platform/host/posix_shared.h|static const char kStatm[] = "/proc/self/statm";|src/platform/host/posix_shared.h:[0-9]+:.*/proc/self/statm'
)
status=0
for c in "${cases[@]}"; do
  IFS='|' read -r file line expect <<<"$c"
  fresh
  echo "$line" >>"$work/tree/$file"
  if out=$(bash "$here/host_headers.sh" "$work/tree"); then
    echo "FAIL: planted in $file, still passes"; status=1
  elif ! grep -q -E "$expect" <<<"$out"; then
    echo "FAIL: planted in $file, the report does not say /$expect/:"; echo "$out"; status=1
  fi
done
# What only Linux has belongs in the linux_* files: no breach there.
fresh
printf '%s\n' '#include <sys/vfs.h>' '#include <linux/fs.h>' '// /proc/meminfo' \
  >>"$work/tree/src/platform/host/linux_machine_facts.cc"
bash "$here/host_headers.sh" "$work/tree" >/dev/null ||
  { echo "FAIL: a Linux file of the host is refused"; status=1; }
[ $status -eq 0 ] && echo "host header check: clean tree passes, ${#cases[@]} planted breaches refused"
exit $status
