// The CPU side of the GPU layer: buffer write tracking, the shader library's
// tables and generated sources, and the recording device that renderer
// tests rely on. No display needed.
#include <gtest/gtest.h>

#include <cstring>

#include "App/GPU/GpuError.hpp"
#include "App/GPU/RecordingGpuDevice.hpp"
#include "GpuTestSupport.hpp"

namespace tw {
namespace {

// Exercises the GPU layer through a recording device, so uploads, shader lookups and draw calls
// can be checked as plain data. A small library of one vertex and two fragment functions feeds
// both the lookup and source tests and the devices that build pipelines from it. The buffer tests
// follow bytes from a write to the dirty range, which is emptied by taking it. The drawing test
// runs a command buffer from encoder to commit and wait, then compares the recorded draws and call
// log with what was issued. The last test pushes more frames than there are slots through the
// frame limiter.
GpuShaderLibrary smallLibrary() {
  GpuShaderLibrary lib;
  // Both a_ functions include this one block, so the two stages cannot disagree about it;
  // TW_VARYING gives it its direction in each stage.
  lib.addSnippet("pair_io", "TW_VARYING PairIo { vec4 color; } io;\n");
  lib.add("a_vs", GpuShaderStage::vertex, "#include \"pair_io\"\nvoid main() { gl_Position = vec4(0); }\n");
  lib.add("a_fs", GpuShaderStage::fragment, "#include \"pair_io\"\nvoid main() { twColor = io.color; }\n");
  lib.add("b_fs", GpuShaderStage::fragment, "void main() { twColor = vec4(1); }\n");
  return lib;
}

using testing::pipelinePair;

TEST(GpuBuffer, TracksWrittenBytesAsOneRange) {
  RecordingGpuDevice device;
  auto buffer = device.makeBuffer(64);
  ASSERT_TRUE(buffer);
  // A new buffer has nothing to upload; a length of 0 means clean, whatever the offset.
  EXPECT_EQ(buffer->takeDirtyRange().second, 0u);

  float value = 2.5f;
  buffer->write(8, &value, 4);
  buffer->write(40, &value, 4);
  // The two writes cover 8..12 and 40..44. One range must hold both, so it runs from 8 to 44,
  // which is 36 bytes including the untouched gap.
  EXPECT_EQ(buffer->takeDirtyRange(), (std::pair<size_t, size_t>{8, 36}));
  EXPECT_EQ(buffer->takeDirtyRange().second, 0u);

  float read = 0;
  std::memcpy(&read, static_cast<const uint8_t*>(buffer->bytes()) + 40, 4);
  EXPECT_EQ(read, 2.5f);

  // The caller may write anywhere through this pointer, so asking for it marks all 64 bytes dirty.
  buffer->contents();
  EXPECT_EQ(buffer->takeDirtyRange(), (std::pair<size_t, size_t>{0, 64}));

  EXPECT_NE(buffer->modifyRange(60, 4), nullptr);
  EXPECT_EQ(buffer->takeDirtyRange(), (std::pair<size_t, size_t>{60, 4}));
  // 60 + 4 ends exactly at 64 and is accepted, while 60 + 5 is refused whole rather than cut. An
  // offset beyond the end is refused even for zero bytes, and neither refusal leaves anything
  // dirty.
  EXPECT_EQ(buffer->modifyRange(60, 5), nullptr);
  EXPECT_EQ(buffer->modifyRange(65, 0), nullptr);
  EXPECT_EQ(buffer->takeDirtyRange().second, 0u);

  // A write running past the end keeps what fits.
  uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  buffer->write(60, eight, 8);
  EXPECT_EQ(buffer->takeDirtyRange(), (std::pair<size_t, size_t>{60, 4}));
  EXPECT_EQ(static_cast<const uint8_t*>(buffer->bytes())[63], 4);
  // Starting at the end leaves room for no bytes, so nothing is marked.
  buffer->write(64, eight, 8);
  EXPECT_EQ(buffer->takeDirtyRange().second, 0u);
}

TEST(GpuShaderLibrary, LooksUpFunctionsByNameAndStage) {
  GpuShaderLibrary lib = smallLibrary();
  // Names come back sorted, not in the order they were added (a_vs went in first), and the snippet
  // pair_io is not among them.
  EXPECT_EQ(lib.functionNames(), (std::vector<std::string>{"a_fs", "a_vs", "b_fs"}));
  EXPECT_TRUE(lib.has("a_vs"));
  EXPECT_FALSE(lib.has("sand_grain_vs"));
  EXPECT_EQ(lib.require("a_vs", GpuShaderStage::vertex).stage, GpuShaderStage::vertex);

  struct Case {
    std::string name;
    GpuShaderStage stage;
    GpuError::Kind kind;
    std::string message;
  };
  // An unknown name is reported as missing; a known name asked for at the other stage is reported
  // with the stage that was requested, not the one it has.
  for (const Case& c : std::vector<Case>{
           {"sand_grain_vs", GpuShaderStage::vertex, GpuError::Kind::missingFunction,
            "missing shader function sand_grain_vs"},
           {"a_fs", GpuShaderStage::vertex, GpuError::Kind::wrongStage,
            "shader function a_fs is not a vertex function"},
           {"a_vs", GpuShaderStage::fragment, GpuError::Kind::wrongStage,
            "shader function a_vs is not a fragment function"},
       }) {
    try {
      lib.require(c.name, c.stage);
      // Reached only if require() returned without throwing, so a missing error fails the test
      // too.
      ADD_FAILURE() << c.name;
    } catch (const GpuError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.functionName(), c.name);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }

  lib.remove("a_vs");
  EXPECT_FALSE(lib.has("a_vs"));
}

TEST(GpuShaderLibrary, ExpandsSnippetsAndWrapsTheVertexMain) {
  GpuShaderLibrary lib = smallLibrary();
  std::string vs = lib.compiledSource("a_vs");
  // rfind with position 0 can match only at the very start. GLSL allows nothing but white space
  // and comments before #version.
  EXPECT_EQ(vs.rfind("#version 330 core\n", 0), 0u);
  EXPECT_NE(vs.find("TW_VARYING PairIo { vec4 color; } io;"), std::string::npos);
  EXPECT_NE(vs.find("#define TW_VARYING out"), std::string::npos);
  EXPECT_EQ(vs.find("#include"), std::string::npos);
  // The macro renames the function's own main, which lets the generated main call it first and
  // then scale gl_Position.y by twFlipY.
  EXPECT_NE(vs.find("#define main twUserMain"), std::string::npos);
  EXPECT_NE(vs.find("twUserMain();\n  gl_Position.y *= twFlipY;"), std::string::npos);

  std::string fs = lib.compiledSource("a_fs");
  EXPECT_NE(fs.find("#define TW_VARYING in"), std::string::npos);
  EXPECT_EQ(fs.find("twUserMain"), std::string::npos);

  // Includes that cannot be resolved fail like a compile error of the
  // function that asked for them.
  lib.add("c_fs", GpuShaderStage::fragment, "#include \"nowhere\"\n");
  // The snippet includes itself, so expansion has to stop with an error instead of recursing
  // forever. The indented include in d_fs must be recognised as well, and the error names the
  // function, not the snippet.
  lib.addSnippet("loop", "#include \"loop\"\n");
  lib.add("d_fs", GpuShaderStage::fragment, "  #include \"loop\"\n");
  for (const char* name : {"c_fs", "d_fs"}) {
    try {
      lib.compiledSource(name);
      ADD_FAILURE() << name;
    } catch (const GpuError& e) {
      EXPECT_EQ(e.kind(), GpuError::Kind::compileFailed);
      EXPECT_EQ(e.functionName(), name);
    }
  }
  EXPECT_THROW(lib.compiledSource("nope_fs"), GpuError);
}

TEST(GpuRecordingDevice, ChecksPipelinesAgainstItsLibraryOrTheGivenOne) {
  RecordingGpuDevice device(smallLibrary());
  EXPECT_EQ(device.tierText(), "recording");
  auto pipe = device.makeRenderPipeline(pipelinePair("a_vs", "a_fs"));
  EXPECT_EQ(pipe->vertexFunction(), "a_vs");
  EXPECT_EQ(pipe->fragmentFunction(), "a_fs");

  // With both functions missing, the vertex one is reported.
  for (const auto& [vs, fs, missing] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"sand_grain_vs", "a_fs", "sand_grain_vs"}, {"a_vs", "sand_grain_fs", "sand_grain_fs"},
           {"sand_grain_vs", "sand_grain_fs", "sand_grain_vs"}}) {
    try {
      device.makeRenderPipeline(pipelinePair(vs, fs));
      ADD_FAILURE() << vs << "/" << fs;
    } catch (const GpuError& e) {
      EXPECT_EQ(std::string(e.what()), "missing shader function " + missing);
    }
  }
  // The three failed attempts leave no record; only the first pipeline counts.
  EXPECT_EQ(device.pipelinesMade().size(), 1u);

  GpuShaderLibrary other;
  other.add("x_vs", GpuShaderStage::vertex, "");
  other.add("x_fs", GpuShaderStage::fragment, "");
  GpuRenderPipelineDescriptor d = pipelinePair("x_vs", "x_fs");
  // The descriptor holds a plain pointer, so the library has to outlive the call. It applies to
  // this descriptor alone: the same pair without it is looked up in the device's own library and
  // throws.
  d.library = &other;
  EXPECT_NO_THROW(device.makeRenderPipeline(d));
  EXPECT_THROW(device.makeRenderPipeline(pipelinePair("x_vs", "x_fs")), GpuError);
}

TEST(GpuRecordingDevice, FailsBufferAllocationsOnRequest) {
  RecordingGpuDevice device;
  EXPECT_EQ(device.makeBuffer(0), nullptr);
  // Set after the refused zero-size request, this lets two more buffers through and fails the
  // next. The final count of 4 includes both refused requests.
  device.failBuffersFrom(3);
  EXPECT_NE(device.makeBuffer(4), nullptr);
  uint16_t indices[3] = {1, 2, 3};
  auto copy = device.makeBuffer(indices, sizeof indices);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::memcmp(copy->bytes(), indices, sizeof indices), 0);
  EXPECT_EQ(device.makeBuffer(4), nullptr);
  EXPECT_EQ(device.buffersMade(), 4);
  EXPECT_EQ(device.makeTexture({0, 4, false, false}), nullptr);
  EXPECT_NE(device.makeTexture({4, 4, true, true}), nullptr);
}

TEST(GpuRecordingDevice, RecordsDrawsWithTheStateTheyWereDrawnWith) {
  RecordingGpuDevice device(smallLibrary());
  auto pipeA = device.makeRenderPipeline(pipelinePair("a_vs", "a_fs"));
  auto pipeB = device.makeRenderPipeline(pipelinePair("a_vs", "b_fs"));
  auto records = device.makeBuffer(256);
  auto indices = device.makeBuffer(768);
  auto texture = device.makeTexture({16, 16, true, true});

  float uniforms[140] = {};
  uniforms[0] = 800;
  uniforms[1] = 600;
  auto commandBuffer = device.makeCommandBuffer();
  int handled = 0;
  commandBuffer->addCompletedHandler([&] { ++handled; });
  GpuRenderPassDescriptor pass;
  pass.texture = texture;
  auto encoder = commandBuffer->makeRenderEncoder(pass);
  encoder->setVertexBytes(uniforms, sizeof uniforms, 1);
  uniforms[0] = -1;  // the encoder kept its own copy
  encoder->setRenderPipeline(pipeA);
  encoder->setVertexBuffer(records, 32, 0);
  encoder->drawPrimitives(GpuPrimitiveType::point, 4096, 3);
  encoder->setRenderPipeline(pipeB);
  float frag[4] = {0.5f, 0, 0, 0};
  encoder->setFragmentBytes(frag, sizeof frag, 0);
  encoder->setFragmentTexture(texture, 0);
  encoder->setScissorRect({1, 2, 3, 4});
  encoder->drawPrimitives(GpuPrimitiveType::triangle, 0, 6, 5, 7);
  encoder->drawIndexedPrimitives(GpuPrimitiveType::triangle, 384, indices, 0);
  encoder->endEncoding();
  // Ending twice is harmless: the call log below holds a single endEncoding.
  encoder->endEncoding();
  commandBuffer->generateMipmaps(texture);
  commandBuffer->commit();
  commandBuffer->waitUntilCompleted();
  EXPECT_EQ(handled, 1);
  EXPECT_TRUE(commandBuffer->isCompleted());
  // Asking for completion must not run the handler a second time.
  EXPECT_EQ(handled, 1);

  const auto& draws = device.draws();
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(draws[0].vertexFunction, "a_vs");
  EXPECT_EQ(draws[0].fragmentFunction, "a_fs");
  EXPECT_EQ(draws[0].primitive, GpuPrimitiveType::point);
  EXPECT_EQ(draws[0].vertexStart, 4096);
  EXPECT_EQ(draws[0].vertexCount, 3);
  ASSERT_EQ(draws[0].vertexBindings.count(1), 1u);
  const GpuRecordedBinding& u = draws[0].vertexBindings.at(1);
  EXPECT_TRUE(u.isBytes());
  EXPECT_EQ(u.size(), 560u);
  EXPECT_EQ(u.floatAt(0), 800.0f);
  // floatAt takes a byte offset, so 4 is uniforms[1]. The data is 140 floats, 560 bytes, and
  // reading at 560, just past the end, gives 0.
  EXPECT_EQ(u.floatAt(4), 600.0f);
  EXPECT_EQ(u.floatAt(560), 0.0f);
  const GpuRecordedBinding& r = draws[0].vertexBindings.at(0);
  EXPECT_EQ(r.buffer, records);
  EXPECT_EQ(r.offset, 32u);
  // A binding's size is what remains after its offset: 256 - 32 = 224.
  EXPECT_EQ(r.size(), 224u);
  // Each draw keeps a snapshot, so the fragment state and scissor set after the first draw do not
  // show up in it.
  EXPECT_TRUE(draws[0].fragmentBindings.empty());
  EXPECT_FALSE(draws[0].scissor);

  // Bindings outlive the pipeline change, as on the GPU.
  EXPECT_EQ(draws[1].fragmentFunction, "b_fs");
  EXPECT_EQ(draws[1].vertexBindings.size(), 2u);
  EXPECT_EQ(draws[1].fragmentBindings.at(0).floatAt(0), 0.5f);
  EXPECT_EQ(draws[1].fragmentTextures.at(0), texture);
  EXPECT_EQ(draws[1].scissor, (GpuScissorRect{1, 2, 3, 4}));
  EXPECT_EQ(draws[1].instanceCount, 5);
  EXPECT_EQ(draws[1].baseInstance, 7);
  EXPECT_TRUE(draws[2].indexed);
  EXPECT_EQ(draws[2].vertexCount, 384);
  EXPECT_EQ(draws[2].indexBuffer, indices);
  EXPECT_EQ(draws[2].pass.texture, texture);

  using K = GpuRecordedCall::Kind;
  std::vector<K> kinds;
  for (const auto& call : device.calls()) kinds.push_back(call.kind);
  // The log keeps issue order across encoder and command buffer; isCompleted() leaves no entry.
  EXPECT_EQ(kinds, (std::vector<K>{K::beginPass, K::setVertexBytes, K::setPipeline, K::setVertexBuffer, K::draw,
                                   K::setPipeline, K::setFragmentBytes, K::setFragmentTexture, K::setScissor, K::draw,
                                   K::drawIndexed, K::endEncoding, K::generateMipmaps, K::commit,
                                   K::waitUntilCompleted}));

  // A new pass starts with nothing bound.
  device.clearRecording();
  auto second = device.makeCommandBuffer()->makeRenderEncoder({});
  second->drawPrimitives(GpuPrimitiveType::line, 0, 144);
  ASSERT_EQ(device.draws().size(), 1u);
  EXPECT_TRUE(device.draws()[0].vertexBindings.empty());
  EXPECT_EQ(device.draws()[0].vertexFunction, "");
  // Clearing drops the recorded draws but not the pass count, so this second pass has index 1.
  EXPECT_EQ(device.draws()[0].passIndex, 1);
}

TEST(GpuFramesInFlight, ReleasesFramesInCommitOrder) {
  RecordingGpuDevice device;
  GpuFramesInFlight frames(3);
  std::vector<int> done;
  for (int i = 0; i < 5; ++i) {
    // Five frames go through three slots, so the fourth can only proceed if earlier ones have been
    // released.
    frames.waitForSlot();
    auto cb = device.makeCommandBuffer();
    cb->addCompletedHandler([&done, i] { done.push_back(i); });
    cb->commit();
    frames.committed(cb);
  }
  // Recorded work completes at commit, so every frame has left.
  EXPECT_EQ(frames.inFlight(), 0);
  EXPECT_EQ(done, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace tw
