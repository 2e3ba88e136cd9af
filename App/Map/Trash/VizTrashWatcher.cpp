#include "App/Map/Trash/VizTrashWatcher.hpp"

#include <QSocketNotifier>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "Platform/FreedesktopTrash.hpp"

namespace tw {
namespace {

// Entries coming or going, and the folder itself leaving.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                   IN_MOVE_SELF | IN_ONLYDIR;
// What tells that a watched folder is gone from where it was watched, or
// that its watch ended.
constexpr uint32_t kLost = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

std::string parentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return path.size() > 1 ? "/" : std::string();
  return path.substr(0, slash);
}

// The name in `folder` on the way down to `path`, which lies below it.
std::string_view stepBelow(std::string_view folder, std::string_view path) {
  std::string_view rest = path.substr(folder == "/" ? 1 : folder.size() + 1);
  return rest.substr(0, rest.find('/'));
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
  if (!path_.empty()) ++listings_;
  const bool empty = path_.empty() || folderIsEmpty(path_);
  if (empty == isEmpty_) return;
  isEmpty_ = empty;
  emit isEmptyChanged();
}

void VizTrashWatcher::watch() {
  if (fd_ < 0) return;
  // Adding a watch on a folder already watched hands back its descriptor
  // and queues nothing, so the watches still right stay as they are.
  std::vector<Watch> fresh;
  const int own = ::inotify_add_watch(fd_, path_.c_str(), kFolderEvents);
  if (own >= 0) fresh.push_back({own, path_});
  // The nearest folder above that exists sees the Trash folder made,
  // removed or replaced.
  for (std::string above = parentOf(path_); !above.empty(); above = parentOf(above)) {
    const int descriptor = ::inotify_add_watch(fd_, above.c_str(), kFolderEvents);
    if (descriptor >= 0) {
      // One inode may be watched once only; the same descriptor comes back.
      if (descriptor != own) fresh.push_back({descriptor, above});
      break;
    }
    if (above == "/") break;
  }
  // Only the watches no longer wanted are let go: each removal queues an
  // IN_IGNORED, which drain() reads as a stale descriptor.
  for (const Watch& old : watches_) {
    const bool kept = std::any_of(fresh.begin(), fresh.end(),
                                  [&](const Watch& watch) { return watch.descriptor == old.descriptor; });
    if (!kept) ::inotify_rm_watch(fd_, old.descriptor);
  }
  watches_ = std::move(fresh);
}

VizTrashWatcher::Change VizTrashWatcher::changeOf(const inotify_event& event) const {
  // The queue overflowed: events were lost, so anything may have happened.
  if (event.wd < 0) return Change::lost;
  const auto watch = std::find_if(watches_.begin(), watches_.end(),
                                  [&](const Watch& w) { return w.descriptor == event.wd; });
  // A watch let go by an earlier re-arm.
  if (watch == watches_.end()) return Change::none;
  if (event.mask & kLost) return Change::lost;
  if (watch->folder == path_) return Change::entries;
  // Above the Trash folder only the name on the way down to it matters.
  if (event.len == 0 || stepBelow(watch->folder, path_) != std::string_view(event.name)) return Change::none;
  return Change::lost;
}

void VizTrashWatcher::drain() {
  alignas(inotify_event) char buffer[4096];
  bool any = false;
  bool entries = false;
  bool lost = false;
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got <= 0) {
      if (!lost) break;
      // Re-arming may let go of old watches, whose IN_IGNORED it queues at
      // once: read them here rather than wake again for them.
      watch();
      lost = false;
      entries = true;
      continue;
    }
    any = true;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      const Change change = changeOf(*event);
      entries = entries || change == Change::entries;
      lost = lost || change == Change::lost;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  if (!any) return;
  ++wakeups_;
  // Watches first, then the listing: whatever changes in between is seen
  // either by the new watches or by the listing.
  if (entries) refresh();
}

}  // namespace tw
