/*
 * Words one duplicate-search progress report according to its phase; the figures come from the
 * report itself and nothing is kept between calls.
 */
#include "twcleanup/DuplicateProgressLine.hpp"

namespace tw::cli {

std::string duplicateProgressText(const DuplicateScanProgress& progress) {
  constexpr int64_t kMiB = 1'048'576;
  const std::string counts = std::to_string(progress.completed) + "/" + std::to_string(progress.total);
  switch (progress.phase) {
    case DuplicateScanPhase::collecting:
      return "collecting candidates\u2026";
    case DuplicateScanPhase::prefixHash:
      return "prefix hash " + counts;
    case DuplicateScanPhase::fullHash:
      // Integer division drops the remainder: 1,572,864 bytes done shows as 1.
      return "full hash " + counts + " (" + std::to_string(progress.bytesDone / kMiB) + "/" +
             std::to_string(progress.bytesTotal / kMiB) + " MiB)";
  }
  return {};
}

}  // namespace tw::cli
