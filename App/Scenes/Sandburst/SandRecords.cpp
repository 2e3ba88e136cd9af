/*
 * Narrows the morph's 80-byte working records to the 44-byte form, regrouping both ends' angles
 * and radii into one pose and their sizes and visibilities into another field. The caller provides
 * room for n records in the output.
 */
#include "App/Scenes/Sandburst/SandRecords.hpp"

#include "App/GPU/GpuHalf.hpp"

namespace tw {

void sandPackGrains(const SandGrainVertex* in, std::size_t n, SandGrainPacked* out) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    const SandGrainVertex& v = in[i];
    SandGrainPacked& p = out[i];
    p.pose[0] = v.startPose[0];
    p.pose[1] = v.startPose[1];
    p.pose[2] = v.endPose[0];
    p.pose[3] = v.endPose[1];
    p.sizeVis[0] = gpuHalfFromFloat(v.startPose[2]);
    p.sizeVis[1] = gpuHalfFromFloat(v.startPose[3]);
    p.sizeVis[2] = gpuHalfFromFloat(v.endPose[2]);
    p.sizeVis[3] = gpuHalfFromFloat(v.endPose[3]);
    for (int k = 0; k < 3; ++k) {
      p.startCol[k] = gpuHalfFromFloat(v.startCol[k]);
      p.endCol[k] = gpuHalfFromFloat(v.endCol[k]);
    }
    // The colours' own fourth components are dropped, which frees these slots for two of the
    // grain's attributes.
    p.startCol[3] = gpuHalfFromFloat(v.extra[0]);
    p.endCol[3] = gpuHalfFromFloat(v.extra[2]);
    p.delay = v.extra[1];
  }
}

}  // namespace tw
