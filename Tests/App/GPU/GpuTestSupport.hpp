// Helpers for tests that drive the GPU layer: a current OpenGL 3.3 core
// context on an offscreen surface, and a pipeline descriptor from its two
// function names.
#pragma once

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <memory>
#include <string>

#include "App/GPU/GpuTypes.hpp"
#include "App/QtTestApp.hpp"

namespace tw::testing {

inline GpuRenderPipelineDescriptor pipelinePair(const std::string& vertexFunction,
                                                const std::string& fragmentFunction) {
  GpuRenderPipelineDescriptor d;
  d.vertexFunction = vertexFunction;
  d.fragmentFunction = fragmentFunction;
  return d;
}

// Made after the application (the surface needs its screen) and current
// from construction until destruction or release().
class OffscreenGlContext {
 public:
  OffscreenGlContext() {
    ensureQtApp();
    surface_ = std::make_unique<QOffscreenSurface>();
    surface_->setFormat(QSurfaceFormat::defaultFormat());
    surface_->create();
    context_ = std::make_unique<QOpenGLContext>();
    context_->setFormat(QSurfaceFormat::defaultFormat());
    current_ = context_->create() && context_->makeCurrent(surface_.get());
  }
  ~OffscreenGlContext() { release(); }
  OffscreenGlContext(const OffscreenGlContext&) = delete;
  OffscreenGlContext& operator=(const OffscreenGlContext&) = delete;

  bool isCurrent() const { return current_; }
  void release() {
    if (current_) context_->doneCurrent();
    current_ = false;
  }
  bool makeCurrent() { return current_ = context_->makeCurrent(surface_.get()); }

 private:
  std::unique_ptr<QOffscreenSurface> surface_;
  std::unique_ptr<QOpenGLContext> context_;
  bool current_ = false;
};

}  // namespace tw::testing
