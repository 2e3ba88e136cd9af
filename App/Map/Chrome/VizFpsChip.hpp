// VizFpsChip: the frame-rate chip of the chrome row, and VizFpsChipLive,
// which feeds it from the frame bridge.
//
// Text: "— fps" below 1 frame, else "<n> fps"; then " · " and the GPU tier
// when there is one. Monospaced 11 pt, red below 28, amber from 28 to 54,
// green from 55, padded 9 x 6, at least 58 wide, on a capsule of white at
// 6%. Main thread only.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace tw {

class VizFrameBridge;

class VizFpsChip : public QWidget {
  Q_OBJECT

 public:
  static QString text(int fps, const QString& tier);
  static QColor color(int fps);

  VizFpsChip(int fps, QString tier, QWidget* parent = nullptr);

  void setValues(int fps, QString tier);
  int fps() const noexcept { return fps_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont font() const;

  int fps_;
  QString tier_;
};

class VizFpsChipLive final : public VizFpsChip {
  Q_OBJECT

 public:
  explicit VizFpsChipLive(VizFrameBridge& frame, QWidget* parent = nullptr);
};

}  // namespace tw
