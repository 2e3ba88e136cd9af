#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QMouseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Flow/ElevatedScanRig.hpp"
#include "App/Flow/FlowRig.hpp"
#include "App/Flow/VizFlowMenuCommands.hpp"
#include "App/Flow/VizFlowModel.hpp"
#include "App/Flow/VizMenuCommand.hpp"
#include "App/Flow/VizMenuState.hpp"
#include "App/KeptFrames.hpp"
#include "App/Map/Chrome/VizBreadcrumbButtons.hpp"
#include "App/Map/Chrome/VizBreadcrumbTrail.hpp"
#include "App/Map/Chrome/VizCentreReadout.hpp"
#include "App/Map/Chrome/VizDeleteSwitch.hpp"
#include "App/Map/Chrome/VizFpsChip.hpp"
#include "App/Map/Chrome/VizHintBanner.hpp"
#include "App/Map/Chrome/VizScanNote.hpp"
#include "App/Map/Chrome/VizSceneSwitcher.hpp"
#include "App/Map/Chrome/VizTreemapTitle.hpp"
#include "App/Map/Ledger/VizLedgerSelectionStrip.hpp"
#include "App/Map/Ledger/VizLedgerStageActions.hpp"
#include "App/Analysis/VizAIAnalyzeButton.hpp"
#include "App/Map/Trash/VizTrashChip.hpp"
#include "App/Map/VizHiddenSpaceRemedy.hpp"
#include "App/Map/Ledger/VizLedgerOutline.hpp"
#include "App/Map/Ledger/VizLedgerView.hpp"
#include "App/Map/VizSceneScreen.hpp"
#include "App/QtTestApp.hpp"
#include "App/Results/VizCollectorLayer.hpp"
#include "App/Results/VizCollectorStrip.hpp"
#include "App/Results/VizResultsPanel.hpp"
#include "App/Results/VizResultsPanelParts.hpp"
#include "App/Results/VizResultsPanelRig.hpp"
#include "App/Results/VizResultsSessionRig.hpp"
#include "App/Stage/BareSceneRenderer.hpp"
#include "App/Stage/StageRig.hpp"
#include "App/Scenes/SceneRegistry.hpp"
#include "App/Stage/Services/VizDebug.hpp"
#include "App/Stage/StageTestRenderer.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Platform/ElevationRefusal.hpp"
#include "App/Platform/PrivilegeBroker.hpp"
#include "App/Stage/VizStageView.hpp"
#include "App/Start/VizChooserView.hpp"
#include "App/Support/AppNotifications.hpp"
#include "App/Tree/VizPathIndex.hpp"
#include "App/Tree/VizTestSupport.hpp"
#include "App/Widgets/VizCapsuleButton.hpp"
#include "App/Widgets/VizCapsuleControl.hpp"
#include "App/Widgets/VizPreviewPanel.hpp"
#include "App/Widgets/RollingNumberText.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "Platform/Preferences.hpp"
#include "Support/Scratch.hpp"
#include "Support/WaitLimit.hpp"
#include "TarnwickCore/Accounts/ProviderSettings.hpp"
#include "TarnwickCore/Present/RankedRows.hpp"

namespace tw {
namespace {

using testing::ScratchDir;
using testing::vizFile;
using testing::vizFolder;

// root -> a -> a1 -> a2 (file) and root -> b (file).
struct Tree {
  std::string base = "/nonexistent/screen";
  VizNodePtr a2 = vizFile(base + "/a/a1/a2.bin", 600, 3);
  VizNodePtr a1 = vizFolder(base + "/a/a1", 600, 2, {a2});
  VizNodePtr a = vizFolder(base + "/a", 600, 1, {a1});
  VizNodePtr b = vizFile(base + "/b.bin", 400, 1);
  VizNodePtr root = VizNode::make({.name = "screen", .path = base, .bytes = 1000, .children = {a, b}});
};

// Renderers that draw nothing, so the screen tests need no scene.
VizRendererFactories quietScenes() {
  VizRendererFactories factories;
  for (VizSceneID scene : {VizSceneID::sandburst, VizSceneID::treemap, VizSceneID::radial}) {
    factories.set(scene, [](const VizMetalContext&) {
      return std::make_unique<testing::StageTestRenderer>(std::make_shared<std::vector<std::string>>());
    });
  }
  return factories;
}

struct ScreenRig {
  // `tweak` changes the flow model's environment before it is made.
  explicit ScreenRig(const std::function<void(VizFlowEnvironment&)>& tweak = nullptr)
      : model(environment(scratch, tweak)) {}

  static VizFlowEnvironment environment(const ScratchDir& scratch,
                                        const std::function<void(VizFlowEnvironment&)>& tweak) {
    VizFlowEnvironment env = testing::scratchFlowEnvironment(scratch);
    if (tweak) tweak(env);
    return env;
  }

  ScratchDir scratch;
  VizFlowModel model;
  VizDebug debug{std::make_shared<platform::Preferences>(scratch / "config/debug.json")};
  Tree tree;
  std::vector<std::pair<std::string, std::string>> elevated;

  // A screen on `root`, the tree's when null.
  std::unique_ptr<VizSceneScreen> make(VizRendererFactories factories = quietScenes(), VizNodePtr root = nullptr) {
    VizSceneScreen::Options options;
    options.factories = std::move(factories);
    options.debug = &debug;
    options.loadBreakdown = [](const std::string&, int64_t hidden) {
      return VolumeAccounting::HiddenBreakdown{hidden, 0, 0, true};
    };
    options.elevatedScan = [this](const std::string& path, const std::string& name) {
      elevated.emplace_back(path, name);
    };
    return std::make_unique<VizSceneScreen>(root ? root : tree.root, model, nullptr, std::move(options));
  }

  // A volume of one 4 KiB file, whose picks the daemon answers with
  // `answer` and which tries no repair; its path.
  std::string volumeWithoutDaemon(VizFlowModel::HelperAnswer answer) {
    const std::string volume = scratch / "volume";
    testing::makeDirs(volume + "/a");
    testing::writeFile(volume + "/a/x.bin", 4096);
    model.setHelperProbe([answer] { return answer; });
    model.setHelperRepairer(
        [](std::function<void(VizFlowModel::HelperRepair)> done) { done(VizFlowModel::HelperRepair::notAttempted); });
    return volume;
  }
};

// The ledger is L = max(W - H - 12, 260) * 2/3 * 1.4 wide at the right,
// 1 pt from the edge and 12 pt from top and bottom; the stage fills the
// screen 1 pt in from every edge and is told L, or 0 while the console
// hides the ledger.
TEST(VizSceneScreen, LedgerWidthAndStageLayout) {
  testing::ensureQtApp();
  struct Case {
    int w, h;
    double ledger;
  };
  for (const Case& c : std::vector<Case>{{1100, 700, 388 * 2.0 / 3 * 1.4},
                                         {1200, 1000, 260 * 2.0 / 3 * 1.4},
                                         {1600, 1000, 588 * 2.0 / 3 * 1.4}}) {
    EXPECT_NEAR(VizSceneScreen::ledgerWidth(QSizeF(c.w, c.h)), c.ledger, 1e-9) << c.w << "x" << c.h;
  }
  EXPECT_NEAR(VizSceneScreen::ledgerWidth(QSizeF(1100, 700)), 362.13, 0.01);
  EXPECT_NEAR(VizSceneScreen::ledgerWidth(QSizeF(1100, 1100)), 242.67, 0.01);

  ScreenRig rig;
  auto screen = rig.make();
  screen->resize(1100, 700);
  ASSERT_TRUE(testing::showExposed(*screen));
  ASSERT_NE(screen->ledger(), nullptr);
  EXPECT_EQ(screen->ledger()->geometry(), QRect(1100 - 1 - 362, 12, 362, 700 - 24));
  EXPECT_EQ(screen->stage().geometry(), QRect(1, 1, 1098, 698));
  EXPECT_NEAR(screen->stage().coordinator().ledgerWidth(), 362.13, 0.01);
  ASSERT_NE(screen->trail(), nullptr);
  EXPECT_EQ(screen->trail()->shownTexts(), QStringList{QStringLiteral("screen")});

  rig.debug.setHideLedger(true);
  EXPECT_EQ(screen->ledger(), nullptr);
  EXPECT_EQ(screen->stage().coordinator().ledgerWidth(), 0);
  EXPECT_EQ(screen->stage().geometry(), QRect(1, 1, 1098, 698));
  rig.debug.setHideLedger(false);
  ASSERT_NE(screen->ledger(), nullptr);
  EXPECT_NEAR(screen->stage().coordinator().ledgerWidth(), 362.13, 0.01);

  // The treemap stands its own back pill on the map; the trail leaves it out.
  screen->setScene(VizSceneID::treemap);
  EXPECT_FALSE(screen->trail()->backPillAllowed());
  screen->setScene(VizSceneID::sandburst);
  EXPECT_TRUE(screen->trail()->backPillAllowed());
}

// After a right-click menu the stage hears where the pointer went: left
// off the map (out of the window) the scene loses its hover, so the
// ledger no longer lists the right-clicked folder's contents.
TEST(VizSceneScreen, ARightClickMenuLeavesNoHoverBehindWhenThePointerMovesOff) {
  testing::ensureQtApp();
  ScreenRig rig;
  VizRendererFactories scenes;
  registerScenes(scenes);
  auto screen = rig.make(std::move(scenes));
  screen->setGeometry(40, 40, 900, 600);
  ASSERT_TRUE(testing::showExposed(*screen));
  ASSERT_TRUE(testing::pumpUntil([&] { return screen->bridge()->firstFramePresented(); }));
  VizStageView& stage = screen->stage();
  VizLedgerView* ledger = screen->ledger();
  ASSERT_NE(ledger, nullptr);

  // A point over the folder a, as the shown scene picks it.
  std::optional<QPoint> overA;
  ASSERT_TRUE(testing::pumpUntil(
      [&] {
        VizSceneRenderer* scene = stage.coordinator().existingRenderer(screen->scene());
        for (int y = 8; scene && !overA && y < stage.height(); y += 6) {
          for (int x = 8; !overA && x < stage.width(); x += 6) {
            const std::optional<VizPick> pick = scene->pick(QPointF(x, y));
            if (pick && !pick->up && pick->node == rig.tree.a) overA = QPoint(x, y);
          }
        }
        return overA.has_value();
      }))
      << "a is nowhere on the map";
  QCursor::setPos(stage.mapToGlobal(*overA));
  QMouseEvent move(QEvent::MouseMove, QPointF(*overA), QPointF(stage.mapToGlobal(*overA)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&stage, &move);
  ASSERT_TRUE(testing::pumpUntil([&] { return screen->bridge()->hoverNode() == rig.tree.a; }));
  ASSERT_EQ(ledger->focus(), rig.tree.a);

  // The menu opens over a; the pointer leaves the window; the menu goes.
  bool menuSeen = false;
  QTimer::singleShot(150, [&] {
    QWidget* menu = QApplication::activePopupWidget();
    menuSeen = menu != nullptr;
    QCursor::setPos(screen->mapToGlobal(QPoint(screen->width() + 200, screen->height() + 200)));
    if (menu) menu->close();
  });
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, *overA, stage.mapToGlobal(*overA));
  QApplication::sendEvent(&stage, &menuEvent);
  ASSERT_TRUE(menuSeen) << "no menu opened";
  EXPECT_TRUE(testing::pumpUntil([&] { return screen->bridge()->hoverNode() == nullptr; }))
      << "the hover of the right-clicked folder stayed";
  EXPECT_EQ(ledger->focus(), rig.tree.root);
}

// The hold-to-delete hint sits in the top-right corner of the map, left of
// the ledger and below the chrome row, so the chips at the ledger's head
// and the scene switcher stay in sight.
TEST(VizSceneScreen, TheHintBannerLeavesTheLedgerAndTheChromeInSight) {
  testing::ensureQtApp();
  ScreenRig rig;
  auto screen = rig.make();
  for (const QSize size : {QSize(1100, 700), QSize(1600, 1000)}) {
    SCOPED_TRACE(size.width());
    screen->resize(size);
    ASSERT_TRUE(testing::showExposed(*screen));
    auto* banner = screen->findChild<VizDeleteHintBanner*>();
    ASSERT_NE(banner, nullptr);
    ASSERT_NE(screen->ledger(), nullptr);
    const QRect ledger = screen->ledger()->geometry();
    EXPECT_FALSE(banner->geometry().intersects(ledger)) << "over the ledger";
    EXPECT_EQ(banner->geometry().right(), ledger.left() - 1 - static_cast<int>(VizSceneScreen::kChromeInset));
    auto* switcher = screen->findChild<VizSceneSwitcher*>();
    ASSERT_NE(switcher, nullptr);
    EXPECT_FALSE(banner->geometry().intersects(switcher->geometry())) << "over the scene switcher";
    EXPECT_GT(banner->geometry().top(), switcher->geometry().bottom());
  }
}

// Escape asks the screen first: an open duplicate chooser closes and keeps
// the key; without it (and without results) the stage drills out.
TEST(VizSceneScreen, EscapeClosesTheDuplicateChooserBeforeTheStageDrillsOut) {
  testing::ensureQtApp();
  ScreenRig rig;
  auto screen = rig.make();
  VizStageCoordinator& stage = screen->stage().coordinator();
  stage.drill(rig.tree.a1);
  ASSERT_EQ(screen->bridge()->drillRoot(), rig.tree.a1);

  rig.model.setDuplicateChooserOpen(true);
  stage.escapePressed();
  EXPECT_FALSE(rig.model.duplicateChooserOpen());
  EXPECT_EQ(screen->bridge()->drillRoot(), rig.tree.a1) << "the chooser took the key";

  stage.escapePressed();
  EXPECT_EQ(screen->bridge()->drillRoot(), rig.tree.a);
  stage.escapePressed();
  EXPECT_EQ(screen->bridge()->drillRoot(), rig.tree.root);

  // The routing outlives no screen.
  auto onEscape = screen->bridge()->onEscape;
  ASSERT_TRUE(onEscape);
  screen.reset();
  rig.model.setDuplicateChooserOpen(true);
  EXPECT_FALSE(onEscape());
}

// Escape on the map with the preview open closes the preview, and only
// that: the map stays at its level until the next Escape.
TEST(VizSceneScreen, EscapeClosesAnOpenPreviewBeforeAnythingElse) {
  testing::ensureQtApp();
  ScreenRig rig;
  auto screen = rig.make();
  screen->resize(900, 600);
  ASSERT_TRUE(testing::showExposed(*screen));
  VizStageView& stage = screen->stage();
  stage.coordinator().drill(rig.tree.a1);
  screen->bridge()->setPreviewPath(rig.tree.a2->path);
  auto* preview = screen->findChild<VizPreviewPanel*>();
  ASSERT_NE(preview, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return preview->isVisible(); }, testing::kWaitLimitMs))
      << "the preview never showed";
  rig.model.setDuplicateChooserOpen(true);  // would take the key, but comes second

  QTest::keyClick(&stage, Qt::Key_Escape);
  EXPECT_EQ(screen->bridge()->previewPath(), std::nullopt);
  EXPECT_FALSE(preview->isVisible());
  EXPECT_EQ(screen->bridge()->drillRoot(), rig.tree.a1) << "the first Escape drilled out";
  EXPECT_TRUE(rig.model.duplicateChooserOpen());

  QTest::keyClick(&stage, Qt::Key_Escape);
  EXPECT_FALSE(rig.model.duplicateChooserOpen());
  QTest::keyClick(&stage, Qt::Key_Escape);
  EXPECT_EQ(screen->bridge()->drillRoot(), rig.tree.a);
}

// Every way of drilling brings the ledger to the level the map shows, also
// while a hover node of the level left behind is still published; a hover
// published after the drill is followed again.
TEST(VizSceneScreen, TheLedgerListsTheLevelOfEveryDrill) {
  testing::ensureQtApp();
  ScreenRig rig;
  auto screen = rig.make();
  VizStageCoordinator& stage = screen->stage().coordinator();
  const std::shared_ptr<VizStageBridge>& bridge = screen->bridge();
  VizLedgerView& ledger = *screen->ledger();
  const Tree& t = rig.tree;
  const auto clickCrumb = [&screen](const QString& name) {
    for (VizCrumbButton* crumb : screen->trail()->findChildren<VizCrumbButton*>()) {
      if (crumb->name() == name) crumb->click();
    }
  };
  struct Case {
    const char* input;
    VizNodePtr from, hover, to;
    std::function<void()> act;
  };
  const std::vector<Case> cases = {
      {"click on the map", t.root, t.a, t.a, [&] { stage.drill(t.a); }},
      {"Escape", t.a1, t.a1, t.a, [&] { stage.escapePressed(); }},
      {"ledger double-click", t.root, t.a2, t.a, [&] { ledger.outline()->doubleClick(t.a); }},
      {"back pill", t.a1, t.a2, t.a,
       [&] {
         ASSERT_NE(screen->trail()->backPill(), nullptr);
         screen->trail()->backPill()->click();
       }},
      {"breadcrumb", t.a1, t.a2, t.root, [&] { clickCrumb(QStringLiteral("screen")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    bridge->setHoverNode(nullptr);
    stage.drill(c.from);
    ASSERT_EQ(bridge->drillRoot(), c.from);
    bridge->setHoverNode(c.hover);  // the pointer rests on the map
    c.act();
    ASSERT_EQ(bridge->drillRoot(), c.to);
    EXPECT_EQ(ledger.focus(), c.to);
    EXPECT_EQ(ledger.listedNodes(), c.to->children());
    EXPECT_EQ(screen->trail()->drillChain().back(), c.to);

    bridge->setHoverNode(t.b);  // the pointer moved onto another node
    EXPECT_EQ(ledger.listedNodes(), VizNodes{t.b});
  }
}

// A drill forgets what the scene found under the pointer: the scene hears
// that the pointer is away (it answers again once the pointer moves) and
// the published hover goes at once, so the ledger lists the new level
// instead of the node the pointer rested on before.
TEST(VizSceneScreen, ADrillForgetsTheHoverOfTheLevelItLeaves) {
  testing::ensureQtApp();
  testing::StageRig rig;
  rig.measure(400, 300);
  rig.frame();
  testing::StageTestRenderer& scene = *rig.made.at(VizSceneID::sandburst);
  const VizNodePtr a = rig.root->children()[0];
  const VizNodePtr a1 = a->children()[0];
  VizLedgerView ledger(*rig.bridge, rig.root, nullptr, VizSceneID::sandburst, 380);
  const auto toldAwayAfterTree = [&rig](const std::string& tree) {
    const std::vector<std::string>& log = rig.log(VizSceneID::sandburst);
    const auto set = std::find(log.begin(), log.end(), "setTree " + tree);
    return set != log.end() && std::find(set, log.end(), "hover none") != log.end();
  };

  scene.answerHover = a;  // the pointer rests on a, which is clicked
  rig.frame();
  ASSERT_EQ(ledger.focus(), a);
  rig.clearLogs();
  rig.stage->drill(a);
  EXPECT_TRUE(toldAwayAfterTree("a"));
  EXPECT_EQ(rig.bridge->hoverNode(), nullptr);
  EXPECT_EQ(ledger.focus(), a);

  scene.answerHover = a1;  // the pointer moved onto a1
  rig.frame();
  ASSERT_EQ(ledger.focus(), a1);
  rig.clearLogs();
  rig.stage->escapePressed();
  EXPECT_TRUE(toldAwayAfterTree("root"));
  EXPECT_EQ(rig.bridge->drillRoot(), rig.root);
  EXPECT_EQ(rig.bridge->hoverNode(), nullptr);
  EXPECT_EQ(ledger.focus(), rig.root);
  EXPECT_EQ(ledger.listedNodes(), (VizNodes{a, rig.root->children()[1]}));
}

// The remedy shows while the bridge's remedyBytes is set, with the texts
// of its amount, and its buttons clear it.
TEST(VizSceneScreen, RemedyFollowsTheBridgesRemedyBytes) {
  testing::ensureQtApp();
  ScreenRig rig;
  auto screen = rig.make();
  screen->resize(1100, 700);
  EXPECT_EQ(screen->remedy(), nullptr);

  screen->bridge()->setRemedyBytes(0);
  ASSERT_NE(screen->remedy(), nullptr);
  EXPECT_EQ(screen->remedy()->titleText(), QStringLiteral("What Quillmoor couldn't measure"));
  EXPECT_EQ(screen->remedyLayer()->geometry(), QRect(0, 0, 1100, 700));
  screen->remedy()->doneButton()->click();
  EXPECT_FALSE(screen->bridge()->remedyBytes().has_value());
  EXPECT_EQ(screen->remedy(), nullptr);

  screen->bridge()->setRemedyBytes(12'000'000'000);
  VizHiddenSpaceRemedy* remedy = screen->remedy();
  ASSERT_NE(remedy, nullptr);
  EXPECT_EQ(remedy->titleText(),
            QStringLiteral("System Data \u00B7 ") + QString::fromStdString(RankedRows::formatBytes(12'000'000'000)));
  ASSERT_TRUE(testing::pumpUntil([&] { return remedy->breakdown().has_value(); }));
  ASSERT_EQ(remedy->breakdownLines().size(), 1u);
  EXPECT_EQ(remedy->breakdownLines()[0].label, QStringLiteral("Filesystem metadata & unreadable folders"));

  ASSERT_TRUE(testing::showExposed(*screen));
  testing::pumpFor(300);
  testing::keepTestFrame(screen->grab(), "screen-remedy.png");

  // The other-accounts remedy closes the panel, then rescans the root.
  ASSERT_TRUE(remedy->showsAccountsBlock());
  remedy->accountsButton()->click();
  EXPECT_FALSE(screen->bridge()->remedyBytes().has_value());
  EXPECT_EQ(screen->remedy(), nullptr);
  ASSERT_EQ(rig.elevated.size(), 1u);
  EXPECT_EQ(rig.elevated[0].first, rig.tree.base);
}

// The analysis focuses light up their nodes: each path resolved to its
// node or nearest folder, in order, each node once.
TEST(VizSceneScreen, SpotlightsResolveFocusPathsOncePerNode) {
  Tree tree;
  VizPathIndex index(tree.root, nullptr, /*includeFiles=*/false, {});
  auto focus = [](std::optional<std::string> path) {
    VizAnalyzeFocus f;
    f.tool = "ls";
    f.path = std::move(path);
    return f;
  };
  struct Case {
    const char* what;
    std::vector<VizAnalyzeFocus> focuses;
    VizNodes expected;
  };
  const std::vector<Case> cases = {
      {"A, B, A", {focus(tree.base + "/a/a1"), focus(tree.base + "/a"), focus(tree.base + "/a/a1")}, {tree.a1, tree.a}},
      {"two paths in one folder", {focus(tree.base + "/a/a1/x"), focus(tree.base + "/a/a1/y")}, {tree.a1}},
      {"no path, outside the root", {focus(std::nullopt), focus("/elsewhere/entirely")}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(VizSceneScreen::spotlightNodes(c.focuses, &index), c.expected) << c.what;
  EXPECT_TRUE(VizSceneScreen::spotlightNodes(cases[0].focuses, nullptr).empty()) << "no index, no spotlights";
}

// A denial shakes the screen once; clearing it does not. The shake's
// offset is three and a half sine periods fading to rest.
TEST(VizSceneScreen, DenialsShakeTheScreen) {
  testing::ensureQtApp();
  for (double travel : {0.0, 1.0, 7.0}) EXPECT_NEAR(VizSceneScreen::shakeOffset(travel), 0, 1e-9);
  EXPECT_NEAR(VizSceneScreen::shakeOffset(2.5), std::sin(M_PI * 3.5) * 5, 1e-9);
  EXPECT_NEAR(VizSceneScreen::shakeOffset(0.1), std::sin(M_PI * 0.7) * 9, 1e-9);

  ScreenRig rig;
  auto screen = rig.make();
  screen->bridge()->setDenied(VizDeniedState{"System", 1});
  EXPECT_EQ(screen->shakeTravel(), 1);
  screen->bridge()->setDenied(std::nullopt);
  EXPECT_EQ(screen->shakeTravel(), 1);
  screen->bridge()->setDenied(VizDeniedState{"System", 2});
  EXPECT_EQ(screen->shakeTravel(), 2);
}

// The map fits and centres its scene in the part of the stage the ledger
// leaves free: the real sandburst's hub (the empty disc in its middle) is
// centred there, the rings span the height, and nothing is drawn under the
// ledger.
TEST(VizSceneScreen, TheSandburstIsCentredBesideTheLedger) {
  testing::ensureQtApp();
  ScreenRig rig;
  const std::string base = "/nonexistent/centred";
  VizNodes files;
  for (int i = 0; i < 8; ++i) files.push_back(vizFile(base + "/ring/f" + std::to_string(i) + ".bin", 100, 2));
  VizNodePtr ring = vizFolder(base + "/ring", 800, 1, files);
  VizNodePtr other = vizFile(base + "/other.bin", 200, 1);
  VizNodePtr root = VizNode::make({.name = "centred", .path = base, .bytes = 1000, .children = {ring, other}});

  VizRendererFactories scenes;
  registerScenes(scenes);
  VizSceneScreen::Options options;
  options.factories = scenes;
  options.debug = &rig.debug;
  VizSceneScreen screen(root, rig.model, nullptr, std::move(options));
  screen.resize(1100, 700);
  ASSERT_TRUE(testing::showExposed(screen));
  ASSERT_TRUE(testing::pumpUntil([&] { return screen.bridge()->firstFramePresented(); }));
  // The grains are built off the main thread, so the first frames may show
  // the empty stage: wait (within a bound) until the rings are drawn.
  QImage frame;
  auto inked = [&](int x, int y) {
    const QRgb p = frame.pixel(x, y);
    return std::abs(qRed(p) - 11) + std::abs(qGreen(p) - 13) + std::abs(qBlue(p) - 18) >= 30;
  };
  // The longest run of clear pixels with ink on both sides along a line:
  // the hub's chord through it.
  auto hubRun = [&](int length, auto at) {
    std::pair<int, int> best{-1, -1};
    int start = -1;
    bool inkBefore = false;
    for (int i = 0; i < length; ++i) {
      if (!at(i)) {
        if (start < 0 && inkBefore) start = i;
      } else {
        if (start >= 0 && i - start > best.second - best.first) best = {start, i};
        start = -1;
        inkBefore = true;
      }
    }
    return best;
  };
  const int midY = 698 / 2;
  std::pair<int, int> across;
  testing::pumpUntil(
      [&] {
        frame = screen.stage().grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        if (frame.size() != QSize(1098, 698)) return false;
        across = hubRun(frame.width(), [&](int x) { return inked(x, midY); });
        return across.second - across.first > 100;
      });
  // The drill-in settles before the map is measured: the stage rests once
  // nothing on it moves.
  ASSERT_TRUE(testing::pumpUntil([&] { return screen.stage().coordinator().resting(); }));
  frame = screen.stage().grabFramebuffer().convertToFormat(QImage::Format_RGB32);
  testing::keepTestFrame(frame, "stage-centred.png");
  ASSERT_EQ(frame.size(), QSize(1098, 698));
  const double free = 1098 - screen.stageLedgerWidth();
  across = hubRun(frame.width(), [&](int x) { return inked(x, midY); });
  ASSERT_GT(across.second - across.first, 100) << "no hub on the middle row";
  const double hubX = (across.first + across.second) / 2.0;
  EXPECT_NEAR(hubX, free / 2, 3) << "hub " << across.first << ".." << across.second << ", free width " << free;
  const auto down = hubRun(frame.height(), [&](int y) { return inked(static_cast<int>(hubX), y); });
  EXPECT_NEAR((down.first + down.second) / 2.0, frame.height() / 2.0, 3) << down.first << ".." << down.second;

  int right = -1, top = frame.height(), bottom = -1;
  for (int y = 0; y < frame.height(); ++y) {
    for (int x = 0; x < frame.width(); ++x) {
      if (!inked(x, y)) continue;
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  EXPECT_LE(right, free) << "nothing is drawn under the ledger";
  EXPECT_GT(bottom - top, 650) << "the rings fill the height";
}

// The results session's hooks reach the stage through the bridge and do
// nothing harmful once their objects are gone: tints re-read the session's
// tinted nodes, restored nodes return to the tree, a finished clean ends
// the duplicate review, a fresh scan it offers takes the menu's Rescan,
// and a commit without a stage completes at once with no records.
TEST(VizSceneScreen, ResultsHooksReachTheStageWhileItLives) {
  testing::ensureQtApp();
  testing::SessionRig sessionRig;
  std::shared_ptr<VizResultsSession> session = std::move(sessionRig.session);
  testing::StageRig::Options stageOptions;
  stageOptions.root = sessionRig.map.root;
  testing::StageRig stageRig(stageOptions);
  stageRig.measure(400, 300);
  stageRig.frame();
  ScratchDir scratch;
  VizFlowModel model(testing::scratchFlowEnvironment(scratch));
  VizSceneScreen::installSessionHooks(session, stageRig.bridge, &model);

  stageRig.clearLogs();
  session->onTintsChanged();
  const auto& log = stageRig.log(VizSceneID::sandburst);
  EXPECT_NE(std::find(log.begin(), log.end(), "setResultsHighlights " + std::to_string(session->tintedNodes().size())),
            log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "tintsDidChange"), log.end());

  const VizNodePtr x = sessionRig.map.x;
  std::optional<VizUndoRecord> removed = vizRemoveNode(x);
  ASSERT_TRUE(removed.has_value());
  const int64_t treeBefore = stageRig.bridge->treeVersion();
  session->onRestoreCleaned({*removed});
  EXPECT_EQ(x->parent(), sessionRig.map.a);
  EXPECT_GT(stageRig.bridge->treeVersion(), treeBefore);

  model.setDuplicateChooserOpen(true);
  session->onCleanDidRun();
  EXPECT_FALSE(model.duplicateChooserOpen());

  std::vector<QString> commands;
  const QMetaObject::Connection listening = QObject::connect(
      &AppNotifications::shared(), &AppNotifications::posted, [&](const QString& name, const QVariant& object) {
        if (name == QLatin1String(AppNotifications::twMenuCommand)) commands.push_back(object.toString());
      });
  ASSERT_TRUE(session->onRescan);
  session->onRescan();
  EXPECT_TRUE(commands.empty()) << "not from inside the button that asked";
  EXPECT_TRUE(testing::pumpUntil([&] { return !commands.empty(); }));
  QObject::disconnect(listening);
  EXPECT_EQ(commands, std::vector<QString>{QStringLiteral("rescan")});

  stageRig.stage.reset();
  bool completed = false;
  session->onCommitCleaned({x}, [&](std::vector<VizUndoRecord> records) {
    completed = true;
    EXPECT_TRUE(records.empty());
  });
  EXPECT_TRUE(completed);
  EXPECT_EQ(x->parent(), sessionRig.map.a) << "nothing leaves the tree without a stage";
  session->onTintsChanged();
  session->onRestoreCleaned({});
}

// A failed run shows "Couldn't analyze" with its message; "OK" clears the
// error and starts nothing, "Try Again" clears it and asks again.
TEST(VizSceneScreen, TheAnalyzeAlertClearsTheErrorAndMayTryAgain) {
  testing::ensureQtApp();
  ScreenRig rig;
  std::vector<std::string> requested;
  VizSceneScreen::Options options;
  options.factories = quietScenes();
  options.debug = &rig.debug;
  options.requestAnalysis = [&](const std::string& root) { requested.push_back(root); };
  VizSceneScreen screen(rig.tree.root, rig.model, nullptr, std::move(options));
  EXPECT_EQ(screen.analyzeAlert(), nullptr);

  auto answer = [&](const char* button) {
    QMessageBox* alert = screen.analyzeAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("Couldn't analyze"));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("The provider refused."));
    for (QAbstractButton* b : alert->buttons()) {
      if (b->text() == QLatin1String(button)) b->click();
    }
  };
  rig.model.setAnalyzeError(std::string("The provider refused."));
  answer("OK");
  EXPECT_FALSE(rig.model.analyzeError().has_value());
  testing::pumpFor(20);
  EXPECT_TRUE(requested.empty());
  EXPECT_TRUE(testing::pumpUntil([&] { return screen.analyzeAlert() == nullptr; }));

  rig.model.setAnalyzeError(std::string("The provider refused."));
  answer("Try Again");
  EXPECT_FALSE(rig.model.analyzeError().has_value());
  EXPECT_TRUE(requested.empty()) << "asked again on the next turn, not during the answer";
  ASSERT_TRUE(testing::pumpUntil([&] { return !requested.empty(); }));
  EXPECT_EQ(requested, (std::vector<std::string>{rig.tree.base}));
}

// "Scan as Administrator" in the remedy, refused by pkexec before anything
// ran: the map stays, and says why.
TEST(VizSceneScreen, ARefusedAdministratorScanKeepsTheMapAndSaysWhy) {
  testing::ensureQtApp();
  ScreenRig rig;
  auto backend = std::make_shared<testing::RecordingBackend>();
  backend->launches = true;
  VizFlowEnvironment environment = testing::scratchFlowEnvironment(rig.scratch);
  environment.broker = std::make_shared<PrivilegeBroker>(backend);
  VizFlowModel model(environment);
  VizFlowModel::ElevatedScanTool tool;
  tool.path = testing::writeScript(rig.scratch / "pkexec-refuses",
                                   "echo 'Error executing command as another user: Not authorized' >&2\n"
                                   "echo 'This incident has been reported.' >&2\nexit 127\n");
  model.setElevatedScanTool(tool);
  ASSERT_TRUE(testing::showMap(model, rig.tree.root));
  VizSceneScreen::Options options;
  options.factories = quietScenes();
  options.debug = &rig.debug;
  options.elevatedScan = [&model](const std::string& path, const std::string& name) {
    model.requestLegacyElevatedScan(path, name, std::nullopt);
  };
  VizSceneScreen screen(rig.tree.root, model, nullptr, std::move(options));
  screen.resize(1100, 700);
  ASSERT_TRUE(testing::showExposed(screen));

  screen.bridge()->setRemedyBytes(0);
  ASSERT_NE(screen.remedy(), nullptr);
  screen.remedy()->accountsButton()->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return screen.refusalAlert() != nullptr; }, 60'000));
  EXPECT_EQ(screen.refusalAlert()->text(), QStringLiteral("Couldn't scan as administrator"));
  EXPECT_EQ(screen.refusalAlert()->informativeText(),
            QStringLiteral("Left as it was \u2014 administrator access was refused."));
  EXPECT_EQ(model.phase().root(), rig.tree.root) << "the map is kept";
  EXPECT_EQ(model.session(), nullptr);
  testing::pumpFor(300);
  testing::keepTestFrame(screen.window()->grab(), "screen-refused-admin-scan.png");
  screen.refusalAlert()->button(QMessageBox::Ok)->click();
  EXPECT_TRUE(testing::pumpUntil([&] { return screen.refusalAlert() == nullptr; }));
}

// A volume pick that scans without the whole-disk scanner leaves a note
// saying why; a small volume reaches its map before anyone reads it on the
// start screen, so the map shows it too, until "Dismiss" or the next pick.
TEST(VizSceneScreen, AFallbackPicksNoteShowsOnTheMapUntilDismissedOrTheNextPick) {
  testing::ensureQtApp();
  using Answer = VizFlowModel::HelperAnswer;
  struct Case {
    const char* name;
    Answer answer;
    const char* note;
    bool dismissed;  // else a new pick of the volume
  };
  const Case cases[] = {
      {"no daemon answering", Answer::none,
       "The whole-disk scanner isn't answering \u2014 this scan runs without it.", true},
      {"a daemon that turns this user away", Answer::refused,
       "The whole-disk scanner doesn't serve this account \u2014 this scan runs without it.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenRig rig;
    const std::string volume = rig.volumeWithoutDaemon(c.answer);
    rig.model.pickVolume(volume, "volume", 4096, /*silent=*/false);
    ASSERT_TRUE(testing::pumpUntil([&] { return rig.model.phase().kind() == VizPhase::Kind::viz; }, 20'000));

    VizRendererFactories scenes;
    registerScenes(scenes);
    auto screen = rig.make(std::move(scenes), rig.model.phase().root());
    screen->resize(1100, 700);
    ASSERT_TRUE(testing::showExposed(*screen));
    // The map as it looks once its curtain has lifted.
    ASSERT_TRUE(testing::pumpUntil([&] { return screen->curtain()->isHidden(); }, 10000));
    VizScanNote* note = screen->scanNote();
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text().toStdString(), c.note);
    // In sight, below the map's chrome and clear of the ledger.
    const QRect shown = note->geometry();
    EXPECT_TRUE(screen->rect().contains(shown));
    EXPECT_LT(shown.right(), screen->ledger()->geometry().left());
    const QImage frame = screen->grab().toImage();
    testing::keepTestFrame(frame, c.dismissed ? "screen-scan-note-none.png" : "screen-scan-note-refused.png");
    int amber = 0;
    for (int y = shown.top(); y <= shown.bottom(); ++y) {
      for (int x = shown.left(); x <= shown.right(); ++x) {
        const QColor pixel = frame.pixelColor(x, y);
        amber += pixel.red() > 180 && pixel.green() > 130 && pixel.blue() < 140 ? 1 : 0;
      }
    }
    EXPECT_GT(amber, 200) << "the note's amber text is painted";

    if (c.dismissed) {
      QTest::mouseClick(note->dismissButton(), Qt::LeftButton, {}, note->dismissButton()->rect().center());
    } else {
      rig.model.pickVolume(volume, "volume", 4096, /*silent=*/false);
      ASSERT_EQ(rig.model.helperNote(), std::nullopt) << "the pick clears the note before asking again";
    }
    EXPECT_FALSE(note->isVisible());
    EXPECT_TRUE(note->text().isEmpty());
    if (!c.dismissed) {
      // The new scan runs to its map and leaves its own note, which is
      // that map's to show, not this one's.
      ASSERT_TRUE(testing::pumpUntil([&] { return rig.model.helperNote() == std::optional<std::string>(c.note); }));
      ASSERT_TRUE(testing::pumpUntil([&] { return rig.model.phase().kind() == VizPhase::Kind::viz; }, 20'000));
      EXPECT_FALSE(note->isVisible());
    }
  }
}

// A map that could not be saved says so on its card, where and why and
// which saved map is kept; every control that needs the saved map (the AI
// button, "Find Duplicates", the menu's facts for their items) says the
// same, greyed, and nothing else, whatever the provider's state: the
// unlock a locked keyring offers would not help.
TEST(VizSceneScreen, AMapThatCouldNotBeSavedSaysWhyOnItsCardAndEveryControlThatNeedsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "a file system of the test's own needs root";
  testing::ensureQtApp();
  struct Case {
    const char* what;
    ProviderReadiness provider;
  };
  const Case cases[] = {
      {"a provider set up", ProviderReadiness::ready},
      {"a provider behind the keyring's lock", ProviderReadiness::keyringLocked},
      {"no provider", ProviderReadiness::notConfigured},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenRig rig([&](VizFlowEnvironment& env) { env.providerReadiness = [&c] { return c.provider; }; });
    testing::settleKeyring();
    const std::string data = std::filesystem::path(rig.model.environment().snapshotPath).parent_path();
    auto mount = testing::ScratchMount::mount(testing::ScratchMount::Kind::tmpfs, data);
    if (!mount) GTEST_SKIP() << "no tmpfs here";
    const std::string kept = rig.scratch / "Projects";
    const std::string shown = rig.scratch / "Music";
    for (const std::string& folder : {kept, shown}) {
      testing::makeDirs(folder + "/a");
      testing::writeFile(folder + "/a/x.bin", 4096);
    }
    rig.model.startScan(kept, "Projects", std::nullopt, /*lean=*/false, /*silent=*/false);
    ASSERT_TRUE(testing::pumpUntil([&] { return rig.model.snapshotReadyFor() == std::optional<std::string>(kept); }));
    ASSERT_TRUE(testing::fillUp(data));
    rig.model.startScan(shown, "Music", std::nullopt, /*lean=*/false, /*silent=*/false);
    ASSERT_TRUE(testing::pumpUntil([&] { return rig.model.saveFailure().has_value(); }));
    ASSERT_EQ(rig.model.phase().kind(), VizPhase::Kind::viz);
    const std::string note = "This map couldn't be saved in " + data +
                             ": no space left on the device. The last saved map, of Projects, is kept.";
    const QString tooltip = QString::fromStdString("Needs a saved map, and this one couldn't be saved in " + data +
                                                   ": no space left on the device.");

    auto screen = rig.make(quietScenes(), rig.model.phase().root());
    screen->resize(1100, 700);
    ASSERT_TRUE(testing::showExposed(*screen));
    ASSERT_TRUE(testing::pumpUntil([&] { return screen->curtain()->isHidden(); }, 10000));
    VizScanNote* card = screen->scanNote();
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(card->text().toStdString(), note);
    const QList<VizLedgerStageActions*> rows = screen->findChildren<VizLedgerStageActions*>();
    ASSERT_FALSE(rows.isEmpty());
    for (VizLedgerStageActions* row : rows) {
      EXPECT_FALSE(row->aiButton()->isEnabled());
      EXPECT_EQ(row->aiButton()->toolTip(), tooltip);
      EXPECT_TRUE(row->duplicatesChip()->isVisibleTo(row)) << "the chip stays to say why it cannot search";
      EXPECT_FALSE(row->duplicatesChip()->isEnabled());
      EXPECT_EQ(row->duplicatesChip()->toolTip(), tooltip);
    }
    const VizMenuState::Stage& stage = VizMenuState::shared().stage();
    EXPECT_FALSE(stage.canAnalyze);
    EXPECT_FALSE(stage.canFindDuplicates);
    EXPECT_EQ(stage.unsaved, tooltip.toStdString());
    if (c.provider == ProviderReadiness::keyringLocked) {
      testing::keepTestFrame(screen->window()->grab(), "screen-unsaved-map.png");
    }

    // Dismissed, the card goes; the controls still say why.
    QTest::mouseClick(card->dismissButton(), Qt::LeftButton, {}, card->dismissButton()->rect().center());
    EXPECT_FALSE(card->isVisible());
    EXPECT_EQ(rows.front()->aiButton()->toolTip(), tooltip);
    screen.reset();
    VizFlowModel::snapshotWriteQueue().sync([] {});
  }
}

// The note a fallback pick left belongs to that pick: the next scan the
// user starts, whichever road it takes and whether or not it asks the
// daemon, shows no note on its scan card nor on its map; and a note
// dismissed on the map does not come back on the start screen.
TEST(VizSceneScreen, AFallbackPicksNoteLeavesWithTheNextScanOrItsDismissal) {
  testing::ensureQtApp();
  const std::string note = "The whole-disk scanner isn't answering \u2014 this scan runs without it.";
  enum class Next { folderFromTheMenu, folderFromTheStartScreen, dismissed };
  struct Case {
    const char* name;
    Next next;
  };
  const Case cases[] = {
      {"a folder picked with Ctrl+O", Next::folderFromTheMenu},
      {"a folder picked on the start screen", Next::folderFromTheStartScreen},
      {"the note dismissed on the map", Next::dismissed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenRig rig;
    const std::string volume = rig.volumeWithoutDaemon(VizFlowModel::HelperAnswer::none);
    const std::string music = rig.scratch / "home/Music";
    testing::makeDirs(music);
    testing::writeFile(music + "/song.flac", 8192);

    // The start screen, as the window shows it between maps.
    VizChooserView::Options options;
    options.volumes = [] { return std::vector<VolumeInfo>{}; };
    options.folderPanel = [music](QWidget*, const std::string&) { return std::optional<std::string>(music); };
    options.home = rig.scratch / "home";
    options.hero.background = [](std::function<void()> work) { work(); };
    options.hero.reduceMotion = [] { return true; };
    options.prescan = [](const VolumeChoice&) {};
    VizChooserView chooser(rig.model, std::move(options));
    QWidget window;
    VizMenuState menu;
    VizFlowMenuCommands commands(rig.model, &window, menu);
    commands.setFolderPanel([music](QWidget*, const std::string&) { return std::optional<std::string>(music); });

    rig.model.pickVolume(volume, "volume", 4096, /*silent=*/false);
    ASSERT_TRUE(testing::pumpUntil([&] { return rig.model.phase().kind() == VizPhase::Kind::viz; }, 20'000));
    ASSERT_EQ(chooser.noteText().toStdString(), note) << "the pick's own note";
    auto first = rig.make(quietScenes(), rig.model.phase().root());
    first->resize(1100, 700);
    ASSERT_TRUE(testing::showExposed(*first));
    ASSERT_TRUE(first->scanNote()->present());

    if (c.next == Next::dismissed) {
      QTest::mouseClick(first->scanNote()->dismissButton(), Qt::LeftButton, {},
                        first->scanNote()->dismissButton()->rect().center());
      EXPECT_FALSE(first->scanNote()->isVisible());
      rig.model.scanAnother();
      ASSERT_EQ(rig.model.phase().kind(), VizPhase::Kind::choose);
      EXPECT_TRUE(chooser.noteText().isEmpty()) << "back on the start screen";
      EXPECT_FALSE(rig.make(quietScenes(), rig.model.cachedRoot(volume))->scanNote()->present())
          << "the same map opened again";
      continue;
    }
    if (c.next == Next::folderFromTheMenu) {
      vizPostMenuCommand(VizMenuCommand::scanFolder);
    } else {
      rig.model.scanAnother();
      chooser.pickFolder(false);
    }
    ASSERT_EQ(rig.model.phase().kind(), VizPhase::Kind::scanning);
    ASSERT_EQ(rig.model.session()->path, music);
    EXPECT_TRUE(chooser.noteText().isEmpty()) << "the scan card";
    EXPECT_FALSE(first->scanNote()->isVisible()) << "the map it leaves";
    ASSERT_TRUE(testing::pumpUntil(
        [&] { return rig.model.phase().kind() == VizPhase::Kind::viz && rig.model.phase().root()->path == music; },
        20'000));
    auto second = rig.make(quietScenes(), rig.model.phase().root());
    second->resize(1100, 700);
    ASSERT_TRUE(testing::showExposed(*second));
    EXPECT_FALSE(second->scanNote()->present()) << "the folder's map";
    EXPECT_FALSE(second->scanNote()->isVisible());
  }
}

// A map of folders named at length, six levels deep, as a user's photo
// archive can be: `levels[0]` is the root, each level a folder of the next
// and of one file.
struct LongNames {
  static constexpr const char* kNames[] = {
      "An extremely long folder name for the quarterly photography archive of the whole family 2019-2024 "
      "including every trip, birthday, graduation, wedding and holiday we ever had",
      "Another remarkably verbose directory name holding raw camera exports and their sidecars",
      "Yet another exceptionally lengthy subfolder title describing edited panoramas in full resolution",
      "A fourth deeply nested folder whose name keeps going well past any sensible length",
      "The fifth level with an equally unreasonable and long descriptive folder name",
  };
  std::vector<VizNodePtr> levels;

  LongNames() {
    std::vector<std::string> paths{"/nonexistent/appui-long"};
    for (const char* name : kNames) paths.push_back(paths.back() + "/" + name);
    VizNodePtr below;
    int64_t bytes = 0;
    for (size_t depth = paths.size(); depth-- > 0;) {
      const int64_t own = 1'000'000 * static_cast<int64_t>(depth + 1);
      VizNodes children{
          vizFile(paths[depth] + "/a very long file name for the ledger rows " + std::to_string(depth) + ".bin", own,
                  static_cast<int>(depth) + 1)};
      if (below) children.insert(children.begin(), below);
      bytes += own;
      below =
          depth == 0
              ? VizNode::make({.name = "appui-long", .path = paths[0], .bytes = bytes, .children = std::move(children)})
              : vizFolder(paths[depth], bytes, static_cast<int>(depth), std::move(children));
      levels.insert(levels.begin(), below);
    }
  }
  const VizNodePtr& root() const { return levels.front(); }
};

// The treemap's title never runs under the controls in its row, at the
// window's smallest width and at a wide one, at the top of the map and
// drilled below it (where the back pill shows): it keeps to the map left
// of the ledger and 8 pt clear of the back pill, the scene switcher and the
// fps chip, and takes what room they leave.
TEST(VizSceneScreen, TheTreemapTitleRunsUnderNoControlAtAnySize) {
  testing::ensureQtApp();
  ScreenRig rig;
  LongNames names;
  auto screen = rig.make(quietScenes(), names.root());
  screen->setScene(VizSceneID::treemap);
  screen->bridge()->setShowFps(true);
  auto* overlay = screen->findChild<VizCentreOverlay*>();
  ASSERT_NE(overlay, nullptr);
  VizTreemapTitle* title = overlay->title();
  struct Level {
    const char* name;
    VizNodePtr node;
  };
  const Level levels[] = {
      {"the top", names.root()}, {"one level down", names.levels[1]}, {"five down", names.levels[5]}};
  for (const QSize size : {QSize(1100, 700), QSize(1100, 960), QSize(1600, 975)}) {
    screen->resize(size);
    ASSERT_TRUE(testing::showExposed(*screen));
    for (const Level& level : levels) {
      SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()) + ", " + level.name);
      screen->bridge()->setDrillRoot(level.node);
      QCoreApplication::processEvents();
      const QRect capsule(title->mapTo(screen.get(), title->capsuleRect().topLeft()), title->capsuleRect().size());
      ASSERT_FALSE(capsule.isEmpty());
      EXPECT_LT(capsule.right(), screen->ledger()->geometry().left()) << "over the ledger";
      EXPECT_GE(capsule.left(), 0);
      std::vector<std::pair<const char*, QWidget*>> controls{
          {"the scene switcher", screen->findChild<VizSceneSwitcher*>()},
          {"the fps chip", screen->findChild<VizFpsChip*>()}};
      if (level.node != names.root()) {
        ASSERT_NE(overlay->backPill().pill(), nullptr);
        controls.emplace_back("the back pill", overlay->backPill().pill());
      }
      for (const auto& [what, control] : controls) {
        ASSERT_NE(control, nullptr) << what;
        ASSERT_TRUE(control->isVisible()) << what;
        const QRect shown(control->mapTo(screen.get(), QPoint(0, 0)), control->size());
        EXPECT_FALSE(capsule.adjusted(-8, 0, 8, 0).intersects(shown))
            << "the title " << capsule.left() << ".." << capsule.right() << " runs under " << what << " "
            << shown.left() << ".." << shown.right();
      }
    }
    const std::string frame =
        "screen-treemap-title-" + std::to_string(size.width()) + "x" + std::to_string(size.height()) + ".png";
    testing::keepTestFrame(screen->grab().toImage(), frame.c_str());
  }
}

// Where a widget shows on `screen`: its rectangle there, cut by every
// widget it lies in.
QRect shownOn(const QWidget& widget, const QWidget& screen) {
  QRect shown(widget.mapTo(&screen, QPoint(0, 0)), widget.size());
  for (const QWidget* above = widget.parentWidget(); above && above != &screen; above = above->parentWidget()) {
    shown &= QRect(above->mapTo(&screen, QPoint(0, 0)), above->size());
  }
  return shown & screen.rect();
}

// A control a person uses, as a check of the column sees it.
struct ShownControl {
  std::string name;
  QRect rect;      // on the screen
  QRect shown;     // what of it is in sight
  int width;       // its width now
  int least;       // the width it needs
  int height = 0;  // its height now
  int needs = 0;   // the height its lines need at that width
};

// Each of `controls` is whole: all of it in sight and inside `area` (on
// the screen, named `where`), no narrower than it needs nor lower than its
// lines need, and under no other; with `nested`, one may lie wholly inside
// another.
void expectWhole(const std::vector<ShownControl>& controls, const QRect& area, const std::string& where,
                 bool nested = false) {
  for (const ShownControl& c : controls) {
    EXPECT_EQ(c.shown, c.rect) << c.name << " is cut: " << c.rect.left() << ".." << c.rect.right() << ", "
                               << c.rect.top() << ".." << c.rect.bottom() << " in " << area.left() << ".."
                               << area.right();
    EXPECT_TRUE(area.contains(c.rect)) << c.name << " lies outside " << where << ": " << c.rect.left() << ".."
                                       << c.rect.right() << " in " << area.left() << ".." << area.right();
    EXPECT_GE(c.width, c.least) << c.name << " is squeezed to " << c.width;
    EXPECT_GE(c.height, c.needs) << c.name << " has not the height of its lines";
  }
  for (size_t i = 0; i < controls.size(); ++i) {
    for (size_t j = i + 1; j < controls.size(); ++j) {
      const QRect& a = controls[i].rect;
      const QRect& b = controls[j].rect;
      const bool inside = nested && (a.contains(b) || b.contains(a));
      EXPECT_TRUE(inside || !a.intersects(b)) << controls[i].name << " and " << controls[j].name << " overlap";
    }
  }
}

// Every control of the ledger is whole, at the window's smallest width
// (with the least ledger a tall window gives it, and at 700 high) and at a
// wide one, in the sandburst (whose trail has a back pill) and the
// treemap, at the top of a map of long names and six levels down, before
// and after something went to the Trash: the action chips, the back pill,
// the crumbs, the selection strip, the long-click switch and the Trash can
// with its caption lie inside the column, none under another, none cut by
// the column's edge; none is squeezed below its natural width (a crumb and
// the current level below the room their name's cut keeps: a letter each
// side of the "…").
TEST(VizSceneScreen, TheLedgerKeepsEveryControlWholeAtAnySize) {
  testing::ensureQtApp();
  ScreenRig rig;
  LongNames names;
  auto screen = rig.make(quietScenes(), names.root());
  // The trail's moves land at once: what is checked is where they end.
  ASSERT_NE(screen->trail(), nullptr);
  screen->trail()->setReduceMotion([] { return true; });
  struct Place {
    const char* name;
    VizNodePtr node;
  };
  const Place places[] = {{"the top", names.root()}, {"six levels down", names.levels.back()}};
  for (const QSize size : {QSize(1100, 960), QSize(1100, 700), QSize(1600, 975)}) {
    screen->resize(size);
    ASSERT_TRUE(testing::showExposed(*screen));
    for (const VizSceneID scene : {VizSceneID::sandburst, VizSceneID::treemap}) {
      screen->setScene(scene);
      for (const Place& place : places) {
        for (const int64_t trashed : {int64_t{0}, int64_t{1'234'567'890}}) {
          const std::string where = std::to_string(size.width()) + "x" + std::to_string(size.height()) + ", " +
                                    (scene == VizSceneID::treemap ? "treemap" : "sandburst") + ", " + place.name +
                                    (trashed ? ", after a clean" : "");
          SCOPED_TRACE(where);
          screen->bridge()->setDrillRoot(place.node);
          screen->bridge()->setTrashedBytes(trashed);
          ASSERT_FALSE(screen->trail()->moving());
          // A size that changed reaches the column one layout at a time.
          for (int depth = 0; depth < 8; ++depth) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
          VizLedgerView* ledger = screen->ledger();
          ASSERT_NE(ledger, nullptr);
          const QRect column = shownOn(*ledger, *screen);

          // The controls a person uses, and the least width each keeps.
          std::vector<ShownControl> controls;
          const auto add = [&](const QWidget& widget, std::string name, int least) {
            if (!widget.isVisible()) return;
            controls.push_back({std::move(name), QRect(widget.mapTo(screen.get(), QPoint(0, 0)), widget.size()),
                                shownOn(widget, *screen), widget.width(), least});
          };
          for (VizCapsuleControl* chip : ledger->findChildren<VizCapsuleControl*>()) {
            add(*chip, "the chip \"" + chip->accessibleName().toStdString() + "\"", chip->sizeHint().width());
          }
          if (VizBreadcrumbTrail* trail = screen->trail(); trail && trail->isVisible()) {
            for (VizCrumbButton* crumb : trail->findChildren<VizCrumbButton*>()) {
              add(*crumb, "the crumb \"" + crumb->name().toStdString() + "\"", crumb->minimumSizeHint().width());
            }
            // Every mark of the capsule (the separators, the cut) whole.
            if (!trail->findChildren<VizCrumbButton*>().isEmpty()) {
              QWidget* capsule = trail->findChildren<VizCrumbButton*>().front()->parentWidget();
              for (QWidget* mark : capsule->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (mark->isVisible() && mark->toolTip().isEmpty()) {
                  EXPECT_GE(mark->width(), mark->minimumSizeHint().width()) << "a mark of the trail is squeezed";
                }
              }
            }
            // The current level: the trail's text whose tooltip is its full name.
            const QString current = QString::fromStdString(VizBreadcrumbTrail::currentName(*place.node));
            int currents = 0;
            for (QWidget* text : trail->findChildren<QWidget*>()) {
              if (text->toolTip() != current || qobject_cast<VizCrumbButton*>(text) || !text->isVisible()) continue;
              // A letter each side of the cut, at its 12.5 pt semibold, padded 5 each side.
              const QFontMetricsF metrics(vizFont(*text, 12.5, QFont::DemiBold, text->font()));
              const int letters =
                  static_cast<int>(std::ceil(metrics.horizontalAdvance(QStringLiteral("W\u2026W")))) + 10;
              add(*text, "the current level", std::min(text->sizeHint().width(), letters));
              ++currents;
            }
            EXPECT_EQ(currents, 1);
          }
          for (QAbstractButton* button : ledger->selectionStrip()->findChildren<QAbstractButton*>()) {
            add(*button, "the strip's \"" + button->text().toStdString() + "\"", button->sizeHint().width());
          }
          auto* toggle = ledger->findChild<VizLongClickDeleteSwitch*>();
          ASSERT_NE(toggle, nullptr);
          add(*toggle, "the long-click switch", toggle->sizeHint().width());
          auto* chip = ledger->findChild<VizTrashChip*>();
          ASSERT_NE(chip, nullptr);
          ASSERT_TRUE(chip->isVisible());
          const QRect chipOnScreen(chip->mapTo(screen.get(), QPoint(0, 0)), chip->size());
          const QRect can = chip->canRect().translated(chipOnScreen.topLeft());
          controls.push_back({"the Trash can", can, can & shownOn(*chip, *screen), can.width(), can.width()});
          if (trashed) {
            const QRect caption = chip->captionRect().translated(chipOnScreen.topLeft());
            ASSERT_FALSE(caption.isEmpty());
            controls.push_back(
                {"the Trash caption", caption, caption & shownOn(*chip, *screen), caption.width(), caption.width()});
          }

          expectWhole(controls, column, "the ledger", /*nested=*/true);
          if (trashed && place.node == names.levels.back()) {
            const std::string frame = "screen-ledger-" + std::to_string(size.width()) + "x" +
                                      std::to_string(size.height()) +
                                      (scene == VizSceneID::treemap ? "-treemap.png" : "-sandburst.png");
            testing::keepTestFrame(screen->grab().toImage(), frame.c_str());
          }
        }
      }
    }
  }
}

// What a person reads and clicks in `widget`: the widgets shown in it that
// show nothing of their own inside them (labels, buttons, chips, symbols).
std::vector<QWidget*> shownLeaves(QWidget& widget) {
  std::vector<QWidget*> leaves;
  for (QWidget* child : widget.findChildren<QWidget*>()) {
    if (!child->isVisible() || child->isWindow()) continue;
    const QList<QWidget*> inside = child->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    if (std::none_of(inside.begin(), inside.end(), [](QWidget* w) { return w->isVisible(); })) leaves.push_back(child);
  }
  return leaves;
}

std::string describe(const QWidget& widget) {
  QString text = widget.accessibleName();
  if (const auto* label = qobject_cast<const QLabel*>(&widget)) text = label->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(&widget); button && !button->text().isEmpty())
    text = button->text();
  if (const auto* rolling = qobject_cast<const RollingNumberText*>(&widget)) text = rolling->text();
  return std::string(widget.metaObject()->className()) + (text.isEmpty() ? "" : " \"" + text.toStdString() + "\"");
}

// Scenes that draw nothing and end a deletion's flight at once.
class SwiftScene final : public testing::BareSceneRenderer {
 public:
  void delFire(const VizNodePtr&, std::function<void()> landed) override {
    if (landed) landed();
  }
};

VizRendererFactories swiftScenes() {
  VizRendererFactories factories;
  for (VizSceneID scene : {VizSceneID::sandburst, VizSceneID::treemap, VizSceneID::radial}) {
    factories.set(scene, [](const VizMetalContext&) { return std::make_unique<SwiftScene>(); });
  }
  return factories;
}

// Every control of the ledger in results mode is whole, at the window's
// smallest width (with the least ledger a tall window gives it, and at 700
// high) and at a wide one, in every state of the clean strip: nothing
// staged, trash groups staged, only re-clones staged, the countdown, the
// run, and done (with what went to the Trash beside what was freed, with
// failures and a refused administrator, with a deletion log that could not
// be written, with the fresh scan offered). The action chips, the strip's
// texts and buttons, the plan's heading, tier chips and links, the rows in
// sight, the long-click switch and the Trash can lie inside the column,
// none under another, none cut; none is squeezed below the width its text
// needs (a name below a letter and its cut), and a text that wraps has the
// height its lines need. So does the confirmation card over the map, whose
// rows hold names far wider than the card: its explanation once had the
// lines it takes on a card as wide as those names, not those it takes on
// the card.
TEST(VizSceneScreen, TheResultsPanelKeepsEveryControlWholeAtAnySize) {
  testing::ensureQtApp();
  testing::ReducedMotion still;
  using Kind = VizResultsSession::CleanState::Kind;
  using testing::ViewsRig;
  const std::vector<std::string> trashGroups = {
      "Browser caches of every profile of every person who has signed in to this computer since it was set up",
      "Build products of projects not opened in a year", "Leftovers of an old installer owned by the system"};
  const auto refuseAdministrator = [](ViewsRig& rig) {
    rig.adminRemoval = [](const std::vector<std::string>&) {
      AdminRemovalResult result;
      result.status = AdminRemovalStatus::notAuthorized;
      result.refusal = ElevationRefusal{ElevationRefusal::Kind::notAuthorized, {}};
      return result;
    };
  };
  const auto unloggedRemoval = [](ViewsRig& rig) {
    rig.removeUnlogged("/home/someone/.local/share/Tarnwick/deletions: Permission denied");
  };
  struct State {
    const char* name;
    std::function<void(ViewsRig&)> before;  // the rig's answers, set before the plan opens
    std::vector<std::string> staged;
    bool busyRefused;  // the Trash refuses a file in use
    Kind kind;         // how far the clean goes
  };
  const std::vector<std::string> reclone = {"Identical copies of the holiday photo folders"};
  const std::vector<State> states = {
      {"nothing staged", nullptr, {}, false, Kind::idle},
      {"trash groups staged", nullptr, trashGroups, false, Kind::idle},
      {"only re-clones staged", nullptr, reclone, false, Kind::idle},
      {"the card up", nullptr, trashGroups, false, Kind::confirming},
      {"the countdown", nullptr, trashGroups, false, Kind::countdown},
      {"the run", nullptr, trashGroups, false, Kind::running},
      {"done", nullptr, trashGroups, false, Kind::done},
      {"done with failures and a refused administrator", refuseAdministrator, trashGroups, true, Kind::done},
      {"done with the deletion log unwritten", unloggedRemoval, trashGroups, true, Kind::done},
      {"done with a fresh scan offered", [](ViewsRig& rig) { rig.mapKnowsItsRoot = false; }, trashGroups, false,
       Kind::done},
  };
  // From the plan as it opened to the state.
  const auto drive = [](ViewsRig& rig, const State& state) {
    rig.session().unstageAll();
    for (const std::string& label : state.staged) rig.session().toggleStaged(rig.group(label).id());
    if (state.busyRefused) rig.trashRefuses[rig.path("map/build/busy.o")] = "in use";
    if (state.kind == Kind::idle) return;
    if (state.kind == Kind::done) {
      rig.cleanNow();
      return;
    }
    ASSERT_TRUE(rig.session().beginConfirming());
    if (state.kind == Kind::confirming) return;
    rig.session().confirmClean();
    // The countdown runs out and the run starts; nothing settles its steps.
    if (state.kind == Kind::running) rig.clock->advance(VizResultsSession::kCountdown);
  };

  for (const State& state : states) {
    SCOPED_TRACE(state.name);
    ViewsRig plan;
    if (state.before) state.before(plan);
    // Long names, every tier, a re-clone, apps' usage, a group open,
    // bytes the map cannot show and proposals the checks turned down.
    auto copies = plan.files().group(
        "Identical copies of the holiday photo folders",
        {{"map/copy/Holiday photos from the long summer by the sea.jpg", 5000}, {"map/copy/hills.jpg", 4000}});
    copies.dedupe = DedupeDirective{plan.path("map/photos/beach.jpg"), true};
    auto caches = plan.files().group(trashGroups[0], {{"map/cache/a.cache", 4000}, {"map/cache/b.cache", 2000}});
    caches.appEvidence = std::vector<AppUsageEvidence>{{"/opt/Old Editor", "Old Editor", 1'600'000'000}};
    // Sizes and counts of a large disk, in files that hold no blocks.
    std::vector<std::pair<std::string, int64_t>> logs;
    std::filesystem::create_directories(plan.path("map/logs"));
    for (int i = 0; i < 120; ++i) {
      logs.push_back({"map/logs/" + std::to_string(i) + ".log", 8'240'000'000});
      std::ofstream(plan.path(logs.back().first)).close();
      std::filesystem::resize_file(plan.path(logs.back().first), 8'240'000'000);
    }
    auto large = plan.files().group("Logs", logs, "regenerable", /*write=*/false);
    large.appEvidence = std::vector<AppUsageEvidence>{{"/opt/Old Server", "Old Server", 1'600'000'000}};
    std::vector<CleanupResults::Group> groups = {
        large, copies, caches,
        plan.files().group(trashGroups[1], {{"map/build/out.o", 3000}, {"map/build/busy.o", 500}}, "regenerable"),
        plan.files().group(trashGroups[2], {{"map/root.bin", 1000}, {"elsewhere/setup.log", 700}}),
        plan.files().group("Disk images in Downloads older than a year", {{"map/old.iso", 8000}}, "check-first")};
    plan.trashDenies = {plan.path("map/root.bin")};
    plan.mapPlan(groups);
    const std::string planFile =
        plan.files().save(groups, "plan.json",
                          {{"Everything in the system's own library folders", "outside what may be cleaned"},
                           {"Mail downloads", "protected"}});

    // The plan opens on the map screen through the flow model.
    ScreenRig rig([&](VizFlowEnvironment& env) {
      env.makeResultsSession = [&](const std::string&, VizNodePtr root, std::shared_ptr<VizPathIndex> index) {
        return plan.makeSession(plan.files().root(), std::move(root), std::move(index));
      };
    });
    const std::string mapRoot = plan.mapRoot()->path;
    const VizScanSessionPtr scan = testing::idleSession(mapRoot);
    rig.model.begin(scan);
    rig.model.finish(scan, plan.mapRoot(), plan.mapIndex(), VizScanSummary{});
    ASSERT_TRUE(testing::pumpUntil([&] { return rig.model.phase().kind() == VizPhase::Kind::viz; }));
    std::optional<bool> entered;
    rig.model.enterResults(planFile, mapRoot, [&](bool ok) { entered = ok; });
    ASSERT_TRUE(testing::pumpUntil([&] {
      plan.settle();
      return entered.has_value();
    }));
    ASSERT_EQ(entered, true);
    const std::shared_ptr<VizResultsSession> session = rig.model.resultsSession();
    ASSERT_NE(session, nullptr);
    auto screen = rig.make(swiftScenes(), plan.mapRoot());
    VizLedgerView* ledger = screen->ledger();
    ASSERT_NE(ledger, nullptr);
    ASSERT_TRUE(ledger->resultsMode());
    // The rig's own calls reach the session the screen shows.
    ASSERT_EQ(session.get(), &plan.session());
    // The clean moves on while the user sees the screen.
    screen->resize(1100, 960);
    ASSERT_TRUE(testing::showExposed(*screen));
    plan.session().toggleExpanded(plan.group("Identical copies of the holiday photo folders").id());
    drive(plan, state);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // The map takes what was cleaned out of its tree on the event loop; a
    // run stays running while nothing settles its steps.
    ASSERT_TRUE(testing::pumpUntil([&] {
      if (session->cleanState().kind != state.kind) plan.settle();
      return session->cleanState().kind == state.kind;
    }));
    // The alert over the window is no part of the column.
    auto* strip = ledger->findChild<VizCollectorStrip*>();
    ASSERT_NE(strip, nullptr);
    if (QMessageBox* alert = strip->failureAlert()) alert->button(QMessageBox::Ok)->click();

    for (const QSize size : {QSize(1100, 960), QSize(1100, 700), QSize(1600, 975)}) {
      SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
      screen->resize(size);
      ASSERT_TRUE(testing::showExposed(*screen));
      // An item under the pointer shows its buttons.
      auto* item = ledger->findChild<VizResultItemRow*>();
      ASSERT_NE(item, nullptr);
      item->setHovering(true);
      // A size that changed reaches the column one layout at a time.
      for (int depth = 0; depth < 10; ++depth) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      // Inside the column's margins.
      const QRect inner = ledger->layout()->contentsRect();
      const QRect column(ledger->mapTo(screen.get(), inner.topLeft()), inner.size());
      auto* panel = ledger->findChild<VizResultsPanel*>();
      ASSERT_NE(panel, nullptr);
      const QRect list = shownOn(*panel->scrollArea()->viewport(), *screen);

      // What is shown in `root`, to lie in `area` (on the screen).
      const auto controlsOf = [&](QWidget& root, std::vector<QWidget*> skipped) {
        std::vector<ShownControl> controls;
        for (QWidget* leaf : shownLeaves(root)) {
          // An empty host (the feed while nothing runs) shows nothing.
          if (std::find(skipped.begin(), skipped.end(), leaf) != skipped.end() || leaf->size().isEmpty()) continue;
          const QRect rect(leaf->mapTo(screen.get(), QPoint(0, 0)), leaf->size());
          // A row scrolled partly out of the list's sight is no fault.
          const bool inList = panel->scrollArea()->viewport()->isAncestorOf(leaf);
          if (inList && (rect.top() < list.top() || rect.bottom() > list.bottom())) continue;
          // A name may be cut, a text that wraps may take more lines: each
          // down to its least.
          int least = leaf->sizeHint().width();
          int needs = 0;
          if (qobject_cast<VizElidedText*>(leaf)) least = leaf->minimumSizeHint().width();
          if (leaf->hasHeightForWidth()) {
            // (A label breaks a long path anywhere.)
            least = qobject_cast<QLabel*>(leaf) ? 0 : leaf->minimumSizeHint().width();
            needs = leaf->heightForWidth(leaf->width());
          }
          controls.push_back(
              {describe(*leaf), rect, shownOn(*leaf, *screen), leaf->width(), least, leaf->height(), needs});
        }
        return controls;
      };

      auto* chip = ledger->findChild<VizTrashChip*>();
      ASSERT_NE(chip, nullptr);
      std::vector<ShownControl> controls = controlsOf(*ledger, {chip});
      const QRect chipOnScreen(chip->mapTo(screen.get(), QPoint(0, 0)), chip->size());
      const QRect can = chip->canRect().translated(chipOnScreen.topLeft());
      controls.push_back({"the Trash can", can, can & shownOn(*chip, *screen), can.width(), can.width(), 0, 0});
      ASSERT_GT(controls.size(), 20u);
      expectWhole(controls, column, "the ledger");

      // The card over the map while the clean waits for its confirmation.
      auto* card = screen->findChild<VizCleanConfirmPanel*>();
      ASSERT_EQ(card != nullptr && card->isVisible(), state.kind == Kind::confirming);
      if (state.kind == Kind::confirming) {
        const QRect padded = card->layout()->contentsRect();
        expectWhole(controlsOf(*card, {}), QRect(card->mapTo(screen.get(), padded.topLeft()), padded.size()),
                    "the card");
        std::string frame = std::string("screen-results-") + std::to_string(size.width()) + "x" +
                            std::to_string(size.height()) + "-the-card.png";
        testing::keepTestFrame(card->grab().toImage(), frame.c_str());
      }

      std::string frame = std::string("screen-results-") + std::to_string(size.width()) + "x" +
                          std::to_string(size.height()) + "-" + state.name + ".png";
      std::replace(frame.begin(), frame.end(), ' ', '-');
      // The column alone, on the map's dark: a grab of the whole screen
      // would not show the stage's own frame.
      QImage shot(ledger->size(), QImage::Format_ARGB32_Premultiplied);
      shot.fill(QColor(18, 18, 24));
      ledger->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
      testing::keepTestFrame(shot, frame.c_str());
    }
  }
}

}  // namespace
}  // namespace tw
