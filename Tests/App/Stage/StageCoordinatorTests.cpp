/*
 * Drives the stage coordinator with a test surface, a recording GPU device and renderers that log
 * what they are told, then checks what it builds, forwards, draws and publishes. Time comes from
 * the rig: each frame moves its clock by a given step, so gaps and frame rates are exact and no
 * test waits. A renderer is built when its scene is first needed and then receives the stored
 * state. A change wakes the stage for three frames, so tests about idling first draw enough frames
 * to use those up, and mark renderers as quiet so that nothing else keeps the stage drawing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "App/Stage/StageRig.hpp"
#include "App/Stage/VizStageCoordinator.hpp"
#include "App/Support/VizDiagnostics.hpp"

namespace tw {
namespace {

using testing::StageRig;
using testing::StageTestRenderer;
using Lines = std::vector<std::string>;

constexpr VizSceneID kSand = VizSceneID::sandburst;
constexpr VizSceneID kTree = VizSceneID::treemap;
constexpr VizSceneID kRadial = VizSceneID::radial;

// Collects the operational log while alive.
struct LogCapture {
  Lines lines;
  LogCapture() {
    VizFlightRecorder::setLogPath(std::string());
    // The sink is global and holds a pointer to this object, so only one capture can collect at a
    // time and it must stay where it was created.
    VizLogger::setSink([this](std::string_view, std::string_view line) { lines.emplace_back(line); });
  }
  // Removes the sink before the lines are destroyed; a later log call would otherwise write
  // through a dangling pointer.
  ~LogCapture() { VizLogger::setSink({}); }
};

size_t countOf(const Lines& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// Everything checked on the first rig is in place before any frame is drawn, so observers of the
// bridge can rely on it as soon as the stage exists.
TEST(StageCoordinator, SetUpPublishesTheRootAndStandsOnACollapsedFolder) {
  StageRig rig;
  EXPECT_EQ(rig.bridge->coordinator(), rig.stage.get());
  EXPECT_EQ(rig.bridge->initialRootBytes, 300);
  EXPECT_EQ(rig.bridge->drillRoot(), rig.root);
  EXPECT_FALSE(rig.bridge->rootVolumeStats.has_value());
  EXPECT_EQ(rig.bridge->frame().gpuTier, "OpenGL 4.x");
  EXPECT_TRUE(rig.builds.empty()) << "set-up builds no renderer";

  // A folder holding only files is shown as its files.
  VizNodePtr loose = VizNode::make({.name = "loose files", .path = "/nonexistent/files", .bytes = 10, .isFile = true,
                                    .depth = 1, .syntheticKind = VizSyntheticKind::looseFiles});
  VizNodePtr folder = VizNode::make({.name = "files", .path = "/nonexistent/files", .bytes = 10, .children = {loose}});
  // The rig is given the folder, yet both the stage and the bridge must report its loose-files
  // child. This applies the same collapsing at set-up as a later drill does.
  StageRig collapsed(StageRig::Options{.root = folder});
  EXPECT_EQ(collapsed.stage->drillRoot(), loose);
  EXPECT_EQ(collapsed.bridge->drillRoot(), loose);

  rig.stage.reset();
  EXPECT_EQ(rig.bridge->coordinator(), nullptr) << "the bridge holds the stage weakly";
}

TEST(StageCoordinator, RenderersAreBuiltOncePerSceneAndConfiguredInOrder) {
  StageRig rig;
  rig.surface.setSize(200, 100);
  rig.frames(3);
  ASSERT_EQ(rig.builds[kSand], 1);
  // The tree and the size come first, then the settings of this one scene, then the state shared
  // by all scenes. The whole log is compared after three frames, so it also shows that the later
  // frames send none of this again.
  const Lines expected{"setPaletteContext", "setTree root", "resize", "setSandSize", "setGrainSize",
                       "setSprayAmount", "setTouchSand", "setDragReturn", "setShedSize", "setTrashStyle",
                       "setDebugTuning", "setSpotlights 0", "setLedgerHover none", "setResultsMode off",
                       "setResultsHighlights 0"};
  EXPECT_EQ(rig.log(kSand), expected);

  // Switches back and forth between two scenes that already have renderers. The build counts must
  // stay at one each, as a hidden scene keeps its renderer.
  rig.stage->setScene(kTree);
  rig.frames(2);
  rig.stage->setScene(kSand);
  rig.frames(2);
  rig.stage->setScene(kTree);
  rig.frame();
  EXPECT_EQ(rig.builds[kSand], 1);
  EXPECT_EQ(rig.builds[kTree], 1);
  EXPECT_EQ(rig.builds.count(kRadial), 0u) << "a scene never shown gets no renderer";
  // Entry 2 follows the palette and the tree. The sandburst renderer has its size in the same
  // place, although its stage was measured on the first frame.
  EXPECT_EQ(rig.log(kTree)[2], "resize") << "a renderer built on a measured stage is sized while configured";
  EXPECT_EQ(countOf(rig.log(kTree), "setGlassAmount"), 1u);
  EXPECT_EQ(countOf(rig.log(kTree), "setSandSize"), 0u);
}

TEST(StageCoordinator, FailedScenesAreLoggedOnceRememberedAndNeverRetried) {
  struct Case {
    const char* name;
    StageRig::Options options;
    std::string logLine;
  };
  // The two rows fail at different points: one renderer throws while it is being constructed, the
  // other scene has no factory to call. Both must end in the same remembered failure.
  const Case cases[] = {
      {"constructor throws", {.throwing = {kTree}},
       "VizStage: treemap renderer init failed: missing shader function scene_vs"},
      {"no factory", {.unregistered = {kTree}}, "VizStage: treemap renderer init failed: no renderer for treemap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Installed before the rig is created, so that lines logged during set-up would be caught as
    // well.
    LogCapture capture;
    StageRig rig(c.options);
    rig.surface.setSize(120, 80);
    rig.frame();
    rig.stage->setScene(kTree);
    rig.frames(3);
    rig.stage->setScene(kSand);
    rig.frame();
    rig.stage->setScene(kTree);
    rig.frames(2);

    EXPECT_TRUE(rig.stage->hasFailed(kTree));
    EXPECT_EQ(rig.stage->existingRenderer(kTree), nullptr);
    // The build count includes the attempt that threw, hence 1 for that row, while a scene without
    // a factory never gets as far as an attempt. A retry on the second visit would raise the first
    // to 2.
    EXPECT_EQ(rig.builds[kTree], c.options.throwing.empty() ? 0 : 1);
    // Comparing all captured lines rules out a repeated message on later frames or on the return
    // to the scene, and messages about other scenes.
    EXPECT_EQ(capture.lines, Lines{c.logLine});
    EXPECT_FALSE(rig.stage->hasFailed(kSand));
    EXPECT_NE(rig.stage->existingRenderer(kSand), nullptr) << "other scenes are unaffected";

    // The failed scene's frames are still cleared: one pass, no draws.
    rig.device->clearRecording();
    rig.frame();
    const auto& calls = rig.device->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().kind, GpuRecordedCall::Kind::beginPass);
    EXPECT_TRUE(rig.device->draws().empty());
  }
}

TEST(StageCoordinator, SceneSettingsReachOnlyTheRendererThatUsesThem) {
  StageRig rig;
  rig.surface.setSize(120, 80);
  // Stored before the radial renderer exists, pushed when it is built.
  rig.stage->setOrbScale(2);
  rig.buildAll();
  // The value was set while no radial renderer existed. One call means that it was kept and passed
  // on when the renderer was configured, and not sent a second time.
  EXPECT_EQ(countOf(rig.log(kRadial), "setOrbScale"), 1u);

  struct Case {
    std::function<void(VizStageCoordinator&)> set;
    VizSceneID scene;
    std::string line;
  };
  const Case cases[] = {
      {[](auto& s) { s.setSandSize(0.3f); }, kSand, "setSandSize"},
      {[](auto& s) { s.setGrainSize(2); }, kSand, "setGrainSize"},
      {[](auto& s) { s.setSprayAmount(0.2f); }, kSand, "setSprayAmount"},
      {[](auto& s) { s.setTouchSand(false); }, kSand, "setTouchSand"},
      {[](auto& s) { s.setDragReturn(0.1f); }, kSand, "setDragReturn"},
      {[](auto& s) { s.setShedSize(1); }, kSand, "setShedSize"},
      {[](auto& s) { s.setTrashStyle(2); }, kSand, "setTrashStyle"},
      {[](auto& s) { s.setOrbScale(1.5f); }, kRadial, "setOrbScale"},
      {[](auto& s) { s.setBoomSpeed(1); }, kRadial, "setBoomSpeed"},
      {[](auto& s) { s.setShrinkRing(false); }, kRadial, "setShrinkRing"},
      {[](auto& s) { s.setGlassAmount(0.5f); }, kTree, "setGlassAmount"},
      {[](auto& s) { s.setRevealFrames(20); }, kTree, "setRevealFrames"},
      {[](auto& s) { s.setLiquidGlass(false); }, kTree, "setLiquidGlass"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    rig.clearLogs();
    // Five frames bring the count of woken frames down to zero, so the full count seen afterwards
    // can only come from the setter. The logs were cleared before these frames, so the frames
    // themselves must not log anything either.
    rig.frames(5);  // use up the woken frames
    c.set(*rig.stage);
    EXPECT_EQ(rig.stage->framesNeeded(), VizStageCoordinator::kWakeFrames);
    // The setting must wake the stage even when the scene it belongs to is not the one on show,
    // and the other two renderers must not hear of it.
    for (VizSceneID scene : {kSand, kTree, kRadial}) {
      EXPECT_EQ(rig.log(scene), scene == c.scene ? Lines{c.line} : Lines{}) << vizSceneRawValue(scene);
    }
  }
}

TEST(StageCoordinator, SharedStateReachesEveryRendererAndUnchangedValuesDoNotWake) {
  StageRig rig;
  rig.buildAll();
  // Renderers that are not quiet would keep the stage drawing, and the later checks need one that
  // has settled.
  for (auto& [scene, renderer] : rig.made) renderer->quiet = true;
  VizNodePtr a = rig.root->children()[0];

  rig.clearLogs();
  rig.stage->setSpotlights({a});
  // The same node is passed twice and the expected count is 2, so the list reaches the renderers
  // with its duplicates.
  rig.stage->setResultsHighlights({a, a});
  rig.stage->refreshTints();
  rig.stage->setLedgerHover(a);
  for (VizSceneID scene : {kSand, kTree, kRadial}) {
    EXPECT_EQ(rig.log(scene), (Lines{"setSpotlights 1", "setResultsHighlights 2", "tintsDidChange", "setLedgerHover a"}))
        << vizSceneRawValue(scene);
  }

  // Entering results mode clears hover and spotlights before the mode.
  rig.clearLogs();
  rig.stage->setResultsMode(true);
  for (VizSceneID scene : {kSand, kTree, kRadial}) {
    EXPECT_EQ(rig.log(scene), (Lines{"setLedgerHover none", "setSpotlights 0", "setResultsMode on"}));
  }

  // Unchanged values neither reach the renderers nor wake the stage.
  rig.frames(4);
  ASSERT_EQ(rig.stage->framesNeeded(), 0);
  rig.clearLogs();
  // Each of these four calls repeats what already holds. The hover is none because entering
  // results mode cleared it, and the tuning is still the default one.
  rig.stage->setResultsMode(true);
  rig.stage->setDebugTuning(VizDebugTuning{});
  rig.stage->setLedgerHover(nullptr);
  rig.stage->setScene(kSand);
  EXPECT_EQ(rig.stage->framesNeeded(), 0);
  for (VizSceneID scene : {kSand, kTree, kRadial}) EXPECT_TRUE(rig.log(scene).empty());

  // One field that differs from the default is enough to make the tuning count as changed.
  rig.stage->setDebugTuning(VizDebugTuning{.grainQuota = 0.5f});
  EXPECT_EQ(rig.stage->framesNeeded(), VizStageCoordinator::kWakeFrames);
  for (VizSceneID scene : {kSand, kTree, kRadial}) EXPECT_EQ(rig.log(scene), Lines{"setDebugTuning"});
}

TEST(StageCoordinator, LayoutIsHandedOverOnlyWhenChangedAndNeverWithAZeroViewSize) {
  StageRig rig;
  // Stands for a view that is not in a window. The renderer is still built, but the layout must be
  // held back until there is a size.
  rig.surface.scale = std::nullopt;  // no window yet
  rig.frames(2);
  StageTestRenderer* sand = rig.made[kSand];
  ASSERT_NE(sand, nullptr) << "the first frame builds the renderer";
  EXPECT_EQ(sand->resizes, 0) << "an unmeasured stage hands no layout over";
  // A size callback with zeros must not count as a measurement, or the renderer would have to lay
  // out an empty view.
  rig.stage->drawableSizeWillChange(QSizeF(0, 0));
  EXPECT_EQ(sand->resizes, 0);
  EXPECT_EQ(rig.stage->layout().scale, 2) << "no window counts as scale 2";

  // The first frame that finds the view sized measures it.
  rig.surface.setSize(200, 100);
  rig.frame();
  ASSERT_EQ(sand->resizes, 1);
  // The drawable is the view times the scale of 2. The square is the largest that fits with a
  // margin of one point: 100 - 2 = 98 on a side, centred at (200 - 98) / 2 = 51 across and 1 down.
  StageLayout expected;
  expected.viewSize = QSizeF(200, 100);
  expected.drawableSize = QSizeF(400, 200);
  expected.scale = 2;
  expected.square = QRectF(51, 1, 98, 98);
  EXPECT_TRUE(*sand->lastLayout == expected);

  // Both calls report values the layout already has, so the resize count must stay at 1.
  rig.stage->drawableSizeWillChange(QSizeF(400, 200));
  rig.stage->setLedgerWidth(0);
  rig.frames(3);
  EXPECT_EQ(sand->resizes, 1) << "the same layout is not handed over again";

  // The ledger width is part of the layout, and the change is handed over at once, without waiting
  // for a frame.
  rig.stage->setLedgerWidth(30);
  EXPECT_EQ(sand->resizes, 2);
  EXPECT_EQ(sand->lastLayout->ledgerWidth, 30);

  // Shown again at the same size: not resized; after a resize elsewhere: resized.
  rig.stage->setScene(kTree);
  // No frame was drawn since the switch, so setScene itself has built the renderer and given it
  // its layout.
  StageTestRenderer* tree = rig.made[kTree];
  EXPECT_EQ(tree->resizes, 1);
  rig.stage->setScene(kSand);
  EXPECT_EQ(sand->resizes, 2);
  rig.stage->setScene(kTree);
  rig.surface.setSize(300, 150);
  rig.stage->drawableSizeWillChange(QSizeF(600, 300));
  EXPECT_EQ(tree->resizes, 2);
  EXPECT_EQ(sand->resizes, 2) << "a hidden scene gets no layout";
  // The sandburst missed the resize while hidden and catches up now, which brings its count from 2
  // to 3 and its layout level with the treemap's.
  rig.stage->setScene(kSand);
  EXPECT_EQ(sand->resizes, 3);
  EXPECT_TRUE(*sand->lastLayout == *tree->lastLayout);

  // Shrunk to nothing: measured, but nobody hears of it.
  rig.surface.setSize(0, 0);
  rig.stage->drawableSizeWillChange(QSizeF(0, 0));
  // The zero size is stored in the stage, as the next line shows, but the renderer keeps the last
  // usable layout.
  EXPECT_EQ(sand->resizes, 3);
  EXPECT_FALSE(rig.stage->layout().isMeasured());
}

TEST(StageCoordinator, IdleFramesAreSkippedAfterTheThreeWokenFrames) {
  struct Case {
    const char* name;
    bool quiet;
    bool spotlight;
    // How many of the ten frames reach the renderer. A quiet one gets just the three woken frames
    // and the other seven are skipped; a renderer in motion or a visible spotlight keeps all ten.
    int drawnOfTen;
  };
  const Case cases[] = {
      {"quiet renderer", true, false, 3},
      {"renderer that is never quiet", false, false, 10},
      {"spotlight shown", true, true, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StageRig rig;
    rig.measure(100, 100);
    rig.stage->setScene(kTree);  // builds the renderer and wakes the stage
    StageTestRenderer* tree = rig.made[kTree];
    // Set after the scene switch, because the renderer does not exist before it.
    tree->quiet = c.quiet;
    if (c.spotlight) rig.stage->setSpotlights({rig.root});
    rig.frames(10);
    EXPECT_EQ(tree->updates, c.drawnOfTen);
    EXPECT_EQ(tree->encodes, c.drawnOfTen);
  }

  // A skipped frame still moves the frame clock: the first frame after a
  // long idle spell gets a normal step.
  StageRig rig;
  rig.measure(100, 100);
  rig.stage->setScene(kTree);
  rig.made[kTree]->quiet = true;
  rig.frames(3);
  rig.frames(120);  // two idle seconds
  EXPECT_EQ(rig.made[kTree]->updates, 3);
  EXPECT_DOUBLE_EQ(rig.stage->lastFrameTime(), rig.now);
  rig.stage->setRevealFrames(4);
  // If skipped frames did not move the clock, this step would measure about two seconds and be
  // capped at 1/15, roughly 0.067. The expected 0.02 shows that it starts from the last skipped
  // frame.
  rig.frame(0.02);
  EXPECT_EQ(rig.made[kTree]->updates, 4);
  EXPECT_NEAR(rig.made[kTree]->lastDt, 0.02f, 1e-6);
}

// A still stage comes to rest: its first skipped frame lets the renderers
// and the device give up what they keep for the next frames, once, and the
// view may stop ticking. A change, or the scene itself, wants frames again.
TEST(StageCoordinator, AStillStageRestsUntilSomethingChanges) {
  StageRig rig;
  rig.measure(100, 100);
  rig.buildAll();
  rig.stage->setScene(kTree);
  for (VizSceneID scene : {kSand, kTree, kRadial}) rig.made[scene]->quiet = true;
  StageTestRenderer* tree = rig.made[kTree];
  // Uses up the woken frames. The stage is not resting yet, because rest begins with the first
  // frame that is skipped.
  rig.frames(3);
  EXPECT_FALSE(rig.stage->resting());
  const int drawn = tree->updates;
  rig.frames(5);
  EXPECT_TRUE(rig.stage->resting());
  EXPECT_EQ(tree->updates, drawn);
  // Four more frames were skipped after that one, yet each renderer, hidden ones included, was
  // told to release only once.
  for (VizSceneID scene : {kSand, kTree, kRadial}) EXPECT_EQ(rig.made[scene]->idleReleases, 1);
  EXPECT_EQ(rig.device->idleReleases(), 1);
  EXPECT_EQ(rig.surface.framesAskedFor, 0);

  struct Wake {
    const char* name;
    std::function<void(StageRig&)> act;
  };
  const Wake wakes[] = {
      {"a setting", [](StageRig& r) { r.stage->setRevealFrames(5); }},
      {"the pointer leaving", [](StageRig& r) { r.stage->pointerExited(); }},
      {"the scene's own request", [](StageRig& r) { r.made[kTree]->askForFrames(); }},
  };
  // Counts the times the stage has come to rest, starting with the one above. Each round wakes it
  // once and lets it rest again, so the requests for frames match this number before the increment
  // and the releases match it after.
  int rests = 1;
  for (const Wake& w : wakes) {
    SCOPED_TRACE(w.name);
    w.act(rig);
    EXPECT_FALSE(rig.stage->resting());
    EXPECT_EQ(rig.surface.framesAskedFor, rests);
    // Asked once: a second change before the next tick asks no more.
    rig.stage->setRevealFrames(6);
    EXPECT_EQ(rig.surface.framesAskedFor, rests);
    const int before = tree->updates;
    // Three woken frames are drawn and the fourth is skipped, which puts the stage back to rest.
    rig.frames(4);
    EXPECT_EQ(tree->updates, before + 3);
    EXPECT_TRUE(rig.stage->resting());
    ++rests;
    EXPECT_EQ(tree->idleReleases, rests);
    EXPECT_EQ(rig.device->idleReleases(), rests);
  }

  // A renderer that is not quiet keeps the stage from resting.
  tree->quiet = false;
  // Wakes the stage again so that the renderer's motion has a frame to show in. Ten frames are far
  // more than the three woken ones, so only the renderer can be keeping the stage from resting.
  rig.stage->setRevealFrames(7);
  rig.frames(10);
  EXPECT_FALSE(rig.stage->resting());
  EXPECT_EQ(rig.device->idleReleases(), rests);
}

TEST(StageCoordinator, StepsAreCappedWhileTheSmoothedIntervalFollowsTheClock) {
  StageRig rig;
  rig.surface.setSize(100, 100);
  rig.frame();
  StageTestRenderer* sand = rig.made[kSand];
  // There is no earlier frame to measure from, so a nominal step is used, and the smoothed
  // interval starts from the same value.
  EXPECT_FLOAT_EQ(sand->lastDt, 1.0f / 60.0f) << "the first frame steps 1/60";
  EXPECT_FLOAT_EQ(rig.stage->time(), 1.0f / 60.0f);
  EXPECT_DOUBLE_EQ(rig.stage->emaDt(), 1.0 / 60.0);

  const float before = rig.stage->time();
  // A gap of two seconds moves the animation by only 1/15, so nothing jumps. The smoothed interval
  // takes one thirtieth of the true difference: 0.0167 + (2 - 0.0167) / 30 is about 0.083. With
  // the capped step it would be about 0.018.
  rig.frame(2.0);
  EXPECT_FLOAT_EQ(sand->lastDt, 1.0f / 15.0f);
  EXPECT_FLOAT_EQ(rig.stage->time(), before + 1.0f / 15.0f);
  EXPECT_NEAR(rig.stage->emaDt(), 1.0 / 60.0 + (2.0 - 1.0 / 60.0) / 30.0, 1e-12);
  EXPECT_FLOAT_EQ(sand->lastTime, rig.stage->time());
}

TEST(StageCoordinator, FrameRateIsPublishedAtMostEveryHalfSecond) {
  StageRig rig;
  rig.surface.setSize(100, 100);
  std::vector<std::pair<double, int>> published;
  // Notes the rig's clock at each announcement, so the spacing is measured in frame time and not
  // in real time.
  QObject::connect(&rig.bridge->frame(), &VizFrameBridge::fpsChanged,
                   [&] { published.emplace_back(rig.now, rig.bridge->frame().fps()); });
  rig.frame();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].second, 60);

  // Frames at 30 per second move the smoothed rate on every frame.
  rig.frames(90, 1.0 / 30.0);
  ASSERT_GE(published.size(), 4u);
  for (size_t i = 1; i < published.size(); ++i) {
    // The small allowance absorbs the rounding that builds up when many steps of 1/30 are added.
    EXPECT_GT(published[i].first - published[i - 1].first, 0.5 - 1e-9);
    EXPECT_LT(published[i].second, published[i - 1].second);
  }
  EXPECT_EQ(rig.bridge->frame().fps(), published.back().second);
}

TEST(StageCoordinator, FrameStateIsPublishedOnlyWhenItChanged) {
  StageRig rig;
  rig.surface.setSize(100, 100);
  rig.frame();
  StageTestRenderer* sand = rig.made[kSand];
  int labelChanges = 0, etchChanges = 0, inboundChanges = 0;
  QObject::connect(&rig.bridge->frame(), &VizFrameBridge::labelsChanged, [&] { ++labelChanges; });
  QObject::connect(&rig.bridge->frame(), &VizFrameBridge::glassEtchChanged, [&] { ++etchChanges; });
  QObject::connect(rig.bridge.get(), &VizStageBridge::trashInboundChanged, [&] { ++inboundChanges; });

  VizLabel label{.id = 4, .pos = QPointF(10, 20), .text = "a", .leaderWidth = 1};
  sand->answerLabels = {label};
  sand->answerEtch = VizGlassEtch{.rect = QRectF(0, 0, 5, 5), .text = "a", .open = 0.5f, .ownerID = 4};
  sand->answerTrashBusy = true;
  // The renderer gives the same answers on all three frames, so each signal may be raised only on
  // the first.
  rig.frames(3);
  EXPECT_EQ(labelChanges, 1);
  EXPECT_EQ(etchChanges, 1);
  EXPECT_EQ(inboundChanges, 1);
  EXPECT_TRUE(rig.bridge->trashInbound());

  // Only a field outside the label equality changed: nothing is published.
  sand->answerLabels[0].leaderWidth = 3;
  rig.frame();
  EXPECT_EQ(labelChanges, 1);
  // The old width shows that the new labels were not even stored. A leader width that changes
  // alone does not reach observers.
  EXPECT_EQ(rig.bridge->frame().labels()[0].leaderWidth, 1);
  // One field is changed in each of the three answers, so every signal must be raised exactly once
  // more on the next frame.
  sand->answerLabels[0].opaque = true;
  sand->answerEtch->open = 0.6f;
  sand->answerTrashBusy = false;
  rig.frame();
  EXPECT_EQ(labelChanges, 2);
  EXPECT_EQ(etchChanges, 2);
  EXPECT_EQ(inboundChanges, 2);
}

TEST(StageCoordinator, HoverOutlivesGapsShorterThanAQuarterSecond) {
  StageRig rig;
  rig.surface.setSize(100, 100);
  rig.frame();
  StageTestRenderer* sand = rig.made[kSand];
  VizNodePtr a = rig.root->children()[0];
  int changes = 0;
  QObject::connect(rig.bridge.get(), &VizStageBridge::hoverNodeChanged, [&] { ++changes; });

  sand->answerHover = a;
  rig.frames(3);
  EXPECT_EQ(rig.bridge->hoverNode(), a);
  EXPECT_EQ(changes, 1);

  // A short gap keeps the node.
  sand->answerHover = nullptr;
  // The gap is timed from the first frame without a hover, not from the last frame that had one.
  rig.frame(0.1);  // the gap starts
  rig.frame(0.1);
  EXPECT_EQ(rig.bridge->hoverNode(), a);
  sand->answerHover = a;
  // The node is back 0.2 seconds after the gap began. As the published node never changed,
  // observers hear nothing.
  rig.frame(0.1);
  EXPECT_EQ(changes, 1);

  // A long one clears it on the first frame 0.25 s on; frames are drawn
  // while it is pending even though nothing else moves.
  sand->answerHover = nullptr;
  rig.frame(0.1);  // the gap starts
  // No woken frames are left, and the next line makes the renderer quiet. From here on only the
  // pending clear can cause a frame to be drawn.
  ASSERT_EQ(rig.stage->framesNeeded(), 0);
  sand->quiet = true;
  const int updatesBefore = sand->updates;
  rig.frame(0.1);
  EXPECT_EQ(rig.bridge->hoverNode(), a);
  // Brings the gap to 0.1 + 0.16 = 0.26 seconds, just past the limit, so this frame clears the
  // node. It and the frame before it are the two updates counted below.
  rig.frame(0.16);
  EXPECT_EQ(rig.bridge->hoverNode(), nullptr);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(sand->updates, updatesBefore + 2);
  rig.frames(5);
  EXPECT_EQ(sand->updates, updatesBefore + 2) << "then the stage rests";
}

TEST(StageCoordinator, FramesClearTheViewAndAnnounceTheFirstPresentationOnce) {
  StageRig rig;
  rig.surface.setSize(100, 50);
  rig.bridge->trashFrame = QRectF(40, 30, 10, 10);
  rig.frame();
  StageTestRenderer* sand = rig.made[kSand];
  // The frame set above starts at 40,30 and reaches the renderer with its origin one point further
  // left and up. It is sent a single time.
  EXPECT_EQ(countOf(sand->log(), "setTrashRect 39,29"), 1u);

  const auto& calls = rig.device->calls();
  ASSERT_GE(calls.size(), 3u);
  const GpuRenderPassDescriptor& pass = calls.front().pass;
  EXPECT_EQ(calls.front().kind, GpuRecordedCall::Kind::beginPass);
  EXPECT_EQ(pass.framebuffer, 7u);
  // The view of 100 by 50 points at a scale of 2. The pass works in pixels, not in points.
  EXPECT_EQ(pass.drawableWidth, 200);
  EXPECT_EQ(pass.drawableHeight, 100);
  EXPECT_EQ(pass.loadAction, GpuLoadAction::clear);
  EXPECT_FLOAT_EQ(pass.clearColor[0], 11.0f / 255.0f);
  EXPECT_FLOAT_EQ(pass.clearColor[1], 13.0f / 255.0f);
  EXPECT_FLOAT_EQ(pass.clearColor[2], 18.0f / 255.0f);
  EXPECT_FLOAT_EQ(pass.clearColor[3], 1.0f);
  EXPECT_EQ(calls.back().kind, GpuRecordedCall::Kind::commit);

  rig.frames(3);
  ASSERT_EQ(rig.surface.presentedHandlers.size(), 1u) << "one handler, installed on the first frame";
  int notices = 0;
  QObject::connect(rig.bridge.get(), &VizStageBridge::firstFramePresentedChanged, [&] { ++notices; });
  // The rig only collects these handlers, so the test has to call one itself to act out a
  // presentation.
  rig.surface.presentedHandlers[0]();
  EXPECT_TRUE(rig.bridge->firstFramePresented());
  EXPECT_EQ(notices, 1);

  // The bridge may be gone by the time a frame is presented.
  StageRig late;
  late.frame();
  ASSERT_EQ(late.surface.presentedHandlers.size(), 1u);
  // Copied before the stage and bridge are destroyed. Calling it must not touch either of them,
  // because a surface can report a frame after both are gone.
  auto handler = late.surface.presentedHandlers[0];
  late.stage.reset();
  late.bridge.reset();
  handler();
}

TEST(StageCoordinator, WithoutAGpuContextFramesAdvanceButNothingIsBuilt) {
  StageRig rig(StageRig::Options{.withMetal = false});
  rig.surface.setSize(100, 100);
  rig.frames(2);
  EXPECT_TRUE(rig.builds.empty());
  EXPECT_TRUE(rig.device->calls().empty());
  // A missing context must not be remembered as a failure. Failed scenes are not tried again, so
  // the scene could not be built once a context arrives.
  EXPECT_FALSE(rig.stage->hasFailed(kSand));
  EXPECT_TRUE(rig.bridge->frame().gpuTier.empty());

  rig.stage->attachMetal(rig.metalContext());
  rig.frame();
  EXPECT_EQ(rig.builds[kSand], 1);
  EXPECT_EQ(rig.bridge->frame().gpuTier, "OpenGL 4.x");
  EXPECT_EQ(rig.made[kSand]->encodes, 1);

  // Losing the context drops the renderers; the next context builds anew.
  rig.stage->detachMetal();
  EXPECT_EQ(rig.stage->existingRenderer(kSand), nullptr);
  // Attaching a context builds nothing by itself here; the count reaches 2 with the frame that
  // needs the renderer.
  rig.stage->attachMetal(rig.metalContext());
  rig.frame();
  EXPECT_EQ(rig.builds[kSand], 2);
}

TEST(StageCoordinator, TheCursorReachesTheRendererOnlyWhenItMovedMoreThanATenthOfAPoint) {
  StageRig rig;
  rig.surface.setSize(100, 100);
  rig.frame();
  Lines& log = rig.log(kSand);
  struct Step {
    std::optional<QPointF> cursor;
    bool passedOn;
  };
  // Movement is measured from the last position passed on, not from the previous frame. 10.09 is
  // only 0.09 away from 10 and is held back; 10.11 is 0.11 away from 10 and goes through, though
  // it moved just 0.02 since the frame before. The last row shows that this position survives
  // frames with the cursor outside the view or absent.
  const Step steps[] = {
      {QPointF(10, 10), true},
      {QPointF(10.09, 10), false},
      {QPointF(10.11, 10), true},
      {QPointF(150, 10), false},  // outside the view
      {std::nullopt, false},       // app inactive or window hidden
      {QPointF(10.11, 10), false},
  };
  for (const Step& step : steps) {
    rig.surface.cursor = step.cursor;
    // Cleared for each step, so that a hover from an earlier row is not counted again.
    log.clear();
    rig.frame();
    EXPECT_EQ(countOf(log, "hover"), step.passedOn ? 1u : 0u);
  }
}

}  // namespace
}  // namespace tw
