#!/usr/bin/env bash
# Program code reaches the host only through its interfaces
# (src/platform/host/): no file under src/ outside it includes a system
# header or <thread>, <filesystem> or <fstream>, and neither does an
# installed header (include/renvola/). Tests and benchmarks may.
# <getopt.h> (nodeclaim's options) is allowed: it touches no file or
# system state.
# Inside the host, the portable files (posix_*) use no Linux-only header
# or path.
# Prints each offending include and fails when there is one.
#
# Usage: host_headers.sh [ROOT]   (ROOT: a git checkout, default this one)
set -euo pipefail
cd "${1:-$(dirname "$0")/../..}"
banned='unistd\.h|fcntl\.h|sys/[a-z_/]+\.h|signal\.h|csignal|termios\.h|poll\.h|spawn\.h|dirent\.h|pthread\.h|sched\.h|pwd\.h|grp\.h|dlfcn\.h|thread|filesystem|fstream'
mapfile -t files < <(git ls-files 'src/*.cc' 'src/*.h' 'include/*.h' |
  grep -v -E '^src/platform/host/|_test\.(cc|h)$|_bench\.cc$|_test_[a-z_]+\.h$')
found=$(grep -n -H -E "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($banned)>" "${files[@]}" || :)
if [[ -n "$found" ]]; then
  echo "host_headers: system headers outside src/platform/host/:"
  echo "$found"
  exit 1
fi
# The host's portable files, every posix_* one, hold no header or path of
# one system's own (no <linux/...>, <sys/vfs.h> or <sys/platform/...>, no
# /proc): what only Linux has lives in the linux_* files beside them.
mapfile -t portable < <(git ls-files 'src/platform/host/posix_*')
found=$(grep -n -H -E \
  -e '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(linux/|sys/vfs\.h|sys/platform/)' \
  -e '/proc' "${portable[@]}" || :)
if [[ -n "$found" ]]; then
  echo "host_headers: Linux-only headers or paths in the portable host files:"
  echo "$found"
  exit 1
fi
echo "host_headers: ${#files[@]} files reach the host only through its interfaces," \
  "${#portable[@]} portable host files use no Linux-only header or path"
