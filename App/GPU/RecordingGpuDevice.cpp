/*
 * Notes GPU commands down as data instead of running them. A command buffer makes encoders, and
 * both append to the call list of the device they refer to; an encoder also keeps the state set so
 * far and copies it into a GpuRecordedDraw at every draw. That state belongs to one encoder, so a
 * new pass starts with no pipeline, bindings, textures or scissor. Encoders and command buffers
 * hold the device by plain reference, so it must outlive them. Completion handlers stay in their
 * command buffer until a wait, or a completion check after commit, runs them.
 */
#include "App/GPU/RecordingGpuDevice.hpp"

#include <cstring>


namespace tw {
namespace {

class RecordingBuffer final : public GpuBuffer {
 public:
  explicit RecordingBuffer(size_t length) : GpuBuffer(length) {}
};

class RecordingTexture final : public GpuTexture {
 public:
  explicit RecordingTexture(const GpuTextureDescriptor& descriptor) : GpuTexture(descriptor) {}
};

class RecordingPipeline final : public GpuRenderPipeline {
 public:
  explicit RecordingPipeline(GpuRenderPipelineDescriptor descriptor) : GpuRenderPipeline(std::move(descriptor)) {}
};

// Shares the buffer rather than copying its contents, so writes made after the call show up when
// the binding is read later. A null buffer gives a binding that reads as empty bytes.
GpuRecordedBinding bufferBinding(const std::shared_ptr<GpuBuffer>& buffer, size_t offset) {
  GpuRecordedBinding binding;
  binding.buffer = buffer;
  binding.offset = offset;
  return binding;
}

// Copies the bytes at once, so the caller may reuse or free its memory after the call. A null
// pointer or zero length leaves the copy empty.
GpuRecordedBinding bytesBinding(const void* bytes, size_t length) {
  GpuRecordedBinding binding;
  const auto* p = static_cast<const uint8_t*>(bytes);
  if (p && length > 0) binding.bytes.assign(p, p + length);
  return binding;
}

}  // namespace

// Null when the offset is at or past the buffer's end, which is where size() answers 0. A 64-byte
// buffer bound at offset 48 gives a pointer to its last 16 bytes; bound at 64 it gives null.
const uint8_t* GpuRecordedBinding::data() const noexcept {
  if (!buffer) return bytes.data();
  if (offset >= buffer->length()) return nullptr;
  return static_cast<const uint8_t*>(buffer->bytes()) + offset;
}

size_t GpuRecordedBinding::size() const noexcept {
  if (!buffer) return bytes.size();
  // The comparison comes before the subtraction because size_t would wrap to a huge size for an
  // offset past the end.
  return offset >= buffer->length() ? 0 : buffer->length() - offset;
}

float GpuRecordedBinding::floatAt(size_t byteOffset) const noexcept {
  float value = 0;
  // The whole float must fit: in a 16-byte binding offset 12 is read (12 + 4 = 16), while offset
  // 13 gives 0. memcpy allows offsets that are not aligned for a float.
  if (byteOffset + sizeof value <= size()) std::memcpy(&value, data() + byteOffset, sizeof value);
  return value;
}

class RecordingRenderEncoder final : public GpuRenderEncoder {
 public:
  // The postfix increment gives the first pass index 0. The device keeps the counter, so passes
  // from different command buffers are numbered in one sequence, in the order their encoders are
  // made.
  RecordingRenderEncoder(RecordingGpuDevice& device, const GpuRenderPassDescriptor& pass)
      : device_(device), pass_(pass), passIndex_(device.passesBegun_++) {
    GpuRecordedCall call;
    call.kind = GpuRecordedCall::Kind::beginPass;
    call.pass = pass;
    device_.calls_.push_back(std::move(call));
  }

  void setRenderPipeline(const std::shared_ptr<GpuRenderPipeline>& pipeline) override {
    pipeline_ = pipeline;
    GpuRecordedCall call = make(GpuRecordedCall::Kind::setPipeline);
    // A null pipeline is still recorded, with both names empty, and unsets the one that later
    // draws would have reported.
    if (pipeline) {
      call.vertexFunction = pipeline->vertexFunction();
      call.fragmentFunction = pipeline->fragmentFunction();
    }
    device_.calls_.push_back(std::move(call));
  }

  void setVertexBuffer(const std::shared_ptr<GpuBuffer>& buffer, size_t offset, int index) override {
    bind(GpuRecordedCall::Kind::setVertexBuffer, vertex_, index, bufferBinding(buffer, offset));
  }
  void setVertexBytes(const void* bytes, size_t length, int index) override {
    bind(GpuRecordedCall::Kind::setVertexBytes, vertex_, index, bytesBinding(bytes, length));
  }
  void setFragmentBuffer(const std::shared_ptr<GpuBuffer>& buffer, size_t offset, int index) override {
    bind(GpuRecordedCall::Kind::setFragmentBuffer, fragment_, index, bufferBinding(buffer, offset));
  }
  void setFragmentBytes(const void* bytes, size_t length, int index) override {
    bind(GpuRecordedCall::Kind::setFragmentBytes, fragment_, index, bytesBinding(bytes, length));
  }

  void setFragmentTexture(const std::shared_ptr<GpuTexture>& texture, int index) override {
    // Setting an index again replaces its texture for later draws; draws already recorded hold
    // their own copy of the map.
    textures_[index] = texture;
    GpuRecordedCall call = make(GpuRecordedCall::Kind::setFragmentTexture);
    call.index = index;
    call.texture = texture;
    device_.calls_.push_back(std::move(call));
  }

  void setScissorRect(const GpuScissorRect& rect) override {
    scissor_ = rect;
    GpuRecordedCall call = make(GpuRecordedCall::Kind::setScissor);
    call.scissor = rect;
    device_.calls_.push_back(std::move(call));
  }

  void drawPrimitives(GpuPrimitiveType type, int vertexStart, int vertexCount, int instanceCount,
                      int baseInstance) override {
    GpuRecordedCall call = make(GpuRecordedCall::Kind::draw);
    call.vertexStart = vertexStart;
    call.baseInstance = baseInstance;
    record(call, type, vertexCount, instanceCount);
  }

  void drawIndexedPrimitives(GpuPrimitiveType type, int indexCount, const std::shared_ptr<GpuBuffer>& indexBuffer,
                             size_t indexBufferOffset, int instanceCount) override {
    // vertexStart and baseInstance keep their default 0, since an indexed draw takes neither.
    GpuRecordedCall call = make(GpuRecordedCall::Kind::drawIndexed);
    call.indexBuffer = indexBuffer;
    call.indexBufferOffset = indexBufferOffset;
    record(call, type, indexCount, instanceCount);
  }

  void endEncoding() override {
    // Repeated calls are ignored, so an encoder adds at most one endEncoding entry.
    if (ended_) return;
    ended_ = true;
    device_.calls_.push_back(make(GpuRecordedCall::Kind::endEncoding));
  }

 private:
  static GpuRecordedCall make(GpuRecordedCall::Kind kind) {
    GpuRecordedCall call;
    call.kind = kind;
    return call;
  }

  // Updates the stage's current state and logs the command, for all four buffer and bytes setters.
  // The state takes a copy first, because the binding is then moved into the call.
  void bind(GpuRecordedCall::Kind kind, std::map<int, GpuRecordedBinding>& stage, int index,
            GpuRecordedBinding binding) {
    stage[index] = binding;
    GpuRecordedCall call = make(kind);
    call.index = index;
    call.binding = std::move(binding);
    device_.calls_.push_back(std::move(call));
  }

  // Finishes a call the draw methods have partly filled, then builds the matching draw from it and
  // the encoder's current state. An indexed draw passes its index count as the count.
  void record(GpuRecordedCall& call, GpuPrimitiveType type, int count, int instanceCount) {
    call.primitive = type;
    call.vertexCount = count;
    call.instanceCount = instanceCount;
    // Copied rather than moved, because the draw below still reads the call's fields.
    device_.calls_.push_back(call);
    GpuRecordedDraw draw;
    if (pipeline_) {
      draw.vertexFunction = pipeline_->vertexFunction();
      draw.fragmentFunction = pipeline_->fragmentFunction();
    }
    draw.pipeline = pipeline_;
    draw.primitive = call.primitive;
    draw.indexed = call.kind == GpuRecordedCall::Kind::drawIndexed;
    draw.vertexStart = call.vertexStart;
    draw.vertexCount = call.vertexCount;
    draw.instanceCount = call.instanceCount;
    draw.baseInstance = call.baseInstance;
    draw.indexBuffer = call.indexBuffer;
    draw.indexBufferOffset = call.indexBufferOffset;
    // The maps are copied, so later set calls leave this draw's bindings as they were. Bytes are
    // copied with them, but buffers stay shared and show their current contents.
    draw.vertexBindings = vertex_;
    draw.fragmentBindings = fragment_;
    draw.fragmentTextures = textures_;
    draw.scissor = scissor_;
    draw.pass = pass_;
    draw.passIndex = passIndex_;
    device_.draws_.push_back(std::move(draw));
  }

  RecordingGpuDevice& device_;
  GpuRenderPassDescriptor pass_;
  int passIndex_;
  bool ended_ = false;
  std::shared_ptr<GpuRenderPipeline> pipeline_;
  std::map<int, GpuRecordedBinding> vertex_;
  std::map<int, GpuRecordedBinding> fragment_;
  std::map<int, std::shared_ptr<GpuTexture>> textures_;
  // Empty until setScissorRect is called in this pass, which tells a draw without a scissor from
  // one with an empty rectangle.
  std::optional<GpuScissorRect> scissor_;
};

class RecordingCommandBuffer final : public GpuCommandBuffer {
 public:
  explicit RecordingCommandBuffer(RecordingGpuDevice& device) : device_(device) {}

  std::unique_ptr<GpuRenderEncoder> makeRenderEncoder(const GpuRenderPassDescriptor& pass) override {
    return std::make_unique<RecordingRenderEncoder>(device_, pass);
  }

  void generateMipmaps(const std::shared_ptr<GpuTexture>& texture) override {
    GpuRecordedCall call;
    call.kind = GpuRecordedCall::Kind::generateMipmaps;
    call.texture = texture;
    device_.calls_.push_back(std::move(call));
  }

  void addCompletedHandler(std::function<void()> handler) override {
    // Empty functions are dropped here, since calling one in complete() would throw.
    if (handler) handlers_.push_back(std::move(handler));
  }

  // Only marks the buffer as committed; handlers run in a later isCompleted() or
  // waitUntilCompleted().
  void commit() override {
    GpuRecordedCall call;
    call.kind = GpuRecordedCall::Kind::commit;
    device_.calls_.push_back(std::move(call));
    committed_ = true;
  }

  void waitUntilCompleted() override {
    GpuRecordedCall call;
    call.kind = GpuRecordedCall::Kind::waitUntilCompleted;
    device_.calls_.push_back(std::move(call));
    complete();
  }

  // Recorded work is done the moment it is committed.
  bool isCompleted() override {
    // Polling is what delivers the handlers here; before commit it runs none and answers false.
    if (committed_) complete();
    return committed_;
  }

 private:
  void complete() {
    // The list is taken out before any handler runs, so each handler runs once even if one of them
    // asks for completion again. A handler added meanwhile goes into the emptied list and waits
    // for the next completion, without disturbing this loop.
    auto handlers = std::move(handlers_);
    handlers_.clear();
    for (auto& handler : handlers) handler();
  }

  RecordingGpuDevice& device_;
  bool committed_ = false;
  std::vector<std::function<void()>> handlers_;
};

RecordingGpuDevice::RecordingGpuDevice(GpuShaderLibrary library) : library_(std::move(library)) {}

std::shared_ptr<GpuBuffer> RecordingGpuDevice::makeBuffer(size_t length) {
  // Counted before the checks, so refused and zero-length requests use up a number too. After
  // failBuffersFrom(2), requests 0 and 1 can succeed and request 2 and later ones give null.
  int n = buffersAsked_++;
  if (length == 0 || (failBuffersFrom_ >= 0 && n >= failBuffersFrom_)) return nullptr;
  return std::make_shared<RecordingBuffer>(length);
}

std::shared_ptr<GpuTexture> RecordingGpuDevice::makeTexture(const GpuTextureDescriptor& descriptor) {
  if (descriptor.width <= 0 || descriptor.height <= 0) return nullptr;
  return std::make_shared<RecordingTexture>(descriptor);
}

std::shared_ptr<GpuRenderPipeline> RecordingGpuDevice::makeRenderPipeline(
    const GpuRenderPipelineDescriptor& descriptor) {
  const GpuShaderLibrary& library = descriptor.library ? *descriptor.library : library_;
  // Both names are checked before the pipeline is made and listed, so a check that throws leaves
  // pipelines_ unchanged.
  library.require(descriptor.vertexFunction, GpuShaderStage::vertex);
  library.require(descriptor.fragmentFunction, GpuShaderStage::fragment);
  auto pipeline = std::make_shared<RecordingPipeline>(descriptor);
  // The list shares ownership, so a pipeline lives at least as long as the device, even when the
  // caller drops it.
  pipelines_.push_back(pipeline);
  return pipeline;
}

std::shared_ptr<GpuCommandBuffer> RecordingGpuDevice::makeCommandBuffer() {
  return std::make_shared<RecordingCommandBuffer>(*this);
}

const GpuShaderLibrary& RecordingGpuDevice::library() const { return library_; }

std::string RecordingGpuDevice::tierText() const { return "recording"; }

// Empties the two lists only. Pass and buffer numbering carry on and the pipelines made stay
// listed, so the first pass begun after a clear need not have index 0.
void RecordingGpuDevice::clearRecording() {
  calls_.clear();
  draws_.clear();
}

}  // namespace tw
