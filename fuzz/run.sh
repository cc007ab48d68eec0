#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for the given number of
# seconds, starting from its seed corpus in fuzz/corpus/<target>/ and from
# its kept regression inputs in fuzz/regressions/<target>/. New corpus
# entries go to a scratch directory, so the repository is not changed; a
# crash input is written to fuzz-out/ and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DRENVOLA_FUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all" \
  >/dev/null
targets=$(sed -n 's/^renvola_fuzzer(\([a-z_]*\) .*/\1/p' fuzz/CMakeLists.txt)
cmake --build build-fuzz -j "$jobs" --target $targets

mkdir -p fuzz-out
status=0
for t in $targets; do
  work=$(mktemp -d)
  seeds=()
  for d in "fuzz/corpus/$t" "fuzz/regressions/$t"; do
    [ -d "$d" ] && seeds+=("$d")
  done
  echo "== $t (${seconds}s)"
  # Regression inputs first: each must run clean.
  if [ -d "fuzz/regressions/$t" ] && [ -n "$(ls -A "fuzz/regressions/$t")" ]; then
    "build-fuzz/fuzz/$t" -runs=0 "fuzz/regressions/$t" >/dev/null 2>&1 || {
      echo "$t: a kept regression input fails"; status=1; }
  fi
  if ! "build-fuzz/fuzz/$t" -max_total_time="$seconds" -print_final_stats=0 \
      -artifact_prefix="fuzz-out/$t-" "$work" "${seeds[@]}" 2>"fuzz-out/$t.log"; then
    echo "$t: crash, see fuzz-out/$t.log"; tail -n 30 "fuzz-out/$t.log"; status=1
  fi
  rm -rf "$work"
done
exit $status
