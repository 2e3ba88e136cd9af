// The drag ghost's placement and texts, and the overlay following the
// stage's drag.
#include <gtest/gtest.h>

#include <cstdlib>

#include "App/Map/Trash/VizDragGhost.hpp"
#include "App/QtTestApp.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "TarnwickCore/Present/RankedRows.hpp"

namespace tw {
namespace {

VizDragState dragAt(QPointF location, std::optional<QPointF> corner = std::nullopt) {
  return VizDragState{"Movies", 3'400'000'000, location, corner};
}

TEST(VizDragGhost, CentreFloatsAboveThePointerOrBesideTheCornerWithinTheArea) {
  struct Case {
    const char* what;
    VizDragState drag;
    QSizeF bounds;
    QPointF centre;
  };
  const QSizeF pill = VizDragGhost::kSeedSize;
  const Case cases[] = {
      {"above the pointer", dragAt({300, 200}), {600, 400}, {300, 170}},
      {"near the top", dragAt({300, 20}), {600, 400}, {300, 18}},
      {"beside the corner", dragAt({0, 0}, QPointF(100, 200)), {600, 400}, {200, 171}},
      {"right edge", dragAt({0, 0}, QPointF(560, 200)), {600, 400}, {504, 171}},
      {"top edge", dragAt({0, 0}, QPointF(100, 10)), {600, 400}, {200, 27}},
      {"unknown width", dragAt({0, 0}, QPointF(560, 200)), {0, 0}, {660, 171}},
  };
  for (const Case& c : cases) {
    const QPointF got = VizDragGhost::centre(c.drag, c.bounds, pill);
    EXPECT_DOUBLE_EQ(got.x(), c.centre.x()) << c.what;
    EXPECT_DOUBLE_EQ(got.y(), c.centre.y()) << c.what;
  }
}

TEST(VizDragOverlay, GhostFollowsTheDragAndGoesWithIt) {
  testing::ensureQtApp();
  VizStageBridge bridge;
  VizDragOverlay overlay(bridge);
  overlay.resize(800, 500);
  EXPECT_TRUE(overlay.ghost()->isHidden());
  EXPECT_TRUE(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));

  bridge.frame().setStageDrag(dragAt({400, 300}));
  ASSERT_FALSE(overlay.ghost()->isHidden());
  EXPECT_NEAR(overlay.ghost()->geometry().center().x(), 400, 1);
  EXPECT_NEAR(overlay.ghost()->geometry().center().y(), 270, 1);
  EXPECT_EQ(VizDragGhost::subtitle(overlay.ghost()->drag(), false),
            QString::fromStdString(RankedRows::formatBytes(3'400'000'000)) + QStringLiteral(" \u2014 drop on the can to trash"));
  const char* dir = std::getenv("TW_CHROME_PNG_DIR");
  if (dir) overlay.grab().save(QString(dir) + "/ghost-drag.png");

  bridge.frame().setStageDrag(dragAt({120, 150}));
  EXPECT_NEAR(overlay.ghost()->geometry().center().x(), 120, 1);
  EXPECT_NEAR(overlay.ghost()->geometry().center().y(), 120, 1);

  bridge.setDragOverTrash(true);
  EXPECT_TRUE(overlay.ghost()->overTrash());
  EXPECT_EQ(VizDragGhost::subtitle(overlay.ghost()->drag(), true), QStringLiteral("release to trash"));
  if (dir) overlay.ghost()->grab().save(QString(dir) + "/ghost-over-trash.png");

  bridge.frame().setStageDrag(std::nullopt);
  EXPECT_TRUE(overlay.ghost()->isHidden());
}

}  // namespace
}  // namespace tw
