// A flow model over a scratch folder, and ways to put it in each phase
// without a real scan: a visible session that runs nothing, an expansion
// record, a finished tree.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <memory>
#include <string>

#include "App/Flow/VizFlowEnvironment.hpp"
#include "App/Flow/VizFlowModel.hpp"
#include "App/Flow/VizScanSession.hpp"
#include "Platform/Preferences.hpp"
#include "Support/Scratch.hpp"

namespace tw::testing {

inline VizFlowEnvironment scratchFlowEnvironment(const ScratchDir& scratch) {
  VizFlowEnvironment environment;
  environment.preferences = std::make_shared<platform::Preferences>(scratch / "config/defaults.json");
  environment.snapshotPath = scratch / "data/Tarnwick/snapshot.sqlite";
  environment.providerConfigured = [] { return false; };
  environment.prewarmPreflight = [](const std::string&) {};
  environment.cancelPreflight = [] {};
  environment.clearUndo = [] {};
  environment.privacyHome = scratch / "home";
  environment.flipDelay = std::chrono::milliseconds(10);
  return environment;
}

// A visible session with no walk behind it: the model shows it as scanning
// until it is cancelled or replaced.
inline VizScanSessionPtr idleSession(const std::string& path) {
  return std::make_shared<VizScanSession>(path, "idle", std::nullopt, VizScanSession::Road{}, /*silent=*/false);
}

// Flips the model to the map of `root`: at once without a window, through
// the expansion (which the event loop finishes) with one.
inline bool showMap(VizFlowModel& model, VizNodePtr root, int ms = 5000) {
  model.flipToViz(root, nullptr);
  QElapsedTimer timer;
  timer.start();
  while (model.phase().root() != root && timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return model.phase().root() == root;
}

}  // namespace tw::testing
