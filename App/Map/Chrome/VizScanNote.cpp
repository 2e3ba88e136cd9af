#include "App/Map/Chrome/VizScanNote.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <utility>

#include "App/Flow/VizFlowModel.hpp"
#include "App/Widgets/VizCapsuleButton.hpp"
#include "App/Widgets/VizSymbols.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"

namespace tw {

namespace {

constexpr double kNoteRadius = 10;

QColor noteAmber() { return QColor::fromRgbF(0.96f, 0.78f, 0.42f); }

}  // namespace

VizScanNote::VizScanNote(VizFlowModel& model, QWidget* parent)
    : QWidget(parent), model_(&model), note_(model.helperNote()) {
  setAttribute(Qt::WA_TranslucentBackground);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 9, 12, 9);
  row->setSpacing(9);
  auto* symbol = new QLabel(this);
  symbol->setPixmap(VizSymbols::icon(u"exclamationmark.triangle", noteAmber(), 14).pixmap(14, 14));
  label_ = new QLabel(note_ ? QString::fromStdString(*note_) : QString(), this);
  label_->setWordWrap(true);
  label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label_->setFont(vizFont(*label_, 11.5, QFont::Normal));
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, noteAmber());
  label_->setPalette(palette);
  row->addWidget(symbol, 0, Qt::AlignVCenter);
  row->addWidget(label_, 1, Qt::AlignVCenter);
  QPointer<VizScanNote> self(this);
  button_ = new VizCapsuleButton(QStringLiteral("Dismiss"), QStringLiteral("xmark"), false, false, [self] {
    if (self) self->dismiss();
  }, this);
  row->addWidget(button_, 0, Qt::AlignVCenter);
  connect(&model, &VizFlowModel::helperNoteChanged, this, &VizScanNote::follow);
}

QString VizScanNote::text() const { return note_ ? label_->text() : QString(); }

void VizScanNote::dismiss() {
  if (!note_) return;
  const std::string note = *std::exchange(note_, std::nullopt);
  emit presentChanged();
  // Read, it is gone for good: neither the start screen nor a map opened
  // later shows it again.
  if (model_) model_->dismissHelperNote(note);
}

void VizScanNote::follow() {
  // Any change is another attempt's: this map's scan is no longer the
  // one the model speaks of.
  if (!model_ || !note_ || model_->helperNote() == note_) return;
  dismiss();
}

QSize VizScanNote::sizeHint() const {
  // One line where the room allows it.
  const QMargins margins = layout()->contentsMargins();
  const int spacing = layout()->spacing();
  const int width = margins.left() + layout()->itemAt(0)->sizeHint().width() + spacing +
                    label_->fontMetrics().horizontalAdvance(label_->text()) + 2 + spacing +
                    button_->sizeHint().width() + margins.right();
  return QSize(width, heightForWidth(width));
}

int VizScanNote::heightForWidth(int width) const { return layout()->totalHeightForWidth(width); }

void VizScanNote::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(vizWhite(0.13), 1));
  painter.setBrush(QColor::fromRgbF(0.07f, 0.07f, 0.09f, 0.86f));
  painter.drawRoundedRect(shape, kNoteRadius, kNoteRadius);
}

}  // namespace tw
