#!/usr/bin/env bash
# A new DOS service over existing host calls costs one entry in
# src/platform/dos/dos_services.inc and its body in services.cc, nothing
# else. This adds a dummy service (FileSize) to a copy of the tree that
# way, builds the DOS layer, the host and the fault injection from the copy
# and calls the service through Dos(), the forwarding wrapper and the fault
# injection, which counts it, names it and fails it. Prints the files and
# lines the service took.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$(dirname "$here")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir -p "$tree/tests"
cp -r "$root/src" "$root/include" "$tree/"
cp -r "$root/tests/support" "$tree/tests/"
git -C "$tree" init -q && git -C "$tree" add -A &&
  git -C "$tree" -c user.name=t -c user.email=t@t commit -qm base

# The entry, beside the other file services.
python3 - "$tree" <<'EOF'
import pathlib, sys
tree = pathlib.Path(sys.argv[1])
inc = tree / "src/platform/dos/dos_services.inc"
text = inc.read_text()
anchor = "// --- System. ---"
assert anchor in text
inc.write_text(text.replace(anchor, """// The size of an open file in bytes.
RENVOLA_DOS_SERVICE(COUNTED, [[nodiscard]], DosCode, FileSize,
                    (Handle handle, uint32_t* size), (handle, size))

""" + anchor, 1))
services = tree / "src/platform/dos/services.cc"
text = services.read_text()
anchor = "  DosCode GetFileTime(Handle handle, uint32_t* packed) override {"
assert anchor in text
services.write_text(text.replace(anchor, """  DosCode FileSize(Handle handle, uint32_t* size) override {
    OpenFile* file = Find(handle);
    if (file == nullptr) return kInvalidHandle;
    host::FileInfo st;
    if (HostError he = CurrentFileSystem().InspectFile(file->fd, &st)) {
      return DosErrorFromHost(he, HostOp::kRead);
    }
    *size = static_cast<uint32_t>(st.size);
    return kOk;
  }

""" + anchor, 1))
EOF
echo "the dummy service took:"
git -C "$tree" diff --stat | sed 's/^/  /'

cat >"$work/main.cc" <<'EOF'
#include <cstdio>

#include "platform/dos/dos.h"
#include "tests/support/fault_injection.h"

using namespace renvola::dos;

#define CHECK(c) \
  if (!(c)) { std::printf("FAIL: %s\n", #c); return 1; }

int main() {
  Handle h;
  uint32_t done = 0, size = 0;
  CHECK(Dos().Create("DUMMY.DAT", 0, &h) == kOk);
  CHECK(Dos().Write(h, "abcde", 5, &done) == kOk && done == 5);
  CHECK(Dos().FileSize(h, &size) == kOk && size == 5);
  DosWrapper wrapper(&Dos());
  size = 0;
  CHECK(wrapper.FileSize(h, &size) == kOk && size == 5);
  FaultInjectionDos faults(&Dos());
  CHECK(FileServiceName(FileService::kFileSize) == "FileSize");
  CHECK(faults.RestrictTo("FileSize"));
  faults.FailAt(2, kAccessDenied);
  CHECK(faults.FileSize(h, &size) == kOk && size == 5);
  CHECK(faults.FileSize(h, &size) == kAccessDenied && size == 0);
  CHECK(faults.calls_of(FileService::kFileSize) == 2);
  CHECK(Dos().Close(h) == kOk && Dos().Erase("DUMMY.DAT") == kOk);
  std::printf("ok: FileSize through Dos(), DosWrapper and FaultInjectionDos\n");
  return 0;
}
EOF
sources=("$work/main.cc" "$tree/tests/support/fault_injection.cc")
for f in host linux_file_system linux_machine_facts posix_machine posix_shared \
    windows_error; do
  sources+=("$tree/src/platform/host/$f.cc")
done
for f in "$tree"/src/platform/dos/*.cc; do
  [[ $f == *_test.cc ]] || sources+=("$f")
done
objects=() pids=()
for f in "${sources[@]}"; do
  o=$work/$(basename "$f" .cc).o
  objects+=("$o")
  g++ -std=c++17 -Wall -Wextra -Werror -c "$f" -I "$tree/include" -I "$tree/src" -I "$tree" -o "$o" &
  pids+=($!)
done
# Every compile is waited for, failed or not, before the run ends and its
# folder is removed: an early exit would leave compilers writing into it.
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
if [[ $failed -ne 0 ]]; then
  echo "FAIL: the copy with the dummy service does not compile"
  exit 1
fi
g++ "${objects[@]}" -o "$work/dummy"
(cd "$work" && ./dummy)
