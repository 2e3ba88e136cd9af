// The AI analysis run: its gates, the worker that runs the agentic
// analysis over the landed snapshot, the feed its events fill, and the
// results file it leaves in ~/Public. Also what both runs share: the run
// state, the stop command and the results file writer.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "App/Flow/VizDuplicateReview.hpp"
#include "App/Flow/VizFlowModel.hpp"
#include "App/Flow/VizFlowRunSupport.hpp"
#include "App/Stage/VizUndoCenter.hpp"
#include "App/Support/VizKeyringQueue.hpp"
#include "TarnwickCore/Accounts/ProviderSettings.hpp"
#include "TarnwickCore/Analysis/AnalysisPreloads.hpp"
#include "TarnwickCore/Analysis/AnalysisToolbox.hpp"
#include "TarnwickCore/Analysis/GroupProposalService.hpp"
#include "TarnwickCore/Cleanup/CleanupResults.hpp"
#include "TarnwickCore/Providers/LLMProvider.hpp"
#include "TarnwickCore/Text/CountText.hpp"

namespace tw {
namespace {

// Focuses older than this leave the map's list when the next call comes.
constexpr std::chrono::seconds kFocusWindow{25};
// A fifth path pushes out the oldest, because new focuses are appended and the list is trimmed
// from the front.
constexpr size_t kMaxFocuses = 4;

// The worker's body: the snapshot, its stored root, the provider, the
// service, the run. Any failure is thrown to the caller.
std::shared_ptr<VizFlowModel::AnalyzeRunOut> runAnalysis(const VizFlowEnvironment& environment,
                                                         const std::string& snapshotPath,
                                                         std::optional<AIReasoningEffort> effort,
                                                         std::stop_token stop,
                                                         const std::function<void(const AnalysisEvent&)>& events) {
  // The store is local to this call, so whatever the main thread needs later (plan, root, scan
  // time) is put into `out` before returning.
  SnapshotStore store(snapshotPath, /*readOnly=*/false);
  const std::optional<std::string> scanRoot = store.metaValue("scan_root");
  // A snapshot that opens but carries no stored root is reported just like an absent one.
  if (!scanRoot) throw VizAnalyzeError::noSnapshot();
  // The provider is made here on the worker, after the gates. A null result covers one that was
  // configured when the gate looked and is gone now.
  const std::unique_ptr<LLMProvider> provider = environment.makeProvider(effort);
  if (!provider) throw VizAnalyzeError::noProvider();
  auto service = std::make_shared<GroupProposalService>(store, *scanRoot, std::nullopt,
                                                        flowrun::wholeSeconds(environment.now()));
  std::optional<AnalysisPreloads> preloads = environment.preflightReports(snapshotPath);
  const AnalysisToolbox toolbox(service, *scanRoot);
  auto out = std::make_shared<VizFlowModel::AnalyzeRunOut>();
  out->plan = environment.runAgent(*service, *provider, toolbox, std::move(preloads), environment.providerLabel(),
                                   events, std::move(stop));
  out->scanRoot = *scanRoot;
  // Read from the snapshot rather than the clock, so the results file carries the time of the scan
  // and not of this analysis.
  out->scanTime = flowrun::storedScanTime(store);
  return out;
}

// Only tool calls and tool results pass a tool name; the other kinds leave it empty.
AnalyzeChatRow chatRow(AnalyzeChatRow::Kind kind, std::string text, std::string toolName = {}) {
  AnalyzeChatRow row;
  row.kind = kind;
  row.toolName = std::move(toolName);
  row.text = std::move(text);
  return row;
}

}  // namespace

// Gives the bare case name, not wording for the user. Code that shows a message reads text() for
// the failed case and words the other cases itself.
const char* VizAnalyzeError::what() const noexcept {
  switch (kind_) {
    case Case::failed: return "failed";
    case Case::noProvider: return "noProvider";
    case Case::noConsent: return "noConsent";
    case Case::noSnapshot: return "noSnapshot";
    case Case::busy: return "busy";
    case Case::cancelled: return "cancelled";
  }
  // Reached only if kind_ holds a value outside the listed cases. The switch has no default, so a
  // new case needs its own line above or it reads as "failed".
  return "failed";
}

// ---- Shared by both runs ---------------------------------------------------------------------

VizUndoCenter& VizFlowModel::undoCenter() const {
  // An undo center supplied by the environment takes precedence over the process-wide one.
  return environment_.undo ? *environment_.undo : VizUndoCenter::shared();
}

// Turns a recorded save failure for this root into a failed error carrying its tooltip text;
// nullopt means nothing stands in the way.
std::optional<VizAnalyzeError> VizFlowModel::unsavedGate(const std::string& scanRoot) const {
  if (const VizSaveFailure* failure = saveFailureFor(scanRoot)) return VizAnalyzeError::failed(failure->tooltip());
  return std::nullopt;
}

// Returns the reason a run may not start, or nullopt if it may. The save failure is looked at
// first, so the user gets its specific message instead of a plain noSnapshot.
std::optional<VizAnalyzeError> VizFlowModel::runGate(const std::string& scanRoot) const {
  if (std::optional<VizAnalyzeError> unsaved = unsavedGate(scanRoot)) return unsaved;
  std::error_code error;
  // Both must hold: the snapshot was marked ready for this very root, and its file is still on
  // disk. The error_code overload does not throw; a failed lookup counts as no file.
  if (!snapshotReadyFor_ || *snapshotReadyFor_ != scanRoot ||
      !std::filesystem::exists(environment_.snapshotPath, error)) {
    return VizAnalyzeError::noSnapshot();
  }
  return std::nullopt;
}

// Call only after the gates have passed. Setting the status is what marks the model busy:
// canAnalyze, canFindDuplicates and both run entries test analyzeStatus_. The chat is left alone,
// so each run fills or clears it itself.
void VizFlowModel::startRun(const std::string& scanRoot, std::string status, std::string title) {
  publish(analyzeError_, std::nullopt, &VizFlowModel::analyzeErrorChanged);
  publish(analyzeStatus_, std::optional<std::string>(std::move(status)), &VizFlowModel::analyzeStatusChanged);
  publish(analyzeFeedTitle_, std::move(title), &VizFlowModel::analyzeFeedTitleChanged);
  analyzeRunRoot_ = scanRoot;
  publish(duplicateChooserOpen_, false, &VizFlowModel::duplicateChooserOpenChanged);
  // A new object for each run. Posts from a worker carry their own pointer and compare it with
  // this one, which is how late events of an older run are recognized.
  analyzeWork_ = std::make_shared<AnalyzeWork>();
}

// Returns the model to idle for success, failure and cancellation alike. The chat rows, feed title
// and pending duplicate review stay, so the outcome can still be read after the run.
void VizFlowModel::endRun() {
  publish(analyzeStatus_, std::nullopt, &VizFlowModel::analyzeStatusChanged);
  publish(analyzeFocus_, std::nullopt, &VizFlowModel::analyzeFocusChanged);
  publish(analyzeFocuses_, std::vector<VizAnalyzeFocus>{}, &VizFlowModel::analyzeFocusesChanged);
  analyzeRunRoot_.reset();
  // Drops only the model's reference. The worker and its queued posts hold their own, so the stop
  // state they use stays alive.
  analyzeWork_ = nullptr;
  publish(analyzeChatOpen_, false, &VizFlowModel::analyzeChatOpenChanged);
}

void VizFlowModel::cancelAnalyzeWork() {
  // Only asks the worker to stop. The model stays busy until the worker's final post reaches
  // aiRunEnded or duplicateRunEnded, which call endRun. Without a run this does nothing.
  if (analyzeWork_) analyzeWork_->cancel();
}

// Rewrites one row in place, which lets the duplicate search show its progress in a single line.
// An id no longer in the chat is ignored, as when the feed has been cleared since.
void VizFlowModel::replaceChatRow(const QUuid& id, AnalyzeChatRow::Kind kind, const std::string& text) {
  const auto row = std::find_if(analyzeChat_.begin(), analyzeChat_.end(),
                                [&](const AnalyzeChatRow& each) { return each.id == id; });
  if (row == analyzeChat_.end()) return;
  std::vector<AnalyzeChatRow> rows = analyzeChat_;
  // `row` points into the current chat, not the copy, so its offset is carried over: the third row
  // there is rows[2] here.
  AnalyzeChatRow& changed = rows[static_cast<size_t>(row - analyzeChat_.begin())];
  changed.kind = kind;
  changed.toolName.clear();
  changed.text = text;
  publish(analyzeChat_, std::move(rows), &VizFlowModel::analyzeChatChanged);
}

namespace {

// `given`, else the desktop's public share folder as the user's setting
// names it at this call ("/Public" without a home): a change made while
// the app runs holds for the next file. Reads a file; off the main thread.
std::string resultsFolderNow(const std::string& given) {
  if (!given.empty()) return given;
  return CleanupResultsFile::defaultFolder().value_or("/Public");
}

}  // namespace

// Must be called on the main thread, since it reads members before the worker starts. `done` runs
// on the main thread with either a path or an error message, and is not called if the model is
// gone by then.
void VizFlowModel::writeResults(
    std::shared_ptr<const CleanupResults> results, std::string fileName,
    std::function<void(std::optional<std::string> path, std::optional<std::string> error)> done) {
  // The folder setting and the executor are copied into the thread because the detached worker may
  // outlive the model.
  std::thread([model = QPointer<VizFlowModel>(this), main = main_, folder = environment_.resultsFolder,
               results = std::move(results), fileName = std::move(fileName), done = std::move(done)] {
    std::optional<std::string> path;
    std::optional<std::string> error;
    try {
      // Many homes have no Public folder; a finished run must not fail
      // for want of one.
      path = CleanupResultsFile::saveInFolder(*results, resultsFolderNow(folder), fileName);
    } catch (const std::exception& failure) {
      error = failure.what();
    }
    // The model is tested inside the post, on the main thread, and not on the worker. Callbacks
    // may therefore use the model they captured.
    main->post([model, path = std::move(path), error = std::move(error), done = std::move(done)] {
      if (model) done(path, error);
    });
  }).detach();
}

// The last step of a successful run. The model stays busy while the file is written, because
// endRun waits in the callback; no second run can start in between.
void VizFlowModel::endRunWithResults(const AnalyzeRunOut& out, std::string fileName, const VizRunDone& done) {
  auto results = std::make_shared<const CleanupResults>(out.plan, out.scanRoot, out.scanTime,
                                                        flowrun::wholeSeconds(environment_.now()));
  writeResults(std::move(results), std::move(fileName),
               [this, done](std::optional<std::string> path, std::optional<std::string> error) {
                 // The run ends before `done` is called, so the caller finds an idle model and may
                 // start the next run from there. A write error travels in the outcome's third
                 // field, apart from the run errors in the second.
                 endRun();
                 done(VizRunOutcome{std::move(path), std::nullopt, std::move(error)});
               });
}

// ---- Provider and gates ----------------------------------------------------------------------

void VizFlowModel::refreshProviderStatus() {
  // Asks for readiness through the keyring queue and publishes the answer when it comes back;
  // until then the earlier values stand.
  vizKeyringCall(this, environment_.providerReadiness, [this](ProviderReadiness readiness) {
    publishProviderReadiness(readiness);
  });
}

void VizFlowModel::publishProviderReadiness(ProviderReadiness readiness) {
  const bool configured = readiness == ProviderReadiness::ready;
  const bool locked = readiness == ProviderReadiness::keyringLocked;
  // One signal for both: whoever shows the one reads the other too.
  if (providerLocked_ != locked) {
    // Set before any signal goes out, so a listener that reads both values sees the new pair.
    providerLocked_ = locked;
    // Going from not configured to locked leaves providerConfigured_ false, so the signal has to
    // be sent here. Going from ready to locked changes it too, and the publish below reports that;
    // emitting here as well would signal twice.
    if (providerConfigured_ == configured) emit providerConfiguredChanged();
  }
  publish(providerConfigured_, configured, &VizFlowModel::providerConfiguredChanged);
  // The offer is only withdrawn here. Losing the provider does not bring it back.
  if (configured || locked) publish(aiOfferVisible_, false, &VizFlowModel::aiOfferVisibleChanged);
}

void VizFlowModel::unlockProvider(std::function<void(std::optional<std::string> stillLocked)> done) {
  // A second request during an unlock is dropped, and its `done` is not called.
  if (unlockingProvider_) return;
  unlockingProvider_ = true;
  struct Answer {
    std::optional<std::string> stillLocked;
    ProviderReadiness readiness;
  };
  vizKeyringCall(
      this,
      [unlock = environment_.unlockProvider, readiness = environment_.providerReadiness] {
        // notConfigured merely fills the field until the next line. Readiness is asked after the
        // unlock attempt, so the answer reflects what that attempt achieved.
        Answer answer{unlock(), ProviderReadiness::notConfigured};
        answer.readiness = readiness();
        return answer;
      },
      [this, done = std::move(done)](Answer answer) {
        // Cleared before `done` runs, so a caller that is still locked out can try again from
        // inside its callback.
        unlockingProvider_ = false;
        publishProviderReadiness(answer.readiness);
        if (done) done(std::move(answer.stillLocked));
      });
}

// Decides whether to offer the run, not whether it will start. A locked keyring counts as
// available here, but analyzeWithAI refuses it until it is unlocked; consent, save failures and
// the file's existence are also left to the gates there.
bool VizFlowModel::canAnalyze(const std::string& scanRoot) const {
  return (providerConfigured_ || providerLocked_) && !analyzeStatus_ && snapshotReadyFor_ &&
         *snapshotReadyFor_ == scanRoot;
}

// ---- The run ---------------------------------------------------------------------------------

void VizFlowModel::analyzeWithAI(const std::string& scanRoot, std::optional<AIReasoningEffort> effort,
                                 VizRunDone done) {
  // The first gate that applies wins, and a refusal calls `done` at once, before this method
  // returns, without touching the run state or the chat.
  std::optional<VizAnalyzeError> gate;
  if (analyzeStatus_) {
    gate = VizAnalyzeError::busy();
  } else if (std::optional<VizAnalyzeError> unsaved = unsavedGate(scanRoot)) {
    // Whatever the provider: without the saved map no run can start.
    gate = std::move(unsaved);
  } else if (!providerConfigured_) {
    // The published answer: the keyring is not asked on the main thread.
    // A provider gone since then fails the run itself (makeProvider). A
    // locked keyring is unlocked before a run is asked for.
    gate = VizAnalyzeError::noProvider();
  } else if (!environment_.hasAIConsent()) {
    gate = VizAnalyzeError::noConsent();
  } else {
    gate = runGate(scanRoot);
  }
  if (gate) {
    done(VizRunOutcome{std::nullopt, gate, std::nullopt});
    return;
  }

  startRun(scanRoot, "Analyzing\u2026", "AI analysis");
  // The previous feed is cleared only now that the gates have passed, so a refused request leaves
  // it readable.
  publish(analyzeChat_, std::vector<AnalyzeChatRow>{}, &VizFlowModel::analyzeChatChanged);
  // Taken after startRun, which creates the object. This copy ties the worker and its events to
  // this run and keeps the stop source alive.
  const std::shared_ptr<AnalyzeWork> work = analyzeWork_;
  QPointer<VizFlowModel> model(this);
  // The environment is copied, so the worker reads nothing from the model. The lambda is mutable
  // so that `done` can be moved on into the final post.
  std::thread([model, main = main_, environment = environment_, work, effort, done = std::move(done)]() mutable {
    // Each event crosses to the main thread on its own; the worker never
    // waits for them.
    auto events = [model, main, work](const AnalysisEvent& event) {
      // The event is copied into the post, because the reference ends with this callback, before
      // the main thread gets to it.
      main->post([model, work, event] {
        if (model) model->recordAnalyzeEvent(work, event);
      });
    };
    std::shared_ptr<AnalyzeRunOut> out;
    std::exception_ptr failure;
    try {
      out = runAnalysis(environment, environment.snapshotPath, effort, work->stop.get_token(), events);
    } catch (...) {
      // An exception leaving the thread function would terminate the program, so it is carried to
      // the main thread and sorted out in aiRunEnded.
      failure = std::current_exception();
    }
    main->post([model, work, out = std::move(out), failure, done = std::move(done)] {
      if (model) model->aiRunEnded(work, out, failure, done);
    });
  }).detach();
}

void VizFlowModel::aiRunEnded(const std::shared_ptr<AnalyzeWork>& work, std::shared_ptr<AnalyzeRunOut> out,
                              std::exception_ptr failure, const VizRunDone& done) {
  // Failure is asked before cancellation. A run that finished without throwing is saved even if a
  // stop was requested in its last moments.
  if (failure) {
    std::optional<VizAnalyzeError> error;
    std::optional<std::string> row;
    // After a stop request the exception itself is not looked at: whatever the interruption caused
    // is shown as stopped, not as a failure.
    if (work->isCancelled()) {
      std::vector<AnalyzeChatRow> rows = analyzeChat_;
      rows.push_back(chatRow(AnalyzeChatRow::Kind::summary, "Analysis stopped."));
      publish(analyzeChat_, std::move(rows), &VizFlowModel::analyzeChatChanged);
      error = VizAnalyzeError::cancelled();
    } else {
      try {
        std::rethrow_exception(failure);
      } catch (const VizAnalyzeError& thrown) {
        error = thrown;
        // Only a failed error has text worth a feed row. noProvider or noSnapshot go to the caller
        // by case alone, with no row.
        if (thrown.kind() == VizAnalyzeError::Case::failed) row = thrown.text();
      } catch (const std::exception& thrown) {
        row = thrown.what();
        error = VizAnalyzeError::failed(*row);
      } catch (...) {
        row = "unknown error";
        error = VizAnalyzeError::failed(*row);
      }
      if (row) {
        std::vector<AnalyzeChatRow> rows = analyzeChat_;
        rows.push_back(chatRow(AnalyzeChatRow::Kind::failure, *row));
        publish(analyzeChat_, std::move(rows), &VizFlowModel::analyzeChatChanged);
      }
    }
    endRun();
    done(VizRunOutcome{std::nullopt, error, std::nullopt});
    return;
  }

  endRunWithResults(*out, std::string(CleanupResultsFile::defaultFileName), done);
}

// ---- The feed --------------------------------------------------------------------------------

void VizFlowModel::recordAnalyzeEvent(const std::shared_ptr<AnalyzeWork>& work, const AnalysisEvent& event) {
  // Events of a run that has ended, or of an older run, are dropped.
  if (!analyzeRunRoot_ || analyzeWork_ != work) return;
  // One copy collects the rows for this event and is published once, after the visit.
  std::vector<AnalyzeChatRow> rows = analyzeChat_;
  std::visit(
      [&](const auto& happened) {
        using Event = std::decay_t<decltype(happened)>;
        if constexpr (std::is_same_v<Event, UserTextEvent>) {
          rows.push_back(chatRow(AnalyzeChatRow::Kind::user, happened.text));
        } else if constexpr (std::is_same_v<Event, AssistantTextEvent>) {
          rows.push_back(chatRow(AnalyzeChatRow::Kind::assistant, happened.text));
          // Assistant text ends the group of recent calls on the map. The single analyzeFocus_
          // stays as it was.
          publish(analyzeFocuses_, std::vector<VizAnalyzeFocus>{}, &VizFlowModel::analyzeFocusesChanged);
        } else if constexpr (std::is_same_v<Event, ToolCallEvent>) {
          rows.push_back(chatRow(AnalyzeChatRow::Kind::toolCall, happened.args, happened.name));
          publish(analyzeStatus_, std::optional<std::string>("Analyzing \u2014 " + happened.name + "\u2026"),
                  &VizFlowModel::analyzeStatusChanged);
          // Counts every tool call, so two calls in a row on the same path still make different
          // focuses.
          analyzeFocusSeq_ += 1;
          const auto now = environment_.now();
          const VizAnalyzeFocus focus{happened.name, analyzeFocusPath(happened.name, happened.args, *analyzeRunRoot_),
                                      analyzeVerb(happened.name), analyzeFocusSeq_, now};
          publish(analyzeFocus_, std::optional<VizAnalyzeFocus>(focus), &VizFlowModel::analyzeFocusChanged);
          std::vector<VizAnalyzeFocus> focuses = analyzeFocuses_;
          // Drops stale entries and any earlier entry for the same path, so a repeated path moves
          // to the end instead of appearing twice. An entry exactly 25 seconds old stays; one of
          // 26 goes. Age is checked only when a tool call arrives.
          std::erase_if(focuses, [&](const VizAnalyzeFocus& each) {
            return now - each.at > kFocusWindow || (focus.path && each.path == focus.path);
          });
          if (focus.path) {
            focuses.push_back(focus);
            // With five entries, focuses.end() - 4 is the second one, so just the oldest is
            // erased.
            if (focuses.size() > kMaxFocuses) focuses.erase(focuses.begin(), focuses.end() - kMaxFocuses);
          }
          publish(analyzeFocuses_, std::move(focuses), &VizFlowModel::analyzeFocusesChanged);
        } else if constexpr (std::is_same_v<Event, ToolResultEvent>) {
          rows.push_back(chatRow(AnalyzeChatRow::Kind::toolResult, happened.content, happened.name));
        } else {
          // Takes whatever event type is left, so a type added to the variant needs its own branch
          // above. With 3 groups and 1 rejected the row reads "Proposal accepted: 3 groups, 1
          // rejected — plan ready."
          std::string text = "Proposal accepted: " + countText(happened.groups, "group", "groups");
          if (happened.rejected >= 1) text += ", " + std::to_string(happened.rejected) + " rejected";
          rows.push_back(chatRow(AnalyzeChatRow::Kind::summary, text + " \u2014 plan ready."));
          publish(analyzeFocus_, std::nullopt, &VizFlowModel::analyzeFocusChanged);
          publish(analyzeFocuses_, std::vector<VizAnalyzeFocus>{}, &VizFlowModel::analyzeFocusesChanged);
        }
      },
      event);
  publish(analyzeChat_, std::move(rows), &VizFlowModel::analyzeChatChanged);
}

// Finds the path a tool call is about. `ls` with {"path":"/home/a"} gives /home/a and with {} the
// scan root, while `stat` with {} gives none, having no sensible default.
std::optional<std::string> VizFlowModel::analyzeFocusPath(const std::string& tool, const std::string& argsJSON,
                                                          const std::string& scanRoot) {
  // With exceptions off, malformed JSON yields a discarded value, which fails the object test
  // below and ends as no path.
  const nlohmann::json args = nlohmann::json::parse(argsJSON, nullptr, /*allow_exceptions=*/false);
  if (!args.is_object()) return std::nullopt;
  auto text = [&](const char* key) -> std::optional<std::string> {
    const auto found = args.find(key);
    // A value of another type counts as missing; get<std::string> would throw on it.
    if (found == args.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  if (tool == "dirs" || tool == "residue" || tool == "top") return text("under").value_or(scanRoot);
  if (tool == "ls") return text("path").value_or(scanRoot);
  if (tool == "stat") return text("path");
  return std::nullopt;
}

// The phrases ending in "in" expect a folder after them. These tools are the ones for which
// analyzeFocusPath falls back to the scan root.
std::string VizFlowModel::analyzeVerb(const std::string& tool) {
  static const std::pair<const char*, const char*> verbs[] = {
      {"dirs", "sizing folders in"},
      {"residue", "checking leftovers in"},
      {"top", "finding big files in"},
      {"ls", "reading"},
      {"stat", "inspecting"},
      {"inventory_deep", "surveying the whole snapshot"},
      {"apps", "taking app inventory"},
      {"rules", "sweeping known junk patterns"},
      {"propose_groups", "drafting the cleanup plan"},
  };
  for (const auto& [name, verb] : verbs) {
    if (tool == name) return verb;
  }
  // A tool without an entry still gets a readable phrase, so adding a tool does not require a
  // change here.
  return "investigating";
}

}  // namespace tw
