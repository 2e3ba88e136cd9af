/*
 * Keeps one replaceable factory per scene and one for the shader library, and runs them on request
 * without caching what they return.
 */
#include "App/Stage/VizRendererFactories.hpp"

#include <stdexcept>
#include <string>
#include <utility>

namespace tw {

VizRendererFactories& VizRendererFactories::shared() {
  static VizRendererFactories table;
  return table;
}

void VizRendererFactories::set(VizSceneID scene, Factory factory) { factories_[scene] = std::move(factory); }

// True even for a scene registered with an empty function, for which make still throws.
bool VizRendererFactories::has(VizSceneID scene) const { return factories_.count(scene) != 0; }

std::unique_ptr<VizSceneRenderer> VizRendererFactories::make(VizSceneID scene, const VizMetalContext& metal) const {
  const auto found = factories_.find(scene);
  std::unique_ptr<VizSceneRenderer> renderer;
  // Calling an empty std::function would throw bad_function_call, so it is skipped and ends in the
  // error below.
  if (found != factories_.end() && found->second) renderer = found->second(metal);
  if (!renderer) throw std::runtime_error("no renderer for " + std::string(vizSceneRawValue(scene)));
  return renderer;
}

void VizRendererFactories::setShaderLibrary(std::function<GpuShaderLibrary()> make) {
  shaderLibrary_ = std::move(make);
}

GpuShaderLibrary VizRendererFactories::makeShaderLibrary() const {
  return shaderLibrary_ ? shaderLibrary_() : GpuShaderLibrary{};
}

}  // namespace tw
