// VizChooserChipRow: the start screen's row of volume chips under the
// hero's column: one line that scrolls sideways when the chips are wider
// than the column, so that every mounted volume can be picked.
//
// No scroll bar is shown. The row moves with a mouse wheel (up and down
// notches scroll it back and forth), with a touchpad (its pixel deltas, in
// either direction) and with the keyboard: a chip that takes the focus
// (Tab) is brought whole into view. An edge beyond which more chips lie
// fades out over kFade points, so the row shows that it goes on; an edge
// at the row's end is sharp.
//
// Main thread only.
#pragma once

#include <QPointer>
#include <QScrollArea>

class QWheelEvent;

namespace tw {

class VizChooserChipRow final : public QScrollArea {
  Q_OBJECT

 public:
  static constexpr int kFade = 28;
  static constexpr int kWheelStep = 60;  // points per wheel notch

  explicit VizChooserChipRow(QWidget* parent = nullptr);
  ~VizChooserChipRow() override;

  // Shows `row` (taken over), dropping the row shown before.
  void setRow(QWidget* row);

  // How far the row is scrolled, in points from its start.
  int offset() const;
  // Whether more chips lie beyond the leading (left) or trailing edge,
  // which is then faded.
  bool moreBefore() const;
  bool moreAfter() const;

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class EdgeFade;

  void focusMoved(QWidget* now);
  void refreshFade();

  EdgeFade* fade_;  // owned by this widget
};

}  // namespace tw
