#include "App/Scenes/SceneShaderLibrary.hpp"

#include "App/Scenes/Radial/RadialShaders.hpp"
#include "App/Scenes/Sandburst/SandShaders.hpp"
#include "App/Scenes/Treemap/TreemapShaders.hpp"
#include "App/Stage/Services/SpotlightShaders.hpp"

namespace tw {

// Each scene keeps its shader table beside its renderer and registers it
// here, one call per table:
//   addSpotlightShaders(library);
//   addSandburstShaders(library);
// The GPU tests compile every function registered here, so a table that
// does not compile fails there first.
GpuShaderLibrary makeSceneShaderLibrary() {
  GpuShaderLibrary library;
  addSpotlightShaders(library);
  addSandburstShaders(library);
  addRadialShaders(library);
  addTreemapShaders(library);
  return library;
}

}  // namespace tw
