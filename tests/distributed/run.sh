#!/usr/bin/env bash
# The distributed tests on a real GlusterFS volume: one brick in a scratch
# directory, set to the db-workload profile, mounted twice over the
# loopback address as two machines would mount it; distributed_test.py then
# runs nodeclaim, renvola and record_journal on both mounts.
#
#   bash tests/distributed/run.sh BUILD_DIR [CASE...]   (make test-distributed)
#
# CASE: claims, records, liveness (default: all). Needs root and /dev/fuse;
# without them it prints a SKIP line and exits 0, except with CI=true, where
# that is a failure. Installs glusterfs-server and glusterfs-client when
# they are missing. Uses a running glusterd, or starts one and ends that one
# (by its process id) when done; the mounts, the volume and the scratch
# directory go on every end, failures included. One run at a time per
# machine.
set -euo pipefail

build=$(realpath "${1:?usage: run.sh BUILD_DIR [CASE...]}")
shift
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(claims records liveness)
here=$(dirname "$(realpath "$0")")

unusable() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL distributed tests: $1 (required with CI=true)" >&2
    exit 1
  fi
  echo "SKIP distributed tests: $1"
  exit 0
}
[ "$(id -u)" -eq 0 ] || unusable "needs root (glusterd, FUSE mounts)"
[ -c /dev/fuse ] || unusable "needs /dev/fuse"
command -v unshare >/dev/null || unusable "needs unshare (util-linux)"
for program in nodeclaim renvola record_journal; do
  [ -x "$build/$program" ] || { echo "FAIL: $build/$program not built" >&2; exit 1; }
done

missing=()
for p in glusterfs-server glusterfs-client; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  command -v apt-get >/dev/null || unusable "needs ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# One run at a time: glusterd and its port are the machine's.
exec 9>/tmp/renvola-distributed.lock
flock 9

scratch=$(mktemp -d /var/tmp/renvola-gluster.XXXXXX)
volume=renvola$$
glusterd_pid=
created=
cleanup() {
  local status=$?
  set +e
  trap '' INT TERM
  for m in "$scratch/b" "$scratch/a"; do
    if mountpoint -q "$m"; then umount "$m" || umount -l "$m"; fi
  done
  if [ -n "$created" ]; then
    gluster volume stop "$volume" force >/dev/null
    gluster volume delete "$volume" >/dev/null
  fi
  if [ -n "$glusterd_pid" ]; then
    # The volume's hook scripts run as glusterd's children and call back
    # into it: let them finish first.
    for _ in $(seq 75); do
      pgrep -P "$glusterd_pid" >/dev/null || break
      sleep 0.2
    done
    kill "$glusterd_pid" 2>/dev/null
    wait "$glusterd_pid" 2>/dev/null
  fi
  rm -rf "$scratch"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

gluster() { command gluster --mode=script "$@" 9>&-; }

if ! gluster volume list >/dev/null 2>&1; then
  # In a session of its own, so that a Ctrl-C or a timeout sent to this
  # script's process group does not end it before the volume is removed.
  setsid glusterd -N --log-file="$scratch/glusterd.log" \
    >"$scratch/glusterd.out" 2>&1 9>&- &
  glusterd_pid=$!
  for _ in $(seq 100); do
    gluster volume list >/dev/null 2>&1 && break
    kill -0 "$glusterd_pid" 2>/dev/null ||
      { echo "FAIL: glusterd ended:" >&2; tail -5 "$scratch/glusterd.log" >&2; exit 1; }
    sleep 0.2
  done
fi

# Volumes of an earlier run that was killed outright (none can be running:
# the lock above is held).
for stale in $(gluster volume list 2>/dev/null | grep '^renvola[0-9]*$' || true); do
  gluster volume stop "$stale" force >/dev/null 2>&1 || true
  gluster volume delete "$stale" >/dev/null 2>&1 || true
done

# The brick's host must be an address of this machine other than loopback
# (gluster refuses those); the mounts reach it over 127.0.0.1.
host=$(hostname)
getent hosts "$host" >/dev/null || host=$(hostname -I | awk '{print $1}')
mkdir -p "$scratch/brick" "$scratch/a" "$scratch/b"
# force: the brick may sit on the root filesystem.
gluster volume create "$volume" "$host:$scratch/brick" force >/dev/null
created=1
gluster volume set "$volume" group db-workload >/dev/null
gluster volume start "$volume" >/dev/null
mount -t glusterfs "127.0.0.1:/$volume" "$scratch/a" 9>&-
mount -t glusterfs "127.0.0.1:/$volume" "$scratch/b" 9>&-
echo "volume $volume (db-workload) on $host:$scratch/brick, mounted at a and b"

timeout --kill-after=10 420 python3 "$here/distributed_test.py" \
  "$build" "$scratch/a" "$scratch/b" "$scratch/brick" "${cases[@]}"
