#include "App/Scenes/SceneRegistry.hpp"

#include <memory>

#include "App/Scenes/Sandburst/SandburstRenderer.hpp"
#include "App/Scenes/SceneShaderLibrary.hpp"

namespace tw {

void registerScenes(VizRendererFactories& table) {
  table.setShaderLibrary(makeSceneShaderLibrary);
  table.set(VizSceneID::sandburst, [](const VizMetalContext& metal) {
    return std::make_unique<SandburstRenderer>(metal.device, metal.library, metal.tier);
  });
}

}  // namespace tw
