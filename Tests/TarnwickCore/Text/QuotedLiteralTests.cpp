#include "TarnwickCore/Text/QuotedLiteral.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tw {
namespace {

TEST(QuotedLiteral, EscapesQuotesBackslashesAndControlCharacters) {
  const struct {
    // A std::string, so that the case with an embedded NUL keeps all 5 of its bytes.
    std::string text;
    const char* literal;
  } cases[] = {
      {"", R"("")"},
      {"/Users/a b", R"("/Users/a b")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"a\tb\nc\rd", R"("a\tb\nc\rd")"},
      {std::string("nul\0x", 5), R"("nul\0x")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"caf\xC3\xA9 it's", "\"caf\xC3\xA9 it's\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quotedLiteral(c.text), c.literal) << c.literal;
}

}  // namespace
}  // namespace tw
