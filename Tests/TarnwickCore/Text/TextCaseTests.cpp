#include "TarnwickCore/Text/TextCase.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(LowercasedText, AsciiAndFullUnicode) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"PhotosLibrary", "photoslibrary"},
      {"JP\xC3\x89G", "jp\xC3\xA9g"},              // É -> é
      {"\xC4\xB0", "i\xCC\x87"},                    // İ -> i + combining dot (full mapping)
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},     // ΣΑ -> σα
  };
  for (const auto& c : cases) EXPECT_EQ(lowercasedText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tw
