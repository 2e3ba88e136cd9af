/*
 * Measures and paints the small widgets the results views are built from, then adds helpers for
 * labels, alerts, scroll areas and paths. The button derives its size hints, its height for a
 * width and its painting from the same label measurements, so that what a layout reserves matches
 * what is drawn. The elided text sends its painting, its tooltip and its height through linesAt(),
 * which breaks the text into lines and leaves the last one to fitLine(). Setters that can change a
 * size also call updateGeometry(), since a repaint alone would leave the layout with the old
 * hints.
 */
#include "App/Results/VizResultsPanelParts.hpp"

#include <QFontMetricsF>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QScrollArea>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <utility>

#include "App/Platform/ReduceMotion.hpp"
#include "App/Widgets/RollingNumberText.hpp"
#include "App/Widgets/VizSymbols.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"
#include "TarnwickCore/Present/RankedRows.hpp"

namespace tw {

// ---- VizResultsButton ---------------------------------------------------------------------------

VizResultsButton::VizResultsButton(const QString& text, Look look, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), look_(std::move(look)), action_(std::move(action)) {
  setText(text);
  setFocusPolicy(Qt::NoFocus);
  // look_ is already set; passing a copy of it through setLook() adds the size policy that belongs
  // to its `wraps`.
  setLook(look_);
  // A button that shows only a symbol has no text to announce, so the symbol's name stands in.
  setAccessibleName(text.isEmpty() ? look_.symbol : text);
  connect(this, &QAbstractButton::clicked, this, [this] {
    // The action may take this button down; keep it for the call.
    const std::function<void()> action = action_;
    if (action) action();
  });
}

void VizResultsButton::setLook(Look look) {
  look_ = std::move(look);
  // A text that wraps may have less than its line, and then more height.
  const QSizePolicy::Policy free = look_.wraps ? QSizePolicy::Preferred : QSizePolicy::Fixed;
  QSizePolicy policy(free, free);
  policy.setHeightForWidth(look_.wraps);
  setSizePolicy(policy);
  // The padding, type size or symbol may differ even when the policy stays the same, so the layout
  // has to ask for the hints again.
  updateGeometry();
  update();
}

void VizResultsButton::setSymbolTurn(double degrees) {
  if (degrees == turn_) return;
  turn_ = degrees;
  update();
}

QFont VizResultsButton::textFont() const { return vizFont(*this, look_.textPoints, look_.textWeight, font()); }

// The parts that are present add up in width, the tallest sets the height, and spacing goes only
// between neighbours. A dot of 6 and a text of 40 with spacing 4 give 6 + 40 + 4 = 50. With no
// part at all the size is 0 by 0, and the hint is just the padding.
QSizeF VizResultsButton::labelSize() const {
  double width = 0;
  double height = 0;
  int parts = 0;
  if (look_.dot.alpha() > 0 && look_.dotSide > 0) {
    width += look_.dotSide;
    height = std::max(height, look_.dotSide);
    ++parts;
  }
  if (!look_.symbol.isEmpty()) {
    const double side = VizSymbols::symbolSide(look_.symbolPoints);
    width += side;
    height = std::max(height, side);
    ++parts;
  }
  if (!text().isEmpty()) {
    const QFontMetricsF metrics(textFont());
    width += std::ceil(metrics.horizontalAdvance(text()));
    height = std::max(height, std::ceil(metrics.height()));
    ++parts;
  }
  if (parts > 1) width += look_.spacing * (parts - 1);
  return {width, height};
}

// Here each part brings its own spacing, because a text is taken to follow: a dot of 6 with
// spacing 4 leads by 10. The callers return earlier when the text is empty, where that last
// spacing would be too much.
double VizResultsButton::leadWidth() const {
  double width = 0;
  if (look_.dot.alpha() > 0 && look_.dotSide > 0) width += look_.dotSide + look_.spacing;
  if (!look_.symbol.isEmpty()) width += VizSymbols::symbolSide(look_.symbolPoints) + look_.spacing;
  return width;
}

QSize VizResultsButton::sizeHint() const {
  const QSizeF label = labelSize();
  return {static_cast<int>(std::ceil(label.width() + 2 * look_.padX)),
          static_cast<int>(std::ceil(label.height() + 2 * look_.padY))};
}

// A wrapping button can shrink to its longest word, split at spaces, plus the lead and padding.
// The height stays that of one line; heightForWidth() supplies what the extra lines need.
QSize VizResultsButton::minimumSizeHint() const {
  const QSize whole = sizeHint();
  if (!look_.wraps || text().isEmpty()) return whole;
  const QFontMetricsF metrics(textFont());
  double longest = 0;
  for (const QString& word : text().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    longest = std::max(longest, metrics.horizontalAdvance(word));
  }
  return {static_cast<int>(std::ceil(leadWidth() + std::ceil(longest) + 2 * look_.padX)), whole.height()};
}

int VizResultsButton::heightForWidth(int width) const {
  const QSize whole = sizeHint();
  if (!look_.wraps || text().isEmpty() || width >= whole.width()) return whole.height();
  // The room left for the text: a width of 100 with padX 10 and a lead of 10 leaves 100 - 20 - 10
  // = 70. It is held at 1 or more so that a very narrow button still gets a usable rectangle. The
  // 1e6 below is only a height the text will not reach.
  const double room = std::max(1.0, width - 2 * look_.padX - leadWidth());
  const QRectF lines = QFontMetricsF(textFont()).boundingRect(QRectF(0, 0, room, 1e6), Qt::TextWordWrap, text());
  const double label = std::max({std::ceil(lines.height()), look_.dotSide,
                                 look_.symbol.isEmpty() ? 0.0 : VizSymbols::symbolSide(look_.symbolPoints)});
  return static_cast<int>(std::ceil(label + 2 * look_.padY));
}

// Uses the same comparison with the one-line width as heightForWidth(), so painting switches to
// several lines exactly where the reported height does.
bool VizResultsButton::wrapped() const { return look_.wraps && !text().isEmpty() && width() < sizeHint().width(); }

void VizResultsButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QRectF area(rect());
  if (look_.capsule.alpha() > 0) {
    // Half the height as the radius turns the short ends into half circles.
    const double radius = area.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(look_.capsule);
    painter.drawRoundedRect(area, radius, radius);
  }
  const QSizeF label = labelSize();
  // A wrapped text starts at the padding, the dot and symbol by its first
  // line; one line is centred.
  const bool lines = wrapped();
  double x = lines ? area.left() + look_.padX : area.center().x() - label.width() / 2;
  const double midY = lines ? area.top() + look_.padY + QFontMetricsF(textFont()).height() / 2 : area.center().y();
  if (look_.dot.alpha() > 0 && look_.dotSide > 0) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(look_.dot);
    painter.drawEllipse(QRectF(x, midY - look_.dotSide / 2, look_.dotSide, look_.dotSide));
    x += look_.dotSide + look_.spacing;
  }
  if (!look_.symbol.isEmpty()) {
    const double side = VizSymbols::symbolSide(look_.symbolPoints);
    const QRectF box(x, midY - side / 2, side, side);
    // The symbol turns about its own centre: the origin moves there and the box is shifted back by
    // the same amount. Without the restore, the text drawn next would be turned as well.
    painter.save();
    painter.translate(box.center());
    painter.rotate(turn_);
    VizSymbols::paint(painter, look_.symbol, box.translated(-box.center()), look_.ink, look_.symbolWeight);
    painter.restore();
    x += side + look_.spacing;
  }
  if (!text().isEmpty()) {
    painter.setFont(textFont());
    painter.setPen(look_.ink);
    if (lines) {
      // One pixel wider than the room heightForWidth() measured, so rounding does not push a word
      // onto a line that was not counted. With width 100, padX 10 and a lead of 10, x is 20 and
      // the text gets 101 - 10 - 20 = 71 against 70.
      painter.drawText(QRectF(x, area.top() + look_.padY, area.right() + 1 - look_.padX - x,
                              area.height() - 2 * look_.padY),
                       Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text());
    } else {
      painter.drawText(QRectF(x, area.top(), area.right() - x + 1, area.height()),
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    }
  }
}

// ---- VizElidedText ------------------------------------------------------------------------------

VizElidedText::VizElidedText(const QString& text, double points, QFont::Weight weight, QColor ink,
                             Qt::TextElideMode mode, QWidget* parent)
    : QWidget(parent), text_(text), ink_(std::move(ink)), mode_(mode) {
  setFont(vizFont(*this, points, weight, font()));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setAttribute(Qt::WA_TransparentForMouseEvents, false);
  setAccessibleName(text_);
}

// The telling index is left as it was, so a caller that changes the text also has to set the index
// that fits it. An index at or past the end of the text falls back to plain eliding in fitLine().
void VizElidedText::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text_);
  updateGeometry();
  refreshTip();
  update();
}

void VizElidedText::setInk(const QColor& ink) {
  if (ink == ink_) return;
  ink_ = ink;
  update();
}

void VizElidedText::setStrike(std::optional<QColor> color) {
  if (color == strike_) return;
  strike_ = std::move(color);
  update();
}

// Counts below 1 become 1. The size policy follows the count because only a text of several lines
// has a height that depends on its width.
void VizElidedText::setMaxLines(int lines) {
  lines = std::max(1, lines);
  if (lines == maxLines_) return;
  maxLines_ = lines;
  QSizePolicy policy = sizePolicy();
  policy.setHeightForWidth(maxLines_ > 1);
  setSizePolicy(policy);
  updateGeometry();
  refreshTip();
  update();
}

// No updateGeometry() is needed: the index decides where the last line is cut, not how many lines
// there are.
void VizElidedText::setTellingFrom(qsizetype index) {
  if (index == telling_) return;
  telling_ = index;
  refreshTip();
  update();
}

void VizElidedText::setTipWhenCut(bool tip) {
  tipWhenCut_ = tip;
  refreshTip();
}

// Does nothing while tipWhenCut_ is off, so a tooltip set from outside is kept. It has to run
// after each change that can alter the cut: text, width, line count or telling index.
void VizElidedText::refreshTip() {
  if (tipWhenCut_) setToolTip(cut() ? text_ : QString());
}

void VizElidedText::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  refreshTip();
}

std::vector<qsizetype> VizElidedText::tellingStarts(const QStringList& texts) {
  // The panel asks at every refresh, for every group of a plan that may
  // hold thousands: sorted once, each text finds the texts that share the
  // most of its beginning without holding it whole right beside it.
  std::vector<QStringView> sorted(texts.begin(), texts.end());
  // Sorting, lower_bound and startsWith all compare code unit by code unit, case included. That
  // keeps texts with a common beginning next to each other, which the partition_point below
  // depends on; a locale's order could scatter them.
  std::sort(sorted.begin(), sorted.end());
  const auto sharedLength = [](QStringView a, QStringView b) {
    qsizetype shared = 0;
    while (shared < a.size() && shared < b.size() && a[shared] == b[shared]) ++shared;
    return shared;
  };
  std::vector<qsizetype> starts;
  starts.reserve(static_cast<size_t>(texts.size()));
  // For "report-a", "report-b" and "notes" the result is 7, 7 and -1. A twin, or a longer text
  // that begins with the whole of this one, lies inside the skipped run and does not count: "ab"
  // beside "abc" gets -1, while "abc" gets 2.
  for (const QString& mine : texts) {
    // Those that begin with the whole of it (itself among them) follow
    // what sorts before it; the nearest text on either side of that run
    // shares the most of its beginning there.
    const auto first = std::lower_bound(sorted.begin(), sorted.end(), QStringView(mine));
    const auto past = std::partition_point(first, sorted.end(), [&](QStringView text) { return text.startsWith(mine); });
    qsizetype start = 0;
    if (first != sorted.begin()) start = sharedLength(mine, *std::prev(first));
    if (past != sorted.end()) start = std::max(start, sharedLength(mine, *past));
    starts.push_back(start > 0 ? start : -1);
  }
  return starts;
}

// A text that fits comes back unchanged. Without a usable index it is elided in mode_; otherwise
// the cut is placed before the telling part, and that part itself is shortened only when it does
// not fit alone.
QString VizElidedText::fitLine(const QString& text, qsizetype telling, double width) const {
  const QFontMetricsF metrics(font());
  if (metrics.horizontalAdvance(text) <= width) return text;
  if (telling <= 0 || telling >= text.size()) return metrics.elidedText(text, mode_, width);
  // The telling part from the start of its word, when that word is short.
  qsizetype from = telling;
  // Looks back over at most 12 characters for a separator. In "report-alpha" with telling 9 it
  // finds the "-" before index 7, so the kept tail is "alpha" rather than "pha". If none is found,
  // the tail starts in the middle of the word.
  for (qsizetype at = telling; at > 0 && telling - at < 12; --at) {
    const QChar before = text[at - 1];
    if (before.isSpace() || before == u'-' || before == u'_' || before == u'.' || before == u'/') {
      from = at;
      break;
    }
  }
  const QString ellipsis = QStringLiteral("\u2026");
  const QString tail = text.mid(from);
  // Even with nothing before it the tail is too wide, so its end is cut as well. The leading
  // ellipsis takes its width first, and what remains is held at 0 or more.
  if (metrics.horizontalAdvance(ellipsis + tail) > width) {
    return ellipsis + metrics.elidedText(tail, Qt::ElideRight, std::max(0.0, width - metrics.horizontalAdvance(ellipsis)));
  }
  // Shortens the beginning one character at a time. The loop always ends in a line that fits, at
  // the latest with no beginning left, because the ellipsis and tail were just found to fit.
  qsizetype head = from;
  while (head > 0 && metrics.horizontalAdvance(text.left(head) + ellipsis + tail) > width) --head;
  return text.left(head) + ellipsis + tail;
}

// Breaks off at most maxLines_ - 1 full lines and stops early once the remainder fits. The
// remainder becomes the last line, so there is at least one entry even for an empty text, which
// paintEvent() relies on when it reads the front.
QStringList VizElidedText::linesAt(double width, bool* cut) const {
  const QFontMetricsF metrics(font());
  QStringList lines;
  QString rest = text_;
  qsizetype telling = telling_;
  for (int line = 1; line < maxLines_ && metrics.horizontalAdvance(rest) > width; ++line) {
    // After the last word, or the last part of a word joined by "-", "_",
    // "." or "/" (a file name's), that fits; a part longer than the line
    // breaks where the line ends.
    qsizetype cutAt = -1;
    qsizetype next = -1;
    for (qsizetype at = 1; at < rest.size(); ++at) {
      const QChar c = rest[at];
      const QChar before = rest[at - 1];
      const bool space = c == u' ';
      const bool joined = before == u'-' || before == u'_' || before == u'.' || before == u'/';
      if (!space && !joined) continue;
      if (metrics.horizontalAdvance(rest.left(at)) > width) break;
      // Keeps the latest break that fits. A space is dropped at the break, a joining character
      // stays on its line: "foo bar" gives cutAt 3 and next 4, so "foo" and "bar"; "foo-bar" gives
      // 4 for both, so "foo-" and "bar".
      cutAt = at;
      next = space ? at + 1 : at;
    }
    if (cutAt <= 0) {
      // Takes at least one character, however narrow the line, so that each pass shortens the
      // remainder.
      cutAt = 1;
      while (cutAt < rest.size() && metrics.horizontalAdvance(rest.left(cutAt + 1)) <= width) ++cutAt;
      next = cutAt;
    }
    lines.push_back(rest.left(cutAt));
    rest = rest.mid(next);
    // Moves the index along with the text removed: 9 becomes 5 after 4 characters. If the telling
    // part began on an earlier line the result is 0 or less, which fitLine() treats as no index.
    telling = telling < 0 ? -1 : telling - next;
  }
  lines.push_back(fitLine(rest, telling, width));
  if (cut) *cut = lines.back() != rest;
  return lines;
}

QString VizElidedText::shownText() const { return linesAt(width()).join(QLatin1Char('\n')); }

bool VizElidedText::cut() const {
  bool cut = false;
  linesAt(width(), &cut);
  return cut;
}

// The hint is the whole text on one line, whatever maxLines_ is, with a spare pixel so that a
// widget given its natural width does not cut the text.
QSize VizElidedText::sizeHint() const {
  const QFontMetricsF metrics(font());
  return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))) + 1, static_cast<int>(std::ceil(metrics.height()))};
}

QSize VizElidedText::minimumSizeHint() const {
  const QFontMetricsF metrics(font());
  return {static_cast<int>(std::ceil(metrics.horizontalAdvance(QStringLiteral("W\u2026")))),
          static_cast<int>(std::ceil(metrics.height()))};
}

int VizElidedText::heightForWidth(int width) const {
  const QFontMetricsF metrics(font());
  const auto lines = static_cast<double>(linesAt(width).size());
  return static_cast<int>(std::ceil(metrics.height() + (lines - 1) * metrics.lineSpacing()));
}

void VizElidedText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setFont(font());
  painter.setPen(ink_);
  const QFontMetricsF metrics(font());
  const QStringList lines = linesAt(width());
  const QRectF area(rect());
  if (lines.size() == 1) {
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, lines.front());
  } else {
    double y = area.top();
    for (const QString& line : lines) {
      painter.drawText(QRectF(area.left(), y, area.width(), metrics.height()),
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
      y += metrics.lineSpacing();
    }
  }
  if (strike_) {
    // The stroke ends with the text or at the widget's edge, whichever comes first. For one
    // centred line, the baseline lies half of ascent minus descent below the centre, and half the
    // x-height comes off again: centre 8, ascent 11, descent 3 and x-height 6 give 8 + 4 - 3 = 9.
    const double width = std::min(area.width(), metrics.horizontalAdvance(lines.front()));
    // Through the middle of the lower-case letters.
    const double y = area.center().y() + (metrics.ascent() - metrics.descent()) / 2 - metrics.xHeight() / 2;
    painter.setPen(QPen(*strike_, 1));
    painter.drawLine(QPointF(0, y), QPointF(width, y));
  }
}

// ---- VizDot, VizSymbolView --------------------------------------------------------------------

VizDot::VizDot(double side, QColor color, QWidget* parent) : QWidget(parent), color_(std::move(color)) {
  // Rounded up to whole pixels, and the circle fills the widget, so a side of 6.5 is drawn 7 wide.
  const int pixels = static_cast<int>(std::ceil(side));
  setFixedSize(pixels, pixels);
}

void VizDot::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  update();
}

void VizDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color_);
  painter.drawEllipse(QRectF(rect()));
}

VizSymbolView::VizSymbolView(QString name, double points, QFont::Weight weight, QColor ink, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), weight_(weight), ink_(std::move(ink)) {
  const int side = static_cast<int>(std::ceil(VizSymbols::symbolSide(points)));
  setFixedSize(side, side);
}

void VizSymbolView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  VizSymbols::paint(painter, name_, QRectF(rect()), ink_, weight_);
}

// ---- Helpers -------------------------------------------------------------------------------------

QString vizBytesText(int64_t bytes) { return QString::fromStdString(RankedRows::formatBytes(bytes)); }

// "/a/b//" gives "b", and a text without a slash comes back whole. The trimming stops at one
// character, so "/" survives it and then yields an empty text.
std::string vizLastComponent(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

void vizClearLayout(QLayout& layout) {
  // takeAt() hands over the item, so it must be deleted here; a spacer has no widget, and deleting
  // null does nothing. Widgets go at once rather than through deleteLater(), so pointers to them
  // dangle once this returns.
  while (QLayoutItem* item = layout.takeAt(0)) {
    delete item->widget();
    delete item;
  }
}

QScrollArea* vizListScrollArea(QWidget* content, QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  // The content follows the viewport's width instead of keeping its own, so texts in it wrap or
  // are cut rather than run out of sight sideways. After setWidget() the scroll area owns the
  // content.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  scroll->setWidget(content);
  content->setAutoFillBackground(false);  // setWidget turned it on
  return scroll;
}

QMessageBox* vizOpenAlert(QWidget* parent, const QString& title, const QString& message,
                          std::function<void()> dismissed) {
  auto* alert = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Ok, parent);
  alert->setInformativeText(message);
  alert->setWindowModality(Qt::WindowModal);
  // Every way of closing ends in finished(). The alert is still emitting at that point, hence
  // deleteLater() instead of delete, and callers must not keep the returned pointer beyond it.
  // With the alert as context, nothing runs if its parent destroys it first.
  QObject::connect(alert, &QDialog::finished, alert, [alert, dismissed = std::move(dismissed)] {
    alert->deleteLater();
    if (dismissed) dismissed();
  });
  alert->open();
  return alert;
}

// ---- Labels --------------------------------------------------------------------------------------

namespace {

// A wrapping label whose natural width is its text on one line.
class LineLabel final : public QLabel {
 public:
  using QLabel::QLabel;

  // QLabel itself suggests a narrower block of several lines once word wrap is on. margin()
  // applies on each side: a line of 80 by 14 with margin 2 gives 84 by 18, before the contents
  // margins are added. The height for a smaller width still comes from QLabel.
  QSize sizeHint() const override {
    const QSize line = fontMetrics().size(Qt::TextSingleLine, text());
    const QMargins margins = contentsMargins();
    return QSize(line.width() + 2 * margin(), line.height() + 2 * margin()).grownBy(margins);
  }
};

QLabel* styled(QLabel* label, double points, QFont::Weight weight, const QColor& ink, bool wraps) {
  // Without this QLabel guesses the format, and a name that looks like markup would be rendered
  // instead of shown as written.
  label->setTextFormat(Qt::PlainText);
  label->setFont(vizFont(*label, points, weight, label->font()));
  label->setWordWrap(wraps);
  vizSetLabelInk(*label, ink);
  return label;
}

}  // namespace

QLabel* vizResultsLabel(const QString& text, double points, QFont::Weight weight, const QColor& ink, bool wraps,
                        QWidget* parent) {
  return styled(new QLabel(text, parent), points, weight, ink, wraps);
}

QLabel* vizResultsLineLabel(const QString& text, double points, QFont::Weight weight, const QColor& ink,
                            QWidget* parent) {
  return styled(new LineLabel(text, parent), points, weight, ink, true);
}

void vizSetLabelInk(QLabel& label, const QColor& ink) {
  // QLabel draws plain text in the palette's WindowText colour, so changing that one role on a
  // copy leaves the other roles alone.
  QPalette palette = label.palette();
  if (palette.color(QPalette::WindowText) == ink) return;
  palette.setColor(QPalette::WindowText, ink);
  label.setPalette(palette);
}

void vizShowNumber(RollingNumberText& view, const QString& text, double value, bool first) {
  // The rule that always reduces motion is in force only around the first setContent(). The
  // desktop's setting is put back straight after, so that later changes to the number follow it.
  view.setReduceMotion(first ? std::function<bool()>([] { return true; })
                             : std::function<bool()>([] { return ReduceMotion::current(); }));
  view.setContent(text, value);
  view.setReduceMotion([] { return ReduceMotion::current(); });
}

}  // namespace tw
