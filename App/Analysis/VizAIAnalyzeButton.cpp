/*
 * Turns the flow model's state into the look and behaviour of one capsule button. Each connected
 * model signal runs sync(), which takes a snapshot of the model with inputsOf(), derives an
 * Appearance from it with appearanceFor() and stores that for look() to paint from. Clicks do not
 * rely on the stored appearance: clicked() asks the model again whether a run is in flight.
 */
#include "App/Analysis/VizAIAnalyzeButton.hpp"

#include <utility>

#include "App/Flow/VizFlowModel.hpp"
#include "App/Results/VizResultsSession.hpp"
#include "App/Widgets/VizHoverFade.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"

namespace tw {
namespace {

// Compared with the model's feed title to tell an analysis from a search, so it must match the
// model's wording exactly; any other title gives "Stop search".
constexpr const char* kAnalysisTitle = "AI analysis";

// Hover takes effect at once.
bool noFade() { return true; }

// The idle white doubles as a marker: appearanceFor() compares the fill with this same
// vizWhite(0.07) to switch hover off, so the two values must change together.
QColor greenOrIdle(bool canAnalyze) { return canAnalyze ? VizAIAnalyzeButton::systemGreen() : vizWhite(0.07); }

QString tooltipFor(const VizAIAnalyzeButton::Inputs& in, const std::string& scanRoot) {
  if (in.running) return QStringLiteral("Stop the analysis \u2014 no cleanup plan will be produced.");
  if (in.unsaved) return QString::fromStdString(*in.unsaved);
  const bool snapshotReady = in.snapshotReadyFor && *in.snapshotReadyFor == scanRoot;
  // The unlock is offered only where a click makes it.
  if (!in.providerConfigured && in.providerLocked && snapshotReady) {
    return QStringLiteral("Your keyring is locked \u2014 click to unlock it and analyze.");
  }
  // A locked provider is excluded here, so one without this root's snapshot falls through to the
  // snapshot message.
  if (!in.providerConfigured && !in.providerLocked) return QStringLiteral("Set up a provider in Settings first.");
  if (!snapshotReady) return QStringLiteral("No snapshot for this view \u2014 scan again to analyze.");
  if (in.resultsOpen) return QStringLiteral("Run the AI analysis again and draw a fresh cleanup plan.");
  return QStringLiteral("Investigate this scan with AI and show a cleanup plan on the map.");
}

}  // namespace

// Copies what is needed into plain values, so appearanceFor() can work without a model.
VizAIAnalyzeButton::Inputs VizAIAnalyzeButton::inputsOf(const VizFlowModel& model, const std::string& scanRoot) {
  Inputs in;
  in.running = model.analyzeStatus().has_value();
  in.feedTitle = model.analyzeFeedTitle();
  in.resultsOpen = model.resultsSession() != nullptr;
  if (const std::shared_ptr<VizResultsSession>& hidden = model.dismissedResultsSession()) in.dismissedRoot = hidden->scanRoot();
  in.canAnalyze = model.canAnalyze(scanRoot);
  in.providerConfigured = model.providerConfigured();
  in.providerLocked = model.providerLocked();
  in.snapshotReadyFor = model.snapshotReadyFor();
  if (const VizSaveFailure* failure = model.saveFailureFor(scanRoot)) in.unsaved = failure->tooltip();
  return in;
}

VizAIAnalyzeButton::Appearance VizAIAnalyzeButton::appearanceFor(const Inputs& in, const std::string& scanRoot) {
  // An empty optional never equals a string, so no hidden plan gives false. A plan hidden for "/a"
  // does not count for a button on "/b", which then shows the start state.
  const bool hasPlan = !in.resultsOpen && in.dismissedRoot == scanRoot;
  Appearance a;
  if (in.running) {
    a.state = State::stop;
    a.title = in.feedTitle == kAnalysisTitle ? QStringLiteral("Stop analysis") : QStringLiteral("Stop search");
    a.icon = QStringLiteral("stop.fill");
    a.symbolPoints = 11;
    a.fill = systemRed();
  } else if (hasPlan) {
    a.state = State::showPlan;
    a.title = QStringLiteral("Show cleanup plan");
    a.icon = QStringLiteral("checklist");
    a.symbolPoints = 11.5;
    a.fill = systemGreen();
  } else {
    a.state = in.resultsOpen ? State::fresh : State::start;
    a.title = in.resultsOpen ? QStringLiteral("Fresh analysis") : QStringLiteral("AI analysis");
    a.icon = QStringLiteral("wand.and.stars");
    a.symbolPoints = 11.5;
    a.fill = greenOrIdle(in.canAnalyze);
  }
  a.fillHovers = a.fill != vizWhite(0.07);
  // A running button can always be clicked, to stop.
  a.enabled = in.running || hasPlan || in.canAnalyze;
  // Depends on enabled, which therefore has to be settled first.
  a.label = a.enabled ? QColor(Qt::white) : QColor::fromRgbF(0.45f, 0.48f, 0.55f);
  a.tooltip = tooltipFor(in, scanRoot);
  return a;
}

VizAIAnalyzeButton::VizAIAnalyzeButton(VizFlowModel& model, std::string scanRoot, std::function<void()> action,
                                       QWidget* parent, VizFrameTimeline::Clock clock)
    : VizCapsuleControl(QString(), QString(), nullptr, parent, std::move(clock)),
      model_(&model),
      scanRoot_(std::move(scanRoot)),
      action_(std::move(action)) {
  setReduceMotion(noFade);
  // The base control calls clicked() rather than action_ directly, so a click during a run is
  // caught before the caller's action.
  setAction([this] { clicked(); });
  // The loop deduces one type for the whole list, so a signal with a different signature needs its
  // own connect.
  for (auto changed : {&VizFlowModel::analyzeStatusChanged, &VizFlowModel::analyzeFeedTitleChanged,
                       &VizFlowModel::resultsSessionChanged, &VizFlowModel::providerConfiguredChanged,
                       &VizFlowModel::snapshotReadyForChanged, &VizFlowModel::saveFailureChanged,
                       &VizFlowModel::phaseChanged}) {
    connect(&model, changed, this, &VizAIAnalyzeButton::sync);
  }
  // The base was constructed with an empty title and icon; this first call fills them in.
  sync();
}

// If the model is gone, the last appearance stays as it was.
void VizAIAnalyzeButton::sync() {
  if (!model_) return;
  appearance_ = appearanceFor(inputsOf(*model_, scanRoot_), scanRoot_);
  setLabel(appearance_.title, appearance_.icon);
  setToolTip(appearance_.tooltip);
  setEnabled(appearance_.enabled);
  // Requested explicitly because the fill can change while title and icon stay the same, as when
  // canAnalyze flips in the start state.
  update();
}

void VizAIAnalyzeButton::clicked() {
  if (!model_) return;
  // Read live, so a run that has just ended is not stopped by mistake; the click then goes to the
  // caller's action.
  if (model_->analyzeStatus()) {
    // Stopping is silent; without a run task there is nothing to stop.
    if (model_->analyzeWork()) model_->cancelAnalyzeWork();
    return;
  }
  if (action_) action_();
}

QColor VizAIAnalyzeButton::fillAt(const Appearance& appearance, double hover) {
  QColor fill = appearance.fill;
  // Sets alpha only for fills that hover. Applied to the idle white, it would replace its 7%
  // opacity with at least 85%.
  if (appearance.fillHovers) fill.setAlphaF(static_cast<float>(vizMix(0.85, 1.0, hover)));
  return fill;
}

// Only symbol size, label colour and fill vary with the state; the other metrics are fixed.
VizCapsuleControl::Look VizAIAnalyzeButton::look(double hover) const {
  Look l;
  l.spacing = 6;
  l.symbolPoints = appearance_.symbolPoints;
  l.symbolWeight = QFont::DemiBold;
  l.titlePoints = 12;
  l.titleWeight = QFont::DemiBold;
  l.padX = 10;
  l.padY = 6;
  l.foreground = appearance_.label;
  l.fill = fillAt(appearance_, hover);
  l.border = Qt::transparent;
  return l;
}

}  // namespace tw
