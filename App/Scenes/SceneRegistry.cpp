/*
 * Fills the table with the shader library maker and one factory per scene. No renderer is built
 * here; each factory runs when called, with the device, library and tier of the context it is
 * given.
 */
#include "App/Scenes/SceneRegistry.hpp"

#include <memory>

#include "App/Scenes/Radial/RadialRenderer.hpp"
#include "App/Scenes/Sandburst/SandburstRenderer.hpp"
#include "App/Scenes/SceneBuildExecutor.hpp"
#include "App/Scenes/SceneShaderLibrary.hpp"
#include "App/Scenes/Treemap/TreemapRenderer.hpp"

namespace tw {

void registerScenes(VizRendererFactories& table) {
  table.setShaderLibrary(makeSceneShaderLibrary);
  table.set(VizSceneID::sandburst, [](const VizMetalContext& metal) {
    // The executor is fetched when the factory runs, not at registration, so this may be its first
    // call and belongs on the main thread.
    auto renderer = std::make_unique<SandburstRenderer>(metal.device, metal.library, metal.tier);
    // Grain builds take long enough on big trees to freeze the window.
    renderer->setBuildExecutor(sceneBackgroundExecutor());
    return renderer;
  });
  table.set(VizSceneID::radial, [](const VizMetalContext& metal) {
    return std::make_unique<RadialRenderer>(metal.device, metal.library, metal.tier);
  });
  table.set(VizSceneID::treemap, [](const VizMetalContext& metal) {
    return std::make_unique<TreemapRenderer>(metal.device, metal.library, metal.tier);
  });
}

}  // namespace tw
