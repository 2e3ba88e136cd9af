/*
 * Replaces duplicate files by clones of a kept file, one item after another. A Run sends file
 * items through recloneFileAt and folder items through walkFolder; both paths end in recloneFile,
 * which checks, clones and renames. Its FileResult goes back to the caller, which adds it to the
 * shared `outcome_`. The order inside recloneFile matters: the versions are recorded before the
 * bytes are compared and checked again after the clone exists, just ahead of the rename.
 */
#include "TarnwickCore/Duplicates/Recloner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <optional>
#include <utility>

#include "Platform/BulkAttributes.hpp"
#include "Platform/CloneExtents.hpp"
#include "Platform/CloneFile.hpp"
#include "Platform/DirectoryOpen.hpp"
#include "Platform/ExtendedAttributes.hpp"
#include "Platform/FileDescriptor.hpp"
#include "TarnwickCore/Duplicates/DuplicateFinder.hpp"
#include "TarnwickCore/Duplicates/DuplicateFolderRollup.hpp"
#include "TarnwickCore/Duplicates/FileVersion.hpp"
#include "TarnwickCore/Duplicates/FolderWalk.hpp"
#include "TarnwickCore/Scan/SaturatingSum.hpp"
#include "TarnwickCore/Text/RandomUUID.hpp"

namespace tw::Recloner {
namespace {

// O_NONBLOCK lets the open of a FIFO return at once, so that the fstat after it can reject the
// file as not regular. O_NOFOLLOW makes the open fail when the name is a symbolic link.
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr const char* kTemporaryPrefix = ".Tarnwick-reclone-";
constexpr const char* kFinderMetadataFile = ".DS_Store";

constexpr const char* kIsKeeper = "is the keeper itself";
constexpr const char* kKeeperUnreadable = "the kept copy can't be read";
constexpr const char* kUnreadable = "can't be read";
constexpr const char* kNotRegular = "not a regular file";
constexpr const char* kOtherVolume = "on a different volume — APFS clones can't cross volumes";
constexpr const char* kHardLinked = "has hard links elsewhere — left untouched";
constexpr const char* kChangedSinceScan = "changed since the scan — left untouched";
constexpr const char* kNoClones = "this file system doesn't support clones";
constexpr const char* kChangedDuringReclaim = "changed during reclaim — left untouched";
constexpr const char* kUnlistable = "couldn't list the folder";

std::function<void(const std::string&)>& verifiedHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// The bytes freed, or why nothing was.
struct FileResult {
  int64_t bytesFreed = 0;
  // Empty means success, even with zero bytes freed, as for a file that already shares the
  // keeper's data.
  std::optional<std::string> failure;

  static FileResult freed(int64_t bytes) { return FileResult{bytes, std::nullopt}; }
  static FileResult failed(std::string reason) { return FileResult{0, std::move(reason)}; }
};

std::string systemText(int error) {
  char buffer[256] = {};
  // This needs the GNU strerror_r, which returns the text and may leave `buffer` unused; the POSIX
  // variant returns an int.
  return ::strerror_r(error, buffer, sizeof buffer);
}

std::string temporaryName() {
  std::string uuid = randomUUIDString();
  for (char& c : uuid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return kTemporaryPrefix + uuid;
}

// The duplicate's owner, permissions, extended attributes and times, onto
// the open clone. The owner goes first: a change of owner clears the
// set-user-ID and set-group-ID bits and file capabilities, which the mode
// and the attributes then restore. Those two bits are carried only where
// the owner and group could be: a clone left to the process must not run
// with the process's identity. Failures leave the clone as it is.
void applyMetadata(int dupFd, const struct stat& st, int cloneFd) {
  (void)::fchown(cloneFd, st.st_uid, st.st_gid);
  mode_t mode = st.st_mode & 07777;
  struct stat now {};
  // The clone's present owner decides, not the result of fchown. A duplicate with mode 04755 whose
  // owner could not be carried over ends up as 0755.
  if (::fstat(cloneFd, &now) != 0) {
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  } else {
    if (now.st_uid != st.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
    if (now.st_gid != st.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
  }
  (void)::fchmod(cloneFd, mode);
  platform::copyExtendedAttributes(dupFd, cloneFd);
  // Set after the data is in place, because cloning into the file moves its modification time. The
  // access time comes from the status taken before the comparison read the duplicate.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  (void)::futimens(cloneFd, times);
}

// The state of one execute call: the outcome being built and the volume data handed to each
// cloneID lookup. It refers to the caller's arguments without copying them, and `execute` moves
// `outcome_` out, so a Run serves a single call.
class Run {
 public:
  Run(const std::string& keeperPath, const CancellationTest& isCancelled)
      : keeperPath_(keeperPath), isCancelled_(isCancelled) {}

  Outcome execute(const std::vector<ResolvedItem>& items) {
    for (const ResolvedItem& item : items) {
      // Items not reached appear neither as reclaimed nor as failed.
      if (cancelled()) break;
      if (item.isDir) {
        recloneFolder(item.path);
        continue;
      }
      const FileResult r = recloneFileAt(item.path);
      if (r.failure) {
        outcome_.failed.push_back({item.path, *r.failure});
      } else {
        outcome_.reclaimed.push_back(item.path);
        saturatingAccumulate(outcome_.bytesFreed, r.bytesFreed);
      }
    }
    return std::move(outcome_);
  }

 private:
  bool cancelled() const { return isCancelled_ && isCancelled_(); }

  // A file item: its folder is opened once, and everything after happens
  // relative to it.
  FileResult recloneFileAt(const std::string& dupPath) {
    // "/a/b.txt" splits into "/a" and "b.txt", "/b.txt" into "/" and "b.txt", and a bare "b.txt"
    // gets the folder ".".
    const size_t slash = dupPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : dupPath.substr(0, slash);
    const std::string name = slash == std::string::npos ? dupPath : dupPath.substr(slash + 1);
    if (dupPath == keeperPath_) return FileResult::failed(kIsKeeper);
    const platform::UniqueFd dir(platform::openDirectory(folder.c_str()));
    return recloneFile(dir.get(), name, dupPath, keeperPath_);
  }

  void recloneFolder(const std::string& dup) {
    const platform::UniqueFd top(platform::openDirectory(dup.c_str()));
    int64_t freed = 0;
    int64_t failures = 0;
    const WalkEnd end = top ? walkFolder(
                                  top.get(),
                                  [&](const FolderEntry& entry) {
                                    if (cancelled()) return WalkStep::stop;
                                    // Skipped entries are no failures, so a folder that also holds
                                    // links can still count as reclaimed.
                                    if (!S_ISREG(entry.status.st_mode) || entry.name == kFinderMetadataFile) {
                                      return WalkStep::proceed;
                                    }
                                    // With `dup` "/p/b" and the keeper "/p/a", the entry "x/y.jpg"
                                    // pairs "/p/b/x/y.jpg" with "/p/a/x/y.jpg". If the kept folder
                                    // has no such file, the entry fails with kKeeperUnreadable.
                                    // The replacement itself works on `entry.dirFd`.
                                    const std::string path = dup + "/" + entry.relativePath;
                                    const FileResult r = recloneFile(entry.dirFd, entry.name, path,
                                                                     keeperPath_ + "/" + entry.relativePath);
                                    if (r.failure) {
                                      ++failures;
                                      outcome_.failed.push_back({path, *r.failure});
                                    } else {
                                      saturatingAccumulate(freed, r.bytesFreed);
                                    }
                                    return WalkStep::proceed;
                                  },
                                  [&](const std::string& rel) {
                                    // A subfolder left unwalked must not let the folder count as reclaimed.
                                    ++failures;
                                    outcome_.failed.push_back({dup + "/" + rel, kUnlistable});
                                  })
                            : WalkEnd::unlistable;
    if (end == WalkEnd::unlistable) {
      outcome_.failed.push_back({dup, kUnlistable});
      return;
    }
    // Files replaced before a failure or a stop stay replaced, so their bytes count regardless. If
    // three files occupy 8192 bytes each and one fails, 16384 bytes are added, `failed` gains one
    // entry and the folder is not listed as reclaimed.
    saturatingAccumulate(outcome_.bytesFreed, freed);
    if (end == WalkEnd::finished && failures == 0) outcome_.reclaimed.push_back(dup);
  }

  // Replaces the entry `name` of the open folder `dirFd` (shown as
  // `dupPath`) by a clone of the file at `keeperPath`.
  FileResult recloneFile(int dirFd, const std::string& name, const std::string& dupPath,
                         const std::string& keeperPath) {
    // Caught by path, because the inode test below would report the keeper as a copy already
    // sharing its data.
    if (dupPath == keeperPath) return FileResult::failed(kIsKeeper);
    const platform::UniqueFd keeper(::open(keeperPath.c_str(), kReadFlags));
    if (!keeper) return FileResult::failed(kKeeperUnreadable);
    // A negative `dirFd` means that the folder could not be opened; the file then counts as
    // unreadable.
    const platform::UniqueFd dup(dirFd < 0 ? -1 : ::openat(dirFd, name.c_str(), kReadFlags));
    if (!dup) return FileResult::failed(kUnreadable);

    struct stat ks {}, ds {};
    if (::fstat(keeper.get(), &ks) != 0 || ::fstat(dup.get(), &ds) != 0 || !S_ISREG(ks.st_mode) ||
        !S_ISREG(ds.st_mode)) {
      return FileResult::failed(kNotRegular);
    }
    // Inode numbers identify a file only within one device, so this test must precede the next.
    // That one in turn must precede the link count, or another name of the keeper's own inode
    // would be refused as hard-linked.
    if (ks.st_dev != ds.st_dev) return FileResult::failed(kOtherVolume);
    if (ks.st_ino == ds.st_ino) return FileResult::freed(0);
    // A rename replaces one name only; the other names would keep the old blocks in use and
    // nothing would be freed.
    if (ds.st_nlink != 1) return FileResult::failed(kHardLinked);
    if (ks.st_size != ds.st_size) return FileResult::failed(kChangedSinceScan);
    // Both versions date from before the comparison, so a change during or after it shows up as a
    // mismatch later on.
    const FileVersion keeperVersion = FileVersion::of(ks);
    const FileVersion dupVersion = FileVersion::of(ds);
    const std::optional<uint64_t> keeperClone =
        DuplicateFinder::cloneID(keeperPath, keeperVersion.dev, keeperVersion.ino, volumes_);
    // `keeperClone` has to be tested first: two empty optionals compare equal, and two files
    // without a clone id would pass for clones of each other.
    if (keeperClone &&
        keeperClone == DuplicateFinder::cloneID(dupPath, dupVersion.dev, dupVersion.ino, volumes_)) {
      return FileResult::freed(0);
    }
    if (!DuplicateFolderRollup::filesByteEqual(keeper.get(), dup.get(), static_cast<int64_t>(ds.st_size))) {
      return FileResult::failed(kChangedSinceScan);
    }
    if (verifiedHook()) verifiedHook()(dupPath);

    const std::string temporary = temporaryName();
    // Mode 0600 keeps other users from opening the data until applyMetadata sets the duplicate's
    // own permissions.
    platform::UniqueFd clone(
        ::openat(dirFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (!clone) return FileResult::failed("clone failed: " + systemText(errno));
    // Every failure between here and the successful rename has to leave through `discard`, or the
    // temporary file stays behind. The callers build the reason before the call, so errno is read
    // before the close and the unlink can change it.
    const auto discard = [&](std::string reason) {
      clone.reset();
      ::unlinkat(dirFd, temporary.c_str(), 0);
      return FileResult::failed(std::move(reason));
    };
    // From the descriptor whose bytes were just compared: the keeper's name
    // may meanwhile lead to other content.
    if (const int err = platform::cloneDescriptor(keeper.get(), clone.get()); err != 0) {
      return discard(platform::meansClonesUnsupported(err) ? kNoClones : "clone failed: " + systemText(err));
    }
    struct stat now {}, cs {};
    // If the keeper still has its recorded version once the clone is made, the clone holds the
    // bytes that were compared.
    if (::fstat(keeper.get(), &now) != 0 || FileVersion::of(now) != keeperVersion ||
        ::fstat(clone.get(), &cs) != 0 || cs.st_size != ds.st_size) {
      return discard(kChangedDuringReclaim);
    }
    applyMetadata(dup.get(), ds, clone.get());
    // The replacement must be on disk before it takes the duplicate's name.
    if (::fsync(clone.get()) != 0) return discard("clone failed: " + systemText(errno));
    struct stat again {};
    // Looks up the name, not the descriptor: `dup` would go on showing the old file even if the
    // name now led to another. Reading the duplicate above moves at most its access time, which
    // FileVersion leaves out.
    if (::fstatat(dirFd, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 || FileVersion::of(again) != dupVersion) {
      return discard(kChangedDuringReclaim);
    }
    if (::renameat(dirFd, temporary.c_str(), dirFd, name.c_str()) != 0) {
      return discard("couldn't replace: " + systemText(errno));
    }
    // `st_blocks` counts units of 512 bytes whatever the file system's block size. A file of 10000
    // bytes stored in three 4096-byte blocks has 24 units, giving 12288 bytes.
    return FileResult::freed(static_cast<int64_t>(ds.st_blocks) * 512);
  }

  const std::string& keeperPath_;
  const CancellationTest& isCancelled_;
  platform::ReflinkVolumes volumes_;
  Outcome outcome_;
};

}  // namespace

Outcome execute(const std::vector<ResolvedItem>& items, const std::string& keeperPath,
                const CancellationTest& isCancelled) {
  return Run(keeperPath, isCancelled).execute(items);
}

void setVerifiedHookForTesting(std::function<void(const std::string& duplicatePath)> hook) {
  verifiedHook() = std::move(hook);
}

}  // namespace tw::Recloner
