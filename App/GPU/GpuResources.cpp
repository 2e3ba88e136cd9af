#include "App/GPU/GpuResources.hpp"

#include <algorithm>
#include <cstring>

namespace tw {

void GpuBuffer::write(size_t offset, const void* source, size_t length) noexcept {
  if (offset >= bytes_.size() || length == 0) return;
  size_t n = std::min(length, bytes_.size() - offset);
  std::memcpy(bytes_.data() + offset, source, n);
  markDirty(offset, n);
}

void* GpuBuffer::modifyRange(size_t offset, size_t length) noexcept {
  if (offset > bytes_.size() || length > bytes_.size() - offset) return nullptr;
  markDirty(offset, length);
  return bytes_.data() + offset;
}

void GpuBuffer::swapBytes(std::vector<uint8_t>& bytes) noexcept {
  bytes_.swap(bytes);
  dirtyBegin_ = dirtyEnd_ = 0;
  markDirty(0, bytes_.size());
}

std::pair<size_t, size_t> GpuBuffer::takeDirtyRange() noexcept {
  std::pair<size_t, size_t> range{dirtyBegin_, dirtyEnd_ - dirtyBegin_};
  dirtyBegin_ = dirtyEnd_ = 0;
  return range;
}

void GpuBuffer::markDirty(size_t offset, size_t length) noexcept {
  if (length == 0) return;
  if (dirtyEnd_ == dirtyBegin_) {
    dirtyBegin_ = offset;
    dirtyEnd_ = offset + length;
  } else {
    dirtyBegin_ = std::min(dirtyBegin_, offset);
    dirtyEnd_ = std::max(dirtyEnd_, offset + length);
  }
}

}  // namespace tw
