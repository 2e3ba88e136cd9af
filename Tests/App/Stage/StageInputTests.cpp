// Input on the stage: drill, hold to delete, denial, drag to the Trash and
// the context menu, driven through the coordinator with a recording
// renderer and a clock the test moves.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include "App/Stage/StageInputRig.hpp"
#include "App/Stage/StageRig.hpp"
#include "App/Tree/VizNode.hpp"
#include "Support/Scratch.hpp"

namespace tw::testing {
namespace {

// scratch/root: docs/ (a.txt), loose files (f.bin and unlisted space),
// "etc" (a protected system folder), system data.
struct InputTree {
  // Declared first because the root path lies in its scratch folder, and so that it outlives the
  // nodes and the stage built on them.
  ScratchTrashHome home;
  std::string rootPath = home.scratch() / "root";
  VizNodePtr docsFile, docs, file, unlisted, loose, blocked, hidden, root;

  InputTree() {
    makeDirs(rootPath + "/docs");
    writeFile(rootPath + "/docs/a.txt", 500);
    writeFile(rootPath + "/f.bin", 100);
    docsFile =
        VizNode::make({.name = "a.txt", .path = rootPath + "/docs/a.txt", .bytes = 500, .isFile = true, .depth = 2});
    docs =
        VizNode::make({.name = "docs", .path = rootPath + "/docs", .bytes = 500, .depth = 1, .children = {docsFile}});
    file = VizNode::make({.name = "f.bin", .path = rootPath + "/f.bin", .bytes = 100, .isFile = true, .depth = 2});
    unlisted = VizNode::make({.name = "unlisted space",
                              .path = rootPath,
                              .bytes = 40,
                              .isFile = true,
                              .depth = 2,
                              .syntheticKind = VizSyntheticKind::unlistedSpace});
    // 100 bytes of f.bin and 40 of unlisted space; deleting the file must leave 40.
    loose = VizNode::make({.name = "loose files",
                           .path = rootPath,
                           .bytes = 140,
                           .isFile = true,
                           .depth = 1,
                           .syntheticKind = VizSyntheticKind::looseFiles,
                           .children = {file, unlisted}});
    // This path is the real system folder, not a scratch copy, so a test may only ever expect a
    // refusal here.
    blocked = VizNode::make({.name = "etc", .path = "/etc", .bytes = 70, .depth = 1});
    hidden = VizNode::make({.name = "system data",
                            .path = rootPath,
                            .bytes = 900,
                            .isFile = true,
                            .depth = 1,
                            .isInert = true,
                            .syntheticKind = VizSyntheticKind::hiddenSpace});
    // 500 + 140 + 70 + 900 = 1610.
    root = VizNode::make({.name = "root", .path = rootPath, .bytes = 1610, .children = {docs, loose, blocked, hidden}});
  }
};

// The renderer's pick table is keyed by rounded coordinates, so the points only have to differ
// once rounded. kUp has no entry until a test adds one.
const QPointF kDocs(10, 10), kFile(20, 20), kHidden(30, 30), kBlocked(40, 40), kUnlisted(50, 50), kUp(60, 60);

struct InputStage : InputTree {
  // The tree is the base class, so root exists by the time the rig is built from it.
  InputRig rig{root};

  InputStage() {
    rig.pickAt(kDocs, docs);
    rig.pickAt(kFile, file);
    rig.pickAt(kHidden, hidden);
    rig.pickAt(kBlocked, blocked);
    rig.pickAt(kUnlisted, unlisted);
  }

  // The clock does not move between press and release, so the hold lasts no time and counts as a
  // click.
  void click(QPointF at) {
    rig.stage->pointerDown(at);
    rig.stage->pointerUp(at);
  }
};

TEST(StageInput, ClickDrillsInAndEscapeUpPickAndPinchDrillOut) {
  InputStage s;
  VizStageCoordinator& stage = *s.rig.stage;
  ASSERT_EQ(stage.drillRoot(), s.root);

  s.click(kDocs);
  // The new drill root has to arrive in three places: the coordinator, the bridge and the tree
  // handed to the renderer.
  EXPECT_EQ(stage.drillRoot(), s.docs);
  EXPECT_EQ(s.rig.bridge->drillRoot(), s.docs);
  EXPECT_EQ(s.rig.record->shownDrillRoot, s.docs);

  stage.escapePressed();
  EXPECT_EQ(stage.drillRoot(), s.root);
  stage.escapePressed();  // at the tree root nothing happens
  EXPECT_EQ(stage.drillRoot(), s.root);

  s.click(kDocs);
  // The same kind of pick as any other, but flagged as up: a click on it leaves the folder instead
  // of entering one.
  s.rig.pickAt(kUp, s.root, /*up=*/true);
  s.click(kUp);
  EXPECT_EQ(stage.drillRoot(), s.root);
  EXPECT_EQ(s.rig.record->shownDrillRoot, s.root);

  // Pinching in enters the folder under the point, and pinching out goes back to its parent.
  stage.pinchStep(true, kDocs);
  EXPECT_EQ(stage.drillRoot(), s.docs);
  stage.pinchStep(false, kDocs);
  EXPECT_EQ(stage.drillRoot(), s.root);

  // A map screen that takes Escape for itself keeps the stage where it is.
  s.click(kDocs);
  s.rig.bridge->onEscape = [] { return true; };
  stage.escapePressed();
  EXPECT_EQ(stage.drillRoot(), s.docs);
}

TEST(StageInput, ClickOnAFileTogglesThePreviewAndOnSystemDataOpensTheRemedy) {
  InputStage s;
  s.click(kFile);
  EXPECT_EQ(s.rig.bridge->previewPath(), s.file->path);
  s.click(kFile);
  EXPECT_EQ(s.rig.bridge->previewPath(), std::nullopt);
  s.click(kHidden);
  EXPECT_EQ(s.rig.bridge->remedyBytes(), 900);
  EXPECT_EQ(s.rig.stage->holdNode(), nullptr);
}

TEST(StageInput, HoldChargesFromAThirdOfASecondAndFiresOnceAtTheHoldTime) {
  InputStage s;
  s.rig.setLongClickDelete(true);
  VizStageCoordinator& stage = *s.rig.stage;
  InputRecord& record = *s.rig.record;

  // Starting the clock at zero lets the tick times below be read as the length of the hold.
  s.rig.now = 0;
  stage.pointerDown(kFile);
  ASSERT_EQ(stage.holdNode(), s.file);
  // The charge begins at 0.35 s, so a tick at 0.3 s must not reach the renderer.
  stage.holdTick(0.3);
  EXPECT_TRUE(record.charges.empty());
  stage.holdTick(0.35);
  stage.holdTick(1.175);
  stage.holdTick(1.99);
  ASSERT_EQ(record.charges.size(), 3u);
  // The charge runs from 0 at 0.35 s to 1 at 2 s: at 1.175 s it is 0.825 / 1.65 = 0.5, and at 1.99
  // s about 0.994, still short of firing.
  EXPECT_FLOAT_EQ(record.charges[0], 0.0f);
  EXPECT_FLOAT_EQ(record.charges[1], 0.5f);
  EXPECT_LT(record.charges[2], 1.0f);
  EXPECT_TRUE(record.fires.empty());

  stage.holdTick(2.0);
  // A further tick after the hold time must not fire a second time.
  stage.holdTick(2.1);
  stage.pointerDown(kDocs);  // refused while the animation runs
  ASSERT_EQ(record.fires.size(), 1u);
  EXPECT_EQ(record.charges.back(), 1.0f);
  EXPECT_EQ(record.calls, std::vector<std::string>{"delFire f.bin"});
  EXPECT_TRUE(stage.holdFiring());
  EXPECT_TRUE(hasChild(s.loose, s.file)) << "the node stays until the animation ends";

  // The renderer's completion is what takes the node off the map and starts the move to the Trash.
  s.rig.finishFires();
  EXPECT_FALSE(stage.holdFiring());
  EXPECT_FALSE(hasChild(s.loose, s.file));
  EXPECT_EQ(s.loose->bytes, 40);

  // The release that ends a completed hold is no click.
  stage.pointerUp(kFile);
  EXPECT_EQ(s.rig.bridge->previewPath(), std::nullopt);

  ASSERT_TRUE(waitUntil([] { return VizUndoCenter::shared().count() == 1; }));
  EXPECT_TRUE(exists(s.home.trashed("f.bin")));
  EXPECT_FALSE(exists(s.file->path));
  EXPECT_EQ(s.rig.bridge->trashedBytes(), 100);
}

TEST(StageInput, ReleasingAHoldEarlyClicksOnlyBeforeTheChargeOrWithThePreferenceOff) {
  // The clock starts at 100, so a hold of 0.3 s is ticked at 100.3. With the preference on, that
  // is too short to charge and still clicks, while 1 s has charged and does not. With it off
  // nothing charges, so even 1 s is a click.
  struct Case {
    bool preference;
    double heldFor;
    bool clicks;
  };
  for (const Case& c : {Case{true, 0.3, true}, Case{true, 1.0, false}, Case{false, 1.0, true}}) {
    SCOPED_TRACE(::testing::Message() << "preference " << c.preference << ", held " << c.heldFor);
    InputStage s;
    s.rig.setLongClickDelete(c.preference);
    s.rig.stage->pointerDown(kFile);
    s.rig.now += c.heldFor;
    s.rig.stage->holdTick(s.rig.now);
    // Has to come before the release, which adds an entry of its own to the charges.
    EXPECT_EQ(s.rig.record->charges.empty(), !c.preference || c.heldFor < 0.35);
    s.rig.stage->pointerUp(kFile);
    EXPECT_EQ(s.rig.bridge->previewPath().has_value(), c.clicks);
    // The renderer gets -1 in all three cases, even where no charge was shown.
    EXPECT_EQ(s.rig.record->charges.back(), -1.0f) << "a release drains the charge";
    EXPECT_TRUE(s.rig.record->fires.empty());
    EXPECT_TRUE(hasChild(s.loose, s.file));
  }
}

TEST(StageInput, ProtectedAndSpacelessNodesAreDeniedAndNeverDeleted) {
  for (const QPointF at : {kBlocked, kUnlisted}) {
    // A fresh stage for each node, so the count of denials starts again at 1.
    InputStage s;
    s.rig.setLongClickDelete(true);
    const VizNodePtr node = at == kBlocked ? s.blocked : s.unlisted;
    SCOPED_TRACE(node->name);
    VizStageCoordinator& stage = *s.rig.stage;

    stage.pointerDown(at);
    // A refused press is kept apart from a hold, so nothing can charge or fire from it.
    EXPECT_EQ(stage.holdNode(), nullptr);
    EXPECT_EQ(stage.deniedNode(), node);
    // The press came at 100, so this is 0.44 s in; the denial is reported from 0.45 s.
    stage.holdTick(100.44);
    EXPECT_EQ(s.rig.bridge->denied(), std::nullopt);
    stage.holdTick(100.45);
    // Still the same press, so the denial must not be reported again: the number stays 1.
    stage.holdTick(103);
    EXPECT_EQ(s.rig.bridge->denied(), (VizDeniedState{node->name, 1}));
    EXPECT_EQ(s.rig.bridge->deniedSeq, 1);
    EXPECT_TRUE(s.rig.record->charges.empty());
    stage.pointerUp(at);
    EXPECT_EQ(stage.deniedNode(), nullptr);

    // A second press on the same node is a new denial.
    stage.pointerDown(at);
    stage.holdTick(101);
    // The name is the same as before; the higher number is what tells the two denials apart.
    EXPECT_EQ(s.rig.bridge->denied(), (VizDeniedState{node->name, 2}));
    stage.pointerUp(at);

    EXPECT_FALSE(stage.deleteDirect(node));
    // Still attached to its parent, so the refusal left the map alone.
    EXPECT_EQ(node->parent() != nullptr, true);
    const std::unique_ptr<QMenu> menu = stage.contextMenu(at);
    // A refused node still has a menu, just without the entry to delete it.
    ASSERT_NE(menu, nullptr);
    for (QAction* action : menu->actions()) EXPECT_NE(action->text(), "Delete");
  }

  // System data arms nothing at all and is refused as well.
  InputStage s;
  s.rig.setLongClickDelete(true);
  s.rig.stage->pointerDown(kHidden);
  // Two seconds after the press, the full hold time, and still neither a denial nor a hold.
  s.rig.stage->holdTick(102);
  EXPECT_EQ(s.rig.stage->deniedNode(), nullptr);
  EXPECT_EQ(s.rig.bridge->denied(), std::nullopt);
  EXPECT_FALSE(s.rig.stage->deleteDirect(s.hidden));
}

TEST(StageInput, ContextMenuOffersItsItemsInOrder) {
  InputStage s;
  const auto titles = [](QMenu& menu) {
    std::vector<std::string> out;
    // Separators have no text of their own, so they are written as "-" to make their places
    // comparable.
    for (QAction* action : menu.actions()) out.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    return out;
  };
  const std::unique_ptr<QMenu> onFile = s.rig.stage->contextMenu(kFile);
  ASSERT_NE(onFile, nullptr);
  EXPECT_EQ(titles(*onFile), (std::vector<std::string>{"Open", "Show in File Manager", "Quick Look", "Get Info", "-",
                                                       "Copy Path", "-", "Delete"}));
  const std::unique_ptr<QMenu> onFolder = s.rig.stage->contextMenu(kDocs);
  ASSERT_NE(onFolder, nullptr);
  EXPECT_EQ(titles(*onFolder).front(), "Zoom In");
  const std::unique_ptr<QMenu> onHidden = s.rig.stage->contextMenu(kHidden);
  ASSERT_NE(onHidden, nullptr);
  EXPECT_EQ(titles(*onHidden), std::vector<std::string>{"About System Data\u2026"});
  // No pick is registered at this point, and without a node there is no menu.
  EXPECT_EQ(s.rig.stage->contextMenu(QPointF(500, 500)), nullptr);

  for (QAction* action : onFile->actions()) {
    // Triggering the action runs the command without showing the menu.
    if (action->text() == "Quick Look") action->trigger();
  }
  EXPECT_EQ(s.rig.bridge->previewPath(), s.file->path);
}

TEST(StageInput, DragOverTheGrownTrashChipCommitsAndElsewhereCancels) {
  InputStage s;
  // The chip covers 100 to 140 both ways; the steps below probe how far beyond that a drop still
  // counts.
  s.rig.bridge->trashFrame = QRectF(100, 100, 40, 40);
  s.rig.record->labelOffset = QSizeF(12, -20);
  VizStageCoordinator& stage = *s.rig.stage;
  InputRecord& record = *s.rig.record;

  stage.pointerDown(kDocs);
  stage.pointerDragged(QPointF(18, 10));  // exactly 8 pt: still a press
  EXPECT_EQ(stage.dragNode(), nullptr);
  // The distance has to exceed 8: at 8.01 from the press the drag begins, and the renderer hears
  // of it once.
  stage.pointerDragged(QPointF(18.01, 10));
  ASSERT_EQ(stage.dragNode(), s.docs);
  EXPECT_EQ(record.calls, std::vector<std::string>{"dragBegan docs"});

  struct Step {
    QPointF at;
    bool over;
  };
  // The points close in on the edges. On the left 87.5 is over the chip and 86.5 is not; on the
  // right 150.5 is and 151.5 is not. The last step goes back to the middle, so the release below
  // lands on the chip.
  for (const Step& step : {Step{{87.5, 87.5}, true}, Step{{86.5, 100}, false}, Step{{150.5, 120}, true},
                           Step{{151.5, 120}, false}, Step{{120, 120}, true}}) {
    stage.pointerDragged(step.at);
    EXPECT_EQ(s.rig.bridge->dragOverTrash(), step.over) << step.at.x() << ", " << step.at.y();
  }
  const std::optional<VizDragState>& drag = s.rig.bridge->frame().stageDrag();
  ASSERT_TRUE(drag.has_value());
  EXPECT_EQ(drag->nodeName, "docs");
  EXPECT_EQ(drag->bytes, 500);
  EXPECT_EQ(drag->location, QPointF(120, 120));
  // The pointer plus the renderer's label offset: 120 + 12 = 132 and 120 - 20 = 100.
  EXPECT_EQ(drag->corner, QPointF(132, 100));

  stage.pointerUp(QPointF(120, 120));
  EXPECT_EQ(record.calls.back(), "dragCommitted docs");
  EXPECT_EQ(stage.dragNode(), nullptr);
  EXPECT_FALSE(s.rig.bridge->dragOverTrash());
  EXPECT_FALSE(s.rig.bridge->frame().stageDrag().has_value());
  // Gone from the map at once; the folder on disk follows when the background move is done.
  EXPECT_FALSE(hasChild(s.root, s.docs));
  ASSERT_TRUE(waitUntil([] { return VizUndoCenter::shared().count() == 1; }));
  EXPECT_TRUE(exists(s.home.trashed("docs")));

  // Let go anywhere else: the node stays.
  stage.pointerDown(kFile);
  stage.pointerDragged(QPointF(300, 300));
  stage.pointerUp(QPointF(300, 300));
  EXPECT_EQ(record.calls.back(), "dragCancelled f.bin");
  EXPECT_TRUE(hasChild(s.loose, s.file));

  // A protected node cannot be dragged at all.
  stage.pointerDown(kBlocked);
  stage.pointerDragged(QPointF(120, 120));
  EXPECT_EQ(stage.dragNode(), nullptr);
  // Let go over the chip, where a real drag would have deleted the node.
  stage.pointerUp(QPointF(120, 120));
  EXPECT_TRUE(hasChild(s.root, s.blocked));
}

// The frame loop's cursor sample with every button up ends a drag whose
// release never reached the view; a held button, or a press that is no
// drag yet, is left alone.
TEST(StageInput, ACursorSampleWithNoButtonHeldCancelsTheDragOnly) {
  struct Case {
    const char* name;
    bool drag;
    bool buttonHeld;
    bool cancels;
  };
  // This point lies on the Trash chip, so the case that cancels also shows that a lost release
  // there does not delete the folder.
  const QPointF sampled(130, 125);
  for (const Case& c : {Case{"drag, button held", true, true, false}, Case{"drag, buttons up", true, false, true},
                        Case{"press, buttons up", false, false, false}}) {
    SCOPED_TRACE(c.name);
    // Declared before the stage, which is given a pointer to it, so that it is destroyed after the
    // stage.
    FakeStageSurface surface;
    InputStage s;
    VizStageCoordinator& stage = *s.rig.stage;
    InputRecord& record = *s.rig.record;
    surface.setSize(400, 300);
    stage.setSurface(&surface);
    s.rig.bridge->trashFrame = QRectF(100, 100, 40, 40);

    surface.buttonsPressed = true;
    stage.pointerDown(kDocs);
    if (c.drag) stage.pointerDragged(QPointF(120, 120));
    // A press that has not become a drag does not mark the chip, wherever the cursor is.
    ASSERT_EQ(s.rig.bridge->dragOverTrash(), c.drag);
    // Drops what the press and the drag recorded, so the checks below see only what draw() causes.
    record.calls.clear();
    record.hovers.clear();

    surface.buttonsPressed = c.buttonHeld;
    surface.cursor = sampled;
    // One frame further, far too short for the press to begin charging.
    s.rig.now += 1.0 / 60.0;
    // The cursor and the buttons are sampled here; no pointer event is sent after the drag.
    stage.draw();

    const bool dragging = c.drag && !c.cancels;
    EXPECT_EQ(stage.dragNode(), dragging ? s.docs : nullptr);
    // A drag takes over from the hold and a cancelled one does not bring it back; the plain press
    // keeps its hold.
    EXPECT_EQ(stage.holdNode(), c.drag ? nullptr : s.docs);
    EXPECT_EQ(record.calls, c.cancels ? std::vector<std::string>{"dragCancelled docs"} : std::vector<std::string>{});
    // One hover per frame: without a point while the drag goes on, at the sampled cursor
    // otherwise, including the frame that cancels.
    EXPECT_EQ(record.hovers,
              std::vector<std::optional<QPointF>>{dragging ? std::nullopt : std::optional<QPointF>(sampled)});
    EXPECT_EQ(s.rig.bridge->frame().stageDrag().has_value(), dragging);
    EXPECT_EQ(s.rig.bridge->dragOverTrash(), dragging);
    EXPECT_TRUE(hasChild(s.root, s.docs));
  }
}

}  // namespace
}  // namespace tw::testing
