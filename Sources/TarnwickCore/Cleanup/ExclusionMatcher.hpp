// Whether a name or a path falls under the user's exclusions.
//
// Names are compared by whole tokens: a name is lower-cased (full Unicode)
// and cut into runs of letters, marks and digits of any script; anything
// else separates tokens. A word matches a name when the word's tokens occur
// as a contiguous run of the name's tokens, so "lite" matches "Foo
// Lite.app" and "lite-cache" but not "sqlite" or "lite2", and "big game"
// matches "Big Game Launcher" but not "Game Big". A path matches when one
// of its components matches; a word of several tokens must fit inside one
// component.
//
// A path is under another when it equals it or begins with it and "/"; a
// pinned "/" covers every path (nothing begins with "//", yet the root
// holds everything).
//
// Pure functions; thread-safe.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwickCore/Cleanup/ExclusionList.hpp"

namespace tw {

class ExclusionMatcher final {
 public:
  ExclusionMatcher() = delete;

  static std::vector<std::string> tokens(std::string_view name);
  // The words trimmed of white space and line breaks and lower-cased;
  // empty ones dropped.
  static std::set<std::string> wordSet(const ExclusionList& list);
  static bool nameMatchesWord(std::string_view name, const std::set<std::string>& words);
  static bool pathMatchesWords(std::string_view path, const std::set<std::string>& words);
  static bool isUnder(std::string_view path, const std::vector<std::string>& anyOf);
  static bool isUnderPinned(std::string_view path, const std::vector<std::string>& pinned) {
    return isUnder(path, pinned);
  }
};

}  // namespace tw
