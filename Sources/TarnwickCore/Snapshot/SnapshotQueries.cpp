// Read-only lookups of one directory or one directory subtree.
//
// The subtree of P is selected as path = P OR (path > P || '/' AND
// path < P || '0'): "0" is the byte after "/", so the range holds exactly
// the paths beginning with P + "/", never P + "b" or P + " b".
#include <sqlite3.h>

#include "TarnwickCore/Snapshot/SnapshotStatement.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "TarnwickCore/Text/PathComponents.hpp"

namespace tw {
namespace {

// The join goes through parent_id, so only direct children match: for "/a" it finds "/a/b" but not
// "/a/b/c".
constexpr const char* kChildDirsSQL =
    "SELECT d.path, d.subtree_bytes FROM dirs d\n"
    "JOIN dirs p ON d.parent_id = p.id WHERE p.path = ?\n"
    "ORDER BY d.subtree_bytes DESC";

}  // namespace

// The query must select the path first and the bytes second. Steps the statement to its end and
// keeps the query's order.
std::vector<DirRow> SnapshotStore::collectDirRows(SnapshotStatement& stmt) {
  std::vector<DirRow> rows;
  while (stmt.step()) rows.push_back(DirRow{stmt.textOrEmpty(0), stmt.integer(1)});
  return rows;
}

std::optional<DirRow> SnapshotStore::dir(std::string_view path) {
  SnapshotStatement stmt(*this, "SELECT path, subtree_bytes FROM dirs WHERE path = ?");
  stmt.bindText(1, path);
  if (!stmt.step()) return std::nullopt;
  return DirRow{stmt.textOrEmpty(0), stmt.integer(1)};
}

std::vector<DirRow> SnapshotStore::childDirs(std::string_view of) {
  SnapshotStatement stmt(*this, kChildDirsSQL);
  stmt.bindText(1, of);
  return collectDirRows(stmt);
}

// No ORDER BY, so callers cannot count on an order. An unknown directory and one without files
// both give an empty list.
std::vector<std::pair<std::string, int64_t>> SnapshotStore::childFiles(std::string_view of) {
  SnapshotStatement stmt(*this,
                         "SELECT f.name, f.mtime FROM files f JOIN dirs d ON d.id = f.dir_id\n"
                         "WHERE d.path = ?");
  stmt.bindText(1, of);
  std::vector<std::pair<std::string, int64_t>> rows;
  while (stmt.step()) rows.emplace_back(stmt.textOrEmpty(0), stmt.integer(1));
  return rows;
}

std::vector<FileEntry> SnapshotStore::filesIn(std::string_view dir) {
  SnapshotStatement stmt(*this,
                         "SELECT f.name, f.bytes, f.mtime FROM files f\n"
                         "JOIN dirs d ON d.id = f.dir_id WHERE d.path = ?\n"
                         "ORDER BY f.bytes DESC");
  stmt.bindText(1, dir);
  std::vector<FileEntry> rows;
  while (stmt.step()) rows.push_back(FileEntry{stmt.textOrEmpty(0), stmt.integer(1), stmt.integer(2)});
  return rows;
}

// Looks up the directory's own row first, because empty lists from childDirs and filesIn cannot
// tell a missing directory from an empty one.
DirListing SnapshotStore::childListing(std::string_view of) {
  auto row = dir(of);
  if (!row) return DirListing{};
  return DirListing{childDirs(of), filesIn(of), true, row->subtreeBytes};
}

// Tells whether the ids of the matched directories form one unbroken run. The two selects cannot
// match the same row, so UNION ALL counts none twice.
SnapshotStore::SubtreeDirIDs SnapshotStore::subtreeDirIDs(std::string_view under) {
  SnapshotStatement stmt(*this,
                         "SELECT MIN(id), MAX(id), COUNT(*) FROM (\n"
                         "    SELECT id FROM dirs WHERE path = ?\n"
                         "    UNION ALL\n"
                         "    SELECT id FROM dirs WHERE path > ? || '/' AND path < ? || '0')");
  for (int i = 1; i <= 3; ++i) stmt.bindText(i, under);
  if (!stmt.step()) return SubtreeDirIDs::absent();
  const int64_t first = stmt.integer(0), last = stmt.integer(1), count = stmt.integer(2);
  // An aggregate without GROUP BY gives a row even when nothing matched, so an unknown directory
  // shows as a count of 0, not as a missing row.
  if (count <= 0) return SubtreeDirIDs::absent();
  // With distinct ids, a span as long as the count has no gaps: 5 to 9 with 5 rows is a range,
  // while 5, 6 and 9 span 5 but are only 3 rows, so scattered.
  if (last - first + 1 == count) return SubtreeDirIDs::range(first, last);
  return SubtreeDirIDs::scattered();
}

// With a prefix, the query must have three placeholders, all bound to it; without one, nothing is
// bound.
int64_t SnapshotStore::countScalar(std::string_view sql, std::optional<std::string_view> prefix) {
  SnapshotStatement stmt(*this, sql);
  if (prefix) {
    for (int i = 1; i <= 3; ++i) stmt.bindText(i, *prefix);
  }
  return stmt.step() ? stmt.integer(0) : 0;
}

std::optional<SubtreeStats> SnapshotStore::subtreeStats(std::string_view under) {
  auto row = dir(under);
  if (!row) return std::nullopt;
  // Appending to "/" would make the bounds "//" and "/0", and "/home" lies past the second because
  // "h" sorts after "0". So the root counts the whole tables instead.
  if (under == "/") {
    return SubtreeStats{countScalar("SELECT COUNT(*) FROM dirs", std::nullopt),
                        countScalar("SELECT COUNT(*) FROM files", std::nullopt), row->subtreeBytes};
  }
  const int64_t dirs = countScalar(
      "SELECT COUNT(*) FROM dirs\n"
      "WHERE path = ? OR (path > ? || '/' AND path < ? || '0')",
      under);
  const int64_t files = countScalar(
      "SELECT COUNT(*) FROM files f JOIN dirs d ON d.id = f.dir_id\n"
      "WHERE d.path = ? OR (d.path > ? || '/' AND d.path < ? || '0')",
      under);
  return SubtreeStats{dirs, files, row->subtreeBytes};
}

std::optional<int64_t> SnapshotStore::maxFileMtime(std::string_view under) {
  SnapshotStatement stmt(*this,
                         "SELECT MAX(f.mtime) FROM files f JOIN dirs d ON d.id = f.dir_id\n"
                         "WHERE d.path = ? OR (d.path >= ? || '/' AND d.path < ? || '0')");
  for (int i = 1; i <= 3; ++i) stmt.bindText(i, under);
  // MAX over no files still gives one row, holding NULL; without the null test, a subtree without
  // files would seem to have a time.
  if (!stmt.step() || stmt.isNull(0)) return std::nullopt;
  return stmt.integer(0);
}

std::optional<std::string> SnapshotStore::metaValue(std::string_view key) {
  SnapshotStatement stmt(*this, "SELECT value FROM meta WHERE key = ?");
  stmt.bindText(1, key);
  if (!stmt.step()) return std::nullopt;
  return stmt.textOrEmpty(0);
}

bool SnapshotStore::hasFileIdentity() { return metaValue(fileIdentityKey) == "1"; }

std::vector<DirRow> SnapshotStore::dirsNamed(std::string_view name) {
  SnapshotStatement stmt(*this,
                         "SELECT path, subtree_bytes FROM dirs WHERE path LIKE '%/' || ?\n"
                         "ORDER BY subtree_bytes DESC");
  stmt.bindText(1, name);
  // LIKE folds ASCII case and reads "%" and "_" as wildcards: keep exact
  // matches of the last component only.
  std::vector<DirRow> rows;
  // For "a_b" the LIKE also fetches "/x/aXb", which is dropped here. The rows kept stay largest
  // first.
  for (DirRow& row : collectDirRows(stmt)) {
    if (lastPathComponent(row.path) == name) rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tw
