// VizCapsuleControl: the push button on a capsule that the interface's
// custom buttons share: a symbol and a one-line title on a filled capsule
// with a 1-point border drawn inside its edge and, for some, a soft shadow.
// Subclasses give the look (sizes and colours) for a hover level; this
// class does the rest.
//
// Hit area and hover are the capsule itself, not the widget's rectangle:
// the pointer over a rounded corner neither hovers nor clicks. A left press
// on the capsule followed by a release on it runs the action. Hover changes
// fade every colour together with an ease-out of 0.12 s, on the widget's
// display-rate timeline, which runs only while a fade is under way and the
// window can be seen; with reduce motion on, hover changes take effect at
// once. The title is never truncated or squeezed: the widget's minimum
// size is its natural size.
//
// States beyond hover, as a plain system button shows them: while pressed
// on the capsule the symbol and title dim to 0.6 of their opacity; when
// disabled they dim to 0.4, the control neither hovers nor clicks and the
// capsule keeps its resting colours.
//
// Main thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QMargins>
#include <QString>
#include <QWidget>

#include <functional>

#include "App/Widgets/VizFrameTimeline.hpp"
#include "App/Widgets/VizHoverFade.hpp"


namespace tw {

class VizCapsuleControl : public QWidget {
  Q_OBJECT

 public:
  // How the control looks at one hover level (0 at rest, 1 hovering).
  struct Look {
    double spacing = 0;  // between symbol and title
    double symbolPoints = 0;
    QFont::Weight symbolWeight = QFont::Medium;
    double titlePoints = 0;
    QFont::Weight titleWeight = QFont::Medium;
    double padX = 0;  // around the label, left and right
    double padY = 0;  // above and below
    QColor foreground;
    QColor fill;
    QColor border;
    QColor shadow;  // fully transparent: none
    double shadowRadius = 0;
    double shadowDown = 0;
  };

  static constexpr double kPressedLabel = 0.6;
  static constexpr double kDisabledLabel = 0.4;

  ~VizCapsuleControl() override;

  const QString& title() const noexcept { return title_; }
  const QString& icon() const noexcept { return icon_; }
  void setAction(std::function<void()> action) { action_ = std::move(action); }

  // Read at every hover change; none (the default) means motion is not
  // reduced.
  void setReduceMotion(std::function<bool()> reduceMotion) { fade_.setReduceMotion(std::move(reduceMotion)); }

  bool hovering() const noexcept { return fade_.on(); }
  bool pressed() const noexcept { return pressed_; }
  // The hover level at the timeline's present.
  double hoverLevel() const;
  // Room around the capsule for its shadow; part of the widget's size.
  virtual QMargins shadowMargins() const { return {}; }
  // The capsule, in widget coordinates.
  QRectF capsuleRect() const;
  bool onCapsule(QPointF point) const;

  // Runs the action, as a click does; nothing when disabled.
  void click();

  VizFrameTimeline& timeline() noexcept { return *timeline_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  VizCapsuleControl(QString title, QString icon, std::function<void()> action, QWidget* parent,
                    VizFrameTimeline::Clock clock);

  virtual Look look(double hover) const = 0;
  // Changes the symbol and the title, for a control whose label follows a
  // state; the size follows the new label.
  void setLabel(QString title, QString icon);
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void setHovering(bool hovering);
  QSizeF labelSize(const Look& look) const;
  const QImage& shadowMask(QSizeF capsule, double radius, qreal ratio) const;

  QString title_;
  QString icon_;
  std::function<void()> action_;
  VizFrameTimeline* timeline_;  // child of this
  VizHoverFade fade_;
  bool pressed_ = false;
  // The blurred capsule of the last paint, reused while the size holds.
  mutable QImage shadowMask_;
  mutable QSizeF shadowFor_;
};

}  // namespace tw
