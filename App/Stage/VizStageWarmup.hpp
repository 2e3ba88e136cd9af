// VizStageWarmup: a scene's shader programs built before its stage needs
// them.
//
// A stage builds its first scene's renderer, and with it every program the
// scene draws with, when the map appears; on a software renderer that
// compile is most of the wait between the flip and the first frame.
// start() builds the scene's renderer through the same factory table on a
// device that only writes down what is asked of it (RecordingGpuDevice),
// on the main thread like every factory call, and drops it; then a thread
// of its own compiles and links every pipeline the renderer asked for, in
// the table's shader library, on an OpenGL 3.3 core context on an
// offscreen surface that nothing shows. Nothing it made is handed to the
// stage: the driver's shader cache (Mesa keeps one by default) answers the
// stage's own compile of the same sources. Without such a cache the
// warm-up only costs its thread.
//
// Only the first start() of an object does anything; it makes the surface
// (on the main thread, as Qt requires) and returns, and the worker ends on
// its own. A display without the context, a factory that throws or a
// program that does not build end the warm-up quietly: the stage reports
// its own failures. When the work ends it notes "stage warm-up <ms> ms
// (<scene>, <n> programs)" in the flight log, or "stage warm-up failed:
// <why>".
//
// The destructor waits for the worker. Main thread only.
#pragma once

#include <QSurfaceFormat>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "App/GPU/GpuShaderLibrary.hpp"
#include "App/GPU/GpuTypes.hpp"
#include "App/Stage/VizRendererFactories.hpp"
#include "App/Stage/VizStageTypes.hpp"

class QOffscreenSurface;

namespace tw {

class VizStageWarmup final {
 public:
  explicit VizStageWarmup(VizRendererFactories factories);
  ~VizStageWarmup();
  VizStageWarmup(const VizStageWarmup&) = delete;
  VizStageWarmup& operator=(const VizStageWarmup&) = delete;

  // The app's, over the shared factory table as it is at the first call;
  // its worker is waited for, and its surface let go, while the
  // application is being torn down.
  static VizStageWarmup& shared();

  // Begins building `scene`'s renderer in the format `format` (the
  // stage's when none is given); returns at once.
  void start(VizSceneID scene, const QSurfaceFormat& format);
  void start(VizSceneID scene);
  bool started() const noexcept { return started_; }

  // Waits for the worker; whether it built every program.
  bool wait();

 private:
  void run(VizSceneID scene, QSurfaceFormat format, GpuShaderLibrary library,
           std::vector<GpuRenderPipelineDescriptor> pipelines);

  VizRendererFactories factories_;
  std::unique_ptr<QOffscreenSurface> surface_;
  std::thread worker_;
  bool started_ = false;
  std::atomic<bool> built_{false};
};

}  // namespace tw
