// The flow model's run types: the handle of the run in flight, what a
// run's worker hands back, and the pending duplicate choice kept after a
// search so that another strategy can re-plan without searching again.
#pragma once

#include <QUuid>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "App/Flow/DuplicateReclaimStrategy.hpp"
#include "App/Flow/VizFlowModel.hpp"
#include "TarnwickCore/Cleanup/CleanupPlan.hpp"
#include "TarnwickCore/Duplicates/DuplicateCancelFlag.hpp"
#include "TarnwickCore/Duplicates/DuplicateFolderRollup.hpp"
#include "TarnwickCore/Duplicates/DuplicateModel.hpp"

namespace tw {

// The run in flight. cancel() is the stop command: it asks the analysis
// to stop at its next turn and raises the duplicate search's flag. Any
// thread.
struct VizFlowModel::AnalyzeWork {
  std::stop_source stop;
  DuplicateCancelFlag flag;

  void cancel() {
    cancelled_.store(true);
    stop.request_stop();
    flag.cancel();
  }
  bool isCancelled() const { return cancelled_.load(); }

 private:
  std::atomic<bool> cancelled_{false};
};

struct VizFlowModel::AnalyzeRunOut {
  // A duplicate search's raw findings, kept for re-planning.
  struct DuplicateSeed {
    DuplicateScanResult result;
    std::vector<DuplicateFolderRollup::Group> folderGroups;
  };

  CleanupPlan plan;
  std::string scanRoot;             // the root stored in the snapshot
  std::optional<int64_t> scanTime;  // the scan time stored in the snapshot
  std::shared_ptr<const DuplicateSeed> duplicateSeed;  // none for an AI run
};

struct VizFlowModel::DuplicateReview {
  QUuid id = QUuid::createUuid();  // new for every finished search
  std::string scanRoot;
  std::optional<int64_t> scanTime;
  std::shared_ptr<const AnalyzeRunOut::DuplicateSeed> seed;
  // The strategy the current plan file was built with.
  DuplicateReclaimStrategy strategy = DuplicateReclaimStrategy::original;
};

}  // namespace tw
