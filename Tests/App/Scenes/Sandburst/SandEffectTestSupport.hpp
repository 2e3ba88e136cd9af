// Frame stepping and preference stores for the tests of the sand scene's
// effects (hold to delete, slice drag, spotlights, flights).
#pragma once

#include <memory>
#include <stdexcept>

#include "App/Scenes/Sandburst/SandTestSupport.hpp"
#include "Platform/Preferences.hpp"

namespace tw::testing {

// Drives frames like the stage: dt per frame, the stage clock advancing by it.
struct SandFrames {
  SandburstRenderer& r;
  float t = 1;

  void frame(float dt = 1.f / 60) { r.update(dt, t += dt); }
  void run(float seconds, float dt = 1.f / 60) {
    for (float done = 0; done < seconds; done += dt) frame(dt);
  }
};

// A rig showing the fixture at the scan root on a 600-point stage, with an
// in-memory preference store (worms off).
struct SandEffectRig {
  SandFixture f;
  SandRig rig;
  std::shared_ptr<platform::Preferences> prefs = std::make_shared<platform::Preferences>("");
  SandFrames frames{*rig.renderer};

  // Rigs over the same fixture give the same grains to the same gesture
  // (their randomness is keyed by node ids).
  explicit SandEffectRig(SandFixture fixture = sandFixture(), double scale = 1) : f(std::move(fixture)) {
    rig.renderer->setPreferences(prefs);
    rig.show(f.root, f.root, sandStage(600, scale));
    frames.frame();
  }
  SandburstRenderer& r() { return *rig.renderer; }
  const SandCell& cellOf(const VizNodePtr& node) const {
    for (const SandCell& c : rig.renderer->layout()->cells)
      if (c.node == node) return c;
    throw std::runtime_error("no cell for " + node->path);
  }
};

}  // namespace tw::testing
