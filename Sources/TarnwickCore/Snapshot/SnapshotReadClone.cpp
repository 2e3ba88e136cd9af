#include "TarnwickCore/Snapshot/SnapshotReadClone.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <utility>

#include "Platform/CloneFile.hpp"
#include "Platform/PathText.hpp"
#include "TarnwickCore/Snapshot/HeldSnapshotFolder.hpp"
#include "TarnwickCore/Snapshot/SnapshotSiblingSweep.hpp"
#include "TarnwickCore/Text/RandomUUID.hpp"

namespace tw {
namespace {

constexpr const char* kCloneKind = ".viz.";

std::string ownKind() { return kCloneKind + std::to_string(::getpid()) + "."; }

// A clone of `source` at `path`, created here and locked before anything
// is in it; an empty descriptor, and no file, when that fails.
platform::UniqueFd copyOnWriteClone(const std::string& source, const std::string& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fd;
  if (::fchmod(fd.get(), 0600) != 0 || ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 ||
      platform::cloneInto(source, fd.get()) != 0) {
    unlinkIfStill(AT_FDCWD, path.c_str(), fd.get());
    fd.reset();
  }
  return fd;
}

// A second name of `source` at `path`, locked before the name exists; an
// empty descriptor, and no name, when that fails.
platform::UniqueFd secondName(const std::string& source, const std::string& path) {
  platform::UniqueFd fd(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 ||
      ::link(source.c_str(), path.c_str()) != 0) {
    return {};
  }
  // The name must lead to the file locked, not to whatever took the
  // source's name between the open and the link.
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
    unlinkIfStill(AT_FDCWD, path.c_str(), fd.get());
    return {};
  }
  return fd;
}

}  // namespace

std::optional<SnapshotReadClone> SnapshotReadClone::make(const std::string& source, const std::string& snapshotPath,
                                                         bool orSecondName) {
  std::string path = snapshotPath + ownKind() + randomUUIDString();
  platform::UniqueFd held = copyOnWriteClone(source, path);
  if (!held && orSecondName) held = secondName(source, path);
  if (!held) return std::nullopt;
  return SnapshotReadClone(std::move(path), std::move(held));
}

void SnapshotReadClone::sweep(const std::string& snapshotPath) {
  const auto [folderPath, name] = platform::folderAndName(snapshotPath);
  const platform::UniqueFd folder(openSnapshotFolder(folderPath));
  if (!folder) return;
  removeUnheldSiblings(folder.get(), name, {kCloneKind}, ownKind());
}

SnapshotReadClone::~SnapshotReadClone() { remove(); }

SnapshotReadClone& SnapshotReadClone::operator=(SnapshotReadClone&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    held_ = std::move(other.held_);
  }
  return *this;
}

void SnapshotReadClone::remove() noexcept {
  if (!held_) return;
  unlinkIfStill(AT_FDCWD, path_.c_str(), held_.get());
  held_.reset();
}

}  // namespace tw
