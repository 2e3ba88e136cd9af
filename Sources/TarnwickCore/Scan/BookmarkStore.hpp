// Lasting access to folders the user chose, across launches.
//
// For each chosen folder the store keeps the platform's bookmark (see
// Platform/FolderBookmark.hpp) in the preferences under "tw.bookmarks.v1":
// one JSON object from the folder's normalised path to its bookmark. A
// missing value, or one that is not such an object of bookmarks, reads as
// empty and is replaced by the next change. Every change reads the whole
// object, changes one entry and writes it back.
//
// A bookmark that no longer resolves (its folder is gone) is forgotten when
// it is next resolved; a stale one (another folder at the path now) is
// replaced by a fresh bookmark of the same path.
//
// All members are static and used from one thread. Never throws, except
// std::bad_alloc.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Preferences.hpp"

namespace tw {

class BookmarkStore final {
 public:
  BookmarkStore() = delete;

  static constexpr std::string_view preferenceKey = "tw.bookmarks.v1";

  // The preferences used: Preferences::standard() unless replaced.
  static std::shared_ptr<platform::Preferences> defaults();
  static void setDefaults(std::shared_ptr<platform::Preferences> preferences);

  // Drops trailing "/" (but "/" stays "/") and a leading "/.nofollow"
  // (macOS's marker of a path not to follow): "/.nofollow/a" is "/a",
  // "/.nofollow" is "/", "/.nofollowers" stays as it is.
  static std::string normalize(std::string_view path);

  // Stores a bookmark of the folder under its normalised path. False when
  // no bookmark can be made of it (nothing changes then) or the
  // preferences cannot be written.
  static bool save(const std::string& folder);
  // The folder bookmarked under exactly the normalised path, resolved, or
  // nothing. Access is not started: the caller starts and stops it.
  static std::optional<std::string> resolve(std::string_view path);
  // The first stored folder, broadest first (see allPaths), that covers the
  // normalised path and resolves; nothing when none does.
  static std::optional<std::string> grantCovering(std::string_view path);
  // root is "/", or path equals root or begins with root + "/".
  static bool covers(std::string_view root, std::string_view path) noexcept;
  static void forget(std::string_view path);
  static void forgetAll();
  // The stored paths, shortest first (in user-perceived characters), equal
  // lengths in text order.
  static std::vector<std::string> allPaths();
};

}  // namespace tw
