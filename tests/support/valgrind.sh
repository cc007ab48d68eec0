#!/usr/bin/env bash
# Runs every GoogleTest binary of a Debug build under valgrind's memcheck and
# fails on any memory error or definite or indirect leak (or a failed test).
# Only the test processes themselves are checked: programs that a test
# starts through exec run natively (forked children without exec are
# checked too). Usage: tests/support/valgrind.sh [BUILD-DIR] (default build-valgrind).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-valgrind}
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

# Tests that cannot mean under valgrind what they mean natively:
# - FaultInjectionTest.CrashEndsTheProcessBeforeTheCall checks that a crash
#   flushes no stdio buffer; valgrind's libc clean-up at _exit flushes them.
# - SharingTest.ConcurrentExclusiveOpensNeverOverlap: a lease-break SIGIO
#   that arrives while it is ignored is discarded by the kernel, but
#   valgrind queues it and delivers it after the handler is restored, so a
#   racing child dies of it.
exclude='FaultInjectionTest.CrashEndsTheProcessBeforeTheCall'
exclude+=':SharingTest.ConcurrentExclusiveOpensNeverOverlap'
# valgrind (3.19) runs F_OFD_SETLKW with signals held back, so the timer
# that ends a lock wait at its limit, and the signal that ends it early,
# never reach it: those cases would wait for ever (the sharing test's and
# the contract's POSIX one).
exclude+=':SharingTest.RegionLockWaitWakesOnReleaseTimesOutAndEndsOnASignal'
exclude+=':EveryFileSystem/FileSystemContract.LockWithinGivesUpWhenTheTimeIsUp/Linux'
# The face's wait limits are the same lock waits, given up at their limit
# while another handle holds the lock.
exclude+=':AddonRecordFileTest.EveryLockWaitsWithinItsLimitFromACountOfZero'
exclude+=':SessionTest.TheClaimAndTheGiveBackWaitWithinTheSessionsLimit'

mapfile -t binaries < <(ctest --test-dir "$build" --show-only=json-v1 |
  python3 -c '
import json, sys
seen = []
for t in json.load(sys.stdin)["tests"]:
    b = t["command"][0]
    if b.endswith("_test") and b not in seen:
        seen.append(b)
print("\n".join(seen))')

logs="$build/valgrind"
rm -rf "$logs"
mkdir -p "$logs"
export RENVOLA_BUILD_DIR="$PWD/$build"
run_one() {
  local binary=$1 log="$2/$(basename "$1").log"
  if valgrind --tool=memcheck --error-exitcode=1 --leak-check=full \
      --errors-for-leak-kinds=definite,indirect --track-fds=no \
      --trace-children=no --suppressions=tests/support/valgrind.supp \
      "$binary" --gtest_filter="-$3" >"$log" 2>&1; then
    echo "ok   $(basename "$binary")"
  else
    echo "FAIL $(basename "$binary") (see $log)"
    grep -E '^==[0-9]+== (Invalid|Conditional|Use of|Syscall|Mismatched|[0-9,]+ bytes in)' \
      "$log" | head -n 20
    grep -E '^\[  FAILED  \]' "$log" | head -n 20
    return 1
  fi
}
export -f run_one
echo "== valgrind (${#binaries[@]} test binaries)"
printf '%s\n' "${binaries[@]}" |
  xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$logs" "$exclude"
