/*
 * Shows a text as a row of rolling digit wheels and fixed marks, with an optional unit, and groups
 * such a row under a caption. setText() freezes each cell where it currently stands, gives it a
 * new target and restarts the shared start time changedAt_; everything drawn is then computed from
 * the clock and that time. The timeline is asked for frames from a change until the first paint
 * after the roll, which also discards cells that have left. The group forwards text and unit to
 * its odometer and presents the pair to accessibility as one element.
 */
#include "App/Start/VizOdometer.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

#include "App/Start/VizQColor.hpp"
#include "App/Start/VizSandPalette.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"

namespace tw {

namespace {

// Multiples of the digit size.
constexpr double kWheelWidth = 0.8;
constexpr double kCellHeight = 1.3;
constexpr double kMarkWidth = 0.36;
constexpr double kMarkFont = 0.8;
constexpr double kMarkBelow = 0.1;
constexpr double kUnitFont = 0.6;
constexpr double kUnitBelow = 0.14;
// Points.
constexpr double kDigitSpacing = 2;
constexpr double kUnitLead = 2;
constexpr double kWheelCorner = 3;
constexpr double kCaptionFont = 9.5;
constexpr double kCaptionKerning = 1.1;
constexpr double kCaptionGap = 4;

// A font `pixels` points high on `device`, whatever its dots per inch.
QFont sizedFont(QFont font, double pixels, QFont::Weight weight, const QPaintDevice& device) {
  // A point is 1/72 inch, so 18 becomes 18 pt at 72 dpi and 13.5 pt at 96 dpi, the same height on
  // both.
  font.setPointSizeF(pixels * 72.0 / device.logicalDpiY());
  font.setWeight(weight);
  return font;
}

QFont monospaced(double pixels, const QPaintDevice& device) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setStyleHint(QFont::Monospace);
  return sizedFont(font, pixels, QFont::DemiBold, device);
}

int digitOf(QChar c) { return c.isDigit() ? c.digitValue() : 0; }

// Whether `text` is a whole number written in digits alone (and short
// enough to be one exactly as a double).
bool wholeNumber(const QString& text) {
  if (text.isEmpty() || text.size() > 15) return false;
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

// Where the wheel of `place` (0: the last) of a counter showing `value`
// stands: its digit, plus the share of the carry while every wheel to its
// right passes from 9 to 0. Within 0...10; 10 faces 0 again.
double counterWheel(double value, int place) {
  const double unit = std::pow(10.0, place);
  const double turns = std::floor(value / unit);
  const double digit = std::fmod(turns, 10.0);
  const double below = value - turns * unit;  // what the wheels to the right show
  // The wheel turns only during the last unit below its carry. At 19.5 the last wheel stands at
  // 9.5 and the tens wheel at 1 + (9.5 - 9) = 1.5; at 15.5 the tens wheel rests at 1.
  return digit + std::clamp(below - (unit - 1), 0.0, 1.0);
}

}  // namespace

// One animated value of a cell, eased from `from` to `to` over the roll that
// began at the odometer's last change.
struct Eased {
  double from = 0;
  double to = 0;

  double at(double progress) const { return from + (to - from) * vizEaseOut(progress); }
  // Pins the value, so at() gives the same result for whatever progress.
  void settle(double value) { from = to = value; }
};

// One character on its way to its target. The place counts from the right, so the units wheel
// stays the same cell when the number gains a digit. The wheel field drives a digit only while no
// whole-number roll is active.
struct VizOdometer::Cell {
  int place = 0;
  QChar character;
  Eased x;
  Eased opacity;
  Eased wheel;
  // No longer part of the text, but still drawn while it fades out.
  bool leaving = false;
};

// The number behind all the wheels when both texts are whole. The wheels derive from this one
// value, so they carry like a mechanical counter instead of each taking its own way to its digit.
struct VizOdometer::Roll {
  Eased value;
};

VizOdometer::VizOdometer(const QString& text, double size, std::optional<QString> unit, QWidget* parent,
                         VizFrameTimeline::Clock clock)
    : QWidget(parent),
      timeline_(new VizFrameTimeline(this, std::move(clock))),
      size_(size),
      unit_(std::move(unit)) {
  timeline_->setWanted(false);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The first text appears as it is; only changes roll.
  text_ = text;
  double x = 0;
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    Cell cell;
    cell.place = static_cast<int>(text.size()) - 1 - i;
    cell.character = c;
    cell.x.settle(x);
    cell.opacity.settle(1);
    cell.wheel.settle(digitOf(c));
    cells_.push_back(cell);
    x += cellWidth(c) + kDigitSpacing;
  }
  // Backdated by one full roll, so the first text counts as settled.
  changedAt_ = timeline_->now() - kRollSeconds;
}

// Defaulted here because Roll is complete only in this file, and deleting it through its owning
// pointer needs the full type.
VizOdometer::~VizOdometer() = default;

double VizOdometer::cellWidth(QChar c) const { return (c.isDigit() ? kWheelWidth : kMarkWidth) * size_; }

double VizOdometer::wheelAt(const Cell& cell, double progress) const {
  // Progress keeps growing after the roll has ended, so it is capped to hold the counter at its
  // target.
  if (numberRoll_) return counterWheel(numberRoll_->value.at(std::min(progress, 1.0)), cell.place);
  return cell.wheel.at(progress);
}

double VizOdometer::unitWidth() const {
  if (!unit_) return 0;
  const QFontMetricsF metrics(sizedFont(font(), kUnitFont * size_, QFont::DemiBold, *this));
  return kUnitLead + metrics.horizontalAdvance(*unit_);
}

void VizOdometer::setText(const QString& text) {
  if (text == text_) return;
  // Read once, so that the frozen positions and the new start time refer to the same instant and
  // nothing jumps.
  const double now = timeline_->now();
  const double progress = (now - changedAt_) / kRollSeconds;

  // Everything moves on from where it is drawn now; cells that have faded
  // out are gone.
  std::vector<Cell> current;
  for (Cell& cell : cells_) {
    cell.x.settle(cell.x.at(progress));
    cell.opacity.settle(cell.opacity.at(progress));
    // wheelAt() still consults the old number roll here, so this loop has to run before
    // numberRoll_ is replaced or reset below.
    cell.wheel.settle(wheelAt(cell, progress));
    if (!(cell.leaving && cell.opacity.to <= 0)) current.push_back(cell);
  }
  if (wholeNumber(text_) && wholeNumber(text)) {
    // A change in mid-roll continues from the number being shown. If a roll from 100 to 200 has
    // reached 160 when 300 arrives, the new one runs from 160 to 300.
    const double from = numberRoll_ ? numberRoll_->value.at(std::min(progress, 1.0)) : text_.toDouble();
    numberRoll_ = std::make_unique<Roll>(Roll{Eased{from, text.toDouble()}});
  } else {
    numberRoll_.reset();
  }

  std::vector<Cell> next;
  std::vector<bool> kept(current.size(), false);
  double x = 0;
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    const int place = static_cast<int>(text.size()) - 1 - i;
    // Cells are matched by place and kind. From "999" to "1000" the three wheels carry on and one
    // is added at place 3. A digit never turns into a mark, and a cell already leaving is not
    // revived: a new one fades in while it fades out.
    auto same = std::find_if(current.begin(), current.end(), [&](const Cell& cell) {
      return !cell.leaving && cell.place == place && cell.character.isDigit() == c.isDigit();
    });
    Cell cell;
    if (same != current.end()) {
      kept[same - current.begin()] = true;
      cell = *same;
    } else {
      cell.place = place;
      // A new cell starts at its final position with its own digit facing out, so it fades in
      // without sliding.
      cell.x.settle(x);
      cell.opacity.settle(0);
      cell.wheel.settle(digitOf(c));
    }
    cell.character = c;
    cell.x.to = x;
    cell.opacity.to = 1;
    cell.wheel.to = digitOf(c);
    next.push_back(cell);
    x += cellWidth(c) + kDigitSpacing;
  }
  // Whatever found no match fades from its present opacity at its present position. These cells go
  // to the end of the list, which is why cells() sorts by x.
  for (size_t i = 0; i < current.size(); ++i) {
    if (kept[i]) continue;
    Cell gone = current[i];
    gone.leaving = true;
    gone.opacity.to = 0;
    next.push_back(gone);
  }

  cells_ = std::move(next);
  text_ = text;
  changedAt_ = now;
  timeline_->setWanted(true);
  // sizeHint() measures text_, so the layout may be told only after the new text is stored.
  updateGeometry();
  update();
}

void VizOdometer::setUnit(std::optional<QString> unit) {
  if (unit == unit_) return;
  unit_ = std::move(unit);
  updateGeometry();
  update();
}

// Evaluates the cells for the current moment without changing them. Those that have faded out are
// left off, although they stay in cells_ until a paint removes them.
std::vector<VizOdometer::CellView> VizOdometer::cells() const {
  const double progress = (timeline_->now() - changedAt_) / kRollSeconds;
  std::vector<CellView> views;
  views.reserve(cells_.size());
  for (const Cell& cell : cells_) {
    const double opacity = cell.opacity.at(progress);
    if (cell.leaving && opacity <= 0) continue;
    views.push_back(CellView{cell.place, cell.character, cell.x.at(progress), cellWidth(cell.character), opacity,
                             cell.character.isDigit() ? wheelAt(cell, progress) : 0.0, cell.leaving});
  }
  std::stable_sort(views.begin(), views.end(), [](const CellView& a, const CellView& b) { return a.x < b.x; });
  return views;
}

bool VizOdometer::rolling() const { return timeline_->now() - changedAt_ < kRollSeconds; }

// Measures the target text rather than the moving cells, so the size changes once per new text and
// not during the roll. Without a unit the spacing after the last cell is dropped: "12" at size 20
// is 16 + 2 + 16 = 34 wide and 26 high.
QSize VizOdometer::sizeHint() const {
  double width = 0;
  for (const QChar c : text_) width += cellWidth(c) + kDigitSpacing;
  if (unit_) {
    width += unitWidth();
  } else if (width > 0) {
    width -= kDigitSpacing;
  }
  return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(kCellHeight * size_))};
}

QSize VizOdometer::minimumSizeHint() const { return sizeHint(); }

void VizOdometer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const std::vector<CellView> views = cells();
  double end = 0;
  for (const CellView& cell : views) {
    if (cell.isDigit()) {
      paintWheel(painter, cell);
    } else {
      paintMark(painter, cell);
    }
    // The unit follows the rightmost cell that stays, so it slides along with the digits; leaving
    // cells do not hold it back.
    if (!cell.leaving) end = std::max(end, cell.x + cell.width + kDigitSpacing);
  }
  if (unit_) paintUnit(painter, end);
  // Runs after drawing, so the last frame of a roll is painted before the timeline is released.
  if (!rolling()) {
    // Settled: forget faded cells and stop asking for frames.
    std::erase_if(cells_, [](const Cell& cell) { return cell.leaving; });
    timeline_->setWanted(false);
  }
}

void VizOdometer::paintWheel(QPainter& painter, const CellView& cell) const {
  const double h = kCellHeight * size_;
  const QRectF frame(cell.x, 0, cell.width, h);
  QPainterPath shape;
  shape.addRoundedRect(frame, kWheelCorner, kWheelCorner);

  painter.save();
  painter.setOpacity(cell.opacity);
  painter.setClipRect(frame, Qt::IntersectClip);
  painter.fillPath(shape, vizQColor(VizSandPalette::wheel));

  // The wheel is a ring of 0...9; digit d faces out when the ring is
  // turned by d cells (and by 10 again). Only the digits overlapping the
  // frame are drawn.
  painter.setFont(monospaced(size_, *this));
  painter.setPen(vizQColor(VizSandPalette::ivory));
  const int facing = static_cast<int>(std::floor(cell.wheel));
  for (int step = facing - 1; step <= facing + 1; ++step) {
    // At 9.5, step 9 sits half a cell above the frame and step 10 half a cell below, drawn as 9
    // and 0; step 8 is a cell and a half above and is skipped.
    const double top = (step - cell.wheel) * h;
    if (top <= -h || top >= h) continue;
    // The remainder of a negative step is negative in C++; adding 10 turns -1 into 9, while 10
    // still gives 0.
    const int digit = ((step % 10) + 10) % 10;
    painter.drawText(QRectF(cell.x, top, cell.width, h), Qt::AlignCenter, QString::number(digit));
  }

  // Shade the digits rolling in and out at the top and bottom.
  QLinearGradient shade(frame.topLeft(), frame.bottomLeft());
  shade.setColorAt(0, QColor::fromRgbF(0, 0, 0, 0.75f));
  shade.setColorAt(0.3, QColor::fromRgbF(0, 0, 0, 0));
  shade.setColorAt(0.7, QColor::fromRgbF(0, 0, 0, 0));
  shade.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0.75f));
  painter.fillPath(shape, shade);

  QPainterPath rim;
  // Inset by half the pen width, so the one-point stroke lies wholly inside the clip; the corner
  // radius shrinks by the same amount to stay parallel.
  rim.addRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), kWheelCorner - 0.5, kWheelCorner - 0.5);
  painter.strokePath(rim, QPen(QColor::fromRgbF(1, 1, 1, 0.11f), 1));
  painter.restore();
}

void VizOdometer::paintMark(QPainter& painter, const CellView& cell) const {
  // The shortened frame lifts the mark off the bottom edge: at size 20 it ends at 24 of 26 points.
  // Clipping is off below because a glyph can be wider than the narrow mark cell.
  const QRectF frame(cell.x, 0, cell.width, kCellHeight * size_ - kMarkBelow * size_);
  painter.save();
  painter.setOpacity(cell.opacity);
  painter.setFont(monospaced(kMarkFont * size_, *this));
  painter.setPen(vizQColor(VizSandPalette::ivory, 0.5));
  painter.drawText(frame, Qt::AlignHCenter | Qt::AlignBottom | Qt::TextDontClip, QString(cell.character));
  painter.restore();
}

void VizOdometer::paintUnit(QPainter& painter, double x) const {
  // Needs a unit to be set, which paintEvent() checks. unitWidth() includes the lead, so the lead
  // comes off again once x has moved past it.
  const QRectF frame(x + kUnitLead, 0, unitWidth() - kUnitLead, kCellHeight * size_ - kUnitBelow * size_);
  painter.save();
  painter.setFont(sizedFont(font(), kUnitFont * size_, QFont::DemiBold, *this));
  painter.setPen(vizQColor(VizSandPalette::ivory, 0.6));
  painter.drawText(frame, Qt::AlignLeft | Qt::AlignBottom | Qt::TextDontClip, *unit_);
  painter.restore();
}

// ---- The group --------------------------------------------------------------------------

namespace {

// Shared by the constructor, sizeHint() and paintEvent(), so the space reserved for the caption
// matches what is drawn.
QFont captionFont(const QWidget& widget) {
  QFont font = sizedFont(widget.font(), kCaptionFont, QFont::DemiBold, widget);
  font.setLetterSpacing(QFont::AbsoluteSpacing, kCaptionKerning);
  return font;
}

// The group as one accessible element: named by its label, valued by its
// reading, with the caption and the wheels hidden inside it.
class OdometerGroupAccessible final : public QAccessibleWidget {
 public:
  explicit OdometerGroupAccessible(VizOdometerGroup* group) : QAccessibleWidget(group, QAccessible::StaticText) {}

  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }

  QString text(QAccessible::Text kind) const override {
    // The cast holds because the constructor takes nothing but a VizOdometerGroup.
    const auto* group = static_cast<const VizOdometerGroup*>(widget());
    if (kind == QAccessible::Name) return group->label();
    if (kind == QAccessible::Value) return group->accessibleValue();
    return QAccessibleWidget::text(kind);
  }
};

// Qt offers each factory the class names of an object in turn; a null answer leaves other widgets
// to their usual interfaces.
QAccessibleInterface* odometerGroupAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String(VizOdometerGroup::staticMetaObject.className())) {
    if (auto* group = qobject_cast<VizOdometerGroup*>(object)) return new OdometerGroupAccessible(group);
  }
  return nullptr;
}

}  // namespace

VizOdometerGroup::VizOdometerGroup(const QString& label, const QString& text, double size, std::optional<QString> unit,
                                   QWidget* parent, VizFrameTimeline::Clock clock)
    : QWidget(parent), label_(label) {
  // A static local runs its initialiser once, so the factory is installed a single time however
  // many groups are created.
  static const bool accessible = [] {
    QAccessible::installFactory(odometerGroupAccessible);
    return true;
  }();
  (void)accessible;
  odometer_ = new VizOdometer(text, size, std::move(unit), this, std::move(clock));
  auto* column = new QVBoxLayout(this);
  const double caption = QFontMetricsF(captionFont(*this)).height();
  // The caption is painted by the group and unknown to the layout, so the top margin keeps its
  // room free.
  column->setContentsMargins(0, static_cast<int>(std::ceil(caption + kCaptionGap)), 0, 0);
  column->setSpacing(0);
  column->addWidget(odometer_, 0, Qt::AlignLeft | Qt::AlignTop);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void VizOdometerGroup::setText(const QString& text) {
  if (text == odometer_->text()) return;
  odometer_->setText(text);
  // Sent after the odometer has its new text, because accessibleValue() reads it from there. The
  // event carries the final reading at once and not the numbers rolled through.
  if (QAccessible::isActive()) {
    QAccessibleValueChangeEvent event(this, accessibleValue());
    QAccessible::updateAccessibility(&event);
  }
}

void VizOdometerGroup::setUnit(std::optional<QString> unit) { odometer_->setUnit(std::move(unit)); }

QString VizOdometerGroup::accessibleValue() const {
  const auto& unit = odometer_->unit();
  return unit ? odometer_->text() + QLatin1Char(' ') + *unit : odometer_->text();
}

QSize VizOdometerGroup::sizeHint() const {
  const QSize column = QWidget::sizeHint();
  // The layout knows only the odometer's width, so a longer caption has to widen the group here.
  // It is measured in capitals because that is how it is drawn.
  const double caption = QFontMetricsF(captionFont(*this)).horizontalAdvance(label_.toUpper());
  return {std::max(column.width(), static_cast<int>(std::ceil(caption))), column.height()};
}

QSize VizOdometerGroup::minimumSizeHint() const { return sizeHint(); }

void VizOdometerGroup::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const QFont font = captionFont(*this);
  painter.setFont(font);
  painter.setPen(vizQColor(VizSandPalette::amber));
  const QFontMetricsF metrics(font);
  // drawText() takes the baseline at this point; the ascent places the top of the line at y = 0.
  painter.drawText(QPointF(0, metrics.ascent()), label_.toUpper());
}

}  // namespace tw
