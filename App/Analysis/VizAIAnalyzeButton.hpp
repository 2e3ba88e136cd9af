// VizAIAnalyzeButton: the capsule at the head of the ledger's action row.
// One button serves four purposes; the first state that holds decides:
//
//   state     when                                symbol (pt)            title               fill
//   stop      a run is in flight (analyzeStatus)  "stop.fill" 11         "Stop analysis"     red
//                                                                         ("Stop search" for
//                                                                         a duplicate search)
//   showPlan  no plan is open and the plan that   "checklist" 11.5       "Show cleanup plan" green
//             "Back to Files" hid is this root's
//   fresh     a plan is open                      "wand.and.stars" 11.5  "Fresh analysis"    green when the
//   start     otherwise                           "wand.and.stars" 11.5  "AI analysis"       model can analyze
//                                                                                            this root, else
//                                                                                            white at 7%
//
// Red and green fills are at 85% opacity, 100% while hovered; the white
// fill never changes. Symbol and title (12 pt semibold, spacing 6, padded
// 10 x 6) are white while the button can be clicked and slate-grey (0.45,
// 0.48, 0.55) otherwise. It can be clicked while a run is in flight (to
// stop it, even without a provider), while a hidden plan waits, or when
// the model can analyze this root.
//
// A click while a run is in flight cancels the model's run task, if there
// is one, and does nothing else; any other click runs the caller's action
// (the ledger decides what that is). The tooltip says why the button
// cannot start, by the first of: running, this root's map could not be
// saved (the model's words for where and why, whatever the provider), a
// provider saved behind the keyring's lock (a click asks to unlock it, so
// the button stays available; without this root's snapshot a click does
// nothing, and the tooltip says that instead), no provider, no snapshot of
// this root, a plan is open, otherwise the invitation. It follows the
// model on every change and raises no errors itself.
//
// Main thread only.
#pragma once

#include <QColor>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

#include "App/Widgets/VizCapsuleControl.hpp"

namespace tw {

class VizFlowModel;

class VizAIAnalyzeButton final : public VizCapsuleControl {
  Q_OBJECT

 public:
  enum class State { stop, showPlan, fresh, start };

  // What the look depends on, read from the model.
  struct Inputs {
    bool running = false;
    std::string feedTitle = "AI analysis";
    bool resultsOpen = false;
    // The scan root of the plan "Back to Files" hid, if any.
    std::optional<std::string> dismissedRoot;
    bool canAnalyze = false;
    bool providerConfigured = false;
    bool providerLocked = false;
    std::optional<std::string> snapshotReadyFor;
    // Why this root's map could not be saved (VizSaveFailure::tooltip).
    std::optional<std::string> unsaved;
  };

  struct Appearance {
    State state = State::start;
    QString title;
    QString icon;
    double symbolPoints = 0;
    QColor fill;            // at rest
    bool fillHovers = false;  // red and green brighten under the pointer
    QColor label;
    bool enabled = false;
    QString tooltip;
  };

  // The platform's named accents, as the dark appearance shows them.
  static QColor systemRed() { return QColor::fromRgbF(1.0f, 0.271f, 0.227f); }
  static QColor systemGreen() { return QColor::fromRgbF(0.188f, 0.82f, 0.345f); }
  static QColor systemTeal() { return QColor::fromRgbF(0.251f, 0.784f, 0.878f); }

  static Inputs inputsOf(const VizFlowModel& model, const std::string& scanRoot);
  static Appearance appearanceFor(const Inputs& in, const std::string& scanRoot);

  VizAIAnalyzeButton(VizFlowModel& model, std::string scanRoot, std::function<void()> action,
                     QWidget* parent = nullptr, VizFrameTimeline::Clock clock = VizFrameTimeline::systemClock());

  const Appearance& appearance() const noexcept { return appearance_; }
  // The fill of `appearance` at a hover level (0 at rest, 1 hovered).
  static QColor fillAt(const Appearance& appearance, double hover);
  // Re-reads the model; connected to its changes.
  void sync();

 protected:
  Look look(double hover) const override;

 private:
  void clicked();

  QPointer<VizFlowModel> model_;
  const std::string scanRoot_;
  std::function<void()> action_;
  Appearance appearance_;
};

}  // namespace tw
