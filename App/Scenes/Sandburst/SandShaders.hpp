// The sand scene's shader functions ("sand_grain_vs", ...), registered into
// the app's scene library. They read the records of SandRecords.hpp at the
// buffer indices the renderer binds them to.
#pragma once

namespace tw {

class GpuShaderLibrary;

void addSandburstShaders(GpuShaderLibrary& library);

}  // namespace tw
