/*
 * Turns the stage's labels into pill widgets and leader lines, and the pointer on a pill into
 * hover and press calls to the stage. Labels come in through setLabels(), which matches pills by
 * id, restyles, creates or deletes them, then refreshes the lines and the mask that decides where
 * the layer takes clicks. A press goes from the pill to the coordinator, and follower() settles
 * which of the two tracks it to the release. Nodes and the bridge are held weakly, so handlers
 * lock them when an event needs them.
 */
#include "App/Map/Chrome/VizNamePills.hpp"

#include <QEnterEvent>
#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <utility>

#include "App/Stage/VizStageBridge.hpp"
#include "App/Stage/VizStageCoordinator.hpp"
#include "App/Tree/VizModel.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"

namespace tw {
namespace {

// Paints the layer's leader lines; never takes the pointer.
class LeaderCanvas final : public QWidget {
 public:
  explicit LeaderCanvas(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
  }

  void setLeaders(std::vector<VizLabelsLayer::Leader> leaders) {
    leaders_ = std::move(leaders);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (leaders_.empty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const VizLabelsLayer::Leader& leader : leaders_) {
      if (leader.opacity <= 0 || leader.width <= 0) continue;
      painter.setPen(QPen(vizWhite(leader.opacity), leader.width, Qt::SolidLine, Qt::RoundCap));
      painter.drawLine(leader.from, leader.to);
    }
  }

 private:
  std::vector<VizLabelsLayer::Leader> leaders_;
};

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

// Pills and leaders both use this, so they fade together: alpha 0.8 dimmed by 0.5 gives 0.4.
double vizLabelOpacity(const VizLabel& label) {
  return static_cast<double>(label.alpha) * (label.dim ? static_cast<double>(label.dimMultiplier) : 1.0);
}

// ---- Pill ---------------------------------------------------------------------------------------

VizLabelPill::VizLabelPill(VizLabel label, std::weak_ptr<VizStageBridge> bridge, QWidget* parent)
    : QWidget(parent), bridge_(std::move(bridge)) {
  setAttribute(Qt::WA_NoSystemBackground, true);
  setLabel(std::move(label));
}

// The label holds its node weakly, so this can turn false between two setLabels() calls; the press
// and hover handlers lock the node anew.
bool VizLabelPill::live() const { return !label_.node.expired(); }

// Leaves pressing_ alone, so a drag survives the label moving under it.
void VizLabelPill::setLabel(VizLabel label) {
  label_ = std::move(label);
  const VizNodePtr node = label_.node.lock();
  setToolTip(node ? text(VizModel::displayName(*node, true)) : text(label_.text));
  setAttribute(Qt::WA_TransparentForMouseEvents, !node);
  place();
  update();
}

// The wider line sets the width and both lines add to the height, rounded up so no text is cut: a
// lone title 50.2 wide gives 50.2 + 18 = 68.2, so 69. paintEvent() uses the same fonts and top
// padding; keep the two in step.
QSize VizLabelPill::sizeHint() const {
  const QFontMetricsF title(vizFont(*this, kTitlePoints, QFont::DemiBold));
  double width = title.horizontalAdvance(text(label_.text));
  double height = title.height();
  if (!label_.sub.empty()) {
    const QFontMetricsF sub(vizFont(*this, kSubPoints, QFont::Medium));
    width = std::max(width, sub.horizontalAdvance(text(label_.sub)));
    height += sub.height();
  }
  return QSize(static_cast<int>(std::ceil(width + 2 * kPadX)), static_cast<int>(std::ceil(height + kPadTop + kPadBottom)));
}

void VizLabelPill::place() {
  const QSize size = sizeHint();
  // pos is the centre: at x 100 a pill 69 wide starts at 65.5, which rounds to 66.
  const QPointF topLeft = label_.pos - QPointF(size.width() / 2.0, size.height() / 2.0);
  setGeometry(QRect(QPoint(static_cast<int>(std::lround(topLeft.x())), static_cast<int>(std::lround(topLeft.y()))), size));
}

void VizLabelPill::paintEvent(QPaintEvent*) {
  const double opacity = std::clamp(vizLabelOpacity(label_), 0.0, 1.0);
  if (opacity <= 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setOpacity(opacity);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(vizWhite(label_.bordered ? 0.35 : 0.08), 1));
  painter.setBrush(QColor::fromRgbF(8 / 255.0f, 10 / 255.0f, 16 / 255.0f, label_.opaque ? 1.0f : 0.8f));
  painter.drawRoundedRect(box, kRadius, kRadius);

  const QFont titleFont = vizFont(*this, kTitlePoints, QFont::DemiBold);
  const QFontMetricsF title(titleFont);
  double y = kPadTop;
  painter.setFont(titleFont);
  painter.setPen(vizWhite(1));
  painter.drawText(QRectF(0, y, width(), title.height()), Qt::AlignCenter, text(label_.text));
  y += title.height();
  if (!label_.sub.empty()) {
    const QFont subFont = vizFont(*this, kSubPoints, QFont::Medium);
    painter.setFont(subFont);
    painter.setPen(vizWhite(kSubOpacity));
    painter.drawText(QRectF(0, y, width(), QFontMetricsF(subFont).height()), Qt::AlignCenter, text(label_.sub));
  }
}

void VizLabelPill::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  const std::shared_ptr<VizStageBridge> bridge = bridge_.lock();
  if (const VizNodePtr node = label_.node.lock(); node && bridge) bridge->setLedgerHover(node, true);
}

void VizLabelPill::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  const std::shared_ptr<VizStageBridge> bridge = bridge_.lock();
  if (const VizNodePtr node = label_.node.lock(); node && bridge) bridge->setLedgerHover(node, false);
}

QPointF VizLabelPill::stagePoint(const QMouseEvent& event) const {
  // The layer covers the stage, so its points are stage points.
  const QWidget* layer = parentWidget();
  return layer ? mapTo(layer, event.position()) : event.position();
}

VizStageCoordinator* VizLabelPill::follower() const {
  // A press the stage took at the start stays the stage's to the end, even if labelPressOwned()
  // has since turned false. The test below covers a stage that owns the press only by now.
  if (pressOwnedByStage_) return nullptr;
  const std::shared_ptr<VizStageBridge> bridge = bridge_.lock();
  VizStageCoordinator* stage = bridge ? bridge->coordinator() : nullptr;
  return stage && !stage->labelPressOwned() ? stage : nullptr;
}

void VizLabelPill::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  // The rounded rectangle is the hit shape.
  QPainterPath shape;
  // An ignored press goes on to the parent. With radius 9 the point (1, 1) is outside, as it lies
  // about 11.3 from the corner's centre at (9, 9).
  shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  if (!shape.contains(event->position())) {
    event->ignore();
    return;
  }
  // Accepted before the node is checked, so a press on a pill whose node has just gone is not
  // passed on.
  event->accept();
  if (pressing_) return;
  const VizNodePtr node = label_.node.lock();
  if (!node) return;
  pressing_ = true;
  pressOwnedByStage_ = false;
  const std::shared_ptr<VizStageBridge> bridge = bridge_.lock();
  if (VizStageCoordinator* stage = bridge ? bridge->coordinator() : nullptr) {
    stage->labelPointerDown(node, stagePoint(*event));
    // The stage's own monitor then sees the release too: handing it on as
    // well would end the press twice, and the second end is a click on the
    // map under the pointer.
    pressOwnedByStage_ = stage->labelPressOwned();
  }
}

void VizLabelPill::mouseMoveEvent(QMouseEvent* event) {
  if (!pressing_) return;
  if (VizStageCoordinator* stage = follower()) stage->pointerDragged(stagePoint(*event));
}

void VizLabelPill::mouseReleaseEvent(QMouseEvent* event) {
  if (!pressing_ || event->button() != Qt::LeftButton) return;
  pressing_ = false;
  // Asked before the flag is cleared: afterwards, a press that the stage's monitor has already
  // ended could pass for the pill's own, and its release would be sent a second time.
  VizStageCoordinator* stage = follower();
  pressOwnedByStage_ = false;
  if (stage) stage->pointerUp(stagePoint(*event));
}

// ---- Layer ---------------------------------------------------------------------------------------

VizLabelsLayer::VizLabelsLayer(std::weak_ptr<VizStageBridge> bridge, QWidget* parent)
    : QWidget(parent), bridge_(std::move(bridge)) {
  setAttribute(Qt::WA_NoSystemBackground, true);
  syncCanvas();
  syncMask();
}

// The canvas is a child of the layer's parent, not of the layer, so it is deleted here. If the
// parent has already deleted it, the QPointer is null and nothing happens.
VizLabelsLayer::~VizLabelsLayer() { delete canvas_.data(); }

// The bridge must not be null. The present labels are set at once and the signal brings the later
// ones; the connection ends with the layer.
VizLabelsLayer* VizLabelsLayer::overlay(const std::shared_ptr<VizStageBridge>& bridge, QWidget* parent) {
  auto* layer = new VizLabelsLayer(bridge, parent);
  VizFrameBridge& frame = bridge->frame();
  layer->setLabels(frame.labels());
  QObject::connect(&frame, &VizFrameBridge::labelsChanged, layer,
                   [layer, frame = QPointer<VizFrameBridge>(&frame)] {
                     if (frame) layer->setLabels(frame->labels());
                   });
  return layer;
}

std::vector<VizLabelsLayer::Leader> VizLabelsLayer::leaders(const std::vector<VizLabel>& labels) {
  std::vector<Leader> result;
  for (const VizLabel& label : labels) {
    if (!label.anchor) continue;
    result.push_back(Leader{*label.anchor, label.pos,
                            vizLabelOpacity(label) * static_cast<double>(label.leaderOpacity), label.leaderWidth});
  }
  return result;
}

VizLabelPill* VizLabelsLayer::pill(int64_t id) const {
  const auto found = pills_.find(id);
  return found == pills_.end() ? nullptr : found->second;
}

// Pills still in use move from pills_ to next, so what stays behind has lost its label: with pills
// 1 and 2 and labels 2 and 3, pill 2 is kept, 3 is made and 1 is deleted. Of labels sharing an id,
// the first gets the pill.
void VizLabelsLayer::setLabels(std::vector<VizLabel> labels) {
  labels_ = std::move(labels);
  std::map<int64_t, VizLabelPill*> next;
  for (const VizLabel& label : labels_) {
    if (next.count(label.id)) continue;
    VizLabelPill* view = nullptr;
    if (auto found = pills_.find(label.id); found != pills_.end()) {
      view = found->second;
      pills_.erase(found);
      view->setLabel(label);
    } else {
      view = new VizLabelPill(label, bridge_, this);
      // A child added to a visible parent stays hidden until it is shown.
      view->show();
    }
    view->raise();  // drawing order follows the labels
    next.emplace(label.id, view);
  }
  // A pill that goes during a press: the stage's own monitor ends the press.
  for (auto& [id, view] : pills_) delete view;
  pills_ = std::move(next);
  if (auto* canvas = static_cast<LeaderCanvas*>(canvas_.data())) canvas->setLeaders(leaders(labels_));
  // Comes after pills_ is replaced, since the mask is built from the geometry of the pills in it.
  syncMask();
}

void VizLabelsLayer::syncMask() {
  QRegion region;
  for (const auto& [id, view] : pills_) {
    // Adds whole rectangles; the rounded corners are left to mousePressEvent().
    if (view->live()) region += view->geometry();
  }
  // An empty mask means none at all, so a layer without live pills lets
  // every click through instead.
  setAttribute(Qt::WA_TransparentForMouseEvents, region.isEmpty());
  if (region.isEmpty()) {
    clearMask();
  } else {
    setMask(region);
  }
}

void VizLabelsLayer::syncCanvas() {
  QWidget* host = parentWidget();
  if (!host) {
    delete canvas_.data();
    return;
  }
  if (!canvas_) {
    canvas_ = new LeaderCanvas(host);
    // setLabels() skips the lines while there is no canvas, so a new one has to be given them
    // here.
    static_cast<LeaderCanvas*>(canvas_.data())->setLeaders(leaders(labels_));
  } else if (canvas_->parentWidget() != host) {
    canvas_->setParent(host);
  }
  // Leaders are in the layer's points, so both widgets need the same geometry. This and the next
  // two steps follow setParent(), which hides a widget, and stackUnder() works only between
  // siblings.
  canvas_->setGeometry(geometry());
  canvas_->setVisible(!isHidden());
  canvas_->stackUnder(this);
}

// Qt does not move, hide or restack a sibling along with the layer, so each such event copies the
// layer's state to the canvas. Those changes send their events to the canvas, not to the layer, so
// this does not loop.
bool VizLabelsLayer::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
    case QEvent::ZOrderChange:
      syncCanvas();
      break;
    default:
      break;
  }
  return handled;
}

}  // namespace tw
