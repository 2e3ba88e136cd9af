// VizSceneSwitcher: the capsule-shaped segmented control in the map
// screen's top row. It picks the scene the stage draws ("Sandburst",
// "Treemap", "Planets") and opens one popover of options per scene.
//
// Each segment has two click targets: its label and its chevron. A label
// click on the shown scene opens or closes that scene's options; on
// another scene it closes any options and switches the scene. A chevron
// click opens or closes its scene's options without switching, so the
// options of a hidden scene can be edited. At most one popover is open;
// a click elsewhere closes it.
//
// The accent capsule behind the shown scene slides to the new segment on
// a spring (response 0.28 s, damping fraction 0.82) whenever the scene
// changes, whoever changed it; with reduce motion it moves at once, and no
// frames are asked for once it rests. The popover hangs below its chevron
// with an arrow on its top edge pointing at it.
//
// The options live in the preferences (VizSceneOptions); every change is
// stored and pushed to the stage at once, and each time the switcher comes
// on screen it pushes everything stored, so the stage starts with the
// user's last choices.
//
// Main thread only.
#pragma once

#include <QFrame>
#include <QPainterPath>
#include <QPointer>
#include <QPolygonF>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "App/Map/Chrome/VizSceneOptions.hpp"
#include "App/Stage/VizStageTypes.hpp"
#include "App/Widgets/VizFrameTimeline.hpp"

namespace tw {

class VizOptionRow;

// The popover of one scene's options.
class VizSceneOptionsPopover final : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kWidth = 244;
  static constexpr int kArrowHeight = 7;
  static constexpr int kArrowWidth = 16;

  VizSceneOptionsPopover(VizSceneID scene, VizSceneOptions& options, QWidget* parent = nullptr);

  // Where the arrow's tip stands, from the popover's left edge (kept clear
  // of the corners); the middle until told.
  void setArrowX(double x);
  double arrowX() const noexcept { return arrowX_; }
  // The card with its arrow, as filled and stroked.
  QPainterPath outline() const;
  QPolygonF arrow() const;

  VizSceneID scene() const noexcept { return scene_; }
  // The row with `caption`, or null (also while it is absent).
  QWidget* row(const QString& caption) const;
  // Captions of the rows present, top to bottom.
  QStringList captions() const;
  // Shows every row's stored value again.
  void refresh();

 signals:
  void dismissed();

 protected:
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void add(VizOptionRow* row);
  // The window's shape: the card and the arrow.
  void reshape();

  VizSceneID scene_;
  VizSceneOptions& options_;
  std::vector<VizOptionRow*> rows_;
  QWidget* spray_ = nullptr;
  double arrowX_ = kWidth / 2.0;
};

class VizSceneSwitcher final : public QWidget {
  Q_OBJECT

 public:
  struct SceneBinding {
    std::function<VizSceneID()> get;
    std::function<void(VizSceneID)> set;
  };

  static constexpr double kSpringResponse = 0.28;
  static constexpr double kSpringDamping = 0.82;
  // Within this many points of its place the capsule counts as at rest.
  static constexpr double kSettled = 0.25;

  // `clock` times the capsule's slide.
  VizSceneSwitcher(SceneBinding scene, std::shared_ptr<platform::Preferences> store,
                   std::weak_ptr<VizStageBridge> bridge, QWidget* parent = nullptr,
                   VizFrameTimeline::Clock clock = VizFrameTimeline::systemClock());
  ~VizSceneSwitcher() override;

  // Read at every change of scene; ReduceMotion::current() until set.
  void setReduceMotion(std::function<bool()> reduceMotion) { reduceMotion_ = std::move(reduceMotion); }
  // The accent capsule as drawn at the clock's present, and whether it
  // still moves.
  QRectF selectionRect() const;
  bool sliding() const;

  // "Sandburst", "Treemap", "Planets".
  static QString segmentText(VizSceneID scene);

  VizSceneOptions& options() noexcept { return options_; }
  std::optional<VizSceneID> menuScene() const noexcept { return menuScene_; }
  // The open popover, or null.
  VizSceneOptionsPopover* popover() const noexcept { return popover_.data(); }

  // The two click targets of a segment.
  void clickLabel(VizSceneID scene);
  void clickChevron(VizSceneID scene);
  QRect labelRect(VizSceneID scene) const;
  QRect chevronRect(VizSceneID scene) const;

  // Repaints when the shown scene changed elsewhere (menu commands).
  void syncScene();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  struct Segment {
    QRect label;
    QRect chevron;
  };
  void measure();
  QRectF segmentRect(VizSceneID scene) const;
  void toggleMenu(VizSceneID scene);
  void setMenuScene(std::optional<VizSceneID> scene);

  SceneBinding scene_;
  VizSceneOptions options_;
  std::optional<VizSceneID> menuScene_;
  std::optional<VizSceneID> shownScene_;
  std::array<Segment, 3> segments_{};
  QSize size_;
  QPointer<VizSceneOptionsPopover> popover_;
  int storeObserver_ = -1;
  std::shared_ptr<platform::Preferences> store_;
  VizFrameTimeline* timeline_;  // child of this
  std::function<bool()> reduceMotion_;
  QRectF slideFrom_;
  QRectF slideTo_;
  double slideAt_ = 0;
};

}  // namespace tw
