// Plain values shared by every part of the GPU layer: primitive kinds, blend
// settings, the descriptors of textures, pipelines and render passes, and
// the scissor rectangle.
//
// Coordinates follow the Metal convention the scene code is written in:
// pixels with the origin at the top left of the target, y growing downward,
// and clip space with +1 y at the top of the target. The GL device turns
// that into GL's bottom-left convention (GlGpuDevice.hpp states the rule).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tw {

class GpuTexture;
class GpuShaderLibrary;

enum class GpuPrimitiveType { point, line, lineStrip, triangle, triangleStrip };

enum class GpuBlendFactor {
  zero,
  one,
  sourceColor,
  oneMinusSourceColor,
  sourceAlpha,
  oneMinusSourceAlpha,
  destinationColor,
  oneMinusDestinationColor,
  destinationAlpha,
  oneMinusDestinationAlpha,
};

enum class GpuBlendOperation { add, subtract, reverseSubtract, min, max };

enum class GpuLoadAction { load, clear };

// Every texture is RGBA, 8 bits per channel, sampled linearly (through the
// mip chain when mipmapped) and clamped at the edges.
struct GpuTextureDescriptor {
  int width = 0;
  int height = 0;
  bool mipmapped = false;
  bool renderTarget = false;
};

// The formats a vertex attribute may have in its record, and how each
// reaches the vertex function: floats and halves as floats, normalized
// integers as 0...1.
enum class GpuVertexFormat { float1, float2, float4, half2, half4, uchar4Normalized, ushort2Normalized };

// One per-vertex input of a vertex function, read by the vertex fetch from
// the buffer bound at vertex index `bufferIndex`: vertex n reads the record
// at byte n * stride + offset of that binding (after the binding's own
// offset). The function declares it `layout(location = L) in vecN name;`.
// Far cheaper than loading the same fields with twVLoad on a software
// renderer, so large record arrays drawn every frame use it.
struct GpuVertexAttribute {
  int location = 0;
  GpuVertexFormat format = GpuVertexFormat::float4;
  size_t offset = 0;
  size_t stride = 0;
  int bufferIndex = 0;
};

struct GpuRenderPipelineDescriptor {
  std::string vertexFunction;
  std::string fragmentFunction;
  // Where the functions are looked up; null means the device's own library.
  // The pointer is only read while the pipeline is being made.
  const GpuShaderLibrary* library = nullptr;
  bool blendingEnabled = false;
  GpuBlendFactor sourceRGBBlendFactor = GpuBlendFactor::one;
  GpuBlendFactor destinationRGBBlendFactor = GpuBlendFactor::zero;
  GpuBlendOperation rgbBlendOperation = GpuBlendOperation::add;
  GpuBlendFactor sourceAlphaBlendFactor = GpuBlendFactor::one;
  GpuBlendFactor destinationAlphaBlendFactor = GpuBlendFactor::zero;
  GpuBlendOperation alphaBlendOperation = GpuBlendOperation::add;
  // Inputs fetched per vertex; empty for functions that read records only
  // through twVLoad.
  std::vector<GpuVertexAttribute> vertexAttributes;
  std::string label;
};

// The target of a render pass is either a render-target texture or, when
// `texture` is null, the framebuffer object `framebuffer` (0 for the
// window's own; a QOpenGLWidget passes defaultFramebufferObject()) of
// `drawableWidth` x `drawableHeight` pixels. For a texture the drawable
// size is the texture's when left at 0.
struct GpuRenderPassDescriptor {
  std::shared_ptr<GpuTexture> texture;
  unsigned framebuffer = 0;
  int drawableWidth = 0;
  int drawableHeight = 0;
  GpuLoadAction loadAction = GpuLoadAction::clear;
  std::array<float, 4> clearColor{0, 0, 0, 0};
};

// In pixels of the pass's target, origin at the top left.
struct GpuScissorRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const GpuScissorRect&, const GpuScissorRect&) = default;
};

}  // namespace tw
