#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <numbers>
#include <set>
#include <vector>

#include "App/Start/VizHeroRings.hpp"

namespace tw {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr VizRGB kRed{0.8f, 0.2f, 0.2f};
constexpr VizRGB kBlue{0.2f, 0.3f, 0.85f};

// A 200 x 200 canvas (a disk of radius 100 about (100, 100)) of one colour.
QImage canvas(QColor background = Qt::black) {
  QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
  image.fill(background);
  return image;
}

QImage drawn(const std::vector<VizHeroWedge>& wedges, QColor background = Qt::black) {
  QImage image = canvas(background);
  QPainter painter(&image);
  VizHeroRings::drawRings(painter, QSizeF(200, 200), wedges);
  return image;
}

// The pixel at `radius` and `angle` (clockwise from 12 o'clock).
QRgb at(const QImage& image, double radius, double angle) {
  const int x = static_cast<int>(std::floor(100 + radius * std::sin(angle)));
  const int y = static_cast<int>(std::floor(100 - radius * std::cos(angle)));
  return image.pixel(x, y);
}

int brightness(QRgb p) { return qRed(p) + qGreen(p) + qBlue(p); }

bool reddish(QRgb p) { return qRed(p) > 120 && qRed(p) > 2 * qGreen(p) && qRed(p) > 2 * qBlue(p); }

TEST(VizHeroRings, ShareTheDiskOutsideTheHubByWeight) {
  const auto bands = VizHeroRings::ringBounds(100);
  const double expected[3][2] = {{40, 65.7142857}, {65.7142857, 84.7619048}, {84.7619048, 100}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_NEAR(bands[i].inner, expected[i][0], 1e-6);
    EXPECT_NEAR(bands[i].outer, expected[i][1], 1e-6);
  }
  EXPECT_EQ(VizHeroRings::ringBounds(1)[2].outer, 1.0) << "the last ring ends exactly at the edge";
}

TEST(VizHeroRings, SideGapIsAboutOnePointAtTheInnerEdgeAndAtMostATenthOfTheWedge) {
  struct Case {
    double sweep, inner, gap;
  };
  const Case cases[] = {
      {1.0, 40, 1 / 40.75},   // one point of arc at the ring's inner edge
      {0.1, 40, 0.01},        // a narrow wedge keeps 80 % of itself
      {2.0, 0.25, 0.2},       // near the centre one point is not a radian: 1 counts
      {20.0, 0.0, 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(VizHeroRings::seamGap(c.sweep, c.inner), c.gap, 1e-12) << c.sweep << " at " << c.inner;
  }
}

TEST(VizHeroRings, NoWedgesDrawNothing) {
  const QImage grey = canvas(QColor(128, 128, 128));
  EXPECT_EQ(drawn({}, QColor(128, 128, 128)), grey);
  EXPECT_EQ(drawn({{0, kPi, 0, kRed}, {0, kPi, 4, kRed}}, QColor(128, 128, 128)), grey)
      << "rings other than 1...3 are skipped";
}

TEST(VizHeroRings, AWedgeFillsItsRingClockwiseFromTwelve) {
  // A quarter of ring 2 from 12 to 3 o'clock.
  const QImage image = drawn({{0, kPi / 2, 2, kRed}});
  const double mid = (65.714 + 84.762) / 2;
  EXPECT_TRUE(reddish(at(image, mid, kPi / 4))) << "upper right";
  EXPECT_TRUE(reddish(at(image, mid, 0.2)));
  EXPECT_TRUE(reddish(at(image, mid, kPi / 2 - 0.2)));
  struct Empty {
    const char* where;
    double radius, angle;
  };
  const Empty empty[] = {
      {"upper left", mid, -kPi / 4}, {"lower right", mid, 3 * kPi / 4}, {"ring 1", 52, kPi / 4},
      {"ring 3", 93, kPi / 4},       {"hub", 20, kPi / 4},
  };
  for (const Empty& e : empty) EXPECT_EQ(brightness(at(image, e.radius, e.angle)), 0) << e.where;
}

TEST(VizHeroRings, SeamsSeparateRingsAndNeighbours) {
  // Full halves in every ring: left and right, meeting at 12 and 6 o'clock.
  std::vector<VizHeroWedge> wedges;
  for (int ring = 1; ring <= 3; ++ring) {
    wedges.push_back({0, kPi, ring, kRed});
    wedges.push_back({kPi, kPi, ring, kBlue});
  }
  const QImage image = drawn(wedges);
  // Along 9 o'clock (y = 100), the 1.5-point seams at radius 65.71 and 84.76
  // cover pixels 34 and 15 from the left completely.
  const auto left = [&](int x) { return brightness(image.pixel(x, 100)); };
  EXPECT_LT(left(34), left(40) / 4);
  EXPECT_LT(left(34), left(28) / 4);
  EXPECT_LT(left(15), left(20) / 4);
  EXPECT_LT(left(15), left(8) / 4);
  // At 6 o'clock, in ring 3, the two halves stop about a point short of
  // x = 100 each.
  const auto bottom = [&](int x) { return brightness(image.pixel(x, 192)); };
  EXPECT_LT(bottom(99), bottom(95) / 3);
  EXPECT_LT(bottom(100), bottom(104) / 3);
}

TEST(VizHeroRings, GrainTexturesTheWedgesOnly) {
  const QColor grey(128, 128, 128);
  const QImage image = drawn({{0, 2 * kPi, 1, VizRGB{0.5f, 0.5f, 0.5f}}}, grey);
  // Over one flat colour the overlaid grain leaves many shades...
  std::set<QRgb> shades;
  for (int x = 150; x < 160; ++x) {
    for (int y = 95; y < 105; ++y) shades.insert(image.pixel(x, y));
  }
  EXPECT_GT(shades.size(), 10u);
  // ...and outside the wedges the canvas is untouched.
  for (const QPoint p : {QPoint(100, 100), QPoint(1, 1), QPoint(198, 198), QPoint(100, 2)}) {
    EXPECT_EQ(image.pixel(p), grey.rgb()) << p.x() << "," << p.y();
  }
  EXPECT_EQ(drawn({{0, 2 * kPi, 1, VizRGB{0.5f, 0.5f, 0.5f}}}, grey), image) << "the same every time";
}

}  // namespace
}  // namespace tw
