/*
 * Shows a setting whose truth lives in the preference store, not in the widgets. A click on the
 * title or the toggle goes through setLongClickDelete(), which writes the store and calls
 * reread(); a write made elsewhere reaches the same reread() through the observer that
 * vizFollowPreference() adds. reread() brings palette, toggle and fade to the stored value, and
 * both child painters take their look from that one fade. The observer's token is held from
 * construction until the destructor gives it back.
 */
#include "App/Map/Chrome/VizDeleteSwitch.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "App/Platform/ReduceMotion.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"
#include "Platform/Preferences.hpp"

namespace tw {
namespace {

const QString kTitle = QStringLiteral("Long-click to delete");
// Both values serve twice: the title's painter mixes between them by the level, and reread() puts
// the matching one in the palette, so the two agree once the fade has settled.
constexpr double kOffOpacity = 0.45;
constexpr double kOnOpacity = 0.75;

// A mini switch: a 26 x 15 capsule, lilac while on, with a white knob;
// `level` (0 off, 1 on) places the knob and mixes the track between the two.
class MiniSwitch final : public QAbstractButton {
 public:
  MiniSwitch(std::function<double()> level, QWidget* parent) : QAbstractButton(parent), level_(std::move(level)) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the switch for keyboard use, while a mouse click does not take the focus.
    setFocusPolicy(Qt::TabFocus);
  }
  QSize sizeHint() const override { return {26, 15}; }

 protected:
  // Paints from the eased level, not from isChecked(), which has already flipped while the knob is
  // still moving. At 26 x 15 the track is 25 x 14 with a radius of 7 and the knob is 11 across, so
  // the knob's left edge runs from 2 (off) to 13 (on).
  void paintEvent(QPaintEvent*) override {
    const double on = level_();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = track.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(vizMixColor(vizWhite(0.18), VizLongClickDeleteSwitch::lilac(), on));
    painter.drawRoundedRect(track, radius, radius);
    const double knob = track.height() - 3;
    const double x = vizMix(track.left() + 1.5, track.right() - 1.5 - knob, on);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 1.5, knob, knob));
  }

 private:
  std::function<double()> level_;
};

// The switch's title, drawn in white at the opacity `level` gives; the
// palette keeps the colour it settles at.
class SwitchTitle final : public QLabel {
 public:
  SwitchTitle(std::function<double()> level, QWidget* parent) : QLabel(kTitle, parent), level_(std::move(level)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    painter.setPen(vizWhite(vizMix(kOffOpacity, kOnOpacity, level_())));
    painter.drawText(contentsRect(), static_cast<int>(alignment()), text());
  }

 private:
  std::function<double()> level_;
};

}  // namespace

int vizFollowPreference(const std::shared_ptr<platform::Preferences>& preferences, const char* key, QObject* receiver,
                        std::function<void()> reread) {
  if (!preferences) return 0;
  // Observers run on the writing thread; the receiver answers on its own.
  QPointer<QObject> alive(receiver);
  // The key is copied into a string, so the observer does not depend on the caller's pointer and
  // compares text, not addresses.
  return preferences->addObserver([alive, wanted = std::string(key), reread = std::move(reread)](const std::string& changed) {
    if (changed != wanted) return;
    // Queued even if the write came from the receiver's own thread, so reread() runs from the
    // event loop and not inside the write.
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

// timeline_ must be built before on_, which takes a reference to it; the order of the members in
// the class ensures that.
VizLongClickDeleteSwitch::VizLongClickDeleteSwitch(std::shared_ptr<platform::Preferences> preferences, QWidget* parent,
                                                   VizFrameTimeline::Clock clock)
    : QWidget(parent),
      preferences_(std::move(preferences)),
      timeline_(new VizFrameTimeline(this, std::move(clock))),
      on_(*timeline_, kEaseSeconds) {
  on_.setReduceMotion([] { return ReduceMotion::current(); });
  on_.jump(longClickDelete());
  // Title and toggle read the same level, so opacity, track colour and knob match within a frame.
  const auto level = [this] { return on_.level(); };
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(7);
  label_ = new SwitchTitle(level, this);
  label_->setFont(vizFont(*label_, 10.5, QFont::Medium));
  label_->setCursor(Qt::PointingHandCursor);
  // Clicks on the label reach the row, which flips the setting.
  label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  toggle_ = new MiniSwitch(level, this);
  toggle_->setAccessibleName(kTitle);
  toggle_->setAccessibleDescription(
      QStringLiteral("Deletes the item under the pointer after a two-second press on the map"));
  row->addWidget(label_, 0, Qt::AlignVCenter);
  row->addWidget(toggle_, 0, Qt::AlignVCenter);
  setToolTip(QStringLiteral(
      "Hold the left button on the map for two seconds to send that item to the can. Dragging to the can works "
      "either way."));
  // clicked comes from a click, not from setChecked(), so reread() can set the toggle without
  // writing the preference again.
  connect(toggle_, &QAbstractButton::clicked, this, [this](bool on) { setLongClickDelete(on); });

  observer_ = vizFollowPreference(preferences_, kKey, this, [this] { reread(); });
  // Has to come after label_ and toggle_ exist, since it sets both to the stored value.
  reread();
}

VizLongClickDeleteSwitch::~VizLongClickDeleteSwitch() {
  if (preferences_ && observer_) preferences_->removeObserver(observer_);
}

bool VizLongClickDeleteSwitch::longClickDelete() const {
  // A missing store and a preference that was never set both read as off.
  return preferences_ && preferences_->boolean(kKey).value_or(false);
}

// Rereads at once instead of waiting for the observer's queued call, which then finds the value
// already applied. Without a store nothing is written and the value still reads as off, so a
// clicked toggle goes back to off.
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

void VizLongClickDeleteSwitch::setReduceMotion(std::function<bool()> reduceMotion) {
  on_.setReduceMotion(std::move(reduceMotion));
}

// The row draws nothing of its own; its paint event serves to tell the fade that a frame was
// drawn.
void VizLongClickDeleteSwitch::paintEvent(QPaintEvent*) { on_.drawn(); }

void VizLongClickDeleteSwitch::reread() {
  const bool on = longClickDelete();
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, vizWhite(on ? kOnOpacity : kOffOpacity));
  label_->setPalette(palette);
  const bool changed = toggle_->isChecked() != on;
  toggle_->setChecked(on);
  // Updating the row is enough: Qt repaints the children lying over it too, so title and toggle
  // redraw at the current level.
  if (on_.set(on)) update();
  if (changed) emit longClickDeleteChanged();
}

}  // namespace tw
