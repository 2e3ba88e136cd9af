/*
 * Shortens media names to a title and an optional episode tag. condenseForDisplay() strips a known
 * package extension and passes the rest to condense(), which cuts at the earliest marker, episode
 * or year, tidies the text before the cut and appends the tag. Without a marker, or with no title
 * left, condense() returns its input unchanged. The compiled patterns are the one piece of shared
 * state, built on first use and only read afterwards.
 */
#include "TarnwickCore/Present/MediaName.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>

#include "TarnwickCore/Text/TextCase.hpp"

namespace tw {
namespace {

// Release and quality markers, in extended mode: blanks and "#" comments are
// not part of the pattern. Most alternatives have no boundary after them, so a
// word that merely begins with a marker word counts as one.
constexpr std::array<const char*, 19> kMarkerLines = {
      R"re((?xi))re",
      R"re((?<![\w]))re",
      R"re((?:)re",
      R"re(    \d{3,4}p                                    # 720p 1080p 2160p)re",
      R"re(  | [48]k)re",
      R"re(  | web[-\s._]?(?:dl|rip)? (?![\w])             # WEB, WEB-DL, WEBRip)re",
      R"re(  | blu[-\s._]?ray | b[dr]rip | bdremux | remux)re",
      R"re(  | hdtv | dvdrip | dvdscr | camrip | hdcam | telesync)re",
      R"re(  | amzn | nf | hulu | dsnp | hmax | atvp | ma(?=[\s._-]+web) # studio tags before WEB)re",
      R"re(  | x26[45] | h[\s._-]?26[45] | hevc | avc | av1 | xvid | divx)re",
      R"re(  | ddp?[\s._-]?\d(?:[\s._-]\d)?                # DD5 1, DDP2 0)re",
      R"re(  | aac(?:2[\s._-]?0)? | ac3 | eac3 | dts(?:[-\s._]?(?:hd|x))? | truehd | atmos | flac | opus(?![\w]))re",
      R"re(  | hdr10\+? | hdr | dv(?![\w]) | dovi | dolby[\s._-]?vision)re",
      R"re(  | proper | repack | extended | uncut | unrated | remastered)re",
      R"re(  | limited | internal | complete | multi | dual[\s._-]?audio)re",
      R"re(  | imax | esubs? | msubs? | subbed | dubbed)re",
      R"re(  | s\d{1,2}[\s._]?e\d{1,3}(?![\w])             # S03E07 (also the TV signal))re",
      R"re(  | season[\s._-]+\d{1,2} | \d{1,2}x\d{2}(?![\w]))re",
      R"re())re",
};

// Group 1 is the season and group 2 the episode. condense() reads them by number from whichever
// episode pattern matched, so both patterns must keep this order.
constexpr const char* kEpisode = R"re((?i)(?<![\w])s(\d{1,2})[\s._]?e(\d{1,3})(?![\w]))re";
constexpr const char* kAltEpisode = R"re((?i)(?<![\w])(\d{1,2})x(\d{2})(?![\w]))re";
// The lookarounds demand a number standing alone, so 20231 holds no year.
constexpr const char* kYear = R"re((?<![\w])(?:19|20)\d{2}(?![\w]))re";

// Compared with a lowercased extension, so entries must be lower case and have no dot.
constexpr std::array<std::string_view, 6> kPackageSuffixes = {"photoslibrary", "musiclibrary", "imovielibrary",
                                                              "theater",       "logicx",       "band"};

std::unique_ptr<icu::RegexPattern> compile(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where;
  std::unique_ptr<icu::RegexPattern> pattern(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(text), 0, where, status));
  // The patterns are constants in this source, so a failure here is a programming mistake and is
  // thrown instead of being treated as "no match".
  if (U_FAILURE(status) || !pattern) throw std::logic_error("media name pattern does not compile: " + text);
  return pattern;
}

// The line feeds matter: in extended mode a "#" comment runs to the end of its line, so joining
// without them would turn every alternative after the first comment into comment text.
std::string markerText() {
  std::string text;
  for (size_t i = 0; i < kMarkerLines.size(); ++i) {
    if (i > 0) text += '\n';
    text += kMarkerLines[i];
  }
  return text;
}

// Compiled patterns are immutable and may be shared; each search makes its
// own matcher.
struct Patterns {
  std::unique_ptr<icu::RegexPattern> marker = compile(markerText());
  std::unique_ptr<icu::RegexPattern> episode = compile(kEpisode);
  std::unique_ptr<icu::RegexPattern> altEpisode = compile(kAltEpisode);
  std::unique_ptr<icu::RegexPattern> year = compile(kYear);
  std::unique_ptr<icu::RegexPattern> whiteRun = compile(R"re(\s{2,})re");
};

// A local static is initialised once even when several threads arrive together. If a pattern
// throws, the object stays unbuilt and the next call tries again.
const Patterns& patterns() {
  static const Patterns shared;
  return shared;
}

struct Match {
  int32_t start;
  std::unique_ptr<icu::RegexMatcher> matcher;  // for the groups
};

// The first match over the whole text; the matcher reads `text`, which must
// outlive it.
std::optional<Match> firstMatch(const icu::RegexPattern& pattern, const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(text, status));
  // An ICU failure is reported as no match, so a failed marker search leaves the name as it is.
  if (U_FAILURE(status) || !m->find(status) || U_FAILURE(status)) return std::nullopt;
  int32_t start = m->start(status);
  if (U_FAILURE(status)) return std::nullopt;
  return Match{start, std::move(m)};
}

// A group read as a plain decimal number (ASCII digits only), else 0.
int groupNumber(icu::RegexMatcher& m, int32_t group) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString digits = m.group(group, status);
  if (U_FAILURE(status) || digits.isEmpty()) return 0;
  int value = 0;
  for (int32_t i = 0; i < digits.length(); ++i) {
    char16_t c = digits.charAt(i);
    // ICU's \d also matches decimal digits of other scripts; those make the whole group 0.
    if (c < u'0' || c > u'9') return 0;
    // The episode patterns capture at most three digits, so this cannot overflow.
    value = value * 10 + (c - u'0');
  }
  return value;
}

// At least two digits, as "%02d" writes a non-negative number.
std::string twoDigits(int n) {
  std::string digits = std::to_string(n);
  if (digits.size() < 2) digits.insert(digits.begin(), '0');
  return digits;
}

// Separators and opening brackets that a cut leaves at the end of a title, as in "Film (" before a
// year. Closing brackets are not listed, so "Film (Part One)" keeps its own.
bool isTrimmed(char16_t c) {
  return c == u' ' || c == u'.' || c == u'-' || c == u'_' || c == u'(' || c == u'[' || c == u'{';
}

}  // namespace

std::string MediaName::condenseForDisplay(std::string_view name) {
  std::string_view base = name;
  size_t dot = name.rfind('.');
  // A dot in first place starts a hidden name, not an extension, so ".band" stays whole.
  if (dot != std::string_view::npos && dot > 0) {
    std::string ext = lowercasedText(name.substr(dot + 1));
    for (std::string_view suffix : kPackageSuffixes) {
      if (ext == suffix) {
        base = name.substr(0, dot);
        break;
      }
    }
  }
  return condense(base);
}

// "The.Show.S03E07.1080p" has its first marker at 9, which leaves "The.Show."; dots become spaces,
// the ends are trimmed, and the tag makes it "The Show S03E07".
std::string MediaName::condense(std::string_view name) {
  const Patterns& p = patterns();
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));

  auto marker = firstMatch(*p.marker, text);
  if (!marker) return std::string(name);  // a year alone never alters a name
  int32_t cut = marker->start;

  std::string tag;
  auto episode = firstMatch(*p.episode, text);
  // The 3x07 form is tried only when no SxxEyy form is found, and yields the same tag, S03E07.
  if (!episode) episode = firstMatch(*p.altEpisode, text);
  if (episode) {
    tag = 'S';
    tag += twoDigits(groupNumber(*episode->matcher, 1));
    tag += 'E';
    tag += twoDigits(groupNumber(*episode->matcher, 2));
    cut = std::min(cut, episode->start);
  }
  // A year cuts only when it comes before the other cuts: "Film 2019 1080p" is cut at 5, not at
  // 10.
  if (auto year = firstMatch(*p.year, text); year && year->start < cut) cut = year->start;

  icu::UnicodeString title(text, 0, cut);
  // Dots and underscores are taken as word separators only when the title has no space, so "Mr.
  // Robot" keeps its dot.
  if (title.indexOf(u' ') < 0) {
    title.findAndReplace(u".", u" ");
    title.findAndReplace(u"_", u" ");
  }
  int32_t begin = 0, end = title.length();
  while (begin < end && isTrimmed(title.charAt(begin))) ++begin;
  while (end > begin && isTrimmed(title.charAt(end - 1))) --end;
  const icu::UnicodeString trimmed(title, begin, end - begin);

  UErrorCode status = U_ZERO_ERROR;
  // Adjacent separators such as "._" have become two blanks by now and are folded into one. The
  // matcher reads trimmed, which must stay alive until the replacement is done.
  std::unique_ptr<icu::RegexMatcher> runs(p.whiteRun->matcher(trimmed, status));
  if (U_FAILURE(status)) return std::string(name);
  const icu::UnicodeString folded = runs->replaceAll(u" ", status);
  // A name that opens with its year, such as "2012 1080p", is cut at 0 and leaves no title, so it
  // is returned whole.
  if (U_FAILURE(status) || folded.isEmpty()) return std::string(name);

  std::string out;
  folded.toUTF8String(out);
  if (!tag.empty()) out += " " + tag;
  return out;
}

}  // namespace tw
