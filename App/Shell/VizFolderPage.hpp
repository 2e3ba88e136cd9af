// VizFolderPage: what the window shows while choosing and scanning until
// the start screen takes its place: the folder chooser while the model
// chooses (its picks are scanned visibly, with the full build), a
// readout of the running scan's counts while it scans.
//
// Main thread only.
#pragma once

#include <QSize>
#include <QWidget>

class QLabel;
class QStackedLayout;

namespace tw {

class VizFlowModel;
class VizFolderChooser;

class VizFolderPage final : public QWidget {
  Q_OBJECT

 public:
  VizFolderPage(VizFlowModel& model, QWidget* parent = nullptr);

  VizFolderChooser& chooser() const { return *chooser_; }
  QLabel& readout() const { return *readout_; }

  QSize sizeHint() const override { return {560, 420}; }

 private:
  void showPhase();
  void refreshReadout();

  VizFlowModel& model_;
  QStackedLayout* pages_ = nullptr;
  VizFolderChooser* chooser_ = nullptr;
  QLabel* readout_ = nullptr;
};

}  // namespace tw
