/*
 * Drives the tuning console through its real widgets and checks both ends of the path: the value
 * kept in the preference store and the call that arrives at a recording renderer. Rows for scene
 * settings write a key of their own, while rows for the tunables go through VizDebug, which stores
 * the value and pushes it over the attached bridge. The tests also follow the way back, where a
 * change made in the store, the model or the bridge must show in the rows. The last test covers
 * the host, which creates, places, drags and closes the panel.
 */
#include "App/Stage/Services/VizDebugConsole.hpp"

#include "App/QtTestApp.hpp"
#include "App/Stage/Services/TuningStageRig.hpp"
#include "App/Stage/Services/VizDebug.hpp"
#include "App/Stage/Services/VizDebugConsoleRows.hpp"
#include "Platform/Preferences.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace tw {
namespace {

using testing::SettingsRecorder;

// A console over an in-memory store, with a map stage on screen.
struct ConsoleRig {
  ConsoleRig() {
    testing::ensureQtApp();
    // Attaching pushes the current tunables to the stage at once, so the records are cleared right
    // after it.
    debug.attachBridge(stage.bridge.get());
    stage.clear();
    panel = std::make_unique<VizDebugConsoleView>(debug, 800);
  }

  // Finds a row by its object name, which is the caption. A missing row throws with that caption,
  // so the test stops there instead of going on with a null pointer.
  template <typename Row>
  Row& row(const char* caption) {
    Row* found = panel->findChild<Row*>(caption);
    if (!found) throw std::runtime_error(std::string("no row ") + caption);
    return *found;
  }
  // Types into a slider row's field and presses Return.
  void type(const char* caption, const QString& text) {
    QLineEdit* field = row<VizConsoleSliderRow>(caption).field();
    field->setText(text);
    // setText() resets the modified flag, as for a change made by the program. Setting it
    // afterwards makes the text count as typed by the user, so the order of these two lines
    // matters.
    field->setModified(true);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(field, &enter);
  }
  // Clicks the pill itself, so the value takes the same way as a user's click.
  void toggle(const char* caption, bool on) {
    auto& r = row<VizConsoleToggleRow>(caption);
    (on ? r.onPill() : r.offPill())->click();
  }
  bool shows(const char* caption) {
    auto& r = row<VizConsoleToggleRow>(caption);
    // Exactly one of the two pills may be checked; both or neither fails here, whatever the caller
    // goes on to expect.
    EXPECT_NE(r.onPill()->isChecked(), r.offPill()->isChecked()) << caption;
    return r.onPill()->isChecked();
  }
  // A missing number reads as NaN, which equals nothing, so an expectation on an absent key fails
  // rather than matching some default.
  double stored(const char* key) { return store->number(key).value_or(std::nan("")); }

  // Member order matters. The store comes before the VizDebug built from it, and the panel comes
  // last so that it is destroyed first, while the model, stage and store it works with still
  // exist.
  std::shared_ptr<platform::Preferences> store = std::make_shared<platform::Preferences>("");
  testing::TuningStage stage;
  VizDebug debug{store};
  std::unique_ptr<VizDebugConsoleView> panel;
};

TEST(VizDebugConsole, SliderRowsClampStoreAndReachTheStage) {
  ConsoleRig rig;
  struct Case {
    const char* caption;
    QString typed;
    const char* key;
    double stored;
    // A pointer to the rig's accessor rather than to a renderer, because the table is written
    // without reference to a particular stage.
    SettingsRecorder& (testing::TuningStage::*renderer)();
    const char* setter;  // nothing more for VizDebug's own rows but the push
    double pushed;
  };
  using S = testing::TuningStage;
  // Values outside a row's hard range are stored at the nearer bound: 25 becomes 20 for GRAIN,
  // 0.01 becomes 0.05 for GRIT. GRAIN 0.5 and the other values in range pass unchanged. The last
  // three rows have no setter of their own, so for them the loop checks just the store.
  const Case cases[] = {
      {"GRAIN", "25", "sandGrainSize", 20, &S::sand, "setGrainSize", 20},
      {"GRAIN", "0.5", "sandGrainSize", 0.5, &S::sand, "setGrainSize", 0.5},
      {"SPRAY", "0.25", "sandSpray", 0.25, &S::sand, "setSprayAmount", 0.25},
      {"RETURN", "40", "sandDragReturn", 30, &S::sand, "setDragReturn", 30},
      {"GRIT", "0.01", "sandShedSize", 0.05, &S::sand, "setShedSize", 0.05},
      {"ORB SIZE", "3", "radialOrbScale", 2.5, &S::radial, "setOrbScale", 2.5},
      {"TOUCH SIZE", "0.3", "vizTune.touchRadius", 0.3, &S::sand, "setSandSize", 0.3},
      {"CASCADE SPEED", "1.5", "vizTune.boomSpeed", 1.5, &S::radial, "setBoomSpeed", 1.5},
      {"GRAIN COUNT", "0.2", "vizTune.grainQuota", 0.2, nullptr, nullptr, 0},
      {"MORPH", "9", "vizTune.morphScale", 8, nullptr, nullptr, 0},
      {"HOLD SECONDS", "0.2", "vizTune.holdSeconds", 0.5, nullptr, nullptr, 0},
  };
  // All cases share one rig, so values build up. The tuning checked after the loop holds the 0.2
  // and the 8 that the GRAIN COUNT and MORPH cases left behind.
  for (const Case& c : cases) {
    rig.stage.clear();
    rig.type(c.caption, c.typed);
    EXPECT_DOUBLE_EQ(rig.stored(c.key), c.stored) << c.caption << " " << c.typed.toStdString();
    if (c.setter) {
      SettingsRecorder& renderer = (rig.stage.*c.renderer)();
      EXPECT_EQ(renderer.calls[c.setter], 1) << c.caption;
      // The renderer received a float, so the expected value is narrowed first; 0.3 as a double
      // would not equal the recorded 0.3f.
      EXPECT_EQ(renderer.last[c.setter], static_cast<float>(c.pushed)) << c.caption;
    }
  }
  // VizDebug's rows went to the stage by its own push.
  EXPECT_EQ(rig.stage.sand().tuning, (VizDebugTuning{0.2f, true, 8, true}));

  // The grain rule moves the spray with the grain; the slider rests at the
  // nearer end of its range, the field shows the stored value.
  rig.type("GRAIN", "25");
  // Grain 25 is clamped to 20 before the rule is applied, and at 20 the spray is 0.
  EXPECT_EQ(rig.stored("sandSpray"), 0);
  EXPECT_EQ(rig.stage.sand().last["setSprayAmount"], 0);
  // Slider positions run from 0 to 1000 whatever the unit, so 1000 is the upper end.
  EXPECT_EQ(rig.row<VizConsoleSliderRow>("GRAIN").slider()->value(), 1000);
  EXPECT_EQ(rig.row<VizConsoleSliderRow>("GRAIN").field()->text(), "20.00");
  rig.type("GRAIN", "0.5");
  // At grain 0.5 the rule gives 0.404, which the scene receives as a float. The slider rests at
  // position 0, while the SPRAY field shows three decimals where GRAIN shows two.
  EXPECT_EQ(rig.stored("sandSpray"), 0.404);
  EXPECT_EQ(rig.stage.sand().last["setSprayAmount"], 0.404f);
  EXPECT_EQ(rig.row<VizConsoleSliderRow>("GRAIN").slider()->value(), 0);
  EXPECT_EQ(rig.row<VizConsoleSliderRow>("SPRAY").field()->text(), "0.404");
  for (auto [grain, spray] : {std::pair{1.0, 0.11}, std::pair{2.0, 0.03}}) {
    // Goes straight to the rule, without the text field: grain 1 gives spray 0.11 and grain 2
    // gives 0.03.
    rig.panel->applyGrain(grain);
    EXPECT_EQ(rig.stored("sandSpray"), spray) << grain;
  }
  // The grain was 2 from the loop above, so the 1 expected next is a fallback for NaN and not the
  // old value kept.
  rig.panel->applyGrain(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(rig.stored("sandGrainSize"), 1);

  // A value that is not finite becomes the hard range's lower bound; text
  // that is no number leaves the value alone.
  rig.row<VizConsoleSliderRow>("GRIT").write(std::numeric_limits<double>::infinity());
  EXPECT_EQ(rig.stored("sandShedSize"), 0.05);
  // Sets a known value first, so that the rejected text has something to leave alone. The field
  // must also return to 1.25 instead of keeping the word.
  rig.row<VizConsoleSliderRow>("RETURN").write(1.25);
  rig.type("RETURN", "fast");
  EXPECT_EQ(rig.stored("sandDragReturn"), 1.25);
  EXPECT_EQ(rig.row<VizConsoleSliderRow>("RETURN").field()->text(), "1.25");

  // Moving a slider writes its position's value through the same binding.
  rig.row<VizConsoleSliderRow>("ORB SIZE").slider()->setValue(500);
  // Position 500 of 1000 is the middle of the slider and stands for 1.75.
  EXPECT_DOUBLE_EQ(rig.stored("radialOrbScale"), 1.75);
  EXPECT_EQ(rig.stage.radial().last["setOrbScale"], 1.75f);
}

TEST(VizDebugConsole, SwitchesPillsAndBareSlidersReachTheStage) {
  ConsoleRig rig;
  auto& reveal = rig.row<VizConsoleBareSliderRow>("REVEAL SPEED");
  // The store keeps the fraction and the scene gets whole frames, rounded: 12.5 arrives as 13 and
  // 12.4 as 12.
  reveal.write(12.5);
  EXPECT_EQ(rig.stored("treemapTransitionFrames"), 12.5);
  EXPECT_EQ(rig.stage.treemap().last["setRevealFrames"], 13);
  reveal.write(12.4);
  EXPECT_EQ(rig.stage.treemap().last["setRevealFrames"], 12);
  // Above the range, so 30 is stored.
  reveal.write(45);
  EXPECT_EQ(rig.stored("treemapTransitionFrames"), 30);

  auto& clear = rig.row<VizConsoleBareSliderRow>("TRANSPARENCY");
  // The row works in percent and the scene in fractions, so 70 arrives as 0.7.
  clear.write(70);
  EXPECT_EQ(rig.stage.treemap().last["setGlassAmount"], 0.7f);
  // NaN must reach neither the store nor the scene. It turns into 35, sent as 0.35, with the
  // slider at position 0.
  clear.write(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(rig.stored("treemapClearPct"), 35);
  EXPECT_EQ(rig.stage.treemap().last["setGlassAmount"], 0.35f);
  EXPECT_EQ(clear.slider()->value(), 0);

  // TOUCH SAND off hides the two touch rows and tells the sand scene.
  EXPECT_FALSE(rig.row<VizConsoleSliderRow>("TOUCH SIZE").isHidden());
  // The panel is never shown in this test, so isVisible() would be false for every row. isHidden()
  // tells whether the row itself has been hidden.
  rig.toggle("TOUCH SAND", false);
  EXPECT_EQ(rig.store->boolean("sandTouch"), false);
  EXPECT_EQ(rig.stage.sand().last["setTouchSand"], 0);
  EXPECT_TRUE(rig.row<VizConsoleSliderRow>("TOUCH SIZE").isHidden());
  EXPECT_TRUE(rig.row<VizConsoleSliderRow>("SPRAY").isHidden());
  rig.toggle("TOUCH SAND", true);
  EXPECT_FALSE(rig.row<VizConsoleSliderRow>("SPRAY").isHidden());
  EXPECT_EQ(rig.stage.sand().last["setTouchSand"], 1);

  // The pill's index is the stored number: pill 2 stores 2 and sends 2. Pill 0 is checked at the
  // start, so the last two checks here show that the selection moved and did not just grow.
  auto& trash = rig.row<VizConsolePillRow>("LONG CLICK DELETION EFFECT");
  EXPECT_TRUE(trash.pill(0)->isChecked());
  trash.pill(2)->click();
  EXPECT_EQ(rig.store->integer("sandTrashStyle"), 2);
  EXPECT_EQ(rig.stage.sand().last["setTrashStyle"], 2);
  EXPECT_TRUE(trash.pill(2)->isChecked());
  EXPECT_FALSE(trash.pill(0)->isChecked());

  rig.toggle("SHRINK RING", false);
  EXPECT_EQ(rig.stage.radial().last["setShrinkRing"], 0);
  rig.toggle("GLASS REFLECTIONS", false);
  EXPECT_EQ(rig.stage.treemap().last["setLiquidGlass"], 0);
  EXPECT_EQ(rig.store->boolean("treemapLiquidGlass"), false);

  rig.toggle("GOVERNOR", false);
  rig.toggle("RING GAPS", false);
  // The fields are grain quota, governor, morph scale and ring gaps. The two switches turned off
  // show as false, and the numbers keep their default of 1.
  EXPECT_EQ(rig.stage.sand().tuning, (VizDebugTuning{1, false, 1, false}));

  // Gesture and scan settings are stored only; their readers look later.
  rig.stage.clear();
  rig.toggle("LONG-CLICK DELETE", true);
  EXPECT_EQ(rig.store->boolean("tw.gesture.longClickDelete"), true);
  auto& scan = rig.row<VizConsolePillRow>("SCAN EFFECT");
  scan.pill(1)->click();
  // This pill row stores a boolean, not an index: the second pill means true.
  EXPECT_EQ(rig.store->boolean("VizScanEffectWorms"), true);
  EXPECT_TRUE(scan.pill(1)->isChecked());
  // The records were cleared before the two clicks, so any entry would be a call caused by them.
  for (auto* renderer : {&rig.stage.sand(), &rig.stage.radial(), &rig.stage.treemap()}) {
    EXPECT_TRUE(renderer->calls.empty());
  }
}

TEST(VizDebugConsole, ScreenshotSwitchesResetAndChangesMadeElsewhereShow) {
  ConsoleRig rig;
  EXPECT_FALSE(rig.shows("BARE STAGE"));
  EXPECT_TRUE(rig.shows("LABELS"));
  // The store keeps hide flags out of it and the rows speak of showing: a bare stage sets all
  // three flags, so LABELS, LEDGER and CHROME all turn to off.
  rig.toggle("BARE STAGE", true);
  EXPECT_TRUE(rig.debug.stageIsBare());
  EXPECT_FALSE(rig.shows("LABELS"));
  EXPECT_FALSE(rig.shows("LEDGER"));
  EXPECT_FALSE(rig.shows("CHROME"));
  // Bare means that all three parts are hidden, so bringing one back ends it, though labels and
  // chrome stay hidden.
  rig.toggle("LEDGER", true);
  EXPECT_FALSE(rig.debug.hideLedger());
  EXPECT_FALSE(rig.shows("BARE STAGE"));

  // One scene setting and two tunables are changed, so that the reset can be seen to undo the
  // tunables and leave the grain at 1.5.
  rig.type("GRAIN", "1.5");
  rig.type("GRAIN COUNT", "0.2");
  rig.type("HOLD SECONDS", "5");
  rig.panel->findChild<QPushButton*>("Reset tuning")->click();
  EXPECT_EQ(rig.debug.grainQuota(), 1);
  EXPECT_EQ(rig.debug.holdSeconds(), 2);
  EXPECT_EQ(rig.stored("sandGrainSize"), 1.5);  // scene settings stay
  EXPECT_TRUE(rig.debug.hideLabels());          // and so do the switches
  EXPECT_EQ(rig.row<VizConsoleSliderRow>("GRAIN COUNT").field()->text(), "1.00");

  // Another writer (the scene switcher, a menu command) changes a key or a
  // tunable: the panel shows it.
  rig.store->setNumber("sandSpray", 0.2);
  EXPECT_EQ(rig.row<VizConsoleSliderRow>("SPRAY").field()->text(), "0.200");
  // The touch rows follow the stored key, so a write from elsewhere hides them just as the row's
  // own pill does.
  rig.store->setBoolean("sandTouch", false);
  EXPECT_TRUE(rig.row<VizConsoleSliderRow>("SPRAY").isHidden());
  rig.debug.setHoldSeconds(3);
  EXPECT_EQ(rig.row<VizConsoleSliderRow>("HOLD SECONDS").field()->text(), "3.00");
}

TEST(VizDebugConsole, WithoutAMapScreenValuesAreStoredAndTheFpsRowWaits) {
  testing::ensureQtApp();
  auto store = std::make_shared<platform::Preferences>("");
  VizDebug debug(store);
  testing::TuningStage stage;
  // The stage exists but its bridge is not attached yet, so the panel starts in the state without
  // a map screen.
  VizDebugConsoleView panel(debug, 600);
  // The note is looked up by its text among all the labels; null means that no label carries it.
  auto* note = [&]() -> QLabel* {
    for (QLabel* label : panel.findChildren<QLabel*>()) {
      if (label->text() == VizDebugConsoleView::kNoStageNote) return label;
    }
    return nullptr;
  }();
  ASSERT_NE(note, nullptr);
  auto* fps = panel.findChild<VizConsoleToggleRow*>("FPS READOUT");
  ASSERT_NE(fps, nullptr);
  EXPECT_FALSE(note->isHidden());
  EXPECT_TRUE(fps->isHidden());

  panel.findChild<VizConsoleSliderRow*>("RETURN")->write(0.9);
  panel.findChild<VizConsoleToggleRow*>("SHRINK RING")->offPill()->click();
  EXPECT_EQ(store->number("sandDragReturn"), 0.9);
  EXPECT_EQ(store->boolean("radialShrinkRing.on"), false);
  // The values above went into the store, and nothing reached the stage, whose bridge is still
  // unattached.
  EXPECT_TRUE(stage.sand().calls.empty());
  EXPECT_TRUE(stage.radial().calls.empty());

  // A map screen attaches: the row appears and drives the bridge.
  debug.attachBridge(stage.bridge.get());
  EXPECT_TRUE(note->isHidden());
  EXPECT_FALSE(fps->isHidden());
  fps->onPill()->click();
  EXPECT_TRUE(stage.bridge->showFps());
  // The change comes from the bridge and not from the row, and the pill must follow it.
  stage.bridge->setShowFps(false);  // typed "debug" on the stage
  EXPECT_TRUE(fps->offPill()->isChecked());
  debug.detachBridge(stage.bridge.get());
  EXPECT_FALSE(note->isHidden());
}

// Follows Qt's rules for the two button arguments. A move has no button that caused it but still
// reports the left one as held, and a release names the left button while none is held any more.
QMouseEvent mouse(QEvent::Type type, QPoint at, QPoint global) {
  return QMouseEvent(type, QPointF(at), QPointF(global), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                     type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
}

TEST(VizDebugConsole, HostOpensPanelAtHomeDragsByTheHeadAndClosesIt) {
  testing::ensureQtApp();
  VizDebug debug(std::make_shared<platform::Preferences>(""));
  QWidget window;
  window.resize(1000, 700);
  VizDebugConsoleHost host(debug, &window);
  EXPECT_EQ(host.panel(), nullptr);

  // The panel is opened by the key alone, so the filter must be in place before the event is sent.
  debug.installHotkey();
  QKeyEvent zero(QEvent::KeyPress, Qt::Key_0, Qt::NoModifier, 19, 0, 0, "0");
  QApplication::sendEvent(&window, &zero);
  ASSERT_TRUE(debug.isOpen());
  VizDebugConsoleView* panel = host.panel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->parentWidget(), &window);
  EXPECT_EQ(panel->pos(), QPoint(16, 16));
  EXPECT_EQ(panel->width(), VizDebugConsoleView::kWidth);
  // The scroll area is limited by the window, here to 616 points, but may be lower if the rows
  // need less.
  EXPECT_LE(panel->findChild<QScrollArea*>()->height(), 700 - 48 - 36);

  QWidget* head = panel->findChild<QWidget*>("head");
  ASSERT_NE(head, nullptr);
  // Local and global positions move by the same travel, and every drag starts afresh from the same
  // point, so a result depends on where the panel stood and on the travel alone.
  auto drag = [&](QWidget* on, QPoint travel) {
    const QPoint start(60, 10);
    QMouseEvent press = mouse(QEvent::MouseButtonPress, start, QPoint(500, 500));
    QApplication::sendEvent(on, &press);
    QMouseEvent move = mouse(QEvent::MouseMove, start + travel, QPoint(500, 500) + travel);
    QApplication::sendEvent(on, &move);
    QMouseEvent release = mouse(QEvent::MouseButtonRelease, start + travel, QPoint(500, 500) + travel);
    QApplication::sendEvent(on, &release);
  };
  // About 7.8 points of travel, so it counts as a click and the panel stays.
  drag(head, QPoint(6, 5));  // under 10 points
  EXPECT_EQ(panel->pos(), QPoint(16, 16));
  drag(head, QPoint(40, 30));
  // The whole travel counts once the threshold is passed, its first 10 points included: 16 + 40
  // and 16 + 30.
  EXPECT_EQ(panel->pos(), QPoint(56, 46));
  drag(head, QPoint(-20, 0));  // drags add up
  EXPECT_EQ(panel->pos(), QPoint(36, 46));
  // The press lands on the scrolling rows, where a drag must not move the panel.
  drag(panel->findChild<QScrollArea*>()->viewport(), QPoint(100, 100));  // not the head
  EXPECT_EQ(panel->pos(), QPoint(36, 46));

  // The close button closes; the next opening starts at home.
  panel->findChild<QPushButton*>("close")->click();
  EXPECT_FALSE(debug.isOpen());
  // The host must let go of the panel at once, even if the widget itself is deleted later.
  EXPECT_EQ(host.panel(), nullptr);
  QApplication::sendEvent(&window, &zero);
  ASSERT_NE(host.panel(), nullptr);
  EXPECT_EQ(host.panel()->pos(), QPoint(16, 16));

  // A short window still gives the panel 180 points.
  window.resize(1000, 150);
  // Qt holds back the resize event of a window that is not shown, so it is sent by hand to make
  // the host lay out again.
  QResizeEvent resized(QSize(1000, 150), QSize(1000, 700));
  QApplication::sendEvent(&window, &resized);
  // 144 is the 180 points less the same 36 taken off above. Rows that need less than that make the
  // area lower still.
  EXPECT_EQ(host.panel()->findChild<QScrollArea*>()->height(), std::min(
      host.panel()->findChild<QScrollArea*>()->widget()->sizeHint().height(), 144));
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, 9, 0, 0);
  QApplication::sendEvent(&window, &escape);
  EXPECT_EQ(host.panel(), nullptr);
  // Widgets given to deleteLater() wait for an event loop, and this test runs none. Delivering the
  // deletions here frees them before the window and host go.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace tw
