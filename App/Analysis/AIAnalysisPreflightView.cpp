/*
 * Builds the sheet once, in the constructor, with the consent section present only for a named
 * recipient and the effort section only when an effort is asked for. Slider moves are copied into
 * effort_, while the toggle is read from its checkbox at the moment of confirming. The two buttons
 * and the Esc, Return and Enter keys meet in dismiss() and confirm(), which do no more than call
 * the caller's callbacks, so closing the sheet is up to the caller. Pointers to parts of a section
 * that was left out stay null.
 */
#include "App/Analysis/AIAnalysisPreflightView.hpp"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "App/Platform/DesktopOpen.hpp"
#include "App/Support/AppLinks.hpp"
#include "App/Support/MenuText.hpp"
#include "App/Widgets/AIReasoningEffortSlider.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"

namespace tw {
namespace {

constexpr double kTitle3 = 15;
constexpr double kHeadline = 13;
constexpr double kCallout = 12;
constexpr double kCaption = 10;
// Tighter than kSpacing (16), so the consent lines read as one block within the column.
constexpr int kConsentSpacing = 10;

enum class Tone { primary, secondary };

// Plain text format keeps a recipient name that contains markup characters from being rendered as
// markup. The secondary tone is the parent's text colour at 62% opacity, taken once here, so it
// does not follow a later palette change.
QLabel* text(const QString& words, double points, QFont::Weight weight, Tone tone, QWidget* parent) {
  auto* label = new QLabel(words, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(vizFont(*label, points, weight));
  if (tone == Tone::secondary) {
    QPalette palette = label->palette();
    QColor colour = parent->palette().color(QPalette::WindowText);
    colour.setAlphaF(0.62f);
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
  }
  return label;
}

}  // namespace

AIAnalysisPreflightView::AIAnalysisPreflightView(AIReasoningEffort effort, bool asksEffort,
                                                 std::optional<QString> recipient, Actions actions, QWidget* parent)
    : QWidget(parent), effort_(effort), asksEffort_(asksEffort), recipient_(std::move(recipient)),
      actions_(std::move(actions)) {
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(kSpacing);

  // The constructor arguments were moved into the members, so from here on the code must read
  // recipient_ and actions_, not the parameters.
  if (recipient_) {
    const QString& to = *recipient_;
    auto* consent = new QVBoxLayout();
    consent->setContentsMargins(0, 0, 0, 0);
    consent->setSpacing(kConsentSpacing);
    consentTitle_ = text(QStringLiteral("Send scan details to %1?").arg(to), kTitle3, QFont::DemiBold, Tone::primary,
                         this);
    consent->addWidget(consentTitle_);
    consent->addWidget(text(QStringLiteral("AI analysis sends %1 the file names, folder paths, sizes and dates from "
                                           "this scan \u2014 never file contents.")
                                .arg(to),
                            kCallout, QFont::Normal, Tone::primary, this));
    consent->addWidget(text(QStringLiteral("%1's privacy policy applies to what it receives. Quillmoor asks once per "
                                           "provider; you can withdraw this in Settings \u203a Provider.")
                                .arg(to),
                            kCallout, QFont::Normal, Tone::secondary, this));
    auto* learnMore = new QLabel(this);
    // Unlike the labels made by text(), this one needs rich text for its anchor. The href is the
    // app's own privacy policy, not the recipient's.
    learnMore->setTextFormat(Qt::RichText);
    learnMore->setText(QStringLiteral("<a href=\"%1\">Learn more</a>").arg(AppLinks::privacyPolicy().toString()));
    learnMore->setFont(vizFont(*learnMore, kCallout, QFont::Normal));
    learnMore->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // QLabel emits linkActivated only while it is not set to open external links itself, which is
    // the default this handler relies on.
    connect(learnMore, &QLabel::linkActivated, this, [](const QString& link) { vizOpenUrl(QUrl(link)); });
    consent->addWidget(learnMore, 0, Qt::AlignLeft);
    column->addLayout(consent);
  }

  if (asksEffort_) {
    // Below a consent section the effort part is a subsection: divider and a 13 pt heading. Alone
    // it is the sheet's title, at 15 pt and without a divider.
    if (recipient_) {
      auto* divider = new QFrame(this);
      divider->setFrameShape(QFrame::HLine);
      divider->setFrameShadow(QFrame::Sunken);
      effortDivider_ = divider;
      column->addWidget(divider);
      effortHeading_ = text(QStringLiteral("Analysis effort"), kHeadline, QFont::DemiBold, Tone::primary, this);
    } else {
      effortHeading_ =
          text(QStringLiteral("Choose AI analysis effort"), kTitle3, QFont::DemiBold, Tone::primary, this);
    }
    column->addWidget(effortHeading_);
    column->addWidget(text(QStringLiteral("Higher effort can find subtler cleanup opportunities, but each AI step "
                                          "takes longer."),
                           kCallout, QFont::Normal, Tone::secondary, this));
    slider_ = new AIReasoningEffortSlider(effort_, this);
    // effort_ already holds the slider's starting value, so confirming without touching the slider
    // still passes a valid effort.
    connect(slider_, &AIReasoningEffortSlider::effortChanged, this, [this](AIReasoningEffort chosen) {
      effort_ = chosen;
    });
    column->addWidget(slider_);
    alwaysUse_ = new QCheckBox(QStringLiteral("Always use this effort"), this);
    column->addWidget(alwaysUse_);
    column->addWidget(text(QStringLiteral("When this is off, Quillmoor asks again before the next supported analysis."),
                           kCaption, QFont::Normal, Tone::secondary, this));
  }

  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->addStretch(1);
  cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
  // Inside a QDialog push buttons are auto-default, and a focused Cancel would take over as the
  // default button; turning that off leaves the role with startButton_.
  cancelButton_->setAutoDefault(false);
  startButton_ = new QPushButton(recipient_ ? vizMenuText(QStringLiteral("Send to %1").arg(*recipient_))
                                            : QStringLiteral("Start Analysis"),
                                 this);
  startButton_->setDefault(true);
  buttons->addWidget(cancelButton_);
  buttons->addWidget(startButton_);
  column->addLayout(buttons);
  connect(cancelButton_, &QPushButton::clicked, this, &AIAnalysisPreflightView::dismiss);
  connect(startButton_, &QPushButton::clicked, this, &AIAnalysisPreflightView::confirm);
}

// Modifiers are compared for equality, so Ctrl+Return or Shift+Esc is not handled here. The keypad
// modifier is let through because the keypad's Enter key carries it.
void AIAnalysisPreflightView::keyPressEvent(QKeyEvent* event) {
  // Keys the focused control leaves alone reach the sheet: Esc cancels and
  // Return starts, before a dialog around it would act on them.
  if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
    switch (event->key()) {
      case Qt::Key_Escape:
        // Returning without the base call leaves the event accepted, which stops it from
        // travelling on to the parent.
        dismiss();
        return;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        confirm();
        return;
      default:
        break;
    }
  }
  QWidget::keyPressEvent(event);
}

QSize AIAnalysisPreflightView::sizeHint() const {
  // The wrapped texts take the height they need at the fixed width.
  const QLayout* column = layout();
  // Wrapped labels make the layout height-for-width: at 440 wide, less 24 on each side, they wrap
  // at 392. With neither section shown only the button row remains, and the plain size hint is
  // used.
  const int height = column->hasHeightForWidth() ? column->totalHeightForWidth(kWidth) : column->sizeHint().height();
  return QSize(kWidth, height);
}

// Equal to the size hint, so a surrounding layout does not squeeze the sheet until wrapped lines
// are cut off.
QSize AIAnalysisPreflightView::minimumSizeHint() const { return sizeHint(); }

// Without the effort section there is no checkbox, and the answer is false.
bool AIAnalysisPreflightView::alwaysUse() const { return alwaysUse_ && alwaysUse_->isChecked(); }

// Children are listed in creation order, which matches top to bottom only as long as the
// constructor creates labels in the order it lays them out. Labels nested inside other child
// widgets are left out, and the link's entry includes its anchor markup.
QStringList AIAnalysisPreflightView::texts() const {
  QStringList all;
  for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) all << label->text();
  return all;
}

// When no effort was asked for, the callback gets no effort and false, even though effort_ holds
// the constructor's value.
void AIAnalysisPreflightView::confirm() {
  if (actions_.start) {
    actions_.start(asksEffort_ ? std::optional<AIReasoningEffort>(effort_) : std::nullopt, alwaysUse());
  }
}

void AIAnalysisPreflightView::dismiss() {
  if (actions_.cancel) actions_.cancel();
}

}  // namespace tw
