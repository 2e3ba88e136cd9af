// RecordingGpuDevice: a device that makes no GPU calls and writes down every
// command, for tests of code that encodes frames. Buffers are plain memory
// (contents() works as on the real device); pipelines are checked against
// the library exactly like the real device checks them (missing function,
// wrong stage) but never compiled.
//
// Two views of what was encoded:
//  * calls(): every command in order, including pass begin and end,
//    mipmap generation, commit and wait;
//  * draws(): one entry per draw with the state it was drawn with: the
//    pipeline's function names, each bound index's buffer and offset or
//    copy of bytes, the fragment textures and the scissor.
// Both keep growing until clearRecording().
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/GPU/GpuDevice.hpp"

namespace tw {

// What one buffer index held at a call or draw: a buffer at an offset, or a
// copy of bytes set by value (then `buffer` is null).
struct GpuRecordedBinding {
  std::shared_ptr<GpuBuffer> buffer;
  size_t offset = 0;
  std::vector<uint8_t> bytes;

  bool isBytes() const noexcept { return buffer == nullptr; }
  // The bound data from the binding's start: the bytes, or the buffer's
  // current contents after `offset`.
  const uint8_t* data() const noexcept;
  size_t size() const noexcept;
  // The 32-bit float at byte `byteOffset` of the binding (0 past the end).
  float floatAt(size_t byteOffset) const noexcept;
};

struct GpuRecordedCall {
  enum class Kind {
    beginPass,
    setPipeline,
    setVertexBuffer,
    setVertexBytes,
    setFragmentBuffer,
    setFragmentBytes,
    setFragmentTexture,
    setScissor,
    draw,
    drawIndexed,
    endEncoding,
    generateMipmaps,
    commit,
    waitUntilCompleted,
  };
  Kind kind = Kind::beginPass;
  GpuRenderPassDescriptor pass;                 // beginPass
  std::string vertexFunction, fragmentFunction;  // setPipeline
  int index = 0;                                // set*Buffer/Bytes/Texture
  GpuRecordedBinding binding;                   // set*Buffer/Bytes
  std::shared_ptr<GpuTexture> texture;          // setFragmentTexture, generateMipmaps
  GpuScissorRect scissor;                       // setScissor
  GpuPrimitiveType primitive = GpuPrimitiveType::point;  // draw, drawIndexed
  int vertexStart = 0, vertexCount = 0;         // draw (count = indexCount when indexed)
  int instanceCount = 1, baseInstance = 0;      // draw, drawIndexed
  std::shared_ptr<GpuBuffer> indexBuffer;       // drawIndexed
  size_t indexBufferOffset = 0;                 // drawIndexed
};

struct GpuRecordedDraw {
  std::string vertexFunction, fragmentFunction;  // empty when no pipeline was set
  std::shared_ptr<GpuRenderPipeline> pipeline;
  GpuPrimitiveType primitive = GpuPrimitiveType::point;
  bool indexed = false;
  int vertexStart = 0;
  int vertexCount = 0;  // the index count for an indexed draw
  int instanceCount = 1;
  int baseInstance = 0;
  std::shared_ptr<GpuBuffer> indexBuffer;
  size_t indexBufferOffset = 0;
  std::map<int, GpuRecordedBinding> vertexBindings;
  std::map<int, GpuRecordedBinding> fragmentBindings;
  std::map<int, std::shared_ptr<GpuTexture>> fragmentTextures;
  std::optional<GpuScissorRect> scissor;
  GpuRenderPassDescriptor pass;
  // Position of this draw's pass among all passes begun, from 0.
  int passIndex = 0;
};

class RecordingGpuDevice final : public GpuDevice {
 public:
  explicit RecordingGpuDevice(GpuShaderLibrary library = {});

  std::shared_ptr<GpuBuffer> makeBuffer(size_t length) override;
  using GpuDevice::makeBuffer;
  std::shared_ptr<GpuTexture> makeTexture(const GpuTextureDescriptor& descriptor) override;
  std::shared_ptr<GpuRenderPipeline> makeRenderPipeline(const GpuRenderPipelineDescriptor& descriptor) override;
  std::shared_ptr<GpuCommandBuffer> makeCommandBuffer() override;
  const GpuShaderLibrary& library() const override;
  std::string tierText() const override;
  void releaseIdleMemory() override { ++idleReleases_; }
  // How often the device was told nothing will be drawn for a while.
  int idleReleases() const noexcept { return idleReleases_; }

  // From the `n`th makeBuffer call on (counting from 0, including those
  // already made), answer null; a negative n never fails.
  void failBuffersFrom(int n) { failBuffersFrom_ = n; }
  int buffersMade() const noexcept { return buffersAsked_; }
  const std::vector<std::shared_ptr<GpuRenderPipeline>>& pipelinesMade() const noexcept { return pipelines_; }

  const std::vector<GpuRecordedCall>& calls() const noexcept { return calls_; }
  const std::vector<GpuRecordedDraw>& draws() const noexcept { return draws_; }
  void clearRecording();

 private:
  friend class RecordingCommandBuffer;
  friend class RecordingRenderEncoder;

  GpuShaderLibrary library_;
  int failBuffersFrom_ = -1;
  int buffersAsked_ = 0;
  int passesBegun_ = 0;
  int idleReleases_ = 0;
  std::vector<std::shared_ptr<GpuRenderPipeline>> pipelines_;
  std::vector<GpuRecordedCall> calls_;
  std::vector<GpuRecordedDraw> draws_;
};

}  // namespace tw
