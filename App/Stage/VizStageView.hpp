// VizStageView: the map's stage, a GL widget that owns its coordinator.
//
// The widget draws into its own RGBA8 framebuffer on an OpenGL 3.3 core
// context (no depth or stencil), cleared to the stage's clear colour every
// drawn frame. When its GL context exists it builds the GPU device on it
// with the app's shader library and hands that to the coordinator; GPU
// work never starts before.
//
// The frame loop is one precise timer per stage at the refresh rate of the
// widget's screen (60 Hz when the screen does not say). Each tick lets the
// coordinator decide; a frame it wants drawn is rendered on the next
// paint. A tick that finds the stage at rest stops the timer, so a still
// map costs no CPU at all; the coordinator's next wake starts it again
// (while the widget is shown). The widget's
// frameSwapped() is the presented-frame notice. The clock is injectable so
// that tests decide what each tick sees as now.
//
// The map screen creates one per map and pushes the scene and the ledger
// width on every update; everything else reaches the coordinator through
// the stage bridge. Main thread only.
#pragma once

#include <QMetaObject>
#include <QOpenGLWidget>
#include <QSurfaceFormat>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "App/Stage/VizRendererFactories.hpp"
#include "App/Stage/VizStageCoordinator.hpp"
#include "App/Stage/VizStageSurface.hpp"
#include "App/Stage/VizStageTypes.hpp"
#include "App/Stage/VizStageViewGestures.hpp"
#include "App/Tree/VizNode.hpp"

namespace tw {

class VizStageBridge;

class VizStageView final : public QOpenGLWidget, private VizStageSurface {
  Q_OBJECT

 public:
  VizStageView(VizNodePtr root, std::shared_ptr<VizStageBridge> bridge,
               VizRendererFactories factories = VizRendererFactories::shared(),
               VizStageCoordinator::Clock clock = VizStageCoordinator::systemClock(), QWidget* parent = nullptr);
  ~VizStageView() override;

  VizStageCoordinator& coordinator() noexcept { return *coordinator_; }

  // The format of the stage's GL context (OpenGL 3.3 core, no depth or
  // stencil), which a warm-up of its programs uses too.
  static QSurfaceFormat surfaceFormat();

  // What the map screen pushes on every update.
  void setScene(VizSceneID scene);
  void setLedgerWidth(double width);

  // The frame timer's period, in milliseconds.
  int frameInterval() const noexcept { return frameTimer_.interval(); }
  // Whether the frame timer ticks: not while hidden or at rest.
  bool frameLoopRunning() const noexcept { return frameTimer_.isActive(); }

 signals:
  // A frame the coordinator wanted was rendered (not necessarily presented).
  void frameRendered();

 protected:
  void initializeGL() override;
  void resizeGL(int width, int height) override;
  void paintGL() override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  // Input (VizStageViewInput.cpp): each location goes to the coordinator
  // in view points. Ctrl and the wheel, or a touchpad's zoom gesture, pinch.
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // VizStageSurface
  QSizeF boundsSize() const override;
  QSizeF drawableSize() const override;
  std::optional<double> backingScale() const override;
  unsigned framebuffer() const override;
  std::optional<QPointF> sampleCursor() const override;
  bool mouseButtonsPressed() const override;
  void whenPresented(std::function<void()> handler) override;
  void makeGpuCurrent() override;
  VizStageView* stageView() override { return this; }
  void framesWanted() override;

  void tick();
  void followScreen();
  void contextAboutToGo();
  void presented();
  VizStageInputHandler& input() noexcept;
  void pinch(double magnification, QPointF at);

  std::unique_ptr<VizStageCoordinator> coordinator_;
  QTimer frameTimer_;
  QMetaObject::Connection contextGoing_;
  QMetaObject::Connection screenFollow_;
  std::vector<std::function<void()>> presentedHandlers_;
  bool reportedFrameError_ = false;
  VizPinchSteps pinch_;
  VizTypedWord typed_;
};

}  // namespace tw
