// The stage view's keys and pinch: what its event handlers hand to the
// coordinator, and the two small accumulators behind them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWheelEvent>

#include "App/QtTestApp.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Stage/VizStageView.hpp"
#include "App/Stage/VizStageViewGestures.hpp"

namespace tw::testing {
namespace {

TEST(StageViewGestures, PinchStepsAndTheTypedWord) {
  VizPinchSteps pinch;
  EXPECT_EQ(pinch.add(-0.2), std::vector<bool>{});
  EXPECT_EQ(pinch.add(-0.45), (std::vector<bool>{false, false}));
  EXPECT_NEAR(pinch.pending(), -0.05, 1e-9);
  pinch.begin();
  EXPECT_EQ(pinch.add(0.31), std::vector<bool>{true});

  VizTypedWord typed;
  int words = 0;
  for (char32_t c : std::u32string(U"xdebugdebug")) words += typed.type(c) ? 1 : 0;
  EXPECT_EQ(words, 2);
  EXPECT_TRUE(typed.buffer().empty());
  for (char32_t c : std::u32string(U"debu")) typed.type(c);
  EXPECT_EQ(typed.buffer(), U"debu");
  typed.type(U'x');
  EXPECT_FALSE(typed.type(U'g'));
}

void key(QWidget& view, int code, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, code, modifiers, text);
  QCoreApplication::sendEvent(&view, &press);
}

TEST(StageViewInput, KeysAndCtrlWheelReachTheStage) {
  ensureQtApp();
  const std::string base = "/nonexistent/view-root";
  VizNodePtr inner = VizNode::make({.name = "inner", .path = base + "/a/inner", .bytes = 5, .depth = 2});
  VizNodePtr a = VizNode::make({.name = "a", .path = base + "/a", .bytes = 10, .depth = 1, .children = {inner}});
  VizNodePtr b = VizNode::make({.name = "b", .path = base + "/b", .bytes = 10, .depth = 1, .children = {}});
  VizNodePtr root = VizNode::make({.name = "root", .path = base, .bytes = 20, .children = {a, b}});
  auto bridge = std::make_shared<VizStageBridge>();
  VizStageView view(root, bridge, VizRendererFactories{});
  VizStageCoordinator& stage = view.coordinator();

  // d, e, a digit, b, u, g: the digit passes by and leaves the word whole;
  // capitals count; with Ctrl held the letters are not the stage's.
  const QString typed[] = {"d", "e", "1", "B", "U", "G"};
  for (const QString& letter : typed) {
    key(view, letter == "1" ? Qt::Key_1 : Qt::Key_A + (letter.toLower()[0].unicode() - 'a'), letter);
  }
  EXPECT_TRUE(bridge->showFps());
  for (const char* letter : {"d", "e", "b", "u", "g"}) key(view, Qt::Key_A, letter, Qt::ControlModifier);
  EXPECT_TRUE(bridge->showFps());

  stage.drill(a);
  stage.drill(inner);
  ASSERT_EQ(stage.drillRoot(), inner);
  key(view, Qt::Key_Escape, "");
  EXPECT_EQ(stage.drillRoot(), a);

  // Two wheel notches with Ctrl out: two steps out, stopping at the root.
  QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -240), Qt::NoButton, Qt::ControlModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&view, &wheel);
  EXPECT_EQ(stage.drillRoot(), root);
}

}  // namespace
}  // namespace tw::testing
