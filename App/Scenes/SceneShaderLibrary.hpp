// The app's shader library: every scene's functions, registered table by
// table. The stage's device is made with it.
#pragma once

#include "App/GPU/GpuShaderLibrary.hpp"

namespace tw {

GpuShaderLibrary makeSceneShaderLibrary();

}  // namespace tw
