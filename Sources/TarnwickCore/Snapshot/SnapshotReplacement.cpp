// Replacing the snapshot file, read clones and building the file indexes on
// a copy.
//
// Sibling files are created exclusively and never through symbolic links:
// the root daemon works in a folder its user can change. The index build's
// copy is a SnapshotTemporaryFile, like a writer's file.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <mutex>
#include <string_view>
#include <system_error>

#include "Platform/CloneFile.hpp"
#include "TarnwickCore/Snapshot/SnapshotReplacementLock.hpp"
#include "TarnwickCore/Snapshot/SnapshotStatement.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "TarnwickCore/Snapshot/SnapshotTemporaryFile.hpp"
#include "TarnwickCore/Text/RandomUUID.hpp"

namespace tw {
namespace {

constexpr int64_t kStaleCloneAgeSec = 86'400;

const char* const kFileIndexCountSQL =
    "SELECT COUNT(*) FROM sqlite_master\n"
    "WHERE type = 'index' AND name IN\n"
    "  ('idx_files_dir', 'idx_files_bytes', 'idx_files_name_bytes')";

std::string siblingPath(const std::string& snapshotPath, const char* kind) {
  return snapshotPath + kind + std::to_string(::getpid()) + "." + randomUUIDString();
}

// The folder `path` lies in.
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Flushes the folder `path` lies in, so that a rename there survives a
// power cut.
void flushFolderOf(const std::string& path) {
  const int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Whether no process has the number `rest` begins with, up to its dot (a
// read clone's name after "<snapshot>.viz."). Not when the name holds no
// number, or when a process of another user has it (EPERM).
bool processIsGone(std::string_view rest) {
  const std::string_view digits = rest.substr(0, rest.find('.'));
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return false;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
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
  const size_t slash = beside.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : beside.substr(0, slash));
  const std::string stalePrefix = beside.substr(slash == std::string::npos ? 0 : slash + 1) + ".viz.";
  const std::string ownPrefix = stalePrefix + std::to_string(::getpid()) + ".";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const int64_t now = static_cast<int64_t>(::time(nullptr));
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.empty() || name.front() == '.') continue;
    if (name.substr(0, stalePrefix.size()) != stalePrefix || name.substr(0, ownPrefix.size()) == ownPrefix) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // A clone outlives its reader only when the reader was killed; where
    // the file system has no clones it is a second name of an old snapshot
    // and holds all of its space. A day is the limit for a process number
    // that came round again.
    const bool ownerGone = processIsGone(name.substr(stalePrefix.size()));
    if (ownerGone || now - static_cast<int64_t>(st.st_mtim.tv_sec) > kStaleCloneAgeSec) {
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

std::optional<std::string> SnapshotStore::makeReadClone(const std::string& atPath) {
  removeStaleReadClones(atPath);
  const std::string clonePath = siblingPath(atPath, ".viz.");
  try {
    int err = withReplacementLock(atPath, [&] {
      // The clone would carry an unfinished write without the journal that
      // undoes it and read as a whole snapshot; the live file says why not.
      struct stat journal {};
      if (::lstat((atPath + "-journal").c_str(), &journal) == 0 && journal.st_size > 0) return EBUSY;
      return platform::cloneFile(atPath, clonePath, 0600);
    });
    if (err != 0) return std::nullopt;  // no byte copy: without clones there are no read clones
  } catch (const SnapshotStoreError&) {
    return std::nullopt;  // no lock to be had: never a clone taken unlocked
  }
  return clonePath;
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
