// One frame of a scene renderer drawn for real: through the GL device into
// an offscreen target cleared to the stage's colour, read back as an image
// (top row first), for the scenes' screenshot tests. Needs a current GL
// context (testing::OffscreenGlContext).
#pragma once

#include <QImage>
#include <QSize>

#include <cstdlib>

#include "App/GPU/GlGpuDevice.hpp"
#include "App/Stage/VizSceneRenderer.hpp"
#include "App/Tree/VizRGB.hpp"

namespace tw::testing {

// The stage's clear colour, (11, 13, 18) / 255.
inline constexpr VizRGB kStageClear{11 / 255.f, 13 / 255.f, 18 / 255.f};

// A null image when the target cannot be made. With `prePass`, the
// renderer's off-screen pass runs first, as the stage runs it.
inline QImage drawSceneFrame(GlGpuDevice& device, VizSceneRenderer& renderer, QSize drawable, bool prePass = false) {
  GpuTextureDescriptor descriptor;
  descriptor.width = drawable.width();
  descriptor.height = drawable.height();
  descriptor.renderTarget = true;
  auto target = device.makeTexture(descriptor);
  if (!target) return {};
  GpuRenderPassDescriptor pass;
  pass.texture = target;
  pass.clearColor = {kStageClear.r, kStageClear.g, kStageClear.b, 1};
  auto commands = device.makeCommandBuffer();
  if (prePass) renderer.prePass(*commands);
  auto encoder = commands->makeRenderEncoder(pass);
  renderer.encode(*encoder, nullptr);
  encoder->endEncoding();
  commands->commit();
  commands->waitUntilCompleted();
  return device.readImage(*target);
}

// Sum of the channel differences between a pixel and a colour, 0 to 765.
inline int rgbDistance(QRgb p, VizRGB c) {
  return std::abs(qRed(p) - int(c.r * 255 + 0.5f)) + std::abs(qGreen(p) - int(c.g * 255 + 0.5f)) +
         std::abs(qBlue(p) - int(c.b * 255 + 0.5f));
}

}  // namespace tw::testing
