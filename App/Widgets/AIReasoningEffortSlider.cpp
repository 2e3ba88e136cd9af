#include "App/Widgets/AIReasoningEffortSlider.hpp"

#include <algorithm>

#include <QGridLayout>
#include <QLabel>
#include <QPalette>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>


namespace tw {

AIReasoningEffortSlider::AIReasoningEffortSlider(AIReasoningEffort effort, QWidget* parent)
    : QWidget(parent), effort_(effort) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);

  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setRange(0, static_cast<int>(allAIReasoningEfforts.size()) - 1);
  slider_->setPageStep(1);
  slider_->setTickPosition(QSlider::TicksBelow);
  slider_->setTickInterval(1);
  column->addWidget(slider_);

  // One name under each stop: the outer names hug the ends, the inner ones
  // are centred under their ticks, which sit at thirds of the track; six
  // equal columns put the inner centres there.
  auto* names = new QGridLayout();
  names->setContentsMargins(0, 0, 0, 0);
  const int stops = static_cast<int>(allAIReasoningEfforts.size());
  for (int column = 0; column < 2 * (stops - 1); ++column) names->setColumnStretch(column, 1);
  for (int i = 0; i < stops; ++i) {
    auto* label = new QLabel(name(allAIReasoningEfforts[static_cast<size_t>(i)]), this);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    if (i == 0) {
      names->addWidget(label, 0, 0, Qt::AlignLeft);
    } else if (i == stops - 1) {
      names->addWidget(label, 0, 2 * (stops - 1) - 1, Qt::AlignRight);
    } else {
      names->addWidget(label, 0, 2 * i - 1, 1, 2, Qt::AlignHCenter);
    }
  }
  column->addLayout(names);

  // The description in the caption size and the secondary text colour.
  description_ = new QLabel(this);
  description_->setTextFormat(Qt::PlainText);
  description_->setWordWrap(true);
  QFont caption = description_->font();
  caption.setPointSizeF(caption.pointSizeF() * 0.85);
  description_->setFont(caption);
  QPalette palette = description_->palette();
  QColor secondary = palette.color(QPalette::WindowText);
  secondary.setAlphaF(0.62f);
  palette.setColor(QPalette::WindowText, secondary);
  description_->setPalette(palette);
  column->addWidget(description_);

  connect(slider_, &QSlider::valueChanged, this, [this](int value) {
    const auto stop = allAIReasoningEfforts[static_cast<size_t>(std::clamp(value, 0, slider_->maximum()))];
    if (stop == effort_) return;
    effort_ = stop;
    description_->setText(description(effort_));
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

void AIReasoningEffortSlider::setEffort(AIReasoningEffort effort) {
  effort_ = effort;
  showEffort();
}

QString AIReasoningEffortSlider::descriptionText() const { return description_->text(); }

void AIReasoningEffortSlider::showEffort() {
  const QSignalBlocker quiet(slider_);
  slider_->setValue(static_cast<int>(effort_));
  description_->setText(description(effort_));
}

}  // namespace tw
