// Fixture tree, stage and renderer for the treemap's tests.
#pragma once

#include <QImage>
#include <QPointF>
#include <QString>

#include <cstdlib>
#include <memory>
#include <string>

#include "App/GPU/RecordingGpuDevice.hpp"
#include "App/KeptFrames.hpp"
#include "App/Scenes/SceneShaderLibrary.hpp"
#include "App/Scenes/Treemap/TreemapRenderer.hpp"
#include "App/Tree/VizTestSupport.hpp"

namespace tw::testing {

// /T (1000): Apps (600: Big 400 with two files, Small 150, loose files 50),
// Music (300: a.mp3 200, b.mp3 100), Notes (100, a file). In the plot
// (1, 1, 400, 300): Apps (1, 1, 240, 300), Music (241, 1, 160, 225),
// Notes (241, 226, 160, 75).
struct TreemapFixture {
  VizNodePtr root, apps, big, small, appsLoose, music, songA, songB, notes;
};

inline TreemapFixture treemapFixture() {
  TreemapFixture f;
  f.big = vizFolder("/T/Apps/Big", 400, 2, {vizFile("/T/Apps/Big/x.bin", 300, 3), vizFile("/T/Apps/Big/y.bin", 100, 3)});
  f.small = vizFolder("/T/Apps/Small", 150, 2);
  f.appsLoose = vizLooseFiles("/T/Apps", 50, 2, {vizFile("/T/Apps/readme.txt", 50, 3)});
  f.apps = vizFolder("/T/Apps", 600, 1, {f.big, f.small, f.appsLoose});
  f.songA = vizFile("/T/Music/a.mp3", 200, 2);
  f.songB = vizFile("/T/Music/b.mp3", 100, 2);
  f.music = vizFolder("/T/Music", 300, 1, {f.songA, f.songB});
  f.notes = vizFile("/T/Notes", 100, 1);
  f.root = vizFolder("/T", 1000, 0, {f.apps, f.music, f.notes});
  return f;
}

// Points inside the fixture's cells, in the default stage's plot.
inline const QPointF kOnApps(50, 50), kOnMusic(300, 100), kOnNotes(300, 250);

// A stage whose plot is (1, 1, plotW, plotH) points.
inline StageLayout treemapStage(double plotW = 400, double plotH = 300, double scale = 1, double ledger = 0) {
  StageLayout s;
  s.viewSize = QSizeF(plotW + 9 + ledger, plotH + 2);
  s.drawableSize = QSizeF(s.viewSize.width() * scale, s.viewSize.height() * scale);
  s.scale = scale;
  s.square = stageSquare(s.viewSize);
  s.ledgerWidth = ledger;
  return s;
}

// A renderer over the recording device; `clock` is the stage clock the
// frames are stepped with.
struct TreemapRig {
  std::shared_ptr<RecordingGpuDevice> device;
  std::unique_ptr<TreemapRenderer> renderer;
  float clock = 10;
  double wall = 100;

  explicit TreemapRig(GpuShaderLibrary library = makeSceneShaderLibrary()) {
    device = std::make_shared<RecordingGpuDevice>(std::move(library));
    renderer = std::make_unique<TreemapRenderer>(device, nullptr, VizGPUTier::mac2);
    renderer->setMediaClock([this] { return wall; });
  }

  // setTree, then resize: the order the stage uses.
  void show(const VizNodePtr& root, const VizNodePtr& drill, const StageLayout& stage = treemapStage()) {
    renderer->setTree(root, drill);
    renderer->resize(stage);
  }

  void frame(float dt = 1.f / 60) {
    clock += dt;
    renderer->update(dt, clock);
  }
  void frames(int n, float dt = 1.f / 60) {
    for (int i = 0; i < n; ++i) frame(dt);
  }

  // One frame encoded into a pass of the stage's drawable size; with
  // `prePass`, after the renderer's off-screen pass, as the stage runs it.
  void encode(bool prePass = false) {
    auto commands = device->makeCommandBuffer();
    if (prePass) renderer->prePass(*commands);
    GpuRenderPassDescriptor pass;
    pass.drawableWidth = 409;
    pass.drawableHeight = 302;
    auto enc = commands->makeRenderEncoder(pass);
    renderer->encode(*enc, nullptr);
    enc->endEncoding();
  }
};

// The cell of `node` in `cells`, or an empty rectangle.
inline QRectF cellRect(const std::vector<TMCell>& cells, const VizNodePtr& node) {
  for (const TMCell& c : cells)
    if (c.node == node) return c.rect;
  return {};
}

}  // namespace tw::testing
