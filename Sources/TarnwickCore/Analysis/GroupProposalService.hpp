// The one object through which every analysis of a snapshot runs: an open
// snapshot bound to its scan root, a clock and a source of the user's
// exclusions.
//
// The service holds nothing that changes. `store` is the caller's open
// snapshot, kept open while the service is used; `homesOverride`, when
// present (an empty list included), replaces the home folders derived from
// the snapshot; `now` is the run's clock (seconds since 1970) for every age
// test, never the wall clock; `exclusionsLoader` is called afresh by every
// operation that needs the exclusions. Without a loader the service reads
// "exclusions.json" beside the store's file, as its path was at
// construction, on every call.
//
// appsText() is the apps report of the snapshot (the model's apps tool and
// the terminal's apps listing): the exclusions loaded afresh, the homes
// overridden or derived, every bundle's live metadata, and the usage epoch
// from the setup-done marker at `setupDoneMarker`. It throws what the
// loader, the exclusion index, home derivation and the inventory throw.
//
// attachAppEvidence() gives every group of a finished plan the usage
// evidence of the bundles its selectors claim by exact path (a selector
// whose last component ends in ".app", any case), in selector order, each
// app once; a group that claims no inventoried bundle gets none, even if
// it had some before. The usage floor of an app is its date added when it
// came more than a day after the epoch (or there is no epoch), otherwise
// the epoch. A plan whose groups claim no bundle is left alone without a
// single lookup. Only the groups' appEvidence changes, and only once
// everything is known: a throw (home derivation, the inventory, the
// metadata lookup) leaves the plan as it was.
//
// One task uses an instance at a time; it has no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwickCore/Analysis/AnalysisPreloads.hpp"
#include "TarnwickCore/Analysis/AnalysisTranscript.hpp"
#include "TarnwickCore/Cleanup/AppsInventory.hpp"
#include "TarnwickCore/Cleanup/ExclusionList.hpp"

namespace tw {

class AnalysisToolbox;
class ClaudeClient;
class LLMProvider;
class SnapshotStore;
struct CleanupPlan;
struct CoverageGap;
struct DirRow;
struct ExclusionIndex;
struct ProposalResponse;

class GroupProposalService final {
 public:
  using ExclusionsLoader = std::function<ExclusionList()>;

  GroupProposalService(SnapshotStore& store, std::string scanRoot,
                       std::optional<std::vector<std::string>> homes, int64_t now,
                       ExclusionsLoader exclusionsLoader = nullptr);

  GroupProposalService(const GroupProposalService&) = delete;
  GroupProposalService& operator=(const GroupProposalService&) = delete;

  std::string appsText(const std::string& setupDoneMarker = std::string(AppsInventory::setupDoneMarkerPath)) const;

  // Every caller passes AppsInventory::liveSetupDoneSec() as setupDoneSec.
  void attachAppEvidence(CleanupPlan& plan, const ExclusionIndex& exclusions, const AppMetadataLookup& metadata,
                         std::optional<int64_t> setupDoneSec) const;
  void attachAppEvidence(CleanupPlan& plan, const ExclusionIndex& exclusions,
                         std::optional<int64_t> setupDoneSec) const {
    attachAppEvidence(plan, exclusions, AppsInventory::liveMetadata, setupDoneSec);
  }

  // rulesPlan() and integrate() resolve each group against the snapshot
  // (at most 5000 items per selector, 20000 per split folder) and replace
  // its estimate by the resolved bytes. A group that resolves to nothing
  // is dropped without a trace but its excluded items still count; one
  // below the size threshold (the scan root's bytes / 2000, truncated; 0
  // when the root has no row) is set aside in `suppressed`; the others are
  // accepted with their resolutions. rulesPlan() is the rule tier with the
  // homes overridden or derived anew; any failure ends it, no partial plan.
  // integrate() first sets the plan's usage, then handles the response's
  // groups in order: a selector violation becomes a rejected entry (the
  // group's label, the violation's textual form with the prefix quoted and
  // escaped) and the next group goes on; any other failure ends the call
  // with the groups handled so far left in the plan. Store failures throw
  // SnapshotStoreError.
  CleanupPlan rulesPlan(const ExclusionIndex& exclusions) const;
  void integrate(const ProposalResponse& response, CleanupPlan& plan, const ExclusionIndex& exclusions) const;

  // The biggest directories strictly below the scan root, at any depth,
  // largest first, at most `limit`, leaving out those at or below a folder
  // the plan claims whole, at or below a pinned path, or matching an
  // excluded word; a directory and its subdirectory may both be listed.
  // Reads at most 4 x limit rows. Throws SnapshotStoreError.
  std::vector<DirRow> unclaimedSubtrees(int64_t limit, const CleanupPlan& plan,
                                        const ExclusionIndex& exclusions) const;

  // At most 8 of those subtrees (200 examined, Trash folders never) with
  // at least max(coverageNudgeFloorBytes, scan root bytes / 200) bytes
  // that no resolved item of the plan claims, in query order; a candidate
  // is left out when one strictly below it holds at least 0.7 of its
  // unclaimed bytes. Sizes only: what a subtree holds is never judged.
  // Throws SnapshotStoreError.
  static constexpr int64_t coverageNudgeFloorBytes = 1'073'741'824;
  std::vector<CoverageGap> coverageGaps(const CleanupPlan& plan, const ExclusionIndex& exclusions) const;

  // The investigation reports a model reads (see ReportLines.hpp for the
  // line formats); a report without rows is the empty text. Each loads the
  // exclusions afresh; residueText() and the deep inventories also build
  // the rules tier, whose whole-directory claims they leave out. dirsText()
  // lists the `top` largest directories strictly below `under` (4 x top
  // fetched), or with `children` every immediate subdirectory, largest
  // first; residueText() the roll-ups of `under` and below of at least
  // minBytes; topFilesText() the `count` largest files below `under` (the
  // scan root when absent) with the optional extension and age filters
  // (4 x count fetched). A negative `top` or `count` lists nothing, one
  // whose fourfold would overflow is clamped. The deep inventories use the
  // homes overridden or derived and the live app metadata. They throw what
  // the loader, the exclusion index, the rules tier and the store throw.
  std::string dirsText(const std::string& under, int64_t top, bool children) const;
  std::string residueText(const std::string& under, int64_t minBytes) const;
  std::string topFilesText(int64_t count, const std::optional<std::string>& under,
                           const std::optional<std::string>& ext, std::optional<int64_t> minAgeDays) const;
  std::string deepInventoryText() const;
  std::string deepInventoryTextCapped(int64_t maxChars) const;
  // "groups claim <bytes> of <total> bytes (<percent, %.1f>%; upper bound,
  // wholeDir overlaps possible); excluded by your rules: <count>": the
  // plan's resolved items, each path counted once, over the scan root's
  // bytes (0 without a row). Loads nothing; throws SnapshotStoreError.
  std::string coverageLine(const CleanupPlan& plan) const;

  // The deep inventory and apps reports of the toolbox, started at once on
  // two threads of their own, each over its own read-only reader twin of
  // the toolbox (AnalysisToolbox::readerTwin()), and capped. Nothing when a
  // twin cannot be opened or a thread started; the caller then computes
  // the reports itself. The threads run to their end even when nobody
  // waits for the results.
  static std::optional<PreloadTasks> startPreloads(const AnalysisToolbox& toolbox) noexcept;
  // A text of at most 120000 characters (grapheme clusters) unchanged;
  // a longer one as its first 118500 characters, a notice of how many were
  // left out and how to look at them, and its last 500. Capping a capped
  // text changes nothing.
  static std::string capToolOutput(std::string_view text);

  // The single-shot road. Each call loads the exclusions once and builds
  // one index for all its steps. analyze() without a client is the rules
  // tier alone (no inventory work, inventoryTokens 0); with one, the
  // residue inventory (16384 bytes, 4500 rows, 20 example names from
  // 8 MiB, the tier's whole-folder claims left out) goes to the model,
  // inventoryTokens records its estimate, and the reply is integrated with
  // app evidence attached. promptText() is the user text such a request
  // carries. analyzeSimulated() replays a saved Messages reply body as if
  // it had come with status 200, estimating the inventory's tokens only
  // when asked. Every failure passes through unchanged (exclusions, store,
  // ClaudeError, transport errors, app evidence); no partial plan.
  CleanupPlan analyze(const ClaudeClient* client, std::stop_token stop = {}) const;
  std::string promptText() const;
  CleanupPlan analyzeSimulated(std::string_view responseJSON, bool estimateInventoryTokens) const;

  // One agentic analysis: a language model investigates the snapshot turn
  // by turn and answers with a propose_groups call; the result is the
  // rules tier with that proposal integrated (usage 0 and 0) and app
  // evidence attached. The first message carries the deep inventory, rules
  // and apps reports: `preloads` capped again, or computed by the run (the
  // two slow ones on reader twins while it builds the rules tier). The
  // model is offered the other investigation tools and propose_groups.
  // The calls of a turn run one at a time in the model's order; a
  // preloaded tool or a repeated call (same name, same argument bytes) is
  // answered with a fixed text instead, a failing one with "error: " and
  // what(); tool output is capped. More than 39 calls, or 800000
  // characters of output (reports and fixed texts included), earn one
  // nudge, and the next tool-running turn ends the run with
  // budgetExhausted; a third prose turn in a row ends it with noProposal.
  // The first proposal is sent back once, while at most 39 calls were
  // made, when coverageGaps() lists subtrees it leaves unclaimed. Each step
  // goes to the transcript (opened once the rules tier stands), then to
  // `events`, on the calling thread.
  //
  // Blocks the calling thread. `stop` goes to every provider call and is
  // checked after setup and after every turn that does not end the run
  // (AnalysisCancelled). Throws AnalysisEngineError; the provider's failure
  // unchanged, after writing it to the transcript; and, unchanged, what the
  // exclusions, the rules tier, the reports, the proposal parser
  // (ClaudeError), integrate() and the app evidence throw.
  using AnalysisEventSink = std::function<void(const AnalysisEvent&)>;
  CleanupPlan analyzeAgentic(LLMProvider& provider, const AnalysisToolbox& toolbox,
                             std::optional<AnalysisPreloads> preloads, std::string_view providerLabel,
                             const AnalysisEventSink& events = nullptr, std::stop_token stop = {}) const;

  SnapshotStore& store;
  const std::string scanRoot;
  const std::optional<std::vector<std::string>> homesOverride;
  const int64_t now;
  const ExclusionsLoader exclusionsLoader;
};

}  // namespace tw
