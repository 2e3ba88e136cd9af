// GpuCommandBuffer and GpuRenderEncoder: Metal's command buffer and render
// command encoder over an immediate-mode API.
//
// A render encoder opens one pass on its target (clearing it or keeping
// what is there), sets the viewport to the pass's drawable size, and turns
// every draw into GPU work at once; bindings (pipeline, buffers, bytes,
// textures, scissor) persist across draws and pipeline changes until
// endEncoding(), as in Metal. Bytes given to setVertexBytes or
// setFragmentBytes are copied at the call. One encoder is open at a time
// per device; end it before making the next or generating mipmaps.
//
// commit() hands the work to the GPU and marks its end with a fence;
// waitUntilCompleted() blocks until the GPU has passed it; completed
// handlers run on the owning thread, from waitUntilCompleted() or from
// the first isCompleted() that sees the work done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "App/GPU/GpuResources.hpp"
#include "App/GPU/GpuTypes.hpp"

namespace tw {

class GpuRenderEncoder {
 public:
  virtual ~GpuRenderEncoder() = default;

  virtual void setRenderPipeline(const std::shared_ptr<GpuRenderPipeline>& pipeline) = 0;
  virtual void setVertexBuffer(const std::shared_ptr<GpuBuffer>& buffer, size_t offset, int index) = 0;
  virtual void setVertexBytes(const void* bytes, size_t length, int index) = 0;
  virtual void setFragmentBuffer(const std::shared_ptr<GpuBuffer>& buffer, size_t offset, int index) = 0;
  virtual void setFragmentBytes(const void* bytes, size_t length, int index) = 0;
  virtual void setFragmentTexture(const std::shared_ptr<GpuTexture>& texture, int index) = 0;
  // Pixels of the target, origin at the top left; clipped to the target.
  virtual void setScissorRect(const GpuScissorRect& rect) = 0;

  virtual void drawPrimitives(GpuPrimitiveType type, int vertexStart, int vertexCount, int instanceCount = 1,
                              int baseInstance = 0) = 0;
  // Indices are 16-bit unsigned integers read from `indexBuffer` starting
  // at byte `indexBufferOffset` (even).
  virtual void drawIndexedPrimitives(GpuPrimitiveType type, int indexCount,
                                     const std::shared_ptr<GpuBuffer>& indexBuffer, size_t indexBufferOffset,
                                     int instanceCount = 1) = 0;
  virtual void endEncoding() = 0;
};

class GpuCommandBuffer {
 public:
  virtual ~GpuCommandBuffer() = default;

  virtual std::unique_ptr<GpuRenderEncoder> makeRenderEncoder(const GpuRenderPassDescriptor& pass) = 0;
  // Fills the mip chain of a mipmapped texture from its level 0 (the blit
  // step of Metal); does nothing for other textures.
  virtual void generateMipmaps(const std::shared_ptr<GpuTexture>& texture) = 0;
  virtual void addCompletedHandler(std::function<void()> handler) = 0;
  virtual void commit() = 0;
  virtual void waitUntilCompleted() = 0;
  // True once the committed work is done (runs pending handlers then).
  virtual bool isCompleted() = 0;
};

// Caps the frames the GPU may still be working on: before encoding a frame
// call waitForSlot(), after committing it call committed(). With the cap
// reached, waitForSlot() waits for the oldest frame to complete.
class GpuFramesInFlight {
 public:
  explicit GpuFramesInFlight(int maxFrames = 3) : maxFrames_(maxFrames < 1 ? 1 : maxFrames) {}

  void waitForSlot();
  void committed(std::shared_ptr<GpuCommandBuffer> commandBuffer);
  int inFlight();

 private:
  void dropCompleted();

  int maxFrames_;
  std::deque<std::shared_ptr<GpuCommandBuffer>> frames_;
};

}  // namespace tw
