/*
 * Shows a trash can with an optional caption about the bytes moved, opens the Trash on a click and
 * takes drops of ledger rows. Signals from the bridge and the watcher, hovering and drags lead to
 * relook(), which fades between the empty and full can and grows it while targeted. The can's
 * rectangle is published as the bridge's trashFrame, in the space widget's coordinates, and kept
 * current by event() and by a filter on the ancestors. Height, painting and that frame share the
 * layout made by caption(). A row widget at the end pairs the chip with the long-click switch.
 */
#include "App/Map/Trash/VizTrashChip.hpp"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QFontMetricsF>
#include <QIcon>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QResizeEvent>
#include <QSizePolicy>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "App/Map/Chrome/VizDeleteSwitch.hpp"
#include "App/Map/Trash/VizTrashWatcher.hpp"
#include "App/Platform/FinderGetInfo.hpp"
#include "App/Stage/VizDeleteGesture.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Stage/VizStageCoordinator.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"
#include "Platform/Preferences.hpp"
#include "TarnwickCore/Present/RankedRows.hpp"

namespace tw {
namespace {

const QColor kLavender = QColor::fromRgbF(0.79f, 0.75f, 1.0f);
constexpr int kHalo = 176;
constexpr int kCaptionGap = 10;
// Room around the padded can for the halo and the growth while targeted,
// which a widget cannot draw outside its own bounds.
constexpr int kOverhang = (kHalo - VizTrashChip::kCan) / 2 - VizTrashChip::kPadX + 8;

// The desktop theme's can when it has one, else our own drawing of it.
void drawCan(QPainter& painter, const QRectF& box, bool full) {
  const QString name = full ? QStringLiteral("user-trash-full") : QStringLiteral("user-trash");
  if (QIcon::hasThemeIcon(name)) {
    const QIcon icon = QIcon::fromTheme(name);
    icon.paint(&painter, box.toAlignedRect());
    return;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The drawing uses a 24 x 24 grid scaled by the box's width, so the box is expected to be
  // square: in a 48 px box u is 2 and at(12, 6.4) lies 24 px right of and 12.8 px below its
  // corner. Papers, body and rim are painted in that order so that the rim covers the papers'
  // lower ends.
  const double u = box.width() / 24.0;
  auto at = [&](double x, double y) { return QPointF(box.left() + x * u, box.top() + y * u); };
  if (full) {
    // Crumpled papers above the rim.
    painter.setPen(QPen(QColor(120, 120, 130), 0.4 * u));
    painter.setBrush(QColor(236, 236, 240));
    painter.drawEllipse(QRectF(at(6.2, 2.6), at(12.6, 7.6)));
    painter.setBrush(QColor(214, 216, 226));
    painter.drawEllipse(QRectF(at(10.6, 2.0), at(17.4, 7.4)));
    painter.setBrush(QColor(244, 240, 226));
    painter.drawEllipse(QRectF(at(8.6, 3.6), at(14.0, 7.8)));
  }
  // The body: a tapered bin with ribs.
  QPainterPath body;
  body.moveTo(at(5.2, 7.4));
  body.lineTo(at(18.8, 7.4));
  body.lineTo(at(17.4, 21.6));
  body.quadTo(at(17.2, 22.4), at(16.4, 22.4));
  body.lineTo(at(7.6, 22.4));
  body.quadTo(at(6.8, 22.4), at(6.6, 21.6));
  body.closeSubpath();
  QLinearGradient metal(at(5, 0), at(19, 0));
  metal.setColorAt(0, QColor(150, 154, 166));
  metal.setColorAt(0.45, QColor(222, 225, 234));
  metal.setColorAt(1, QColor(128, 132, 146));
  painter.setPen(QPen(QColor(70, 72, 84), 0.35 * u));
  painter.setBrush(metal);
  painter.drawPath(body);
  painter.setPen(QPen(QColor(96, 100, 114, 170), 0.45 * u, Qt::SolidLine, Qt::RoundCap));
  for (double x : {9.0, 12.0, 15.0}) painter.drawLine(at(x, 9.4), at(x + (x - 12) * 0.04, 20.6));
  // The rim.
  QLinearGradient rim(at(0, 6.4), at(0, 8.2));
  rim.setColorAt(0, QColor(236, 238, 244));
  rim.setColorAt(1, QColor(150, 154, 168));
  painter.setPen(QPen(QColor(70, 72, 84), 0.35 * u));
  painter.setBrush(rim);
  painter.drawRoundedRect(QRectF(at(4.4, 6.4), at(19.6, 8.3)), 0.9 * u, 0.9 * u);
  painter.restore();
}

}  // namespace

VizTrashChip::VizTrashChip(VizStageBridge& bridge, QWidget* space, QWidget* parent)
    : VizTrashChip(bridge, space, Options{}, parent) {}

VizTrashChip::VizTrashChip(VizStageBridge& bridge, QWidget* space, Options options, QWidget* parent)
    : QWidget(parent), bridge_(&bridge), space_(space), options_(std::move(options)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_Hover);
  setAcceptDrops(true);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setToolTip(QStringLiteral("Trash"));
  watcher_ = options_.trashFiles.empty() ? new VizTrashWatcher(this) : new VizTrashWatcher(options_.trashFiles, this);
  // Starts at the final value, so a Trash that already holds something shows full at once instead
  // of fading in. The watcher must exist by now, as full() asks it.
  fullness_ = full() ? 1 : 0;

  fullFade_ = new QVariantAnimation(this);
  fullFade_->setDuration(700);
  fullFade_->setEasingCurve(QEasingCurve::InOutQuad);
  connect(fullFade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    fullness_ = value.toDouble();
    update();
  });
  grow_ = new QVariantAnimation(this);
  grow_->setDuration(120);
  grow_->setEasingCurve(QEasingCurve::OutCubic);
  connect(grow_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    scale_ = value.toDouble();
    update();
  });

  connect(watcher_, &VizTrashWatcher::isEmptyChanged, this, &VizTrashChip::relook);
  connect(bridge_, &VizStageBridge::trashInboundChanged, this, &VizTrashChip::relook);
  connect(bridge_, &VizStageBridge::dragOverTrashChanged, this, &VizTrashChip::relook);
  connect(bridge_, &VizStageBridge::trashedBytesChanged, this, [this] {
    updateGeometry();
    update();
  });
}

VizTrashChip::~VizTrashChip() {
  // The stage must not aim at a can that is gone.
  if (bridge_) bridge_->trashFrame = QRectF();
}

// While something is on its way the can is drawn empty even if the Trash has contents; it fills
// once trashInbound() turns false and relook() runs.
bool VizTrashChip::full() const { return !watcher_->isEmpty() && !(bridge_ && bridge_->trashInbound()); }

bool VizTrashChip::lit() const { return hovering_ || targeted(); }

bool VizTrashChip::targeted() const { return dropTargeted_ || (bridge_ && bridge_->dragOverTrash()); }

int64_t VizTrashChip::trashedBytes() const { return bridge_ ? bridge_->trashedBytes() : 0; }

// Width the caption adds beside the can, gap included, or 0 when there is none. The fonts and both
// strings must match those in caption(), which compares its width with sizeHint() to decide
// whether the texts fit beside the can.
int VizTrashChip::captionWidth() const {
  if (trashedBytes() < 1) return 0;
  const QFontMetricsF head(vizFont(*this, 12, QFont::DemiBold));
  const QFontMetricsF note(vizFont(*this, 10.5, QFont::Normal));
  const QString top = QString::fromStdString(RankedRows::formatBytes(trashedBytes())) +
                      QStringLiteral(" moved to Trash");
  const double width =
      std::max(head.horizontalAdvance(top), note.horizontalAdvance(QStringLiteral("empty the Trash to reclaim the space")));
  return static_cast<int>(std::ceil(width)) + kCaptionGap;
}

int VizTrashChip::plainHeight() { return 2 * kOverhang + kPadTop + kCan; }

int VizTrashChip::plainWidth() { return 2 * (kOverhang + kPadX) + kCan; }

// Lays out the texts for a chip of the given width; canRect(), heightForWidth() and paintEvent()
// ask for it anew instead of reading a stored result. An empty head means there is no caption. The
// lift is how far the can moves down to make room for texts above it.
VizTrashChip::Caption VizTrashChip::caption(int width) const {
  Caption out;
  if (trashedBytes() < 1) return out;
  out.head = QString::fromStdString(RankedRows::formatBytes(trashedBytes())) + QStringLiteral(" moved to Trash");
  out.note = QStringLiteral("empty the Trash to reclaim the space");
  const QFontMetricsF head(vizFont(*this, 12, QFont::DemiBold));
  const QFontMetricsF note(vizFont(*this, 10.5, QFont::Normal));
  const double canRight = width - kOverhang - kPadX;
  if (width >= sizeHint().width()) {
    // Beside the can, centred on it.
    const double right = canRight - kCan - kCaptionGap;
    const double headHeight = head.height();
    const double noteHeight = note.height();
    const double top = kOverhang + kPadTop + kCan / 2.0 - (headHeight + 1 + noteHeight) / 2;
    const double wide = std::max(head.horizontalAdvance(out.head), note.horizontalAdvance(out.note));
    out.headBox = QRectF(right - wide, top, wide, headHeight);
    out.noteBox = QRectF(right - wide, top + headHeight + 1, wide, noteHeight);
    return out;
  }
  // Too narrow for that: above the can, flush with its right edge, each
  // text wrapped at its words to the chip's width.
  out.flags = Qt::AlignRight | Qt::AlignTop | Qt::TextWordWrap;
  // At least 1, so a chip narrower than its margins still gives the wrapping a positive width.
  const double room = std::max(canRight - kOverhang, 1.0);
  const QRectF headBox = head.boundingRect(QRectF(0, 0, room, 1e6), out.flags, out.head);
  const QRectF noteBox = note.boundingRect(QRectF(0, 0, room, 1e6), out.flags, out.note);
  out.headBox = QRectF(canRight - room, kOverhang, room, std::ceil(headBox.height()));
  out.noteBox = QRectF(canRight - room, out.headBox.bottom() + 1, room, std::ceil(noteBox.height()));
  // The overhang is taken off because canRect() adds it itself. Texts 30 and 26 px high give 30 +
  // 1 + 26 + 10 = 67: the can goes down by 67 and heightForWidth() grows by the same amount.
  out.lift = static_cast<int>(std::ceil(out.noteBox.bottom())) + kCaptionGap - kOverhang;
  return out;
}

// Anchored to the right edge, so spare width opens on the left. The growth while targeted is left
// out, as it exists only in the painter's transform; the frame given to the stage therefore stays
// steady during it.
QRect VizTrashChip::canRect() const {
  // Below a caption above it, the can keeps its place in a chip of its
  // own height.
  return QRect(width() - kOverhang - kPadX - kCan, kOverhang + kPadTop + caption(width()).lift, kCan, kCan);
}

QRect VizTrashChip::captionRect() const {
  const Caption shown = caption(width());
  if (shown.head.isEmpty()) return {};
  // Where the texts' ink may go: the boxes, right-aligned.
  const QFontMetricsF head(vizFont(*this, 12, QFont::DemiBold));
  const QFontMetricsF note(vizFont(*this, 10.5, QFont::Normal));
  const QRectF headInk = head.boundingRect(shown.headBox, shown.flags, shown.head);
  const QRectF noteInk = note.boundingRect(shown.noteBox, shown.flags, shown.note);
  return headInk.united(noteInk).toAlignedRect();
}

QSize VizTrashChip::sizeHint() const { return QSize(captionWidth() + plainWidth(), plainHeight()); }

QSize VizTrashChip::minimumSizeHint() const { return QSize(plainWidth(), plainHeight()); }

bool VizTrashChip::hasHeightForWidth() const { return true; }

int VizTrashChip::heightForWidth(int width) const { return plainHeight() + caption(width).lift; }

void VizTrashChip::relook() {
  const double wantFull = full() ? 1 : 0;
  // A fade already running to this target is left alone, since restarting would stretch it. A turn
  // midway starts from the value on screen: at 0.4 on the way to 1, a can that should now be empty
  // fades from 0.4 to 0 without a jump.
  if (wantFull != fullFade_->endValue().toDouble() || fullFade_->state() != QAbstractAnimation::Running) {
    if (wantFull != fullness_) {
      fullFade_->stop();
      fullFade_->setStartValue(fullness_);
      fullFade_->setEndValue(wantFull);
      fullFade_->start();
    }
  }
  const double wantScale = targeted() ? kTargetScale : 1.0;
  if (wantScale != scale_ && grow_->endValue().toDouble() != wantScale) {
    grow_->stop();
    grow_->setStartValue(scale_);
    grow_->setEndValue(wantScale);
    grow_->start();
  }
  // Hovering changes the halo without starting either animation, so the repaint has to be asked
  // for here.
  update();
}

void VizTrashChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF can = canRect();

  // Drawn before the transform below, so the caption keeps its size while the can grows.
  if (const Caption shown = caption(width()); !shown.head.isEmpty()) {
    painter.setFont(vizFont(*this, 12, QFont::DemiBold));
    painter.setPen(kLavender);
    painter.drawText(shown.headBox, shown.flags, shown.head);
    painter.setFont(vizFont(*this, 10.5, QFont::Normal));
    QColor dim = kLavender;
    dim.setAlphaF(0.72f);
    painter.setPen(dim);
    painter.drawText(shown.noteBox, shown.flags, shown.note);
  }

  // Moves the can's centre to the origin for the scaling and back again, so the can grows about
  // its middle instead of drifting away from the widget's corner.
  painter.translate(can.center());
  painter.scale(scale_, scale_);
  painter.translate(-can.center());
  if (lit()) {
    // The halo: the can's glow in lavender.
    QRadialGradient glow(can.center(), kHalo / 2.0);
    QColor inner = kLavender;
    inner.setAlphaF(0.55f * 0.8f);
    QColor outer = kLavender;
    outer.setAlphaF(0);
    glow.setColorAt(0, inner);
    glow.setColorAt(0.55, inner);
    glow.setColorAt(1, outer);
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(can.center(), kHalo / 2.0, kHalo / 2.0);
  }
  // The empty can stays opaque beneath and the full one is laid over it at fullness_; fading both
  // would let the background show through halfway.
  drawCan(painter, can, false);
  if (fullness_ > 0) {
    painter.setOpacity(fullness_);
    drawCan(painter, can, true);
    painter.setOpacity(1);
  }
}

// An ancestor that moves carries the chip along without the chip getting an event of its own, so
// each one up to and including the space is filtered. If the space is not above the chip, the walk
// ends at the topmost parent. Removing first keeps one filter per ancestor however often this
// runs.
void VizTrashChip::watchAncestors() {
  for (QWidget* above = parentWidget(); above; above = above->parentWidget()) {
    above->removeEventFilter(this);
    above->installEventFilter(this);
    if (above == space_) break;
  }
}

// Publishes the can's place in the space's coordinates, or an empty rectangle when the chip is
// hidden or outside the space. A chip at (500, 300) in the space with its can at (40, 30) gives
// (540, 330).
void VizTrashChip::reportFrame() {
  if (!bridge_) return;
  // Only a space that holds the chip can measure it.
  if (!space_ || !isVisible() || !space_->isAncestorOf(this)) {
    bridge_->trashFrame = QRectF();
    return;
  }
  const QRect can = canRect();
  bridge_->trashFrame = QRectF(QPointF(mapTo(space_.data(), can.topLeft())), QSizeF(can.size()));
}

bool VizTrashChip::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::ParentChange:
      watchAncestors();
      break;
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::LayoutRequest: {
      const bool handled = QWidget::event(event);
      // ParentChange tells the chip about its own parent alone, so the ancestors are gone through
      // again here in case one higher up was given another parent.
      watchAncestors();
      reportFrame();
      return handled;
    }
    case QEvent::Hide:
      if (bridge_) bridge_->trashFrame = QRectF();
      break;
    case QEvent::HoverEnter:
      hovering_ = true;
      relook();
      break;
    case QEvent::HoverLeave:
      hovering_ = false;
      relook();
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

bool VizTrashChip::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show) {
    reportFrame();
  }
  return QWidget::eventFilter(watched, event);
}

void VizTrashChip::open() {
  if (options_.openTrash) {
    options_.openTrash();
  } else {
    vizOpenSystemTrash();
  }
}

void VizTrashChip::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    open();
    event->accept();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void VizTrashChip::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.addAction(QStringLiteral("Open"), this, &VizTrashChip::open);
  menu.exec(event->globalPos());
}

void VizTrashChip::dragEnterEvent(QDragEnterEvent* event) {
  const QMimeData* data = event->mimeData();
  // Without URLs or text the event stays unaccepted and the can does not light up. The payload is
  // not examined beyond that; acceptLedgerDrop() decides whether the drop counts.
  if (!data || !(data->hasUrls() || data->hasText())) return;
  dropTargeted_ = true;
  relook();
  event->acceptProposedAction();
}

void VizTrashChip::dragLeaveEvent(QDragLeaveEvent*) {
  dropTargeted_ = false;
  relook();
}

// Takes the node that a ledger row's drag left on the bridge. A node that is gone by now, or was
// never set, makes this return false. The reference is cleared before the deletion so that one
// drag is not acted on twice.
bool VizTrashChip::acceptLedgerDrop() {
  if (!bridge_) return false;
  const VizNodePtr node = bridge_->draggedLedgerNode.lock();
  if (!node) return false;
  bridge_->draggedLedgerNode.reset();
  if (VizStageCoordinator* stage = bridge_->coordinator()) stage->deleteAnimated(node);
  if (options_.preferences) {
    VizDeleteGesture::used(*options_.preferences);
  } else {
    VizDeleteGesture::used();
  }
  return true;
}

void VizTrashChip::dropEvent(QDropEvent* event) {
  // Qt sends no leave event after a drop, so the mark has to be cleared here too, or the can would
  // stay lit and enlarged.
  dropTargeted_ = false;
  relook();
  // The items say nothing; a ledger row's drag names its node on the bridge.
  if (acceptLedgerDrop()) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

namespace {

// The switch and the chip, side by side while the row holds both at their
// natural widths, else the switch above the chip.
class TrashChipRow final : public QWidget {
 public:
  TrashChipRow(VizStageBridge& bridge, QWidget* space) {
    setAttribute(Qt::WA_TranslucentBackground);
    toggle_ = new VizLongClickDeleteSwitch(this);
    chip_ = new VizTrashChip(bridge, space, this);
    // As high as its width needs: a fixed policy would hold it to the
    // height of its one-line hint.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The caption comes and goes with what was moved to the Trash.
    connect(&bridge, &VizStageBridge::trashedBytesChanged, this, [this] {
      // The hints can change while the row's own size stays the same, in which case no resize
      // event comes, so the children are also placed directly.
      updateGeometry();
      place();
    });
  }

  QSize sizeHint() const override {
    const QSize chip = chip_->sizeHint();
    return {toggle_->sizeHint().width() + chip.width(), chip.height()};
  }
  QSize minimumSizeHint() const override {
    return {std::max(toggle_->sizeHint().width(), chip_->minimumSizeHint().width()), chip_->minimumSizeHint().height()};
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(width).height; }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }

 private:
  struct Arrangement {
    QRect toggle;
    QRect chip;
    int height = 0;
  };

  // Serves both the height promised to the layout and the actual placing, so the two agree. With a
  // 150 x 20 switch and a chip hint of 400, a row of 600 is one line, with the chip at x 200 and
  // the switch at x 50; a row of 300 stacks them, with the chip at y 28.
  Arrangement arrange(int width) const {
    Arrangement out;
    const QSize toggle = toggle_->sizeHint();
    const int chipHint = chip_->sizeHint().width();
    if (toggle.width() + chipHint <= width) {
      // One line: the chip at the right, the switch left of it, 12 pt
      // above the row's foot.
      const int chipHeight = chip_->heightForWidth(chipHint);
      out.chip = QRect(width - chipHint, 0, chipHint, chipHeight);
      out.toggle = QRect(out.chip.left() - toggle.width(), chipHeight - kToggleFoot - toggle.height(), toggle.width(),
                         toggle.height());
      out.height = chipHeight;
      return out;
    }
    // The hint is the minimum plus the caption's width, so the bounds are in the order std::clamp
    // requires. A chip held below its hint wraps its caption above the can.
    const int chipWidth = std::clamp(width, chip_->minimumSizeHint().width(), chipHint);
    out.toggle = QRect(width - toggle.width(), 0, toggle.width(), toggle.height());
    out.chip = QRect(width - chipWidth, toggle.height() + kLineGap, chipWidth, chip_->heightForWidth(chipWidth));
    out.height = out.chip.bottom() + 1;
    return out;
  }

  void place() {
    const Arrangement shown = arrange(width());
    toggle_->setGeometry(shown.toggle);
    chip_->setGeometry(shown.chip);
  }

  static constexpr int kToggleFoot = 12;
  static constexpr int kLineGap = 8;

  VizLongClickDeleteSwitch* toggle_ = nullptr;
  VizTrashChip* chip_ = nullptr;
};

}  // namespace

// The row is returned without a parent, so the caller has to give it one or delete it.
QWidget* vizTrashChipRow(VizStageBridge& bridge, QWidget* space) { return new TrashChipRow(bridge, space); }

}  // namespace tw
