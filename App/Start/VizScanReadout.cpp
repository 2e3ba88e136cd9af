/*
 * Turns the feed's readings of a running scan into a gauge, rolling digits and a phase line.
 * Construction lays out the child widgets and then starts loading statistics; after that, painting
 * is the engine, since each paint event calls frame(). A frame steps the pacer, passes its
 * fraction through sample() to the shared tap and the digits, then pushes the results into the
 * children, which draw themselves. Setters run on every frame, so the costly ones are guarded to
 * act only on a change.
 */
#include "App/Start/VizScanReadout.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

#include "App/Flow/VizFlowModel.hpp"
#include "App/Start/ScanStatsStore.hpp"
#include "App/Start/VizOdometer.hpp"
#include "App/Start/VizQColor.hpp"
#include "App/Start/VizSandBar.hpp"
#include "App/Start/VizSandPalette.hpp"
#include "App/Start/VizScanFractionTap.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"
#include "TarnwickCore/Present/RankedRows.hpp"

namespace tw {
namespace {

constexpr int kStackSpacing = 10;
constexpr int kOdometerSpacing = 16;
constexpr double kPhasePoints = 12;
constexpr double kPhaseOpacity = 0.85;

// Adapts the flow model to the feed. The model is held through a QPointer, which turns null when
// the model is destroyed, so a feed that outlives it answers zero progress, false or nothing
// instead of reading freed memory.
class FlowFeed final : public VizScanReadout::Feed {
 public:
  explicit FlowFeed(VizFlowModel& model) : model_(&model) {}

  ScanProgress progress() const override { return model_ ? model_->progress() : ScanProgress{}; }
  bool buildingTree() const override { return model_ && model_->buildingTree(); }
  std::optional<std::string> postWalkPhase() const override {
    return model_ ? model_->postWalkPhase() : std::nullopt;
  }
  std::optional<double> buildFraction() const override {
    return model_ ? model_->buildMeter().fraction() : std::nullopt;
  }
  bool finishingScan() const override { return model_ && model_->finishingScan(); }

 private:
  QPointer<VizFlowModel> model_;
};

}  // namespace

// The phase line: one line of amber text, cut at the end when short of room.
class VizScanReadout::PhaseLine final : public QWidget {
 public:
  explicit PhaseLine(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

  const QString& text() const noexcept { return text_; }
  // Called from every frame, mostly with unchanged text. The early return keeps a paint from
  // asking for another layout and repaint each time.
  void setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
  }

  QSize sizeHint() const override {
    const QFontMetricsF metrics(lineFont());
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))), static_cast<int>(std::ceil(metrics.height()))};
  }
  // A minimum width of 0 lets the layout squeeze the line below its text width; paintEvent() then
  // elides the text to the width left.
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QFont font = lineFont();
    painter.setFont(font);
    painter.setPen(vizQColor(VizSandPalette::amber, kPhaseOpacity));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(font).elidedText(text_, Qt::ElideRight, width()));
  }

 private:
  QFont lineFont() const { return vizFont(*this, kPhasePoints, QFont::Normal, font()); }

  QString text_;
};

std::shared_ptr<VizScanReadout::Feed> VizScanReadout::feedOf(VizFlowModel& model) {
  return std::make_shared<FlowFeed>(model);
}

// The statistics source is built once here and captured by the loader, so later loads do not reach
// back into the model.
VizScanReadout::VizScanReadout(VizFlowModel& model, VizScanSessionPtr session,
                               std::shared_ptr<VizScanFractionTap> fractionTap, QWidget* parent,
                               VizFrameTimeline::Clock clock)
    : VizScanReadout(feedOf(model), std::move(session), std::move(fractionTap),
                     [source = ScanStatsStore::Source{model.environment().preferences,
                                                      model.environment().snapshotPath}](
                         const std::string& path, std::function<void(std::optional<ScanStats>)> done) {
                       ScanStatsStore::loadOrDerive(path, std::move(done), source);
                     },
                     parent, std::move(clock)) {}

// The feed must not be null, because build() already asks it for the phase line. An empty clock is
// replaced by the system clock before build() hands it to the children.
VizScanReadout::VizScanReadout(std::shared_ptr<Feed> feed, VizScanSessionPtr session,
                               std::shared_ptr<VizScanFractionTap> fractionTap, StatsLoader loader, QWidget* parent,
                               VizFrameTimeline::Clock clock)
    : QWidget(parent),
      feed_(std::move(feed)),
      session_(std::move(session)),
      fractionTap_(std::move(fractionTap)),
      loader_(std::move(loader)),
      clock_(clock ? std::move(clock) : VizFrameTimeline::systemClock()) {
  build();
  begin();
}

VizScanReadout::~VizScanReadout() = default;

void VizScanReadout::build() {
  timeline_ = new VizFrameTimeline(this, clock_);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(kStackSpacing);

  bar_ = new VizSandBar(this, clock_);
  bar_->setMaximumWidth(kGaugeWidth);
  bar_->setAccessibleName("Scanning " + QString::fromStdString(session_ ? session_->displayName : std::string()));
  stack->addWidget(bar_, 0, Qt::AlignLeft);

  auto* counts = new QHBoxLayout;
  counts->setSpacing(kOdometerSpacing);
  done_ = new VizOdometerGroup("Done", "0", 22, QStringLiteral("%"), this, clock_);
  const SplitBytes zero = splitBytes(0);
  scanned_ = new VizOdometerGroup("Scanned", zero.number, 15, zero.unit, this, clock_);
  files_ = new VizOdometerGroup("Files", QLocale().toString(qlonglong{0}), 15, std::nullopt, this, clock_);
  for (QWidget* odometer : {static_cast<QWidget*>(done_), static_cast<QWidget*>(scanned_),
                            static_cast<QWidget*>(files_)}) {
    counts->addWidget(odometer, 0, Qt::AlignBottom);
  }
  counts->addStretch(1);
  stack->addLayout(counts);

  phase_ = new PhaseLine(this);
  stack->addWidget(phase_);

  // The starting visibility is settled here rather than in the first frame, so a legacy
  // administrator scan does not briefly show counts it cannot supply.
  const bool visible = countsVisible();
  scanned_->setVisible(visible);
  files_->setVisible(visible);
  const std::optional<QString> line = phaseLine();
  phase_->setText(line.value_or(QString()));
  phase_->setVisible(line.has_value());
}

void VizScanReadout::setSession(VizScanSessionPtr session) {
  // Compared before session_ is overwritten. A null session on either side counts as a move, so
  // dropping the session also clears the pacer and statistics, while a new session object for the
  // same path keeps the pacing going.
  const bool moved = !session_ || !session || session_->path != session->path;
  session_ = std::move(session);
  if (bar_ && session_) bar_->setAccessibleName("Scanning " + QString::fromStdString(session_->displayName));
  if (moved) begin();
}

void VizScanReadout::setReduceMotion(std::function<bool()> reduceMotion) {
  bar_->setReduceMotion(std::move(reduceMotion));
}

void VizScanReadout::begin() {
  pacer_.reset();
  stats_.reset();
  // Set before the loader is called, because the callback checks it and may run before the call
  // returns.
  statsPath_ = session_ ? std::optional<std::string>(session_->path) : std::nullopt;
  if (!session_ || !loader_) return;
  const std::string path = session_->path;
  // The answer may arrive after this widget is destroyed; the guarded pointer then reads null and
  // the answer is dropped.
  QPointer<VizScanReadout> self(this);
  loader_(path, [self, path](std::optional<ScanStats> stats) {
    // Only the answer for the root still on show counts.
    if (self && self->statsPath_ == path) self->stats_ = std::move(stats);
  });
}

double VizScanReadout::coldBuildShare(bool legacyElevated, bool daemon) {
  if (legacyElevated) return 0.5;
  return daemon ? 0.25 : 0.15;
}

// Range checks are made on the double, before the cast, since casting NaN or an oversized value to
// int is undefined. Truncation holds back the last percent: 0.999 becomes 99.9 and shows 99.
// Infinity gives 0, not 100.
int VizScanReadout::percent(double fraction) {
  if (!std::isfinite(fraction)) return 0;
  const double scaled = std::trunc(fraction * 100);
  if (scaled <= 0) return 0;
  if (scaled >= 100) return 100;
  return static_cast<int>(scaled);
}

// Text that does not split into exactly two pieces is kept whole as the number, with an empty
// unit.
VizScanReadout::SplitBytes VizScanReadout::splitBytes(int64_t bytes) {
  const QString text = QString::fromStdString(RankedRows::formatBytes(bytes));
  const QStringList pieces = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (pieces.size() == 2) return {pieces[0], pieces[1]};
  return {text, QString()};
}

std::optional<QString> VizScanReadout::phaseLine() const {
  if (feed_->buildingTree()) {
    const std::optional<std::string> phase = feed_->postWalkPhase();
    return phase ? QString::fromStdString(*phase) : QStringLiteral("building the map\u2026");
  }
  if (session_ && session_->legacyElevated && !feed_->finishingScan()) {
    return QStringLiteral("scanning as administrator\u2026");
  }
  return std::nullopt;
}

// For a legacy administrator scan this turns true on the same reading that ends the administrator
// phase line, so the counts take over from it.
bool VizScanReadout::countsVisible() const {
  return !(session_ && session_->legacyElevated) || feed_->finishingScan();
}

// isVisibleTo() looks only at the line's own hidden state, so the answer holds even before the
// window is shown.
QString VizScanReadout::phaseLineText() const { return phase_->isVisibleTo(this) ? phase_->text() : QString(); }

// The tap is written on every call, ahead of the tick test, so the sand follows each frame while
// the digits wait. Times 12.34 and 12.39 both give tick 123 and share one sample; 12.41 gives 124
// and refreshes. The initial tick of -1 makes the first call at any time from 0 up refresh.
const VizScanReadout::Sample& VizScanReadout::sample(double fraction, double now) {
  if (fractionTap_) fractionTap_->value = fraction;
  const auto tick = static_cast<int64_t>(std::trunc(now * 10));
  if (tick != shown_.tick) {
    const ScanProgress progress = feed_->progress();
    shown_.tick = tick;
    shown_.percent = percent(fraction);
    shown_.bytes = progress.bytes;
    shown_.files = progress.files;
  }
  return shown_;
}

// Without a session the pacer is not stepped and the children keep what they last showed.
double VizScanReadout::frame(double now) {
  if (!session_) return pacer_.fraction();
  const bool finishing = feed_->finishingScan();
  // The pacer gets fresh counters every frame, unlike the digits. A session with a client counts
  // as a daemon scan when its build share is chosen.
  const double fraction = pacer_.step(now, feed_->progress(), stats_, session_->usedBytes, feed_->buildingTree(),
                                      feed_->buildFraction(), finishing, session_->legacyElevated,
                                      coldBuildShare(session_->legacyElevated, session_->client != nullptr));
  const Sample& s = sample(fraction, now);

  bar_->setFraction(fraction);
  bar_->setFinished(finishing);
  const int framePercent = percent(fraction);
  // Uses this frame's fraction, not the sampled one, and tells assistive technology only when the
  // whole percent changes. Starting from -1, the first frame always sets it.
  if (framePercent != accessiblePercent_) {
    accessiblePercent_ = framePercent;
    bar_->setAccessibleDescription(QString::number(framePercent) + " percent complete");
  }

  done_->setText(QString::number(s.percent));
  const SplitBytes bytes = splitBytes(s.bytes);
  scanned_->setText(bytes.number);
  if (scanned_->odometer().unit() != std::optional<QString>(bytes.unit)) scanned_->setUnit(bytes.unit);
  files_->setText(QLocale().toString(static_cast<qlonglong>(s.files)));

  const bool visible = countsVisible();
  // Both odometers are switched together, so testing one is enough.
  if (scanned_->isVisibleTo(this) != visible) {
    scanned_->setVisible(visible);
    files_->setVisible(visible);
  }
  const std::optional<QString> line = phaseLine();
  // The text is set before the line is shown, so it never appears with old words.
  phase_->setText(line.value_or(QString()));
  if (phase_->isVisibleTo(this) != line.has_value()) phase_->setVisible(line.has_value());
  return fraction;
}

// Paints nothing itself. Extra repaints within one tenth of a second step the pacer again but
// leave the sampled digits alone.
void VizScanReadout::paintEvent(QPaintEvent*) { frame(timeline_->now()); }

}  // namespace tw
