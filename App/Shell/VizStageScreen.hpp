// VizStageScreen: what the window shows for a map until the map screen
// takes its place: the stage of one tree in the sandburst scene, filling
// the window, with its own stage bridge (linked to the tuning console
// while it lives) and the map's menu commands applied to it.
//
// Main thread only.
#pragma once

#include <QWidget>
#include <memory>

#include "App/Stage/VizStageTypes.hpp"
#include "App/Tree/VizNode.hpp"

namespace tw {

class VizFlowModel;
class VizStageBridge;
class VizStageMenuCommands;
class VizStageView;

class VizStageScreen final : public QWidget {
  Q_OBJECT

 public:
  VizStageScreen(VizNodePtr root, VizFlowModel& model, QWidget* parent = nullptr);
  ~VizStageScreen() override;

  VizStageView& stage() const { return *stage_; }
  const std::shared_ptr<VizStageBridge>& bridge() const { return bridge_; }
  VizStageMenuCommands& menuCommands() const { return *commands_; }
  VizSceneID scene() const { return scene_; }

 protected:
  void focusInEvent(QFocusEvent* event) override;

 private:
  std::shared_ptr<VizStageBridge> bridge_;
  VizStageView* stage_ = nullptr;
  VizStageMenuCommands* commands_ = nullptr;
  VizSceneID scene_ = VizSceneID::sandburst;
};

}  // namespace tw
