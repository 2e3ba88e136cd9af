// The two capsule buttons of the breadcrumb trail.
//
// VizCrumbButton: one clickable ancestor in the trail: its condensed name
// in 12 pt, muted grey (0.6, 0.63, 0.71) at rest and hovered link lavender
// (0.81, 0.78, 1.0) under the pointer, on one line truncated in the middle
// when the trail runs out of room, padded 5 x 2 pt on a capsule that is
// clear at rest and white at 10% while hovered. Hover switches at once.
// Tooltip "Jump to " + the uncondensed full name. The capsule is the hit
// shape.
//
// VizBackPill: "Back" after a left chevron, climbing one level; shared by
// the trail (onStage false) and the treemap's pill floating on the map
// (onStage true):
//
//                    onStage              in the trail
//   fill at rest     black 62%            white 10%
//   fill hovered     black 78%            white 18%
//   border (1 pt)    white 16%            white 10%
//
// chevron 10.5 pt bold, "Back" 12.5 pt semibold, spacing 5, lavender
// (0.81, 0.78, 1.0), padded 11 x 7 pt; hover fades over 0.12 s. Tooltip
// "Back to <parent> (Esc)": Escape does the same on the stage.
//
// Both run their action on click and act on nothing themselves.
// Main thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

#include "App/Widgets/VizCapsuleControl.hpp"

namespace tw {

class VizCrumbButton final : public QWidget {
  Q_OBJECT

 public:
  VizCrumbButton(const QString& name, const QString& fullName, std::function<void()> action,
                 QWidget* parent = nullptr);

  const QString& name() const noexcept { return name_; }
  const QString& fullName() const noexcept { return fullName_; }
  bool hovering() const noexcept { return hovering_; }
  // Runs the action, as a click does.
  void click();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool onCapsule(QPointF point) const;
  void setHovering(bool hovering);
  QFont labelFont() const;

  QString name_;
  QString fullName_;
  std::function<void()> action_;
  bool hovering_ = false;
  bool pressed_ = false;
};

class VizBackPill final : public VizCapsuleControl {
  Q_OBJECT

 public:
  VizBackPill(const QString& parentName, bool onStage, std::function<void()> action, QWidget* parent = nullptr,
              VizFrameTimeline::Clock clock = VizFrameTimeline::systemClock());

  bool onStage() const noexcept { return onStage_; }
  void setParentName(const QString& parentName);

 protected:
  Look look(double hover) const override;

 private:
  const bool onStage_;
};

}  // namespace tw
