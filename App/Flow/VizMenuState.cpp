#include "App/Flow/VizMenuState.hpp"

namespace tw {

VizMenuState& VizMenuState::shared() {
  // Never destroyed: menus built from it may outlive static destruction.
  static VizMenuState* state = new VizMenuState();
  return *state;
}

void VizMenuState::set(const Flow& flow) {
  if (flow != flow_) {
    flow_ = flow;
    emit flowChanged();
  }
  if (flow.screen != Screen::viz) setStage(Stage{});
}

void VizMenuState::setStage(const Stage& stage) {
  if (stage == stage_) return;
  stage_ = stage;
  emit stageChanged();
}

}  // namespace tw
