/*
 * Turns a search result into a cleanup plan: for a set of identical folders or files it picks the
 * copy to keep, prices the others by what removing them frees, and drops sets that free too
 * little. makePlan runs a Planner over folder groups first and clusters second, because planning
 * folders records which folders stay and which go, and planning files skips or prefers members by
 * those records. finish then ranks and cuts the proposals and reports what was left out.
 * recountCopies later edits the counts inside the texts written here, so it depends on their exact
 * wording.
 */
#include "TarnwickCore/Duplicates/DuplicatePlan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "Platform/ByteCountFormat.hpp"
#include "TarnwickCore/Cleanup/PathGuard.hpp"
#include "TarnwickCore/Scan/SaturatingSum.hpp"
#include "TarnwickCore/Text/PathComponents.hpp"
#include "TarnwickCore/Text/TextOrder.hpp"
#include "TarnwickCore/Text/CountText.hpp"

namespace tw::DuplicateFinder {
namespace {

using FamilyKey = DuplicateFolderRollup::FamilyKey;
using FolderSet = std::unordered_set<std::string>;

// One copy of a duplicate folder.
struct FolderCopy {
  std::string path;
  int64_t depth = 0;
  int64_t mtime = 0;  // 0 when the folder cannot be examined
};

// Counts slashes, so "/a/b/c.txt" has depth 3. The number only serves to compare copies with one
// another.
int64_t depthOf(std::string_view path) { return static_cast<int64_t>(std::count(path.begin(), path.end(), '/')); }

// Whether `candidate` (depth, mtime, path) should replace `best` as the
// keeper: only when strictly better, so a full tie keeps the earlier one.
bool isBetter(int64_t depth, int64_t mtime, const std::string& path, int64_t bestDepth, int64_t bestMtime,
              const std::string& bestPath, DuplicateKeeperRule rule) {
  const int byPath = compareText(path, bestPath);
  switch (rule) {
    // Take "/a/x" (depth 2, time 200) and "/a/b/x" (depth 3, time 100): original keeps the first
    // for its depth, oldest the second for its time, and newest the first again. Path order
    // decides only when depth and time both tie.
    case DuplicateKeeperRule::original:
      if (depth != bestDepth) return depth < bestDepth;
      if (mtime != bestMtime) return mtime < bestMtime;
      return byPath < 0;
    case DuplicateKeeperRule::oldest:
      if (mtime != bestMtime) return mtime < bestMtime;
      if (depth != bestDepth) return depth < bestDepth;
      return byPath < 0;
    case DuplicateKeeperRule::newest:
      if (mtime != bestMtime) return mtime > bestMtime;
      if (depth != bestDepth) return depth < bestDepth;
      return byPath < 0;
  }
  return false;
}

// The list must not be empty, as front() is read at once. Comparing the first copy with itself is
// harmless because isBetter demands a strict improvement.
const FolderCopy& pick(const std::vector<const FolderCopy*>& copies, DuplicateKeeperRule rule) {
  const FolderCopy* best = copies.front();
  for (const FolderCopy* c : copies) {
    if (isBetter(c->depth, c->mtime, c->path, best->depth, best->mtime, best->path, rule)) best = c;
  }
  return *best;
}

// The same choice as pick, for files: depth is derived from the path and the time is the one the
// member carries. The list must not be empty here either.
const DuplicateMember& preferredKeeper(const std::vector<const DuplicateMember*>& members, DuplicateKeeperRule rule) {
  const DuplicateMember* best = members.front();
  for (const DuplicateMember* m : members) {
    if (isBetter(depthOf(m->path), m->mtimeSec, m->path, depthOf(best->path), best->mtimeSec, best->path, rule)) {
      best = m;
    }
  }
  return *best;
}

// Groups the names whose data goes only when all of them go: clones by their clone ID, otherwise
// the hard links of one inode. The flag keeps a clone ID of 7 apart from inode 7 on the same
// device.
FamilyKey familyOf(const DuplicateMember& m) {
  if (m.cloneID) return FamilyKey{m.dev, *m.cloneID, true};
  return FamilyKey{m.dev, m.ino, false};
}

// One item per member of `deletable` other than the keeper, priced by what
// removing it frees while the rest of the cluster stays.
std::vector<ResolvedItem> price(const DuplicateCluster& cluster, const std::vector<const DuplicateMember*>& deletable,
                                const DuplicateMember& keeper) {
  using Inode = std::pair<uint32_t, uint64_t>;
  // The scan bills one name of a file with several and the others nothing,
  // so a file's bytes are those of its most billed name, counted once.
  std::map<Inode, int64_t> inodeBytes;
  // Compared with linkCount further down to detect names that lie outside this cluster.
  std::map<Inode, uint32_t> namesInSet;
  std::map<Inode, FamilyKey> inodeFamily;
  std::map<FamilyKey, size_t> familySize;
  for (const DuplicateMember& m : cluster.members) {
    const Inode inode{m.dev, m.ino};
    int64_t& bytes = inodeBytes[inode];
    bytes = std::max(bytes, m.billedBytes);
    ++namesInSet[inode];
    inodeFamily.emplace(inode, familyOf(m));
    // Counts names, not files, because doomedCount below counts names too: a file with two names
    // plus one clone of it makes a family of three.
    ++familySize[familyOf(m)];
  }
  std::map<FamilyKey, int64_t> familyBytes;
  // Adds one figure per inode, so two clones billed 100 and 50 give their family 150, while
  // further hard links of either add nothing.
  for (const auto& [inode, bytes] : inodeBytes) saturatingAccumulate(familyBytes[inodeFamily.at(inode)], bytes);
  std::vector<const DuplicateMember*> doomed;
  for (const DuplicateMember* m : deletable) {
    // When the keeper is a copy that stays anyway, it is not among the deletable ones and this
    // test removes nothing.
    if (m->path != keeper.path) doomed.push_back(m);
  }
  std::map<FamilyKey, size_t> doomedCount;
  std::set<FamilyKey> linkedElsewhere;
  for (const DuplicateMember* m : doomed) {
    const FamilyKey key = familyOf(*m);
    ++doomedCount[key];
    // A link count of 3 with two names in the set means a third name elsewhere still holds the
    // data, so the whole family is later priced at 0.
    if (m->linkCount > namesInSet[Inode{m->dev, m->ino}]) linkedElsewhere.insert(key);
  }
  const FamilyKey keeperKey = familyOf(keeper);
  std::set<FamilyKey> paid;
  std::vector<ResolvedItem> items;
  for (const DuplicateMember* m : doomed) {
    const FamilyKey key = familyOf(*m);
    // Suppose B and C are clones of each other, billed 100 and 50, and the keeper A shares nothing
    // with them. If both go, the first one's item carries 150 and the other's 0; if only B goes,
    // one of two names is doomed and B's item carries 0. Inserting into paid comes last in the
    // condition, so a family is marked as charged only once the other tests have passed.
    int64_t bytes = 0;
    // Data the keeper shares, a file that keeps a name outside the set, or
    // data a staying copy still holds, is not freed; a family that goes
    // whole, every name of its files with it, is freed once, charged to its
    // first member.
    if (key != keeperKey && linkedElsewhere.count(key) == 0 && doomedCount[key] == familySize[key] &&
        paid.insert(key).second) {
      bytes = familyBytes[key];
    }
    items.push_back(ResolvedItem{m->path, bytes, false, m->mtimeSec});
  }
  return items;
}

// Largest saving first, so items priced at 0 because their family is charged elsewhere or stays
// sink to the end, in path order.
void sortItems(std::vector<ResolvedItem>& items) {
  std::stable_sort(items.begin(), items.end(), [](const ResolvedItem& a, const ResolvedItem& b) {
    if (a.bytes != b.bytes) return a.bytes > b.bytes;
    return textLess(a.path, b.path);
  });
}

int64_t freedBy(const std::vector<ResolvedItem>& items) {
  int64_t freed = 0;
  for (const ResolvedItem& item : items) saturatingAccumulate(freed, item.bytes);
  return freed;
}

// The size the copies would have if they shared nothing. It saturates on overflow, so a huge set
// cannot wrap to a small or negative figure and be taken for a small one.
int64_t logicalOf(size_t copies, int64_t bytesEach) {
  int64_t logical = 0;
  if (__builtin_mul_overflow(static_cast<int64_t>(copies), bytesEach, &logical)) return INT64_MAX;
  return logical;
}

// Removing the copies would free too little to be worth a proposal.
bool freesTooLittle(int64_t freed, int64_t logical) { return freed < std::max(kReclaimFloorBytes, logical / 10); }

// Why a set that frees too little is left out: one that would fall short
// even if its copies shared nothing is merely small, and saying its storage
// is shared would be false; only the others are held back by sharing.
enum class Shortfall { none, small, shared };

// Passing logical as both arguments asks whether even the best case fails. A tenth of a size never
// exceeds that size, so only the floor decides there: with nothing freed, copies totalling half of
// kReclaimFloorBytes are small, and copies totalling twice the floor are shared.
Shortfall shortfallOf(int64_t freed, int64_t logical) {
  if (!freesTooLittle(freed, logical)) return Shortfall::none;
  return freesTooLittle(logical, logical) ? Shortfall::small : Shortfall::shared;
}

// Whether `path` lies inside one of `folders`.
bool liesInAny(const std::string& path, const FolderSet& folders) {
  if (folders.empty()) return false;
  // Tests the ancestors only, starting past the root slash: "/a/b/c" looks up "/a" and "/a/b",
  // never itself. Cutting at slashes keeps "/a/bc" from counting as inside "/a/b". The stored
  // folders must have no trailing slash to match.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (folders.count(path.substr(0, slash)) != 0) return true;
  }
  return false;
}

std::string number(int64_t n) { return std::to_string(n); }

// " 1 more copy" or " N more copies", each with its own ending; nothing
// for none.
std::string moreCopies(int64_t count, std::string_view oneEnding, std::string_view manyEnding) {
  if (count < 1) return {};
  return " " + countText(count, "more copy", "more copies") + std::string(countNoun(count, oneEnding, manyEnding));
}

// Collects proposals and counts of rejected sets for one plan. It keeps references to the result
// and the scan root, so both must outlive it, and it is good for one finish only, which moves the
// proposals out.
class Planner {
 public:
  Planner(const DuplicateScanResult& result, const std::string& scanRoot, DuplicateKeeperRule rule,
          DuplicateReclaimMode mode)
      : result_(result), scanRoot_(scanRoot), rule_(rule), mode_(mode) {}

  void planFolders(const std::vector<DuplicateFolderRollup::Group>& groups) {
    for (const DuplicateFolderRollup::Group& group : groups) planFolderGroup(group);
  }

  // Must follow planFolders, if that runs at all. With no folders recorded, every cluster is
  // judged on its own.
  void planFiles() {
    for (const DuplicateCluster& cluster : result_.clusters) planCluster(cluster);
  }

  CleanupPlan finish(int64_t maxGroups) {
    // Being stable, the sort leaves equal estimates in planning order, folder sets before file
    // sets.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const auto& a, const auto& b) { return a.first.estBytes > b.first.estBytes; });
    // A negative limit counts as 0, which drops all proposals. With a limit of 20 and 23 sets, the
    // last 3 after sorting go and are reported as one rejected line.
    const auto keep = static_cast<size_t>(std::max<int64_t>(0, maxGroups));
    int64_t dropped = 0;
    if (entries_.size() > keep) {
      dropped = static_cast<int64_t>(entries_.size() - keep);
      entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(keep), entries_.end());
    }
    CleanupPlan plan;
    for (auto& [group, resolution] : entries_) {
      // The resolution is filed under the group's id before the group is moved away on the next
      // line; the other order would ask a moved-from group for its id.
      plan.resolutions[group.id()] = std::move(resolution);
      plan.groups.push_back(std::move(group));
    }
    if (dropped > 0) {
      plan.rejected.push_back({countText(dropped, "smaller duplicate set", "smaller duplicate sets"),
                               "ranked below the top " + number(static_cast<int64_t>(keep)) + " by reclaimable space"});
    }
    if (sharedSets_ > 0) {
      plan.rejected.push_back({countText(sharedSets_, "duplicate set already shares", "duplicate sets already share") +
                                   " storage",
                               "APFS clones or hard links — deleting them would free almost nothing"});
    }
    if (smallSets_ > 0) {
      plan.rejected.push_back({countText(smallSets_, "duplicate set", "duplicate sets") + " too small to propose",
                               "the extra copies are too small to be worth deleting"});
    }
    if (protectedSets_ > 0) {
      plan.rejected.push_back({countText(protectedSets_, "duplicate set", "duplicate sets") + " in protected locations",
                               "every copy sits somewhere Quillmoor won't delete from"});
    }
    if (result_.unreadableFiles > 0) {
      plan.rejected.push_back({countText(result_.unreadableFiles, "file", "files") + " couldn't be read",
                               "unreadable or changed while hashing — not verified, not proposed"});
    }
    plan.excludedByUserRules = result_.excludedByFilter;
    return plan;
  }

 private:
  bool deletable(const std::string& path) const { return PathGuard::isDeletable(path, scanRoot_); }

  // Counts a set that frees too little where it belongs; false when the
  // set is worth proposing.
  bool leftOut(int64_t freed, int64_t logical) {
    switch (shortfallOf(freed, logical)) {
      case Shortfall::none:
        return false;
      case Shortfall::small:
        ++smallSets_;
        return true;
      case Shortfall::shared:
        ++sharedSets_;
        return true;
    }
    return false;
  }

  // One proposed set, its estimate being what its sorted items free.
  void propose(std::string label, std::string rationale, std::vector<ResolvedItem> items,
               const std::string& keeperPath, int64_t blockedByPathGuard) {
    Resolution resolution;
    resolution.blockedByPathGuard = blockedByPathGuard;
    CleanupGroup group(std::move(label), std::move(rationale), {}, freedBy(items), SafetyTier::checkFirst, false,
                       GroupSource::rule, {}, DedupeDirective{keeperPath, mode_ == DuplicateReclaimMode::reclone});
    // Moved only now, because freedBy had to read the items for the estimate above.
    resolution.items = std::move(items);
    entries_.emplace_back(std::move(group), std::move(resolution));
  }

  void planFolderGroup(const DuplicateFolderRollup::Group& group) {
    std::vector<FolderCopy> copies;
    for (const std::string& path : group.folders) {
      struct stat st {};
      // lstat does not follow a symbolic link, so the time is that of the entry itself. The 0
      // after a failure is compared like any other time.
      const int64_t mtime = ::lstat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtim.tv_sec) : 0;
      copies.push_back(FolderCopy{path, depthOf(path), mtime});
    }
    // Both lists point into copies, which must therefore not grow or be reordered from here on.
    std::vector<const FolderCopy*> allowed;
    std::vector<const FolderCopy*> guarded;
    for (const FolderCopy& c : copies) (deletable(c.path) ? allowed : guarded).push_back(&c);
    if (allowed.empty()) {
      // Its files are then planned one set at a time.
      ++protectedSets_;
      return;
    }
    // A copy the guard refuses stays anyway, so it is the one to keep.
    const FolderCopy& keeper = pick(guarded.empty() ? allowed : guarded, rule_);
    std::vector<const FolderCopy*> doomed;
    for (const FolderCopy* c : allowed) {
      if (c->path != keeper.path) doomed.push_back(c);
    }
    // Declared outside the loop so that all copies of this group are priced with the same object,
    // and the next group starts with a new one.
    DuplicateFolderRollup::CopyPricing pricing;
    std::vector<ResolvedItem> items;
    for (const FolderCopy* c : doomed) {
      items.push_back(ResolvedItem{c->path, DuplicateFolderRollup::priceCopy(c->path, keeper.path, pricing), true, {}});
    }
    sortItems(items);
    const int64_t freed = freedBy(items);
    if (leftOut(freed, logicalOf(items.size(), group.logicalBytesEach))) {
      // With every copy marked as kept, planCluster does not offer the files inside piece by piece
      // after the folders were judged not worth it. Those files can still serve as keepers for
      // copies elsewhere.
      for (const FolderCopy& c : copies) keptFolders_.insert(c.path);
      return;
    }
    // Later, files in kept folders are treated as staying and files in doomed folders as already
    // dealt with. Guarded copies are recorded even when another one is the keeper, since they stay
    // as well.
    keptFolders_.insert(keeper.path);
    for (const FolderCopy* c : guarded) keptFolders_.insert(c->path);
    for (const FolderCopy* c : doomed) doomedFolders_.insert(c->path);

    const auto folders = static_cast<int64_t>(group.folders.size());
    // The number followed by " × ", and the opening words of the rationale below, are what
    // recountCopies searches for. Rewording either without changing kTitleCount or
    // kRationaleCounts makes it leave the old count in place.
    std::string label = number(folders) + " × " + lastPathComponent(keeper.path) + "/";
    std::string rationale = number(folders) + " folders with identical contents " + "— " +
                            countText(group.fileCount, "file", "files") + ", " + platform::fileStyleByteCount(group.logicalBytesEach) + " each, " +
                            "verified byte-for-byte just now. Keeping ‘" + keeper.path + "’ — " +
                            "the listed folders are exact duplicates of it.";
    // The keeper is one of the guarded copies whenever there are any; only
    // the others stay besides it.
    const int64_t othersGuarded = guarded.empty() ? 0 : static_cast<int64_t>(guarded.size()) - 1;
    rationale += moreCopies(othersGuarded, " in a protected location also stays.", " in protected locations also stay.");
    if (mode_ == DuplicateReclaimMode::reclone) {
      rationale +=
          " Reclaiming keeps every folder: each file inside the listed copies becomes an APFS clone of its "
          "counterpart in the kept folder — same bytes stored once, nothing deleted.";
    }
    propose(std::move(label), std::move(rationale), std::move(items), keeper.path,
            static_cast<int64_t>(guarded.size()));
  }

  void planCluster(const DuplicateCluster& cluster) {
    std::vector<const DuplicateMember*> remaining;
    for (const DuplicateMember& m : cluster.members) {
      // Members in a doomed folder belong to that folder's proposal; listing them here would offer
      // the same file twice. Example: of /a/x, /b/x and /c/x with /a kept and /b doomed, /a/x and
      // /c/x remain, only /c/x becomes a candidate, and /a/x is the keeper.
      if (!liesInAny(m.path, doomedFolders_)) remaining.push_back(&m);
    }
    if (remaining.size() < 2) return;
    bool anyInKeptFolder = false;
    std::vector<const DuplicateMember*> candidates;
    for (const DuplicateMember* m : remaining) {
      // Such a member may not be listed for removal, because its folder was promised to stay, yet
      // it remains available as the keeper.
      if (liesInAny(m->path, keptFolders_)) {
        anyInKeptFolder = true;
      } else {
        candidates.push_back(m);
      }
    }
    std::vector<const DuplicateMember*> allowed;
    for (const DuplicateMember* m : candidates) {
      if (deletable(m->path)) allowed.push_back(m);
    }
    if (allowed.empty()) {
      // A set whose other copies lie in a kept folder is covered there.
      if (!anyInKeptFolder) ++protectedSets_;
      return;
    }
    // The views point into the paths of the cluster's members, which are not changed while the set
    // is in use.
    std::unordered_set<std::string_view> allowedPaths;
    for (const DuplicateMember* m : allowed) allowedPaths.insert(m->path);
    // Holds both the guarded members and those in kept folders. Choosing the keeper among them
    // lets every allowed copy go; a keeper from the allowed ones would leave one more copy than
    // needed.
    std::vector<const DuplicateMember*> staying;
    for (const DuplicateMember* m : remaining) {
      if (allowedPaths.count(m->path) == 0) staying.push_back(m);
    }
    const DuplicateMember& keeper = preferredKeeper(staying.empty() ? allowed : staying, rule_);
    // Pricing sees the whole cluster, including members in doomed folders. A family with a name
    // there is not wholly doomed in this set, so its items here are priced at 0 instead of
    // claiming bytes that depend on another proposal.
    std::vector<ResolvedItem> items = price(cluster, allowed, keeper);
    sortItems(items);
    const int64_t freed = freedBy(items);
    const int64_t logical = logicalOf(items.size(), cluster.bytesEach);
    if (leftOut(freed, logical)) return;

    const auto members = static_cast<int64_t>(cluster.members.size());
    std::string label = number(members) + " × " + lastPathComponent(keeper.path);
    std::string rationale = number(members) + " files with byte-identical " + "content (SHA-256, hashed just now), " +
                            platform::fileStyleByteCount(cluster.bytesEach) + " each. Keeping " + "‘" + keeper.path +
                            "’ — the listed copies are exact duplicates of it.";
    // What remains less the listed items and the keeper: with 5 remaining and 3 listed, one more
    // copy stays. When no copy had to stay, the keeper is the only one left and this is 0.
    const int64_t others = static_cast<int64_t>(remaining.size()) - static_cast<int64_t>(items.size()) - 1;
    rationale += moreCopies(others, " also stays.", " also stay.");
    if (mode_ == DuplicateReclaimMode::reclone) {
      rationale +=
          " Reclaiming keeps every copy: each listed file becomes an APFS clone of the kept one — same bytes "
          "stored once, nothing deleted.";
    } else if (freed < logical / 10 * 9 + logical % 10 * 9 / 10) {  // logical x 9 / 10, without overflow
      // For a logical size of 105 the limit is 90 + 4 = 94, so 93 bytes freed add this sentence
      // and 94 do not.
      rationale += " Some copies already share storage on APFS, so the total shown is what deleting them actually frees.";
    }
    propose(std::move(label), std::move(rationale), std::move(items), keeper.path,
            static_cast<int64_t>(candidates.size() - allowed.size()));
  }

  const DuplicateScanResult& result_;
  const std::string& scanRoot_;
  DuplicateKeeperRule rule_;
  DuplicateReclaimMode mode_;
  FolderSet keptFolders_;
  FolderSet doomedFolders_;
  // Group and resolution travel as a pair so that sorting and cutting keep them matched until
  // finish files them by id.
  std::vector<std::pair<CleanupGroup, Resolution>> entries_;
  int64_t protectedSets_ = 0;
  int64_t sharedSets_ = 0;
  int64_t smallSets_ = 0;
};

}  // namespace

namespace {

// These must stay equal to the text that planFolderGroup and planCluster put right after their
// leading numbers.
constexpr std::string_view kTitleCount = " × ";
constexpr std::string_view kRationaleCounts[] = {" files with byte-identical ", " folders with identical contents "};

// The count `text` begins with when `after` follows it.
std::optional<int64_t> leadingCount(std::string_view text, std::string_view after) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  int64_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + digits, count);
  // No digits, a number too large for int64_t, or other text right behind the digits all give
  // nothing. "12 × a" followed by kTitleCount gives 12.
  if (digits == 0 || error != std::errc() || !text.substr(digits).starts_with(after)) return std::nullopt;
  return count;
}

}  // namespace

// Adjusts the number of copies named in a group's texts: a change of -1 turns "3 × a.txt" into "2
// × a.txt", and "3 files with byte-identical" likewise. A group without a dedupe directive, or
// whose label does not begin with such a count, is left as it is. The count never falls below 1.
void recountCopies(CleanupGroup& group, int64_t change) {
  if (!group.dedupe || change == 0) return;
  const std::optional<int64_t> copies = leadingCount(group.label, kTitleCount);
  if (!copies) return;
  const std::string now = number(std::max<int64_t>(1, saturatingAdd(*copies, change)));
  // The first match is the one right behind the digits, so a file name that itself contains " × "
  // is carried over whole.
  group.label = now + group.label.substr(group.label.find(kTitleCount));
  for (const std::string_view counted : kRationaleCounts) {
    // The rationale is rewritten only if it opens with the same old count as the label; otherwise
    // it keeps its text while the label changes.
    if (leadingCount(group.rationale, counted) == copies) {
      group.rationale = now + group.rationale.substr(group.rationale.find(counted));
      break;
    }
  }
}

// Folder groups handed in are used as they are, even an empty list, and nothing is detected then;
// rollUpFolders, the filter, the cancellation test and the progress callback matter only without
// them. With neither groups nor roll-up, the plan consists of file sets alone.
CleanupPlan makePlan(const DuplicateScanResult& result, const std::string& scanRoot, DuplicateKeeperRule rule,
                     DuplicateReclaimMode mode, const DuplicateFolderRollup::PathFilter& shouldConsider,
                     bool rollUpFolders, const std::optional<std::vector<DuplicateFolderRollup::Group>>& folderGroups,
                     const CancellationTest& isCancelled,
                     const DuplicateFolderRollup::ProgressCallback& folderProgress, int64_t maxGroups) {
  Planner planner(result, scanRoot, rule, mode);
  if (folderGroups) {
    planner.planFolders(*folderGroups);
  } else if (rollUpFolders) {
    planner.planFolders(
        DuplicateFolderRollup::detect(result.clusters, scanRoot, shouldConsider, isCancelled, folderProgress));
  }
  planner.planFiles();
  return planner.finish(maxGroups);
}

}  // namespace tw::DuplicateFinder
