// VizFlowModel: the model of the app window and the spine of its flow. It
// owns the window's phase, the one scan session that may run, that scan's
// live progress and post-walk build, the finished trees per scan root, the
// readiness of the snapshot for analysis, and the state of analysis,
// duplicate and results runs that the screens read.
//
// Threads: everything here is read and written on the main thread (the
// thread whose event loop the model lives on). Background steps never
// touch the model: they post closures to the main thread that hold the
// model weakly and, before changing anything, check that their session is
// still the installed one (identity), that the snapshot generation they
// started with is current, or that the finish token they captured is
// unchanged. A replaced or dropped session's work runs to its end and is
// then discarded; so is its snapshot, which is never moved over a newer
// scan's.
//
// Published fields have a getter and a change signal, emitted only when
// the value changed.
//
// Scans in process: startScan() walks with a ScanEngine on a thread of its
// own, polls the walk's counters at 30 Hz into `progress`, and then builds
// one of two ways. Lean (whole volumes): the snapshot, without the two
// analysis indexes, is written first while the scan thread waits; the tree
// is built from the walk's folders with each folder's files loaded later
// from a read clone of that snapshot; the indexes are added in the
// background afterwards. Full (folders): the whole tree is built from the
// walk in memory while the snapshot, with every index, is written in the
// background. Snapshot writes go one at a time through one serial queue,
// in the order they were submitted; each fills a fresh, exclusively
// created temporary file, which waits there (VizPendingSnapshot) until
// its scan lands: it moves into place under the snapshot's replacement
// lock only once the window flips to the scan's map, and only while its
// scan's generation is still current. A scan the user stops, at whatever
// step (the walk, the write, the map or its index, the pause before the
// flip), leaves the last map as it was, on disk and in memory.
//
// Volume pick: a picked volume that a silent prescan is scanning is
// revealed; one whose prescan finished opens at once from its tree;
// otherwise the helper daemon is probed off the main thread and the scan
// goes through it when it answers this app's wire version (or is repaired
// to), else in process with the lean build and a note in `helperNote`
// saying why. The probe, the repair and the daemon road are seams. The
// daemon leaves its snapshot beside the last map; the app reads it back
// there and keeps it aside as it keeps an in-process scan's file, so a
// daemon scan stopped at whatever step leaves the last map as it was too.
//
// Elevated scans: requestElevatedScan() and requestLegacyElevatedScan()
// scan as root through the daemon where a registrar is set, else by
// twcleanup run through the privilege broker into a file of its own, which
// replaces the snapshot only while its session is still installed
// (VizFlowElevatedScan.cpp). That scan's session begins only once pkexec
// has let the tool start; a refusal leaves the window as it was.
//
// Completion: finish() ends a session: it records the unreadable parts,
// logs the phases' durations, measures the scan statistics, keeps the tree
// (one per root), decides the AI offer, and either parks a silent
// prescan's result or flips the window to the map one second later; a
// stop within that second takes the tree back. The statistics are stored
// under "scanStats.v1:" + path once the map is shown (a silent scan's at
// once); a stopped scan stores none. A silent prescan's map becomes the last map only when it is
// opened, or at once where no last map of another folder exists; until
// then its tree and snapshot wait aside for an instant pick.
// snapshotDidLand() marks a snapshot ready for analysis once it is in
// place with its file indexes. A shown map whose snapshot could not be
// written or moved into place is not saved: saveFailure() then says which
// map, where and why, and which saved map stays the last map, until a
// later snapshot takes the place or another failure replaces it.
//
// Runs: an AI analysis (analyzeWithAI) or a duplicate search
// (findDuplicates) reads the landed snapshot on a worker thread of its own,
// feeds the shared feed (rows, status line, focuses) and writes its plan as
// a results file in ~/Public; only one of the two runs at a time, and
// cancelAnalyzeWork() stops it. A duplicate search keeps its raw findings
// as the pending duplicateReview, from which applyDuplicateStrategy()
// re-plans without searching again. A search stops with its message when
// the user's exclusions file cannot be read: it never runs unprotected.
//
// Results sessions: enterResults() opens a results file on the finished
// tree of its root and shows it; exitResults() parks the shown session,
// reopenResults() shows it again. A new scan or scanAnother() forgets both.
// A session whose clean runs is never dropped or replaced: entering
// another file then answers false, scanAnother() stays on the map, and a
// new scan keeps the session alive, off the map, until its clean has
// ended. A pending countdown or confirmation is cancelled first.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/Flow/DuplicateReclaimStrategy.hpp"
#include "App/Flow/VizAnalyzeError.hpp"
#include "App/Flow/VizAnalyzeFeed.hpp"
#include "App/Flow/VizScanRunContext.hpp"
#include "App/Flow/VizFlowEnvironment.hpp"
#include "App/Flow/VizPhase.hpp"
#include "App/Flow/VizSaveFailure.hpp"
#include "App/Flow/VizScanSession.hpp"
#include "App/Support/MainExecutor.hpp"
#include "App/Tree/VizNode.hpp"
#include "TarnwickCore/Scan/BuildMeter.hpp"
#include "TarnwickCore/Scan/ScanModel.hpp"
#include "TarnwickCore/Scan/ScanStats.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

class QTimer;

namespace tw {

class SnapshotTemporaryFile;
class VizElevatedScanRun;
class VizPathIndex;
class VizPendingSnapshot;
class VizResultsSession;
class VizSerialQueue;
class VizUndoCenter;
struct CleanupResults;
struct ElevationRefusal;
struct DuplicateScanProgress;
struct AIAnalysisPreflight;
enum class ProviderReadiness;

class VizFlowModel final : public QObject {
  Q_OBJECT

 public:
  // A finished display tree of one scan root.
  struct CompletedTree {
    std::string path;
    VizNodePtr root;
    std::shared_ptr<VizPathIndex> index;
    // The root as the walk opened it, when known; a results session on
    // the tree hands it to the administrator removal.
    std::optional<ScanRootIdentity> rootIdentity;
  };

  struct DuplicateReview;  // the pending duplicate choice
  struct AnalyzeWork;      // a running analysis or duplicate task
  struct AnalyzeRunOut;    // what a run's worker hands back

  // What became of one snapshot write.
  enum class SnapshotLanding {
    moved,    // the new snapshot is in place
    dropped,  // its scan was no longer current: nothing was replaced
    failed,   // it could not be written or moved; nothing was replaced
  };

  static constexpr int64_t leanMeterTotal = 1'000'000;

  explicit VizFlowModel(VizFlowEnvironment environment = {}, QObject* parent = nullptr);
  ~VizFlowModel() override;

  const VizFlowEnvironment& environment() const { return environment_; }
  // Where background work hands results to the main thread.
  const std::shared_ptr<MainExecutor>& mainExecutor() const { return main_; }

  // --- Published state ------------------------------------------------
  const VizPhase& phase() const { return phase_; }
  const ScanProgress& progress() const { return progress_; }
  bool buildingTree() const { return buildingTree_; }
  const std::optional<std::string>& postWalkPhase() const { return postWalkPhase_; }
  BuildMeter& buildMeter() const { return *buildMeter_; }
  bool finishingScan() const { return finishingScan_; }
  const QUuid& finishToken() const { return finishToken_; }
  bool installingHelper() const { return installingHelper_; }
  const std::optional<std::string>& helperNote() const { return helperNote_; }
  const std::vector<std::string>& unreadable() const { return unreadable_; }
  int64_t unreadableCount() const { return unreadableCount_; }
  const std::optional<std::string>& askingAbout() const { return askingAbout_; }
  const std::vector<CompletedTree>& completed() const { return completed_; }
  const std::set<std::string>& elevatedScans() const { return elevatedScans_; }
  const std::optional<std::string>& snapshotReadyFor() const { return snapshotReadyFor_; }
  int64_t snapshotGeneration() const { return snapshotGeneration_; }
  // The newest shown map that could not be saved, while no snapshot has
  // taken the place since.
  const std::optional<VizSaveFailure>& saveFailure() const { return saveFailure_; }
  // That failure when it is the map of `scanRoot`, else null.
  const VizSaveFailure* saveFailureFor(const std::string& scanRoot) const {
    return saveFailure_ && saveFailure_->scanRoot == scanRoot ? &*saveFailure_ : nullptr;
  }

  const std::optional<std::string>& analyzeStatus() const { return analyzeStatus_; }
  const std::string& analyzeFeedTitle() const { return analyzeFeedTitle_; }
  const std::optional<std::string>& analyzeError() const { return analyzeError_; }
  const std::vector<AnalyzeChatRow>& analyzeChat() const { return analyzeChat_; }
  bool analyzeChatOpen() const { return analyzeChatOpen_; }
  const std::optional<VizAnalyzeFocus>& analyzeFocus() const { return analyzeFocus_; }
  const std::vector<VizAnalyzeFocus>& analyzeFocuses() const { return analyzeFocuses_; }
  int64_t analyzeFocusSeq() const { return analyzeFocusSeq_; }
  const std::optional<std::string>& analyzeRunRoot() const { return analyzeRunRoot_; }
  const std::shared_ptr<AnalyzeWork>& analyzeWork() const { return analyzeWork_; }
  const std::shared_ptr<VizResultsSession>& resultsSession() const { return resultsSession_; }
  const std::shared_ptr<VizResultsSession>& dismissedResultsSession() const { return dismissedResultsSession_; }
  bool providerConfigured() const { return providerConfigured_; }
  // The active provider's credential is saved, behind the keyring's lock
  // (providerConfigured() is false meanwhile); published with it.
  bool providerLocked() const { return providerLocked_; }
  // An unlock of the keyring is out: its prompt may be up.
  bool unlockingProvider() const { return unlockingProvider_; }
  bool aiOfferVisible() const { return aiOfferVisible_; }
  const std::shared_ptr<const AIAnalysisPreflight>& analysisPreflight() const { return analysisPreflight_; }
  const std::shared_ptr<const DuplicateReview>& duplicateReview() const { return duplicateReview_; }
  bool duplicateChooserOpen() const { return duplicateChooserOpen_; }
  bool duplicateResolveInFlight() const { return duplicateResolveInFlight_; }
  const std::shared_ptr<const VizMetalContext>& metal() const { return metal_; }
  const std::shared_ptr<PrivilegeBroker>& broker() const { return broker_; }

  const VizScanSessionPtr& session() const { return session_; }
  bool polling() const { return pollTimer_ != nullptr; }
  bool prescanStarted() const { return prescanStarted_; }
  const std::set<std::string>& prescannedRoots() const { return prescannedRoots_; }
  bool prescanOffer() const { return prescanOffer_; }

  // --- Sessions ---------------------------------------------------------

  // Installs `session`: a silent one that runs is cancelled, a visible one
  // is replaced as it is; a visible new session shows its scan and clears
  // `helperNote`, which an earlier attempt left.
  void begin(VizScanSessionPtr session);
  // The user stops the scan: back to the chooser, the pending flip
  // cancelled.
  void cancelScan();
  // Back to the chooser from the map; nothing is cancelled. Refused (the
  // map stays) while the shown results session cleans.
  void scanAnother();
  // The newest finished tree, or its index, of a scan root.
  VizNodePtr cachedRoot(const std::string& path) const;
  std::shared_ptr<VizPathIndex> pathIndex(const std::string& forRoot) const;
  std::optional<ScanRootIdentity> rootIdentity(const std::string& forRoot) const;
  // Shows or hides the duplicate chooser; Escape on the map hides it.
  void setDuplicateChooserOpen(bool open) {
    publish(duplicateChooserOpen_, open, &VizFlowModel::duplicateChooserOpenChanged);
  }
  // A clean of the duplicate plan ran: the pending review is over.
  void clearDuplicateReview() { publish(duplicateReview_, nullptr, &VizFlowModel::duplicateReviewChanged); }

  // --- Analysis and duplicate runs -----------------------------------------
  // (VizFlowModelAnalyze.cpp, VizFlowModelDuplicates.cpp)

  // Re-reads whether the active provider can be used. The answer lies in
  // the keyring, so it is read on the keyring thread (VizKeyringQueue.hpp)
  // and published when it comes; providerConfigured() keeps the last
  // answer meanwhile (none before the first: not configured). The model
  // reads it once when made.
  void refreshProviderStatus();
  // Asks the keyring, on the keyring thread, to unlock the active
  // provider's credential through its own password prompt, then re-reads
  // and publishes the provider's status; `done` runs on the main thread
  // with nothing once the keyring unlocked, else the keyring's words for
  // why it stays locked (a dismissed prompt). A request while one is out
  // is dropped: the prompt is already up.
  void unlockProvider(std::function<void(std::optional<std::string> stillLocked)> done);
  // A provider is configured (or saved behind the keyring's lock, which a
  // start asks to unlock), nothing runs and the snapshot of `scanRoot` has
  // landed.
  bool canAnalyze(const std::string& scanRoot) const;
  // Runs one AI analysis of `scanRoot` at `effort` (none: the stored one).
  // `done` runs on the main thread with the results file or the error; a
  // gate that fails (busy, noProvider, noConsent, noSnapshot) answers at
  // once and changes nothing.
  void analyzeWithAI(const std::string& scanRoot, std::optional<AIReasoningEffort> effort, VizRunDone done);
  // Nothing runs and the snapshot of `scanRoot` has landed.
  bool canFindDuplicates(const std::string& scanRoot) const;
  // Runs one duplicate search of `scanRoot` with the saved strategy; as
  // analyzeWithAI (gates: busy, noSnapshot).
  void findDuplicates(const std::string& scanRoot, VizRunDone done);
  // Stores the choices and, when `strategy` differs from the pending
  // review's, re-plans, writes and opens the duplicates file; `done` (may
  // be empty) runs on the main thread once that is over.
  void applyDuplicateStrategy(DuplicateReclaimStrategy strategy, bool always, bool registeringUndo,
                              std::function<void()> done = nullptr);
  // The stop command: cancels the run in flight, if any.
  void cancelAnalyzeWork();
  // The feed's review opened or closed by the user.
  void setAnalyzeChatOpen(bool open) { publish(analyzeChatOpen_, open, &VizFlowModel::analyzeChatOpenChanged); }
  // requestAIAnalysis() publishes what must be asked before a run; the
  // map's preflight sheet clears it when it is answered or closed.
  void setAnalysisPreflight(std::shared_ptr<const AIAnalysisPreflight> preflight) {
    publish(analysisPreflight_, std::move(preflight), &VizFlowModel::analysisPreflightChanged);
  }
  // The map's AI offer dismissed ("Not Now", "Do not offer to use AI").
  void setAIOfferVisible(bool visible) { publish(aiOfferVisible_, visible, &VizFlowModel::aiOfferVisibleChanged); }
  // The map's alert shows and acknowledges run failures.
  void setAnalyzeError(std::optional<std::string> error) {
    publish(analyzeError_, std::move(error), &VizFlowModel::analyzeErrorChanged);
  }
  // The path a tool call looks at, or nothing.
  static std::optional<std::string> analyzeFocusPath(const std::string& tool, const std::string& argsJSON,
                                                     const std::string& scanRoot);
  // The feed's verb for a tool.
  static std::string analyzeVerb(const std::string& tool);

  // --- Results sessions (VizFlowModelResults.cpp) ----------------------------

  // Opens the results file at `url` on the finished tree of `forRoot` and
  // shows it; `done` (may be empty) hears whether it is shown.
  void enterResults(const std::string& url, const std::string& forRoot, std::function<void(bool)> done = nullptr);
  void exitResults();
  void reopenResults();

  // --- Volume pick --------------------------------------------------------

  // What a probe of the helper daemon found: it answers the wire version
  // this app speaks, it answers another one, it is there but turns this
  // user away, or nothing answers.
  enum class HelperAnswer { current, otherVersion, refused, none };
  // Blocks on the daemon's socket; runs off the main thread.
  using HelperProbe = std::function<HelperAnswer()>;
  // What an attempt to bring the registered daemon back gave.
  enum class HelperRepair { ready, needsApproval, stuck, declined, signatureRejected, failed, notAttempted };
  // Main thread; `done` runs on the main thread with the outcome.
  using HelperRepairer = std::function<void(std::function<void(HelperRepair)> done)>;
  // Starts a scan through the daemon (main thread).
  using HelperScanRoad = std::function<void(VizFlowModel& model, const std::string& path, const std::string& name,
                                            int64_t used, bool silent)>;

  // Until the daemon road is set up here, there is no probe, the repair is
  // `notAttempted` and there is no daemon road: every pick scans in
  // process, with no note (no daemon was asked for). An empty function
  // restores that default. The daemon road itself defaults to
  // startHelperScan(); an empty one scans in process.
  void setHelperProbe(HelperProbe probe);
  void setHelperRepairer(HelperRepairer repairer);
  void setHelperScanRoad(HelperScanRoad road);

  // The user picked the volume at `path` (silent false), or the prescan
  // runs it (silent true): reveals a silent scan of it, opens its
  // prescanned tree, or decides between the daemon and an in-process lean
  // scan once the daemon has been probed off the main thread. A visible
  // pick that scans in process although a probe is set says why in
  // `helperNote`; every decision is logged.
  void pickVolume(const std::string& path, const std::string& name, int64_t used, bool silent);
  // Scans the startup volume silently when nothing else runs, the chooser
  // is shown and the app may read the whole volume
  // (TCCPreflight::accessGranted); only the first call of a launch counts,
  // whether it started the prescan or not.
  void prescanIfNeeded(const std::string& path, const std::string& name, int64_t used);
  // Turns the installed silent `session` visible.
  void reveal(const VizScanSessionPtr& session);
  // The note a visible pick that falls back to the in-process scan shows
  // after a repair (notAttempted: nothing answers and nothing could be
  // repaired).
  static std::optional<std::string> helperNoteFor(HelperRepair outcome);
  // The note of a pick whose daemon turns this user away.
  static std::string refusedHelperNote();
  // The note of a pick whose scan through the daemon failed, which then
  // runs without it: "The whole-disk scanner couldn't scan <name>:
  // <reason> — this scan runs without it." (reason: VizHelperScanFailure).
  static std::string helperFailedNote(const std::string& name, const std::string& reason);
  // The note of an administrator's scan through the daemon that failed:
  // "Left as it was — the whole-disk scanner couldn't scan <name>:
  // <reason>."
  static std::string administratorFailedNote(const std::string& name, const std::string& reason);
  // The user dismissed `note` where it was shown: `helperNote` clears,
  // unless another attempt's note has taken its place meanwhile.
  void dismissHelperNote(const std::string& note);

  // Opens the last map of `scanRoot`: its finished tree when one is held,
  // else the tree of the stored snapshot when that is a map of `scanRoot`,
  // read back off the main thread (no walk) and then landed as a finished
  // scan's would be, while the chooser is still shown and nothing has
  // begun since. Main thread; logs what it did.
  void openLastMap(const std::string& scanRoot);

  // --- Scans through the daemon (VizFlowHelperScan.cpp) ------------------

  // Scans the volume at `path` through the root daemon: its progress and
  // phases go to `progress`, the build meter and `postWalkPhase`, and the
  // tree is built from the snapshot it hands over, which waits aside in
  // the session's `snapshot` until its map is shown. Without a daemon a
  // visible call leaves a note (a silent one nothing) and starts nothing
  // (answers nothing; else the session it began). A scan that fails,
  // unless the user stopped it, logs the daemon's words and scans in
  // process with a note that names the pick and says why (silently for a
  // silent one); one an administrator's request started through
  // requestElevatedScan() instead leaves the window as it was, with its
  // note: the map it was asked from, shown again after the pause before a
  // flip (its readiness and unreadable parts with it), or the start
  // screen.
  // The daemon must run as root, whatever socket it is on.
  VizScanSessionPtr startHelperScan(const std::string& path, const std::string& displayName,
                                    std::optional<int64_t> usedBytes, bool silent);

  // --- Elevated scans (VizFlowElevatedScan.cpp) ---------------------------

  // Registers the root daemon and makes sure it answers; `done` runs on the
  // main thread with the outcome and, for `failed`, its message.
  using HelperRegistrar =
      std::function<void(std::function<void(HelperRepair outcome, std::string message)> done)>;
  // Set only where the daemon's service is installed; empty (the default):
  // elevated scans run twcleanup as root through the broker instead.
  void setHelperRegistrar(HelperRegistrar registrar);
  bool hasHelperRegistrar() const { return static_cast<bool>(helperRegistrar_); }
  // A helper registration runs; further elevated requests are ignored.
  void setInstallingHelper(bool installing) {
    publish(installingHelper_, installing, &VizFlowModel::installingHelperChanged);
  }
  // How the scan without the daemon runs: twcleanup at `path` (empty: the
  // one installed beside the app), a run stopped after `timeout`, measured
  // on `clock` (empty: the steady clock).
  struct ElevatedScanTool {
    std::string path;
    std::chrono::milliseconds timeout = std::chrono::hours(1);
    std::function<std::chrono::steady_clock::time_point()> clock;
  };
  void setElevatedScanTool(ElevatedScanTool tool);
  // Scans `path` as root: through the daemon when it answers this app's
  // wire version (asked off the main thread when a probe is set), else
  // through the daemon once a registrar has it registered, otherwise by
  // twcleanup run through the broker. Ignored while an earlier request
  // still asks or registers. Main thread; reports only through
  // `helperNote`, the session and finish().
  void requestElevatedScan(const std::string& path, const std::string& name, std::optional<int64_t> used);
  // The entry every "Scan as Administrator" action calls; picks the road
  // as requestElevatedScan() does.
  void requestLegacyElevatedScan(const std::string& path, const std::string& name, std::optional<int64_t> used);
  // The note of a daemon registration's outcome; nothing for `ready`.
  static std::optional<std::string> elevatedNoteFor(HelperRepair outcome, const std::string& message);
  // The note of a scan without the daemon that pkexec refused to start:
  // "Left as it was — " and what the refusal says.
  static std::string elevatedRefusalNote(const ElevationRefusal& refusal);
  // Where twcleanup lies: beside the app's program when installed, else
  // the build tree's; empty without a QCoreApplication.
  static std::string elevatedScanToolPath();

  // --- In-process scans -------------------------------------------------

  // Starts a walk of `path`; `lean` picks the build (see above).
  void startScan(const std::string& path, const std::string& displayName, std::optional<int64_t> usedBytes,
                 bool lean, bool silent);

  // A snapshot file written for a scan: the file, complete and closed, or
  // nothing and the errno of the step that failed (0: the system gave
  // none).
  struct SnapshotFileWrite {
    std::unique_ptr<SnapshotTemporaryFile> file;
    int error = 0;
  };
  // Writes `result` into a fresh temporary file beside `snapshotPath`.
  // Any thread; never throws.
  static SnapshotFileWrite writeSnapshotFile(const ScanResult& result, const std::string& scanRoot, int64_t now,
                                             bool buildIndexes, const SnapshotWriteProgressCallback& progress,
                                             const std::string& snapshotPath);
  // Writes it so and moves it into place, unless `stillWanted` (asked
  // under the replacement lock, may be empty) says no. Any thread; never
  // throws.
  static SnapshotLanding persistSnapshot(const ScanResult& result, const std::string& scanRoot, int64_t now,
                                         bool buildIndexes, const SnapshotWriteProgressCallback& progress,
                                         const std::string& snapshotPath, const std::function<bool()>& stillWanted);

  // The one queue every in-process snapshot write goes through.
  static VizSerialQueue& snapshotWriteQueue();

  // --- Completion -------------------------------------------------------

  // Ends `session` when it is still the installed one. A missing tree or
  // index means the scan failed.
  void finish(const VizScanSessionPtr& session, VizNodePtr root, std::shared_ptr<VizPathIndex> index,
              std::optional<VizScanSummary> summary);
  // The snapshot of the scan of `scanRoot` at `snapshotPath`, begun at
  // `generation`, is in place; without its file indexes they are built in
  // the background first. Ignored once another scan has begun.
  void snapshotDidLand(const std::string& scanRoot, int64_t generation, bool indexesReady,
                       const std::string& snapshotPath);

  // --- The flip to the map ----------------------------------------------

  // Grows the window and shows `root` on the map, unless `stillWanted`
  // (may be empty: always) says no.
  void flipToViz(VizNodePtr root, const std::function<bool()>& stillWanted = nullptr);
  // The window animation of the expansion `id` is done.
  void completeExpansion(const QUuid& id);

  // "%.3f", or "n/a" for nothing.
  static std::string formatSeconds(const std::optional<double>& seconds);

 signals:
  void phaseChanged();
  void progressChanged();
  void buildingTreeChanged();
  void postWalkPhaseChanged();
  void finishingScanChanged();
  void installingHelperChanged();
  void helperNoteChanged();
  void unreadableChanged();
  void unreadableCountChanged();
  void askingAboutChanged();
  void completedChanged();
  void elevatedScansChanged();
  void snapshotReadyForChanged();
  void saveFailureChanged();
  void analyzeStatusChanged();
  void analyzeFeedTitleChanged();
  void analyzeErrorChanged();
  void analyzeChatChanged();
  void analyzeChatOpenChanged();
  void analyzeFocusChanged();
  void analyzeFocusesChanged();
  void resultsSessionChanged();
  void providerConfiguredChanged();
  void aiOfferVisibleChanged();
  void analysisPreflightChanged();
  void duplicateReviewChanged();
  void duplicateChooserOpenChanged();
  // pkexec refused to start a scan without the daemon; `note` is the
  // helperNote it left. The map, which a refusal keeps, shows it.
  void elevatedScanRefused(const QString& note);

 private:
  // Publishes providerConfigured and providerLocked from one answer.
  void publishProviderReadiness(ProviderReadiness readiness);
  // Stores `value` and emits `changed` when it differs from the field.
  template <typename T, typename U>
  void publish(T& field, U&& value, void (VizFlowModel::*changed)()) {
    if (field == value) return;
    field = std::forward<U>(value);
    emit(this->*changed)();
  }

  void setPhase(VizPhase phase) { publish(phase_, std::move(phase), &VizFlowModel::phaseChanged); }
  void stopPolling();
  // False (and nothing dropped) while the shown session's clean runs.
  bool dropResultsSessions();
  // The shown session's clean runs, or counts down.
  bool resultsCleanBusy() const;
  VizUndoCenter& undoCenter() const;
  // Runs (VizFlowModelAnalyze.cpp, VizFlowModelDuplicates.cpp).
  std::optional<VizAnalyzeError> runGate(const std::string& scanRoot) const;
  void startRun(const std::string& scanRoot, std::string status, std::string title);
  void endRun();
  void recordAnalyzeEvent(const std::shared_ptr<AnalyzeWork>& work, const AnalysisEvent& event);
  void replaceChatRow(const QUuid& id, AnalyzeChatRow::Kind kind, const std::string& text);
  void setDuplicateTicker(const QUuid& id, const DuplicateScanProgress& progress);
  void aiRunEnded(const std::shared_ptr<AnalyzeWork>& work, std::shared_ptr<AnalyzeRunOut> out,
                  std::exception_ptr failure, const VizRunDone& done);
  void duplicateRunEnded(const std::shared_ptr<AnalyzeWork>& work, const QUuid& ticker,
                         DuplicateReclaimStrategy strategy, std::shared_ptr<AnalyzeRunOut> out,
                         std::exception_ptr failure, const VizRunDone& done);
  // A run's plan written as `fileName` in the results folder; then the
  // end-of-run reset and `done` with the file or the write's error.
  void endRunWithResults(const AnalyzeRunOut& out, std::string fileName, const VizRunDone& done);
  // Writes `results` as `fileName` in the results folder off the main
  // thread; `done` hears the path, or the file system's error text.
  void writeResults(std::shared_ptr<const CleanupResults> results, std::string fileName,
                    std::function<void(std::optional<std::string> path, std::optional<std::string> error)> done);
  // Results sessions (VizFlowModelResults.cpp).
  std::shared_ptr<VizResultsSession> makeResultsSession(const std::string& scanRoot, VizNodePtr root,
                                                        std::shared_ptr<VizPathIndex> index);
  // Keeps a dropped session whose clean runs until that clean has ended.
  void retireCleaning(const std::shared_ptr<VizResultsSession>& session);
  void markSnapshotReady(const std::string& scanRoot, const std::string& snapshotPath);
  // The failure of a run when the map of `scanRoot` could not be saved:
  // its words for every run that needs the saved map.
  std::optional<VizAnalyzeError> unsavedGate(const std::string& scanRoot) const;
  // Probes the daemon off the main thread and hands the answer to
  // `answered` on it while the model lives; nothing when no probe is set.
  void askDaemon(std::function<void(std::optional<HelperAnswer>)> answered);
  // The pick's decision, once the daemon's answer (and, when it was not
  // current, the repair's outcome) is known.
  void pickAnswered(std::optional<HelperAnswer> answer, const std::string& path, const std::string& name,
                    int64_t used, bool silent);
  // The elevated request's road, once the daemon's answer is known.
  void elevatedAnswered(std::optional<HelperAnswer> answer, const std::string& path, const std::string& name,
                        std::optional<int64_t> used);
  void pickRoad(bool daemon, std::optional<std::string> note, const std::string& path, const std::string& name,
                int64_t used, bool silent);
  // The size and timings of a finished scan, measured as it finishes;
  // nothing when it walked nothing.
  std::optional<ScanStats> measureScanStatistics(const VizScanSession& session) const;
  // `root` becomes the one finished tree of `path`, the newest.
  void keepTree(const std::string& path, VizNodePtr root, std::shared_ptr<VizPathIndex> index,
                std::optional<ScanRootIdentity> rootIdentity);
  // A new snapshot generation: writes of older ones no longer land, and
  // the snapshot is no longer ready for analysis. Returns it.
  int64_t advanceGeneration();
  // Lets `snapshot` take the snapshot's place while `generation` is
  // current, and land for analysis once it did.
  void landSnapshot(const std::shared_ptr<VizPendingSnapshot>& snapshot, const std::string& scanRoot,
                    int64_t generation);
  // A stop in the pause between finish() and the flip: the scan's snapshot
  // is dropped and its tree taken back, the tree before it kept again.
  void abandonLanding();
  // A finished silent scan waits aside with its snapshot; it lands by
  // itself only where no last map of another folder exists.
  void parkPrescan(const VizScanSessionPtr& session, VizNodePtr root, std::shared_ptr<VizPathIndex> index,
                   std::optional<ScanRootIdentity> rootIdentity);
  // The parked prescan of `path`, when there is one, becomes the finished
  // tree of its root and its snapshot the last map, under the current
  // generation.
  void landParkedPrescan(const std::string& path);
  // Drops the parked prescan.
  void dropParkedPrescan();
  // The scan thread's body and its two builds.
  // The fields every scan road's background run starts with.
  VizScanRunContext scanRunContext(const VizScanSessionPtr& session);
  friend class VizScanRun;
  // The daemon scan's background step.
  friend class VizHelperScanRun;
  // An administrator's scan through the daemon, which keeps the map shown
  // now for its failure.
  void startAdministratorHelperScan(const std::string& path, const std::string& name, std::optional<int64_t> used);
  // The daemon scan of `session` ended without a map, for `reason`.
  void helperScanFailed(const VizScanSessionPtr& session, const std::string& reason);
  // The scan as root without the daemon (VizFlowElevatedScan.cpp).
  void startLegacyElevatedScan(const std::string& path, const std::string& name, std::optional<int64_t> used);
  friend class VizElevatedScanRun;
  // The scan without the daemon whose tool pkexec has not started yet.
  std::shared_ptr<VizElevatedScanRun> elevatedAwaiting_;

  VizFlowEnvironment environment_;
  std::shared_ptr<MainExecutor> main_;
  // The current generation, for the snapshot writer's last check.
  std::shared_ptr<std::atomic<int64_t>> liveGeneration_;

  VizPhase phase_ = VizPhase::choose();
  ScanProgress progress_;
  bool buildingTree_ = false;
  std::optional<std::string> postWalkPhase_;
  std::shared_ptr<BuildMeter> buildMeter_;
  bool finishingScan_ = false;
  QUuid finishToken_;
  bool installingHelper_ = false;
  std::optional<std::string> helperNote_;
  std::vector<std::string> unreadable_;
  int64_t unreadableCount_ = 0;
  std::optional<std::string> askingAbout_;
  std::vector<CompletedTree> completed_;
  std::set<std::string> elevatedScans_;
  std::optional<std::string> snapshotReadyFor_;
  std::optional<VizSaveFailure> saveFailure_;
  int64_t snapshotGeneration_ = 0;
  std::optional<std::string> analyzeStatus_;
  std::string analyzeFeedTitle_ = "AI analysis";
  std::optional<std::string> analyzeError_;
  std::vector<AnalyzeChatRow> analyzeChat_;
  bool analyzeChatOpen_ = false;
  std::optional<VizAnalyzeFocus> analyzeFocus_;
  std::vector<VizAnalyzeFocus> analyzeFocuses_;
  int64_t analyzeFocusSeq_ = 0;
  std::optional<std::string> analyzeRunRoot_;
  std::shared_ptr<AnalyzeWork> analyzeWork_;
  std::shared_ptr<VizResultsSession> resultsSession_;
  std::shared_ptr<VizResultsSession> dismissedResultsSession_;
  bool providerConfigured_ = false;
  bool providerLocked_ = false;
  bool unlockingProvider_ = false;
  bool aiOfferVisible_ = false;
  std::shared_ptr<const AIAnalysisPreflight> analysisPreflight_;
  std::shared_ptr<const DuplicateReview> duplicateReview_;
  bool duplicateChooserOpen_ = false;
  bool duplicateResolveInFlight_ = false;
  std::shared_ptr<const VizMetalContext> metal_;
  std::shared_ptr<PrivilegeBroker> broker_;
  // Sessions loading a results file, and dropped ones finishing a clean.
  std::vector<std::shared_ptr<VizResultsSession>> enteringSessions_;
  std::vector<std::shared_ptr<VizResultsSession>> retiredCleans_;
  // Raised whenever the sessions are dropped: a file still loading then
  // is not shown.
  uint64_t resultsGeneration_ = 0;
  VizScanSessionPtr session_;
  // A finished visible scan in the pause before its flip: what a stop then
  // puts back.
  struct Landing {
    QUuid token;
    VizScanSessionPtr session;
    int64_t generation = 0;
    std::optional<CompletedTree> replaced;  // the tree of the same root before it
    bool wasElevated = false;
    std::optional<ScanStats> stats;  // stored once the map is shown
  };
  std::optional<Landing> landing_;
  // A finished silent prescan that is not the last map (yet): its tree and
  // its snapshot's file, for an instant pick.
  struct ParkedPrescan {
    CompletedTree tree;
    std::shared_ptr<VizPendingSnapshot> snapshot;
    int64_t generation = 0;
    bool elevated = false;  // walked by the daemon
  };
  std::optional<ParkedPrescan> parkedPrescan_;
  // An administrator's scan through the daemon, and what the window showed
  // when it was asked for; until that session ends.
  struct AdministratorScan {
    VizScanSessionPtr session;
    VizNodePtr shownMap;                  // none: the start screen was shown
    std::optional<std::string> readyFor;  // snapshotReadyFor then
    std::vector<std::string> unreadable;  // and the shown map's unreadable parts
    int64_t unreadableCount = 0;
  };
  std::optional<AdministratorScan> administratorScan_;
  QTimer* pollTimer_ = nullptr;
  bool prescanStarted_ = false;
  // An elevated request waits for the daemon's answer.
  bool elevatedAsking_ = false;
  // Raised by each openLastMap(): an older read that ends later is dropped.
  uint64_t lastMapRequest_ = 0;
  std::set<std::string> prescannedRoots_;
  bool prescanOffer_ = false;
  HelperProbe helperProbe_;
  HelperRepairer helperRepairer_;
  HelperRegistrar helperRegistrar_;
  ElevatedScanTool elevatedScanTool_;
  HelperScanRoad helperScanRoad_ = [](VizFlowModel& model, const std::string& path, const std::string& name,
                                      int64_t used, bool silent) { model.startHelperScan(path, name, used, silent); };
};

}  // namespace tw
