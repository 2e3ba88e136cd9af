// A stage without a window for coordinator tests: a surface whose sizes,
// cursor and mouse buttons the test sets, a recording GPU device, a clock
// the test moves, and renderer factories that build StageTestRenderers (one
// call log per scene) or fail as the test asks.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/GPU/GpuError.hpp"
#include "App/GPU/RecordingGpuDevice.hpp"
#include "App/Stage/StageTestRenderer.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Stage/VizStageCoordinator.hpp"
#include "App/Stage/VizStageSurface.hpp"
#include "App/Tree/VizNode.hpp"

namespace tw::testing {

class FakeStageSurface final : public VizStageSurface {
 public:
  QSizeF bounds{0, 0};
  QSizeF drawable{0, 0};
  std::optional<double> scale = 2;
  std::optional<QPointF> cursor;
  bool buttonsPressed = false;
  std::vector<std::function<void()>> presentedHandlers;
  int madeCurrent = 0;
  int framesAskedFor = 0;

  // Sets bounds in points and the drawable at twice that.
  void setSize(double width, double height) {
    bounds = QSizeF(width, height);
    drawable = QSizeF(width * 2, height * 2);
  }

  QSizeF boundsSize() const override { return bounds; }
  QSizeF drawableSize() const override { return drawable; }
  std::optional<double> backingScale() const override { return scale; }
  unsigned framebuffer() const override { return 7; }
  std::optional<QPointF> sampleCursor() const override { return cursor; }
  bool mouseButtonsPressed() const override { return buttonsPressed; }
  void whenPresented(std::function<void()> handler) override { presentedHandlers.push_back(std::move(handler)); }
  void makeGpuCurrent() override { ++madeCurrent; }
  VizStageView* stageView() override { return nullptr; }
  void framesWanted() override { ++framesAskedFor; }
};

// root (300) -> a (200) -> a1 (200), b (100) -> b1 (100); no folder is
// drawn collapsed, so the stage stands on the root.
inline VizNodePtr makeStageTree() {
  const std::string base = "/nonexistent/stage-root";
  auto leafFolder = [&](const std::string& name, const std::string& path, int64_t bytes, int depth) {
    return VizNode::make({.name = name, .path = path, .bytes = bytes, .depth = depth});
  };
  VizNodePtr a = VizNode::make({.name = "a", .path = base + "/a", .bytes = 200, .depth = 1,
                                .children = {leafFolder("a1", base + "/a/a1", 200, 2)}});
  VizNodePtr b = VizNode::make({.name = "b", .path = base + "/b", .bytes = 100, .depth = 1,
                                .children = {leafFolder("b1", base + "/b/b1", 100, 2)}});
  return VizNode::make({.name = "root", .path = base, .bytes = 300, .children = {a, b}});
}

struct StageRig {
  double now = 100;
  std::shared_ptr<VizStageBridge> bridge = std::make_shared<VizStageBridge>();
  std::shared_ptr<RecordingGpuDevice> device = std::make_shared<RecordingGpuDevice>();
  std::map<VizSceneID, std::shared_ptr<std::vector<std::string>>> logs;
  std::map<VizSceneID, StageTestRenderer*> made;
  std::map<VizSceneID, int> builds;
  FakeStageSurface surface;
  VizNodePtr root;
  std::unique_ptr<VizStageCoordinator> stage;

  struct Options {
    std::set<VizSceneID> throwing;       // their factory throws
    std::set<VizSceneID> unregistered;   // they have no factory
    bool withMetal = true;
    VizNodePtr root;                     // makeStageTree() when null
  };

  StageRig() : StageRig(Options{}) {}
  explicit StageRig(Options options) {
    root = options.root ? options.root : makeStageTree();
    VizRendererFactories factories;
    for (VizSceneID scene : {VizSceneID::sandburst, VizSceneID::treemap, VizSceneID::radial}) {
      logs[scene] = std::make_shared<std::vector<std::string>>();
      if (options.unregistered.count(scene)) continue;
      const bool fails = options.throwing.count(scene) != 0;
      factories.set(scene, [this, scene, fails](const VizMetalContext&) -> std::unique_ptr<VizSceneRenderer> {
        ++builds[scene];
        if (fails) throw GpuError::missingFunction("scene_vs");
        auto renderer = std::make_unique<StageTestRenderer>(logs[scene]);
        made[scene] = renderer.get();
        return renderer;
      });
    }
    std::optional<VizMetalContext> metal;
    if (options.withMetal) metal = metalContext();
    stage = std::make_unique<VizStageCoordinator>(root, metal, bridge, std::move(factories), [this] { return now; });
    stage->setSurface(&surface);
  }

  VizMetalContext metalContext() {
    return VizMetalContext{device, std::make_shared<GpuShaderLibrary>(), VizGPUTier::metal3};
  }

  // Sizes the view and lets the stage measure it, as a window resize does.
  void measure(double width, double height) {
    surface.setSize(width, height);
    stage->drawableSizeWillChange(surface.drawable);
  }

  // One tick of the frame loop `seconds` after the previous one.
  void frame(double seconds = 1.0 / 60.0) {
    now += seconds;
    stage->draw();
  }
  void frames(int count, double seconds = 1.0 / 60.0) {
    for (int i = 0; i < count; ++i) frame(seconds);
  }

  std::vector<std::string>& log(VizSceneID scene) { return *logs[scene]; }
  void clearLogs() {
    for (auto& [scene, log] : logs) log->clear();
  }
  // Shows each scene for one frame so that all three renderers exist,
  // ending on the sandburst.
  void buildAll() {
    for (VizSceneID scene : {VizSceneID::treemap, VizSceneID::radial, VizSceneID::sandburst}) {
      stage->setScene(scene);
      frame();
    }
  }
};

}  // namespace tw::testing
