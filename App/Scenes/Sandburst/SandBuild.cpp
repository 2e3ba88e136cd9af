#include "App/Scenes/Sandburst/SandBuild.hpp"

namespace tw {

SandLayout sandDetachedLayout(const SandLayout& layout) {
  SandLayout out;
  out.A0 = layout.A0;
  out.SPAN = layout.SPAN;
  out.cells.reserve(layout.cells.size());
  for (const SandCell& cell : layout.cells) {
    SandCell copy = cell;
    copy.node.reset();
    out.cells.push_back(std::move(copy));
  }
  return out;
}

SandBuildResult sandRunBuild(const SandBuildInputs& in) {
  SandBuildResult result;
  auto store = std::make_shared<GrainStore>(sandPlanGrains(in.layout.cells, in.plan));
  SandGrainMorph morph;
  morph.layout = &in.layout;
  morph.store = store.get();
  morph.prevLaid = in.prevLaid ? &*in.prevLaid : nullptr;
  morph.prevG = in.prevG.get();
  morph.goingDown = in.goingDown;
  morph.recal = in.recal;
  morph.anchorAngle = in.anchorAngle;
  morph.anchorColor = in.anchorColor;
  morph.R0 = in.R0;
  morph.ROUT = in.ROUT;
  morph.fxDrop = in.fxDrop;
  const size_t room = std::max<size_t>(1, store->count() + (in.prevG ? in.prevG->count() : 0));
  result.vertexBytes.resize(room * sizeof(SandGrainVertex));
  auto* out = reinterpret_cast<SandGrainVertex*>(result.vertexBytes.data());
  result.counts = sandWriteGrainMorph(morph, out, room);
  const size_t kept = std::max<size_t>(1, result.counts.total);
  result.vertexBytes.resize(kept * sizeof(SandGrainVertex));
  result.packedBytes.resize(kept * sizeof(SandGrainPacked));
  sandPackGrains(result.vertices(), kept, reinterpret_cast<SandGrainPacked*>(result.packedBytes.data()));
  result.store = std::move(store);
  return result;
}

}  // namespace tw
