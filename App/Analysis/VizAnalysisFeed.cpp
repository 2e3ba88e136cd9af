/*
 * Turns the flow model's chat rows into coloured lines and shows them in one of three widget
 * trees: a live scroll, an opened review or a collapsed button. Four change signals of the model
 * lead to rebuild(), which compares what it would show with built_ and, on a difference, drops the
 * old widgets through clear() and lays new ones. When one live build follows another, the row ids
 * decide what moves: new ones are wrapped in a FeedEntrance, and lost ones leave a picture behind.
 * Both follow the level in enter_, which step() applies on each frame until it settles. Pictures
 * must be taken before clear(), which hides the rows and forgets them.
 */
#include "App/Analysis/VizAnalysisFeed.hpp"

#include <QEnterEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "App/Analysis/VizPulsingStar.hpp"
#include "App/Flow/VizFlowModel.hpp"
#include "App/Platform/ReduceMotion.hpp"
#include "App/Widgets/VizOpacityTransition.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"
#include "Platform/DataFolder.hpp"

namespace tw {
namespace {

using Kind = AnalyzeChatRow::Kind;

const QString kStar = QStringLiteral("\u2726");
constexpr double kLinePoints = 11.5;
constexpr double kMonoPoints = 11;

QColor slate() { return QColor::fromRgbF(0.55f, 0.58f, 0.66f); }
QColor toolColor() { return QColor::fromRgbF(0.60f, 0.68f, 0.80f); }

QFont lineFont(const QWidget& host, bool mono) {
  if (!mono) return vizFont(host, kLinePoints, QFont::Normal);
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  return vizFont(host, kMonoPoints, QFont::Normal, font);
}

// Lays `layout` out `width` wide, one line below the other, up to `stop`
// lines; answers how many it made.
int layOut(QTextLayout& layout, double width, int stop) {
  QTextOption option;
  // A path without spaces has no word boundary to wrap at, so a break inside a word must be
  // allowed or it would run past the width.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  int count = 0;
  double y = 0;
  // The limit is tested before a line is created, so text past `stop` gets no line and is not
  // drawn by a later draw().
  while (count < stop) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height();
    ++count;
  }
  layout.endLayout();
  return count;
}

// How many lines `text` takes `width` wide, counting no further than
// `stop` + 1.
int lineCount(const QString& text, const QFont& font, double width, int stop) {
  // One line beyond `stop` is enough to tell "fits" from "too long": with stop 4, an answer of 5
  // means more than four, and the rest of a long text is not laid out.
  QTextLayout layout(text, font);
  return layOut(layout, width, stop + 1);
}

// A line's text: drawn in up to its number of lines, shortened in the
// middle when it needs more.
class FeedText final : public QWidget {
 public:
  FeedText(QString text, QFont font, QColor color, int maxLines, QWidget* parent)
      : QWidget(parent), text_(std::move(text)), font_(std::move(font)), color_(std::move(color)), maxLines_(maxLines) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    // Measures the text that paintEvent() will draw at this width, so both must call fitted() with
    // the same arguments. The count can still come out as maxLines_ + 1 when even "…" does not fit
    // a very narrow width; the clamp keeps the height between one line and maxLines_.
    const QString shown = VizAnalysisFeed::fitted(text_, font_, width, maxLines_);
    const int lines = std::clamp(lineCount(shown, font_, width, maxLines_), 1, maxLines_);
    return static_cast<int>(std::ceil(QFontMetricsF(font_).lineSpacing() * lines));
  }
  QSize sizeHint() const override { return {120, heightForWidth(240)}; }
  // Uses the present width, so the least height follows the current wrapping; 20 stands in while
  // the widget is narrower than that.
  QSize minimumSizeHint() const override { return {20, heightForWidth(std::max(width(), 20))}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QString shown = VizAnalysisFeed::fitted(text_, font_, width(), maxLines_);
    QTextLayout layout(shown, font_);
    layOut(layout, width(), maxLines_);
    painter.setPen(color_);
    layout.draw(&painter, QPointF(0, 0));
  }

 private:
  QString text_;
  QFont font_;
  QColor color_;
  int maxLines_;
};

// A plain text button drawn underlined ("hide").
class LinkButton final : public QPushButton {
 public:
  LinkButton(const QString& title, double points, QColor color, QWidget* parent)
      : QPushButton(title, parent), color_(std::move(color)) {
    QFont font = vizFont(*this, points, QFont::Normal);
    font.setUnderline(true);
    setFont(font);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    fit();
  }

  // Its size follows its text and its contents margins.
  void fit() {
    // The size is fixed, so a change of font, text or margins has no effect on it until fit() runs
    // again.
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    setFixedSize(metrics.horizontalAdvance(text()) + 2 + margins.left() + margins.right(),
                 metrics.height() + margins.top() + margins.bottom());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(color_);
    // Drawing inside contentsRect() is what lets the top margin set by alignBaselines() push the
    // text down.
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, text());
  }

 private:
  QColor color_;
};

// Lowers each of `texts` (one line of text each, as tall as its font's
// line) so that their first baselines line up; they are laid top-aligned.
void alignBaselines(const std::vector<QWidget*>& texts) {
  // The font with the largest ascent stays put and the others get the difference as a top margin.
  // Ascents of 10, 12 and 9 give margins of 2, 0 and 3, which puts each baseline at 12. The fonts
  // must be set before this runs.
  int lowest = 0;
  for (const QWidget* text : texts) lowest = std::max(lowest, QFontMetrics(text->font()).ascent());
  for (QWidget* text : texts) {
    text->setContentsMargins(0, lowest - QFontMetrics(text->font()).ascent(), 0, 0);
    // A label's size hint takes in its margins, but the link has a fixed size and has to be
    // measured again, or the margin would cut into its text.
    if (auto* link = dynamic_cast<LinkButton*>(text)) link->fit();
  }
}

QLabel* starLabel(QWidget* parent, double opacity) {
  auto* star = new QLabel(kStar, parent);
  star->setFont(vizFont(*star, 10, QFont::DemiBold));
  QPalette palette = star->palette();
  QColor color = VizAnalysisFeed::accent();
  color.setAlphaF(static_cast<float>(opacity));
  palette.setColor(QPalette::WindowText, color);
  star->setPalette(palette);
  return star;
}

QVBoxLayout* column(QWidget* host, int spacing) {
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

// A live row on its way in: it opens from no height to its own as `level`
// goes from 0 to 1, its row coming down from above its top edge and
// fading in.
class FeedEntrance final : public QWidget {
 public:
  FeedEntrance(QWidget* row, std::function<double()> level, QWidget* parent)
      : QWidget(parent), row_(row), level_(std::move(level)) {
    row_->setParent(this);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    follow();
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    // At level 0.25 a row 40 high gets 10 of room, while follow() puts it at y = -30, so just its
    // lowest 10 show. Room and row grow together from there until the row stands at 0 with its
    // full height.
    return static_cast<int>(std::lround(level_() * fullHeight(width)));
  }
  QSize sizeHint() const override { return {row_->sizeHint().width(), heightForWidth(std::max(width(), 1))}; }
  QSize minimumSizeHint() const override { return {0, heightForWidth(std::max(width(), 1))}; }

  // Places the row for the level of the clock's present.
  void follow() {
    const double level = level_();
    const int full = fullHeight(width());
    row_->setGeometry(0, static_cast<int>(std::lround(-(1 - level) * full)), width(), full);
    VizOpacityTransition::applyOpacity(*row_, level);
    // The height asked for changes with the level, so the layout above must be told to ask again;
    // otherwise the rows below would not make room.
    updateGeometry();
  }

 protected:
  // A new width can wrap the text differently and so change the full height, which the row's place
  // is worked out from.
  void resizeEvent(QResizeEvent*) override { follow(); }

 private:
  // heightForWidth() answers -1 for a widget whose height does not depend on its width, hence the
  // size hint as the other choice.
  int fullHeight(int width) const { return row_->hasHeightForWidth() ? row_->heightForWidth(width) : row_->sizeHint().height(); }

  QWidget* row_;
  std::function<double()> level_;
};

}  // namespace

// ---- The button --------------------------------------------------------------------------------

VizAnalysisFeedButton::VizAnalysisFeedButton(QString title, std::function<void()> action, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), action_(std::move(action)) {
  setToolTip(QStringLiteral("Show what the analysis did"));
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(title_);
}

QColor VizAnalysisFeedButton::titleColor() const {
  return hovering_ ? vizWhite(0.92) : QColor::fromRgbF(0.60f, 0.63f, 0.71f);
}

void VizAnalysisFeedButton::click() {
  if (!action_) return;
  const std::function<void()> action = action_;  // the action may rebuild the feed
  action();
}

QSize VizAnalysisFeedButton::sizeHint() const {
  const QFontMetricsF star(vizFont(*this, 10, QFont::DemiBold));
  const QFontMetricsF title(vizFont(*this, 11, QFont::DemiBold));
  // paintEvent() uses the same two fonts and the same gap of 6; change them together, or the title
  // will be cut or leave space over.
  const double width = star.horizontalAdvance(kStar) + 6 + title.horizontalAdvance(title_);
  const double height = std::max(star.height(), title.height()) + 2 * 5;
  return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void VizAnalysisFeedButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  const QFont starFont = vizFont(*this, 10, QFont::DemiBold);
  const double starWidth = QFontMetricsF(starFont).horizontalAdvance(kStar);
  painter.setFont(starFont);
  painter.setPen(VizAnalysisFeed::accent());
  painter.drawText(QRectF(0, 0, starWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, kStar);
  painter.setFont(vizFont(*this, 11, QFont::DemiBold));
  painter.setPen(titleColor());
  painter.drawText(QRectF(starWidth + 6, 0, width() - starWidth - 6, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   title_);
}

void VizAnalysisFeedButton::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  update();
  QWidget::enterEvent(event);
}

void VizAnalysisFeedButton::leaveEvent(QEvent* event) {
  hovering_ = false;
  update();
  QWidget::leaveEvent(event);
}

void VizAnalysisFeedButton::mousePressEvent(QMouseEvent* event) {
  // An ignored press goes on to the parent. A left press stays accepted, so Qt sends the release
  // here even when the pointer has left the button.
  if (event->button() != Qt::LeftButton) return event->ignore();
  pressed_ = true;
}

void VizAnalysisFeedButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return event->ignore();
  pressed_ = false;
  // Letting go outside the rectangle calls the click off. pressed_ is already reset by then, since
  // the action can lead to this button being replaced.
  if (rect().contains(event->position().toPoint())) click();
}

// ---- Lines -------------------------------------------------------------------------------------

const QUuid& VizAnalysisFeed::startingID() {
  // rebuild() compares lines by id as well as text. A fresh id on each call would make an
  // unchanged placeholder look like a new row, to be built and moved in again at each model
  // signal.
  static const QUuid id = QUuid::createUuid();
  return id;
}

// Used as an opacity mask, so just the alpha of the stops counts. In a feed 140 high, lines are
// whole down to about 59 and gone from about 134.
QGradientStops VizAnalysisFeed::liveFade() { return {{0.0, Qt::white}, {0.42, Qt::white}, {0.96, vizWhite(0)}}; }

QGradientStops VizAnalysisFeed::reviewFade() { return {{0.0, Qt::white}, {0.72, Qt::white}, {0.98, vizWhite(0)}}; }

// The match must end at a folder border. With home "/Users/me/", trimmed to "/Users/me", the path
// "/Users/me/Library" becomes "~/Library" and "/Users/me" becomes "~", while "/Users/me2" stays,
// as the character after the match is not "/". A missing, empty or root home leaves paths
// unchanged.
std::string VizAnalysisFeed::tildePath(const std::string& path, const std::optional<std::string>& home) {
  if (!home || home->empty() || *home == "/") return path;
  std::string base = *home;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (path == base) return "~";
  if (path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/')
    return "~" + path.substr(base.size());
  return path;
}

std::vector<VizAnalysisFeed::Line> VizAnalysisFeed::lines(const std::vector<AnalyzeChatRow>& rows,
                                                          const std::string& scanRoot,
                                                          const std::optional<std::string>& home) {
  std::vector<Line> out;
  for (const AnalyzeChatRow& row : rows) {
    switch (row.kind) {
      case Kind::toolCall: {
        std::string text = VizFlowModel::analyzeVerb(row.toolName);
        if (const std::optional<std::string> path = VizFlowModel::analyzeFocusPath(row.toolName, row.text, scanRoot))
          text += " " + tildePath(*path, home);
        // The line keeps the row's id; rebuild() relies on it to tell a row that stayed from one
        // that came or went.
        out.push_back({row.id, std::move(text), toolColor(), true, true});
        break;
      }
      case Kind::assistant:
        out.push_back({row.id, row.text, QColor::fromRgbF(0.82f, 0.82f, 0.87f), false, false});
        break;
      case Kind::summary:
        out.push_back({row.id, row.text, QColor::fromRgbF(0.45f, 0.75f, 0.55f), false, false});
        break;
      case Kind::failure:
        out.push_back({row.id, row.text, QColor::fromRgbF(0.85f, 0.45f, 0.45f), false, false});
        break;
      // These rows still count as chat. A chat holding nothing else gives no lines, yet the live
      // form shows the placeholder and the collapsed form its button.
      case Kind::toolResult:
      case Kind::user:
        break;
    }
  }
  return out;
}

std::vector<VizAnalysisFeed::Line> VizAnalysisFeed::liveLines(std::vector<Line> lines) {
  // The star is set, so the placeholder, as the first live line, gets the pulsing one.
  if (lines.empty()) return {Line{startingID(), "starting analysis\u2026", toolColor(), false, true}};
  std::reverse(lines.begin(), lines.end());
  return lines;
}

QString VizAnalysisFeed::capped(const std::string& text, int cap) {
  const QString whole = QString::fromStdString(text);
  // Counts whole graphemes, so an accent or a joined emoji is not cut apart at the cap.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, whole);
  qsizetype end = 0;
  int count = 0;
  for (;;) {
    const qsizetype next = finder.toNextBoundary();
    if (next < 0 || next == end) break;
    // The test comes once a further character is known to exist, so a text of exactly `cap`
    // characters gets no "…". With cap 3, "abc" comes back whole and "abcd" becomes "abc…".
    if (count == cap) return whole.left(end) + QStringLiteral("\u2026");
    end = next;
    ++count;
  }
  return whole;
}

QString VizAnalysisFeed::fitted(const QString& text, const QFont& font, double width, int maxLines) {
  // No text can be wrapped into a width of zero or less, so it is handed back as it is.
  if (width <= 0 || lineCount(text, font, width, maxLines) <= maxLines) return text;
  // Keep as many characters as fit, half from each end, around "…".
  const QList<uint> chars = text.toUcs4();
  // An odd count gives the extra character to the front: keep 5 of "abcdefgh" makes "abc…gh".
  // Working on code points keeps surrogate pairs together.
  auto shortened = [&](qsizetype keep) {
    const qsizetype head = (keep + 1) / 2;
    const qsizetype tail = keep / 2;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), head) + QStringLiteral("\u2026") +
           QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData() + chars.size() - tail), tail);
  };
  // Binary search for the largest count that fits, taking it that keeping more characters does not
  // need fewer lines. The whole text has already failed, so `high` starts one below its length. If
  // nothing fits, low stays 0 and the answer is "…" alone.
  qsizetype low = 0;
  qsizetype high = chars.size() - 1;
  while (low < high) {
    // Rounds up so that the range shrinks each time: with low 2 and high 3, rounding down would
    // try 2, set low to 2 again and not end.
    const qsizetype mid = (low + high + 1) / 2;
    if (lineCount(shortened(mid), font, width, maxLines) <= maxLines) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return shortened(low);
}

// True exactly when formOf() is not collapsed; keep the two conditions in step.
bool VizAnalysisFeed::isShowing(const VizFlowModel& model) {
  return model.analyzeStatus().has_value() || (!model.analyzeChat().empty() && model.analyzeChatOpen());
}

VizAnalysisFeed::Form VizAnalysisFeed::formOf(const VizFlowModel& model) {
  // A run in flight comes first, so the open flag has no say in the form until the status is gone.
  if (model.analyzeStatus()) return Form::live;
  if (!model.analyzeChat().empty() && model.analyzeChatOpen()) return Form::review;
  return Form::collapsed;
}

// ---- The view --------------------------------------------------------------------------------

VizAnalysisFeed::VizAnalysisFeed(VizFlowModel& model, std::string scanRoot, QWidget* parent)
    : VizAnalysisFeed(model, std::move(scanRoot), parent, Options{}) {}

// Fields are initialised in the order the class declares them: options_ before timeline_, which
// takes its clock, and timeline_ before enter_, which holds on to it. Keep that order in the
// class.
VizAnalysisFeed::VizAnalysisFeed(VizFlowModel& model, std::string scanRoot, QWidget* parent, Options options)
    : QWidget(parent),
      model_(&model),
      scanRoot_(std::move(scanRoot)),
      options_(std::move(options)),
      timeline_(new VizFrameTimeline(this, options_.clock)),
      enter_(*timeline_, kEnterSeconds) {
  timeline_->setWanted(false);
  reduceMotion_ = options_.reduceMotion ? options_.reduceMotion : [] { return ReduceMotion::current(); };
  enter_.setReduceMotion(reduceMotion_);
  connect(timeline_, &VizFrameTimeline::frame, this, &VizAnalysisFeed::step);
  // There are two levels of optional: not given means the user's home, while given but empty means
  // no home, so that paths are not shortened.
  home_ = options_.home ? *options_.home : platform::currentUserHome();
  setAttribute(Qt::WA_TranslucentBackground);
  layout_ = column(this, 0);
  for (auto changed : {&VizFlowModel::analyzeChatChanged, &VizFlowModel::analyzeStatusChanged,
                       &VizFlowModel::analyzeChatOpenChanged, &VizFlowModel::analyzeFeedTitleChanged}) {
    connect(&model, changed, this, &VizAnalysisFeed::rebuild);
  }
  // A showingChanged sent from here comes before anyone can connect to it, so an owner has to read
  // isShowing() for the starting state.
  rebuild();
}

VizAnalysisFeed::~VizAnalysisFeed() = default;

std::vector<VizAnalysisFeed::ShownRow> VizAnalysisFeed::shownRows() const { return shown_; }

QString VizAnalysisFeed::headerTitle() const { return headerTitle_; }

// Takes down the widgets in the layout and resets what scrollOf() and rebuild() recorded about
// them. The ghosts are left alone: they are not in the layout, and rebuild() has just made them
// for the coming move.
void VizAnalysisFeed::clear() {
  while (QLayoutItem* item = layout_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      // Deletion waits for the event loop because a click on the button or on "hide" can lead here
      // while that widget's own handler is still running. Hiding it first keeps it from showing
      // beside its replacement. Spacers and stretches have no widget, and just their item is
      // deleted.
      widget->deleteLater();
    }
    delete item;
  }
  shown_.clear();
  rows_.clear();
  entrances_.clear();
  button_ = nullptr;
  hide_ = nullptr;
  header_ = nullptr;
  headerTitle_.clear();
}

// Builds the scroll view and also appends to rows_, shown_ and entrances_, so clear() must have
// emptied them first.
QWidget* VizAnalysisFeed::scrollOf(const std::vector<Line>& shown, Form form, const std::set<QUuid>& entering) {
  const bool live = form == Form::live;
  const int cap = live ? kLiveCap : kReviewCap;
  auto* content = new QWidget;
  content->setAttribute(Qt::WA_TranslucentBackground);
  QVBoxLayout* stack = column(content, live ? 6 : 7);
  // Scrolled to the end, the last line stands 46 above the bottom edge, where the mask has taken
  // less of it away.
  stack->setContentsMargins(0, 0, 0, 46);
  for (size_t i = 0; i < shown.size(); ++i) {
    const Line& line = shown[i];
    const bool pulsing = live && i == 0;
    auto* row = new QWidget(content);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(6);
    if (line.star) {
      QWidget* star = pulsing ? static_cast<QWidget*>(new VizPulsingStar(row, options_.clock)) : starLabel(row, 0.8);
      rowLayout->addWidget(star, 0, Qt::AlignTop);
    }
    const QString text = capped(line.text, cap);
    rowLayout->addWidget(new FeedText(text, lineFont(*row, line.mono), line.color,
                                      line.mono ? kMonoLines : kTextLines, row),
                         1);
    QWidget* placed = row;
    if (entering.count(line.id)) {
      // The wrappers share one level, so rows that come in the same build move as one.
      auto* entrance = new FeedEntrance(row, [this] { return enter_.level(); }, content);
      entrances_.push_back(entrance);
      placed = entrance;
    }
    stack->addWidget(placed);
    // Keeps the outer widget, so a row that goes while still opening is pictured at the height it
    // has reached.
    rows_.push_back({line.id, placed});
    shown_.push_back({line.id, text, line.star, pulsing});
  }
  // Takes up the spare height, so that a few rows stay at the top and are not spread over the
  // view.
  stack->addStretch(1);

  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Gives the content the viewport's width, which the texts need to wrap to it.
  scroll->setWidgetResizable(true);
  scroll->setAttribute(Qt::WA_TranslucentBackground);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setWidget(content);
  scroll->setMinimumHeight(kMinHeight);
  scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // Older lines fade out towards the bottom.
  QLinearGradient fade(0, 0, 0, 1);
  fade.setCoordinateMode(QGradient::ObjectBoundingMode);
  fade.setStops(form == Form::review ? reviewFade() : liveFade());
  auto* mask = new QGraphicsOpacityEffect(scroll);
  // The effect's default opacity is 0.7, which would dim the whole feed on top of the mask.
  mask->setOpacity(1);
  mask->setOpacityMask(QBrush(fade));
  scroll->setGraphicsEffect(mask);
  return scroll;
}

void VizAnalysisFeed::rebuild() {
  if (!model_) return;
  const Form form = formOf(*model_);
  const std::vector<Line> all = lines(model_->analyzeChat(), scanRoot_, home_);
  const std::vector<Line> live = form == Form::live ? liveLines(all) : std::vector<Line>{};
  // A change the feed does not show (a tool's result, the status line's
  // words) leaves its widgets, and any motion under way, as they are.
  Built next{form, form == Form::live ? live : form == Form::review ? all : std::vector<Line>{},
             model_->analyzeFeedTitle(), !model_->analyzeChat().empty()};
  if (built_ == next) {
    announceShowing();
    return;
  }
  built_ = std::move(next);
  // While the live feed stays, new rows move in and rows that went fade
  // out where they stood.
  std::set<QUuid> entering;
  // form_ still holds the form of the last build here. Coming from another form, or with reduce
  // motion on, the rows are simply replaced.
  const bool moves = form_ == Form::live && form == Form::live && !(reduceMotion_ && reduceMotion_());
  // Pictures from an earlier move go at once, whether or not this change moves; just one set fades
  // at a time.
  dropGhosts();
  if (moves) {
    // Compares the ids of the rows on screen with those to come. When the first line replaces the
    // placeholder, the placeholder's id is in `before` alone and leaves a picture, and the line's
    // id is in `after` alone and moves in. A row still opening from the last change is in both, so
    // it is laid at its full height straight away.
    std::set<QUuid> before;
    for (const auto& [id, row] : rows_) before.insert(id);
    std::set<QUuid> after;
    for (const Line& line : live) {
      after.insert(line.id);
      if (!before.count(line.id)) entering.insert(line.id);
    }
    for (const auto& [id, row] : rows_) {
      if (!after.count(id) && row) leave(*row);
    }
  }
  clear();
  form_ = form;
  switch (form_) {
    case Form::live:
      layout_->addWidget(scrollOf(live, form_, entering), 1);
      layout_->addSpacing(4);
      setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
      break;
    case Form::review: {
      // The star, the title and "hide" stand on one baseline.
      auto* header = new QWidget(this);
      auto* row = new QHBoxLayout(header);
      row->setContentsMargins(0, 0, 0, 0);
      row->setSpacing(6);
      QLabel* star = starLabel(header, 1.0);
      row->addWidget(star, 0, Qt::AlignTop);
      headerTitle_ = QString::fromStdString(model_->analyzeFeedTitle()).toUpper();
      auto* title = new QLabel(headerTitle_, header);
      QFont font = vizFont(*title, 10.5, QFont::DemiBold);
      font.setLetterSpacing(QFont::AbsoluteSpacing, 0.7);
      title->setFont(font);
      QPalette palette = title->palette();
      palette.setColor(QPalette::WindowText, slate());
      title->setPalette(palette);
      row->addWidget(title, 0, Qt::AlignTop);
      row->addStretch(1);
      row->addSpacing(8);
      QPointer<VizFlowModel> model = model_;
      hide_ = new LinkButton(QStringLiteral("hide"), 10.5, slate(), header);
      connect(hide_, &QAbstractButton::clicked, this, [model] {
        if (model) model->setAnalyzeChatOpen(false);
      });
      row->addWidget(hide_, 0, Qt::AlignTop);
      // A label centres its text vertically by default; alignBaselines() counts on the text
      // starting at the top margin.
      for (QLabel* label : {star, title}) label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      alignBaselines({star, title, hide_});
      header_ = header;
      layout_->addWidget(header);
      layout_->addSpacing(6);
      layout_->addWidget(scrollOf(all, form_, {}), 1);
      layout_->addSpacing(4);
      setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
      break;
    }
    case Form::collapsed:
      // With no rows there is nothing to open, so button_ stays null and just the stretch is laid.
      if (!model_->analyzeChat().empty()) {
        QPointer<VizFlowModel> model = model_;
        button_ = new VizAnalysisFeedButton(QString::fromStdString(model_->analyzeFeedTitle()), [model] {
          if (model) model->setAnalyzeChatOpen(true);
        }, this);
        layout_->addWidget(button_, 0, Qt::AlignLeft);
        layout_->addSpacing(6);
      }
      layout_->addStretch(1);
      setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
      break;
  }
  updateGeometry();
  if (!entering.empty() || !ghosts_.empty()) {
    // Back to 0 before heading for 1: left at 1 by the last move, the level would show the new
    // rows fully open from the start.
    enter_.jump(false);
    enter_.set(true);
  }
  // Sets the new widgets to the present level before they are painted and asks for frames if a
  // move is under way.
  step();
  announceShowing();
}

// Expects a live model_, which rebuild() has checked. Going from live to review keeps the value
// true, so nothing is sent.
void VizAnalysisFeed::announceShowing() {
  const bool showing = isShowing(*model_);
  if (showing != showing_) {
    showing_ = showing;
    emit showingChanged(showing);
  }
}

void VizAnalysisFeed::leave(QWidget& row) {
  // A row that is hidden or has no size yet was not seen, so it needs no picture.
  if (!row.isVisible() || row.width() <= 0 || row.height() <= 0) return;
  auto* ghost = new QLabel(this);
  ghost->setAttribute(Qt::WA_TransparentForMouseEvents);
  ghost->setPixmap(row.grab());
  // The row sits inside the scroll view's content; mapping it to the feed takes in the scroll
  // offset, so the picture starts where the row was.
  ghost->setGeometry(QRect(row.mapTo(this, QPoint(0, 0)), row.size()));
  ghost->show();
  ghost->raise();
  ghosts_.push_back(ghost);
}

void VizAnalysisFeed::dropGhosts() {
  for (const QPointer<QWidget>& ghost : ghosts_) delete ghost.data();
  ghosts_.clear();
}

bool VizAnalysisFeed::moving() const { return !enter_.settled(); }

void VizAnalysisFeed::step() {
  const double level = enter_.level();
  for (const QPointer<QWidget>& entrance : entrances_) {
    // The cast holds because scrollOf() puts nothing but FeedEntrance widgets in this list; the
    // pointer turns null once one is deleted.
    if (entrance) static_cast<FeedEntrance*>(entrance.data())->follow();
  }
  for (const QPointer<QWidget>& ghost : ghosts_) {
    if (ghost) VizOpacityTransition::applyOpacity(*ghost, 1 - level);
  }
  // Comes after the loops, as it empties the list they walk. With the last picture gone, the
  // timeline is told to stop asking for frames.
  if (enter_.settled()) dropGhosts();
  timeline_->setWanted(!enter_.settled());
}

}  // namespace tw
