#include "App/GPU/GpuDevice.hpp"

namespace tw {

std::shared_ptr<GpuBuffer> GpuDevice::makeBuffer(const void* bytes, size_t length) {
  auto buffer = makeBuffer(length);
  if (buffer && length > 0) {
    buffer->write(0, bytes, length);
    buffer->handedWhole_ = true;  // made whole: no CPU view has been asked for
  }
  return buffer;
}

void GpuDevice::releaseIdleMemory() {}

}  // namespace tw
