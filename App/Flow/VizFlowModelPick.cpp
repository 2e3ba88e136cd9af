// The volume pick: reveal a silent scan of the picked volume, open its
// prescanned tree, or choose between the helper daemon and an in-process
// lean scan; and the silent prescan of the startup volume.

#include <cstdio>
#include <string>
#include <thread>

#include "App/Flow/VizFlowModel.hpp"
#include "App/Platform/ServiceRegistry.hpp"
#include "App/Support/VizDiagnostics.hpp"

namespace tw {

void VizFlowModel::setHelperProbe(HelperProbe probe) { helperProbe_ = std::move(probe); }
void VizFlowModel::setHelperRepairer(HelperRepairer repairer) { helperRepairer_ = std::move(repairer); }
void VizFlowModel::setHelperScanRoad(HelperScanRoad road) { helperScanRoad_ = std::move(road); }

std::optional<std::string> VizFlowModel::helperNoteFor(HelperRepair outcome) {
  switch (outcome) {
    case HelperRepair::needsApproval:
    case HelperRepair::stuck:
      return "The whole-disk scanner's service needs a restart (systemctl restart " +
             std::string(ServiceRegistry::kUnitName) + ") \u2014 this scan runs without it.";
    case HelperRepair::declined:
    case HelperRepair::signatureRejected:
    case HelperRepair::failed:
      return "The whole-disk scanner couldn't be restarted \u2014 this scan runs without it.";
    case HelperRepair::ready:
    case HelperRepair::notAttempted:
      break;
  }
  return std::nullopt;
}

void VizFlowModel::pickVolume(const std::string& path, const std::string& name, int64_t used, bool silent) {
  if (!silent) {
    if (session_ && session_->silent && session_->path == path) {
      reveal(session_);
      return;
    }
    if (prescannedRoots_.count(path) != 0) {
      if (VizNodePtr tree = cachedRoot(path)) {
        prescannedRoots_.erase(path);
        publish(aiOfferVisible_, prescanOffer_, &VizFlowModel::aiOfferVisibleChanged);
        vizOperationalLog("prescan opened path=" + path);
        flipToViz(std::move(tree), nullptr);
        return;
      }
    }
    publish(helperNote_, std::nullopt, &VizFlowModel::helperNoteChanged);
  }
  // The probe waits on the daemon's socket, so it runs on a thread of its
  // own; the decision is taken back on the main thread.
  HelperProbe probe = helperProbe_ ? helperProbe_ : [] { return HelperAnswer::none; };
  std::thread([probe = std::move(probe), main = main_, self = QPointer<VizFlowModel>(this), path, name, used, silent] {
    const HelperAnswer answer = probe();
    main->post([self, answer, path, name, used, silent] {
      if (self) self->pickAnswered(answer, path, name, used, silent);
    });
  }).detach();
}

void VizFlowModel::pickAnswered(HelperAnswer answer, const std::string& path, const std::string& name, int64_t used,
                                bool silent) {
  if (answer == HelperAnswer::current) {
    pickRoad(/*daemon=*/true, std::nullopt, path, name, used, silent);
    return;
  }
  // A daemon of another version, or none at all: try to bring the
  // registered one back before giving up on it.
  auto repaired = [self = QPointer<VizFlowModel>(this), path, name, used, silent](HelperRepair outcome) {
    if (!self) return;
    const bool daemon = outcome == HelperRepair::ready;
    self->pickRoad(daemon, daemon ? std::nullopt : helperNoteFor(outcome), path, name, used, silent);
  };
  if (helperRepairer_) {
    helperRepairer_(std::move(repaired));
  } else {
    repaired(HelperRepair::notAttempted);
  }
}

void VizFlowModel::pickRoad(bool daemon, std::optional<std::string> note, const std::string& path,
                            const std::string& name, int64_t used, bool silent) {
  // Without a daemon road the daemon's answer does not matter: the scan
  // runs in process, with no note since nothing went wrong with it.
  if (daemon && !helperScanRoad_) note = std::nullopt;
  const bool throughDaemon = daemon && helperScanRoad_;
  if (silent) {
    // The prescan gives way to anything the user started meanwhile.
    if (session_ || phase_.kind() != VizPhase::Kind::choose) return;
    if (throughDaemon) {
      helperScanRoad_(*this, path, name, used, /*silent=*/true);
    } else {
      startScan(path, name, used, /*lean=*/true, /*silent=*/true);
    }
    return;
  }
  if (throughDaemon) {
    helperScanRoad_(*this, path, name, used, /*silent=*/false);
    return;
  }
  publish(helperNote_, std::move(note), &VizFlowModel::helperNoteChanged);
  startScan(path, name, used, /*lean=*/true, /*silent=*/false);
}

void VizFlowModel::prescanIfNeeded(const std::string& path, const std::string& name, int64_t used) {
  if (prescanStarted_ || session_ || phase_.kind() != VizPhase::Kind::choose) return;
  prescanStarted_ = true;
  vizOperationalLog("prescan starting path=" + path);
  pickVolume(path, name, used, /*silent=*/true);
}

void VizFlowModel::reveal(const VizScanSessionPtr& session) {
  session->silent = false;
  publish(helperNote_, std::nullopt, &VizFlowModel::helperNoteChanged);
  char after[32];
  std::snprintf(after, sizeof after, "%.1f", session->secondsSinceStart());
  vizOperationalLog("prescan revealed path=" + session->path + " after=" + after + "s");
  setPhase(VizPhase::scanning(session));
}

}  // namespace tw
