/*
 * Checks how edits to the exclusions file are loaded, changed, saved and announced, each test in
 * its own scratch home. An edit is a function that alters the list in place; it is queued, and its
 * outcome comes back through the main executor, which the tests must drain. Outcomes,
 * notifications and the file on disk are compared with each other, so that a change is reported
 * exactly when it was saved. The last tests cover a corrupt file and edits started from several
 * threads.
 */
#include "App/Results/ExclusionsFile.hpp"

#include <gtest/gtest.h>

#include <QObject>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "App/Support/AppNotifications.hpp"
#include "App/Results/ResultsRig.hpp"
#include "Support/FileText.hpp"

namespace tw::testing {
namespace {

// Counts the exclusions-changed notifications while it lives.
class ChangeCounter final {
 public:
  // The handler captures this object's address, so a counter has to stay where it was built.
  ChangeCounter() {
    connection_ = QObject::connect(&AppNotifications::shared(), &AppNotifications::posted,
                                   [this](const QString& name, const QVariant&) {
                                     if (name == AppNotifications::twExclusionsChanged) ++count;
                                   });
  }
  // Without this, a later notification would write to a counter that no longer exists.
  ~ChangeCounter() { QObject::disconnect(connection_); }
  int count = 0;

 private:
  QMetaObject::Connection connection_;
};


// Starts `changes` one after another from this thread and waits for all.
std::vector<ExclusionsFile::Outcome> mutateAll(ResultsRig& rig, const std::vector<ExclusionsFile::Change>& changes) {
  // Each callback shares ownership of the results, so an answer arriving after the wait has given
  // up still has somewhere to go.
  auto got = std::make_shared<std::vector<ExclusionsFile::Outcome>>();
  // Borrows the rig's executor: the empty deleter keeps the last shared pointer from destroying
  // it.
  auto main = std::shared_ptr<MainExecutor>(&rig.main(), [](MainExecutor*) {});
  for (const ExclusionsFile::Change& change : changes) {
    ExclusionsFile::mutate(
        rig.snapshotPath(), change, [got](ExclusionsFile::Outcome outcome) { got->push_back(std::move(outcome)); },
        main);
  }
  // An ASSERT cannot be used in a function that returns a value, so on a timeout the list comes
  // back short. Callers check its size before indexing.
  EXPECT_TRUE(drainUntil(rig.main(), [&] { return got->size() == changes.size(); }));
  return *got;
}

// The path is captured by value because the edit runs after this function has returned. It appends
// without looking for duplicates.
ExclusionsFile::Change pin(const std::string& path) {
  return [path](ExclusionList& list) { list.pinnedPaths.push_back(path); };
}

TEST(ExclusionsFile, EditsLoadChangeAndSaveOnlyWhatChanged) {
  struct Case {
    const char* name;
    std::optional<std::string> fileBefore;  // none: no file yet
    ExclusionsFile::Change change;
    bool changed;
    ExclusionList expected;
  };
  // Kept as exact text because the case that changes nothing compares the file byte for byte
  // afterwards.
  const std::string seededPlusPin = "{\n  \"nameWords\": [\n    \"lite\"\n  ],\n  \"pinnedPaths\": [\n    \"/a\"\n  ]\n}\n";
  const std::vector<Case> cases{
      {"no file starts from the seeded list", std::nullopt, pin("/a"), true, {{"lite"}, {"/a"}}},
      {"an added word is saved", seededPlusPin, [](ExclusionList& l) { l.nameWords.push_back("beta"); }, true,
       {{"lite", "beta"}, {"/a"}}},
      {"no change writes nothing", seededPlusPin, [](ExclusionList&) {}, false, {{"lite"}, {"/a"}}},
      {"a reorder is a change", "{\"nameWords\":[\"x\",\"y\"],\"pinnedPaths\":[]}",
       [](ExclusionList& l) { std::swap(l.nameWords[0], l.nameWords[1]); }, true, {{"y", "x"}, {}}},
  };
  // A new rig for each case gives it an empty data folder, so no case sees the file another one
  // saved.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResultsRig rig;
    if (c.fileBefore) writeText(rig.exclusionsPath(), *c.fileBefore);
    ChangeCounter counter;
    const auto outcomes = mutateAll(rig, {c.change});
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_TRUE(outcomes[0].list) << outcomes[0].error;
    EXPECT_EQ(*outcomes[0].list, c.expected);
    EXPECT_EQ(outcomes[0].changed, c.changed);
    // One notification for a saved change and none otherwise; it must have been posted by the time
    // the outcome is answered.
    EXPECT_EQ(counter.count, c.changed ? 1 : 0);
    if (c.changed) {
      EXPECT_EQ(ExclusionStore::load(rig.snapshotPath()), c.expected);
    } else if (c.fileBefore) {
      EXPECT_EQ(readText(rig.exclusionsPath()), *c.fileBefore);
    }
  }
}

TEST(ExclusionsFile, AnEditBeforeTheFirstScanMakesTheDataFolder) {
  ResultsRig rig;
  // The rig's constructor made this folder, so it is taken away again to make the edit create it.
  std::filesystem::remove_all(rig.dataFolder());
  const auto outcomes = mutateAll(rig, {pin("/a")});
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_TRUE(outcomes[0].list) << outcomes[0].error;
  EXPECT_EQ(ExclusionStore::load(rig.snapshotPath()).pinnedPaths, std::vector<std::string>{"/a"});
}

TEST(ExclusionsFile, CorruptFileFailsEveryEditAndIsNeverOverwritten) {
  ResultsRig rig;
  const std::string corrupt = "{\"nameWords\": 3}";
  writeText(rig.exclusionsPath(), corrupt);
  ChangeCounter counter;
  // Two edits rather than one show that a failure does not block the queue: the second is still
  // run and answered.
  const auto outcomes = mutateAll(rig, {pin("/a"), pin("/b")});
  ASSERT_EQ(outcomes.size(), 2u);
  for (const auto& outcome : outcomes) {
    EXPECT_FALSE(outcome.list);
    EXPECT_FALSE(outcome.changed);
    EXPECT_NE(outcome.error.find("corrupt"), std::string::npos) << outcome.error;
    // The outcome carries the original exception beside its text; rethrowing it is how its type
    // can be checked.
    EXPECT_THROW(std::rethrow_exception(outcome.failure), ExclusionStoreError);
  }
  EXPECT_EQ(counter.count, 0);
  EXPECT_EQ(readText(rig.exclusionsPath()), corrupt);
}

TEST(ExclusionsFile, EditsRunOneAfterAnotherEachOnThePreviousResult) {
  ResultsRig rig;
  ChangeCounter counter;
  // Queued from one thread: applied and answered in that order.
  const auto outcomes = mutateAll(rig, {pin("/1"), pin("/2"), pin("/3")});
  ASSERT_EQ(outcomes.size(), 3u);
  // Each outcome holds the list as it stood after its own edit, not the final one, so the lengths
  // grow 1, 2, 3.
  EXPECT_EQ(outcomes[0].list->pinnedPaths, (std::vector<std::string>{"/1"}));
  EXPECT_EQ(outcomes[1].list->pinnedPaths, (std::vector<std::string>{"/1", "/2"}));
  EXPECT_EQ(outcomes[2].list->pinnedPaths, (std::vector<std::string>{"/1", "/2", "/3"}));
  EXPECT_EQ(counter.count, 3);

  // Started at once from several threads (the settings window and the
  // results panel): none is lost.
  auto main = std::shared_ptr<MainExecutor>(&rig.main(), [](MainExecutor*) {});
  auto answered = std::make_shared<std::atomic<int>>(0);
  std::vector<std::thread> callers;
  // The loop variable is captured by value, since it moves on while the threads run. The other
  // captures may be references because all threads are joined before the test ends.
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&, i] {
      ExclusionsFile::mutate(
          rig.snapshotPath(), [i](ExclusionList& list) { list.nameWords.push_back("w" + std::to_string(i)); },
          [answered](ExclusionsFile::Outcome) { ++*answered; }, main);
    });
  }
  // Joining only proves that the edits were handed over. Their answers still need the drain below.
  for (std::thread& caller : callers) caller.join();
  ASSERT_TRUE(drainUntil(rig.main(), [&] { return answered->load() == 8; }));
  const ExclusionList saved = ExclusionStore::load(rig.snapshotPath());
  // Two edits working from the same old list would lose a word and leave fewer than 9. The threads
  // may queue in any order, so the words are searched for rather than compared in sequence.
  EXPECT_EQ(saved.nameWords.size(), 9u);  // "lite" and the eight words
  for (int i = 0; i < 8; ++i) {
    EXPECT_NE(std::find(saved.nameWords.begin(), saved.nameWords.end(), "w" + std::to_string(i)),
              saved.nameWords.end());
  }
  // The pins saved in the first half survive, as every edit rewrites the list it loaded and not a
  // new one.
  EXPECT_EQ(saved.pinnedPaths.size(), 3u);
}

}  // namespace
}  // namespace tw::testing
