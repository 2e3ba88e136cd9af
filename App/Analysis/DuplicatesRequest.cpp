/*
 * Runs a duplicate search through the flow model and turns its outcome into either an opened plan
 * or an alert text. Two callbacks follow each other: the first receives the search outcome, the
 * second learns whether the results were entered. Both hold the model through a QPointer and stop
 * if it has been destroyed meanwhile.
 */
#include "App/Analysis/DuplicatesRequest.hpp"

#include <QPointer>

#include <utility>

#include "App/Flow/DuplicateReclaimStrategy.hpp"
#include "App/Flow/VizFlowModel.hpp"

namespace tw {

// An error is judged before the url, so an outcome carrying both still yields the error's text.
std::optional<std::string> duplicatesAlertText(const VizRunOutcome& outcome) {
  if (outcome.error) {
    switch (outcome.error->kind()) {
      case VizAnalyzeError::Case::noSnapshot:
        return std::string("No snapshot for this scan \u2014 scan again to search for duplicates.");
      case VizAnalyzeError::Case::busy:
      case VizAnalyzeError::Case::cancelled: return std::nullopt;
      case VizAnalyzeError::Case::failed: return outcome.error->text();
      case VizAnalyzeError::Case::noProvider:
      case VizAnalyzeError::Case::noConsent: return std::string(outcome.error->what());
    }
  }
  if (outcome.url) return std::nullopt;
  // The search ran but its plan could not be saved: say why rather than
  // end with nothing on screen.
  return outcome.writeError.value_or("The duplicates plan could not be saved.");
}

void requestFindDuplicates(VizFlowModel& model, const std::string& scanRoot) {
  if (!model.canFindDuplicates(scanRoot)) return;
  const QPointer<VizFlowModel> weak(&model);
  model.findDuplicates(scanRoot, [weak, scanRoot](VizRunOutcome outcome) {
    if (!weak) return;
    if (!outcome.url) {
      if (std::optional<std::string> text = duplicatesAlertText(outcome)) weak->setAnalyzeError(std::move(text));
      return;
    }
    weak->enterResults(*outcome.url, scanRoot, [weak](bool entered) {
      // The chooser needs an open duplicate review, so it must wait until entering has succeeded.
      if (!weak || !entered || !weak->duplicateReview()) return;
      if (duplicatesRuleAutoApply(*weak->environment().preferences)) return;
      weak->setDuplicateChooserOpen(true);
    });
  });
}

}  // namespace tw
