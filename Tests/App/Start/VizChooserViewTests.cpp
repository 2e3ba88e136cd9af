#include "App/Start/VizChooserView.hpp"

#include <QAction>
#include <QContextMenuEvent>
#include <QDBusConnection>
#include <QMenu>
#include <QKeyEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtTest/QTest>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "App/Flow/ElevatedScanRig.hpp"
#include "App/Flow/FlowRig.hpp"
#include "App/Flow/VizScanStep.hpp"
#include "App/Platform/FinderGetInfo.hpp"
#include "App/Platform/InfoWindows.hpp"
#include "App/Platform/ItemInfoDialog.hpp"
#include "App/Start/StartRig.hpp"
#include "App/Start/VizCancelScanRow.hpp"
#include "App/Start/VizChooserChip.hpp"
#include "App/Start/VizChooserChipRow.hpp"
#include "App/Start/VizHeroDisk.hpp"
#include "App/Start/VizScanFractionTap.hpp"
#include "App/Start/VizScanReadout.hpp"
#include "App/Support/VizSerialQueue.hpp"
#include "App/Tree/VizPathIndex.hpp"
#include "App/Tree/VizTestSupport.hpp"
#include "App/Widgets/VizCapsuleButton.hpp"
#include "App/Widgets/VizHeroPrimaryButton.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "Support/FileText.hpp"

namespace tw {
namespace {

using testing::pumpUntil;

VolumeInfo mounted(std::string path, std::string name, std::string kind = "USB drive",
                   int64_t total = 64'000'000'000, int64_t available = 12'400'000'000) {
  VolumeInfo v;
  v.path = std::move(path);
  v.name = std::move(name);
  v.kind = std::move(kind);
  v.total = total;
  v.available = available;
  return v;
}

void completeChooserScan(VizFlowModel& model, const std::string& path, const VizNodePtr& root) {
  auto session = std::make_shared<VizScanSession>(path, "x", std::nullopt, VizScanSession::Road{}, /*silent=*/true);
  model.begin(session);
  model.finish(session, root, std::make_shared<VizPathIndex>(root, nullptr, false, nullptr), VizScanSummary{});
}

// A start screen over volumes the test names, a folder panel that answers
// what the test says, and menus caught instead of shown.
struct ViewRig {
  explicit ViewRig(std::vector<VolumeInfo> list, VizFlowEnvironment environment = {}) : volumes(std::move(list)) {
    testing::ensureQtApp();
    if (environment.snapshotPath.empty()) environment = testing::scratchFlowEnvironment(scratch);
    model = std::make_unique<VizFlowModel>(environment);
    testing::makeDirs(home);
    VizChooserView::Options o;
    o.volumes = [this] { return volumes; };
    o.folderPanel = [this](QWidget*, const std::string& startAt) {
      panelOpenedAt = startAt;
      return panelAnswer;
    };
    o.home = home;
    o.hero.background = [](std::function<void()> work) { work(); };
    o.hero.reduceMotion = [] { return true; };
    o.primeFileVault = [this](std::shared_ptr<MainExecutor>, std::function<void()> done) { primed = std::move(done); };
    o.prescan = [this](const VolumeChoice& first) { prescans.push_back(first.id); };
    o.presentMenu = [this](std::unique_ptr<QMenu> menu, QPoint) { lastMenu = std::move(menu); };
    view = std::make_unique<VizChooserView>(*model, std::move(o));
  }

  std::vector<std::string> chipTitles() const {
    std::vector<std::string> out;
    for (VizChooserChip* chip : view->chips()) out.push_back(chip->properties().title.toStdString());
    return out;
  }
  std::vector<std::string> folderMenu() const {
    std::vector<std::string> out;
    for (const auto& item : view->folderMenuItems()) out.push_back((item.enabled ? "" : "(off) ") + item.title.toStdString());
    return out;
  }
  QAction* lastMenuAction(const QString& title) const {
    for (QAction* a : lastMenu->actions()) {
      if (a->text() == title) return a;
    }
    return nullptr;
  }

  testing::ScratchDir scratch;
  std::string home = scratch / "home";
  std::vector<VolumeInfo> volumes;
  std::optional<std::string> panelAnswer;
  std::string panelOpenedAt;
  std::function<void()> primed;
  std::vector<std::string> prescans;
  std::unique_ptr<QMenu> lastMenu;
  std::unique_ptr<VizFlowModel> model;
  std::unique_ptr<VizChooserView> view;
};

TEST(VizChooserView, TheStartupVolumeIsTheHeroAndTheOthersAreChipsByName) {
  ViewRig rig({mounted("/media/zeta", "Zeta"), mounted("/mnt/data", "data", "internal disk"),
               mounted("/", "Zulu", "startup disk"), mounted("/media/stick", ""), mounted("/media/none", "None", "disk", 0)});
  ASSERT_NE(rig.view->hero(), nullptr);
  EXPECT_EQ(rig.view->hero()->volume().id, "/");
  EXPECT_EQ(rig.view->hero()->titleText(), "Zulu");
  EXPECT_EQ(rig.chipTitles(), (std::vector<std::string>{"data", "stick", "Zeta"})) << "no capacity: not listed";
  const VizChooserChip& data = *rig.view->chips()[0];
  EXPECT_EQ(data.properties().detail, "internal disk \u00B7 12.4/64.0 GB available");
  EXPECT_TRUE(data.properties().owns("/mnt/data"));
  EXPECT_FALSE(data.properties().owns("/mnt/data/x"));
  EXPECT_FALSE(data.properties().results) << "no finished tree of the volume";
  EXPECT_EQ(rig.prescans, (std::vector<std::string>{"/"}));

  // The chip's menu offers the administrator scan.
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
  QCoreApplication::sendEvent(rig.view->chips()[0], &event);
  ASSERT_NE(rig.lastMenu, nullptr);
  ASSERT_NE(rig.lastMenuAction("Scan as Administrator"), nullptr);
  EXPECT_TRUE(rig.lastMenuAction("Scan as Administrator")->isEnabled());
  EXPECT_TRUE(rig.lastMenuAction("Scan")->isEnabled());

  // Each load replaces the list: after the encryption probe, and with one
  // volume left there is no chip row; with none only the folder button.
  rig.volumes = {mounted("/", "Zulu", "encrypted startup disk")};
  ASSERT_TRUE(rig.primed);
  rig.primed();
  EXPECT_TRUE(rig.view->chips().empty());
  EXPECT_EQ(rig.view->hero()->detailText().left(22), "encrypted startup disk");
  rig.volumes = {mounted("/", "Zulu"), mounted("/media/b", "B")};
  rig.view->loadVolumes();
  EXPECT_EQ(rig.chipTitles(), (std::vector<std::string>{"B"}));
  rig.volumes.clear();
  rig.view->loadVolumes();
  EXPECT_EQ(rig.view->hero(), nullptr);
  EXPECT_EQ(rig.prescans.size(), 3u) << "no prescan without a volume";
}

// Four volumes beside the startup disk need more room than the column
// has. Each chip can still be reached, whole and clear of the fade: with a
// mouse wheel's up and down notches, with a touchpad's sideways swipe, and
// by Tab, which brings the chip it lands on into view. The row is faded at the edge beyond which more chips lie, and only there.
TEST(VizChooserView, EveryVolumeChipCanBeReachedByWheelTouchpadAndKeyboard) {
  ViewRig rig({mounted("/", "Startup Disk", "startup disk"), mounted("/mnt/Photos 2024", "Photos 2024"),
               mounted("/mnt/Backup Drive", "Backup Drive"), mounted("/mnt/Media Library", "Media Library"),
               mounted("/mnt/Projects Archive", "Projects Archive")});
  ASSERT_TRUE(testing::showExposed(*rig.view));
  VizChooserChipRow* row = rig.view->chipRow();
  ASSERT_NE(row, nullptr);
  const std::vector<VizChooserChip*> chips = rig.view->chips();
  ASSERT_EQ(chips.size(), 4u);
  // Whole in the row's sight, and clear of a fade at either edge.
  const auto inView = [&](const VizChooserChip* chip) {
    const QRect at(chip->mapTo(row->viewport(), QPoint(0, 0)), chip->size());
    const int before = row->moreBefore() ? VizChooserChipRow::kFade : 0;
    const int after = row->moreAfter() ? VizChooserChipRow::kFade : 0;
    return at.left() >= before && at.right() < row->viewport()->width() - after;
  };
  ASSERT_TRUE(testing::pumpUntil([&] { return row->moreAfter(); })) << "four chips fit the column: no fault to see";
  EXPECT_TRUE(inView(chips.front()));
  EXPECT_FALSE(inView(chips.back()));
  EXPECT_FALSE(row->moreBefore());

  const auto wheel = [&](QPoint pixels, QPoint angle) {
    const QPointF at(row->viewport()->width() / 2.0, row->viewport()->height() / 2.0);
    QWheelEvent event(at, row->viewport()->mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier,
                      pixels.isNull() ? Qt::NoScrollPhase : Qt::ScrollUpdate, false);
    QCoreApplication::sendEvent(row->viewport(), &event);
  };
  struct Way {
    const char* name;
    QPoint forward;   // pixels, angle
    bool touchpad;
  };
  for (const Way& way : {Way{"a mouse wheel turned down", QPoint(0, -120), false},
                         Way{"a touchpad swiped sideways", QPoint(-30, 0), true}}) {
    SCOPED_TRACE(way.name);
    row->horizontalScrollBar()->setValue(0);
    for (int notch = 0; notch < 40 && !inView(chips.back()); ++notch) {
      wheel(way.touchpad ? way.forward : QPoint(), way.touchpad ? QPoint() : way.forward);
    }
    EXPECT_TRUE(inView(chips.back())) << "the last chip cannot be reached";
    EXPECT_TRUE(row->moreBefore());
    EXPECT_FALSE(row->moreAfter());
    for (int notch = 0; notch < 40 && row->moreBefore(); ++notch) {
      wheel(way.touchpad ? -way.forward : QPoint(), way.touchpad ? QPoint() : -way.forward);
    }
    EXPECT_TRUE(inView(chips.front()));
    EXPECT_FALSE(row->moreBefore());
  }

  // Tab from chip to chip: each comes into view as it takes the focus.
  // (The window may have handed the first chip its focus as it opened.)
  rig.view->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(rig.view.get(), testing::kWaitLimitMs));
  for (VizChooserChip* chip : chips) {
    for (int press = 0; press < 8 && !chip->hasFocus(); ++press) {
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : rig.view.get(), Qt::Key_Tab);
    }
    ASSERT_TRUE(chip->hasFocus()) << "Tab never reaches " << chip->properties().title.toStdString();
    const QRect at(chip->mapTo(row->viewport(), QPoint(0, 0)), chip->size());
    EXPECT_TRUE(inView(chip)) << chip->properties().title.toStdString() << " at " << at.left() << ".." << at.right()
                              << " in " << row->viewport()->width() << ", scrolled " << row->offset();
  }
}

TEST(VizChooserView, TheFolderMenuOffersTheNewestFolderMap) {
  ViewRig rig({mounted("/", "Startup", "startup disk")});
  EXPECT_EQ(rig.folderMenu(),
            (std::vector<std::string>{"Choose a Folder & Scan\u2026", "Choose a Folder & Scan as Administrator\u2026"}));
  EXPECT_EQ(rig.view->folderButton().toolTip(), "Map any directory \u2014 starts at your home folder");
  EXPECT_FALSE(rig.view->folderButton().isDefault());

  completeChooserScan(*rig.model, "/", testing::vizFolder("/", 10, 0));
  EXPECT_EQ(rig.folderMenu().size(), 2u) << "a volume's map is no folder result";
  completeChooserScan(*rig.model, "/srv/older", testing::vizFolder("/srv/older", 10, 0));
  const VizNodePtr photos = testing::vizFolder("/srv/photos", 10, 0);
  completeChooserScan(*rig.model, "/srv/photos", photos);
  ASSERT_EQ(rig.folderMenu().size(), 3u);
  EXPECT_EQ(rig.folderMenu()[2], "Open photos Map");

  // The context menu shows the same items; the map item flips to the tree.
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
  QCoreApplication::sendEvent(&rig.view->folderButton(), &event);
  ASSERT_NE(rig.lastMenu, nullptr);
  ASSERT_EQ(rig.lastMenu->actions().size(), 3);
  EXPECT_TRUE(rig.lastMenu->actions()[1]->isEnabled()) << "the administrator pick has its road";
  rig.lastMenu->actions()[2]->trigger();
  EXPECT_TRUE(pumpUntil([&] { return rig.model->phase().root() == photos; }));
}

TEST(VizChooserView, FoldersAreCheckedNamedAndScannedAndTheHelperNoteIsShown) {
  ViewRig rig({mounted("/", "Startup", "startup disk")});
  // A folder that cannot be opened is named; nothing is scanned.
  rig.panelAnswer = rig.scratch / "gone";
  rig.view->folderButton().click();
  EXPECT_EQ(rig.panelOpenedAt, rig.home);
  EXPECT_EQ(rig.model->phase().kind(), VizPhase::Kind::choose);
  EXPECT_TRUE(rig.view->problemText().contains(QString::fromStdString(rig.scratch / "gone")));
  // A cancelled panel changes nothing.
  rig.panelAnswer.reset();
  rig.view->pickFolder(false);
  EXPECT_FALSE(rig.view->problemText().isEmpty());

  struct Case {
    std::string path;
    std::string shownAs;
  };
  testing::makeDirs(rig.scratch / "work/src");
  for (const Case& c : {Case{rig.home, "Home"}, Case{rig.scratch / "work/src", "src"}}) {
    rig.panelAnswer = c.path;
    rig.view->pickFolder(false);
    const VizScanSessionPtr session = rig.model->session();
    ASSERT_NE(session, nullptr) << c.path;
    EXPECT_EQ(session->displayName, c.shownAs);
    EXPECT_FALSE(session->usedBytes.has_value());
    EXPECT_TRUE(rig.view->problemText().isEmpty());
    EXPECT_TRUE(rig.view->tipsShown());
    rig.model->cancelScan();
    EXPECT_FALSE(rig.view->tipsShown());
  }

  // A cancelled administrator pick starts nothing.
  rig.panelAnswer.reset();
  rig.view->pickFolder(true);
  EXPECT_EQ(rig.model->session(), nullptr);

  // A pick of a volume that falls back to the in-process scan leaves the
  // model's note in the amber line.
  EXPECT_TRUE(rig.view->noteText().isEmpty());
  const std::string stick = rig.scratch / "work";
  rig.volumes = {mounted("/", "Startup", "startup disk"), mounted(stick, "Stick")};
  rig.view->loadVolumes();
  rig.model->setHelperProbe([] { return VizFlowModel::HelperAnswer::none; });
  rig.model->setHelperRepairer([](std::function<void(VizFlowModel::HelperRepair)> done) {
    done(VizFlowModel::HelperRepair::needsApproval);
  });
  ASSERT_EQ(rig.view->chips().size(), 1u);
  rig.view->chips()[0]->properties().action();
  ASSERT_TRUE(pumpUntil([&] { return rig.model->session() != nullptr; }));
  EXPECT_EQ(rig.model->session()->path, stick);
  EXPECT_EQ(rig.view->noteText().toStdString(), *VizFlowModel::helperNoteFor(VizFlowModel::HelperRepair::needsApproval));
  rig.model->cancelScan();
}

// Both administrator entries of the start screen (the folder pick and a
// volume chip's menu) ask the model for an elevated scan of their root, by
// its name. The start screen stays, waiting, until the tool says it runs;
// then the scan's session begins.
TEST(VizChooserView, TheAdministratorEntriesAskTheModelForAnElevatedScan) {
  enum class Entry { folderPick, volumeChip };
  for (const Entry entry : {Entry::folderPick, Entry::volumeChip}) {
    SCOPED_TRACE(entry == Entry::folderPick ? "folder pick" : "volume chip");
    testing::ScratchDir scratch;
    VizFlowEnvironment environment = testing::scratchFlowEnvironment(scratch);
    auto backend = std::make_shared<testing::RecordingBackend>();
    backend->launches = true;
    environment.broker = std::make_shared<PrivilegeBroker>(backend);
    ViewRig rig({mounted("/", "Startup", "startup disk"), mounted("/mnt/data", "data", "internal disk")}, environment);
    // A tool that says it runs, then waits for its input to close.
    const std::string tool = scratch / "tool.sh";
    testing::writeText(tool, "#!/bin/sh\necho running\ncat >/dev/null\n");
    ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
    rig.model->setElevatedScanTool({tool});
    std::string root;
    std::string name;
    if (entry == Entry::folderPick) {
      root = rig.scratch / "work";
      name = "work";
      testing::makeDirs(root);
      rig.panelAnswer = root;
      rig.view->folderMenuItems()[1].run();
    } else {
      root = "/mnt/data";
      name = "data";
      ASSERT_EQ(rig.view->chips().size(), 1u);
      QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
      QCoreApplication::sendEvent(rig.view->chips()[0], &event);
      QAction* action = rig.lastMenuAction("Scan as Administrator");
      ASSERT_NE(action, nullptr);
      action->trigger();
    }

    EXPECT_EQ(rig.model->session(), nullptr);
    EXPECT_EQ(rig.view->noteText().toStdString(), "Waiting for administrator approval\u2026");

    ASSERT_TRUE(pumpUntil([&] { return rig.model->session() != nullptr; }));
    const VizScanSessionPtr session = rig.model->session();
    EXPECT_TRUE(session->legacyElevated);
    EXPECT_EQ(session->path, root);
    EXPECT_EQ(session->displayName, name);
    EXPECT_EQ(session->usedBytes.has_value(), entry == Entry::volumeChip);
    EXPECT_TRUE(rig.view->noteText().isEmpty());
    ASSERT_EQ(backend->runs().size(), 1u);
    EXPECT_EQ(backend->runs()[0].args[1], root);
    rig.model->cancelScan();
  }
}

// A real scan started from the start screen: the hero's readout advances
// while the walk runs, and the window moves on to the map of the folder.
TEST(VizChooserView, AFolderScanRunsInTheHeroAndFlipsToItsMap) {
  testing::ScratchDir trees;
  const std::string root = trees / "generated";
  for (int d = 0; d < 60; ++d) {
    const std::string dir = root + "/dir" + std::to_string(d) + "/sub";
    testing::makeDirs(dir);
    for (int f = 0; f < 40; ++f) testing::writeFile(dir + "/f" + std::to_string(f), 1000 + 37 * f);
  }
  VizFlowEnvironment environment = testing::scratchFlowEnvironment(trees);
  environment.flipDelay = std::chrono::milliseconds(600);
  ViewRig rig({mounted("/", "Startup", "startup disk")}, environment);
  testing::blackBackground(*rig.view);
  ASSERT_TRUE(testing::showExposed(*rig.view));

  rig.panelAnswer = root;
  rig.view->folderButton().click();
  ASSERT_EQ(rig.model->phase().kind(), VizPhase::Kind::scanning);
  VizScanReadout* readout = rig.view->hero()->readout();
  ASSERT_NE(readout, nullptr);
  EXPECT_EQ(rig.view->hero()->disk().isScanning(), true);

  std::vector<double> fractions;
  ASSERT_TRUE(pumpUntil(
      [&] {
        if (rig.model->phase().kind() == VizPhase::Kind::scanning && rig.view->hero()->readout()) {
          fractions.push_back(rig.view->hero()->scanFraction()->value);
        }
        return rig.model->phase().kind() == VizPhase::Kind::viz;
      }));
  ASSERT_GE(fractions.size(), 2u);
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end())) << "the paced fraction never goes back";
  EXPECT_GT(fractions.back(), fractions.front()) << "the readout advanced";
  EXPECT_GT(fractions.back(), 0.5);
  ASSERT_NE(rig.model->phase().root(), nullptr);
  EXPECT_EQ(rig.model->phase().root()->path, root);
  EXPECT_EQ(rig.model->phase().root()->bytes > 60 * 40 * 1000, true);
}

// "Cancel Scan" on a scan that is past its walk: whatever it still writes
// must not take the place of the last complete map, by either build.
TEST(VizChooserView, ACancelledScanPastItsWalkKeepsTheLastCompleteSnapshot) {
  struct Case {
    const char* what;
    bool folder;  // "Scan a Folder…" (the full build) or the volume's scan (the lean one)
  };
  for (const Case& c : {Case{"a folder", true}, Case{"a volume", false}}) {
    SCOPED_TRACE(c.what);
    testing::ScratchDir trees;
    const std::string home = trees / "home";
    const std::string usr = trees / "usr";
    for (const std::string& root : {home, usr}) {
      testing::makeDirs(root + "/a/b");
      testing::writeFile(root + "/a/one.bin", 3000);
      testing::writeFile(root + "/a/b/two.bin", 5000);
    }
    ViewRig rig({mounted(usr, "usr")}, testing::scratchFlowEnvironment(trees));
    ASSERT_TRUE(testing::showExposed(*rig.view));
    rig.panelAnswer = home;
    rig.view->folderButton().click();
    ASSERT_TRUE(pumpUntil([&] { return rig.model->phase().kind() == VizPhase::Kind::viz; }));
    const std::string snapshot = rig.model->environment().snapshotPath;
    ASSERT_TRUE(pumpUntil([&] { return rig.model->snapshotReadyFor() == home; }));
    rig.model->scanAnother();

    // The second scan's write waits; the stop comes once its walk is over:
    // when the full build starts its tree, or the lean one its snapshot.
    auto writes = std::make_shared<testing::Gate>();
    VizFlowModel::snapshotWriteQueue().async([writes] { writes->wait(); });
    bool stopped = false;
    const auto stop = [&] {
      if (stopped || !rig.view->hero() || !rig.view->hero()->cancelRow()) return;
      stopped = true;
      rig.view->hero()->cancelRow()->button().click();
    };
    QObject::connect(rig.model.get(), &VizFlowModel::buildingTreeChanged, rig.view.get(), [&] {
      if (rig.model->buildingTree()) stop();
    });
    if (c.folder) {
      rig.panelAnswer = usr;
      rig.view->folderButton().click();
    } else {
      rig.view->hero()->scanButton()->click();
    }
    ASSERT_TRUE(pumpUntil([&] { return stopped; }));
    EXPECT_EQ(rig.model->phase().kind(), VizPhase::Kind::choose);
    writes->open();
    VizFlowModel::snapshotWriteQueue().sync([] {});
    testing::pumpFor(200);

    SnapshotStore store(snapshot, /*readOnly=*/true);
    EXPECT_EQ(store.metaValue("scan_root"), home) << "the stopped scan replaced the last complete snapshot";
    store.close();
    EXPECT_EQ(rig.model->phase().kind(), VizPhase::Kind::choose);
    EXPECT_EQ(rig.model->cachedRoot(usr), nullptr) << "the stopped scan shows nothing";
  }
}

// The hero's own Stop on a scan past its walk, once its snapshot is written
// and its map built or in the pause before the flip: the start screen
// still offers the last map, which opens the folder mapped before.
TEST(VizChooserView, StoppedAfterItsWalkAScanLeavesTheLastMapOffered) {
  struct Case {
    const char* what;
    bool folder;  // "Scan a Folder…" of another folder (the full build) or the disk's scan (the lean one)
    std::optional<VizScanStep> heldAt;  // none: the pause before the flip
  };
  const Case cases[] = {
      {"a folder, its map built", true, VizScanStep::mapBuilt},
      {"a volume, its map built", false, VizScanStep::mapBuilt},
      {"a folder, before the flip", true, std::nullopt},
      {"a volume, before the flip", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScratchDir trees;
    const std::string disk = trees / "disk";
    const std::string home = disk + "/home";
    const std::string usr = disk + "/usr";
    testing::makeDirs(home + "/a/b");
    testing::writeFile(home + "/a/one.bin", 3000);
    testing::writeFile(home + "/a/b/two.bin", 5000);
    testing::makeDirs(usr + "/lib");
    testing::writeFile(usr + "/lib/three.bin", 7000);
    ViewRig rig({mounted(disk, "disk", "startup disk")}, testing::scratchFlowEnvironment(trees));
    ASSERT_TRUE(testing::showExposed(*rig.view));
    rig.panelAnswer = home;
    rig.view->folderButton().click();
    ASSERT_TRUE(pumpUntil([&] { return rig.model->phase().kind() == VizPhase::Kind::viz; }));
    ASSERT_TRUE(pumpUntil([&] { return rig.model->snapshotReadyFor() == home; }));
    rig.model->scanAnother();
    const std::string snapshot = rig.model->environment().snapshotPath;

    {
      testing::StepHold hold(c.heldAt);
      // Held in the pause: the flip waits for the stop.
      bool pause = false;
      QMetaObject::Connection paused = QObject::connect(
          rig.model.get(), &VizFlowModel::finishingScanChanged, rig.view.get(), [&] {
            if (!rig.model->finishingScan() || pause) return;
            pause = true;
            VizFlowModel::snapshotWriteQueue().sync([] {});
            rig.view->hero()->cancelRow()->button().click();
          });
      if (c.folder) {
        rig.panelAnswer = usr;
        rig.view->folderButton().click();
      } else {
        rig.view->hero()->scanButton()->click();
      }
      if (c.heldAt) {
        ASSERT_TRUE(pumpUntil([&] { return hold.gate().hasWaiter(); }));
        VizFlowModel::snapshotWriteQueue().sync([] {});  // the write is over
        ASSERT_NE(rig.view->hero()->cancelRow(), nullptr);
        rig.view->hero()->cancelRow()->button().click();
      } else {
        ASSERT_TRUE(pumpUntil([&] { return pause; }));
      }
      QObject::disconnect(paused);
      EXPECT_EQ(rig.model->phase().kind(), VizPhase::Kind::choose);
    }
    VizFlowModel::snapshotWriteQueue().sync([] {});
    testing::pumpFor(500);
    ASSERT_EQ(rig.model->phase().kind(), VizPhase::Kind::choose) << "the stopped scan flipped to its map";

    SnapshotStore store(snapshot, /*readOnly=*/true);
    EXPECT_EQ(store.metaValue("scan_root"), home) << "the stopped scan replaced the last map";
    store.close();
    VizChooserHero* hero = rig.view->hero();
    ASSERT_NE(hero, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return hero->openLastMapButton() != nullptr && hero->partialName().has_value(); }));
    EXPECT_EQ(hero->partialName(), std::optional<std::string>("home")) << "the hero offers the stopped scan's map";
    hero->openLastMapButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return rig.model->phase().kind() == VizPhase::Kind::viz; }));
    EXPECT_EQ(rig.model->phase().root()->path, home);
  }
}

// As root the start screen prescans the startup disk at launch. With the
// map of a folder on it as the last map, the hero still offers that map;
// the disk's pick opens the prescan at once, which then is the last map.
TEST(VizChooserView, AStartupPrescanLeavesTheFolderMapOffered) {
  testing::ScratchDir trees;
  const std::string disk = trees / "disk";
  const std::string folder = disk + "/x";
  testing::makeDirs(folder + "/a");
  testing::writeFile(folder + "/a/one.bin", 3000);
  testing::makeDirs(disk + "/lib");
  testing::writeFile(disk + "/lib/two.bin", 9000);
  ViewRig rig({mounted(disk, "disk", "startup disk")}, testing::scratchFlowEnvironment(trees));
  ASSERT_TRUE(testing::showExposed(*rig.view));
  rig.panelAnswer = folder;
  rig.view->folderButton().click();
  ASSERT_TRUE(pumpUntil([&] { return rig.model->snapshotReadyFor() == folder; }));
  rig.model->scanAnother();
  const std::string snapshot = rig.model->environment().snapshotPath;

  // The launch's prescan, as the flow model starts it.
  rig.model->startScan(disk, "disk", 12'000, /*lean=*/true, /*silent=*/true);
  ASSERT_TRUE(pumpUntil([&] { return rig.model->prescannedRoots().count(disk) == 1; }));
  VizFlowModel::snapshotWriteQueue().sync([] {});
  testing::pumpFor(300);
  {
    SnapshotStore store(snapshot, /*readOnly=*/true);
    EXPECT_EQ(store.metaValue("scan_root"), folder) << "the prescan replaced the folder's map";
  }
  VizChooserHero* hero = rig.view->hero();
  ASSERT_TRUE(pumpUntil([&] { return hero->openLastMapButton() != nullptr && hero->partialName().has_value(); }));
  EXPECT_EQ(hero->partialName(), std::optional<std::string>("x")) << "the hero offers the prescan instead";

  hero->scanButton()->click();
  EXPECT_EQ(rig.model->session(), nullptr) << "the prescanned disk opens without a scan";
  ASSERT_TRUE(pumpUntil([&] { return rig.model->phase().kind() == VizPhase::Kind::viz; }));
  EXPECT_EQ(rig.model->phase().root()->path, disk);
  ASSERT_TRUE(pumpUntil([&] { return rig.model->snapshotReadyFor() == disk; }));
  SnapshotStore store(snapshot, /*readOnly=*/true);
  EXPECT_EQ(store.metaValue("scan_root"), disk);
}

// Get Info from a volume chip where no file manager answers: the app's own
// window gives the volume the size its map measured, as Get Info on that
// map does, and without a map the space in use that the volume reports.
TEST(VizChooserView, GetInfoOnAChipShowsTheVolumesMeasuredSize) {
  FinderGetInfo::Desktop desktop;
  desktop.bus = QDBusConnection(QStringLiteral("tw-test-chooser-never-connected"));
  FinderGetInfo::setDesktop(desktop);
  struct Case {
    const char* name;
    bool mapped;
    const char* size;
  };
  const Case cases[] = {
      {"a volume not mapped", false, "51.6 GB (51,600,000,000 bytes)"},
      {"a volume mapped", true, "7.3 MB (7,340,032 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDir scratch;
    const std::string stick = scratch / "stick";
    testing::makeDirs(stick);
    ViewRig rig({mounted("/", "Startup", "startup disk"), mounted(stick, "Stick")});
    if (c.mapped) {
      const VizNodePtr photos = testing::vizFolder(stick + "/photos", 7'340'032, 1);
      completeChooserScan(*rig.model, stick, testing::vizFolder(stick, 7'340'032, 0, {photos}));
    }
    ASSERT_EQ(rig.view->chips().size(), 1u);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
    QCoreApplication::sendEvent(rig.view->chips()[0], &event);
    ASSERT_NE(rig.lastMenu, nullptr);
    QAction* getInfo = rig.lastMenuAction("Get Info");
    ASSERT_NE(getInfo, nullptr);
    getInfo->trigger();
    ASSERT_TRUE(pumpUntil([] { return !testing::infoDialogs().empty(); }));
    const std::vector<ItemInfoDialog*> windows = testing::infoDialogs();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]->value("path").toStdString(), stick);
    EXPECT_EQ(windows[0]->value("size").toStdString(), c.size);
    testing::closeInfoDialogs();
  }
  FinderGetInfo::resetDesktop();
}

}  // namespace
}  // namespace tw
