// "duplicates": content-verified duplicate sets among the files of a
// snapshot, printed as a plan of what could go. It only reports.
#include <chrono>
#include <string>

#include "TarnwickCore/Duplicates/DuplicateFinder.hpp"
#include "TarnwickCore/Duplicates/DuplicatePlan.hpp"
#include "twcleanup/Commands.hpp"
#include "twcleanup/DuplicateProgressLine.hpp"
#include "twcleanup/ExistingSnapshot.hpp"
#include "twcleanup/ToolExit.hpp"
#include "twcleanup/ToolOutput.hpp"
#include "TarnwickCore/Text/CountText.hpp"

namespace tw::cli {
namespace {

constexpr int64_t kMiB = 1'048'576;

// Prints each group with its size and rationale, then a line per resolved item, and after the
// groups the rejected proposals as notes. The rm lines are text for the reader; nothing here runs
// them.
void printPlanGroups(const CleanupPlan& plan) {
  for (const CleanupGroup& group : plan.groups) {
    printLine("");
    printLine(group.label + " \u2014 " + countText(group.estBytes, "byte", "bytes") + " reclaimable");
    printLine("  " + group.rationale);
    const auto resolution = plan.resolutions.find(group.id());
    // A group without an entry in resolutions keeps its heading and rationale but lists no items.
    if (resolution == plan.resolutions.end()) continue;
    for (const ResolvedItem& item : resolution->second.items) {
      printLine("  rm " + item.path + " | " + std::to_string(item.bytes));
    }
  }
  for (const RejectedProposal& rejected : plan.rejected) {
    printLine("");
    printLine("note: " + rejected.label + " \u2014 " + rejected.reason);
  }
}

}  // namespace

int runDuplicates(Invocation& run) {
  // The flags are taken before the snapshot is opened from the same arguments, or they would still
  // stand among the positionals. A number that does not parse falls back to its default like a
  // missing one, so "--min-bytes 5M" searches with 1 MiB.
  const int64_t minBytes = run.args.takeNumber("--min-bytes").value_or(kMiB);
  const int64_t maxGroups = run.args.takeNumber("--max-groups").value_or(100);
  const bool noCache = run.args.takeBool("--no-cache");

  ExistingSnapshot snapshot = ExistingSnapshot::open(run.args, kRunAScan, /*readOnly=*/true);
  DuplicateScanConfig config;
  config.minBytes = minBytes;
  if (noCache) config.cachePath.reset();

  const auto start = std::chrono::steady_clock::now();
  // Declared outside the try because the summary and the plan below read it.
  DuplicateScanResult result;
  try {
    result = DuplicateFinder::find(*snapshot.store, config, [] { return false; },
                                   [](const DuplicateScanProgress& progress) {
                                     writeStandardError("\r" + duplicateProgressText(progress) + "          ");
                                   });
  } catch (const DuplicateScanError& error) {
    // Only a snapshot without file identity gets its own advice and status; other kinds go on to
    // runTool, which prints an error line and ends with kExitFailure.
    if (error.kind() != DuplicateScanError::Case::snapshotLacksIdentity) throw;
    refuse("snapshot predates file identity \u2014 rescan with this build first\n", kExitDataError);
  }
  // Puts the cursor back at the line start, so the next text on a terminal overwrites the last
  // progress report.
  writeStandardError("\r");
  if (!result.cacheNote.empty()) writeStandardError("note: " + result.cacheNote + "\n");
  // Read before makePlan, so the printed seconds cover the search and not the planning.
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const CleanupPlan plan =
      DuplicateFinder::makePlan(result, snapshot.scanRoot, DuplicateKeeperRule::original, DuplicateReclaimMode::deleteCopies,
                                nullptr, /*rollUpFolders=*/true, std::nullopt, [] { return false; }, nullptr, maxGroups);
  printLine("candidates " + std::to_string(result.candidateFiles) + ", clusters " +
            std::to_string(result.clusters.size()) + ", hashed " + std::to_string(result.hashedBytes / kMiB) +
            " MiB in " + oneDecimal(elapsed) + "s (unreadable " + std::to_string(result.unreadableFiles) +
            ", changed " + std::to_string(result.changedFiles) + ")");
  printPlanGroups(plan);
  return kExitOK;
}

}  // namespace tw::cli
