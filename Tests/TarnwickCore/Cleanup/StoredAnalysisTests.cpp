/*
 * Checks how the last analysis is kept as a JSON file beside the snapshot: where it lies, what is
 * written, and what happens when reading or writing fails. Most tests share a fixture that hands
 * the store a snapshot path in a scratch folder and reads or plants the JSON file directly. A
 * missing file loads as nothing, whereas a malformed or unreadable one throws an error of its own
 * kind. Failed saves must leave the earlier record loadable.
 */
#include "TarnwickCore/Cleanup/StoredAnalysis.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "Support/Scratch.hpp"

namespace tw {
namespace {

using testing::ScratchDir;

class AnalysisStoreTest : public ::testing::Test {
 protected:
  // Only a path: no test creates this file, as the store needs just the folder it names.
  std::string snapshot() const { return dir_ / "snapshot.sqlite"; }
  std::string file() const { return dir_ / "analysis.json"; }
  // The temporary stream closes at the end of the statement, so the text is on disk before a load
  // follows. Opening it also truncates what was there.
  void writeRaw(const std::string& text) { std::ofstream(file()) << text; }
  std::string readRaw() const {
    std::ifstream in(file());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Catches the store's own error type alone; any other exception escapes and fails the test.
  std::optional<AnalysisStoreError> loadError() const {
    try {
      AnalysisStore::load(snapshot());
    } catch (const AnalysisStoreError& e) {
      return e;
    }
    return std::nullopt;
  }
  ScratchDir dir_;
};

TEST(AnalysisStore, LivesInTheSnapshotsFolder) {
  EXPECT_EQ(AnalysisStore::url("/x/y/snapshot.sqlite"), "/x/y/analysis.json");
  EXPECT_EQ(AnalysisStore::url("/snapshot.sqlite"), "/analysis.json");
  EXPECT_EQ(AnalysisStore::url("/x/y/"), "/x/analysis.json") << "a trailing slash names the same last component";

  // With a null buffer getcwd allocates the result, which is copied before being freed.
  char* cwd = ::getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  const std::string here(cwd);
  std::free(cwd);
  EXPECT_EQ(AnalysisStore::url("snapshot.sqlite"), here + "/analysis.json");
  EXPECT_EQ(AnalysisStore::url("sub/snapshot.sqlite"), here + "/sub/analysis.json");
}

TEST_F(AnalysisStoreTest, SavedRecordsLoadEqual) {
  EXPECT_EQ(AnalysisStore::load(snapshot()), std::nullopt) << "no file yet is no error";
  EXPECT_NE(::access(file().c_str(), F_OK), 0) << "loading creates nothing";

  const StoredAnalysis records[] = {
      {R"({"groups": [{"label": "caf\u00e9 \"x\"\n"}]})", 1'700'000'000, "/Users/ann", 1'699'999'000},
      {"", -1, std::nullopt, std::nullopt},
      {"not json at all \xE2\x80\x94 still text", 0, "", 0},
  };
  // Every record goes to the same file, so the later rounds also show that a save replaces the
  // earlier one.
  for (const StoredAnalysis& record : records) {
    AnalysisStore::save(record, snapshot());
    EXPECT_EQ(AnalysisStore::load(snapshot()), record) << record.responseJSON;
  }
}

TEST_F(AnalysisStoreTest, FileHasSortedKeysAndLeavesAbsentOptionalsOut) {
  AnalysisStore::save({"{}", 5, "/", 4}, snapshot());
  // The ordered type keeps the keys as they stand in the file; the plain one sorts them itself and
  // would hide a wrong order.
  const auto written = nlohmann::ordered_json::parse(readRaw());
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"responseJSON", "scanRoot", "snapshotScanTime", "storedAt"}));

  AnalysisStore::save({"{}", 5, std::nullopt, std::nullopt}, snapshot());
  // A key written as null would make the objects unequal, so absent values must leave no key at
  // all.
  EXPECT_EQ(nlohmann::json::parse(readRaw()), (nlohmann::json{{"responseJSON", "{}"}, {"storedAt", 5}}));
}

TEST_F(AnalysisStoreTest, ReaderTakesNullsAndUnknownKeys) {
  writeRaw(R"({"storedAt": 9, "scanRoot": null, "snapshotScanTime": null, "model": "x", "responseJSON": "r"})");
  EXPECT_EQ(AnalysisStore::load(snapshot()), (StoredAnalysis{"r", 9, std::nullopt, std::nullopt}));
}

TEST_F(AnalysisStoreTest, BadFilesAreCorruptAndNamedByTheirPath) {
  const char* const contents[] = {
      "",
      "{}",
      "[]",
      R"({"responseJSON": "r"})",
      R"({"responseJSON": null, "storedAt": 1})",
      R"({"responseJSON": {"groups": []}, "storedAt": 1})",
      R"({"responseJSON": "r", "storedAt": "1"})",
      R"({"responseJSON": "r", "storedAt": 1.0})",
      R"({"responseJSON": "r", "storedAt": 1, "scanRoot": 7})",
      R"({"responseJSON": "r", "storedAt": 1, "snapshotScanTime": "1"})",
      R"({"responseJSON": "r", "storedAt": 1)",
  };
  for (const char* content : contents) {
    writeRaw(content);
    const std::optional<AnalysisStoreError> error = loadError();
    ASSERT_TRUE(error) << content;
    EXPECT_EQ(error->kind(), AnalysisStoreError::Kind::corrupt) << content;
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(error->text().rfind(file() + ": ", 0), 0u) << error->text();
  }
}

TEST_F(AnalysisStoreTest, UnreadableFilesAreNotMistakenForMissingOnes) {
  testing::makeDirs(file());
  EXPECT_EQ(loadError(), AnalysisStoreError::unreadable(file() + ": Is a directory"));
  // The folder must go before a regular file can be written under the same name.
  ASSERT_EQ(::rmdir(file().c_str()), 0);

  writeRaw(R"({"responseJSON": "r", "storedAt": 1})");
  ASSERT_EQ(::chmod(file().c_str(), 0), 0);
  // A process with CAP_DAC_OVERRIDE could read the file despite mode 0, and no error would come.
  testing::runWithoutDacOverride(
      [&] { EXPECT_EQ(loadError(), AnalysisStoreError::unreadable(file() + ": Permission denied")); });
}

TEST_F(AnalysisStoreTest, FailedSavesLeaveTheOldFile) {
  const StoredAnalysis old{"old", 1, std::nullopt, std::nullopt};
  AnalysisStore::save(old, snapshot());

  try {
    // ENOENT shows that a save does not make the missing folder.
    AnalysisStore::save(old, dir_ / "missing/snapshot.sqlite");
    ADD_FAILURE() << "saved into a folder that does not exist";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
  }

  // 0xC3 opens a two-byte sequence, but "(" cannot continue one.
  EXPECT_THROW(AnalysisStore::save({"\xC3(", 2, std::nullopt, std::nullopt}, snapshot()), nlohmann::json::exception)
      << "a response that is not UTF-8 cannot be written as JSON";

  // Without write permission on the folder no entry can be created or renamed in it. Overwriting
  // the old file in place would need none, so the exception shows that saving does not work that
  // way.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
  testing::runWithoutDacOverride([&] {
    EXPECT_THROW(AnalysisStore::save({"new", 2, std::nullopt, std::nullopt}, snapshot()), std::system_error);
  });
  // Write access returns before the fixture is torn down, as entries cannot be removed from a
  // read-only folder.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  EXPECT_EQ(AnalysisStore::load(snapshot()), old);
}

}  // namespace
}  // namespace tw
