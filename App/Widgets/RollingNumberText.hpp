// RollingNumberText: a one-line label for a formatted number ("1.2 GB
// moved to Trash") whose changed characters roll when the text changes.
//
// `text` is what is shown, `value` the number it stands for. Digits are
// monospaced whatever the font (each digit sits centred in the width of the
// font's widest digit), so a number does not jitter as it changes. A change
// of the text rolls every character whose place counted from the right, or
// whose position, changed: the old character slides out and fades, the new
// one slides in and appears, over one line height. The roll goes towards
// the new value: upward (new characters coming from below) when `value`
// rose or stayed, downward when it fell. Its progress follows a critically
// damped spring (response kResponse s, damping fraction 1), settled once
// within kSettled of its end. Only a change of the text rolls; a change of
// the value alone changes nothing on screen. A change mid-roll starts a new
// roll from the text it was rolling to. With reduce motion on, the text
// changes at once.
//
// Font, colour (the palette's WindowText) and horizontal alignment are the
// caller's, as for a QLabel; assistive technology reads the text as the
// widget's name. The widget asks for display frames only while
// a roll runs (VizFrameTimeline). Main thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "App/Widgets/VizFrameTimeline.hpp"

namespace tw {

class RollingNumberText final : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kResponse = 0.22;
  static constexpr double kSettled = 0.001;

  RollingNumberText(const QString& text, double value, QWidget* parent = nullptr,
                    VizFrameTimeline::Clock clock = VizFrameTimeline::systemClock());

  const QString& text() const noexcept { return text_; }
  double value() const noexcept { return value_; }
  void setText(const QString& text);
  void setValue(double value);
  // The value first, so that the roll knows its direction.
  void setContent(const QString& text, double value);

  Qt::Alignment alignment() const noexcept { return alignment_; }
  void setAlignment(Qt::Alignment alignment);

  // Read at every change of the text; none (the default) means motion is
  // not reduced.
  void setReduceMotion(std::function<bool()> reduceMotion) { reduceMotion_ = std::move(reduceMotion); }

  // The spring's progress from 0 to 1, `seconds` after a change.
  static double springProgress(double seconds);

  bool rolling() const;

  // One character as drawn at the clock's present.
  struct Glyph {
    QChar character;
    double x = 0;        // left edge of its cell, from the widget's left
    double offset = 0;   // vertical displacement, in line heights; down is positive
    double opacity = 1;
    bool leaving = false;
  };
  std::vector<Glyph> glyphs() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  VizFrameTimeline& timeline() noexcept { return *timeline_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  double cellWidth(QChar c) const;
  double textWidth(const QString& text) const;
  // The left edges of the cells of `text` under the alignment.
  std::vector<double> layout(const QString& text) const;

  QString text_;
  double value_;
  double valueAtText_;  // the value when the text last changed
  QString previous_;   // the text rolled away from
  int direction_ = 1;  // 1: new characters come from below
  double changedAt_ = 0;
  bool hasRolled_ = false;
  Qt::Alignment alignment_ = Qt::AlignLeft;
  std::function<bool()> reduceMotion_;
  VizFrameTimeline* timeline_;  // child of this
};

}  // namespace tw
