// The sand scene's shader functions ("sand_grain_vs", ...), registered into
// the app's scene library. They read the records of SandRecords.hpp at the
// buffer indices the renderer binds them to; the grain function fetches
// its records as vertex attributes, the others load them with twVLoad.
#pragma once

#include <vector>

#include "App/GPU/GpuTypes.hpp"

namespace tw {

class GpuShaderLibrary;
struct SandUniforms;

void addSandburstShaders(GpuShaderLibrary& library);

// True when the uniforms leave the pointer's push, the analysis lights and
// the worms without effect on any grain: then "sand_grain_lean_vs", which
// skips them, draws the very picture "sand_grain_vs" would, cheaper.
bool sandGrainEffectsIdle(const SandUniforms& u);
// True when the analysis lights and the worms add nothing to any grain:
// then "sand_grain_touch_vs", which keeps only the pointer's push, draws
// the very picture "sand_grain_vs" would, cheaper.
bool sandGrainLightsIdle(const SandUniforms& u);

// What "sand_grain_vs" (and the lean and touch ones) fetch per vertex: one SandGrainPacked record
// (SandRecords.hpp) per grain from the buffer at vertex index 0.
std::vector<GpuVertexAttribute> sandGrainAttributes();

}  // namespace tw
