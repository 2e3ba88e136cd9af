// VizCancelScanRow: the row under the scan readout with the large plain
// "Cancel Scan" capsule button (symbol "xmark"), left-aligned; its click
// asks the flow model to cancel the scan, which returns the window to the
// chooser. Does nothing once the model is gone. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include "App/Widgets/VizFrameTimeline.hpp"

namespace tw {

class VizCapsuleButton;
class VizFlowModel;

class VizCancelScanRow final : public QWidget {
  Q_OBJECT

 public:
  explicit VizCancelScanRow(VizFlowModel& model, QWidget* parent = nullptr,
                            VizFrameTimeline::Clock clock = VizFrameTimeline::systemClock());

  VizCapsuleButton& button() const noexcept { return *button_; }

 private:
  QPointer<VizFlowModel> model_;
  VizCapsuleButton* button_;
};

}  // namespace tw
