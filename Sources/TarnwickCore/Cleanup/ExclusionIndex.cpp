/*
 * Prepares the user's exclusions against a snapshot and answers path queries from memory. The
 * constructor asks the store for a broad set of names by substring, then narrows it with the exact
 * word rule; the queries afterwards use only the stored lists.
 */
#include "TarnwickCore/Cleanup/ExclusionIndex.hpp"

#include <algorithm>

#include "TarnwickCore/Cleanup/ExclusionMatcher.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "TarnwickCore/Text/PathComponents.hpp"

namespace tw {
namespace {

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Counts the bytes that do not continue a UTF-8 sequence: "né" is three bytes but counts as 2.
size_t scalarCount(std::string_view s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// One substring needle per word that has tokens.
std::vector<std::string> needlesOf(const std::set<std::string>& words) {
  std::vector<std::string> needles;
  for (const std::string& word : words) {
    const std::vector<std::string> tokens = ExclusionMatcher::tokens(word);
    if (tokens.empty()) continue;
    const std::string* longest = &tokens.front();
    for (const std::string& token : tokens) {
      // The strict comparison keeps the earlier token on a tie.
      if (scalarCount(token) > scalarCount(*longest)) longest = &token;
    }
    needles.push_back(isAscii(*longest) ? *longest : std::string());
  }
  return needles;
}

// Substring hits are too wide: the needle "art" also finds "cart", which the token rule drops.
std::vector<std::string> keepMatching(std::vector<std::string> paths, const std::set<std::string>& words) {
  std::erase_if(paths, [&](const std::string& path) {
    return !ExclusionMatcher::nameMatchesWord(lastPathComponent(path), words);
  });
  return paths;
}

}  // namespace

ExclusionIndex::ExclusionIndex(const ExclusionList& list, SnapshotStore& store)
    : words(ExclusionMatcher::wordSet(list)) {
  for (const std::string& path : list.pinnedPaths) {
    // "/a/b/" becomes "/a/b", while the length test keeps "/" from becoming empty.
    pinned.push_back(path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path);
  }
  const std::vector<std::string> needles = needlesOf(words);
  if (needles.empty()) return;
  excludedFilePaths = keepMatching(store.filePaths(needles), words);
  wordDirs = keepMatching(store.dirPaths(needles), words);
}

const ExclusionIndex& ExclusionIndex::empty() {
  static const ExclusionIndex index;
  return index;
}

bool ExclusionIndex::excludes(std::string_view itemPath) const {
  return ExclusionMatcher::isUnderPinned(itemPath, pinned) || ExclusionMatcher::pathMatchesWords(itemPath, words);
}

bool ExclusionIndex::subtreeContainsExcluded(std::string_view dirPath) const {
  if (isEmpty()) return false;
  // The closing slash keeps "/a/b" from matching itself or "/a/bc". The root is special because
  // "//" would match no ordinary path.
  const std::string prefix = dirPath == "/" ? std::string("/") : std::string(dirPath) + "/";
  auto anyBelow = [&](const std::vector<std::string>& paths) {
    return std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return p.starts_with(prefix); });
  };
  return anyBelow(pinned) || anyBelow(wordDirs) || anyBelow(excludedFilePaths);
}

}  // namespace tw
