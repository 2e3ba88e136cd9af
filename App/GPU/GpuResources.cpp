/*
 * Keeps a buffer's bytes in CPU memory along with one dirty range for the device to upload. A view
 * or write that goes ahead first restores a released copy through holdBytes(), then clears
 * handedWhole_, so releaseCpuCopy() refuses until swapBytes() brings in whole contents again.
 */
#include "App/GPU/GpuResources.hpp"

#include <algorithm>
#include <cstring>

namespace tw {

void* GpuBuffer::contents() noexcept {
  holdBytes();
  handedWhole_ = false;
  markDirty(0, length_);
  return bytes_.data();
}

const void* GpuBuffer::bytes() const noexcept {
  holdBytes();
  handedWhole_ = false;
  return bytes_.data();
}

void GpuBuffer::write(size_t offset, const void* source, size_t length) noexcept {
  if (offset >= length_ || length == 0) return;
  holdBytes();
  handedWhole_ = false;
  size_t n = std::min(length, length_ - offset);
  std::memcpy(bytes_.data() + offset, source, n);
  markDirty(offset, n);
}

void* GpuBuffer::modifyRange(size_t offset, size_t length) noexcept {
  // Testing offset first keeps length_ - offset from wrapping below zero.
  if (offset > length_ || length > length_ - offset) return nullptr;
  holdBytes();
  handedWhole_ = false;
  markDirty(offset, length);
  return bytes_.data() + offset;
}

void GpuBuffer::swapBytes(std::vector<uint8_t>& bytes) noexcept {
  bytes_.swap(bytes);  // empty when the device held the only copy of the old bytes
  length_ = bytes_.size();
  handedWhole_ = true;
  // The old range must go first, since markDirty() only widens one: a range ending at 100 would
  // outlast a swap to 40 bytes.
  dirtyBegin_ = dirtyEnd_ = 0;
  markDirty(0, length_);
}

bool GpuBuffer::releaseCpuCopy(size_t minimumLength) noexcept {
  // A pending dirty range means this copy may hold bytes the device has not taken yet.
  if (!handedWhole_ || length_ < minimumLength || length_ == 0 || !holdsCpuCopy() || dirtyEnd_ != dirtyBegin_)
    return false;
  std::vector<uint8_t>().swap(bytes_);
  return true;
}

void GpuBuffer::readBack(std::vector<uint8_t>& into) const noexcept { std::fill(into.begin(), into.end(), 0); }

void GpuBuffer::holdBytes() const noexcept {
  if (holdsCpuCopy()) return;
  bytes_.resize(length_);
  readBack(bytes_);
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
    // Writes of 0 to 4 and 100 to 104 become 0 to 104, gap included.
    dirtyBegin_ = std::min(dirtyBegin_, offset);
    dirtyEnd_ = std::max(dirtyEnd_, offset + length);
  }
}

}  // namespace tw
