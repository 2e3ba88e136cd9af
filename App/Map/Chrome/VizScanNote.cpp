/*
 * Shows up to two lines of text and a dismiss button on a painted card, and keeps them in step
 * with the flow model. The constructor copies the model's helper note; after that the two model
 * signals drive follow() and followSave(), which drop or replace a note, rebuild the label through
 * showNotes() and emit presentChanged(). The helper note is never filled again once cleared, while
 * the save note can come and go until it is dismissed.
 */
#include "App/Map/Chrome/VizScanNote.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStringList>

#include <algorithm>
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

VizScanNote::VizScanNote(VizFlowModel& model, std::string scanRoot, QWidget* parent)
    : QWidget(parent), model_(&model), scanRoot_(std::move(scanRoot)), note_(model.helperNote()) {
  setAttribute(Qt::WA_TranslucentBackground);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 9, 12, 9);
  row->setSpacing(9);
  auto* symbol = new QLabel(this);
  symbol->setPixmap(VizSymbols::icon(u"exclamationmark.triangle", noteAmber(), 14).pixmap(14, 14));
  label_ = new QLabel(this);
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
  connect(&model, &VizFlowModel::saveFailureChanged, this, &VizScanNote::followSave);
  followSave();
  // followSave() returns early when there is no save failure, so the helper note still needs this
  // call to reach the label.
  showNotes();
}

QString VizScanNote::text() const { return present() ? label_->text() : QString(); }

void VizScanNote::showNotes() {
  QStringList lines;
  if (note_) lines << QString::fromStdString(*note_);
  if (saveNote_) lines << QString::fromStdString(*saveNote_);
  label_->setText(lines.join(QLatin1Char('\n')));
  updateGeometry();
}

void VizScanNote::dismiss() {
  if (!present()) return;
  // note_ is emptied before the model is told, so if helperNoteChanged comes back from that call,
  // follow() finds nothing to do and presentChanged() is not sent twice.
  const std::optional<std::string> note = std::exchange(note_, std::nullopt);
  // Stays true once a visible save note is put away, and followSave() then shows no other.
  // Dismissing the helper note alone leaves it false, so a later save failure still appears.
  saveDismissed_ = saveDismissed_ || saveNote_.has_value();
  saveNote_.reset();
  showNotes();
  emit presentChanged();
  // Read, it is gone for good: neither the start screen nor a map opened
  // later shows it again.
  if (model_ && note) model_->dismissHelperNote(*note);
}

void VizScanNote::follow() {
  // Any change is another attempt's: this map's scan is no longer the
  // one the model speaks of.
  if (!model_ || !note_ || model_->helperNote() == note_) return;
  note_.reset();
  showNotes();
  // present() is still true here when a save note remains, so a listener has to read it again.
  emit presentChanged();
}

void VizScanNote::followSave() {
  if (!model_) return;
  const VizSaveFailure* failure = model_->saveFailureFor(scanRoot_);
  std::optional<std::string> note;
  if (failure && !saveDismissed_) note = failure->note();
  if (note == saveNote_) return;
  saveNote_ = std::move(note);
  showNotes();
  emit presentChanged();
}

QSize VizScanNote::sizeHint() const {
  // One line a note where the room allows it.
  const QMargins margins = layout()->contentsMargins();
  const int spacing = layout()->spacing();
  int text = 0;
  for (const QString& line : label_->text().split(QLatin1Char('\n'))) {
    text = std::max(text, label_->fontMetrics().horizontalAdvance(line));
  }
  // Relies on the symbol being the layout's first item. With a symbol 14 wide the fixed parts come
  // to 12 + 14 + 9 + 2 + 9 + 12 = 58, to which the longest line and the button are added.
  const int width = margins.left() + layout()->itemAt(0)->sizeHint().width() + spacing + text + 2 + spacing +
                    button_->sizeHint().width() + margins.right();
  return QSize(width, heightForWidth(width));
}

int VizScanNote::heightForWidth(int width) const { return layout()->totalHeightForWidth(width); }

void VizScanNote::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset centres the 1 wide pen on the edge pixels; on the bare rect half of the
  // line would be clipped.
  const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(vizWhite(0.13), 1));
  painter.setBrush(QColor::fromRgbF(0.07f, 0.07f, 0.09f, 0.86f));
  painter.drawRoundedRect(shape, kNoteRadius, kNoteRadius);
}

}  // namespace tw
