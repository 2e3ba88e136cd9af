// The only way the program moves the user's files to the Trash, and the
// only way it puts them back.
//
// trash(): every path is asked of PathGuard first (a refusal is reported
// as "blocked by PathGuard"); what passes is moved to the Trash of its file
// system. Each path ends in exactly one of `trashed`, `permissionDenied`
// (the move failed with EACCES or EPERM: the caller may offer removal with
// administrator rights, which this service never does itself) or `failed`
// with a reason. A failure never stops the batch.
//
// putBack(): each item goes back to its former path, exactly as given,
// when the path lies below the scan root (named as the root is given or by
// its real path), PathGuard allows it, the item is still in the Trash, the
// Trash records it as coming from that path, and nothing lies at that path
// now: nothing is ever overwritten and no other name is tried. The way
// there is resolved once: the scan root's real path and the folders below
// it are opened one at a time from "/" without following a link (a link
// below the scan root is refused as PathGuard's refusals are), PathGuard
// judges the path of those open folders, a missing parent folder chain is
// made again through them while they are still in place, and the item
// moves into the last of them. A folder on the way moved or swapped for a
// link after the check makes the put-back fail with the item still in the
// Trash, and takes back the folders made for it; it never lands elsewhere.
// Should its name in the Trash be taken meanwhile, it stays there under a
// fresh name with its own record, and the reason says where it is.
//
// Every processed path adds one line to the day's DeletionLog in the log
// folder ("trashed", "blocked", "permission-denied", "error: <why>",
// "restored", "restore-failed: <why>"); an empty batch logs nothing.
//
// Synchronous, on the caller's thread; a service keeps only its scan root,
// its log and its Trash, so callers make one per operation. Never throws.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/FreedesktopTrash.hpp"
#include "TarnwickCore/Cleanup/DeletionLog.hpp"

namespace tw {

struct TrashFailure {
  std::string path;
  std::string reason;

  friend bool operator==(const TrashFailure&, const TrashFailure&) = default;
};

struct TrashBatchResult {
  std::vector<std::string> trashed;           // moved, in input order
  std::vector<TrashFailure> failed;           // not moved, with the reason
  std::vector<std::string> permissionDenied;  // refused for lack of permission
  // For each moved path: the absolute path where it now lies in the Trash.
  std::map<std::string, std::string> trashedURLs;
};

// One item to restore: where it lies in the Trash (absolute path) and the
// path it had before.
struct TrashPutBack {
  std::string trashed;
  std::string original;
};

struct TrashPutBackResult {
  std::vector<std::string> restored;  // former paths, in input order
  std::vector<TrashFailure> failed;   // former paths not restored, with the reason
};

class TrashService final {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // The folder the deletion logs go to: the user's data folder.
  static std::optional<std::string> defaultLogDirectory();

  // Uses the current user's Trash; creates `logDirectory` when missing.
  TrashService(std::string scanRoot, std::string logDirectory);
  // `clock` (the system clock when empty) stamps the batches.
  TrashService(std::string scanRoot, std::string logDirectory, platform::FreedesktopTrash trash, Clock clock = {});

  const std::string& scanRoot() const { return scanRoot_; }
  const std::string& logDirectory() const { return log_.directory(); }

  TrashBatchResult trash(const std::vector<std::string>& paths) const noexcept;
  TrashPutBackResult putBack(const std::vector<TrashPutBack>& items) const noexcept;

  // For tests: called with each item of a put-back once every check has
  // passed, with the folders on its way open, before missing ones are made
  // and it moves (FreedesktopTrash::setMovedOutHookForTesting reaches the
  // moment after the move). Not thread-safe; set it before the put-back
  // starts, pass nullptr to remove.
  static void setCheckedHookForTesting(std::function<void(const TrashPutBack&)> hook);

 private:
  std::chrono::system_clock::time_point now() const;
  static bool isPermissionDenied(const platform::TrashMoveResult& move);
  // Puts `item` back: absent when it came back, else why not. `realRoot`
  // is the scan root's real path, absent when it does not resolve.
  std::optional<std::string> putBackOne(const TrashPutBack& item, const std::optional<std::string>& realRoot) const;

  std::string scanRoot_;
  DeletionLog log_;
  platform::FreedesktopTrash trash_;
  Clock clock_;
};

}  // namespace tw
