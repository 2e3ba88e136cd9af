// VizScanNote: the map's card that says why its scan ran without the
// whole-disk scanner: the flow model's helper note as it was when the map
// was made (the note the volume pick left: no daemon answering, one that
// turns this user away, one that could not be restarted).
//
// The note stays until the user presses "Dismiss", which clears it in the
// model too, or the model's note changes (a new scan clears it or leaves
// one of its own); then it is gone for the life of the card. present()
// says whether it is to be shown; the map screen shows it while present
// and the chrome is not hidden.
//
// Look: the start screen's amber note text (11.5 pt, wrapped) after a
// warning symbol, with a small plain "Dismiss" capsule at the right, on a
// dark translucent card with a hairline, rounded 10 pt, padded 12 x 9 pt.
// heightForWidth() gives the card's height for a width. Main thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>

class QLabel;

namespace tw {

class VizCapsuleButton;
class VizFlowModel;

class VizScanNote final : public QWidget {
  Q_OBJECT

 public:
  explicit VizScanNote(VizFlowModel& model, QWidget* parent = nullptr);

  bool present() const { return note_.has_value(); }
  // The note as shown; empty once gone.
  QString text() const;
  VizCapsuleButton* dismissButton() const { return button_; }
  void dismiss();

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 signals:
  void presentChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void follow();

  QPointer<VizFlowModel> model_;
  std::optional<std::string> note_;
  QLabel* label_ = nullptr;
  VizCapsuleButton* button_ = nullptr;
};

}  // namespace tw
