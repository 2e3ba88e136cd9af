#include "TarnwickCore/Text/RandomUUID.hpp"

#include <array>
#include <random>

#include "Platform/SecureRandom.hpp"

namespace tw {

std::string randomUUIDString() {
  std::array<unsigned char, 16> bytes{};
  if (!platform::fillSecureRandom(bytes.data(), bytes.size())) {
    // The kernel refused getrandom; the random device reads its pool by other means.
    std::random_device device;
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace tw
