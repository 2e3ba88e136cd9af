// GlGpuDevice: the GPU device on the OpenGL 3.3 core context that is current
// when it is made (a QOpenGLWidget's in the app, an offscreen one in
// tests). Every call, and the release of every object it made, happens on
// that context's thread; objects released while another context (or none)
// is current are deleted the next time the device makes a command buffer
// with its own context current.
//
// How Metal's conventions land on GL (the rule shader authors and renderer
// code rely on, see also GpuShaderLibrary.hpp):
//  * Clip space is Metal's: +1 y is the top of what the pass renders into.
//    On a framebuffer pass (the widget's) that is GL's own convention. On a
//    texture pass the encoder mirrors y, so the texture's first row in
//    memory is the top of the picture, exactly as Metal stores it; sampling
//    it with Metal-convention coordinates and reading it back with
//    readPixels() both give the picture upright.
//  * Scissor rectangles and twFragPos() use top-left pixel coordinates on
//    both kinds of target; gl_PointCoord starts at the top left of a sprite.
//  * Buffers bound at a stage index are R32F texture buffers (one float per
//    texel); bytes set by value go through a streaming buffer. The largest
//    record buffer is maxBufferFloats() floats.
//  * GL 3.3 has no base instance: the encoder passes it in a uniform that
//    twInstanceID() adds.
//  * A pipeline's vertex attributes (GpuVertexAttribute) are GL vertex
//    attribute arrays over the buffer bound at their index; a function's
//    TwVertexBlock<i> / TwFragmentBlock<i> uniform block is bound to the
//    bytes of its binding i.
//  * A buffer gets its GL storage when an encoder first binds it.
//
// Mesa's software rasterizer (llvmpipe) sorts each flush of draws into
// bins in memory of its own, and keeps a set of bins filled until it needs
// that very set again; a set only starts when the ones before it are busy.
// A frame whose draws outgrow one set spreads over several, and the sets
// after the first would keep a frame's worth of bins for ever. So on that
// renderer a large draw waits for what came before it and is sorted a part
// at a time, each part waited for, which keeps its bins in the first set,
// and releaseIdleMemory() hands that set a trifle to sort, which lets go
// of what it held. On any driver releaseIdleMemory() also deletes the
// compiled functions kept for pipelines still to be made (a later pipeline
// compiles its functions again).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "App/GPU/GpuDevice.hpp"

class QImage;

namespace tw {

struct GlDeviceState;

class GlGpuDevice final : public GpuDevice {
 public:
  // Needs a current QOpenGLContext of version 3.3 or later, core profile;
  // throws GpuError(noContext) otherwise.
  explicit GlGpuDevice(GpuShaderLibrary library);
  ~GlGpuDevice() override;

  std::shared_ptr<GpuBuffer> makeBuffer(size_t length) override;
  using GpuDevice::makeBuffer;
  std::shared_ptr<GpuTexture> makeTexture(const GpuTextureDescriptor& descriptor) override;
  std::shared_ptr<GpuRenderPipeline> makeRenderPipeline(const GpuRenderPipelineDescriptor& descriptor) override;
  std::shared_ptr<GpuCommandBuffer> makeCommandBuffer() override;
  const GpuShaderLibrary& library() const override;
  std::string tierText() const override;
  void releaseIdleMemory() override;

  // Compiles one function on its own (no link), throwing GpuError like
  // makeRenderPipeline; lets tests check every function of a library.
  void compileFunction(const std::string& name);

  // RGBA bytes of a texture made by this device, top row first, 4 bytes per
  // pixel. Waits for the GPU.
  std::vector<uint8_t> readPixels(const GpuTexture& texture);
  QImage readImage(const GpuTexture& texture);

  long long maxBufferFloats() const;

 private:
  std::shared_ptr<GlDeviceState> state_;
};

}  // namespace tw
