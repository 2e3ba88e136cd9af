/*
 * Brings texts to NFC through ICU and compares the resulting bytes, with a shortcut for ASCII that
 * needs neither ICU nor a copy when both sides qualify.
 */
#include "TarnwickCore/Text/TextOrder.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace tw {
namespace {

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string composedText(std::string_view text) {
  if (isAscii(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string out;
  // Without the normalizer the text still goes through UTF-16 and back, but stays uncomposed.
  if (U_FAILURE(status)) {
    u.toUTF8String(out);
    return out;
  }
  icu::UnicodeString composed = nfc->normalize(u, status);
  (U_FAILURE(status) ? u : composed).toUTF8String(out);
  return out;
}

int compareText(std::string_view a, std::string_view b) {
  // UTF-8 byte order is scalar-value order, so composed texts compare as
  // bytes; ASCII is already composed.
  if (isAscii(a) && isAscii(b)) return a.compare(b);
  // If just one side is ASCII, composedText copies it unchanged, so both sides are in the same
  // form.
  return composedText(a).compare(composedText(b));
}

}  // namespace tw
