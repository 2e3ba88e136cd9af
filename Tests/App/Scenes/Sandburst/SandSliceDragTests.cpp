// A slice dragged out of the sand: the snapshot and quilt, the drop on the
// Trash chip (one deletion filed) and the return of a cancelled drag.
#include <gtest/gtest.h>

#include <cmath>

#include "App/Scenes/Sandburst/SandEffectTestSupport.hpp"

namespace tw {
namespace {

using testing::SandEffectRig;
using Call = GpuRecordedCall::Kind;

// The middle of a node's cell, in view points.
QPointF sliceMiddleOf(const SandburstRenderer& r, const VizNodePtr& node) {
  for (const SandCell& c : r.layout()->cells) {
    if (c.node != node) continue;
    const float a = (c.a0 + c.a1) / 2 + r.spinAngle(), rad = (c.ri + c.ro) / 2;
    const SandMetrics& m = r.metrics();
    return QPointF((m.Cx + rad * std::cos(a)) / m.dpr, (m.Cy + rad * std::sin(a)) / m.dpr);
  }
  ADD_FAILURE() << node->path << " has no cell";
  return {};
}

bool hasCell(const SandburstRenderer& r, const VizNodePtr& node) {
  for (const SandCell& c : r.layout()->cells)
    if (c.node == node) return true;
  return false;
}

TEST(SandSliceDrag, BeginRendersTheSliceIntoItsOwnTextureAndClosesTheGap) {
  SandEffectRig s;
  SandburstRenderer& r = s.r();
  const auto grains = r.grainStore()->cellOf.at(s.f.music->id);
  const int n = int(grains.second - grains.first);
  const QPointF grab = sliceMiddleOf(r, s.f.music);
  s.rig.device->clearRecording();
  r.dragBegan(s.f.music, grab);
  const SliceDrag* d = r.sliceDrag();
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->tex);
  EXPECT_TRUE(d->tex->mipmapped());
  EXPECT_LE(std::max(d->tex->width(), d->tex->height()), 2048);
  EXPECT_EQ(d->mesh.size(), 81u);
  EXPECT_EQ(d->grains.size(), size_t((n + (n + 17999) / 18000 - 1) / ((n + 17999) / 18000)));
  EXPECT_FALSE(hasCell(r, s.f.music));  // the rest closes the gap
  EXPECT_TRUE(r.transitionRunning());
  ASSERT_TRUE(r.dragLabelOffset());

  // One pass into the texture: every grain as a point, then mipmaps, then
  // the wait.
  std::vector<Call> kinds;
  for (const auto& c : s.rig.device->calls())
    if (c.kind == Call::beginPass || c.kind == Call::draw || c.kind == Call::generateMipmaps ||
        c.kind == Call::commit || c.kind == Call::waitUntilCompleted)
      kinds.push_back(c.kind);
  const std::vector<Call> want = {Call::beginPass, Call::draw, Call::generateMipmaps, Call::commit,
                                  Call::waitUntilCompleted};
  EXPECT_EQ(kinds, want);
  const GpuRecordedDraw& snap = s.rig.device->draws().at(0);
  EXPECT_EQ(snap.pass.texture, d->tex);
  EXPECT_EQ(snap.vertexCount, n);
  EXPECT_EQ(snap.fragmentFunction, "sand_pile_fs");
  EXPECT_EQ(snap.pipeline->descriptor().sourceAlphaBlendFactor, GpuBlendFactor::one);
  EXPECT_FLOAT_EQ(snap.vertexBindings.at(1).floatAt(0), float(d->tex->width()));
  EXPECT_FLOAT_EQ(snap.vertexBindings.at(0).floatAt(12), 0.97f);

  // Lifted, the quilt is drawn: shadow and slice (and the imprint while
  // the gap closes), each an indexed draw of the 384 quilt indices.
  r.dragMoved(s.f.music, grab + QPointF(40, 30));
  s.frames.run(0.2f);
  EXPECT_FLOAT_EQ(r.sliceDrag()->lift, 1);
  s.rig.device->clearRecording();
  auto commands = s.rig.device->makeCommandBuffer();
  auto enc = commands->makeRenderEncoder(GpuRenderPassDescriptor{nullptr, 0, 802, 602});
  r.encode(*enc, nullptr);
  enc->endEncoding();
  std::vector<std::string> quilt;
  for (const auto& dr : s.rig.device->draws()) {
    if (!dr.indexed) continue;
    quilt.push_back(dr.fragmentFunction);
    EXPECT_EQ(dr.vertexCount, 384);
    EXPECT_EQ(dr.vertexBindings.at(0).size(), 81u * 16);
    EXPECT_EQ(dr.fragmentTextures.at(0), r.sliceDrag()->tex);
  }
  const std::vector<std::string> passes = {"sand_slice_imprint_fs", "sand_slice_shadow_fs", "sand_slice_fs"};
  EXPECT_EQ(quilt, passes);
}

TEST(SandSliceDrag, CommitThrowsTheGrainsIntoTheBinAndFilesOneDeletion) {
  SandEffectRig s;
  SandburstRenderer& r = s.r();
  r.setTrashRect(QRectF(700, 500, 40, 40));
  const QPointF grab = sliceMiddleOf(r, s.f.music);
  r.dragBegan(s.f.music, grab);
  r.dragMoved(s.f.music, QPointF(720, 520));
  s.frames.run(0.3f);
  const size_t n = r.sliceDrag()->grains.size();
  ASSERT_GT(n, 100u);
  const size_t o = (n + 51199) / 51200;
  const size_t J = (n + 3800 * o - 1) / (3800 * o) * o;
  r.dragCommitted(s.f.music, QPointF(720, 520));
  EXPECT_FALSE(r.sliceDrag());
  EXPECT_FALSE(r.dragLabelOffset());
  // One record for the whole slice, however many grains flew.
  ASSERT_EQ(r.deleteRecords().size(), 1u);
  const DeleteRecord& rec = r.deleteRecords()[0];
  EXPECT_EQ(rec.node, s.f.music);
  EXPECT_EQ(rec.resv0, 0);
  EXPECT_EQ(rec.resvN, int64_t((n + J - 1) / J));
  EXPECT_EQ(rec.jetG.size(), size_t(rec.resvN));
  EXPECT_EQ(r.reservations(), rec.resvN);
  ASSERT_EQ(r.flights().size(), (n + o - 1) / o);
  for (size_t k = 0; k < r.flights().size(); ++k) {
    const PileFly& fl = r.flights()[k];
    ASSERT_EQ(fl.mode, PileFly::bin);
    const auto [lat, lift] = sandBinSlot(int64_t(k * o));
    ASSERT_EQ(fl.sx, lat) << k;
    ASSERT_EQ(fl.sy, lift) << k;
  }
  EXPECT_TRUE(r.trashStreamBusy());

  // The grains land in the bin, bloom, and the stream ends.
  bool bloomed = false;
  for (int i = 0; i < 90; ++i) {
    s.frames.frame();
    bloomed = bloomed || !r.blooms().empty();
  }
  EXPECT_TRUE(bloomed);
  EXPECT_TRUE(r.flights().empty());
  EXPECT_FALSE(r.trashStreamBusy());
}

TEST(SandSliceDrag, CancelledDragReturnsTheSlice) {
  // Cancelled at once (the gap still closing: the morph runs backwards)
  // and after the gap closed (the morph is replayed backwards).
  for (float held : {0.1f, 1.2f}) {
    SandEffectRig s;
    SandburstRenderer& r = s.r();
    const int64_t cells = int64_t(r.layout()->cells.size());
    const QPointF grab = sliceMiddleOf(r, s.f.music);
    r.dragBegan(s.f.music, grab);
    r.dragMoved(s.f.music, grab + QPointF(0, 60));
    s.frames.run(held);
    EXPECT_EQ(r.transitionRunning(), held < 0.9f) << held;
    r.dragCancelled(s.f.music, grab + QPointF(0, 60));
    EXPECT_FALSE(r.dragLabelOffset()) << held;
    ASSERT_TRUE(r.sliceDrag()) << held;
    EXPECT_TRUE(r.sliceDrag()->cancelling);
    s.frames.run(2);
    EXPECT_FALSE(r.sliceDrag()) << held;
    EXPECT_FALSE(r.transitionRunning()) << held;
    EXPECT_TRUE(hasCell(r, s.f.music)) << held;
    EXPECT_EQ(int64_t(r.layout()->cells.size()), cells) << held;
    EXPECT_EQ(r.ngrains(), r.ngrainsLive()) << held;
    EXPECT_TRUE(r.deleteRecords().empty()) << held;
    EXPECT_FLOAT_EQ(r.spinAngle(), 0) << held;  // the sunburst turned back
  }
}

TEST(SandSliceDrag, CallsForAnotherNodeOrWithoutAGrainChangeNothing) {
  SandEffectRig s;
  SandburstRenderer& r = s.r();
  r.dragBegan(s.f.appsLoose->children()[0], QPointF(300, 300));  // no cell of its own
  EXPECT_FALSE(r.sliceDrag());
  r.dragBegan(s.f.music, sliceMiddleOf(r, s.f.music));
  r.dragBegan(s.f.notes, sliceMiddleOf(r, s.f.notes));  // a second drag while holding is ignored
  ASSERT_TRUE(r.sliceDrag());
  EXPECT_EQ(r.sliceDrag()->node, s.f.music);
  r.dragCancelled(s.f.notes, QPointF());
  r.dragCommitted(s.f.notes, QPointF());
  ASSERT_TRUE(r.sliceDrag());
  EXPECT_FALSE(r.sliceDrag()->cancelling);
  EXPECT_TRUE(r.deleteRecords().empty());
}

}  // namespace
}  // namespace tw
