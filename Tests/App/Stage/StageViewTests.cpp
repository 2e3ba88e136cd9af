#include <gtest/gtest.h>

#include <QImage>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "App/KeptFrames.hpp"
#include "App/QtTestApp.hpp"
#include "App/Stage/StageRig.hpp"
#include "App/Stage/StageTestRenderer.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Stage/VizStageView.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"

namespace tw {
namespace {

using testing::StageTestRenderer;

TEST(StageView, ShowsTheClearColourAndAnnouncesItsFirstFrame) {
  testing::ensureQtApp();
  auto bridge = std::make_shared<VizStageBridge>();
  auto log = std::make_shared<std::vector<std::string>>();
  StageTestRenderer* renderer = nullptr;
  VizRendererFactories factories;
  // The device is made with the library the table makes.
  factories.setShaderLibrary([] {
    GpuShaderLibrary library;
    library.add("marker_fs", GpuShaderStage::fragment, "void main() { twColor = vec4(1.0); }\n");
    return library;
  });
  factories.set(VizSceneID::sandburst, [&](const VizMetalContext& metal) {
    EXPECT_NE(metal.device, nullptr);
    EXPECT_TRUE(metal.library && metal.library->has("marker_fs"));
    EXPECT_TRUE(metal.device->library().has("marker_fs"));
    auto made = std::make_unique<StageTestRenderer>(log);
    renderer = made.get();
    return made;
  });
  // The clock the frame loop runs on is the test's.
  int ticks = 0;
  auto clock = [&ticks] { return 50.0 + ++ticks / 60.0; };

  auto view = std::make_unique<VizStageView>(testing::makeStageTree(), bridge, factories, clock);
  int rendered = 0;
  QObject::connect(view.get(), &VizStageView::frameRendered, [&] { ++rendered; });
  view->resize(64, 48);
  view->show();

  ASSERT_TRUE(testing::pumpUntil([&] { return bridge->firstFramePresented(); }));
  ASSERT_NE(renderer, nullptr);
  EXPECT_GE(renderer->encodes, 1);
  EXPECT_GE(rendered, 1);
  EXPECT_GT(ticks, 0);
  EXPECT_EQ(bridge->frame().gpuTier.rfind("OpenGL ", 0), 0u) << bridge->frame().gpuTier;
  EXPECT_GE(view->frameInterval(), 1);
  EXPECT_LE(view->frameInterval(), 100);
  ASSERT_TRUE(renderer->lastLayout.has_value());
  EXPECT_TRUE(vizSameSize(renderer->lastLayout->viewSize, QSizeF(64, 48)));
  EXPECT_TRUE(vizSameRect(renderer->lastLayout->square, QRectF(9, 1, 46, 46)));

  const QImage frame = view->grabFramebuffer();
  testing::keepTestFrame(frame, "stage-view.png");
  ASSERT_EQ(frame.width(), 64);
  for (QPoint at : {QPoint(1, 1), QPoint(32, 24), QPoint(62, 46)}) {
    const QColor pixel = frame.pixelColor(at);
    EXPECT_EQ(pixel.red(), 11);
    EXPECT_EQ(pixel.green(), 13);
    EXPECT_EQ(pixel.blue(), 18);
  }

  // Destroying the view releases the renderer with its context current and
  // leaves the bridge without a coordinator.
  view.reset();
  EXPECT_EQ(bridge->coordinator(), nullptr);
}

// The view stops its frame timer when a tick finds the stage at rest, and
// starts it again at the stage's next wake: a change made through the
// coordinator, or the scene asking for frames itself.
TEST(StageView, StopsTickingAtRestAndTicksAgainOnAChange) {
  testing::ensureQtApp();
  auto bridge = std::make_shared<VizStageBridge>();
  auto log = std::make_shared<std::vector<std::string>>();
  StageTestRenderer* renderer = nullptr;
  VizRendererFactories factories;
  factories.setShaderLibrary([] { return GpuShaderLibrary(); });
  factories.set(VizSceneID::sandburst, [&](const VizMetalContext&) {
    auto made = std::make_unique<StageTestRenderer>(log);
    made->quiet = true;
    renderer = made.get();
    return made;
  });
  auto view = std::make_unique<VizStageView>(testing::makeStageTree(), bridge, factories);
  view->resize(64, 48);
  view->show();
  ASSERT_TRUE(testing::pumpUntil([&] { return bridge->firstFramePresented(); }));
  ASSERT_NE(renderer, nullptr);

  const std::function<void()> changes[] = {
      [&] { renderer->askForFrames(); },
      [&] { view->coordinator().setSandSize(0.2f); },
  };
  for (const auto& change : changes) {
    ASSERT_TRUE(testing::pumpUntil([&] { return !view->frameLoopRunning(); }));
    EXPECT_TRUE(view->coordinator().resting());
    const int encodes = renderer->encodes;
    change();
    EXPECT_TRUE(view->frameLoopRunning());
    EXPECT_TRUE(testing::pumpUntil([&] { return renderer->encodes > encodes; }));
  }
  ASSERT_TRUE(testing::pumpUntil([&] { return !view->frameLoopRunning(); }));

  // Hidden, a change starts nothing; shown again, the view ticks.
  view->hide();
  view->coordinator().setSandSize(0.3f);
  EXPECT_FALSE(view->frameLoopRunning());
  view->show();
  EXPECT_TRUE(view->frameLoopRunning());
  view.reset();
}

}  // namespace
}  // namespace tw
