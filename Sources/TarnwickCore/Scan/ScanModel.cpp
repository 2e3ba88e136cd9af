/*
 * Carries the walk's result model: frees directory trees without recursion, reduces a list of
 * failed directories to its topmost paths, and converts between entry names, paths, extensions and
 * identity text. The functions share no state and work from their arguments alone. Text that
 * cannot be parsed is answered with nullopt or an empty string, not with an exception.
 */
#include "TarnwickCore/Scan/ScanModel.hpp"

#include "TarnwickCore/Text/TextCase.hpp"
#include "TarnwickCore/Text/TextOrder.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace tw {
namespace {

// Counts slashes, so "/" and "/a" both have depth 1 and that tie is left to the text order.
int depthOf(const std::string& path) {
  return static_cast<int>(std::count(path.begin(), path.end(), '/'));
}

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// User-perceived characters of a UTF-8 text, stopping early past `limit`.
int32_t graphemeCountUpTo(const icu::UnicodeString& text, int32_t limit) {
  // If ICU cannot supply an iterator, code points are counted instead, which may give a higher
  // number for combined characters.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return text.countChar32();
  it->setText(text);
  int32_t count = 0;
  it->first();
  while (it->next() != icu::BreakIterator::DONE) {
    // Stops at limit + 1, which is all a caller needs to see that the text is too long: with a
    // limit of 12, the count ends at 13.
    if (++count > limit) break;
  }
  return count;
}

// Plain decimal digits, no leading zero, at most `max`.
std::optional<uint64_t> plainDecimal(std::string_view text, uint64_t max) {
  // 20 is the number of digits in UINT64_MAX. "0" alone passes, "007" does not.
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Checked before multiplying, so value never wraps. With max 4294967295 and value 429496729, a
    // digit of 5 still fits, while 6 lowers the bound to 429496728 and is refused.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

DirNode::~DirNode() {
  std::vector<std::shared_ptr<DirNode>> doomed = std::move(childDirs);
  while (!doomed.empty()) {
    // Moved out before the pop, so that a use count of 1 below means this local is the only owner.
    std::shared_ptr<DirNode> node = std::move(doomed.back());
    doomed.pop_back();
    // A child someone else still holds keeps its subtree; one we hold alone
    // hands its children over before it goes, so no destructor nests.
    if (node.use_count() == 1) {
      std::move(node->childDirs.begin(), node->childDirs.end(), std::back_inserter(doomed));
      node->childDirs.clear();
    }
  }
}

std::vector<std::string> unreadableRootsOf(const std::vector<ErroredDir>& erroredDirs) {
  std::vector<const std::string*> paths;
  paths.reserve(erroredDirs.size());
  for (const auto& e : erroredDirs) {
    if (!e.path.empty()) paths.push_back(&e.path);
  }
  // An ancestor other than "/" has fewer slashes than its descendants, so the single pass below
  // meets it first and can compare against kept paths alone.
  std::stable_sort(paths.begin(), paths.end(), [](const std::string* a, const std::string* b) {
    int da = depthOf(*a), db = depthOf(*b);
    if (da != db) return da < db;
    return textLess(*a, *b);
  });
  std::vector<std::string> kept;
  for (const std::string* p : paths) {
    bool hidden = std::any_of(kept.begin(), kept.end(), [&](const std::string& k) {
      if (k == "/") return true;  // nothing begins with "//", yet the root holds every path
      // The slash test hides "/a/b" under "/a" but keeps "/ab". The size test comes first, so the
      // index stays within the path.
      return p->size() > k.size() && p->compare(0, k.size(), k) == 0 && (*p)[k.size()] == '/';
    });
    if (!hidden) kept.push_back(*p);
  }
  return kept;
}

std::string fileExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string_view tail = name.substr(dot + 1);
  if (tail.empty()) return {};
  // For ASCII the byte count stands in for the character count, which spares the conversion and
  // the break iterator.
  if (isAscii(tail)) {
    if (tail.size() > 12) return {};
  } else {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(tail.data(), static_cast<int32_t>(tail.size())));
    if (graphemeCountUpTo(text, 12) > 12) return {};
  }
  return lowercasedText(tail);
}

std::string childPath(std::string_view parentPath, std::string_view name) {
  std::string out;
  if (parentPath == "/") {
    out.reserve(1 + name.size());
    out.push_back('/');
  } else {
    out.reserve(parentPath.size() + 1 + name.size());
    out.append(parentPath);
    out.push_back('/');
  }
  out.append(name);
  return out;
}

std::string scanRootIdentityText(const ScanRootIdentity& identity) {
  return std::to_string(identity.device) + ":" + std::to_string(identity.inode);
}

std::optional<ScanRootIdentity> parseScanRootIdentity(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // Splitting at the first colon is enough: a second one lands in the inode part, where
  // plainDecimal refuses it. The UINT32_MAX limit makes the narrowing cast below lossless.
  const auto device = plainDecimal(text.substr(0, colon), UINT32_MAX);
  const auto inode = plainDecimal(text.substr(colon + 1), UINT64_MAX);
  if (!device || !inode) return std::nullopt;
  return ScanRootIdentity{static_cast<uint32_t>(*device), *inode};
}

}  // namespace tw

static_assert(sizeof(tw::FileRecord) == 64, "a walk holds one record per file: keep them small");
