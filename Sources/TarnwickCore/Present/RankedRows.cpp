#include "TarnwickCore/Present/RankedRows.hpp"

#include <algorithm>
#include <charconv>

namespace tw {
namespace {

RankedRow fileRow(const FileRecord& f, std::string path) {
  RankedRow row;
  row.path = std::move(path);
  row.name = f.name;
  row.bytes = f.bytes;
  row.itemCount = 0;
  row.mtimeSec = f.mtimeSec;
  row.isDir = false;
  return row;
}

// Largest first, equal sizes in their incoming order.
void sortLargestFirst(std::vector<RankedRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const RankedRow& a, const RankedRow& b) { return a.bytes > b.bytes; });
}

// Fractions relative to the first (largest) row, whose size stands in as 1
// when it is below 2.
void setFractions(std::vector<RankedRow>& rows) {
  if (rows.empty()) return;
  double denominator = rows.front().bytes < 2 ? 1.0 : static_cast<double>(rows.front().bytes);
  for (auto& row : rows) row.fraction = static_cast<double>(row.bytes) / denominator;
}

}  // namespace

std::string RankedRows::formatBytes(int64_t bytes) {
  char buf[48];
  if (bytes < 1000) {
    auto end = std::to_chars(buf, buf + sizeof buf, bytes).ptr;
    return std::string(buf, end) + " B";
  }
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000.0;
  size_t unit = 0;
  while (value >= 1000.0 && unit + 1 < std::size(kUnits)) {
    value /= 1000.0;
    ++unit;
  }
  // to_chars writes the correctly rounded value with a point whatever the
  // locale, as "%.1f" would in the C locale.
  auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1).ptr;
  return std::string(buf, end) + " " + kUnits[unit];
}

std::vector<RankedRow> RankedRows::children(const DirNode& of, const std::vector<FileRecord>& files) {
  std::vector<RankedRow> rows;
  rows.reserve(of.childDirs.size());
  for (const auto& child : of.childDirs) {
    RankedRow row;
    row.path = child->path;
    row.name = child->name;
    row.bytes = child->subtreeBytes;
    row.itemCount = child->subtreeFiles;
    row.isDir = true;
    rows.push_back(std::move(row));
  }
  for (const auto& f : files) {
    if (f.dirNode.get() == &of) rows.push_back(fileRow(f, childPath(of.path, f.name)));
  }
  sortLargestFirst(rows);
  setFractions(rows);
  return rows;
}

std::vector<RankedRow> RankedRows::topFiles(const DirNode& under, const std::vector<FileRecord>& files,
                                            std::size_t limit) {
  const std::string prefix = under.path == "/" ? std::string("/") : under.path + "/";
  std::vector<RankedRow> rows;
  for (const auto& f : files) {
    if (!f.dirNode) continue;  // a record without its directory has no path to rank
    const std::string& dir = f.dirNode->path;
    if (dir == under.path || dir.starts_with(prefix)) rows.push_back(fileRow(f, childPath(dir, f.name)));
  }
  sortLargestFirst(rows);
  if (rows.size() > limit) rows.resize(limit);
  setFractions(rows);
  return rows;
}

}  // namespace tw
