#include "App/Flow/VizScanStep.hpp"

#include <mutex>
#include <utility>

namespace tw {
namespace {

struct StepHook {
  std::mutex lock;
  std::function<void(VizScanStep)> hook;
};

StepHook& scanStepHook() {
  static StepHook hook;
  return hook;
}

}  // namespace

void setVizScanStepHook(std::function<void(VizScanStep step)> hook) {
  StepHook& shared = scanStepHook();
  std::function<void(VizScanStep)> replaced;
  std::lock_guard<std::mutex> guard(shared.lock);
  replaced = std::exchange(shared.hook, std::move(hook));
}

void vizScanStepReached(VizScanStep step) {
  // A copy: a scan held in the hook keeps what the hook holds (a test's
  // gate) while the test replaces the hook and lets its gate go.
  std::function<void(VizScanStep)> hook;
  {
    StepHook& shared = scanStepHook();
    std::lock_guard<std::mutex> guard(shared.lock);
    hook = shared.hook;
  }
  if (hook) hook(step);
}

}  // namespace tw
