/*
 * Builds the effort control and keeps its slider, stop names, current name and description in step
 * with one field, effort_. A user's move arrives through the slider's valueChanged, is mapped to a
 * stop by effortAt(), stored, shown by showEffort() and then announced. setEffort() stores and
 * shows in the same way but announces nothing. effort_ has to be assigned before showEffort()
 * runs, since the display is worked out from that field.
 */
#include "App/Widgets/AIReasoningEffortSlider.hpp"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include "App/Widgets/VizWidgetStyle.hpp"

namespace tw {
namespace {

constexpr double kCallout = 12;
constexpr double kCaption = 10;
constexpr double kStopName = 9.5;
constexpr int kSpacing = 7;

// The text colour of `label` at the opacity of a secondary (0.62) or
// tertiary (0.42) text.
void tint(QLabel& label, double opacity) {
  // The colour comes from the parent because the label's own palette keeps the override of an
  // earlier call and would no longer follow the parent's. The opacity replaces the colour's alpha,
  // so repeated calls do not add up.
  QPalette palette = label.palette();
  QColor text = label.parentWidget() ? label.parentWidget()->palette().color(QPalette::WindowText)
                                     : palette.color(QPalette::WindowText);
  text.setAlphaF(static_cast<float>(opacity));
  palette.setColor(QPalette::WindowText, text);
  label.setPalette(palette);
}

}  // namespace

AIReasoningEffortSlider::AIReasoningEffortSlider(AIReasoningEffort effort, QWidget* parent)
    : QWidget(parent), effort_(effort) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);

  auto* heading = new QHBoxLayout();
  heading->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel(QStringLiteral("Effort"), this);
  title->setFont(vizFont(*title, kCallout, QFont::Medium));
  current_ = new QLabel(this);
  current_->setFont(vizFont(*current_, kCallout, QFont::DemiBold));
  tint(*current_, 0.62);
  heading->addWidget(title, 0, Qt::AlignBaseline);
  heading->addStretch(1);
  heading->addWidget(current_, 0, Qt::AlignBaseline);
  column->addLayout(heading);

  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setRange(0, static_cast<int>(allAIReasoningEfforts.size()) - 1);
  slider_->setSingleStep(1);
  slider_->setPageStep(1);
  slider_->setTickPosition(QSlider::TicksBelow);
  slider_->setTickInterval(1);
  column->addWidget(slider_);

  // Each name takes an equal share of the width: the first hugs the left,
  // the last the right, the others sit in the middle of their share.
  auto* names = new QHBoxLayout();
  names->setContentsMargins(0, 0, 0, 0);
  names->setSpacing(0);
  const size_t count = allAIReasoningEfforts.size();
  for (size_t i = 0; i < count; ++i) {
    auto* label = new QLabel(name(allAIReasoningEfforts[i]), this);
    // fromLatin1() gets a bare pointer here and reads up to a terminating zero, so the raw values
    // must be null-terminated.
    label->setObjectName(QString::fromLatin1(rawValue(allAIReasoningEfforts[i]).data()));
    label->setFont(vizFont(*label, kStopName, QFont::Normal));
    label->setAlignment(i == 0 ? Qt::AlignLeft | Qt::AlignVCenter
                               : i + 1 == count ? Qt::AlignRight | Qt::AlignVCenter
                                                : Qt::AlignHCenter | Qt::AlignVCenter);
    // Ignored leaves the text's width out of the layout; with the equal stretch factors this keeps
    // the shares equal though the names differ in length.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    names->addWidget(label, 1);
    stops_[i] = label;
  }
  column->addLayout(names);

  description_ = new QLabel(this);
  description_->setTextFormat(Qt::PlainText);
  description_->setWordWrap(true);
  description_->setFont(vizFont(*description_, kCaption, QFont::Normal));
  tint(*description_, 0.62);
  column->addWidget(description_);

  // A value that maps to the stop already held is dropped, so effortChanged stands for a real
  // change. Field and display are updated before the signal, so a slot that calls effort() or
  // currentNameText() gets the new stop.
  connect(slider_, &QSlider::valueChanged, this, [this](int value) {
    const AIReasoningEffort stop = effortAt(value);
    if (stop == effort_) return;
    effort_ = stop;
    showEffort();
    emit effortChanged(effort_);
  });
  showEffort();
}

QString AIReasoningEffortSlider::name(AIReasoningEffort effort) {
  switch (effort) {
    case AIReasoningEffort::low:
      return QStringLiteral("Low");
    case AIReasoningEffort::medium:
      return QStringLiteral("Medium");
    case AIReasoningEffort::high:
      return QStringLiteral("High");
    case AIReasoningEffort::max:
      return QStringLiteral("Max");
  }
  return QStringLiteral("Low");
}

QString AIReasoningEffortSlider::description(AIReasoningEffort effort) {
  switch (effort) {
    case AIReasoningEffort::low:
      return QStringLiteral("Fastest. Best for a quick pass over an already familiar disk.");
    case AIReasoningEffort::medium:
      return QStringLiteral("Faster, with enough depth for straightforward cleanup candidates.");
    case AIReasoningEffort::high:
      return QStringLiteral("Recommended. Thorough investigation without Max's longest waits.");
    case AIReasoningEffort::max:
      return QStringLiteral("Most thorough and slowest. Useful for difficult or unfamiliar scans.");
  }
  return {};
}

// For example, 1.5 rounds to 2 and gives the third stop, -0.5 rounds to -1 and is clamped to the
// first, and 7 is clamped to the last. NaN has to be caught before the clamp, which would let it
// through to the cast to size_t, where the result is undefined.
AIReasoningEffort AIReasoningEffortSlider::effortAt(double x) {
  const double last = static_cast<double>(allAIReasoningEfforts.size() - 1);
  // std::round rounds halves away from zero; NaN counts as the first stop.
  const double rounded = std::isnan(x) ? 0 : std::clamp(std::round(x), 0.0, last);
  return allAIReasoningEfforts[static_cast<size_t>(rounded)];
}

double AIReasoningEffortSlider::position(AIReasoningEffort effort) {
  const auto found = std::find(allAIReasoningEfforts.begin(), allAIReasoningEfforts.end(), effort);
  return found == allAIReasoningEfforts.end() ? 0 : static_cast<double>(found - allAIReasoningEfforts.begin());
}

void AIReasoningEffortSlider::setEffort(AIReasoningEffort effort) {
  effort_ = effort;
  showEffort();
}

QString AIReasoningEffortSlider::descriptionText() const { return description_->text(); }

QString AIReasoningEffortSlider::currentNameText() const { return current_->text(); }

void AIReasoningEffortSlider::showEffort() {
  {
    // Blocked until the closing brace, so that code listening to the widget's slider() directly
    // hears the user's moves but not values set from here.
    const QSignalBlocker quiet(slider_);
    slider_->setValue(static_cast<int>(position(effort_)));
  }
  current_->setText(name(effort_));
  description_->setText(description(effort_));
  for (size_t i = 0; i < stops_.size(); ++i) tint(*stops_[i], allAIReasoningEfforts[i] == effort_ ? 1.0 : 0.42);
}

}  // namespace tw
