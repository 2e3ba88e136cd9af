// The group and item rows of the results panel: what they show of the
// session and the review model, and what their controls write back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QEnterEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>

#include <algorithm>

#include "App/Platform/FinderGetInfo.hpp"
#include "App/Platform/InfoWindows.hpp"
#include "App/Platform/ItemInfoDialog.hpp"
#include "App/Results/CleanupViewModel.hpp"
#include "App/Results/VizPlanCheckbox.hpp"
#include "App/Results/VizResultGroupRow.hpp"
#include "App/Results/VizResultItemRow.hpp"
#include "App/Results/VizResultsPanel.hpp"
#include "App/Results/VizResultsPanelParts.hpp"
#include "App/Results/VizResultsPanelRig.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Widgets/RollingNumberText.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "Support/FileText.hpp"

namespace tw::testing {
namespace {

// Tests what group and item rows show and what their controls change. The static helpers for ages,
// names and badges are called directly with fixed times. The widget tests open groups in a
// ViewsRig, build a VizResultsPanel on its session, and then click or send events to the rows and
// read the result from the session, the review model, the stage bridge or the rig's records. Item
// rows exist only while their group is expanded, so those tests press the chevron first.
constexpr int64_t kDay = 86'400;

TEST(VizResultItemRow, AgesCountDaysThenThirtyDayMonthsThenYears) {
  // A fixed present, so that the expected ages do not depend on when the test runs.
  const double now = 1'700'000'000;
  const auto ago = [&](int64_t seconds) { return std::optional<int64_t>(static_cast<int64_t>(now) - seconds); };
  struct Case {
    std::optional<int64_t> mtime;
    std::optional<std::string> shown;
  };
  // Times that are missing, zero or negative give no age, and a future one counts as today. Days
  // run up to 59, then months of 30 days (364 / 30 gives 12), then from 365 days years with one
  // decimal (400 / 365 = 1.096, shown as 1.1). The rows one second short of a limit check that the
  // unit changes exactly there.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {0, std::nullopt},
      {-5, std::nullopt},
      {ago(0), "today"},
      {ago(kDay - 1), "today"},
      {std::optional<int64_t>(static_cast<int64_t>(now) + 3 * kDay), "today"},  // in the future
      {ago(kDay), "1 d"},
      {ago(59 * kDay), "59 d"},
      {ago(60 * kDay - 1), "59 d"},
      {ago(60 * kDay), "2 mo"},
      {ago(364 * kDay), "12 mo"},
      {ago(365 * kDay - 1), "12 mo"},
      {ago(365 * kDay), "1.0 y"},
      {ago(400 * kDay), "1.1 y"},
  };
  for (const Case& c : cases) {
    // The -1 only marks a missing time in the failure message.
    EXPECT_EQ(VizResultItemRow::ageString(c.mtime, now), c.shown) << (c.mtime ? *c.mtime : -1);
  }
}

// Items of one name show as many of their folders as tell them apart.
TEST(VizResultItemRow, NamesakesShowTheFoldersThatTellThemApart) {
  // Only the paths matter to the names, so the other fields are the same for every item.
  const auto names = [](std::vector<std::string> paths) {
    std::vector<ResolvedItem> items;
    for (std::string& path : paths) items.push_back({std::move(path), 1, false, std::nullopt});
    return VizResultItemRow::shownNames(items);
  };
  // A folder is added only where names clash, so other.bin stays bare.
  EXPECT_EQ(names({"/r/a/dup.bin", "/r/b/dup.bin", "/r/a/other.bin"}),
            (std::vector<std::string>{"a/dup.bin", "b/dup.bin", "other.bin"}));
  // The depth is chosen for each item. The first two still clash as "same/f" and need one more
  // folder, while the third is already unique as "y/f" and stops there.
  EXPECT_EQ(names({"/r/x/same/f", "/r/y/same/f", "/r/y/f"}), (std::vector<std::string>{"x/same/f", "y/same/f", "y/f"}));
  EXPECT_EQ(names({"/r/x/f", "/f"}), (std::vector<std::string>{"x/f", "f"})) << "no folder above: the name";
  // A slash at the end does not leave an empty name.
  EXPECT_EQ(names({"/r/cache/"}), std::vector<std::string>{"cache"});
}

TEST(VizResultGroupRow, TheBadgeTakesTheLatestSignFirstAmongEqualsAndListsEverySummary) {
  const int64_t now = 1'700'000'000;
  // Builds groups that differ in nothing but their evidence.
  const auto group = [](std::vector<AppUsageEvidence> evidence) {
    return CleanupGroup("g", "", {}, 0, SafetyTier::safe, false, GroupSource::rule, std::move(evidence));
  };
  // No evidence gives no badge at all, not an empty one.
  EXPECT_EQ(VizResultGroupRow::usageBadge(group({}), now), std::nullopt);
  EXPECT_EQ(VizResultGroupRow::usageBadge(group({AppUsageEvidence("/Applications/A.app", "A")}), now), std::nullopt)
      << "evidence with neither last sign nor floor gives no badge";

  // These two carry the same time through different arguments, which makes them equals for the
  // badge.
  const AppUsageEvidence first("/Applications/A.app", "A", now - 5 * kDay);
  const AppUsageEvidence second("/Applications/B.app", "B", std::nullopt, now - 5 * kDay);
  const AppUsageEvidence older("/Applications/C.app", "C", now - 50 * kDay);
  auto badge = VizResultGroupRow::usageBadge(group({older, first, second}), now);
  ASSERT_TRUE(badge);
  EXPECT_EQ(badge->text, "5d");
  // The help has one line for each app in the order the evidence was given. The oldest comes first
  // here although it does not supply the badge.
  EXPECT_EQ(badge->help, older.summary(now) + "\n" + first.summary(now) + "\n" + second.summary(now));

  // Only a floor, 100 days ago: unused for at least about three months.
  const AppUsageEvidence floorOnly("/Applications/D.app", "D", std::nullopt, std::nullopt, now - 100 * kDay,
                                   UsageFloorKind::migration);
  badge = VizResultGroupRow::usageBadge(group({floorOnly}), now);
  ASSERT_TRUE(badge);
  // The plus marks a lower bound: the floor says only that no use is known since then. 100 days
  // are 3 whole months of 30 days.
  EXPECT_EQ(badge->text, AppUsageEvidence::compactAge(100 * kDay) + "+");
  EXPECT_EQ(badge->text, "3mo+");
  // A floor later than another app's last sign still wins the badge.
  badge = VizResultGroupRow::usageBadge(group({older, floorOnly}), now);
  // The sign from 50 days ago is later than the floor from 100 days ago, so it supplies the text.
  // 50 / 7 is about 7.1, giving 7 weeks, and a real sign carries no plus.
  EXPECT_EQ(badge->text, "7w");
}

// Triggers the entry of `menu` that reads `text` as the menu shows it.
void triggerEntry(QMenu& menu, const QString& text) {
  for (QAction* action : menu.actions()) {
    // A text that matches no entry triggers nothing, so callers must check the effect they
    // expected.
    if (action->iconText() == text) action->trigger();
  }
}

// Three groups: Caches (safe, 6 KB in two files), Builds (regenerable,
// 3 KB), Photos (check-first, 1 KB).
struct RowsFixture {
  // The order of the members matters: the panel is built from the session and the bridge, and
  // being last it is destroyed first.
  ViewsRig rig;
  VizStageBridge bridge;
  std::unique_ptr<VizResultsPanel> panel;

  RowsFixture() {
    auto caches = rig.files().group("Caches", {{"map/caches/a.cache", 4000}, {"map/caches/b.cache", 2000}});
    // 59 days is the last age still shown in days. b.cache keeps no time, so one group covers a
    // row with an age and a row without.
    caches.items[0].mtimeSec = static_cast<int64_t>(kRowsNow) - 59 * kDay;
    // These two counts concern items that are not in the list. They feed only the notices in the
    // expanded part.
    caches.blockedByPathGuard = 3;
    caches.excludedByUserRules = 2;
    caches.appEvidence = std::vector<AppUsageEvidence>{
        AppUsageEvidence("/Applications/Cacher.app", "Cacher", static_cast<int64_t>(kRowsNow) - 20 * kDay)};
    auto builds = rig.files().group("Builds", {{"map/builds/out.o", 3000}}, "regenerable");
    auto photos = rig.files().group("Photos", {{"map/photos/old.jpg", 1000}}, "check-first");
    // EXPECT and not ASSERT, since a fatal assertion returns from the function and cannot be used
    // in a constructor.
    EXPECT_TRUE(rig.open({caches, builds, photos}));
    panel = std::make_unique<VizResultsPanel>(rig.session(), &bridge, rig.rowEnvironment());
    panel->resize(380, 700);
  }
  // Finds a row by its group's label through the group's id. The tests hold the reference while
  // they stage, tick and expand, so the panel must update a row in place and not replace it on
  // such changes.
  VizResultGroupRow& row(const std::string& label) {
    VizResultGroupRow* found = panel->row(rig.group(label).id());
    EXPECT_NE(found, nullptr) << label;
    return *found;
  }
};

TEST(VizResultGroupRow, RowsShowCountsTickedBytesStagingAndBarsAndWriteStagingBack) {
  RowsFixture f;
  VizResultGroupRow& caches = f.row("Caches");
  VizResultGroupRow& builds = f.row("Builds");
  VizResultGroupRow& photos = f.row("Photos");

  EXPECT_EQ(caches.labelText()->text(), "Caches");
  EXPECT_EQ(caches.countLabel()->text(), "2");
  EXPECT_EQ(caches.bytesText()->text(), "6.0 KB");
  // The evidence is 20 days old, and 20 / 7 is about 2.9, shown as 3 weeks.
  EXPECT_EQ(caches.badge()->text, "3w");
  EXPECT_DOUBLE_EQ(caches.shownBarFraction(), 1.0) << "the largest listed group fills its bar";
  // Bars are relative to the largest listed group: 3000 / 6000 = 0.5.
  EXPECT_DOUBLE_EQ(builds.shownBarFraction(), 0.5);
  EXPECT_FALSE(builds.badge().has_value());

  // Safe and regenerable groups start staged, check-first ones do not.
  EXPECT_TRUE(caches.checkbox()->on());
  EXPECT_TRUE(builds.checkbox()->on());
  EXPECT_FALSE(photos.checkbox()->on());
  EXPECT_EQ(caches.checkbox()->toolTip(), "Staged for cleaning");
  EXPECT_EQ(photos.checkbox()->toolTip(), "Check-first group \u2014 stage it only once you've looked inside");

  // The click is checked twice, in the session's staged set and in the box. The box shows only
  // what its owner sets, so both must agree.
  photos.checkbox()->click();
  EXPECT_EQ(f.rig.session().stagedGroups().count(photos.group().id()), 1u);
  EXPECT_TRUE(photos.checkbox()->on());
  caches.checkbox()->click();
  EXPECT_EQ(f.rig.session().stagedGroups().count(caches.group().id()), 0u);
  EXPECT_FALSE(caches.checkbox()->on());
  EXPECT_EQ(caches.checkbox()->toolTip(), "Staged for cleaning") << "the tooltip does not follow the tick";

  // A click on the row selects its group; the selected row is outlined.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(100, 10), QPointF(100, 10), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // sendEvent() delivers the press directly and returns after it was handled, so no visible window
  // is needed and the selection can be read on the next line.
  QApplication::sendEvent(&builds, &press);
  EXPECT_EQ(f.rig.session().selectedGroupID(), builds.group().id());
  EXPECT_TRUE(builds.selected());
  EXPECT_FALSE(caches.selected());
}

// Two copies of one file: the rows say which copy is which, and one alone
// again is shown by its name.
TEST(VizResultGroupRow, CopiesOfOneNameShowTheirFolders) {
  ViewsRig rig;
  VizStageBridge bridge;
  ASSERT_TRUE(rig.open({rig.files().group("Duplicates", {{"map/a/dup.bin", 2000}, {"map/b/dup.bin", 2000}})}));
  VizResultsPanel panel(rig.session(), &bridge, rig.rowEnvironment());
  panel.resize(380, 700);
  VizResultGroupRow* row = panel.row(rig.group("Duplicates").id());
  ASSERT_NE(row, nullptr);
  // The item rows are made by this click; before it there are none to ask for.
  row->chevron()->click();
  std::vector<VizResultItemRow*> items = row->itemRows();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->nameText()->text(), "a/dup.bin");
  EXPECT_EQ(items[1]->nameText()->text(), "b/dup.bin");
  renderOnBackdrop(panel, QSize(380, 200), "rows-namesakes");

  // Removes one copy from the plan as a finished clean would. The names have to be worked out
  // again, since a.k.a. folders are needed only while two items clash.
  rig.vm().pruneCleanedItems(rig.group("Duplicates"), {rig.path("map/b/dup.bin")});
  // The rows are fetched again because the pruning changed the list; pointers taken before it must
  // not be used.
  items = row->itemRows();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->nameText()->text(), "dup.bin");
}

TEST(VizResultGroupRow, TheExpandedPartListsEvidenceNoticesAndItemsWhoseTicksWriteBack) {
  RowsFixture f;
  VizResultGroupRow& caches = f.row("Caches");
  // A copy taken before any change, used below for its id.
  const CleanupGroup group = f.rig.group("Caches");
  EXPECT_EQ(caches.expandedBody(), nullptr);
  caches.chevron()->click();
  EXPECT_EQ(f.rig.session().expandedGroups().count(group.id()), 1u);
  ASSERT_NE(caches.expandedBody(), nullptr);

  EXPECT_EQ(caches.evidenceTexts().size(), 1u);
  // The numbers come from the two counters set in the fixture. These items have no rows of their
  // own, as only two rows follow.
  EXPECT_EQ(caches.noticeTexts(), (std::vector<QString>{"3 matched items are protected by the system and were left out",
                                                        "2 items hidden by your exclusion rules"}));
  std::vector<VizResultItemRow*> items = caches.itemRows();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->nameText()->text(), "a.cache");
  // The row shows just the file name, so the tooltip is where the full path can be read.
  EXPECT_EQ(items[0]->nameText()->toolTip(), QString::fromStdString(f.rig.path("map/caches/a.cache")));
  EXPECT_EQ(items[0]->ageLabel()->text(), "59 d");
  EXPECT_TRUE(items[1]->ageLabel()->isHidden()) << "no modification time, no age";
  EXPECT_EQ(items[0]->sizeLabel()->text(), "4.0 KB");

  // "None" unticks every item: dimmed, struck through, nothing ticked.
  caches.noneLink()->click();
  EXPECT_EQ(caches.bytesText()->text(), "0 B");
  EXPECT_EQ(caches.countLabel()->text(), "2") << "the count is of every item";
  EXPECT_DOUBLE_EQ(caches.shownBarFraction(), 0.0);
  for (VizResultItemRow* item : caches.itemRows()) {
    EXPECT_FALSE(item->checkbox()->on());
    EXPECT_TRUE(item->nameText()->strike().has_value());
    // An unticked name is drawn at 40 % opacity. The tolerance allows for alpha being stored in
    // whole steps.
    EXPECT_NEAR(item->nameText()->ink().alphaF(), 0.40, 0.01);
  }
  // Builds 3000 + Photos 1000 = 4000 bytes. Photos is not staged and still counts, so this total
  // follows the ticks, not the staging.
  EXPECT_EQ(f.panel->totalText()->text(), "4.0 KB reclaimable") << "ticked items of every listed group";
  EXPECT_TRUE(caches.checkbox()->on()) << "a staged group with nothing ticked stays staged";

  // Ticking one back restores it; "All" ticks the rest.
  caches.itemRows()[1]->checkbox()->click();
  // Only b.cache's 2000 bytes are ticked again at this point.
  EXPECT_EQ(caches.bytesText()->text(), "2.0 KB");
  EXPECT_TRUE(caches.itemRows()[1]->checkbox()->on());
  EXPECT_FALSE(caches.itemRows()[1]->nameText()->strike().has_value());
  caches.allLink()->click();
  EXPECT_EQ(caches.bytesText()->text(), "6.0 KB");
  // "All" empties the group's set of excluded items but leaves its entry in place; at() would
  // throw if the entry were gone.
  EXPECT_TRUE(f.rig.vm().excluded().at(group.id()).empty());

  caches.chevron()->click();
  EXPECT_EQ(caches.expandedBody(), nullptr) << "item rows exist only while expanded";
}

TEST(VizResultGroupRow, AClickOnAnItemsNameSelectsItsGroupAndHoverShowsItsButtons) {
  RowsFixture f;
  VizResultGroupRow& caches = f.row("Caches");
  // Another group is selected first, so the click below has to move the selection to pass.
  f.rig.session().select(f.rig.group("Builds").id());
  caches.chevron()->click();
  VizResultItemRow* item = caches.itemRows().at(0);

  QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // Sent to the name itself and not to the row around it, so the press has to be handled there or
  // passed up to reach the group's selection.
  QApplication::sendEvent(item->nameText(), &press);
  EXPECT_EQ(f.rig.session().selectedGroupID(), caches.group().id());
  EXPECT_TRUE(item->checkbox()->on()) << "the click on the name did not untick";

  // The hover buttons are not made until the pointer first enters the row, so callers must expect
  // null before that.
  EXPECT_EQ(item->quickLookButton(), nullptr);
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(item, &enter);
  ASSERT_NE(item->quickLookButton(), nullptr);
  // The button and its container are both asked, because isHidden() tells only a widget's own
  // flag. isVisible() would be false here in any case, as the panel is never shown.
  EXPECT_FALSE(item->quickLookButton()->isHidden() || item->quickLookButton()->parentWidget()->isHidden());
  EXPECT_EQ(item->quickLookButton()->toolTip(), "Quick Look");
  EXPECT_EQ(item->showInFinderButton()->toolTip(), "Show in File Manager");
  item->quickLookButton()->click();
  // Quick Look goes through the stage bridge, while showing the file goes through the row
  // environment, where the rig records the path instead of opening anything.
  EXPECT_EQ(f.bridge.previewPath(), f.rig.path("map/caches/a.cache"));
  item->showInFinderButton()->click();
  EXPECT_EQ(f.rig.shownInFiles, std::vector<std::string>{f.rig.path("map/caches/a.cache")});
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(item, &leave);
  // Leaving hides the container but keeps the buttons, so the pointer to them is still valid here.
  EXPECT_TRUE(item->quickLookButton()->parentWidget()->isHidden());
  EXPECT_EQ(f.bridge.hoverNode(), nullptr) << "the hover does not reach the map";
}

TEST(VizResultGroupRow, TheItemMenuActsOnTheItemAndExcludeForeverPinsIt) {
  RowsFixture f;
  VizResultGroupRow& caches = f.row("Caches");
  caches.chevron()->click();
  VizResultItemRow* item = caches.itemRows().at(1);
  const std::string path = f.rig.path("map/caches/b.cache");

  // As the menu shows them (iconText resolves "&&" and drops a mnemonic's
  // mark), and with no mnemonic taken from a title.
  std::unique_ptr<QMenu> menu = item->makeContextMenu();
  std::vector<QString> entries;
  for (QAction* action : menu->actions()) {
    entries.push_back(action->isSeparator() ? "-" : action->iconText());
    // A single ampersand in a title would become a keyboard mnemonic and vanish from the text. The
    // title with "&" in it must therefore be escaped.
    EXPECT_TRUE(QKeySequence::mnemonic(action->text()).isEmpty()) << action->text().toStdString();
  }
  EXPECT_EQ(entries, (std::vector<QString>{"Open", "Show in File Manager", "Quick Look", "Get Info", "-", "Copy Path",
                                           "-", "Exclude & Never Suggest Again"}));
  const auto trigger = [&](const QString& text) { triggerEntry(*menu, text); };
  // Known other text goes in first, so a path found afterwards can only have come from the menu
  // entry.
  QApplication::clipboard()->setText("something else");
  trigger("Copy Path");
  EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString(path));
  EXPECT_EQ(QApplication::clipboard()->mimeData()->formats(), QStringList{"text/plain"}) << "only the path";
  trigger("Open");
  trigger("Get Info");
  trigger("Quick Look");
  // The whole list is compared, so an entry that acted twice or on another item would fail.
  EXPECT_EQ(f.rig.opened, std::vector<std::string>{path});
  EXPECT_EQ(f.rig.infoShown, std::vector<std::string>{path});
  EXPECT_EQ(f.bridge.previewPath(), path);

  trigger("Exclude & Never Suggest Again");
  EXPECT_FALSE(item->checkbox()->on()) << "unticked at once";
  // The tick changes at once but the exclusions file is written later. The main queue is drained
  // until the path appears in it, and only then does the check for an error below mean anything.
  ASSERT_TRUE(drainUntil(f.rig.files().main(), [&] {
    return readText(f.rig.files().exclusionsPath()).find(path) != std::string::npos;
  }));
  EXPECT_EQ(f.rig.vm().exclusionError(), std::nullopt);
}

// Get Info on an item where no file manager answers: the app's own window,
// which for a folder shows the size the plan measured (the row's size; the
// folder's own entry says nothing of its contents), for a file the file's
// own length.
TEST(VizResultItemRow, GetInfoShowsAFoldersSizeThePlanMeasured) {
  ViewsRig rig;
  // The plan's sizes differ from what is written to disk below: each file there holds 5 bytes. The
  // size in the window therefore shows which source it came from.
  auto logs = rig.files().group("Logs", {{"map/logs", 7'340'032}, {"map/notes.txt", 4096}}, "safe", false);
  // Marks the entry as a folder, which decides between the measured size and the file's own
  // length.
  logs.items[0].isDir = true;
  makeDirs(rig.files().at("map/logs"));
  writeFile(rig.files().at("map/logs/today.log"), 5);
  writeFile(rig.files().at("map/notes.txt"), 5);
  ASSERT_TRUE(rig.open({logs}));
  FinderGetInfo::Desktop desktop;
  // A connection name that was never opened gives a bus that is not connected, so no file manager
  // can answer and the app falls back to its own window.
  desktop.bus = QDBusConnection(QStringLiteral("tw-test-results-never-connected"));
  FinderGetInfo::setDesktop(desktop);
  VizStageBridge bridge;
  VizResultRowEnvironment environment = rig.rowEnvironment();
  environment.getInfo = nullptr;  // the app's own
  VizResultsPanel panel(rig.session(), &bridge, environment);
  panel.resize(380, 700);
  VizResultGroupRow* row = panel.row(rig.group("Logs").id());
  ASSERT_NE(row, nullptr);
  row->chevron()->click();

  struct Case {
    const char* relative;
    const char* size;
  };
  // The folder shows the plan's 7,340,032 bytes, which is 7.34 million and rounds to 7.3 MB. The
  // file shows the 5 bytes on disk, not the 4096 in the plan.
  const Case cases[] = {
      {"map/logs", "7.3 MB (7,340,032 bytes)"},
      {"map/notes.txt", "5 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    const std::string path = rig.path(c.relative);
    const std::vector<VizResultItemRow*> items = row->itemRows();
    // Looked up by path, so the test does not depend on the order of the rows.
    const auto item = std::find_if(items.begin(), items.end(),
                                   [&](VizResultItemRow* candidate) { return candidate->item().path == path; });
    ASSERT_NE(item, items.end());
    std::unique_ptr<QMenu> menu = (*item)->makeContextMenu();
    triggerEntry(*menu, QStringLiteral("Get Info"));
    // The window opens only after the event loop has run for a while, so events are pumped until
    // it is there.
    ASSERT_TRUE(pumpUntil([] { return !infoDialogs().empty(); }));
    const std::vector<ItemInfoDialog*> windows = infoDialogs();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]->value("path").toStdString(), path);
    EXPECT_EQ(windows[0]->value("size").toStdString(), c.size);
    // Closed before the next case, which again expects exactly one window.
    closeInfoDialogs();
  }
  // The desktop setting is shared by the whole process, so it is put back for the tests that run
  // after this one.
  FinderGetInfo::resetDesktop();
}

}  // namespace
}  // namespace tw::testing
