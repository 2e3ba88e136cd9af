// Opening a plan on the map: items onto nodes, tints, dimming and staging.
#include <gtest/gtest.h>

#include "App/Results/VizResultsSessionRig.hpp"
#include "App/Tree/VizPalette.hpp"

namespace tw::testing {
namespace {

using Hits = std::vector<std::tuple<VizNodePtr, int64_t, bool>>;

// A group's hits as plain tuples, ordered by path, so that a comparison does not depend on the
// order in which the session found them. A group without hits gives an empty list instead of
// throwing.
Hits sortedHits(const VizResultsSession& session, const std::string& groupId) {
  Hits hits;
  const auto found = session.nodesForGroup().find(groupId);
  if (found == session.nodesForGroup().end()) return hits;
  for (const auto& hit : found->second) hits.emplace_back(hit.node, hit.attributedBytes, hit.exact);
  std::sort(hits.begin(), hits.end(),
            [](const auto& l, const auto& r) { return std::get<0>(l)->path < std::get<0>(r)->path; });
  return hits;
}

// Every node of the tree, parents before their children. The list is its own queue: children are
// appended while it is being walked.
std::vector<VizNodePtr> treeNodes(const VizNodePtr& root) {
  std::vector<VizNodePtr> out{root};
  // Goes by index because the insert may move the vector's storage; the children being copied
  // belong to the node, not to this list.
  for (size_t i = 0; i < out.size(); ++i) out.insert(out.end(), out[i]->children().begin(), out[i]->children().end());
  return out;
}

TEST(VizResultsSessionMapping, ItemsLandOnTheirNodeOrTheNearestAncestorOrCountAsUnmapped) {
  SessionRig rig([](ScriptedReview& review, SessionMap&) {
    // The two items without a node in "/r/a" make one hit of 50 + 70 = 120 bytes, not exact.
    review.add("caches", SafetyTier::safe,
               {
                   item("/r/b/z.bin", 600),           // exact
                   item("/r/a/x.log/", 100),          // exact despite the trailing "/"
                   item("/r/a/../a/./y.log", 300),    // exact once standardised
                   item("/r/a/gone.tmp", 50),         // no node: the folder takes it
                   item("/r/a/other.tmp", 70),        // ... added to the same hit
                   item("/elsewhere/q", 30),          // outside the scan root
                   item("/r/d/f1", 150),              // inside the loose-files bucket
                   item("/r/d/vanished", 20),         // the bucket is no key: its folder
               });
    // 600 for the folder itself and 10 for a file in it that has no node: one hit of 610 bytes.
    review.add("builds", SafetyTier::regenerable, {item("/r/b", 600), item("/r/b/new.o", 10)});
  });
  ASSERT_EQ(rig.enter(), true);
  const SessionMap& m = rig.map;
  const struct {
    std::string group;
    Hits hits;
  } cases[] = {
      {"caches", {{m.a, 120, false}, {m.x, 100, true}, {m.y, 300, true}, {m.z, 600, true}, {m.d, 20, false},
                  {m.f1, 150, true}}},
      // One of the two items is the node itself: the hit is exact.
      {"builds", {{m.b, 610, true}}},
  };
  for (const auto& c : cases) {
    // Sorted with the same rule as the session's hits, so the table can list them in any order.
    Hits expected = c.hits;
    std::sort(expected.begin(), expected.end(),
              [](const auto& l, const auto& r) { return std::get<0>(l)->path < std::get<0>(r)->path; });
    EXPECT_EQ(sortedHits(*rig.session, rig.review->group(c.group).id()), expected) << c.group;
  }
  // Only "/elsewhere/q". An item inside the scan root always finds a folder to take it here, so it
  // does not count as unmapped.
  EXPECT_EQ(rig.session->unmappedBytes(), 30);
  EXPECT_EQ(rig.review->opened, std::vector<std::string>{"/plans/results.json"});
}

// The visible order is by size: safe (700), regenerable 200, 100, check-first 40, safe 15.
void tierPlan(ScriptedReview& review, SessionMap&) {
  // q has no node, so "/r/a" takes its 100 of 400 bytes, a share of 0.25. The groups after it
  // compete for the same folders: p claims 0.1 of "/r/a" at a more cautious tier, m2 and m1 claim
  // 0.5 and 0.25 of "/r/d".
  review.add("safe", SafetyTier::safe, {item("/r/b/z.bin", 600), item("/r/a/q", 100)});
  review.add("regen big", SafetyTier::regenerable, {item("/r/d/m2", 200)});
  review.add("regen small", SafetyTier::regenerable, {item("/r/d/m1", 100)});
  review.add("check", SafetyTier::checkFirst, {item("/r/a/p", 40)});
  review.add("small safe", SafetyTier::safe, {item("/r/c", 10), item("/r/a/s", 5)});
}

TEST(VizResultsSessionMapping, TheMostCautiousTierWinsWithinATierTheLargerShare) {
  SessionRig rig(tierPlan);
  ASSERT_EQ(rig.enter(), true);
  const SessionMap& m = rig.map;
  // "/r/a" shows that the tier goes before the share: check-first wins with 0.1 against the 0.25
  // of "safe".
  const struct {
    VizNodePtr node;
    uint8_t tint;
    float strength;
  } cases[] = {
      {m.z, vizTierTint(SafetyTier::safe), 1.0f},
      {m.a, vizTierTint(SafetyTier::checkFirst), 0.1f},   // check-first over safe, and over the later safe
      {m.d, vizTierTint(SafetyTier::regenerable), 0.5f},  // the larger of 0.5 and 0.25
      {m.c, vizTierTint(SafetyTier::safe), 0.0f},         // 0 bytes: no division
      {m.root, 0, 0.0f},
      {m.b, 0, 0.0f},
      {m.x, 0, 0.0f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.node->tierTint, c.tint) << c.node->path;
    EXPECT_FLOAT_EQ(c.node->tierTintStrength, c.strength) << c.node->path;
  }
  // z.bin, "/r/a", "/r/d" and "/r/c", although "/r/a" is claimed by three groups and "/r/d" by
  // two.
  EXPECT_EQ(rig.session->tintedNodes().size(), 4u) << "each tinted node listed once";
  // The whole opening reports its tints once, not once per node or group.
  EXPECT_EQ(rig.tintCalls, 1);
}

TEST(VizResultsSessionMapping, TheSelectedGroupStaysLitAndOtherTintedNodesDim) {
  SessionRig rig(tierPlan);
  ASSERT_EQ(rig.enter(), true);
  const SessionMap& m = rig.map;
  ASSERT_EQ(rig.session->selectedGroupID(), rig.review->group("safe").id()) << "the first visible group";
  const auto dimmed = [&] {
    std::vector<std::string> out;
    // Walks the whole tree, not just the tinted nodes, so a node dimmed without a tint would show
    // up too.
    for (const VizNodePtr& node : treeNodes(m.root)) {
      if (node->resultsDimmed) out.push_back(node->path);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  // "a" wears the check-first tint but is one of the safe group's nodes.
  EXPECT_EQ(dimmed(), (std::vector<std::string>{"/r/c", "/r/d"}));

  const int before = rig.tintCalls;
  rig.session->select(rig.review->group("safe").id());
  EXPECT_EQ(rig.tintCalls, before) << "the same selection changes nothing";
  rig.session->select(rig.review->group("check").id());
  // Only "/r/a" belongs to "check", so z.bin dims now, while "/r/a" stays lit under either
  // selection.
  EXPECT_EQ(dimmed(), (std::vector<std::string>{"/r/b/z.bin", "/r/c", "/r/d"}));
  rig.session->select(std::nullopt);
  // With no selection there is nothing to stand out against, so no node dims.
  EXPECT_TRUE(dimmed().empty());
  // Two real changes of selection, one call each; the repeated one added none.
  EXPECT_EQ(rig.tintCalls, before + 2);

  rig.session->clearTints(true);
  EXPECT_EQ(rig.tintCalls, before + 3);
  EXPECT_TRUE(rig.session->tintedNodes().empty());
  for (const VizNodePtr& node : treeNodes(m.root)) EXPECT_EQ(node->tierTint, 0) << node->path;
}

TEST(VizResultsSessionMapping, CheckFirstGroupsStartUnstagedAndTheFilterBoundsStageAll) {
  SessionRig rig(tierPlan);
  ASSERT_EQ(rig.enter(), true);
  ScriptedReview& review = *rig.review;
  const auto staged = [&] {
    std::vector<std::string> out;
    // Goes through the groups as they were added, so the labels come out in a fixed order whatever
    // order the set of ids has.
    for (const CleanupGroup& g : review.groups) {
      if (rig.session->stagedGroups().count(g.id()) != 0) out.push_back(g.label);
    }
    return out;
  };
  EXPECT_EQ(staged(), (std::vector<std::string>{"safe", "regen big", "regen small", "small safe"}));
  EXPECT_EQ(rig.session->stagedBytes(), 700 + 200 + 100 + 15);
  // 2 + 1 + 1 + 2 items; "check" is left out.
  EXPECT_EQ(rig.session->stagedItemCount(), 6);

  rig.session->setTierFilter(SafetyTier::checkFirst);
  ASSERT_EQ(rig.session->filteredGroups().size(), 1u);
  // Adds the one group the filter shows to the four already staged instead of replacing them.
  rig.session->stageAll();
  EXPECT_EQ(staged().size(), 5u);
  rig.session->setTierFilter(SafetyTier::safe);
  rig.session->unstageAll();
  EXPECT_EQ(staged(), (std::vector<std::string>{"regen big", "regen small", "check"}))
      << "groups hidden by the filter keep their staging";

  // Unticked items and groups that left the list do not count.
  review.excluded[review.group("regen big").id()] = {"/r/d/m2"};
  review.approved.insert(review.group("check").id());
  // Of the three staged groups only "regen small" still counts: "regen big" has its one item
  // unticked and "check" has left the list.
  EXPECT_EQ(rig.session->stagedBytes(), 100);
  EXPECT_EQ(rig.session->stagedItemCount(), 1);

  rig.session->toggleStaged(review.group("safe").id());
  rig.session->toggleStaged(review.group("regen small").id());
  // Both uncounted groups are still in the staged set: the totals skip them, the staging does not
  // change.
  EXPECT_EQ(staged(), (std::vector<std::string>{"safe", "regen big", "check"}));
  // Two toggles of the same id cancel out and must leave no entry behind.
  rig.session->toggleExpanded("g");
  rig.session->toggleExpanded("g");
  EXPECT_TRUE(rig.session->expandedGroups().empty());
}

TEST(VizResultsSessionMapping, AFailedOpenMapsNothingAndAnEmptyPlanStillEnters) {
  SessionRig failing(tierPlan);
  failing.review->opens = false;
  EXPECT_EQ(failing.enter(), false);
  EXPECT_TRUE(failing.session->stagedGroups().empty());
  EXPECT_TRUE(failing.session->nodesForGroup().empty());
  EXPECT_TRUE(failing.session->tintedNodes().empty());
  EXPECT_EQ(failing.map.z->tierTint, 0);
  // A failed open must not even report a change of tints, since none was made.
  EXPECT_EQ(failing.tintCalls, 0);

  // A plan without groups opens as a success, with nothing selected, which sets it apart from the
  // failure above.
  SessionRig empty;
  EXPECT_EQ(empty.enter(), true);
  EXPECT_TRUE(empty.session->stagedGroups().empty());
  EXPECT_EQ(empty.session->selectedGroupID(), std::nullopt);
  EXPECT_TRUE(empty.session->tintedNodes().empty());
}

TEST(VizResultsSessionMapping, LongPlansYieldEvery2048ItemsAndASecondOpenIsRefused) {
  SessionRig rig([](ScriptedReview& review, SessionMap&) {
    std::vector<ResolvedItem> many;
    // None of these paths has a node, so all 5000 items of 1 byte fall on "/r/b" as a single hit.
    for (int i = 0; i < 5000; ++i) many.push_back(item("/r/b/gen/" + std::to_string(i), 1));
    review.add("many", SafetyTier::safe, std::move(many));
  });
  // Keeps the first open unanswered, so the second one arrives while it is still under way.
  rig.review->holdOpen = true;
  std::optional<bool> first, second;
  rig.session->enter("/plans/one.json", [&](bool ok) { first = ok; });
  rig.session->enter("/plans/two.json", [&](bool ok) { second = ok; });
  EXPECT_EQ(second, false) << "refused at once, nothing queued";
  // The refused plan never reached the review model.
  EXPECT_EQ(rig.review->opened.size(), 1u);

  std::function<void(bool)> open = std::move(rig.review->heldOpen);
  open(true);
  EXPECT_EQ(first, std::nullopt) << "the mapping waits for its turns";
  // Yields after 2048 and 4096 items; the last 904 fit in the final turn, so two turns are queued
  // for 5000 items.
  EXPECT_EQ(rig.clock->drain(), 2);
  EXPECT_EQ(first, true);
  const auto& hits = rig.session->nodesForGroup().at(rig.review->group("many").id());
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].node, rig.map.b);
  EXPECT_EQ(hits[0].attributedBytes, 5000);
}

}  // namespace
}  // namespace tw::testing
