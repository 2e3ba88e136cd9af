// VizFlowEnvironment: what the flow model takes from the world around it,
// gathered in one place so that a test can point every file at a scratch
// folder and replace every neighbour that reaches beyond the process.
//
// Each member left empty gets the app's own: the standard preferences, the
// snapshot in the user's data folder, the provider settings' answer, the
// process's analysis preflight cache, the app's undo stack, the user's
// real home for the privacy preflight, and a one-second pause before the
// window flips to the map.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Preferences.hpp"

namespace tw {

class PrivilegeBroker;
class VizMetalContext;

struct VizFlowEnvironment {
  std::shared_ptr<platform::Preferences> preferences;
  // Where in-process scans put their snapshot.
  std::string snapshotPath;
  // Whether an LLM provider is ready to use.
  std::function<bool()> providerConfigured;
  // Start precomputing the analysis reports of a snapshot; forget them.
  std::function<void(const std::string& snapshotPath)> prewarmPreflight;
  std::function<void()> cancelPreflight;
  // Empties the app-wide undo stack.
  std::function<void()> clearUndo;
  // The home whose guarded folders the privacy preflight touches.
  std::string privacyHome;
  // From a finished visible scan to the flip.
  std::chrono::milliseconds flipDelay{1000};
  // Administrator rights and the map's GPU context, made by their owners.
  std::shared_ptr<PrivilegeBroker> broker;
  std::shared_ptr<const VizMetalContext> metal;

  // This environment with every empty member filled in.
  VizFlowEnvironment completed() const;
};

}  // namespace tw
