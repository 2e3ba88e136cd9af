// VizRendererFactories: which renderer the stage builds for which scene.
//
// The stage builds a scene's renderer the first time the scene is shown,
// through the factory registered for it. A factory builds from the stage's
// VizMetalContext (with its GL context current) and throws when it cannot
// (GpuError or its own error); a scene without a factory fails the same
// way, so the stage logs it, remembers the scene as failed and shows the
// clear colour for it.
//
// The table also says how to make the shader library the stage's device
// is built with, so that the stage needs to know no scene: the scenes
// register both at start-up (registerScenes) in shared(). A stage copies
// the table it is given when it is made, so tests hand their own table to
// a stage without touching the app's. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <unordered_map>

#include "App/GPU/GpuShaderLibrary.hpp"
#include "App/Stage/VizSceneRenderer.hpp"
#include "App/Stage/VizStageTypes.hpp"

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

  // Replaces how the shader library is made; the library it makes holds
  // the functions of every registered scene.
  void setShaderLibrary(std::function<GpuShaderLibrary()> make);
  // A new library, empty when none was set.
  GpuShaderLibrary makeShaderLibrary() const;

 private:
  std::unordered_map<VizSceneID, Factory> factories_;
  std::function<GpuShaderLibrary()> shaderLibrary_;
};

}  // namespace tw
