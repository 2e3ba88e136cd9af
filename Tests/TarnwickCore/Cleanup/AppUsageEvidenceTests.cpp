/*
 * Checks how signs of app use are put into words and stored as JSON. An AppUsageEvidence holds a
 * last launch, a last data change and a floor, the time since which a missing launch means
 * something, with the kind of event that set it. summary() and badge() weigh these against a given
 * now, and the age functions turn the gaps into text. The times are fixed numbers, so each
 * boundary can be hit to the second.
 */
#include "TarnwickCore/Cleanup/AppUsageEvidence.hpp"

#include "Platform/WallClock.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {


TEST(AppUsageEvidence, AgesAtTheirBoundaries) {
  // Days are cut down, so one second short of 14 days is still 13 days. Weeks take over at 14
  // days, months at 60 and years at 730. Years round to the nearest: 913 days give 2 and 914 give
  // 3, the half lying between them. A negative age reads like an age of 0.
  const struct {
    int64_t seconds;
    const char* human;
    const char* compact;
  } cases[] = {
      {-5, "less than a day", "0d"},
      {0, "less than a day", "0d"},
      {86'399, "less than a day", "0d"},
      {86'400, "1 day", "1d"},
      {172'800, "2 days", "2d"},
      {1'209'599, "13 days", "13d"},
      {1'209'600, "2 weeks", "2w"},
      {59 * platform::kSecondsPerDay, "8 weeks", "8w"},
      {60 * platform::kSecondsPerDay, "2 months", "2mo"},
      {90 * platform::kSecondsPerDay, "3 months", "3mo"},
      {729 * platform::kSecondsPerDay, "24 months", "24mo"},
      {730 * platform::kSecondsPerDay, "2 years", "2y"},
      {913 * platform::kSecondsPerDay, "2 years", "2y"},
      {914 * platform::kSecondsPerDay, "3 years", "3y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppUsageEvidence::humanAge(c.seconds), c.human) << c.seconds;
    EXPECT_EQ(AppUsageEvidence::compactAge(c.seconds), c.compact) << c.seconds;
  }
}

TEST(AppUsageEvidence, SummaryPicksTheFirstSentenceThatApplies) {
  const int64_t now = 1'000 * platform::kSecondsPerDay;
  const int64_t floor = now - 90 * platform::kSecondsPerDay;
  // The arguments keep the order of the fields: last launch, last data change, floor, floor kind.
  auto evidence = [](std::optional<int64_t> l, std::optional<int64_t> d, std::optional<int64_t> f,
                     std::optional<UsageFloorKind> k) { return AppUsageEvidence{"/Applications/Tool.app", "Tool", l, d, f, k}; };
  // A launch is used first, then a floor that has a kind, then the data alone; a floor without a
  // kind goes unmentioned. Data outweighs a launch only when strictly later: one second is enough,
  // and 3 days less a second then reads as 2 days. Against the floor, a change at floor - 1 is
  // old, while one at the floor itself counts as activity since. The 20 days read as 3 weeks
  // because weeks round to the nearest.
  const struct {
    AppUsageEvidence e;
    std::string sentence;
  } cases[] = {
      {evidence(now - 3 * platform::kSecondsPerDay, std::nullopt, std::nullopt, std::nullopt), "Tool was last opened 3 days ago."},
      {evidence(now - 3 * platform::kSecondsPerDay, now - 3 * platform::kSecondsPerDay, std::nullopt, std::nullopt), "Tool was last opened 3 days ago."},
      {evidence(now - 3 * platform::kSecondsPerDay, now - 3 * platform::kSecondsPerDay + 1, std::nullopt, std::nullopt),
       "Tool's data was touched 2 days ago \u2014 more recently than its last recorded launch (3 days ago), so it may "
       "still run in the background."},
      {evidence(std::nullopt, std::nullopt, floor, UsageFloorKind::migration),
       "Tool has no recorded launch since your migration 3 months ago, and no data traces at all."},
      {evidence(std::nullopt, floor - 1, floor, UsageFloorKind::reindex),
       "Tool has no recorded launch since Spotlight's index was rebuilt 3 months ago, and its data was last touched 3 "
       "months ago."},
      {evidence(std::nullopt, floor, floor, UsageFloorKind::installed),
       "Tool's files changed 3 months ago, but it has no recorded launch since it was added to Applications 3 months "
       "ago \u2014 possibly background activity."},
      {evidence(std::nullopt, now - 20 * platform::kSecondsPerDay, floor, std::nullopt),
       "No launch record for Tool; its saved data was last touched 3 weeks ago."},
      {evidence(std::nullopt, std::nullopt, floor, std::nullopt),
       "No usage record \u2014 Quillmoor could not tell when Tool last ran."},
      {evidence(now + platform::kSecondsPerDay, std::nullopt, std::nullopt, std::nullopt), "Tool was last opened less than a day ago."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.summary(now), c.sentence);
}

TEST(AppUsageEvidence, BadgeAndLastSign) {
  const int64_t now = 1'000 * platform::kSecondsPerDay;
  AppUsageEvidence e{"/A.app", "A"};
  EXPECT_EQ(e.lastSignSec(), std::nullopt);
  EXPECT_EQ(e.badge(now), std::nullopt);
  e.floorSec = now - 90 * platform::kSecondsPerDay;
  // With no sign of use, the floor gives only a least age, hence the plus.
  EXPECT_EQ(e.badge(now), "3mo+");
  e.lastUsedSec = now - 14 * platform::kSecondsPerDay;
  e.dataActiveSec = now - 2 * platform::kSecondsPerDay;
  // The later of the two signs counts, so data touched 2 days ago wins over a launch 14 days ago,
  // and the floor no longer shows.
  EXPECT_EQ(e.lastSignSec(), now - 2 * platform::kSecondsPerDay);
  EXPECT_EQ(e.badge(now), "2d");
  e.lastUsedSec = now + platform::kSecondsPerDay;
  EXPECT_EQ(e.badge(now), "0d") << "a launch in the future";
}

TEST(AppUsageEvidence, JSONWritesPresentKeysAndReadsStrictly) {
  const AppUsageEvidence bare{"/A.app", "A"};
  // Absent values are left out and not written as null. The keys come in alphabetical order, the
  // JSON library's default, which the exact strings here depend on.
  EXPECT_EQ(toJSON(bare).dump(), R"({"appName":"A","appPath":"/A.app"})");
  const AppUsageEvidence full{"/A.app", "A", 1, 2, 3, UsageFloorKind::reindex};
  EXPECT_EQ(toJSON(full).dump(),
            R"({"appName":"A","appPath":"/A.app","dataActiveSec":2,"floorKind":"reindex","floorSec":3,"lastUsedSec":1})");
  EXPECT_EQ(appUsageEvidenceFromJSON(toJSON(full)), full);
  // Null reads as absent for an optional key, whereas a null appPath is refused below.
  EXPECT_EQ(appUsageEvidenceFromJSON(nlohmann::json::parse(R"({"appName":"A","appPath":"/A.app","floorSec":null})")),
            bare);
  // Nothing is converted: the string "3" and the fraction 1.5 both throw, unlike the lenient
  // reading of a model's numbers, and floorKind must match in letter case.
  for (const char* bad : {R"({"appName":"A"})", R"({"appName":"A","appPath":null})",
                          R"({"appName":"A","appPath":"/A.app","floorSec":"3"})",
                          R"({"appName":"A","appPath":"/A.app","floorSec":1.5})",
                          R"({"appName":"A","appPath":"/A.app","floorKind":"Migration"})"}) {
    EXPECT_THROW(appUsageEvidenceFromJSON(nlohmann::json::parse(bad)), nlohmann::json::exception) << bad;
  }
  const UsageEpoch epoch{42, UsageFloorKind::installed};
  EXPECT_EQ(usageEpochFromJSON(toJSON(epoch)), epoch);
  // A kind outside the known names throws too and does not fall back to a default.
  EXPECT_THROW(usageEpochFromJSON(nlohmann::json::parse(R"({"sec":1,"kind":"later"})")), nlohmann::json::exception);
}

}  // namespace
}  // namespace tw
