/*
 * Runs SQL given as text against an open SnapshotStore and returns plain values that tests can
 * compare. Each probe prepares its own statement and steps it to the end or to the first row.
 */
#include "Support/SnapshotSql.hpp"

#include "TarnwickCore/Snapshot/SnapshotStatement.hpp"

namespace tw::testing {

int64_t scalar(SnapshotStore& store, const std::string& sql) {
  SnapshotStatement stmt(store, sql);
  return stmt.step() ? stmt.integer(0) : 0;
}

std::vector<std::string> column(SnapshotStore& store, const std::string& sql) {
  SnapshotStatement stmt(store, sql);
  std::vector<std::string> out;
  while (stmt.step()) out.push_back(stmt.textOrEmpty(0));
  return out;
}

std::vector<std::string> columnsOf(SnapshotStore& store, const std::string& table) {
  SnapshotStatement stmt(store, "PRAGMA table_info(" + table + ")");
  std::vector<std::string> out;
  while (stmt.step()) out.push_back(stmt.textOrEmpty(1));
  return out;
}

std::vector<std::string> indexNames(SnapshotStore& store) {
  return column(store, "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%' ORDER BY name");
}

InterruptSteps::InterruptSteps(SnapshotStore& store) : store_(store) {
  // Called after every virtual machine instruction; the non-zero answer makes SQLite abort the
  // running step. The store must outlive this object, whose destructor removes the handler.
  sqlite3_progress_handler(store_.db(), 1, [](void*) { return 1; }, nullptr);
}

InterruptSteps::~InterruptSteps() { sqlite3_progress_handler(store_.db(), 0, nullptr, nullptr); }

}  // namespace tw::testing

namespace tw {

void PrintTo(const SnapshotWriteProgress& p, std::ostream* os) {
  *os << "(" << rawValue(p.stage) << ", " << p.completed << ", " << p.total << ")";
}

void PrintTo(const AggregateRow& r, std::ostream* os) {
  *os << "(" << r.dirPath << ", " << r.ext << ", " << r.count << ", " << r.bytes << ", " << r.ageBucket << ")";
}

}  // namespace tw
