/*
 * Clicks through a scene switcher and its options popover and checks what each action leaves
 * behind: the scene held by the binding, the values in the preference store and the pushes sent on
 * to the stage. Most tests take a fresh rig, open one scene's popover, find a row by its caption
 * and act on its pill, field or slider. One test wires the switcher to a stage rig instead, so
 * that pushes end in the scenes' own logs. The rest put the switcher in a host widget to check its
 * drawing, the sliding capsule and the popover's arrow.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>
#include <QPainterPath>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "App/Map/Chrome/VizSceneOptions.hpp"
#include "App/Map/Chrome/VizSceneSwitcher.hpp"
#include "App/QtTestApp.hpp"
#include "App/Stage/StageRig.hpp"
#include "App/Widgets/VizFrameTimeline.hpp"
#include "App/Widgets/VizOptionControls.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "Platform/Preferences.hpp"
#include "Support/Scratch.hpp"

namespace tw {
namespace {

// Saves `image` as `name` in $TW_SWITCHER_PNG_DIR, when set, to be looked at.
void saveForLooking(const QImage& image, const QString& name) {
  // The result of save is ignored, so a picture that can't be written never fails a test.
  if (const char* dir = std::getenv("TW_SWITCHER_PNG_DIR")) image.save(QString(dir) + "/" + name);
}


using Op = VizScenePush::Op;
using testing::ScratchDir;

// Member order matters: the store's file lies inside scratch, and switcher comes last so that it
// is destroyed first, while the scene and lists its callbacks reach through `this` still exist.
// Because of that captured `this`, a rig must stay where it was built.
struct SwitcherRig {
  ScratchDir scratch;
  std::shared_ptr<platform::Preferences> store =
      std::make_shared<platform::Preferences>(scratch / "config/defaults.json");
  std::shared_ptr<VizStageBridge> bridge = std::make_shared<VizStageBridge>();
  VizSceneID scene = VizSceneID::sandburst;
  std::vector<VizSceneID> sceneSets;
  std::vector<VizScenePush> pushes;
  std::unique_ptr<VizSceneSwitcher> switcher;

  // A QApplication has to exist before the first widget is constructed, hence ensureQtApp ahead of
  // the switcher.
  SwitcherRig() {
    testing::ensureQtApp();
    switcher = std::make_unique<VizSceneSwitcher>(
        VizSceneSwitcher::SceneBinding{[this] { return scene; },
                                       [this](VizSceneID next) {
                                         // Logged before it is stored and without comparing, so
                                         // sceneSets also shows a needless set to the scene
                                         // already chosen.
                                         sceneSets.push_back(next);
                                         scene = next;
                                       }},
        store, bridge);
    // Attached after construction, so pushes holds only what is sent from here on.
    switcher->options().observer = [this](const VizScenePush& push) { pushes.push_back(push); };
  }

  // A click on the chevron of the scene already open would close its popover, so the click is
  // skipped then. The reference is good only until that popover closes.
  VizSceneOptionsPopover& open(VizSceneID of) {
    if (switcher->menuScene() != of) switcher->clickChevron(of);
    return *switcher->popover();
  }
};

// Stands in for typing and leaving the field. setText clears QLineEdit's modified flag, so the
// flag is set after it, and editingFinished is emitted by hand because no key or focus event
// occurs.
void typeInto(QWidget* row, const QString& text) {
  QLineEdit* field = vizOptionFieldOf(row);
  field->setText(text);
  field->setModified(true);
  emit field->editingFinished();
}

TEST(VizSceneSwitcher, LabelSwitchesScenesAndOnlyTheShownLabelOpensOptions) {
  SwitcherRig rig;
  VizSceneSwitcher& s = *rig.switcher;
  EXPECT_EQ(VizSceneSwitcher::segmentText(VizSceneID::radial), "Planets");

  s.clickLabel(VizSceneID::treemap);
  EXPECT_EQ(rig.scene, VizSceneID::treemap);
  EXPECT_EQ(s.menuScene(), std::nullopt);
  EXPECT_EQ(s.popover(), nullptr);

  s.clickLabel(VizSceneID::treemap);
  ASSERT_EQ(s.menuScene(), VizSceneID::treemap);
  ASSERT_NE(s.popover(), nullptr);
  EXPECT_EQ(s.popover()->captions(), (QStringList{"TRANSPARENCY", "REVEAL SPEED", "GLASS REFLECTIONS"}));

  s.clickLabel(VizSceneID::treemap);
  EXPECT_EQ(s.menuScene(), std::nullopt);
  // Three clicks on the treemap label made one set: the first switched the scene, the second
  // opened the options and the third closed them.
  EXPECT_EQ(rig.sceneSets, std::vector<VizSceneID>{VizSceneID::treemap});

  // An open popover closes when another scene is chosen.
  s.clickLabel(VizSceneID::treemap);
  s.clickLabel(VizSceneID::sandburst);
  EXPECT_EQ(s.menuScene(), std::nullopt);
  EXPECT_EQ(rig.scene, VizSceneID::sandburst);
}

TEST(VizSceneSwitcher, ChevronOpensAnySceneWithoutSwitchingAndDismissalCloses) {
  SwitcherRig rig;
  VizSceneSwitcher& s = *rig.switcher;
  s.clickChevron(VizSceneID::radial);
  EXPECT_EQ(rig.scene, VizSceneID::sandburst);
  ASSERT_EQ(s.menuScene(), VizSceneID::radial);
  EXPECT_EQ(s.popover()->captions(), (QStringList{"SHRINKING CIRCLE", "ORB SIZE"}));

  // Opening another closes the first: one popover at most.
  s.clickChevron(VizSceneID::treemap);
  // clickChevron on a different scene replaces the popover in one step, so no extra click is
  // needed to close the radial one.
  EXPECT_EQ(s.menuScene(), VizSceneID::treemap);
  EXPECT_EQ(s.popover()->scene(), VizSceneID::treemap);

  // The system closing it (a click elsewhere) clears the open scene.
  s.popover()->hide();
  // After the hide, popover() gives null, so callers must ask for it again rather than keep an
  // earlier pointer.
  EXPECT_EQ(s.menuScene(), std::nullopt);
  EXPECT_EQ(s.popover(), nullptr);
  s.clickChevron(VizSceneID::sandburst);
  s.clickChevron(VizSceneID::sandburst);
  EXPECT_EQ(s.menuScene(), std::nullopt);
}

TEST(VizSceneSwitcher, SprayRowFollowsTouchSand) {
  SwitcherRig rig;
  VizSceneOptionsPopover& pop = rig.open(VizSceneID::sandburst);
  EXPECT_EQ(pop.captions(), (QStringList{"GRAIN", "TOUCH SAND", "SPRAY", "RETURN", "GRIT",
                                         "LONG CLICK DELETION EFFECT"}));
  // Written straight to the store while the SPRAY row is already showing. The row that comes back
  // after off and on must read 0.200, which shows that it takes its value from the store and not
  // from the row that was removed.
  rig.store->setNumber("sandSpray", 0.2);
  vizOptionPillOf(pop.row("TOUCH SAND"), "off")->click();
  EXPECT_EQ(rig.store->boolean("sandTouch"), false);
  EXPECT_EQ(pop.captions().size(), 5);
  EXPECT_EQ(pop.row("SPRAY"), nullptr);
  vizOptionPillOf(pop.row("TOUCH SAND"), "on")->click();
  // The row is looked up again by caption, since the earlier SPRAY row went away with the switch.
  ASSERT_NE(pop.row("SPRAY"), nullptr);
  EXPECT_EQ(vizOptionFieldOf(pop.row("SPRAY"))->text(), "0.200");
}

TEST(VizSceneSwitcher, EveryOptionIsStoredUnderItsKeyAndPushed) {
  struct Case {
    VizSceneID scene;
    const char* caption;
    std::function<void(QWidget*)> act;
    const char* key;
    // What the store holds after limits are applied: typing 40 for RETURN keeps 30, and 3 for ORB
    // SIZE keeps 2.5. JSON booleans and numbers never compare equal, so a switch stored as 0 would
    // not match false.
    nlohmann::json stored;
    // The stage may get another form of the stored value: a transparency of 65 goes out as 0.65,
    // and 15.5 reveal frames go out as 16. Fractions are compared exactly, so the table spells out
    // the float rounding, as in double(0.65f).
    VizScenePush push;
  };
  auto type = [](const char* text) { return [text](QWidget* row) { typeInto(row, text); }; };
  auto click = [](const char* pill) { return [pill](QWidget* row) { vizOptionPillOf(row, pill)->click(); }; };
  auto knob = [](int position) { return [position](QWidget* row) { vizOptionSliderOf(row)->setValue(position); }; };
  const Case cases[] = {
      {VizSceneID::sandburst, "TOUCH SAND", click("off"), "sandTouch", false, {Op::touchSand, 0}},
      {VizSceneID::sandburst, "SPRAY", type("0.25"), "sandSpray", 0.25, {Op::sprayAmount, double(0.25f)}},
      {VizSceneID::sandburst, "RETURN", type("40"), "sandDragReturn", 30.0, {Op::dragReturn, 30}},
      {VizSceneID::sandburst, "GRIT", type("2.5"), "sandShedSize", 2.5, {Op::shedSize, 2.5}},
      {VizSceneID::sandburst, "LONG CLICK DELETION EFFECT", click("implosion"), "sandTrashStyle", 2,
       {Op::trashStyle, 2}},
      {VizSceneID::treemap, "TRANSPARENCY", knob(500), "treemapClearPct", 65.0, {Op::glassAmount, double(0.65f)}},
      {VizSceneID::treemap, "REVEAL SPEED", knob(500), "treemapTransitionFrames", 15.5, {Op::revealFrames, 16}},
      {VizSceneID::treemap, "GLASS REFLECTIONS", click("off"), "treemapLiquidGlass", false, {Op::liquidGlass, 0}},
      {VizSceneID::radial, "SHRINKING CIRCLE", click("off"), "radialShrinkRing.on", false, {Op::shrinkRing, 0}},
      {VizSceneID::radial, "ORB SIZE", type("3"), "radialOrbScale", 2.5, {Op::orbScale, 2.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    // A new rig per row starts with an empty push list, so the check below means exactly one push
    // for the action.
    SwitcherRig rig;
    QWidget* row = rig.open(c.scene).row(c.caption);
    ASSERT_NE(row, nullptr);
    c.act(row);
    EXPECT_EQ(rig.store->value(c.key), c.stored);
    EXPECT_EQ(rig.pushes, std::vector<VizScenePush>{c.push});
  }
}

// Setting the grain overwrites the spray with a value derived from it, and a coarser grain gives
// less: 1 yields 0.11 and 2 yields 0.03. Grain itself is kept within 0.1 to 20, so a typed 0.05 is
// stored as 0.1 and 25 as 20.
TEST(VizSceneSwitcher, GrainReplacesTheSpray) {
  struct Case {
    const char* typed;
    double grain;
    double spray;
  };
  for (const Case& c : {Case{"1", 1, 0.11}, Case{"0.88", 0.88, 0.14}, Case{"2", 2, 0.03}, Case{"0.5", 0.5, 0.404},
                        Case{"0.05", 0.1, 8.285}, Case{"25", 20, 0}}) {
    SCOPED_TRACE(c.typed);
    SwitcherRig rig;
    VizSceneOptionsPopover& pop = rig.open(VizSceneID::sandburst);
    typeInto(pop.row("GRAIN"), c.typed);
    EXPECT_EQ(rig.store->number("sandGrainSize"), c.grain);
    EXPECT_EQ(rig.store->number("sandSpray"), c.spray);
    // The comparison is ordered: grain goes out first, then the spray it brought along. Both pass
    // through float, while the store keeps the plain doubles checked above.
    EXPECT_EQ(rig.pushes, (std::vector<VizScenePush>{{Op::grainSize, double(float(c.grain))},
                                                     {Op::sprayAmount, double(float(c.spray))}}));
  }
  // A spray beyond the slider's travel: knob at the right end, field as stored.
  SwitcherRig rig;
  VizSceneOptionsPopover& pop = rig.open(VizSceneID::sandburst);
  typeInto(pop.row("GRAIN"), "0.05");
  EXPECT_EQ(vizOptionSliderOf(pop.row("SPRAY"))->value(), 1000);
  EXPECT_EQ(vizOptionFieldOf(pop.row("SPRAY"))->text(), "8.285");
}

TEST(VizSceneSwitcher, ComingOnScreenPushesStoredValuesWithWriteBacks) {
  SwitcherRig rig;
  // These values are put in before show() and mostly lie outside the accepted ranges, so the
  // pushes reveal the limits: 120 percent goes out as 0.95 and a spray of -2 as 0. Options not set
  // here go out with their defaults.
  rig.store->setNumber("treemapClearPct", 120);
  rig.store->setNumber("treemapTransitionFrames", 0.4);
  rig.store->setNumber("radialOrbScale", 3);
  rig.store->setNumber("sandGrainSize", 0.01);
  rig.store->setNumber("sandSpray", -2);
  rig.store->setInteger("sandTrashStyle", 1);
  rig.switcher->show();
  const std::vector<VizScenePush> want = {
      {Op::grainSize, double(0.1f)}, {Op::sprayAmount, 0},         {Op::touchSand, 1},
      {Op::dragReturn, 0.5},         {Op::shedSize, double(1.6f)}, {Op::trashStyle, 1},
      {Op::orbScale, 2.5},           {Op::shrinkRing, 1},          {Op::glassAmount, double(0.95f)},
      {Op::revealFrames, 0},         {Op::liquidGlass, 1}};
  EXPECT_EQ(rig.pushes, want);
  // Only orb scale and clear percentage are written back; no stage needed.
  EXPECT_EQ(rig.store->number("treemapClearPct"), 95);
  EXPECT_EQ(rig.store->number("radialOrbScale"), 2.5);
  // Limits applied to a push need not touch the store: 0.4 frames was pushed as 0 and a grain of
  // 0.01 as 0.1, yet both stay as they were.
  EXPECT_EQ(rig.store->number("treemapTransitionFrames"), 0.4);
  EXPECT_EQ(rig.store->number("sandGrainSize"), 0.01);
  // The REVEAL SPEED slider shows the stored 0.4 at its lower end.
  EXPECT_EQ(vizOptionSliderOf(rig.open(VizSceneID::treemap).row("REVEAL SPEED"))->value(), 0);
}

TEST(VizSceneSwitcher, PushesReachTheStageAndAFailingSceneDrawsNothing) {
  // Declared ahead of the switcher's rig so that it outlives the switcher, whose callbacks refer
  // to this stage.
  testing::StageRig stage(testing::StageRig::Options{.throwing = {VizSceneID::treemap}});
  SwitcherRig rig;
  rig.bridge = stage.bridge;
  // This switcher takes its scene from the real stage and has no observer, so the rig's own scene,
  // sceneSets and pushes play no part in this test.
  rig.switcher = std::make_unique<VizSceneSwitcher>(
      VizSceneSwitcher::SceneBinding{[&] { return stage.stage->scene(); },
                                     [&](VizSceneID next) { stage.stage->setScene(next); }},
      rig.store, stage.bridge);
  stage.measure(800, 600);
  stage.buildAll();
  // Clearing after the build leaves only the two option calls for the radial log check.
  stage.clearLogs();

  rig.switcher->clickChevron(VizSceneID::radial);
  vizOptionPillOf(rig.switcher->popover()->row("SHRINKING CIRCLE"), "off")->click();
  typeInto(rig.switcher->popover()->row("ORB SIZE"), "2");
  EXPECT_EQ(stage.log(VizSceneID::radial), (std::vector<std::string>{"setShrinkRing", "setOrbScale"}));

  // The treemap cannot be built: switching to it and pushing its options
  // leave the stage drawing nothing, without a crash.
  rig.switcher->clickLabel(VizSceneID::treemap);
  stage.frames(3);
  EXPECT_TRUE(stage.stage->hasFailed(VizSceneID::treemap));
  // Still one build after the extra frames: a scene that failed is not tried again on each frame.
  EXPECT_EQ(stage.builds[VizSceneID::treemap], 1);
  rig.switcher->clickLabel(VizSceneID::treemap);
  ASSERT_NE(rig.switcher->popover(), nullptr);
  vizOptionPillOf(rig.switcher->popover()->row("GLASS REFLECTIONS"), "off")->click();
  stage.frames(2);
  // The choice is saved even though the scene it belongs to could not be built.
  EXPECT_EQ(rig.store->boolean("treemapLiquidGlass"), false);
  rig.switcher->clickLabel(VizSceneID::sandburst);
  stage.frame();
  EXPECT_EQ(stage.stage->scene(), VizSceneID::sandburst);
}

TEST(VizSceneSwitcher, RendersSwitcherAndPopover) {
  SwitcherRig rig;
  rig.scene = VizSceneID::treemap;
  QWidget host;
  host.resize(360, 420);
  testing::blackBackground(host);
  rig.switcher->setParent(&host);
  rig.switcher->move(20, 14);
  rig.switcher->show();
  saveForLooking(rig.switcher->grab().toImage(), "switcher.png");
  // The host is destroyed before the rig and deletes its child widgets. Without the release, the
  // rig's unique_ptr would delete the switcher a second time.
  VizSceneSwitcher* switcher = rig.switcher.release();  // the host owns it now
  for (VizSceneID scene : {VizSceneID::sandburst, VizSceneID::treemap, VizSceneID::radial}) {
    if (switcher->menuScene() != scene) switcher->clickChevron(scene);
    VizSceneOptionsPopover& pop = *switcher->popover();
    const QImage image = pop.grab().toImage();
    // A grabbed image is measured in device pixels, so this equality relies on a device pixel
    // ratio of 1.
    EXPECT_EQ(image.width(), VizSceneOptionsPopover::kWidth);
    saveForLooking(image, QString("popover-%1.png").arg(static_cast<int>(scene)));
  }
}

// The accent capsule slides to the newly shown scene on a spring, from
// wherever it is drawn, and rests on the segment; with reduce motion it
// moves at once. Nothing asks for frames once it rests.
TEST(VizSceneSwitcher, TheAccentCapsuleSlidesOnASpringToTheShownScene) {
  testing::ensureQtApp();
  ScratchDir scratch;
  const auto store = std::make_shared<platform::Preferences>(scratch / "config/defaults.json");
  testing::withAndWithoutMotion([&](bool reduced, const std::string& look) {
    testing::ManualClock clock;
    QWidget host;
    testing::blackBackground(host);
    VizSceneID scene = VizSceneID::sandburst;
    auto* switcher = new VizSceneSwitcher({[&] { return scene; }, [&](VizSceneID next) { scene = next; }}, store,
                                          std::make_shared<VizStageBridge>(), &host, clock.clock());
    switcher->setReduceMotion([reduced] { return reduced; });
    switcher->move(10, 10);
    host.resize(switcher->sizeHint() + QSize(20, 20));
    ASSERT_TRUE(testing::showExposed(host));
    const QRectF from = switcher->selectionRect();
    // At rest the capsule spans the whole segment, label and chevron together.
    EXPECT_EQ(from, QRectF(switcher->labelRect(VizSceneID::sandburst).united(switcher->chevronRect(VizSceneID::sandburst))));

    // The clock is moved before the click so that the slide begins at 1, the same start time
    // handed to motionFrames.
    clock.set(1);
    switcher->clickLabel(VizSceneID::radial);
    const QRectF to(switcher->labelRect(VizSceneID::radial).united(switcher->chevronRect(VizSceneID::radial)));
    std::vector<QRectF> rects;
    testing::motionFrames(host, clock, 1, 0.5, [&] { rects.push_back(switcher->selectionRect()); },
                          "switcher-slide-" + look, 0.12);
    if (reduced) {
      EXPECT_EQ(rects, (std::vector<QRectF>{to, to, to}));
    } else {
      // The three captured frames are the start, a point on the way and the end. With reduce
      // motion, all three already show the target.
      EXPECT_EQ(rects[0], from);
      EXPECT_GT(rects[1].left(), from.left());
      EXPECT_LT(rects[1].left(), to.left());
      EXPECT_EQ(rects[2], to);
    }
    EXPECT_FALSE(switcher->sliding());
    // Checked apart from sliding(): a timeline left ticking would go on asking for frames although
    // the capsule had arrived.
    EXPECT_FALSE(switcher->findChild<VizFrameTimeline*>(QString(), Qt::FindDirectChildrenOnly)->ticking());
  });
}

// The options hang below their chevron with an arrow on the popover's top
// edge, its tip under the chevron.
TEST(VizSceneSwitcher, ThePopoverPointsAtItsChevron) {
  SwitcherRig rig;
  QWidget host;
  host.resize(360, 80);
  testing::blackBackground(host);
  rig.switcher->setParent(&host);
  rig.switcher->move(20, 14);
  VizSceneSwitcher* switcher = rig.switcher.release();  // the host owns it now
  ASSERT_TRUE(testing::showExposed(host));
  switcher->clickChevron(VizSceneID::treemap);
  VizSceneOptionsPopover* pop = switcher->popover();
  ASSERT_NE(pop, nullptr);
  // The popover's x is a screen position, so the chevron's centre is mapped to the screen before
  // the two are compared.
  const QPoint tip = switcher->mapToGlobal(QPoint(switcher->chevronRect(VizSceneID::treemap).center().x(), 0));
  EXPECT_NEAR(pop->x() + pop->arrowX(), tip.x(), 1);
  const QPainterPath outline = pop->outline();
  EXPECT_TRUE(outline.contains(QPointF(pop->arrowX(), VizSceneOptionsPopover::kArrowHeight - 1))) << "the arrow";
  EXPECT_FALSE(outline.contains(QPointF(pop->arrowX() + VizSceneOptionsPopover::kArrowWidth, 2)))
      << "beside the arrow the band is clear";
  EXPECT_TRUE(outline.contains(QPointF(20, VizSceneOptionsPopover::kArrowHeight + 10))) << "the card";
  const QImage image = pop->grab().toImage();
  testing::keepTestFrame(image, "switcher-popover-arrow.png");
  // The outline is only geometry; a non-zero alpha at the same spot shows that the arrow is really
  // painted.
  EXPECT_GT(qAlpha(image.pixel(static_cast<int>(pop->arrowX()), VizSceneOptionsPopover::kArrowHeight - 1)), 0);
}

}  // namespace
}  // namespace tw
