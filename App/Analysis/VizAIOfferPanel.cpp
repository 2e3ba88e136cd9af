/*
 * Shows a floating card that offers to set up AI, painting its own shadow and background around
 * ordinary child widgets. SettingsTabRequest::pending is shared with the rest of the app: it names
 * the provider tab while the card is on screen and is cleared when the card is hidden, dismissed
 * or destroyed while shown. "Not Now" and ticking the checkbox both go through dismiss(), which
 * asks the flow model to withdraw the offer instead of hiding the widget itself. The checkbox also
 * saves its state in the preferences.
 */
#include "App/Analysis/VizAIOfferPanel.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "App/Flow/VizFlowModel.hpp"
#include "App/Support/AppNotifications.hpp"
#include "App/Support/SettingsTab.hpp"
#include "App/Widgets/SettingsLink12.hpp"
#include "App/Widgets/VizSymbols.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"

namespace tw {
namespace {

constexpr int kPadX = 16;
constexpr int kPadY = 13;
// Room around the card for its shadow.
constexpr int kShadowRoom = VizAIOfferPanel::kShadowRadius;

// Sets three roles so that one helper serves both labels and the checkbox, whichever of these text
// roles the style draws with.
QPalette inked(QPalette palette, const QColor& color) {
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
    palette.setColor(role, color);
  }
  return palette;
}

QLabel* text(QWidget* parent, const QString& words, double points, QFont::Weight weight, const QColor& color) {
  auto* label = new QLabel(words, parent);
  label->setFont(vizFont(*label, points, weight));
  label->setPalette(inked(label->palette(), color));
  return label;
}

// The card's symbol, drawn by us.
class Symbol final : public QWidget {
 public:
  Symbol(QString name, double points, QColor color, QWidget* parent)
      : QWidget(parent), name_(std::move(name)), color_(std::move(color)) {
    // Rounded up so that a fractional side does not clip the symbol: 14.2 would become 15.
    const int side = static_cast<int>(std::ceil(VizSymbols::symbolSide(points)));
    setFixedSize(side, side);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    VizSymbols::paint(painter, name_, QRectF(rect()), color_, QFont::DemiBold);
  }

 private:
  QString name_;
  QColor color_;
};

// A plain push button on a soft capsule, as the card's secondary action.
class PlainButton final : public QPushButton {
 public:
  PlainButton(const QString& title, QWidget* parent) : QPushButton(title, parent) {
    setFont(vizFont(*this, 12, QFont::Normal));
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
    // Measured after setFont(), since the fixed size depends on the final font. The additions
    // leave 10 at each side of the title and 4 above and below it.
    const QFontMetrics metrics(font());
    setFixedSize(metrics.horizontalAdvance(title) + 20, metrics.height() + 8);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    // A pressed button is normally under the mouse too, so isDown() has to be tested first for the
    // strongest tint to show.
    painter.setBrush(vizWhite(isDown() ? 0.22 : underMouse() ? 0.16 : 0.1));
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(box, 5, 5);
    painter.setPen(vizWhite(0.9));
    painter.setFont(font());
    // Within this class text() is the button's own title, not the label helper above.
    painter.drawText(rect(), Qt::AlignCenter, text());
  }
};

}  // namespace

VizAIOfferPanel::VizAIOfferPanel(VizFlowModel& model, QWidget* parent) : QWidget(parent), model_(&model) {
  // The widget is larger than the card, and the strip around it must let what lies beneath show
  // through the shadow.
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedWidth(kCardWidth + 2 * kShadowRoom);

  auto* stack = new QVBoxLayout(this);
  // The shadow room brings the contents to the card's edge and the padding moves them inside it,
  // matching cardRect().
  stack->setContentsMargins(kShadowRoom + kPadX, kShadowRoom + kPadY, kShadowRoom + kPadX, kShadowRoom + kPadY);
  stack->setSpacing(9);

  auto* head = new QHBoxLayout;
  head->setSpacing(7);
  head->addWidget(new Symbol(QStringLiteral("wand.and.stars"), 12.5, QColor::fromRgbF(0.62f, 0.78f, 1.0f), this), 0,
                  Qt::AlignVCenter);
  head->addWidget(text(this, QStringLiteral("Let an AI agent read this scan?"), 13, QFont::DemiBold, Qt::white), 1,
                  Qt::AlignVCenter);
  stack->addLayout(head);

  QLabel* body = text(this,
                      QStringLiteral("It sees names, paths, sizes and ages \u2014 never the contents of a file \u2014 "
                                     "and draws what it would delete straight onto the map. You approve every group "
                                     "before anything moves."),
                      11.5, QFont::Normal, vizWhite(0.66));
  // Without wrapping, this long text would ask for far more than the fixed width.
  body->setWordWrap(true);
  stack->addWidget(body);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(12);
  // The settings link's behaviour on the card's own button.
  setUp_ = new PlainButton(QStringLiteral("Set Up AI\u2026"), this);
  connect(setUp_, &QAbstractButton::clicked, this, SettingsLink12::action([] {
            // Stored before the post, so a receiver that runs during the post already finds the
            // requested tab.
            SettingsTabRequest::pending = SettingsTab::provider;
            const std::string_view raw = settingsTabRawValue(SettingsTab::provider);
            // A string_view need not end in a null character, so its length is passed along.
            AppNotifications::shared().post(QString::fromLatin1(AppNotifications::twShowSettingsTab),
                                            QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size())));
          }));
  notNow_ = new PlainButton(QStringLiteral("Not Now"), this);
  connect(notNow_, &QAbstractButton::clicked, this, &VizAIOfferPanel::dismiss);
  actions->addWidget(setUp_);
  actions->addWidget(notNow_);
  actions->addStretch(1);
  actions->addSpacing(8);
  stack->addLayout(actions);

  doNotOffer_ = new QCheckBox(QStringLiteral("Do not offer to use AI"), this);
  doNotOffer_->setFont(vizFont(*doNotOffer_, 11.5, QFont::Normal));
  doNotOffer_->setPalette(inked(doNotOffer_->palette(), vizWhite(0.6)));
  const std::shared_ptr<platform::Preferences>& preferences = model.environment().preferences;
  // Restored before the signal is connected; otherwise a saved true would run setDoNotOffer() and
  // dismiss the card during construction. Missing preferences or a missing value leave the box
  // unticked.
  doNotOffer_->setChecked(preferences && preferences->boolean(kDoNotOfferKey).value_or(false));
  connect(doNotOffer_, &QCheckBox::toggled, this, &VizAIOfferPanel::setDoNotOffer);
  stack->addWidget(doNotOffer_);
}

// By the time the QWidget destructor runs, this class's hideEvent() override can no longer be
// reached, so the request is cleared here. If the card was already hidden, pending is left alone,
// as it may hold someone else's request by then.
VizAIOfferPanel::~VizAIOfferPanel() {
  // Taken down while shown: the card leaves the screen all the same.
  if (onScreen_) SettingsTabRequest::pending.reset();
}

QRect VizAIOfferPanel::cardRect() const { return rect().adjusted(kShadowRoom, kShadowRoom, -kShadowRoom, -kShadowRoom); }

// The request is cleared even when the model no longer exists.
void VizAIOfferPanel::dismiss() {
  SettingsTabRequest::pending.reset();
  if (model_) model_->setAIOfferVisible(false);
}

// The choice is saved before dismiss(), which may lead to the card being taken down. Unticking
// only stores false and leaves the card up; without preferences, ticking still dismisses.
void VizAIOfferPanel::setDoNotOffer(bool on) {
  if (model_ && model_->environment().preferences) model_->environment().preferences->setBoolean(kDoNotOfferKey, on);
  if (on) dismiss();
}

void VizAIOfferPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  onScreen_ = true;
  SettingsTabRequest::pending = SettingsTab::provider;
}

// Undoes showEvent(), so a hidden card leaves no provider request behind.
void VizAIOfferPanel::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  onScreen_ = false;
  SettingsTabRequest::pending.reset();
}

void VizAIOfferPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QRectF card(cardRect());

  // The shadow: black at 33% fading out over the radius, in rings.
  constexpr int kRings = 11;
  // Each ring is a filled shape, so they overlap and darken towards the card, where all eleven lie
  // on top of each other. Ring 11 has weight 1/12 and an alpha of about 0.0004; ring 1 has weight
  // 11/12 and about 0.05.
  for (int ring = kRings; ring >= 1; --ring) {
    // Ring 11 spreads by the full radius and so reaches the widget's edge. The corner radius grows
    // by the same amount, which keeps the rings parallel to the card's corners.
    const double spread = kShadowRadius * ring / static_cast<double>(kRings);
    const double weight = 1.0 - ring / static_cast<double>(kRings + 1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, static_cast<float>(0.33 * weight * weight * 2.0 / kRings)));
    painter.drawRoundedRect(card.adjusted(-spread, -spread, spread, spread), 12 + spread, 12 + spread);
  }

  painter.setPen(Qt::NoPen);
  // Painted after the shadow because the filled rings also cover the card's own area.
  painter.setBrush(QColor::fromRgbF(0.08f, 0.08f, 0.10f, 0.96f));
  painter.drawRoundedRect(card, 12, 12);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(vizWhite(0.12), 1));
  // The half-unit inset centres the one-wide line on the outermost pixels inside the card, and the
  // corner radius shrinks from 12 to 11.5 to match.
  painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);
}

}  // namespace tw
