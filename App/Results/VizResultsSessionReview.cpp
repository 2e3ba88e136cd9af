/*
 * Backs a results session with a CleanupViewModel that the review object owns, and forwards most
 * calls straight to it. whenOpened() does more: it turns the model's phase changes into a single
 * callback. The session constructor at the end builds such a review and delegates to the
 * constructor that accepts a ready-made one.
 */
#include "App/Results/VizResultsSessionReview.hpp"

#include "App/Results/VizResultsSession.hpp"

#include <utility>

namespace tw {

namespace {

using Kind = CleanupViewModel::Phase::Kind;

class CleanupReview final : public VizResultsSessionReview {
 public:
  explicit CleanupReview(CleanupViewModel::Environment environment) : model_(std::move(environment)) {}

  CleanupViewModel* model() override { return &model_; }

  void openResults(const std::string& path) override { model_.openResults(path); }

  void whenOpened(std::function<void(bool)> done) override {
    // The phase from now on, starting with the current one: working and
    // idle wait for the next change.
    const Kind now = model_.phase().kind;
    if (now == Kind::failed || now == Kind::ready) {
      done(now == Kind::ready);
      return;
    }
    // The handler must disconnect a connection that connect() has yet to return, so both sides
    // share a handle that is filled in afterwards.
    auto connection = std::make_shared<QMetaObject::Connection>();
    auto pending = std::make_shared<std::function<void(bool)>>(std::move(done));
    *connection = QObject::connect(&model_, &CleanupViewModel::phaseChanged, &model_, [this, connection, pending] {
      const Kind kind = model_.phase().kind;
      // Other phases leave the connection in place, and the wait goes on.
      if (kind != Kind::failed && kind != Kind::ready) return;
      // Disconnecting before the call keeps a phase change made by the callback from answering
      // twice. Moving the function into a local keeps it alive while it runs, whatever becomes of
      // the handler.
      QObject::disconnect(*connection);
      std::function<void(bool)> call = std::move(*pending);
      call(kind == Kind::ready);
    });
  }

  std::vector<CleanupGroup> visibleGroups() const override { return model_.visibleGroups(); }

  std::vector<ResolvedItem> allItems(const std::string& groupId) const override {
    const auto entry = model_.resolutions().find(groupId);
    if (entry == model_.resolutions().end()) return {};
    return entry->second.items;
  }

  std::vector<ResolvedItem> includedItems(const CleanupGroup& group) const override {
    return model_.includedItems(group);
  }

  void approve(const CleanupGroup& group, std::function<void(Outcome)> done) override {
    model_.approveAndWait(group, std::move(done));
  }

  PlanState planState(const CleanupGroup& group) const override { return model_.planState(group); }
  void restorePlanState(const PlanState& state) override { model_.restorePlanState(state); }
  void pruneCleanedItems(const CleanupGroup& group, const std::set<std::string>& gone) override {
    model_.pruneCleanedItems(group, gone);
  }

 private:
  CleanupViewModel model_;
};

}  // namespace

std::unique_ptr<VizResultsSessionReview> makeCleanupReview(CleanupViewModel::Environment environment) {
  return std::make_unique<CleanupReview>(std::move(environment));
}

// Here rather than beside the other constructor: only the app's session
// makes a CleanupViewModel.
VizResultsSession::VizResultsSession(std::shared_ptr<PrivilegeBroker> broker, CleanupViewModel::Environment review,
                                     std::string scanRoot, VizNodePtr root, std::shared_ptr<VizPathIndex> index,
                                     Environment environment, QObject* parent)
    : VizResultsSession(makeCleanupReview([&] {
                          // The broker has to be connected while the environment is still ours to
                          // change, since the model is made from it. Without a broker the
                          // environment passes through unchanged.
                          if (broker) CleanupViewModel::connectBroker(review, broker);
                          return std::move(review);
                        }()),
                        std::move(scanRoot), std::move(root), std::move(index), std::move(environment), parent) {}

}  // namespace tw
