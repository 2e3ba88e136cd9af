// VizDeniedPlacard: the placard that says why a pressed item cannot be
// deleted, and VizDeniedOverlay, the stage-sized layer that shows it.
//
// The placard is a small dark-red card: "SYSTEM FOLDER", the refused
// item's condensed name on one line (at most 260 pt, elided), and the
// reason, at least 172 pt wide. The overlay follows the bridge's denial:
// each new denial replaces the placard's name at once; the map screen
// clears the denial 2 s after it came. The placard enters and leaves with
// an opacity transition (VizOpacityTransition), still naming the last
// refused item while it fades out. Its centre sits half-way across the
// stage, 70 pt below its top. Neither takes clicks. Main thread only.
#pragma once

#include <QWidget>

#include <string>

#include "App/Widgets/VizFrameTimeline.hpp"
#include "App/Widgets/VizOpacityTransition.hpp"

namespace tw {

class VizStageBridge;

class VizDeniedPlacard final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMinWidth = 172;
  static constexpr int kMaxNameWidth = 260;
  static constexpr int kCentreY = 70;

  explicit VizDeniedPlacard(QString name, QWidget* parent = nullptr);

  void setName(QString name);
  const QString& name() const noexcept { return name_; }
  // The condensed name as drawn (elided to the width limit).
  QString shownName() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
};

class VizDeniedOverlay final : public QWidget {
  Q_OBJECT

 public:
  // `clock` times the placard's fades.
  explicit VizDeniedOverlay(VizStageBridge& bridge, QWidget* parent = nullptr,
                            VizFrameTimeline::Clock clock = VizFrameTimeline::systemClock());

  VizDeniedPlacard* placard() const noexcept { return placard_; }
  VizOpacityTransition& fade() const noexcept { return *fade_; }
  // The seq of the denial shown, -1 for none.
  int64_t shownSeq() const noexcept { return shownSeq_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void sync();
  void place();

  VizStageBridge& bridge_;
  VizDeniedPlacard* placard_ = nullptr;
  VizOpacityTransition* fade_ = nullptr;  // child of the placard
  int64_t shownSeq_ = -1;
};

}  // namespace tw
