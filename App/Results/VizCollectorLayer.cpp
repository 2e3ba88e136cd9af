/*
 * Asks for confirmation before a clean, with a card of the staged groups laid over a dimmed
 * parent. The layer listens to the session's clean state and compares it with its own showing flag
 * to decide when to fade in or out; the card rebuilds its rows whenever staging, groups or ticks
 * change. The card's buttons and keys only call the session, and the resulting state change is
 * what takes the card away. The card therefore lives from the start of a fade in until the end of
 * the matching fade out.
 */
#include "App/Results/VizCollectorLayer.hpp"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <utility>

#include "App/Platform/ReduceMotion.hpp"
#include "App/Results/CleanupViewModel.hpp"
#include "App/Results/VizResultsPanelParts.hpp"
#include "App/Results/VizTierColor.hpp"
#include "App/Widgets/VizCapsuleButton.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"
#include "TarnwickCore/Text/CountText.hpp"

namespace tw {
namespace {

using Kind = VizResultsSession::CleanState::Kind;

constexpr int kPadding = 24;
constexpr double kCorner = 14;

}  // namespace

// ---- The card ---------------------------------------------------------------------------------------

QString VizCleanConfirmPanel::trashExplanation() {
  return QStringLiteral(
      "Items are moved to the Trash where the system allows it, so they can be put back. Root-owned items can't go to "
      "your Trash \u2014 those are removed permanently with your administrator password, and the system may ask more "
      "than once (one prompt per group). A 5-second countdown runs first; Esc cancels it.");
}

QString VizCleanConfirmPanel::recloneExplanation() {
  return QStringLiteral(
      "Nothing is deleted: each listed copy is verified byte-for-byte and then replaced by a copy-on-write clone of "
      "the kept one \u2014 every file keeps its name, dates and permissions, but identical bytes are stored only once. "
      "A 5-second countdown runs first; Esc cancels it.");
}

QString VizCleanConfirmPanel::title(size_t groups, int64_t stagedBytes) {
  return QStringLiteral("Clean ") + QString::fromStdString(countText(static_cast<int64_t>(groups), "group", "groups")) +
         QStringLiteral(" \u00B7 ") + vizBytesText(stagedBytes);
}

// The labels start out empty and the closing refresh() fills them, so it has to come after every
// widget it writes to has been made.
VizCleanConfirmPanel::VizCleanConfirmPanel(VizResultsSession& session, QWidget* parent)
    : QWidget(parent), session_(&session), vm_(*session.vm()) {
  setFixedWidth(kWidth);
  // Lets the layer hand the card keyboard focus, without which Escape and Return would not reach
  // keyPressEvent().
  setFocusPolicy(Qt::StrongFocus);
  // A widget holds one graphics effect at a time. The shadow sits on the card and the fade's
  // opacity effect on the layer, so neither replaces the other.
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(30);
  shadow->setOffset(0, 0);
  shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.33f));
  setGraphicsEffect(shadow);

  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  stack->setSpacing(0);
  title_ = vizResultsLabel(QString(), 17, QFont::DemiBold, Qt::white, false, this);
  stack->addWidget(title_);

  list_ = new QWidget();
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(0, 0, 0, 0);
  listLayout_->setSpacing(6);
  scroll_ = vizListScrollArea(list_, this);
  stack->addSpacing(14);
  stack->addWidget(scroll_);
  stack->addSpacing(14);

  explanation_ = vizResultsLabel(QString(), 11.5, QFont::Normal, vizWhite(0.68), true, this);
  stack->addWidget(explanation_);
  stack->addSpacing(16);

  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(8);
  buttons->addStretch(1);
  cancel_ = new VizCapsuleButton(QStringLiteral("Cancel"), QString(), false, true, [this] {
    if (session_) session_->cancelClean();
  }, this);
  start_ = new VizCapsuleButton(QStringLiteral("Start countdown"), QString(), true, true, [this] {
    if (session_) session_->confirmClean();
  }, this);
  cancel_->setToolTip(QStringLiteral("Cancel (Esc)"));
  start_->setToolTip(QStringLiteral("Start countdown (Return)"));
  buttons->addWidget(cancel_);
  buttons->addWidget(start_);
  stack->addLayout(buttons);

  // The card is the context object of each connection, so Qt drops them all when the card is
  // destroyed.
  const auto redo = [this] { refresh(); };
  connect(&session, &VizResultsSession::stagedGroupsChanged, this, redo);
  connect(&vm_, &CleanupViewModel::groupsChanged, this, redo);
  connect(&vm_, &CleanupViewModel::resolutionsChanged, this, redo);
  connect(&vm_, &CleanupViewModel::excludedChanged, this, redo);
  connect(&vm_, &CleanupViewModel::approvedChanged, this, redo);
  refresh();
}

VizCleanConfirmPanel::~VizCleanConfirmPanel() = default;

std::vector<CleanupGroup> VizCleanConfirmPanel::stagedGroups() const {
  if (!session_) return {};
  std::vector<CleanupGroup> groups = vm_.visibleGroups();
  const std::set<std::string>& staged = session_->stagedGroups();
  // Filtering the visible groups, rather than walking the staged ids, keeps the review model's
  // order and drops a staged id that has no visible group.
  std::erase_if(groups, [&](const CleanupGroup& group) { return staged.count(group.id()) == 0; });
  return groups;
}

void VizCleanConfirmPanel::refresh() {
  if (!session_) return;
  const std::vector<CleanupGroup> groups = stagedGroups();
  title_->setText(title(groups.size(), session_->stagedBytes()));

  vizClearLayout(*listLayout_);
  for (const CleanupGroup& group : groups) {
    auto* row = new QWidget(list_);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    line->addWidget(new VizDot(7, vizTierColor(group.safetyTier), row), 0, Qt::AlignVCenter);
    line->addSpacing(8);
    line->addWidget(new VizElidedText(QString::fromStdString(group.label), 12.5, QFont::DemiBold, vizWhite(0.91),
                                      Qt::ElideRight, row),
                    0, Qt::AlignVCenter);
    line->addSpacing(8);
    // The stretch takes up the spare width, which pushes the count and the bytes to the right
    // edge.
    line->addStretch(1);
    const auto items = static_cast<int64_t>(vm_.includedItems(group).size());
    QLabel* count = vizResultsLabel(QString::fromStdString(countText(items, "item", "items")), 11, QFont::Normal,
                                    VizResultsInk::slate(), false, row);
    // The row's labels carry object names so that the count and the bytes can be told apart when
    // looked up among its children.
    count->setObjectName(QStringLiteral("items"));
    line->addWidget(count, 0, Qt::AlignVCenter);
    line->addSpacing(8);
    QLabel* bytes = vizResultsLabel(vizBytesText(vm_.includedBytes(group)), 11.5, QFont::DemiBold,
                                    VizResultsInk::softLavenderGrey(), false, row);
    bytes->setObjectName(QStringLiteral("bytes"));
    line->addWidget(bytes, 0, Qt::AlignVCenter);
    listLayout_->addWidget(row);
  }
  // A short list shrinks to its rows and a long one scrolls: rows needing 90 give a height of 90,
  // rows needing 400 give 220.
  scroll_->setFixedHeight(std::min(kListMaxHeight, listLayout_->sizeHint().height()));

  // std::all_of is true for an empty range, so the emptiness test keeps an empty list on the Trash
  // text. One group that does not re-clone is enough to choose the Trash text too.
  const bool reclone = !groups.empty() && std::all_of(groups.begin(), groups.end(), [](const CleanupGroup& group) {
    return group.dedupe && group.dedupe->reclone;
  });
  explanation_->setText(reclone ? recloneExplanation() : trashExplanation());
}

QSize VizCleanConfirmPanel::sizeHint() const {
  // The layer gives the card the height of its hint. Measured at the
  // layout's own width, which the rows' whole names make wider than the
  // card, the explanation took fewer lines than it does on the card, which
  // then cut its first and last.
  return QSize(kWidth, hasHeightForWidth() ? heightForWidth(kWidth) : QWidget::sizeHint().height());
}

std::vector<QWidget*> VizCleanConfirmPanel::groupRows() const {
  std::vector<QWidget*> rows;
  for (int i = 0; i < listLayout_->count(); ++i) {
    // A layout item that is not a widget, such as a spacer, returns null here and is skipped.
    if (QWidget* row = listLayout_->itemAt(i)->widget()) rows.push_back(row);
  }
  return rows;
}

void VizCleanConfirmPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QRectF card(rect());
  painter.setPen(Qt::NoPen);
  painter.setBrush(VizResultsInk::cardFill());
  painter.drawRoundedRect(card, kCorner, kCorner);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(vizWhite(0.12), 1));
  // A pen of width 1 straddles its path, so the half-unit inset keeps the whole outline inside the
  // card. The radius shrinks with it, from 14 to 13.5, so both curves share a centre.
  painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), kCorner - 0.5, kCorner - 0.5);
}

void VizCleanConfirmPanel::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      if (session_) session_->cancelClean();
      event->accept();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (session_) session_->confirmClean();
      event->accept();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

// ---- The layer -------------------------------------------------------------------------------------

VizCollectorLayer::VizCollectorLayer(VizResultsSession& session, QWidget* parent)
    : QWidget(parent), session_(&session) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setAlignment(Qt::AlignCenter);
  hide();
  // A child gets no event when its parent is resized, so the layer watches the parent's events and
  // follows from eventFilter().
  if (parent) parent->installEventFilter(this);
  follow();
  connect(&session, &VizResultsSession::cleanStateChanged, this, [this] {
    if (!session_) return;
    const bool confirming = session_->cleanState().kind == Kind::confirming;
    // The state signal can arrive without confirming having changed; the comparison keeps such a
    // signal from restarting a fade.
    if (confirming != showing_) fade(confirming);
  });
  // A session that is already confirming sends no signal for it, so the card is brought up here
  // and the fade ended at once.
  if (session.cleanState().kind == Kind::confirming) {
    fade(true);
    settle();
  }
}

VizCollectorLayer::~VizCollectorLayer() {
  if (parentWidget()) parentWidget()->removeEventFilter(this);
}

void VizCollectorLayer::follow() {
  if (parentWidget()) setGeometry(parentWidget()->rect());
}

// Starts a fade towards shown or hidden, taking over from a running one at its present opacity so
// that a reversal does not jump. A card still fading out is reused when the layer fades in again.
void VizCollectorLayer::fade(bool in) {
  showing_ = in;
  if (in && !card_ && session_) {
    card_ = new VizCleanConfirmPanel(*session_, this);
    layout_->addWidget(card_, 0, Qt::AlignCenter);
  }
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
  double from = in ? 0.0 : 1.0;
  if (fading_) {
    from = fading_->currentValue().toDouble();
    fading_->stop();
    fading_->deleteLater();
    fading_ = nullptr;
  } else if (!in && isHidden()) {
    return;
  }
  if (!effect) {
    effect = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(effect);
  }
  effect->setOpacity(from);
  // Geometry is set before showing, so the layer does not first appear at a stale size, and
  // raise() puts it above its siblings.
  if (in) {
    follow();
    show();
    raise();
    if (card_) card_->setFocus(Qt::OtherFocusReason);
  }

  auto* animation = new QVariantAnimation(this);
  fading_ = animation;
  animation->setStartValue(from);
  animation->setEndValue(in ? 1.0 : 0.0);
  animation->setEasingCurve(QEasingCurve::InOutQuad);
  // The time scales with the distance left: turning back to shown at opacity 0.5 takes 0.2 * 0.5 =
  // 0.1 s, or 100 ms.
  const double seconds = ReduceMotion::current() ? 0 : kFadeSeconds * std::abs((in ? 1.0 : 0.0) - from);
  animation->setDuration(static_cast<int>(std::lround(seconds * 1000)));
  connect(animation, &QVariantAnimation::valueChanged, this, [effect](const QVariant& value) {
    effect->setOpacity(value.toDouble());
  });
  connect(animation, &QVariantAnimation::finished, this, [this, animation, in] {
    // An animation that has been replaced must not tear down the state of its successor.
    if (fading_ != animation) return;
    fading_ = nullptr;
    animation->deleteLater();
    // The effect costs an offscreen pass per frame; none once settled.
    setGraphicsEffect(nullptr);
    if (!in) {
      hide();
      if (card_) {
        card_->hide();
        // Deletion waits for the event loop because a click or key handler of the card may still
        // be on the call stack. Hiding it and clearing card_ take effect at once, so the next fade
        // in makes a new card.
        card_->deleteLater();
        card_ = nullptr;
      }
    }
  });
  // Started last, since a fade of zero length can finish inside start() and needs fading_ and both
  // connections in place.
  animation->start();
}

void VizCollectorLayer::settle() {
  // Jumping to the end time delivers the final opacity and then the finished handler, so the usual
  // clean-up runs before this returns.
  if (fading_) fading_->setCurrentTime(fading_->duration());
}

void VizCollectorLayer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.55f));
}

bool VizCollectorLayer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) follow();
  return QWidget::eventFilter(watched, event);
}

}  // namespace tw
