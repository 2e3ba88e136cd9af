/*
 * Builds a one-button row whose click reaches the flow model through a guarded pointer.
 */
#include "App/Start/VizCancelScanRow.hpp"

#include <QHBoxLayout>

#include "App/Flow/VizFlowModel.hpp"
#include "App/Widgets/VizCapsuleButton.hpp"

namespace tw {

VizCancelScanRow::VizCancelScanRow(VizFlowModel& model, QWidget* parent, VizFrameTimeline::Clock clock)
    : QWidget(parent), model_(&model) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  button_ = new VizCapsuleButton(
      "Cancel Scan", "xmark", /*prominent=*/false, /*large=*/true,
      [model = model_] {
        if (model) model->cancelScan();
      },
      this, std::move(clock));
  row->addWidget(button_, 0, Qt::AlignVCenter);
  // The stretch takes the spare width, which keeps the button at its own size on the left.
  row->addStretch(1);
}

}  // namespace tw
