/*
 * Draws a row of scene segments, each a label and a chevron, with a capsule that slides to the
 * chosen scene, and opens a popover of option rows for a scene. The chosen scene lives outside,
 * behind the get and set binding; syncScene() compares it with the scene last shown, both after a
 * click and at the start of a paint, and starts the slide. The popover's rows read and write the
 * switcher's one options object, which stores and pushes the values. setMenuScene() is where
 * popovers are created, and it also replaces or closes them; a popover that hides by itself
 * reports back through dismissed.
 */
#include "App/Map/Chrome/VizSceneSwitcher.hpp"

#include <QFontMetrics>
#include <QHideEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRegion>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

#include "App/Platform/ReduceMotion.hpp"
#include "App/Tree/VizPalette.hpp"
#include "App/Widgets/VizOptionControls.hpp"
#include "App/Widgets/VizHoverFade.hpp"
#include "App/Widgets/VizSymbols.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"
#include "Platform/Preferences.hpp"

namespace tw {

namespace {

// The order here is the order on screen, and the index into this array is also the index into
// segments_.
constexpr std::array<VizSceneID, 3> kScenes{VizSceneID::sandburst, VizSceneID::treemap, VizSceneID::radial};
constexpr int kRowPadding = 2;
constexpr int kSegmentSpacing = 2;
constexpr double kChevronPoints = 7.5;

QColor rgb(VizRGB c) { return QColor::fromRgbF(c.r, c.g, c.b); }

QColor labelColour(bool selected) {
  return selected ? rgb(VizAccent::ink) : QColor::fromRgbF(0.6f, 0.63f, 0.71f);
}

QFont labelFont(QFont font) {
  font.setPixelSize(11);
  font.setWeight(QFont::DemiBold);
  return font;
}

size_t indexOf(VizSceneID scene) {
  for (size_t i = 0; i < kScenes.size(); ++i) {
    if (kScenes[i] == scene) return i;
  }
  // A scene that is not in kScenes gets the first segment, so callers can index segments_ without
  // a check.
  return 0;
}

void paintCapsule(QPainter& painter, const QRectF& rect, const QColor& fill) {
  const double radius = rect.height() / 2;
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(rect, radius, radius);
}

}  // namespace

// ---- Popover ----------------------------------------------------------------------------

VizSceneOptionsPopover::VizSceneOptionsPopover(VizSceneID scene, VizSceneOptions& options, QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      scene_(scene),
      options_(options) {
  setObjectName(QStringLiteral("VizSceneOptionsPopover"));
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedWidth(kWidth);
  QPalette dark = palette();
  dark.setColor(QPalette::Window, QColor::fromRgbF(0.11f, 0.11f, 0.17f));
  dark.setColor(QPalette::WindowText, QColor(230, 230, 238));
  dark.setColor(QPalette::Text, QColor(230, 230, 238));
  setPalette(dark);

  auto* stack = new QVBoxLayout(this);
  // The extra top margin keeps the rows below the band in which the arrow is drawn.
  stack->setContentsMargins(14, 14 + kArrowHeight, 14, 14);
  stack->setSpacing(10);

  // The callbacks below capture o by reference, which binds them to the options object and not to
  // this local name. They stay valid after the constructor returns, as long as the options object
  // outlives the rows.
  VizSceneOptions& o = options_;
  // Pairs a getter with a setter for a slider. The sliders below pass a setter that does nothing,
  // so their values reach the store through the separate callback that calls the options setter.
  auto value = [](std::function<double()> get, std::function<void(double)> set) {
    return VizOptionValue{std::move(get), std::move(set)};
  };
  switch (scene) {
    case VizSceneID::sandburst: {
      // The sliders store the clamped value themselves; the actions push.
      add(vizOptionSlider("GRAIN", value([&o] { return o.grainSize(); }, [](double) {}), {0.88, 2}, {{0.1, 20}}, 2,
                          [&o](double v) { o.setGrain(v); }, this));
      // This toggle goes through this and not just o, because refresh() has to show or hide the
      // SPRAY row after the change.
      add(vizOptionToggle("TOUCH SAND", [&o] { return o.touchSand(); }, [this](bool on) {
        options_.setTouchSand(on);
        refresh();
      }, this));
      add(vizOptionSlider("SPRAY", value([&o] { return o.spray(); }, [](double) {}), {0, 0.3}, {{0, 20}}, 3,
                          [&o](double v) { o.setSpray(v); }, this));
      // Must directly follow the add() of the SPRAY row, as it takes whatever row was added last.
      spray_ = rows_.back();
      add(vizOptionSlider("RETURN", value([&o] { return o.dragReturn(); }, [](double) {}), {0.1, 2}, {{0.02, 30}}, 2,
                          [&o](double v) { o.setDragReturn(v); }, this));
      add(vizOptionSlider("GRIT", value([&o] { return o.shedSize(); }, [](double) {}), {0.5, 3}, {{0.05, 20}}, 2,
                          [&o](double v) { o.setShedSize(v); }, this));
      QStringList styles;
      for (const char* style : VizSceneOptions::kTrashStyles) styles << QString::fromLatin1(style);
      // The pill's position is what gets stored, so reordering kTrashStyles would change the
      // meaning of an index already saved.
      add(vizOptionPillRow("LONG CLICK DELETION EFFECT", styles, [&o] { return o.trashStyle(); },
                           [&o](int index) { o.setTrashStyle(index); }, this));
      break;
    }
    case VizSceneID::treemap:
      // The range matches the limits in pushStored(), 35 to 95; with a wider one, a value chosen
      // here would be pulled back the next time the switcher is shown. The orb size row keeps to 1
      // to 2.5 for the same reason.
      add(vizOptionSliderBare("TRANSPARENCY", value([&o] { return o.clearPct(); }, [](double) {}), {35, 95},
                              [&o](double v) { o.setClearPct(v); }, this));
      add(vizOptionSliderBare("REVEAL SPEED", value([&o] { return o.revealFrames(); }, [](double) {}), {1, 30},
                              [&o](double v) { o.setRevealFrames(v); }, this));
      add(vizOptionToggleInline("GLASS REFLECTIONS", [&o] { return o.liquidGlass(); },
                                [&o](bool on) { o.setLiquidGlass(on); }, this));
      break;
    case VizSceneID::radial:
      add(vizOptionToggle("SHRINKING CIRCLE", [&o] { return o.shrinkRing(); },
                          [&o](bool on) { o.setShrinkRing(on); }, this));
      add(vizOptionSlider("ORB SIZE", value([&o] { return o.orbScale(); }, [](double) {}), {1, 2.5}, {{1, 2.5}}, 2,
                          [&o](double v) { o.setOrbScale(v); }, this));
      break;
  }
  refresh();
}

void VizSceneOptionsPopover::add(VizOptionRow* row) {
  rows_.push_back(row);
  layout()->addWidget(row);
}

QWidget* VizSceneOptionsPopover::row(const QString& caption) const {
  for (VizOptionRow* row : rows_) {
    // isHidden() is true for a row that was hidden itself, not for one whose popover is yet to be
    // shown, so the lookup also works before show(). With touch sand off, asking for SPRAY gives
    // nullptr.
    if (row->objectName() == caption && !row->isHidden()) return row;
  }
  return nullptr;
}

QStringList VizSceneOptionsPopover::captions() const {
  QStringList captions;
  for (VizOptionRow* row : rows_) {
    if (!row->isHidden()) captions << row->objectName();
  }
  return captions;
}

// Reloads the rows first, then settles which are shown, and resizes last so that the height fits
// the rows that remain. A change of height leads to resizeEvent(), which renews the mask.
void VizSceneOptionsPopover::refresh() {
  for (VizOptionRow* row : rows_) row->refresh();
  // SPRAY is there only while touching the sand is on.
  if (spray_) spray_->setVisible(options_.touchSand());
  adjustSize();
}

void VizSceneOptionsPopover::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  // Sent on every hide, whether the user or the program caused it. setMenuScene() therefore
  // disconnects before it hides a popover itself.
  emit dismissed();
}

void VizSceneOptionsPopover::setArrowX(double x) {
  arrowX_ = x;
  reshape();
  update();
}

QPolygonF VizSceneOptionsPopover::arrow() const {
  // On the card's top edge, kept clear of its rounded corners.
  const double half = kArrowWidth / 2;
  // std::clamp needs its low bound not to exceed the high one, so the popover must be at least 20
  // + kArrowWidth wide. The 10 on either side is the corner radius used in outline().
  const double x = std::clamp(arrowX_, 10 + half, width() - 10 - half);
  // The base lies at kArrowHeight + 1.5, one unit below the card's top edge at kArrowHeight + 0.5.
  // This overlap lets outline() merge the two shapes without a seam.
  return QPolygonF({QPointF(x - half, kArrowHeight + 1.5), QPointF(x, 0.5), QPointF(x + half, kArrowHeight + 1.5)});
}

QPainterPath VizSceneOptionsPopover::outline() const {
  const QRectF card = QRectF(rect()).adjusted(0.5, kArrowHeight + 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(card, 10, 10);
  QPainterPath tip;
  tip.addPolygon(arrow());
  tip.closeSubpath();
  // Joining the shapes gives a single border around both; stroked one by one, the card's top line
  // would run across the foot of the arrow.
  return path.united(tip);
}

void VizSceneOptionsPopover::reshape() {
  // The band above the card belongs to the window only where the arrow
  // stands: without a compositor it would show as a dark strip.
  QRegion region(0, kArrowHeight, width(), height() - kArrowHeight);
  region += QRegion(arrow().toPolygon(), Qt::WindingFill);
  setMask(region);
}

void VizSceneOptionsPopover::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  // The mask is cut for one size. Without a new one, rows added by growth would be clipped away.
  reshape();
}

void VizSceneOptionsPopover::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(255, 255, 255, 26), 1));
  painter.setBrush(palette().color(QPalette::Window));
  painter.drawPath(outline());
}

// ---- Switcher ----------------------------------------------------------------------------

VizSceneSwitcher::VizSceneSwitcher(SceneBinding scene, std::shared_ptr<platform::Preferences> store,
                                   std::weak_ptr<VizStageBridge> bridge, QWidget* parent,
                                   VizFrameTimeline::Clock clock)
    : QWidget(parent),
      scene_(std::move(scene)),
      options_(store, std::move(bridge)),
      store_(std::move(store)),
      timeline_(new VizFrameTimeline(this, std::move(clock))),
      reduceMotion_([] { return ReduceMotion::current(); }) {
  // The options get a copy of store, and store_ then takes the pointer by move. Members are
  // initialised in the order they are declared, so options_ has to be declared ahead of store_ or
  // it would receive a null pointer.
  setObjectName(QStringLiteral("VizSceneSwitcher"));
  setAttribute(Qt::WA_TranslucentBackground);
  setCursor(Qt::PointingHandCursor);
  timeline_->setWanted(false);
  // Has to run before segmentRect() is used below, since it fills the rectangles that method
  // reads.
  measure();
  shownScene_ = scene_.get ? std::optional<VizSceneID>(scene_.get()) : std::nullopt;
  // Equal ends mean there is no slide, so the capsule stands in place at the first paint.
  if (shownScene_) slideFrom_ = slideTo_ = segmentRect(*shownScene_);
  // Changes made elsewhere (the tuning console) show in an open popover.
  storeObserver_ = store_->addObserver([self = QPointer<VizSceneSwitcher>(this)](const std::string&) {
    if (self && self->popover_) self->popover_->refresh();
  });
}

VizSceneSwitcher::~VizSceneSwitcher() {
  store_->removeObserver(storeObserver_);
  if (popover_) {
    disconnect(popover_, nullptr, this, nullptr);
    // The popover is a child and would be deleted anyway, but not before the members are
    // destroyed. Its rows refer to options_, so it goes while that still exists.
    delete popover_.data();
  }
}

QString VizSceneSwitcher::segmentText(VizSceneID scene) {
  switch (scene) {
    case VizSceneID::sandburst: return QStringLiteral("Sandburst");
    case VizSceneID::treemap: return QStringLiteral("Treemap");
    case VizSceneID::radial: return QStringLiteral("Planets");
  }
  return {};
}

// Lays the segments out from left to right. If the first label's text is 60 wide and the chevron
// side is 8, the label takes x 2 to 76 (60 + 14), its chevron 76 to 96 (8 + 12), and the next
// segment starts at 98 after the gap of 2. With a font height of 13 the row is max(25, 24) = 25
// high and the widget 29. The paddings 10, 4 and 3 are used again in paintEvent() and must change
// together with it.
void VizSceneSwitcher::measure() {
  const QFontMetrics metrics(labelFont(font()));
  const int chevronSide = static_cast<int>(std::ceil(VizSymbols::symbolSide(kChevronPoints)));
  const int height = std::max(metrics.height() + 12, chevronSide + 16);
  int x = kRowPadding;
  for (size_t i = 0; i < kScenes.size(); ++i) {
    const int labelWidth = metrics.horizontalAdvance(segmentText(kScenes[i])) + 10 + 4;
    segments_[i].label = QRect(x, kRowPadding, labelWidth, height);
    x += labelWidth;
    segments_[i].chevron = QRect(x, kRowPadding, chevronSide + 3 + 9, height);
    x += segments_[i].chevron.width() + (i + 1 < kScenes.size() ? kSegmentSpacing : 0);
  }
  size_ = QSize(x + kRowPadding, height + 2 * kRowPadding);
}

QSize VizSceneSwitcher::sizeHint() const { return size_; }

QRect VizSceneSwitcher::labelRect(VizSceneID scene) const { return segments_[indexOf(scene)].label; }

QRect VizSceneSwitcher::chevronRect(VizSceneID scene) const { return segments_[indexOf(scene)].chevron; }

void VizSceneSwitcher::clickLabel(VizSceneID scene) {
  // A click on the label of the current scene acts like its chevron. For another scene, the open
  // popover is closed before the switch.
  if (scene_.get && scene_.get() == scene) {
    toggleMenu(scene);
    return;
  }
  setMenuScene(std::nullopt);
  if (scene_.set) scene_.set(scene);
  // Reads the scene back through the binding, so the capsule moves only if the setter really
  // changed it.
  syncScene();
}

// Opens a scene's options without selecting that scene.
void VizSceneSwitcher::clickChevron(VizSceneID scene) { toggleMenu(scene); }

void VizSceneSwitcher::toggleMenu(VizSceneID scene) {
  setMenuScene(menuScene_ == scene ? std::nullopt : std::optional<VizSceneID>(scene));
}

// Brings the popover in line with the wanted scene: one for another scene is dropped, one for the
// same scene is kept, and a new one is made if none is left. Passing nullopt just closes.
void VizSceneSwitcher::setMenuScene(std::optional<VizSceneID> scene) {
  menuScene_ = scene;
  if (popover_ && (!scene || popover_->scene() != *scene)) {
    // Closed by us: its hiding is not a dismissal to answer.
    disconnect(popover_, nullptr, this, nullptr);
    popover_->hide();
    popover_->deleteLater();
    popover_ = nullptr;
  }
  if (scene && !popover_) {
    auto* popover = new VizSceneOptionsPopover(*scene, options_, this);
    popover_ = popover;
    connect(popover, &VizSceneOptionsPopover::dismissed, this, [this, popover] {
      // A signal from a popover that has since been replaced must not clear the state of its
      // successor.
      if (popover_ != popover) return;
      menuScene_ = std::nullopt;
      popover_ = nullptr;
      // The signal is sent from inside the popover's own hideEvent(), so deleting it at once would
      // destroy an object that is still running.
      popover->deleteLater();
      update();
    });
    // The final width is needed before the move, which centres the popover on the anchor.
    popover->adjustSize();
    // The arrow's tip just below the chevron.
    const QRect chevron = chevronRect(*scene);
    const QPoint anchor = mapToGlobal(QPoint(chevron.center().x(), chevron.bottom() + 2));
    popover->move(anchor.x() - popover->width() / 2, anchor.y());
    // Converts the anchor to the popover's own coordinates, after the move. With an anchor at x
    // 500 and a width of 240 the popover is moved to 380 and the arrow points at 120.
    popover->setArrowX(anchor.x() - popover->x());
    popover->show();
  }
  update();
}

QRectF VizSceneSwitcher::segmentRect(VizSceneID scene) const {
  const Segment& segment = segments_[indexOf(scene)];
  return QRectF(segment.label.united(segment.chevron));
}

QRectF VizSceneSwitcher::selectionRect() const {
  if (!sliding()) return slideTo_;
  const double t = vizSpringProgress(timeline_->now() - slideAt_, kSpringResponse, kSpringDamping);
  // Left and width travel; top and height come straight from the target, because measure() gives
  // the segments the same ones.
  return QRectF(vizMix(slideFrom_.left(), slideTo_.left(), t), slideTo_.top(),
                vizMix(slideFrom_.width(), slideTo_.width(), t), slideTo_.height());
}

bool VizSceneSwitcher::sliding() const {
  if (slideFrom_ == slideTo_) return false;
  const double travel =
      std::abs(slideTo_.left() - slideFrom_.left()) + std::abs(slideTo_.width() - slideFrom_.width());
  // kSettled is a distance, while the spring runs from 0 to 1, so it is divided by the travel. For
  // a travel of 100, a kSettled of 0.5 would become 0.005. The max keeps the quotient at 1 or
  // below for very short travels.
  return !vizSpringSettled(timeline_->now() - slideAt_, kSpringResponse, kSpringDamping,
                           kSettled / std::max(travel, kSettled));
}

void VizSceneSwitcher::syncScene() {
  const std::optional<VizSceneID> now = scene_.get ? std::optional<VizSceneID>(scene_.get()) : std::nullopt;
  if (now == shownScene_) return;
  // With no scene shown before there is no place to slide from, so the capsule appears at its
  // target. The same holds after the binding has had no getter.
  const bool first = !shownScene_;
  shownScene_ = now;
  if (now) {
    // The capsule slides on from wherever it is drawn at this moment.
    const QRectF target = segmentRect(*now);
    // selectionRect() must be read before slideTo_ and slideAt_ are overwritten, since it works
    // from them. This is what lets a second click in mid-slide continue without a jump.
    slideFrom_ = first || (reduceMotion_ && reduceMotion_()) ? target : selectionRect();
    slideTo_ = target;
    slideAt_ = timeline_->now();
    timeline_->setWanted(sliding());
  }
  update();
}

void VizSceneSwitcher::paintEvent(QPaintEvent*) {
  // Picks up a scene changed from outside through the binding, at the latest when the widget is
  // next painted.
  syncScene();
  // Ends the frame requests once the spring has settled; without this the timeline would stay
  // wanted after the slide.
  if (!sliding()) timeline_->setWanted(false);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintCapsule(painter, QRectF(rect()), QColor::fromRgbF(1, 1, 1, 0.06f));
  if (shownScene_) paintCapsule(painter, selectionRect(), rgb(VizAccent::deep));
  painter.setFont(labelFont(font()));
  for (size_t i = 0; i < kScenes.size(); ++i) {
    const bool selected = shownScene_ == kScenes[i];
    const Segment& segment = segments_[i];
    const QColor colour = labelColour(selected);
    painter.setPen(colour);
    painter.drawText(segment.label.adjusted(10, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     segmentText(kScenes[i]));
    const double side = VizSymbols::symbolSide(kChevronPoints);
    // QRect::center() rounds down to a whole pixel, which the 0.5 makes up for: a rect with top 2
    // and height 25 gives 14, while its true middle is 14.5.
    const QRectF box(segment.chevron.left() + 3, segment.chevron.center().y() - side / 2 + 0.5, side, side);
    QColor chevron = colour;
    chevron.setAlphaF(0.85f);
    VizSymbols::paint(painter, u"chevron.down", box, chevron, QFont::Bold);
  }
}

void VizSceneSwitcher::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  const QPoint at = event->position().toPoint();
  // Label and chevron do not overlap, so the order of the two tests has no effect. A press in the
  // padding or in the gap between segments does nothing.
  for (size_t i = 0; i < kScenes.size(); ++i) {
    if (segments_[i].label.contains(at)) return clickLabel(kScenes[i]);
    if (segments_[i].chevron.contains(at)) return clickChevron(kScenes[i]);
  }
}

void VizSceneSwitcher::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Sends the stored settings whenever the switcher comes on screen, which also delivers values
  // set while there was no coordinator to take them.
  options_.pushStored();
}

}  // namespace tw
