// VizCenterReadout: the size and name of the drill root in the middle of
// the sandburst's disc or the radial scene's hub. The sandburst adds a
// line of context: at the root of a volume scan the space this user may
// fill, as the start screen shows it, with what was cleaned since the map
// opened ("412/994 GB free", "... after cleanup" once the tree lost bytes), else
// the level's share of its parent ("12.5% of parent") or "scan total".
// The radial readout scales with the hub and names the level only when the
// hub is large enough, on a chord that keeps the name inside the hub.
// A unit that changes crossfades over 0.25 s.
//
// VizCentreOverlay: the map screen's centre overlay: the readout in the
// sandburst and radial scenes, the treemap title and back pill in the
// treemap. It covers the stage, lets every click through to it (the back
// pill, placed beside it on the same host, takes its own), and follows
// the bridge's drill root and the scene shown.
//
// Main thread only.
#pragma once

#include <QPointer>
#include <QRectF>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/Stage/VizStageTypes.hpp"
#include "App/Tree/VizNode.hpp"

namespace tw {

class VizStageBridge;
class VizTreemapBackPill;
class VizTreemapTitle;

class VizCenterReadout final : public QWidget {
  Q_OBJECT

 public:
  // The hub's measures for a radial area.
  struct Hub {
    double radius = 0;  // R
    double hub = 0;
    double m = 0;  // the hub's click radius
    double nameSize = 0;  // a
    double valueSize = 0;  // b
    bool showName = false;
    double nameWidth = 0;  // widest name on the chord
  };

  VizCenterReadout(VizStageBridge& bridge, VizNodePtr rootNode, VizSceneID scene,
                   std::function<double()> ledgerWidth, QWidget* parent = nullptr);

  void setScene(VizSceneID scene);
  VizSceneID scene() const noexcept { return scene_; }

  // Condensed and full context names ("" for no node).
  static std::string displayName(const VizNode* node);
  static std::string fullDisplayName(const VizNode* node);
  // The byte text cut at its last blank: {"1.5", "KB"}; no blank: {text, ""}.
  static std::pair<std::string, std::string> splitSize(int64_t bytes);
  static QRectF radialArea(QSizeF size, double ledgerWidth);
  static QPointF sandburstCentre(QSizeF size);
  static Hub hub(const QRectF& area);
  std::string subline(const VizNode* node) const;

  // What is shown now: value, unit, name and context line.
  QString valueText() const;
  QString unitText() const;
  QString nameText() const;
  QString sublineText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void follow();

  VizStageBridge& bridge_;
  VizNodePtr rootNode_;
  VizSceneID scene_;
  std::function<double()> ledgerWidth_;
  QString unit_;
  QString fadingUnit_;
  double fade_ = 1;  // 0 just changed ... 1 settled
  QVariantAnimation* unitFade_ = nullptr;
};

class VizCentreOverlay final : public QWidget {
  Q_OBJECT

 public:
  struct Inputs {
    std::shared_ptr<VizStageBridge> bridge;
    VizNodePtr rootNode;
    std::function<VizSceneID()> scene;
    std::function<double()> ledgerWidth;
    // The tuning console hides the chrome (and with it the back pill).
    std::function<bool()> chromeHidden;
    // The controls shown over the map beside the overlay (the scene
    // switcher, the fps chip), in the parent's coordinates; the treemap
    // title keeps clear of them and of the back pill. None when empty.
    std::function<std::vector<QRect>()> chrome;
  };

  explicit VizCentreOverlay(Inputs inputs, QWidget* parent = nullptr);
  ~VizCentreOverlay() override;

  VizTreemapTitle* title() const noexcept { return title_; }
  VizCenterReadout* readout() const noexcept { return readout_; }
  VizTreemapBackPill& backPill() const noexcept { return *backPill_; }

  // Re-reads the scene, the drill root and the chrome switch.
  void sync();
  // sync() when the scene or the chrome switch changed since the last one
  // (cheap enough to run on every frame).
  void syncScene();

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  Inputs in_;
  VizTreemapTitle* title_ = nullptr;
  VizCenterReadout* readout_ = nullptr;
  std::unique_ptr<VizTreemapBackPill> backPill_;
  std::optional<std::pair<VizSceneID, bool>> synced_;

  bool chromeShown() const;
  // Keeps the pill just above this overlay on the host, so the overlays
  // and panels stacked over the map stay over the pill as well.
  void stackPill();
};

}  // namespace tw
