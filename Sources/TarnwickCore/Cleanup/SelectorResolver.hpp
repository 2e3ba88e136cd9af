// Turns a cleanup group's selectors into the concrete files and folders
// that the user reviews and that cleaning acts on, against one snapshot.
//
// Every selector is checked first (absolute, no "." or ".." component,
// inside the scan root, no blank name filter); the first malformed one is
// thrown as a SelectorViolation before anything is read. Then, in selector
// order: a whole-directory selector becomes one folder item when nothing
// the user excluded lies inside it, else the folder is split into its files
// (never an application bundle, never more than the split limit); any other
// selector yields the largest matching files, at most limitPerSelector.
// Each candidate the path guard refuses counts as blocked, each one the
// user's exclusions protect as excluded.
//
// A path is listed once: a repeat is skipped silently, and so is anything
// inside a folder already listed whole; a folder listed whole replaces the
// items gathered before inside it. Each byte therefore counts once in the
// group's total, and cleaning never tries to move a file whose folder has
// already gone. Items come back largest first, ties in gathering order.
//
// Runs on the caller's thread on the store's connection; keeps no state.
// Query failures throw SnapshotStoreError, and no partial result is given.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "TarnwickCore/Cleanup/CleanupModel.hpp"

namespace tw {

struct ExclusionIndex;
class SnapshotStore;

// A malformed selector. what() is the case name followed by the selector's
// path prefix in parentheses and double quotation marks, as in
// notAbsolute("tmp/x"); that text is stored as a rejection reason.
class SelectorViolation final : public std::exception {
 public:
  enum class Case {
    notAbsolute,        // the prefix does not begin with "/"
    dotComponents,      // a component of the prefix is "." or ".."
    outsideScanRoot,    // the prefix is neither the scan root nor below it
    emptyNameContains,  // nameContains is present but blank
  };

  SelectorViolation(Case kind, std::string pathPrefix);

  Case kind() const noexcept { return kind_; }
  const std::string& pathPrefix() const noexcept { return pathPrefix_; }
  const char* what() const noexcept override { return text_.c_str(); }

  friend bool operator==(const SelectorViolation& a, const SelectorViolation& b) {
    return a.kind_ == b.kind_ && a.pathPrefix_ == b.pathPrefix_;
  }

 private:
  Case kind_;
  std::string pathPrefix_;
  std::string text_;
};

// The case name: "notAbsolute", "dotComponents", ...
std::string_view rawValue(SelectorViolation::Case kind) noexcept;

class SelectorResolver final {
 public:
  SelectorResolver() = delete;

  // The most files one directory is split into.
  static constexpr int64_t decompositionLimit = 20000;

  // The first violation of one selector, or nothing. Plain string tests:
  // nothing is resolved on disk, and scan root "/" holds every absolute
  // prefix.
  static std::optional<SelectorViolation> validate(const GroupSelector& selector, std::string_view scanRoot);

  // `now` (seconds since 1970) is the reference of the selectors' age
  // filters. Throws SelectorViolation or SnapshotStoreError.
  static Resolution resolve(const CleanupGroup& group, SnapshotStore& store, const std::string& scanRoot,
                            int64_t now, int64_t limitPerSelector, const ExclusionIndex& exclusions,
                            int64_t splitLimit = decompositionLimit);
};

}  // namespace tw
