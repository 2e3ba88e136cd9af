// VizHeroDisk: the chosen volume on the start screen, as a disk of `size`
// points: a three-ring miniature of its last map, a dark hub with the free
// space, and a usage gauge around the edge. Clicking the disk starts a scan.
//
// Layers, bottom up, in a square of `size` centred in the widget:
// - the rings (VizHeroRings::drawRings, inset 10 points) or, while
//   scanning, the sand (VizHeroSandstorm) in the same place; the two
//   cross-fade over 0.22 s, and the layer turns clockwise once every four
//   minutes while spinning is allowed (motion not reduced, window active,
//   some wedges), frozen where it is otherwise;
// - the hub, radius (size / 2 - 10) x 0.4, with Format::freeSpace split at
//   its space: the number large, the unit and " FREE" small below it;
// - the gauge: a track just inside the edge and an arc from 12 o'clock
//   clockwise over `fraction` of a turn (at least 0.004), green, amber from
//   0.7 and red from 0.9.
//
// The disk appears from scale 0.93 and opacity 0 over 0.45 s and grows to
// 1.015 while hovered and not scanning. Hover and clicks count on the disk's
// circle only; a click runs `action` unless scanning. Frames come from a
// VizFrameTimeline that ticks only while something moves, and while only
// the turn moves no faster than its rim moves a device pixel (turnPace).
// Once the disk has appeared, a frame draws two cached layers and the hub's
// text: the rings, turned, and the hub's disc with the gauge, which are
// drawn again only when what they show changes. Reduce motion is a seam
// read at every frame; none (the default) means motion is not reduced.
// Main thread only.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "App/Start/VizHeroRings.hpp"
#include "App/Widgets/VizFrameTimeline.hpp"

namespace tw {

class VizHeroSandstorm;
class VizScanFractionTap;

class VizHeroDisk final : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kDefaultSize = 240;
  static constexpr double kRingInset = 10;      // points from the edge to the rings
  static constexpr double kGaugeWidth = 6;
  static constexpr double kSpinSeconds = 240;   // one turn
  static constexpr double kAppearSeconds = 0.45;
  static constexpr double kHoverSeconds = 0.16;
  static constexpr double kScanFadeSeconds = 0.22;

  // `tap` is the scan progress the sand reads (may be null: no progress).
  explicit VizHeroDisk(std::shared_ptr<const VizScanFractionTap> tap = nullptr, QWidget* parent = nullptr,
                       VizFrameTimeline::Clock clock = VizFrameTimeline::systemClock());

  void setFraction(double fraction);  // used share of the volume, 0...1
  double fraction() const noexcept { return fraction_; }
  void setFreeBytes(int64_t bytes);
  int64_t freeBytes() const noexcept { return freeBytes_; }
  void setWedges(std::vector<VizHeroWedge> wedges);
  const std::vector<VizHeroWedge>& wedges() const noexcept { return wedges_; }
  // Starting a scan puts a fresh sandstorm in place of the rings.
  void setScanning(bool scanning);
  bool isScanning() const noexcept { return scanning_; }
  // The new map is ready: the sand lands on `wedges`.
  void setLanded(bool landed);
  bool landed() const noexcept { return landed_; }
  // The side of the square the disk occupies, in points.
  void setDiskSize(double size);
  double diskSize() const noexcept { return size_; }
  void setAction(std::function<void()> action);
  void setReduceMotion(std::function<bool()> reduceMotion);
  // Whether the window counts as active for spinning; none (the default)
  // asks the widget's window.
  void setActiveProbe(std::function<bool()> active);

  bool hovering() const noexcept { return hovering_; }
  // The layer's rotation now, degrees.
  double spin() const;
  bool spinning() const noexcept { return spinStartedAt_.has_value(); }
  // The sand while scanning, else null.
  VizHeroSandstorm* sandstorm() const noexcept { return sandstorm_; }
  VizFrameTimeline& timeline() noexcept { return *timeline_; }
  // Spinning is allowed now: motion not reduced, window active, wedges.
  bool spinAllowed() const;
  // Starts or freezes the spin after a change of what allows it (window
  // activation is noticed by the disk itself).
  void restartSpin();
  // Seconds in which the turning rim moves a device pixel: the least time
  // between frames while nothing but the turn moves.
  double turnPace() const;

  // The hub's two lines for `freeBytes`: the number ("—" when none) and
  // the unit followed by " FREE".
  static QString hubNumber(int64_t freeBytes);
  static QString hubCaption(int64_t freeBytes);
  static QColor gaugeTint(double fraction);
  // "<free> free, <n> percent full".
  static QString accessibleValue(int64_t freeBytes, double fraction);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Ease {
    double from = 0, to = 0, startedAt = 0, seconds = 0;
    double at(double now) const;
    bool running(double now) const { return now < startedAt + seconds; }
    void aim(double value, double now, double duration);
  };

  bool onDisk(QPointF point) const;
  void setHovering(bool hovering);
  void reconsiderFrames();
  double hubRadius() const;
  // The hub is its disc (shadow, fill, rim) under its text.
  void drawHubDisc(QPainter& painter, QPointF centre, double hoverMix) const;
  void drawHubText(QPainter& painter, QPointF centre) const;
  void drawGauge(QPainter& painter, QRectF square, double hoverMix) const;
  bool reduceMotion() const { return reduceMotion_ && reduceMotion_(); }
  // The rings drawn once per wedge list and size; turning is a transform.
  const QImage& ringsLayer(QSizeF size, double scale);
  // The hub's disc and the gauge, which hold still while the rings turn,
  // drawn at `scale` into a layer of the widget's size in device pixels,
  // again only when what they show changes.
  const QImage& faceLayer(double scale, double hoverMix);

  VizFrameTimeline* timeline_;  // child of this
  std::shared_ptr<const VizScanFractionTap> tap_;
  VizHeroSandstorm* sandstorm_ = nullptr;  // child of this, while scanning
  std::function<void()> action_;
  std::function<bool()> reduceMotion_;
  std::function<bool()> active_;
  std::vector<VizHeroWedge> wedges_;
  double fraction_ = 0;
  int64_t freeBytes_ = 0;
  double size_ = kDefaultSize;
  bool scanning_ = false;
  bool landed_ = false;
  bool hovering_ = false;
  bool appeared_ = false;
  bool pressed_ = false;
  Ease appear_;      // 0...1
  Ease hover_;       // 0...1
  Ease scanMix_;     // 0 rings ... 1 sand
  QImage ringsLayer_;
  struct FaceKey {
    QSize widget;
    double ratio = 0, size = 0, scale = 0, hoverMix = 0, fraction = 0;
    friend bool operator==(const FaceKey&, const FaceKey&) = default;
  };
  FaceKey faceKey_;
  QImage faceLayer_;
  double spinBase_ = 0;                  // degrees at spinStartedAt_, or frozen
  std::optional<double> spinStartedAt_;  // set while spinning
};

}  // namespace tw
