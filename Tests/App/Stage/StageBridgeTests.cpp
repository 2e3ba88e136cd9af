#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <string>
#include <vector>

#include "App/QtTestApp.hpp"
#include "App/Stage/StageRig.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Support/VizDiagnostics.hpp"

namespace tw {
namespace {

using testing::StageRig;
using Lines = std::vector<std::string>;

// Runs the event loop for `ms` milliseconds.
void spin(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST(StageBridge, PublishedFieldsAnnounceOnlyRealChanges) {
  VizStageBridge bridge;
  VizNodePtr a = VizNode::make({.name = "a", .path = "/a"});
  VizNodePtr twin = VizNode::make({.name = "a", .path = "/a"});
  const VizDragState drag{"a", 5, QPointF(1, 2), std::nullopt};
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
    count = 0;
    c.connect();
    for (const auto& write : c.writes) write();
    EXPECT_EQ(count, c.announcements);
  }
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

  bridge.clearChecked();
  bridge.checkAll({});
  EXPECT_EQ(changes, 0);
  bridge.checkAll({a});
  changes = 0;
  bridge.checkAll({a, b, c});
  EXPECT_EQ(bridge.checkedNodes().size(), 3u);
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(bridge.checkedNodes().at(b.get()), b);
  bridge.clearChecked();
  bridge.clearChecked();
  EXPECT_EQ(changes, 4);
  EXPECT_TRUE(bridge.checkedNodes().empty());
}

TEST(StageBridge, FirstFrameIsMarkedAndItsIntervalEndedOnce) {
  VizFlightRecorder::setLogPath(std::string());
  VizStageBridge bridge;
  int notices = 0;
  QObject::connect(&bridge, &VizStageBridge::firstFramePresentedChanged, [&] { ++notices; });
  vizPerformanceLog().beginInterval("Viz Stage First Frame");
  bridge.markFirstFramePresented();
  EXPECT_TRUE(bridge.firstFramePresented());
  EXPECT_FALSE(vizPerformanceLog().isOpen("Viz Stage First Frame"));
  vizPerformanceLog().beginInterval("Viz Stage First Frame");
  bridge.markFirstFramePresented();
  EXPECT_TRUE(vizPerformanceLog().isOpen("Viz Stage First Frame"));
  EXPECT_EQ(notices, 1);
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

  // Leaving A and entering B 30 ms later: one change, from A to B.
  log.clear();
  bridge.setLedgerHover(a, true);
  bridge.setLedgerHover(a, false);
  spin(30);
  bridge.setLedgerHover(b, true);
  spin(120);
  EXPECT_EQ(log, (Lines{"setLedgerHover a", "setLedgerHover b"}));

  // A late leave of A changes nothing and does not cancel B's leave.
  log.clear();
  bridge.setLedgerHover(b, false);
  bridge.setLedgerHover(a, false);
  spin(30);
  EXPECT_TRUE(log.empty()) << "the leave waits";
  spin(120);
  EXPECT_EQ(log, Lines{"setLedgerHover none"});

  // Without a stage nothing happens, and nothing breaks.
  rig.stage.reset();
  bridge.setLedgerHover(a, true);
  bridge.setLedgerHover(a, false);
  spin(100);
}

}  // namespace
}  // namespace tw
