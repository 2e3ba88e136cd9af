// The map's long-click switch and the Edit menu's "Long-Click to Delete"
// share one preference: each follows what the other writes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <memory>

#include "App/Flow/VizMenuState.hpp"
#include "App/Map/Chrome/VizDeleteSwitch.hpp"
#include "App/QtTestApp.hpp"
#include "App/Shell/TarnwickCommands.hpp"
#include "App/Stage/VizUndoCenter.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "Platform/Preferences.hpp"

namespace tw {
namespace {

TEST(VizDeleteSwitchMenu, SwitchAndMenuItemFollowEachOther) {
  testing::ensureQtApp();
  const auto preferences = std::make_shared<platform::Preferences>("");
  VizMenuState state;
  VizUndoCenter undo;
  QMenuBar bar;
  auto* commands = new TarnwickCommands(bar, state, undo, preferences, TarnwickCommands::Hooks{});
  QAction* item = commands->longClickDelete();
  ASSERT_EQ(item->text(), QStringLiteral("Long-Click to Delete"));
  VizLongClickDeleteSwitch toggle(preferences);

  toggle.toggle()->click();
  EXPECT_TRUE(testing::pumpUntil([&] { return item->isChecked(); })) << "the menu follows the switch";

  item->trigger();
  EXPECT_EQ(preferences->boolean(VizLongClickDeleteSwitch::kKey), false);
  EXPECT_TRUE(testing::pumpUntil([&] { return !toggle.toggle()->isChecked(); })) << "the switch follows the menu";
}

}  // namespace
}  // namespace tw
