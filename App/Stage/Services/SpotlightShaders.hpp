// The spotlight's shader functions: "spot_fullscreen_vs" and the fragment
// functions of its three passes, "spot_dim_fs", "spot_gain_fs" and
// "spot_glow_fs", which read SpotUniforms (SpotlightFX.hpp) bound as
// fragment bytes at index 0.
#pragma once

namespace tw {

class GpuShaderLibrary;

void addSpotlightShaders(GpuShaderLibrary& library);

}  // namespace tw
