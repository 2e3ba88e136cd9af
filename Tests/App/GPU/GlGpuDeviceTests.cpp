// The OpenGL device drawing for real (Mesa's software renderer under the
// test display): pixels read back and compared one by one, on a texture
// target and on a framebuffer object standing in for the widget's.
#include <gtest/gtest.h>

#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "App/GPU/GlGpuDevice.hpp"
#include "App/GPU/GpuError.hpp"
#include "App/GPU/GpuHalf.hpp"
#include "GpuTestSupport.hpp"

namespace tw {
namespace {

// Vertex bytes 0: clip-space (x, y) pairs, one per vertex.
constexpr const char* kClipVs = R"(
void main() { gl_Position = vec4(twVLoad2(0, gl_VertexID * 2), 0.0, 1.0); }
)";

// Vertex buffer 0: rectangles (x0, y0, x1, y1) in top-left pixels, one per
// instance; vertex bytes 1: the target size.
constexpr const char* kRectVs = R"(
#include "rect_io"
void main() {
  int instance = twInstanceID();
  vec4 rect = twVLoad4(0, instance * 4);
  vec2 res = twVLoad2(1, 0);
  int v = gl_VertexID % 6;
  vec2 corner = vec2((v == 1 || v == 2 || v == 4) ? 1.0 : 0.0, (v == 2 || v == 4 || v == 5) ? 1.0 : 0.0);
  vec2 p = mix(rect.xy, rect.zw, corner);
  gl_Position = vec4(p.x / res.x * 2.0 - 1.0, 1.0 - p.y / res.y * 2.0, 0.0, 1.0);
  io.uv = corner;
  io.instance = float(instance);
}
)";

// Vertex bytes 0: (x, y, size) per point in top-left pixels; bytes 1: size.
constexpr const char* kPointVs = R"(
void main() {
  vec3 p = twVLoad3(0, gl_VertexID * 3);
  vec2 res = twVLoad2(1, 0);
  gl_Position = vec4(p.x / res.x * 2.0 - 1.0, 1.0 - p.y / res.y * 2.0, 0.0, 1.0);
  gl_PointSize = p.z;
}
)";

// Per-vertex inputs fetched from a record buffer: position in top-left
// pixels, an 8-bit colour and a half-float (size, alpha); bytes 1: size.
constexpr const char* kAttributeVs = R"(
#include "attr_io"
layout(location = 0) in vec2 pointAt;
layout(location = 3) in vec4 pointColor;
layout(location = 5) in vec2 pointSizeAlpha;
void main() {
  vec2 res = twVLoad2(1, 0);
  gl_Position = vec4(pointAt.x / res.x * 2.0 - 1.0, 1.0 - pointAt.y / res.y * 2.0, 0.0, 1.0);
  gl_PointSize = pointSizeAlpha.x;
  io.col = vec4(pointColor.rgb, pointSizeAlpha.y);
}
)";

// Vertex binding 1 read as a uniform block: (x, y, size, 0) of one point
// in top-left pixels, then the target size.
constexpr const char* kBlockVs = R"(
layout(std140) uniform TwVertexBlock1 { vec4 spot[2]; };
void main() {
  vec2 res = spot[1].xy;
  gl_Position = vec4(spot[0].x / res.x * 2.0 - 1.0, 1.0 - spot[0].y / res.y * 2.0, 0.0, 1.0);
  gl_PointSize = spot[0].z;
}
)";

GpuShaderLibrary testLibrary() {
  GpuShaderLibrary lib;
  lib.addSnippet("rect_io", "TW_VARYING RectIo { vec2 uv; flat float instance; } io;\n");
  lib.add("test_clip_vs", GpuShaderStage::vertex, kClipVs);
  lib.add("test_rect_vs", GpuShaderStage::vertex, kRectVs);
  lib.add("test_point_vs", GpuShaderStage::vertex, kPointVs);
  lib.add("test_block_vs", GpuShaderStage::vertex, kBlockVs);
  // Fragment binding 2 read as a uniform block: the colour.
  lib.add("test_block_fs", GpuShaderStage::fragment,
          "layout(std140) uniform TwFragmentBlock2 { vec4 paint; };\nvoid main() { twColor = paint; }\n");
  lib.addSnippet("attr_io", "TW_VARYING AttrIo { vec4 col; } io;\n");
  lib.add("test_attr_vs", GpuShaderStage::vertex, kAttributeVs);
  lib.add("test_attr_fs", GpuShaderStage::fragment, "#include \"attr_io\"\nvoid main() { twColor = io.col; }\n");
  // Fragment bytes 0: the colour.
  lib.add("test_solid_fs", GpuShaderStage::fragment, "void main() { twColor = twFLoad4(0, 0); }\n");
  // Fragment bytes 0: one colour per instance.
  lib.add("test_rect_fs", GpuShaderStage::fragment,
          "#include \"rect_io\"\nvoid main() { twColor = twFLoad4(0, int(io.instance) * 4); }\n");
  // The pixel position itself, so every pixel tells where it landed.
  lib.add("test_where_fs", GpuShaderStage::fragment,
          "void main() { vec2 p = twFragPos(); twColor = vec4(floor(p) / 255.0, fract(p.y), 1.0); }\n");
  // Top half of each sprite red, bottom half blue.
  lib.add("test_sprite_fs", GpuShaderStage::fragment,
          "void main() { twColor = gl_PointCoord.y < 0.5 ? vec4(1, 0, 0, 1) : vec4(0, 0, 1, 1); }\n");
  // Texture 0 at the rectangle's Metal-convention coordinates; fragment
  // bytes 0 choose the mip level.
  lib.add("test_sample_fs", GpuShaderStage::fragment,
          "#include \"rect_io\"\nvoid main() { twColor = textureLod(ftex0, io.uv, twFLoad(0, 0)); }\n");
  return lib;
}

using testing::pipelinePair;

struct Rgba {
  int r, g, b, a;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

std::ostream& operator<<(std::ostream& os, const Rgba& c) {
  return os << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}

Rgba pixel(const QImage& image, int x, int y) {
  const uchar* p = image.constScanLine(y) + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Every pixel of `image` against `want(x, y)`; reports the first mismatch.
template <typename Want>
::testing::AssertionResult pixelsAre(const QImage& image, Want want) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      Rgba got = pixel(image, x, y), expected = want(x, y);
      if (!(got == expected)) {
        return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << got << ", want " << expected;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

enum class Target { texture, framebuffer };

class GpuGl : public ::testing::Test {
 protected:
  void SetUp() override {
    gl_ = std::make_unique<testing::OffscreenGlContext>();
    ASSERT_TRUE(gl_->isCurrent());
    device_ = std::make_unique<GlGpuDevice>(testLibrary());
  }

  void TearDown() override {
    device_.reset();
    gl_.reset();
  }

  // Runs one pass of `w` x `h` pixels cleared to `clear` and answers the
  // picture upright, as RGBA bytes.
  QImage render(Target target, int w, int h, const std::function<void(GpuRenderEncoder&)>& draw,
                std::array<float, 4> clear = {0, 0, 0, 1}) {
    GpuRenderPassDescriptor pass;
    pass.clearColor = clear;
    std::unique_ptr<QOpenGLFramebufferObject> fbo;
    if (target == Target::texture) {
      pass.texture = device_->makeTexture({w, h, false, true});
    } else {
      fbo = std::make_unique<QOpenGLFramebufferObject>(w, h);
      pass.framebuffer = fbo->handle();
      pass.drawableWidth = w;
      pass.drawableHeight = h;
    }
    auto commandBuffer = device_->makeCommandBuffer();
    auto encoder = commandBuffer->makeRenderEncoder(pass);
    draw(*encoder);
    encoder->endEncoding();
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    if (target == Target::texture) return device_->readImage(*pass.texture);
    return fbo->toImage().convertToFormat(QImage::Format_RGBA8888);
  }

  std::shared_ptr<GpuRenderPipeline> pipeline(const std::string& vs, const std::string& fs) {
    return device_->makeRenderPipeline(pipelinePair(vs, fs));
  }

  std::unique_ptr<testing::OffscreenGlContext> gl_;
  std::unique_ptr<GlGpuDevice> device_;
};

TEST_F(GpuGl, DrawsATriangleWithClipTopAtTheTopRows) {
  EXPECT_EQ(device_->tierText().rfind("OpenGL ", 0), 0u) << device_->tierText();
  auto pipe = pipeline("test_clip_vs", "test_solid_fs");
  // Pixel corners (0, 0), (8, 0), (0, 7) of an 8 x 8 target; no pixel
  // centre lies on an edge.
  float clip[6] = {-1, 1, 1, 1, -1, 1 - 7.0f / 4};
  float color[4] = {1, 0.5f, 0, 1};
  for (Target target : {Target::texture, Target::framebuffer}) {
    QImage image = render(target, 8, 8, [&](GpuRenderEncoder& e) {
      e.setRenderPipeline(pipe);
      e.setVertexBytes(clip, sizeof clip, 0);
      e.setFragmentBytes(color, sizeof color, 0);
      e.drawPrimitives(GpuPrimitiveType::triangle, 0, 3);
    });
    EXPECT_TRUE(pixelsAre(image, [](int x, int y) {
      bool inside = 7 * (x + 0.5) + 8 * (y + 0.5) < 56;
      return inside ? Rgba{255, 128, 0, 255} : Rgba{0, 0, 0, 255};
    })) << "target " << int(target);
  }
}

TEST_F(GpuGl, DrawsInstancedQuadsFromRecordsWithABaseInstance) {
  auto pipe = pipeline("test_rect_vs", "test_rect_fs");
  // Four rectangles; instances 1 and 2 are drawn.
  float rects[16] = {0, 0, 10, 10, 1, 1, 4, 3, 5, 2, 9, 6, 0, 6, 10, 8};
  auto records = device_->makeBuffer(rects, sizeof rects);
  ASSERT_TRUE(records);
  float res[2] = {10, 8};
  float colors[16] = {1, 1, 1, 1, 1, 0, 0, 1, 0, 1, 0, 1, 1, 1, 1, 1};
  for (Target target : {Target::texture, Target::framebuffer}) {
    QImage image = render(target, 10, 8, [&](GpuRenderEncoder& e) {
      e.setRenderPipeline(pipe);
      e.setVertexBuffer(records, 0, 0);
      e.setVertexBytes(res, sizeof res, 1);
      e.setFragmentBytes(colors, sizeof colors, 0);
      e.drawPrimitives(GpuPrimitiveType::triangle, 0, 6, 2, 1);
    });
    EXPECT_TRUE(pixelsAre(image, [](int x, int y) {
      if (x >= 1 && x < 4 && y >= 1 && y < 3) return Rgba{255, 0, 0, 255};
      if (x >= 5 && x < 9 && y >= 2 && y < 6) return Rgba{0, 255, 0, 255};
      return Rgba{0, 0, 0, 255};
    })) << "target " << int(target);
  }
}

TEST_F(GpuGl, BufferOffsetsAndLaterWritesReachTheShader) {
  auto pipe = pipeline("test_rect_vs", "test_rect_fs");
  float rects[8] = {9, 9, 9, 9, 0, 0, 2, 2};
  auto records = device_->makeBuffer(rects, sizeof rects);
  float res[2] = {4, 4};
  float white[4] = {1, 1, 1, 1};
  auto draw = [&](GpuRenderEncoder& e) {
    e.setRenderPipeline(pipe);
    e.setVertexBuffer(records, 16, 0);
    e.setVertexBytes(res, sizeof res, 1);
    e.setFragmentBytes(white, sizeof white, 0);
    e.drawPrimitives(GpuPrimitiveType::triangle, 0, 6);
  };
  QImage first = render(Target::texture, 4, 4, draw);
  EXPECT_EQ(pixel(first, 0, 0), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(pixel(first, 3, 3), (Rgba{0, 0, 0, 255}));

  float moved[4] = {2, 2, 4, 4};
  records->write(16, moved, sizeof moved);
  QImage second = render(Target::texture, 4, 4, draw);
  EXPECT_EQ(pixel(second, 0, 0), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(pixel(second, 3, 3), (Rgba{255, 255, 255, 255}));

  static_cast<float*>(records->contents())[4] = 1;
  QImage third = render(Target::texture, 4, 4, draw);
  EXPECT_EQ(pixel(third, 1, 3), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(pixel(third, 0, 3), (Rgba{0, 0, 0, 255}));
}

// Whole contents swapped into a buffer a draw already read, at the same,
// a larger or a smaller length: the next draw sees every new byte and none
// of the old, whether the device kept its storage or made new.
TEST_F(GpuGl, SwappedBytesOfAnyLengthReachTheShader) {
  auto pipe = pipeline("test_rect_vs", "test_rect_fs");
  float res[2] = {4, 4};
  const std::vector<float> white(12, 1.f);  // one colour per instance
  auto records = device_->makeBuffer(16);
  int instances = 0;
  auto draw = [&](GpuRenderEncoder& e) {
    e.setRenderPipeline(pipe);
    e.setVertexBuffer(records, 0, 0);
    e.setVertexBytes(res, sizeof res, 1);
    e.setFragmentBytes(white.data(), white.size() * sizeof(float), 0);
    e.drawPrimitives(GpuPrimitiveType::triangle, 0, 6, instances);
  };
  const auto swapIn = [&](std::vector<float> rects) {
    std::vector<uint8_t> bytes(rects.size() * sizeof(float));
    std::memcpy(bytes.data(), rects.data(), bytes.size());
    records->swapBytes(bytes);
    instances = int(rects.size() / 4);
  };
  const struct {
    const char* name;
    std::vector<float> rects;  // (x0, y0, x1, y1) each
    std::vector<std::pair<int, int>> lit;
  } cases[] = {
      {"first", {0, 0, 1, 1}, {{0, 0}}},
      {"same length", {3, 3, 4, 4}, {{3, 3}}},
      {"longer", {0, 3, 1, 4, 3, 0, 4, 1, 1, 1, 2, 2}, {{0, 3}, {3, 0}, {1, 1}}},
      {"a little shorter (storage kept)", {2, 0, 3, 1, 0, 2, 1, 3}, {{2, 0}, {0, 2}}},
      {"much shorter (storage replaced)", {2, 2, 3, 3}, {{2, 2}}},
  };
  for (const auto& c : cases) {
    swapIn(c.rects);
    QImage image = render(Target::texture, 4, 4, draw);
    EXPECT_TRUE(pixelsAre(image, [&](int x, int y) {
      for (const auto& [lx, ly] : c.lit)
        if (x == lx && y == ly) return Rgba{255, 255, 255, 255};
      return Rgba{0, 0, 0, 255};
    })) << c.name;
  }
}

// Large buffers handed their bytes whole keep one copy, the GL one, once a
// draw uploaded it; small or piecewise-written buffers keep their CPU copy.
// Whatever the CPU does with a released buffer afterwards sees and changes
// the bytes the GPU has, and from then on the copy stays.
TEST_F(GpuGl, BuffersHandedWholeKeepOnlyTheGlCopyAndReadItBackOnAsk) {
  auto pipe = pipeline("test_rect_vs", "test_rect_fs");
  float res[2] = {4, 4};
  float white[4] = {1, 1, 1, 1};
  // 4096 rectangles of 16 bytes (64 KiB): the first one lit, the rest empty.
  const auto rects = [](size_t count, std::array<float, 4> first) {
    std::vector<float> r(count * 4, 9.f);
    std::copy(first.begin(), first.end(), r.begin());
    std::vector<uint8_t> bytes(r.size() * sizeof(float));
    std::memcpy(bytes.data(), r.data(), bytes.size());
    return bytes;
  };
  const auto drawFirst = [&](const std::shared_ptr<GpuBuffer>& records) {
    return render(Target::texture, 4, 4, [&](GpuRenderEncoder& e) {
      e.setRenderPipeline(pipe);
      e.setVertexBuffer(records, 0, 0);
      e.setVertexBytes(res, sizeof res, 1);
      e.setFragmentBytes(white, sizeof white, 0);
      e.drawPrimitives(GpuPrimitiveType::triangle, 0, 6, 1);
    });
  };
  const auto litOnly = [](const QImage& image, int lx, int ly) {
    return pixelsAre(image, [&](int x, int y) {
      return x == lx && y == ly ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255};
    });
  };
  const std::array<float, 4> moved = {2, 2, 3, 3};
  const auto swappedIn = [&](size_t count) {
    auto b = device_->makeBuffer(16);
    auto bytes = rects(count, {0, 0, 1, 1});
    b->swapBytes(bytes);
    return b;
  };

  // Which buffers let go of their CPU copy after a draw.
  const struct {
    const char* name;
    std::function<std::shared_ptr<GpuBuffer>()> make;
    bool released;
  } kinds[] = {
      {"swapped in whole", [&] { return swappedIn(4096); }, true},
      {"made from bytes", [&] {
         auto bytes = rects(4096, {0, 0, 1, 1});
         return device_->makeBuffer(bytes.data(), bytes.size());
       }, true},
      {"too small to be worth it", [&] { return swappedIn(4095); }, false},
      {"written piecewise", [&] {
         auto bytes = rects(4096, {0, 0, 1, 1});
         auto b = device_->makeBuffer(bytes.size());
         b->write(0, bytes.data(), bytes.size());
         return b;
       }, false},
  };
  for (const auto& k : kinds) {
    auto records = k.make();
    EXPECT_TRUE(records->holdsCpuCopy()) << k.name;  // nothing uploaded yet
    EXPECT_TRUE(litOnly(drawFirst(records), 0, 0)) << k.name;
    EXPECT_EQ(records->holdsCpuCopy(), !k.released) << k.name;
  }

  // What the CPU may do with a released buffer: every view reads the GL
  // bytes back first, so bytes it does not touch keep their values.
  const struct {
    const char* name;
    std::function<void(GpuBuffer&)> touch;
    int litX, litY;
  } views[] = {
      {"read", [](GpuBuffer& b) { (void)b.bytes(); }, 0, 0},
      {"write part", [&](GpuBuffer& b) { b.write(0, moved.data(), sizeof moved); }, 2, 2},
      {"modify a range", [&](GpuBuffer& b) { std::memcpy(b.modifyRange(0, sizeof moved), moved.data(), sizeof moved); },
       2, 2},
      {"whole view", [](GpuBuffer& b) {
         float* at = static_cast<float*>(b.contents());
         at[0] = 3;
         at[2] = 4;
       }, 3, 0},
  };
  const std::vector<uint8_t> original = rects(4096, {0, 0, 1, 1});
  for (const auto& v : views) {
    auto records = kinds[0].make();
    drawFirst(records);
    ASSERT_FALSE(records->holdsCpuCopy()) << v.name;
    v.touch(*records);
    EXPECT_TRUE(records->holdsCpuCopy()) << v.name;
    ASSERT_EQ(records->length(), original.size()) << v.name;
    EXPECT_EQ(std::memcmp(static_cast<const uint8_t*>(records->bytes()) + 16, original.data() + 16,
                          original.size() - 16),
              0)
        << v.name;
    EXPECT_TRUE(litOnly(drawFirst(records), v.litX, v.litY)) << v.name;
    EXPECT_TRUE(records->holdsCpuCopy()) << v.name;  // a buffer the CPU uses keeps its copy
  }

  // New bytes swapped into a released buffer: nothing is read back (the old
  // bytes come back empty), the new ones are drawn and released in turn.
  auto records = kinds[0].make();
  drawFirst(records);
  auto next = rects(4096, moved);
  records->swapBytes(next);
  EXPECT_TRUE(next.empty());
  EXPECT_TRUE(litOnly(drawFirst(records), 2, 2));
  EXPECT_FALSE(records->holdsCpuCopy());
  EXPECT_EQ(std::memcmp(records->bytes(), rects(4096, moved).data(), records->length()), 0);

  // Read back while no context is current (another one was, and let go):
  // the buffers' own context serves the first read and the next.
  auto first = kinds[0].make();
  auto second = kinds[1].make();
  drawFirst(first);
  drawFirst(second);
  {
    testing::OffscreenGlContext other;
    ASSERT_TRUE(other.isCurrent());
    other.release();
  }
  ASSERT_EQ(QOpenGLContext::currentContext(), nullptr);
  for (const auto& released : {first, second}) {
    ASSERT_FALSE(released->holdsCpuCopy());
    EXPECT_EQ(std::memcmp(released->bytes(), original.data(), original.size()), 0);
  }
}

TEST_F(GpuGl, FragmentPositionAndScissorUseTopLeftPixels) {
  auto where = pipeline("test_clip_vs", "test_where_fs");
  auto solid = pipeline("test_clip_vs", "test_solid_fs");
  float fullScreen[6] = {-1, -1, 3, -1, -1, 3};
  float green[4] = {0, 1, 0, 1};
  for (Target target : {Target::texture, Target::framebuffer}) {
    QImage image = render(target, 6, 5, [&](GpuRenderEncoder& e) {
      e.setVertexBytes(fullScreen, sizeof fullScreen, 0);
      e.setRenderPipeline(where);
      e.drawPrimitives(GpuPrimitiveType::triangle, 0, 3);
      e.setRenderPipeline(solid);
      e.setFragmentBytes(green, sizeof green, 0);
      e.setScissorRect({4, 3, 10, 1});  // clipped to x 4..5, row 3
      e.drawPrimitives(GpuPrimitiveType::triangle, 0, 3);
    });
    EXPECT_TRUE(pixelsAre(image, [](int x, int y) {
      bool scissored = x >= 4 && y == 3;
      return scissored ? Rgba{0, 255, 0, 255} : Rgba{x, y, 128, 255};
    })) << "target " << int(target);
  }
}

TEST_F(GpuGl, PointSpritesStartAtTheirTopLeft) {
  auto pipe = pipeline("test_point_vs", "test_sprite_fs");
  float points[3] = {4, 4, 4};  // covers pixels 2..5 both ways
  float res[2] = {8, 8};
  for (Target target : {Target::texture, Target::framebuffer}) {
    QImage image = render(target, 8, 8, [&](GpuRenderEncoder& e) {
      e.setRenderPipeline(pipe);
      e.setVertexBytes(points, sizeof points, 0);
      e.setVertexBytes(res, sizeof res, 1);
      e.drawPrimitives(GpuPrimitiveType::point, 0, 1);
    });
    EXPECT_TRUE(pixelsAre(image, [](int x, int y) {
      if (x < 2 || x >= 6 || y < 2 || y >= 6) return Rgba{0, 0, 0, 255};
      return y < 4 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255};
    })) << "target " << int(target);
  }
}

TEST_F(GpuGl, VertexAttributesFetchRecordsByFormatStrideAndOffset) {
  struct Record {
    float at[2];
    uint8_t color[4];
    uint16_t sizeAlpha[2];
  };
  static_assert(sizeof(Record) == 16);
  const auto rec = [](float x, float y, uint8_t r, uint8_t g, uint8_t b, float size) {
    return Record{{x, y}, {r, g, b, 0}, {gpuHalfFromFloat(size), gpuHalfFromFloat(1)}};
  };
  // A junk record before the bound offset, then three points of 2 x 2
  // pixels: the draw starts at the second, so it shows the last two.
  const Record records[4] = {rec(1, 1, 9, 9, 9, 8), rec(2, 2, 255, 0, 0, 2), rec(6, 2, 0, 255, 0, 2),
                             rec(4, 6, 0, 0, 255, 2)};
  auto buffer = device_->makeBuffer(records, sizeof records);
  GpuRenderPipelineDescriptor d = pipelinePair("test_attr_vs", "test_attr_fs");
  d.vertexAttributes = {{0, GpuVertexFormat::float2, 0, sizeof(Record), 0},
                        {3, GpuVertexFormat::uchar4Normalized, 8, sizeof(Record), 0},
                        {5, GpuVertexFormat::half2, 12, sizeof(Record), 0}};
  auto attributes = device_->makeRenderPipeline(d);
  auto plain = pipeline("test_point_vs", "test_sprite_fs");
  float res[2] = {8, 8};
  float plainPoint[3] = {1, 7, 2};  // a record-only pipeline after it still draws
  for (Target target : {Target::texture, Target::framebuffer}) {
    QImage image = render(target, 8, 8, [&](GpuRenderEncoder& e) {
      e.setRenderPipeline(attributes);
      e.setVertexBuffer(buffer, sizeof(Record), 0);
      e.setVertexBytes(res, sizeof res, 1);
      e.drawPrimitives(GpuPrimitiveType::point, 1, 2);
      e.setRenderPipeline(plain);
      e.setVertexBytes(plainPoint, sizeof plainPoint, 0);
      e.drawPrimitives(GpuPrimitiveType::point, 0, 1);
    });
    EXPECT_TRUE(pixelsAre(image, [](int x, int y) {
      const bool green = x >= 5 && x < 7 && y >= 1 && y < 3, blue = x >= 3 && x < 5 && y >= 5 && y < 7;
      if (green) return Rgba{0, 255, 0, 255};
      if (blue) return Rgba{0, 0, 255, 255};
      if (x < 2 && y >= 6) return y < 7 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255};
      return Rgba{0, 0, 0, 255};
    })) << "target " << int(target);
  }
  // Later writes reach the fetch as they reach twVLoad.
  const Record moved = rec(1, 5, 255, 255, 255, 2);
  buffer->write(2 * sizeof(Record), &moved, sizeof moved);
  QImage image = render(Target::texture, 8, 8, [&](GpuRenderEncoder& e) {
    e.setRenderPipeline(attributes);
    e.setVertexBuffer(buffer, sizeof(Record), 0);
    e.setVertexBytes(res, sizeof res, 1);
    e.drawPrimitives(GpuPrimitiveType::point, 1, 1);
  });
  EXPECT_TRUE(pixelsAre(image, [](int x, int y) {
    return x < 2 && y >= 4 && y < 6 ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255};
  }));
}

TEST_F(GpuGl, UniformBlocksSeeTheirBindingsBytes) {
  auto pipe = pipeline("test_block_vs", "test_block_fs");
  // Bytes by value, changed between draws, and a buffer binding; each
  // draw sees what was bound when it was drawn.
  const float first[8] = {1, 1, 2, 0, 8, 8, 0, 0}, second[8] = {7, 3, 2, 0, 8, 8, 0, 0};
  const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
  const float third[8] = {3, 7, 2, 0, 8, 8, 0, 0};
  auto buffer = device_->makeBuffer(third, sizeof third);
  for (Target target : {Target::texture, Target::framebuffer}) {
    QImage image = render(target, 8, 8, [&](GpuRenderEncoder& e) {
      e.setRenderPipeline(pipe);
      e.setVertexBytes(first, sizeof first, 1);
      e.setFragmentBytes(red, sizeof red, 2);
      e.drawPrimitives(GpuPrimitiveType::point, 0, 1);
      e.setVertexBytes(second, sizeof second, 1);
      e.setFragmentBytes(green, sizeof green, 2);
      e.drawPrimitives(GpuPrimitiveType::point, 0, 1);
      e.setVertexBuffer(buffer, 0, 1);
      e.drawPrimitives(GpuPrimitiveType::point, 0, 1);
    });
    EXPECT_TRUE(pixelsAre(image, [](int x, int y) {
      if (x < 2 && y < 2) return Rgba{255, 0, 0, 255};
      if (x >= 6 && y >= 2 && y < 4) return Rgba{0, 255, 0, 255};
      if (x >= 2 && x < 4 && y >= 6) return Rgba{0, 255, 0, 255};
      return Rgba{0, 0, 0, 255};
    })) << "target " << int(target);
  }
}

TEST_F(GpuGl, IndexedTrianglesReadSixteenBitIndicesFromAnOffset) {
  auto pipe = pipeline("test_clip_vs", "test_solid_fs");
  // A 2 x 2 grid of points over the left half; two junk indices first.
  float grid[8] = {-1, 1, 0, 1, -1, -1, 0, -1};
  uint16_t indices[8] = {3, 3, 0, 1, 2, 1, 3, 2};
  auto indexBuffer = device_->makeBuffer(indices, sizeof indices);
  float blue[4] = {0, 0, 1, 1};
  QImage image = render(Target::texture, 4, 2, [&](GpuRenderEncoder& e) {
    e.setRenderPipeline(pipe);
    e.setVertexBytes(grid, sizeof grid, 0);
    e.setFragmentBytes(blue, sizeof blue, 0);
    e.drawIndexedPrimitives(GpuPrimitiveType::triangle, 6, indexBuffer, 4);
  });
  EXPECT_TRUE(pixelsAre(image, [](int x, int) { return x < 2 ? Rgba{0, 0, 255, 255} : Rgba{0, 0, 0, 255}; }));
}

TEST_F(GpuGl, RenderedTexturesSampleUprightAndGrowMipmaps) {
  auto fill = pipeline("test_rect_vs", "test_rect_fs");
  auto sample = pipeline("test_rect_vs", "test_sample_fs");
  auto source = device_->makeTexture({8, 8, true, true});
  ASSERT_TRUE(source);
  EXPECT_EQ(device_->makeTexture({0, 8, false, false}), nullptr);

  // Top half red, bottom half green.
  float halves[8] = {0, 0, 8, 4, 0, 4, 8, 8};
  auto halfRecords = device_->makeBuffer(halves, sizeof halves);
  float res[2] = {8, 8};
  float colors[8] = {1, 0, 0, 1, 0, 1, 0, 1};
  auto commandBuffer = device_->makeCommandBuffer();
  GpuRenderPassDescriptor pass;
  pass.texture = source;
  auto encoder = commandBuffer->makeRenderEncoder(pass);
  encoder->setRenderPipeline(fill);
  encoder->setVertexBuffer(halfRecords, 0, 0);
  encoder->setVertexBytes(res, sizeof res, 1);
  encoder->setFragmentBytes(colors, sizeof colors, 0);
  encoder->drawPrimitives(GpuPrimitiveType::triangle, 0, 6, 2);
  encoder->endEncoding();
  commandBuffer->generateMipmaps(source);
  commandBuffer->commit();
  commandBuffer->waitUntilCompleted();

  float whole[4] = {0, 0, 8, 8};
  auto wholeRecord = device_->makeBuffer(whole, sizeof whole);
  for (Target target : {Target::texture, Target::framebuffer}) {
    for (float level : {0.0f, 3.0f}) {
      QImage image = render(target, 8, 8, [&](GpuRenderEncoder& e) {
        e.setRenderPipeline(sample);
        e.setVertexBuffer(wholeRecord, 0, 0);
        e.setVertexBytes(res, sizeof res, 1);
        e.setFragmentBytes(&level, sizeof level, 0);
        e.setFragmentTexture(source, 0);
        e.drawPrimitives(GpuPrimitiveType::triangle, 0, 6);
      });
      if (level == 0) {
        EXPECT_EQ(pixel(image, 3, 0), (Rgba{255, 0, 0, 255}));
        EXPECT_EQ(pixel(image, 3, 2), (Rgba{255, 0, 0, 255}));
        EXPECT_EQ(pixel(image, 3, 5), (Rgba{0, 255, 0, 255}));
        EXPECT_EQ(pixel(image, 3, 7), (Rgba{0, 255, 0, 255}));
      } else {
        // The 1 x 1 level is the average of the two halves.
        Rgba c = pixel(image, 4, 4);
        EXPECT_NEAR(c.r, 128, 2);
        EXPECT_NEAR(c.g, 128, 2);
        EXPECT_EQ(c.b, 0);
      }
    }
  }
}

TEST_F(GpuGl, BlendFactorsDoWhatTheySay) {
  using F = GpuBlendFactor;
  struct Case {
    const char* name;
    F srcRgb, dstRgb, srcAlpha, dstAlpha;
    GpuBlendOperation op;
    bool enabled;
    std::array<float, 4> dst, src;
    std::array<float, 4> want;
  };
  const std::array<float, 4> dst{0.2f, 0.4f, 0.8f, 1.0f};
  const Case cases[] = {
      {"over", F::sourceAlpha, F::oneMinusSourceAlpha, F::sourceAlpha, F::oneMinusSourceAlpha,
       GpuBlendOperation::add, true, dst, {1, 0, 0, 0.5f}, {0.6f, 0.2f, 0.4f, 0.75f}},
      {"additive", F::one, F::one, F::zero, F::one, GpuBlendOperation::add, true, dst, {0.5f, 0.5f, 0, 0.25f},
       {0.7f, 0.9f, 0.8f, 1.0f}},
      {"gain", F::destinationColor, F::one, F::zero, F::one, GpuBlendOperation::add, true, dst, {0.5f, 1, 0, 0},
       {0.3f, 0.8f, 0.8f, 1.0f}},
      {"glow", F::sourceAlpha, F::one, F::sourceAlpha, F::one, GpuBlendOperation::add, true,
       {0.2f, 0.4f, 0.8f, 0.5f}, {1, 0.5f, 0, 0.25f}, {0.45f, 0.525f, 0.8f, 0.5625f}},
      {"snapshot", F::sourceAlpha, F::oneMinusSourceAlpha, F::one, F::oneMinusSourceAlpha,
       GpuBlendOperation::add, true, {0, 0, 0, 0}, {1, 1, 1, 0.5f}, {0.5f, 0.5f, 0.5f, 0.5f}},
      {"reverse subtract", F::one, F::one, F::one, F::one, GpuBlendOperation::reverseSubtract, true, dst,
       {0.1f, 0.1f, 0.1f, 0.5f}, {0.1f, 0.3f, 0.7f, 0.5f}},
      {"off", F::zero, F::zero, F::zero, F::zero, GpuBlendOperation::add, false, dst, {0.25f, 0.5f, 0.75f, 0.5f},
       {0.25f, 0.5f, 0.75f, 0.5f}},
  };
  float fullScreen[6] = {-1, -1, 3, -1, -1, 3};
  for (const Case& c : cases) {
    GpuRenderPipelineDescriptor d = pipelinePair("test_clip_vs", "test_solid_fs");
    d.blendingEnabled = c.enabled;
    d.sourceRGBBlendFactor = c.srcRgb;
    d.destinationRGBBlendFactor = c.dstRgb;
    d.sourceAlphaBlendFactor = c.srcAlpha;
    d.destinationAlphaBlendFactor = c.dstAlpha;
    d.rgbBlendOperation = c.op;
    d.alphaBlendOperation = c.op;
    auto pipe = device_->makeRenderPipeline(d);
    QImage image = render(
        Target::texture, 2, 2,
        [&](GpuRenderEncoder& e) {
          e.setRenderPipeline(pipe);
          e.setVertexBytes(fullScreen, sizeof fullScreen, 0);
          e.setFragmentBytes(c.src.data(), 16, 0);
          e.drawPrimitives(GpuPrimitiveType::triangle, 0, 3);
        },
        c.dst);
    Rgba got = pixel(image, 1, 1);
    int channels[4] = {got.r, got.g, got.b, got.a};
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(channels[i], std::lround(c.want[i] * 255), 2) << c.name << " channel " << i;
    }
  }
}

TEST_F(GpuGl, PipelineFailuresNameTheFunction) {
  try {
    pipeline("sand_grain_vs", "test_solid_fs");
    FAIL();
  } catch (const GpuError& e) {
    EXPECT_EQ(e.kind(), GpuError::Kind::missingFunction);
    EXPECT_EQ(std::string(e.what()), "missing shader function sand_grain_vs");
  }
  try {
    pipeline("test_clip_vs", "spot_dim_fs");
    FAIL();
  } catch (const GpuError& e) {
    EXPECT_EQ(std::string(e.what()), "missing shader function spot_dim_fs");
  }

  GpuShaderLibrary broken = testLibrary();
  broken.add("bad_fs", GpuShaderStage::fragment, "void main() {\n  twColor = vec4(1.0) +;\n}\n");
  broken.add("needs_io_fs", GpuShaderStage::fragment,
             "in MissingIo { vec4 c; } io;\nvoid main() { twColor = io.c; }\n");
  GpuRenderPipelineDescriptor d = pipelinePair("test_clip_vs", "bad_fs");
  d.library = &broken;
  try {
    device_->makeRenderPipeline(d);
    FAIL();
  } catch (const GpuError& e) {
    EXPECT_EQ(e.kind(), GpuError::Kind::compileFailed);
    EXPECT_EQ(e.functionName(), "bad_fs");
    std::string message = e.what();
    EXPECT_EQ(message.rfind("shader function bad_fs failed to compile:\n", 0), 0u) << message;
    // The driver's log follows, counting lines from the function's own.
    EXPECT_NE(message.find("0:2"), std::string::npos) << message;
  }
  d.fragmentFunction = "needs_io_fs";
  try {
    device_->makeRenderPipeline(d);
    FAIL();
  } catch (const GpuError& e) {
    EXPECT_EQ(e.kind(), GpuError::Kind::linkFailed);
    EXPECT_EQ(std::string(e.what()).rfind("shader functions test_clip_vs/needs_io_fs failed to link:\n", 0), 0u)
        << e.what();
  }
  // The device still works after failures.
  EXPECT_NO_THROW(pipeline("test_clip_vs", "test_solid_fs"));
}

TEST_F(GpuGl, BytesKeepTheirValuesAcrossManyDraws) {
  // Far more bytes than one stream block holds, so blocks change several
  // times within one pass; each draw must still see its own bytes, and the
  // size set once before the first change must stay readable.
  auto pipe = pipeline("test_rect_vs", "test_rect_fs");
  float res[2] = {4, 4};
  std::vector<float> padded(1024, 0.0f);  // 4 KB of fragment bytes per draw
  QImage image = render(Target::texture, 4, 4, [&](GpuRenderEncoder& e) {
    e.setRenderPipeline(pipe);
    e.setVertexBytes(res, sizeof res, 1);
    for (int i = 0; i < 3000; ++i) {
      int x = i % 4, y = (i / 4) % 4;
      float rect[4] = {float(x), float(y), float(x + 1), float(y + 1)};
      e.setVertexBytes(rect, sizeof rect, 0);
      padded[0] = float(i % 251) / 255.0f;
      padded[3] = 1;
      e.setFragmentBytes(padded.data(), padded.size() * 4, 0);
      e.drawPrimitives(GpuPrimitiveType::triangle, 0, 6);
    }
  });
  EXPECT_TRUE(pixelsAre(image, [](int x, int y) {
    int k = y * 4 + x;
    int last = k < 8 ? 2992 + k : 2976 + k;  // the last of the 3000 draws on this pixel
    return Rgba{last % 251, 0, 0, 255};
  }));
}

TEST_F(GpuGl, CommandBuffersCompleteOnceAndCapFramesInFlight) {
  auto pipe = pipeline("test_clip_vs", "test_solid_fs");
  auto target = device_->makeTexture({16, 16, false, true});
  GpuFramesInFlight frames(3);
  std::vector<int> done;
  for (int i = 0; i < 6; ++i) {
    frames.waitForSlot();
    EXPECT_LE(frames.inFlight(), 2);
    auto commandBuffer = device_->makeCommandBuffer();
    commandBuffer->addCompletedHandler([&done, i] { done.push_back(i); });
    GpuRenderPassDescriptor pass;
    pass.texture = target;
    auto encoder = commandBuffer->makeRenderEncoder(pass);
    encoder->endEncoding();
    EXPECT_FALSE(commandBuffer->isCompleted());
    commandBuffer->commit();
    frames.committed(commandBuffer);
  }
  frames.waitForSlot();
  auto last = device_->makeCommandBuffer();
  int lastDone = 0;
  last->addCompletedHandler([&] { ++lastDone; });
  last->commit();
  last->waitUntilCompleted();
  last->waitUntilCompleted();
  EXPECT_TRUE(last->isCompleted());
  EXPECT_EQ(lastDone, 1);
  // Earlier frames finished in order; those still listed finish on a look.
  frames.inFlight();
  EXPECT_EQ(frames.inFlight(), 0);
  EXPECT_EQ(done, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST_F(GpuGl, ObjectsDroppedWithoutTheContextCurrentAreDeletedLater) {
  auto pipe = pipeline("test_clip_vs", "test_solid_fs");
  auto buffer = device_->makeBuffer(64);
  auto texture = device_->makeTexture({4, 4, true, true});
  auto spare = pipeline("test_rect_vs", "test_rect_fs");
  gl_->release();
  buffer.reset();
  texture.reset();
  spare.reset();
  ASSERT_TRUE(gl_->makeCurrent());
  float clip[6] = {-1, -1, 3, -1, -1, 3};
  float red[4] = {1, 0, 0, 1};
  QImage image = render(Target::texture, 2, 2, [&](GpuRenderEncoder& e) {
    e.setRenderPipeline(pipe);
    e.setVertexBytes(clip, sizeof clip, 0);
    e.setFragmentBytes(red, sizeof red, 0);
    e.drawPrimitives(GpuPrimitiveType::triangle, 0, 3);
  });
  EXPECT_EQ(pixel(image, 1, 1), (Rgba{255, 0, 0, 255}));
}

TEST(GpuGlContext, NeedsACurrentContext) {
  testing::ensureQtApp();
  ASSERT_EQ(QOpenGLContext::currentContext(), nullptr);
  try {
    GlGpuDevice device{GpuShaderLibrary{}};
    FAIL();
  } catch (const GpuError& e) {
    EXPECT_EQ(e.kind(), GpuError::Kind::noContext);
  }
}

}  // namespace
}  // namespace tw
