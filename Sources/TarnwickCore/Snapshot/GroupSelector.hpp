// GroupSelector: how a cleanup group selects files, and the query argument
// of the snapshot's file search (SnapshotStore::files).
//
// It lives with the snapshot queries because the search takes it; the
// cleanup model (Cleanup/CleanupModel.hpp) builds and carries it.
//
// `pathPrefix` is the absolute path of the directory the selector applies
// to. With `wholeDir` the directory itself is the item; otherwise files
// below it are matched by the filters, each absent filter filtering
// nothing: `ext` (written without the dot), `minAgeDays` (not modified for
// at least this many days), `minBytes`, `nameContains` (compared without
// regard to case). Two selectors are equal when all six fields are; an
// absent optional equals only an absent one, so absent and "" differ, and
// absent and 0 differ.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tw {

struct GroupSelector {
  GroupSelector() = default;
  GroupSelector(std::string pathPrefix, bool wholeDir, std::optional<std::string> ext = std::nullopt,
                std::optional<int64_t> minAgeDays = std::nullopt, std::optional<int64_t> minBytes = std::nullopt,
                std::optional<std::string> nameContains = std::nullopt)
      : pathPrefix(std::move(pathPrefix)),
        wholeDir(wholeDir),
        ext(std::move(ext)),
        minAgeDays(minAgeDays),
        minBytes(minBytes),
        nameContains(std::move(nameContains)) {}

  std::string pathPrefix;
  bool wholeDir = false;
  std::optional<std::string> ext;
  std::optional<int64_t> minAgeDays;
  std::optional<int64_t> minBytes;
  std::optional<std::string> nameContains;

  friend bool operator==(const GroupSelector&, const GroupSelector&) = default;
};

}  // namespace tw
