// The radial scene's shader functions ("radial_orb_vs", ...), registered
// into the app's scene library. They read the records of RadialRecords.hpp
// at the buffer indices the renderer binds them to.
#pragma once

namespace tw {

class GpuShaderLibrary;

void addRadialShaders(GpuShaderLibrary& library);

}  // namespace tw
