// Small raw-SQL probes that tests use to look inside a snapshot file.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw::testing {

// The first column of the first row as an integer (0 without a row).
int64_t scalar(SnapshotStore& store, const std::string& sql);
// The first column of every row as text ("" for NULL).
std::vector<std::string> column(SnapshotStore& store, const std::string& sql);
// Names of the table's columns, in order.
std::vector<std::string> columnsOf(SnapshotStore& store, const std::string& table);
// Names of the indexes in the file, sorted.
std::vector<std::string> indexNames(SnapshotStore& store);

// Makes every later step of `store` fail with SQLITE_INTERRUPT until the
// returned object goes away.
class InterruptSteps {
 public:
  explicit InterruptSteps(SnapshotStore& store);
  ~InterruptSteps();
  InterruptSteps(const InterruptSteps&) = delete;
  InterruptSteps& operator=(const InterruptSteps&) = delete;

 private:
  SnapshotStore& store_;
};

}  // namespace tw::testing

namespace tw {
// Readable failure output for the store's values.
void PrintTo(const SnapshotWriteProgress& p, std::ostream* os);
void PrintTo(const AggregateRow& r, std::ostream* os);
}  // namespace tw
