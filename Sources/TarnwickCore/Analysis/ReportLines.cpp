/*
 * Formats rows and matched files as single lines of report text, joins and splits such lines, and
 * decides which paths a report leaves to others. No function keeps state, and the current time is
 * passed in by the caller.
 */
#include "TarnwickCore/Analysis/ReportLines.hpp"

#include <algorithm>
#include <limits>

#include "TarnwickCore/Cleanup/ExclusionIndex.hpp"
#include "TarnwickCore/Cleanup/ExclusionMatcher.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw::ReportLines {

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

// "a", a line feed and "b" give two lines; a text ending in a line feed gives a last, empty line.
// joined() therefore restores every split text exactly.
std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    lines.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

std::string dirLine(const DirRow& row) { return row.path + " | " + std::to_string(row.subtreeBytes); }

std::string aggregateLine(const AggregateRow& row) {
  // A file without an extension is shown as "-", so the field is never blank: "/a | ext=- | n=3 |
  // 4096 | age=" and then the bucket.
  return row.dirPath + " | ext=" + (row.ext.empty() ? std::string("-") : row.ext) +
         " | n=" + std::to_string(row.count) + " | " + std::to_string(row.bytes) + " | age=" + row.ageBucket;
}

std::string fileLine(const MatchedFile& file, int64_t now) {
  return file.path + " | " + std::to_string(file.bytes) + " | age=" +
         std::string(SnapshotStore::ageBucket(file.mtimeSec, now));
}

bool claimedOrExcluded(std::string_view path, const std::vector<std::string>& claimed,
                       const ExclusionIndex& exclusions) {
  return ExclusionMatcher::isUnder(path, claimed) || exclusions.excludes(path);
}

int64_t clampedRowCount(int64_t count) noexcept {
  // A count of -5 becomes 0, and 50 stays 50.
  return std::clamp<int64_t>(count, 0, std::numeric_limits<int64_t>::max() / 4);
}

}  // namespace tw::ReportLines
