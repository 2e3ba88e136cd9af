// One grain build of the sand scene as a pure computation that can run off
// the main thread: the grains of a new layout (sandPlanGrains) and the
// static grains that morph the shown grains into them, packed for the draw
// as they are written (sandWriteGrainMorph).
//
// The renderer lays out on the main thread (the layout reads live nodes),
// then hands sandRunBuild() copies that hold no node (sandDetachedLayout)
// and the shown grain store, which is never changed once built and so may
// be read by both threads. The result is owned by whoever runs it until
// the renderer adopts it on the main thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "App/Scenes/Sandburst/SandGrains.hpp"
#include "App/Scenes/Sandburst/SandLayout.hpp"
#include "App/Scenes/Sandburst/SandRecords.hpp"

namespace tw {

struct SandBuildInputs {
  SandLayout layout;                    // the new layout, detached
  std::shared_ptr<const GrainStore> prevG;  // null: no morph, grains simply shown
  SandGrainPlanInputs plan;
  bool goingDown = false;
  bool recal = false;
  float anchorAngle = 0;
  std::optional<VizRGB> anchorColor;
  float R0 = 0;
  std::optional<std::array<float, 3>> fxDrop;
};

struct SandBuildResult {
  std::shared_ptr<const GrainStore> store;
  // The counts.live arriving grains packed for the grain draw
  // (SandGrainPacked), as bytes made and first touched by whoever ran the
  // build, so the main thread only hands them to the GPU buffer; then the
  // counts.total - counts.live leaving ones the same way. Exactly that long.
  std::vector<uint8_t> packedBytes;
  std::vector<uint8_t> leavingBytes;
  SandGrainMorphCounts counts;
};

// The layout's cells and sweep without their nodes and without the shown
// children table: what the grain build reads, safe to hand to another
// thread.
SandLayout sandDetachedLayout(const SandLayout& layout);

SandBuildResult sandRunBuild(const SandBuildInputs& in);

}  // namespace tw
