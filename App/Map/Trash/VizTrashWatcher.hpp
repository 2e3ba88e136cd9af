// VizTrashWatcher: whether the user's Trash holds anything, kept current
// for the Trash chip's full or empty look.
//
// The watched folder is the home Trash's "files" folder (the one the desktop
// lists; "info" only describes it), computed once. isEmpty() is true when
// the folder lists no entry (hidden ones count) or cannot be listed at all:
// a missing or unreadable Trash looks empty. It is announced only when it
// changes.
//
// Watching uses one inotify instance read on the event loop. Besides the
// folder itself, the nearest existing folder above it is watched too: the
// desktop creates "Trash/files" only when it first trashes something, and
// an emptying tool may remove or replace the folder in one step. An entry
// coming or going in the folder lists it again, once for all the events
// read together. Only a lost watch re-arms: the folder, or a folder on the
// way down to it, made, removed, moved or replaced, or the event queue
// overflowing. Re-arming keeps the watches that are still right and lets
// go of the others; the IN_IGNORED each release queues names a watch
// already let go and is read without effect, so a re-arm never wakes the
// watcher again. Events above the folder about other names (the busy data
// folder above it) are read and dropped. After a re-arm the folder is
// listed, so nothing that happened between the two is missed. When inotify
// cannot be had at all the look stays as last listed.
//
// Main thread only; released with the chip, which closes the descriptor.
#pragma once

#include <QObject>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QSocketNotifier;
struct inotify_event;

namespace tw {

class VizTrashWatcher final : public QObject {
  Q_OBJECT

 public:
  // "<home Trash>/files", absent when no home is known.
  static std::optional<std::string> defaultPath();
  // True when the folder at `path` lists no entry or cannot be listed.
  static bool folderIsEmpty(const std::string& path);

  explicit VizTrashWatcher(QObject* parent = nullptr);
  // Watches `filesPath` (empty: nothing is watched and the can looks empty).
  explicit VizTrashWatcher(std::string filesPath, QObject* parent = nullptr);
  ~VizTrashWatcher() override;

  bool isEmpty() const noexcept { return isEmpty_; }
  const std::string& path() const noexcept { return path_; }
  // The folders under watch right now (the Trash folder and the nearest
  // existing folder above it), for tests.
  std::vector<std::string> watchedFolders() const;
  // How often events woke the watcher, and how often it listed the folder,
  // since it was made; for tests.
  int64_t wakeups() const noexcept { return wakeups_; }
  int64_t listings() const noexcept { return listings_; }

  // Lists the folder again and announces a change.
  void refresh();
  // Watches the folder and its nearest existing ancestor, keeping the
  // watches already on them and letting go of the others.
  void watch();

 signals:
  void isEmptyChanged();

 private:
  // What an event means for the watcher.
  enum class Change { none, entries, lost };
  Change changeOf(const inotify_event& event) const;
  void drain();

  std::string path_;
  bool isEmpty_ = true;
  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  struct Watch {
    int descriptor;
    std::string folder;
  };
  std::vector<Watch> watches_;
  int64_t wakeups_ = 0;
  int64_t listings_ = 0;
};

}  // namespace tw
