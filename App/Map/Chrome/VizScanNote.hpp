// VizScanNote: the map's card that says what went wrong with the scan of
// this map. Two notes, one per line when both are there:
//   - why its scan ran without the whole-disk scanner: the flow model's
//     helper note as it was when the map was made (the note the volume
//     pick left: no daemon answering, one that turns this user away, one
//     that could not be restarted or whose scan failed);
//   - that the map could not be saved, where and why, and which saved map
//     is kept: the model's save failure while it is this map's
//     (VizSaveFailure::note), which comes once the map is shown.
//
// The helper note stays until the user presses "Dismiss", which clears it
// in the model too, or the model's note changes (a new scan clears it or
// leaves one of its own); then it is gone for the life of the card. The
// save note stays while the model's failure is this map's; "Dismiss" puts
// it away on this card only (the controls that need the saved map still
// say why). present() says whether there is anything to show; the map
// screen shows the card while present and the chrome is not hidden.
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
  // The card of the map of `scanRoot`.
  VizScanNote(VizFlowModel& model, std::string scanRoot, QWidget* parent = nullptr);

  bool present() const { return note_.has_value() || saveNote_.has_value(); }
  // The notes as shown; empty once gone.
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
  void followSave();
  // Shows what is left of the two notes.
  void showNotes();

  QPointer<VizFlowModel> model_;
  const std::string scanRoot_;
  std::optional<std::string> note_;
  std::optional<std::string> saveNote_;
  bool saveDismissed_ = false;
  QLabel* label_ = nullptr;
  VizCapsuleButton* button_ = nullptr;
};

}  // namespace tw
