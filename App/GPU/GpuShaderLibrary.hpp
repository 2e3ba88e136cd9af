// GpuShaderLibrary: named GLSL vertex and fragment functions, registered as
// tables (add(name, stage, source)) and compiled by the device into the
// programs of render pipelines. Names are the scene code's function names
// ("sand_grain_vs", "spot_dim_fs", ...).
//
// How a function is written (GLSL 3.30 core; the library puts `#version`,
// the stage's prelude below and `#line 1` in front of the source, so driver
// logs count lines from the function's own first line):
//
//  * A vertex function builds its geometry from gl_VertexID (the vertex
//    index; for drawPrimitives it includes vertexStart, for indexed draws
//    it is the index value, as in Metal), twInstanceID() (the instance
//    index including the draw's base instance, as Metal's instance_id) and
//    the records bound to it. Vertex attributes exist only where the
//    pipeline descriptor lists them (GpuVertexAttribute): the function
//    declares each as `layout(location = L) in vecN name;` and gets the
//    vertex's record from the buffer bound at the attribute's index.
//
//  * Records keep their byte layouts. Whatever the encoder binds at buffer
//    index i of a stage (setVertexBuffer/setVertexBytes, or
//    setFragmentBuffer/setFragmentBytes) is read one 32-bit float at a time
//    by float index k = byte offset / 4 from the start of the binding
//    (the binding's offset, a multiple of 4 bytes, already applied):
//        twVLoad(i, k)   float of vertex binding i
//        twVLoad2/3/4(i, k)   vec2/vec3/vec4 of consecutive floats from k
//        twFLoad(i, k), twFLoad2/3/4(i, k)   the same for fragment binding i
//    i must be a literal 0 to 3 (GpuLimits::bufferIndices). A record
//    array of stride S bytes reads element n's field at byte offset F as
//    twVLoad(i, n * (S / 4) + F / 4). Integers stored as floats read back
//    with int(...). Reading outside the binding gives 0. A function whose
//    binding is unset reads 0 everywhere.
//
//  * Data every invocation of a draw reads alike (a per-frame uniform
//    record) may instead be read as a uniform block: a function that
//    declares `layout(std140) uniform TwVertexBlock<i> { vec4 name[N]; };`
//    (TwFragmentBlock<i> in a fragment function) sees the first N * 16
//    bytes of its binding i there, vec4 k holding floats 4k to 4k + 3.
//    The binding must hold that many bytes; bytes set by value always
//    start where a block may, a buffer binding's offset must be a multiple
//    of 256. Much cheaper than twVLoad on a software renderer.
//
//  * Fragment texture index i is `uniform sampler2D ftex<i>` (i from 0 to
//    3), already declared; sample with Metal-convention coordinates
//    (0, 0 at the top left of the image): a texture rendered by this layer
//    stores its top row first, so texture(ftex0, uv) reads what Metal would.
//
//  * Point size: write gl_PointSize (program point size is on) in pixels.
//    gl_PointCoord has its origin at the top left of the sprite, as in
//    Metal, on every target.
//
//  * Pixel position: twFragPos() in a fragment function is Metal's
//    [[position]].xy: pixels from the top left of the target, pixel
//    centres at .5. Do not read gl_FragCoord.y directly.
//
//  * Clip space is Metal's: +1 y is the top of the target. Write
//    gl_Position as the Metal function would; the prelude's main() calls
//    yours and then adapts y for the target (a vertex function's own
//    `void main()` is renamed by a macro, so just write `void main()`).
//
//  * Varyings between a _vs and its _fs: an interface block declared once
//    in a snippet (addSnippet) and pulled into both with
//    `#include "snippet_name"`. Inside a snippet `TW_VARYING` means `out` in
//    the vertex stage and `in` in the fragment stage:
//        lib.addSnippet("sand_dyn_io",
//            "TW_VARYING SandDynIo { vec4 col; float alpha; } io;\n");
//    The fragment output is `out vec4 twColor;` (declared by the prelude).
//    Driver logs name a snippet's lines as source string n (the n-th
//    snippet in name order, from 1) and the function's own as string 0.
//
//  * The names tw*, ftex* and the macros TW_* are the prelude's.
//
// A library is a value: copy it to vary it (tests drop a function with
// remove() to exercise a renderer's missing-function path).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tw {

enum class GpuShaderStage { vertex, fragment };

struct GpuLimits {
  static constexpr int bufferIndices = 4;   // per stage
  static constexpr int textureIndices = 4;  // fragment stage
};

class GpuShaderLibrary {
 public:
  struct Function {
    GpuShaderStage stage = GpuShaderStage::vertex;
    std::string source;
  };

  // Registers (or replaces) a function.
  void add(const std::string& name, GpuShaderStage stage, std::string source);
  // Registers (or replaces) text that functions pull in with
  // `#include "name"` on a line of its own.
  void addSnippet(const std::string& name, std::string source);
  void remove(const std::string& name);

  bool has(const std::string& name) const;
  const Function* function(const std::string& name) const;
  // The function `name` of `stage`; throws GpuError missingFunction, or
  // wrongStage when it is a function of the other stage.
  const Function& require(const std::string& name, GpuShaderStage stage) const;
  // Every function name, in text order of the names.
  std::vector<std::string> functionNames() const;

  // The complete GLSL text the device compiles for `name`: version line,
  // the stage's prelude, the source with its includes expanded. Throws
  // GpuError: missingFunction for an unknown name, compileFailed for an
  // unknown or circular snippet include.
  std::string compiledSource(const std::string& name) const;

 private:
  std::map<std::string, Function> functions_;
  std::map<std::string, std::string> snippets_;
};

}  // namespace tw
