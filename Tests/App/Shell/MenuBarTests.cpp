// Every menu item of the main window, chosen through its real menu bar in
// each state of the window that changes what the menus offer: which items
// are enabled and checked there, and what choosing them does to the window.
#include <gtest/gtest.h>

#include <QAction>
#include <QKeySequence>
#include <QMenuBar>
#include <QtTest/QTest>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/Flow/FlowRunsRig.hpp"
#include "App/Flow/VizFlowMenuCommands.hpp"
#include "App/Flow/VizFlowModel.hpp"
#include "App/Flow/VizFlowView.hpp"
#include "App/Flow/VizMenuCommand.hpp"
#include "App/Flow/VizStageMenuCommands.hpp"
#include "App/Flow/VizWindowTransition.hpp"
#include "App/Map/Chrome/VizSceneSwitcher.hpp"
#include "App/Map/VizSceneScreen.hpp"
#include "App/Results/ResultsRig.hpp"
#include "App/Results/VizResultsSession.hpp"
#include "App/Shell/MainWindowRig.hpp"
#include "App/Shell/VizMainWindow.hpp"
#include "App/Stage/StageTestRenderer.hpp"
#include "App/Stage/VizRendererFactories.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Tree/VizPathIndex.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "Support/WaitLimit.hpp"
#include "TarnwickCore/Accounts/ProviderSettings.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using testing::pumpUntil;
using Titles = std::set<std::string>;
using Paths = std::vector<std::string>;

// Puts the main window into one state after another and checks its menus against a table. A case's
// `reach` builds the state through the fixture's helpers: open() makes the folder tree and the
// window, scanToMap() waits for a finished map, and check() or openPlan() add to it. The loop at
// the end compares the enabled and checked titles as whole sets, then runs the steps in order on
// that same window, so a step starts from what the one before it left. The cases share one fixture
// and one scratch folder, so the loop resets the provider, the agent and the recorded calls before
// reaching a state.
constexpr int kMenuWait = tw::testing::kWaitLimitMs;

// Enabled on a map at its top level with nothing checked, a provider set
// up and the snapshot landed.
const Titles kMapItems = {"New Scan",   "Scan Folder\u2026", "Rescan",    "AI Analysis", "Find Duplicates",
                          "Show in File Manager",  "Quick Look",      "Get Info",  "Copy Path",   "Sandburst",
                          "Treemap",    "Planets"};

// The left set is taken by value, so kMapItems stays as it is. Expressions read from left to
// right: kMapItems - {"AI Analysis", "Find Duplicates"} + {"Stop"} is 12 - 2 + 1 = 11 titles.
Titles operator+(Titles a, const Titles& b) {
  a.insert(b.begin(), b.end());
  return a;
}
// A title that is not in `a` is passed over silently, so the titles to subtract must be spelled
// just as they are in `a`.
Titles operator-(Titles a, const Titles& b) {
  for (const std::string& title : b) a.erase(title);
  return a;
}

// The members are public because the lambdas in the table of cases are handed a MenuBarTest& and
// work on the fixture from outside the class.
class MenuBarTest : public testing::FlowRunsTest {
 public:
  // HOME and XDG_DATA_HOME are redirected before open() makes a window, so the Trash and the saved
  // plans that the cases look for land below the scratch folder.
  MenuBarTest()
      : home_("HOME", scratch / "home"), dataHome_("XDG_DATA_HOME", scratch / "home/.local/share") {
    VizWindowTransition::setReduceMotion(true);
    // Every scene can be shown; none draws anything.
    for (VizSceneID scene : {VizSceneID::sandburst, VizSceneID::treemap, VizSceneID::radial}) {
      // The factories are shared by the whole process, so the replacements stay until the
      // destructor puts the old ones back. Each renderer gets a log of its own that no case here
      // reads.
      VizRendererFactories::shared().set(scene, [](const VizMetalContext&) {
        return std::make_unique<testing::StageTestRenderer>(std::make_shared<std::vector<std::string>>());
      });
    }
    // No sheet asks before an analysis: consent given, effort chosen.
    ProviderSettings settings(preferences);
    settings.setAIConsentForActiveProvider(true);
    settings.setAlwaysUseAIReasoningEffort(true);
  }
  ~MenuBarTest() override {
    window.reset();
    VizRendererFactories::shared() = scenes_;
    VizWindowTransition::setReduceMotion(false);
  }

  // A window of its own over a tree of its own:
  //   big.bin 5000; a/x 1000; a/deep/deeper/f 2000; b/y 20000; c/z 500.
  void open(const std::string& name) {
    // Resetting before the new window is made keeps two main windows from being alive at once;
    // assigning the new one directly would build it while the old one still stood.
    window.reset();
    // The effects compare these records as whole lists, so an entry left by an earlier case would
    // fail a later one.
    shown.clear();
    infos.clear();
    copied.clear();
    root = scratch / name;
    // Several cases open "vol" again. Writing the files each time brings back big.bin, which the
    // Move to Trash case takes away.
    for (const auto& [relative, bytes] : std::vector<std::pair<std::string, size_t>>{
             {"big.bin", 5000}, {"a/x", 1000}, {"a/deep/deeper/f", 2000}, {"b/y", 20000}, {"c/z", 500}}) {
      testing::makeDirs(fs::path(root + "/" + relative).parent_path().string());
      testing::writeFile(root + "/" + relative, bytes);
    }
    VizMainWindow::Options options;
    options.flow.environment = environment();
    options.flow.gpuUsable = [] { return true; };
    options.flow.arguments = QStringList{QStringLiteral("Quillmoor")};
    options.preferences = preferences;
    options.start = testing::scratchStart(scratch);
    window = std::make_unique<VizMainWindow>(std::move(options));
    // Answers in place of the folder dialog. `root` is read when the panel is asked, not when it
    // is set, so the answer follows a later change of `root`.
    window->flowView().menuCommands().setFolderPanel(
        [this](QWidget*, const std::string&) { return std::optional<std::string>(root); });
    ASSERT_TRUE(testing::showExposed(*window));
    testing::settleKeyring();  // the model's first read of the provider's status
  }

  VizFlowModel& flow() const { return window->flowView().model(); }
  // Null while the window shows any screen other than a map. bridge() dereferences it, so bridge()
  // may be called only once a map is up.
  VizSceneScreen* map() const { return qobject_cast<VizSceneScreen*>(window->flowView().screen()); }
  VizStageBridge& bridge() const { return *map()->bridge(); }

  // Scans `path` until its map shows, with its stage drawing and its
  // snapshot ready; the file manager, Get Info and the clipboard only
  // record.
  void scanToMap(const std::string& path) {
    flow().startScan(path, fs::path(path).filename().string(), std::nullopt, /*lean=*/false, /*silent=*/false);
    // The path is compared because the map of a folder scanned earlier may still be the window's
    // screen. The order matters too: map() is tested before root() and bridge() go through it.
    ASSERT_TRUE(pumpUntil(
        [&] {
          return map() && map()->root()->path == path && bridge().coordinator() &&
                 flow().snapshotReadyFor() == std::optional<std::string>(path);
        },
        kMenuWait));
    // The desktop hooks are set on the map screen's own commands, so they can be set only after
    // that screen exists, and are set again after each scan.
    VizStageMenuCommands::Desktop desktop;
    desktop.showInFileManager = [this](const Paths& paths) { shown.push_back(paths); };
    desktop.getInfo = [this](const std::string& path, std::optional<int64_t>) { infos.push_back(path); };
    desktop.copyText = [this](const QString& text) { copied.push_back(text.toStdString()); };
    map()->menuCommands().setDesktop(desktop);
  }
  void toMap() {
    open("vol");
    scanToMap(root);
  }

  // Null when the model has no index for `root`. The path is relative to the current `root`, so a
  // case that changes `root` must scan it before asking for nodes.
  VizNodePtr node(const std::string& relative) const {
    const std::shared_ptr<VizPathIndex> index = flow().pathIndex(root);
    return index ? index->resolve(root + "/" + relative) : nullptr;
  }
  // Nodes are keyed by address, with the shared pointer beside it to keep the node alive. If a
  // path finds no node, the function returns before the bridge is touched and the earlier
  // selection stands.
  void check(const std::vector<std::string>& relatives) {
    VizStageBridge::CheckedNodes set;
    for (const std::string& relative : relatives) {
      const VizNodePtr n = node(relative);
      ASSERT_NE(n, nullptr) << relative;
      set[n.get()] = n;
    }
    bridge().setCheckedNodes(std::move(set));
  }
  std::string drilledTo() const {
    const VizNodePtr& here = bridge().drillRoot();
    return here ? here->path : std::string();
  }

  // The agent's answer: a remark, then a plan of one group over `files`.
  void proposeOver(const Paths& files) {
    // `files` is captured by copy, since the agent is called after proposeOver() has returned. The
    // 5000 matches the size open() gives big.bin.
    agent = [files](const GroupProposalService&, const Sink& events, std::stop_token) {
      events(AssistantTextEvent{"Looking at the big file."});
      return testing::planOver(files, 5000);
    };
  }
  // Opens a plan through the menu, as a person does.
  void openPlan() {
    proposeOver({root + "/big.bin"});
    choose("AI Analysis");
    // Waits for both the opened plan and the end of the run: while an analysis runs, the menus
    // offer "Stop Analysis" and withhold AI Analysis and Find Duplicates.
    ASSERT_TRUE(pumpUntil([&] { return flow().resultsSession() && !flow().analyzeStatus(); }, kMenuWait));
  }

  std::set<std::string> resultsFiles() const {
    std::set<std::string> files;
    // With the error code, a folder that does not exist yet gives an empty set instead of an
    // exception.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(scratch / "home/Public", error)) files.insert(entry.path());
    return files;
  }

  // ASSERT cannot be used in a function that returns a value, so a missing title is reported and
  // null is returned. The callers dereference the result at once, so the title must be one the
  // menu bar has.
  QAction* item(const std::string& title) const {
    QAction* action = testing::menuItem(*window->menuBar(), title);
    EXPECT_NE(action, nullptr) << title;
    return action;
  }
  // Looks at the listed titles alone, so an item outside menuStateItems() does not affect the
  // comparison. Both forms of the stop item are reported as "Stop"; the case's `stopTitle` tells
  // them apart.
  Titles enabled() const {
    Titles titles;
    for (const std::string& title : testing::menuStateItems()) {
      if (item(title)->isEnabled()) titles.insert(title);
    }
    return titles;
  }
  Titles checked() const {
    Titles titles;
    for (const std::string& title : testing::menuStateItems()) {
      if (item(title)->isChecked()) titles.insert(title);
    }
    return titles;
  }
  // trigger() runs the item's handlers before it returns, so an effect can check immediate results
  // directly; work that goes on in the background has to be pumped for.
  void choose(const std::string& title) { item(title)->trigger(); }
  // Types a shortcut into the active window, as the keyboard does.
  void press(const QKeySequence& keys) {
    // Qt matches a window's shortcuts only while that window is active, so the keys wait for
    // activation.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), kMenuWait));
    QTest::keySequence(window.get(), keys);
  }

  // Declared first so that it copies the real factories before the constructor's body replaces
  // them.
  const VizRendererFactories scenes_ = VizRendererFactories::shared();
  testing::ScopedEnv home_;
  testing::ScopedEnv dataHome_;
  std::unique_ptr<VizMainWindow> window;
  std::string root;
  // One entry per call, each with all the paths of that call. `copied` instead holds one text per
  // call, in which several paths are joined by line feeds.
  std::vector<Paths> shown;
  Paths infos;
  Paths copied;
};

// One state of the window: how to reach it, what the menus then offer, and
// the items chosen there in order, each with what it must have done.
struct Step {
  std::string item;  // a title, or a shortcut when `keys` is set
  // Goes before `item` when set. With neither given, the loop chooses nothing and just runs
  // `effect`, as the last case does.
  std::optional<QKeySequence> keys;
  std::function<void(MenuBarTest&)> effect;
};
struct Case {
  const char* state;
  // Must open a window of its own, or it would go on in the one the previous case left.
  std::function<void(MenuBarTest&)> reach;
  // The complete set, not a minimum: an item enabled beyond these fails the case as much as one
  // missing.
  Titles enabled;
  Titles checked;
  std::string stopTitle;
  std::vector<Step> steps;
};

TEST_F(MenuBarTest, EveryItemIsEnabledAndActsAsTheWindowsStateSays) {
  const Case cases[] = {
      {"the start screen",
       [](MenuBarTest& t) { t.open("vol"); },
       {"Scan Folder\u2026"},
       {"Sandburst"},
       "Stop Scan",
       {{"Scan Folder\u2026", {}, [](MenuBarTest& t) {
           EXPECT_EQ(t.flow().phase().kind(), VizPhase::Kind::scanning);
           ASSERT_NE(t.flow().session(), nullptr);
           EXPECT_EQ(t.flow().session()->path, t.root);
         }}}},
      {"a scan",
       [](MenuBarTest& t) {
         t.open("vol");
         t.flow().begin(testing::idleSession(t.root));
       },
       {"Stop"},
       {"Sandburst"},
       "Stop Scan",
       {{"Stop", {}, [](MenuBarTest& t) { EXPECT_EQ(t.flow().phase().kind(), VizPhase::Kind::choose); }}}},
      {"a map at its top level",
       [](MenuBarTest& t) { t.toMap(); },
       kMapItems,
       {"Sandburst"},
       "Stop Scan",
       {{"Copy Path", {}, [](MenuBarTest& t) { EXPECT_EQ(t.copied, Paths{t.root}); }},
        {"Show in File Manager", {}, [](MenuBarTest& t) { EXPECT_EQ(t.shown, std::vector<Paths>{Paths{t.root}}); }},
        {"Get Info", {}, [](MenuBarTest& t) { EXPECT_EQ(t.infos, Paths{t.root}); }},
        {"Quick Look", {}, [](MenuBarTest& t) { EXPECT_EQ(t.bridge().previewPath(), t.root); }},
        {"Quick Look", {}, [](MenuBarTest& t) { EXPECT_EQ(t.bridge().previewPath(), std::nullopt); }},
        {"Treemap", {}, [](MenuBarTest& t) {
           EXPECT_EQ(t.map()->scene(), VizSceneID::treemap);
           // Comparing the whole set also shows that Sandburst lost its mark when Treemap gained
           // one.
           EXPECT_EQ(t.checked(), Titles{"Treemap"});
         }},
        {"Planets", {}, [](MenuBarTest& t) { EXPECT_EQ(t.map()->scene(), VizSceneID::radial); }},
        {"Sandburst", {}, [](MenuBarTest& t) { EXPECT_EQ(t.map()->scene(), VizSceneID::sandburst); }},
        {"Rescan", {}, [](MenuBarTest& t) {
           EXPECT_EQ(t.flow().phase().kind(), VizPhase::Kind::scanning);
           ASSERT_NE(t.flow().session(), nullptr);
           EXPECT_EQ(t.flow().session()->path, t.root);
         }}}},
      {"the switcher showing the planets",
       [](MenuBarTest& t) {
         t.toMap();
         auto* switcher = t.map()->findChild<VizSceneSwitcher*>();
         ASSERT_NE(switcher, nullptr);
         // The scene is changed on the map itself, not through a menu, so the mark expected on
         // Planets shows that the menus follow the map.
         switcher->clickLabel(VizSceneID::radial);
       },
       kMapItems,
       {"Planets"},
       "Stop Scan",
       {{"", QKeySequence(QStringLiteral("Ctrl+1")), [](MenuBarTest& t) {
           EXPECT_EQ(t.map()->scene(), VizSceneID::sandburst);
           EXPECT_EQ(t.checked(), Titles{"Sandburst"});
         }},
        {"", QKeySequence(QStringLiteral("Ctrl+2")), [](MenuBarTest& t) {
           EXPECT_EQ(t.map()->scene(), VizSceneID::treemap);
         }}}},
      {"no provider set up",
       [](MenuBarTest& t) {
         // Set before the window opens, because open() already lets the model read the provider's
         // status. The loop sets it back for the next case.
         t.providerConfigured = false;
         t.toMap();
         t.flow().refreshProviderStatus();
         testing::settleKeyring();
       },
       kMapItems - Titles{"AI Analysis"},
       {"Sandburst"},
       "Stop Scan",
       {{"AI Analysis", {}, [](MenuBarTest& t) {
           EXPECT_FALSE(t.flow().analyzeStatus());
           EXPECT_TRUE(t.calls.empty());
         }},
        {"Find Duplicates", {}, [](MenuBarTest& t) {
           // The search runs and opens its plan on the map.
           EXPECT_EQ(t.flow().analyzeFeedTitle(), "Duplicate search");
           EXPECT_TRUE(pumpUntil([&] { return t.flow().resultsSession() != nullptr; }, kMenuWait));
         }}}},
      {"one folder checked",
       [](MenuBarTest& t) {
         t.toMap();
         // A single folder offers both Move to Trash and Zoom In; two folders, or one file, offer
         // Move to Trash alone.
         t.check({"a"});
       },
       kMapItems + Titles{"Move to Trash", "Zoom In"},
       {"Sandburst"},
       "Stop Scan",
       {{"Zoom In", {}, [](MenuBarTest& t) { EXPECT_EQ(t.drilledTo(), t.root + "/a"); }}}},
      {"two folders checked",
       [](MenuBarTest& t) {
         t.toMap();
         // "a" is checked first, yet the copied text is expected to begin with "b": b holds 20000
         // bytes, a holds 1000 + 2000 = 3000.
         t.check({"a", "b"});
       },
       kMapItems + Titles{"Move to Trash"},
       {"Sandburst"},
       "Stop Scan",
       {{"Copy Path", {}, [](MenuBarTest& t) { EXPECT_EQ(t.copied, Paths{t.root + "/b\n" + t.root + "/a"}); }},
        {"New Scan", {}, [](MenuBarTest& t) { EXPECT_EQ(t.flow().phase().kind(), VizPhase::Kind::choose); }}}},
      {"one file checked",
       [](MenuBarTest& t) {
         t.toMap();
         t.check({"big.bin"});
       },
       kMapItems + Titles{"Move to Trash"},
       {"Sandburst"},
       "Stop Scan",
       {{"Move to Trash", {}, [](MenuBarTest& t) {
           EXPECT_TRUE(pumpUntil([&] { return !fs::exists(t.root + "/big.bin"); }, kMenuWait));
           EXPECT_TRUE(fs::exists(t.scratch / "home/.local/share/Trash/files/big.bin"));
         }}}},
      {"drilled three levels down",
       [](MenuBarTest& t) {
         t.toMap();
         // Jumps straight from the top to the third level. The steps then climb one way each: Back
         // to a/deep, Enclosing Folder to a, Top Level to the root.
         t.bridge().drillTo(t.node("a/deep/deeper"));
       },
       kMapItems + Titles{"Back", "Enclosing Folder", "Top Level"},
       {"Sandburst"},
       "Stop Scan",
       {{"Back", {}, [](MenuBarTest& t) { EXPECT_EQ(t.drilledTo(), t.root + "/a/deep"); }},
        {"Enclosing Folder", {}, [](MenuBarTest& t) { EXPECT_EQ(t.drilledTo(), t.root + "/a"); }},
        {"Top Level", {}, [](MenuBarTest& t) { EXPECT_EQ(t.drilledTo(), t.root); }}}},
      {"an analysis running",
       [](MenuBarTest& t) {
         t.toMap();
         // The agent has to be in place before the item is chosen. A sink shows that the run has
         // reached the agent, so the menus are read in the middle of an analysis.
         t.blockingAgent();
         t.choose("AI Analysis");
         ASSERT_TRUE(pumpUntil([&] { return t.currentSink() != nullptr; }, kMenuWait));
       },
       kMapItems - Titles{"AI Analysis", "Find Duplicates"} + Titles{"Stop"},
       {"Sandburst"},
       "Stop Analysis",
       {{"Stop", {}, [](MenuBarTest& t) {
           EXPECT_TRUE(pumpUntil([&] { return !t.flow().analyzeStatus(); }, kMenuWait));
           EXPECT_EQ(t.flow().resultsSession(), nullptr);
           EXPECT_EQ(t.flow().analyzeError(), std::nullopt) << "a stop is silent";
         }}}},
      {"a plan open, a folder checked",
       [](MenuBarTest& t) {
         t.toMap();
         t.openPlan();
         // The folder is checked with the plan already open: Zoom In is offered for it as usual,
         // but Move to Trash is not.
         t.check({"a"});
       },
       kMapItems + Titles{"Zoom In", "Cleanup Plan", "Analysis Transcript"},
       {"Sandburst", "Cleanup Plan"},
       "Stop Scan",
       {{"", QKeySequence(QStringLiteral("Ctrl+Del")), [](MenuBarTest& t) {
           // The proof is that something does not happen, so there is no condition to wait for;
           // the pause gives a removal time to show itself.
           testing::pumpFor(50);
           EXPECT_TRUE(fs::exists(t.root + "/a")) << "nothing leaves while a plan is shown";
         }},
        {"Cleanup Plan", {}, [](MenuBarTest& t) {
           // Hiding a plan moves it from resultsSession() to dismissedResultsSession(), from where
           // the next choice of the same item brings it back.
           EXPECT_EQ(t.flow().resultsSession(), nullptr);
           EXPECT_NE(t.flow().dismissedResultsSession(), nullptr);
           EXPECT_TRUE(t.item("Cleanup Plan")->isEnabled()) << "the hidden plan is this map's";
           EXPECT_FALSE(t.item("Cleanup Plan")->isChecked());
         }},
        {"Cleanup Plan", {}, [](MenuBarTest& t) {
           EXPECT_NE(t.flow().resultsSession(), nullptr);
           EXPECT_TRUE(t.item("Cleanup Plan")->isChecked());
         }},
        {"Analysis Transcript", {}, [](MenuBarTest& t) {
           EXPECT_TRUE(t.flow().analyzeChatOpen());
           EXPECT_TRUE(t.item("Analysis Transcript")->isChecked());
         }},
        {"Analysis Transcript", {}, [](MenuBarTest& t) { EXPECT_FALSE(t.flow().analyzeChatOpen()); }}}},
      {"another folder's plan hidden",
       [](MenuBarTest& t) {
         // A plan of one folder, then the map of another, on which the
         // first plan is opened and hidden.
         t.open("elsewhere");
         t.scanToMap(t.root);
         // Copied now because `root` is pointed at another folder below, while enterResults()
         // still needs the folder the plan was made for.
         const std::string elsewhere = t.root;
         // Runs name their files by the clock, which stands still here.
         fs::remove_all(t.scratch / "home/Public");
         t.openPlan();
         const std::set<std::string> written = t.resultsFiles();
         // The folder was emptied just before, so the one file in it is the plan just made.
         ASSERT_EQ(written.size(), 1u);
         const std::string url = *written.begin();
         // open() is not used for the second folder, as it would replace the window. The folder is
         // written here so that the case does not depend on earlier ones having made it.
         t.root = t.scratch / "vol";
         testing::makeDirs(t.root + "/a");
         testing::writeFile(t.root + "/a/x", 1000);
         t.scanToMap(t.root);
         bool entered = false;
         t.flow().enterResults(url, elsewhere, [&](bool shown) { entered = shown; });
         ASSERT_TRUE(pumpUntil([&] { return entered; }, kMenuWait));
         t.flow().exitResults();
         ASSERT_NE(t.flow().dismissedResultsSession(), nullptr);
       },
       kMapItems + Titles{"Analysis Transcript"},
       {"Sandburst"},
       "Stop Scan",
       {{"", {}, [](MenuBarTest& t) {
           // Even a command that reaches the map another way does not
           // draw that plan here.
           vizPostMenuCommand(VizMenuCommand::cleanupPlan);
           // There is a dismissed plan, as in the case before, but it belongs to another folder
           // than the map, so the command must leave it hidden.
           EXPECT_EQ(t.flow().resultsSession(), nullptr);
         }}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    // Reset before `reach`, which may set them for its own state: one case turns the provider off,
    // and others install an agent.
    providerConfigured = true;
    agent = nullptr;
    calls.clear();
    c.reach(*this);
    // An ASSERT inside a lambda or helper leaves just that function, so the loop must ask. Going
    // on could dereference a map or session that is not there.
    if (HasFatalFailure()) return;
    EXPECT_EQ(enabled(), c.enabled);
    EXPECT_EQ(checked(), c.checked);
    // Read before the steps run, since they can start or stop a scan and change the title.
    EXPECT_EQ(item("Stop")->text().toStdString(), c.stopTitle);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.keys ? step.keys->toString().toStdString() : step.item);
      if (step.keys) {
        press(*step.keys);
      } else if (!step.item.empty()) {
        choose(step.item);
      }
      step.effect(*this);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace tw
