#!/usr/bin/env bash
# The distributed tests on real GlusterFS volumes. The healthy cases: one
# brick in a scratch directory, set to the db-workload profile, mounted
# twice over the loopback address as two machines would mount it;
# distributed_test.py runs nodeclaim, renvola and record_journal on both
# mounts. The fault cases: a replica-3 volume (the recipe in
# docs/distributed.md) mounted three times, the third mount in a network
# namespace of its own behind a veth pair; faults.py fails its bricks and
# its machines while all three work on it.
#
#   bash tests/distributed/run.sh BUILD_DIR [CASE...]   (make test-distributed)
#
# CASE: claims, records, liveness, or a fault of faults.py (brick-killed,
# brick-killed-fresh, brick-frozen, quorum-lost, client-crashed,
# machine-cut-off, machine-frozen); default: all. With RENVOLA_JOURNALS set
# to a folder, each records case and fault keeps its journal, data file and
# uncertain entries there (journal_model.py's keep; make test-distributed
# JOURNALS=tests/distributed/journals records those make test checks the
# model on). Needs root and /dev/fuse;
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
faults_all=(brick-killed brick-killed-fresh brick-frozen quorum-lost
            client-crashed machine-cut-off machine-frozen)
[ ${#cases[@]} -gt 0 ] || cases=(claims records liveness give-up "${faults_all[@]}")
healthy=()
faults=()
for c in "${cases[@]}"; do
  case "$c" in
    claims | records | liveness | give-up) healthy+=("$c") ;;
    *) faults+=("$c") ;;
  esac
done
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
for p in glusterfs-server glusterfs-client nftables iproute2; do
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
netns=
veth=
cleanup() {
  local status=$?
  set +e
  trap '' INT TERM
  for m in "$scratch/b" "$scratch/a" "$scratch/m1" "$scratch/m2" \
           "$scratch/m3"; do
    if mountpoint -q "$m"; then umount "$m" || umount -l "$m"; fi
  done
  for v in $created; do
    gluster volume stop "$v" force >/dev/null
    gluster volume delete "$v" >/dev/null
  done
  if [ -n "$netns" ]; then
    ip netns delete "$netns"
    ip link delete "$veth" 2>/dev/null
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

# Volumes and namespaces of an earlier run that was killed outright (none
# can be running: the lock above is held).
for stale in $(gluster volume list 2>/dev/null | grep '^renvola[0-9]*r\{0,1\}$' || true); do
  gluster volume stop "$stale" force >/dev/null 2>&1 || true
  gluster volume delete "$stale" >/dev/null 2>&1 || true
done
for stale in $(ip netns list 2>/dev/null | awk '/^renvola/ {print $1}'); do
  ip netns delete "$stale" 2>/dev/null || true
done
ip link delete rvhost 2>/dev/null || true

# The brick's host must be an address of this machine other than loopback
# (gluster refuses those); the mounts reach it over 127.0.0.1.
host=$(hostname)
getent hosts "$host" >/dev/null || host=$(hostname -I | awk '{print $1}')
mkdir -p "$scratch/brick" "$scratch/a" "$scratch/b"
# force: the brick may sit on the root filesystem.
status=0
if [ ${#healthy[@]} -gt 0 ]; then
  gluster volume create "$volume" "$host:$scratch/brick" force >/dev/null
  created="$volume"
  gluster volume set "$volume" group db-workload >/dev/null
  gluster volume start "$volume" >/dev/null
  mount -t glusterfs "127.0.0.1:/$volume" "$scratch/a" 9>&-
  mount -t glusterfs "127.0.0.1:/$volume" "$scratch/b" 9>&-
  echo "volume $volume (db-workload) on $host:$scratch/brick, mounted at a and b"
  timeout --kill-after=10 300 python3 "$here/distributed_test.py" \
    "$build" "$scratch/a" "$scratch/b" "$scratch/brick" "${healthy[@]}" ||
    status=1
fi

if [ ${#faults[@]} -gt 0 ]; then
  command -v nsenter >/dev/null || unusable "needs nsenter (util-linux)"
  # The third machine: a network namespace behind a veth pair; all three
  # machines reach the bricks at the host end's address.
  netns=renvola$$
  veth=rvhost
  server=10.231.0.1
  ip netns add "$netns"
  ip link add "$veth" type veth peer name rvmachine netns "$netns"
  ip addr add "$server/30" dev "$veth"
  ip link set "$veth" up
  ip -n "$netns" addr add 10.231.0.2/30 dev rvmachine
  ip -n "$netns" link set rvmachine up
  ip -n "$netns" link set lo up
  rvolume=${volume}r
  mkdir -p "$scratch/r1" "$scratch/r2" "$scratch/r3" \
           "$scratch/m1" "$scratch/m2" "$scratch/m3"
  # force: three bricks of one replica set on one server, on the root
  # filesystem.
  gluster volume create "$rvolume" replica 3 "$server:$scratch/r1" \
    "$server:$scratch/r2" "$server:$scratch/r3" force >/dev/null
  created="$created $rvolume"
  gluster volume set "$rvolume" group db-workload >/dev/null
  # The volume's recipe (docs/distributed.md).
  for option in "cluster.quorum-type auto" "network.ping-timeout 5" \
                "server.tcp-user-timeout 8" "server.keepalive-time 4" \
                "server.keepalive-interval 2" "server.keepalive-count 2"; do
    # shellcheck disable=SC2086
    gluster volume set "$rvolume" $option >/dev/null
  done
  gluster volume start "$rvolume" >/dev/null
  printf '%s\n' "VOLUME=$rvolume" \
    "BRICKS=$scratch/r1 $scratch/r2 $scratch/r3" \
    "MOUNTS=$scratch/m1 $scratch/m2 $scratch/m3" \
    "NETNS=$netns" "SERVER=$server" >"$scratch/setup"
  echo "volume $rvolume (replica 3) on $server:$scratch/r1..r3"
  timeout --kill-after=10 480 python3 "$here/faults.py" \
    "$build" "$scratch/setup" "${faults[@]}" 9>&- || status=1
fi
exit "$status"
