#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QExposeEvent>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <optional>

#include "App/QtTestApp.hpp"
#include "App/Widgets/VizWindowVisibilityProbe.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"

namespace tw {
namespace {

using testing::pumpFor;
using testing::pumpUntil;
using testing::showExposed;

// A window with one child widget that carries the probe; every report the
// probe sends is counted.
struct ProbedWindow {
  explicit ProbedWindow(VizWindowVisibilityProbe::Exposure exposure = VizWindowVisibilityProbe::platformExposure())
      : window(std::make_unique<QWidget>()), backed(new QWidget(window.get())) {
    window->resize(160, 120);
    backed->setGeometry(10, 10, 60, 40);
    probe = new VizWindowVisibilityProbe(backed, std::move(exposure));
    QObject::connect(probe, &VizWindowVisibilityProbe::visibleChanged, [this](bool visible) {
      ++reports;
      last = visible;
    });
  }

  // Waits for the probe's asynchronous report to arrive.
  bool settlesAt(bool visible) {
    return pumpUntil([&] { return probe->visible() == visible; });
  }

  std::unique_ptr<QWidget> window;
  QWidget* backed;
  VizWindowVisibilityProbe* probe;
  int reports = 0;
  bool last = true;
};

class VizWindowVisibilityProbeTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ensureQtApp(); }
};

TEST_F(VizWindowVisibilityProbeTest, AWindowNeverShownReportsNothing) {
  ProbedWindow rig;
  pumpFor(50);
  EXPECT_TRUE(rig.probe->visible());
  EXPECT_EQ(rig.reports, 0);
  EXPECT_EQ(rig.probe->followedWindow(), nullptr);
}

TEST_F(VizWindowVisibilityProbeTest, FollowsHidingMinimisingAndRestoringItsWindow) {
  ProbedWindow rig;
  ASSERT_TRUE(showExposed(*rig.window));
  EXPECT_TRUE(pumpUntil([&] { return rig.probe->followedWindow() == rig.window->windowHandle(); }));
  pumpFor(30);
  EXPECT_TRUE(rig.probe->visible());

  struct Step {
    const char* what;
    void (QWidget::*act)();
    bool visible;
    // Whether the windowing system exposes the window once the change has
    // reached it, where that does not depend on a window manager.
    std::optional<bool> exposed;
  };
  const Step steps[] = {
      {"hidden", &QWidget::hide, false, false},
      {"shown again", &QWidget::show, true, true},
      {"minimised", &QWidget::showMinimized, false, std::nullopt},
      {"restored", &QWidget::showNormal, true, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const int before = rig.reports;
    (rig.window.get()->*step.act)();
    // The report never lands inside the change that caused it.
    EXPECT_EQ(rig.probe->visible(), !step.visible);
    ASSERT_TRUE(rig.settlesAt(step.visible));
    // The next change starts from where the windowing system has got to:
    // on a busy machine the exposure of the change before may come late.
    if (step.exposed) {
      ASSERT_TRUE(pumpUntil([&] { return rig.window->windowHandle()->isExposed() == *step.exposed; }));
    }
    pumpFor(30);
    EXPECT_EQ(rig.last, step.visible);
    EXPECT_EQ(rig.reports, before + 1) << "one report per change";
  }
}

TEST_F(VizWindowVisibilityProbeTest, ReportsOnlyChanges) {
  ProbedWindow rig;
  ASSERT_TRUE(showExposed(*rig.window));
  pumpFor(30);
  const int shown = rig.reports;
  rig.window->hide();
  ASSERT_TRUE(rig.settlesAt(false));
  rig.window->hide();
  rig.backed->hide();
  rig.backed->show();
  pumpFor(50);
  EXPECT_EQ(rig.reports, shown + 1);
}

TEST_F(VizWindowVisibilityProbeTest, ACoveredWindowPausesUntilUncovered) {
  // The offscreen platform cannot cover a window; the exposure the probe
  // reads stands in for the windowing system's.
  auto exposed = std::make_shared<bool>(true);
  ProbedWindow rig([exposed](const QWindow&) { return *exposed; });
  ASSERT_TRUE(showExposed(*rig.window));
  pumpFor(30);
  ASSERT_TRUE(rig.probe->visible());
  QWindow* handle = rig.window->windowHandle();

  *exposed = false;
  QExposeEvent covered{QRegion()};
  QCoreApplication::sendEvent(handle, &covered);
  EXPECT_TRUE(rig.settlesAt(false)) << "within one exposure notice";

  *exposed = true;
  QExposeEvent uncovered{QRegion(0, 0, 160, 120)};
  QCoreApplication::sendEvent(handle, &uncovered);
  EXPECT_TRUE(rig.settlesAt(true));
}

TEST_F(VizWindowVisibilityProbeTest, AWidgetMovedToAnotherWindowObservesThatWindowOnly) {
  ProbedWindow rig;
  ASSERT_TRUE(showExposed(*rig.window));
  QWidget other;
  other.resize(120, 90);
  ASSERT_TRUE(showExposed(other));

  rig.backed->setParent(&other);
  rig.backed->show();
  EXPECT_TRUE(pumpUntil([&] { return rig.probe->followedWindow() == other.windowHandle(); }));
  ASSERT_TRUE(rig.probe->visible());

  rig.window->hide();
  pumpFor(50);
  EXPECT_TRUE(rig.probe->visible()) << "the old window no longer matters";

  other.showMinimized();
  EXPECT_TRUE(rig.settlesAt(false));
  other.showNormal();
  EXPECT_TRUE(rig.settlesAt(true));
}

TEST_F(VizWindowVisibilityProbeTest, AWidgetTakenOutOfItsWindowKeepsItsLastState) {
  ProbedWindow rig;
  ASSERT_TRUE(showExposed(*rig.window));
  rig.window->showMinimized();
  ASSERT_TRUE(rig.settlesAt(false));
  rig.backed->setParent(nullptr);
  const std::unique_ptr<QWidget> alone(rig.backed);
  rig.window->showNormal();
  pumpFor(50);
  EXPECT_FALSE(rig.probe->visible());
}

}  // namespace
}  // namespace tw
