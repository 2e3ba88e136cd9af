/*
 * Exercises the duplicate search from a finished scan to the plan file it writes, and the reclaim
 * strategy that decides which copy of each set is kept. The fixture plants known files. A test
 * then scans, searches, and compares the written plan with the model's review, chat row and stored
 * preferences. The scan has to come first, because the search answers with an error while there is
 * no snapshot. The strategy lives in the preferences and is picked up by the next search, so a
 * test that stores one affects its own later searches. Later tests cover changing the strategy
 * with undo, exclusions, cancelling and refusals.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "App/Flow/FlowRunsRig.hpp"
#include "App/Results/VizResultsSession.hpp"
#include "TarnwickCore/Cleanup/ExclusionList.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::pumpUntil;
using Kind = AnalyzeChatRow::Kind;
using Case = VizAnalyzeError::Case;
using Strategy = DuplicateReclaimStrategy;

constexpr size_t kMiB = 1'048'576;
// The two times are fixed and 100,000,000 seconds apart, so which copy counts as older never
// depends on when or how fast the files are planted.
constexpr time_t kOld = 1'600'000'000;
constexpr time_t kNew = 1'700'000'000;

// Three sets of identical files, each with an older copy under a/ and a
// newer one under b/ or c/; no two folders are alike as a whole.
class VizFlowDuplicatesTest : public testing::FlowRunsTest {
 public:
  // Each set has its own size, so no file can match across sets: 1,258,291 bytes (a fifth of
  // 1,048,576 is rounded down), 1,572,864 and 2,097,152. The newer copy of the largest set is
  // under c/ and the other two are under b/, which lets a list of folder names show both the kept
  // copy and the order of the sets.
  VizFlowDuplicatesTest() {
    plant("a/p.bin", kMiB + kMiB / 5, kOld);
    plant("b/q.bin", kMiB + kMiB / 5, kNew);
    plant("a/r.bin", kMiB + kMiB / 2, kOld);
    plant("b/s.bin", kMiB + kMiB / 2, kNew);
    plant("a/t.bin", 2 * kMiB, kOld);
    plant("c/u.bin", 2 * kMiB, kNew);
    // Has no twin, so it must not add a fourth set to the counts below.
    plant("a/small.txt", 10, kOld);
  }

  // The list's path is derived from the snapshot path, so it needs a model to exist. It is public,
  // like writeExclusions, because the exclusion table's lambdas reach both through a reference to
  // the fixture.
  std::string exclusionsPath() const { return ExclusionStore::url(model->environment().snapshotPath); }
  void writeExclusions(const std::string& text) {
    // The stream is a temporary, so the text is flushed and the file closed by the end of this
    // statement, before a search can read it.
    std::ofstream(exclusionsPath(), std::ios::trunc) << text;
  }

  // The folders (below the volume) of the copies the plan file keeps.
  std::vector<std::string> keepers(const std::string& file, bool* reclone = nullptr) const {
    // Follows the order of the groups in the file, and the expected lists rely on it: with the
    // newest copies kept, the 2 MiB set comes first and gives "c", then the two smaller ones give
    // "b" and "b".
    std::vector<std::string> out;
    for (const CleanupResults::Group& group : CleanupResultsFile::load(file).groups) {
      if (!group.dedupe) continue;
      // The extra 1 skips the slash after the volume: volume + "/a/t.bin" becomes "a/t.bin", and
      // the next line cuts that to "a".
      const std::string kept = group.dedupe->keeperPath.substr(volume.size() + 1);
      out.push_back(kept.substr(0, kept.find('/')));
      // Written once per dedupe group, so the last one decides. With no such group the caller's
      // value stays untouched.
      if (reclone) *reclone = group.dedupe->reclone;
    }
    return out;
  }

  std::string ticker() const {
    // The text is returned only when the chat holds exactly one row. Otherwise the count is, for
    // example "<0 rows>", so a comparison fails with a readable message and front() is never
    // called on an empty chat.
    return model->analyzeChat().size() == 1 ? model->analyzeChat().front().text : "<" + std::to_string(model->analyzeChat().size()) + " rows>";
  }
};

TEST(DuplicateReclaimStrategyTable, MapsEachCaseToItsRuleModeAndWords) {
  struct Row {
    Strategy strategy;
    const char* raw;
    DuplicateKeeperRule rule;
    DuplicateReclaimMode mode;
    const char* title;
  };
  // The original and reclone strategies share a keeper rule and differ only in mode, so code that
  // looks at the rule alone can't tell them apart.
  const std::vector<Row> rows = {
      {Strategy::original, "original", DuplicateKeeperRule::original, DuplicateReclaimMode::deleteCopies,
       "Keep the original"},
      {Strategy::oldest, "oldest", DuplicateKeeperRule::oldest, DuplicateReclaimMode::deleteCopies,
       "Keep the oldest copy"},
      {Strategy::newest, "newest", DuplicateKeeperRule::newest, DuplicateReclaimMode::deleteCopies,
       "Keep the newest copy"},
      {Strategy::reclone, "reclone", DuplicateKeeperRule::original, DuplicateReclaimMode::reclone,
       "Keep every copy"},
  };
  testing::ScratchDir scratch;
  platform::Preferences preferences(scratch / "defaults.json");
  // Must run before the loop, which leaves a strategy stored on each pass.
  EXPECT_EQ(savedDuplicateReclaimStrategy(preferences), Strategy::original) << "nothing stored";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.raw);
    EXPECT_EQ(rawValue(row.strategy), row.raw);
    EXPECT_EQ(duplicateReclaimStrategy(row.raw), row.strategy);
    EXPECT_EQ(keeperRule(row.strategy), row.rule);
    EXPECT_EQ(reclaimMode(row.strategy), row.mode);
    EXPECT_EQ(title(row.strategy), row.title);
    EXPECT_FALSE(explanation(row.strategy).empty());
    saveDuplicateReclaimStrategy(preferences, row.strategy);
    // Reads the raw key as well as the typed getter, which pins the stored spelling. Changing a
    // raw value would make choices that are already saved fall back to the original strategy.
    EXPECT_EQ(preferences.string(kDuplicatesReclaimStrategyKey), std::optional<std::string>(row.raw));
    EXPECT_EQ(savedDuplicateReclaimStrategy(preferences), row.strategy);
  }
  // Differs from the valid "newest" only in its capital letter: stored text is matched by exact
  // case, and a mismatch gives the default instead of an error.
  preferences.setString(kDuplicatesReclaimStrategyKey, "Newest");
  EXPECT_EQ(savedDuplicateReclaimStrategy(preferences), Strategy::original) << "unknown text";
  EXPECT_EQ(explanation(Strategy::reclone),
            "Nothing goes to the Trash. Every copy stays where it is, but identical copies quietly share one spot on "
            "disk \u2014 the space still comes back.");
}

TEST_F(VizFlowDuplicatesTest, ASearchWritesTheDuplicatesFileAndKeepsTheReviewWhileThatFileIsOpen) {
  scanToReady();
  const VizRunOutcome outcome = findDuplicates();
  ASSERT_TRUE(outcome.ok()) << (outcome.error ? outcome.error->text() : outcome.writeError.value_or(""));
  EXPECT_EQ(*outcome.url, publicFile(CleanupResultsFile::duplicatesFileName));
  EXPECT_EQ(modeOf(*outcome.url), 0600u) << "the file lists the user's paths";
  EXPECT_EQ(modeOf(scratch / "home/Public"), 0700u) << "the folder made for it is the user's alone";
  EXPECT_EQ(model->analyzeFeedTitle(), "Duplicate search");
  EXPECT_THAT(ticker(), StartsWith("Found 3 duplicate sets \u2014 "));
  EXPECT_THAT(ticker(), HasSubstr(" reclaimable."));
  EXPECT_EQ(model->analyzeChat().front().kind, Kind::summary);
  EXPECT_FALSE(model->analyzeStatus().has_value());
  EXPECT_EQ(model->analyzeWork(), nullptr);

  const std::shared_ptr<const VizFlowModel::DuplicateReview> review = model->duplicateReview();
  ASSERT_NE(review, nullptr);
  EXPECT_EQ(review->scanRoot, volume);
  EXPECT_EQ(review->strategy, Strategy::original);
  EXPECT_EQ(keepers(*outcome.url), (std::vector<std::string>{"a", "a", "a"})) << "original keeps the older copy";

  model->setDuplicateChooserOpen(true);
  ASSERT_TRUE(enter(*outcome.url));
  // Compares pointers, so opening the review's own file must keep the very same review object and
  // not build an equal one.
  EXPECT_EQ(model->duplicateReview(), review);
  EXPECT_TRUE(model->duplicateChooserOpen());

  // Any other results file ends the review and closes the choice.
  const std::string other = publicFile(CleanupResultsFile::defaultFileName);
  // The copy has the same contents under another name, so what ends the review is which file is
  // opened, not what it holds.
  std::filesystem::copy_file(*outcome.url, other);
  ASSERT_TRUE(enter(other));
  EXPECT_EQ(model->duplicateReview(), nullptr);
  EXPECT_FALSE(model->duplicateChooserOpen());
}

// A file, its second name and an older copy: trashing both names frees the
// file, so the set reaches the duplicates file with both names in it.
TEST_F(VizFlowDuplicatesTest, BothNamesOfAFileGoWhenAnOlderCopyStays) {
  plant("h/a.bin", 3 * kMiB, kNew);
  // A hard link gives the same file a second name, so both names share one set of blocks and one
  // modification time.
  ASSERT_EQ(::link((volume + "/h/a.bin").c_str(), (volume + "/h/a-link.bin").c_str()), 0);
  plant("h/b.bin", 3 * kMiB, kOld);
  scanToReady();
  const VizRunOutcome outcome = findDuplicates();
  ASSERT_TRUE(outcome.ok());
  std::optional<CleanupResults::Group> linked;
  for (const CleanupResults::Group& group : CleanupResultsFile::load(*outcome.url).groups) {
    // Nothing is stored in the preferences, so the original strategy applies and keeps the older
    // h/b.bin. That path singles out this set from the three the fixture plants.
    if (group.dedupe && group.dedupe->keeperPath == volume + "/h/b.bin") linked = group;
  }
  ASSERT_TRUE(linked) << "the set with the linked file is missing";
  struct stat st {};
  ASSERT_EQ(::stat((volume + "/h/a.bin").c_str(), &st), 0);
  // st_blocks counts units of 512 bytes whatever the file system's block size: 6,144 blocks make
  // 3,145,728 bytes, which is 3 MiB.
  const int64_t allocated = static_cast<int64_t>(st.st_blocks) * 512;
  // The first name carries the whole allocated size and the second carries 0, so adding up the
  // items counts the shared blocks once. Giving both names the full size would promise twice the
  // space that trashing them frees.
  EXPECT_EQ(linked->items, (std::vector<CleanupResults::Item>{{volume + "/h/a-link.bin", allocated, false, kNew},
                                                              {volume + "/h/a.bin", 0, false, kNew}}));
}

TEST_F(VizFlowDuplicatesTest, TheSavedStrategyPicksTheKeptCopyAndTheMode) {
  struct Row {
    std::optional<std::string> saved;
    Strategy used;
    std::vector<std::string> keepers;
    bool reclone;
  };
  // Oldest, reclone and original all keep the copies under a/ here, so the keepers alone can't
  // separate them. The review's strategy and the reclone flag do that.
  const std::vector<Row> rows = {
      {"newest", Strategy::newest, {"c", "b", "b"}, false},
      {"oldest", Strategy::oldest, {"a", "a", "a"}, false},
      {"reclone", Strategy::reclone, {"a", "a", "a"}, true},
      {"bogus", Strategy::original, {"a", "a", "a"}, false},
      {std::nullopt, Strategy::original, {"a", "a", "a"}, false},
  };
  scanToReady();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.saved.value_or("(none)"));
    if (row.saved) {
      preferences->setString(kDuplicatesReclaimStrategyKey, *row.saved);
    } else {
      // The row before leaves its text stored, so the key has to be removed to reach the case with
      // nothing saved.
      preferences->remove(kDuplicatesReclaimStrategyKey);
    }
    const VizRunOutcome outcome = findDuplicates();
    ASSERT_TRUE(outcome.ok());
    ASSERT_NE(model->duplicateReview(), nullptr);
    EXPECT_EQ(model->duplicateReview()->strategy, row.used);
    // Starts as the opposite of the expected value, so a plan without any dedupe group fails the
    // check below instead of passing by luck.
    bool reclone = !row.reclone;
    EXPECT_EQ(keepers(*outcome.url, &reclone), row.keepers);
    EXPECT_EQ(reclone, row.reclone);
  }
}

TEST_F(VizFlowDuplicatesTest, AnotherStrategyReplansReopensAndUndoesAsDuplicatesChoice) {
  scanToReady();
  const VizRunOutcome outcome = findDuplicates();
  ASSERT_TRUE(outcome.ok());
  ASSERT_TRUE(enter(*outcome.url));
  // Holding the first session keeps it alive, so a new session can't be given its address and the
  // pointer comparison below stays meaningful.
  const std::shared_ptr<VizResultsSession> first = model->resultsSession();
  const QUuid id = model->duplicateReview()->id;

  apply(Strategy::newest, /*always=*/true, /*registeringUndo=*/true);
  EXPECT_EQ(model->duplicateReview()->strategy, Strategy::newest);
  // Planning again changes the strategy but keeps the review's id, so it is still the same review;
  // only a new search makes another one.
  EXPECT_EQ(model->duplicateReview()->id, id);
  EXPECT_EQ(keepers(*outcome.url), (std::vector<std::string>{"c", "b", "b"}));
  EXPECT_NE(model->resultsSession(), first) << "the re-made plan is open";
  EXPECT_EQ(preferences->string(kDuplicatesReclaimStrategyKey), std::optional<std::string>("newest"));
  EXPECT_EQ(preferences->boolean(kDuplicatesRuleAutoApplyKey), std::optional<bool>(true));
  EXPECT_EQ(undo.topName(), std::optional<std::string>("Duplicates Choice"));
  EXPECT_FALSE(model->duplicateResolveInFlight());

  ASSERT_TRUE(undo.undo());
  // Undo only starts the work of planning again. Both waits are needed before the file is read:
  // one for the strategy to switch back, one for the work to end.
  ASSERT_TRUE(pumpUntil([&] { return model->duplicateReview()->strategy == Strategy::original; }));
  ASSERT_TRUE(pumpUntil([&] { return !model->duplicateResolveInFlight(); }));
  EXPECT_EQ(keepers(*outcome.url), (std::vector<std::string>{"a", "a", "a"}));
  // Nothing was stored before the choice, yet undo writes "original" and false outright. It stores
  // the earlier values and does not remove the keys.
  EXPECT_EQ(preferences->string(kDuplicatesReclaimStrategyKey), std::optional<std::string>("original"));
  EXPECT_EQ(preferences->boolean(kDuplicatesRuleAutoApplyKey), std::optional<bool>(false));
  EXPECT_EQ(undo.count(), 0) << "undoing registers no new step";

  // The same strategy only stores the choices.
  const std::shared_ptr<VizResultsSession> shown = model->resultsSession();
  apply(Strategy::original, /*always=*/true, /*registeringUndo=*/true);
  EXPECT_EQ(model->resultsSession(), shown);
  EXPECT_EQ(preferences->boolean(kDuplicatesRuleAutoApplyKey), std::optional<bool>(true));
  EXPECT_EQ(undo.count(), 0);

  // A step whose review a new search replaced is dead.
  apply(Strategy::oldest, false, true);
  ASSERT_EQ(undo.count(), 1);
  ASSERT_TRUE(findDuplicates().ok());
  EXPECT_FALSE(undo.undo());
  // The new search took its strategy from the preferences, so "oldest" was saved even though the
  // choice was applied with always set to false. The failed undo changed nothing.
  EXPECT_EQ(model->duplicateReview()->strategy, Strategy::oldest);
}

TEST_F(VizFlowDuplicatesTest, TheChoiceCannotChangeWhileARunOrACleanCountdownIsUnderway) {
  scanToReady();
  const VizRunOutcome outcome = findDuplicates();
  ASSERT_TRUE(outcome.ok());
  ASSERT_TRUE(enter(*outcome.url));
  const std::string note = "The duplicates choice can't change while a run is underway.";

  // The agent holds the analysis open, so the run is surely still underway when the strategy is
  // applied.
  blockingAgent();
  std::optional<VizRunOutcome> analysis;
  model->analyzeWithAI(volume, std::nullopt, [&](VizRunOutcome answer) { analysis = answer; });
  apply(Strategy::newest, true, true);
  EXPECT_EQ(undo.failureNote(), std::optional<std::string>(note));
  EXPECT_EQ(undo.failureTitle(), "Couldn't change the duplicates choice");
  EXPECT_EQ(model->duplicateReview()->strategy, Strategy::original);
  // The refusal comes before anything is stored, so a refused choice can't surface in a later
  // search.
  EXPECT_FALSE(preferences->string(kDuplicatesReclaimStrategyKey).has_value());
  model->cancelAnalyzeWork();
  // The callback writes to a local variable by reference, so it must have fired before the test
  // goes on. Waiting also ends the run, which leaves the countdown as the only reason for the
  // second refusal.
  ASSERT_TRUE(pumpUntil([&] { return analysis.has_value(); }));

  // Cleared so that the second check can't pass on the note left by the first refusal.
  undo.setFailureNote(std::nullopt);
  VizResultsSession& session = *model->resultsSession();
  // The countdown is reached only in this order: stage items, begin confirming, confirm. Nothing
  // has been removed yet at that point, and cancelClean at the end stops the countdown before
  // anything is.
  session.stageAll();
  ASSERT_TRUE(session.beginConfirming());
  session.confirmClean();
  ASSERT_EQ(session.cleanState().kind, VizResultsSession::CleanState::Kind::countdown);
  apply(Strategy::newest, true, true);
  EXPECT_EQ(undo.failureNote(), std::optional<std::string>(note));
  EXPECT_EQ(model->duplicateReview()->strategy, Strategy::original);
  session.cancelClean();
}

TEST_F(VizFlowDuplicatesTest, TheUsersExclusionsKeepPathsOutAndAnUnreadableListStopsTheSearch) {
  struct Row {
    const char* name;
    std::function<void(VizFlowDuplicatesTest&)> arrange;
    std::optional<std::string> found;  // the ticker's start on success
    std::optional<std::string> failure;  // a text the failure row holds
  };
  // A set needs two copies left. Pinning c/ removes one copy of the 2 MiB set, so 3 sets become 2.
  // Pinning b/ breaks the other two and leaves 1, while x/ matches nothing planted. The word "BIN"
  // matches without regard to case and covers every planted copy. A directory in place of the list
  // can't be read as a file even by root, whom permission bits would not stop.
  const std::vector<Row> rows = {
      {"pinned folder",
       [](VizFlowDuplicatesTest& t) { t.writeExclusions(R"({"nameWords":[],"pinnedPaths":[")" + t.volume + R"(/c"]})"); },
       "Found 2 duplicate sets \u2014 ", std::nullopt},
      {"two pinned folders",
       [](VizFlowDuplicatesTest& t) {
         t.writeExclusions(R"({"nameWords":[],"pinnedPaths":[")" + t.volume + R"(/b",")" + t.volume + R"(/x"]})");
       },
       "Found 1 duplicate set \u2014 ", std::nullopt},
      {"never-touch word",
       [](VizFlowDuplicatesTest& t) { t.writeExclusions(R"({"nameWords":["BIN"],"pinnedPaths":[]})"); },
       "No duplicate sets worth reviewing.", std::nullopt},
      {"malformed list", [](VizFlowDuplicatesTest& t) { t.writeExclusions("{\"nameWords\": [oops"); }, std::nullopt,
       "exclusions.json"},
      {"unreadable list", [](VizFlowDuplicatesTest& t) { std::filesystem::create_directory(t.exclusionsPath()); },
       std::nullopt, "exclusions.json"},
  };
  scanToReady();
  ASSERT_TRUE(findDuplicates().ok());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::shared_ptr<const VizFlowModel::DuplicateReview> before = model->duplicateReview();
    // Has to handle a directory as well as a file, and must run before arrange: the last row
    // creates a directory where the malformed list of the row before still lies.
    std::filesystem::remove_all(exclusionsPath());
    // Removes the plan of the previous search, so the check that no file exists after a failure
    // speaks for this search alone.
    std::filesystem::remove(publicFile(CleanupResultsFile::duplicatesFileName));
    row.arrange(*this);
    const VizRunOutcome outcome = findDuplicates();
    ASSERT_EQ(model->analyzeChat().size(), 1u);
    const AnalyzeChatRow& tick = model->analyzeChat().front();
    if (row.found) {
      ASSERT_TRUE(outcome.ok());
      EXPECT_EQ(tick.kind, Kind::summary);
      EXPECT_THAT(tick.text, StartsWith(*row.found));
      // A search that finds nothing still succeeds and gives a file to load, with no groups in it.
      const size_t groups = CleanupResultsFile::load(*outcome.url).groups.size();
      EXPECT_EQ(model->duplicateReview() != nullptr, groups > 0) << "a search finding nothing leaves no review";
    } else {
      // The search stops with the list's own message; it never runs as if
      // nothing were protected.
      ASSERT_TRUE(outcome.error.has_value());
      EXPECT_EQ(outcome.error->kind(), Case::failed);
      EXPECT_THAT(outcome.error->text(), HasSubstr(*row.failure));
      EXPECT_EQ(tick.kind, Kind::failure);
      EXPECT_EQ(tick.text, outcome.error->text());
      EXPECT_EQ(model->duplicateReview(), before) << "a failed search leaves the review";
      EXPECT_FALSE(std::filesystem::exists(publicFile(CleanupResultsFile::duplicatesFileName)));
    }
    EXPECT_FALSE(model->analyzeStatus().has_value());
  }
}

TEST_F(VizFlowDuplicatesTest, GatesStoppingAndASnapshotWithoutFileIdentities) {
  makeModel();
  std::optional<VizRunOutcome> early;
  model->findDuplicates(volume, [&](VizRunOutcome answer) { early = answer; });
  // No events are pumped before this check, so a search without a snapshot must answer during the
  // call itself.
  ASSERT_TRUE(early && early->error);
  EXPECT_EQ(early->error->kind(), Case::noSnapshot);
  EXPECT_FALSE(model->canFindDuplicates(volume));

  scanToReady();
  EXPECT_TRUE(model->canFindDuplicates(volume));
  std::optional<VizRunOutcome> outcome;
  model->setDuplicateChooserOpen(true);
  model->findDuplicates(volume, [&](VizRunOutcome answer) { outcome = answer; });
  // The status, the chat row and the closed chooser are all checked before any events are pumped,
  // so the model must set them as the search starts.
  EXPECT_EQ(model->analyzeStatus(), std::optional<std::string>("Finding duplicates\u2026"));
  EXPECT_EQ(ticker(), "Searching for duplicate files\u2026");
  EXPECT_FALSE(model->duplicateChooserOpen());
  // Cancelling doesn't answer on the spot. The callback arrives later with the cancelled error,
  // and the chat row turns into a plain stop message.
  model->cancelAnalyzeWork();
  ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
  ASSERT_TRUE(outcome->error);
  EXPECT_EQ(outcome->error->kind(), Case::cancelled);
  EXPECT_EQ(ticker(), "Duplicate search stopped.");
  EXPECT_EQ(model->duplicateReview(), nullptr);
  EXPECT_FALSE(model->analyzeStatus().has_value());

  // A snapshot written without file identities asks for a rescan.
  {
    // The inner scope closes this writable store before the search opens the same snapshot.
    SnapshotStore store(model->environment().snapshotPath, /*readOnly=*/false);
    store.setMeta(SnapshotStore::fileIdentityKey, "0");
  }
  const VizRunOutcome old = findDuplicates();
  const std::string rescan = "This snapshot predates duplicate search — rescan first.";
  ASSERT_TRUE(old.error);
  // Compares the whole error, kind and text together, so an old snapshot must be reported as an
  // ordinary failure and not as a missing snapshot.
  EXPECT_EQ(*old.error, VizAnalyzeError::failed(rescan));
  EXPECT_EQ(ticker(), rescan);
  EXPECT_EQ(model->analyzeChat().front().kind, Kind::failure);
}

}  // namespace
}  // namespace tw
