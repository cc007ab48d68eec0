#!/usr/bin/env bash
# The node-claim yardstick of the speed benchmark: claims the lowest free
# number from DIR/nodes.txt (one free number a line) under flock(1), runs
# COMMAND with it in NODEID, and puts the number back under the same lock.
#
#   flock_peer.sh DIR COMMAND [ARG...]
set -euo pipefail
dir=$1
shift
list=$dir/nodes.txt
exec 9>>"$dir/nodes.lock"
flock 9
node=$(sort -n "$list" | head -n 1)
if [ -z "$node" ]; then
  echo "no free node" >&2
  exit 1
fi
grep -vx "$node" "$list" >"$list.new" || true
mv "$list.new" "$list"
flock -u 9
status=0
NODEID=$node "$@" || status=$?
flock 9
echo "$node" >>"$list"
flock -u 9
exit "$status"
