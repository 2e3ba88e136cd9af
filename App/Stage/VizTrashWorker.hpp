// VizTrashWorker: runs the Trash service off the main thread for the map.
//
// Each call makes its own TrashService (for the scan root, logging to the
// user's data folder), runs it on a thread of its own and hands the result
// to `done` on the main thread, through the application's event loop. The
// work never touches the display tree; what to do with the result is the
// caller's. A result arrives even when whoever asked is gone, so `done`
// must hold its owner weakly. Requires a QCoreApplication.
//
// The note helpers word a failed move or put-back for the undo centre's
// alert.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "TarnwickCore/Cleanup/TrashService.hpp"

namespace tw {

class VizTrashWorker final {
 public:
  using TrashDone = std::function<void(TrashBatchResult)>;
  using PutBackDone = std::function<void(TrashPutBackResult)>;

  VizTrashWorker() = delete;

  // The folder of the daily deletion log; empty when no data folder is
  // known (the log is then not written).
  static std::string logDirectory();

  static void trash(std::string scanRoot, std::vector<std::string> paths, TrashDone done);
  static void putBack(std::string scanRoot, std::vector<TrashPutBack> items, PutBackDone done);
};

// Nothing when `stuck` is below 1; else "<n> item(s) couldn't be moved to
// the Trash", with the reason of the first failure or the pointer to the
// cleanup plan for items the system refused. Its alert's title is
// kVizTrashFailureTitle.
std::optional<std::string> vizTrashFailureNote(const TrashBatchResult& result, int stuck);
inline constexpr const char* kVizTrashFailureTitle = "Couldn't move everything to the Trash";

// Nothing when every item came back; else "<m> item(s) couldn't be put
// back: <name> — <reason>", with " (and <m-1> more)" for several.
std::optional<std::string> vizPutBackFailureNote(const TrashPutBackResult& result);

}  // namespace tw
