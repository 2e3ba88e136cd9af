// A scene renderer for stage tests: draws nothing (or one marker call) and
// writes down every call the stage makes, in order, as short text lines.
// What it answers (quiet, labels, etch, hover, Trash stream) is set by the
// test through its public fields.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/GPU/GpuCommandBuffer.hpp"
#include "App/Stage/BareSceneRenderer.hpp"

namespace tw::testing {

// The setters, resize and hover leave a line in the log, while update, encode and
// releaseIdleMemory only raise counters and the queries leave no trace. A test can therefore
// compare the log with an exact list of calls, however many frames ran in between.
class StageTestRenderer final : public BareSceneRenderer {
 public:
  // The log is shared with the caller, so it can still be read after the stage drops this
  // renderer, and a second renderer given the same log appends to it. It must not be null, because
  // note() writes through it unchecked.
  explicit StageTestRenderer(std::shared_ptr<std::vector<std::string>> log) : log_(std::move(log)) {}

  bool quiet = false;
  std::vector<VizLabel> answerLabels;
  std::optional<VizGlassEtch> answerEtch;
  VizNodePtr answerHover;
  bool answerTrashBusy = false;
  // Empty until the first resize, which tells "never measured" apart from a default layout.
  std::optional<StageLayout> lastLayout;
  int resizes = 0;
  int updates = 0;
  int encodes = 0;
  int idleReleases = 0;
  float lastDt = 0;
  float lastTime = 0;

  const std::vector<std::string>& log() const { return *log_; }

  void setPaletteContext(std::shared_ptr<VizPaletteContext>) override { note("setPaletteContext"); }
  // Logs the drill root's name and not the tree's, so drilling into a folder named "a" gives
  // "setTree a". The drill root must not be null.
  void setTree(VizNodePtr, VizNodePtr drillRoot) override { note("setTree " + drillRoot->name); }
  void resize(const StageLayout& layout) override {
    ++resizes;
    lastLayout = layout;
    note("resize");
  }
  void update(float dt, float time) override {
    ++updates;
    lastDt = dt;
    lastTime = time;
  }
  // Leaves the encoder untouched; a test reads the count to learn whether a frame was drawn.
  void encode(GpuRenderEncoder&, VizStageView*) override { ++encodes; }
  bool isQuiet() override { return quiet; }
  void releaseIdleMemory() override { ++idleReleases; }
  // As a scene whose picture changed outside the stage's calls.
  void askForFrames() { requestFrames(); }
  void hover(std::optional<QPointF> at) override { note(at ? "hover" : "hover none"); }
  VizNodePtr hoverNode() override { return answerHover; }
  // A null node is a valid call that ends the hover, and is logged as "none".
  void setLedgerHover(VizNodePtr node) override { note("setLedgerHover " + (node ? node->name : std::string("none"))); }
  std::vector<VizLabel> labels() override { return answerLabels; }
  std::optional<VizGlassEtch> glassEtch() override { return answerEtch; }
  bool trashStreamBusy() override { return answerTrashBusy; }
  // Logs only the corner, cut to whole numbers toward zero: a rect at 10.9, 20.2 gives
  // "setTrashRect 10,20". Size changes alone give the same line again.
  void setTrashRect(QRectF rect) override {
    note("setTrashRect " + std::to_string(int(rect.x())) + "," + std::to_string(int(rect.y())));
  }

  // This setter and those below that log a bare name drop their value, so the log proves that a
  // setting was passed on and in which order, but not what it was.
  void setSandSize(float) override { note("setSandSize"); }
  void setGrainSize(float) override { note("setGrainSize"); }
  void setSprayAmount(float) override { note("setSprayAmount"); }
  void setOrbScale(float) override { note("setOrbScale"); }
  void setBoomSpeed(float) override { note("setBoomSpeed"); }
  void setGlassAmount(float) override { note("setGlassAmount"); }
  void setRevealFrames(float) override { note("setRevealFrames"); }
  void setLiquidGlass(bool) override { note("setLiquidGlass"); }
  void setTouchSand(bool) override { note("setTouchSand"); }
  void setDragReturn(float) override { note("setDragReturn"); }
  void setShedSize(float) override { note("setShedSize"); }
  void setTrashStyle(int64_t) override { note("setTrashStyle"); }
  void setShrinkRing(bool) override { note("setShrinkRing"); }
  void setDebugTuning(const VizDebugTuning&) override { note("setDebugTuning"); }
  // Only the number of nodes is logged, so swapping one node for another gives an identical line.
  void setSpotlights(const VizNodes& nodes) override { note("setSpotlights " + std::to_string(nodes.size())); }
  void tintsDidChange() override { note("tintsDidChange"); }
  void setResultsMode(bool on) override { note(on ? "setResultsMode on" : "setResultsMode off"); }
  void setResultsHighlights(const VizNodes& nodes) override {
    note("setResultsHighlights " + std::to_string(nodes.size()));
  }

 private:
  void note(std::string line) { log_->push_back(std::move(line)); }
  std::shared_ptr<std::vector<std::string>> log_;
};

}  // namespace tw::testing
