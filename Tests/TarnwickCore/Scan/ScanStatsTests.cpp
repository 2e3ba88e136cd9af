/*
 * Checks how the counters and timings of a scan travel to JSON and back, and how they are kept in
 * a preferences file under a key built from the root path. Counters are required whole numbers,
 * while either timing may be missing. Loading gives nothing when the entry is absent or cannot be
 * read.
 */
#include "TarnwickCore/Scan/ScanStats.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "Support/Scratch.hpp"

namespace tw {
namespace {

TEST(ScanStats, WritesOnlyTheKnownTimings) {
  EXPECT_EQ(ScanStats({12, 340, 5600, std::nullopt, std::nullopt}).toJSON(), (nlohmann::json{{"dirs", 12}, {"files", 340}, {"bytes", 5600}}));
  EXPECT_EQ(ScanStats({1, 2, 3, 30.5, 10.25}).toJSON(),
            (nlohmann::json{{"dirs", 1}, {"files", 2}, {"bytes", 3}, {"duration", 30.5}, {"buildSeconds", 10.25}}));
  // JSON has no form for NaN or infinity, so both timings are left out and just the three counters
  // remain.
  EXPECT_EQ(ScanStats({1, 2, 3, std::nan(""), INFINITY}).toJSON().size(), 3u) << "a timing that is no number is unknown";
}

TEST(ScanStats, ReadsBackWhatItWritesAndRefusesWhatItNeverWrites) {
  const ScanStats full{7, 8, 9, 1.5, 0.0};
  EXPECT_EQ(ScanStats::fromJSON(full.toJSON()), full);
  struct Case {
    const char* json;
    std::optional<ScanStats> stats;
  };
  // A null timing reads as unknown, but a null counter refuses the whole object. The integer 30 is
  // accepted as a timing, and 18446744073709551615 is refused because it exceeds int64_t.
  const Case cases[] = {
      {R"({"dirs":1,"files":2,"bytes":3})", ScanStats{1, 2, 3, std::nullopt, std::nullopt}},
      {R"({"dirs":1,"files":2,"bytes":3,"duration":null,"buildSeconds":4,"other":true})", ScanStats{1, 2, 3, std::nullopt, 4.0}},
      {R"({"dirs":1,"files":2,"bytes":3,"duration":30})", ScanStats{1, 2, 3, 30.0, std::nullopt}},
      {R"({"dirs":1,"files":2})", std::nullopt},
      {R"({"dirs":1,"files":2,"bytes":null})", std::nullopt},
      {R"({"dirs":1.5,"files":2,"bytes":3})", std::nullopt},
      {R"({"dirs":"1","files":2,"bytes":3})", std::nullopt},
      {R"({"dirs":1,"files":2,"bytes":3,"duration":"30"})", std::nullopt},
      {R"({"dirs":1,"files":2,"bytes":18446744073709551615})", std::nullopt},
      {R"([1,2,3])", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScanStats::fromJSON(nlohmann::json::parse(c.json)), c.stats) << c.json;
  }
}

TEST(ScanStats, LivesInThePreferencesUnderItsRoot) {
  testing::ScratchDir dir;
  platform::Preferences prefs(dir / "defaults.json");
  // The trailing slash stays in the key, so "/home/me/" and "/home/me" name different entries.
  EXPECT_EQ(ScanStats::preferenceKey("/home/me/"), "scanStats.v1:/home/me/");
  EXPECT_FALSE(ScanStats::load(prefs, "/home/me"));
  const ScanStats stats{3, 4, 5, 2.0, std::nullopt};
  ASSERT_TRUE(stats.save(prefs, "/home/me"));
  EXPECT_EQ(ScanStats::load(prefs, "/home/me"), stats);
  EXPECT_FALSE(ScanStats::load(prefs, "/home")) << "one entry per root";
  prefs.setString("scanStats.v1:/home", "garbage");
  EXPECT_FALSE(ScanStats::load(prefs, "/home"));
}

}  // namespace
}  // namespace tw
