// A map stage for the tuning tests: a real stage coordinator over a small
// tree and a recording GPU device, whose three renderers write down the
// value of every scene setting and tuning they receive.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "App/GPU/RecordingGpuDevice.hpp"
#include "App/Stage/BareSceneRenderer.hpp"
#include "App/Stage/VizRendererFactories.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Stage/VizStageCoordinator.hpp"
#include "App/Tree/VizNode.hpp"

namespace tw::testing {

// Only the settings are of interest.
class SettingsRecorder final : public BareSceneRenderer {
 public:
  // The last value of each setter, and how often it was called.
  std::map<std::string, double> last;
  std::map<std::string, int> calls;
  // Last tuning received. clear() leaves it as it was, so after a clear the call count, not this
  // value, tells whether a tuning has arrived again.
  VizDebugTuning tuning;

  void setSandSize(float v) override { got("setSandSize", v); }
  void setGrainSize(float v) override { got("setGrainSize", v); }
  void setSprayAmount(float v) override { got("setSprayAmount", v); }
  void setOrbScale(float v) override { got("setOrbScale", v); }
  void setBoomSpeed(float v) override { got("setBoomSpeed", v); }
  void setGlassAmount(float v) override { got("setGlassAmount", v); }
  void setRevealFrames(float v) override { got("setRevealFrames", v); }
  // Booleans are recorded as 1 or 0, so that one map of doubles can hold every setter's value.
  void setLiquidGlass(bool v) override { got("setLiquidGlass", v); }
  void setTouchSand(bool v) override { got("setTouchSand", v); }
  void setDragReturn(float v) override { got("setDragReturn", v); }
  void setShedSize(float v) override { got("setShedSize", v); }
  void setTrashStyle(int64_t v) override { got("setTrashStyle", static_cast<double>(v)); }
  void setShrinkRing(bool v) override { got("setShrinkRing", v); }
  // A tuning is a struct with no single number to record, so it is kept whole in the field above
  // and the 0 entered under its name means nothing.
  void setDebugTuning(const VizDebugTuning& t) override {
    tuning = t;
    got("setDebugTuning", 0);
  }

  void clear() {
    last.clear();
    calls.clear();
  }

 private:
  // A float is widened to double here, so a test must compare with the float value: 0.7f matches
  // what was recorded, the double 0.7 does not.
  void got(const std::string& name, double value) {
    last[name] = value;
    ++calls[name];
  }
};

struct TuningStage {
  TuningStage() {
    VizRendererFactories factories;
    for (VizSceneID scene : {VizSceneID::sandburst, VizSceneID::treemap, VizSceneID::radial}) {
      // The factory keeps a pointer to this rig, so a rig must stay where it was built and not be
      // copied or moved.
      factories.set(scene, [this, scene](const VizMetalContext&) -> std::unique_ptr<VizSceneRenderer> {
        auto renderer = std::make_unique<SettingsRecorder>();
        // Ownership leaves with the returned unique_ptr. This bare pointer is good only while the
        // stage keeps the renderer alive.
        made[scene] = renderer.get();
        return renderer;
      });
    }
    VizNodePtr leaf = VizNode::make({.name = "a", .path = "/nonexistent/tuning/a", .bytes = 10, .depth = 1});
    VizNodePtr root = VizNode::make({.name = "tuning", .path = "/nonexistent/tuning", .bytes = 10, .children = {leaf}});
    VizMetalContext metal{std::make_shared<RecordingGpuDevice>(), std::make_shared<GpuShaderLibrary>(),
                          VizGPUTier::mac2};
    stage = std::make_unique<VizStageCoordinator>(root, metal, bridge, std::move(factories));
    // Showing a scene builds its renderer.
    stage->setScene(VizSceneID::treemap);
    stage->setScene(VizSceneID::radial);
    stage->setScene(VizSceneID::sandburst);
    // Building the scenes has already sent them settings; dropping those records lets a test count
    // its own calls from zero.
    clear();
  }

  // at() throws if the scene's renderer was never built, instead of adding a null entry.
  SettingsRecorder& sand() { return *made.at(VizSceneID::sandburst); }
  SettingsRecorder& treemap() { return *made.at(VizSceneID::treemap); }
  SettingsRecorder& radial() { return *made.at(VizSceneID::radial); }
  void clear() {
    for (auto& [scene, renderer] : made) renderer->clear();
  }

  std::shared_ptr<VizStageBridge> bridge = std::make_shared<VizStageBridge>();
  // Declared before the stage and so destroyed after it, since the factories handed to the stage
  // write into this map.
  std::map<VizSceneID, SettingsRecorder*> made;
  std::unique_ptr<VizStageCoordinator> stage;
};

}  // namespace tw::testing
