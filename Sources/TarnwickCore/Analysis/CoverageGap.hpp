// A large part of the scanned tree that a proposal neither claims nor
// explains: a directory and how many of its bytes no group of the plan
// claims. The coverage check of a proposal (GroupProposalService::
// coverageGaps) lists them so that the model can be asked once more.
#pragma once

#include <cstdint>
#include <string>

namespace tw {

struct CoverageGap {
  std::string path;
  int64_t bytes = 0;  // unclaimed bytes of the subtree

  friend bool operator==(const CoverageGap&, const CoverageGap&) = default;
};

}  // namespace tw
