// The deterministic tier of cleanup proposals: a fixed table of well-known
// places that hold caches, build products, package downloads, simulator
// data, backups and old installers, evaluated against an open snapshot.
//
// A JunkRule names its place relative to a home folder, or by a directory
// name anywhere under the scan root. evaluate() turns the table into one
// CleanupGroup per rule and home that found something (source "rule", the
// rule's tier, whole-directory or file-filter selectors, and the bytes the
// snapshot holds there), in table order and, per rule, in the order of the
// homes given; overlaps between rules are kept, so one folder may be
// claimed twice. Nothing here reads the live disk, knows of exclusions or
// of the path guard, or expands selectors into items: callers resolve the
// groups themselves.
//
// A path lies within scan root R when it is R or begins with R + "/" (any
// absolute path when R is "/"). Every comparison of a path or a name is
// exact and case-sensitive.
//
// deriveHomes() and evaluate() read only through the store passed in, on
// the caller's thread, and throw what its lookups throw (SnapshotStoreError);
// a failure discards every group found before it. defaultRules() is built
// once, on first use from any thread, and never changes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "TarnwickCore/Cleanup/CleanupModel.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {

struct JunkRule {
  // One directory, relative to a home (no leading "/").
  struct HomeDir {
    std::string path;
    friend bool operator==(const HomeDir&, const HomeDir&) = default;
  };
  // Each immediate child directory of a directory relative to a home; every
  // child is claimed on its own.
  struct ChildDirsOfHome {
    std::string path;
    friend bool operator==(const ChildDirsOfHome&, const ChildDirsOfHome&) = default;
  };
  // Every directory under the scan root with exactly this last component;
  // applied once per scan, not per home.
  struct DirNamed {
    std::string name;
    friend bool operator==(const DirNamed&, const DirNamed&) = default;
  };
  // Files below a directory relative to a home whose lower-case extension
  // is one of `exts` (no dot) and that are at least `minAgeDays` days old.
  struct HomeFiles {
    std::string rel;
    std::vector<std::string> exts;
    int64_t minAgeDays = 0;
    friend bool operator==(const HomeFiles&, const HomeFiles&) = default;
  };
  using Kind = std::variant<HomeDir, ChildDirsOfHome, DirNamed, HomeFiles>;

  std::string id;  // kebab-case, unique within a table; groups do not carry it
  std::string label;
  std::string rationale;
  SafetyTier tier = SafetyTier::safe;
  Kind kind;

  friend bool operator==(const JunkRule&, const JunkRule&) = default;
};

namespace JunkRules {

// The built-in table of 34 rules. Its order is the order of the groups.
const std::vector<JunkRule>& defaultRules();

// The home folders that per-home rules apply to, for a scan root as the
// snapshot records it, given the homes the machine knows (absolute paths;
// "/", relative paths and trailing slashes are ignored). A root at or
// below a known home, or at or below <...>/Users/<name> or
// <...>/home/<name> (the first such component naming the home), gives one
// home without reading the snapshot: the innermost of those around it.
// Otherwise the homes are the stored child directories of the users
// folders, except "Shared" and "lost+found" (the root itself when it ends
// in "Users" or "home", both "/Users" and "/home" for "/", and both R/Users
// and R/home for any other root R), together with every known home that
// lies below the root and is stored as a directory, each once, largest
// subtree first. None of these in the snapshot gives no homes.
std::vector<std::string> deriveHomes(std::string_view scanRoot, SnapshotStore& store,
                                     const std::vector<std::string>& knownHomes);
// The same with platform::knownHomes().
std::vector<std::string> deriveHomes(std::string_view scanRoot, SnapshotStore& store);

// The groups that `rules` find in the snapshot. `now` (seconds since 1970)
// is the reference of the installer age filter and nothing else. A
// per-home label gets " (<home's last component>)" unless exactly one home
// is given; targets outside the scan root yield nothing; an empty home list
// leaves only the name rules. Directory rules claim only directories with
// more than 0 bytes; a file rule counts at most the 10000 largest matching
// files per extension. Sums saturate at the ends of int64_t.
std::vector<CleanupGroup> evaluate(SnapshotStore& store, std::string_view scanRoot,
                                   const std::vector<std::string>& homes, int64_t now,
                                   const std::vector<JunkRule>& rules);

// Of rows found by name, only the outermost of each nested chain, largest
// first and, among equal sizes, in text order of their paths. Internal to
// evaluate(); exposed for its tests.
std::vector<DirRow> pruneNested(std::vector<DirRow> rows);

}  // namespace JunkRules
}  // namespace tw
