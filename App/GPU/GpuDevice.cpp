#include "App/GPU/GpuDevice.hpp"

namespace tw {

std::shared_ptr<GpuBuffer> GpuDevice::makeBuffer(const void* bytes, size_t length) {
  auto buffer = makeBuffer(length);
  if (buffer && length > 0) buffer->write(0, bytes, length);
  return buffer;
}

}  // namespace tw
