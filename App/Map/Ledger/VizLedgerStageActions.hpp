// VizLedgerStageActions: the ledger's row of action chips, left to right
// (a chip whose condition fails is hidden):
//
//   chip               shown when                               click
//   "Back to Files"    a plan is open                           exitResults()
//   "New Scan"         always (magnifier, blue)                 scanAnother()
//   the AI button      always                                   see below
//   "Find Duplicates"  the model can search this root now       a duplicate search, if it still can
//                      (two sheets, teal); greyed, with the
//                      model's words for why, while nothing
//                      runs and this root's map could not be
//                      saved
//   the strategy       a plan is open and a duplicate review    opens the duplicate choice
//                      is pending (check circle, untinted;      panel
//                      "Keep the original", ...)
//   "Fresh analysis"   no plan open, nothing running, the plan  an AI analysis
//                      "Back to Files" hid is this root's and
//                      the model can analyze it (wand, green)
//
// The AI button's own click, when nothing runs: with a plan open, an AI
// analysis; else, when the hidden plan is this root's, that plan comes
// back (reopenResults()); else an AI analysis. What it shows is its own.
//
// The row follows the flow model; the ledger makes one for each place it
// appears in (factory()). Both runs start through the app's one road
// (requestAIAnalysis, requestFindDuplicates) unless a test hands in
// others; the duplicate request is posted to the event loop, so that a
// click returns first.
//
// Main thread only.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <string>

#include "App/Map/Chrome/VizHudChip.hpp"
#include "App/Map/Ledger/VizLedgerView.hpp"

namespace tw {

class VizAIAnalyzeButton;
class VizFlowModel;

class VizLedgerStageActions final : public QWidget {
  Q_OBJECT

 public:
  using Request = std::function<void(VizFlowModel& model, const std::string& scanRoot)>;
  struct Requests {
    Request analysis;    // requestAIAnalysis when empty
    Request duplicates;  // requestFindDuplicates when empty
  };

  static constexpr const char* kDuplicatesTooltip =
      "Find sets of identical files in this scan \u2014 no AI needed. You choose what happens to them after "
      "they're found.";
  static constexpr const char* kStrategyTooltip =
      "Change what happens to each duplicate set \u2014 nothing is deleted until you review and confirm.";
  static constexpr const char* kFreshTooltip = "Run the AI analysis again and draw a fresh cleanup plan.";

  VizLedgerStageActions(VizFlowModel& model, std::string scanRoot, Requests requests = {}, QWidget* parent = nullptr);

  // Makes a row for the ledger's slots.
  static VizLedgerView::ActionsFactory factory(VizFlowModel& model, std::string scanRoot, Requests requests = {});

  VizBackToFilesChip* backChip() const noexcept { return back_; }
  VizHudChip* newScanChip() const noexcept { return newScan_; }
  VizAIAnalyzeButton* aiButton() const noexcept { return ai_; }
  VizHudChip* duplicatesChip() const noexcept { return duplicates_; }
  // Null while no strategy chip is shown.
  VizHudChip* strategyChip() const noexcept { return strategy_; }
  VizHudChip* freshChip() const noexcept { return fresh_; }
  // The titles of the chips shown, left to right.
  QStringList shownTitles() const;

  // Re-reads the model; connected to its changes.
  void sync();

 private:
  void aiClicked();

  QPointer<VizFlowModel> model_;
  const std::string scanRoot_;
  Requests requests_;
  VizBackToFilesChip* back_ = nullptr;
  VizHudChip* newScan_ = nullptr;
  VizAIAnalyzeButton* ai_ = nullptr;
  VizHudChip* duplicates_ = nullptr;
  QPointer<VizHudChip> strategy_;
  QString strategyTitle_;
  VizHudChip* fresh_ = nullptr;
};

}  // namespace tw
