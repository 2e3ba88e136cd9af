/*
 * Checks where the statistics of a scanned root come from: a JSON record in the preferences under
 * "scanStats.v1:" plus the path, or counts taken from a snapshot database. load() is asked for the
 * record and derive() for the snapshot; loadOrDerive() prefers the record and answers later
 * through a callback. StoreRig gives each test its own preferences and a snapshot path in a
 * scratch directory, where no file exists until writeSnapshot() runs.
 */
#include "App/Start/ScanStatsStore.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "App/QtTestApp.hpp"
#include "App/Support/DiagnosticsCapture.hpp"
#include "Support/ScanTreeBuilder.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {
namespace {

struct StoreRig {
  StoreRig() { source.snapshotPath = scratch / "snapshot.sqlite"; }

  // A snapshot of /data: two folders below it, three files, 700 bytes.
  void writeSnapshot() {
    testing::ScanTreeBuilder tree("/data");
    tree.file("/data/a", "one", 100);
    tree.file("/data/a", "two", 200);
    tree.file("/data/b", "three", 400);
    // The writer is local, so it is gone before a test reads the file.
    SnapshotStore writer(source.snapshotPath, false);
    writer.write(tree.finish(), "/data", 1000);
  }

  testing::ScratchDir scratch;
  std::shared_ptr<platform::Preferences> preferences = std::make_shared<platform::Preferences>("");
  // Copies the pointer above, so `preferences` must be declared first. Both share one object: what
  // a test sets there is what the store reads.
  ScanStatsStore::Source source{preferences, ""};
};

// dirs and bytes must be above zero, while files may be 0 but not absent. The two times are
// optional and load as nullopt when missing. A number stored as a string is not converted.
TEST(ScanStatsStore, LoadUsesOnlyRecordsWithDirectoriesAndBytes) {
  struct Case {
    const char* stored;  // JSON, or null for nothing stored
    std::optional<ScanStats> loaded;
  };
  const Case cases[] = {
      {nullptr, std::nullopt},
      {R"({"dirs":0,"files":10,"bytes":100})", std::nullopt},
      {R"({"dirs":10,"files":10,"bytes":0})", std::nullopt},
      {R"({"dirs":-1,"files":10,"bytes":100})", std::nullopt},
      {R"({"dirs":10,"files":0,"bytes":100})", ScanStats{10, 0, 100, std::nullopt, std::nullopt}},
      {R"({"dirs":10,"files":3,"bytes":100,"duration":12.5,"buildSeconds":2})", ScanStats{10, 3, 100, 12.5, 2.0}},
      {R"({"dirs":10,"bytes":100})", std::nullopt},  // no "files": does not decode
      {R"({"dirs":"10","files":1,"bytes":100})", std::nullopt},
      {R"([1,2,3])", std::nullopt},
  };
  for (const Case& c : cases) {
    // A new rig for each case keeps one case's record from answering for the next.
    StoreRig rig;
    if (c.stored) rig.preferences->set("scanStats.v1:/Volumes/Data", nlohmann::json::parse(c.stored));
    EXPECT_EQ(ScanStatsStore::load("/Volumes/Data", rig.source), c.loaded) << (c.stored ? c.stored : "nothing");
  }
}

TEST(ScanStatsStore, TheKeyIsTheExactPath) {
  StoreRig rig;
  // The smallest record load() accepts, so the misses below can only come from the path: neither a
  // trailing slash nor letter case is evened out.
  rig.preferences->set("scanStats.v1:/Volumes/Data", nlohmann::json::parse(R"({"dirs":1,"files":1,"bytes":1})"));
  EXPECT_TRUE(ScanStatsStore::load("/Volumes/Data", rig.source));
  EXPECT_FALSE(ScanStatsStore::load("/Volumes/Data/", rig.source));
  EXPECT_FALSE(ScanStatsStore::load("/volumes/data", rig.source));
}

TEST(ScanStatsStore, DeriveCountsTheSubtreeOfTheSnapshot) {
  StoreRig rig;
  EXPECT_FALSE(ScanStatsStore::derive("/data", rig.source)) << "no snapshot file";
  rig.writeSnapshot();
  std::optional<SubtreeStats> expected;
  {
    SnapshotStore reader(rig.source.snapshotPath, true);
    expected = reader.subtreeStats("/data");
  }
  ASSERT_TRUE(expected);
  const std::optional<ScanStats> derived = ScanStatsStore::derive("/data", rig.source);
  ASSERT_TRUE(derived);
  // A snapshot yields counts only, so both times stay empty.
  EXPECT_EQ(*derived, (ScanStats{expected->dirs, expected->files, expected->bytes, std::nullopt, std::nullopt}));
  EXPECT_EQ(derived->bytes, 700);
  EXPECT_EQ(derived->files, 3);

  EXPECT_FALSE(ScanStatsStore::derive("/elsewhere", rig.source)) << "a root missing from the snapshot";
  EXPECT_FALSE(ScanStatsStore::derive("/data/", rig.source)) << "paths are exact";
}

TEST(ScanStatsStore, DeriveGivesNothingForAFileThatIsNoSnapshot) {
  StoreRig rig;
  // The file exists this time, so the empty answer is due to its contents, not to a missing file.
  testing::writeFile(rig.source.snapshotPath, 4096);
  EXPECT_FALSE(ScanStatsStore::derive("/data", rig.source));
}

TEST(ScanStatsStore, LoadOrDerivePrefersTheRecordAndAnswersOnTheMainThread) {
  testing::ensureQtApp();
  StoreRig rig;
  rig.writeSnapshot();
  struct Answer {
    bool arrived = false;
    std::optional<ScanStats> stats;
    bool onMain = false;
  };
  auto ask = [&rig](const std::string& path) {
    // Shared with the callback, so a late answer still has somewhere to write if the wait below
    // gives up and this lambda returns first.
    auto answer = std::make_shared<Answer>();
    ScanStatsStore::loadOrDerive(
        path,
        [answer](std::optional<ScanStats> stats) {
          answer->arrived = true;
          answer->stats = std::move(stats);
          answer->onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        },
        rig.source);
    // Holds for a stored record as well, so a caller can count on its own call finishing before
    // the callback runs.
    EXPECT_FALSE(answer->arrived) << "never answered within the call";
    EXPECT_TRUE(testing::pumpUntil([answer] { return answer->arrived; }));
    EXPECT_TRUE(answer->onMain);
    return answer->stats;
  };

  const std::optional<ScanStats> derived = ask("/data");
  ASSERT_TRUE(derived);
  EXPECT_EQ(derived->bytes, 700);
  EXPECT_FALSE(derived->duration);

  // The snapshot still says 700 bytes for /data, so an answer of nines can only come from the
  // record.
  rig.preferences->set("scanStats.v1:/data",
                       nlohmann::json::parse(R"({"dirs":9,"files":9,"bytes":9,"duration":3})"));
  EXPECT_EQ(ask("/data"), (ScanStats{9, 9, 9, 3.0, std::nullopt}));
  // With neither a record nor such a root in the snapshot, the callback still comes, carrying
  // nullopt.
  EXPECT_EQ(ask("/nowhere"), std::nullopt);
}

}  // namespace
}  // namespace tw
