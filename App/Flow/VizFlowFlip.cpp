// The flip from the chooser card to the map: the window grows through the
// expanding phase and the map is shown when its animation ends.

#include "App/Flow/VizFlowModel.hpp"
#include "App/Flow/VizWindowTransition.hpp"
#include "App/Support/VizDiagnostics.hpp"

namespace tw {
namespace {

constexpr std::string_view expansionInterval = "Viz Window Expansion";
constexpr std::string_view firstFrameInterval = "Viz Stage First Frame";

}  // namespace

void VizFlowModel::flipToViz(VizNodePtr root, const std::function<bool()>& stillWanted) {
  if (stillWanted && !stillWanted()) return;
  std::optional<VizExpansion> expansion = VizWindowTransition::expansion(root);
  if (!expansion) {
    setPhase(VizPhase::viz(std::move(root)));
    return;
  }
  vizPerformanceLog().beginInterval(expansionInterval);
  setPhase(VizPhase::expanding(*expansion));
  // A later turn of the loop, so that whoever shows the expanding phase has
  // put its placeholder in place before the frame moves.
  main_->post([self = QPointer<VizFlowModel>(this), expansion = std::move(*expansion)] {
    if (!self) return;
    const VizExpansion* current = self->phase_.expansion();
    if (!current || current->id != expansion.id) return;
    VizWindowTransition::animateFallback(expansion, [self, id = expansion.id] {
      if (self) self->completeExpansion(id);
    });
  });
}

void VizFlowModel::completeExpansion(const QUuid& id) {
  const VizExpansion* current = phase_.expansion();
  if (!current || current->id != id) return;
  vizPerformanceLog().endInterval(expansionInterval);
  vizPerformanceLog().beginInterval(firstFrameInterval);
  setPhase(VizPhase::viz(current->root));
}

}  // namespace tw
