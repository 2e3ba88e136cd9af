// VizTrashChip: the Trash can at the foot of the ledger column.
//
// The can (136 x 136 pt) looks full or empty after the user's real Trash
// (VizTrashWatcher), except that while the stage's grains stream into it
// (the bridge's trashInbound) it keeps the empty look; the full can fades
// in over 0.7 s. A lavender halo glows behind it while lit (hovered, a
// system drag over it, or a stage drag over it), and the whole chip grows
// to 1.18 while targeted (a drag over it, not a bare hover). While the
// stage has moved anything to the Trash, a caption to the left reads
// "<size> moved to Trash" over "empty the Trash to reclaim the space".
//
// The can's frame, in the coordinate space of the `space` widget given at
// construction (the map screen, "vizScene"), is written to the bridge's
// trashFrame whenever the chip or any of its ancestors up to that widget
// moves or resizes, and emptied when the chip hides or goes, so the stage
// never aims at a can that is not on screen.
//
// A drop of a ledger row (a system drag of file URLs or text) takes the
// bridge's draggedLedgerNode, clears it, hands it to the stage's animated
// deletion when the stage still exists and announces the gesture
// (VizDeleteGesture::used); any other drop is refused and deletes nothing.
// A click, or the context menu's "Open", opens the Trash folder.
//
// Main thread only.
#pragma once

#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QVariantAnimation;

namespace tw {

namespace platform {
class Preferences;
}

class VizStageBridge;
class VizTrashWatcher;

class VizTrashChip final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kCan = 136;
  static constexpr int kPadX = 12;
  static constexpr int kPadTop = 6;
  static constexpr double kTargetScale = 1.18;

  struct Options {
    // The Trash "files" folder watched (the home Trash's when empty).
    std::string trashFiles;
    // Opens the Trash (vizOpenSystemTrash when empty).
    std::function<void()> openTrash;
    // Where the gesture's one-time hint is recorded (the user's when null).
    std::shared_ptr<platform::Preferences> preferences;
  };

  VizTrashChip(VizStageBridge& bridge, QWidget* space, QWidget* parent = nullptr);
  VizTrashChip(VizStageBridge& bridge, QWidget* space, Options options, QWidget* parent = nullptr);
  ~VizTrashChip() override;

  VizTrashWatcher& watcher() const noexcept { return *watcher_; }
  bool full() const;
  bool lit() const;
  bool targeted() const;
  // The can's rectangle in the chip's own coordinates (unscaled), at the
  // chip's right.
  QRect canRect() const;
  // Where the caption's text stands; empty while nothing went to the Trash.
  QRect captionRect() const;
  // Writes the can's frame in the space's coordinates to the bridge.
  void reportFrame();
  // What a drop of a ledger row does; false when there was no row.
  bool acceptLedgerDrop();

  // The caption beside the can; the least is the can alone, and a chip
  // narrower than its hint stands the caption above the can, as high as
  // heightForWidth() says.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void watchAncestors();
  void relook();
  // The caption's texts and their boxes in a chip `width` wide: beside the
  // can when the width is the hint's, else above it, wrapped.
  struct Caption {
    QString head;  // empty: no caption
    QString note;
    QRectF headBox;
    QRectF noteBox;
    // How far a caption above the can moves the can down; 0 beside it.
    int lift = 0;
    int flags = Qt::AlignRight | Qt::AlignVCenter;
  };
  Caption caption(int width) const;
  int captionWidth() const;
  // The chip without a caption.
  static int plainHeight();
  static int plainWidth();
  int64_t trashedBytes() const;
  void open();

  // The screen's bridge may go before the chip when the screen is torn down.
  QPointer<VizStageBridge> bridge_;
  QPointer<QWidget> space_;
  Options options_;
  VizTrashWatcher* watcher_ = nullptr;
  bool hovering_ = false;
  bool dropTargeted_ = false;
  double fullness_ = 0;  // animated 0 (empty look) to 1 (full look)
  double scale_ = 1;
  QVariantAnimation* fullFade_ = nullptr;
  QVariantAnimation* grow_ = nullptr;
};

// The ledger's bottom row: the Trash chip reporting to `space` at the
// right, and the long-click switch left of it, 12 pt above the bottom.
// Where the row is too narrow for both side by side, the switch stands on
// a line of its own above the chip; where it is too narrow for the chip's
// caption beside the can, the caption stands above the can.
QWidget* vizTrashChipRow(VizStageBridge& bridge, QWidget* space);

}  // namespace tw
