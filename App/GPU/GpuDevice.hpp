// GpuDevice: makes the GPU objects of the scene renderers, in the shape of a
// Metal device with its command queue folded in.
//
// makeBuffer and makeTexture answer null when the object cannot be made
// (zero or oversized length, zero or oversized size), like Metal's nil, so
// callers report their own allocation error. makeRenderPipeline looks the
// two functions up in the descriptor's library (the device's own when it
// names none) and throws GpuError when one is missing, has the wrong stage
// or does not compile or link. Everything runs on the thread that owns the
// device (for GlGpuDevice, with its context current).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "App/GPU/GpuCommandBuffer.hpp"
#include "App/GPU/GpuResources.hpp"
#include "App/GPU/GpuShaderLibrary.hpp"
#include "App/GPU/GpuTypes.hpp"

namespace tw {

class GpuDevice {
 public:
  virtual ~GpuDevice() = default;

  virtual std::shared_ptr<GpuBuffer> makeBuffer(size_t length) = 0;
  // A buffer holding a copy of `length` bytes from `bytes`.
  std::shared_ptr<GpuBuffer> makeBuffer(const void* bytes, size_t length);

  virtual std::shared_ptr<GpuTexture> makeTexture(const GpuTextureDescriptor& descriptor) = 0;
  virtual std::shared_ptr<GpuRenderPipeline> makeRenderPipeline(const GpuRenderPipelineDescriptor& descriptor) = 0;
  virtual std::shared_ptr<GpuCommandBuffer> makeCommandBuffer() = 0;

  // The library the device was made with.
  virtual const GpuShaderLibrary& library() const = 0;
  // What the device runs on, for the diagnostics line (renderer, version).
  virtual std::string tierText() const = 0;

  // Nothing will be drawn for a while: what the driver keeps from the last
  // frames only to reuse it for the next ones may go. Does nothing by
  // default.
  virtual void releaseIdleMemory();
};

}  // namespace tw
