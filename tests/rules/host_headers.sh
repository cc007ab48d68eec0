#!/usr/bin/env bash
# Program code reaches the host only through its interfaces
# (src/platform/host/): no file under src/ outside it includes a system
# header or <thread>, <filesystem> or <fstream>, and neither does an
# installed header (include/renvola/). Tests and benchmarks may.
# <getopt.h> (nodeclaim's options) is allowed: it touches no file or
# system state.
# Prints each offending include and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/../.."
banned='unistd\.h|fcntl\.h|sys/[a-z_/]+\.h|signal\.h|csignal|termios\.h|poll\.h|spawn\.h|dirent\.h|pthread\.h|sched\.h|pwd\.h|grp\.h|dlfcn\.h|thread|filesystem|fstream'
mapfile -t files < <(git ls-files 'src/*.cc' 'src/*.h' 'include/*.h' |
  grep -v -E '^src/platform/host/|_test\.(cc|h)$|_bench\.cc$|_test_[a-z_]+\.h$')
found=$(grep -n -H -E "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($banned)>" "${files[@]}" || :)
if [[ -n "$found" ]]; then
  echo "host_headers: system headers outside src/platform/host/:"
  echo "$found"
  exit 1
fi
echo "host_headers: ${#files[@]} files reach the host only through its interfaces"
