/*
 * Checks the text encodings and random values that OpenAIOAuth and XAIOAuth sign-ins depend on:
 * base64, form and query escaping, percent decoding, UTF-8 checks and the PKCE verifier with its
 * challenge. The functions are called directly, with no server or stored state, and most
 * expectations are tables of input and exact output. Decoders are expected to report bad input as
 * an absent value, which keeps it apart from input that decodes to an empty string. Random values
 * can't be compared with fixed text, so their length, alphabet and distinctness are checked
 * instead.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "TarnwickCore/Accounts/OAuthEncoding.hpp"
#include "TarnwickCore/Accounts/OpenAIOAuth.hpp"
#include "TarnwickCore/Accounts/XAIOAuth.hpp"

namespace tw {
namespace {

// True for an empty text too, since nothing in it can fall outside the alphabet; the length checks
// beside each use rule that case out.
bool onlyFrom(const std::string& text, const std::string& alphabet) {
  return text.find_first_not_of(alphabet) == std::string::npos;
}

// Has no "=", so a padded value fails the check.
const std::string kBase64URLAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

TEST(OAuthEncoding, PKCEValuesHaveTheirLengthsAlphabetsAndTheStandardChallenge) {
  // RFC 7636, appendix B.
  const std::string rfcVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  // The challenge is the unpadded base64url form of a SHA-256 digest, so both clients must give
  // the same 43 characters for one verifier.
  EXPECT_EQ(OpenAIOAuth::codeChallenge(rfcVerifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(XAIOAuth::codeChallenge(rfcVerifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

  // Kept outside the loop, so the 100 values (20 rounds of five) are compared across rounds and
  // across kinds.
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string openAIVerifier = OpenAIOAuth::makeCodeVerifier();
    const std::string openAIState = OpenAIOAuth::makeState();
    const std::string xaiVerifier = XAIOAuth::makeCodeVerifier();
    const std::string xaiState = XAIOAuth::makeState();
    const std::string xaiNonce = XAIOAuth::makeNonce();
    // Unpadded base64 needs a character for each 6 bits: 64 bytes are 512 bits and give 86
    // characters, 32 bytes give 43 and 48 bytes give 64. PKCE allows verifiers of 43 to 128
    // characters, so both fit.
    EXPECT_EQ(openAIVerifier.size(), 86u);
    EXPECT_EQ(openAIState.size(), 43u);
    EXPECT_EQ(xaiVerifier.size(), 64u);
    EXPECT_EQ(xaiState.size(), 48u);
    EXPECT_EQ(xaiNonce.size(), 48u);
    EXPECT_TRUE(onlyFrom(openAIVerifier + openAIState + xaiVerifier, kBase64URLAlphabet));
    // These two are lowercase hex, unlike the values above: 48 digits carry 24 bytes.
    EXPECT_TRUE(onlyFrom(xaiState + xaiNonce, "0123456789abcdef"));
    EXPECT_EQ(OpenAIOAuth::codeChallenge(openAIVerifier).size(), 43u);
    EXPECT_TRUE(onlyFrom(OpenAIOAuth::codeChallenge(openAIVerifier), kBase64URLAlphabet));
    for (const std::string& value : {openAIVerifier, openAIState, xaiVerifier, xaiState, xaiNonce}) {
      EXPECT_TRUE(seen.insert(value).second) << "drawn twice: " << value;
    }
  }
}

TEST(OAuthEncoding, RandomBytesFallBackWhenTheSecureSourceFails) {
  // Fills the buffer with zeros and reports failure, so a caller that ignored the result would
  // hand out a predictable value.
  const auto failing = [](unsigned char* bytes, size_t count) noexcept {
    for (size_t i = 0; i < count; ++i) bytes[i] = 0;
    return false;
  };
  const std::string a = OAuthEncoding::randomBytes(64, failing);
  const std::string b = OAuthEncoding::randomBytes(64, failing);
  ASSERT_EQ(a.size(), 64u);
  EXPECT_NE(a, std::string(64, '\0')) << "the zeros of the failed source were kept";
  // A fallback that started from the same fixed state on each call would pass the zero check but
  // fail here.
  EXPECT_NE(a, b);
  EXPECT_EQ(OAuthEncoding::randomBytes(0, failing), "");
  // 48 is a multiple of 3, so the 64 characters come out without any padding to strip.
  EXPECT_EQ(OAuthEncoding::base64URL(OAuthEncoding::randomBytes(48, failing)).size(), 64u);
}

TEST(OAuthEncoding, Base64BothWays) {
  struct Case {
    std::string bytes;
    std::string url;       // unpadded, URL alphabet
    std::string standard;  // padded, standard alphabet
  };
  // The lengths cover each remainder modulo 3: one byte over gives two characters, two bytes give
  // three. fb ff bf splits into the 6-bit values 62, 63, 62, 63, the two symbols on which the
  // alphabets differ. The last entry passes its length because the string would otherwise end at
  // the leading zero byte.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg", "Zg=="},
      {"fo", "Zm8", "Zm8="},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg", "Zm9vYg=="},
      {std::string("\xfb\xff\xbf", 3), "-_-_", "+/+/"},
      {std::string("\0\xff", 2), "AP8", "AP8="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OAuthEncoding::base64URL(c.bytes), c.url) << c.standard;
    EXPECT_EQ(OAuthEncoding::base64Decoded(c.standard), c.bytes) << c.standard;
  }
  // In order: padding missing, a foreign character, one symbol (6 bits, less than a byte), a
  // symbol of the URL alphabet, data after padding, and padding alone.
  for (const std::string bad : {"Zm9", "Zm9v!A==", "Z===", "Zm-v", "Zg=A", "====="}) {
    EXPECT_EQ(OAuthEncoding::base64Decoded(bad), std::nullopt) << bad;
  }
}

TEST(OAuthEncoding, FormAndQueryEncodingKeepOrderAndEscapeWhatTheyMust) {
  // A space becomes %20 and not "+", so a real plus has to be escaped as %2B.
  EXPECT_EQ(OAuthEncoding::formURLEncoded({{"a b", "x+y/z="}}), "a%20b=x%2By%2Fz%3D");
  // Pairs stay in the order given, not sorted by name, and an empty value keeps its "=".
  EXPECT_EQ(OAuthEncoding::formURLEncoded({{"z", "1"}, {"a", "2"}, {"m", ""}}), "z=1&a=2&m=");
  EXPECT_EQ(OAuthEncoding::formURLEncoded({{"k", "-._~AZaz09 :&?#%\xc3\xa9"}}), "k=-._~AZaz09%20%3A%26%3F%23%25%C3%A9");
  EXPECT_EQ(OAuthEncoding::formURLEncoded({}), "");

  // Unlike the form encoder, this one leaves ":", "/" and "?" as they are, but still escapes what
  // would split a pair or end the query.
  EXPECT_EQ(OAuthEncoding::queryEncoded({{"scope", "openid grok-cli:access"}, {"uri", "http://127.0.0.1:1/cb?x"}}),
            "scope=openid%20grok-cli:access&uri=http://127.0.0.1:1/cb?x");
  EXPECT_EQ(OAuthEncoding::queryEncoded({{"v", "a&b=c+d#e%f\xc3\xa9"}}), "v=a%26b%3Dc%2Bd%23e%25f%C3%A9");
}

TEST(OAuthEncoding, PercentDecodingAndUTF8Checks) {
  EXPECT_EQ(OAuthEncoding::percentDecoded("User%20cancelled"), "User cancelled");
  // A plus stays a plus, matching encoders that write a space as %20.
  EXPECT_EQ(OAuthEncoding::percentDecoded("a+b"), "a+b");
  EXPECT_EQ(OAuthEncoding::percentDecoded("%C3%a9"), "\xc3\xa9");
  // The last two are well-formed escapes, but the bytes they give are not UTF-8, so they are
  // refused as well.
  for (const std::string bad : {"%zz", "%4", "%", "a%2", "%FF", "%C3"}) {
    EXPECT_EQ(OAuthEncoding::percentDecoded(bad), std::nullopt) << bad;
  }

  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xe2\x80\x94", true},       // em dash
      {"\xf0\x9f\x98\x80", true},   // U+1F600
      {"\xc0\xaf", false},          // overlong "/"
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xe2\x80", false},          // cut short
      {"\x80", false},              // stray continuation
  };
  for (const Case& c : cases) EXPECT_EQ(OAuthEncoding::isValidUTF8(c.text), c.valid) << c.text;

  // The limit counts bytes and backs up to the last whole character. With 7, the second dash
  // (bytes 5 to 7) would lose its last byte, so 5 bytes remain; with 4, the first dash is cut and
  // only "ab" is left.
  const std::string dashes = "ab\xe2\x80\x94\xe2\x80\x94";  // 2 + 3 + 3 bytes
  EXPECT_EQ(OAuthEncoding::utf8Prefix(dashes, 8), dashes);
  EXPECT_EQ(OAuthEncoding::utf8Prefix(dashes, 7), "ab\xe2\x80\x94");
  EXPECT_EQ(OAuthEncoding::utf8Prefix(dashes, 5), "ab\xe2\x80\x94");
  EXPECT_EQ(OAuthEncoding::utf8Prefix(dashes, 4), "ab");
  EXPECT_EQ(OAuthEncoding::utf8Prefix(dashes, 0), "");
}

}  // namespace
}  // namespace tw
