// A flow model that touches nothing outside the test: in-memory
// preferences, a snapshot path in a scratch folder, no undo stack and no
// analysis cache. scan() shows a visible scan of a path without running
// any walk.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "App/Flow/VizFlowModel.hpp"
#include "App/QtTestApp.hpp"
#include "Platform/Preferences.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Accounts/ProviderSettings.hpp"

namespace tw::testing {

struct FlowRig {
  FlowRig() {
    ensureQtApp();
    VizFlowEnvironment environment;
    environment.preferences = preferences;
    environment.snapshotPath = scratch / "snapshot.sqlite";
    environment.providerReadiness = [] { return ProviderReadiness::notConfigured; };
    environment.prewarmPreflight = [](const std::string&) {};
    environment.cancelPreflight = [] {};
    environment.clearUndo = [] {};
    environment.privacyHome = scratch / "home";
    model = std::make_unique<VizFlowModel>(environment);
  }

  VizScanSessionPtr scan(const std::string& path, bool legacyElevated = false, std::optional<int64_t> used = {}) {
    VizScanSession::Road road;
    road.legacyElevated = legacyElevated;
    auto session = std::make_shared<VizScanSession>(path, "Data", used, road, /*silent=*/false);
    model->begin(session);
    return session;
  }

  ScratchDir scratch;
  std::shared_ptr<platform::Preferences> preferences = std::make_shared<platform::Preferences>("");
  std::unique_ptr<VizFlowModel> model;
};

}  // namespace tw::testing
