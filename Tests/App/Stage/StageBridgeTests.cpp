/*
 * Checks the object that carries stage state to Qt observers: which writes raise a change signal,
 * how the checked set and the first-frame mark behave, how ledger hovers travel on to the stage,
 * and which nodes a drill request accepts. The first tests need only a bare bridge. The later ones
 * use StageRig, where a bridge and a coordinator work together, and read either the renderer's log
 * or the drill root held on both sides. They create the Qt application first, since a delayed
 * hover leave arrives through the event loop.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "App/QtTestApp.hpp"
#include "App/Stage/StageRig.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Support/VizDiagnostics.hpp"
#include "App/Tree/VizModel.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"

namespace tw {
namespace {

using testing::makeStageTree;
using testing::StageRig;
using Lines = std::vector<std::string>;

// Every row shares one bridge, and connections made by earlier rows stay alive. A setter that also
// raised an earlier row's signal would therefore add to the current count and fail the row.
TEST(StageBridge, PublishedFieldsAnnounceOnlyRealChanges) {
  VizStageBridge bridge;
  VizNodePtr a = VizNode::make({.name = "a", .path = "/a"});
  // Equal in name and path to a, but a separate object. The drillRoot row expects its write to be
  // announced, so nodes count as the same only when they are the same object.
  VizNodePtr twin = VizNode::make({.name = "a", .path = "/a"});
  const VizDragState drag{"a", 5, QPointF(1, 2), std::nullopt};
  // Differs from drag only in its corner, which must be enough for another announcement. In the
  // stageDrag row the writes none, drag, drag, cornered, none, none give three: drag, cornered and
  // the first return to none.
  VizDragState cornered = drag;
  cornered.corner = QPointF(3, 4);
  int count = 0;
  auto counter = [&] { ++count; };
  struct Case {
    const char* name;
    std::function<void()> connect;
    std::vector<std::function<void()>> writes;
    int announcements;
  };
  // Several rows begin by writing the initial value, which must stay silent: version 0, no denial,
  // empty labels. The remedyBytes row shows that zero bytes is not the same as no value: starting
  // from none, the first 0 announces, the second does not, and clearing it announces again, which
  // makes 2. In the labels row only the leader width differs in the last write, and that field
  // does not take part in label equality.
  const std::vector<Case> cases{
      {"drillRoot", [&] { QObject::connect(&bridge, &VizStageBridge::drillRootChanged, counter); },
       {[&] { bridge.setDrillRoot(a); }, [&] { bridge.setDrillRoot(a); }, [&] { bridge.setDrillRoot(twin); }}, 2},
      {"hoverNode", [&] { QObject::connect(&bridge, &VizStageBridge::hoverNodeChanged, counter); },
       {[&] { bridge.setHoverNode(a); }, [&] { bridge.setHoverNode(a); }, [&] { bridge.setHoverNode(nullptr); }}, 2},
      {"treeVersion", [&] { QObject::connect(&bridge, &VizStageBridge::treeVersionChanged, counter); },
       {[&] { bridge.setTreeVersion(0); }, [&] { bridge.setTreeVersion(1); }}, 1},
      {"trashedBytes", [&] { QObject::connect(&bridge, &VizStageBridge::trashedBytesChanged, counter); },
       {[&] { bridge.setTrashedBytes(5); }, [&] { bridge.setTrashedBytes(5); }}, 1},
      {"remedyBytes", [&] { QObject::connect(&bridge, &VizStageBridge::remedyBytesChanged, counter); },
       {[&] { bridge.setRemedyBytes(0); }, [&] { bridge.setRemedyBytes(0); }, [&] { bridge.setRemedyBytes({}); }}, 2},
      {"previewPath", [&] { QObject::connect(&bridge, &VizStageBridge::previewPathChanged, counter); },
       {[&] { bridge.setPreviewPath("/a"); }, [&] { bridge.setPreviewPath("/a"); }}, 1},
      {"dragOverTrash", [&] { QObject::connect(&bridge, &VizStageBridge::dragOverTrashChanged, counter); },
       {[&] { bridge.setDragOverTrash(false); }, [&] { bridge.setDragOverTrash(true); }}, 1},
      {"trashInbound", [&] { QObject::connect(&bridge, &VizStageBridge::trashInboundChanged, counter); },
       {[&] { bridge.setTrashInbound(true); }, [&] { bridge.setTrashInbound(true); }}, 1},
      {"denied", [&] { QObject::connect(&bridge, &VizStageBridge::deniedChanged, counter); },
       {[&] { bridge.setDenied(std::nullopt); }, [&] { bridge.setDenied(VizDeniedState{"a", 1}); },
        [&] { bridge.setDenied(VizDeniedState{"a", 1}); }, [&] { bridge.setDenied(VizDeniedState{"a", 2}); },
        [&] { bridge.setDenied(std::nullopt); }},
       3},
      {"showFps", [&] { QObject::connect(&bridge, &VizStageBridge::showFpsChanged, counter); },
       {[&] { bridge.setShowFps(true); }, [&] { bridge.setShowFps(false); }}, 2},
      {"fps", [&] { QObject::connect(&bridge.frame(), &VizFrameBridge::fpsChanged, counter); },
       {[&] { bridge.frame().setFps(0); }, [&] { bridge.frame().setFps(60); }}, 1},
      {"labels", [&] { QObject::connect(&bridge.frame(), &VizFrameBridge::labelsChanged, counter); },
       {[&] { bridge.frame().setLabels({}); }, [&] { bridge.frame().setLabels({VizLabel{.id = 1}}); },
        [&] { bridge.frame().setLabels({VizLabel{.id = 1, .leaderWidth = 9}}); }},
       1},
      {"stageDrag", [&] { QObject::connect(&bridge.frame(), &VizFrameBridge::stageDragChanged, counter); },
       {[&] { bridge.frame().setStageDrag(std::nullopt); }, [&] { bridge.frame().setStageDrag(drag); },
        [&] { bridge.frame().setStageDrag(drag); }, [&] { bridge.frame().setStageDrag(cornered); },
        [&] { bridge.frame().setStageDrag(std::nullopt); }, [&] { bridge.frame().setStageDrag(std::nullopt); }},
       3},
      {"glassEtch", [&] { QObject::connect(&bridge.frame(), &VizFrameBridge::glassEtchChanged, counter); },
       {[&] { bridge.frame().setGlassEtch(std::nullopt); }, [&] { bridge.frame().setGlassEtch(VizGlassEtch{}); },
        [&] { bridge.frame().setGlassEtch(VizGlassEtch{}); }},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset per row because the counter is shared by all the connections.
    count = 0;
    c.connect();
    for (const auto& write : c.writes) write();
    EXPECT_EQ(count, c.announcements);
  }
  // The getters must hold the last value written by their rows, so that an announcement is known
  // to go with a stored value.
  EXPECT_EQ(bridge.drillRoot(), twin);
  EXPECT_EQ(bridge.previewPath(), "/a");
  EXPECT_EQ(bridge.denied(), std::nullopt);
  EXPECT_FALSE(bridge.frame().stageDrag().has_value());
}

TEST(StageBridge, CheckingAnnouncesEachInsertionAndClearingOnlyWhenThereWasSomething) {
  VizStageBridge bridge;
  int changes = 0;
  QObject::connect(&bridge, &VizStageBridge::checkedNodesChanged, [&] { ++changes; });
  VizNodePtr a = VizNode::make({.name = "a", .path = "/a"});
  VizNodePtr b = VizNode::make({.name = "b", .path = "/b"});
  VizNodePtr c = VizNode::make({.name = "c", .path = "/c"});

  // Clearing an empty set and checking an empty list are both silent, so observers are not woken
  // for nothing.
  bridge.clearChecked();
  bridge.checkAll({});
  EXPECT_EQ(changes, 0);
  bridge.checkAll({a});
  // Node a is already checked when the count restarts. The next call still announces three times
  // while the set grows by two, so the signal follows each node handled and not the growth of the
  // set.
  changes = 0;
  bridge.checkAll({a, b, c});
  EXPECT_EQ(bridge.checkedNodes().size(), 3u);
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(bridge.checkedNodes().at(b.get()), b);
  bridge.clearChecked();
  bridge.clearChecked();
  // Three announcements from the insertions plus one from the first clear; the second clear finds
  // the set empty and adds none.
  EXPECT_EQ(changes, 4);
  EXPECT_TRUE(bridge.checkedNodes().empty());
}

TEST(StageBridge, FirstFrameIsMarkedAndItsIntervalEndedOnce) {
  VizFlightRecorder::setLogPath(std::string());
  VizStageBridge bridge;
  int notices = 0;
  QObject::connect(&bridge, &VizStageBridge::firstFramePresentedChanged, [&] { ++notices; });
  // The interval is opened here and closed by the bridge, which works only because both reach the
  // same log and use exactly the same name.
  vizPerformanceLog().beginInterval("Viz Stage First Frame");
  bridge.markFirstFramePresented();
  EXPECT_TRUE(bridge.firstFramePresented());
  EXPECT_FALSE(vizPerformanceLog().isOpen("Viz Stage First Frame"));
  // Opened a second time so that a repeated mark has something to close. If the bridge ended the
  // interval on every call, the isOpen check below would fail.
  vizPerformanceLog().beginInterval("Viz Stage First Frame");
  bridge.markFirstFramePresented();
  EXPECT_TRUE(vizPerformanceLog().isOpen("Viz Stage First Frame"));
  EXPECT_EQ(notices, 1);
  // The log outlives this test, so the interval is closed by hand and does not stay open for later
  // tests.
  vizPerformanceLog().endInterval("Viz Stage First Frame");
}

TEST(StageBridge, LedgerLeavesReachTheStageLateSoThatMovingAlongRowsSendsNoGap) {
  testing::ensureQtApp();
  StageRig rig;
  rig.frame();
  Lines& log = rig.log(VizSceneID::sandburst);
  VizNodePtr a = rig.root->children()[0];
  VizNodePtr b = rig.root->children()[1];
  VizStageBridge& bridge = *rig.bridge;

  // Leaving A and entering B before A's leave is due (no event has run in
  // between, so it cannot have come): one change, from A to B.
  log.clear();
  // The three calls run without returning to the event loop, so A's leave is still pending when B
  // is entered. Entering B must call that leave off, otherwise "none" would show up in the log
  // during the wait below.
  bridge.setLedgerHover(a, true);
  bridge.setLedgerHover(a, false);
  bridge.setLedgerHover(b, true);
  ASSERT_TRUE(testing::pumpUntil([&] { return log.size() >= 2; }));
  testing::pumpFor(VizStageBridge::kLedgerLeaveDelayMs * 2);  // long enough for a leave that was not called off
  EXPECT_EQ(log, (Lines{"setLedgerHover a", "setLedgerHover b"}));

  // A late leave of A changes nothing and does not cancel B's leave.
  log.clear();
  // B is the hovered node, so its leave starts waiting. The leave of A that follows is out of date
  // and must neither replace nor cancel the pending one.
  bridge.setLedgerHover(b, false);
  bridge.setLedgerHover(a, false);
  // Handles what is already queued without waiting for the delay, which tells a delayed leave from
  // one that is merely posted to the event loop.
  QCoreApplication::processEvents();
  EXPECT_TRUE(log.empty()) << "the leave waits";
  ASSERT_TRUE(testing::pumpUntil([&] { return !log.empty(); })) << "B's leave never came";
  testing::pumpFor(VizStageBridge::kLedgerLeaveDelayMs * 2);
  EXPECT_EQ(log, Lines{"setLedgerHover none"});

  // Without a stage nothing happens, and nothing breaks.
  rig.stage.reset();
  // The bridge outlives the coordinator here. Pumping afterwards gives any leave that was still
  // scheduled time to arrive while there is no stage to receive it.
  bridge.setLedgerHover(a, true);
  bridge.setLedgerHover(a, false);
  testing::pumpFor(100);
}

// A stage on root -> a (folder of folders), b (folder) -> loose files ->
// f1, f2, and the inert system data node; b holds only files, so the stage
// shows it as its loose-files node.
struct DrillStage {
  // Members are initialised in the order they are declared, so children must stand above the
  // parents that list them. The sizes add up on the way: 60 + 40 = 100 for the loose files and for
  // b, then 100 + 200 = 300 for the root.
  VizNodePtr f1 = VizNode::make({.name = "f1", .path = "/r/b/f1", .bytes = 60, .isFile = true, .depth = 3});
  VizNodePtr f2 = VizNode::make({.name = "f2", .path = "/r/b/f2", .bytes = 40, .isFile = true, .depth = 3});
  // Shares its path with b and is marked as a file although it has children, so neither the path
  // nor the file flag alone tells it from its neighbours.
  VizNodePtr loose = VizNode::make({.name = "loose files",
                                    .path = "/r/b",
                                    .bytes = 100,
                                    .isFile = true,
                                    .depth = 2,
                                    .syntheticKind = VizSyntheticKind::looseFiles,
                                    .children = {f1, f2}});
  VizNodePtr b = VizNode::make({.name = "b", .path = "/r/b", .bytes = 100, .depth = 1, .children = {loose}});
  VizNodePtr a = VizNode::make(
      {.name = "a", .path = "/r/a", .bytes = 200, .depth = 1,
       .children = {VizNode::make({.name = "a1", .path = "/r/a/a1", .bytes = 200, .depth = 2})}});
  VizNodePtr root = VizNode::make({.name = "r", .path = "/r", .bytes = 300, .children = {a, b}});
  VizNodePtr hidden;
  std::unique_ptr<StageRig> rig;

  DrillStage() {
    testing::ensureQtApp();
    // The hidden space is added before the rig is built, so the stage starts on the finished tree.
    // The new node is picked up as the root's last child.
    VizModel::appendHiddenSpace(root, 50);
    hidden = root->children().back();
    rig = std::make_unique<StageRig>(StageRig::Options{.root = root});
    rig->frame();
  }

  // Must not be called once rig->stage has been reset, since it dereferences that pointer.
  VizStageCoordinator& stage() { return *rig->stage; }
  VizStageBridge& bridge() { return *rig->bridge; }
};

TEST(StageBridge, DrillToRefusesWhatTheStageCannotStandOn) {
  DrillStage s;
  ASSERT_TRUE(s.hidden->isInert);
  const VizNodePtr stranger = makeStageTree()->children()[0];
  // Drilling empties the checked set, so a node left checked shows that
  // no drill happened.
  const VizNodePtr marker = s.a->children()[0];

  struct Case {
    const char* name;
    VizNodePtr node;
  };
  const std::vector<Case> cases{
      {"a file", s.f1},
      {"the system data node", s.hidden},
      {"the current drill root", s.a},
      {"a folder of another tree", stranger},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.stage().drill(s.a);
    ASSERT_EQ(s.stage().drillRoot(), s.a);
    s.bridge().checkAll({marker});
    s.bridge().drillTo(c.node);
    EXPECT_EQ(s.stage().drillRoot(), s.a);
    EXPECT_EQ(s.bridge().drillRoot(), s.a);
    // For the row that drills to the current root, the drill root would be the same either way.
    // Only the surviving marker shows that the request was refused.
    EXPECT_EQ(s.bridge().checkedNodes().size(), 1u);
  }
}

TEST(StageBridge, DrillToAFolderOfFilesStandsOnItsLooseFilesAndNeedsAStage) {
  DrillStage s;
  VizStageBridge& bridge = s.bridge();

  bridge.checkAll({s.a});
  bridge.drillTo(s.b);
  EXPECT_EQ(s.stage().drillRoot(), s.loose);
  EXPECT_EQ(bridge.drillRoot(), s.loose);
  EXPECT_TRUE(bridge.checkedNodes().empty());
  bridge.drillTo(s.loose);
  EXPECT_EQ(s.stage().drillRoot(), s.loose) << "already shown";

  // Moves straight from b's loose files to a, a sibling branch, without passing through the root.
  bridge.drillTo(s.a);
  EXPECT_EQ(s.stage().drillRoot(), s.a);

  s.rig->stage.reset();
  ASSERT_EQ(bridge.coordinator(), nullptr);
  // With no coordinator to carry out the drill, the request must also leave the published root
  // alone, so it still names a.
  bridge.drillTo(s.b);
  EXPECT_EQ(bridge.drillRoot(), s.a);
}

}  // namespace
}  // namespace tw
