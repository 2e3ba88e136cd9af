/*
 * Turns names into ICU sort keys whose bytes can be compared directly. The constructor settles on
 * one collator, the default locale's or else the root's, and every sortKey() call uses it. If
 * neither could be made, the pointer stays null and keys are lower-cased composed text.
 */
#include "TarnwickCore/Text/CaselessCollation.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "TarnwickCore/Text/TextCase.hpp"
#include "TarnwickCore/Text/TextOrder.hpp"

namespace tw {

struct CaselessCollation::Collator {
  std::unique_ptr<icu::Collator> icu;
};

namespace {

std::unique_ptr<icu::Collator> makeCollator(const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status)) return nullptr;
  collator->setStrength(icu::Collator::SECONDARY);
  // Composed and decomposed spellings of one name are one name.
  collator->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
  if (U_FAILURE(status)) return nullptr;
  return collator;
}

}  // namespace

CaselessCollation::CaselessCollation() : collator_(std::make_unique<Collator>()) {
  const icu::Locale& preferred = icu::Locale::getDefault();
  const bool posix = std::string_view(preferred.getVariant()) == "POSIX" || *preferred.getLanguage() == '\0';
  if (!posix) collator_->icu = makeCollator(preferred);
  // Serves both the skipped POSIX case and a preferred locale whose collator could not be made.
  if (!collator_->icu) collator_->icu = makeCollator(icu::Locale::getRoot());
}

CaselessCollation::~CaselessCollation() = default;

std::string CaselessCollation::sortKey(std::string_view name) const {
  if (!collator_->icu) return lowercasedText(composedText(name));
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  // A first guess that spares short names a second call. getSortKey returns the full length needed
  // even when the buffer is too small: for 80, the buffer grows to 80, the next pass fits, and 79
  // bytes remain without the terminator.
  std::string key(64, '\0');
  for (;;) {
    const int32_t needed =
        collator_->icu->getSortKey(text, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
    if (needed <= 0) return lowercasedText(composedText(name));
    if (static_cast<size_t>(needed) <= key.size()) {
      key.resize(static_cast<size_t>(needed) - 1);  // ICU ends every key with a zero byte
      return key;
    }
    key.resize(static_cast<size_t>(needed));
  }
}

}  // namespace tw
