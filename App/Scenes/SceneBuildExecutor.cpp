#include "App/Scenes/SceneBuildExecutor.hpp"

#include "App/Support/VizEventLoopExecutor.hpp"
#include "App/Support/VizSerialQueue.hpp"

namespace tw {
namespace {

class BackgroundBuildExecutor final : public SceneBuildExecutor {
 public:
  void run(std::function<void()> work) override { worker_.async(std::move(work)); }
  void post(std::function<void()> work) override { main_.post(std::move(work)); }

 private:
  VizSerialQueue worker_{"tw-scene-build"};
  VizEventLoopExecutor main_;
};

}  // namespace

std::shared_ptr<SceneBuildExecutor> sceneBackgroundExecutor() {
  // Never destroyed: the worker thread runs for the life of the process
  // (VizSerialQueue), and work may still post after every scene is gone.
  static const auto* const shared = new std::shared_ptr<SceneBuildExecutor>(std::make_shared<BackgroundBuildExecutor>());
  return *shared;
}

}  // namespace tw
