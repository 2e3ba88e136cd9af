// One grain build of the sand scene as a pure computation that can run off
// the main thread: the grains of a new layout (sandPlanGrains) and the
// static vertices that morph the shown grains into them
// (sandWriteGrainMorph), packed for the draw (sandPackGrains).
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
  std::optional<SandLayout> prevLaid;   // the shown one, detached
  std::shared_ptr<const GrainStore> prevG;  // null: no morph, grains simply shown
  SandGrainPlanInputs plan;
  bool goingDown = false;
  bool recal = false;
  float anchorAngle = 0;
  std::optional<VizRGB> anchorColor;
  float R0 = 0, ROUT = 0;
  std::optional<std::array<float, 3>> fxDrop;
};

struct SandBuildResult {
  std::shared_ptr<const GrainStore> store;
  // counts.total SandGrainVertex records, as the bytes of the static
  // buffer: made and first touched by whoever ran the build.
  std::vector<uint8_t> vertexBytes;
  // The same counts.total records packed for the grain draw
  // (SandGrainPacked), also made and first touched by whoever ran the
  // build, so the main thread only hands them to the GPU buffer.
  std::vector<uint8_t> packedBytes;
  SandGrainMorphCounts counts;

  const SandGrainVertex* vertices() const { return reinterpret_cast<const SandGrainVertex*>(vertexBytes.data()); }
};

// The layout's cells and sweep without their nodes and without the shown
// children table: what the grain build reads, safe to hand to another
// thread.
SandLayout sandDetachedLayout(const SandLayout& layout);

SandBuildResult sandRunBuild(const SandBuildInputs& in);

}  // namespace tw
