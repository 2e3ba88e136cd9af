/*
 * Runs the stage's frame loop and lends the coordinator its window, framebuffer and GL context. A
 * timer tick asks the coordinator whether a frame is wanted, update() schedules the paint,
 * paintGL() has the coordinator render, and the swap then releases the handlers waiting for
 * presentation. The timer stops at rest or while hidden, and framesWanted() or the next show
 * starts it again. GPU objects are made in initializeGL() and must be released while their context
 * is current.
 */
#include "App/Stage/VizStageView.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QScreen>
#include <QSurfaceFormat>
#include <QWindow>

#include <cmath>
#include <exception>
#include <string>
#include <utility>

#include "App/GPU/GlDriverPreload.hpp"
#include "App/GPU/GlGpuDevice.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Support/VizDiagnostics.hpp"

namespace tw {

namespace {

constexpr double kFallbackRefreshRate = 60;
constexpr int kRgba8 = 0x8058;  // GL_RGBA8

}  // namespace

QSurfaceFormat VizStageView::surfaceFormat() {
  // Starting from the default format keeps application-wide settings that are not overridden
  // below.
  QSurfaceFormat format = QSurfaceFormat::defaultFormat();
  format.setVersion(3, 3);
  format.setProfile(QSurfaceFormat::CoreProfile);
  format.setDepthBufferSize(0);
  format.setStencilBufferSize(0);
  return format;
}

VizStageView::VizStageView(VizNodePtr root, std::shared_ptr<VizStageBridge> bridge, VizRendererFactories factories,
                           VizStageCoordinator::Clock clock, QWidget* parent)
    : QOpenGLWidget(parent),
      coordinator_(std::make_unique<VizStageCoordinator>(std::move(root), std::nullopt, std::move(bridge),
                                                         std::move(factories), std::move(clock))) {
  // Its context is made on this thread once it is shown; the driver's
  // loader must be done with the display by then.
  GlDriverPreload::wait();
  // The format and texture format must be set before the widget is first shown, because its
  // context and framebuffer are created from them.
  setFormat(surfaceFormat());
  setTextureFormat(kRgba8);
  setUpdateBehavior(QOpenGLWidget::NoPartialUpdate);
  coordinator_->setSurface(this);
  // Without tracking, Qt reports moves only while a button is held, and hovering would go unseen.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);

  frameTimer_.setTimerType(Qt::PreciseTimer);
  connect(&frameTimer_, &QTimer::timeout, this, &VizStageView::tick);
  connect(this, &QOpenGLWidget::frameSwapped, this, &VizStageView::presented);
  followScreen();
}

VizStageView::~VizStageView() {
  frameTimer_.stop();
  // The base class destroys the context after this body. Were the connection still there,
  // contextAboutToGo() would run on a coordinator already gone.
  disconnect(contextGoing_);
  disconnect(screenFollow_);
  // The renderers and the device own GL objects of this widget's context.
  const bool hadContext = context() != nullptr;
  if (hadContext) makeCurrent();
  coordinator_.reset();
  if (hadContext) doneCurrent();
}

void VizStageView::setScene(VizSceneID scene) { coordinator_->setScene(scene); }

void VizStageView::setLedgerWidth(double width) { coordinator_->setLedgerWidth(width); }

// ---- GL -------------------------------------------------------------------------------

void VizStageView::initializeGL() {
  // Qt calls this again for each new context, so the connection to the previous one is dropped
  // first.
  disconnect(contextGoing_);
  contextGoing_ = connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &VizStageView::contextAboutToGo,
                          Qt::DirectConnection);
  try {
    // The device is built from the library, so the library comes first. If making either throws,
    // attachMetal() is not reached and the failure is only logged.
    auto library = std::make_shared<GpuShaderLibrary>(coordinator_->factories().makeShaderLibrary());
    auto device = std::make_shared<GlGpuDevice>(*library);
    // This is the format actually obtained, which may exceed the 3.3 requested: a 4.6 context
    // yields metal4.
    const QSurfaceFormat format = context()->format();
    coordinator_->attachMetal(
        VizMetalContext{device, library, vizGPUTierForVersion(format.majorVersion(), format.minorVersion())});
  } catch (const std::exception& error) {
    vizOperationalLog(std::string("VizStage: GPU device unavailable: ") + error.what());
  }
}

void VizStageView::contextAboutToGo() {
  // Moving the widget to another window replaces its context; the GL
  // objects of the old one go with it, so the renderers are built anew.
  makeCurrent();
  // Must happen while the old context is current, since GL objects can be deleted only then. The
  // direct connection guarantees the context still exists here.
  coordinator_->detachMetal();
  doneCurrent();
}

void VizStageView::resizeGL(int, int) { coordinator_->drawableSizeWillChange(drawableSize()); }

void VizStageView::paintGL() {
  if (!coordinator_->metal()) {
    // No device: the stage shows its clear colour and nothing else.
    QOpenGLFunctions* gl = context()->functions();
    gl->glClearColor(VizStageCoordinator::kClearRed, VizStageCoordinator::kClearGreen,
                     VizStageCoordinator::kClearBlue, 1.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    return;
  }
  try {
    coordinator_->renderFrame();
  } catch (const std::exception& error) {
    // Qt cannot carry an exception out of a paint; say it once, keep going.
    if (!reportedFrameError_) {
      reportedFrameError_ = true;
      vizOperationalLog(std::string("VizStage: frame failed: ") + error.what());
    }
  }
  emit frameRendered();
}

// ---- Frame loop --------------------------------------------------------------------------

void VizStageView::showEvent(QShowEvent* event) {
  QOpenGLWidget::showEvent(event);
  // The native window may not have existed at construction, so the screen is looked up again
  // before the timer starts.
  followScreen();
  frameTimer_.start();
}

void VizStageView::hideEvent(QHideEvent* event) {
  frameTimer_.stop();
  QOpenGLWidget::hideEvent(event);
}

void VizStageView::followScreen() {
  const QScreen* current = screen();
  double rate = current ? current->refreshRate() : 0;
  // Written as a negation so that NaN falls back as well as zero.
  if (!(rate >= 1)) rate = kFallbackRefreshRate;
  // 60 Hz gives 16.67, rounded to 17 ms, and 144 Hz gives 7 ms. The floor of 1 matters because a
  // zero interval would fire on every pass of the event loop.
  frameTimer_.setInterval(std::max(1, static_cast<int>(std::lround(1000.0 / rate))));
  if (QWindow* handle = window()->windowHandle()) {
    // Dropping the old connection keeps repeated calls from stacking up, each screen change then
    // setting the interval once.
    disconnect(screenFollow_);
    screenFollow_ = connect(handle, &QWindow::screenChanged, this, [this] { followScreen(); });
  }
}

void VizStageView::tick() {
  if (!context()) return;
  try {
    coordinator_->tickHold();
    if (coordinator_->advanceFrame()) {
      // Only schedules a paint; rendering happens later in paintGL(). A tick that wants no frame
      // but is not yet at rest leaves the timer running.
      update();
    } else if (coordinator_->resting()) {
      frameTimer_.stop();
    }
  } catch (const std::exception& error) {
    if (!reportedFrameError_) {
      reportedFrameError_ = true;
      vizOperationalLog(std::string("VizStage: frame failed: ") + error.what());
    }
  }
}

void VizStageView::framesWanted() {
  // A wake while hidden is ignored because showEvent() starts the timer anyway. Starting a timer
  // that already runs would restart its interval and delay the due tick.
  if (isVisible() && !frameTimer_.isActive()) frameTimer_.start();
}

void VizStageView::presented() {
  std::vector<std::function<void()>> handlers;
  // Swapping first means each handler runs once, and one that calls whenPresented() again waits
  // for the next swap instead of growing the list being walked.
  handlers.swap(presentedHandlers_);
  for (auto& handler : handlers) handler();
}

// ---- Surface ------------------------------------------------------------------------------

QSizeF VizStageView::boundsSize() const { return QSizeF(width(), height()); }

QSizeF VizStageView::drawableSize() const {
  const double ratio = devicePixelRatioF();
  // A fractional ratio needs rounding to whole pixels: 801 points at 1.25 is 1001.25, so 1001.
  return QSizeF(std::round(width() * ratio), std::round(height() * ratio));
}

std::optional<double> VizStageView::backingScale() const {
  if (!window()->windowHandle()) return std::nullopt;
  return devicePixelRatioF();
}

// Qt may recreate this framebuffer on a resize, so the id is asked for anew rather than stored.
unsigned VizStageView::framebuffer() const { return defaultFramebufferObject(); }

std::optional<QPointF> VizStageView::sampleCursor() const {
  if (QGuiApplication::applicationState() != Qt::ApplicationActive) return std::nullopt;
  const QWindow* handle = window()->windowHandle();
  if (!handle || !handle->isVisible()) return std::nullopt;
  // Reads the global pointer position, so the result can lie outside the widget's bounds.
  return mapFromGlobal(QCursor::pos()).toPointF();
}

bool VizStageView::mouseButtonsPressed() const { return QGuiApplication::mouseButtons() != Qt::NoButton; }

void VizStageView::whenPresented(std::function<void()> handler) { presentedHandlers_.push_back(std::move(handler)); }

void VizStageView::makeGpuCurrent() {
  if (context() && QOpenGLContext::currentContext() != context()) makeCurrent();
}

}  // namespace tw
