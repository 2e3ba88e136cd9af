// The map's long-click switch and the Edit menu's "Long-Click to Delete"
// share one preference: each follows what the other writes; the hint
// banner sends the user to the menu that holds the toggle.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>

#include <memory>

#include "App/Flow/VizMenuState.hpp"
#include "App/Map/Chrome/VizDeleteSwitch.hpp"
#include "App/Map/Chrome/VizHintBanner.hpp"
#include "App/QtTestApp.hpp"
#include "App/Shell/TarnwickCommands.hpp"
#include "App/Stage/VizUndoCenter.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "Platform/Preferences.hpp"

namespace tw {
namespace {

// The window's menu bar over preferences of its own.
struct MenuBarRig {
  // First: the widgets below need the application.
  bool app = (testing::ensureQtApp(), true);
  std::shared_ptr<platform::Preferences> preferences = std::make_shared<platform::Preferences>("");
  VizMenuState state;
  VizUndoCenter undo;
  QMenuBar bar;
  TarnwickCommands* commands = new TarnwickCommands(bar, state, undo, preferences, TarnwickCommands::Hooks{});
};

TEST(VizDeleteSwitchMenu, SwitchAndMenuItemFollowEachOther) {
  MenuBarRig rig;
  const auto& preferences = rig.preferences;
  QAction* item = rig.commands->longClickDelete();
  ASSERT_EQ(item->text(), QStringLiteral("Long-Click to Delete"));
  VizLongClickDeleteSwitch toggle(preferences);

  toggle.toggle()->click();
  EXPECT_TRUE(testing::pumpUntil([&] { return item->isChecked(); })) << "the menu follows the switch";

  item->trigger();
  EXPECT_EQ(preferences->boolean(VizLongClickDeleteSwitch::kKey), false);
  EXPECT_TRUE(testing::pumpUntil([&] { return !toggle.toggle()->isChecked(); })) << "the switch follows the menu";
}

// With the setting off, the banner names where to switch it on: beside the
// can, or in a menu of this app's menu bar that holds the toggle.
TEST(VizDeleteSwitchMenu, TheHintBannerNamesTheMenuThatHoldsTheToggle) {
  MenuBarRig rig;
  const QString text = VizDeleteHintBanner::bodyText(false);
  const QRegularExpressionMatch named = QRegularExpression(QStringLiteral("in the (\\w+) menu")).match(text);
  ASSERT_TRUE(named.hasMatch()) << text.toStdString();
  const QString menuName = named.captured(1);
  QMenu* menu = nullptr;
  for (QAction* top : rig.bar.actions()) {
    if (top->menu() && top->menu()->title().remove(QLatin1Char('&')) == menuName) menu = top->menu();
  }
  ASSERT_NE(menu, nullptr) << "the menu bar has no menu \"" << menuName.toStdString() << "\"";
  EXPECT_TRUE(menu->actions().contains(rig.commands->longClickDelete()))
      << "\"" << menuName.toStdString() << "\" does not hold \"Long-Click to Delete\"";
}

}  // namespace
}  // namespace tw
