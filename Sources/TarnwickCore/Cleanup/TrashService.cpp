#include "TarnwickCore/Cleanup/TrashService.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/DataFolder.hpp"
#include "Platform/FolderChain.hpp"
#include "Platform/PathText.hpp"
#include "TarnwickCore/Cleanup/PathGuard.hpp"
#include "TarnwickCore/Text/PathComponents.hpp"

namespace tw {
namespace {

constexpr const char* kBlockedFailure = "blocked by PathGuard";
constexpr const char* kOccupied = "something else is already at that path";
constexpr const char* kMovedMeanwhile = "a folder on its way was moved or replaced meanwhile";

std::function<void(const TrashPutBack&)>& putBackCheckedHook() {
  static std::function<void(const TrashPutBack&)> hook;
  return hook;
}

bool entryExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool liesBelow(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.starts_with(folder) && (folder == "/" || path[folder.size()] == '/');
}

// The names of a relative path "a/b/c"; empty names are skipped.
std::vector<std::string> componentsOf(std::string_view relative) {
  std::vector<std::string> out;
  while (!relative.empty()) {
    const size_t slash = relative.find('/');
    if (slash != 0) out.emplace_back(relative.substr(0, slash));
    relative.remove_prefix(slash == std::string_view::npos ? relative.size() : slash + 1);
  }
  return out;
}

// The names below the scan root on the way to `path`, which names the root
// as the caller has it or by its real path: "<root>/a/b" gives {"a", "b"}.
// Absent anywhere else, for the root itself and with "." or ".." among them.
std::optional<std::vector<std::string>> namesBelowRoot(const std::string& path, const std::string& root,
                                                       const std::string& realRoot) {
  const std::string given = platform::normalizedPath(path);
  for (const std::string& folder : {platform::normalizedPath(root), realRoot}) {
    if (!liesBelow(given, folder)) continue;
    std::vector<std::string> names = componentsOf(std::string_view(given).substr(folder.size()));
    if (names.empty() || std::any_of(names.begin(), names.end(), [](const std::string& name) {
          return name == "." || name == "..";
        })) {
      return std::nullopt;
    }
    return names;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> TrashService::defaultLogDirectory() { return platform::currentUserDataFolder(); }

TrashService::TrashService(std::string scanRoot, std::string logDirectory)
    : TrashService(std::move(scanRoot), std::move(logDirectory), platform::FreedesktopTrash::forCurrentUser()) {}

TrashService::TrashService(std::string scanRoot, std::string logDirectory, platform::FreedesktopTrash trash,
                           Clock clock)
    : scanRoot_(std::move(scanRoot)), log_(std::move(logDirectory)), trash_(std::move(trash)), clock_(std::move(clock)) {}

std::chrono::system_clock::time_point TrashService::now() const {
  return clock_ ? clock_() : std::chrono::system_clock::now();
}

bool TrashService::isPermissionDenied(const platform::TrashMoveResult& move) {
  // A Trash that could not be set up says nothing about the user's rights
  // over the item; only the item's own refusal does.
  return !move.trashUnavailable && (move.error == EACCES || move.error == EPERM);
}

TrashBatchResult TrashService::trash(const std::vector<std::string>& paths) const noexcept {
  TrashBatchResult result;
  if (paths.empty()) return result;
  const auto startedAt = now();
  std::vector<DeletionLogEntry> lines;
  lines.reserve(paths.size());
  for (const std::string& path : paths) {
    if (!PathGuard::isDeletable(path, scanRoot_)) {
      result.failed.push_back({path, kBlockedFailure});
      lines.push_back({path, "blocked"});
      continue;
    }
    const platform::TrashMoveResult move = trash_.moveToTrash(path, startedAt);
    if (move.ok()) {
      result.trashed.push_back(path);
      if (!move.location.empty()) result.trashedURLs[path] = move.location;
      lines.push_back({path, "trashed"});
    } else if (isPermissionDenied(move)) {
      result.permissionDenied.push_back(path);
      lines.push_back({path, "permission-denied"});
    } else {
      result.failed.push_back({path, move.description});
      lines.push_back({path, "error: " + move.description});
    }
  }
  log_.append(lines, startedAt, now());
  return result;
}

void TrashService::setCheckedHookForTesting(std::function<void(const TrashPutBack&)> hook) {
  putBackCheckedHook() = std::move(hook);
}

std::optional<std::string> TrashService::putBackOne(const TrashPutBack& item,
                                                    const std::optional<std::string>& realRoot) const {
  const auto below = realRoot ? namesBelowRoot(item.original, scanRoot_, *realRoot) : std::nullopt;
  if (!below) return kBlockedFailure;
  std::vector<std::string> names = *below;
  const std::string name = names.back();
  names.pop_back();

  // The place is resolved once: the root's real path and the folders below
  // it are opened from "/" without following a link, what is judged below
  // is the path of those very folders, and the move goes into them.
  platform::FolderChain parent;
  int walk = parent.error() != 0 ? parent.error() : parent.descendPath(*realRoot, /*make=*/false);
  size_t opened = 0;
  if (walk == 0) {
    while (opened < names.size() && (walk = parent.descend(names[opened], /*make=*/false)) == 0) ++opened;
  } else if (walk != ELOOP) {
    return platform::errorDescription(walk);
  }
  // A link on the way would lead where the check below never looked.
  if (walk == ELOOP) return kBlockedFailure;
  std::string destination = parent.path() == "/" ? std::string() : parent.path();
  for (size_t i = opened; i < names.size(); ++i) destination += "/" + names[i];
  destination += "/" + name;
  if (!PathGuard::isDeletable(destination, scanRoot_)) return kBlockedFailure;

  if (!entryExists(item.trashed)) return "no longer in the Trash";
  // Only what the Trash itself says came from `original` may go there: a
  // stray pair must not move an arbitrary file into the user's folders.
  const std::optional<std::string> recorded = platform::FreedesktopTrash::recordedOriginal(item.trashed);
  if (!recorded) return "not an item of the Trash";
  if (*recorded != item.original && namesBelowRoot(*recorded, scanRoot_, *realRoot) != below) {
    return "the Trash holds it for another path";
  }

  const std::string folderName = names.empty() ? lastPathComponent(*realRoot) : names.back();
  if (walk == 0) {
    struct stat info {};
    if (::fstatat(parent.folder(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return kOccupied;
  } else if (walk == ENOTDIR) {
    return "couldn't recreate " + folderName + ": " + platform::errorDescription(walk);
  } else if (walk != ENOENT) {
    return platform::errorDescription(walk);
  }
  if (putBackCheckedHook()) putBackCheckedHook()(item);
  if (opened < names.size()) {
    // A missing folder chain is made again by the same walk, so it too can
    // only grow inside the folders already opened; and only while they
    // are in place, checked again once it is made, so that a folder moved
    // out of the scan root meanwhile keeps nothing of ours.
    const auto inPlace = [&parent] {
      if (parent.stillInPlace()) return true;
      parent.removeMade();
      return false;
    };
    if (!inPlace()) return kMovedMeanwhile;
    for (size_t i = opened; i < names.size(); ++i) {
      if (const int error = parent.descend(names[i], /*make=*/true); error != 0) {
        if (!inPlace()) return kMovedMeanwhile;
        return "couldn't recreate " + folderName + ": " + platform::errorDescription(error);
      }
    }
    if (!inPlace()) return kMovedMeanwhile;
  }

  const platform::TrashRestoreResult restored = platform::FreedesktopTrash::restoreInto(item.trashed, parent, name);
  if (restored.ok()) return std::nullopt;
  // Taken since the check above: still nothing is overwritten.
  if (restored.error == EEXIST) return kOccupied;
  if (restored.error != ESTALE) return platform::errorDescription(restored.error);
  parent.removeMade();
  // The item is not where the caller last saw it: the answer says where.
  if (restored.location.empty()) return std::string(kMovedMeanwhile) + "; where it lies now can't be told";
  if (restored.location == platform::normalizedPath(item.trashed)) return kMovedMeanwhile;
  return std::string(kMovedMeanwhile) + (restored.inTrash ? "; it is in the Trash at " : "; it was left at ") +
         restored.location;
}

TrashPutBackResult TrashService::putBack(const std::vector<TrashPutBack>& items) const noexcept {
  TrashPutBackResult result;
  if (items.empty()) return result;
  const auto startedAt = now();
  // The scan root's own links (a linked home, say) were there when the
  // user chose it: they are resolved here, once for the batch.
  const std::optional<std::string> realRoot = platform::canonicalPath(platform::normalizedPath(scanRoot_));
  std::vector<DeletionLogEntry> lines;
  lines.reserve(items.size());
  for (const TrashPutBack& item : items) {
    if (std::optional<std::string> reason = putBackOne(item, realRoot)) {
      result.failed.push_back({item.original, *reason});
      lines.push_back({item.original, "restore-failed: " + *reason});
    } else {
      result.restored.push_back(item.original);
      lines.push_back({item.original, "restored"});
    }
  }
  log_.append(lines, startedAt, now());
  return result;
}

}  // namespace tw
