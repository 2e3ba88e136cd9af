// The user's exclusions made ready for one open snapshot.
//
// Built once per analysis or tool call and never updated: `words` and
// `pinned` (each without one trailing "/") answer excludes(); the snapshot's
// files and folders whose own name matches a word are listed once, so that
// subtreeContainsExcluded() needs no query. Building costs one search of
// the file names and one of the folder names, whatever the number of words:
// each word becomes one substring needle (its longest token; the empty
// needle, which matches every name, when that token is not ASCII, since the
// store folds the case of ASCII letters only) and the exact token rule then
// decides.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwickCore/Cleanup/ExclusionList.hpp"

namespace tw {

class SnapshotStore;

struct ExclusionIndex {
  std::set<std::string> words;
  std::vector<std::string> pinned;
  std::vector<std::string> excludedFilePaths;  // files whose name matches a word
  std::vector<std::string> wordDirs;           // folders whose last component matches a word

  // Throws what the store's searches throw; no partial index.
  ExclusionIndex(const ExclusionList& list, SnapshotStore& store);
  ExclusionIndex() = default;

  static const ExclusionIndex& empty();
  bool isEmpty() const noexcept { return words.empty() && pinned.empty(); }

  // The item is pinned or below a pinned path, or a component of its path
  // matches a word.
  bool excludes(std::string_view itemPath) const;
  // Something excluded lies strictly inside the folder (the folder itself
  // is the caller's to test with excludes()).
  bool subtreeContainsExcluded(std::string_view dirPath) const;
};

}  // namespace tw
