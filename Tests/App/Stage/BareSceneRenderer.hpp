// A scene renderer that answers every operation each scene must implement
// with nothing, and leaves the rest to the interface's defaults. Tests
// derive from it and override what they watch.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "App/Stage/VizSceneRenderer.hpp"

namespace tw::testing {

class BareSceneRenderer : public VizSceneRenderer {
 public:
  void setPaletteContext(std::shared_ptr<VizPaletteContext>) override {}
  void setTree(VizNodePtr, VizNodePtr) override {}
  void resize(const StageLayout&) override {}
  void update(float, float) override {}
  void encode(GpuRenderEncoder&, VizStageView*) override {}
  std::optional<VizPick> pick(QPointF) override { return std::nullopt; }
  void hover(std::optional<QPointF>) override {}
  VizNodePtr hoverNode() override { return nullptr; }
  void setLedgerHover(VizNodePtr) override {}
  std::vector<VizLabel> labels() override { return {}; }
  void delCharge(const VizNodePtr&, float) override {}
  void delFire(const VizNodePtr&, std::function<void()>) override {}
  void dragBegan(const VizNodePtr&, QPointF) override {}
  void dragMoved(const VizNodePtr&, QPointF) override {}
  void dragCancelled(const VizNodePtr&, QPointF) override {}
  void dragCommitted(const VizNodePtr&, QPointF) override {}
  void setSpotlights(const VizNodes&) override {}
  void tintsDidChange() override {}
  void setResultsMode(bool) override {}
};

}  // namespace tw::testing
