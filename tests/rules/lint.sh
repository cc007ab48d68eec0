#!/usr/bin/env bash
# Static checks over the program and library sources (tests excluded):
# the layer rule (tests/rules/layers.py), system headers only in the host
# (tests/rules/host_headers.sh), the formatting of every C++ file of src/,
# include/, tests/, fuzz/, examples/ and docs/snippets/ under .clang-format
# with clang-format 14 (another major version formats differently, so it is
# refused; CLANG_FORMAT names the program), clang-tidy with .clang-tidy and
# cppcheck with .cppcheck-suppressions. Any of them reporting a finding
# fails the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-lint}
status=0

echo "== layers"
python3 tests/rules/layers.py || status=1
echo "== host headers"
bash tests/rules/host_headers.sh || status=1

echo "== clang-format"
format=${CLANG_FORMAT:-$(command -v clang-format-14 || command -v clang-format || true)}
if [ -z "$format" ]; then
  echo "clang-format 14 is not installed (Debian: clang-format-14)"; status=1
elif ! "$format" --version | grep -q -E 'version 14\.'; then
  echo "$format is not clang-format 14: $("$format" --version)"; status=1
else
  mapfile -t sources < <(git ls-files 'src/*.cc' 'src/*.h' \
    'include/*.h' 'tests/*.cc' 'tests/*.h' 'fuzz/*.cc' 'fuzz/*.h' \
    'examples/*.cc' 'docs/snippets/*.cc')
  if ! "$format" --dry-run --Werror "${sources[@]}" 2>"$build.format.txt"; then
    grep -E '^[^ ].*(warning|error):' "$build.format.txt" | cut -d: -f1 | sort -u |
      sed 's/^/not formatted: /'
    status=1
  fi
  rm -f "$build.format.txt"
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
# Generated sources must exist before the checkers read the database.
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

# The Windows host's halves build only with the Windows headers (make
# windows); its error table (windows_error.cc) is plain data, built here too.
mapfile -t files < <(git ls-files 'src/*.cc' 'tests/bench/*.cc' |
  grep -v -E '_test\.cc$' |
  grep -v -E '^src/platform/host/windows_(file_system|machine|shared)\.cc$')

echo "== clang-tidy (${#files[@]} files)"
tidy() {
  xargs -P "$(nproc 2>/dev/null || echo 2)" -n 4 clang-tidy -p "$build" --quiet "$@" \
    2>/dev/null || :
}
# A benchmark's loop variable (for (auto _ : state)) is never read by
# design, so the dead-store check is off for the benchmarks alone.
{
  printf '%s\n' "${files[@]}" | grep -v -E '_bench\.cc$' | tidy
  printf '%s\n' "${files[@]}" | grep -E '_bench\.cc$' |
    tidy --checks=-clang-analyzer-deadcode.DeadStores
} >"$build/tidy.txt"
if grep -q -E 'warning:|error:' "$build/tidy.txt"; then
  grep -E -A3 'warning:|error:' "$build/tidy.txt"
  status=1
fi

echo "== cppcheck"
if ! cppcheck --enable=warning,performance,portability --inline-suppr --quiet \
    --error-exitcode=1 --suppressions-list=.cppcheck-suppressions \
    -I include -I src -I . --std=c++17 --language=c++ "${files[@]}"; then
  status=1
fi
exit $status
