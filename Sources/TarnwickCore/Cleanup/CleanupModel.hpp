// The values every cleanup proposal is expressed in, whatever produced it:
// the junk rules, the duplicate plan, the language model or a results file.
//
// A CleanupGroup is one reviewable proposal: a label, a rationale, the
// selectors saying which files it means (GroupSelector, shared with the
// snapshot's file search), an estimated size, a safety tier, its source,
// the usage evidence of the apps it touches and, for duplicate sets, the
// copy that stays. A Resolution is what one group stands for once its
// selectors are checked and expanded: concrete ResolvedItems, plus the
// counts of candidates the path guard refused and the user's exclusions
// removed.
//
// Plain values: copied on assignment, safe to pass between threads, no
// input or output. Tiers and sources travel as their raw strings, read
// back by exact, case-sensitive match.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwickCore/Cleanup/AppUsageEvidence.hpp"
#include "TarnwickCore/Snapshot/GroupSelector.hpp"

namespace tw {

enum class SafetyTier {
  safe,         // "safe": caches and logs
  regenerable,  // "regenerable": build products, content that can be downloaded again
  checkFirst,   // "check-first": user data that merely looks stale
};

std::string_view rawValue(SafetyTier tier) noexcept;
std::optional<SafetyTier> safetyTier(std::string_view rawValue) noexcept;

enum class GroupSource {
  rule,  // "rule": deterministic rules and duplicate sets
  llm,   // "llm": proposed by the language model
};

std::string_view rawValue(GroupSource source) noexcept;
std::optional<GroupSource> groupSource(std::string_view rawValue) noexcept;

// Marks a group of duplicate copies: the copy that stays, and whether the
// others become copy-on-write clones of it instead of going to the Trash.
struct DedupeDirective {
  std::string keeperPath;
  bool reclone = false;

  friend bool operator==(const DedupeDirective&, const DedupeDirective&) = default;
};

// {"keeperPath": ..., "reclone": ...}; reading requires both keys with
// their types and throws nlohmann::json::exception otherwise.
nlohmann::json toJSON(const DedupeDirective& directive);
DedupeDirective dedupeDirectiveFromJSON(const nlohmann::json& json);

class CleanupGroup {
 public:
  // Draws a fresh random id: the same proposal built twice gives two groups.
  CleanupGroup(std::string label, std::string rationale, std::vector<GroupSelector> selectors, int64_t estBytes,
               SafetyTier safetyTier, bool needsDetail, GroupSource source,
               std::vector<AppUsageEvidence> appEvidence = {}, std::optional<DedupeDirective> dedupe = std::nullopt);

  // Identity of this group value; a copy keeps it.
  const std::string& id() const noexcept { return id_; }

  std::string label;
  std::string rationale;
  std::vector<GroupSelector> selectors;  // empty for rebuilt and duplicate groups
  int64_t estBytes = 0;
  SafetyTier safetyTier = SafetyTier::safe;
  bool needsDetail = false;  // the proposer wants a directory's full listing first
  GroupSource source = GroupSource::rule;
  std::vector<AppUsageEvidence> appEvidence;
  std::optional<DedupeDirective> dedupe;

 private:
  std::string id_;
};

// One concrete item of a group; its identity is its path.
struct ResolvedItem {
  std::string path;
  int64_t bytes = 0;
  bool isDir = false;
  std::optional<int64_t> mtimeSec;

  const std::string& id() const noexcept { return path; }
  friend bool operator==(const ResolvedItem&, const ResolvedItem&) = default;
};

struct Resolution {
  std::vector<ResolvedItem> items;  // in the resolver's order
  int64_t blockedByPathGuard = 0;
  int64_t excludedByUserRules = 0;
};

}  // namespace tw
