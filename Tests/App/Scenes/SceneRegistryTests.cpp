// The scenes as the stage gets them: one shader library holding every
// scene's functions, each of which compiles on the real driver, and a
// renderer factory per registered scene.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "App/GPU/GlGpuDevice.hpp"
#include "App/GPU/GpuError.hpp"
#include "App/GPU/GpuTestSupport.hpp"
#include "App/GPU/RecordingGpuDevice.hpp"
#include "App/Scenes/SceneRegistry.hpp"
#include "App/Scenes/SceneShaderLibrary.hpp"

namespace tw {
namespace {

// The stage is judged from the name alone: a name ending in _vs with something before it must be a
// vertex function, and whatever else the library holds must be a fragment function. The size check
// also keeps size() - 3 from wrapping around on short names.
TEST(SceneShaderLibrary, HoldsOnlyPairedStages) {
  GpuShaderLibrary lib = makeSceneShaderLibrary();
  for (const std::string& name : lib.functionNames()) {
    bool vertex = name.size() > 3 && name.compare(name.size() - 3, 3, "_vs") == 0;
    EXPECT_EQ(lib.function(name)->stage, vertex ? GpuShaderStage::vertex : GpuShaderStage::fragment) << name;
  }
}

TEST(SceneShaderLibrary, EveryFunctionCompiles) {
  // Declared before the device, so the context is current while functions compile and is destroyed
  // after the device.
  testing::OffscreenGlContext gl;
  ASSERT_TRUE(gl.isCurrent());
  GlGpuDevice scene(makeSceneShaderLibrary());
  for (const std::string& name : scene.library().functionNames()) {
    EXPECT_NO_THROW(scene.compileFunction(name)) << name;
  }
  // Shows that a failed lookup does surface as a throw, which the loop above relies on.
  EXPECT_THROW(scene.compileFunction("no_such_fs"), GpuError);
}

TEST(SceneRegistry, GivesTheStageTheSceneLibraryAndTheSandburst) {
  VizRendererFactories table;
  registerScenes(table);
  const GpuShaderLibrary library = table.makeShaderLibrary();
  // Compared by name, since the factory and the direct call each return a library of their own.
  EXPECT_EQ(library.functionNames(), makeSceneShaderLibrary().functionNames());
  EXPECT_TRUE(library.has("sand_grain_vs"));

  ASSERT_TRUE(table.has(VizSceneID::sandburst));
  auto shared = std::make_shared<GpuShaderLibrary>(library);
  VizMetalContext metal{std::make_shared<RecordingGpuDevice>(library), shared, VizGPUTier::mac2};
  EXPECT_NE(table.make(VizSceneID::sandburst, metal), nullptr);
}

}  // namespace
}  // namespace tw
