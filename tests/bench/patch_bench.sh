#!/usr/bin/env bash
# Times whole renvola runs (installation and flushes included) against
# `dd bs=64k conv=fsync` of the same file, on a 600 KiB target with 2
# occurrences and a 256 MiB target of random bytes with 1000 occurrences.
# Each figure is the median of several whole-process runs. With a second
# program (another build, say the one before a change) both run in every
# round, in alternating order, and each gets its own ratio to dd.
#
#   bash tests/bench/patch_bench.sh PROGRAM [OTHER_PROGRAM] [RUNS]
#                                                         (make bench)
#
# The scratch files go under $TMPDIR (default /tmp); the 256 MiB case needs
# about 1 GiB there.
set -euo pipefail

usage="usage: patch_bench.sh PROGRAM [OTHER_PROGRAM] [RUNS]"
programs=("$(realpath "${1:?$usage}")")
shift
if [ $# -gt 0 ] && ! [[ $1 =~ ^[0-9]+$ ]]; then
  programs+=("$(realpath "$1")")
  shift
fi
runs=${1:-7}
work=$(mktemp -d "${TMPDIR:-/tmp}/renvola-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

search='\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x6c\x07'

# make_target FILE KIB OCCURRENCES: random bytes with the search sequence
# at evenly spread offsets.
make_target() {
  local file=$1 kib=$2 count=$3 size i
  head -c $((kib * 1024)) /dev/urandom >"$file"
  size=$((kib * 1024))
  for ((i = 0; i < count; i++)); do
    printf "$search" | dd of="$file" bs=1 seek=$(((size - 12) / count * i + 7)) \
      conv=notrunc status=none
  done
}

now() { date +%s%N; }

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# bench NAME KIB OCCURRENCES GOAL RUNS
bench() {
  local name=$1 kib=$2 count=$3 goal=$4 runs=$5 i p t0 t1 board="$work/board"
  local pristine="$work/$name.exe" dds=() out
  local -a ours
  for p in "${!programs[@]}"; do ours[p]=""; done
  make_target "$pristine" "$kib" "$count"
  mkdir -p "$board"
  cd "$board"
  for ((i = 0; i < runs; i++)); do
    # Alternate which program goes first.
    local order=("${!programs[@]}")
    if ((i % 2 == 1)); then
      order=()
      for ((p = ${#programs[@]} - 1; p >= 0; p--)); do order+=("$p"); done
    fi
    for p in "${order[@]}"; do
      rm -f ./*
      cp "$pristine" QUORLEX.EXE
      # Nothing left dirty from the copy: a journal commit by the timed
      # program would otherwise write it out on the program's clock.
      sync
      # Every command is timed the same way: fork and exec from this
      # shell, output to a file outside the board.
      t0=$(now)
      "${programs[p]}" >"$work/out"
      t1=$(now)
      ours[p]+=" $((t1 - t0))"
      out=$(cat "$work/out")
      case $out in
        *"has been successfully patched."*) ;;
        *) echo "unexpected result: $out" >&2; exit 1 ;;
      esac
      if ((i == 0)); then
        # Exactly one byte differs per occurrence.
        local changed
        changed=$({ cmp -l QUORLEX.SAV QUORLEX.EXE || true; } | wc -l)
        if ((changed != count)); then
          echo "$name: $changed bytes changed, expected $count" >&2
          exit 1
        fi
      fi
    done

    sync
    t0=$(now)
    dd if=QUORLEX.SAV of=COPY bs=64k conv=fsync status=none
    t1=$(now)
    dds+=($((t1 - t0)))
  done
  cd "$work"
  local m_ours m_dd
  m_dd=$(printf '%s\n' "${dds[@]}" | median)
  for p in "${!programs[@]}"; do
    # shellcheck disable=SC2086
    m_ours=$(printf '%s\n' ${ours[p]} | median)
    awk -v n="$name" -v o="$m_ours" -v d="$m_dd" -v g="$goal" -v r="$runs" \
        -v prog="${programs[p]}" 'BEGIN {
      ratio = o / d
      printf "%-8s %8.4f s   dd bs=64k conv=fsync %8.4f s   ratio %5.2f (goal <= %.1f) %s   [median of %d]   %s\n",
             n, o / 1e9, d / 1e9, ratio, g, (ratio <= g ? "ok" : "MISSED"), r, prog
    }'
  done
  rm -f "$pristine" "$board"/*
}

# A run on the small target takes milliseconds, so it gets more samples.
bench 600KiB 600 2 1.3 $((runs * 3))
bench 256MiB $((256 * 1024)) 1000 1.5 "$runs"
