// The results panel: heading, tier chips, staging links, the lazily built
// list with its bar scale, the footers and the exclusion alert.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <initializer_list>

#include "App/Results/CleanupViewModel.hpp"
#include "App/Results/VizRejectedFooter.hpp"
#include "App/Results/VizResultGroupRow.hpp"
#include "App/Results/VizResultsPanel.hpp"
#include "App/Results/VizResultsPanelParts.hpp"
#include "App/Results/VizResultsPanelRig.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Widgets/RollingNumberText.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "Support/FileText.hpp"

namespace tw::testing {
namespace {

// The chip texts in the order the panel returns them. A text holds both the tier's name and its
// count, as in "safe 2", so one comparison checks which chips exist, their order and their counts.
std::vector<QString> chipTexts(const VizResultsPanel& panel) {
  std::vector<QString> out;
  for (const VizResultsButton* chip : panel.chips()) out.push_back(chip->text());
  return out;
}

// The labels of the rows built so far, top to bottom. The list is built lazily, so in a long plan
// this can be shorter than the groups listed.
std::vector<std::string> rowLabels(const VizResultsPanel& panel) {
  std::vector<std::string> out;
  for (const VizResultGroupRow* row : panel.groupRows()) out.push_back(row->group().label);
  return out;
}

// Five groups over three tiers, largest first: S1 5 KB, R1 4 KB, S2 3 KB,
// R2 2 KB (safe, regenerable), C1 1 KB (check-first).
std::vector<CleanupResults::Group> fiveGroups(ResultsRig& files) {
  // A group made without a tier argument counts as safe. The sizes sum to 15,000 bytes, and each
  // group has one file of its own under "map/", so they all lie on the map.
  return {files.group("S1", {{"map/s1", 5000}}), files.group("R1", {{"map/r1", 4000}}, "regenerable"),
          files.group("S2", {{"map/s2", 3000}}), files.group("R2", {{"map/r2", 2000}}, "regenerable"),
          files.group("C1", {{"map/c1", 1000}}, "check-first")};
}

// The plan has no groups but one rejected one, so the list and the footers are checked
// independently of each other. Clicking both staging links also checks that they cope with an
// empty list.
TEST(VizResultsPanel, AnEmptyPlanShowsNothingReclaimableOneChipAndStillItsFooters) {
  ViewsRig rig;
  ASSERT_TRUE(rig.open({}, {{"Everything", "outside the scan root"}}));
  VizResultsPanel panel(rig.session(), nullptr, rig.rowEnvironment());
  EXPECT_EQ(panel.totalText()->text(), "0 B reclaimable");
  EXPECT_EQ(chipTexts(panel), std::vector<QString>{"all 0"});
  // An empty tier stands for the "all" chip, here and in chip() and tierFilter().
  EXPECT_TRUE(panel.chipActive(std::nullopt));
  EXPECT_TRUE(panel.groupRows().empty());
  panel.stageAllLink()->click();
  panel.unstageAllLink()->click();
  EXPECT_TRUE(rig.session().stagedGroups().empty());
  EXPECT_EQ(panel.stageAllLink()->toolTip(), "Stage every group listed below");
  EXPECT_EQ(panel.unstageAllLink()->toolTip(), "Unstage every group listed below");
  ASSERT_NE(panel.rejectedFooter(), nullptr);
  EXPECT_TRUE(panel.footerShown());
  // The question goes to the parent because hiding a parent does not make its child's own
  // isHidden() true. isVisible() would not tell either, since the panel is not shown in this test.
  EXPECT_TRUE(panel.unmappedLabel()->parentWidget()->isHidden());
  EXPECT_TRUE(panel.dateLabel()->text().startsWith("analyzed ")) << panel.dateLabel()->text().toStdString();
}

// Walks one panel through a series of filters and staging clicks, each step starting from the
// state the last one left, so the order of the clicks matters.
TEST(VizResultsPanel, TierChipsFilterTheListAndTheLinksStageOnlyWhatIsListed) {
  ViewsRig rig;
  ASSERT_TRUE(rig.open(fiveGroups(rig.files())));
  VizResultsPanel panel(rig.session(), nullptr, rig.rowEnvironment());
  VizResultsSession& s = rig.session();
  EXPECT_EQ(panel.totalText()->text(), "15.0 KB reclaimable");
  EXPECT_EQ(chipTexts(panel), (std::vector<QString>{"all 5", "safe 2", "regenerable 2", "check first 1"}));
  EXPECT_EQ(rowLabels(panel), (std::vector<std::string>{"S1", "R1", "S2", "R2", "C1"}));
  // Opening the plan stages S1, S2, R1 and R2 by itself; only C1 is left out.
  EXPECT_EQ(s.stagedGroups().size(), 4u) << "check-first waits for the user";

  panel.chip(SafetyTier::regenerable)->click();
  EXPECT_EQ(s.tierFilter(), SafetyTier::regenerable);
  EXPECT_EQ(rowLabels(panel), (std::vector<std::string>{"R1", "R2"}));
  EXPECT_TRUE(panel.chipActive(SafetyTier::regenerable));
  EXPECT_FALSE(panel.chipActive(std::nullopt));
  EXPECT_EQ(chipTexts(panel), (std::vector<QString>{"all 5", "safe 2", "regenerable 2", "check first 1"}))
      << "counts are of the whole plan";
  // The largest listed group sets the full bar: R1 is 4000 / 4000 = 1.0 and R2 is 2000 / 4000 =
  // 0.5. Against the whole plan R1 would be 4000 / 5000 = 0.8.
  EXPECT_DOUBLE_EQ(panel.row(rig.group("R1").id())->shownBarFraction(), 1.0) << "the bar scale is the listed groups'";
  EXPECT_DOUBLE_EQ(panel.row(rig.group("R2").id())->shownBarFraction(), 0.5);

  panel.unstageAllLink()->click();
  EXPECT_EQ(s.stagedGroups(), (std::set<std::string>{rig.group("S1").id(), rig.group("S2").id()}))
      << "\"none\" unstages only the listed groups";
  // With the filter still on regenerable this adds R1 and R2 back to S1 and S2. C1 is not listed,
  // so the count is 4 and not 5.
  panel.stageAllLink()->click();
  EXPECT_EQ(s.stagedGroups().size(), 4u);

  panel.chip(SafetyTier::regenerable)->click();  // the active chip again clears the filter
  EXPECT_EQ(s.tierFilter(), std::nullopt);
  EXPECT_EQ(panel.groupRows().size(), 5u);

  panel.chip(SafetyTier::checkFirst)->click();
  panel.stageAllLink()->click();
  EXPECT_EQ(s.stagedGroups().count(rig.group("C1").id()), 1u) << "\"stage all\" stages check-first groups too";
  panel.chip(std::nullopt)->click();
  EXPECT_EQ(s.tierFilter(), std::nullopt);
}

TEST(VizResultsPanel, WhenTheFilteredTiersLastGroupIsCleanedItsChipGoesAndTheFilterStays) {
  ViewsRig rig;
  ASSERT_TRUE(rig.open(fiveGroups(rig.files())));
  VizResultsPanel panel(rig.session(), nullptr, rig.rowEnvironment());
  VizResultsSession& s = rig.session();
  // The order matters: everything is unstaged while all five groups are listed, and only then does
  // the filter narrow "stage all" to C1. Filtering first would leave the safe and regenerable
  // groups staged, and the run would clean them too.
  panel.unstageAllLink()->click();
  panel.chip(SafetyTier::checkFirst)->click();
  panel.stageAllLink()->click();
  ASSERT_EQ(s.stagedGroups(), std::set<std::string>{rig.group("C1").id()});

  // A fatal assertion inside cleanNow() ends only that helper, not this test, so the state is
  // asserted again on the next line before anything is read from the panel.
  rig.cleanNow();
  ASSERT_EQ(s.cleanState().kind, VizResultsSession::CleanState::Kind::done);
  EXPECT_EQ(s.tierFilter(), SafetyTier::checkFirst);
  EXPECT_EQ(chipTexts(panel), (std::vector<QString>{"all 4", "safe 2", "regenerable 2"}));
  EXPECT_TRUE(panel.groupRows().empty());
  // These are the three chips still there. Check-first is not asked about, as its chip went with
  // its last group although the filter still names it.
  for (std::optional<SafetyTier> tier : {std::optional<SafetyTier>(), std::optional(SafetyTier::safe),
                                         std::optional(SafetyTier::regenerable)}) {
    EXPECT_FALSE(panel.chipActive(tier)) << "no chip is active";
  }
  panel.chip(std::nullopt)->click();
  EXPECT_EQ(panel.groupRows().size(), 4u);
  // C1's 1000 bytes are gone from the 15,000.
  EXPECT_EQ(panel.totalText()->text(), "14.0 KB reclaimable");
}

TEST(VizResultsPanel, TheFootersShowOnlyWhileTheirConditionsHold) {
  {
    // The inner scope destroys the first panel and its rig before the second rig is built. Its
    // only file is under "map/" and no group is rejected, so neither footer has a reason to show.
    ViewsRig rig;
    ASSERT_TRUE(rig.open({rig.files().group("On map", {{"map/a", 10}})}));
    VizResultsPanel panel(rig.session(), nullptr, rig.rowEnvironment());
    EXPECT_EQ(rig.session().unmappedBytes(), 0);
    EXPECT_FALSE(panel.footerShown());
    EXPECT_EQ(panel.rejectedFooter(), nullptr);
  }
  ViewsRig rig;
  // The path does not begin with the map's folder, so mapPlan() makes no node for it and its
  // single byte counts as unmapped. The rejected group brings up the second footer in the same
  // panel.
  ASSERT_TRUE(rig.open({rig.files().group("Off map", {{"elsewhere/one.bin", 1}})}, {{"Drop /", "the volume root"}}));
  VizResultsPanel panel(rig.session(), nullptr, rig.rowEnvironment());
  EXPECT_EQ(rig.session().unmappedBytes(), 1);
  EXPECT_FALSE(panel.unmappedLabel()->parentWidget()->isHidden());
  EXPECT_EQ(panel.unmappedLabel()->text(),
            "1 B of the plan lies in folders too small to appear on the map \u2014 it is still cleaned with its group.");
  ASSERT_NE(panel.rejectedFooter(), nullptr);
  EXPECT_FALSE(panel.rejectedFooter()->isOpen());
}

TEST(VizResultsPanel, RowsAreBuiltAsTheListScrollsAndTheFootersFollowTheLastRow) {
  ViewsRig rig;
  std::vector<CleanupResults::Group> groups;
  for (int i = 0; i < 80; ++i) {
    // Sizes fall by one byte a group, from 1080 for G0 to 1001 for G79. No two are equal, so the
    // largest-first list has a single possible order, the order of the indices.
    groups.push_back(rig.files().group("G" + std::to_string(i), {{"map/g" + std::to_string(i), 1000 + 80 - i}}));
  }
  ASSERT_TRUE(rig.open(std::move(groups), {{"x", "y"}}));
  VizResultsPanel panel(rig.session(), nullptr, rig.rowEnvironment());
  // The panel needs a real size and must be shown, so that the list has a viewport to fill and
  // something to scroll. At 400 points high, 80 rows do not fit.
  panel.resize(360, 400);
  panel.show();
  QApplication::processEvents();
  const size_t first = panel.groupRows().size();
  EXPECT_GE(first, static_cast<size_t>(VizResultsPanel::kRowBatch));
  EXPECT_LT(first, 80u);
  EXPECT_FALSE(panel.footerShown()) << "the footers wait below rows not built yet";
  EXPECT_EQ(panel.groupRows().front()->group().label, "G0");

  // Each round scrolls to the current end and runs the events that let the panel add rows. The
  // maximum is read anew because it grows with the rows. The limit of 20 rounds makes a list that
  // stops growing fail the checks below instead of looping forever.
  for (int step = 0; step < 20 && panel.groupRows().size() < 80; ++step) {
    QScrollBar* bar = panel.scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum());
    QApplication::processEvents();
  }
  EXPECT_EQ(panel.groupRows().size(), 80u);
  EXPECT_TRUE(panel.footerShown());
  EXPECT_EQ(panel.groupRows().back()->group().label, "G79");
}

TEST(VizResultsPanel, BarsAreEmptyWhenNothingIsTicked) {
  ViewsRig rig;
  ASSERT_TRUE(rig.open({rig.files().group("A", {{"map/a", 700}}), rig.files().group("B", {{"map/b", 300}})}));
  VizResultsPanel panel(rig.session(), nullptr, rig.rowEnvironment());
  // Unticking A leaves B as the largest group, so B's bar goes from 300 / 700 to 300 / 300 = 1.0.
  // The bars follow the ticked bytes, not the sizes in the plan.
  rig.vm().setAllIncluded(false, rig.group("A"));
  EXPECT_DOUBLE_EQ(panel.row(rig.group("B").id())->shownBarFraction(), 1.0);
  rig.vm().setAllIncluded(false, rig.group("B"));
  // The groups are still listed, but the scale is now 0. The bars must come out as 0.0 and not as
  // the result of 0 / 0.
  EXPECT_EQ(VizResultsPanel::maxBytes(rig.session().filteredGroups(), rig.vm()), 0);
  for (const VizResultGroupRow* row : panel.groupRows()) EXPECT_DOUBLE_EQ(row->shownBarFraction(), 0.0);
  EXPECT_EQ(panel.totalText()->text(), "0 B reclaimable");
}

TEST(VizResultsPanel, AFailedExclusionRaisesTheAlertOnceAndOkClearsTheError) {
  ViewsRig rig;
  ASSERT_TRUE(rig.open({rig.files().group("A", {{"map/a", 700}, {"map/b", 300}})}));
  // Declared before the panel that gets its address, so it is destroyed after it.
  VizStageBridge bridge;
  VizResultsPanel panel(rig.session(), &bridge, rig.rowEnvironment());
  // An exclusions file that cannot be parsed makes the save fail. It is written after the plan was
  // opened, so opening is not affected.
  writeText(rig.files().exclusionsPath(), "not json");
  EXPECT_EQ(panel.exclusionAlert(), nullptr);

  rig.vm().excludeForever(rig.path("map/a"), rig.group("A"));
  // The failure is reported through the main queue, not by the call itself, so the queue is
  // drained until the error appears. The alert is looked up only after that.
  ASSERT_TRUE(drainUntil(rig.files().main(), [&] { return rig.vm().exclusionError().has_value(); }));
  QMessageBox* alert = panel.exclusionAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), "Exclusion not saved");
  EXPECT_EQ(alert->informativeText().toStdString(), *rig.vm().exclusionError());
  // 700 + 300 bytes less the 700 of "map/a": the failed save does not tick the item again.
  EXPECT_EQ(rig.vm().includedBytes(rig.group("A")), 300) << "the item stays unticked";

  alert->button(QMessageBox::Ok)->click();
  QApplication::processEvents();
  EXPECT_EQ(rig.vm().exclusionError(), std::nullopt);
  EXPECT_EQ(panel.exclusionAlert(), nullptr);

  // Uses the other item, since "map/a" is already unticked. The error was cleared above, so
  // waiting for it to have a value waits for the new failure and not the old one.
  rig.vm().excludeForever(rig.path("map/b"), rig.group("A"));
  ASSERT_TRUE(drainUntil(rig.files().main(), [&] { return rig.vm().exclusionError().has_value(); }));
  ASSERT_NE(panel.exclusionAlert(), nullptr) << "a later failure raises it again";
  EXPECT_NE(panel.exclusionAlert()->informativeText().indexOf("b"), -1);
  panel.exclusionAlert()->reject();  // Escape
  QApplication::processEvents();
  EXPECT_EQ(rig.vm().exclusionError(), std::nullopt);
}

// Group names stay readable in the narrowest column a window gives the
// panel (a tall 1100-point window leaves it some 225 points) as in a wide
// one: a short name shows whole (on two lines at most, the figures under
// it where they would leave it too little room), a longer one is cut with
// its whole name as its tooltip, and names that share a beginning keep in
// sight where they differ. The figures and the chevron stay whole.
TEST(VizResultsPanel, GroupNamesStayReadableAndApartInANarrowColumn) {
  // Declared first and so destroyed last: motion stays reduced for as long as the panel lives.
  ReducedMotion still;
  ViewsRig rig;
  const std::vector<std::string> shortNames = {"Old installers", "Tool caches", "node_modules folders",
                                               "pip download cache"};
  // These differ only in the digit before ".mov", so cutting off the end would make all three look
  // the same.
  const std::vector<std::string> copies = {"2 \u00D7 clip-2024-07-14-sunset-at-the-beach-0001.mov",
                                           "2 \u00D7 clip-2024-07-14-sunset-at-the-beach-0002.mov",
                                           "2 \u00D7 clip-2024-07-14-sunset-at-the-beach-0003.mov"};
  std::vector<CleanupResults::Group> groups;
  int n = 0;
  // The counter runs on across both lists, giving each group its own file and sizes from 9000 down
  // to 8400. The rows therefore keep this order, which the check of the copies by index relies on.
  for (const std::vector<std::string>* names : {&shortNames, &copies}) {
    for (const std::string& name : *names) {
      groups.push_back(rig.files().group(name, {{"map/g" + std::to_string(n), 9000 - 100 * n}}));
      ++n;
    }
  }
  groups[0].appEvidence = std::vector<AppUsageEvidence>{
      AppUsageEvidence("/opt/Old Installer", "Old Installer", static_cast<int64_t>(kRowsNow) - 400 * 86'400)};
  // Passed as a copy, not moved, because the size of the list is needed again below.
  ASSERT_TRUE(rig.open(groups));
  VizResultsPanel panel(rig.session(), nullptr, rig.rowEnvironment());
  for (const int width : {225, 360}) {
    SCOPED_TRACE(std::to_string(width) + " points wide");
    // The render hides the panel and hands it back to its old parent, so it has to be sized and
    // shown again before it can be measured.
    renderOnBackdrop(panel, QSize(width, 900), "panel-names-" + std::to_string(width));
    panel.resize(width, 900);
    panel.show();
    // Rows are built lazily, so the measuring waits until all seven exist.
    ASSERT_TRUE(pumpUntil([&] { return panel.groupRows().size() == groups.size(); }));
    // Handling a layout request can post another one for the parent widget. Several rounds let a
    // changed label height travel up through the nested layouts before widths and heights are
    // read.
    for (int depth = 0; depth < 6; ++depth) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    std::vector<QString> shownCopies;
    for (VizResultGroupRow* row : panel.groupRows()) {
      const QString label = QString::fromStdString(row->group().label);
      VizElidedText* text = row->labelText();
      SCOPED_TRACE(row->group().label + " shown as \"" + text->shownText().toStdString() + "\"");
      const QString shown = text->shownText();
      EXPECT_LE(shown.count(QLatin1Char('\n')), 1) << "more than two lines";
      EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "its lines do not fit";
      if (std::find(shortNames.begin(), shortNames.end(), row->group().label) != shortNames.end()) {
        // A line break may stand where the name has a space, so both are removed before comparing:
        // "Tool\ncaches" and "Tool caches" both become "Toolcaches". Any letter lost to a cut
        // still shows as a difference.
        EXPECT_EQ(QString(shown).remove(QLatin1Char('\n')).remove(QLatin1Char(' ')), QString(label).remove(QLatin1Char(' ')))
            << "a short name is cut";
        EXPECT_TRUE(text->toolTip().isEmpty());
      } else {
        shownCopies.push_back(shown);
        // A copy may fit whole in the wider column, so the tooltip is required only when the text
        // is cut.
        if (text->cut()) {
          EXPECT_EQ(text->toolTip(), label);
        }
      }
      for (QWidget* figure : std::initializer_list<QWidget*>{row->countLabel(), row->bytesText(), row->chevron()}) {
        EXPECT_GE(figure->width(), figure->sizeHint().width()) << "a figure is squeezed";
        // The figure's corner is mapped into the row's coordinates, as its own position is
        // relative to its direct parent, which need not be the row.
        const QRect at(figure->mapTo(row, QPoint(0, 0)), figure->size());
        EXPECT_TRUE(row->rect().contains(at)) << "a figure lies outside its row";
      }
    }
    ASSERT_EQ(shownCopies.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      // Looks for "0001.mov", "0002.mov" and "0003.mov" in turn, the part where each copy differs.
      EXPECT_NE(shownCopies[i].indexOf(QStringLiteral("000%1.mov").arg(i + 1)), -1)
          << "where the copies differ is cut away: " << shownCopies[i].toStdString();
    }
    panel.hide();
  }
}

// Where each name starts to differ from the name that shares the most of
// its beginning; a name that another holds whole (a copy of it, or one it
// begins) does not count as sharing.
TEST(VizElidedText, TellingStartsFallWhereANameLeavesItsNearestNeighbour) {
  // The starts run parallel to the texts. Each is the index of the first differing character, or
  // -1 where a name shares no beginning that counts.
  struct Case {
    const char* name;
    QStringList texts;
    std::vector<qsizetype> starts;
  };
  // In the second case "clip-01.mov" shares six characters with "clip-02.mov" but nine with
  // "clip-01.mkv", so its start is 9. In the third, "a.mov" skips its copy and "a.mov.part",
  // leaving "a.mp4" and 3, while "a.mov.part" itself shares all five characters of "a.mov".
  const Case cases[] = {
      {"none shared", {"caches", "logs", "Mail"}, {-1, -1, -1}},
      {"the longest of several", {"clip-01.mov", "clip-02.mov", "cat.jpg", "clip-01.mkv"}, {9, 6, 1, 9}},
      {"a copy and a name it begins", {"a.mov", "a.mov", "a.mov.part", "a.mp4"}, {3, 3, 5, 3}},
      {"empty names", {"", "", "x"}, {-1, -1, -1}},
      {"no names", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VizElidedText::tellingStarts(c.texts), c.starts);
  }
}

// Builds one panel with many states showing at once and keeps the picture to be looked at. The
// only thing checked is that an image came out.
TEST(VizResultsPanel, RendersThePlan) {
  ReducedMotion still;
  ViewsRig rig;
  // The files are written small; the plan tells larger sizes.
  const auto sized = [](CleanupResults::Group group, std::vector<int64_t> bytes) {
    // Sizes are matched to items by position, so there must not be more sizes than items. The
    // group is the lambda's own copy.
    for (size_t i = 0; i < bytes.size(); ++i) group.items[i].bytes = bytes[i];
    return group;
  };
  auto caches = sized(rig.files().group("App caches", {{"map/caches/a.cache", 10}, {"map/caches/b.cache", 10}}),
                      {412'000'000, 96'000'000});
  caches.rationale = "Caches the apps make again by themselves the next time they need them.";
  // Ages are counted back from the rig's fixed row clock, 40 and 400 days here, so the picture
  // does not change with the day it is made.
  caches.items[0].mtimeSec = static_cast<int64_t>(kRowsNow) - 40 * 86'400;
  caches.items[1].mtimeSec = static_cast<int64_t>(kRowsNow) - 400 * 86'400;
  caches.blockedByPathGuard = 2;
  caches.appEvidence = std::vector<AppUsageEvidence>{
      AppUsageEvidence("/Applications/Cacher.app", "Cacher", static_cast<int64_t>(kRowsNow) - 90 * 86'400)};
  auto builds = sized(rig.files().group("Build products", {{"map/builds/out.o", 10}}, "regenerable"), {188'000'000});
  auto photos = sized(rig.files().group("Old photo exports", {{"map/photos/old.jpg", 10}}, "check-first"), {64'000'000});
  // The only file outside "map/", so its 3,100,000 bytes bring up the unmapped footer.
  auto logs = sized(rig.files().group("Logs", {{"elsewhere/x.log", 10}}), {3'100'000});
  ASSERT_TRUE(rig.open({caches, builds, photos, logs}, {{"System caches", "inside a protected system folder"}}));
  VizStageBridge bridge;
  VizResultsPanel panel(rig.session(), &bridge, rig.rowEnvironment());
  // The group is expanded before its first item row is fetched below. The hover is set by hand, as
  // no pointer is over the panel.
  rig.session().toggleExpanded(rig.group("App caches").id());
  rig.session().select(rig.group("App caches").id());
  rig.vm().toggleExclusion(rig.group("App caches"), rig.path("map/caches/b.cache"));
  panel.rejectedFooter()->toggle();
  panel.row(rig.group("App caches").id())->itemRows().at(0)->setHovering(true);
  const QImage image = renderOnBackdrop(panel, QSize(360, 620), "panel");
  EXPECT_FALSE(image.isNull());
}

}  // namespace
}  // namespace tw::testing
