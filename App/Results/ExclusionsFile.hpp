// ExclusionsFile: the one way the app edits the user's exclusions file
// ("exclusions.json" beside the snapshot), from the settings window's name
// rules and from the results review's "never suggest again".
//
// Every edit is one load-modify-save step on a single serial writer thread,
// so two edits never interleave: each applies to the result of the one
// before it. A change that leaves the list as it was (element by element,
// in order) writes nothing and posts nothing; one that changed the file is
// followed, on the main thread, by `twExclusionsChanged` on
// AppNotifications::shared() and then by the caller's `done`. A file that
// cannot be read or decoded fails every edit and is never overwritten; a
// missing file starts from the seeded default list, and the data folder is
// readied for it (Platform/PrivateFolders: made 0700 when missing, kept
// from others).
//
// The writer thread is made on first use and lives for the whole process.
// `change` runs on that thread: it must not touch main-thread state.
// `done` runs on the main thread, through `main` when one is given, else
// through the application's event loop (at once when there is no
// application object). Requires no display.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "TarnwickCore/Cleanup/ExclusionList.hpp"

namespace tw {

class MainExecutor;

class ExclusionsFile final {
 public:
  ExclusionsFile() = delete;

  using Change = std::function<void(ExclusionList& list)>;

  struct Outcome {
    // The list after the change; absent when loading or saving failed.
    std::optional<ExclusionList> list;
    // Whether the file was written (and the notification posted).
    bool changed = false;
    // What failed: the ExclusionStoreError or std::system_error thrown by
    // the load or the save, and its text (what()).
    std::exception_ptr failure;
    std::string error;
  };

  using Done = std::function<void(Outcome outcome)>;

  // Edits the exclusions file beside `snapshotPath` (callers pass
  // SnapshotStore::defaultPath()) and returns at once. `done` may be empty.
  static void mutate(const std::string& snapshotPath, Change change, Done done,
                     std::shared_ptr<MainExecutor> main = nullptr);
};

}  // namespace tw
