/*
 * Checks the value types of a cleanup plan: how tiers and sources convert to and from raw strings,
 * how groups keep their identity, how absent values compare, and how a dedupe directive travels
 * through JSON. None of the tests touches the disk; each builds its values in place.
 */
#include "TarnwickCore/Cleanup/CleanupModel.hpp"

#include <gtest/gtest.h>

#include "TarnwickCore/Cleanup/CleanupPlan.hpp"

namespace tw {
namespace {

TEST(CleanupModel, TiersAndSourcesReadBackOnlyTheirExactRawStrings) {
  const struct {
    const char* raw;
    std::optional<SafetyTier> tier;
  } tiers[] = {
      {"safe", SafetyTier::safe},      {"regenerable", SafetyTier::regenerable},
      {"check-first", SafetyTier::checkFirst}, {"Check-First", std::nullopt},
      {"check_first", std::nullopt},   {" safe", std::nullopt},
      {"", std::nullopt},
  };
  // Matching is exact: other capitals, an underscore for the hyphen or a leading space give no
  // tier. A recognised string must convert back to the same text.
  for (const auto& c : tiers) {
    EXPECT_EQ(safetyTier(c.raw), c.tier) << c.raw;
    if (c.tier) {
      EXPECT_EQ(rawValue(*c.tier), c.raw);
    }
  }
  EXPECT_EQ(groupSource("llm"), GroupSource::llm);
  EXPECT_EQ(groupSource("rule"), GroupSource::rule);
  EXPECT_EQ(groupSource("LLM"), std::nullopt);
  EXPECT_EQ(rawValue(GroupSource::llm), "llm");
}

TEST(CleanupModel, GroupsGetAFreshIdEachTimeAndCopiesKeepIt) {
  // Both groups come from the same arguments, so a difference in id cannot stem from their
  // content.
  auto make = [] {
    return CleanupGroup("Caches", "regenerated on demand", {GroupSelector{"/a", true}}, 10, SafetyTier::safe, false,
                        GroupSource::rule);
  };
  const CleanupGroup first = make();
  const CleanupGroup second = make();
  EXPECT_NE(first.id(), second.id());
  const CleanupGroup copy = first;
  EXPECT_EQ(copy.id(), first.id());
  EXPECT_TRUE(first.appEvidence.empty());
  EXPECT_FALSE(first.dedupe.has_value());
}

TEST(CleanupModel, AbsentDiffersFromEmptyAndZero) {
  const GroupSelector base{"/a", false};
  GroupSelector emptyExt = base;
  emptyExt.ext = "";
  GroupSelector zeroAge = base;
  zeroAge.minAgeDays = 0;
  EXPECT_EQ(base, (GroupSelector{"/a", false}));
  EXPECT_NE(base, emptyExt);
  EXPECT_NE(base, zeroAge);

  const ResolvedItem dated{"/a/f", 5, false, 100};
  ResolvedItem undated = dated;
  undated.mtimeSec.reset();
  // The id leaves the modification time out while equality includes it, so an item keeps its id
  // when its time is unknown.
  EXPECT_EQ(dated.id(), undated.id());
  EXPECT_NE(dated, undated);
}

TEST(CleanupModel, DedupeDirectiveJSONNeedsBothKeysWithTheirTypes) {
  const DedupeDirective directive{"/keep/a.bin", true};
  const nlohmann::json json = toJSON(directive);
  EXPECT_EQ(json, nlohmann::json::parse(R"({"keeperPath": "/keep/a.bin", "reclone": true})"));
  EXPECT_EQ(dedupeDirectiveFromJSON(json), directive);
  // A missing key, a number for the flag, a null path and an array for the object each throw
  // instead of falling back to a default.
  for (const char* bad : {R"({"keeperPath": "/k"})", R"({"keeperPath": "/k", "reclone": 1})",
                          R"({"keeperPath": null, "reclone": false})", R"([])"}) {
    EXPECT_THROW(dedupeDirectiveFromJSON(nlohmann::json::parse(bad)), nlohmann::json::exception) << bad;
  }
}

TEST(CleanupPlan, StartsEmptyWithNoUsage) {
  const CleanupPlan plan;
  EXPECT_TRUE(plan.groups.empty());
  EXPECT_TRUE(plan.resolutions.empty());
  EXPECT_FALSE(plan.usage.has_value());
  EXPECT_EQ(plan.excludedByUserRules, 0);
  EXPECT_TRUE(plan.suppressed.empty());
}

}  // namespace
}  // namespace tw
