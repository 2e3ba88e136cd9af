/*
 * Builds the duplicate-rule card and carries out its picks. The constructor makes one clickable
 * row per strategy plus a check row, each pairing a painted symbol with text labels, then calls
 * setChoice() and setAlways() to give the symbols their first state. Clicks go through the same
 * two setters, which change choice_ or always_ and repaint the symbols, so members and picture
 * stay in step. Only cancel() and apply() call the model, and apply() hands copies of both values
 * to a later turn of the event loop, because the panel may be gone by then.
 */
#include "App/Analysis/VizDuplicateChoicePanel.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

#include "App/Results/VizResultsPanelParts.hpp"
#include "App/Widgets/VizCardSurface.hpp"
#include "App/Widgets/VizSymbols.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"
#include "TarnwickCore/Text/CountText.hpp"

namespace tw {
namespace {

constexpr int kPadding = 24;
constexpr double kCorner = 14;

// Every text of the card wraps at its width.
QLabel* textLabel(QWidget* parent, const QString& text, double points, QFont::Weight weight, const QColor& ink) {
  return vizResultsLabel(text, points, weight, ink, /*wraps=*/true, parent);
}

// A symbol set beside the first line of a text: as tall as that line, the
// symbol centred on the middle of its capitals, so the two share a line.
class Glyph final : public QWidget {
 public:
  Glyph(double points, const QFont& lineFont, QWidget* parent) : QWidget(parent) {
    const QFontMetricsF line(lineFont);
    side_ = VizSymbols::symbolSide(points);
    // Measured down from the top of the line: capitals reach from ascent - capHeight to ascent.
    // With ascent 16 and capHeight 10 the centre is 11, so a symbol of side 14 spans 4 to 18.
    centreY_ = line.ascent() - line.capHeight() / 2;
    // A symbol that reaches below the line makes the widget taller. With a centre of 11 and a line
    // height of 20, side 14 keeps the height at 20, while side 20 ends at 21 and raises it to 21.
    const double height = std::max(line.height(), centreY_ + side_ / 2);
    setFixedSize(static_cast<int>(std::ceil(side_)), static_cast<int>(std::ceil(height)));
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
  }

  // Hides QWidget::show() for calls made on a Glyph: this overload swaps the symbol and colour and
  // schedules a repaint, and leaves visibility alone.
  void show(QString name, QColor color) {
    name_ = std::move(name);
    color_ = color;
    update();
  }
  const QString& name() const { return name_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const double top = std::max(0.0, centreY_ - side_ / 2);
    VizSymbols::paint(painter, name_, QRectF(0, top, side_, side_), color_, QFont::Normal);
  }

 private:
  double side_ = 0;
  double centreY_ = 0;
  QString name_;
  QColor color_;
};

// A plain button whose whole rectangle takes clicks: a glyph, then a
// column of texts. Its children only show; every click is the row's.
class ChoiceRow final : public QAbstractButton {
 public:
  ChoiceRow(double glyphPoints, const QFont& firstLineFont, int spacing, QWidget* parent)
      : QAbstractButton(parent) {
    // A button's texts would take its button colours; these are the
    // card's own.
    setBackgroundRole(QPalette::Window);
    setForegroundRole(QPalette::WindowText);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    glyph_ = new Glyph(glyphPoints, firstLineFont, this);
    row->addWidget(glyph_, 0, Qt::AlignTop);
    texts_ = new QVBoxLayout();
    texts_->setContentsMargins(0, 0, 0, 0);
    texts_->setSpacing(2);
    row->addLayout(texts_, 1);
    // QAbstractButton starts with a fixed policy, which would hold the row at its size hint;
    // Preferred lets the layout stretch it to the card's width, where the texts can wrap.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }

  // Moves the label from the panel to this row and lets mouse events fall through to the button.
  // The order of calls matters: setChoice() finds the title as the row's first QLabel child, so
  // the title must be added before the explanation.
  void addText(QLabel* label) {
    label->setParent(this);
    label->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    texts_->addWidget(label);
  }
  Glyph& glyph() const { return *glyph_; }

 protected:
  // The base class leaves paintEvent() pure virtual, so an override is required. It stays empty
  // because the child widgets draw all there is to see.
  void paintEvent(QPaintEvent*) override {}

 private:
  Glyph* glyph_ = nullptr;
  QVBoxLayout* texts_ = nullptr;
};

// Position in the shared list, which is also the slot in rows_: newest gives 2. A strategy absent
// from the list would give 4, one past the last slot, so a new rule needs an entry in the list and
// a larger rows_.
size_t indexOf(DuplicateReclaimStrategy strategy) {
  const auto found = std::find(allDuplicateReclaimStrategies.begin(), allDuplicateReclaimStrategies.end(), strategy);
  return static_cast<size_t>(found - allDuplicateReclaimStrategies.begin());
}

// Passes the length along because a string_view need not end in a null character. The decoding is
// UTF-8, since an explanation holds an em dash.
QString qText(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

VizDuplicateChoicePanel::VizDuplicateChoicePanel(VizFlowModel& model,
                                                 std::shared_ptr<const VizFlowModel::DuplicateReview> review,
                                                 int setCount, DuplicateReclaimStrategy choice, bool always,
                                                 QWidget* parent)
    : QWidget(parent),
      model_(&model),
      review_(std::move(review)),
      setCount_(setCount),
      choice_(choice),
      always_(always) {
  setFixedWidth(kWidth);
  setFocusPolicy(Qt::StrongFocus);
  vizCastCardShadow(*this);

  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  stack->setSpacing(0);
  stack->addWidget(textLabel(this, titleText(), 17, QFont::DemiBold, Qt::white));
  stack->addSpacing(6);
  stack->addWidget(textLabel(this, message(setCount_), 11.5, QFont::Normal, vizWhite(0.68)));

  auto* options = new QVBoxLayout();
  options->setContentsMargins(0, 16, 0, 16);
  options->setSpacing(10);
  for (const DuplicateReclaimStrategy strategy : allDuplicateReclaimStrategies) {
    QLabel* name = textLabel(this, qText(title(strategy)), 13, QFont::DemiBold, Qt::white);
    // The title's own font goes to the row, so the symbol is centred on the title line and not on
    // the explanation below it.
    auto* row = new ChoiceRow(14, name->font(), 10, this);
    row->setAccessibleName(name->text());
    row->addText(name);
    row->addText(textLabel(this, qText(explanation(strategy)), 11.5, QFont::Normal, vizWhite(0.6)));
    // The strategy is captured by value, so each row keeps its own rule after the loop has moved
    // on. A click changes only this panel's pick.
    connect(row, &QAbstractButton::clicked, this, [this, strategy] { setChoice(strategy); });
    options->addWidget(row);
    rows_[indexOf(strategy)] = row;
  }
  stack->addLayout(options);

  QLabel* alwaysLabel = textLabel(this, alwaysText(), 11.5, QFont::Normal, vizWhite(0.85));
  auto* check = new ChoiceRow(13, alwaysLabel->font(), 8, this);
  check->setAccessibleName(alwaysLabel->text());
  check->addText(alwaysLabel);
  // Reads always_ when the click comes, not when the connection is made, so repeated clicks keep
  // toggling.
  connect(check, &QAbstractButton::clicked, this, [this] { setAlways(!always_); });
  alwaysCheck_ = check;
  stack->addWidget(check);

  stack->addSpacing(10);
  stack->addWidget(textLabel(this, footnote(), 11, QFont::Normal, vizWhite(0.5)));

  stack->addSpacing(16);
  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->addStretch(1);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  apply_ = new QPushButton(QStringLiteral("Apply"), this);
  apply_->setDefault(true);
  connect(cancel_, &QPushButton::clicked, this, &VizDuplicateChoicePanel::cancel);
  connect(apply_, &QPushButton::clicked, this, &VizDuplicateChoicePanel::apply);
  buttons->addWidget(cancel_);
  buttons->addWidget(apply_);
  stack->addLayout(buttons);

  // Both setters reach into the rows, so they must run after rows_ and alwaysCheck_ are filled.
  // Until they run, the glyphs have no symbol name to paint.
  setChoice(choice_);
  setAlways(always_);
}

VizDuplicateChoicePanel::~VizDuplicateChoicePanel() = default;

// ---- Texts -------------------------------------------------------------------------------

QString VizDuplicateChoicePanel::titleText() { return QStringLiteral("What should happen to your duplicates?"); }

QString VizDuplicateChoicePanel::message(int setCount) {
  return QStringLiteral("Quillmoor found ") + QString::fromStdString(countText(setCount, "set", "sets")) +
         QStringLiteral(" of the same file saved more than once. Pick one rule for all of them \u2014 nothing is "
                        "deleted until you review the plan and confirm.");
}

QString VizDuplicateChoicePanel::alwaysText() {
  return QStringLiteral("Always do this \u2014 apply my choice right after a search, without asking");
}

QString VizDuplicateChoicePanel::footnote() {
  // Undo is Ctrl+Z on this desktop.
  return QStringLiteral("Applying only marks copies in the plan \u2014 you can look everything over first, and "
                        "Ctrl+Z takes the choice back.");
}

QColor VizDuplicateChoicePanel::teal() { return QColor::fromRgbF(0.25f, 0.78f, 0.88f); }

// ---- State -------------------------------------------------------------------------------

QAbstractButton* VizDuplicateChoicePanel::optionRow(DuplicateReclaimStrategy strategy) const {
  return rows_[indexOf(strategy)];
}

// Restyles all the rows instead of just the old and new pick, which lets the constructor use it
// for the first state and makes a repeated click on the same row harmless.
void VizDuplicateChoicePanel::setChoice(DuplicateReclaimStrategy strategy) {
  choice_ = strategy;
  for (const DuplicateReclaimStrategy each : allDuplicateReclaimStrategies) {
    // The cast holds because the constructor puts nothing but ChoiceRow objects into rows_;
    // anything else stored there would make it undefined behaviour.
    auto* row = static_cast<ChoiceRow*>(optionRow(each));
    const bool selected = each == choice_;
    row->glyph().show(selected ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle"),
                      selected ? teal() : vizWhite(0.45));
    if (auto* name = row->findChild<QLabel*>()) vizSetLabelInk(*name, vizWhite(selected ? 1.0 : 0.9));
  }
}

void VizDuplicateChoicePanel::setAlways(bool on) {
  always_ = on;
  auto* check = static_cast<ChoiceRow*>(alwaysCheck_);
  check->glyph().show(on ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square"),
                      on ? teal() : vizWhite(0.55));
}

void VizDuplicateChoicePanel::cancel() {
  // The plan keeps the rule it was made with; nothing is stored.
  if (model_) model_->setDuplicateChooserOpen(false);
}

void VizDuplicateChoicePanel::apply() {
  // Takes local copies of the model pointer and both picks, because members must not be read once
  // the chooser has been closed.
  const QPointer<VizFlowModel> model = model_;
  if (!model) return;
  const DuplicateReclaimStrategy strategy = choice_;
  const bool always = always_;
  // Closed before the re-planning starts; closing may take this panel down.
  model->setDuplicateChooserOpen(false);
  // The model is the timer's context object, not the panel: the call still comes if the panel has
  // been destroyed, and is dropped if the model has. For the same reason the lambda does not
  // capture this.
  QTimer::singleShot(0, model.data(), [model, strategy, always] {
    if (model) model->applyDuplicateStrategy(strategy, always, /*registeringUndo=*/true);
  });
}

// ---- Look and keys -------------------------------------------------------------------------

QSize VizDuplicateChoicePanel::sizeHint() const { return {kWidth, heightForWidth(kWidth)}; }

void VizDuplicateChoicePanel::paintEvent(QPaintEvent*) { vizPaintCard(*this, kCorner); }

// Works while the card itself has the focus or a focused child passes the key up. Key_Enter is the
// keypad's key. The panel may be gone once cancel() or apply() returns, so those cases leave at
// once without touching a member.
void VizDuplicateChoicePanel::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape: cancel(); return;
    case Qt::Key_Return:
    case Qt::Key_Enter: apply(); return;
    default: QWidget::keyPressEvent(event);
  }
}

}  // namespace tw
