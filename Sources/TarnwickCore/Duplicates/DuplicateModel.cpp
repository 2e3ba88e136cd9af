/*
 * Works out what keeping one copy of a set frees and turns the two cleanup choices into raw
 * strings and back. Both parsers compare their input with what rawValue returns, so a spelling
 * stands in one place only.
 */
#include "TarnwickCore/Duplicates/DuplicateModel.hpp"

#include <limits>
#include <set>
#include <utility>

#include "TarnwickCore/Duplicates/DuplicateHashCache.hpp"

namespace tw {

DuplicateScanConfig::DuplicateScanConfig() : cachePath(DuplicateHashCache::defaultPath()) {}

int64_t DuplicateCluster::reclaimableBytes() const {
  // A set of device and inode pairs makes hard links collapse: three names of two files leave one
  // copy to reclaim.
  std::set<std::pair<uint32_t, uint64_t>> files;
  for (const DuplicateMember& m : members) files.emplace(m.dev, m.ino);
  // Fewer than two files must return here, since copies would otherwise be 0 and divide below.
  if (files.size() < 2 || bytesEach <= 0) return 0;
  const auto copies = static_cast<int64_t>(files.size() - 1);
  if (bytesEach > std::numeric_limits<int64_t>::max() / copies) return std::numeric_limits<int64_t>::max();
  return bytesEach * copies;
}

std::string_view rawValue(DuplicateKeeperRule rule) noexcept {
  switch (rule) {
    case DuplicateKeeperRule::original: return "original";
    case DuplicateKeeperRule::oldest: return "oldest";
    case DuplicateKeeperRule::newest: return "newest";
  }
  return {};
}

std::optional<DuplicateKeeperRule> duplicateKeeperRule(std::string_view raw) noexcept {
  for (DuplicateKeeperRule rule : allDuplicateKeeperRules) {
    if (rawValue(rule) == raw) return rule;
  }
  return std::nullopt;
}

std::string_view rawValue(DuplicateReclaimMode mode) noexcept {
  switch (mode) {
    case DuplicateReclaimMode::deleteCopies: return "delete";
    case DuplicateReclaimMode::reclone: return "reclone";
  }
  return {};
}

std::optional<DuplicateReclaimMode> duplicateReclaimMode(std::string_view raw) noexcept {
  // A new mode must be added to this list too, or its raw string is not read back.
  for (DuplicateReclaimMode mode : {DuplicateReclaimMode::deleteCopies, DuplicateReclaimMode::reclone}) {
    if (rawValue(mode) == raw) return mode;
  }
  return std::nullopt;
}

}  // namespace tw
