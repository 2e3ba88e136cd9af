#include "App/Map/Chrome/VizDeleteSwitch.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "App/Widgets/VizWidgetStyle.hpp"
#include "Platform/Preferences.hpp"

namespace tw {
namespace {

const QString kTitle = QStringLiteral("Long-click to delete");

// A mini switch: a 26 x 15 capsule, lilac while on, with a white knob.
class MiniSwitch final : public QAbstractButton {
 public:
  explicit MiniSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
  }
  QSize sizeHint() const override { return {26, 15}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = track.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? VizLongClickDeleteSwitch::lilac() : vizWhite(0.18));
    painter.drawRoundedRect(track, radius, radius);
    const double knob = track.height() - 3;
    const double x = isChecked() ? track.right() - 1.5 - knob : track.left() + 1.5;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 1.5, knob, knob));
  }
};

}  // namespace

int vizFollowPreference(const std::shared_ptr<platform::Preferences>& preferences, const char* key, QObject* receiver,
                        std::function<void()> reread) {
  if (!preferences) return 0;
  // Observers run on the writing thread; the receiver answers on its own.
  QPointer<QObject> alive(receiver);
  return preferences->addObserver([alive, wanted = std::string(key), reread = std::move(reread)](const std::string& changed) {
    if (changed != wanted) return;
    QMetaObject::invokeMethod(
        alive.data(),
        [alive, reread] {
          if (alive) reread();
        },
        Qt::QueuedConnection);
  });
}

VizLongClickDeleteSwitch::VizLongClickDeleteSwitch(QWidget* parent)
    : VizLongClickDeleteSwitch(platform::Preferences::standard(), parent) {}

VizLongClickDeleteSwitch::VizLongClickDeleteSwitch(std::shared_ptr<platform::Preferences> preferences, QWidget* parent)
    : QWidget(parent), preferences_(std::move(preferences)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(7);
  label_ = new QLabel(kTitle, this);
  label_->setFont(vizFont(*label_, 10.5, QFont::Medium));
  label_->setCursor(Qt::PointingHandCursor);
  // Clicks on the label reach the row, which flips the setting.
  label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  toggle_ = new MiniSwitch(this);
  toggle_->setAccessibleName(kTitle);
  toggle_->setAccessibleDescription(
      QStringLiteral("Deletes the item under the pointer after a two-second press on the map"));
  row->addWidget(label_, 0, Qt::AlignVCenter);
  row->addWidget(toggle_, 0, Qt::AlignVCenter);
  setToolTip(QStringLiteral(
      "Hold the left button on the map for two seconds to send that item to the can. Dragging to the can works "
      "either way."));
  connect(toggle_, &QAbstractButton::clicked, this, [this](bool on) { setLongClickDelete(on); });

  observer_ = vizFollowPreference(preferences_, kKey, this, [this] { reread(); });
  reread();
}

VizLongClickDeleteSwitch::~VizLongClickDeleteSwitch() {
  if (preferences_ && observer_) preferences_->removeObserver(observer_);
}

bool VizLongClickDeleteSwitch::longClickDelete() const {
  return preferences_ && preferences_->boolean(kKey).value_or(false);
}

void VizLongClickDeleteSwitch::setLongClickDelete(bool on) {
  if (preferences_) preferences_->setBoolean(kKey, on);
  reread();
}

void VizLongClickDeleteSwitch::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && label_->geometry().contains(event->position().toPoint())) {
    setLongClickDelete(!longClickDelete());
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void VizLongClickDeleteSwitch::reread() {
  const bool on = longClickDelete();
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, vizWhite(on ? 0.75 : 0.45));
  label_->setPalette(palette);
  const bool changed = toggle_->isChecked() != on;
  toggle_->setChecked(on);
  if (changed) emit longClickDeleteChanged();
}

}  // namespace tw
