/*
 * Checks collation keys for equality and order while ICU's default locale is set to several values
 * in turn. Each test builds its CaselessCollation inside the callback, after the switch, so the
 * locale under test is in force from construction on. That default is shared by the whole process,
 * which is why it is put back afterwards.
 */
#include "TarnwickCore/Text/CaselessCollation.hpp"

#include <unicode/locid.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tw {
namespace {

// Runs the body with ICU's default locale set to `name`, then restores it.
template <typename Body>
void withDefaultLocale(const char* name, Body&& body) {
  const icu::Locale saved = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale(name), status);
  // A failed switch returns from this helper only: the body is skipped and the calling test goes
  // on.
  ASSERT_TRUE(U_SUCCESS(status));
  body();
  icu::Locale::setDefault(saved, status);
}

TEST(CaselessCollation, JoinsCaseVariantsButKeepsAccentsApartInEveryLocale) {
  for (const char* locale : {"en_US_POSIX", "", "en_US", "de_DE", "fr_FR"}) {
    withDefaultLocale(locale, [&] {
      const CaselessCollation collation;
      const std::string foo = collation.sortKey("foo");
      EXPECT_EQ(collation.sortKey("Foo"), foo) << locale;
      EXPECT_EQ(collation.sortKey("FOO"), foo) << locale;
      EXPECT_NE(collation.sortKey("foo "), foo) << locale;
      EXPECT_NE(collation.sortKey("f-oo"), foo) << locale;
      EXPECT_NE(collation.sortKey("caf\xC3\xA9"), collation.sortKey("cafe")) << locale;
      // Differs in case as well as in form: U+00E9 against e followed by U+0301.
      EXPECT_EQ(collation.sortKey("Caf\xC3\xA9"), collation.sortKey("cafe\xCC\x81")) << locale << ": composed or not";
    });
  }
}

TEST(CaselessCollation, KeysSortAsTheLanguageDoes) {
  withDefaultLocale("en_US", [] {
    const CaselessCollation collation;
    // The literal is split because the c of "clair" would otherwise be read as a further hex
    // digit.
    std::vector<std::string> names = {"cherry", "Banana", "apple", "\xC3\x89" "clair", "Zebra"};
    // Compares keys bytewise. The names compared that way themselves would put "Zebra" before
    // "apple" and the accented name last.
    std::sort(names.begin(), names.end(),
              [&](const std::string& a, const std::string& b) { return collation.sortKey(a) < collation.sortKey(b); });
    EXPECT_EQ(names, (std::vector<std::string>{"apple", "Banana", "cherry", "\xC3\x89" "clair", "Zebra"}));
  });
}

}  // namespace
}  // namespace tw
