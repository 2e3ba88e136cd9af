#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/Analysis/DuplicatesRequest.hpp"
#include "App/Analysis/VizDuplicateChoicePanel.hpp"
#include "App/Flow/FlowRunsRig.hpp"
#include "App/Results/CleanupViewModel.hpp"
#include "App/Results/VizResultsSession.hpp"
#include "Support/SnapshotSql.hpp"
#include "TarnwickCore/Cleanup/ExclusionList.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {
namespace {

using ::testing::HasSubstr;
using testing::pumpUntil;
using Strategy = DuplicateReclaimStrategy;
using Paths = std::set<std::string>;

constexpr size_t kP = 1'258'291;  // 1.2 MiB
constexpr size_t kR = 1'572'864;  // 1.5 MiB
constexpr time_t kOld = 1'600'000'000;
constexpr time_t kNew = 1'700'000'000;

// Two sets of identical files: an older copy of each under a/, a newer
// one under b/ and under c/. Keeping the original or the oldest marks the
// newer copies; keeping the newest marks the two under a/.
class DuplicatesRequestTest : public testing::FlowRunsTest {
 public:
  DuplicatesRequestTest() {
    struct Copy {
      const char* path;
      size_t bytes;
      time_t modified;
    };
    for (const Copy& copy : {Copy{"a/p.bin", kP, kOld}, Copy{"b/p.bin", kP, kNew}, Copy{"a/r.bin", kR, kOld},
                             Copy{"c/r.bin", kR, kNew}}) {
      plant(copy.path, copy.bytes, copy.modified);
    }
  }

  const Paths newerCopies = {"b/p.bin", "c/r.bin"};
  const Paths olderCopies = {"a/p.bin", "a/r.bin"};

  // A search through the app's one road, until it has ended and, when it
  // wrote a plan, that plan is open.
  void request() {
    const std::shared_ptr<VizResultsSession> before = model->resultsSession();
    requestFindDuplicates(*model, volume);
    ASSERT_TRUE(model->analyzeStatus().has_value()) << "the search started";
    ASSERT_TRUE(pumpUntil([&] { return !model->analyzeStatus(); }));
    if (!model->analyzeError()) {
      ASSERT_TRUE(pumpUntil([&] { return model->resultsSession() != before; }));
    }
  }

  // The items the open plan marks for removal, below the volume.
  Paths marked() const {
    Paths out;
    const CleanupViewModel* review = model->resultsSession()->vm();
    for (const CleanupGroup& group : review->visibleGroups()) {
      for (const ResolvedItem& item : review->includedItems(group)) out.insert(item.path.substr(volume.size() + 1));
    }
    return out;
  }

  // The panel as the map screen builds it over the open plan.
  std::unique_ptr<VizDuplicateChoicePanel> openPanel() {
    const auto review = model->duplicateReview();
    const int sets = static_cast<int>(model->resultsSession()->review().visibleGroups().size());
    auto panel = std::make_unique<VizDuplicateChoicePanel>(*model, review, sets, review->strategy,
                                                           duplicatesRuleAutoApply(*preferences));
    panel->resize(panel->sizeHint());
    panel->show();
    panel->layout()->activate();
    return panel;
  }

  void pumpUntilSettled() {
    ASSERT_TRUE(pumpUntil([&] { return !model->duplicateResolveInFlight(); }));
  }
};

// A real click at a point of `target` (by default its centre).
void click(QWidget* target, std::optional<QPoint> at = std::nullopt) {
  ASSERT_NE(target, nullptr);
  const QPointF local = at.value_or(target->rect().center());
  const QPointF global = target->mapToGlobal(local);
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

TEST(VizDuplicateChoicePanelText, CountsSetsInTheMessage) {
  EXPECT_EQ(VizDuplicateChoicePanel::message(1),
            "Quillmoor found 1 set of the same file saved more than once. Pick one rule for all of them \u2014 "
            "nothing is deleted until you review the plan and confirm.");
  EXPECT_THAT(VizDuplicateChoicePanel::message(2).toStdString(), HasSubstr("found 2 sets of the same file"));
  EXPECT_THAT(VizDuplicateChoicePanel::message(0).toStdString(), HasSubstr("found 0 sets of"));
}

// Only the selected rule's radio and the "always" check when on are teal;
// clicks move the selection and toggle the check.
TEST(VizDuplicateChoicePanelLook, OnlyTheSelectedRowAndTheCheckedBoxAreTeal) {
  testing::ensureQtApp();
  testing::ScratchDir scratch;
  VizFlowModel model(testing::scratchFlowEnvironment(scratch));
  VizDuplicateChoicePanel panel(model, nullptr, 3, Strategy::oldest, false);
  panel.resize(panel.sizeHint());
  panel.show();
  panel.layout()->activate();
  EXPECT_EQ(panel.width(), VizDuplicateChoicePanel::kWidth);
  // Teal pixels in the glyph column at the left of a row.
  const auto teal = [](QAbstractButton* row) {
    const QImage image = row->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < std::min(24, image.width()); ++x) {
        const QColor c = image.pixelColor(x, y);
        count += c.alpha() > 200 && c.red() < 120 && c.green() > 150 && c.blue() > 170;
      }
    }
    return count > 8;
  };
  for (const Strategy picked : {Strategy::oldest, Strategy::reclone, Strategy::original}) {
    SCOPED_TRACE(std::string(rawValue(picked)));
    if (picked != Strategy::oldest) click(panel.optionRow(picked));
    EXPECT_EQ(panel.choice(), picked);
    for (const Strategy each : allDuplicateReclaimStrategies) {
      EXPECT_EQ(teal(panel.optionRow(each)), each == picked) << rawValue(each);
    }
  }
  EXPECT_FALSE(teal(panel.alwaysCheck()));
  click(panel.alwaysCheck());
  EXPECT_TRUE(panel.always());
  EXPECT_TRUE(teal(panel.alwaysCheck()));
}

// The saved rule plans the search; unless the user chose to apply it
// without asking, the choice panel opens over the plan.
TEST_F(DuplicatesRequestTest, ASearchOpensItsPlanAndAsksForTheRuleUnlessAutoApplyIsOn) {
  struct Row {
    std::optional<std::string> saved;
    bool autoApply;
    Strategy planned;
    Paths marked;
  };
  const std::vector<Row> rows = {
      {std::nullopt, false, Strategy::original, newerCopies},
      {"newest", false, Strategy::newest, olderCopies},
      {"Newest copy", false, Strategy::original, newerCopies},
      {"newest", true, Strategy::newest, olderCopies},
      {"oldest", true, Strategy::oldest, newerCopies},
  };
  scanToReady();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.saved.value_or("(nothing)") + (row.autoApply ? " auto" : " ask"));
    if (row.saved) {
      preferences->setString(kDuplicatesReclaimStrategyKey, *row.saved);
    } else {
      preferences->remove(kDuplicatesReclaimStrategyKey);
    }
    preferences->setBoolean(kDuplicatesRuleAutoApplyKey, row.autoApply);
    request();
    ASSERT_NE(model->resultsSession(), nullptr);
    ASSERT_NE(model->duplicateReview(), nullptr);
    EXPECT_EQ(model->duplicateReview()->strategy, row.planned);
    EXPECT_EQ(marked(), row.marked);
    EXPECT_EQ(model->duplicateChooserOpen(), !row.autoApply);
    EXPECT_FALSE(model->analyzeError().has_value());
    model->setDuplicateChooserOpen(false);
  }
}

// The panel counts the sets of the plan it opens over.
TEST_F(DuplicatesRequestTest, ThePanelSaysHowManySetsTheSearchFound) {
  struct Row {
    const char* exclusions;  // pinned folder below the volume, or none
    const char* found;
  };
  const std::vector<Row> rows = {{nullptr, "found 2 sets of"}, {"c", "found 1 set of"}};
  scanToReady();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.found);
    if (row.exclusions) {
      std::ofstream(ExclusionStore::url(model->environment().snapshotPath), std::ios::trunc)
          << R"({"nameWords":[],"pinnedPaths":[")" + volume + "/" + row.exclusions + R"("]})";
    }
    request();
    ASSERT_TRUE(model->duplicateChooserOpen());
    const auto panel = openPanel();
    QString shown;
    for (const QLabel* label : panel->findChildren<QLabel*>()) {
      if (label->text().startsWith(QStringLiteral("Quillmoor found"))) shown = label->text();
    }
    EXPECT_THAT(shown.toStdString(), HasSubstr(row.found));
  }
}

// Picks stay in the panel until Apply; Cancel (or Escape) closes it and
// the plan, the saved rule and the "always" choice stay as they were.
TEST_F(DuplicatesRequestTest, CancelAndEscapeCloseThePanelAndChangeNothing) {
  scanToReady();
  request();
  const std::shared_ptr<VizResultsSession> session = model->resultsSession();
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "escape" : "cancel");
    model->setDuplicateChooserOpen(true);
    const auto panel = openPanel();
    click(panel->optionRow(Strategy::newest));
    click(panel->alwaysCheck());
    EXPECT_EQ(panel->choice(), Strategy::newest);
    EXPECT_TRUE(panel->always());
    if (escape) {
      QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(panel.get(), &key);
    } else {
      click(panel->cancelButton());
    }
    EXPECT_FALSE(model->duplicateChooserOpen());
    testing::pumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(model->resultsSession(), session);
    EXPECT_EQ(model->duplicateReview()->strategy, Strategy::original);
    EXPECT_EQ(marked(), newerCopies);
    EXPECT_FALSE(preferences->string(kDuplicatesReclaimStrategyKey).has_value());
    EXPECT_FALSE(preferences->boolean(kDuplicatesRuleAutoApplyKey).has_value());
    EXPECT_EQ(undo.count(), 0);
  }
}

// The rows take clicks anywhere in their rectangle, their texts included;
// Apply closes the panel at once and re-plans after; one undo brings the
// old rule and plan back.
TEST_F(DuplicatesRequestTest, ApplyingANewRuleReplansAndOneUndoBringsTheOldPlanBack) {
  scanToReady();
  request();
  const auto panel = openPanel();
  EXPECT_EQ(panel->choice(), Strategy::original);
  EXPECT_FALSE(panel->always());
  QAbstractButton* newest = panel->optionRow(Strategy::newest);
  click(newest, QPoint(newest->width() - 4, newest->height() - 3));  // on the explanation's last line
  EXPECT_EQ(panel->choice(), Strategy::newest);
  click(panel->optionRow(Strategy::reclone));
  click(panel->optionRow(Strategy::newest));
  EXPECT_EQ(panel->choice(), Strategy::newest);
  EXPECT_EQ(model->duplicateReview()->strategy, Strategy::original) << "a pick applies nothing";

  click(panel->applyButton());
  EXPECT_FALSE(model->duplicateChooserOpen()) << "closed before the re-planning";
  EXPECT_FALSE(preferences->string(kDuplicatesReclaimStrategyKey).has_value()) << "applied on the next turn";
  ASSERT_TRUE(pumpUntil([&] { return model->duplicateReview()->strategy == Strategy::newest; }));
  pumpUntilSettled();
  EXPECT_EQ(marked(), olderCopies);
  EXPECT_EQ(preferences->string(kDuplicatesReclaimStrategyKey), std::optional<std::string>("newest"));
  EXPECT_EQ(preferences->boolean(kDuplicatesRuleAutoApplyKey), std::optional<bool>(false));
  ASSERT_EQ(undo.count(), 1);
  EXPECT_EQ(undo.topName(), std::optional<std::string>("Duplicates Choice"));

  ASSERT_TRUE(undo.undo());
  ASSERT_TRUE(pumpUntil([&] { return model->duplicateReview()->strategy == Strategy::original; }));
  pumpUntilSettled();
  EXPECT_EQ(marked(), newerCopies);
  EXPECT_EQ(preferences->string(kDuplicatesReclaimStrategyKey), std::optional<std::string>("original"));
  EXPECT_EQ(undo.count(), 0);
}

// The same rule with "always" changed (by the check, Return applies):
// both are stored, the plan is not re-made and there is nothing to undo.
TEST_F(DuplicatesRequestTest, ApplyingTheSameRuleStoresAlwaysWithoutReplanning) {
  scanToReady();
  request();
  const std::shared_ptr<VizResultsSession> session = model->resultsSession();
  const auto panel = openPanel();
  click(panel->alwaysCheck());
  EXPECT_TRUE(panel->always());
  QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(panel.get(), &key);
  EXPECT_FALSE(model->duplicateChooserOpen());
  ASSERT_TRUE(pumpUntil([&] { return preferences->boolean(kDuplicatesRuleAutoApplyKey).has_value(); }));
  pumpUntilSettled();
  EXPECT_EQ(preferences->boolean(kDuplicatesRuleAutoApplyKey), std::optional<bool>(true));
  EXPECT_EQ(preferences->string(kDuplicatesReclaimStrategyKey), std::optional<std::string>("original"));
  EXPECT_EQ(model->resultsSession(), session);
  EXPECT_EQ(marked(), newerCopies);
  EXPECT_EQ(undo.count(), 0);
}

// What reaches the "Couldn't analyze" alert when a search gives no plan.
TEST_F(DuplicatesRequestTest, SearchFailuresReachTheAlertAndStopsStaySilent) {
  struct Row {
    const char* name;
    std::function<void(DuplicatesRequestTest&)> arrange;  // before the request
    bool stop;                                              // the user stops the search at once
    std::optional<std::string> alert;                       // exact text, or a part of it (failed)
    bool exact;
  };
  const std::string noSnapshot = "No snapshot for this scan \u2014 scan again to search for duplicates.";
  const std::vector<Row> rows = {
      {"stopped", nullptr, true, std::nullopt, true},
      {"unreadable exclusions",
       [](DuplicatesRequestTest& t) {
         std::ofstream(ExclusionStore::url(t.model->environment().snapshotPath), std::ios::trunc) << "{oops";
       },
       false, "exclusions.json", false},
      {"plan cannot be saved",
       [](DuplicatesRequestTest& t) {
         std::filesystem::create_directories(t.scratch / "home");
         std::ofstream(t.scratch / "home/Public") << "a file where the folder goes";
       },
       false, "home/Public", false},
      {"snapshot without its root",
       [](DuplicatesRequestTest& t) {
         SnapshotStore store(t.model->environment().snapshotPath, /*readOnly=*/false);
         testing::scalar(store, "DELETE FROM meta WHERE key = 'scan_root'");
       },
       false, noSnapshot, true},
      {"snapshot removed",
       [](DuplicatesRequestTest& t) { std::filesystem::remove(t.model->environment().snapshotPath); }, false,
       noSnapshot, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    model.reset();
    std::filesystem::remove_all(scratch / "data");
    std::filesystem::remove_all(scratch / "home/Public");
    scanToReady();
    if (row.arrange) row.arrange(*this);
    requestFindDuplicates(*model, volume);
    if (row.stop) model->cancelAnalyzeWork();
    ASSERT_TRUE(pumpUntil([&] { return !model->analyzeStatus(); }));
    testing::pumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(model->resultsSession(), nullptr);
    EXPECT_FALSE(model->duplicateChooserOpen());
    if (!row.alert) {
      EXPECT_FALSE(model->analyzeError().has_value());
    } else if (row.exact) {
      EXPECT_EQ(model->analyzeError(), row.alert);
    } else {
      ASSERT_TRUE(model->analyzeError().has_value());
      EXPECT_THAT(*model->analyzeError(), HasSubstr(*row.alert));
    }
  }
}

// Busy and cancelled ends are silent; a request while a search runs, or
// before the snapshot is ready, starts nothing.
TEST_F(DuplicatesRequestTest, SilentEndsAndRequestsThatCannotStart) {
  EXPECT_EQ(duplicatesAlertText({std::nullopt, VizAnalyzeError::busy(), std::nullopt}), std::nullopt);
  EXPECT_EQ(duplicatesAlertText({std::nullopt, VizAnalyzeError::cancelled(), std::nullopt}), std::nullopt);
  EXPECT_EQ(duplicatesAlertText({std::string("/x"), std::nullopt, std::nullopt}), std::nullopt);
  EXPECT_EQ(duplicatesAlertText({std::nullopt, VizAnalyzeError::failed("disk on fire"), std::nullopt}),
            std::optional<std::string>("disk on fire"));

  makeModel();
  requestFindDuplicates(*model, volume);
  EXPECT_FALSE(model->analyzeStatus().has_value()) << "no snapshot yet";
  EXPECT_FALSE(model->analyzeError().has_value());

  scanToReady();
  requestFindDuplicates(*model, volume);
  ASSERT_TRUE(model->analyzeStatus().has_value());
  const std::vector<AnalyzeChatRow> feed = model->analyzeChat();
  requestFindDuplicates(*model, volume);
  EXPECT_EQ(model->analyzeChat().front().id, feed.front().id) << "the second request started no run";
  model->cancelAnalyzeWork();
  ASSERT_TRUE(pumpUntil([&] { return !model->analyzeStatus(); }));
  EXPECT_FALSE(model->analyzeError().has_value());
}

}  // namespace
}  // namespace tw
