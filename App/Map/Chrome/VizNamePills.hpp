// VizNamePills: the renderer's name labels drawn over the stage as small
// dark pills, each a stand-in for its node.
//
// VizLabelsLayer covers the stage, so its points are stage points (the
// "vizLabelsStage" space). It keeps one VizLabelPill per label id, so a
// pill keeps its press state while its label moves from frame to frame.
// The leader lines (anchor to pill centre, white at the label's opacity x
// leaderOpacity) are painted by a companion canvas placed right under the
// layer that never takes the pointer; the layer itself takes the pointer
// only on live pills, so clicks between pills reach the stage.
//
// A pill whose node is alive takes the pointer: entering and leaving are
// the bridge's ledger hover; a left press is the coordinator's
// labelPointerDown() at the press point. When the coordinator follows the
// press with its own mouse monitor (labelPressOwned() right after the
// press), the pill only marks the press; otherwise it hands the moves and
// the release on as pointerDragged() and pointerUp(). The tooltip is the
// node's full display name, or the label text once the node is gone; a
// pill of a freed node is drawn but inert. Without a coordinator presses
// do nothing.
//
// Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

#include "App/Stage/VizStageTypes.hpp"

namespace tw {

class VizStageBridge;
class VizStageCoordinator;

// The label's opacity: alpha, times dimMultiplier while dimmed.
double vizLabelOpacity(const VizLabel& label);

class VizLabelPill final : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kTitlePoints = 12;
  static constexpr double kSubPoints = 10;
  static constexpr double kSubOpacity = 0.75;
  static constexpr double kPadX = 9;
  static constexpr double kPadTop = 3;
  static constexpr double kPadBottom = 4;
  static constexpr double kRadius = 9;

  VizLabelPill(VizLabel label, std::weak_ptr<VizStageBridge> bridge, QWidget* parent = nullptr);

  const VizLabel& label() const noexcept { return label_; }
  // Restyles and re-centres on the label's pos (in the parent's points).
  void setLabel(VizLabel label);
  bool pressing() const noexcept { return pressing_; }
  // Whether the node is alive, so the pill takes the pointer.
  bool live() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void place();
  QPointF stagePoint(const QMouseEvent& event) const;
  // The coordinator when the pill, not the coordinator, follows the press.
  VizStageCoordinator* follower() const;

  VizLabel label_;
  std::weak_ptr<VizStageBridge> bridge_;
  bool pressing_ = false;
  bool pressOwnedByStage_ = false;
};

class VizLabelsLayer final : public QWidget {
  Q_OBJECT

 public:
  // A straight leader line and its stroke.
  struct Leader {
    QPointF from;
    QPointF to;
    double opacity = 0;
    double width = 1;
  };

  explicit VizLabelsLayer(std::weak_ptr<VizStageBridge> bridge, QWidget* parent = nullptr);
  ~VizLabelsLayer() override;

  // The map screen's labels overlay: a layer that follows the bridge's
  // frame labels.
  static VizLabelsLayer* overlay(const std::shared_ptr<VizStageBridge>& bridge, QWidget* parent = nullptr);

  const std::vector<VizLabel>& labels() const noexcept { return labels_; }
  void setLabels(std::vector<VizLabel> labels);
  // The pill of label `id`, or null.
  VizLabelPill* pill(int64_t id) const;
  // One leader per label with an anchor.
  static std::vector<Leader> leaders(const std::vector<VizLabel>& labels);
  // The companion canvas the leaders are painted on.
  QWidget* leaderCanvas() const { return canvas_.data(); }

 protected:
  bool event(QEvent* event) override;

 private:
  void syncCanvas();
  void syncMask();

  std::weak_ptr<VizStageBridge> bridge_;
  std::vector<VizLabel> labels_;
  std::map<int64_t, VizLabelPill*> pills_;
  QPointer<QWidget> canvas_;
};

}  // namespace tw
