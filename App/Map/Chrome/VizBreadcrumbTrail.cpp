#include "App/Map/Chrome/VizBreadcrumbTrail.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

#include "App/Map/Chrome/VizBreadcrumbButtons.hpp"
#include "App/Stage/Services/VizCondenseCache.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Stage/VizStageCoordinator.hpp"
#include "App/Tree/VizModel.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"

namespace tw {
namespace {

constexpr int kRowSpacing = 8;
constexpr int kCapsuleSpacing = 2;
// The current level keeps this much of its name before the crumbs give up
// theirs.
constexpr double kCurrentMinimum = 160;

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
    painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine,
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
// of white at 7%.
class TrailCapsule final : public QWidget {
 public:
  explicit TrailCapsule(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = box.height() / 2;
    painter.setBrush(vizWhite(0.06));
    painter.setPen(QPen(vizWhite(0.07), 1));
    painter.drawRoundedRect(box, radius, radius);
  }
};

QString condensed(const std::string& name) { return QString::fromStdString(vizCondensedName(name)); }

}  // namespace

VizBreadcrumbTrail::VizBreadcrumbTrail(VizStageBridge& bridge, VizNodePtr rootNode, bool backPill, QWidget* actions,
                                       QWidget* trailing, QWidget* parent)
    : QWidget(parent), bridge_(bridge), rootNode_(std::move(rootNode)), backPill_(backPill) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(kRowSpacing);
  if (actions) {
    auto* actionRow = new QHBoxLayout();
    actionRow->setSpacing(kRowSpacing);
    actionRow->addWidget(actions, 0, Qt::AlignVCenter);
    actionRow->addStretch(1);
    stack->addLayout(actionRow);
  }
  row_ = new QHBoxLayout();
  row_->setSpacing(kRowSpacing);
  capsule_ = new TrailCapsule(this);
  capsuleRow_ = new QHBoxLayout(capsule_);
  capsuleRow_->setContentsMargins(8, 5, 8, 5);
  capsuleRow_->setSpacing(kCapsuleSpacing);
  row_->addWidget(capsule_, 0, Qt::AlignVCenter);
  row_->addSpacing(kRowSpacing);
  row_->addStretch(1);
  if (trailing) row_->addWidget(trailing, 0, Qt::AlignVCenter);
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

std::vector<VizBreadcrumbTrail::Segment> VizBreadcrumbTrail::segments(const VizNodes& chain) {
  std::vector<Segment> out;
  if (chain.empty()) return out;
  const size_t ancestors = chain.size() - 1;
  if (ancestors < kCutFrom) {
    for (size_t i = 0; i < ancestors; ++i) out.push_back({Segment::Kind::ancestor, chain[i]});
  } else {
    out.push_back({Segment::Kind::ancestor, chain.front()});
    out.push_back({Segment::Kind::ellipsis, nullptr});
    out.push_back({Segment::Kind::ancestor, chain[ancestors - 2]});
    out.push_back({Segment::Kind::ancestor, chain[ancestors - 1]});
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

void VizBreadcrumbTrail::rebuild() {
  const VizNodes chain = drillChain();
  shown_ = segments(chain);

  while (QLayoutItem* item = capsuleRow_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  auto separator = [this] {
    auto* mark = new TrailText(QStringLiteral("\u203A"), 11, QFont::DemiBold, slate(0.8), 0, 0, 8, capsule_);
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
        capsuleRow_->addWidget(new TrailText(QStringLiteral("\u2026"), 12, QFont::Normal, slate(), 3, 0, 8, capsule_),
                               0, Qt::AlignVCenter);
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

  const bool wantPill = backPill_ && chain.size() > 1;
  if (wantPill) {
    const QString parentName = QString::fromStdString(VizModel::displayName(*chain[chain.size() - 2], true));
    if (!pill_) {
      pill_ = new VizBackPill(parentName, /*onStage=*/false, [this] { climb(); }, this);
      row_->insertWidget(0, pill_, 0, Qt::AlignVCenter);
    } else {
      pill_->setParentName(parentName);
    }
  } else if (pill_) {
    row_->removeWidget(pill_);
    pill_->hide();
    pill_->deleteLater();
    pill_ = nullptr;
  }
}

}  // namespace tw
