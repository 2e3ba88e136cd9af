// Results sessions: opening a results file on the finished tree of its
// root, leaving and reopening it, and forgetting both sessions when a new
// scan begins. A session whose clean runs is never replaced or dropped:
// losing it would cut its clean short and orphan what it moved to the
// Trash from its undo step.

#include <QTimer>

#include <algorithm>
#include <filesystem>

#include "App/Flow/VizFlowModel.hpp"
#include "App/Results/VizResultsSession.hpp"
#include "App/Support/VizDiagnostics.hpp"
#include "App/Tree/VizPathIndex.hpp"
#include "TarnwickCore/Cleanup/CleanupResults.hpp"

namespace tw {
namespace {

bool cleaning(const std::shared_ptr<VizResultsSession>& session) {
  return session && session->cleanState().kind == VizResultsSession::CleanState::Kind::running;
}

void applyTintsTimed(VizResultsSession& session) {
  vizTimed(VizResultsSession::kTintSpan, VizResultsSession::kSlowSpanMs, [&] { session.applyTints(); });
}

}  // namespace

bool VizFlowModel::resultsCleanBusy() const {
  if (!resultsSession_) return false;
  const VizResultsSession::CleanState::Kind kind = resultsSession_->cleanState().kind;
  return kind == VizResultsSession::CleanState::Kind::running || kind == VizResultsSession::CleanState::Kind::countdown;
}

std::shared_ptr<VizResultsSession> VizFlowModel::makeResultsSession(const std::string& scanRoot, VizNodePtr root,
                                                                    std::shared_ptr<VizPathIndex> index) {
  if (environment_.makeResultsSession) return environment_.makeResultsSession(scanRoot, root, index);
  CleanupViewModel::Environment review;
  review.main = main_;
  review.snapshotPath = environment_.snapshotPath;
  review.scanRootIdentity = rootIdentity(scanRoot);
  return std::make_shared<VizResultsSession>(broker_, std::move(review), scanRoot, std::move(root),
                                             std::move(index));
}

void VizFlowModel::enterResults(const std::string& url, const std::string& forRoot, std::function<void(bool)> done) {
  const auto answer = [done](bool entered) {
    if (done) done(entered);
  };
  VizNodePtr root = cachedRoot(forRoot);
  std::shared_ptr<VizPathIndex> index = pathIndex(forRoot);
  if (!root || !index) return answer(false);
  if (cleaning(resultsSession_)) return answer(false);

  const std::shared_ptr<VizResultsSession> session = makeResultsSession(forRoot, std::move(root), std::move(index));
  enteringSessions_.push_back(session);
  const uint64_t generation = resultsGeneration_;
  QPointer<VizFlowModel> model(this);
  const std::weak_ptr<VizResultsSession> weak = session;
  session->enter(url, [model, weak, generation, url, answer](bool loaded) {
    const std::shared_ptr<VizResultsSession> entered = weak.lock();
    if (!model || !entered) return answer(false);
    std::erase(model->enteringSessions_, entered);
    if (!loaded) {
      const CleanupViewModel* review = entered->vm();
      if (review && review->phase().kind == CleanupViewModel::Phase::Kind::failed) {
        model->setAnalyzeError(review->phase().text);
      }
      return answer(false);
    }
    // The sessions were dropped while this file loaded, or the shown
    // session began to clean: this one is not shown, and the tints it
    // laid on a shared tree give way to the shown session's.
    if (generation != model->resultsGeneration_ || cleaning(model->resultsSession_)) {
      entered->clearTints(false);
      if (model->resultsSession_) model->resultsSession_->applyTints();
      return answer(false);
    }
    if (const std::shared_ptr<VizResultsSession> shown = model->resultsSession_) {
      shown->cancelClean();
      shown->clearTints(false);
    }
    model->dismissedResultsSession_ = nullptr;
    model->publish(model->resultsSession_, entered, &VizFlowModel::resultsSessionChanged);
    applyTintsTimed(*entered);
    if (std::filesystem::path(url).filename().string() != CleanupResultsFile::duplicatesFileName) {
      model->publish(model->duplicateReview_, nullptr, &VizFlowModel::duplicateReviewChanged);
      model->publish(model->duplicateChooserOpen_, false, &VizFlowModel::duplicateChooserOpenChanged);
    }
    answer(true);
  });
}

void VizFlowModel::exitResults() {
  if (!resultsSession_ || resultsCleanBusy()) return;
  const std::shared_ptr<VizResultsSession> session = resultsSession_;
  session->cancelClean();
  session->clearTints(true);
  dismissedResultsSession_ = session;
  publish(resultsSession_, nullptr, &VizFlowModel::resultsSessionChanged);
  publish(duplicateChooserOpen_, false, &VizFlowModel::duplicateChooserOpenChanged);
}

void VizFlowModel::reopenResults() {
  if (!dismissedResultsSession_ || resultsSession_) return;
  const std::shared_ptr<VizResultsSession> session = std::move(dismissedResultsSession_);
  dismissedResultsSession_ = nullptr;
  publish(resultsSession_, session, &VizFlowModel::resultsSessionChanged);
  applyTintsTimed(*session);
}

bool VizFlowModel::dropResultsSessions() {
  if (cleaning(resultsSession_)) return false;
  resultsGeneration_ += 1;
  for (const std::shared_ptr<VizResultsSession>& session : {resultsSession_, dismissedResultsSession_}) {
    if (!session) continue;
    // A countdown still pending must not fire once its session is gone.
    session->cancelClean();
    session->clearTints(true);
  }
  publish(resultsSession_, nullptr, &VizFlowModel::resultsSessionChanged);
  dismissedResultsSession_ = nullptr;
  publish(duplicateReview_, nullptr, &VizFlowModel::duplicateReviewChanged);
  publish(duplicateChooserOpen_, false, &VizFlowModel::duplicateChooserOpenChanged);
  return true;
}

void VizFlowModel::retireCleaning(const std::shared_ptr<VizResultsSession>& session) {
  retiredCleans_.push_back(session);
  session->clearTints(true);
  const std::weak_ptr<VizResultsSession> weak = session;
  connect(session.get(), &VizResultsSession::cleanStateChanged, this, [this, weak] {
    const std::shared_ptr<VizResultsSession> retired = weak.lock();
    if (!retired || cleaning(retired)) return;
    // Released on the next turn: not from inside its own signal.
    QTimer::singleShot(0, this, [this, weak] {
      if (const std::shared_ptr<VizResultsSession> done = weak.lock(); done && !cleaning(done)) {
        std::erase(retiredCleans_, done);
      }
    });
  });
}

}  // namespace tw
