/*
 * Paints the centre text of the map (size, unit, name and a subline) and runs the overlay that
 * switches between that text and the treemap's title. The readout takes its figures from the
 * bridge's drill root each time it paints. Only the unit is kept between paints, so that a change
 * of unit can cross-fade from the old one. The overlay covers its area with both the title and the
 * readout, and its sync shows one of them by scene. Sync also places the back pill, which lives on
 * the overlay's parent and so has to be restacked and moved along with the overlay.
 */
#include "App/Map/Chrome/VizCentreReadout.hpp"

#include <QFontMetricsF>
#include <QEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "App/Map/Chrome/VizBreadcrumbButtons.hpp"
#include "App/Map/Chrome/VizTreemapTitle.hpp"
#include "App/Stage/Services/VizCondenseCache.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Support/Format.hpp"
#include "App/Tree/VizModel.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"
#include "TarnwickCore/Present/RankedRows.hpp"
#include "TarnwickCore/Scan/SaturatingSum.hpp"

namespace tw {

namespace {

constexpr int kUnitFadeMs = 250;
constexpr double kSandburstNameWidth = 200;

const QColor kUnitColour = QColor::fromRgbF(0.6f, 0.63f, 0.71f);
const QColor kNameColour = QColor::fromRgbF(0.79f, 0.78f, 0.84f);
const QColor kSublineColour = QColor::fromRgbF(0.55f, 0.58f, 0.66f);

}  // namespace

// ---- Readout ----------------------------------------------------------------------------

VizCenterReadout::VizCenterReadout(VizStageBridge& bridge, VizNodePtr rootNode, VizSceneID scene,
                                   std::function<double()> ledgerWidth, QWidget* parent)
    : QWidget(parent),
      bridge_(bridge),
      rootNode_(std::move(rootNode)),
      scene_(scene),
      ledgerWidth_(std::move(ledgerWidth)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Runs fade_ from 0 to 1 after a change of unit: the new unit is painted at alpha fade_ and the
  // old one at 1 - fade_.
  unitFade_ = new QVariantAnimation(this);
  unitFade_->setDuration(kUnitFadeMs);
  unitFade_->setStartValue(0.0);
  unitFade_->setEndValue(1.0);
  unitFade_->setEasingCurve(QEasingCurve::OutCubic);
  connect(unitFade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    fade_ = value.toDouble();
    update();
  });
  connect(&bridge_, &VizStageBridge::drillRootChanged, this, &VizCenterReadout::follow);
  connect(&bridge_, &VizStageBridge::treeVersionChanged, this, &VizCenterReadout::follow);
  // Set before the first follow(), which then finds the unit unchanged and starts no fade when the
  // readout appears.
  unit_ = unitText();
  follow();
}

void VizCenterReadout::setScene(VizSceneID scene) {
  if (scene == scene_) return;
  scene_ = scene;
  update();
}

// Runs on a new drill root and on a new tree version, as either can change the size and with it
// the unit. Value, name and subline need no copy here, since paintEvent reads them afresh.
void VizCenterReadout::follow() {
  const VizNodePtr& node = bridge_.drillRoot();
  setToolTip(QString::fromStdString(fullDisplayName(node.get())));
  const QString unit = unitText();
  if (unit != unit_) {
    fadingUnit_ = unit_;
    unit_ = unit;
    fade_ = 0;
    // Stopping first makes a fade already under way begin again at 0, now from the unit it was
    // fading in.
    unitFade_->stop();
    unitFade_->start();
  }
  update();
}

std::string VizCenterReadout::fullDisplayName(const VizNode* node) {
  return node ? VizModel::contextDisplayName(*node, true) : std::string();
}

// The condensed form is for painting; the tooltip takes fullDisplayName. A null node gives an
// empty string in both.
std::string VizCenterReadout::displayName(const VizNode* node) {
  return node ? vizCondensedName(fullDisplayName(node)) : std::string();
}

// Cuts at the last blank, so "12.3 GB" becomes "12.3" and "GB". Text without a blank is all value
// with an empty unit, a case paintEvent allows for in the row's width.
std::pair<std::string, std::string> VizCenterReadout::splitSize(int64_t bytes) {
  const std::string text = RankedRows::formatBytes(bytes);
  const size_t blank = text.rfind(' ');
  if (blank == std::string::npos) return {text, std::string()};
  return {text.substr(0, blank), text.substr(blank + 1)};
}

// The room left of the ledger, inset by 1 at the left and top. A size of 1000 by 700 with a ledger
// of 300 gives 691 by 698. Neither side falls below 1, so the rectangle stays valid when the
// ledger takes nearly the whole width.
QRectF VizCenterReadout::radialArea(QSizeF size, double ledgerWidth) {
  const double width = size.width() - ledgerWidth - 8 < 2 ? 1 : size.width() - ledgerWidth - 9;
  const double height = size.height() - 2 < 1 ? 1 : size.height() - 2;
  return QRectF(1, 1, width, height);
}

// Uses the height for both coordinates, so the centre is that of a square against the left edge,
// whatever the width: a height of 702 gives (351, 351).
QPointF VizCenterReadout::sandburstCentre(QSizeF size) {
  const double c = std::max(size.height() - 2, 0.0) / 2 + 1;
  return QPointF(c, c);
}

// Derives all text sizes from the shorter side of the area. For 808 by 808 the radius is 400, the
// hub 120 and m 42; the name size is 8.5, as 0.2 * 42 = 8.4 falls below its floor, and the value
// size is 15.12.
VizCenterReadout::Hub VizCenterReadout::hub(const QRectF& area) {
  Hub h;
  h.radius = std::max(10.0, std::min(area.width(), area.height()) / 2 - 4);
  h.hub = 0.3 * h.radius;
  // m grows in three stages: 0.41 of the hub up to 31, then level at 31, then 0.35 of the hub once
  // that exceeds 31. A hub of 60 gives 24.6, one of 80 gives 31 and one of 120 gives 42.
  h.m = 0.35 * h.hub > 31 ? 0.35 * h.hub : std::min(0.41 * h.hub, 31.0);
  h.nameSize = std::max(0.2 * h.m, 8.5);
  h.valueSize = std::max(0.36 * h.m, 13.0);
  h.showName = h.m >= 36;
  // t is half the estimated height of name, gap and value together. The name may be as wide as a
  // circle of radius 0.88 * m is at distance t from its centre, so its outer edge stays inside.
  // With m = 42, t is about 15.4 and the width about 67. The inner max keeps the root from a
  // negative number when the text is taller than the circle.
  const double t = (1.25 * h.nameSize + 2 + 1.2 * h.valueSize) / 2;
  const double chord = 0.88 * h.m;
  h.nameWidth = std::max(2 * std::sqrt(std::max(chord * chord - t * t, 0.0)), 1.0);
  return h;
}

std::string VizCenterReadout::subline(const VizNode* node) const {
  if (!node) return {};
  if (node == rootNode_.get() && bridge_.rootVolumeStats) {
    // The space this user may fill, as the start screen counts it, and what
    // was cleaned since: neither the blocks kept for the administrator nor
    // what the map lacks because the user may not read it can be filled.
    const int64_t total = std::max<int64_t>(bridge_.rootVolumeStats->totalBytes, 0);
    const int64_t available = bridge_.rootVolumeStats->availableBytes;
    const int64_t cleaned = std::max<int64_t>(bridge_.initialRootBytes - std::max<int64_t>(node->bytes, 0), 0);
    // With a total of 500, 100 available and the root down from 300 to 260 bytes, 40 were cleaned
    // and 140 count as free. The addition saturates rather than overflowing, and the clamp keeps
    // the result within the volume.
    const int64_t free = std::clamp<int64_t>(saturatingAdd(available, cleaned), 0, total);
    std::string text = Format::bytesPairWhole(free, total) + " free";
    if (node->bytes < bridge_.initialRootBytes) text += " after cleanup";
    return text;
  }
  VizNodePtr reference = node->parent();
  // A loose-files collection standing in for its folder is measured
  // against that folder's parent.
  if (reference && VizModel::collapsedLooseCollection(*reference).get() == node) reference = reference->parent();
  // Also keeps the division below from a zero or negative divisor. A node of 250 bytes under a
  // reference of 1000 reads "25.0% of parent".
  if (!reference || reference->bytes <= 0) return "scan total";
  char text[64];
  std::snprintf(text, sizeof text, "%.1f%% of parent",
                static_cast<double>(node->bytes) / static_cast<double>(reference->bytes) * 100);
  return text;
}

QString VizCenterReadout::valueText() const {
  const VizNodePtr& node = bridge_.drillRoot();
  return QString::fromStdString(splitSize(node ? node->bytes : 0).first);
}

QString VizCenterReadout::unitText() const {
  const VizNodePtr& node = bridge_.drillRoot();
  return QString::fromStdString(splitSize(node ? node->bytes : 0).second);
}

QString VizCenterReadout::nameText() const { return QString::fromStdString(displayName(bridge_.drillRoot().get())); }

QString VizCenterReadout::sublineText() const {
  return QString::fromStdString(subline(bridge_.drillRoot().get()));
}

// Measures the whole block first, then draws it from the top down with y as the running edge, so
// that what is shown stays centred. Radial takes its sizes from hub() and has no subline;
// otherwise the sizes are fixed and the name is always shown.
void VizCenterReadout::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);

  const bool radial = scene_ == VizSceneID::radial;
  QPointF centre;
  double valueSize = 30;
  double unitSize = 16;
  double nameSize = 12.5;
  double nameWidth = kSandburstNameWidth;
  bool showName = true;
  if (radial) {
    const QRectF area = radialArea(QSizeF(size()), ledgerWidth_ ? ledgerWidth_() : 0);
    const Hub h = hub(area);
    centre = area.center();
    valueSize = h.valueSize;
    unitSize = 0.6 * h.valueSize;
    nameSize = h.nameSize;
    nameWidth = h.nameWidth;
    showName = h.showName;
  } else {
    centre = sandburstCentre(QSizeF(size()));
  }
  const double spacing = radial ? 2 : 3;

  const QFont valueFont = vizPixelFont(font(), valueSize, QFont::Bold);
  const QFont unitFont = vizPixelFont(font(), unitSize, QFont::DemiBold);
  const QFont nameFont = vizPixelFont(font(), nameSize, QFont::Normal);
  const QFont subFont = vizPixelFont(font(), 11, QFont::Normal);
  const QFontMetricsF valueMetrics(valueFont);
  const QFontMetricsF unitMetrics(unitFont);
  const QFontMetricsF nameMetrics(nameFont);
  const QFontMetricsF subMetrics(subFont);

  const QString value = valueText();
  const QString sub = radial ? QString() : sublineText();
  // The name is already condensed; this cuts it further to the pixels at hand, in radial to the
  // width hub() found.
  const QString name = nameMetrics.elidedText(nameText(), radial ? Qt::ElideMiddle : Qt::ElideRight, nameWidth);

  const double rowHeight = valueMetrics.height();
  double total = rowHeight;
  if (showName) total += spacing + nameMetrics.height();
  if (!radial) total += spacing + subMetrics.height();
  double y = centre.y() - total / 2;

  // The size row, on one baseline; monospaced digits keep the value from
  // jittering as it changes.
  const double valueWidth = vizTabularWidth(valueMetrics, value);
  // Room for the wider of the two units, so the value stands still while one fades into the other.
  // fadingUnit_ is kept after the fade, so the row does not jump when it ends either.
  const double unitWidth = std::max(unitMetrics.horizontalAdvance(unit_), unitMetrics.horizontalAdvance(fadingUnit_));
  // With no unit, and no fade running, the value is centred alone; otherwise the gap of 2 and the
  // unit's room count towards the row.
  const double rowWidth = valueWidth + (unit_.isEmpty() && fade_ >= 1 ? 0 : 2 + unitWidth);
  const double baseline = y + valueMetrics.ascent();
  const double left = centre.x() - rowWidth / 2;
  painter.setFont(valueFont);
  painter.setPen(Qt::white);
  vizDrawTabular(painter, QPointF(left, baseline), value);
  painter.setFont(unitFont);
  QColor unitColour = kUnitColour;
  if (fade_ < 1 && !fadingUnit_.isEmpty()) {
    unitColour.setAlphaF(static_cast<float>(1 - fade_));
    painter.setPen(unitColour);
    painter.drawText(QPointF(left + valueWidth + 2, baseline), fadingUnit_);
  }
  unitColour.setAlphaF(static_cast<float>(fade_));
  painter.setPen(unitColour);
  painter.drawText(QPointF(left + valueWidth + 2, baseline), unit_);
  y += rowHeight;

  if (showName) {
    y += spacing;
    painter.setFont(nameFont);
    painter.setPen(kNameColour);
    const double width = nameMetrics.horizontalAdvance(name);
    painter.drawText(QPointF(centre.x() - width / 2, y + nameMetrics.ascent()), name);
    y += nameMetrics.height();
  }
  if (!radial) {
    y += spacing;
    painter.setFont(subFont);
    painter.setPen(kSublineColour);
    const double width = subMetrics.horizontalAdvance(sub);
    painter.drawText(QPointF(centre.x() - width / 2, y + subMetrics.ascent()), sub);
  }
}

// ---- Overlay ----------------------------------------------------------------------------

VizCentreOverlay::VizCentreOverlay(Inputs inputs, QWidget* parent) : QWidget(parent), in_(std::move(inputs)) {
  setObjectName(QStringLiteral("VizCentreOverlay"));
  setAttribute(Qt::WA_TranslucentBackground);
  // Clicks go to the stage below; the back pill sits on the host instead.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  const VizSceneID scene = in_.scene ? in_.scene() : VizSceneID::sandburst;
  title_ = new VizTreemapTitle(*in_.bridge, in_.ledgerWidth, this);
  // The readout has no treemap layout, so it starts with the sandburst one and stays hidden until
  // the scene changes.
  readout_ = new VizCenterReadout(*in_.bridge, in_.rootNode,
                                  scene == VizSceneID::treemap ? VizSceneID::sandburst : scene, in_.ledgerWidth, this);
  backPill_ = std::make_unique<VizTreemapBackPill>(in_.bridge, in_.rootNode, in_.ledgerWidth,
                                                   [this] { return geometry(); });
  // The title fills this overlay, which shares its parent with the chrome
  // and the pill.
  title_->setKeepClear([this] {
    std::vector<QRect> controls = in_.chrome ? in_.chrome() : std::vector<QRect>{};
    // isHidden() tells whether the pill itself was hidden, so a pill whose window is not on screen
    // yet still counts.
    if (QWidget* pill = backPill_->pill(); pill && !pill->isHidden()) controls.push_back(pill->geometry());
    // The controls are placed in the parent's coordinates, the title in this overlay's. With the
    // overlay at (20, 10), a control at (50, 40) moves to (30, 30).
    for (QRect& control : controls) control.translate(-pos());
    return controls;
  });
  connect(in_.bridge.get(), &VizStageBridge::drillRootChanged, this, &VizCentreOverlay::sync);
  sync();
}

VizCentreOverlay::~VizCentreOverlay() = default;

// Without a callback the chrome counts as shown.
bool VizCentreOverlay::chromeShown() const { return !(in_.chromeHidden && in_.chromeHidden()); }

// Does nothing unless the scene or the chrome's visibility differs from what the last sync()
// recorded, so repeated calls cost little.
void VizCentreOverlay::syncScene() {
  const VizSceneID scene = in_.scene ? in_.scene() : VizSceneID::sandburst;
  if (synced_ != std::make_pair(scene, chromeShown())) sync();
}

bool VizCentreOverlay::event(QEvent* event) {
  if (event->type() == QEvent::ZOrderChange) {
    // Whoever restacked us may restack more siblings right after.
    QTimer::singleShot(0, this, [this] { stackPill(); });
  }
  return QWidget::event(event);
}

// Puts the pill directly above this overlay and below every other widget above it. Qt keeps
// sibling widgets in stacking order among the parent's children, the topmost last: overlay,
// chrome, pill becomes overlay, pill, chrome. With no other widget above the overlay the pill goes
// to the top.
void VizCentreOverlay::stackPill() {
  QWidget* pill = backPill_->pill();
  QWidget* host = parentWidget();
  if (!pill || !host || pill->parentWidget() != host) return;
  const QObjectList& siblings = host->children();
  for (qsizetype i = siblings.indexOf(this) + 1; i < siblings.size(); ++i) {
    auto* above = qobject_cast<QWidget*>(siblings[i]);
    if (above && above != pill) {
      pill->stackUnder(above);
      return;
    }
  }
  pill->raise();
}

// The order matters: the pill is synced before it is stacked, and the title repaints last because
// the areas it keeps clear include the pill's geometry.
void VizCentreOverlay::sync() {
  const VizSceneID scene = in_.scene ? in_.scene() : VizSceneID::sandburst;
  synced_ = std::make_pair(scene, chromeShown());
  const bool treemap = scene == VizSceneID::treemap;
  title_->setGeometry(rect());
  readout_->setGeometry(rect());
  title_->setVisible(treemap);
  readout_->setVisible(!treemap);
  if (!treemap) readout_->setScene(scene);
  backPill_->sync(parentWidget(), treemap && chromeShown());
  stackPill();
  // The pill may have come, gone or moved: the title's room with it.
  title_->update();
}

void VizCentreOverlay::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  sync();
}

// Moving the overlay carries its children along but not the pill, which belongs to the parent, and
// it shifts the offset used for the title's clear areas.
void VizCentreOverlay::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  sync();
}

void VizCentreOverlay::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  sync();
}

}  // namespace tw
