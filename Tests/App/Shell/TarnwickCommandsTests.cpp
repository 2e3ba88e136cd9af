/*
 * Checks the menu bar that TarnwickCommands fills: its layout and shortcuts, which items are
 * enabled or checked, and what a click causes. A test builds a MenuRig, which joins a real
 * QMenuBar to a menu state, an undo center and preferences kept under a scratch directory. Tests
 * push state in through those objects, or trigger an action, then read the result from the QAction
 * itself or from what the rig recorded. Commands leave through the shared AppNotifications object
 * and links through a hook, so both land in vectors instead of reaching an app or a browser.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "App/Flow/VizMenuState.hpp"
#include "App/QtTestApp.hpp"
#include "App/Shell/MainWindowRig.hpp"
#include "App/Shell/TarnwickCommands.hpp"
#include "App/Stage/VizUndoCenter.hpp"
#include "App/Support/AppNotifications.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "Platform/Preferences.hpp"
#include "Support/Scratch.hpp"

namespace tw {
namespace {

using Screen = VizMenuState::Screen;
using testing::ScratchDir;

// Members are initialized in declaration order, and the constructor body runs after all of them,
// so the hooks and TarnwickCommands get finished objects. The hooks and the notification listener
// capture this, which ties them to the rig's address.
struct MenuRig {
  MenuRig() {
    TarnwickCommands::Hooks hooks;
    hooks.openUrl = [this](const QUrl& url) { opened.push_back(url); };
    // Looks the scene up in drawable at the time of the call, so a test can change the set after
    // the menus are built.
    hooks.canShow = [this](VizSceneID scene) { return drawable.count(scene) > 0; };
    commands = new TarnwickCommands(bar, state, undo, preferences, hooks);
    // The sender is shared by the whole process and the lambda has no context object, so Qt would
    // not drop this connection when the rig goes away. The handle is kept for the destructor.
    listening = QObject::connect(&AppNotifications::shared(), &AppNotifications::posted,
                                 [this](const QString& name, const QVariant& object) {
                                   // Other notifications may pass through the same signal; only
                                   // the menu's own are recorded, by their command string.
                                   if (name == "twMenuCommand") posted.push_back(object.toString().toStdString());
                                 });
  }
  // Without this, a command posted in a later test would still call the lambda and write to a
  // destroyed rig's vector.
  ~MenuRig() { QObject::disconnect(listening); }

  // Matches the exact title of a top-level menu. An unknown title gives null, and the tests use
  // the result unchecked, so a renamed menu shows up as a crash in them.
  QMenu* menu(const QString& title) const {
    for (QAction* top : bar.actions()) {
      if (top->text() == title) return top->menu();
    }
    return nullptr;
  }
  // The title is a lookup key and may differ from the text on show: "Stop" finds the item that
  // reads "Stop Scan" or "Stop Analysis".
  QAction* item(const std::string& title) const { return testing::menuItem(bar, title); }
  // Returns the whole set of enabled titles, so comparing it catches an item wrongly left on as
  // well as one wrongly turned off. Each title in menuStateItems() must exist in the bar, since
  // the lookup is not checked for null.
  std::set<std::string> enabledItems() const {
    std::set<std::string> enabled;
    for (const std::string& title : testing::menuStateItems()) {
      if (item(title)->isEnabled()) enabled.insert(title);
    }
    return enabled;
  }

  // Stays the first member: a QMenuBar is a widget, and Qt needs a QApplication before any widget
  // is constructed.
  QApplication& app = testing::ensureQtApp();
  // Comes before preferences, whose file path is built from it, and so is also destroyed after the
  // rig's pointer to them.
  ScratchDir scratch;
  std::shared_ptr<platform::Preferences> preferences =
      std::make_shared<platform::Preferences>(scratch / "config/defaults.json");
  QMenuBar bar;
  VizMenuState state;
  VizUndoCenter undo;
  // Only Sandburst can be drawn at first, which is why Treemap and Planets stay disabled until a
  // test adds their scenes.
  std::set<VizSceneID> drawable = {VizSceneID::sandburst};
  TarnwickCommands* commands = nullptr;
  std::vector<QUrl> opened;
  std::vector<std::string> posted;
  QMetaObject::Connection listening;
};

TEST(TarnwickCommands, TheMenusHoldEveryItemWithItsShortcutInOrder) {
  MenuRig rig;
  QStringList titles;
  for (QAction* top : rig.bar.actions()) titles << top->text();
  EXPECT_EQ(titles, (QStringList{"File", "Edit", "View", "Go", "Help"}));

  // An empty string means the item must have no shortcut. The map sorts by title, so it says
  // nothing about menu order; the order lambda below checks that.
  const std::map<std::string, std::string> shortcuts = {
      {"New Scan", "Ctrl+N"},
      {"Scan Folder\u2026", "Ctrl+O"},
      {"Rescan", "Ctrl+R"},
      {"AI Analysis", ""},
      {"Find Duplicates", "Ctrl+Shift+D"},
      {"Stop", "Ctrl+."},
      {"Show in File Manager", "Ctrl+Shift+R"},
      {"Quick Look", "Ctrl+Y"},
      {"Get Info", "Ctrl+I"},
      {"Move to Trash", "Ctrl+Del"},
      {"Copy Path", "Ctrl+Alt+C"},
      {"Sandburst", "Ctrl+1"},
      {"Treemap", "Ctrl+2"},
      {"Planets", "Ctrl+3"},
      {"Cleanup Plan", ""},
      {"Analysis Transcript", ""},
      {"Back", "Ctrl+["},
      {"Enclosing Folder", "Ctrl+Up"},
      {"Zoom In", "Ctrl+Down"},
      {"Top Level", ""},
      {"Undo", "Ctrl+Z"},
      {"Settings\u2026", "Ctrl+,"},
      {"Long-Click to Delete", ""},
      {"Searchlights", ""},
      {"Sandworms", ""},
      {"Quillmoor Privacy Policy", ""},
      {"Quit", "Ctrl+Q"},
  };
  for (const auto& [title, keys] : shortcuts) {
    QAction* action = rig.item(title);
    // Ends the test on a missing item, because the next line dereferences the pointer.
    ASSERT_NE(action, nullptr) << title << " is missing";
    EXPECT_EQ(action->shortcut().toString().toStdString(), keys) << title;
  }
  // Flattens one menu to its texts, with "-" for a separator, so a misplaced divider fails too. A
  // submenu counts as one entry: "Scan Effect" appears in View by its own title only.
  auto order = [&](const QString& menu) {
    QStringList items;
    for (QAction* action : rig.menu(menu)->actions()) items << (action->isSeparator() ? "-" : action->text());
    return items;
  };
  EXPECT_EQ(order("File"),
            (QStringList{"New Scan", "Scan Folder\u2026", "Rescan", "-", "AI Analysis", "Find Duplicates", "Stop Scan",
                         "-", "Show in File Manager", "Quick Look", "Get Info", "Move to Trash", "-", "Quit"}));
  EXPECT_EQ(order("Edit"), (QStringList{"Undo", "-", "Copy Path", "-", "Settings\u2026", "Long-Click to Delete"}));
  EXPECT_EQ(order("View"), (QStringList{"Sandburst", "Treemap", "Planets", "-", "Scan Effect", "-", "Cleanup Plan",
                                        "Analysis Transcript"}));
  EXPECT_EQ(order("Go"), (QStringList{"Back", "Enclosing Folder", "Zoom In", "-", "Top Level"}));
  EXPECT_EQ(order("Help"), (QStringList{"Quillmoor Privacy Policy"}));
  EXPECT_FALSE(rig.item("Settings\u2026")->isEnabled()) << "until the settings window exists";
}

TEST(TarnwickCommands, EveryItemFollowsTheMenuState) {
  MenuRig rig;
  VizMenuState::Stage onStage;
  onStage.onStage = true;
  VizMenuState::Stage everything = onStage;
  // Leaves analyzing false, so Stop is the one item missing from the set expected for this stage,
  // apart from the scenes that cannot be drawn.
  everything.canDrillOut = everything.canZoomIn = everything.canDelete = everything.canOpenPlan = true;
  everything.hasTranscript = everything.canAnalyze = everything.canFindDuplicates = true;
  VizMenuState::Stage analyzing = onStage;
  analyzing.analyzing = true;
  VizMenuState::Stage drilled = onStage;
  drilled.canDrillOut = true;

  const std::set<std::string> onStageItems = {"New Scan",   "Scan Folder\u2026", "Rescan",    "Show in File Manager",
                                              "Quick Look", "Get Info",          "Copy Path", "Sandburst"};
  std::set<std::string> allButStop = onStageItems;
  for (const char* more : {"AI Analysis", "Find Duplicates", "Move to Trash", "Cleanup Plan", "Analysis Transcript",
                           "Back", "Enclosing Folder", "Zoom In", "Top Level"}) {
    allButStop.insert(more);
  }
  std::set<std::string> drilledItems = onStageItems;
  // The single fact canDrillOut turns on three items. Zoom In depends on canZoomIn and stays off
  // here.
  drilledItems.insert({"Back", "Enclosing Folder", "Top Level"});
  std::set<std::string> analyzingItems = onStageItems;
  analyzingItems.insert("Stop");

  struct Case {
    const char* name;
    VizMenuState::Flow flow;
    VizMenuState::Stage stage;
    std::set<std::string> enabled;
    const char* stopTitle;
  };
  // One rig runs through the cases in turn, so each also shows that nothing lingers from the one
  // before: "a map before its facts" follows the growing window, and its default stage leaves just
  // the three scan items on.
  const Case cases[] = {
      {"the chooser", {Screen::chooser, false}, {}, {"Scan Folder\u2026"}, "Stop Scan"},
      {"a scan", {Screen::scanning, false}, {}, {"Stop"}, "Stop Scan"},
      {"the window growing", {Screen::transitioning, false}, {}, {}, "Stop Scan"},
      {"a map before its facts", {Screen::viz, true}, {}, {"New Scan", "Scan Folder\u2026", "Rescan"}, "Stop Scan"},
      {"a map on stage", {Screen::viz, true}, onStage, onStageItems, "Stop Scan"},
      {"a drilled map", {Screen::viz, true}, drilled, drilledItems, "Stop Scan"},
      {"a map where everything applies", {Screen::viz, true}, everything, allButStop, "Stop Scan"},
      {"an analysis running", {Screen::viz, true}, analyzing, analyzingItems, "Stop Analysis"},
  };
  for (const Case& c : cases) {
    rig.state.set(c.flow);
    rig.state.setStage(c.stage);
    EXPECT_EQ(rig.enabledItems(), c.enabled) << c.name;
    EXPECT_EQ(rig.item("Stop")->text().toStdString(), c.stopTitle) << c.name;
  }

  // A scene the stage can draw is enabled on stage.
  rig.drawable.insert(VizSceneID::treemap);
  rig.state.set({Screen::viz, true});
  // Goes through another stage first, so that the final setStage is a real change made after
  // treemap joined drawable.
  rig.state.setStage(analyzing);
  rig.state.setStage(onStage);
  EXPECT_TRUE(rig.item("Treemap")->isEnabled());
  EXPECT_FALSE(rig.item("Planets")->isEnabled());

  // Check marks: the shown scene, the open panels.
  struct Check {
    VizSceneID scene;
    bool planOpen;
    bool transcriptOpen;
    std::set<std::string> checked;
  };
  // Check marks follow the stage's scene, not what can be drawn: radial was never added to
  // drawable, yet Planets must be checked in the last row.
  const Check checks[] = {
      {VizSceneID::sandburst, false, false, {"Sandburst"}},
      {VizSceneID::treemap, true, false, {"Treemap", "Cleanup Plan"}},
      {VizSceneID::radial, false, true, {"Planets", "Analysis Transcript"}},
  };
  for (const Check& c : checks) {
    VizMenuState::Stage stage = onStage;
    stage.scene = c.scene;
    stage.planOpen = c.planOpen;
    stage.transcriptOpen = c.transcriptOpen;
    rig.state.setStage(stage);
    std::set<std::string> checked;
    for (const std::string& title : testing::menuStateItems()) {
      if (rig.item(title)->isChecked()) checked.insert(title);
    }
    EXPECT_EQ(checked, c.checked);
  }
}

// The two items that need the shown map saved say why it could not be,
// while it could not; no other item has a tooltip, and the File menu shows
// them.
TEST(TarnwickCommands, TheItemsThatNeedTheSavedMapSayWhyItCouldNotBeSaved) {
  MenuRig rig;
  const std::string why = "Needs a saved map, and this one couldn't be saved in /data: permission denied.";
  rig.state.set({Screen::viz, true});
  VizMenuState::Stage unsaved;
  unsaved.onStage = true;
  unsaved.unsaved = why;
  rig.state.setStage(unsaved);
  // QMenu hides its actions' tooltips unless told otherwise, so the reason would be set but never
  // seen.
  EXPECT_TRUE(rig.menu("File")->toolTipsVisible());
  // Goes over all the state items, not just the two, to prove that the reason does not spill onto
  // others.
  for (const std::string& title : testing::menuStateItems()) {
    const bool needsTheMap = title == "AI Analysis" || title == "Find Duplicates";
    const QAction* item = rig.item(title);
    if (needsTheMap) {
      EXPECT_FALSE(item->isEnabled()) << title;
    }
    // QAction answers its text for a tooltip never set.
    EXPECT_EQ(item->toolTip().toStdString(), needsTheMap ? why : item->iconText().toStdString()) << title;
  }
  VizMenuState::Stage saved = unsaved;
  // Clearing the reason must also bring the tooltip back to QAction's fallback, or a stale
  // explanation would stay on an enabled item.
  saved.unsaved.clear();
  saved.canAnalyze = saved.canFindDuplicates = true;
  rig.state.setStage(saved);
  for (const char* title : {"AI Analysis", "Find Duplicates"}) {
    EXPECT_TRUE(rig.item(title)->isEnabled()) << title;
    EXPECT_EQ(rig.item(title)->toolTip(), rig.item(title)->iconText()) << title;
  }
}

TEST(TarnwickCommands, ItemsPostTheirCommandsAndSceneItemsOnlyWhenTurningOn) {
  MenuRig rig;
  rig.drawable = {VizSceneID::sandburst, VizSceneID::treemap, VizSceneID::radial};
  VizMenuState::Stage stage;
  // Turns on every fact at once, analyzing included, because trigger() does nothing on a disabled
  // action and Stop must fire as well.
  stage.onStage = stage.canDrillOut = stage.canZoomIn = stage.canDelete = stage.canOpenPlan = true;
  stage.hasTranscript = stage.canAnalyze = stage.canFindDuplicates = stage.analyzing = true;
  rig.state.set({Screen::viz, true});
  rig.state.setStage(stage);

  const std::vector<std::pair<std::string, std::string>> plain = {
      {"New Scan", "newScan"},
      {"Scan Folder\u2026", "scanFolder"},
      {"Rescan", "rescan"},
      {"AI Analysis", "analyze"},
      {"Find Duplicates", "findDuplicates"},
      {"Stop", "stop"},
      {"Show in File Manager", "showInFinder"},
      {"Quick Look", "quickLook"},
      {"Get Info", "getInfo"},
      {"Move to Trash", "moveToTrash"},
      {"Copy Path", "copyPath"},
      {"Back", "back"},
      {"Enclosing Folder", "enclosingFolder"},
      {"Zoom In", "zoomIn"},
      {"Top Level", "topLevel"},
  };
  for (const auto& [title, command] : plain) {
    rig.posted.clear();
    rig.item(title)->trigger();
    // Compares the whole vector, so a command posted twice fails. It is read right after trigger()
    // with no event loop in between, so posting has to be synchronous.
    EXPECT_EQ(rig.posted, std::vector<std::string>{command}) << title;
  }

  // The shown scene posts nothing and stays checked; another one posts.
  rig.posted.clear();
  // Triggering a checkable action flips its mark, so a click on the shown scene would uncheck it
  // unless the menu puts the mark back.
  rig.item("Sandburst")->trigger();
  EXPECT_TRUE(rig.posted.empty());
  EXPECT_TRUE(rig.item("Sandburst")->isChecked());
  rig.item("Treemap")->trigger();
  // The state still says Sandburst after the Treemap click, so Planets is also a switch to another
  // scene and posts.
  rig.item("Planets")->trigger();
  EXPECT_EQ(rig.posted, (std::vector<std::string>{"showTreemap", "showRadial"}));
  EXPECT_FALSE(rig.item("Treemap")->isChecked()) << "the check follows the state, not the click";
  stage.scene = VizSceneID::treemap;
  rig.state.setStage(stage);
  rig.posted.clear();
  rig.item("Treemap")->trigger();
  // With treemap now the shown scene the roles swap: the Treemap click is silent and only this one
  // posts.
  rig.item("Sandburst")->trigger();
  EXPECT_EQ(rig.posted, std::vector<std::string>{"showSandburst"});

  // Panel items post on every choice, checking or unchecking.
  rig.posted.clear();
  rig.item("Cleanup Plan")->trigger();
  // Plays the part of the app answering the first click. The second click then unchecks an open
  // panel and must post the same command, and the mark stays on because the state still says open.
  stage.planOpen = true;
  rig.state.setStage(stage);
  rig.item("Cleanup Plan")->trigger();
  rig.item("Analysis Transcript")->trigger();
  EXPECT_EQ(rig.posted, (std::vector<std::string>{"cleanupPlan", "cleanupPlan", "transcript"}));
  EXPECT_TRUE(rig.item("Cleanup Plan")->isChecked());

  // A disabled item posts nothing.
  rig.state.set({Screen::chooser, false});
  rig.posted.clear();
  rig.item("Zoom In")->trigger();
  EXPECT_TRUE(rig.posted.empty());
}

TEST(TarnwickCommands, SettingsItemsWriteTheirPreferencesAndHelpOpensThePolicy) {
  MenuRig rig;
  QAction* longClick = rig.item("Long-Click to Delete");
  EXPECT_FALSE(longClick->isChecked()) << "off by default";
  longClick->trigger();
  EXPECT_EQ(rig.preferences->boolean("tw.gesture.longClickDelete"), true);
  EXPECT_TRUE(longClick->isChecked());
  rig.preferences->setBoolean("tw.gesture.longClickDelete", false);  // the tuning console
  // A write from outside the menu may reach it through the event loop, so the test pumps events
  // until the mark follows. The item's own click above is checked at once.
  EXPECT_TRUE(testing::pumpUntil([&] { return !longClick->isChecked(); }));

  // Searchlights and Sandworms are two faces of one boolean: false checks Searchlights, true
  // checks Sandworms. Choosing either writes the value and moves the mark off the other.
  EXPECT_TRUE(rig.item("Searchlights")->isChecked());
  rig.item("Sandworms")->trigger();
  EXPECT_EQ(rig.preferences->boolean("VizScanEffectWorms"), true);
  EXPECT_FALSE(rig.item("Searchlights")->isChecked());
  rig.item("Searchlights")->trigger();
  EXPECT_EQ(rig.preferences->boolean("VizScanEffectWorms"), false);
  rig.preferences->setBoolean("VizScanEffectWorms", true);
  EXPECT_TRUE(testing::pumpUntil([&] { return rig.item("Sandworms")->isChecked(); }));
  EXPECT_TRUE(rig.posted.empty()) << "settings items post no command";

  rig.item("Quillmoor Privacy Policy")->trigger();
  // Stops here if the hook was not called exactly once, since the lines below index the first
  // entry.
  ASSERT_EQ(rig.opened.size(), 1u);
  EXPECT_EQ(rig.opened[0].scheme(), "https");
  EXPECT_EQ(rig.opened[0].path(), "/privacy");
  EXPECT_EQ(rig.opened[0].toString(), "https://quillmoor.app/privacy");
}

TEST(TarnwickCommands, TheUndoItemNamesTheStepItWouldUndo) {
  MenuRig rig;
  // Fetched once and kept, because the item's text changes as steps are registered.
  QAction* undo = rig.item("Undo");
  EXPECT_FALSE(undo->isEnabled());
  bool undone = false;
  rig.undo.registerStep({"Move to Trash", nullptr, [&] { undone = true; }});
  EXPECT_TRUE(undo->isEnabled());
  EXPECT_EQ(undo->text(), "Undo Move to Trash");
  undo->trigger();
  EXPECT_TRUE(undone);
  // The only step has been used up, so there is nothing left to undo.
  EXPECT_FALSE(undo->isEnabled());
}

}  // namespace
}  // namespace tw
