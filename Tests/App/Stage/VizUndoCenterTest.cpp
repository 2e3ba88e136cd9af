// The app's undo stack: dead steps, the order of naming and running, the
// cap, pruning, and the Edit menu's item.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include "App/QtTestApp.hpp"
#include "App/Stage/VizUndoCenter.hpp"
#include "App/Stage/VizUndoCenterMenuItem.hpp"

namespace tw::testing {
namespace {

// An undo center whose steps report back to the test. The steps and the signal handler capture
// `this`, so a Steps object has to stay where it was built.
struct Steps {
  VizUndoCenter center;
  std::vector<std::string> ran;
  std::map<std::string, bool> live;
  int published = 0;

  Steps() { QObject::connect(&center, &VizUndoCenter::topNameChanged, [this] { ++published; }); }

  // Each step looks its flag up when asked, so a test kills a registered step by setting
  // live[name] to false. Names must differ, or two steps would share one flag. A run is logged as
  // "step|top name at that moment": "c|b" means c ran while the menu already named b, and "-"
  // means no name was left.
  void add(const std::string& name) {
    live[name] = true;
    center.registerStep(VizUndoStep{name, [this, name] { return live[name]; }, [this, name] {
                                      // What the menu names while the work runs.
                                      ran.push_back(name + "|" + center.topName().value_or("-"));
                                    }});
  }
};

TEST(VizUndoCenter, UndoDiscardsDeadStepsAndNamesTheNextBeforeRunning) {
  const struct {
    std::vector<std::string> dead;  // of a, b, c (c is the newest)
    // What undo() returns: true when a step ran, false when it found only dead ones, even though
    // it emptied the stack on the way.
    bool undone;
    std::vector<std::string> ran;
    std::optional<std::string> topAfter;
    int countAfter;
  } cases[] = {
      {{}, true, {"c|b"}, "b", 2},
      {{"c"}, true, {"b|a"}, "a", 1},
      {{"c", "b"}, true, {"a|-"}, std::nullopt, 0},
      {{"a", "b", "c"}, false, {}, std::nullopt, 0},
      {{"b"}, true, {"c|b"}, "b", 2},  // a dead step below waits for prune() or its turn
  };
  // With c and b dead, undo() drops both, then runs a with nothing below it: the log reads "a|-"
  // and the count is 0.
  for (const auto& c : cases) {
    Steps s;
    for (const char* name : {"a", "b", "c"}) s.add(name);
    for (const std::string& name : c.dead) s.live[name] = false;
    EXPECT_EQ(s.center.undo(), c.undone);
    EXPECT_EQ(s.ran, c.ran);
    EXPECT_EQ(s.center.topName(), c.topAfter);
    EXPECT_EQ(s.center.count(), c.countAfter);
  }
}

TEST(VizUndoCenter, PruneRenamesOnlyWhenItRemovesTheTopAndKeepsTheOrder) {
  Steps s;
  // One step over the cap: s0 to s64 are 65 names, and s1 to s64 remain. The literal names and
  // counts below hold for a cap of 64.
  for (int i = 0; i < VizUndoCenter::kMaxSteps + 1; ++i) s.add("s" + std::to_string(i));
  EXPECT_EQ(s.center.count(), VizUndoCenter::kMaxSteps) << "the 65th step drops the oldest";
  EXPECT_EQ(s.center.topName(), "s64");

  // Registering steps announces names too, so the counter restarts here to count only what prune()
  // announces.
  s.published = 0;
  s.center.prune();
  EXPECT_EQ(s.published, 0) << "nothing dead, nothing announced";
  s.live["s30"] = false;
  s.center.prune();
  EXPECT_EQ(s.center.count(), 63);
  EXPECT_EQ(s.published, 0) << "the top did not change";
  // Two dead steps at the top go in a single prune(), which must announce the new top once, not
  // once for each step removed.
  s.live["s64"] = false;
  s.live["s63"] = false;
  s.center.prune();
  EXPECT_EQ(s.center.topName(), "s62");
  EXPECT_EQ(s.published, 1);
  // Undoes until the stack is empty. s62 down to s1 without s30 makes 61 runs, so ran[31] is s31,
  // and the next live name below it is s29.
  while (s.center.undo()) {
  }
  ASSERT_EQ(s.ran.size(), 61u);
  EXPECT_EQ(s.ran.front(), "s62|s61");
  EXPECT_EQ(s.ran[31], "s31|s29") << "s30 was pruned";
  EXPECT_EQ(s.ran.back(), "s1|-") << "s0 was dropped by the cap";
  // The stack is empty again here, so 70 new steps show that the cap still holds after pruning and
  // undoing.
  for (int i = 0; i < 70; ++i) s.add("t" + std::to_string(i));
  EXPECT_EQ(s.center.count(), VizUndoCenter::kMaxSteps);
}

TEST(VizUndoCenter, TheStacksOwnUndoActionSkipsADeadTopOnTheNextTurn) {
  ensureQtApp();
  Steps s;
  QAction* action = s.center.stack().createUndoAction(&s.center, QStringLiteral("Undo"));
  s.add("a");
  s.add("b");
  action->trigger();
  // Run through the stack's own action, the step still sees its own name on top, unlike
  // center.undo(), which would have logged "b|a".
  EXPECT_EQ(s.ran, std::vector<std::string>{"b|b"}) << "a live top runs at once";
  EXPECT_EQ(s.center.topName(), "a");
  s.add("c");
  s.live["c"] = false;
  action->trigger();
  EXPECT_TRUE(s.ran.size() == 1u) << "the dead top is only discarded";
  // The live step below the dead one runs from the event loop, so nothing happens until events are
  // processed. It logs "a|-", not "a|a": by then the next name is already in place.
  QCoreApplication::processEvents();
  EXPECT_EQ(s.ran.back(), "a|-");
  EXPECT_EQ(s.center.count(), 0);
  EXPECT_EQ(s.center.topName(), std::nullopt);
}

TEST(VizUndoCenter, TheMenuItemNamesTheTopAndLeavesTypingUndoToTheFocusedField) {
  ensureQtApp();
  Steps s;
  VizUndoMenuItem item(s.center);
  EXPECT_EQ(item.text(), "Undo");
  EXPECT_FALSE(item.isEnabled());
  EXPECT_EQ(item.shortcut(), QKeySequence(QKeySequence::Undo));
  s.add("Move to Trash");
  EXPECT_EQ(item.text(), "Undo Move to Trash");
  EXPECT_TRUE(item.isEnabled());

  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* field = new QLineEdit(&window);
  auto* other = new QLineEdit(&window);
  layout->addWidget(field);
  layout->addWidget(other);
  window.show();
  window.activateWindow();
  // Focus needs an active window, and activateWindow() is only a request to the window system. The
  // assertion below stops the test if the field did not get focus, as the rest depends on it.
  QApplication::setActiveWindow(&window);
  field->setFocus();
  QCoreApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), field);
  // insert() enters the field's own undo history, whereas setText() would clear it and leave the
  // first trigger nothing to undo.
  field->insert("typed");

  item.trigger();
  EXPECT_EQ(field->text(), "") << "the typing is undone";
  EXPECT_TRUE(s.ran.empty()) << "and the stack is untouched";
  item.trigger();
  EXPECT_EQ(s.ran, std::vector<std::string>{"Move to Trash|-"}) << "nothing left to undo in the field";
  EXPECT_EQ(item.text(), "Undo");
  EXPECT_FALSE(item.isEnabled());
}

}  // namespace
}  // namespace tw::testing
