// A persistent reference to a folder the user chose, kept across launches.
//
// macOS keeps the user's grant to a folder in an opaque security-scoped
// bookmark. Linux has no security scope, so the reference here is the
// folder's path with its identity (device and inode) as a small JSON
// object, {"path", "device", "inode"}; starting and stopping access do
// nothing. Resolving it looks at the path again: a folder that is gone no
// longer resolves, and one whose identity changed (deleted and made anew,
// or another folder moved there) resolves but is stale, so its holder makes
// a fresh bookmark. Never throws, except std::bad_alloc.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tw::platform {

struct ResolvedBookmark {
  std::string path;
  bool isStale = false;
};

// The bookmark of an absolute path (symbolic links followed); nothing when
// the path is relative or cannot be examined.
std::optional<nlohmann::json> createBookmarkData(const std::string& path);

// The bookmarked path; nothing when the data is no bookmark or the path no
// longer leads anywhere.
std::optional<ResolvedBookmark> resolveBookmarkData(const nlohmann::json& data);

// Access to what a bookmark names: nothing to start or stop here. True:
// access holds.
inline bool startAccessingSecurityScopedResource(const std::string&) noexcept { return true; }
inline void stopAccessingSecurityScopedResource(const std::string&) noexcept {}

}  // namespace tw::platform
