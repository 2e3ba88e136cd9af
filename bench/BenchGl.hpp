// What the scenes' frame benchmarks draw with: the application, an OpenGL
// 3.3 core context current on an offscreen surface, a device over the app's
// scene library, and a 1200 x 900 target with the stage that matches it.
// Check ok() before use; a machine without the context cannot run them.
#pragma once

#include <QApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <cstdio>
#include <memory>

#include "App/GPU/GlGpuDevice.hpp"
#include "App/Scenes/SceneShaderLibrary.hpp"
#include "App/Stage/VizStageTypes.hpp"

namespace tw::bench {

inline QSurfaceFormat coreFormat() {
  QSurfaceFormat format;
  format.setVersion(3, 3);
  format.setProfile(QSurfaceFormat::CoreProfile);
  QSurfaceFormat::setDefaultFormat(format);
  return format;
}

class BenchGl {
 public:
  BenchGl(int& argc, char** argv, const char* program) : format_(coreFormat()), app_(argc, argv) {
    surface_.setFormat(format_);
    surface_.create();
    context_.setFormat(format_);
    if (!context_.create() || !context_.makeCurrent(&surface_)) {
      std::fprintf(stderr, "%s: no OpenGL 3.3 core context\n", program);
      return;
    }
    device = std::make_shared<GlGpuDevice>(makeSceneShaderLibrary());
    GpuTextureDescriptor target;
    target.width = 1200;
    target.height = 900;
    target.renderTarget = true;
    texture = device->makeTexture(target);
    stage.viewSize = QSizeF(1200, 900);
    stage.drawableSize = QSizeF(1200, 900);
    stage.scale = 1;
    stage.square = stageSquare(stage.viewSize);
    std::printf("renderer: %s\n", device->tierText().c_str());
  }
  ~BenchGl() {
    texture.reset();
    device.reset();
    context_.doneCurrent();
  }

  bool ok() const { return device != nullptr; }

  std::shared_ptr<GlGpuDevice> device;
  std::shared_ptr<GpuTexture> texture;
  StageLayout stage;

 private:
  QSurfaceFormat format_;
  QApplication app_;
  QOffscreenSurface surface_;
  QOpenGLContext context_;
};

}  // namespace tw::bench
