/*
 * Resolves a group in two passes: all its selectors are validated, and only then is the store
 * queried. One Gathering carries what the selectors share: the paths seen, the folders listed
 * whole, the items so far and the drop counts. A folder that can't be listed whole may fall back
 * to its files, which pass the same checks as files matched directly.
 */
#include "TarnwickCore/Cleanup/SelectorResolver.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>
#include <set>
#include <vector>

#include "TarnwickCore/Cleanup/ExclusionIndex.hpp"
#include "TarnwickCore/Cleanup/PathGuard.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "TarnwickCore/Text/PathComponents.hpp"
#include "TarnwickCore/Text/TextCase.hpp"

namespace tw {
namespace {

// Nothing but white space and line breaks; ill-formed UTF-8 is text.
bool isBlank(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT has already moved i past the character, and gives a negative c for ill-formed bytes.
    // An empty text never gets here and counts as blank.
    if (c < 0 || !(u_isUWhiteSpace(c) || c == 0x85 || c == 0x2028 || c == 0x2029)) return false;
  }
  return true;
}

// Compares whole components, so "/a/..b" passes and "/a/../b" does not.
bool hasDotPiece(std::string_view path) {
  for (size_t start = 0; start < path.size();) {
    // Without a further slash find gives npos; the clamp makes the rest the last piece, and start
    // then passes the end and stops the loop.
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view piece = path.substr(start, end - start);
    if (piece == "." || piece == "..") return true;
    start = end + 1;
  }
  return false;
}

// The byte after dir must be a slash, or "/data2" would count as below "/data". The root needs its
// own case because it already ends in that slash.
bool isStrictlyBelow(std::string_view path, std::string_view dir) {
  if (dir == "/") return path.size() > 1 && path.front() == '/';
  return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

// The items of one group as they are gathered, with the two drop counts.
class Gathering {
 public:
  // Keeps a view and a reference, so both arguments must outlive the object.
  Gathering(std::string_view scanRoot, const ExclusionIndex& exclusions)
      : scanRoot_(scanRoot), exclusions_(exclusions) {}

  void offerWholeDir(SnapshotStore& store, const DirRow& dir, int64_t now, int64_t splitLimit) {
    if (!isNew(dir.path)) return;
    if (!PathGuard::isDeletable(dir.path, scanRoot_)) {
      ++result_.blockedByPathGuard;
      return;
    }
    if (exclusions_.excludes(dir.path)) {
      ++result_.excludedByUserRules;
      return;
    }
    if (!exclusions_.subtreeContainsExcluded(dir.path)) {
      addWholeDir(dir);
      return;
    }
    // Leaving one protected file behind in a bundle would break the
    // application, and a tree this large is not worth listing file by file.
    if (lowercasedText(lastPathComponent(dir.path)).ends_with(".app")) {
      ++result_.excludedByUserRules;
      return;
    }
    // Asks for one file beyond the limit to tell "exactly full" from "too many": with a limit of
    // 20000 it asks for 20001, and getting them all drops the folder as one exclusion. At the
    // largest int64_t the addition would overflow, so it is left out.
    const int64_t ask = splitLimit < std::numeric_limits<int64_t>::max() ? splitLimit + 1 : splitLimit;
    const std::vector<MatchedFile> files = store.files(GroupSelector(dir.path, false), now, std::max<int64_t>(ask, 0));
    if (static_cast<int64_t>(files.size()) > splitLimit) {
      ++result_.excludedByUserRules;
      return;
    }
    // The folder is in seen_ but not in wholeDirs_, so its files don't count as covered; each is
    // judged and counted singly.
    for (const MatchedFile& file : files) offerFile(file);
  }

  void offerFile(const MatchedFile& file) {
    if (!isNew(file.path)) return;
    if (!PathGuard::isDeletable(file.path, scanRoot_)) {
      ++result_.blockedByPathGuard;
    } else if (exclusions_.excludes(file.path)) {
      ++result_.excludedByUserRules;
    } else {
      result_.items.push_back(ResolvedItem{file.path, file.bytes, false, file.mtimeSec});
    }
  }

  // Moves the result out, so the object is spent afterwards. The stable sort is what keeps equal
  // sizes in gathering order.
  Resolution finish() && {
    std::stable_sort(result_.items.begin(), result_.items.end(),
                     [](const ResolvedItem& a, const ResolvedItem& b) { return a.bytes > b.bytes; });
    return std::move(result_);
  }

 private:
  // First sight of a path that no folder listed whole already covers; a
  // covered path counts nowhere, as the folder's item stands for it.
  bool isNew(const std::string& path) {
    // Recorded before any check, so a path that is refused or excluded is not counted again when
    // another selector offers it.
    if (!seen_.insert(path).second) return false;
    // Looks up each folder above the path: for "/a/b/c" first "/a", then "/a/b". Starting at 1
    // skips the leading slash.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      if (wholeDirs_.contains(std::string_view(path).substr(0, slash))) return false;
    }
    return true;
  }

  void addWholeDir(const DirRow& dir) {
    // The folder's size already holds these items: "/a/b" with 10 bytes followed by "/a" with 50
    // leaves one item of 50, not two adding up to 60.
    std::erase_if(result_.items, [&](const ResolvedItem& item) { return isStrictlyBelow(item.path, dir.path); });
    wholeDirs_.insert(dir.path);
    result_.items.push_back(ResolvedItem{dir.path, dir.subtreeBytes, true, std::nullopt});
  }

  std::string_view scanRoot_;
  const ExclusionIndex& exclusions_;
  std::set<std::string> seen_;
  // The transparent comparison lets isNew look up a string_view without building a string for
  // every ancestor.
  std::set<std::string, std::less<>> wholeDirs_;
  Resolution result_;
};

}  // namespace

std::string_view rawValue(SelectorViolation::Case kind) noexcept {
  switch (kind) {
    case SelectorViolation::Case::notAbsolute:
      return "notAbsolute";
    case SelectorViolation::Case::dotComponents:
      return "dotComponents";
    case SelectorViolation::Case::outsideScanRoot:
      return "outsideScanRoot";
    case SelectorViolation::Case::emptyNameContains:
      return "emptyNameContains";
  }
  return "";
}

SelectorViolation::SelectorViolation(Case kind, std::string pathPrefix)
    : kind_(kind), pathPrefix_(std::move(pathPrefix)) {
  // Built here because what() hands out a pointer and must not throw. It reads the members, as the
  // parameter has been moved from.
  text_.append(rawValue(kind_)).append("(\"").append(pathPrefix_).append("\")");
}

std::optional<SelectorViolation> SelectorResolver::validate(const GroupSelector& selector,
                                                            std::string_view scanRoot) {
  using Case = SelectorViolation::Case;
  const std::string& prefix = selector.pathPrefix;
  if (!prefix.starts_with('/')) return SelectorViolation(Case::notAbsolute, prefix);
  // Must come before the scan root test, which compares text only: "/home/u/../x" begins with
  // "/home/u/" and would pass as inside it.
  if (hasDotPiece(prefix)) return SelectorViolation(Case::dotComponents, prefix);
  if (scanRoot != "/" && prefix != scanRoot && !isStrictlyBelow(prefix, scanRoot)) {
    return SelectorViolation(Case::outsideScanRoot, prefix);
  }
  if (selector.nameContains && isBlank(*selector.nameContains)) {
    return SelectorViolation(Case::emptyNameContains, prefix);
  }
  return std::nullopt;
}

Resolution SelectorResolver::resolve(const CleanupGroup& group, SnapshotStore& store, const std::string& scanRoot,
                                     int64_t now, int64_t limitPerSelector, const ExclusionIndex& exclusions,
                                     int64_t splitLimit) {
  for (const GroupSelector& selector : group.selectors) {
    if (auto violation = validate(selector, scanRoot)) throw *violation;
  }
  Gathering gathering(scanRoot, exclusions);
  for (const GroupSelector& selector : group.selectors) {
    if (selector.wholeDir) {
      // A folder the store does not know adds no item and no count.
      if (const std::optional<DirRow> dir = store.dir(selector.pathPrefix)) {
        gathering.offerWholeDir(store, *dir, now, splitLimit);
      }
      continue;
    }
    for (const MatchedFile& file : store.files(selector, now, std::max<int64_t>(limitPerSelector, 0))) {
      gathering.offerFile(file);
    }
  }
  return std::move(gathering).finish();
}

}  // namespace tw
