// VizRendererFactories: which renderer the stage builds for which scene.
//
// The stage builds a scene's renderer the first time the scene is shown,
// through the factory registered for it. A factory builds from the stage's
// VizMetalContext (with its GL context current) and throws when it cannot
// (GpuError or its own error); a scene without a factory fails the same
// way, so the stage logs it, remembers the scene as failed and shows the
// clear colour for it.
//
// The app registers its renderers once at start-up in shared(); a stage
// copies the table it is given when it is made, so tests hand their own
// table to a stage without touching the app's. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <unordered_map>

#include "App/Viz/VizSceneRenderer.hpp"
#include "App/Viz/VizStageTypes.hpp"

namespace tw {

class VizRendererFactories final {
 public:
  using Factory = std::function<std::unique_ptr<VizSceneRenderer>(const VizMetalContext&)>;

  // The app's table.
  static VizRendererFactories& shared();

  // Replaces the factory of `scene`.
  void set(VizSceneID scene, Factory factory);
  bool has(VizSceneID scene) const;

  // The scene's renderer, built now. Throws what the factory throws, or
  // std::runtime_error "no renderer for <raw value>" without a factory; a
  // factory answering null counts as that too.
  std::unique_ptr<VizSceneRenderer> make(VizSceneID scene, const VizMetalContext& metal) const;

 private:
  std::unordered_map<VizSceneID, Factory> factories_;
};

}  // namespace tw
