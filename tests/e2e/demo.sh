#!/usr/bin/env bash
# Makes a sample board directory, patches its QUORLEX.EXE and runs the
# utility a second time, showing the console and the files after each run.
#
#   bash tests/e2e/demo.sh PROGRAM DIR      (make demo: build/renvola demo)
set -euo pipefail

program=$(realpath "${1:?usage: demo.sh PROGRAM DIR}")
dir=${2:?usage: demo.sh PROGRAM DIR}

rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"

search='\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x6c\x07'

# Deterministic filler bytes that never hold 01h, so the only occurrences
# are the two placed below.
filler() {
  local n=$1 seed=$2 out='' i b
  for ((i = 0; i < n; i++)); do
    seed=$(((seed * 1103515245 + 12345) & 0x7fffffff))
    b=$(((seed >> 16) & 0xff))
    ((b == 1)) && b=2
    out+=$(printf '\\x%02x' "$b")
  done
  printf "$out"
}

# Appends to QUORLEX.EXE; the occurrences' offsets are noted in at[].
at=()
occurrence() {
  at+=("$(stat -c %s QUORLEX.EXE)")
  printf "$search" >>QUORLEX.EXE
}
# An MZ header, code-like bytes, a copyright string, the sequence twice.
printf 'MZ\x50\x01\x0a\x00\x00\x00\x20\x00\x00\x00\xff\xff\x00\x00' >QUORLEX.EXE
printf '\x00\x02\x00\x00\x00\x00\x00\x00\x3e\x00\x00\x00\x00\x00\x00\x00' >>QUORLEX.EXE
filler 1200 11 >>QUORLEX.EXE
printf 'Quorlex! Bulletin Board System v4\x00' >>QUORLEX.EXE
filler 700 23 >>QUORLEX.EXE
occurrence
filler 1500 37 >>QUORLEX.EXE
printf 'Setup date\x00Last caller\x00System time\x00' >>QUORLEX.EXE
filler 300 41 >>QUORLEX.EXE
occurrence
filler 400 53 >>QUORLEX.EXE
touch -d '1995-03-14 09:26:00' QUORLEX.EXE

show_files() {
  echo "--- files in $dir:"
  ls -l --time-style='+%Y-%m-%d %H:%M' | sed 1d | awk '{print "    " $0}'
  for f in QUORLEX.EXE QUORLEX.SAV; do
    [ -f "$f" ] || continue
    printf '    %s at offsets %s: ' "$f" "${at[*]}"
    for offset in "${at[@]}"; do
      printf '%s ' "$(od -An -tx1 -j "$offset" -N 12 "$f" | tr -d ' \n')"
    done
    echo
  done
  echo
}

echo "=== sample board in $dir/ ($(wc -c <QUORLEX.EXE) bytes of QUORLEX.EXE)"
show_files
run() {
  local out rc=0
  out=$("$program") || rc=$?
  printf '%s\n' "$out" | tr -d '\r' | sed 's/^/    | /'
  echo "    (exit code $rc)"
}

echo "=== first run:"
run
show_files
echo "=== second run:"
run
show_files
