/*
 * Checks the small value types the stage passes around, mostly by running tables of cases through
 * one function or comparison: scene ids, GPU tiers, labels, layouts and the square a scene is
 * drawn in. The last tests cover the defaults of a bare renderer and the factory table that builds
 * renderers by scene. The tests share no state, so each can run alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "App/Stage/BareSceneRenderer.hpp"
#include "App/Stage/VizRendererFactories.hpp"
#include "App/Stage/VizSceneRenderer.hpp"
#include "App/Stage/VizStageTypes.hpp"

namespace tw {
namespace {

TEST(StageTypes, SceneIdsReadBackOnlyFromTheirExactRawValue) {
  struct Case {
    const char* raw;
    std::optional<VizSceneID> scene;
  };
  // The last three are near misses: a capital letter, an empty string and a trailing space.
  // Reading must neither fold case nor trim.
  const Case cases[] = {
      {"sandburst", VizSceneID::sandburst}, {"treemap", VizSceneID::treemap}, {"radial", VizSceneID::radial},
      {"Treemap", std::nullopt},            {"", std::nullopt},               {"radial ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(vizSceneFromRawValue(c.raw), c.scene);
    // The way back is checked only where there is a scene, since dereferencing an empty optional
    // is undefined.
    if (c.scene) {
      EXPECT_EQ(vizSceneRawValue(*c.scene), c.raw);
    }
  }
  // Ties the hash to the raw text, so it does not depend on the order of the enum's values.
  EXPECT_EQ(VizSceneIDHash{}(VizSceneID::radial), std::hash<std::string_view>{}("radial"));
}

TEST(StageTypes, GpuTierFollowsTheContextVersion) {
  struct Case {
    int major, minor;
    VizGPUTier tier;
    const char* text;
  };
  // The cases sit on both sides of each step: 3.3 and 4.0, then 4.5 and 4.6. 5.0 catches a check
  // that looks at the minor number without the major one. The two upper tiers share one text, so
  // the text cannot be used to tell them apart.
  const Case cases[] = {
      {3, 3, VizGPUTier::mac2, "OpenGL 3.3"},   {4, 0, VizGPUTier::metal3, "OpenGL 4.x"},
      {4, 5, VizGPUTier::metal3, "OpenGL 4.x"}, {4, 6, VizGPUTier::metal4, "OpenGL 4.x"},
      {5, 0, VizGPUTier::metal4, "OpenGL 4.x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    EXPECT_EQ(vizGPUTierForVersion(c.major, c.minor), c.tier);
    EXPECT_EQ(vizGPUTierText(c.tier), c.text);
  }
}

TEST(StageTypes, LabelsCompareOnlyWhatChangesTheirLook) {
  const VizLabel base{.id = 1, .pos = QPointF(10, 20), .text = "Documents", .sub = "1.2 GB", .alpha = 0.8f};
  struct Case {
    const char* name;
    std::function<void(VizLabel&)> change;
    bool stillEqual;
  };
  auto node = VizNode::make({.name = "n", .path = "/n"});
  // Each case changes one field of a copy of the base. The first five fields may change without
  // making labels unequal, so code that skips work for equal labels will not notice a change in
  // them.
  const Case cases[] = {
      {"leaderWidth", [](VizLabel& l) { l.leaderWidth = 4; }, true},
      {"leaderOpacity", [](VizLabel& l) { l.leaderOpacity = 0.2f; }, true},
      {"bordered", [](VizLabel& l) { l.bordered = true; }, true},
      {"dimMultiplier", [](VizLabel& l) { l.dimMultiplier = 0.1f; }, true},
      {"node", [&](VizLabel& l) { l.node = node; }, true},
      {"opaque", [](VizLabel& l) { l.opaque = true; }, false},
      {"id", [](VizLabel& l) { l.id = 2; }, false},
      {"pos", [](VizLabel& l) { l.pos = QPointF(10, 20.000001); }, false},
      {"text", [](VizLabel& l) { l.text = "Music"; }, false},
      {"sub", [](VizLabel& l) { l.sub.clear(); }, false},
      {"dim", [](VizLabel& l) { l.dim = true; }, false},
      {"alpha", [](VizLabel& l) { l.alpha = 0.81f; }, false},
      {"anchor added", [](VizLabel& l) { l.anchor = QPointF(1, 1); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from a fresh copy each time, so that changes from earlier cases don't add up.
    VizLabel changed = base;
    c.change(changed);
    EXPECT_EQ(changed == base, c.stillEqual);
  }
  // Both labels have an anchor here, which shows that its position is compared and not only
  // whether it is set.
  VizLabel anchoredA = base, anchoredB = base;
  anchoredA.anchor = QPointF(3, 4);
  anchoredB.anchor = QPointF(3, 4.5);
  EXPECT_FALSE(anchoredA == anchoredB);

  VizLabel other = base;
  other.id = 9;
  // The same labels in another order count as a different list.
  const std::vector<VizLabel> inOrder{base, other}, reversed{other, base};
  EXPECT_TRUE(inOrder == (std::vector<VizLabel>{base, other}));
  EXPECT_FALSE(inOrder == reversed);
}

TEST(StageTypes, EtchLayoutAndTuningCompareEveryField) {
  const VizGlassEtch etch{.rect = QRectF(0, 0, 100, 50), .text = "src", .sub = "4 MB", .open = 0.5f, .ownerID = 3};
  VizGlassEtch opened = etch;
  opened.open = 0.6f;
  EXPECT_FALSE(opened == etch);
  EXPECT_TRUE(VizGlassEtch(etch) == etch);

  const StageLayout unmeasured;
  EXPECT_FALSE(unmeasured.isMeasured());
  EXPECT_EQ(unmeasured.scale, 1);
  EXPECT_TRUE(vizSameSize(unmeasured.viewSize, QSizeF(0, 0)));
  StageLayout wider = unmeasured;
  wider.ledgerWidth = 1;
  EXPECT_FALSE(wider == unmeasured);

  // The square is centred in the width the ledger leaves free, and shrinks
  // to fit it when that is narrower than the view is tall.
  struct SquareCase {
    // For a view of 300 by 100 and a ledger of 100, 200 stays free. The side is the smaller of 200
    // and 100 less a margin of 1 at each edge, so 98, and x is (200 - 98) / 2 = 51. With a ledger
    // of 250 only 50 is free, so the side is 48 and y becomes (100 - 48) / 2 = 26.
    QSizeF view;
    double ledger;
    QRectF square;
  };
  // NaN and extents too small for the margins must still give a finite rect with side 0, never a
  // negative or NaN size. A ledger of 400 in a width of 300 ends the same way, at x 1.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const SquareCase& c : std::vector<SquareCase>{
           {QSizeF(100, 100), 0, QRectF(1, 1, 98, 98)},
           {QSizeF(300, 100), 0, QRectF(101, 1, 98, 98)},
           {QSizeF(300, 100), 100, QRectF(51, 1, 98, 98)},
           {QSizeF(300, 100), 250, QRectF(1, 26, 48, 48)},
           {QSizeF(300, 100), 400, QRectF(1, 50, 0, 0)},
           {QSizeF(300, 1), 0, QRectF(150, 1, 0, 0)},
           {QSizeF(300, nan), 0, QRectF(150, 1, 0, 0)},
           {QSizeF(nan, nan), nan, QRectF(1, 1, 0, 0)},
       }) {
    const QRectF square = stageSquare(c.view, c.ledger);
    EXPECT_TRUE(vizSameRect(square, c.square)) << c.view.width() << "x" << c.view.height() << " ledger " << c.ledger
                                               << ": " << square.x() << "," << square.y() << " " << square.width();
  }

  EXPECT_EQ(VizDebugTuning{}, (VizDebugTuning{1, true, 1, true}));
  // The other fields keep their defaults, so the difference comes from ringGaps alone.
  EXPECT_NE(VizDebugTuning{}, (VizDebugTuning{.ringGaps = false}));
}

using BareRenderer = testing::BareSceneRenderer;

// These defaults also reach StageTestRenderer wherever it overrides nothing, as with hitRestore
// and dragLabelOffset.
TEST(StageTypes, ARendererWithoutAnAnswerIsNeverQuietAndOffersNothing) {
  BareRenderer renderer;
  EXPECT_FALSE(renderer.isQuiet());
  EXPECT_FALSE(renderer.hitRestore(QPointF(1, 1)));
  EXPECT_FALSE(renderer.trashStreamBusy());
  EXPECT_FALSE(renderer.glassEtch().has_value());
  EXPECT_FALSE(renderer.dragLabelOffset().has_value());
}

TEST(StageTypes, FactoriesBuildTheRegisteredSceneAndFailForTheOthers) {
  VizRendererFactories factories;
  int built = 0;
  factories.set(VizSceneID::sandburst, [&](const VizMetalContext&) {
    ++built;
    return std::make_unique<BareRenderer>();
  });
  // A factory that returns null has to fail just like a scene with no factory, so a caller of
  // make() never has to check for null.
  factories.set(VizSceneID::treemap, [](const VizMetalContext&) { return std::unique_ptr<VizSceneRenderer>(); });
  // An empty context is enough, because none of these factories reads it.
  const VizMetalContext metal;
  EXPECT_NE(factories.make(VizSceneID::sandburst, metal), nullptr);
  EXPECT_EQ(built, 1);
  struct Case {
    VizSceneID scene;
    const char* message;
  };
  for (const Case& c : {Case{VizSceneID::radial, "no renderer for radial"},
                        Case{VizSceneID::treemap, "no renderer for treemap"}}) {
    try {
      factories.make(c.scene, metal);
      // Reached only when make() returns normally; without it a missing exception would pass
      // unnoticed.
      ADD_FAILURE() << c.message;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace tw
