// The objects a device makes: buffers, textures and render pipelines.
//
// GpuBuffer behaves like Metal's shared storage: the CPU reads and writes
// `contents()` at any time, and a draw sees what the CPU wrote before the
// draw was encoded. Writes are tracked as one dirty range that the device
// uploads when a draw reads the buffer: `contents()` marks the whole
// buffer, `write()` and `modifyRange()` only the bytes they touch, so a
// large buffer written in small sections each frame uploads only those.
// Writing a buffer that an already encoded draw reads is the caller's
// race, as in Metal (hence the three rotating slots of per-frame data).
//
// A buffer handed its bytes whole (swapBytes(), or made from bytes) holds
// data no one writes piecewise, such as a scene's grains: once the
// device's own storage holds all of it, a device may let go of the CPU
// copy so the bytes are not kept twice. Every CPU view still works: the
// first one after that reads the bytes back from the device.
//
// Objects are used on the thread that owns the device only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "App/GPU/GpuTypes.hpp"

namespace tw {

class GpuBuffer {
 public:
  virtual ~GpuBuffer() = default;
  GpuBuffer(const GpuBuffer&) = delete;
  GpuBuffer& operator=(const GpuBuffer&) = delete;

  size_t length() const noexcept { return length_; }

  // Writable view of all bytes; marks the whole buffer for upload.
  void* contents() noexcept;
  // Read-only view; marks nothing.
  const void* bytes() const noexcept;

  // Copies `length` bytes to `offset` and marks just them; bytes beyond
  // the end of the buffer are dropped.
  void write(size_t offset, const void* source, size_t length) noexcept;
  // Writable view of [offset, offset + length), marked for upload; null
  // when the range does not fit.
  void* modifyRange(size_t offset, size_t length) noexcept;
  // Exchanges the whole contents with `bytes` and marks them all for
  // upload. The bytes may have been made and filled on any thread, so the
  // pages of a large buffer are first touched there and the old ones can be
  // let go there. The length becomes that of `bytes`; at the next draw the
  // device may give the buffer new storage for it (GL does when the length
  // grew or fell below half its storage). When the device
  // had let go of the CPU copy, `bytes` comes back empty: the old bytes
  // are not read back just to be thrown away.
  void swapBytes(std::vector<uint8_t>& bytes) noexcept;

  // Whether the bytes are in CPU memory now (false once the device let go
  // of its copy, until a CPU view reads them back).
  bool holdsCpuCopy() const noexcept { return bytes_.size() == length_; }

  // The range written since the last take, as (offset, length), and clean
  // again; length 0 when nothing was written. For devices.
  std::pair<size_t, size_t> takeDirtyRange() noexcept;

 protected:
  explicit GpuBuffer(size_t length) : bytes_(length), length_(length) {}

  // For devices, once their storage holds every byte: lets go of the CPU
  // copy when the bytes came whole and nothing was written since, and the
  // buffer is at least `minimumLength` long. Answers whether it did.
  bool releaseCpuCopy(size_t minimumLength) noexcept;
  // Fills `into` (length() bytes) from the device's storage; called by the
  // first CPU view after releaseCpuCopy(). A device that never releases
  // need not answer.
  virtual void readBack(std::vector<uint8_t>& into) const noexcept;
  // The CPU copy as it is, for a device's upload; asks for nothing back and
  // keeps the buffer releasable. Valid while holdsCpuCopy().
  const uint8_t* cpuCopy() const noexcept { return bytes_.data(); }

 private:
  friend class GpuDevice;  // marks the buffers it makes from bytes as handed whole

  void markDirty(size_t offset, size_t length) noexcept;
  // Brings the bytes back to CPU memory when the device let go of them.
  void holdBytes() const noexcept;

  mutable std::vector<uint8_t> bytes_;  // empty while the device holds the only copy
  size_t length_ = 0;
  size_t dirtyBegin_ = 0;
  size_t dirtyEnd_ = 0;
  // The bytes came whole (swapped in, or the device made the buffer from
  // them) and no CPU view has been asked for since: a buffer the CPU reads
  // or writes keeps its copy from then on.
  mutable bool handedWhole_ = false;
};

class GpuTexture {
 public:
  virtual ~GpuTexture() = default;
  GpuTexture(const GpuTexture&) = delete;
  GpuTexture& operator=(const GpuTexture&) = delete;

  int width() const noexcept { return descriptor_.width; }
  int height() const noexcept { return descriptor_.height; }
  bool mipmapped() const noexcept { return descriptor_.mipmapped; }
  bool renderTarget() const noexcept { return descriptor_.renderTarget; }
  const GpuTextureDescriptor& descriptor() const noexcept { return descriptor_; }

 protected:
  explicit GpuTexture(const GpuTextureDescriptor& descriptor) : descriptor_(descriptor) {}

 private:
  GpuTextureDescriptor descriptor_;
};

class GpuRenderPipeline {
 public:
  virtual ~GpuRenderPipeline() = default;
  GpuRenderPipeline(const GpuRenderPipeline&) = delete;
  GpuRenderPipeline& operator=(const GpuRenderPipeline&) = delete;

  // The descriptor it was made from; its library pointer is cleared.
  const GpuRenderPipelineDescriptor& descriptor() const noexcept { return descriptor_; }
  const std::string& vertexFunction() const noexcept { return descriptor_.vertexFunction; }
  const std::string& fragmentFunction() const noexcept { return descriptor_.fragmentFunction; }

 protected:
  explicit GpuRenderPipeline(GpuRenderPipelineDescriptor descriptor) : descriptor_(std::move(descriptor)) {
    descriptor_.library = nullptr;
  }

 private:
  GpuRenderPipelineDescriptor descriptor_;
};

}  // namespace tw
