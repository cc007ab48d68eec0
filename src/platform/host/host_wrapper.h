// A host that forwards every call to another, the base of hosts that
// change a few calls (tests' fault-injecting host, a counting host).
#ifndef RENVOLA_PLATFORM_HOST_HOST_WRAPPER_H_
#define RENVOLA_PLATFORM_HOST_HOST_WRAPPER_H_

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/host.h"

namespace renvola::host {

// Passes each operation on to target_ with its arguments unchanged and hands back what the target
// returns, keeping no state but that pointer. A subclass overrides the calls it wants to change
// and reaches the real work through HostWrapper's version or target(). Since the target is itself
// a Host, wrappers can be stacked, and a call then goes through them from the outermost inward.
// Work the target does by calling its own methods stays inside the target and doesn't come back
// through a subclass's overrides.
class HostWrapper : public Host {
 public:
  // REQUIRES: target outlives this wrapper.
  explicit HostWrapper(Host* target) : target_(target) {}
  // The pointer is borrowed: nothing here deletes it, and no call checks it for null, so it must
  // be valid from the first forwarded call to the last.
  Host* target() const { return target_; }

  size_t PathRootLength(std::string_view path) const override {
    return target_->PathRootLength(path);
  }
  char PathSeparator() const override { return target_->PathSeparator(); }
  bool TakesPathAsWritten(std::string_view path) const override {
    return target_->TakesPathAsWritten(path);
  }
  // The handle written to *file is the target's own, not translated, so it means the same to the
  // wrapper and to the target. A subclass that hands out handles of its own must override the
  // other calls that take one as well.
  HostError Open(const std::string& path, const OpenRequest& request,
                 FileHandle* file) override {
    return target_->Open(path, request, file);
  }
  bool NativeSharing() const override { return target_->NativeSharing(); }
  HostError Close(FileHandle file) override { return target_->Close(file); }
  // The wrapper never touches *done. An override that reports a failure without forwarding must
  // set it itself, or the caller is left with whatever the variable held before.
  HostError Read(FileHandle file, void* buffer, size_t count,
                 size_t* done) override {
    return target_->Read(file, buffer, count, done);
  }
  HostError Write(FileHandle file, const void* buffer, size_t count,
                  size_t* done) override {
    return target_->Write(file, buffer, count, done);
  }
  HostError Seek(FileHandle file, int64_t offset, Whence whence,
                 int64_t* position) override {
    return target_->Seek(file, offset, whence, position);
  }
  HostError Truncate(FileHandle file, uint64_t length) override {
    return target_->Truncate(file, length);
  }
  HostError Sync(FileHandle file, SyncKind kind) override {
    return target_->Sync(file, kind);
  }
  HostError InspectFile(FileHandle file, FileInfo* info) override {
    return target_->InspectFile(file, info);
  }
  // Forwarded separately from InspectFile, so a fault injected into one leaves the other working.
  HostError InspectPath(const std::string& path, bool follow_link,
                        FileInfo* info) override {
    return target_->InspectPath(path, follow_link, info);
  }
  HostError Rename(const std::string& from, const std::string& to,
                   RenameMode mode) override {
    return target_->Rename(from, to, mode);
  }
  HostError Link(const std::string& from, const std::string& to) override {
    return target_->Link(from, to);
  }
  HostError Remove(const std::string& path) override {
    return target_->Remove(path);
  }
  HostError ListDirectory(const std::string& path,
                          std::vector<std::string>* names) override {
    return target_->ListDirectory(path, names);
  }
  HostError SetFileTime(FileHandle file, int64_t seconds,
                        int32_t nanoseconds) override {
    return target_->SetFileTime(file, seconds, nanoseconds);
  }
  HostError CopyOwnerAndMode(FileHandle from, FileHandle to) override {
    return target_->CopyOwnerAndMode(from, to);
  }
  // Both handles go to the same target, so both must have come from it; a file opened through a
  // different host can't be mixed in.
  HostError CloneFile(FileHandle from, FileHandle to) override {
    return target_->CloneFile(from, to);
  }
  HostError GetFilesystemKind(FileHandle file, FilesystemKind* kind) override {
    return target_->GetFilesystemKind(file, kind);
  }
  void RefreshFromServer(FileHandle file) override {
    target_->RefreshFromServer(file);
  }
  HostError LockRange(FileHandle file, uint64_t offset, uint64_t length,
                      LockKind kind, bool wait) override {
    return target_->LockRange(file, offset, length, kind, wait);
  }
  // The target does the whole wait by its own means. Overriding Sleep or MonotonicNanoseconds in a
  // subclass therefore doesn't change how long this takes.
  HostError LockRangeWithin(FileHandle file, uint64_t offset, uint64_t length,
                            LockKind kind, int64_t timeout_ns) override {
    return target_->LockRangeWithin(file, offset, length, kind, timeout_ns);
  }
  HostError TestLock(FileHandle file, uint64_t offset, uint64_t length,
                     LockKind kind, LockHolder* holder) override {
    return target_->TestLock(file, offset, length, kind, holder);
  }
  // A use that was kept is recorded by the target, if anywhere, so an override that claims *kept
  // without forwarding must also intercept ReleaseExclusiveUse, or the target is asked to release
  // something it never granted.
  HostError TryExclusiveUse(FileHandle file, bool keep, bool* kept) override {
    return target_->TryExclusiveUse(file, keep, kept);
  }
  void ReleaseExclusiveUse(FileHandle file) override {
    target_->ReleaseExclusiveUse(file);
  }
  HostError ScanForOtherOpens(FileHandle file, bool* open_elsewhere) override {
    return target_->ScanForOtherOpens(file, open_elsewhere);
  }
  void WallClock(int64_t* seconds, int32_t* nanoseconds) override {
    target_->WallClock(seconds, nanoseconds);
  }
  // Forwarded independently of Sleep: a subclass that supplies its own time here has to advance it
  // in Sleep too, or a loop that sleeps until a deadline sees no time pass.
  int64_t MonotonicNanoseconds() override {
    return target_->MonotonicNanoseconds();
  }
  bool ToLocal(int64_t seconds, CivilTime* local) override {
    return target_->ToLocal(seconds, local);
  }
  bool FromLocal(const CivilTime& local, int64_t* seconds) override {
    return target_->FromLocal(local, seconds);
  }
  void Sleep(int64_t nanoseconds) override { target_->Sleep(nanoseconds); }
  // The slot stored in *saved is the target's record, so the matching RestoreSignal must reach the
  // same target.
  void SetSignal(Signal signal, SignalAction action, SignalHandler handler,
                 bool restart, SavedSignal* saved) override {
    target_->SetSignal(signal, action, handler, restart, saved);
  }
  void RestoreSignal(const SavedSignal& saved) override {
    target_->RestoreSignal(saved);
  }
  bool SignalIgnored(Signal signal) override {
    return target_->SignalIgnored(signal);
  }
  // Pairs with SetDeferredSignals: the set written to *before can be handed back there to undo the
  // change, provided both calls reach the same target.
  void DeferSignals(SignalSet set, SignalSet* before) override {
    target_->DeferSignals(set, before);
  }
  void SetDeferredSignals(SignalSet set) override {
    target_->SetDeferredSignals(set);
  }
  void WaitForSignal(SignalSet set) override { target_->WaitForSignal(set); }
  // The abort keeps the noreturn promise within this body: should control ever come back from the
  // target, running off the end would be undefined behaviour, whereas this ends the process.
  [[noreturn]] void EndBySignal(int number) override {
    target_->EndBySignal(number);
    std::abort();  // the target's EndBySignal never returns
  }
  int SignalNumber(Signal signal) const override {
    return target_->SignalNumber(signal);
  }
  [[noreturn]] void ExitNow(int code) override {
    target_->ExitNow(code);
    std::abort();  // the target's ExitNow never returns
  }
  uint8_t OpenClosedStandardStreams() override {
    return target_->OpenClosedStandardStreams();
  }
  FileHandle StandardInput() const override { return target_->StandardInput(); }
  FileHandle StandardOutput() const override {
    return target_->StandardOutput();
  }
  FileHandle StandardError() const override { return target_->StandardError(); }
  bool IsTerminal(FileHandle stream) override {
    return target_->IsTerminal(stream);
  }
  bool TerminalSize(FileHandle stream, int* rows, int* columns) override {
    return target_->TerminalSize(stream, rows, columns);
  }
  // Goes to the target's WriteAll, not to this object's Write. A subclass that counts or fails
  // writes must override both to see all output.
  bool WriteAll(FileHandle stream, std::string_view data) override {
    return target_->WriteAll(stream, data);
  }
  // Another way to read that bypasses an override of Read. An override that doesn't forward has
  // two results to fill in, *signalled and *done, besides the returned error.
  HostError WaitAndRead(FileHandle stream, SignalSet deferred, void* buffer,
                        size_t count, bool* signalled, size_t* done) override {
    return target_->WaitAndRead(stream, deferred, buffer, count, signalled,
                                done);
  }
  // The id stored in *child is the target's, and PollChild, SendSignal and Kill pass it back
  // unchanged; a subclass that invents children must therefore answer those calls for them too.
  HostError Spawn(const SpawnRequest& request, ProcessId* child) override {
    return target_->Spawn(request, child);
  }
  HostError PollChild(ProcessId child, ChildEnd* end) override {
    return target_->PollChild(child, end);
  }
  HostError SendSignal(ProcessId process, Signal signal) override {
    return target_->SendSignal(process, signal);
  }
  HostError Kill(ProcessId process) override { return target_->Kill(process); }
  ProcessId CurrentProcess() override { return target_->CurrentProcess(); }
  std::vector<std::string> Arguments(int argc, char** argv) override {
    return target_->Arguments(argc, argv);
  }
  // Looked up by the target on its own, not in the list Environment returns here, so a subclass
  // that fakes a variable must change both for them to agree.
  bool GetVariable(const std::string& name, std::string* value) override {
    return target_->GetVariable(name, value);
  }
  std::vector<std::string> Environment() override {
    return target_->Environment();
  }
  bool MemoryAvailable(uint64_t* bytes) override {
    return target_->MemoryAvailable(bytes);
  }

 private:
  Host* target_;
};

}  // namespace renvola::host

#endif  // RENVOLA_PLATFORM_HOST_HOST_WRAPPER_H_
