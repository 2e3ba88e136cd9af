/*
 * Implements the console's row widgets: slider with field, bare slider, on/off pair and pill
 * choice. They share one cycle: user input goes to the caller's store or set function, then
 * refresh() reads the value back and sets the controls, so a row shows what was kept and not what
 * was entered. Rows hold no copy of the value. Refreshing must not count as input, so sliders are
 * updated with their signals blocked, and pills react to clicked, which setChecked() does not
 * emit.
 */
#include "App/Stage/Services/VizDebugConsoleRows.hpp"

#include "App/Widgets/VizOptionControls.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tw {

namespace {

// Slider positions across the soft range; fine enough for two decimals on
// every range the console shows.
constexpr int kSliderSteps = 1000;

constexpr const char* kSliderStyle =
    "QSlider::groove:horizontal { height: 3px; background: rgba(255,255,255,0.12); border-radius: 1px; }"
    "QSlider::sub-page:horizontal { background: rgb(140,128,230); border-radius: 1px; }"
    "QSlider::handle:horizontal { width: 10px; margin: -4px 0; border-radius: 5px; background: rgb(220,216,240); }";

constexpr const char* kFieldStyle =
    "QLineEdit { font-family: monospace; font-size: 11pt; color: rgb(220,222,230); padding: 1px 3px;"
    " background: rgba(255,255,255,0.08); border: none; border-radius: 4px; }";

constexpr const char* kPillStyle =
    "QPushButton { font-size: 11pt; font-weight: 600; padding: 5px 9px; border: none; border-radius: 11px;"
    " color: rgb(140,148,168); background: rgba(255,255,255,0.05); }"
    "QPushButton:checked { color: rgb(222,214,255); background: rgb(102,84,196); }";

QSlider* makeSlider(QWidget* parent) {
  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setObjectName("slider");
  slider->setRange(0, kSliderSteps);
  slider->setStyleSheet(kSliderStyle);
  return slider;
}

// Maps a value to 0...1000 across the range: 0.11 in 0...0.3 gives 367. Values outside pin to the
// nearer end, non-finite ones count as the low end, and an empty range gives 0 instead of dividing
// by zero.
int sliderPosition(double value, VizConsoleRange range) {
  if (!(range.high > range.low)) return 0;
  const double shown = std::clamp(std::isfinite(value) ? value : range.low, range.low, range.high);
  return static_cast<int>(std::lround((shown - range.low) / (range.high - range.low) * kSliderSteps));
}

// Inverse of sliderPosition() up to rounding: 367 in 0...0.3 comes back as 0.1101, not 0.11.
// Reading a value off the slider can therefore change it slightly.
double sliderValue(int position, VizConsoleRange range) {
  return range.low + (range.high - range.low) * static_cast<double>(position) / kSliderSteps;
}

// Names `row` after its caption and lays out the caption first in a row.
QHBoxLayout* captionedRow(QWidget* row, const QString& caption, int spacing) {
  row->setObjectName(caption);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  layout->addWidget(vizConsoleCaption(caption, row));
  return layout;
}

// Checkable so that the :checked style applies. Qt then flips the state on every click by itself,
// even on a pill that is already chosen, so each click handler must end in refresh() to restore
// the right picture.
QPushButton* makePill(const QString& text, QWidget* parent) {
  auto* pill = new QPushButton(text, parent);
  pill->setObjectName(text);
  pill->setCheckable(true);
  pill->setFlat(true);
  pill->setFocusPolicy(Qt::NoFocus);
  pill->setStyleSheet(kPillStyle);
  return pill;
}

}  // namespace

QLabel* vizConsoleCaption(const QString& text, QWidget* parent) { return vizOptionCaption(text, parent); }

double VizConsoleRange::accept(double x) const { return VizOptionRange{low, high}.clamp(x); }

// ---- Slider with field ----------------------------------------------------------

VizConsoleSliderRow::VizConsoleSliderRow(const QString& caption, VizConsoleRange soft,
                                         std::optional<VizConsoleRange> hard, int digits,
                                         std::function<double()> read, std::function<void(double)> store,
                                         std::function<void(double)> apply, QWidget* parent)
    : VizConsoleRow(parent),
      soft_(soft),
      hard_(hard),
      digits_(digits),
      read_(std::move(read)),
      store_(std::move(store)),
      apply_(std::move(apply)) {
  QHBoxLayout* row = captionedRow(this, caption, 6);
  row->addStretch(1);
  slider_ = makeSlider(this);
  slider_->setFixedWidth(86);
  row->addWidget(slider_);
  field_ = new QLineEdit(this);
  field_->setObjectName("field");
  field_->setFixedWidth(54);
  field_->setStyleSheet(kFieldStyle);
  row->addWidget(field_);

  // The slider covers only the soft range, so moving it brings a typed value from beyond that
  // range back inside.
  QObject::connect(slider_, &QSlider::valueChanged, this, [this](int position) {
    write(sliderValue(position, soft_));
  });
  QObject::connect(field_, &QLineEdit::editingFinished, this, [this] { fieldCommitted(); });
  refresh();
}

void VizConsoleSliderRow::refresh() {
  const double value = read_();
  // Without the blocker, setValue() would emit valueChanged and write the slider's value back. A
  // typed 0.45 on a 0...0.3 slider would at once become 0.3.
  const QSignalBlocker quiet(slider_);
  slider_->setValue(sliderPosition(value, soft_));
  // Text being typed is left alone until it is committed.
  if (!(field_->hasFocus() && field_->isModified())) {
    // The C locale always uses a decimal point, matching the parsing in fieldCommitted() whatever
    // the system language.
    field_->setText(QLocale::c().toString(value, 'f', digits_));
    field_->setModified(false);
  }
}

// Limits the value, stores it, then applies it, and finally shows what read_() returns. Without a
// hard range any finite number passes and a non-finite one becomes the soft low end. apply_ may be
// empty for settings that need no separate push.
void VizConsoleSliderRow::write(double value) {
  const double accepted = hard_ ? hard_->accept(value) : (std::isfinite(value) ? value : soft_.low);
  store_(accepted);
  if (apply_) apply_(accepted);
  refresh();
}

void VizConsoleSliderRow::fieldCommitted() {
  bool ok = false;
  const double typed = QLocale::c().toDouble(field_->text().trimmed(), &ok);
  // Must come before any refresh(): after Return the field still has focus, and a text still
  // marked as modified would be left standing instead of being replaced by the accepted value.
  field_->setModified(false);
  if (!ok) {
    refresh();  // not a number: the field shows the value again
    return;
  }
  write(typed);
}

// ---- Bare slider ----------------------------------------------------------------

VizConsoleBareSliderRow::VizConsoleBareSliderRow(const QString& caption, VizConsoleRange range,
                                                 std::function<double()> read, std::function<void(double)> store,
                                                 std::function<void(double)> apply, QWidget* parent)
    : VizConsoleRow(parent), range_(range), read_(std::move(read)), store_(std::move(store)), apply_(std::move(apply)) {
  QHBoxLayout* row = captionedRow(this, caption, 6);
  slider_ = makeSlider(this);
  row->addWidget(slider_, 1);
  QObject::connect(slider_, &QSlider::valueChanged, this, [this](int position) {
    write(sliderValue(position, range_));
  });
  refresh();
}

// The blocker keeps a stored value that falls between two slider steps, or outside the range, from
// being overwritten merely by being shown.
void VizConsoleBareSliderRow::refresh() {
  const QSignalBlocker quiet(slider_);
  slider_->setValue(sliderPosition(read_(), range_));
}

// One range serves as both slider span and limit. On 35...95 the middle position, 500, stores 65
// and then applies it.
void VizConsoleBareSliderRow::write(double value) {
  const double accepted = range_.accept(value);
  store_(accepted);
  if (apply_) apply_(accepted);
  refresh();
}

// ---- On / off -------------------------------------------------------------------

VizConsoleToggleRow::VizConsoleToggleRow(const QString& caption, std::function<bool()> read,
                                         std::function<void(bool)> set, QWidget* parent)
    : VizConsoleRow(parent), read_(std::move(read)), set_(std::move(set)) {
  QHBoxLayout* row = captionedRow(this, caption, 2);
  row->addSpacing(4);
  on_ = makePill("on", this);
  off_ = makePill("off", this);
  row->addWidget(on_);
  row->addWidget(off_);
  row->addStretch(1);
  // Clicking "on" when it is already on would leave both pills unchecked; the refresh after set_
  // checks it again.
  QObject::connect(on_, &QPushButton::clicked, this, [this] {
    set_(true);
    refresh();
  });
  QObject::connect(off_, &QPushButton::clicked, this, [this] {
    set_(false);
    refresh();
  });
  refresh();
}

// Both pills derive from one read, so exactly one is checked afterwards.
void VizConsoleToggleRow::refresh() {
  const bool value = read_();
  on_->setChecked(value);
  off_->setChecked(!value);
}

// ---- Pills ----------------------------------------------------------------------

VizConsolePillRow::VizConsolePillRow(const QString& caption, const QStringList& labels,
                                     std::function<int()> selected, std::function<void(int)> pick, QWidget* parent)
    : VizConsoleRow(parent), selected_(std::move(selected)), pick_(std::move(pick)) {
  setObjectName(caption);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  column->addWidget(vizConsoleCaption(caption, this));
  auto* row = new QHBoxLayout();
  row->setSpacing(2);
  for (int i = 0; i < labels.size(); ++i) {
    QPushButton* pill = makePill(labels[i], this);
    pills_.push_back(pill);
    row->addWidget(pill);
    // The index is captured by value, since the loop variable is gone by the time of the click.
    QObject::connect(pill, &QPushButton::clicked, this, [this, i] {
      pick_(i);
      refresh();
    });
  }
  row->addStretch(1);
  column->addLayout(row);
  refresh();
}

// An index outside the labels, such as a stored 3 with three pills, leaves all of them unchecked
// and is not corrected here.
void VizConsolePillRow::refresh() {
  const int selected = selected_();
  for (size_t i = 0; i < pills_.size(); ++i) pills_[i]->setChecked(static_cast<int>(i) == selected);
}

}  // namespace tw
