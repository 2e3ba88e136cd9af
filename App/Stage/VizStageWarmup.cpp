#include "App/Stage/VizStageWarmup.hpp"

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "App/GPU/GlDriverPreload.hpp"
#include "App/GPU/GlGpuDevice.hpp"
#include "App/GPU/GpuResources.hpp"
#include "App/GPU/RecordingGpuDevice.hpp"
#include "App/Stage/VizStageView.hpp"
#include "App/Support/VizFlightRecorder.hpp"

namespace tw {

namespace {

VizStageWarmup* sharedWarmup = nullptr;

// Runs while the application object is torn down, with its display still
// there: the worker may still hold a context on the surface.
void tearDownSharedWarmup() {
  delete sharedWarmup;
  sharedWarmup = nullptr;
}

std::string warmupMilliseconds(std::chrono::steady_clock::time_point since) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count());
  return text;
}

}  // namespace

VizStageWarmup::VizStageWarmup(VizRendererFactories factories) : factories_(std::move(factories)) {}

VizStageWarmup::~VizStageWarmup() { wait(); }

VizStageWarmup& VizStageWarmup::shared() {
  if (!sharedWarmup) {
    sharedWarmup = new VizStageWarmup(VizRendererFactories::shared());
    qAddPostRoutine(tearDownSharedWarmup);
  }
  return *sharedWarmup;
}

void VizStageWarmup::start(VizSceneID scene) { start(scene, VizStageView::surfaceFormat()); }

void VizStageWarmup::start(VizSceneID scene, const QSurfaceFormat& format) {
  if (started_) return;
  started_ = true;
  // The surface below is made on this thread, on the driver's display.
  GlDriverPreload::wait();
  // Some drivers are known to break with GL on a second thread; there the
  // stage compiles at the flip as it always could.
  if (!QOpenGLContext::supportsThreadedOpenGL()) {
    VizFlightRecorder::note("stage warm-up failed: no threaded OpenGL");
    return;
  }
  // The factory runs here, as the table's contract wants, on a device that
  // compiles nothing; what it asked for is compiled on the worker.
  std::vector<GpuRenderPipelineDescriptor> pipelines;
  std::shared_ptr<GpuShaderLibrary> library;
  try {
    library = std::make_shared<GpuShaderLibrary>(factories_.makeShaderLibrary());
    auto recorder = std::make_shared<RecordingGpuDevice>(*library);
    factories_.make(scene, VizMetalContext{recorder, library, VizGPUTier::mac2}).reset();
    for (const std::shared_ptr<GpuRenderPipeline>& pipeline : recorder->pipelinesMade()) {
      pipelines.push_back(pipeline->descriptor());
    }
  } catch (const std::exception& error) {
    VizFlightRecorder::note(std::string("stage warm-up failed: ") + error.what());
    return;
  }
  surface_ = std::make_unique<QOffscreenSurface>();
  surface_->setFormat(format);
  surface_->create();
  if (!surface_->isValid()) {
    VizFlightRecorder::note("stage warm-up failed: no offscreen surface");
    return;
  }
  worker_ = std::thread([this, scene, format, library = *library, pipelines = std::move(pipelines)]() mutable {
    run(scene, format, std::move(library), std::move(pipelines));
  });
}

bool VizStageWarmup::wait() {
  if (worker_.joinable()) worker_.join();
  return built_.load();
}

void VizStageWarmup::run(VizSceneID scene, QSurfaceFormat format, GpuShaderLibrary library,
                         std::vector<GpuRenderPipelineDescriptor> pipelines) {
  const auto began = std::chrono::steady_clock::now();
  // Made, used and destroyed on this thread; the surface is only borrowed.
  QOpenGLContext context;
  context.setFormat(format);
  if (!context.create() || !context.makeCurrent(surface_.get())) {
    VizFlightRecorder::note("stage warm-up failed: no OpenGL context");
    return;
  }
  std::string failure;
  try {
    GlGpuDevice device(std::move(library));
    // Each program is dropped at once, with the context current.
    for (const GpuRenderPipelineDescriptor& pipeline : pipelines) device.makeRenderPipeline(pipeline).reset();
    built_ = true;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  context.doneCurrent();
  VizFlightRecorder::note(built_ ? "stage warm-up " + warmupMilliseconds(began) + " ms (" +
                                       std::string(vizSceneRawValue(scene)) + ", " +
                                       std::to_string(pipelines.size()) + " programs)"
                                 : "stage warm-up failed: " + failure);
}

}  // namespace tw
