#include "App/Map/Chrome/VizBreadcrumbTrail.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

#include "App/Map/Chrome/VizBreadcrumbButtons.hpp"
#include "App/Stage/Services/VizCondenseCache.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Stage/VizStageCoordinator.hpp"
#include "App/Tree/VizModel.hpp"
#include "App/Platform/ReduceMotion.hpp"
#include "App/Widgets/VizOpacityTransition.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"

namespace tw {
namespace {

constexpr int kRowSpacing = 8;
constexpr int kCapsuleSpacing = 2;
// The current level keeps this much of its name before the crumbs give up
// theirs.
constexpr double kCurrentMinimum = 160;
// The least of a text never cut: a single mark, the separator or the cut.
constexpr double kWhole = 1e6;

QColor slate(double opacity = 1) { return QColor::fromRgbF(0.55f, 0.58f, 0.66f, static_cast<float>(opacity)); }

// One line of the trail's own text: the separator, the cut and the
// current level. Elided in the middle when squeezed.
class TrailText final : public QWidget {
 public:
  TrailText(QString text, double points, QFont::Weight weight, QColor ink, double padX, double padY, double minimum,
            QWidget* parent)
      : QWidget(parent),
        text_(std::move(text)),
        points_(points),
        weight_(weight),
        ink_(ink),
        padX_(padX),
        padY_(padY),
        minimum_(minimum) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents, toolTip().isEmpty());
  }

  const QString& text() const noexcept { return text_; }
  void setMinimum(double minimum) {
    minimum_ = minimum;
    updateGeometry();
  }
  // The least that still shows a letter each side of the cut.
  double letters() const {
    return std::ceil(QFontMetricsF(labelFont()).horizontalAdvance(QStringLiteral("W\u2026W")) + 2 * padX_);
  }

  QSize sizeHint() const override {
    const QFontMetricsF metrics(labelFont());
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_) + 2 * padX_)),
            static_cast<int>(std::ceil(metrics.height() + 2 * padY_))};
  }
  QSize minimumSizeHint() const override {
    const QSize natural = sizeHint();
    return {std::min(natural.width(), static_cast<int>(minimum_)), natural.height()};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setFont(labelFont());
    painter.setPen(ink_);
    const QRectF box = QRectF(rect()).adjusted(padX_, 0, -padX_, 0);
    // Leading-aligned: room a moving capsule adds after the text leaves it
    // in place.
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(labelFont()).elidedText(text_, Qt::ElideMiddle, box.width()));
  }

 private:
  QFont labelFont() const { return vizFont(*this, points_, weight_, font()); }

  QString text_;
  double points_;
  QFont::Weight weight_;
  QColor ink_;
  double padX_;
  double padY_;
  double minimum_;
};

// The capsule the segments sit on: white at 6% with a 1 pt inner stroke
// of white at 7%. While the trail moves, only its leading `visible` points
// are drawn, segments included.
class TrailCapsule final : public QWidget {
 public:
  explicit TrailCapsule(QWidget* parent) : QWidget(parent) {}

  // Negative: the whole width.
  void setVisibleWidth(double visible) {
    visible_ = visible;
    if (visible < 0 || visible >= width()) {
      clearMask();
    } else {
      setMask(QRect(0, 0, static_cast<int>(std::ceil(visible)), height()));
    }
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double shown = visible_ < 0 ? width() : std::min<double>(visible_, width());
    const QRectF box = QRectF(0, 0, shown, height()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = box.height() / 2;
    painter.setBrush(vizWhite(0.06));
    painter.setPen(QPen(vizWhite(0.07), 1));
    painter.drawRoundedRect(box, radius, radius);
  }
  void resizeEvent(QResizeEvent*) override { setVisibleWidth(visible_); }

 private:
  double visible_ = -1;
};

// Row 2: the head (the back pill's slot and the capsule) at the start and
// the trailing view at the far end, at least kRowSpacing apart. Where the
// row cannot hold the head at its least beside the whole trailing view,
// the trailing view takes a line of its own below, still at the far end,
// and the head the whole width.
class TrailRow final : public QLayout {
 public:
  TrailRow(QLayout* head, QWidget* trailing) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(kRowSpacing);
    addChildLayout(head);
    head_ = head;
    if (trailing) {
      addChildWidget(trailing);
      trailing_ = new QWidgetItem(trailing);
    }
  }
  ~TrailRow() override { delete trailing_; }

  void addItem(QLayoutItem*) override {}
  int count() const override { return trailing_ ? 2 : 1; }
  QLayoutItem* itemAt(int index) const override {
    if (index == 0) return head_;
    return index == 1 ? trailing_ : nullptr;
  }
  QLayoutItem* takeAt(int index) override {
    QLayoutItem* taken = itemAt(index);
    if (taken == head_) head_ = nullptr;
    if (taken == trailing_) trailing_ = nullptr;
    return taken;
  }
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    const int head = head_ ? head_->sizeHint().height() : 0;
    const int trailing = shownTrailing() ? trailing_->sizeHint().height() : 0;
    return wraps(width) ? head + spacing() + trailing : std::max(head, trailing);
  }
  QSize sizeHint() const override {
    const QSize head = head_ ? head_->sizeHint() : QSize();
    if (!shownTrailing()) return head;
    const QSize trailing = trailing_->sizeHint();
    return {head.width() + spacing() + trailing.width(), std::max(head.height(), trailing.height())};
  }
  QSize minimumSize() const override {
    const QSize head = head_ ? head_->minimumSize() : QSize();
    const int trailing = shownTrailing() ? trailing_->sizeHint().width() : 0;
    return {std::max(head.width(), trailing), head.height()};
  }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    const QSize head = head_ ? head_->sizeHint() : QSize();
    const QSize trailing = shownTrailing() ? trailing_->sizeHint() : QSize();
    if (!wraps(rect.width())) {
      const int line = std::max(head.height(), trailing.height());
      const int room = rect.width() - (shownTrailing() ? spacing() + trailing.width() : 0);
      if (head_) {
        head_->setGeometry(
            QRect(rect.x(), rect.y() + (line - head.height()) / 2, std::min(head.width(), room), head.height()));
      }
      if (shownTrailing()) {
        trailing_->setGeometry(
            QRect(QPoint(rect.right() + 1 - trailing.width(), rect.y() + (line - trailing.height()) / 2), trailing));
      }
      return;
    }
    if (head_) head_->setGeometry(QRect(rect.x(), rect.y(), std::min(head.width(), rect.width()), head.height()));
    trailing_->setGeometry(
        QRect(QPoint(rect.right() + 1 - trailing.width(), rect.y() + head.height() + spacing()), trailing));
  }

 private:
  bool shownTrailing() const { return trailing_ && !trailing_->isEmpty(); }
  bool wraps(int width) const {
    if (!shownTrailing()) return false;
    const int head = head_ ? head_->minimumSize().width() : 0;
    return head + spacing() + trailing_->sizeHint().width() > width;
  }

  QLayout* head_ = nullptr;
  QLayoutItem* trailing_ = nullptr;
};

QString condensed(const std::string& name) { return QString::fromStdString(vizCondensedName(name)); }

}  // namespace

VizBreadcrumbTrail::VizBreadcrumbTrail(VizStageBridge& bridge, VizNodePtr rootNode, bool backPill, QWidget* actions,
                                       QWidget* trailing, QWidget* parent, VizFrameTimeline::Clock clock)
    : QWidget(parent),
      bridge_(bridge),
      rootNode_(std::move(rootNode)),
      backPill_(backPill),
      timeline_(new VizFrameTimeline(this, std::move(clock))),
      move_(*timeline_, kMoveSeconds),
      pillIn_(*timeline_, kMoveSeconds) {
  timeline_->setWanted(false);
  setReduceMotion([] { return ReduceMotion::current(); });
  connect(timeline_, &VizFrameTimeline::frame, this, &VizBreadcrumbTrail::step);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(kRowSpacing);
  if (actions) {
    // The whole width, so that chips that do not fit on one line wrap
    // onto the next instead of running past the column.
    auto* actionRow = new QHBoxLayout();
    actionRow->setSpacing(kRowSpacing);
    actionRow->addWidget(actions, 1);
    stack->addLayout(actionRow);
  }
  // The pill's slot and the capsule touch: the slot holds the pill's own
  // spacing, so that it can open from nothing.
  auto* head = new QHBoxLayout();
  head->setSpacing(0);
  pillSlot_ = new QWidget(this);
  pillSlot_->hide();
  capsule_ = new TrailCapsule(this);
  capsuleRow_ = new QHBoxLayout(capsule_);
  capsuleRow_->setContentsMargins(8, 5, 8, 5);
  capsuleRow_->setSpacing(kCapsuleSpacing);
  head->addWidget(pillSlot_, 0, Qt::AlignVCenter);
  head->addWidget(capsule_, 0, Qt::AlignVCenter);
  head->addStretch(1);
  row_ = new TrailRow(head, trailing);
  stack->addLayout(row_);

  connect(&bridge_, &VizStageBridge::drillRootChanged, this, &VizBreadcrumbTrail::rebuild);
  connect(&bridge_, &VizStageBridge::treeVersionChanged, this, &VizBreadcrumbTrail::rebuild);
  rebuild();
}

VizBreadcrumbTrail::~VizBreadcrumbTrail() = default;

VizNodes VizBreadcrumbTrail::drillChain(const VizNodePtr& drillRoot, const VizNodePtr& rootNode) {
  VizNodes chain;
  VizNodePtr node = drillRoot ? drillRoot : rootNode;
  while (node) {
    chain.push_back(node);
    if (node == rootNode) break;
    node = VizModel::visualParent(*node);
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

VizNodes VizBreadcrumbTrail::drillChain() const { return drillChain(bridge_.drillRoot(), rootNode_); }

std::vector<VizBreadcrumbTrail::Segment> VizBreadcrumbTrail::segments(const VizNodes& chain, size_t named) {
  std::vector<Segment> out;
  if (chain.empty()) return out;
  const size_t ancestors = chain.size() - 1;
  const size_t kept = std::min(named, ancestors < kCutFrom ? ancestors : kMostNamed);
  if (kept == ancestors) {
    for (size_t i = 0; i < ancestors; ++i) out.push_back({Segment::Kind::ancestor, chain[i]});
  } else {
    // The root, the cut, then the levels right above the current one.
    if (kept >= 1) out.push_back({Segment::Kind::ancestor, chain.front()});
    out.push_back({Segment::Kind::ellipsis, nullptr});
    for (size_t i = ancestors - (kept >= 1 ? kept - 1 : 0); i < ancestors; ++i) {
      out.push_back({Segment::Kind::ancestor, chain[i]});
    }
  }
  out.push_back({Segment::Kind::current, chain.back()});
  return out;
}

std::string VizBreadcrumbTrail::ancestorName(const VizNode& node) { return VizModel::displayName(node, true); }

std::string VizBreadcrumbTrail::currentName(const VizNode& node) { return VizModel::contextDisplayName(node, true); }

void VizBreadcrumbTrail::setBackPill(bool backPill) {
  if (backPill_ == backPill) return;
  backPill_ = backPill;
  rebuild();
}

VizBackPill* VizBreadcrumbTrail::backPill() const { return pill_.data(); }

QStringList VizBreadcrumbTrail::shownTexts() const {
  QStringList texts;
  for (int i = 0; i < capsuleRow_->count(); ++i) {
    QWidget* widget = capsuleRow_->itemAt(i)->widget();
    if (!widget || widget->property("separator").toBool()) continue;
    if (auto* crumb = qobject_cast<VizCrumbButton*>(widget)) {
      texts << crumb->name();
    } else if (auto* text = dynamic_cast<TrailText*>(widget)) {
      texts << text->text();
    }
  }
  return texts;
}

void VizBreadcrumbTrail::climb() {
  // Escape on the stage lands on the same level.
  if (VizStageCoordinator* coordinator = bridge_.coordinator()) coordinator->drillOut();
}

void VizBreadcrumbTrail::setReduceMotion(std::function<bool()> reduceMotion) {
  move_.setReduceMotion(reduceMotion);
  pillIn_.setReduceMotion(std::move(reduceMotion));
}

bool VizBreadcrumbTrail::moving() const { return !move_.settled() || !pillIn_.settled(); }

double VizBreadcrumbTrail::capsuleWidth() const {
  if (move_.settled()) return capsule_->width();
  return vizMix(fromWidth_, toWidth_, move_.level());
}

int VizBreadcrumbTrail::pillRoom() const { return pillSlot_->isHidden() ? 0 : pillSlot_->width(); }

void VizBreadcrumbTrail::dropLeavingPill() {
  if (!leavingPill_) return;
  // Later: the click that made it leave may still be running in it.
  leavingPill_->hide();
  leavingPill_->deleteLater();
  leavingPill_ = nullptr;
}

void VizBreadcrumbTrail::step() {
  auto* capsule = static_cast<TrailCapsule*>(capsule_);
  if (move_.settled()) {
    capsule_->setMinimumWidth(0);
    capsule->setVisibleWidth(-1);
  } else {
    // Growing, the capsule has its new size and shows its leading part;
    // shrinking, it keeps the room it still covers.
    const double width = capsuleWidth();
    capsule_->setMinimumWidth(width > toWidth_ ? static_cast<int>(std::ceil(width)) : 0);
    capsule->setVisibleWidth(width);
  }

  // The pill slides out from under the leading edge as its slot opens.
  const double in = pillIn_.level();
  VizBackPill* pill = pill_ ? pill_.data() : leavingPill_.data();
  if (!pillIn_.on() && in <= 0 && leavingPill_) {
    dropLeavingPill();
    pill = nullptr;
  }
  if (pill) {
    const QSize natural = pill->sizeHint();
    const int open = static_cast<int>(std::lround(in * (natural.width() + kRowSpacing)));
    pillSlot_->setFixedSize(open, natural.height());
    pill->setGeometry(open - kRowSpacing - natural.width(), 0, natural.width(), natural.height());
    pillSlot_->setVisible(open > 0);
    VizOpacityTransition::applyOpacity(*pillSlot_, in);
  } else {
    pillSlot_->hide();
  }
  timeline_->setWanted(moving());
}

void VizBreadcrumbTrail::rebuild() {
  const VizNodes chain = drillChain();
  shown_ = segments(chain, named_);
  const bool first = chainLength_ == 0;
  const bool lengthChanged = !first && chain.size() != chainLength_;
  chainLength_ = chain.size();
  const double before = capsuleWidth();

  while (QLayoutItem* item = capsuleRow_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  auto separator = [this] {
    auto* mark = new TrailText(QStringLiteral("\u203A"), 11, QFont::DemiBold, slate(0.8), 0, 0, kWhole, capsule_);
    mark->setProperty("separator", true);
    capsuleRow_->addWidget(mark, 0, Qt::AlignVCenter);
  };
  for (const Segment& segment : shown_) {
    switch (segment.kind) {
      case Segment::Kind::ancestor: {
        const std::string full = ancestorName(*segment.node);
        std::weak_ptr<VizNode> target = segment.node;
        auto* crumb = new VizCrumbButton(condensed(full), QString::fromStdString(full),
                                         [bridge = &bridge_, target] {
                                           if (VizNodePtr node = target.lock()) bridge->drillTo(node);
                                         },
                                         capsule_);
        capsuleRow_->addWidget(crumb, 0, Qt::AlignVCenter);
        separator();
        break;
      }
      case Segment::Kind::ellipsis:
        capsuleRow_->addWidget(
            new TrailText(QStringLiteral("\u2026"), 12, QFont::Normal, slate(), 3, 0, kWhole, capsule_), 0,
            Qt::AlignVCenter);
        separator();
        break;
      case Segment::Kind::current: {
        const std::string full = currentName(*segment.node);
        auto* current = new TrailText(condensed(full), 12.5, QFont::DemiBold, QColor::fromRgbF(0.79f, 0.75f, 1.0f), 5,
                                      2, kCurrentMinimum, capsule_);
        current->setToolTip(QString::fromStdString(full));
        current->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        capsuleRow_->addWidget(current, 1, Qt::AlignVCenter);
        break;
      }
    }
  }

  // Shown now rather than on the event loop's next turn, so that the
  // capsule's size already counts them.
  for (int i = 0; i < capsuleRow_->count(); ++i) {
    if (QWidget* widget = capsuleRow_->itemAt(i)->widget()) widget->show();
  }

  const bool wantPill = backPill_ && chain.size() > 1;
  if (wantPill) {
    const QString parentName = QString::fromStdString(VizModel::displayName(*chain[chain.size() - 2], true));
    if (!pill_) {
      // One that was leaving goes at once; the new one opens from where
      // the slot stands.
      dropLeavingPill();
      pill_ = new VizBackPill(parentName, /*onStage=*/false, [this] { climb(); }, pillSlot_);
      pill_->show();
    } else {
      pill_->setParentName(parentName);
    }
  } else if (pill_) {
    // It stays in its slot while the slot closes, deaf to clicks.
    dropLeavingPill();
    leavingPill_ = pill_;
    leavingPill_->setAttribute(Qt::WA_TransparentForMouseEvents);
    pill_ = nullptr;
  }
  if (first) {
    pillIn_.jump(wantPill);
  } else {
    pillIn_.set(wantPill);
  }

  if (lengthChanged) {
    fromWidth_ = before;
    toWidth_ = capsule_->sizeHint().width();
    move_.jump(false);
    move_.set(true);
  }
  fit();
  step();
}

int VizBreadcrumbTrail::capsuleRoom() const {
  const int pill = backPill_ && pill_ ? pill_->sizeHint().width() + kRowSpacing : 0;
  return width() - pill;
}

void VizBreadcrumbTrail::fit() {
  // Only a trail on screen knows its room; until then it shows the whole
  // cut.
  if (fitting_ || !isVisible()) return;
  fitting_ = true;
  const int room = capsuleRoom();
  // While names are cut from the middle, the current level keeps its
  // share of the room before the crumbs keep theirs.
  const double currentLeast = std::min(kCurrentMinimum, room / 2.0);
  auto currentText = [this]() -> TrailText* {
    for (int i = capsuleRow_->count() - 1; i >= 0; --i) {
      if (auto* text = dynamic_cast<TrailText*>(capsuleRow_->itemAt(i)->widget())) return text;
    }
    return nullptr;
  };
  // The whole cut first, then one name fewer at a time.
  const size_t ancestors = chainLength_ > 0 ? chainLength_ - 1 : 0;
  const size_t most = ancestors < kCutFrom ? ancestors : kMostNamed;
  for (size_t named = kAllNamed;; named = named == kAllNamed ? most - 1 : named - 1) {
    if (named != named_) {
      named_ = named;
      rebuild();
    }
    TrailText* current = currentText();
    if (current) current->setMinimum(std::max(current->letters(), currentLeast));
    const int least = capsule_->minimumSizeHint().width();
    if (least <= room || named == 0 || most == 0) {
      // No crumb beside it: the current level takes what is left.
      if (current && least > room) {
        current->setMinimum(std::max(current->letters(), currentLeast - (least - room)));
      }
      break;
    }
  }
  if (!move_.settled()) toWidth_ = capsule_->sizeHint().width();
  fitting_ = false;
}

void VizBreadcrumbTrail::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (event->size().width() != event->oldSize().width()) fit();
}

void VizBreadcrumbTrail::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  fit();
}

}  // namespace tw
