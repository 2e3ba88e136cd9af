// The name pills over the stage: where they sit, how they look, and how a
// press, a hold and a hover on a pill reach the stage, driven through a
// windowless coordinator with a recording renderer and a clock the test
// moves.
#include <gtest/gtest.h>

#include <QEnterEvent>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "App/KeptFrames.hpp"
#include "App/Map/Chrome/VizNamePills.hpp"
#include "App/Stage/StageInputRig.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Stage/VizStageCoordinator.hpp"
#include "App/Tree/VizNode.hpp"
#include "App/Widgets/PreviewRig.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "Support/Scratch.hpp"

namespace tw::testing {
namespace {

VizLabel makeLabel(int64_t id, QPointF pos, std::string text, const VizNodePtr& node, std::string sub = {}) {
  VizLabel label;
  label.id = id;
  label.pos = pos;
  label.text = std::move(text);
  label.sub = std::move(sub);
  label.node = node;
  return label;
}

// scratch/root: docs/ (a.txt), f.bin, and the inert hidden space.
struct PillTree {
  ScratchTrashHome home;
  std::string rootPath = home.scratch() / "root";
  VizNodePtr docs, file, hidden, root;

  // A node under the root, written to disk unless it is synthetic.
  VizNodePtr entry(VizNode::Fields fields) {
    fields.path = fields.syntheticKind ? rootPath : rootPath + "/" + fields.path;
    if (!fields.syntheticKind) fields.isFile ? writeFile(fields.path, static_cast<size_t>(fields.bytes)) : makeDirs(fields.path);
    return VizNode::make(std::move(fields));
  }

  PillTree() {
    makeDirs(rootPath + "/docs");
    docs = entry({.name = "docs", .path = "docs", .bytes = 500, .depth = 1,
                  .children = {entry({.name = "a.txt", .path = "docs/a.txt", .bytes = 500, .isFile = true, .depth = 2})}});
    file = entry({.name = "f.bin", .path = "f.bin", .bytes = 100, .isFile = true, .depth = 1});
    hidden = entry({.name = "system data", .bytes = 900, .isFile = true, .depth = 1, .isInert = true,
                    .syntheticKind = VizSyntheticKind::hiddenSpace});
    root = VizNode::make({.name = "root", .path = rootPath, .bytes = 1500, .children = {docs, file, hidden}});
  }
};

// The layer in a shown window of its own, over a live coordinator.
struct PillStage : PillTree {
  InputRig rig{root};
  QWidget window;
  VizLabelsLayer* layer = nullptr;

  PillStage() {
    window.resize(400, 300);
    layer = new VizLabelsLayer(rig.bridge, &window);
    layer->setGeometry(0, 0, 400, 300);
    layer->setLabels({makeLabel(1, {100, 60}, "docs", docs), makeLabel(2, {100, 140}, "f.bin", file),
                      makeLabel(3, {100, 220}, "root", root), makeLabel(4, {300, 60}, "System Data", hidden)});
    showExposed(window);
  }

  SystemMouse mouse;

  VizLabelPill* pill(int64_t id) const { return layer->pill(id); }
  // Through the window, as the system delivers them.
  void press(int64_t id) { mouse.press(window.windowHandle(), pill(id)->geometry().center(), Qt::LeftButton); }
  void release(int64_t id) { mouse.release(window.windowHandle(), pill(id)->geometry().center(), Qt::LeftButton); }
  // Lets the clock run `seconds` with the frame timer's hold ticks.
  void hold(double seconds) {
    for (double t = 0; t < seconds; t += 0.05) {
      rig.now += 0.05;
      rig.stage->tickHold();
    }
  }
};

TEST(VizNamePills, PillsSitWhereTheLabelsSayAndLookAsTheLabelAsks) {
  ensureQtApp();
  const VizNodePtr node = VizNode::make({.name = "photos", .path = "/p"});
  auto bridge = std::make_shared<VizStageBridge>();
  QWidget window;
  window.resize(420, 260);
  blackBackground(window);
  auto* layer = new VizLabelsLayer(bridge, &window);
  layer->setGeometry(0, 0, 420, 260);

  VizLabel one = makeLabel(1, {90, 50}, "photos", node);
  VizLabel two = makeLabel(2, {300, 120}, "photos", node, "12 GB");
  two.bordered = true;
  two.opaque = true;
  two.anchor = QPointF(300, 220);
  two.leaderWidth = 2;
  VizLabel dimmed = makeLabel(3, {90, 200}, "dimmed", node);
  dimmed.dim = true;
  dimmed.dimMultiplier = 0.3f;
  dimmed.anchor = QPointF(20, 240);
  dimmed.leaderOpacity = 0.5f;
  layer->setLabels({one, two, dimmed});
  ASSERT_TRUE(showExposed(window));

  // Centred on pos; a second line makes a taller pill.
  for (const VizLabel& label : {one, two, dimmed}) {
    const QRect geometry = layer->pill(label.id)->geometry();
    EXPECT_NEAR(geometry.center().x(), label.pos.x(), 1.0) << label.text;
    EXPECT_NEAR(geometry.center().y(), label.pos.y(), 1.0) << label.text;
  }
  EXPECT_GT(layer->pill(2)->height(), layer->pill(1)->height() + 8);
  EXPECT_EQ(layer->pill(1)->toolTip(), QStringLiteral("photos"));

  // Leaders: only anchored labels, faded with their label.
  const auto leaders = VizLabelsLayer::leaders(layer->labels());
  ASSERT_EQ(leaders.size(), 2u);
  EXPECT_EQ(leaders[0].from, QPointF(300, 220));
  EXPECT_EQ(leaders[0].to, QPointF(300, 120));
  EXPECT_DOUBLE_EQ(leaders[0].opacity, 1.0);
  EXPECT_DOUBLE_EQ(leaders[0].width, 2.0);
  EXPECT_NEAR(leaders[1].opacity, 0.3 * 0.5, 1e-6);
  EXPECT_NEAR(vizLabelOpacity(dimmed), 0.3, 1e-6);
  EXPECT_NEAR(vizLabelOpacity(one), 1.0, 1e-6);

  // A label that moves keeps its pill; one that goes takes its pill along.
  VizLabelPill* kept = layer->pill(1);
  one.pos = QPointF(120, 70);
  layer->setLabels({one, two});
  EXPECT_EQ(layer->pill(1), kept);
  EXPECT_NEAR(kept->geometry().center().x(), 120, 1.0);
  EXPECT_EQ(layer->pill(3), nullptr);
  layer->setLabels({one, two, dimmed});

  const QImage image = window.grab().toImage();
  testing::keepTestFrame(image, "pills.png");
  // The leader is drawn between anchor and pill; the dimmed pill is fainter.
  EXPECT_GT(inkIn(image, QRect(298, 180, 5, 20)), 0);
  EXPECT_GT(inkIn(image, layer->pill(1)->geometry()), 2 * inkIn(image, layer->pill(3)->geometry()));
}

TEST(VizNamePills, FreedNodesLeaveInertPillsAndClicksBetweenPillsPassThrough) {
  ensureQtApp();
  auto bridge = std::make_shared<VizStageBridge>();
  QWidget window;
  window.resize(300, 200);
  auto* layer = new VizLabelsLayer(bridge, &window);
  layer->setGeometry(0, 0, 300, 200);
  VizNodePtr node = VizNode::make({.name = "gone", .path = "/g"});
  const VizNodePtr kept = VizNode::make({.name = "kept", .path = "/k"});
  layer->setLabels({makeLabel(1, {60, 50}, "gone", node), makeLabel(2, {200, 50}, "kept", kept)});
  node.reset();
  layer->setLabels(layer->labels());
  ASSERT_TRUE(showExposed(window));

  EXPECT_TRUE(layer->pill(1)->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(layer->pill(1)->toolTip(), QStringLiteral("gone"));
  EXPECT_FALSE(layer->pill(2)->testAttribute(Qt::WA_TransparentForMouseEvents));
  // Only live pills take the pointer: the layer is masked to them.
  EXPECT_TRUE(layer->mask().contains(layer->pill(2)->geometry().center()));
  EXPECT_FALSE(layer->mask().contains(layer->pill(1)->geometry().center()));
  EXPECT_FALSE(layer->mask().contains(QPoint(150, 150)));
  // No live pill: the whole layer lets clicks through.
  layer->setLabels({layer->labels()[0]});
  EXPECT_TRUE(layer->testAttribute(Qt::WA_TransparentForMouseEvents));
  // Without a coordinator a press on a live pill is a no-op.
  layer->setLabels({makeLabel(2, {200, 50}, "kept", kept)});
  SystemMouse().click(window.windowHandle(), layer->pill(2)->geometry().center());
  EXPECT_FALSE(layer->pill(2)->pressing());
}

// Press, hold and release on a pill, per node and long-click switch.
TEST(VizNamePills, PressesActOnThePillsNodeAsTheStageSays) {
  ensureQtApp();
  struct Case {
    const char* what;
    int64_t pill;
    bool longClick;
    double held;
    const char* drilledTo;  // the drill root's name afterwards
    bool charged;
    bool deleted;
  };
  const std::vector<Case> cases = {
      {"a folder's pill clicked drills", 1, false, 0, "docs", false, false},
      {"a file's pill clicked changes nothing", 2, false, 0, "root", false, false},
      {"the drill root's own pill changes nothing", 3, false, 0, "root", false, false},
      {"an inert node's pill changes nothing", 4, false, 0, "root", false, false},
      {"switch off: a long hold is still a click", 1, false, 3.0, "docs", false, false},
      {"switch off: holding a file never deletes it", 2, false, 3.0, "root", false, false},
      {"switch on: a quick click drills", 1, true, 0.1, "docs", false, false},
      {"switch on: let go mid-charge cancels", 1, true, 1.0, "root", true, false},
      {"switch on: held to the end deletes", 2, true, 2.5, "root", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PillStage stage;
    stage.rig.setLongClickDelete(c.longClick);
    // A second end of the press would click the map where the pill is.
    stage.rig.pickAt(stage.pill(c.pill)->geometry().center(), stage.docs);
    stage.press(c.pill);
    EXPECT_TRUE(stage.pill(c.pill)->pressing());
    stage.hold(c.held);
    stage.release(c.pill);
    EXPECT_FALSE(stage.pill(c.pill)->pressing());
    EXPECT_EQ(stage.rig.stage->drillRoot()->name, c.drilledTo);
    const auto& charges = stage.rig.record->charges;
    EXPECT_EQ(std::any_of(charges.begin(), charges.end(), [](float k) { return k > 0; }), c.charged);
    const bool deleted = !stage.rig.record->calls.empty() && stage.rig.record->calls.back() == "delFire f.bin";
    EXPECT_EQ(deleted, c.deleted);
    EXPECT_FALSE(stage.rig.stage->labelPressOwned());
  }
}

// Hover goes to the stage as a ledger hover; moving to the next pill
// within the leave delay hands the highlight over without a gap.
TEST(VizNamePills, HoverLightsThePillsNodeOnTheStage) {
  ensureQtApp();
  PillTree tree;
  auto bridge = std::make_shared<VizStageBridge>();
  std::vector<VizNodePtr> seen;
  struct HoverRenderer final : BareSceneRenderer {
    explicit HoverRenderer(std::vector<VizNodePtr>& seen) : seen_(seen) {}
    void setLedgerHover(VizNodePtr node) override { seen_.push_back(std::move(node)); }
    std::vector<VizNodePtr>& seen_;
  };
  VizRendererFactories factories;
  factories.set(VizSceneID::sandburst,
                [&seen](const VizMetalContext&) { return std::make_unique<HoverRenderer>(seen); });
  VizStageCoordinator stage(tree.root, VizMetalContext{}, bridge, std::move(factories), [] { return 1.0; });
  // Builds the scene's renderer.
  stage.pointerDown(QPointF(-50, -50));
  stage.pointerUp(QPointF(-50, -50));
  seen.clear();

  QWidget window;
  window.resize(300, 200);
  auto* layer = new VizLabelsLayer(bridge, &window);
  layer->setGeometry(0, 0, 300, 200);
  layer->setLabels({makeLabel(1, {60, 50}, "docs", tree.docs), makeLabel(2, {200, 50}, "f.bin", tree.file)});
  ASSERT_TRUE(showExposed(window));

  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(layer->pill(1), &enter);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen.back(), tree.docs);
  QCoreApplication::sendEvent(layer->pill(1), &leave);
  QCoreApplication::sendEvent(layer->pill(2), &enter);
  pumpFor(VizStageBridge::kLedgerLeaveDelayMs * 3);
  ASSERT_EQ(seen.size(), 2u);  // no clear in between
  EXPECT_EQ(seen.back(), tree.file);
  QCoreApplication::sendEvent(layer->pill(2), &leave);
  EXPECT_TRUE(pumpUntil([&] { return seen.size() == 3; }));
  EXPECT_EQ(seen.back(), nullptr);
}

// The map screen's overlay follows the bridge's labels.
TEST(VizNamePills, OverlayFollowsTheFrameBridge) {
  ensureQtApp();
  const VizNodePtr node = VizNode::make({.name = "n", .path = "/n"});
  auto bridge = std::make_shared<VizStageBridge>();
  QWidget host;
  VizLabelsLayer* layer = VizLabelsLayer::overlay(bridge, &host);
  EXPECT_TRUE(layer->labels().empty());
  bridge->frame().setLabels({makeLabel(7, {40, 40}, "n", node)});
  ASSERT_NE(layer->pill(7), nullptr);
  bridge->frame().setLabels({});
  EXPECT_EQ(layer->pill(7), nullptr);
  // The leader canvas lives beside the layer, under it.
  EXPECT_EQ(layer->leaderCanvas()->parentWidget(), &host);
}

}  // namespace
}  // namespace tw::testing
