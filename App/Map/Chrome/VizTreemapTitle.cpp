#include "App/Map/Chrome/VizTreemapTitle.hpp"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

#include "App/Map/Chrome/VizBreadcrumbButtons.hpp"
#include "App/Stage/Services/VizCondenseCache.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Stage/VizStageCoordinator.hpp"
#include "App/Tree/VizModel.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"
#include "TarnwickCore/Present/RankedRows.hpp"

namespace tw {

QRectF vizTreemapArea(QSizeF size, double ledgerWidth) {
  return QRectF(1, 1, std::max(size.width() - ledgerWidth - 9, 160.0), std::max(size.height() - 2, 160.0));
}

// ---- Title ------------------------------------------------------------------------------

namespace {

// Between the capsule and a control beside it.
constexpr int kChromeGap = 8;

}  // namespace

VizTreemapTitle::VizTreemapTitle(VizStageBridge& bridge, std::function<double()> ledgerWidth, QWidget* parent)
    : QWidget(parent), bridge_(bridge), ledgerWidth_(std::move(ledgerWidth)) {
  setAttribute(Qt::WA_TranslucentBackground);
  connect(&bridge_, &VizStageBridge::drillRootChanged, this, [this] {
    const VizNodePtr& node = bridge_.drillRoot();
    setToolTip(node ? QString::fromStdString(VizModel::contextDisplayName(*node, true)) : QString());
    update();
  });
  if (const VizNodePtr& node = bridge_.drillRoot()) {
    setToolTip(QString::fromStdString(VizModel::contextDisplayName(*node, true)));
  }
}

QString VizTreemapTitle::nameText() const {
  const VizNodePtr& node = bridge_.drillRoot();
  return node ? QString::fromStdString(vizCondensedName(VizModel::contextDisplayName(*node, true))) : QString();
}

QString VizTreemapTitle::sizeText() const {
  const VizNodePtr& node = bridge_.drillRoot();
  return node ? QString::fromStdString(RankedRows::formatBytes(node->bytes)) : QString();
}

VizTreemapTitle::Layout VizTreemapTitle::layout() const {
  Layout out;
  if (!bridge_.drillRoot()) return out;
  const QRectF area = vizTreemapArea(QSizeF(size()), ledgerWidth_ ? ledgerWidth_() : 0);
  const QFont nameFont = vizPixelFont(font(), 12.5, QFont::DemiBold);
  const QFont sizeFont = vizPixelFont(font(), 11.5, QFont::Medium);
  const QFontMetricsF nameMetrics(nameFont);
  const QFontMetricsF sizeMetrics(sizeFont);
  const QString name = nameText();
  // Measured to the fraction and rounded up: a whole-pixel advance can fall
  // short of the drawn name, and a room that short cut it to a letter at
  // each end.
  const int nameWidth = static_cast<int>(std::ceil(nameMetrics.horizontalAdvance(name)));
  // Monospaced digits, as the size changes with the level.
  out.sizeWidth = static_cast<int>(std::ceil(vizTabularWidth(sizeMetrics, sizeText())));
  const double widest = std::max(area.width() - 24, 60.0);
  const double natural = nameWidth + 6 + out.sizeWidth + 20;
  const int height = std::max(QFontMetrics(nameFont).height(), QFontMetrics(sizeFont).height()) + 8;
  const QPointF centre(area.center().x(), area.top() + 16);
  const double top = std::floor(centre.y() - height / 2.0);
  // The room along the capsule's row: its limit about the centre, less
  // whatever control shares the row, on the side of the centre it stands.
  double left = centre.x() - widest / 2;
  double right = centre.x() + widest / 2;
  if (keepClear_) {
    for (const QRect& control : keepClear_()) {
      if (control.isEmpty() || control.bottom() < top || control.top() >= top + height) continue;
      if (control.center().x() <= centre.x()) {
        left = std::max(left, static_cast<double>(control.right() + 1 + kChromeGap));
      } else {
        right = std::min(right, static_cast<double>(control.left() - kChromeGap));
      }
    }
  }
  const double room = std::max(right - left, 0.0);
  const double width = std::min(natural, room);
  // Centred while the room allows, else as near the centre as it does.
  const double x = std::clamp(centre.x() - width / 2, left, std::max(left, right - width));
  // Rounded to whole pixels without growing: the name's room is what the
  // capsule holds, not what its alignment happens to add.
  out.capsule = QRect(static_cast<int>(std::floor(x)), static_cast<int>(top), static_cast<int>(width), height);
  if (natural <= room) {
    out.name = name;
    out.nameWidth = nameWidth;
    return out;
  }
  // Past the limit the name gives way, cut in its middle, keeping as much
  // of it as the room left beside the size holds.
  const double nameRoom = std::max(0, out.capsule.width() - 20 - 6 - out.sizeWidth);
  out.name = nameMetrics.elidedText(name, Qt::ElideMiddle, nameRoom);
  out.nameWidth = static_cast<int>(std::ceil(nameMetrics.horizontalAdvance(out.name)));
  return out;
}

void VizTreemapTitle::setKeepClear(std::function<std::vector<QRect>()> rects) {
  keepClear_ = std::move(rects);
  update();
}

QRect VizTreemapTitle::capsuleRect() const { return layout().capsule; }

QString VizTreemapTitle::shownName() const { return layout().name; }

void VizTreemapTitle::paintEvent(QPaintEvent*) {
  const Layout shown = layout();
  const QRect capsule = shown.capsule;
  if (capsule.isEmpty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF shape = QRectF(capsule).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.1f), 1));
  painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.55f));
  painter.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);

  const QRect inner = capsule.adjusted(10, 0, -10, 0);
  const int left = inner.left() + std::max(0, (inner.width() - shown.nameWidth - 6 - shown.sizeWidth) / 2);
  painter.setFont(vizPixelFont(font(), 12.5, QFont::DemiBold));
  painter.setPen(QColor::fromRgbF(0.89f, 0.89f, 0.93f));
  painter.drawText(QRect(left, capsule.top(), shown.nameWidth, capsule.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   shown.name);
  const QFont sizeFont = vizPixelFont(font(), 11.5, QFont::Medium);
  painter.setFont(sizeFont);
  painter.setPen(QColor::fromRgbF(0.6f, 0.63f, 0.71f));
  const QFontMetricsF sizeMetrics(sizeFont);
  vizDrawTabular(painter,
                 QPointF(left + shown.nameWidth + 6,
                         capsule.center().y() + 0.5 - sizeMetrics.height() / 2 + sizeMetrics.ascent()),
                 sizeText());
}

// ---- Back pill ----------------------------------------------------------------------------

VizTreemapBackPill::VizTreemapBackPill(std::weak_ptr<VizStageBridge> bridge, VizNodePtr rootNode,
                                       std::function<double()> ledgerWidth, std::function<QRect()> stageRect,
                                       QObject* parent)
    : QObject(parent),
      bridge_(std::move(bridge)),
      rootNode_(std::move(rootNode)),
      ledgerWidth_(std::move(ledgerWidth)),
      stageRect_(std::move(stageRect)) {}

VizTreemapBackPill::~VizTreemapBackPill() { delete pill_.data(); }

QPointF VizTreemapBackPill::offset(const QRectF& area) {
  return QPointF(std::min(std::max(area.left(), area.right() - 86), area.left() + 10),
                 std::min(std::max(area.top(), area.bottom() - 39), area.top() + 10));
}

VizNodePtr VizTreemapBackPill::target(const VizNodePtr& drillRoot, const VizNodePtr& rootNode) {
  if (!drillRoot || drillRoot == rootNode) return nullptr;
  return VizModel::visualParent(*drillRoot);
}

VizBackPill* VizTreemapBackPill::pill() const { return pill_.data(); }

void VizTreemapBackPill::sync(QWidget* host, bool allowed) {
  const std::shared_ptr<VizStageBridge> bridge = bridge_.lock();
  const VizNodePtr parent = bridge && allowed ? target(bridge->drillRoot(), rootNode_) : nullptr;
  if (!parent || !host) {
    delete pill_.data();
    return;
  }
  const QString name = QString::fromStdString(VizModel::displayName(*parent, true));
  if (!pill_ || pill_->parentWidget() != host) {
    delete pill_.data();
    // The action goes through the coordinator the bridge holds at the time.
    pill_ = new VizBackPill(name, true, [weak = bridge_] {
      const std::shared_ptr<VizStageBridge> alive = weak.lock();
      if (VizStageCoordinator* coordinator = alive ? alive->coordinator() : nullptr) coordinator->drillOut();
    }, host);
  } else {
    pill_->setParentName(name);
  }
  const QRect stage = stageRect_ ? stageRect_() : host->rect();
  const QPointF at = offset(vizTreemapArea(QSizeF(stage.size()), ledgerWidth_ ? ledgerWidth_() : 0));
  pill_->adjustSize();
  pill_->move(stage.topLeft() + at.toPoint());
  pill_->show();
}

}  // namespace tw
