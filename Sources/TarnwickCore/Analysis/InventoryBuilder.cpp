/*
 * Writes the snapshot's roll-ups as text rows for a model, leaving out directories that are
 * already claimed or excluded. build() filters and formats the rows, and exampleNames() adds file
 * names to the large ones. The text is joined only once all rows are chosen, and the token
 * estimate is taken from that final text.
 */
#include "TarnwickCore/Analysis/InventoryBuilder.hpp"

#include "TarnwickCore/Analysis/ReportLines.hpp"
#include "TarnwickCore/Cleanup/ExclusionIndex.hpp"
#include "TarnwickCore/Cleanup/ExclusionMatcher.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {
namespace {

// The names worth showing: a name that carries an excluded word would show
// the model exactly what the user asked to keep out of its sight.
std::string exampleNames(SnapshotStore& store, const AggregateRow& row, int64_t limit,
                         const ExclusionIndex& exclusions) {
  std::string names;
  for (const std::string& name : store.exemplars(row.dirPath, row.ext, limit)) {
    // Filtered after the query, so dropped names are not replaced: with a limit of 20 and 3
    // matches, at most 17 remain.
    if (ExclusionMatcher::nameMatchesWord(name, exclusions.words)) continue;
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

}  // namespace

Inventory InventoryBuilder::build(SnapshotStore& store, const std::vector<std::string>& excludedPrefixes,
                                  int64_t minBytes, int64_t maxRows, int64_t exemplarLimit,
                                  int64_t exemplarThresholdBytes, const ExclusionIndex& exclusions) {
  std::vector<std::string> rows;
  for (const AggregateRow& row : store.aggregates(minBytes)) {
    // Tested before a row is added, so a `maxRows` of zero or less yields an empty inventory.
    if (static_cast<int64_t>(rows.size()) >= maxRows) break;
    if (ReportLines::claimedOrExcluded(row.dirPath, excludedPrefixes, exclusions)) continue;
    std::string line = ReportLines::aggregateLine(row);
    if (row.bytes >= exemplarThresholdBytes) {
      const std::string names = exampleNames(store, row, exemplarLimit, exclusions);
      if (!names.empty()) line += " | eg: " + names;
    }
    rows.push_back(std::move(line));
  }
  Inventory inventory;
  inventory.text = ReportLines::joined(rows);
  inventory.rowCount = static_cast<int64_t>(rows.size());
  // Whole-number division: 10 bytes count as 2 tokens, and fewer than 4 as none.
  inventory.estTokens = static_cast<int64_t>(inventory.text.size() / 4);
  return inventory;
}

}  // namespace tw
