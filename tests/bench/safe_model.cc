// The floor of the speed benchmark: the smallest program that makes the
// durable steps of renvola's run on QUORLEX.EXE in the current folder, in
// its order, straight on the system calls. What renvola's run costs beyond
// this one's is the cost of its checks and of its layers.
//
//   safe_model [--clone]
//
// It opens the target, looks once at AUTONODE.DAT (when there is one) for a
// live session, makes the target's data durable before any work file
// exists, creates QUORLEX.PAT exclusively without following a link, copies
// the target into it with every occurrence replaced (model_copy.h), gives
// the copy the target's exact times (and its owner and mode where they
// differ), makes it durable, looks at AUTONODE.DAT again and swaps: with no
// backup QUORLEX.EXE becomes QUORLEX.SAV; with a real one there (a regular,
// non-empty file with one name) QUORLEX.EXE goes to the first free aside
// QUORLEX.$$$, $$0 ... $$9, the copy takes its name and the aside is erased.
// One flush of the folder makes the renames durable.
//
// --clone: the work file is a clone of the target (FICLONE) and only the
// replacements are written into it; exit status 3 when the filesystem
// cannot clone. Prints renvola's line for a patched or an already patched
// target (exit status 0) and for a live session (exit status 1); exit
// status 1 on any other failure.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "model_copy.h"

namespace {

// Writes line (which ends in a newline) to standard output.
void Say(const char* line) { (void)!write(1, line, std::strlen(line)); }

int Fail(const char* what) {
  std::perror(what);
  return 1;
}

// True when a session holds one of the liveness bytes (node: a descriptor
// of AUTONODE.DAT, or -1 for none).
bool SessionLive(int node) { return node >= 0 && bench::SessionLive(node); }

// A backup worth keeping: a regular, non-empty file with one name that is
// not the target.
bool IsRealBackup(const struct stat& backup, const struct stat& target) {
  return S_ISREG(backup.st_mode) && backup.st_size > 0 &&
         backup.st_nlink == 1 &&
         !(backup.st_dev == target.st_dev && backup.st_ino == target.st_ino);
}

constexpr char kInUse[] =
    "QUORLEX.EXE is in-use, please take Quorlex! down and try again.\n";

}  // namespace

int main(int argc, char** argv) {
  const bool clone = argc > 1 && std::strcmp(argv[1], "--clone") == 0;
  const int in = open("QUORLEX.EXE", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return Fail("open QUORLEX.EXE");
  struct stat st;
  if (fstat(in, &st) != 0) return Fail("fstat");
  const int node = open("AUTONODE.DAT", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (node < 0 && errno != ENOENT) return Fail("open AUTONODE.DAT");
  if (SessionLive(node)) {
    Say(kInUse);
    return 1;
  }
  // A target written just before the run may be in memory only: its data
  // is on the disk before a work file exists.
  if (fsync(in) != 0) return Fail("fsync QUORLEX.EXE");
  const int out =
      open("QUORLEX.PAT", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
           st.st_mode & 07777);
  if (out < 0) return Fail("create QUORLEX.PAT");
  const auto discard = [](const char* what) {
    (void)unlink("QUORLEX.PAT");
    return Fail(what);
  };
  bench::Offsets found;
  if (clone) {
    if (ioctl(out, FICLONE, in) != 0) {
      (void)unlink("QUORLEX.PAT");
      return 3;
    }
    if (!bench::CopyOrScan(in, -1, st.st_size, &found)) return discard("scan");
    if (!bench::WriteReplacements(out, found)) return discard("write");
  } else if (!bench::CopyOrScan(in, out, st.st_size, &found)) {
    return discard("copy");
  }
  close(in);
  if (found.empty()) {
    (void)close(out);
    (void)unlink("QUORLEX.PAT");
    Say("QUORLEX.EXE has been previously patched.\n");
    return 0;
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (futimens(out, times) != 0) return discard("futimens");
  struct stat made;
  if (fstat(out, &made) != 0) return discard("fstat QUORLEX.PAT");
  if ((made.st_uid != st.st_uid || made.st_gid != st.st_gid) &&
      fchown(out, st.st_uid, st.st_gid) != 0) {
    return discard("fchown");
  }
  if ((made.st_mode & 07777) != (st.st_mode & 07777) &&
      fchmod(out, st.st_mode & 07777) != 0) {
    return discard("fchmod");
  }
  if (fsync(out) != 0) return discard("fsync QUORLEX.PAT");
  if (close(out) != 0) return discard("close QUORLEX.PAT");
  if (SessionLive(node)) {
    (void)unlink("QUORLEX.PAT");
    Say(kInUse);
    return 1;
  }

  struct stat saved;
  const bool had_backup =
      fstatat(AT_FDCWD, "QUORLEX.SAV", &saved, AT_SYMLINK_NOFOLLOW) == 0;
  if (!had_backup && errno != ENOENT) return discard("stat QUORLEX.SAV");
  if (had_backup && !IsRealBackup(saved, st)) {
    (void)unlink("QUORLEX.PAT");
    Say("QUORLEX.SAV is not a backup file, patch has NOT been applied.\n");
    return 1;
  }
  // The target moves first, never over an existing name: to the backup's
  // name, or beside a real backup to the first free aside, where it stays
  // until its copy has its name.
  static constexpr const char* kAsides[] = {
      "QUORLEX.$$$", "QUORLEX.$$0", "QUORLEX.$$1", "QUORLEX.$$2",
      "QUORLEX.$$3", "QUORLEX.$$4", "QUORLEX.$$5", "QUORLEX.$$6",
      "QUORLEX.$$7", "QUORLEX.$$8", "QUORLEX.$$9"};
  const char* aside = "QUORLEX.SAV";
  int moved = -1;
  if (!had_backup) {
    moved =
        renameat2(AT_FDCWD, "QUORLEX.EXE", AT_FDCWD, aside, RENAME_NOREPLACE);
  } else {
    for (const char* name : kAsides) {
      aside = name;
      moved =
          renameat2(AT_FDCWD, "QUORLEX.EXE", AT_FDCWD, aside, RENAME_NOREPLACE);
      if (moved == 0 || errno != EEXIST) break;
    }
  }
  if (moved != 0) return discard("rename QUORLEX.EXE");
  if (renameat2(AT_FDCWD, "QUORLEX.PAT", AT_FDCWD, "QUORLEX.EXE",
                RENAME_NOREPLACE) != 0) {
    return Fail("rename QUORLEX.PAT");
  }
  if (had_backup && unlink(aside) != 0) return Fail("unlink aside");
  const int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || fsync(dir) != 0) return Fail("fsync folder");
  Say("QUORLEX.EXE has been successfully patched.\n");
  return 0;
}
