/*
 * Builds a stage over one tree and joins it to a preview panel and the menu commands through one
 * shared bridge. The current scene is kept here; the menu commands read and change it through a
 * pair of callbacks, which also pass it on to the stage.
 */
#include "App/Shell/VizStageScreen.hpp"

#include <QVBoxLayout>

#include "App/Flow/VizStageMenuCommands.hpp"
#include "App/Stage/Services/VizDebug.hpp"
#include "App/Stage/VizRendererFactories.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Stage/VizStageView.hpp"
#include "App/Widgets/VizPathBinding.hpp"
#include "App/Widgets/VizPreviewDismiss.hpp"
#include "App/Widgets/VizPreviewPanel.hpp"

namespace tw {

VizStageScreen::VizStageScreen(VizNodePtr root, VizFlowModel& model, QWidget* parent)
    : QWidget(parent), bridge_(std::make_shared<VizStageBridge>()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The root is only moved at its last use, for the menu commands below; moving it here would
  // leave them a moved-from tree.
  stage_ = new VizStageView(root, bridge_, VizRendererFactories::shared(), VizStageCoordinator::systemClock(), this);
  layout->addWidget(stage_);
  setFocusPolicy(Qt::StrongFocus);
  VizDebug::shared().attachBridge(bridge_.get());
  // Quick Look: our preview panel follows the bridge's preview path, and a
  // click anywhere else in the app closes it without acting on the map.
  const VizPathBinding preview = VizPathBinding::of(bridge_.get(), &VizStageBridge::previewPath,
                                                    &VizStageBridge::setPreviewPath, &VizStageBridge::previewPathChanged);
  VizPreviewPanel::present(this, preview);
  dismissPreviewOnOutsideClick(this, preview);

  VizStageMenuCommands::SceneBinding scene;
  scene.get = [this] { return scene_; };
  scene.set = [this](VizSceneID next) {
    scene_ = next;
    stage_->setScene(next);
  };
  commands_ = new VizStageMenuCommands(model, bridge_, std::move(root), std::move(scene), {}, this);
}

// The console was given a raw pointer, so it is detached in the destructor's body, while bridge_
// still holds the bridge.
VizStageScreen::~VizStageScreen() { VizDebug::shared().detachBridge(bridge_.get()); }

void VizStageScreen::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  stage_->setFocus();
}

}  // namespace tw
