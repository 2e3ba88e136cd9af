// The volume pick: reveal a silent scan of the picked volume, open its
// prescanned tree, or choose between the helper daemon and an in-process
// lean scan; and the silent prescan of the startup volume.

#include <cstdio>
#include <string>
#include <thread>

#include "App/Flow/VizFlowModel.hpp"
#include "App/Platform/ServiceRegistry.hpp"
#include "App/Platform/TCCPreflight.hpp"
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
    case HelperRepair::notAttempted:
      // No daemon answers (none was installed, or it died in an earlier
      // pick) and none could be brought back.
      return "The whole-disk scanner isn't answering \u2014 this scan runs without it.";
    case HelperRepair::ready:
      break;
  }
  return std::nullopt;
}

std::string VizFlowModel::refusedHelperNote() {
  return "The whole-disk scanner doesn't serve this account \u2014 this scan runs without it.";
}

std::string VizFlowModel::helperFailedNote(const std::string& name, const std::string& reason) {
  return "The whole-disk scanner couldn't scan " + name + ": " + reason + " \u2014 this scan runs without it.";
}

void VizFlowModel::dismissHelperNote(const std::string& note) {
  if (helperNote_ == note) publish(helperNote_, std::nullopt, &VizFlowModel::helperNoteChanged);
}

void VizFlowModel::askDaemon(std::function<void(std::optional<HelperAnswer>)> answered) {
  // The probe waits on the daemon's socket, so it runs on a thread of its
  // own; the answer is taken back on the main thread.
  std::thread([probe = helperProbe_, main = main_, self = QPointer<VizFlowModel>(this),
               answered = std::move(answered)]() mutable {
    const std::optional<HelperAnswer> answer = probe ? std::optional(probe()) : std::nullopt;
    main->post([self, answer, answered = std::move(answered)] {
      if (self) answered(answer);
    });
  }).detach();
}

void VizFlowModel::pickVolume(const std::string& path, const std::string& name, int64_t used, bool silent) {
  if (!silent) {
    if (session_ && session_->silent && session_->path == path) {
      reveal(session_);
      return;
    }
    if (prescannedRoots_.count(path) != 0) {
      // Opened, a parked prescan becomes the last map: a new generation, so
      // that nothing older lands over it or counts as ready meanwhile.
      if (parkedPrescan_ && parkedPrescan_->tree.path == path) {
        advanceGeneration();
        landParkedPrescan(path);
      }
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
  askDaemon([this, path, name, used, silent](std::optional<HelperAnswer> answer) {
    pickAnswered(answer, path, name, used, silent);
  });
}

namespace {

const char* answerName(std::optional<VizFlowModel::HelperAnswer> answer) {
  if (!answer) return "unasked";
  switch (*answer) {
    case VizFlowModel::HelperAnswer::current:
      return "current";
    case VizFlowModel::HelperAnswer::otherVersion:
      return "otherVersion";
    case VizFlowModel::HelperAnswer::refused:
      return "refused";
    case VizFlowModel::HelperAnswer::none:
      break;
  }
  return "none";
}

const char* repairName(VizFlowModel::HelperRepair outcome) {
  switch (outcome) {
    case VizFlowModel::HelperRepair::ready:
      return "ready";
    case VizFlowModel::HelperRepair::needsApproval:
      return "needsApproval";
    case VizFlowModel::HelperRepair::stuck:
      return "stuck";
    case VizFlowModel::HelperRepair::declined:
      return "declined";
    case VizFlowModel::HelperRepair::signatureRejected:
      return "signatureRejected";
    case VizFlowModel::HelperRepair::failed:
      return "failed";
    case VizFlowModel::HelperRepair::notAttempted:
      break;
  }
  return "notAttempted";
}

}  // namespace

void VizFlowModel::pickAnswered(std::optional<HelperAnswer> answer, const std::string& path, const std::string& name,
                                int64_t used, bool silent) {
  if (answer == HelperAnswer::current) {
    pickRoad(/*daemon=*/true, std::nullopt, path, name, used, silent);
    return;
  }
  // Nothing was asked: the model knows of no daemon, and nothing went wrong.
  if (!answer) {
    pickRoad(/*daemon=*/false, std::nullopt, path, name, used, silent);
    return;
  }
  const std::string daemon = std::string(" daemon=") + answerName(answer);
  // A daemon that turns this user away does so by its own rule: a new
  // registration would not change that.
  if (answer == HelperAnswer::refused) {
    vizOperationalLog("volume pick in process path=" + path + daemon);
    pickRoad(/*daemon=*/false, refusedHelperNote(), path, name, used, silent);
    return;
  }
  // A daemon of another version, or none at all: try to bring the
  // registered one back before giving up on it.
  auto repaired = [self = QPointer<VizFlowModel>(this), path, name, used, silent, daemon](HelperRepair outcome) {
    if (!self) return;
    const bool ready = outcome == HelperRepair::ready;
    if (!ready) vizOperationalLog("volume pick in process path=" + path + daemon + " repair=" + repairName(outcome));
    self->pickRoad(ready, ready ? std::nullopt : helperNoteFor(outcome), path, name, used, silent);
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
  startScan(path, name, used, /*lean=*/true, /*silent=*/false);
  // After the scan began, which clears any earlier note: this one is its own.
  publish(helperNote_, std::move(note), &VizFlowModel::helperNoteChanged);
}

void VizFlowModel::prescanIfNeeded(const std::string& path, const std::string& name, int64_t used) {
  // The first call decides for the whole launch: a prescan skipped now is
  // not tried again when the chooser reloads its volumes.
  if (prescanStarted_) return;
  prescanStarted_ = true;
  // Only a process that may read the whole volume prescans it: any other
  // would put a map of what it happens to see in place of the user's last
  // one.
  if (session_ || phase_.kind() != VizPhase::Kind::choose || !TCCPreflight::accessGranted()) return;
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
