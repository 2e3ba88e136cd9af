// The treemap's shader functions ("treemap_tile_vs", ...), registered into
// the app's scene library. They read the records of TreemapRecords.hpp and
// the bytes the renderer binds, at the indices it binds them to.
#pragma once

namespace tw {

class GpuShaderLibrary;

void addTreemapShaders(GpuShaderLibrary& library);

}  // namespace tw
