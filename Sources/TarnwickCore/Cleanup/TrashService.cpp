#include "TarnwickCore/Cleanup/TrashService.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/DataFolder.hpp"
#include "Platform/PathText.hpp"
#include "TarnwickCore/Cleanup/PathGuard.hpp"
#include "TarnwickCore/Text/PathComponents.hpp"

namespace tw {
namespace {

constexpr const char* kBlockedFailure = "blocked by PathGuard";
constexpr const char* kOccupied = "something else is already at that path";

// The path with its last component removed, trailing "/" ignored: "/a/b"
// -> "/a", "/a" -> "/", "/" -> "/", "a" -> "".
std::string deletingLastComponent(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  path.resize(slash);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool entryExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Where a restore to `path` would really land: its existing part resolved,
// the rest appended as written. Unresolvable paths answer themselves.
std::string canonicalDestination(const std::string& path) {
  if (std::optional<std::string> resolved = platform::canonicalPath(path)) return *resolved;
  std::vector<std::string> removed;
  std::string current = path;
  std::optional<std::string> ancestor;
  while (!ancestor) {
    const std::string parent = deletingLastComponent(current);
    if (parent.empty() || parent == current) return path;
    removed.push_back(lastPathComponent(current));
    current = parent;
    ancestor = platform::canonicalPath(current);
  }
  std::string out = *ancestor == "/" ? std::string() : *ancestor;
  for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
    out += '/';
    out += *it;
  }
  return out;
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

std::optional<std::string> TrashService::restoreRefusal(const TrashPutBack& item) const {
  if (!PathGuard::isDeletable(canonicalDestination(item.original), scanRoot_)) return kBlockedFailure;
  if (!entryExists(item.trashed)) return "no longer in the Trash";
  // Only what the Trash itself says came from `original` may go there: a
  // stray pair must not move an arbitrary file into the user's folders.
  const std::optional<std::string> recorded = platform::FreedesktopTrash::recordedOriginal(item.trashed);
  if (!recorded) return "not an item of the Trash";
  if (*recorded != item.original && canonicalDestination(*recorded) != canonicalDestination(item.original)) {
    return "the Trash holds it for another path";
  }
  if (entryExists(item.original)) return kOccupied;
  const std::string parent = deletingLastComponent(item.original);
  if (!parent.empty() && !entryExists(parent)) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return "couldn't recreate " + lastPathComponent(parent) + ": " + error.message();
  }
  return std::nullopt;
}

TrashPutBackResult TrashService::putBack(const std::vector<TrashPutBack>& items) const noexcept {
  TrashPutBackResult result;
  if (items.empty()) return result;
  const auto startedAt = now();
  std::vector<DeletionLogEntry> lines;
  lines.reserve(items.size());
  for (const TrashPutBack& item : items) {
    std::optional<std::string> reason = restoreRefusal(item);
    if (!reason) {
      // The Trash refuses to follow links on the way back; the links the
      // path held when it was checked above (a linked home, say) are
      // resolved here, so only a change since then makes it fail.
      const int error = platform::FreedesktopTrash::restore(item.trashed, canonicalDestination(item.original));
      if (error == 0) {
        result.restored.push_back(item.original);
        lines.push_back({item.original, "restored"});
        continue;
      }
      // Taken since the check above: still nothing is overwritten.
      reason = error == EEXIST ? kOccupied : platform::errorDescription(error);
    }
    result.failed.push_back({item.original, *reason});
    lines.push_back({item.original, "restore-failed: " + *reason});
  }
  log_.append(lines, startedAt, now());
  return result;
}

}  // namespace tw
