// The app's shader library: every scene's functions, registered table by
// table. The stage's device is made with it.
//
// What every scene's GLSL shares is the snippet "scene_common", pulled in
// with `#include "scene_common"` (by a scene's own common snippet, once per
// function), valid in both stages:
//   kSceneQuad[6]            a quad's corners from (0, 0) to (1, 1) as two
//                            triangles, indexed by gl_VertexID % 6;
//   sceneClip(p, size)       a point of a target `size` units large (pixels
//                            or points, origin top left) in clip space;
//   sceneBox(p, half, r)     distance from p to a box of half size `half`
//                            centred at 0 with corner radius r (negative
//                            inside).
#pragma once

#include <initializer_list>

#include "App/GPU/GpuShaderLibrary.hpp"

namespace tw {

GpuShaderLibrary makeSceneShaderLibrary();

// A scene's function; a name ending in "_vs" is a vertex function, any
// other a fragment function.
struct SceneShaderFunction {
  const char* name;
  const char* source;
};

// Registers "scene_common" and the functions.
void addSceneShaderFunctions(GpuShaderLibrary& library, std::initializer_list<SceneShaderFunction> functions);

}  // namespace tw
