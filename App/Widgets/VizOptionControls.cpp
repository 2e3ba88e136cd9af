/*
 * Builds option rows out of getters, setters and Qt widgets. Input runs from a Qt signal into the
 * row's handler, which calls the setter, then the action where there is one, and ends in
 * refresh(), so the row shows what the getter now answers and not what the click or drag left
 * behind. Sliders are refreshed with their signals blocked, as a refresh must not write. Captioned
 * rows wrap an inner row, which they build in their constructor through a function pointer and an
 * untyped context.
 */
#include "App/Widgets/VizOptionControls.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace tw {

namespace {

// Knob positions across a slider's travel: fine enough for three decimals
// on the ranges the rows use.
constexpr int kSteps = 1000;
// 52 px in all; fieldStyle() pads 6 px on either side, which leaves 40 px for the digits.
constexpr int kFieldWidth = 40 + 12;

// Style sheet text for a colour: the channels go in as 0 to 255, the opacity as a fraction of 1.
QString rgba(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

// Both states are in one sheet, so a refresh only has to set the checked state to change a pill's
// colours.
QString pillStyle() {
  return QStringLiteral(
             "QPushButton { font-size: 11px; font-weight: 600; padding: 5px 9px; border: none; border-radius: 11px;"
             " color: %1; background: %2; }"
             "QPushButton:checked { color: %3; background: %4; }")
      .arg(rgba(VizOptionPalette::pillText(false)), rgba(VizOptionPalette::pillFill(false)),
           rgba(VizOptionPalette::pillText(true)), rgba(VizOptionPalette::pillFill(true)));
}

// The negative margin lets the handle stand out 4 px above and below the 3 px groove, 11 px in
// all.
QString sliderStyle() {
  return QStringLiteral(
             "QSlider::groove:horizontal { height: 3px; background: rgba(255,255,255,0.14); border-radius: 1px; }"
             "QSlider::sub-page:horizontal { background: %1; border-radius: 1px; }"
             "QSlider::handle:horizontal { width: 10px; margin: -4px 0; border-radius: 5px;"
             " background: rgb(226,224,240); }")
      .arg(rgba(VizOptionPalette::sliderTint()));
}

QString fieldStyle() {
  return QStringLiteral(
             "QLineEdit { font-family: monospace; font-size: 11px; color: %1; padding: 3px 6px;"
             " background: %2; border: none; border-radius: 5px; }")
      .arg(rgba(VizOptionPalette::fieldText()), rgba(VizOptionPalette::fieldFill()));
}

QSlider* makeSlider(QWidget* parent) {
  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setObjectName(QStringLiteral("slider"));
  slider->setRange(0, kSteps);
  // Dragging the knob leaves the keyboard focus where it was.
  slider->setFocusPolicy(Qt::NoFocus);
  slider->setStyleSheet(sliderStyle());
  return slider;
}

// The knob position nearest to a value: 0.5 in a range of 0 to 2 is a quarter of the travel,
// position 250. The value is clamped first, so the result stays within 0 and kSteps.
int knobPosition(double value, VizOptionRange range) {
  // An empty or reversed range would divide by zero or turn the travel round; written as a
  // negation, the test catches a NaN bound too.
  if (!(range.high > range.low)) return 0;
  return static_cast<int>(std::lround((range.clamp(value) - range.low) / (range.high - range.low) * kSteps));
}

// The way back from knobPosition(), but only to the nearest step: 0.12345 in 0 to 1 goes to
// position 123 and comes back as 0.123.
double knobValue(int position, VizOptionRange range) {
  return range.low + (range.high - range.low) * static_cast<double>(position) / kSteps;
}

QHBoxLayout* rowLayout(QWidget* row, int spacing) {
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

// A row of pills whose selection follows `selected`.
class PillsRow final : public VizOptionRow {
 public:
  PillsRow(const QStringList& options, std::function<int()> selected, std::function<void(int)> pick,
           QWidget* parent)
      : VizOptionRow(parent), selected_(std::move(selected)) {
    QHBoxLayout* row = rowLayout(this, 2);
    for (int i = 0; i < options.size(); ++i) {
      auto* pill = new QPushButton(options[i], this);
      pill->setObjectName(options[i]);
      pill->setCheckable(true);
      pill->setFlat(true);
      pill->setFocusPolicy(Qt::NoFocus);
      pill->setCursor(Qt::PointingHandCursor);
      pill->setStyleSheet(pillStyle());
      row->addWidget(pill);
      pills_.push_back(pill);
      // The pill shows the caller's state, not the click's: the caller
      // decides what a pick stores.
      connect(pill, &QPushButton::clicked, this, [this, i, pick] {
        if (pick) pick(i);
        refresh();
      });
    }
    row->addStretch(1);
    refresh();
  }

  // Sets every pill, which also undoes the toggle that Qt made on a click if the caller did not
  // take the pick. An index outside the options, such as the -1 used without a getter, leaves all
  // pills unchecked.
  void refresh() override {
    const int selected = selected_ ? selected_() : -1;
    for (size_t i = 0; i < pills_.size(); ++i) pills_[i]->setChecked(static_cast<int>(i) == selected);
  }

 private:
  std::function<int()> selected_;
  std::vector<QPushButton*> pills_;
};

// Caption plus one inner row, stacked (pill rows, toggles) or side by side.
class CaptionedRow final : public VizOptionRow {
 public:
  // `makeInner` is called once, before the constructor returns, so `context` may live on the
  // caller's stack. It must point to the struct that this very function casts it to; the compiler
  // cannot check the pair.
  CaptionedRow(const QString& title, VizOptionRow* (*makeInner)(QWidget*, void*), void* context, bool stacked,
               int spacing, QWidget* parent)
      : VizOptionRow(parent) {
    setObjectName(title);
    // The two branches have different pointer types; the cast gives them the common base.
    QBoxLayout* layout = stacked ? static_cast<QBoxLayout*>(new QVBoxLayout(this)) : new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->addWidget(vizOptionCaption(title, this), 0, stacked ? Qt::AlignLeft : Qt::AlignVCenter);
    inner_ = makeInner(this, context);
    if (stacked) {
      layout->addWidget(inner_, 1);
    } else {
      // Side by side, the control keeps to the right edge, so the fields
      // of stacked rows line up.
      layout->addStretch(1);
      layout->addWidget(inner_);
    }
  }

  void refresh() override { inner_->refresh(); }

 private:
  VizOptionRow* inner_ = nullptr;
};

// A number field that writes on editingFinished, so on Return or when the focus leaves, and not on
// each key. It does no clamping itself: limits are up to the setter it is given.
class FieldRow final : public VizOptionRow {
 public:
  FieldRow(VizOptionValue value, int digits, QWidget* parent)
      : VizOptionRow(parent), value_(std::move(value)), digits_(digits) {
    QHBoxLayout* row = rowLayout(this, 0);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("field"));
    field_->setAlignment(Qt::AlignRight);
    field_->setFixedWidth(kFieldWidth);
    field_->setStyleSheet(fieldStyle());
    row->addWidget(field_);
    connect(field_, &QLineEdit::editingFinished, this, [this] { commit(); });
    // Calls value_.get without a check, so a field needs a getter from the start; an empty
    // std::function would throw here.
    refresh();
  }

  void refresh() override {
    // Text being typed stays until it is committed.
    if (field_->hasFocus() && field_->isModified()) return;
    field_->setText(vizOptionFieldText(value_.get(), digits_));
    field_->setModified(false);
  }

 private:
  void commit() {
    const QString text = field_->text().trimmed();
    bool ok = false;
    // The user's locale is tried first and the C locale only if that fails. Where the comma is the
    // decimal sign, "1,5" is read here and "0.5" by the second try.
    double typed = QLocale().toDouble(text, &ok);
    if (!ok) typed = QLocale::c().toDouble(text, &ok);
    // Must come before the setter and refresh(): after Return the field still has the focus, and
    // refresh() would take the text for unfinished typing and leave it.
    field_->setModified(false);
    if (ok && value_.set) value_.set(typed);
    // Runs for unreadable text too, which puts the stored value back in the field.
    refresh();
  }

  VizOptionValue value_;
  int digits_;
  QLineEdit* field_ = nullptr;
};

// A slider and a field over one value, both writing through write(). The knob covers range_, while
// typed numbers may go as far as hard_: with 0 to 1 and 0 to 5, a typed 3 is stored as 3 and the
// knob rests at its right end.
class ScrubberRow final : public VizOptionRow {
 public:
  ScrubberRow(VizOptionValue value, VizOptionRange range, VizOptionRange hard, int digits, int width,
              std::function<void(double)> apply, QWidget* parent)
      : VizOptionRow(parent), value_(std::move(value)), range_(range), hard_(hard), apply_(std::move(apply)) {
    QHBoxLayout* row = rowLayout(this, 6);
    slider_ = makeSlider(this);
    slider_->setFixedWidth(width);
    row->addWidget(slider_);
    // The field's writes go through the same clamp-store-apply step.
    field_ = vizOptionField(VizOptionValue{value_.get, [this](double x) { write(x); }}, digits, this);
    row->addWidget(field_);
    // Position 250 over -1 to 1 writes -0.5. The clamp takes off what floating-point rounding
    // might add beyond an end.
    connect(slider_, &QSlider::valueChanged, this, [this](int position) { write(range_.clamp(knobValue(position, range_))); });
    refresh();
  }

  void refresh() override {
    // Without the blocker, setValue() would emit valueChanged and store the knob's rounded value
    // over the real one, so merely showing 0.12345 could turn it into 0.123.
    const QSignalBlocker quiet(slider_);
    slider_->setValue(knobPosition(value_.get(), range_));
    field_->refresh();
  }

 private:
  // The value is stored before the action runs, so an action that reads the setting finds the new
  // one. refresh() comes last and brings slider and field together, whichever of them the change
  // came from.
  void write(double x) {
    const double stored = hard_.clamp(x);
    if (value_.set) value_.set(stored);
    if (apply_) apply_(stored);
    refresh();
  }

  VizOptionValue value_;
  VizOptionRange range_;
  VizOptionRange hard_;
  std::function<void(double)> apply_;
  QSlider* slider_ = nullptr;
  VizOptionRow* field_ = nullptr;
};

// A captioned slider without a field. With no typed input there is no second range: each write is
// clamped to range_.
class BareSliderRow final : public VizOptionRow {
 public:
  BareSliderRow(const QString& title, VizOptionValue value, VizOptionRange range, std::function<void(double)> apply,
                QWidget* parent)
      : VizOptionRow(parent), value_(std::move(value)), range_(range), apply_(std::move(apply)) {
    setObjectName(title);
    QHBoxLayout* row = rowLayout(this, 6);
    row->addWidget(vizOptionCaption(title, this));
    slider_ = makeSlider(this);
    row->addWidget(slider_, 1);
    connect(slider_, &QSlider::valueChanged, this, [this](int position) {
      const double stored = range_.clamp(knobValue(position, range_));
      if (value_.set) value_.set(stored);
      if (apply_) apply_(stored);
      // Moves the knob to what the getter answers, so it goes back if the setter kept another
      // value.
      refresh();
    });
    refresh();
  }

  void refresh() override {
    const QSignalBlocker quiet(slider_);
    slider_->setValue(knobPosition(value_.get(), range_));
  }

 private:
  VizOptionValue value_;
  VizOptionRange range_;
  std::function<void(double)> apply_;
  QSlider* slider_ = nullptr;
};

// What makePills() needs, packed to pass through CaptionedRow's untyped context.
struct PillArgs {
  QStringList options;
  std::function<int()> selected;
  std::function<void(int)> pick;
};

VizOptionRow* makePills(QWidget* parent, void* context) {
  auto* args = static_cast<PillArgs*>(context);
  // The callbacks are moved out, so one PillArgs serves for one row only.
  return new PillsRow(args->options, std::move(args->selected), std::move(args->pick), parent);
}

struct ScrubArgs {
  VizOptionValue value;
  VizOptionRange range;
  VizOptionRange hard;
  int digits;
  std::function<void(double)> apply;
};

// The counterpart of makePills() for ScrubArgs, with the slider fixed at 86 px; it too empties the
// callbacks it is given.
VizOptionRow* makeScrub(QWidget* parent, void* context) {
  auto* args = static_cast<ScrubArgs*>(context);
  return new ScrubberRow(std::move(args->value), args->range, args->hard, args->digits, 86, std::move(args->apply),
                         parent);
}

// Turns a yes/no setting into two pills: index 0 is "on" and index 1 is "off", so picking 0 calls
// set(true). Without a getter the toggle shows "off".
PillArgs toggleArgs(std::function<bool()> on, std::function<void(bool)> set) {
  return PillArgs{{QStringLiteral("on"), QStringLiteral("off")},
                  [on = std::move(on)] { return on && on() ? 0 : 1; },
                  [set = std::move(set)](int index) {
                    if (set) set(index == 0);
                  }};
}

}  // namespace

// Needs low <= high, since std::clamp is undefined otherwise. Positive infinity goes to the lower
// bound as well, not to the upper one.
double VizOptionRange::clamp(double x) const {
  if (!std::isfinite(x)) return low;
  return std::clamp(x, low, high);
}

QColor VizOptionPalette::caption() { return QColor::fromRgbF(0.55f, 0.58f, 0.66f); }
QColor VizOptionPalette::pillText(bool selected) {
  return selected ? QColor::fromRgbF(0.81f, 0.78f, 1.0f) : QColor::fromRgbF(0.6f, 0.63f, 0.71f);
}
QColor VizOptionPalette::pillFill(bool selected) {
  return selected ? QColor::fromRgbF(0.24f, 0.21f, 0.44f) : QColor::fromRgbF(1, 1, 1, 0.05f);
}
QColor VizOptionPalette::sliderTint() { return QColor::fromRgbF(0.55f, 0.5f, 0.9f); }
QColor VizOptionPalette::fieldText() { return QColor::fromRgbF(0.85f, 0.84f, 0.92f); }
QColor VizOptionPalette::fieldFill() { return QColor::fromRgbF(1, 1, 1, 0.06f); }

QString vizOptionFieldText(double value, int digits, const QLocale& locale) {
  QLocale shown = locale;
  // Grouping would make numbers wider: in an English locale 1234.5 with two digits shows as
  // 1234.50, not 1,234.50.
  shown.setNumberOptions(QLocale::OmitGroupSeparator);
  return shown.toString(value, 'f', digits);
}

QLabel* vizOptionCaption(const QString& title, QWidget* parent) {
  auto* label = new QLabel(title, parent);
  QFont font = label->font();
  font.setPixelSize(10);
  font.setWeight(QFont::Medium);
  // Letter spacing is set on the font, and the style sheet below adds only the colours.
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(rgba(VizOptionPalette::caption())));
  return label;
}

VizOptionRow* vizOptionPills(const QStringList& options, std::function<int()> selected, std::function<void(int)> pick,
                             QWidget* parent) {
  return new PillsRow(options, std::move(selected), std::move(pick), parent);
}

VizOptionRow* vizOptionPillRow(const QString& title, const QStringList& options, std::function<int()> selected,
                               std::function<void(int)> pick, QWidget* parent) {
  // A local is enough: CaptionedRow hands it to makePills() while it is being constructed and does
  // not keep the pointer.
  PillArgs args{options, std::move(selected), std::move(pick)};
  return new CaptionedRow(title, &makePills, &args, true, 4, parent);
}

VizOptionRow* vizOptionToggle(const QString& title, std::function<bool()> on, std::function<void(bool)> set,
                              QWidget* parent) {
  PillArgs args = toggleArgs(std::move(on), std::move(set));
  return new CaptionedRow(title, &makePills, &args, true, 4, parent);
}

VizOptionRow* vizOptionToggleInline(const QString& title, std::function<bool()> on, std::function<void(bool)> set,
                                    QWidget* parent) {
  PillArgs args = toggleArgs(std::move(on), std::move(set));
  // Unlike vizOptionToggle(), puts the caption beside the pills, which a stretch pushes to the
  // right edge.
  return new CaptionedRow(title, &makePills, &args, false, 6, parent);
}

VizOptionRow* vizOptionField(VizOptionValue value, int digits, QWidget* parent) {
  return new FieldRow(std::move(value), digits, parent);
}

VizOptionRow* vizOptionScrubber(VizOptionValue value, VizOptionRange range, VizOptionRange hard, int digits, int width,
                                std::function<void(double)> apply, QWidget* parent) {
  return new ScrubberRow(std::move(value), range, hard, digits, width, std::move(apply), parent);
}

VizOptionRow* vizOptionSlider(const QString& title, VizOptionValue value, VizOptionRange range,
                              std::optional<VizOptionRange> hard, int digits, std::function<void(double)> apply,
                              QWidget* parent) {
  ScrubArgs args{std::move(value), range, hard.value_or(range), digits, std::move(apply)};
  return new CaptionedRow(title, &makeScrub, &args, false, 6, parent);
}

VizOptionRow* vizOptionSliderBare(const QString& title, VizOptionValue value, VizOptionRange range,
                                  std::function<void(double)> apply, QWidget* parent) {
  return new BareSliderRow(title, std::move(value), range, std::move(apply), parent);
}

// findChild() looks through all descendants, so this works on a captioned row, whose slider sits
// in the inner row. Answers null for a null row or one without a slider.
QSlider* vizOptionSliderOf(QWidget* row) {
  return row ? row->findChild<QSlider*>(QStringLiteral("slider")) : nullptr;
}

QLineEdit* vizOptionFieldOf(QWidget* row) {
  return row ? row->findChild<QLineEdit*>(QStringLiteral("field")) : nullptr;
}

// Finds a pill by its object name, which PillsRow sets to the option's text; the match is exact,
// including case.
QPushButton* vizOptionPillOf(QWidget* row, const QString& text) {
  return row ? row->findChild<QPushButton*>(text) : nullptr;
}

}  // namespace tw
