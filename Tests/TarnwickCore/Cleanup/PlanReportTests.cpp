/*
 * Pins the exact text that a cleanup plan is rendered to, since a changed space or line feed fails
 * the comparison. A sample plan built by small helpers covers the group variants, and its text is
 * reused as the start of the longer expectations once token usage is set. A second test covers an
 * empty plan, zero usage and a rationale of two lines. The time is passed in, so the ages in the
 * text never depend on the clock.
 */
#include "TarnwickCore/Cleanup/PlanReport.hpp"

#include "Platform/WallClock.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

// Day 1000 since the epoch, far enough on that the sample's times, 3 and 90 days earlier, fall on
// days 997 and 910 and stay positive.
constexpr int64_t kReportNow = 1'000 * platform::kSecondsPerDay;

// Leaves the selector list empty, because rendering is tested on resolutions that are filled in by
// hand.
CleanupGroup group(std::string label, std::string rationale, int64_t estBytes, SafetyTier tier, bool needsDetail,
                   GroupSource source, std::vector<AppUsageEvidence> evidence = {},
                   std::optional<DedupeDirective> dedupe = std::nullopt) {
  return CleanupGroup(std::move(label), std::move(rationale), {}, estBytes, tier, needsDetail, source,
                      std::move(evidence), std::move(dedupe));
}

ResolvedItem item(std::string path, int64_t bytes) { return ResolvedItem{std::move(path), bytes, false, std::nullopt}; }

// Rule groups, a model group with two apps, a duplicate set, a group the
// plan never resolved, and two refused proposals.
CleanupPlan samplePlan() {
  CleanupPlan plan;
  plan.groups.push_back(group("Xcode DerivedData", "Build products; rebuilt on the next build.", 2'147'483'648,
                              SafetyTier::regenerable, false, GroupSource::rule));
  plan.groups.push_back(group("Old installers", "", 512, SafetyTier::checkFirst, true, GroupSource::llm,
                              {AppUsageEvidence("/Applications/Foo.app", "Foo", kReportNow - 3 * platform::kSecondsPerDay),
                               AppUsageEvidence("/Applications/Bar.app", "Bar", std::nullopt, std::nullopt,
                                               kReportNow - 90 * platform::kSecondsPerDay, UsageFloorKind::migration)}));
  // The path in the directive shows up nowhere in the expected text; the group prints like any
  // other rule group.
  plan.groups.push_back(group("Duplicate photo.jpg", "2 copies", 4'096, SafetyTier::safe, false, GroupSource::rule, {},
                              DedupeDirective{"/Users/ann/photo.jpg", true}));
  // Gets no entry in resolutions below, so its line must show 0 items beside its own 9000 bytes.
  plan.groups.push_back(group("Never resolved", "Too large to list.", 9'000, SafetyTier::safe, false,
                              GroupSource::llm));
  // Keyed by the group's id. The three items add up to 6 bytes while the line prints 2147483648,
  // so the size comes from the group's estimate and only the item count from here.
  plan.resolutions[plan.groups[0].id()] = Resolution{{item("/a", 1), item("/b", 2), item("/c", 3)}, 0};
  plan.resolutions[plan.groups[1].id()] = Resolution{{item("/d", 512)}, 4, 1};
  plan.resolutions[plan.groups[2].id()] = Resolution{{item("/Users/ann/copy.jpg", 4'096)}, 0};
  plan.rejected = {{"System caches", "outside the scan root"}, {"Mail", "user data"}};
  // The closing count is this 3 alone; the 4 and 1 in the second group's resolution are neither
  // added to it nor printed.
  plan.excludedByUserRules = 3;
  return plan;
}

TEST(CleanupPlanReport, RendersEveryGroupThenRejectionsThenCounts) {
  CleanupPlan plan = samplePlan();
  // Ends without a line feed, so the usage line below brings its own. The empty rationale of the
  // second group still takes an indented line.
  const std::string groupLines =
      "[rule] Xcode DerivedData \u2014 2147483648 bytes, 3 items, tier=regenerable\n"
      "    Build products; rebuilt on the next build.\n"
      "[llm] Old installers \u2014 512 bytes, 1 item, tier=check-first, needs-detail\n"
      "    \n"
      "    Foo was last opened 3 days ago.\n"
      "    Bar has no recorded launch since your migration 3 months ago, and no data traces at all.\n"
      "[rule] Duplicate photo.jpg \u2014 4096 bytes, 1 item, tier=safe\n"
      "    2 copies\n"
      "[llm] Never resolved \u2014 9000 bytes, 0 items, tier=safe\n"
      "    Too large to list.\n"
      "REJECTED: System caches \u2014 outside the scan root\n"
      "REJECTED: Mail \u2014 user data\n"
      "excluded by your rules: 3";
  EXPECT_EQ(CleanupPlanReport::render(plan, kReportNow), groupLines);

  // Setting usage is what brings in the last line; the token estimate only fills a number in it.
  plan.usage = ClaudeUsage{12'345, 678};
  plan.inventoryTokens = 9'100;
  EXPECT_EQ(CleanupPlanReport::render(plan, kReportNow), groupLines + "\nusage: in=12345 out=678 (inventory est 9100 tokens)");

  plan.inventoryTokens = 0;
  EXPECT_EQ(CleanupPlanReport::render(plan, kReportNow), groupLines + "\nusage: in=12345 out=678 (inventory est 0 tokens)");
}

TEST(CleanupPlanReport, SmallPlansKeepTheClosingLines) {
  EXPECT_EQ(CleanupPlanReport::render(CleanupPlan{}, kReportNow), "excluded by your rules: 0");

  CleanupPlan plan;
  // Usage that is present but zero still prints its line, unlike the default plan above, which has
  // none.
  plan.usage = ClaudeUsage{0, 0};
  EXPECT_EQ(CleanupPlanReport::render(plan, kReportNow),
            "excluded by your rules: 0\nusage: in=0 out=0 (inventory est 0 tokens)");

  // A rationale spanning lines is printed as it stands, and the evidence
  // ages follow the `now` passed in.
  plan = CleanupPlan{};
  // Opened at time 0 and rendered at day 400, which reads as 13 months. Only the first line of the
  // rationale is indented.
  plan.groups.push_back(group("Logs", "line one\nline two", 0, SafetyTier::safe, false, GroupSource::rule,
                              {AppUsageEvidence("/Applications/Foo.app", "Foo", 0)}));
  EXPECT_EQ(CleanupPlanReport::render(plan, 400 * platform::kSecondsPerDay),
            "[rule] Logs \u2014 0 bytes, 0 items, tier=safe\n"
            "    line one\nline two\n"
            "    Foo was last opened 13 months ago.\n"
            "excluded by your rules: 0");
}

}  // namespace
}  // namespace tw
