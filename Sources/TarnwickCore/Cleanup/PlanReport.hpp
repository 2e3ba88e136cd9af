// A cleanup plan as plain text, one line per fact, for the language model
// (as the text of the rule-based groups) and for a person at a terminal.
// The model reads it, so the layout is a contract:
//
//   [rule] Xcode caches — 1048576 bytes, 3 items, tier=safe, needs-detail
//       <rationale, as it stands>
//       <one usage sentence per app evidence entry>
//   REJECTED: <label> — <reason>
//   excluded by your rules: <count>
//   usage: in=<input> out=<output> (inventory est <tokens> tokens)
//
// The separators are a blank, an em dash and a blank; numbers are plain
// decimal byte and item counts. The item count is that of the group's
// resolution, 0 without one. The usage line appears only when the plan has
// usage. Lines are joined by single line feeds with none after the last.
#pragma once

#include <cstdint>
#include <string>

#include "TarnwickCore/Cleanup/CleanupPlan.hpp"

namespace tw {

class CleanupPlanReport final {
 public:
  CleanupPlanReport() = delete;

  // `now` (whole seconds since 1970) is the reference of the usage
  // sentences' ages. Pure.
  static std::string render(const CleanupPlan& plan, int64_t now);
};

}  // namespace tw
