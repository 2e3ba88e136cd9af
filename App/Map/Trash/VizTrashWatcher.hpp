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
// an emptying tool may remove or replace the folder in one step. Every event
// rebuilds the watches (so a folder moved away is let go and one made in
// its place is picked up) and then lists the folder again, so nothing that
// happened between the two is missed. When inotify cannot be had at all the
// look stays as last listed.
//
// Main thread only; released with the chip, which closes the descriptor.
#pragma once

#include <QObject>

#include <optional>
#include <string>
#include <vector>

class QSocketNotifier;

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

  // Lists the folder again and announces a change.
  void refresh();
  // Drops every watch and watches the folder and its nearest existing
  // ancestor afresh.
  void watch();

 signals:
  void isEmptyChanged();

 private:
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
};

}  // namespace tw
