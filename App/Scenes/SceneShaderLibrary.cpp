#include "App/Scenes/SceneShaderLibrary.hpp"

#include <string_view>

#include "App/Scenes/Radial/RadialShaders.hpp"
#include "App/Scenes/Sandburst/SandShaders.hpp"
#include "App/Scenes/Treemap/TreemapShaders.hpp"
#include "App/Stage/Services/SpotlightShaders.hpp"

namespace tw {
namespace {

constexpr const char* kSceneCommon = R"(
const vec2 kSceneQuad[6] = vec2[6](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0),
                                   vec2(1.0, 0.0), vec2(1.0, 1.0), vec2(0.0, 1.0));
vec4 sceneClip(vec2 p, vec2 size) {
  size = max(size, vec2(1.0));
  return vec4(p.x / size.x * 2.0 - 1.0, 1.0 - p.y / size.y * 2.0, 0.0, 1.0);
}
float sceneBox(vec2 p, vec2 halfSize, float corner) {
  vec2 q = abs(p) - halfSize + vec2(corner);
  return length(max(q, vec2(0.0))) + min(max(q.x, q.y), 0.0) - corner;
}
)";

}  // namespace

void addSceneShaderFunctions(GpuShaderLibrary& library, std::initializer_list<SceneShaderFunction> functions) {
  library.addSnippet("scene_common", kSceneCommon);
  for (const SceneShaderFunction& f : functions)
    library.add(f.name, std::string_view(f.name).ends_with("_vs") ? GpuShaderStage::vertex : GpuShaderStage::fragment,
                f.source);
}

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
