// VizResultsSessionReview: what a results session asks of its review model.
//
// The session reads the plan and runs each group's clean through this
// narrow interface rather than the review model's whole surface, so the
// clean workflow can be exercised against a scripted plan. The app's
// review is CleanupViewModel itself (makeCleanupReview); the model stays
// reachable through model() for the panel and the strip, which read it
// directly. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "App/Results/CleanupViewModel.hpp"
#include "TarnwickCore/Cleanup/CleanupModel.hpp"

namespace tw {

class VizResultsSessionReview {
 public:
  using Outcome = CleanupViewModel::ApproveOutcome;
  using PlanState = CleanupViewModel::GroupPlanState;

  virtual ~VizResultsSessionReview() = default;

  // The review model behind this review; null for a stand-in.
  virtual CleanupViewModel* model() = 0;

  // Starts opening a results file; returns at once.
  virtual void openResults(const std::string& path) = 0;
  // Calls `done` once the opening is over: true when a plan is ready (or
  // the model went away), false when it failed. At once when it already is.
  virtual void whenOpened(std::function<void(bool ready)> done) = 0;

  virtual std::vector<CleanupGroup> visibleGroups() const = 0;
  // Every item of the group's resolution, ticked or not; none without one.
  virtual std::vector<ResolvedItem> allItems(const std::string& groupId) const = 0;
  virtual std::vector<ResolvedItem> includedItems(const CleanupGroup& group) const = 0;

  // Cleans the group's ticked items; `done` runs on the main thread, once.
  virtual void approve(const CleanupGroup& group, std::function<void(Outcome)> done) = 0;
  virtual PlanState planState(const CleanupGroup& group) const = 0;
  virtual void restorePlanState(const PlanState& state) = 0;
  virtual void pruneCleanedItems(const CleanupGroup& group, const std::set<std::string>& gone) = 0;
};

// The review over a new CleanupViewModel made with `environment`.
std::unique_ptr<VizResultsSessionReview> makeCleanupReview(CleanupViewModel::Environment environment);

}  // namespace tw
