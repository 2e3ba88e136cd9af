// Fixture trees, stages and renderers for the radial scene's tests.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "App/GPU/RecordingGpuDevice.hpp"
#include "App/Scenes/Radial/RadialRenderer.hpp"
#include "App/Scenes/SceneShaderLibrary.hpp"
#include "App/Tree/VizNode.hpp"

namespace tw::testing {

// A node under `parentPath`; a folder when it has children or `folder`.
// The key the renderer gives a node's orb.
inline std::string radKey(const VizNodePtr& n) { return "n" + std::to_string(n->id); }

inline VizNodePtr radNode(const std::string& path, int64_t bytes, VizNodes children = {}, bool folder = false) {
  const int depth = int(std::count(path.begin(), path.end(), '/')) - 1;
  const bool isFile = children.empty() && !folder;
  return VizNode::make({.name = path.substr(path.rfind('/') + 1), .path = path, .bytes = bytes, .isFile = isFile,
                        .depth = depth, .children = std::move(children)});
}

inline VizNodePtr radSynthetic(VizSyntheticKind kind, const std::string& folder, int64_t bytes, VizNodes children = {}) {
  const int depth = int(std::count(folder.begin(), folder.end(), '/'));
  return VizNode::make({.name = std::string(vizStoredName(kind)), .path = folder, .bytes = bytes,
                        .isFile = kind != VizSyntheticKind::smallerFolders, .depth = depth, .syntheticKind = kind,
                        .children = std::move(children)});
}

// /T (1000): Apps (600: Big 400 (vm 400 (part 400)), Small 150, loose
// files 50), Music 300, Notes 100. From the root, three rings show down to
// vm; part appears once the drill root is Apps.
struct RadFixture {
  VizNodePtr root, apps, big, vm, part, small, appsLoose, music, notes;
};

inline RadFixture radFixture() {
  RadFixture f;
  f.part = radNode("/T/Apps/Big/vm/part", 400);
  f.vm = radNode("/T/Apps/Big/vm", 400, {f.part});
  f.big = radNode("/T/Apps/Big", 400, {f.vm});
  f.small = radNode("/T/Apps/Small", 150);
  f.appsLoose = radSynthetic(VizSyntheticKind::looseFiles, "/T/Apps", 50, {radNode("/T/Apps/readme.txt", 50)});
  f.apps = radNode("/T/Apps", 600, {f.big, f.small, f.appsLoose});
  f.music = radNode("/T/Music", 300);
  f.notes = radNode("/T/Notes", 100);
  f.root = radNode("/T", 1000, {f.apps, f.music, f.notes});
  return f;
}

// /B: one big file and 120 small ones, which the layout folds into one
// bucket orb.
struct RadBucketFixture {
  VizNodePtr root;
  VizNodes kids;  // the big file first
};

inline RadBucketFixture radBucketFixture() {
  RadBucketFixture f;
  f.kids.push_back(radNode("/B/big", 1'000'000));
  for (int i = 0; i < 120; ++i) f.kids.push_back(radNode("/B/s" + std::to_string(1000 + i), 10));
  f.root = radNode("/B", 1'000'000 + 1200, f.kids);
  return f;
}

// A view of width x height points with a ledger column, drawn at `scale`.
inline StageLayout radStage(double width = 1000, double height = 700, double ledger = 300, double scale = 1) {
  StageLayout s;
  s.viewSize = QSizeF(width, height);
  s.drawableSize = QSizeF(width * scale, height * scale);
  s.scale = scale;
  s.square = stageSquare(s.viewSize);
  s.ledgerWidth = ledger;
  return s;
}

// A renderer over the recording device.
struct RadRig {
  std::shared_ptr<RecordingGpuDevice> device;
  std::unique_ptr<RadialRenderer> renderer;
  float clock = 0;

  explicit RadRig(GpuShaderLibrary library = makeSceneShaderLibrary()) {
    device = std::make_shared<RecordingGpuDevice>(std::move(library));
    renderer = std::make_unique<RadialRenderer>(device, nullptr, VizGPUTier::mac2);
  }

  // setTree, then resize: the order the stage uses.
  void show(const VizNodePtr& root, const VizNodePtr& drill, const StageLayout& stage = radStage()) {
    renderer->setTree(root, drill);
    renderer->resize(stage);
  }

  // One frame step of `dt` on the rig's clock.
  void step(float dt = 1.f / 60) {
    clock += dt;
    renderer->update(dt, clock);
  }

  // Frames until the transition is over and the labels may show.
  void settle() {
    for (int i = 0; i < 80; ++i) step();
  }

  const radial::Laid* orb(const VizNodePtr& node) const {
    for (const radial::Laid& l : renderer->laid())
      if (l.node == node) return &l;
    return nullptr;
  }
};

// A renderer settled on the bucket fixture at its root, and its bucket orb
// (null when the layout made none).
struct RadBucketRig : RadRig {
  RadBucketFixture f = radBucketFixture();
  const radial::Laid* bucket = nullptr;

  RadBucketRig() {
    show(f.root, f.root);
    settle();
    for (const radial::Laid& l : renderer->laid())
      if (l.node && l.node->isVirtual) bucket = &l;
  }
};

}  // namespace tw::testing
