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
#include <cstdint>
#include <memory>
#include <string>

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
