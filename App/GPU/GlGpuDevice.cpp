#include "App/GPU/GlGpuDevice.hpp"

#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QPointer>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>

#include "App/GPU/GpuError.hpp"
#include "App/Support/VizFlightRecorder.hpp"

namespace tw {
namespace {

constexpr int kBufferIndices = GpuLimits::bufferIndices;
constexpr int kTextureIndices = GpuLimits::textureIndices;
// Texture units: vertex bindings, then fragment bindings, then fragment
// textures, so no unit ever serves two sampler types.
constexpr int kVertexUnit0 = 0;
constexpr int kFragmentUnit0 = kBufferIndices;
constexpr int kTextureUnit0 = 2 * kBufferIndices;
// Bytes set by value stream through blocks of this size.
constexpr size_t kStreamBytes = 4u << 20;
// At least; raised to the driver's uniform buffer offset alignment, so
// bytes set by value can be bound as a uniform block where they start.
constexpr size_t kStreamAlign = 16;
// Vertex attribute locations the encoder manages (GL guarantees 16).
constexpr int kAttributeLocations = 16;
// The most vertices a renderer that bins in memory of its own sorts at
// once: about 13 MB of bins for a grain point, so a part never outgrows
// one set of bins.
constexpr int kBinnedDrawVertices = 65536;
// From this many vertices a draw on such a renderer waits for what came
// before it, so that its bins too go to the first set.
constexpr int kBinnedWaitVertices = 4096;

}  // namespace

enum class GlObject { buffer, texture, framebuffer, program, shader, vertexArray, sync };

struct GlDeviceState;

// A block of the stream that bytes set by value go through. Blocks are
// filled front to back and never rewritten, so the GPU may still read a
// block the CPU has left; a full block is replaced by a new one and dies
// with the last binding that reads it.
struct StreamBlock {
  GlDeviceState* state = nullptr;
  GLuint buffer = 0;
  GLuint texture = 0;
  ~StreamBlock();
};

struct GlDeviceState {
  struct Pending {
    GlObject kind;
    GLuint id = 0;
    GLsync sync = nullptr;
  };

  QPointer<QOpenGLContext> context;
  QOpenGLFunctions_3_3_Core* gl = nullptr;
  GpuShaderLibrary library;
  std::string tier;
  GLint maxTextureSize = 0;
  GLint maxBufferTexels = 0;
  size_t streamAlign = kStreamAlign;
  // The renderer keeps the bins of what it draws (see GlGpuDevice.hpp).
  bool keepsBins = false;
  // A 1x1 target that releaseIdleMemory() clears.
  GLuint idleTexture = 0;
  GLuint idleFramebuffer = 0;
  GLuint vertexArray = 0;
  std::shared_ptr<StreamBlock> stream;
  size_t streamUsed = 0;
  // Compiled shader objects by their complete source, so a function shared
  // by several pipelines compiles once.
  std::map<std::string, GLuint> shaders;
  std::vector<Pending> pending;

  bool isCurrent() const { return context && QOpenGLContext::currentContext() == context.data(); }

  void destroy(const Pending& object) {
    switch (object.kind) {
      case GlObject::buffer: gl->glDeleteBuffers(1, &object.id); break;
      case GlObject::texture: gl->glDeleteTextures(1, &object.id); break;
      case GlObject::framebuffer: gl->glDeleteFramebuffers(1, &object.id); break;
      case GlObject::program: gl->glDeleteProgram(object.id); break;
      case GlObject::shader: gl->glDeleteShader(object.id); break;
      case GlObject::vertexArray: gl->glDeleteVertexArrays(1, &object.id); break;
      case GlObject::sync: gl->glDeleteSync(object.sync); break;
    }
  }

  // Objects die with their context; while it lives they are deleted at
  // once when it is current, else the next time it is.
  void release(GlObject kind, GLuint id, GLsync sync = nullptr) {
    if ((kind == GlObject::sync ? sync == nullptr : id == 0) || !context) return;
    Pending object{kind, id, sync};
    if (isCurrent()) {
      destroy(object);
    } else {
      pending.push_back(object);
    }
  }

  void flushPending() {
    if (!isCurrent()) return;
    for (const Pending& object : pending) destroy(object);
    pending.clear();
  }

  ~GlDeviceState() {
    stream.reset();
    if (!isCurrent()) return;
    flushPending();
    for (auto& [source, shader] : shaders) gl->glDeleteShader(shader);
    gl->glDeleteVertexArrays(1, &vertexArray);
    gl->glDeleteFramebuffers(1, &idleFramebuffer);
    gl->glDeleteTextures(1, &idleTexture);
  }

  GLuint compile(const std::string& name, GpuShaderStage stage, const GpuShaderLibrary& from) {
    from.require(name, stage);
    std::string source = from.compiledSource(name);
    auto cached = shaders.find(source);
    if (cached != shaders.end()) return cached->second;

    GLuint shader = gl->glCreateShader(stage == GpuShaderStage::vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    const char* text = source.c_str();
    gl->glShaderSource(shader, 1, &text, nullptr);
    gl->glCompileShader(shader);
    GLint ok = GL_FALSE;
    gl->glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
      std::string log = shaderLog(shader);
      gl->glDeleteShader(shader);
      throw GpuError(GpuError::Kind::compileFailed, name, "shader function " + name + " failed to compile:\n" + log);
    }
    shaders.emplace(std::move(source), shader);
    return shader;
  }

  // The info log of a shader or program, read with the matching pair of
  // getters.
  template <typename GetIv, typename GetLog>
  std::string infoLog(GLuint object, GetIv getIv, GetLog getLog) {
    GLint length = 0;
    (gl->*getIv)(object, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
    (gl->*getLog)(object, length, nullptr, log.data());
    log.resize(std::strlen(log.c_str()));
    return log;
  }
  std::string shaderLog(GLuint shader) {
    return infoLog(shader, &QOpenGLFunctions_3_3_Core::glGetShaderiv, &QOpenGLFunctions_3_3_Core::glGetShaderInfoLog);
  }
  std::string programLog(GLuint program) {
    return infoLog(program, &QOpenGLFunctions_3_3_Core::glGetProgramiv,
                   &QOpenGLFunctions_3_3_Core::glGetProgramInfoLog);
  }

  // Copies `length` bytes (at most kStreamBytes) into the stream; answers
  // the block that holds them and their float offset in it.
  std::pair<std::shared_ptr<StreamBlock>, GLint> streamBytes(const void* bytes, size_t length);
};

StreamBlock::~StreamBlock() {
  state->release(GlObject::texture, texture);
  state->release(GlObject::buffer, buffer);
}

std::pair<std::shared_ptr<StreamBlock>, GLint> GlDeviceState::streamBytes(const void* bytes, size_t length) {
  size_t need = (length + streamAlign - 1) / streamAlign * streamAlign;
  if (!stream || streamUsed + need > kStreamBytes) {
    auto block = std::make_shared<StreamBlock>();
    block->state = this;
    gl->glGenBuffers(1, &block->buffer);
    gl->glBindBuffer(GL_TEXTURE_BUFFER, block->buffer);
    gl->glBufferData(GL_TEXTURE_BUFFER, kStreamBytes, nullptr, GL_STREAM_DRAW);
    gl->glGenTextures(1, &block->texture);
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_BUFFER, block->texture);
    gl->glTexBuffer(GL_TEXTURE_BUFFER, GL_R32F, block->buffer);
    gl->glBindTexture(GL_TEXTURE_BUFFER, 0);
    stream = std::move(block);
    streamUsed = 0;
  }
  size_t offset = streamUsed;
  gl->glBindBuffer(GL_TEXTURE_BUFFER, stream->buffer);
  void* target = gl->glMapBufferRange(GL_TEXTURE_BUFFER, static_cast<GLintptr>(offset),
                                      static_cast<GLsizeiptr>(length),
                                      GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT | GL_MAP_UNSYNCHRONIZED_BIT);
  if (target) {
    std::memcpy(target, bytes, length);
    gl->glUnmapBuffer(GL_TEXTURE_BUFFER);
  } else {
    gl->glBufferSubData(GL_TEXTURE_BUFFER, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(length), bytes);
  }
  gl->glBindBuffer(GL_TEXTURE_BUFFER, 0);
  streamUsed += need;
  return {stream, static_cast<GLint>(offset / 4)};
}

namespace {

// A buffer handed its bytes whole lets go of its CPU copy once the GL
// storage holds them, when it is at least this long: smaller ones are not
// worth a read back.
constexpr size_t kGlReleasedCopyMinimum = 64u << 10;

// The GL copy is made when an encoder first binds the buffer: a buffer the
// CPU only writes and reads (records a scene repacks before drawing) costs
// the driver no memory. Once the GL copy holds every byte of a buffer
// handed whole, the CPU copy goes (see GpuResources.hpp).
class GlBuffer final : public GpuBuffer {
 public:
  GlBuffer(std::shared_ptr<GlDeviceState> state, size_t length) : GpuBuffer(length), state_(std::move(state)) {}

  ~GlBuffer() override {
    state_->release(GlObject::texture, texture_);
    state_->release(GlObject::buffer, buffer_);
  }

  // Uploads what the CPU wrote since the last draw that read this buffer.
  // Bytes swapped in with a new length keep the storage when it holds them
  // and is not more than twice their size: fresh storage is fresh pages the
  // driver touches first on this thread. Otherwise the storage is replaced
  // at the new length, which also gives back what a much larger one held.
  void sync() {
    auto* gl = state_->gl;
    if (buffer_ == 0) gl->glGenBuffers(1, &buffer_);
    auto [offset, length] = takeDirtyRange();
    const bool fresh = this->length() > storedLength_ || this->length() < storedLength_ / 2 || storedLength_ == 0;
    if (!fresh && length == 0) return;
    gl->glBindBuffer(GL_ARRAY_BUFFER, buffer_);
    if (fresh) {
      gl->glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(this->length()), cpuCopy(), GL_DYNAMIC_DRAW);
      storedLength_ = this->length();
    } else {
      gl->glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(length),
                          cpuCopy() + offset);
    }
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
    // GL copied the bytes during the calls above.
    releaseCpuCopy(kGlReleasedCopyMinimum);
  }

  // Valid after sync().
  GLuint buffer() const { return buffer_; }

  // With the context made current for the read when it is not (the
  // device's objects are used on its thread, so it is free); zeros when
  // the context, and with it the storage, is gone. Where no context was
  // current, this one stays current: letting it go would also forget its
  // surface, and the next read could not make it current again.
  void readBack(std::vector<uint8_t>& into) const noexcept override {
    QOpenGLContext* own = state_->context.data();
    QOpenGLContext* previous = QOpenGLContext::currentContext();
    QSurface* previousSurface = previous ? previous->surface() : nullptr;
    const bool switched = own && previous != own;
    if (switched && own->surface()) own->makeCurrent(own->surface());
    if (buffer_ != 0 && state_->isCurrent()) {
      auto* gl = state_->gl;
      gl->glBindBuffer(GL_COPY_READ_BUFFER, buffer_);
      gl->glGetBufferSubData(GL_COPY_READ_BUFFER, 0, static_cast<GLsizeiptr>(into.size()), into.data());
      gl->glBindBuffer(GL_COPY_READ_BUFFER, 0);
    } else {
      std::fill(into.begin(), into.end(), uint8_t(0));
      VizFlightRecorder::note("gpu buffer read back without its context: zeros");
    }
    if (switched && previous && previousSurface) previous->makeCurrent(previousSurface);
  }

  GLuint recordTexture() {
    sync();
    if (texture_ == 0) {
      auto* gl = state_->gl;
      gl->glGenTextures(1, &texture_);
      gl->glBindTexture(GL_TEXTURE_BUFFER, texture_);
      gl->glTexBuffer(GL_TEXTURE_BUFFER, GL_R32F, buffer_);
      gl->glBindTexture(GL_TEXTURE_BUFFER, 0);
    }
    return texture_;
  }

 private:
  std::shared_ptr<GlDeviceState> state_;
  GLuint buffer_ = 0;
  GLuint texture_ = 0;
  size_t storedLength_ = 0;  // of the GL storage, at least length(); 0 before the first upload
};

int mipLevels(int width, int height) {
  int levels = 1;
  for (int size = std::max(width, height); size > 1; size /= 2) ++levels;
  return levels;
}

class GlTexture final : public GpuTexture {
 public:
  GlTexture(std::shared_ptr<GlDeviceState> state, const GpuTextureDescriptor& descriptor)
      : GpuTexture(descriptor), state_(std::move(state)) {
    auto* gl = state_->gl;
    int levels = descriptor.mipmapped ? mipLevels(descriptor.width, descriptor.height) : 1;
    gl->glGenTextures(1, &texture_);
    gl->glBindTexture(GL_TEXTURE_2D, texture_);
    for (int level = 0; level < levels; ++level) {
      gl->glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, std::max(1, descriptor.width >> level),
                       std::max(1, descriptor.height >> level), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                        descriptor.mipmapped ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
  }

  ~GlTexture() override {
    state_->release(GlObject::framebuffer, framebuffer_);
    state_->release(GlObject::texture, texture_);
  }

  GLuint texture() const { return texture_; }

  GLuint framebuffer() {
    if (framebuffer_ == 0) {
      auto* gl = state_->gl;
      GLint previous = 0;
      gl->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
      gl->glGenFramebuffers(1, &framebuffer_);
      gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
      gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
      gl->glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    }
    return framebuffer_;
  }

 private:
  std::shared_ptr<GlDeviceState> state_;
  GLuint texture_ = 0;
  GLuint framebuffer_ = 0;
};

struct StageLocations {
  std::array<GLint, kBufferIndices> offset{};
  std::array<GLint, kBufferIndices> length{};
  // Bytes of the uniform block the stage declares for index i, 0 if none.
  std::array<GLint, kBufferIndices> blockSize{};
};

// Uniform buffer binding points: vertex blocks, then fragment blocks.
constexpr GLuint kVertexBlock0 = 0;
constexpr GLuint kFragmentBlock0 = kBufferIndices;

class GlPipeline final : public GpuRenderPipeline {
 public:
  GlPipeline(std::shared_ptr<GlDeviceState> state, const GpuRenderPipelineDescriptor& descriptor, GLuint program)
      : GpuRenderPipeline(descriptor), state_(std::move(state)), program_(program) {
    auto* gl = state_->gl;
    auto location = [&](const std::string& name) { return gl->glGetUniformLocation(program_, name.c_str()); };
    GLint previous = 0;
    gl->glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    gl->glUseProgram(program_);
    for (int i = 0; i < kBufferIndices; ++i) {
      std::string n = std::to_string(i);
      GLint vb = location("twVB[" + n + "]");
      if (vb >= 0) gl->glUniform1i(vb, kVertexUnit0 + i);
      GLint fb = location("twFB[" + n + "]");
      if (fb >= 0) gl->glUniform1i(fb, kFragmentUnit0 + i);
      vertex.offset[i] = location("twVBOff[" + n + "]");
      vertex.length[i] = location("twVBLen[" + n + "]");
      fragment.offset[i] = location("twFBOff[" + n + "]");
      fragment.length[i] = location("twFBLen[" + n + "]");
      vertex.blockSize[i] = block("TwVertexBlock" + n, kVertexBlock0 + GLuint(i));
      fragment.blockSize[i] = block("TwFragmentBlock" + n, kFragmentBlock0 + GLuint(i));
    }
    for (int i = 0; i < kTextureIndices; ++i) {
      GLint t = location("ftex" + std::to_string(i));
      if (t >= 0) gl->glUniform1i(t, kTextureUnit0 + i);
    }
    baseInstance = location("twBaseInstance");
    flipY = location("twFlipY");
    fragYMap = location("twFragYMap");
    gl->glUseProgram(static_cast<GLuint>(previous));
  }

  ~GlPipeline() override { state_->release(GlObject::program, program_); }

  GLuint program() const { return program_; }

  StageLocations vertex, fragment;
  GLint baseInstance = -1;
  GLint flipY = -1;
  GLint fragYMap = -1;

 private:
  // Gives the program's block `name` its binding point; answers its size.
  GLint block(const std::string& name, GLuint bindingPoint) {
    auto* gl = state_->gl;
    const GLuint index = gl->glGetUniformBlockIndex(program_, name.c_str());
    if (index == GL_INVALID_INDEX) return 0;
    gl->glUniformBlockBinding(program_, index, bindingPoint);
    GLint size = 0;
    gl->glGetActiveUniformBlockiv(program_, index, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
    return size;
  }

  std::shared_ptr<GlDeviceState> state_;
  GLuint program_ = 0;
};

GLenum glBlendFactor(GpuBlendFactor factor) {
  switch (factor) {
    case GpuBlendFactor::zero: return GL_ZERO;
    case GpuBlendFactor::one: return GL_ONE;
    case GpuBlendFactor::sourceColor: return GL_SRC_COLOR;
    case GpuBlendFactor::oneMinusSourceColor: return GL_ONE_MINUS_SRC_COLOR;
    case GpuBlendFactor::sourceAlpha: return GL_SRC_ALPHA;
    case GpuBlendFactor::oneMinusSourceAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case GpuBlendFactor::destinationColor: return GL_DST_COLOR;
    case GpuBlendFactor::oneMinusDestinationColor: return GL_ONE_MINUS_DST_COLOR;
    case GpuBlendFactor::destinationAlpha: return GL_DST_ALPHA;
    case GpuBlendFactor::oneMinusDestinationAlpha: return GL_ONE_MINUS_DST_ALPHA;
  }
  return GL_ONE;
}

GLenum glBlendOperation(GpuBlendOperation operation) {
  switch (operation) {
    case GpuBlendOperation::add: return GL_FUNC_ADD;
    case GpuBlendOperation::subtract: return GL_FUNC_SUBTRACT;
    case GpuBlendOperation::reverseSubtract: return GL_FUNC_REVERSE_SUBTRACT;
    case GpuBlendOperation::min: return GL_MIN;
    case GpuBlendOperation::max: return GL_MAX;
  }
  return GL_FUNC_ADD;
}

struct GlAttributeFormat {
  GLint components;
  GLenum type;
  GLboolean normalized;
};

GlAttributeFormat glAttributeFormat(GpuVertexFormat format) {
  switch (format) {
    case GpuVertexFormat::float1: return {1, GL_FLOAT, GL_FALSE};
    case GpuVertexFormat::float2: return {2, GL_FLOAT, GL_FALSE};
    case GpuVertexFormat::float4: return {4, GL_FLOAT, GL_FALSE};
    case GpuVertexFormat::half2: return {2, GL_HALF_FLOAT, GL_FALSE};
    case GpuVertexFormat::half4: return {4, GL_HALF_FLOAT, GL_FALSE};
    case GpuVertexFormat::uchar4Normalized: return {4, GL_UNSIGNED_BYTE, GL_TRUE};
    case GpuVertexFormat::ushort2Normalized: return {2, GL_UNSIGNED_SHORT, GL_TRUE};
  }
  return {4, GL_FLOAT, GL_FALSE};
}

GLenum glPrimitive(GpuPrimitiveType type) {
  switch (type) {
    case GpuPrimitiveType::point: return GL_POINTS;
    case GpuPrimitiveType::line: return GL_LINES;
    case GpuPrimitiveType::lineStrip: return GL_LINE_STRIP;
    case GpuPrimitiveType::triangle: return GL_TRIANGLES;
    case GpuPrimitiveType::triangleStrip: return GL_TRIANGLE_STRIP;
  }
  return GL_POINTS;
}

// One bound buffer index: a record texture with the binding's window.
struct Binding {
  std::shared_ptr<GpuBuffer> buffer;  // null for bytes set by value
  std::shared_ptr<StreamBlock> block;  // holds bytes set by value
  GLuint texture = 0;
  GLint offsetFloats = 0;
  GLint lengthFloats = 0;
};

class GlRenderEncoder final : public GpuRenderEncoder {
 public:
  GlRenderEncoder(std::shared_ptr<GlDeviceState> state, const GpuRenderPassDescriptor& pass)
      : state_(std::move(state)), gl_(state_->gl) {
    gl_->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer_);
    GLuint framebuffer = pass.framebuffer;
    width_ = pass.drawableWidth;
    height_ = pass.drawableHeight;
    if (pass.texture) {
      auto* texture = static_cast<GlTexture*>(pass.texture.get());
      target_ = pass.texture;
      framebuffer = texture->framebuffer();
      if (width_ <= 0) width_ = texture->width();
      if (height_ <= 0) height_ = texture->height();
      flipped_ = true;
    }
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl_->glViewport(0, 0, width_, height_);
    gl_->glDisable(GL_DEPTH_TEST);
    gl_->glDisable(GL_STENCIL_TEST);
    gl_->glDisable(GL_CULL_FACE);
    gl_->glDisable(GL_SCISSOR_TEST);
    gl_->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl_->glEnable(GL_PROGRAM_POINT_SIZE);
    // Sprites start at their top left; on a mirrored target that is GL's
    // lower left.
    gl_->glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, flipped_ ? GL_LOWER_LEFT : GL_UPPER_LEFT);
    if (pass.loadAction == GpuLoadAction::clear) {
      gl_->glClearColor(pass.clearColor[0], pass.clearColor[1], pass.clearColor[2], pass.clearColor[3]);
      gl_->glClear(GL_COLOR_BUFFER_BIT);
    }
    gl_->glBindVertexArray(state_->vertexArray);
  }

  ~GlRenderEncoder() override { endEncoding(); }

  void setRenderPipeline(const std::shared_ptr<GpuRenderPipeline>& pipeline) override {
    pipeline_ = std::static_pointer_cast<GlPipeline>(pipeline);
  }

  void setVertexBuffer(const std::shared_ptr<GpuBuffer>& buffer, size_t offset, int index) override {
    bindBuffer(vertex_, buffer, offset, index);
  }
  void setVertexBytes(const void* bytes, size_t length, int index) override {
    bindBytes(vertex_, bytes, length, index);
  }
  void setFragmentBuffer(const std::shared_ptr<GpuBuffer>& buffer, size_t offset, int index) override {
    bindBuffer(fragment_, buffer, offset, index);
  }
  void setFragmentBytes(const void* bytes, size_t length, int index) override {
    bindBytes(fragment_, bytes, length, index);
  }

  void setFragmentTexture(const std::shared_ptr<GpuTexture>& texture, int index) override {
    if (index < 0 || index >= kTextureIndices) return;
    textures_[index] = texture;
  }

  void setScissorRect(const GpuScissorRect& rect) override {
    int x0 = std::clamp(rect.x, 0, width_);
    int y0 = std::clamp(rect.y, 0, height_);
    int x1 = std::clamp(rect.x + std::max(rect.width, 0), 0, width_);
    int y1 = std::clamp(rect.y + std::max(rect.height, 0), 0, height_);
    scissor_ = GpuScissorRect{x0, y0, x1 - x0, y1 - y0};
  }

  void drawPrimitives(GpuPrimitiveType type, int vertexStart, int vertexCount, int instanceCount,
                      int baseInstance) override {
    if (vertexCount <= 0 || instanceCount <= 0 || !prepare(baseInstance)) return;
    const int part = partVertices(type);
    if (instanceCount == 1 && state_->keepsBins && part > 0 && vertexCount >= kBinnedWaitVertices) {
      // Everything before each part waited for, so every part is sorted
      // into the first set of bins, the one releaseIdleMemory() empties.
      for (int done = 0; done < vertexCount; done += part) {
        gl_->glFinish();
        gl_->glDrawArrays(glPrimitive(type), vertexStart + done, std::min(part, vertexCount - done));
      }
    } else if (instanceCount == 1) {
      gl_->glDrawArrays(glPrimitive(type), vertexStart, vertexCount);
    } else {
      gl_->glDrawArraysInstanced(glPrimitive(type), vertexStart, vertexCount, instanceCount);
    }
  }

  void drawIndexedPrimitives(GpuPrimitiveType type, int indexCount, const std::shared_ptr<GpuBuffer>& indexBuffer,
                             size_t indexBufferOffset, int instanceCount) override {
    if (indexCount <= 0 || instanceCount <= 0 || !indexBuffer || !prepare(0)) return;
    auto* indices = static_cast<GlBuffer*>(indexBuffer.get());
    indices->sync();
    gl_->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices->buffer());
    const void* offset = reinterpret_cast<const void*>(indexBufferOffset);
    if (instanceCount == 1) {
      gl_->glDrawElements(glPrimitive(type), indexCount, GL_UNSIGNED_SHORT, offset);
    } else {
      gl_->glDrawElementsInstanced(glPrimitive(type), indexCount, GL_UNSIGNED_SHORT, offset, instanceCount);
    }
    gl_->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  }

  void endEncoding() override {
    if (ended_) return;
    ended_ = true;
    enableAttributes(0);
    gl_->glBindVertexArray(0);
    gl_->glUseProgram(0);
    gl_->glDisable(GL_BLEND);
    gl_->glDisable(GL_SCISSOR_TEST);
    gl_->glActiveTexture(GL_TEXTURE0);
    if (target_) gl_->glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer_));
  }

 private:
  void bindBuffer(std::array<std::optional<Binding>, kBufferIndices>& stage, const std::shared_ptr<GpuBuffer>& buffer,
                  size_t offset, int index) {
    if (index < 0 || index >= kBufferIndices) return;
    if (!buffer) {
      stage[index].reset();
      return;
    }
    auto* glBuffer = static_cast<GlBuffer*>(buffer.get());
    Binding binding;
    binding.buffer = buffer;
    binding.texture = glBuffer->recordTexture();
    binding.offsetFloats = static_cast<GLint>(offset / 4);
    long long floats = static_cast<long long>(buffer->length() / 4) - binding.offsetFloats;
    binding.lengthFloats = static_cast<GLint>(std::clamp<long long>(floats, 0, state_->maxBufferTexels));
    stage[index] = binding;
  }

  void bindBytes(std::array<std::optional<Binding>, kBufferIndices>& stage, const void* bytes, size_t length,
                 int index) {
    if (index < 0 || index >= kBufferIndices) return;
    if (!bytes || length == 0 || length > kStreamBytes) {
      stage[index].reset();
      return;
    }
    Binding binding;
    auto [block, offset] = state_->streamBytes(bytes, length);
    binding.block = block;
    binding.texture = block->texture;
    binding.offsetFloats = offset;
    binding.lengthFloats = static_cast<GLint>(length / 4);
    stage[index] = binding;
  }

  void applyStage(const std::array<std::optional<Binding>, kBufferIndices>& stage, const StageLocations& at,
                  int unit0, GLuint block0) {
    for (int i = 0; i < kBufferIndices; ++i) {
      const std::optional<Binding>& binding = stage[i];
      if (binding && binding->buffer) static_cast<GlBuffer*>(binding->buffer.get())->sync();
      gl_->glActiveTexture(GL_TEXTURE0 + unit0 + i);
      gl_->glBindTexture(GL_TEXTURE_BUFFER, binding ? binding->texture : 0);
      if (at.offset[i] >= 0) gl_->glUniform1i(at.offset[i], binding ? binding->offsetFloats : 0);
      if (at.length[i] >= 0) gl_->glUniform1i(at.length[i], binding ? binding->lengthFloats : 0);
      if (at.blockSize[i] > 0) bindBlock(binding, at.blockSize[i], block0 + GLuint(i));
    }
  }

  // The binding's bytes as the uniform block at `point`: the block's size
  // from the binding's start, within the GL buffer that holds them. A
  // binding the driver cannot bind there (none, or a buffer offset off the
  // driver's alignment) leaves the block unbound.
  void bindBlock(const std::optional<Binding>& binding, GLint size, GLuint point) {
    if (!binding) {
      gl_->glBindBufferBase(GL_UNIFORM_BUFFER, point, 0);
      return;
    }
    const size_t offset = size_t(binding->offsetFloats) * 4;
    const GLuint buffer =
        binding->buffer ? static_cast<GlBuffer*>(binding->buffer.get())->buffer() : binding->block->buffer;
    const size_t capacity = binding->buffer ? binding->buffer->length() : kStreamBytes;
    if (offset % state_->streamAlign != 0 || offset >= capacity) {
      gl_->glBindBufferBase(GL_UNIFORM_BUFFER, point, 0);
      return;
    }
    const size_t length = std::min(size_t(size), capacity - offset);
    gl_->glBindBufferRange(GL_UNIFORM_BUFFER, point, buffer, GLintptr(offset), GLsizeiptr(length));
  }

  // How many vertices of `type` a binning renderer sorts at once: whole
  // primitives; 0 for strips, which do not split.
  static int partVertices(GpuPrimitiveType type) {
    switch (type) {
      case GpuPrimitiveType::point: return kBinnedDrawVertices;
      case GpuPrimitiveType::line: return kBinnedDrawVertices / 2 * 2;
      case GpuPrimitiveType::triangle: return kBinnedDrawVertices / 3 * 3;
      case GpuPrimitiveType::lineStrip:
      case GpuPrimitiveType::triangleStrip: return 0;
    }
    return 0;
  }

  // Points the pipeline's attributes at the buffers bound at their indices;
  // an attribute whose index holds nothing reads GL's constant (0, 0, 0, 1).
  void applyAttributes(const std::vector<GpuVertexAttribute>& attributes) {
    uint32_t wanted = 0;
    for (const GpuVertexAttribute& a : attributes) {
      if (a.location < 0 || a.location >= kAttributeLocations || a.bufferIndex < 0 ||
          a.bufferIndex >= kBufferIndices || !vertex_[a.bufferIndex])
        continue;
      const Binding& binding = *vertex_[a.bufferIndex];
      const GLuint buffer =
          binding.buffer ? static_cast<GlBuffer*>(binding.buffer.get())->buffer() : binding.block->buffer;
      const size_t start = size_t(binding.offsetFloats) * 4 + a.offset;
      const GlAttributeFormat f = glAttributeFormat(a.format);
      gl_->glBindBuffer(GL_ARRAY_BUFFER, buffer);
      gl_->glVertexAttribPointer(GLuint(a.location), f.components, f.type, f.normalized, GLsizei(a.stride),
                                 reinterpret_cast<const void*>(start));
      wanted |= 1u << a.location;
    }
    gl_->glBindBuffer(GL_ARRAY_BUFFER, 0);
    enableAttributes(wanted);
  }

  // Enables exactly the locations in `mask`; a location left off is also
  // detached from its buffer, so the shared vertex array holds no buffer
  // the scene has dropped.
  void enableAttributes(uint32_t mask) {
    for (int i = 0; i < kAttributeLocations; ++i) {
      const uint32_t bit = 1u << i;
      if ((mask & bit) && !(attributesOn_ & bit)) gl_->glEnableVertexAttribArray(GLuint(i));
      if (!(mask & bit) && (attributesOn_ & bit)) {
        gl_->glDisableVertexAttribArray(GLuint(i));
        gl_->glVertexAttribPointer(GLuint(i), 4, GL_FLOAT, GL_FALSE, 0, nullptr);
      }
    }
    attributesOn_ = mask;
  }

  bool prepare(int baseInstance) {
    if (!pipeline_) return false;
    const GpuRenderPipelineDescriptor& d = pipeline_->descriptor();
    gl_->glUseProgram(pipeline_->program());
    if (d.blendingEnabled) {
      gl_->glEnable(GL_BLEND);
      gl_->glBlendFuncSeparate(glBlendFactor(d.sourceRGBBlendFactor), glBlendFactor(d.destinationRGBBlendFactor),
                               glBlendFactor(d.sourceAlphaBlendFactor), glBlendFactor(d.destinationAlphaBlendFactor));
      gl_->glBlendEquationSeparate(glBlendOperation(d.rgbBlendOperation), glBlendOperation(d.alphaBlendOperation));
    } else {
      gl_->glDisable(GL_BLEND);
    }
    applyStage(vertex_, pipeline_->vertex, kVertexUnit0, kVertexBlock0);
    applyStage(fragment_, pipeline_->fragment, kFragmentUnit0, kFragmentBlock0);
    applyAttributes(d.vertexAttributes);
    for (int i = 0; i < kTextureIndices; ++i) {
      gl_->glActiveTexture(GL_TEXTURE0 + kTextureUnit0 + i);
      gl_->glBindTexture(GL_TEXTURE_2D, textures_[i] ? static_cast<GlTexture*>(textures_[i].get())->texture() : 0);
    }
    gl_->glActiveTexture(GL_TEXTURE0);
    if (pipeline_->baseInstance >= 0) gl_->glUniform1i(pipeline_->baseInstance, baseInstance);
    if (pipeline_->flipY >= 0) gl_->glUniform1f(pipeline_->flipY, flipped_ ? -1.0f : 1.0f);
    if (pipeline_->fragYMap >= 0) {
      // Top-left pixel rows: a mirrored target already stores the top row
      // first; a framebuffer counts rows from the bottom.
      if (flipped_) {
        gl_->glUniform2f(pipeline_->fragYMap, 0.0f, 1.0f);
      } else {
        gl_->glUniform2f(pipeline_->fragYMap, static_cast<float>(height_), -1.0f);
      }
    }
    if (scissor_) {
      gl_->glEnable(GL_SCISSOR_TEST);
      int y = flipped_ ? scissor_->y : height_ - scissor_->y - scissor_->height;
      gl_->glScissor(scissor_->x, y, scissor_->width, scissor_->height);
    } else {
      gl_->glDisable(GL_SCISSOR_TEST);
    }
    return true;
  }

  std::shared_ptr<GlDeviceState> state_;
  QOpenGLFunctions_3_3_Core* gl_;
  std::shared_ptr<GpuTexture> target_;
  GLint previousFramebuffer_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool flipped_ = false;
  bool ended_ = false;
  uint32_t attributesOn_ = 0;  // the locations enabled in the shared vertex array
  std::shared_ptr<GlPipeline> pipeline_;
  std::array<std::optional<Binding>, kBufferIndices> vertex_;
  std::array<std::optional<Binding>, kBufferIndices> fragment_;
  std::array<std::shared_ptr<GpuTexture>, kTextureIndices> textures_;
  std::optional<GpuScissorRect> scissor_;
};

class GlCommandBuffer final : public GpuCommandBuffer {
 public:
  explicit GlCommandBuffer(std::shared_ptr<GlDeviceState> state) : state_(std::move(state)) {}

  ~GlCommandBuffer() override { state_->release(GlObject::sync, 0, fence_); }

  std::unique_ptr<GpuRenderEncoder> makeRenderEncoder(const GpuRenderPassDescriptor& pass) override {
    return std::make_unique<GlRenderEncoder>(state_, pass);
  }

  void generateMipmaps(const std::shared_ptr<GpuTexture>& texture) override {
    if (!texture || !texture->mipmapped()) return;
    auto* gl = state_->gl;
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, static_cast<GlTexture*>(texture.get())->texture());
    gl->glGenerateMipmap(GL_TEXTURE_2D);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
  }

  void addCompletedHandler(std::function<void()> handler) override {
    if (handler) handlers_.push_back(std::move(handler));
  }

  void commit() override {
    if (committed_) return;
    committed_ = true;
    fence_ = state_->gl->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    state_->gl->glFlush();
  }

  void waitUntilCompleted() override {
    commit();
    if (!done_) {
      if (fence_) {
        GLenum result;
        do {
          result = state_->gl->glClientWaitSync(fence_, GL_SYNC_FLUSH_COMMANDS_BIT, 1'000'000'000);
        } while (result == GL_TIMEOUT_EXPIRED);
      } else {
        state_->gl->glFinish();
      }
      finish();
    }
  }

  bool isCompleted() override {
    if (!committed_) return false;
    if (!done_ && (!fence_ || state_->gl->glClientWaitSync(fence_, 0, 0) != GL_TIMEOUT_EXPIRED)) finish();
    return done_;
  }

 private:
  void finish() {
    done_ = true;
    auto handlers = std::move(handlers_);
    handlers_.clear();
    for (auto& handler : handlers) handler();
  }

  std::shared_ptr<GlDeviceState> state_;
  GLsync fence_ = nullptr;
  bool committed_ = false;
  bool done_ = false;
  std::vector<std::function<void()>> handlers_;
};

}  // namespace

GlGpuDevice::GlGpuDevice(GpuShaderLibrary library) : state_(std::make_shared<GlDeviceState>()) {
  QOpenGLContext* context = QOpenGLContext::currentContext();
  auto* gl = context ? QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(context) : nullptr;
  if (!gl || !gl->initializeOpenGLFunctions()) {
    throw GpuError(GpuError::Kind::noContext, "", "no current OpenGL 3.3 core context");
  }
  state_->context = context;
  state_->gl = gl;
  state_->library = std::move(library);
  auto text = [&](GLenum name) {
    const auto* s = reinterpret_cast<const char*>(gl->glGetString(name));
    return std::string(s ? s : "");
  };
  state_->tier = "OpenGL " + text(GL_VERSION) + " (" + text(GL_RENDERER) + ")";
  state_->keepsBins = text(GL_RENDERER).find("llvmpipe") != std::string::npos;
  gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &state_->maxTextureSize);
  gl->glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &state_->maxBufferTexels);
  GLint blockAlign = 0;
  gl->glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &blockAlign);
  state_->streamAlign = std::max(kStreamAlign, size_t(std::max(blockAlign, 1)));
  gl->glGenVertexArrays(1, &state_->vertexArray);
}

GlGpuDevice::~GlGpuDevice() = default;

std::shared_ptr<GpuBuffer> GlGpuDevice::makeBuffer(size_t length) {
  if (length == 0 || length > static_cast<size_t>(INT32_MAX)) return nullptr;
  return std::make_shared<GlBuffer>(state_, length);
}

std::shared_ptr<GpuTexture> GlGpuDevice::makeTexture(const GpuTextureDescriptor& descriptor) {
  if (descriptor.width <= 0 || descriptor.height <= 0 || descriptor.width > state_->maxTextureSize ||
      descriptor.height > state_->maxTextureSize) {
    return nullptr;
  }
  return std::make_shared<GlTexture>(state_, descriptor);
}

std::shared_ptr<GpuRenderPipeline> GlGpuDevice::makeRenderPipeline(const GpuRenderPipelineDescriptor& descriptor) {
  const GpuShaderLibrary& from = descriptor.library ? *descriptor.library : state_->library;
  // Both names are checked before anything compiles, so a missing
  // fragment function is reported even when the vertex one has an error.
  from.require(descriptor.vertexFunction, GpuShaderStage::vertex);
  from.require(descriptor.fragmentFunction, GpuShaderStage::fragment);
  GLuint vertex = state_->compile(descriptor.vertexFunction, GpuShaderStage::vertex, from);
  GLuint fragment = state_->compile(descriptor.fragmentFunction, GpuShaderStage::fragment, from);

  auto* gl = state_->gl;
  GLuint program = gl->glCreateProgram();
  gl->glAttachShader(program, vertex);
  gl->glAttachShader(program, fragment);
  gl->glBindFragDataLocation(program, 0, "twColor");
  gl->glLinkProgram(program);
  gl->glDetachShader(program, vertex);
  gl->glDetachShader(program, fragment);
  GLint ok = GL_FALSE;
  gl->glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    std::string log = state_->programLog(program);
    gl->glDeleteProgram(program);
    throw GpuError(GpuError::Kind::linkFailed, "",
                   "shader functions " + descriptor.vertexFunction + "/" + descriptor.fragmentFunction +
                       " failed to link:\n" + log);
  }
  return std::make_shared<GlPipeline>(state_, descriptor, program);
}

std::shared_ptr<GpuCommandBuffer> GlGpuDevice::makeCommandBuffer() {
  state_->flushPending();
  return std::make_shared<GlCommandBuffer>(state_);
}

const GpuShaderLibrary& GlGpuDevice::library() const { return state_->library; }

std::string GlGpuDevice::tierText() const { return state_->tier; }

void GlGpuDevice::releaseIdleMemory() {
  if (!state_->isCurrent()) return;
  auto* gl = state_->gl;
  // Compiled functions are kept only for pipelines still to be made, which
  // compile them again; a driver keeps what it compiled from them (the
  // parsed source) until they go.
  for (auto& [source, shader] : state_->shaders) gl->glDeleteShader(shader);
  state_->shaders.clear();
  if (!state_->keepsBins) return;
  GLint previous = 0;
  gl->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  if (state_->idleFramebuffer == 0) {
    gl->glGenTextures(1, &state_->idleTexture);
    gl->glBindTexture(GL_TEXTURE_2D, state_->idleTexture);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    gl->glGenFramebuffers(1, &state_->idleFramebuffer);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, state_->idleFramebuffer);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, state_->idleTexture, 0);
  }
  // Everything drawn is done, so the first set of bins is free again: the
  // clear is sorted into it, which lets go of the frame it held.
  gl->glFinish();
  gl->glBindFramebuffer(GL_FRAMEBUFFER, state_->idleFramebuffer);
  gl->glDisable(GL_SCISSOR_TEST);
  gl->glClear(GL_COLOR_BUFFER_BIT);
  gl->glFinish();
  gl->glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
}

void GlGpuDevice::compileFunction(const std::string& name) {
  const GpuShaderLibrary::Function* fn = state_->library.function(name);
  if (!fn) throw GpuError::missingFunction(name);
  state_->compile(name, fn->stage, state_->library);
}

std::vector<uint8_t> GlGpuDevice::readPixels(const GpuTexture& texture) {
  auto& glTexture = const_cast<GlTexture&>(static_cast<const GlTexture&>(texture));
  auto* gl = state_->gl;
  std::vector<uint8_t> pixels(static_cast<size_t>(texture.width()) * texture.height() * 4);
  GLint previous = 0;
  gl->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  gl->glBindFramebuffer(GL_FRAMEBUFFER, glTexture.framebuffer());
  gl->glPixelStorei(GL_PACK_ALIGNMENT, 1);
  gl->glReadPixels(0, 0, texture.width(), texture.height(), GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  gl->glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  return pixels;
}

QImage GlGpuDevice::readImage(const GpuTexture& texture) {
  std::vector<uint8_t> pixels = readPixels(texture);
  QImage image(texture.width(), texture.height(), QImage::Format_RGBA8888);
  for (int y = 0; y < texture.height(); ++y) {
    std::memcpy(image.scanLine(y), pixels.data() + static_cast<size_t>(y) * texture.width() * 4,
                static_cast<size_t>(texture.width()) * 4);
  }
  return image;
}

long long GlGpuDevice::maxBufferFloats() const { return state_->maxBufferTexels; }

}  // namespace tw
