// Searches that read across many directories of a snapshot.
//
// Text from users and models is bound, never spliced into SQL, and tested
// with instr(), because LIKE would read "%" and "_" in it as wildcards.
#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "TarnwickCore/Snapshot/SnapshotStatement.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "TarnwickCore/Text/PathComponents.hpp"
#include "TarnwickCore/Text/TextCase.hpp"

namespace tw {
namespace {

// Wide enough for a product or difference of two int64_t values.
__extension__ using WideInt = __int128;

int64_t clampToInt64(WideInt value) noexcept {
  if (value > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (value < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

constexpr int64_t kSecondsPerDay = 86400;

// Both come from outside (a selector a user or a model wrote, a clock), so
// a nonsensical age must clamp rather than overflow.
int64_t newestMatchingMtime(int64_t now, std::optional<int64_t> minAgeDays) {
  if (!minAgeDays) return std::numeric_limits<int64_t>::max();
  return clampToInt64(WideInt(now) - WideInt(*minAgeDays) * kSecondsPerDay);
}

constexpr std::string_view kSubtreeOfDirPath = "(d.path = ? OR (d.path > ? || '/' AND d.path < ? || '0'))";

using Parameter = std::variant<std::string, int64_t>;

void bindInOrder(SnapshotStatement& stmt, const std::vector<Parameter>& parameters) {
  int index = 1;
  for (const Parameter& p : parameters) {
    if (const auto* text = std::get_if<std::string>(&p)) {
      stmt.bindText(index++, *text);
    } else {
      stmt.bindInt(index++, std::get<int64_t>(p));
    }
  }
}

// `count` copies of `item`, joined by `separator`.
std::string repeated(std::string_view item, size_t count, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += separator;
    out += item;
  }
  return out;
}

// One value per row of a bound statement, made by `row`, in row order.
template <typename MakeRow>
auto rowsOf(SnapshotStatement& stmt, MakeRow row) {
  std::vector<decltype(row(stmt))> rows;
  while (stmt.step()) rows.push_back(row(stmt));
  return rows;
}

// The filter conditions of a selector joined by " AND ", with their
// parameters in the same order.
struct FileFilter {
  std::string conditions;
  std::vector<Parameter> parameters;
};

FileFilter fileFilter(const GroupSelector& matching, int64_t now) {
  FileFilter filter;
  auto add = [&filter](std::string_view condition, Parameter parameter) {
    if (!filter.conditions.empty()) filter.conditions += " AND ";
    filter.conditions += condition;
    filter.parameters.push_back(std::move(parameter));
  };
  if (matching.ext) add("f.ext = ?", *matching.ext);
  if (matching.nameContains) add("instr(lower(f.name), ?) > 0", lowercasedText(*matching.nameContains));
  add("f.mtime <= ?", newestMatchingMtime(now, matching.minAgeDays));
  add("f.bytes >= ?", matching.minBytes.value_or(0));
  return filter;
}

// Without filters, the largest files of a subtree that holds a good share
// of the directories come sooner from walking all files by size and
// dropping the few outside it than from sorting the whole id range. A
// filter makes that walk skip too much, so then the range always wins.
bool prefersIdRange(SnapshotStore& store, const GroupSelector& matching, const SnapshotStore::SubtreeDirIDs& ids) {
  if (matching.ext || matching.nameContains || matching.minAgeDays || matching.minBytes) return true;
  SnapshotStatement stmt(store, "SELECT MAX(id) FROM dirs");
  if (!stmt.step() || stmt.isNull(0)) return false;
  const WideInt span = WideInt(ids.last) - ids.first + 1;
  return span * 4 < stmt.integer(0);
}

// One full path per (directory path, name) row.
std::vector<std::string> collectFilePaths(SnapshotStatement& stmt) {
  return rowsOf(stmt, [](const SnapshotStatement& r) { return childPath(r.textOrEmpty(0), r.textOrEmpty(1)); });
}

// The part of a word that the SQL preselection of dirPaths may look for.
// SQLite's lower() folds ASCII letters alone, while the final test lower-
// cases all of Unicode: "É" becomes "é", and U+0130 and the Kelvin sign
// become an ASCII "i" (with U+0307) and "k". A run of ASCII characters
// other than i and k therefore stands in the lower-cased name only where
// it stands, ASCII-folded, in the path; the longest such run of the word
// never drops a row the final test keeps.
std::string_view preselectionNeedle(std::string_view word) {
  auto plain = [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && c != 'i' && c != 'I' && c != 'k' && c != 'K';
  };
  std::string_view longest = word.substr(0, 0);
  size_t start = 0;
  for (size_t i = 0; i <= word.size(); ++i) {
    if (i < word.size() && plain(word[i])) continue;
    if (i - start > longest.size()) longest = word.substr(start, i - start);
    start = i + 1;
  }
  return longest;
}

bool endsWithAppSuffix(std::string_view piece) { return lowercasedText(piece).ends_with(".app"); }

// The path below the searched folder ends in a bundle and passes through no
// other: the helpers and plug-ins inside a bundle belong to it.
bool isOutermostBundle(std::string_view relative) {
  std::vector<std::string_view> pieces;
  while (!relative.empty()) {
    const size_t slash = relative.find('/');
    const std::string_view piece = relative.substr(0, slash);
    if (!piece.empty()) pieces.push_back(piece);
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
  }
  if (pieces.empty() || !endsWithAppSuffix(pieces.back())) return false;
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    if (endsWithAppSuffix(pieces[i])) return false;
  }
  return true;
}

}  // namespace

int64_t DuplicateCandidate::wastedBytes() const noexcept { return clampToInt64(WideInt(bytes) * (WideInt(count) - 1)); }

std::vector<MatchedFile> SnapshotStore::files(const GroupSelector& matching, int64_t now, int64_t limit) {
  std::optional<SubtreeDirIDs> ids;
  if (matching.pathPrefix != "/") {
    ids = subtreeDirIDs(matching.pathPrefix);
    if (ids->kind == SubtreeDirIDs::Kind::absent) return {};
  }
  FileFilter filter = fileFilter(matching, now);
  std::string sql;
  std::vector<Parameter> parameters;
  if (ids && ids->kind == SubtreeDirIDs::Kind::range && prefersIdRange(*this, matching, *ids)) {
    sql =
        "SELECT d.path, f.name, f.bytes, f.mtime FROM (\n"
        "    SELECT dir_id, id, name, bytes, mtime FROM files f\n"
        "    WHERE f.dir_id BETWEEN ? AND ? AND " +
        filter.conditions +
        "\n"
        "    ORDER BY f.bytes DESC, f.id DESC LIMIT ?\n"
        ") f JOIN dirs d ON d.id = f.dir_id\n"
        "ORDER BY f.bytes DESC, f.id DESC";
    parameters = {ids->first, ids->last};
  } else {
    sql =
        "SELECT d.path, f.name, f.bytes, f.mtime\n"
        "FROM files f JOIN dirs d ON d.id = f.dir_id\n"
        "WHERE ";
    if (ids) {
      sql += kSubtreeOfDirPath;
      sql += " AND ";
      parameters.assign(3, matching.pathPrefix);
    }
    sql += filter.conditions + "\nORDER BY f.bytes DESC, f.id DESC LIMIT ?";
  }
  parameters.insert(parameters.end(), filter.parameters.begin(), filter.parameters.end());
  parameters.emplace_back(limit);

  SnapshotStatement stmt(*this, sql);
  bindInOrder(stmt, parameters);
  return rowsOf(stmt, [](const SnapshotStatement& r) {
    return MatchedFile{childPath(r.textOrEmpty(0), r.textOrEmpty(1)), r.integer(2), r.integer(3)};
  });
}

std::vector<AggregateRow> SnapshotStore::aggregates(std::string_view under, int64_t minBytes,
                                                    const std::optional<std::vector<std::string>>& ageBuckets) {
  std::string sql =
      "SELECT d.path, a.ext, a.count, a.bytes, a.age_bucket\n"
      "FROM dir_aggregates a JOIN dirs d ON d.id = a.dir_id\n"
      "WHERE a.bytes >= ?";
  std::vector<Parameter> parameters{minBytes};
  if (under != "/") {
    const SubtreeDirIDs ids = subtreeDirIDs(under);
    switch (ids.kind) {
      case SubtreeDirIDs::Kind::absent:
        return {};
      case SubtreeDirIDs::Kind::range:
        sql += " AND a.dir_id BETWEEN ? AND ?";
        parameters.insert(parameters.end(), {ids.first, ids.last});
        break;
      case SubtreeDirIDs::Kind::scattered:
        sql += " AND ";
        sql += kSubtreeOfDirPath;
        parameters.insert(parameters.end(), 3, std::string(under));
        break;
    }
  }
  if (ageBuckets && !ageBuckets->empty()) {
    sql += " AND a.age_bucket IN (" + repeated("?", ageBuckets->size(), ",") + ")";
    parameters.insert(parameters.end(), ageBuckets->begin(), ageBuckets->end());
  }
  sql += " ORDER BY a.bytes DESC";

  SnapshotStatement stmt(*this, sql);
  bindInOrder(stmt, parameters);
  return rowsOf(stmt, [](const SnapshotStatement& r) {
    return AggregateRow{r.textOrEmpty(0), r.textOrEmpty(1), r.integer(2), r.integer(3), r.textOrEmpty(4)};
  });
}

std::vector<DirRow> SnapshotStore::topDirs(std::string_view under, int64_t limit) {
  if (under == "/") {
    SnapshotStatement stmt(*this,
                           "SELECT path, subtree_bytes FROM dirs WHERE path != '/'\n"
                           "ORDER BY subtree_bytes DESC LIMIT ?");
    stmt.bindInt(1, limit);
    return collectDirRows(stmt);
  }
  SnapshotStatement stmt(*this,
                         "SELECT path, subtree_bytes FROM dirs\n"
                         "WHERE path > ? || '/' AND path < ? || '0'\n"
                         "ORDER BY subtree_bytes DESC LIMIT ?");
  bindInOrder(stmt, {std::string(under), std::string(under), limit});
  return collectDirRows(stmt);
}

std::vector<DuplicateCandidate> SnapshotStore::duplicateCandidates(int64_t minBytes, int64_t limit) {
  SnapshotStatement stmt(*this,
                         "SELECT name, bytes, COUNT(*) AS n FROM files\n"
                         "WHERE bytes >= ? GROUP BY name, bytes HAVING n > 1\n"
                         "ORDER BY bytes * (n - 1) DESC LIMIT ?");
  bindInOrder(stmt, {minBytes, limit});
  return rowsOf(stmt, [](const SnapshotStatement& r) {
    return DuplicateCandidate{r.textOrEmpty(0), r.integer(1), r.integer(2)};
  });
}

std::vector<std::string> SnapshotStore::pathsOf(std::string_view name, int64_t bytes) {
  SnapshotStatement stmt(*this,
                         "SELECT d.path, f.name FROM files f JOIN dirs d ON d.id = f.dir_id\n"
                         "WHERE f.name = ? AND f.bytes = ? ORDER BY d.path");
  bindInOrder(stmt, {std::string(name), bytes});
  return collectFilePaths(stmt);
}

std::vector<DuplicateFileRow> SnapshotStore::duplicateCandidateRows(int64_t minLogicalBytes) {
  SnapshotStatement stmt(*this,
                         "SELECT d.path, f.name, f.logical, f.bytes, f.dev, f.ino, f.mtime\n"
                         "FROM files f JOIN dirs d ON d.id = f.dir_id\n"
                         "WHERE f.logical >= ? AND f.dataless = 0");
  stmt.bindInt(1, minLogicalBytes);
  return rowsOf(stmt, [](const SnapshotStatement& r) {
    // The writer stores the unsigned identity values as their int64_t bits.
    return DuplicateFileRow{
        childPath(r.textOrEmpty(0), r.textOrEmpty(1)), r.integer(2), r.integer(3), static_cast<uint32_t>(r.integer(4)),
        static_cast<uint64_t>(r.integer(5)),           r.integer(6)};
  });
}

std::vector<std::string> SnapshotStore::filePaths(const std::vector<std::string>& nameContainingAny) {
  if (nameContainingAny.empty()) return {};
  // lower() on both sides folds ASCII letters only, as the LIKE that this
  // test replaces did.
  SnapshotStatement stmt(*this, "SELECT d.path, f.name FROM files f JOIN dirs d ON d.id = f.dir_id\nWHERE " +
                                    repeated("instr(lower(f.name), lower(?)) > 0", nameContainingAny.size(), " OR "));
  bindInOrder(stmt, std::vector<Parameter>(nameContainingAny.begin(), nameContainingAny.end()));
  return collectFilePaths(stmt);
}

std::vector<std::string> SnapshotStore::dirPaths(const std::vector<std::string>& lastComponentContainingAny) {
  if (lastComponentContainingAny.empty()) return {};
  std::vector<Parameter> needles;
  bool preselect = true;
  for (const std::string& word : lastComponentContainingAny) {
    const std::string_view needle = preselectionNeedle(word);
    // A word without a needle may match any row: read them all.
    if (needle.empty()) preselect = false;
    needles.emplace_back(std::string(needle));
  }
  std::string sql = "SELECT path FROM dirs";
  if (preselect) sql += "\nWHERE " + repeated("instr(lower(path), lower(?)) > 0", needles.size(), " OR ");
  SnapshotStatement stmt(*this, sql);
  if (preselect) bindInOrder(stmt, needles);
  std::vector<std::string> paths;
  while (stmt.step()) {
    std::string path = stmt.textOrEmpty(0);
    const std::string lowered = lowercasedText(lastPathComponent(path));
    for (const std::string& word : lastComponentContainingAny) {
      if (lowered.find(word) != std::string::npos) {
        paths.push_back(std::move(path));
        break;
      }
    }
  }
  return paths;
}

std::vector<std::string> SnapshotStore::exemplars(std::string_view dirPath, std::string_view ext, int64_t limit) {
  SnapshotStatement stmt(*this,
                         "SELECT f.name FROM files f JOIN dirs d ON d.id = f.dir_id\n"
                         "WHERE d.path = ? AND f.ext = ? ORDER BY f.bytes DESC LIMIT ?");
  bindInOrder(stmt, {std::string(dirPath), std::string(ext), limit});
  return rowsOf(stmt, [](const SnapshotStatement& r) { return r.textOrEmpty(0); });
}

std::vector<DirRow> SnapshotStore::appBundleDirs(std::string_view under) {
  // Below "/" every path begins with "/" alone, not with "/" + "/".
  const std::string base = under == "/" ? std::string() : std::string(under);
  SnapshotStatement stmt(*this,
                         "SELECT path, subtree_bytes FROM dirs\n"
                         "WHERE path >= ? || '/' AND path < ? || '0' AND path LIKE '%.app'\n"
                         "ORDER BY subtree_bytes DESC");
  bindInOrder(stmt, {base, base});
  std::vector<DirRow> bundles;
  for (DirRow& row : collectDirRows(stmt)) {
    const std::string_view path = row.path;
    if (isOutermostBundle(path.substr(std::min(path.size(), base.size() + 1)))) bundles.push_back(std::move(row));
  }
  return bundles;
}

}  // namespace tw
