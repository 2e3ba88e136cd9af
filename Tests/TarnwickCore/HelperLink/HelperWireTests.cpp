/*
 * Checks the JSON messages that report a scan's progress and its outcome, in both directions, and
 * the lookup of the socket path. A phase goes out through phaseLine and comes back through phase;
 * a finished ScanResult goes out through encodeDone, and the object under "done" is then read by
 * erroredDirs and snapshotPath. Decoding is lenient about missing or mistyped numbers but yields
 * no phase without a known stage name. The socket test changes the process environment, so it
 * unsets its variable at both ends.
 */
#include "TarnwickCore/HelperLink/HelperWire.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "Support/ScanTreeBuilder.hpp"

namespace tw {
namespace {

using nlohmann::json;

TEST(HelperWire, StageNamesReadBackByExactMatch) {
  // The stages are listed by hand, so a new stage gets its round trip checked only once it is
  // added here.
  for (const auto stage : {HelperScanStage::walkDone, HelperScanStage::snapshotDirectories,
                           HelperScanStage::snapshotFiles, HelperScanStage::snapshotAggregates,
                           HelperScanStage::snapshotDirectoryIndex, HelperScanStage::snapshotReady}) {
    EXPECT_EQ(helperScanStage(rawValue(stage)), stage) << rawValue(stage);
  }
  EXPECT_EQ(rawValue(HelperScanStage::snapshotDirectoryIndex), "snapshotDirectoryIndex");
  // Matching is case-sensitive and has no fallback: a capital W is enough to lose the stage.
  EXPECT_FALSE(helperScanStage("WalkDone"));
  EXPECT_FALSE(helperScanStage("snapshotIndexes"));
  EXPECT_FALSE(helperScanStage(""));
}

TEST(HelperWire, PhaseLinesCarrySecondsOnlyWhenKnown) {
  // Compared as parsed JSON, so key order does not matter, but an extra "seconds" key, even a null
  // one, would fail.
  EXPECT_EQ(HelperWire::phaseLine({HelperScanStage::snapshotFiles, 5, 9, std::nullopt}),
            json::parse(R"({"phase":{"name":"snapshotFiles","done":5,"total":9}})"));
  EXPECT_EQ(HelperWire::phaseLine({HelperScanStage::walkDone, 1, 1, 2.5}),
            json::parse(R"({"phase":{"name":"walkDone","done":1,"total":1,"seconds":2.5}})"));
  const HelperScanPhase ready{HelperScanStage::snapshotReady, 1, 1, 0.75};
  EXPECT_EQ(HelperWire::phase(HelperWire::phaseLine(ready)), ready);
}

TEST(HelperWire, PhaseDecodingDefaultsWhatIsMissingAndRefusesUnknownStages) {
  struct Case {
    const char* line;
    std::optional<HelperScanPhase> phase;
  };
  // Expected values follow from a few rules: "done" falls back to 0 and "total" to 1, and a total
  // below 1 becomes 1, so both 0 and -3 read as 1. Fractions are cut off, 7.9 giving 7, and 1e300
  // is held at INT64_MAX because converting a double that large to int64_t would be undefined.
  // Seconds that are not a number are dropped without losing the phase.
  const Case cases[] = {
      {R"({"phase":{"name":"snapshotFiles","done":5,"total":0}})", HelperScanPhase{HelperScanStage::snapshotFiles, 5, 1, std::nullopt}},
      {R"({"phase":{"name":"snapshotAggregates"}})", HelperScanPhase{HelperScanStage::snapshotAggregates, 0, 1, std::nullopt}},
      {R"({"phase":{"name":"walkDone","done":"5","total":-3,"seconds":"x"}})", HelperScanPhase{HelperScanStage::walkDone, 0, 1, std::nullopt}},
      {R"({"phase":{"name":"snapshotDirectories","done":7.9,"total":12.0,"seconds":3}})",
       HelperScanPhase{HelperScanStage::snapshotDirectories, 7, 12, 3.0}},
      {R"({"phase":{"name":"snapshotReady","done":1,"total":1e300}})",
       HelperScanPhase{HelperScanStage::snapshotReady, 1, INT64_MAX, std::nullopt}},
      {R"({"phase":{"name":"analysisIndexes","done":1,"total":1}})", std::nullopt},
      {R"({"phase":{"name":5}})", std::nullopt},
      {R"({"phase":{"done":1}})", std::nullopt},
      {R"({"phase":"walkDone"})", std::nullopt},
      {R"({"p":[1,2,3]})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HelperWire::phase(json::parse(c.line)), c.phase) << c.line;
  }
}

TEST(HelperWire, DoneCarriesEveryErrorButAtMost64UnreadableRoots) {
  testing::ScanTreeBuilder tree("/Volumes/Data");
  tree.file("/Volumes/Data/a", "x", 10);
  // Adding 100 to the index keeps every name at three digits, locked100 to locked199, so text
  // order and numeric order agree.
  for (int i = 0; i < 100; ++i) tree.error("/Volumes/Data/locked" + std::to_string(100 + i), 13);
  tree.error("/Volumes/Data/locked100/inner", 13);  // hidden by its parent among the roots
  ScanResult result = tree.finish();

  const auto bytes = HelperWire::encodeDone(result, "/Users/me/snapshot.sqlite", std::nullopt, 0.5);
  ASSERT_TRUE(bytes);
  // A newline inside the message would split it for a reader that takes one message per line.
  EXPECT_EQ(bytes->find('\n'), std::string::npos);
  EXPECT_EQ(bytes->find(": "), std::string::npos) << "compact";
  const json done = json::parse(*bytes).at("done");
  // Six keys: path, snapshot, errors, cancelled, snapshotSeconds and unreadable. The walk time was
  // passed as nullopt, so its key is left out altogether.
  EXPECT_EQ(done.size(), 6u) << done.dump();
  EXPECT_EQ(done.at("path"), "/Volumes/Data");
  EXPECT_EQ(done.at("snapshot"), "/Users/me/snapshot.sqlite");
  // The count covers the 100 locked directories and the nested "inner", although "inner" is not
  // itself a root.
  EXPECT_EQ(done.at("errors"), 101);
  EXPECT_EQ(done.at("cancelled"), false);
  EXPECT_EQ(done.at("snapshotSeconds"), 0.5);
  const auto unreadable = done.at("unreadable").get<std::vector<std::string>>();
  ASSERT_EQ(unreadable.size(), 64u);
  EXPECT_EQ(unreadable.front(), "/Volumes/Data/locked100");
  // The list stops after 64 roots, and 100 + 63 = 163.
  EXPECT_EQ(unreadable.back(), "/Volumes/Data/locked163");

  // The client reads 64 paths and pads to the count.
  const auto errored = HelperWire::erroredDirs(done);
  ASSERT_EQ(errored.size(), 101u);
  EXPECT_EQ(errored[63], (ErroredDir{"/Volumes/Data/locked163", 13}));
  // The 101 - 64 = 37 entries past the named ones have an empty path, so code that uses
  // erroredDirs must not take every path as usable.
  EXPECT_EQ(errored[64], (ErroredDir{"", 13}));
  EXPECT_EQ(HelperWire::snapshotPath(done), "/Users/me/snapshot.sqlite");

  result.wasCancelled = true;
  result.erroredDirs = {{"/Volumes/Data/\xff\xfe", 13}};
  // The timings are swapped compared with the first call: here the walk time is known and the
  // snapshot time is not, which shows that each key is left out independently.
  const json odd = json::parse(*HelperWire::encodeDone(result, "/s", 1.25, std::nullopt)).at("done");
  EXPECT_EQ(odd.at("cancelled"), true);
  EXPECT_EQ(odd.at("walkSeconds"), 1.25);
  EXPECT_FALSE(odd.contains("snapshotSeconds"));
  // JSON text must be UTF-8, so each of the two invalid bytes becomes its own U+FFFD, written EF
  // BF BD. The directory stays in the list, but its original name cannot be recovered from the
  // message.
  EXPECT_EQ(odd.at("unreadable"), json::array({"/Volumes/Data/\xEF\xBF\xBD\xEF\xBF\xBD"})) << "a name not in UTF-8";

  result.root = nullptr;
  // Without a root there is no message at all, so callers have to test the result before using it.
  EXPECT_FALSE(HelperWire::encodeDone(result, "/s", std::nullopt, std::nullopt));
}

TEST(HelperWire, ErroredDirsPadToTheCountWithPermissionDenied) {
  json paths64 = json::array();
  for (int i = 0; i < 64; ++i) paths64.push_back("/p" + std::to_string(i));
  struct Case {
    const char* label;
    json done;
    size_t count;
    size_t named;
  };
  // The expected size is the larger of "errors" and the number of string paths, up to
  // maxErroredDirs. With 3 errors and the list "/a", 5, null, "/b", two entries are named and one
  // is padding. A count that is negative or not a number adds nothing, so "9" with one path gives
  // 1.
  const Case cases[] = {
      {"70 errors, 64 paths", {{"errors", 70}, {"unreadable", paths64}}, 70, 64},
      {"no count, two paths", {{"unreadable", {"/a", "/b"}}}, 2, 2},
      {"more paths than errors", {{"errors", 1}, {"unreadable", {"/a", "/b"}}}, 2, 2},
      {"non-strings skipped", {{"errors", 3}, {"unreadable", {"/a", 5, nullptr, "/b"}}}, 3, 2},
      {"not an array", {{"errors", 2}, {"unreadable", "/a"}}, 2, 0},
      {"negative count", {{"errors", -4}}, 0, 0},
      {"count as text", {{"errors", "9"}, {"unreadable", {"/a"}}}, 1, 1},
      {"an absurd count stops", {{"errors", 1e18}}, HelperWire::maxErroredDirs, 0},
  };
  for (const auto& c : cases) {
    const auto errored = HelperWire::erroredDirs(c.done);
    // Fatal on a mismatch, since the checks below index into the result.
    ASSERT_EQ(errored.size(), c.count) << c.label;
    for (size_t i = 0; i < errored.size(); ++i) {
      EXPECT_EQ(errored[i].errnum, 13) << c.label;
      // Named entries come first and padding follows, so a path is empty exactly from index
      // "named" onwards.
      EXPECT_EQ(errored[i].path.empty(), i >= c.named) << c.label << " " << i;
    }
  }
  EXPECT_TRUE(HelperWire::erroredDirs(paths64).empty()) << "an array is not a done object";
  EXPECT_FALSE(HelperWire::snapshotPath({{"snapshot", 5}}));
  EXPECT_FALSE(HelperWire::snapshotPath(json::object()));
}

TEST(HelperWire, TheEnvironmentOverridesTheSocketPath) {
  ::unsetenv("TARNWICK_HELPER_SOCKET");
  // The first unset keeps a value inherited from the shell from changing this default. The path
  // differs from one call to the next below, so it must not be cached.
  EXPECT_EQ(HelperWire::effectiveSocketPath(), "/var/run/com.fenmarrow.tarnwick.helperd.sock");
  EXPECT_FALSE(HelperWire::socketPathOverridden());
  ::setenv("TARNWICK_HELPER_SOCKET", "/tmp/dev.sock", 1);
  EXPECT_EQ(HelperWire::effectiveSocketPath(), "/tmp/dev.sock");
  EXPECT_TRUE(HelperWire::socketPathOverridden());
  ::setenv("TARNWICK_HELPER_SOCKET", "", 1);
  EXPECT_EQ(HelperWire::effectiveSocketPath(), "") << "any value, even empty";
  ::unsetenv("TARNWICK_HELPER_SOCKET");
  // Written as a literal, so changing the protocol version fails here until this number is changed
  // as well.
  EXPECT_EQ(HelperWire::version, 11);
}

}  // namespace
}  // namespace tw
