// The residue inventory: the snapshot's per-directory roll-ups (directory,
// extension, age bucket) as text rows for a model, without what the caller
// already claims and what the user excluded, and with example file names
// beside the big rows so that the model can tell what a folder holds.
//
// build() walks every roll-up row of at least `minBytes`, largest first,
// skipping rows whose directory lies at or below an excluded prefix or a
// pinned path or matches an excluded word, until `maxRows` rows are
// written (skipped rows do not count). A row is
//
//   <dir> | ext=<ext or -> | n=<count> | <bytes> | age=<bucket>[ | eg: <names>]
//
// where a row of at least `exemplarThresholdBytes` asks for up to
// `exemplarLimit` names of the largest files with that extension directly
// in that directory (the empty extension too) and lists, joined by ", ",
// those that carry no excluded word; no " | eg: " part when none is left.
//
// Inventory: the rows joined by line feeds (empty without rows), their
// count, and a rough token estimate, the UTF-8 byte length / 4.
//
// Reads only through the store it is given; throws SnapshotStoreError with
// no partial inventory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tw {

class SnapshotStore;
struct ExclusionIndex;

struct Inventory {
  std::string text;
  int64_t rowCount = 0;
  int64_t estTokens = 0;
};

class InventoryBuilder final {
 public:
  InventoryBuilder() = delete;

  static Inventory build(SnapshotStore& store, const std::vector<std::string>& excludedPrefixes, int64_t minBytes,
                         int64_t maxRows, int64_t exemplarLimit, int64_t exemplarThresholdBytes,
                         const ExclusionIndex& exclusions);
};

}  // namespace tw
