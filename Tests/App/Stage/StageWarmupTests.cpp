/*
 * Starts a VizStageWarmup on a hand-made renderer table and checks what wait() reports. The
 * table's factories record into a FactoryCall or throw; the warm-up runs the factory of the one
 * scene it is started for, and wait() tells whether the programs that factory asked for were
 * built. Factories hold the FactoryCall by reference, so it is declared before the warm-up and
 * outlives it.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "App/GPU/GpuDevice.hpp"
#include "App/QtTestApp.hpp"
#include "App/Stage/StageTestRenderer.hpp"
#include "App/Stage/VizStageView.hpp"
#include "App/Stage/VizStageWarmup.hpp"

namespace tw {
namespace {

using testing::StageTestRenderer;

// What the warm-up's factory saw.
struct FactoryCall {
  int count = 0;
  bool onMainThread = false;
  bool deviceWithTheTablesLibrary = false;
};

// A table whose treemap factory asks for one pipeline drawn by `fragment`
// ("marker_fs" builds, "broken_fs" does not compile), whose radial factory
// throws and which has no sandburst factory.
VizRendererFactories tableAskingFor(FactoryCall& call, std::string fragment) {
  VizRendererFactories factories;
  factories.setShaderLibrary([] {
    GpuShaderLibrary library;
    library.add("marker_vs", GpuShaderStage::vertex, "void main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n");
    library.add("marker_fs", GpuShaderStage::fragment, "void main() { twColor = vec4(1.0); }\n");
    // The assigned identifier is declared nowhere, so GLSL must reject this source. It is asked
    // for only when `fragment` names it.
    library.add("broken_fs", GpuShaderStage::fragment, "void main() { twColor = notDeclaredAnywhere; }\n");
    return library;
  });
  // `fragment` is captured by copy because the factory outlives this function's parameter; `call`
  // stays a reference so the test sees what was recorded.
  factories.set(VizSceneID::treemap, [&call, fragment](const VizMetalContext& metal) {
    ++call.count;
    // instance() is null without an application, so a test that runs this factory calls
    // ensureQtApp() first.
    call.onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    call.deviceWithTheTablesLibrary = metal.device && metal.device->library().has("marker_fs");
    GpuRenderPipelineDescriptor pipeline;
    pipeline.vertexFunction = "marker_vs";
    pipeline.fragmentFunction = fragment;
    // Nothing here looks at the result. With "broken_fs" the failure has to show in wait()
    // returning false.
    metal.device->makeRenderPipeline(pipeline);
    return std::make_unique<StageTestRenderer>(std::make_shared<std::vector<std::string>>());
  });
  // The return type is spelled out because a lambda that only throws would be deduced as returning
  // void.
  factories.set(VizSceneID::radial, [](const VizMetalContext&) -> std::unique_ptr<VizSceneRenderer> {
    throw std::runtime_error("no such pipeline");
  });
  return factories;
}

TEST(StageWarmup, CompilesWhatTheScenesFactoryAsksForOnce) {
  testing::ensureQtApp();
  FactoryCall call;
  VizStageWarmup warmup(tableAskingFor(call, "marker_fs"));
  EXPECT_FALSE(warmup.started());
  warmup.start(VizSceneID::treemap);
  // The repeated start must be ignored, otherwise the factory would run again and count would be
  // 2.
  warmup.start(VizSceneID::treemap);
  EXPECT_TRUE(warmup.started());
  ASSERT_TRUE(warmup.wait()) << "the pipeline compiled and linked on the warm-up's context";
  EXPECT_EQ(call.count, 1) << "one warm-up per object";
  EXPECT_TRUE(call.onMainThread) << "factories are called on the main thread only";
  EXPECT_TRUE(call.deviceWithTheTablesLibrary);
  EXPECT_EQ(VizStageView::surfaceFormat().version(), qMakePair(3, 3));
}

TEST(StageWarmup, AFailingFactoryOrProgramEndsTheWarmUpQuietly) {
  testing::ensureQtApp();
  struct Case {
    const char* name;
    VizSceneID scene;
    const char* fragment;
  };
  for (const Case& c : {Case{"the factory throws", VizSceneID::radial, "marker_fs"},
                        Case{"no factory", VizSceneID::sandburst, "marker_fs"},
                        Case{"a program does not compile", VizSceneID::treemap, "broken_fs"}}) {
    FactoryCall call;
    VizStageWarmup warmup(tableAskingFor(call, c.fragment));
    warmup.start(c.scene);
    EXPECT_FALSE(warmup.wait()) << c.name;
  }

  // One never started has nothing to wait for.
  FactoryCall call;
  VizStageWarmup idle(tableAskingFor(call, "marker_fs"));
  EXPECT_FALSE(idle.wait());
  // Still 0, so building a warm-up calls no factory; start() does.
  EXPECT_EQ(call.count, 0);
}

}  // namespace
}  // namespace tw
