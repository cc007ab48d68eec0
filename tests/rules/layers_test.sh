#!/usr/bin/env bash
# The layer check against a copy of the tree: clean it passes; each planted
# upward include or link (one at a time) makes it fail and names the line.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$(dirname "$here")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fresh() {
  rm -rf "$work/tree" && mkdir "$work/tree"
  cp -r "$root/src" "$root/include" "$work/tree/"
}
fresh
python3 "$here/layers.py" "$work/tree" >/dev/null ||
  { echo "FAIL: the clean tree is refused"; python3 "$here/layers.py" "$work/tree"; exit 1; }

# file | line to add | what the check must say
cases=(
  'src/support/status.cc|#include "multinode/node_identity.h"|src/support/status.cc:.*includes multinode/node_identity.h of the multinode layer'
  'src/platform/dos/dos.h|#include <renvola/support/status.h>|src/platform/dos/dos.h:.*the platform layer includes renvola/support/status.h'
  'include/renvola/support/status.h|#include <renvola/multinode/node_identity.h>|include/renvola/support/status.h:.*the support layer includes renvola/multinode/node_identity.h'
  'include/renvola/support/checked_file.h|#include "platform/dos/dos.h"|include/renvola/support/checked_file.h:.*the installed header includes platform/dos/dos.h, a private header'
  'src/platform/host/linux_file_system.cc|#include "platform/dos/dos.h"|src/platform/host/linux_file_system.cc:.*the host layer includes platform/dos/dos.h'
  'src/platform/rtl/console.cc|#include "platform/host/file_system.h"|src/platform/rtl/console.cc:.*the host.s file system, which only platform/dos/ uses'
  'src/patch/patch_job.cc|#include "platform/host/machine.h"|src/patch/patch_job.cc:.*the patch/nodeclaim layer includes platform/host/machine.h of the host'
  'src/platform/host/posix_machine.cc|#include "platform/host/file_system.h"|src/platform/host/posix_machine.cc:.*which the machine and the shared pieces do not use'
  'src/platform/host/windows_shared.h|#include "platform/host/own_locks.h"|src/platform/host/windows_shared.h:.*which the machine and the shared pieces do not use'
  'src/multinode/auto_node.cc|#include "patch/patch_job.h"|src/multinode/auto_node.cc:.*includes patch/patch_job.h of the patch/nodeclaim layer'
  'src/patch/patch_job.cc|#include "tests/support/scratch_dir.h"|src/patch/patch_job.cc:.*of test support'
  'src/multinode/node_identity.cc|#include "addon/session.h"|src/multinode/node_identity.cc:.*includes addon/session.h of the addon layer'
  'src/support/CMakeLists.txt|target_link_libraries(renvola_support PUBLIC renvola_multinode)|renvola_support \(support\) links renvola_multinode'
  'src/platform/rtl/CMakeLists.txt|target_link_libraries(renvola_rtl PUBLIC renvola_testing)|renvola_rtl \(platform\) links renvola_testing'
)
status=0
for c in "${cases[@]}"; do
  IFS='|' read -r file line expect <<<"$c"
  fresh
  echo "$line" >>"$work/tree/$file"
  if out=$(python3 "$here/layers.py" "$work/tree"); then
    echo "FAIL: planted in $file, still passes"; status=1
  elif ! grep -q -E "$expect" <<<"$out"; then
    echo "FAIL: planted in $file, the report does not say /$expect/:"; echo "$out"; status=1
  fi
done
# A test may reach any layer: a planted include in a test file is no breach.
fresh
echo '#include "patch/patch_job.h"' >>"$work/tree/src/platform/dos/services_test.cc"
python3 "$here/layers.py" "$work/tree" >/dev/null || { echo "FAIL: a test's include is refused"; status=1; }
[ $status -eq 0 ] && echo "layer check: clean tree passes, ${#cases[@]} planted breaches refused"
exit $status
