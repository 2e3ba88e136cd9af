// Fixture trees, stages and renderers for the sand scene's tests.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "App/GPU/GpuHalf.hpp"
#include "App/GPU/RecordingGpuDevice.hpp"
#include "App/Scenes/Sandburst/SandburstRenderer.hpp"
#include "App/Scenes/SceneShaderLibrary.hpp"
#include "App/Tree/VizNode.hpp"

namespace tw::testing {

inline VizNodePtr sandFile(const std::string& path, int64_t bytes, int depth) {
  return VizNode::make({.name = path.substr(path.rfind('/') + 1), .path = path, .bytes = bytes, .isFile = true,
                        .depth = depth});
}

inline VizNodePtr sandFolder(const std::string& path, int64_t bytes, int depth, VizNodes children = {}) {
  return VizNode::make({.name = path.substr(path.rfind('/') + 1), .path = path, .bytes = bytes, .depth = depth,
                        .children = std::move(children)});
}

inline VizNodePtr sandSynthetic(VizSyntheticKind kind, const std::string& folder, int64_t bytes, int depth,
                                VizNodes children = {}) {
  return VizNode::make({.name = std::string(vizStoredName(kind)), .path = folder, .bytes = bytes,
                        .isFile = kind != VizSyntheticKind::smallerFolders, .depth = depth,
                        .syntheticKind = kind, .children = std::move(children)});
}

// /T (1000): Apps (600: Big 400, Small 150, loose files 50), Music 300,
// Notes 100 (a file).
struct SandFixture {
  VizNodePtr root, apps, big, small, appsLoose, music, notes;
};

inline SandFixture sandFixture() {
  SandFixture f;
  f.big = sandFolder("/T/Apps/Big", 400, 2);
  f.small = sandFolder("/T/Apps/Small", 150, 2);
  f.appsLoose = sandSynthetic(VizSyntheticKind::looseFiles, "/T/Apps", 50, 2,
                              {sandFile("/T/Apps/readme.txt", 50, 3)});
  f.apps = sandFolder("/T/Apps", 600, 1, {f.big, f.small, f.appsLoose});
  f.music = sandFolder("/T/Music", 300, 1);
  f.notes = sandFile("/T/Notes", 100, 1);
  f.root = sandFolder("/T", 1000, 0, {f.apps, f.music, f.notes});
  return f;
}

// A stage whose square is side x side points at (1, 1), the extra width
// lying under the ledger; the centre sits at (1 + side / 2) x scale pixels.
inline StageLayout sandStage(double side, double scale = 1, double extraWidth = 200) {
  StageLayout s;
  s.viewSize = QSizeF(side + 2 + extraWidth, side + 2);
  s.drawableSize = QSizeF(s.viewSize.width() * scale, s.viewSize.height() * scale);
  s.scale = scale;
  s.square = stageSquare(s.viewSize, extraWidth);
  return s;
}

// A renderer over the recording device with a controllable media clock.
struct SandRig {
  std::shared_ptr<RecordingGpuDevice> device;
  std::unique_ptr<SandburstRenderer> renderer;
  double wall = 100;

  explicit SandRig(GpuShaderLibrary library = makeSceneShaderLibrary()) {
    device = std::make_shared<RecordingGpuDevice>(std::move(library));
    renderer = std::make_unique<SandburstRenderer>(device, nullptr, VizGPUTier::mac2);
    renderer->setMediaClock([this] { return wall; });
  }

  // setTree, then resize: the order the stage uses.
  void show(const VizNodePtr& root, const VizNodePtr& drill, const StageLayout& stage) {
    renderer->setTree(root, drill);
    renderer->resize(stage);
  }
};

// A packed grain in floats again (its half floats widened), for checks.
inline SandGrainVertex unpackSandGrain(const SandGrainPacked& p) {
  const auto f = [](uint16_t h) { return gpuFloatFromHalf(h); };
  SandGrainVertex v;
  const float start[4] = {p.pose[0], p.pose[1], f(p.sizeVis[0]), f(p.sizeVis[1])};
  const float end[4] = {p.pose[2], p.pose[3], f(p.sizeVis[2]), f(p.sizeVis[3])};
  const float startCol[4] = {f(p.startCol[0]), f(p.startCol[1]), f(p.startCol[2]), 1};
  const float endCol[4] = {f(p.endCol[0]), f(p.endCol[1]), f(p.endCol[2]), 1};
  const float extra[4] = {f(p.startCol[3]), p.delay, f(p.endCol[3]), 0};
  std::copy(start, start + 4, v.startPose);
  std::copy(end, end + 4, v.endPose);
  std::copy(startCol, startCol + 4, v.startCol);
  std::copy(endCol, endCol + 4, v.endCol);
  std::copy(extra, extra + 4, v.extra);
  return v;
}

// One frame encoded on the rig's recording device (an 800 x 602 pass).
inline void encodeSandFrame(SandRig& rig) {
  auto commands = rig.device->makeCommandBuffer();
  GpuRenderPassDescriptor pass;
  pass.drawableWidth = 800;
  pass.drawableHeight = 602;
  auto enc = commands->makeRenderEncoder(pass);
  rig.renderer->encode(*enc, nullptr);
  enc->endEncoding();
}

}  // namespace tw::testing
