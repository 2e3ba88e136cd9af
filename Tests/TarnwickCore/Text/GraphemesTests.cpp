/*
 * Pins how text is counted and cut by user-perceived characters rather than bytes or code points.
 * The first test fixes what counts as one character, and the second checks that prefixes and
 * suffixes of n characters cut at those same boundaries. Both cover plain ASCII, multi-byte and
 * ill-formed input.
 */
#include "TarnwickCore/Text/Graphemes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tw {
namespace {

struct ClusterCase {
  const char* what;
  std::string text;
  size_t count;
};

TEST(Graphemes, CountsUserPerceivedCharacters) {
  // Only CR directly followed by LF joins: a, CR LF, b, CR, c, LF, d make 7. Stray bytes count
  // singly, so a, FF, FE, b make 4, but a sequence cut short counts once as a whole: x and E2 80
  // make 2.
  const std::vector<ClusterCase> cases = {
      {"empty", "", 0},
      {"ASCII", "abc | 12", 8},
      {"CR LF is one, lone CR and LF are one each", "a\r\nb\rc\nd", 7},
      {"CR LF in non-ASCII text", "\u00e9\r\n\u00e9", 3},
      {"three-byte ellipsis and em dash", "\u2026[7 \u2014]", 6},
      {"letter with combining acute", "e\u0301x", 2},
      {"family emoji joined by ZWJ", "\U0001F468\u200D\U0001F469\u200D\U0001F467!", 2},
      {"flag of two regional indicators", "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 2},
      {"Hangul syllable from jamo", "\u1100\u1161\u11A8", 1},
      {"ill-formed bytes each count once", "a\xff\xfe" "b", 4},
      {"truncated sequence", "x\xe2\x80", 2},
  };
  for (const ClusterCase& c : cases) EXPECT_EQ(graphemeCount(c.text), c.count) << c.what;

  // A long text of three-byte characters counts by characters, not bytes.
  std::string wide;
  for (int i = 0; i < 100'000; ++i) wide += "\u20ac";
  EXPECT_EQ(wide.size(), 300'000u);
  EXPECT_EQ(graphemeCount(wide), 100'000u);
}

TEST(Graphemes, CutsAtCharacterBoundariesFromEitherEnd) {
  const std::string text = "a\r\nb\u0301\U0001F469\u200D\U0001F467z";  // a, CRLF, b+mark, family, z
  const std::vector<std::string_view> prefixes = {"", "a", "a\r\n", "a\r\nb\u0301",
                                                  "a\r\nb\u0301\U0001F469\u200D\U0001F467"};
  // The index is the number of characters asked for, so entry 0 is the empty cut.
  for (size_t n = 0; n < prefixes.size(); ++n) EXPECT_EQ(graphemePrefix(text, n), prefixes[n]) << n;
  const std::vector<std::string_view> suffixes = {"", "z", "\U0001F469\u200D\U0001F467z",
                                                  "b\u0301\U0001F469\u200D\U0001F467z"};
  for (size_t n = 0; n < suffixes.size(); ++n) EXPECT_EQ(graphemeSuffix(text, n), suffixes[n]) << n;
  // Four of the five characters leave out just the leading a, and the cut falls before CR, not
  // between CR and LF.
  EXPECT_EQ(graphemeSuffix(text, 4), "\r\nb\u0301\U0001F469\u200D\U0001F467z");
  // Asking for more than the five characters there are gives the whole text.
  for (size_t n : {size_t{6}, size_t{7}, size_t{1000}}) {
    EXPECT_EQ(graphemePrefix(text, n), text) << n;
    EXPECT_EQ(graphemeSuffix(text, n), text) << n;
  }

  // The ASCII path keeps CR LF whole at both ends, too.
  EXPECT_EQ(graphemePrefix("ab\r\ncd", 3), "ab\r\n");
  EXPECT_EQ(graphemeSuffix("ab\r\ncd", 3), "\r\ncd");
  EXPECT_EQ(graphemePrefix("", 3), "");
  EXPECT_EQ(graphemeSuffix("", 0), "");

  // Ill-formed bytes are cut between whole bytes, never inside a character.
  EXPECT_EQ(graphemePrefix("\u00e9\xff\u00e9", 2), "\u00e9\xff");
  EXPECT_EQ(graphemeSuffix("\u00e9\xff\u00e9", 2), "\xff\u00e9");
}

}  // namespace
}  // namespace tw
