/*
 * Sends mouse input to a main window and to a preview panel, and checks which clicks close the
 * preview and which widgets get to see them. The panel and the outside-click catcher are bound to
 * one shared path: setting it opens the panel and arms the catcher, clearing it hides the panel.
 * The catcher then stops at once, unless an outside press did the clearing; in that case it stays
 * until the matching release has been swallowed. The main window must be exposed before a preview
 * is opened, because the mouse aims at native window handles.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QToolButton>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <string>

#include "App/QtTestApp.hpp"
#include "App/Widgets/PreviewRig.hpp"
#include "App/Widgets/VizPreviewDismiss.hpp"
#include "App/Widgets/VizPreviewPanel.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "Support/FileText.hpp"
#include "Support/Scratch.hpp"

namespace tw {
namespace {

using testing::pumpFor;
using testing::pumpUntil;
using testing::showExposed;

// Counts the mouse events that reach it: the map under the pointer.
class ClickCounter final : public QWidget {
 public:
  using QWidget::QWidget;
  int presses = 0;
  int releases = 0;
  int doubleClicks = 0;
  int contextMenus = 0;

  // Zero proves that nothing of a click got through, whichever form it took.
  int total() const { return presses + releases + doubleClicks + contextMenus; }

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
  void mouseReleaseEvent(QMouseEvent*) override { ++releases; }
  // QWidget's default handler passes a double click on to mousePressEvent, which would count it as
  // a press as well.
  void mouseDoubleClickEvent(QMouseEvent*) override { ++doubleClicks; }
  void contextMenuEvent(QContextMenuEvent*) override { ++contextMenus; }
};

// Counts the presses and releases that reach one widget of the panel.
class DeliveryCounter final : public QObject {
 public:
  // Qt drops a destroyed filter object from the object it watched, so a counter on the stack may
  // go before the widget does.
  explicit DeliveryCounter(QObject* watched) { watched->installEventFilter(this); }
  int events = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // A double click has an event type of its own and is not counted here.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) ++events;
    // Answering false lets the event travel on, so counting does not change what the widget
    // receives.
    return false;
  }
};

// A main window whose whole area is the map, the preview panel following
// the path, and the outside-click dismissal on the map.
struct DismissRig {
  // With `dismissOnMap` false, `catcher` stays null and the test applies the dismissal itself. The
  // map fills the main window, so a click anywhere in that window lands on it unless something
  // takes it first.
  explicit DismissRig(bool dismissOnMap = true) {
    testing::writeText(scratch / "notes.txt", "first line\nsecond line\n");
    main = std::make_unique<QWidget>();
    main->resize(400, 300);
    map = new ClickCounter(main.get());
    map->setGeometry(0, 0, 400, 300);
    panel = VizPreviewPanel::present(map, holder.binding());
    if (dismissOnMap) catcher = dismissPreviewOnOutsideClick(map, holder.binding());
  }

  // Waits for more than visibility: tests go on to use the panel's native window and the widgets
  // that show its content, so both must exist.
  bool open(const std::string& name = "notes.txt") {
    holder.set(scratch / name);
    return pumpUntil([&] { return panel->isVisible() && panel->windowHandle() && panel->content(); });
  }

  QWindow* mainWindow() const { return main->windowHandle(); }
  QWindow* panelWindow() const { return panel->windowHandle(); }

  testing::ScratchDir scratch;
  // Declared before `main` so that it outlives the widgets bound to it: members are destroyed in
  // reverse order.
  testing::PathHolder holder;
  testing::SystemMouse mouse;
  std::unique_ptr<QWidget> main;
  ClickCounter* map;
  VizPreviewPanel* panel;
  // Turns null by itself if the catcher is deleted along with its widget.
  QPointer<VizOutsideClickCatcher> catcher;
};

class VizPreviewDismissTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ensureQtApp(); }
};

// Each button gets a rig of its own, so the counters start at zero and no earlier click can pair
// up with this one.
TEST_F(VizPreviewDismissTest, AClickOutsideClosesThePreviewAndReachesNothing) {
  const struct {
    const char* what;
    Qt::MouseButton button;
  } cases[] = {{"left", Qt::LeftButton}, {"right", Qt::RightButton}, {"middle", Qt::MiddleButton}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DismissRig rig;
    ASSERT_TRUE(showExposed(*rig.main));
    ASSERT_TRUE(rig.open());
    // Another window is active, so the click has a window to make active.
    rig.panel->activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == rig.panel; }));
    EXPECT_TRUE(rig.catcher->monitoring());

    rig.mouse.press(rig.mainWindow(), {120, 80}, c.button);
    EXPECT_EQ(rig.holder.path(), std::nullopt) << "the press closes the preview";
    EXPECT_FALSE(rig.panel->isVisible());
    // The path is already cleared here, yet the catcher must stay: if it left with the preview,
    // the release would reach the map without its press.
    EXPECT_TRUE(rig.catcher->swallowingClick());
    EXPECT_EQ(rig.map->total(), 0) << "nor does the press reach the map";
    rig.mouse.release(rig.mainWindow(), {120, 80}, c.button);
    EXPECT_EQ(rig.map->total(), 0) << "and neither does its release";
    EXPECT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == rig.main.get(); }))
        << "the clicked window becomes the active one";
    EXPECT_TRUE(pumpUntil([&] { return !rig.catcher->monitoring(); })) << "the filter retires after the click";

    // Nothing is caught any more: the next click is the map's.
    rig.mouse.click(rig.mainWindow(), {120, 80}, c.button);
    // Exactly one of each: the swallowed click added nothing, and this one passed whole.
    EXPECT_EQ(rig.map->presses, 1);
    EXPECT_EQ(rig.map->releases, 1);
  }
}

// The filter sees clicks in the panel too, and has to let them through without closing the preview
// or disarming itself.
TEST_F(VizPreviewDismissTest, ClicksInsideThePanelAreDeliveredNormally) {
  DismissRig rig;
  ASSERT_TRUE(showExposed(*rig.main));
  ASSERT_TRUE(rig.open());
  auto* text = rig.panel->findChild<QPlainTextEdit*>();
  ASSERT_NE(text, nullptr);
  ASSERT_TRUE(text->isVisible());
  // Its context menu would take the clicks that follow a right click.
  text->setContextMenuPolicy(Qt::NoContextMenu);
  DeliveryCounter delivered(text->viewport());
  // The mouse takes positions relative to the window it presses, so the point is converted from
  // the viewport to the panel.
  const QPointF inText = text->viewport()->mapTo(rig.panel, QPoint(20, 10));
  // Changing the button each time keeps two presses from merging into a double click, which the
  // counter would miss. Three buttons with a press and a release each make the 6 events expected
  // below.
  for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
    rig.mouse.press(rig.panelWindow(), inText, button);
    rig.mouse.release(rig.panelWindow(), inText, button);
    pumpFor(10);
  }
  EXPECT_EQ(delivered.events, 6);
  EXPECT_EQ(rig.holder.path(), rig.scratch / "notes.txt");
  EXPECT_TRUE(rig.panel->isVisible());
  EXPECT_TRUE(rig.catcher->monitoring());
  EXPECT_TRUE(rig.catcher->hasDismiss());

  // The close button works as any button does, and so closes the preview.
  auto* close = rig.panel->findChild<QToolButton*>(QStringLiteral("close"));
  ASSERT_NE(close, nullptr);
  rig.mouse.click(rig.panelWindow(), close->mapTo(rig.panel, close->rect().center()));
  EXPECT_EQ(rig.holder.path(), std::nullopt);
  EXPECT_FALSE(rig.panel->isVisible());
  EXPECT_FALSE(rig.catcher->monitoring()) << "at once, not after a turn of the event loop";
}

// Without an outside press there is no release to wait for, so the filter has to go in the same
// call that clears the path.
TEST_F(VizPreviewDismissTest, ClosingThePreviewAnotherWayRemovesTheFilterAtOnce) {
  const struct {
    const char* what;
    std::function<void(DismissRig&)> close;
  } ways[] = {
      {"the path cleared (Space on the map)", [](DismissRig& rig) { rig.holder.set(std::nullopt); }},
      {"Escape in the panel",
       [](DismissRig& rig) {
         QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         // sendEvent delivers before it returns, so the checks after it need no waiting.
         QApplication::sendEvent(rig.panel, &escape);
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    DismissRig rig;
    ASSERT_TRUE(showExposed(*rig.main));
    ASSERT_TRUE(rig.open());
    ASSERT_TRUE(rig.catcher->monitoring());
    way.close(rig);
    EXPECT_EQ(rig.holder.path(), std::nullopt);
    EXPECT_FALSE(rig.panel->isVisible());
    EXPECT_FALSE(rig.catcher->monitoring());
    // A filter left behind would show here by swallowing the press, the release or both.
    rig.mouse.click(rig.mainWindow(), {50, 50});
    EXPECT_EQ(rig.map->presses, 1);
    EXPECT_EQ(rig.map->releases, 1);
  }
}

// Two states overlap: the old click is still being swallowed while a new path arms the catcher
// again. The end of the first must not undo the second.
TEST_F(VizPreviewDismissTest, APreviewOpenedBetweenPressAndReleaseKeepsTheReleaseSwallowed) {
  DismissRig rig;
  testing::writeText(rig.scratch / "other.txt", "other\n");
  ASSERT_TRUE(showExposed(*rig.main));
  ASSERT_TRUE(rig.open());

  rig.mouse.press(rig.mainWindow(), {60, 60}, Qt::LeftButton);
  ASSERT_EQ(rig.holder.path(), std::nullopt);
  rig.holder.set(rig.scratch / "other.txt");
  EXPECT_TRUE(rig.catcher->monitoring());
  EXPECT_TRUE(rig.catcher->hasDismiss());
  rig.mouse.release(rig.mainWindow(), {60, 60}, Qt::LeftButton);
  EXPECT_EQ(rig.map->total(), 0);
  // Gives a delayed retirement of the filter time to run, since something that should not happen
  // cannot be waited for.
  pumpFor(30);
  EXPECT_TRUE(rig.catcher->monitoring()) << "the new preview is armed";
  EXPECT_TRUE(pumpUntil([&] { return rig.panel->isVisible() && rig.panel->path() == rig.scratch / "other.txt"; }));

  rig.mouse.click(rig.mainWindow(), {60, 60});
  EXPECT_EQ(rig.holder.path(), std::nullopt) << "and the next outside click closes it";
  // Still zero after two full clicks: the first closed notes.txt and the second closed other.txt.
  EXPECT_EQ(rig.map->total(), 0);
}

TEST_F(VizPreviewDismissTest, TheSecondPressOfADoubleClickClosesThePreviewWithItsDoubleClick) {
  // A click on a file opens the preview; the second click of a double
  // click then closes it, and the double click it makes reaches nothing.
  DismissRig rig;
  ASSERT_TRUE(showExposed(*rig.main));
  // This click comes before any preview is open, so the map gets it; it accounts for the one press
  // and one release expected at the end.
  rig.mouse.click(rig.mainWindow(), {70, 70});
  ASSERT_TRUE(rig.open());
  // `soon` puts this press close enough to the first click to count as its double click.
  rig.mouse.press(rig.mainWindow(), {70, 70}, Qt::LeftButton, /*soon=*/true);
  rig.mouse.release(rig.mainWindow(), {70, 70}, Qt::LeftButton);
  EXPECT_EQ(rig.holder.path(), std::nullopt);
  EXPECT_EQ(rig.map->presses, 1);
  EXPECT_EQ(rig.map->releases, 1);
  EXPECT_EQ(rig.map->doubleClicks, 0);
}

TEST_F(VizPreviewDismissTest, TheCatcherStopsWhenItsWidgetGoesAway) {
  DismissRig rig(/*dismissOnMap=*/false);
  ASSERT_TRUE(showExposed(*rig.main));
  // The dismissal sits on a screen inside the window; the window stays.
  auto* screen = new QWidget(rig.main.get());
  QPointer<VizOutsideClickCatcher> catcher = dismissPreviewOnOutsideClick(screen, rig.holder.binding());
  ASSERT_TRUE(rig.open());
  ASSERT_TRUE(catcher->monitoring());

  // Deleting the widget while the catcher is armed is the point: a filter that survived would
  // still act on the next click.
  delete screen;
  EXPECT_TRUE(catcher.isNull());
  rig.mouse.click(rig.mainWindow(), {90, 90});
  EXPECT_EQ(rig.map->presses, 1);
  EXPECT_EQ(rig.map->releases, 1);
  EXPECT_EQ(rig.holder.path(), rig.scratch / "notes.txt") << "no catcher is left to close the preview";
}

// No panel or shown window takes part, so monitoring follows the path alone. The file is never
// written either: a path that is set is enough.
TEST_F(VizPreviewDismissTest, APathAlreadySetWhenTheDismissalIsAppliedIsWatchedAtOnce) {
  testing::ScratchDir scratch;
  testing::PathHolder holder;
  holder.set(scratch / "any");
  QWidget screen;
  VizOutsideClickCatcher* catcher = dismissPreviewOnOutsideClick(&screen, holder.binding());
  EXPECT_TRUE(catcher->monitoring());
  EXPECT_TRUE(catcher->hasDismiss());
  // Going from one path to another must not disarm the catcher; only clearing the path does.
  holder.set(scratch / "another");
  EXPECT_TRUE(catcher->monitoring());
  holder.set(std::nullopt);
  EXPECT_FALSE(catcher->monitoring());
  EXPECT_FALSE(catcher->hasDismiss());
}

}  // namespace
}  // namespace tw
