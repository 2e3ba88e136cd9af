/*
 * Builds the grains of a layout and the morph from the previous grains as one computation over its
 * inputs. The detached layout gives it cells without nodes; the new store is planned from them,
 * both byte buffers are sized, and the writer fills them through raw pointers. The morph only
 * borrows the inputs and the store, so both must outlive the write.
 */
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
  morph.prevG = in.prevG.get();
  morph.goingDown = in.goingDown;
  morph.recal = in.recal;
  morph.anchorAngle = in.anchorAngle;
  morph.anchorColor = in.anchorColor;
  morph.R0 = in.R0;
  morph.fxDrop = in.fxDrop;
  const size_t live = store->count();
  const size_t room = sandGrainMorphLeavingRoom(morph);
  result.packedBytes.resize(live * sizeof(SandGrainPacked));
  result.leavingBytes.resize(room * sizeof(SandGrainPacked));
  result.counts = sandWriteGrainMorph(morph, reinterpret_cast<SandGrainPacked*>(result.packedBytes.data()), live,
                                      reinterpret_cast<SandGrainPacked*>(result.leavingBytes.data()), room);
  // Only a deletion's band leaves room unused: give it back.
  const size_t left = result.counts.total - result.counts.live;
  // If room was 1000 and 600 grains were written, the buffer shrinks to 600 records, keeping its
  // length equal to total minus live.
  if (left < room) {
    result.leavingBytes.resize(left * sizeof(SandGrainPacked));
    result.leavingBytes.shrink_to_fit();
  }
  result.store = std::move(store);
  return result;
}

}  // namespace tw
