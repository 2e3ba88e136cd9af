#include "App/Map/Trash/VizTrashWatcher.hpp"

#include <QSocketNotifier>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

#include "Platform/FreedesktopTrash.hpp"

namespace tw {
namespace {

// Entries coming or going, and the folder itself leaving.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                   IN_MOVE_SELF | IN_ONLYDIR;

std::string parentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return path.size() > 1 ? "/" : std::string();
  return path.substr(0, slash);
}

}  // namespace

std::optional<std::string> VizTrashWatcher::defaultPath() {
  const std::optional<std::string> trash = platform::FreedesktopTrash::defaultHomeTrash();
  if (!trash) return std::nullopt;
  return *trash + "/files";
}

bool VizTrashWatcher::folderIsEmpty(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return true;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return true;
  }
  bool empty = true;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    empty = false;
    break;
  }
  ::closedir(dir);
  return empty;
}

VizTrashWatcher::VizTrashWatcher(QObject* parent) : VizTrashWatcher(defaultPath().value_or(std::string()), parent) {}

VizTrashWatcher::VizTrashWatcher(std::string filesPath, QObject* parent) : QObject(parent), path_(std::move(filesPath)) {
  if (path_.empty() || path_.front() != '/') {
    path_.clear();
    return;
  }
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ >= 0) {
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &VizTrashWatcher::drain);
  }
  watch();
  refresh();
}

VizTrashWatcher::~VizTrashWatcher() {
  if (notifier_) notifier_->setEnabled(false);
  if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> VizTrashWatcher::watchedFolders() const {
  std::vector<std::string> folders;
  for (const Watch& watch : watches_) folders.push_back(watch.folder);
  return folders;
}

void VizTrashWatcher::refresh() {
  const bool empty = path_.empty() || folderIsEmpty(path_);
  if (empty == isEmpty_) return;
  isEmpty_ = empty;
  emit isEmptyChanged();
}

void VizTrashWatcher::watch() {
  if (fd_ < 0) return;
  for (const Watch& old : watches_) ::inotify_rm_watch(fd_, old.descriptor);
  watches_.clear();
  const int own = ::inotify_add_watch(fd_, path_.c_str(), kFolderEvents);
  if (own >= 0) watches_.push_back({own, path_});
  // The nearest folder above that exists sees the Trash folder made,
  // removed or replaced.
  for (std::string above = parentOf(path_); !above.empty(); above = parentOf(above)) {
    const int descriptor = ::inotify_add_watch(fd_, above.c_str(), kFolderEvents);
    if (descriptor >= 0) {
      // One inode may be watched once only; the same descriptor comes back.
      if (descriptor != own) watches_.push_back({descriptor, above});
      break;
    }
    if (above == "/") break;
  }
}

void VizTrashWatcher::drain() {
  alignas(inotify_event) char buffer[4096];
  bool any = false;
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got <= 0) break;
    any = true;
  }
  if (!any) return;
  // Watches first, then the listing: whatever changes in between is seen
  // either by the new watches or by the listing.
  watch();
  refresh();
}

}  // namespace tw
