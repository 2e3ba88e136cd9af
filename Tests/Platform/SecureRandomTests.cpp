#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "Platform/SecureRandom.hpp"

namespace tw::platform {
namespace {

TEST(SecureRandom, FillsEveryByteOfLargeAndEmptyBuffers) {
  // Two 1 MiB draws (beyond one getrandom call's guaranteed size) agree in
  // about 1/256 of their bytes; a short fill would leave zeros behind.
  std::vector<unsigned char> a(1 << 20, 0), b(1 << 20, 0);
  ASSERT_TRUE(fillSecureRandom(a.data(), a.size()));
  ASSERT_TRUE(fillSecureRandom(b.data(), b.size()));
  size_t same = 0, zeros = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    same += a[i] == b[i];
    zeros += a[i] == 0;
  }
  EXPECT_LT(same, a.size() / 128);
  EXPECT_LT(zeros, a.size() / 128);
  EXPECT_TRUE(fillSecureRandom(nullptr, 0));
}

}  // namespace
}  // namespace tw::platform
