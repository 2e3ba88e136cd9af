/*
 * Draws and runs a capsule with an icon, a title and a chevron, and freezes its input while the
 * flow model reports a scan. Painting and input ask the model afresh, so no scan state is stored
 * here. Pointer, context menu and keyboard events end either in the supplied action or in one
 * menu, built from a list of items and handed to a replaceable presenter. The size hints, the
 * chevron's rectangle and the drawing share the same paddings and must change together.
 */
#include "App/Start/VizChooserChip.hpp"

#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <utility>

#include "App/Flow/VizFlowModel.hpp"
#include "App/Platform/FinderGetInfo.hpp"
#include "App/Stage/VizMenuItem.hpp"
#include "App/Start/VizQColor.hpp"
#include "App/Tree/VizPalette.hpp"
#include "App/Widgets/VizHoverFade.hpp"
#include "App/Widgets/VizSymbols.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"

namespace tw {
namespace {

constexpr double kPadX = 11;
constexpr double kPadY = 8;
constexpr double kSpacing = 7;
constexpr double kIconFrame = 16;
constexpr double kSystemIconPoints = 12;
constexpr double kTitlePoints = 12;
constexpr double kChevronPoints = 8.5;
// A title is never cut shorter than this.
constexpr double kShortestTitle = 36;

QColor ring(double opacity) { return vizQColor(VizAccent::ink, opacity); }

double chevronSide() { return VizSymbols::symbolSide(kChevronPoints); }

QPainterPath capsule(const QRectF& rect) {
  QPainterPath path;
  // Half the shorter side makes the ends semicircles: 120 x 32 gives a radius of 16.
  const double radius = std::min(rect.width(), rect.height()) / 2;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

}  // namespace

VizChooserChip::VizChooserChip(VizFlowModel& model, Properties properties, QWidget* parent,
                               VizFrameTimeline::Clock clock)
    : QWidget(parent),
      model_(&model),
      properties_(std::move(properties)),
      timeline_(new VizFrameTimeline(this, std::move(clock))),
      fade_(*timeline_) {
  timeline_->setWanted(false);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setFocusPolicy(Qt::TabFocus);
  setToolTip(properties_.detail);
  setAccessibleName(properties_.title + ", " + properties_.detail);
  connect(&model, &VizFlowModel::phaseChanged, this, [this] { update(); });
  presenter_ = [](std::unique_ptr<QMenu> menu, QPoint global) {
    // popup() returns while the menu is still open, so the unique_ptr must let go of it; from here
    // the close deletes it.
    QMenu* shown = menu.release();
    shown->setAttribute(Qt::WA_DeleteOnClose);
    shown->popup(global);
  };
}

VizChooserChip::~VizChooserChip() = default;

bool VizChooserChip::scanning() const {
  return model_ && model_->phase().kind() == VizPhase::Kind::scanning;
}

// Without an `owns` function the answer is false, so such a chip dims during every scan.
bool VizChooserChip::owned() const {
  if (!scanning()) return false;
  const VizScanSessionPtr* session = model_->phase().session();
  return session && *session && properties_.owns && properties_.owns((*session)->path);
}

double VizChooserChip::hoverLevel() const { return fade_.level(); }

// Each entry carries copies of its function or path and nothing of the chip itself, so an open
// menu does not depend on the chip. An empty title means a divider, so the titles given in the
// properties must not be empty.
std::vector<VizChooserChip::MenuItem> VizChooserChip::menuItems() const {
  std::vector<MenuItem> items;
  items.push_back({properties_.scanTitle, properties_.action});
  if (properties_.scanAsAdmin) items.push_back({properties_.scanAsAdminTitle, properties_.scanAsAdmin});
  if (properties_.results) items.push_back({"Open Map", properties_.results});
  if (properties_.menuURL) {
    const std::string path = properties_.menuURL->toLocalFile().toStdString();
    items.push_back({QString(), nullptr});
    items.push_back({"Show in File Manager", [path] { vizShowInFileManager(path); }});
    items.push_back({"Get Info", [path, bytes = properties_.infoBytes] {
                       FinderGetInfo::show(path, bytes ? bytes() : std::nullopt);
                     }});
  }
  return items;
}

std::unique_ptr<QMenu> VizChooserChip::makeMenu() const {
  auto menu = std::make_unique<QMenu>();
  // The list is a fresh copy made for this loop, so its functions can be moved out without
  // touching properties_.
  for (MenuItem& item : menuItems()) {
    if (item.isDivider()) {
      menu->addSeparator();
    } else {
      menu->addAction(new VizMenuItem(item.title, std::move(item.run), menu.get()));
    }
  }
  return menu;
}

// Zero also drops the gap after the icon, both in the size hints and in draw().
double VizChooserChip::iconSide() const {
  return (!properties_.icon.isNull() || !properties_.systemIcon.isEmpty()) ? kIconFrame : 0;
}

// With an icon, a title 80 wide and a chevron of side c, the width is 16 + 7 + 80 + 7 + c + 22 =
// 132 + c. The tallest of icon, text line and chevron sets the height.
QSize VizChooserChip::sizeHint() const {
  const QFontMetricsF metrics(vizFont(*this, kTitlePoints, QFont::Medium, font()));
  const double icon = iconSide();
  const double content = (icon > 0 ? icon + kSpacing : 0) + std::ceil(metrics.horizontalAdvance(properties_.title)) +
                         kSpacing + chevronSide();
  const double line = std::max({icon, std::ceil(metrics.height()), chevronSide()});
  return {static_cast<int>(std::ceil(content + 2 * kPadX)), static_cast<int>(std::ceil(line + 2 * kPadY))};
}

QSize VizChooserChip::minimumSizeHint() const {
  const double icon = iconSide();
  const double content = (icon > 0 ? icon + kSpacing : 0) + kShortestTitle + kSpacing + chevronSide();
  // A title shorter than kShortestTitle would make the minimum wider than the hint, so the hint
  // caps it: a title 20 wide keeps its 20, not 36.
  return {std::min(sizeHint().width(), static_cast<int>(std::ceil(content + 2 * kPadX))), sizeHint().height()};
}

// Measured from the right edge, so the chevron stays whole when the chip is squeezed. Drawing and
// the click test both use it, which keeps picture and hit area together.
QRectF VizChooserChip::chevronRect() const {
  const double side = chevronSide();
  return {width() - kPadX - side, height() / 2.0 - side / 2, side, side};
}

void VizChooserChip::draw(QPainter& painter, double hover) const {
  const QRectF bounds(rect());
  painter.setRenderHint(QPainter::Antialiasing, true);

  painter.setPen(Qt::NoPen);
  painter.setBrush(vizWhite(vizMix(0.05, 0.1, hover)));
  painter.drawPath(capsule(bounds));
  const QColor border = owned() ? ring(0.55) : vizMixColor(vizWhite(0.09), ring(0.3), hover);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(border, 1));
  // A pen is centred on its path. The inset of half its width keeps the whole 1-point line inside
  // the widget, where the outer half would otherwise be clipped; the 2-point focus ring is inset
  // by 1 for the same reason.
  painter.drawPath(capsule(bounds.adjusted(0.5, 0.5, -0.5, -0.5)));
  if (hasFocus() && keyboardFocus_) {
    painter.setPen(QPen(ring(0.9), 2));
    painter.drawPath(capsule(bounds.adjusted(1, 1, -1, -1)));
  }

  const double midY = bounds.center().y();
  double x = kPadX;
  const double icon = iconSide();
  if (icon > 0) {
    const QRectF frame(x, midY - icon / 2, icon, icon);
    if (!properties_.icon.isNull()) {
      // Rounds outward to whole points: in a chip 33 high the frame runs from 8.5 to 24.5, and the
      // icon gets 8 to 25.
      properties_.icon.paint(&painter, frame.toAlignedRect());
    } else {
      const double side = VizSymbols::symbolSide(kSystemIconPoints);
      VizSymbols::paint(painter, properties_.systemIcon,
                        QRectF(frame.center().x() - side / 2, frame.center().y() - side / 2, side, side),
                        vizWhite(0.7), QFont::Medium);
    }
    x += icon + kSpacing;
  }
  const QRectF chevron = chevronRect();
  // At the hinted width this gives back just the title's rounded-up width, so nothing is cut. In a
  // very narrow chip the difference can fall below zero, hence the floor.
  const double titleWidth = std::max(0.0, chevron.left() - kSpacing - x);
  const QFont font = vizFont(*this, kTitlePoints, QFont::Medium, this->font());
  painter.setFont(font);
  painter.setPen(vizWhite(vizMix(0.82, 0.98, hover)));
  const QString title = QFontMetricsF(font).elidedText(properties_.title, Qt::ElideMiddle, titleWidth);
  painter.drawText(QRectF(x, 0, titleWidth, bounds.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   title);
  VizSymbols::paint(painter, u"chevron.down", chevron, vizWhite(vizMix(0.32, 0.75, hover)), QFont::DemiBold);
}

void VizChooserChip::paintEvent(QPaintEvent*) {
  fade_.drawn();
  // A scan freezes the chip in its resting look.
  const double hover = scanning() ? 0 : fade_.level();
  const bool dimmed = scanning() && !owned();

  QPainter painter(this);
  if (!dimmed) {
    draw(painter, hover);
    return;
  }
  // The chip dims as one picture, not part by part.
  const qreal ratio = devicePixelRatioF();
  // Allocated in device pixels, then tagged with the ratio so that draw() still works in points:
  // 100 x 32 at ratio 2 is an image of 200 x 64.
  QImage layer(size() * ratio, QImage::Format_ARGB32_Premultiplied);
  layer.setDevicePixelRatio(ratio);
  layer.fill(Qt::transparent);
  {
    // The inner scope ends this painter before the image is drawn.
    QPainter inLayer(&layer);
    draw(inLayer, hover);
  }
  painter.setOpacity(kDimmed);
  painter.drawImage(QPointF(0, 0), layer);
}

void VizChooserChip::enterEvent(QEnterEvent* event) {
  if (fade_.set(true)) update();
  QWidget::enterEvent(event);
}

void VizChooserChip::leaveEvent(QEvent* event) {
  if (fade_.set(false)) update();
  QWidget::leaveEvent(event);
}

void VizChooserChip::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    // Passes other buttons on to the parent widget.
    event->ignore();
    return;
  }
  pressed_ = true;
}

void VizChooserChip::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) {
    event->ignore();
    return;
  }
  // Cleared before the checks below, so a release outside the chip, or after a scan has begun,
  // cancels the click and leaves nothing pending.
  pressed_ = false;
  const QPointF at = event->position();
  if (!rect().contains(at.toPoint()) || scanning()) return;
  // The chevron's button reaches from half the gap before it to the edge.
  if (at.x() >= chevronRect().left() - kSpacing / 2) {
    // With a width of 140 and a chevron of side 10, the chevron starts at 119 and this branch at
    // 115.5.
    present(mapToGlobal(QPoint(0, height())));
    return;
  }
  if (properties_.action) {
    // Runs a copy, so the function outlives the call even if the action destroys this chip.
    const std::function<void()> action = properties_.action;
    action();
  }
}

void VizChooserChip::contextMenuEvent(QContextMenuEvent* event) {
  if (scanning()) {
    // Accepted, so that the request does not travel on to a parent's menu.
    event->accept();
    return;
  }
  // From the keyboard the menu opens below the chip, as the chevron's does.
  present(event->reason() == QContextMenuEvent::Keyboard ? mapToGlobal(QPoint(0, height())) : event->globalPos());
}

void VizChooserChip::keyPressEvent(QKeyEvent* event) {
  // Return and Enter stay the window's default button's (the hero's scan).
  if (event->key() != Qt::Key_Space || !keyboardFocus_) {
    QWidget::keyPressEvent(event);
    return;
  }
  // Space is used up even when nothing can run, so the parent does not act on it.
  event->accept();
  if (scanning() || !properties_.action) return;
  const std::function<void()> action = properties_.action;
  action();
}

void VizChooserChip::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // The window hands its first focus to the first chip when it opens:
  // only the keyboard's focus is the user's.
  if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) keyboardFocus_ = true;
  update();
}

// Tab sets the flag, switching windows leaves it as it was, and moving the focus to another widget
// clears it.
void VizChooserChip::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  // Another window or a menu takes the focus for a while; it comes back.
  if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason) keyboardFocus_ = false;
  update();
}

void VizChooserChip::present(QPoint global) {
  if (presenter_) presenter_(makeMenu(), global);
}

}  // namespace tw
