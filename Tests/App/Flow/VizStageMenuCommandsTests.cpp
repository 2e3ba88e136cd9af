/*
 * Drives the map's menu commands from a chosen checked set to the effect on the stage, the desktop
 * hooks or the menu state. A shared rig builds a small tree with sizes picked to make orderings
 * visible, puts a stage on it and records what the commands hand to the desktop. A test fills the
 * bridge's checked set, then asks the commands object directly or posts through
 * vizPostMenuCommand, and reads the recorders, the bridge or the menu afterwards. The Get Info
 * test uses scratch files and the app's own dialogs instead of the recording desktop.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Flow/FlowRig.hpp"
#include "App/Flow/VizFlowModel.hpp"
#include "App/Flow/VizStageMenuCommands.hpp"
#include "App/Platform/FinderGetInfo.hpp"
#include "App/Platform/InfoWindows.hpp"
#include "App/Platform/ItemInfoDialog.hpp"
#include "App/QtTestApp.hpp"
#include "App/Stage/StageRig.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Tree/VizModel.hpp"
#include "App/Tree/VizTestSupport.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "Support/Scratch.hpp"

namespace tw {
namespace {

using testing::ScratchDir;
using Paths = std::vector<std::string>;

// /r: a (folder a1 without children, file ax), b (its files as loose
// files), the file big.iso and the inert system data; a stage on it, the
// map's commands on a shown screen, and a desktop that only records.
struct StageCommandsRig {
  // The member initialisers have run by now, so the tree is complete except for the inert space,
  // which is appended before StageRig receives the root. The screen is shown last: a shown screen
  // pushes its facts to the menu state and takes posted commands, so the desktop hooks have to be
  // in place by then.
  StageCommandsRig() {
    VizModel::appendHiddenSpace(root, 50);
    hidden = root->children().back();
    stage = std::make_unique<testing::StageRig>(testing::StageRig::Options{.root = root});
    stage->frame();
    // The scene binding reads and writes the rig's own field, so the effect of a scene command can
    // be read from `scene`. These lambdas hold `this`, which stays valid because the QWidget
    // member makes the rig impossible to copy or move.
    commands = std::make_unique<VizStageMenuCommands>(
        model, stage->bridge, root,
        VizStageMenuCommands::SceneBinding{[this] { return scene; }, [this](VizSceneID s) { scene = s; }},
        VizStageMenuCommands::Actions{[this] { ++analyses; }, [this] { ++duplicateSearches; }}, &screen, menu);
    VizStageMenuCommands::Desktop desktop;
    desktop.showInFileManager = [this](const Paths& paths) { shown.push_back(paths); };
    desktop.getInfo = [this](const std::string& path, std::optional<int64_t>) { infos.push_back(path); };
    desktop.copyText = [this](const QString& text) { copied.push_back(text.toStdString()); };
    // Looks into `drawable` at the time of the call, so a test can allow another scene after the
    // rig is built.
    desktop.canShow = [this](VizSceneID s) { return drawable.count(s) > 0; };
    commands->setDesktop(desktop);
    screen.show();
  }

  VizStageBridge& bridge() { return *stage->bridge; }
  // Replaces the whole checked set, so an empty list unchecks everything. The raw pointer is the
  // key and the shared pointer the value.
  void check(const VizNodes& nodes) {
    VizStageBridge::CheckedNodes set;
    for (const VizNodePtr& node : nodes) set[node.get()] = node;
    bridge().setCheckedNodes(std::move(set));
  }

  QApplication& app = testing::ensureQtApp();
  ScratchDir scratch;
  VizFlowModel model{testing::scratchFlowEnvironment(scratch)};
  // Children are declared before their parents because members are initialised in declaration
  // order and a parent takes its children's pointers. The sizes add up (150 + 50 = 200 for a, 500
  // + 200 + 100 = 800 for the root), and the expected target orders depend on them.
  VizNodePtr a1 = testing::vizFolder("/r/a/a1", 150, 2);
  VizNodePtr ax = testing::vizFile("/r/a/ax", 50);
  VizNodePtr a = testing::vizFolder("/r/a", 200, 1, {a1, ax});
  VizNodePtr f1 = testing::vizFile("/r/b/f1", 60, 3);
  VizNodePtr f2 = testing::vizFile("/r/b/f2", 40, 3);
  VizNodePtr loose = testing::vizLooseFiles("/r/b", 100, 2, {f1, f2});
  VizNodePtr b = testing::vizFolder("/r/b", 100, 1, {loose});
  VizNodePtr big = testing::vizFile("/r/big.iso", 500, 1);
  VizNodePtr root = testing::vizFolder("/r", 800, 0, {big, a, b});
  // Filled in the constructor body, as it is the child that appendHiddenSpace puts at the back of
  // the root's list.
  VizNodePtr hidden;
  std::unique_ptr<testing::StageRig> stage;
  QWidget screen;
  VizMenuState menu;
  VizSceneID scene = VizSceneID::sandburst;
  std::set<VizSceneID> drawable = {VizSceneID::sandburst};
  // Declared after the stage, the screen, the menu and the scene it refers to, so it is destroyed
  // before them.
  std::unique_ptr<VizStageMenuCommands> commands;
  int analyses = 0;
  int duplicateSearches = 0;
  std::vector<Paths> shown;
  Paths infos;
  Paths copied;
};

// Two rules meet here: an item below another checked item is dropped, and the rest are sorted by
// size. In "largest first" the sizes are 500 for big, 150 for a1 and 100 for b, which gives the
// order big.iso, a1, b although b was checked first. With only inert space checked the result is
// the same as with nothing checked, the drill root.
TEST(VizStageMenuCommands, TargetsAreTheTopmostCheckedItemsLargestFirst) {
  StageCommandsRig rig;
  struct Case {
    const char* name;
    VizNodes checked;
    Paths targets;
  };
  const Case cases[] = {
      {"nothing checked: the drill root", {}, {"/r"}},
      {"a folder and its subfolder: the folder", {rig.a, rig.a1}, {"/r/a"}},
      {"largest first", {rig.b, rig.a1, rig.big}, {"/r/big.iso", "/r/a/a1", "/r/b"}},
      {"a folder and the loose files inside it", {rig.loose, rig.b}, {"/r/b"}},
      {"the loose files stand for their folder's path", {rig.loose, rig.f1}, {"/r/b"}},
      {"inert space is no target", {rig.hidden}, {"/r"}},
      {"inert space among items", {rig.hidden, rig.ax}, {"/r/a/ax"}},
  };
  for (const Case& c : cases) {
    rig.check(c.checked);
    EXPECT_EQ(rig.commands->targets(), c.targets) << c.name;
  }

  // Drilled into a: it is the fallback target; inert space has none.
  rig.bridge().drillTo(rig.a);
  // Stops here if the drill did not happen, since the fallback checked below would then say
  // nothing about a drilled stage.
  ASSERT_EQ(rig.bridge().drillRoot(), rig.a);
  rig.check({});
  EXPECT_EQ(rig.commands->targets(), Paths{"/r/a"});
  // A bare bridge without a stage lets the inert node be the drill root. The fallback is then no
  // valid target either, so the list is empty instead of naming the root.
  VizStageBridge alone;
  alone.setDrillRoot(rig.hidden);
  // The bridge lives on the stack, so the shared pointer gets a deleter that does nothing; the
  // default one would delete a local object. The null screen is enough because targets() is called
  // directly and no command is posted.
  VizStageMenuCommands lone(rig.model, std::shared_ptr<VizStageBridge>(&alone, [](VizStageBridge*) {}), rig.root, {},
                            {}, nullptr, rig.menu);
  EXPECT_EQ(lone.targets(), Paths{});
}

// Both repeats in the example are not adjacent, so removing only neighbouring duplicates would not
// pass, and neither would sorting, as /b has to stay ahead of /a.
TEST(VizStageMenuCommands, DedupKeepsTheFirstOfEachPathInOrder) {
  EXPECT_EQ(VizStageMenuCommands::dedup({"/b", "/a", "/b", "/c", "/a"}), (Paths{"/b", "/a", "/c"}));
  EXPECT_EQ(VizStageMenuCommands::dedup({}), Paths{});
}

TEST(VizStageMenuCommands, ZoomInNeedsOneCheckedItemWithSomethingInside) {
  StageCommandsRig rig;
  // Announces three children but its loader never calls the completion, so the folder stays in the
  // not-yet-loaded state for the whole test. It can be zoomed into on the strength of that count,
  // unlike a1, which has 150 bytes but no children.
  VizNodePtr lazy = VizNode::make({.name = "lazy", .path = "/r/lazy", .bytes = 10, .depth = 1});
  lazy->installLazyChildren(
      3, [](VizNode::LoadCompletion) {}, nullptr);
  struct Case {
    const char* name;
    VizNodes checked;
    VizNodePtr target;
  };
  const Case cases[] = {
      {"nothing checked", {}, nullptr},
      {"a folder with children", {rig.a}, rig.a},
      {"two folders", {rig.a, rig.b}, nullptr},
      {"a file", {rig.big}, nullptr},
      {"a folder with nothing in it", {rig.a1}, nullptr},
      {"a folder whose children are still to load", {lazy}, lazy},
      {"the loose files", {rig.loose}, rig.loose},
      {"inert space", {rig.hidden}, nullptr},
  };
  for (const Case& c : cases) {
    rig.check(c.checked);
    EXPECT_EQ(rig.commands->zoomTarget(), c.target) << c.name;
    // The menu state has to agree with zoomTarget() after every change of the checked set, without
    // a command being posted in between.
    EXPECT_EQ(rig.menu.stage().canZoomIn, c.target != nullptr) << c.name;
  }
}

TEST(VizStageMenuCommands, TheFactsFollowTheStageWhileTheScreenIsShown) {
  StageCommandsRig rig;
  // Carried through the whole test and changed step by step, so each comparison also proves that
  // the facts not mentioned in a step kept their value.
  VizMenuState::Stage expected;
  expected.onStage = true;
  EXPECT_EQ(rig.menu.stage(), expected) << "at the top level nothing is checked";

  rig.check({rig.a});
  expected.canZoomIn = true;
  expected.canDelete = true;
  EXPECT_EQ(rig.menu.stage(), expected);

  rig.bridge().drillTo(rig.a);  // drilling empties the checked set
  expected.canZoomIn = false;
  expected.canDelete = false;
  expected.canDrillOut = true;
  EXPECT_EQ(rig.menu.stage(), expected);

  // The scene must be drawable before the command runs, as one that canShow refuses leaves the
  // current scene in place.
  rig.drawable.insert(VizSceneID::treemap);
  rig.commands->run(VizMenuCommand::showTreemap);
  expected.scene = VizSceneID::treemap;
  EXPECT_EQ(rig.menu.stage(), expected);

  // Hidden, it leaves the state alone; shown again, it pushes at once.
  rig.screen.hide();
  // Blanks the state by hand, so a push from the hidden screen would show up as a difference from
  // the default Stage.
  rig.menu.setStage({});
  rig.check({rig.a1});
  EXPECT_EQ(rig.menu.stage(), VizMenuState::Stage{});
  rig.screen.show();
  // a1 was checked while the screen was hidden and appears in the first push after showing. It can
  // be deleted but has no children, so canZoomIn stays false, while canDrillOut and the treemap
  // scene are still set from before.
  expected.canDelete = true;
  EXPECT_EQ(rig.menu.stage(), expected);
}

TEST(VizStageMenuCommands, EachCommandReachesItsHandler) {
  struct Case {
    const char* name;
    // Returns the nodes to check, and may first prepare the rig, for example by drilling or
    // choosing a scene. The nodes are checked after it returns, because drilling would empty a set
    // made earlier.
    std::function<VizNodes(StageCommandsRig&)> checked;
    std::vector<VizMenuCommand> commands;
    // What the recorders and the stage show afterwards.
    std::function<void(StageCommandsRig&)> verify;
  };
  const Case cases[] = {
      {"show in the file manager",
       [](StageCommandsRig& r) {
         return VizNodes{r.a1, r.b};
       },
       {VizMenuCommand::showInFinder},
       [](StageCommandsRig& r) {
         // One call with both paths, not one call per path: the outer list has a single entry. a1
         // comes first with 150 bytes against 100 for b.
         EXPECT_EQ(r.shown, std::vector<Paths>{(Paths{"/r/a/a1", "/r/b"})});
       }},
      {"get info shows the first target",
       [](StageCommandsRig& r) {
         return VizNodes{r.a1, r.b};
       },
       {VizMenuCommand::getInfo},
       [](StageCommandsRig& r) { EXPECT_EQ(r.infos, Paths{"/r/a/a1"}); }},
      {"copy path of a folder and its subfolder",
       [](StageCommandsRig& r) {
         return VizNodes{r.a, r.a1};
       },
       {VizMenuCommand::copyPath},
       [](StageCommandsRig& r) { EXPECT_EQ(r.copied, Paths{"/r/a"}); }},
      {"copy path of two items",
       [](StageCommandsRig& r) {
         return VizNodes{r.b, r.a1};
       },
       {VizMenuCommand::copyPath},
       [](StageCommandsRig& r) { EXPECT_EQ(r.copied, Paths{"/r/a/a1\n/r/b"}); }},
      {"copy path with nothing checked",
       [](StageCommandsRig&) { return VizNodes{}; },
       {VizMenuCommand::copyPath},
       [](StageCommandsRig& r) { EXPECT_EQ(r.copied, Paths{"/r"}); }},
      {"quick look opens",
       [](StageCommandsRig& r) { return VizNodes{r.big}; },
       {VizMenuCommand::quickLook},
       [](StageCommandsRig& r) { EXPECT_EQ(r.bridge().previewPath(), "/r/big.iso"); }},
      {"quick look twice closes",
       [](StageCommandsRig& r) { return VizNodes{r.big}; },
       {VizMenuCommand::quickLook, VizMenuCommand::quickLook},
       [](StageCommandsRig& r) { EXPECT_EQ(r.bridge().previewPath(), std::nullopt); }},
      {"zoom in",
       [](StageCommandsRig& r) { return VizNodes{r.a}; },
       {VizMenuCommand::zoomIn},
       [](StageCommandsRig& r) { EXPECT_EQ(r.bridge().drillRoot(), r.a); }},
      {"zoom in with two checked",
       [](StageCommandsRig& r) {
         return VizNodes{r.a, r.b};
       },
       {VizMenuCommand::zoomIn},
       [](StageCommandsRig& r) { EXPECT_EQ(r.bridge().drillRoot(), r.root); }},
      {"back",
       [](StageCommandsRig& r) { return VizNodes{r.a}; },
       {VizMenuCommand::zoomIn, VizMenuCommand::back},
       [](StageCommandsRig& r) { EXPECT_EQ(r.bridge().drillRoot(), r.root); }},
      {"enclosing folder",
       [](StageCommandsRig& r) { return VizNodes{r.a}; },
       {VizMenuCommand::zoomIn, VizMenuCommand::enclosingFolder},
       [](StageCommandsRig& r) { EXPECT_EQ(r.bridge().drillRoot(), r.root); }},
      {"top level",
       [](StageCommandsRig& r) {
         // Drills directly through the bridge instead of zooming in by command, so this case rests
         // on topLevel alone.
         r.bridge().drillTo(r.a);
         return VizNodes{};
       },
       {VizMenuCommand::topLevel},
       [](StageCommandsRig& r) { EXPECT_EQ(r.bridge().drillRoot(), r.root); }},
      {"analysis and duplicates are the screen's",
       [](StageCommandsRig&) { return VizNodes{}; },
       {VizMenuCommand::analyze, VizMenuCommand::findDuplicates, VizMenuCommand::findDuplicates},
       [](StageCommandsRig& r) {
         EXPECT_EQ(r.analyses, 1);
         EXPECT_EQ(r.duplicateSearches, 2);
       }},
      {"a scene the stage cannot draw",
       [](StageCommandsRig&) { return VizNodes{}; },
       {VizMenuCommand::showRadial},
       [](StageCommandsRig& r) { EXPECT_EQ(r.scene, VizSceneID::sandburst); }},
      {"a scene it can draw",
       [](StageCommandsRig& r) {
         r.drawable.insert(VizSceneID::radial);
         // Starts from treemap because sandburst is the rig's default; ending on sandburst then
         // proves that a command changed the scene.
         r.scene = VizSceneID::treemap;
         return VizNodes{};
       },
       {VizMenuCommand::showRadial, VizMenuCommand::showSandburst},
       [](StageCommandsRig& r) { EXPECT_EQ(r.scene, VizSceneID::sandburst); }},
      {"the flow's commands do nothing here",
       [](StageCommandsRig& r) { return VizNodes{r.a}; },
       {VizMenuCommand::newScan, VizMenuCommand::scanFolder, VizMenuCommand::rescan, VizMenuCommand::stop},
       [](StageCommandsRig& r) {
         EXPECT_EQ(r.bridge().drillRoot(), r.root);
         EXPECT_TRUE(r.shown.empty() && r.infos.empty() && r.copied.empty());
         // The one checked folder must still be checked, so these commands leave the selection
         // alone as well as the drill root and the recorders.
         EXPECT_EQ(r.bridge().checkedNodes().size(), 1u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case gives empty recorders and a stage at the top level. It is destroyed
    // at the end of the pass, which matters because vizPostMenuCommand names no receiver and an
    // earlier shown screen could otherwise still be there to take the command.
    StageCommandsRig rig;
    rig.check(c.checked(rig));
    for (VizMenuCommand command : c.commands) vizPostMenuCommand(command);
    c.verify(rig);
  }
}

TEST(VizStageMenuCommands, AHiddenScreenTakesNoCommand) {
  StageCommandsRig rig;
  // With a checked, both commands below would have an effect on a shown screen: zoomIn would drill
  // to it and copyPath would record /r/a. That leaves the hidden screen as the reason nothing
  // happens.
  rig.check({rig.a});
  rig.screen.hide();
  vizPostMenuCommand(VizMenuCommand::zoomIn);
  vizPostMenuCommand(VizMenuCommand::copyPath);
  EXPECT_EQ(rig.bridge().drillRoot(), rig.root);
  EXPECT_TRUE(rig.copied.empty());
}

// Get Info where no file manager answers: the app's own window, which for
// a folder shows the size the map measured (its own entry says nothing of
// its contents), also for one drawn as the loose files it holds, and for a
// file the file's own length.
TEST(VizStageMenuCommands, GetInfoWindowShowsTheSizeTheMapMeasured) {
  testing::ensureQtApp();
  ScratchDir scratch;
  testing::makeDirs(scratch / "map/photos");
  testing::writeFile(scratch / "map/photos/beach.jpg", 5);
  testing::writeFile(scratch / "map/notes.txt", 5);
  // The map's sizes differ from the files on purpose. beach.jpg is 5 bytes on disk, so 7,340,032
  // can only come from the node, while notes.txt has 4,096 in the map and must still be shown with
  // its own 5 bytes.
  const VizNodePtr beach = testing::vizFile(scratch / "map/photos/beach.jpg", 7'340'032, 2);
  const VizNodePtr photos = testing::vizFolder(scratch / "map/photos", 7'340'032, 1, {beach});
  const VizNodePtr notes = testing::vizFile(scratch / "map/notes.txt", 4096, 1);
  testing::makeDirs(scratch / "map/albums");
  const VizNodePtr albumFiles = testing::vizLooseFiles(scratch / "map/albums", 4'509'696, 2,
                                                       {testing::vizFile(scratch / "map/albums/a.jpg", 4'509'696, 3)});
  const VizNodePtr albums = testing::vizFolder(scratch / "map/albums", 4'509'696, 1, {albumFiles});
  // Precondition for the albums case: a folder holding nothing but loose files is represented by
  // that collection, so the drill root handed over is albumFiles, not albums.
  ASSERT_EQ(VizModel::collapsedLooseCollection(*albums), albumFiles);
  const VizNodePtr root = testing::vizFolder(scratch / "map", 11'853'824, 0, {photos, albums, notes});
  FinderGetInfo::Desktop desktop;
  // A connection name that was never opened gives a disconnected bus, so the request to a file
  // manager cannot succeed and the app's own window is used.
  desktop.bus = QDBusConnection(QStringLiteral("tw-test-never-connected"));
  FinderGetInfo::setDesktop(desktop);

  struct Case {
    const char* name;
    VizNodePtr checked;  // null: nothing checked, drilled to `drilled`
    std::string path;
    const char* size;
    VizNodePtr drilled = nullptr;
  };
  const Case cases[] = {
      {"a checked folder", photos, scratch / "map/photos", "7.3 MB (7,340,032 bytes)"},
      {"the folder drilled to", nullptr, scratch / "map/photos", "7.3 MB (7,340,032 bytes)", photos},
      {"a folder of files drilled to, drawn as its loose files", nullptr, scratch / "map/albums",
       "4.5 MB (4,509,696 bytes)", albumFiles},
      {"a checked file", notes, scratch / "map/notes.txt", "5 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::StageRig stage(testing::StageRig::Options{.root = root});
    stage.frame();
    QWidget screen;
    VizMenuState menu;
    VizFlowModel model{testing::scratchFlowEnvironment(scratch)};
    // No setDesktop call here, unlike in the rig, so Get Info takes the default route to
    // FinderGetInfo and its dialog. The actions are left empty because the test posts nothing but
    // getInfo.
    VizStageMenuCommands commands(model, stage.bridge, root, {[] { return VizSceneID::sandburst; }, [](VizSceneID) {}},
                                  {}, &screen, menu);
    screen.show();
    if (c.checked) {
      VizStageBridge::CheckedNodes checked;
      checked[c.checked.get()] = c.checked;
      stage.bridge->setCheckedNodes(std::move(checked));
    } else {
      stage.bridge->drillTo(c.drilled);
    }
    vizPostMenuCommand(VizMenuCommand::getInfo);
    // Runs the event loop until a dialog exists, as the window need not be there when the post
    // returns.
    ASSERT_TRUE(testing::pumpUntil([&] { return !testing::infoDialogs().empty(); }));
    const std::vector<ItemInfoDialog*> windows = testing::infoDialogs();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]->value("path").toStdString(), c.path);
    EXPECT_EQ(windows[0]->value("size").toStdString(), c.size);
    // Needed before the next pass, which expects exactly one open window.
    testing::closeInfoDialogs();
  }
  // The desktop was set for the whole process, so it is put back for the tests that run after this
  // one.
  FinderGetInfo::resetDesktop();
}

}  // namespace
}  // namespace tw
