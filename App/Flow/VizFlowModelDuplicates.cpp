// The duplicate run: the search over the landed snapshot with the user's
// exclusions, its one ticker row, the plan by the saved strategy, the
// duplicates results file, and the pending review from which another
// strategy re-plans without searching again.

#include <filesystem>
#include <memory>
#include <thread>
#include <utility>

#include "App/Flow/VizDuplicateReview.hpp"
#include "App/Flow/VizFlowModel.hpp"
#include "App/Flow/VizFlowRunSupport.hpp"
#include "App/Results/VizResultsSession.hpp"
#include "App/Stage/VizUndoCenter.hpp"
#include "Platform/ByteCountFormat.hpp"
#include "TarnwickCore/Cleanup/CleanupResults.hpp"
#include "TarnwickCore/Cleanup/ExclusionIndex.hpp"
#include "TarnwickCore/Cleanup/ExclusionList.hpp"
#include "TarnwickCore/Cleanup/ExclusionMatcher.hpp"
#include "TarnwickCore/Duplicates/DuplicateFinder.hpp"
#include "TarnwickCore/Duplicates/DuplicatePlan.hpp"
#include "TarnwickCore/Text/CountText.hpp"

namespace tw {
namespace {

// Shared through planFor, so the first plan and a later re-plan are made under the same limit.
constexpr int64_t kMaxDuplicateGroups = 100;

// Builds a plan from the kept search findings alone, without the snapshot store. That is what lets
// applyDuplicateStrategy change the choice without a new search.
CleanupPlan planFor(const VizFlowModel::AnalyzeRunOut::DuplicateSeed& seed, const std::string& scanRoot,
                    DuplicateReclaimStrategy strategy) {
  // One strategy supplies both the keeper rule and the reclaim mode. The constant false means a
  // stop request is not noticed while the plan is being made.
  return DuplicateFinder::makePlan(seed.result, scanRoot, keeperRule(strategy), reclaimMode(strategy), nullptr,
                                   /*rollUpFolders=*/true, seed.folderGroups, [] { return false; }, nullptr,
                                   kMaxDuplicateGroups);
}

// Everything the worker needs, gathered on the main thread so that runSearch touches no model. The
// strategy is fixed at the start; a preference changed during the search does not affect this run.
struct SearchSeams {
  std::string snapshotPath;
  std::string hashCache;
  DuplicateReclaimStrategy strategy;
  std::shared_ptr<VizFlowModel::AnalyzeWork> work;
  DuplicateFinder::ProgressCallback progress;
  std::function<void(int64_t done, int64_t total)> folderProgress;
};

// The worker's body. The user's exclusions keep their paths out of the
// search; a list that cannot be read fails the search with its message
// rather than searching as if nothing were protected.
std::shared_ptr<VizFlowModel::AnalyzeRunOut> runSearch(const SearchSeams& seams) {
  std::error_code missing;
  // Checked before the store is opened, so a file that vanished after the gate is reported as
  // noSnapshot.
  if (!std::filesystem::exists(seams.snapshotPath, missing)) throw VizAnalyzeError::noSnapshot();
  SnapshotStore store(seams.snapshotPath, /*readOnly=*/true);
  const std::optional<std::string> scanRoot = store.metaValue("scan_root");
  if (!scanRoot) throw VizAnalyzeError::noSnapshot();
  auto out = std::make_shared<VizFlowModel::AnalyzeRunOut>();
  out->scanRoot = *scanRoot;
  out->scanTime = flowrun::storedScanTime(store);

  DuplicateScanConfig config;
  // An empty setting leaves the cache path the config starts with.
  if (!seams.hashCache.empty()) config.cachePath = seams.hashCache;
  // Shared because the filter below is copied into the config and used again for the folder step;
  // the copies refer to one index.
  auto exclusions = std::make_shared<const ExclusionIndex>(ExclusionStore::load(seams.snapshotPath), store);
  // A path must pass both tests: lying under a pinned path or matching an excluded word is each
  // enough to keep it out.
  const DuplicateFolderRollup::PathFilter consider = [exclusions](const std::string& path) {
    return !ExclusionMatcher::isUnder(path, exclusions->pinned) &&
           !ExclusionMatcher::pathMatchesWords(path, exclusions->words);
  };
  config.shouldConsider = consider;

  const std::shared_ptr<VizFlowModel::AnalyzeWork> work = seams.work;
  // The search polls the work's flag, where the AI run hands over a stop token from the same
  // object.
  const auto cancelled = [work] { return work->flag.isCancelled(); };
  auto seed = std::make_shared<VizFlowModel::AnalyzeRunOut::DuplicateSeed>();
  seed->result = DuplicateFinder::find(store, config, cancelled, seams.progress);
  // Folders are derived from the file clusters just found, so this has to follow find. It gets the
  // same filter, so exclusions apply to folders as they do to files.
  seed->folderGroups =
      DuplicateFolderRollup::detect(seed->result.clusters, *scanRoot, consider, cancelled, seams.folderProgress);
  // Whatever the two steps returned after a stop is discarded here. Without the throw, the stopped
  // search would go on to a plan and a results file.
  if (cancelled()) throw DuplicateScanError::cancelled();
  out->plan = planFor(*seed, *scanRoot, seams.strategy);
  // Moved only after planFor has read it. duplicateRunEnded passes it on to the review.
  out->duplicateSeed = std::move(seed);
  return out;
}

// Words the final ticker row from the plan, not the raw clusters. Groups of 3,000,000 and
// 1,500,000 estimated bytes count as 2 sets and 4,500,000 bytes; an empty plan gets its own
// sentence.
std::string foundText(const CleanupPlan& plan) {
  if (plan.groups.empty()) return "No duplicate sets worth reviewing.";
  int64_t bytes = 0;
  for (const CleanupGroup& group : plan.groups) bytes += group.estBytes;
  const size_t sets = plan.groups.size();
  return "Found " + countText(static_cast<int64_t>(sets), "duplicate set", "duplicate sets") + " \u2014 " +
         platform::fileStyleByteCount(bytes) + " reclaimable.";
}

}  // namespace

// Needs no provider or consent, unlike canAnalyze. Save failures and a missing file are found
// later by runGate.
bool VizFlowModel::canFindDuplicates(const std::string& scanRoot) const {
  return !analyzeStatus_ && snapshotReadyFor_ && *snapshotReadyFor_ == scanRoot;
}

void VizFlowModel::findDuplicates(const std::string& scanRoot, VizRunDone done) {
  const DuplicateReclaimStrategy strategy = savedDuplicateReclaimStrategy(*environment_.preferences);
  // Busy is asked first; runGate knows nothing of a run underway. As with the AI run, a refusal
  // calls `done` before this method returns and leaves the feed alone.
  std::optional<VizAnalyzeError> gate = analyzeStatus_ ? VizAnalyzeError::busy() : runGate(scanRoot);
  if (gate) {
    done(VizRunOutcome{std::nullopt, gate, std::nullopt});
    return;
  }

  startRun(scanRoot, "Finding duplicates\u2026", "Duplicate search");
  AnalyzeChatRow ticker;
  ticker.kind = AnalyzeChatRow::Kind::summary;
  ticker.text = "Searching for duplicate files\u2026";
  // The row's id is kept so that progress, the result or an error can all replace this one row
  // instead of adding more.
  const QUuid tickerID = ticker.id;
  publish(analyzeChat_, std::vector<AnalyzeChatRow>{ticker}, &VizFlowModel::analyzeChatChanged);

  const std::shared_ptr<AnalyzeWork> work = analyzeWork_;
  QPointer<VizFlowModel> model(this);
  const std::shared_ptr<MainExecutor> main = main_;
  // The two callbacks start as null and are filled in below, because they capture values prepared
  // here.
  SearchSeams seams{environment_.snapshotPath, environment_.duplicateHashCache, strategy, work, nullptr, nullptr};
  seams.progress = [model, main, work, tickerID](const DuplicateScanProgress& progress) {
    main->post([model, work, tickerID, progress] {
      // Tested on the main thread when the post runs: progress still queued when a run ends must
      // not overwrite its final text.
      if (model && model->analyzeWork_ == work) model->setDuplicateTicker(tickerID, progress);
    });
  };
  seams.folderProgress = [model, main, work, tickerID](int64_t folders, int64_t total) {
    const std::string text = "Comparing candidate folders \u2014 " + std::to_string(folders) + " of " +
                             std::to_string(total) + "\u2026";
    main->post([model, work, tickerID, text] {
      if (model && model->analyzeWork_ == work) model->replaceChatRow(tickerID, AnalyzeChatRow::Kind::summary, text);
    });
  };
  std::thread([model, main, seams = std::move(seams), tickerID, done = std::move(done)]() mutable {
    std::shared_ptr<AnalyzeRunOut> out;
    std::exception_ptr failure;
    try {
      // The callbacks in `seams` are called on this thread, so they only post and do not touch the
      // model directly.
      out = runSearch(seams);
    } catch (...) {
      failure = std::current_exception();
    }
    // The strategy goes along because the review must record which one the plan was made with, not
    // what the preference says by now.
    main->post([model, work = seams.work, tickerID, strategy = seams.strategy, out = std::move(out), failure,
                done = std::move(done)] {
      if (model) model->duplicateRunEnded(work, tickerID, strategy, out, failure, done);
    });
  }).detach();
}

// Translates search progress into the ticker's text. Prefix hashing counts candidates, for example
// "40 of 200", while full hashing names the number of suspects and measures progress in bytes.
void VizFlowModel::setDuplicateTicker(const QUuid& id, const DuplicateScanProgress& progress) {
  std::string text;
  switch (progress.phase) {
    case DuplicateScanPhase::collecting:
      text = "Collecting candidates from the snapshot\u2026";
      break;
    case DuplicateScanPhase::prefixHash:
      text = "Comparing first blocks \u2014 " + std::to_string(progress.completed) + " of " +
             std::to_string(progress.total) + " candidates\u2026";
      break;
    case DuplicateScanPhase::fullHash:
      text = "Verifying " + std::to_string(progress.total) + " suspects byte-for-byte \u2014 " +
             platform::fileStyleByteCount(progress.bytesDone) + " of " + platform::fileStyleByteCount(progress.bytesTotal) + "\u2026";
      break;
  }
  replaceChatRow(id, AnalyzeChatRow::Kind::summary, text);
}

void VizFlowModel::duplicateRunEnded(const std::shared_ptr<AnalyzeWork>& work, const QUuid& ticker,
                                     DuplicateReclaimStrategy strategy, std::shared_ptr<AnalyzeRunOut> out,
                                     std::exception_ptr failure, const VizRunDone& done) {
  if (failure) {
    // Holds the answer for a stopped run; the other branch replaces it.
    VizAnalyzeError error = VizAnalyzeError::cancelled();
    if (work->isCancelled()) {
      replaceChatRow(ticker, AnalyzeChatRow::Kind::summary, "Duplicate search stopped.");
    } else {
      std::string text;
      std::optional<VizAnalyzeError> kept;
      try {
        std::rethrow_exception(failure);
      } catch (const VizAnalyzeError& thrown) {
        // The worker found no usable snapshot: keep the case for the
        // caller to word, rather than pass its name off as a message.
        kept = thrown;
        text = thrown.kind() == VizAnalyzeError::Case::failed
                   ? thrown.text()
                   : "No snapshot for this scan \u2014 scan again to search for duplicates.";
      } catch (const DuplicateScanError& thrown) {
        // A snapshot without the needed identity data can be cured by a rescan, so it gets its own
        // advice. Other search errors show their own message.
        text = thrown.kind() == DuplicateScanError::Case::snapshotLacksIdentity
                   ? "This snapshot predates duplicate search \u2014 rescan first."
                   : thrown.what();
      } catch (const std::exception& thrown) {
        text = thrown.what();
      } catch (...) {
        text = "unknown error";
      }
      replaceChatRow(ticker, AnalyzeChatRow::Kind::failure, text);
      // A VizAnalyzeError from the worker keeps its case; everything else becomes a failed error
      // with the same text the ticker shows.
      error = kept.value_or(VizAnalyzeError::failed(text));
    }
    endRun();
    done(VizRunOutcome{std::nullopt, error, std::nullopt});
    return;
  }

  replaceChatRow(ticker, AnalyzeChatRow::Kind::summary, foundText(out->plan));
  // Stays null when there is nothing to review. Publishing it even then replaces the review of an
  // earlier search, which would no longer match the new results.
  std::shared_ptr<const DuplicateReview> review;
  if (!out->plan.groups.empty()) {
    auto made = std::make_shared<DuplicateReview>();
    made->scanRoot = out->scanRoot;
    made->scanTime = out->scanTime;
    made->seed = out->duplicateSeed;
    made->strategy = strategy;
    review = std::move(made);
  }
  publish(duplicateReview_, std::move(review), &VizFlowModel::duplicateReviewChanged);
  // Saved under its own file name, apart from the one the AI run uses.
  endRunWithResults(*out, std::string(CleanupResultsFile::duplicatesFileName), done);
}

// Saves the choice, re-plans on a worker, writes the file, has the model enter it, and only then
// updates the review. If the file cannot be written or entered, the review keeps its earlier
// strategy.
void VizFlowModel::applyDuplicateStrategy(DuplicateReclaimStrategy strategy, bool always, bool registeringUndo,
                                          std::function<void()> done) {
  const auto finish = [done] {
    if (done) done();
  };
  // Without a review there is nothing to re-plan, and a second change during a re-plan is ignored.
  // Neither case saves the preferences.
  if (!duplicateReview_ || duplicateResolveInFlight_) return finish();
  if (analyzeStatus_ || resultsCleanBusy()) {
    undoCenter().setFailureNote("The duplicates choice can't change while a run is underway.",
                                "Couldn't change the duplicates choice");
    return finish();
  }
  const std::shared_ptr<const DuplicateReview> review = duplicateReview_;
  // The old strategy and the old automatic setting are read before the saves below overwrite them;
  // the undo step needs both.
  const DuplicateReclaimStrategy previous = review->strategy;
  platform::Preferences& preferences = *environment_.preferences;
  const bool previousAlways = duplicatesRuleAutoApply(preferences);
  saveDuplicateReclaimStrategy(preferences, strategy);
  preferences.setBoolean(kDuplicatesRuleAutoApplyKey, always);
  // The same strategy needs no new plan, but the automatic setting has already been saved above,
  // so changing that alone takes effect. No undo step is registered for it.
  if (strategy == previous) return finish();

  duplicateResolveInFlight_ = true;
  QPointer<VizFlowModel> model(this);
  const int64_t analyzedAt = flowrun::wholeSeconds(environment_.now());
  // The common exit once the re-plan has started: it lifts the in-flight mark, without which later
  // changes would be ignored, and then reports to the caller.
  const auto settle = [model, finish] {
    if (model) model->duplicateResolveInFlight_ = false;
    finish();
  };
  const auto written = [model, review, strategy, previous, previousAlways, registeringUndo, settle](
                           std::optional<std::string> path, std::optional<std::string>) {
    if (!model || !path) return settle();
    model->enterResults(*path, review->scanRoot, [model, review, strategy, previous, previousAlways,
                                                  registeringUndo, settle](bool entered) {
      // A new search may have replaced the review while the file was written and entered. The id
      // tells them apart, so the old choice is not applied to the new review.
      if (!model || !entered || !model->duplicateReview_ || model->duplicateReview_->id != review->id) {
        return settle();
      }
      // The published review is shared and const, so a copy is changed. The copy keeps the id,
      // which lets an undo step registered earlier still find its review.
      auto changed = std::make_shared<DuplicateReview>(*review);
      changed->strategy = strategy;
      model->publish(model->duplicateReview_, std::shared_ptr<const DuplicateReview>(std::move(changed)),
                     &VizFlowModel::duplicateReviewChanged);
      if (registeringUndo) {
        const QUuid id = review->id;
        // The step is valid only while this review is pending. Undoing runs the whole method again
        // with the former values and registeringUndo false, so it does not register a further
        // step.
        model->undoCenter().registerStep(VizUndoStep{
            "Duplicates Choice",
            [model, id] { return model && model->duplicateReview_ && model->duplicateReview_->id == id; },
            [model, previous, previousAlways] {
              if (model) model->applyDuplicateStrategy(previous, previousAlways, /*registeringUndo=*/false);
            }});
      }
      settle();
    });
  };
  std::thread([model, main = main_, review, strategy, analyzedAt, written]() mutable {
    // Planning runs off the main thread. The captured review keeps its search findings alive even
    // if the model publishes another one meanwhile.
    const CleanupPlan plan = planFor(*review->seed, review->scanRoot, strategy);
    auto results = std::make_shared<const CleanupResults>(plan, review->scanRoot, review->scanTime, analyzedAt);
    main->post([model, results = std::move(results), written]() mutable {
      if (!model) return;
      // Called from the main thread because writeResults reads the model's members; it then starts
      // a worker of its own for the file.
      model->writeResults(std::move(results), std::string(CleanupResultsFile::duplicatesFileName), written);
    });
  }).detach();
}

}  // namespace tw
