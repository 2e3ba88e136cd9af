#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "App/Flow/FlowRig.hpp"
#include "App/Flow/VizRootAccess.hpp"
#include "App/Flow/VizWindowTransition.hpp"
#include "App/Platform/FakeServiceRegistry.hpp"
#include "App/QtTestApp.hpp"
#include "App/Shell/VizMainWindow.hpp"
#include "App/Support/DiagnosticsCapture.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "Platform/Preferences.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/HelperLink/HelperWire.hpp"

namespace tw {
namespace {

using Status = ServiceRegistry::Status;

// The window repairs a silent registration each time it appears, but the
// repair itself runs once per run; and the flow model gets its daemon
// seams from the same VizRootAccess.
TEST(VizMainWindowRootAccess, EachAppearanceAwaitsTheOneRepairOfTheRun) {
  testing::ensureQtApp();
  testing::ScratchDir scratch;
  testing::DiagnosticsCapture capture(scratch.path());
  VizWindowTransition::setReduceMotion(true);
  auto registry = std::make_shared<testing::FakeServiceRegistry>(Status::enabled);
  std::atomic<int> probes{0};
  auto main = std::make_shared<ManualExecutor>();
  VizRootAccess::Environment environment;
  environment.probe = [&probes] {
    ++probes;
    return std::optional<int64_t>(HelperWire::version);
  };
  environment.requestExit = [] { return false; };
  environment.registry = registry;
  environment.main = main;
  environment.background = [](std::function<void()> work) { work(); };

  VizMainWindow::Options options;
  options.flow.environment = testing::scratchFlowEnvironment(scratch);
  options.flow.gpuUsable = [] { return true; };
  options.flow.arguments = QStringList{QStringLiteral("Quillmoor")};
  options.preferences = std::make_shared<platform::Preferences>(scratch / "config/defaults.json");
  options.start.volumes = [] { return std::vector<VolumeInfo>{}; };
  options.start.prescan = [](const VolumeChoice&) {};
  options.start.home = scratch / "home";
  options.rootAccess = VizRootAccess::make(environment);
  VizMainWindow window(std::move(options));
  main->drain();
  EXPECT_TRUE(window.flowView().model().hasHelperRegistrar()) << "the unit is installed here";
  EXPECT_EQ(probes, 0) << "nothing is probed before the window appears";

  ASSERT_TRUE(testing::showExposed(window));
  main->drain();
  EXPECT_EQ(probes, 1);
  window.hide();
  ASSERT_TRUE(testing::showExposed(window));
  main->drain();
  EXPECT_EQ(probes, 1) << "the second appearance gets the same repair";
  EXPECT_EQ(registry->calls(), (std::vector<std::string>{"status", "status", "status"}))
      << "the unit's state is read once for the model and at each appearance";
  EXPECT_TRUE(capture.logged().empty()) << "a current daemon needs no repair and logs nothing";
  VizWindowTransition::setReduceMotion(false);
}

}  // namespace
}  // namespace tw
