// Option controls: small labelled rows for dark popovers and panels (a
// caption, pills, on/off toggles, a numeric field, a slider with a field,
// a bare slider).
//
// The builders keep no value of their own. Each row reads its value through
// the getter it is given, shows it, and reports changes only through the
// setter or the action it is given; refresh() reads and shows the value
// again and never writes. Callers pass settings stored elsewhere (the
// preferences), so two rows over the same setting agree after a refresh.
//
// Value rules (the slider's travel is `range`, the typed clamp is `hard`):
//  - a slider shows the value clamped into `range` (not finite: the lower
//    bound); a field shows the value as stored;
//  - a typed number x is stored as x clamped to `hard` (not finite: the
//    lower bound of `hard`), then the action gets the stored value; text
//    that is not a number changes nothing;
//  - moving a scrubber's knob clamps into `range`, then writes like typing;
//  - a bare slider stores its value clamped to `range`, then applies it.
//
// Rows are named after their caption (objectName); their parts are named
// "slider", "field" and, for pills, after the pill's text. Main thread only.
#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace tw {

struct VizOptionRange {
  double low = 0;
  double high = 1;
  // x clamped into the range; the lower bound when x is not finite.
  double clamp(double x) const;
};

// A setting as the rows see it.
struct VizOptionValue {
  std::function<double()> get;
  std::function<void(double)> set;
};

// A built row; refresh() shows the current value again.
class VizOptionRow : public QWidget {
 public:
  using QWidget::QWidget;
  virtual void refresh() {}
};

// The palette every control draws in.
struct VizOptionPalette {
  static QColor caption();
  static QColor pillText(bool selected);
  static QColor pillFill(bool selected);
  static QColor sliderTint();
  static QColor fieldText();
  static QColor fieldFill();
};

// What a field shows for `value` with `digits` fraction digits in `locale`.
QString vizOptionFieldText(double value, int digits, const QLocale& locale = QLocale());

QLabel* vizOptionCaption(const QString& title, QWidget* parent = nullptr);
VizOptionRow* vizOptionPills(const QStringList& options, std::function<int()> selected,
                             std::function<void(int)> pick, QWidget* parent = nullptr);
VizOptionRow* vizOptionPillRow(const QString& title, const QStringList& options, std::function<int()> selected,
                               std::function<void(int)> pick, QWidget* parent = nullptr);
VizOptionRow* vizOptionToggle(const QString& title, std::function<bool()> on, std::function<void(bool)> set,
                              QWidget* parent = nullptr);
VizOptionRow* vizOptionToggleInline(const QString& title, std::function<bool()> on, std::function<void(bool)> set,
                                    QWidget* parent = nullptr);
// The field writes the parsed number through `value.set` on commit.
VizOptionRow* vizOptionField(VizOptionValue value, int digits, QWidget* parent = nullptr);
VizOptionRow* vizOptionScrubber(VizOptionValue value, VizOptionRange range, VizOptionRange hard, int digits,
                                int width, std::function<void(double)> apply, QWidget* parent = nullptr);
// Without `hard` the typed value is clamped to `range`.
VizOptionRow* vizOptionSlider(const QString& title, VizOptionValue value, VizOptionRange range,
                              std::optional<VizOptionRange> hard, int digits, std::function<void(double)> apply,
                              QWidget* parent = nullptr);
VizOptionRow* vizOptionSliderBare(const QString& title, VizOptionValue value, VizOptionRange range,
                                  std::function<void(double)> apply, QWidget* parent = nullptr);

// The parts of a built row, for callers that drive it (and tests).
QSlider* vizOptionSliderOf(QWidget* row);
QLineEdit* vizOptionFieldOf(QWidget* row);
QPushButton* vizOptionPillOf(QWidget* row, const QString& text);

}  // namespace tw
