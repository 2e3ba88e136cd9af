/*
 * Checks SHA-256 hashing against known answers, both in one call through sha256Of and piece by
 * piece through Sha256Digest, then checks that a digest gives its result only once. Both routes
 * end in hexOf, so a mismatch prints as readable hex.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "Platform/Sha256Digest.hpp"

namespace tw::platform {
namespace {

std::string hexOf(const Sha256Bytes& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    // High four bits first, the order of the expected strings: 0xe3 gives 'e' (14), then '3'.
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

TEST(Sha256Digest, MatchesTheStandardVectorsWhateverTheUpdateSizes) {
  struct Case {
    std::string input;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  ASSERT_NO_THROW(requireSha256());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 16) + " (" + std::to_string(c.input.size()) + " bytes)");
    const std::optional<Sha256Bytes> whole = sha256Of(c.input);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(hexOf(*whole), c.hex);
    // The same bytes in uneven pieces, empty ones included.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{65536}}) {
      Sha256Digest digest;
      // A zero-length update must leave the state alone. For the empty input it is the only
      // update, as the loop below never runs.
      digest.update(c.input.data(), 0);
      for (size_t at = 0; at < c.input.size(); at += piece) {
        // The last piece is cut to what remains: 1000000 bytes in pieces of 65536 are 15 full ones
        // and a final 16960.
        digest.update(c.input.data() + at, std::min(piece, c.input.size() - at));
      }
      const std::optional<Sha256Bytes> pieces = digest.finish();
      ASSERT_TRUE(pieces.has_value()) << piece;
      EXPECT_EQ(hexOf(*pieces), c.hex) << piece;
    }
  }
}

TEST(Sha256Digest, AnswersOnceAndNothingAfter) {
  // A digest read twice would otherwise describe bytes it never saw.
  Sha256Digest digest;
  digest.update("abc", 3);
  ASSERT_TRUE(digest.finish().has_value());
  digest.update("abc", 3);
  EXPECT_FALSE(digest.finish().has_value());
}

}  // namespace
}  // namespace tw::platform
