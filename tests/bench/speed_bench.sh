#!/usr/bin/env bash
# The speed benchmark: whole patch runs and node claims, side by side in
# one run, for one build or for two (BEFORE and AFTER, alternated in every
# round).
#
#   bash tests/bench/speed_bench.sh BUILD [BEFORE_BUILD]      (make bench)
#
# BUILD (and BEFORE_BUILD) are build folders holding renvola and nodeclaim;
# the yardsticks come from BUILD: safe_model (the floor: renvola's durable
# steps on bare system calls), one_handle_model (renvola's run with its
# checks, each file opened once), bench_target and claim_driver.
#
# First the system calls of a 600 KiB run with AUTONODE.DAT (strace -f -c,
# execve to exit) of renvola and of the two models. Then patch runs:
# renvola, `dd bs=64k conv=fsync` (dd-fsync), `cp --reflink=never` and the
# safe model on 600 KiB, 256 MiB and 1 GiB targets of random and of
# executable-like data (5 occurrences, one across a 64 KiB boundary), the
# one-handle model beside them at 600 KiB, and at 600 KiB once more with
# AUTONODE.DAT in the folder (made by the build's nodeclaim). Each round
# runs every command once, one after the other in fresh folders, with the
# target written and synced just before; a ratio is the command's wall time
# over dd-fsync's, or over the safe model's, in the same round. The first
# round checks that every patching command changed the same 5 bytes in the
# same way. Then the clone case on loop-mounted xfs (reflink=1) and btrfs,
# beside the safe model's --clone (the ratio to safe model is to that
# one). Then the claims table: N nodeclaim holders of `true` started at
# once (claims/s = N over first start to last exit; p99 over the holders'
# start-to-exit times) beside tests/bench/flock_peer.sh, on the disk of
# $TMPDIR and on an overlayfs mount over it.
#
# Figures are medians over the rounds with [min-max]. A size is skipped with
# a line when the disk has less than 5 GiB free; the mounts need root (a
# line says so otherwise). ROUNDS_SMALL, ROUNDS_LARGE and ROUNDS_CLAIMS set
# the rounds (21, 5, 3); SIZES the sizes (600K 256M 1G). PARTS chooses the
# tables, any of patch, clone and claims, space-separated (all three), e.g.
# PARTS=claims for the claims tables alone.
set -euo pipefail

after=$(realpath "${1:?usage: speed_bench.sh BUILD [BEFORE_BUILD]}")
before=${2:+$(realpath "$2")}
here=$(cd "$(dirname "$0")" && pwd)
rounds_small=${ROUNDS_SMALL:-21}
rounds_large=${ROUNDS_LARGE:-5}
rounds_claims=${ROUNDS_CLAIMS:-3}
sizes=${SIZES:-600K 256M 1G}
parts=" ${PARTS:-patch clone claims} "
for part in $parts; do
  case $part in patch|clone|claims) ;; *)
    echo "speed_bench: PARTS takes patch, clone and claims, not '$part'" >&2; exit 2 ;;
  esac
done
wanted() { [[ $parts == *" $1 "* ]]; }
work=$(mktemp -d "${TMPDIR:-/tmp}/renvola-speed.XXXXXX")
mounts=()
cleanup() {
  local m
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" || true; done
  rm -rf "$work"
}
trap cleanup EXIT

for tool in safe_model one_handle_model bench_target claim_driver; do
  [ -x "$after/$tool" ] || { echo "speed_bench: $after/$tool missing (make build)" >&2; exit 1; }
done

# The programs compared, by label.
labels=()
declare -A run_cmd
add_program() { labels+=("$1"); run_cmd[$1]=$2; }
if [ -n "$before" ]; then
  add_program "renvola-before" "$before/renvola"
  add_program "renvola-after" "$after/renvola"
else
  add_program "renvola" "$after/renvola"
fi
add_program "one-handle-model" "$after/one_handle_model"
add_program "safe-model" "$after/safe_model"
add_program "cp-reflink=never" "cp --reflink=never QUORLEX.EXE COPY"
add_program "dd-fsync" "dd if=QUORLEX.EXE of=COPY bs=64k conv=fsync status=none"

started=$EPOCHREALTIME
echo "speed_bench: $(nproc) cores, $(uname -r), work folder on $(stat -f -c %T "$work")"

bytes_of() {
  case $1 in
    *K) echo $((${1%K} * 1024)) ;;
    *M) echo $((${1%M} * 1024 * 1024)) ;;
    *G) echo $((${1%G} * 1024 * 1024 * 1024)) ;;
  esac
}

free_gib() { df -P -k "$1" | awk 'NR == 2 {print int($4 / 1048576)}'; }

# Elapsed nanoseconds of a command run in the current folder (no fork for
# the clock).
elapsed() {
  local t0 t1
  t0=$EPOCHREALTIME
  eval "$1" >"$work/out" 2>&1 || { echo "failed: $1: $(cat "$work/out")" >&2; return 1; }
  t1=$EPOCHREALTIME
  echo $(((${t1/./} - ${t0/./}) * 1000))
}

# stats VALUES...: "median min max"
stats() {
  printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)], v[1], v[NR]}'
}

# fresh_board DIR PRISTINE [NODE_FILE]: DIR holds only QUORLEX.EXE (and a
# copy of NODE_FILE as AUTONODE.DAT), on disk.
fresh_board() {
  rm -rf "$1"
  mkdir -p "$1"
  cp "$2" "$1/QUORLEX.EXE"
  [ -z "${3:-}" ] || cp "$3" "$1/AUTONODE.DAT"
  sync
}

# ratio A B: A / B to four places.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.4f", a / b}'; }

# patch_case TITLE FOLDER PRISTINE NODE_FILE ROUNDS FLOOR LABEL...: one
# table. NODE_FILE: "" or an AUTONODE.DAT for every board; FLOOR: the label
# (among LABEL...) of the ratio to safe model column, or "" for none.
patch_case() {
  local title=$1 folder=$2 pristine=$3 node=$4 rounds=$5 floor=$6 r label t i
  shift 6
  local -a order=("$@")
  local changes="$work/changes" changed
  declare -A times ratios floors
  for label in "${order[@]}"; do times[$label]=""; ratios[$label]=""; floors[$label]=""; done
  rm -f "$changes"
  for ((r = 0; r < rounds; r++)); do
    declare -A round_t=()
    # Alternate the order from round to round.
    local -a this=()
    for ((i = 0; i < ${#order[@]}; i++)); do
      this+=("${order[$(((i + r) % ${#order[@]}))]}")
    done
    for label in "${this[@]}"; do
      fresh_board "$folder/b" "$pristine" "$node"
      cd "$folder/b"
      t=$(elapsed "${run_cmd[$label]}")
      case $label in
        renvola*|safe-model*|one-handle-model*)
          grep -q "has been successfully patched." "$work/out" || {
            echo "$title $label: $(cat "$work/out")" >&2; exit 1; }
          if ((r == 0)); then
            # Offsets and bytes, old and new, of every change.
            { cmp -l QUORLEX.SAV QUORLEX.EXE || true; } >"$work/changed"
            changed=$(wc -l <"$work/changed")
            ((changed == 5)) || { echo "$title $label: $changed bytes changed, not 5" >&2; exit 1; }
            [ -e "$changes" ] || cp "$work/changed" "$changes"
            cmp -s "$changes" "$work/changed" || {
              echo "$title $label: not the changes the others made:" >&2
              diff "$changes" "$work/changed" >&2; exit 1; }
          fi ;;
      esac
      cd "$work"
      round_t[$label]=$t
    done
    for label in "${order[@]}"; do
      times[$label]+=" ${round_t[$label]}"
      ratios[$label]+=" $(ratio "${round_t[$label]}" "${round_t[dd-fsync]}")"
      [ -z "$floor" ] || floors[$label]+=" $(ratio "${round_t[$label]}" "${round_t[$floor]}")"
    done
    unset round_t
  done
  rm -rf "$folder/b"
  echo
  echo "$title  (median [min-max] of $rounds rounds)"
  printf '  %-18s %24s %24s' "command" "seconds" "ratio to dd-fsync"
  [ -z "$floor" ] || printf ' %24s' "ratio to safe model"
  echo
  local tm tmin tmax rm_ rmin rmax fm fmin fmax
  for label in "${order[@]}"; do
    # shellcheck disable=SC2086
    read -r tm tmin tmax <<<"$(stats ${times[$label]})"
    # shellcheck disable=SC2086
    read -r rm_ rmin rmax <<<"$(stats ${ratios[$label]})"
    awk -v l="$label" -v a="$tm" -v b="$tmin" -v c="$tmax" -v d="$rm_" -v e="$rmin" -v f="$rmax" 'BEGIN {
      printf "  %-18s %8.5f [%.5f-%.5f] %6.2fx [%.2f-%.2f]", l, a / 1e9, b / 1e9, c / 1e9, d, e, f }'
    if [ -n "$floor" ]; then
      # shellcheck disable=SC2086
      read -r fm fmin fmax <<<"$(stats ${floors[$label]})"
      awk -v d="$fm" -v e="$fmin" -v f="$fmax" 'BEGIN {printf " %8.2fx [%.2f-%.2f]", d, e, f}'
    fi
    echo
  done
}

# --- The system calls of one 600 KiB run, AUTONODE.DAT beside it. ---
# strace -f -c from execve to exit, as this user; an executable-like
# target, the node file made by a claim of the build's nodeclaim (BUILD's
# for the models).
if wanted patch; then
  echo
  if command -v strace >/dev/null; then
    echo "system calls of a 600K exe run with AUTONODE.DAT (strace -f -c)"
    "$after/bench_target" exe 614400 "$work/pristine"
    for label in "${labels[@]}"; do
      case $label in
        renvola*) build=${run_cmd[$label]%/renvola} ;;
        one-handle-model|safe-model) build=$after ;;
        *) continue ;;
      esac
      fresh_board "$work/b" "$work/pristine"
      (cd "$work/b" && "$build/nodeclaim" --dir . true &&
        strace -f -c -o "$work/calls" "${run_cmd[$label]}" >"$work/out")
      grep -q "has been successfully patched." "$work/out" || {
        echo "system calls $label: $(cat "$work/out")" >&2; exit 1; }
      printf '  %-18s %5s\n' "$label" "$(awk '$NF == "total" {print $4}' "$work/calls")"
    done
    rm -rf "$work/b"
  else
    echo "SKIP system calls: strace is not installed"
  fi
fi

# --- Patch runs on the work folder's disk. ---
# The one-handle model only where the checks' cost shows, at 600 KiB.
large_labels=()
for label in "${labels[@]}"; do
  [ "$label" = one-handle-model ] || large_labels+=("$label")
done
if wanted patch; then
  mkdir -p "$work/node"
  (cd "$work/node" && "$after/nodeclaim" --dir . true)
fi
patch_sizes=$sizes
wanted patch || patch_sizes=""
disk_fs=$(stat -f -c %T "$work")
for size in $patch_sizes; do
  bytes=$(bytes_of "$size")
  if (($(free_gib "$work") < 5)); then
    echo
    echo "SKIP $size: less than 5 GiB free on $(df -P "$work" | awk 'NR == 2 {print $6}')"
    continue
  fi
  for kind in random exe; do
    "$after/bench_target" "$kind" "$bytes" "$work/pristine"
    if [ "$size" = 600K ]; then
      patch_case "$size $kind ($disk_fs)" "$work" "$work/pristine" "" "$rounds_small" safe-model "${labels[@]}"
      patch_case "$size $kind with AUTONODE.DAT ($disk_fs)" "$work" "$work/pristine" \
        "$work/node/AUTONODE.DAT" "$rounds_small" safe-model "${labels[@]}"
    else
      patch_case "$size $kind ($disk_fs)" "$work" "$work/pristine" "" "$rounds_large" safe-model "${large_labels[@]}"
    fi
  done
  rm -f "$work/pristine"
done

# --- The clone case on loop-mounted xfs and btrfs. ---
add_program "safe-model-clone" "$after/safe_model --clone"
clone_labels=()
for label in "${labels[@]}"; do
  case $label in renvola*) clone_labels+=("$label") ;; esac
done
clone_labels+=("safe-model-clone" "dd-fsync")
mount_loop() {  # mount_loop FSTYPE DIR: a fresh 3 GiB filesystem at DIR
  local img=$work/$1.img
  truncate -s 3G "$img"
  case $1 in
    xfs) mkfs.xfs -q -m reflink=1 "$img" ;;
    btrfs) mkfs.btrfs -q "$img" >/dev/null ;;
  esac
  mkdir -p "$2"
  mount -o loop "$img" "$2"
  mounts=("$2" "${mounts[@]}")
}
clone_fs="xfs btrfs"
wanted clone || clone_fs=""
for fs in $clone_fs; do
  if [ "$(id -u)" != 0 ] || ! command -v "mkfs.$fs" >/dev/null; then
    echo
    echo "SKIP clone case on $fs: needs root and mkfs.$fs (Debian: xfsprogs btrfs-progs)"
    continue
  fi
  if (($(free_gib "$work") < 5)); then
    echo
    echo "SKIP clone case on $fs: less than 5 GiB free"
    continue
  fi
  if ! mount_loop "$fs" "$work/mnt-$fs" 2>"$work/out"; then
    echo
    echo "SKIP clone case on $fs: cannot mount a loop device: $(head -1 "$work/out")"
    continue
  fi
  for size in $sizes; do
    [ "$size" = 600K ] && continue
    bytes=$(bytes_of "$size")
    for kind in random exe; do
      # 1 GiB of executable-like data adds little to 1 GiB of random data
      # once the scan is cheap; the time goes to the smaller cases.
      [ "$size" = 1G ] && [ "$kind" = exe ] && continue
      "$after/bench_target" "$kind" "$bytes" "$work/mnt-$fs/pristine"
      patch_case "$size $kind clone ($fs)" "$work/mnt-$fs" "$work/mnt-$fs/pristine" "" "$rounds_large" \
        safe-model-clone "${clone_labels[@]}"
      rm -f "$work/mnt-$fs/pristine"
    done
  done
  umount "$work/mnt-$fs"
  mounts=("${mounts[@]:1}")
  rm -f "$work/$fs.img"
done

# --- Node claims. ---
claim_progs=()
declare -A claim_cmd
if [ -n "$before" ]; then
  claim_progs+=(nodeclaim-before nodeclaim-after)
  claim_cmd[nodeclaim-before]="$before/nodeclaim --dir DIR true"
  claim_cmd[nodeclaim-after]="$after/nodeclaim --dir DIR true"
else
  claim_progs+=(nodeclaim)
  claim_cmd[nodeclaim]="$after/nodeclaim --dir DIR true"
fi
claim_progs+=(flock-peer)
claim_cmd[flock-peer]="$here/flock_peer.sh DIR true"

# claims TITLE DIR: the table for the claims in DIR.
claims() {
  local title=$1 dir=$2 n r p line total p99
  declare -A rate lat
  for p in "${claim_progs[@]}"; do
    rm -rf "$dir/$p"
    mkdir -p "$dir/$p"
    seq 1 250 >"$dir/$p/nodes.txt"
    # The node file exists before the first timed claim.
    case $p in nodeclaim*) ${claim_cmd[$p]//DIR/$dir\/$p} ;; esac
  done
  echo
  echo "claims on $title  ($(nproc) cores; median [min-max] of $rounds_claims rounds)"
  printf '  %4s  %-16s %26s %28s\n' N command "claims/s" "p99 ms"
  for n in 1 8 32 64 128 250; do
    for p in "${claim_progs[@]}"; do rate[$p]=""; lat[$p]=""; done
    for ((r = 0; r < rounds_claims; r++)); do
      for p in "${claim_progs[@]}"; do
        # shellcheck disable=SC2086
        line=$("$after/claim_driver" "$n" ${claim_cmd[$p]//DIR/$dir\/$p}) || {
          echo "claims $p N=$n failed" >&2; exit 1; }
        read -r total p99 <<<"$line"
        rate[$p]+=" $(awk -v n="$n" -v t="$total" 'BEGIN {printf "%.1f", n / t}')"
        lat[$p]+=" $p99"
      done
    done
    for p in "${claim_progs[@]}"; do
      # shellcheck disable=SC2086
      read -r a b c <<<"$(stats ${rate[$p]})"
      # shellcheck disable=SC2086
      read -r d e f <<<"$(stats ${lat[$p]})"
      printf '  %4d  %-16s %8.1f [%7.1f-%7.1f] %8.1f [%7.1f-%7.1f]\n' "$n" "$p" "$a" "$b" "$c" "$d" "$e" "$f"
    done
  done
}

claims_on_overlay() {
  if [ "$(id -u)" != 0 ]; then
    echo
    echo "SKIP claims on overlayfs: needs root"
    return
  fi
  mkdir -p "$work/ov/lower" "$work/ov/upper" "$work/ov/work" "$work/ov/mnt"
  if ! mount -t overlay overlay -o "lowerdir=$work/ov/lower,upperdir=$work/ov/upper,workdir=$work/ov/work" "$work/ov/mnt" 2>"$work/out"; then
    echo
    echo "SKIP claims on overlayfs: $(head -1 "$work/out")"
    return
  fi
  mounts=("$work/ov/mnt" "${mounts[@]}")
  claims "overlayfs (the coherent lock path)" "$work/ov/mnt"
}
if wanted claims; then
  claims "$(stat -f -c %T "$work") ($work)" "$work/claims"
  claims_on_overlay
fi

echo
awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN {printf "speed_bench: %.0f s in all\n", b - a}'
