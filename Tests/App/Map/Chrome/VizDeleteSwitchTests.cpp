// The long-click switch and the one-time hint banner over an in-memory
// preferences store.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "App/Map/Chrome/VizDeleteSwitch.hpp"
#include "App/Map/Chrome/VizHintBanner.hpp"
#include "App/QtTestApp.hpp"
#include "App/Stage/VizDeleteGesture.hpp"
#include "App/Widgets/VizFrameTimeline.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "Platform/Preferences.hpp"

namespace tw {
namespace {

using Phase = VizDeleteHintBanner::Phase;
constexpr const char* kLongClick = "tw.gesture.longClickDelete";
constexpr const char* kHintShown = "tw.gesture.hintShown";

std::shared_ptr<platform::Preferences> memoryStore() { return std::make_shared<platform::Preferences>(""); }

void savePng(QWidget& widget, const char* name) {
  if (const char* dir = std::getenv("TW_CHROME_PNG_DIR")) widget.grab().save(QString(dir) + "/" + name);
}

void click(QWidget& widget, QPoint at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, widget.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
  QApplication::sendEvent(&widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, widget.mapToGlobal(at), Qt::LeftButton, {}, {});
  QApplication::sendEvent(&widget, &release);
}

TEST(VizLongClickDeleteSwitch, ToggleAndLabelWriteTheKeyAndOutsideWritesShow) {
  testing::ensureQtApp();
  const auto store = memoryStore();
  VizLongClickDeleteSwitch toggle(store);
  toggle.adjustSize();
  EXPECT_FALSE(toggle.longClickDelete()) << "off by default";
  EXPECT_FALSE(toggle.toggle()->isChecked());

  toggle.toggle()->click();
  EXPECT_EQ(store->boolean(kLongClick), true);
  EXPECT_TRUE(toggle.toggle()->isChecked());
  EXPECT_EQ(toggle.label()->palette().color(QPalette::WindowText).alphaF(), vizWhite(0.75).alphaF());
  savePng(toggle, "switch-on.png");

  // The label flips it exactly like the toggle.
  click(toggle, toggle.label()->geometry().center());
  EXPECT_EQ(store->boolean(kLongClick), false);
  EXPECT_FALSE(toggle.toggle()->isChecked());

  // The menu or the tuning console writes the same key.
  store->setBoolean(kLongClick, true);
  EXPECT_TRUE(testing::pumpUntil([&] { return toggle.toggle()->isChecked(); }));
  savePng(toggle, "switch-after-menu.png");
}

// A change of the setting eases out over 0.15 s: the knob, the track and
// the label move together, and the row asks for no frames once settled.
// With reduce motion the change shows at once.
TEST(VizLongClickDeleteSwitch, EasesEveryChangeOverFifteenHundredthsOfASecond) {
  testing::ensureQtApp();
  testing::withAndWithoutMotion([&](bool reduced, const std::string& look) {
    const auto store = memoryStore();
    testing::ManualClock clock;
    QWidget backdrop;
    testing::blackBackground(backdrop);
    auto* toggle = new VizLongClickDeleteSwitch(store, &backdrop, clock.clock());
    toggle->setReduceMotion([reduced] { return reduced; });
    backdrop.resize(toggle->sizeHint() + QSize(8, 8));
    toggle->move(4, 4);
    ASSERT_TRUE(testing::showExposed(backdrop));

    clock.set(1);
    toggle->toggle()->click();
    ASSERT_EQ(store->boolean(kLongClick), true);
    const double seconds = VizLongClickDeleteSwitch::kEaseSeconds;
    std::vector<double> levels;
    const auto frames = testing::motionFrames(
        backdrop, clock, 1, seconds, [&] { levels.push_back(toggle->onLevel()); },
        "switch-ease-" + look);
    if (reduced) {
      EXPECT_EQ(levels, (std::vector<double>{1, 1, 1}));
      EXPECT_EQ(frames[0], frames[2]) << "nothing moves";
    } else {
      EXPECT_EQ(levels[0], 0);
      EXPECT_GT(levels[1], 0.5) << "an ease-out is past half-way at half time";
      EXPECT_LT(levels[1], 1);
      EXPECT_EQ(levels[2], 1);
      EXPECT_NE(frames[0], frames[1]);
      EXPECT_NE(frames[1], frames[2]);
    }
    EXPECT_FALSE(toggle->findChild<VizFrameTimeline*>()->ticking()) << "settled: no frames asked for";
  });
}

VizDeleteHintBanner::Timing quick() {
  VizDeleteHintBanner::Timing timing;
  timing.popMs = 20;
  timing.fadeAtMs = 150;
  timing.fadeMs = 100;
  timing.unmountAtMs = 300;
  timing.closeMs = 16;
  timing.closeUnmountMs = 18;
  return timing;
}

TEST(VizDeleteHintBanner, ShowsOnceOnTheFirstGestureAndNeverAgain) {
  testing::ensureQtApp();
  const auto store = memoryStore();
  int posted = 0;
  const QMetaObject::Connection heard = QObject::connect(
      &VizDeleteGestureNotifier::shared(), &VizDeleteGestureNotifier::deleteGestureUsed, [&] { ++posted; });
  {
    QWidget host;
    VizDeleteHintBanner banner(store, quick(), &host);
    banner.resize(banner.sizeHint());
    EXPECT_EQ(banner.phase(), Phase::hidden);
    EXPECT_TRUE(banner.testAttribute(Qt::WA_TransparentForMouseEvents)) << "unmounted takes no clicks";

    VizDeleteGesture::used(*store);
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(banner.phase(), Phase::entering);
    EXPECT_EQ(store->boolean(kHintShown), true) << "stored as it shows";
    EXPECT_TRUE(testing::pumpUntil([&] { return banner.phase() == Phase::shown; }));
    EXPECT_TRUE(testing::pumpUntil([&] { return !banner.card()->isHidden(); }));
    savePng(banner, "banner-shown.png");

    // A second gesture while it shows changes nothing.
    banner.showHint();
    EXPECT_EQ(banner.phase(), Phase::shown);

    EXPECT_TRUE(testing::pumpUntil([&] { return banner.phase() == Phase::fading; }));
    EXPECT_TRUE(banner.testAttribute(Qt::WA_TransparentForMouseEvents)) << "no clicks while fading";
    EXPECT_TRUE(testing::pumpUntil([&] { return banner.phase() == Phase::hidden; }));

    // Later gestures announce nothing, and a direct show stays hidden.
    VizDeleteGesture::used(*store);
    EXPECT_EQ(posted, 1);
    banner.showHint();
    EXPECT_EQ(banner.phase(), Phase::hidden);
  }
  // After a restart the key still holds.
  QWidget host;
  VizDeleteHintBanner again(store, quick(), &host);
  VizDeleteGesture::used(*store);
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(again.phase(), Phase::hidden);
  QObject::disconnect(heard);
}

TEST(VizDeleteHintBanner, UnderstoodClosesAndTheOldStepsDoNothing) {
  testing::ensureQtApp();
  const auto store = memoryStore();
  QWidget host;
    VizDeleteHintBanner banner(store, quick(), &host);
  banner.resize(banner.sizeHint());
  int changes = 0;
  QObject::connect(&banner, &VizDeleteHintBanner::phaseChanged, [&] { ++changes; });
  banner.showHint();
  ASSERT_TRUE(testing::pumpUntil([&] { return banner.phase() == Phase::shown; }));
  banner.dismiss();
  EXPECT_EQ(banner.phase(), Phase::closing);
  ASSERT_TRUE(testing::pumpUntil([&] { return banner.phase() == Phase::hidden; }));
  const int settled = changes;
  // The fade and unmount steps of the first show find another token.
  EXPECT_FALSE(testing::pumpUntil([&] { return changes != settled; }, 600));
  EXPECT_EQ(banner.phase(), Phase::hidden);
}

TEST(VizDeleteHintBanner, HiddenChromeKeepsTheHintAndTextFollowsTheSwitch) {
  testing::ensureQtApp();
  const auto store = memoryStore();
  QWidget host;
    VizDeleteHintBanner banner(store, quick(), &host);
  banner.hide();  // the tuning console hides the chrome
  banner.showHint();
  EXPECT_EQ(banner.phase(), Phase::hidden);
  EXPECT_FALSE(store->boolean(kHintShown).has_value()) << "the hint is not used up";

  EXPECT_EQ(banner.body()->text(), VizDeleteHintBanner::bodyText(false));
  EXPECT_TRUE(banner.body()->text().contains(QStringLiteral("Switch on \u201CLong-click to delete\u201D")));
  store->setBoolean(kLongClick, true);
  EXPECT_TRUE(testing::pumpUntil([&] { return banner.body()->text() == VizDeleteHintBanner::bodyText(true); }));
  EXPECT_TRUE(banner.body()->text().startsWith(QStringLiteral("Press and hold anything on the map")));
}

// Reduce motion: the spring's pop, the fade and the close each show their
// end at once, on the steps of the sequence; with motion each starts from
// where it was (the spring from nothing, never from the card at rest).
// What the banner paints is read from a grab at each step.
TEST(VizDeleteHintBanner, ReduceMotionJumpsEachAnimationToItsEnd) {
  testing::ensureQtApp();
  testing::withAndWithoutMotion([&](bool reduced, const std::string& look) {
    QWidget host;
    testing::blackBackground(host);
    host.resize(VizDeleteHintBanner::kWidth + 20, 260);
    ASSERT_TRUE(testing::showExposed(host));
    auto painted = [&host] { return testing::inkIn(testing::grabImage(host), host.rect()); };

    // The pop: the step after mounting runs alone, so the spring has just
    // begun when the banner is looked at.
    VizDeleteHintBanner::Timing slow;
    slow.popMs = 700;
    slow.fadeAtMs = 60'000;
    slow.unmountAtMs = 60'000;
    auto* banner = new VizDeleteHintBanner(memoryStore(), slow, &host);
    banner->setReduceMotion([reduced] { return reduced; });
    banner->setGeometry(10, 10, banner->sizeHint().width(), banner->sizeHint().height());
    banner->show();
    banner->showHint();
    QCoreApplication::sendPostedEvents(banner, QEvent::MetaCall);
    ASSERT_EQ(banner->phase(), Phase::shown);
    savePng(host, ("banner-pop-" + look + ".png").c_str());
    const long long popping = painted();
    if (reduced) {
      EXPECT_EQ(banner->opacity(), 1);
      EXPECT_FALSE(banner->card()->isHidden()) << "at rest at once";
    } else {
      EXPECT_LT(banner->opacity(), 0.2);
    }
    ASSERT_TRUE(testing::pumpUntil([&] { return !banner->card()->isHidden(); }));
    const long long atRest = painted();
    ASSERT_GT(atRest, 0);
    EXPECT_EQ(popping, reduced ? atRest : 0) << "at rest at once, or the spring starting from nothing";

    // The close, from the card at rest.
    banner->dismiss();
    ASSERT_EQ(banner->phase(), Phase::closing);
    if (reduced) {
      EXPECT_EQ(banner->opacity(), 0);
      EXPECT_EQ(painted(), 0);
    } else {
      EXPECT_GT(banner->opacity(), 0.8);
      EXPECT_GT(painted(), 0);
    }
    delete banner;

    // The fade, 3 s after mounting here shortened, lasting long.
    VizDeleteHintBanner::Timing fading;
    fading.popMs = 20;
    fading.fadeAtMs = 150;
    fading.fadeMs = 5000;
    fading.unmountAtMs = 60'000;
    banner = new VizDeleteHintBanner(memoryStore(), fading, &host);
    banner->setReduceMotion([reduced] { return reduced; });
    banner->setGeometry(10, 10, banner->sizeHint().width(), banner->sizeHint().height());
    banner->show();
    banner->showHint();
    ASSERT_TRUE(testing::pumpUntil([&] { return banner->phase() == Phase::fading; }));
    savePng(host, ("banner-fade-" + look + ".png").c_str());
    if (reduced) {
      EXPECT_EQ(banner->opacity(), 0);
      EXPECT_EQ(painted(), 0);
    } else {
      EXPECT_GT(banner->opacity(), 0.5);
      EXPECT_GT(painted(), 0);
    }
  });
}

}  // namespace
}  // namespace tw
