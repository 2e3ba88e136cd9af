/*
 * Paints symbols by name onto small transparent images and measures the alpha they leave, so the
 * tests need no reference pictures. One test covers known and unknown names, the other compares
 * stroke weights.
 */
#include "App/Widgets/VizSymbols.hpp"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "App/QtTestApp.hpp"

namespace tw {
namespace {

// How many pixels of a 24 x 24 image the symbol covers.
int inked(QStringView name) {
  QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it must be cleared before anything is counted.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  VizSymbols::paint(painter, name, QRectF(0, 0, 24, 24), Qt::white);
  painter.end();
  int count = 0;
  for (int y = 0; y < 24; ++y) {
    // Adds 1 for each pixel with alpha above 40 of 255, which leaves out the faintest edge pixels.
    for (int x = 0; x < 24; ++x) count += qAlpha(image.pixel(x, y)) > 40;
  }
  return count;
}

TEST(VizSymbols, EveryNamedSymbolDrawsAndUnknownNamesDrawNothing) {
  testing::ensureQtApp();
  for (const char* name : {"chevron.down", "xmark", "lightbulb", "folder", "arrow.right", "chart.pie", "checkmark"}) {
    EXPECT_TRUE(VizSymbols::has(QString::fromLatin1(name))) << name;
  }
  for (const QString& name : VizSymbols::names()) {
    // More than 20 of the 576 pixels, so a stray dot does not pass as a symbol.
    EXPECT_GT(inked(name), 20) << name.toStdString();
    EXPECT_FALSE(VizSymbols::icon(name, Qt::white).isNull()) << name.toStdString();
  }
  EXPECT_FALSE(VizSymbols::has(u"no.such.symbol"));
  EXPECT_EQ(inked(u"no.such.symbol"), 0);
  EXPECT_TRUE(VizSymbols::icon(u"no.such.symbol", Qt::white).isNull());
}

TEST(VizSymbols, HeavierWeightsInkMore) {
  testing::ensureQtApp();
  auto ink = [](QFont::Weight weight) {
    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    VizSymbols::paint(painter, u"xmark", QRectF(0, 0, 24, 24), Qt::white, weight);
    painter.end();
    int sum = 0;
    for (int y = 0; y < 24; ++y) {
      // Sums alpha instead of counting pixels, so a stroke that only darkens its edges still
      // counts as heavier.
      for (int x = 0; x < 24; ++x) sum += qAlpha(image.pixel(x, y));
    }
    return sum;
  };
  EXPECT_LT(ink(QFont::Normal), ink(QFont::DemiBold));
  EXPECT_LT(ink(QFont::DemiBold), ink(QFont::Bold));
}

}  // namespace
}  // namespace tw
