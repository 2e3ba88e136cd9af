// The map screen's duplicate chooser: the choice panel over the open plan,
// behind the scrim, while the flow model's chooser is open with a pending
// review. Each opening builds a fresh panel, so its picks start from the
// plan's rule and the stored "always" choice; a closed panel stays in its
// slot, hidden, until the next opening replaces it (it may be the one
// whose click closed it).

#include <QApplication>

#include <memory>

#include "App/Analysis/VizDuplicateChoicePanel.hpp"
#include "App/Flow/DuplicateReclaimStrategy.hpp"
#include "App/Flow/VizDuplicateReview.hpp"
#include "App/Flow/VizFlowModel.hpp"
#include "App/Map/VizSceneScreen.hpp"
#include "App/Results/VizResultsSession.hpp"

namespace tw {

VizDuplicateChoicePanel* VizSceneScreen::duplicateChooser() const {
  if (!chooserShown_) return nullptr;
  return qobject_cast<VizDuplicateChoicePanel*>(panels_[static_cast<size_t>(Panel::duplicateChooser)].data());
}

void VizSceneScreen::syncDuplicateChooser() {
  const std::shared_ptr<VizResultsSession> session = model_ ? model_->resultsSession() : nullptr;
  const std::shared_ptr<const VizFlowModel::DuplicateReview> review =
      model_ ? model_->duplicateReview() : nullptr;
  const bool wanted = model_ && model_->duplicateChooserOpen() && review && session;
  if (!wanted) {
    if (!chooserShown_) return;
    chooserShown_ = false;
    // Keys go back to the map once the card is gone.
    const QWidget* panel = panels_[static_cast<size_t>(Panel::duplicateChooser)];
    const QWidget* focused = QApplication::focusWidget();
    if (panel && focused && (focused == panel || panel->isAncestorOf(focused))) setFocus();
    return;
  }
  if (chooserShown_) return;
  chooserShown_ = true;
  const int sets = static_cast<int>(session->review().visibleGroups().size());
  auto* panel = new VizDuplicateChoicePanel(*model_, review, sets, review->strategy,
                                            duplicatesRuleAutoApply(*model_->environment().preferences));
  setPanel(Panel::duplicateChooser, panel);
  panel->show();
  panel->setFocus();
}

}  // namespace tw
