// VizOdometer: a number on rolling digit wheels; VizOdometerGroup: the same
// under a small capitalised caption.
//
// Each character of the text is one cell, identified by its place counted
// from the right (the last character is place 0), so that a changed digit
// keeps its wheel and rolls while new leading digits appear as new cells.
// A digit is a dark wheel of the ten digits, 0.8 x 1.3 digit sizes, showing
// its digit in the middle with the neighbours shaded off above and below;
// any other character (a grouping separator, a decimal point) is a narrow
// dimmed cell. An optional unit follows the cells in a smaller font.
//
// A change of the text animates for 0.18 s with an ease-out curve: wheels
// roll (through the digits between, as a wheel turns), cells slide to their
// new places, new cells fade in and dropped ones fade out. Only while that
// runs does the odometer ask for display frames (VizFrameTimeline); a change
// arriving mid-roll starts from where the wheels are.
//
// Between two whole numbers (texts of digits alone) the wheels roll as a
// counter's do: the number eases from the old to the new, the last wheel
// turns with it and each wheel to its left moves on only while every wheel
// to its right passes from 9 to 0. So no frame reads as a number outside
// the two (a percent rolling from 10 to 100 never passes through "110").
// Texts with other characters roll each wheel on its own. Main thread
// only.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "App/Widgets/VizFrameTimeline.hpp"

namespace tw {

class VizOdometer final : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kRollSeconds = 0.18;

  // `size` is the digit size in points.
  VizOdometer(const QString& text, double size, std::optional<QString> unit = std::nullopt,
              QWidget* parent = nullptr, VizFrameTimeline::Clock clock = VizFrameTimeline::systemClock());
  ~VizOdometer() override;

  void setText(const QString& text);
  const QString& text() const noexcept { return text_; }
  void setUnit(std::optional<QString> unit);
  const std::optional<QString>& unit() const noexcept { return unit_; }
  double digitSize() const noexcept { return size_; }

  // One cell as drawn at the clock's present, left to right; cells fading
  // out after a change are listed at their old places.
  struct CellView {
    int place = 0;
    QChar character;
    double x = 0;        // left edge, points from the widget's left
    double width = 0;
    double opacity = 1;
    double wheel = 0;    // the digit facing out, fractional mid-roll; 0 for other characters
    bool leaving = false;

    bool isDigit() const { return character.isDigit(); }
  };
  std::vector<CellView> cells() const;
  // Whether a change is still animating.
  bool rolling() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  VizFrameTimeline& timeline() noexcept { return *timeline_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Cell;
  struct Roll;

  double cellWidth(QChar c) const;
  double wheelAt(const Cell& cell, double progress) const;
  double unitWidth() const;
  void paintWheel(QPainter& painter, const CellView& cell) const;
  void paintMark(QPainter& painter, const CellView& cell) const;
  void paintUnit(QPainter& painter, double x) const;

  VizFrameTimeline* timeline_;  // child of this
  QString text_;
  double size_;
  std::optional<QString> unit_;
  std::vector<Cell> cells_;
  // The number rolled between two whole numbers; none for other texts.
  std::unique_ptr<Roll> numberRoll_;
  double changedAt_ = 0;
};

class VizOdometerGroup final : public QWidget {
  Q_OBJECT

 public:
  VizOdometerGroup(const QString& label, const QString& text, double size, std::optional<QString> unit = std::nullopt,
                   QWidget* parent = nullptr, VizFrameTimeline::Clock clock = VizFrameTimeline::systemClock());

  void setText(const QString& text);
  void setUnit(std::optional<QString> unit);
  const QString& label() const noexcept { return label_; }
  VizOdometer& odometer() noexcept { return *odometer_; }

  // What assistive technology reads: the whole group is one element named
  // by the label as written, valued by the text and, when there is one, a
  // space and the unit. The caption and wheels are not offered separately.
  QString accessibleValue() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
  VizOdometer* odometer_;  // child of this
};

}  // namespace tw
