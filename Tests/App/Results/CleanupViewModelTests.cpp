/*
 * Drives the review model from opening a saved plan through ticking items to pinning a path for
 * good, against real files in a scratch home. Each test saves a plan with the rig, opens it, and
 * looks at the model once the main executor has been drained, because results and errors reach the
 * model only through that executor. Ticking changes the model at once, while pinning also edits
 * the exclusions file in the background and needs a further drain. The opening tests cover
 * vanished files, bad documents and overlapping opens.
 */
#include "App/Results/CleanupViewModel.hpp"

#include <gtest/gtest.h>

#include <QObject>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "App/Results/ExclusionsFile.hpp"
#include "App/Results/ResultsRig.hpp"
#include "App/Support/AppNotifications.hpp"
#include "Support/FileText.hpp"
#include "TarnwickCore/Cleanup/ExclusionList.hpp"

namespace tw::testing {
namespace {

using PhaseKind = CleanupViewModel::Phase::Kind;

// Keeps the order of its input, so one comparison checks both which groups are there and how they
// are sorted.
std::vector<std::string> labels(const std::vector<CleanupGroup>& groups) {
  std::vector<std::string> out;
  for (const CleanupGroup& group : groups) out.push_back(group.label);
  return out;
}

TEST(CleanupViewModelOpen, KeepsWhatStillExistsAndOrdersBySizeThenPlanOrder) {
  ResultsRig rig;
  // "gone" lost everything, "partly" lost one item, "tie-a"/"tie-b" have
  // equal sizes and must keep plan order, "big" comes first by size.
  auto partly = rig.group("partly", {{"p/z-last", 30}, {"p/vanished", 500}, {"p/a-first", 10}}, "regenerable");
  auto gone = rig.group("gone", {{"g/one", 5}}, "safe", false);
  auto tieA = rig.group("tie-a", {{"t/a", 20}});
  auto tieB = rig.group("tie-b", {{"t/b", 20}}, "check-first");
  auto big = rig.group("big", {{"b/big", 900}});
  const std::string file = rig.save({partly, gone, tieA, tieB, big}, "review.json", {{"nope", "too risky"}});
  // Removed after saving, so the plan still lists the item with 500 bytes and only the look at the
  // disk can drop it.
  ASSERT_EQ(::unlink(rig.at("p/vanished").c_str()), 0);

  CleanupViewModel model(rig.environment());
  EXPECT_EQ(model.phase(), CleanupViewModel::Phase::idle());
  model.openResults(file);
  // The rig's background runs inline, yet the phase is still working here: the outcome waits in
  // the main executor until the drain below.
  EXPECT_EQ(model.phase(), CleanupViewModel::Phase::working("Opening review.json\u2026"));
  ASSERT_TRUE(drainUntil(rig.main(), [&] { return model.phase().kind != PhaseKind::working; }));
  ASSERT_EQ(model.phase(), CleanupViewModel::Phase::ready());

  EXPECT_EQ(model.scanRoot(), rig.root());
  EXPECT_EQ(model.analysisDate(), std::chrono::system_clock::from_time_t(1'700'000'000));
  ASSERT_EQ(model.rejected().size(), 1u);
  EXPECT_EQ(model.rejected()[0].reason, "too risky");
  // The stored groups stay in plan order without "gone"; only the visible list is sorted, by 900,
  // 40, 20 and 20 bytes.
  EXPECT_EQ(labels(model.groups()), (std::vector<std::string>{"partly", "tie-a", "tie-b", "big"}));
  EXPECT_EQ(labels(model.visibleGroups()), (std::vector<std::string>{"big", "partly", "tie-a", "tie-b"}));

  const CleanupGroup p = ResultsRig::named(model, "partly");
  // The three items add up to 540 bytes; without the vanished 500 the remaining two give 30 + 10 =
  // 40.
  EXPECT_EQ(p.estBytes, 40);  // the items left, not the file's figure
  // File order, not size order.
  EXPECT_EQ(paths(model.sortedItems(p)), (std::vector<std::string>{rig.at("p/z-last"), rig.at("p/a-first")}));
  EXPECT_EQ(model.totalIncludedBytes(), 900 + 40 + 20 + 20);
  using TC = CleanupViewModel::TierCount;
  // "tie-a" and "big" make the two safe groups. "gone" was safe as well, but a dropped group is
  // not counted.
  EXPECT_EQ(model.tierCounts(), (std::vector<TC>{{SafetyTier::safe, 2}, {SafetyTier::regenerable, 1},
                                                 {SafetyTier::checkFirst, 1}}));
}

TEST(CleanupViewModelOpen, FailuresAndRefusalsLeaveTheInstalledPlan) {
  ResultsRig rig;
  const std::string good = rig.save({rig.group("one", {{"a", 10}})}, "good.json");
  // Valid JSON of the wrong shape: a number where the list of groups belongs, which is reported as
  // corrupt rather than unreadable.
  writeText(rig.scratch() / "bad.json", "{\"groups\": 3}");
  CleanupViewModel model(rig.environment());
  rig.open(model, good);
  ASSERT_EQ(model.groups().size(), 1u);
  // The id is compared after the failed open to show that the same group is still installed, not
  // merely one group of some kind.
  const std::string id = model.groups()[0].id();

  rig.open(model, rig.scratch() / "bad.json");
  EXPECT_EQ(model.phase().kind, PhaseKind::failed);
  EXPECT_TRUE(model.phase().text.starts_with("Couldn't open bad.json: corrupt: ")) << model.phase().text;
  ASSERT_EQ(model.groups().size(), 1u);
  EXPECT_EQ(model.groups()[0].id(), id);

  rig.open(model, rig.scratch() / "missing.json");
  EXPECT_TRUE(model.phase().text.starts_with("Couldn't open missing.json: unreadable: ")) << model.phase().text;

  // A second open while one is in flight is ignored.
  HeldBackground held;
  // With the work held back, the first open stays in flight when the second call arrives. One held
  // job then means the second call queued nothing.
  auto env = rig.environment();
  env.background = held.runner();
  CleanupViewModel slow(env);
  slow.openResults(good);
  slow.openResults(rig.scratch() / "bad.json");
  EXPECT_EQ(held.held(), 1u);
  // Runs the load first and drains afterwards, since the load's result is what gets posted to the
  // main executor. Ending in ready, not failed, shows that the good plan was the one opened.
  held.runAll();
  rig.main().drain();
  EXPECT_EQ(slow.phase(), CleanupViewModel::Phase::ready());
}

TEST(CleanupViewModelOpen, EverythingVanishedIsReadyWithNoGroups) {
  ResultsRig rig;
  // The last argument leaves the file unwritten, so the plan's only item is missing from the
  // start.
  const std::string file = rig.save({rig.group("x", {{"x", 1}}, "safe", false)});
  CleanupViewModel model(rig.environment());
  rig.open(model, file);
  EXPECT_EQ(model.phase(), CleanupViewModel::Phase::ready());
  EXPECT_TRUE(model.groups().empty());
  EXPECT_TRUE(model.visibleGroups().empty());
  EXPECT_TRUE(model.tierCounts().empty());
}

TEST(CleanupViewModelReview, TicksAndUnticks) {
  ResultsRig rig;
  // Sizes 1, 2 and 4 give every combination of ticked items its own sum, so a wrong item cannot
  // hide behind a right total: 5 can only be a and c.
  const std::string file = rig.save({rig.group("g", {{"a", 1}, {"b", 2}, {"c", 4}}, "check-first")});
  CleanupViewModel model(rig.environment());
  rig.open(model, file);
  const CleanupGroup g = model.groups()[0];
  const std::string a = rig.at("a"), b = rig.at("b"), c = rig.at("c");

  struct Step {
    const char* name;
    std::function<void()> act;
    int64_t includedBytes;
    std::set<std::string> excluded;
  };
  // The steps share one model and build on each other, so their order matters: "tick a" yields 1
  // byte only because everything was unticked just before.
  const std::vector<Step> steps{
      {"untick b", [&] { model.toggleExclusion(g, b); }, 5, {b}},
      {"tick b again", [&] { model.toggleExclusion(g, b); }, 7, {}},
      {"untick all", [&] { model.setAllIncluded(false, g); }, 0, {a, b, c}},
      {"tick a", [&] { model.toggleExclusion(g, a); }, 1, {b, c}},
      {"tick all", [&] { model.setAllIncluded(true, g); }, 7, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    EXPECT_EQ(model.includedBytes(g), step.includedBytes);
    ASSERT_TRUE(model.excluded().contains(g.id()));  // an emptied set stays as an entry
    EXPECT_EQ(model.excluded().at(g.id()), step.excluded);
    EXPECT_EQ(model.sortedItems(g).size(), 3u);  // unticked items are still listed
  }
  EXPECT_EQ(model.tierCounts(), (std::vector<CleanupViewModel::TierCount>{{SafetyTier::checkFirst, 1}}));
}

TEST(CleanupViewModelReview, ExcludeForeverPinsThePathOnce) {
  ResultsRig rig;
  const std::string file = rig.save({rig.group("g", {{"a", 1}, {"b", 2}})});
  CleanupViewModel model(rig.environment());
  rig.open(model, file);
  const CleanupGroup g = model.groups()[0];
  int notifications = 0;
  // The sender is shared by the whole process and posts other names too, so the handler filters by
  // name.
  const auto connection = QObject::connect(&AppNotifications::shared(), &AppNotifications::posted,
                                           [&](const QString& name, const QVariant&) {
                                             if (name == AppNotifications::twExclusionsChanged) ++notifications;
                                           });

  // Loading takes the snapshot's path, while the check looks at the exclusions file beside it.
  // Before any edit there is no file, which counts as nothing pinned.
  const auto pinned = [&] {
    return entryExists(rig.exclusionsPath()) ? ExclusionStore::load(rig.snapshotPath()).pinnedPaths
                                             : std::vector<std::string>();
  };
  model.excludeForever(rig.at("a"), g);
  EXPECT_EQ(model.includedBytes(g), 2);  // unticked at once
  // The untick above needed no drain, but the save does: its notification comes only after the
  // background edit.
  ASSERT_TRUE(drainUntil(rig.main(), [&] { return notifications == 1; }));
  EXPECT_EQ(pinned(), (std::vector<std::string>{rig.at("a")}));
  // No exclusions file existed, so the edit started from the seeded list, and its words must be
  // saved along with the new pin.
  EXPECT_EQ(ExclusionStore::load(rig.snapshotPath()).nameWords, ExclusionList::seeded().nameWords);

  // Pinned already: no write, no notification, but unticked all the same.
  model.toggleExclusion(g, rig.at("a"));
  // The item has just been ticked again, which brings the total back to 3 bytes. The 2 checked
  // below therefore proves that the second call unticks it by itself.
  const std::string before = readText(rig.exclusionsPath());
  model.excludeForever(rig.at("a"), g);
  EXPECT_EQ(model.includedBytes(g), 2);
  // A later edit through the same writer marks when the first one is done.
  bool flushed = false;
  // This edit changes nothing, so it adds no write or notification of its own. The rig owns the
  // executor; the empty deleter lets a shared pointer borrow it without destroying it.
  ExclusionsFile::mutate(
      rig.snapshotPath(), [](ExclusionList&) {}, [&](ExclusionsFile::Outcome) { flushed = true; },
      std::shared_ptr<MainExecutor>(&rig.main(), [](MainExecutor*) {}));
  ASSERT_TRUE(drainUntil(rig.main(), [&] { return flushed; }));
  EXPECT_EQ(notifications, 1);
  EXPECT_EQ(readText(rig.exclusionsPath()), before);
  EXPECT_FALSE(model.exclusionError());
  // The handler refers to a local counter, so it must be gone before the test returns.
  QObject::disconnect(connection);
}

TEST(CleanupViewModelReview, FailedExcludeForeverIsReportedAndTheItemStaysUnticked) {
  ResultsRig rig;
  const std::string file = rig.save({rig.group("g", {{"dir/item.bin", 3}})});
  CleanupViewModel model(rig.environment());
  rig.open(model, file);
  // Text that does not parse makes the edit fail while loading, before anything could be saved
  // over it.
  writeText(rig.exclusionsPath(), "not json");
  const CleanupGroup g = model.groups()[0];
  model.excludeForever(rig.at("dir/item.bin"), g);
  ASSERT_TRUE(drainUntil(rig.main(), [&] { return model.exclusionError().has_value(); }));
  // The message names the item by its last path component, without "dir/", followed by the store's
  // own error.
  EXPECT_TRUE(model.exclusionError()->starts_with("\"Never suggest again\" wasn't saved for item.bin: corrupt: "))
      << *model.exclusionError();
  // The untick is not rolled back when saving fails: the only item, 3 bytes, stays out of the
  // total.
  EXPECT_EQ(model.includedBytes(g), 0);
  EXPECT_EQ(readText(rig.exclusionsPath()), "not json");
  model.setExclusionError(std::nullopt);
  EXPECT_FALSE(model.exclusionError());
}

}  // namespace
}  // namespace tw::testing
