// DuplicateFinder::makePlan: the outcome of a duplicate search as an
// ordinary cleanup proposal, reviewed and cleaned like any other.
//
// One group per set of identical folders (DuplicateFolderRollup) and one
// per set of identical files. Each group names the copy that stays in its
// DedupeDirective (re-cloned onto instead of deleted when `mode` is
// reclone) and lists the other copies as resolved items, each priced by
// what removing it really frees: a copy whose blocks the kept copy shares
// (a clone, or another name of one inode) frees nothing, a hard-linked
// copy with a name outside the set frees nothing, and blocks several
// removed copies share (clones, or every name of one file) are counted
// once, in full. Copies the path guard refuses stay, and one of them is
// kept when there is any, whatever `rule` prefers. Folder sets come first:
// no file inside a folder that goes is proposed on its own, and none
// inside a folder that stays is proposed for removal.
//
// Which copy stays, by `rule`, first key first, then the next on a tie:
//   original  fewest "/" in its path, older, path first in text order
//   oldest    older, fewest "/", path first
//   newest    newer, fewest "/", path first
//
// A set whose copies would free less than max(65536, logical / 10) bytes,
// logical being the copies' combined size, is not proposed: it is too
// small when even `logical` bytes would fall short, and judged to share
// its storage already otherwise. Groups are ranked by their estimated
// bytes, largest first (folder sets before file sets of equal size), and
// cut to `maxGroups` (a negative count keeps none). What was left out is
// summed up in `rejected`: sets ranked below the cut, sets already sharing
// storage, sets too small, sets the guard refuses entirely, and the files
// the search could not read.
//
// The roll-up runs only when `folderGroups` is absent and `rollUpFolders`
// is set; shouldConsider, isCancelled and folderProgress are handed to it
// and used for nothing else. Otherwise the plan reads the disk only to ask
// the path guard, to date each folder copy (lstat), and to price folder
// copies; it changes nothing. Runs on the caller's thread; never throws
// except std::bad_alloc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TarnwickCore/Cleanup/CleanupPlan.hpp"
#include "TarnwickCore/Duplicates/DuplicateFinder.hpp"
#include "TarnwickCore/Duplicates/DuplicateFolderRollup.hpp"
#include "TarnwickCore/Duplicates/DuplicateModel.hpp"

namespace tw::DuplicateFinder {

// Below this many bytes freed a set is never worth proposing.
inline constexpr int64_t kReclaimFloorBytes = 65536;

// A set group's title ("3 × clip.mov", "2 × photos/") and the start of its
// rationale ("3 files with byte-identical content…", "2 folders with
// identical contents…") count the copies of the set, the kept one
// included. When copies leave the set (removed, or gone from the disk since
// the plan was made) or come back, recountCopies moves both counts by
// `change`, to no less than 1. A group without a dedupe directive, or whose
// title does not begin with such a count, is left as it is.
void recountCopies(CleanupGroup& group, int64_t change);

CleanupPlan makePlan(const DuplicateScanResult& result, const std::string& scanRoot, DuplicateKeeperRule rule,
                     DuplicateReclaimMode mode, const DuplicateFolderRollup::PathFilter& shouldConsider,
                     bool rollUpFolders, const std::optional<std::vector<DuplicateFolderRollup::Group>>& folderGroups,
                     const CancellationTest& isCancelled,
                     const DuplicateFolderRollup::ProgressCallback& folderProgress, int64_t maxGroups);

}  // namespace tw::DuplicateFinder
