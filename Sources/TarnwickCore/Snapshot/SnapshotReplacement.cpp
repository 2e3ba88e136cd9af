// Replacing the snapshot file, read clones and building the file indexes on
// a copy.
//
// Sibling files are created exclusively and never through symbolic links:
// the root daemon works in a folder its user can change. The index build's
// copy is a SnapshotTemporaryFile, like a writer's file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "Platform/CloneFile.hpp"
#include "Platform/PathText.hpp"
#include "TarnwickCore/Snapshot/SnapshotReadClone.hpp"
#include "TarnwickCore/Snapshot/SnapshotReplacementLock.hpp"
#include "TarnwickCore/Snapshot/SnapshotStatement.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "TarnwickCore/Snapshot/SnapshotTemporaryFile.hpp"
#include "TarnwickCore/Text/RandomUUID.hpp"

namespace tw {
namespace {

const char* const kFileIndexCountSQL =
    "SELECT COUNT(*) FROM sqlite_master\n"
    "WHERE type = 'index' AND name IN\n"
    "  ('idx_files_dir', 'idx_files_bytes', 'idx_files_name_bytes')";

std::string siblingPath(const std::string& snapshotPath, const char* kind) {
  return snapshotPath + kind + std::to_string(::getpid()) + "." + randomUUIDString();
}

// The folder `path` lies in.
std::string folderOf(const std::string& path) { return platform::folderAndName(path).first; }

// Flushes the folder `path` lies in, so that a rename there survives a
// power cut.
void flushFolderOf(const std::string& path) {
  const int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::mutex& indexBuildLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::optional<std::string> SnapshotStore::snapshotIdentity() {
  if (auto id = metaValue(snapshotIDKey); id && !id->empty()) return id;
  auto root = metaValue("scan_root");
  auto time = metaValue("scan_time");
  if (!root || !time) return std::nullopt;
  return *root + std::string(1, '\0') + *time;
}

bool SnapshotStore::hasFileIndexes() {
  SnapshotStatement stmt(*this, kFileIndexCountSQL);
  return stmt.step() && stmt.integer(0) == 3;
}

void SnapshotStore::removeStaleReadClones(const std::string& beside) {
  try {
    const SnapshotReplacementLock lock(beside);
    SnapshotReadClone::sweep(beside);
  } catch (const SnapshotStoreError&) {
    // No lock, no sweep: a clone may be in the making.
  }
}

std::optional<SnapshotReadClone> SnapshotStore::makeReadClone(const std::string& atPath) {
  try {
    return withReplacementLock(atPath, [&]() -> std::optional<SnapshotReadClone> {
      SnapshotReadClone::sweep(atPath);
      // The clone would carry an unfinished write without the journal that
      // undoes it and read as a whole snapshot; the live file says why not.
      struct stat journal {};
      if (::lstat((atPath + "-journal").c_str(), &journal) == 0 && journal.st_size > 0) return std::nullopt;
      // No byte copy and no second name: without clones there are no read
      // clones of the live file.
      return SnapshotReadClone::make(atPath, atPath, /*orSecondName=*/false);
    });
  } catch (const SnapshotStoreError&) {
    return std::nullopt;  // no lock to be had: never a clone taken unlocked
  }
}

int SnapshotStore::adoptSnapshot(const std::string& fromPath, const std::string& atPath,
                                 const std::function<bool()>& stillWanted) {
  if (fromPath == atPath) return EINVAL;
  const auto regularFile = [](const std::string& path, struct stat& st) {
    if (::lstat(path.c_str(), &st) != 0) return errno;
    return S_ISREG(st.st_mode) ? 0 : EINVAL;
  };
  struct stat source {};
  bool asked = false;
  {
    SnapshotReplacementLock sourceLock(fromPath);
    if (const int err = regularFile(fromPath, source); err != 0) return err;
    struct stat target {};
    if (::lstat(atPath.c_str(), &target) == 0 && target.st_dev == source.st_dev && target.st_ino == source.st_ino) {
      return EINVAL;
    }
    struct stat folder {};
    if (::stat(folderOf(atPath).c_str(), &folder) != 0) return errno;
    if (folder.st_dev == source.st_dev) {
      SnapshotReplacementLock targetLock(atPath);
      asked = true;
      if (stillWanted && !stillWanted()) return ECANCELED;
      if (::rename(fromPath.c_str(), atPath.c_str()) == 0) {
        // A rollback journal there belonged to the file just replaced.
        ::unlink((atPath + "-journal").c_str());
        flushFolderOf(atPath);
        flushFolderOf(fromPath);
        return 0;
      }
      // One file system mounted twice still refuses the rename.
      if (errno != EXDEV) return errno;
    }
  }
  // Another file system: a copy takes the snapshot's place as a writer's
  // file would, and the source goes only once the copy is in.
  SnapshotTemporaryFile copy(siblingPath(atPath, ".tmp.adopted."), atPath);
  {
    SnapshotReplacementLock sourceLock(fromPath);
    struct stat now {};
    if (const int err = regularFile(fromPath, now); err != 0) return err;
    if (now.st_dev != source.st_dev || now.st_ino != source.st_ino) return ECANCELED;  // replaced meanwhile
    if (platform::cloneInto(fromPath, copy.descriptor()) != 0) {
      if (const int err = platform::copyInto(fromPath, copy.descriptor()); err != 0) return err;
    }
  }
  // Asked once: a rename refused only for crossing mounts has asked already.
  const int moved = asked ? copy.moveIntoPlace() : copy.moveIntoPlace(stillWanted);
  if (moved != 0 && copy.descriptor() >= 0) return moved;
  SnapshotReplacementLock sourceLock(fromPath);
  struct stat now {};
  if (::lstat(fromPath.c_str(), &now) == 0 && now.st_dev == source.st_dev && now.st_ino == source.st_ino) {
    ::unlink(fromPath.c_str());
  }
  return 0;
}

bool SnapshotStore::ensureFileIndexesAtomically(const std::string& atPath,
                                                const SnapshotWriteProgressCallback& progress) {
  std::lock_guard<std::mutex> building(indexBuildLock());
  try {
    std::optional<std::string> identity;
    {
      SnapshotStore live(atPath, true);
      identity = live.snapshotIdentity();
      if (!identity) return false;
      if (live.hasFileIndexes()) return true;
    }

    SnapshotTemporaryFile copy(siblingPath(atPath, ".indexing."), atPath);
    if (platform::cloneInto(atPath, copy.descriptor()) != 0 && platform::copyInto(atPath, copy.descriptor()) != 0) {
      return false;
    }
    {
      SnapshotStore indexed(copy.path(), false);
      auto report = [&](int64_t done) {
        if (progress) progress(SnapshotWriteProgress{SnapshotWriteStage::analysisIndexes, done, 3});
      };
      report(0);
      indexed.exec("CREATE INDEX IF NOT EXISTS idx_files_dir ON files(dir_id)");
      report(1);
      indexed.exec("CREATE INDEX IF NOT EXISTS idx_files_bytes ON files(bytes)");
      report(2);
      indexed.exec("CREATE INDEX IF NOT EXISTS idx_files_name_bytes ON files(name, bytes)");
      report(3);
    }

    // A new scan may have landed while the indexes were built; swapping the
    // copy in would bring the old snapshot back.
    return copy.moveIntoPlace([&] {
      SnapshotStore live(atPath, true);
      return live.snapshotIdentity() == identity;
    }) == 0;
  } catch (const SnapshotStoreError&) {
    return false;
  }
}

void SnapshotStore::ensureFileIndexes(const std::string& atPath) { (void)ensureFileIndexesAtomically(atPath); }

}  // namespace tw
