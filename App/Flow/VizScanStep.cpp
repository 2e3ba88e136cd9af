#include "App/Flow/VizScanStep.hpp"

#include <utility>

namespace tw {
namespace {

std::function<void(VizScanStep)>& scanStepHook() {
  static std::function<void(VizScanStep)> hook;
  return hook;
}

}  // namespace

void setVizScanStepHook(std::function<void(VizScanStep step)> hook) { scanStepHook() = std::move(hook); }

void vizScanStepReached(VizScanStep step) {
  if (const auto& hook = scanStepHook()) hook(step);
}

}  // namespace tw
