/*
 * Checks that a fraction written through one shared pointer is read back through another, and that
 * the widget holding the tap is not repainted by the writes. The test waits for a first paint,
 * lets painting settle, writes several values, then pumps events again and compares paint counts.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include <memory>

#include "App/QtTestApp.hpp"
#include "App/Start/VizScanFractionTap.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"

namespace tw {
namespace {

// A widget holding the tap the way the hero column does, counting paints.
class TapHolder final : public QWidget {
 public:
  std::shared_ptr<VizScanFractionTap> tap = std::make_shared<VizScanFractionTap>();
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override { ++paints; }
};

TEST(VizScanFractionTap, CarriesTheWritersFractionToEveryReaderWithoutRepaintingItsHolder) {
  testing::ensureQtApp();
  TapHolder holder;
  holder.resize(40, 40);
  ASSERT_TRUE(testing::showExposed(holder));
  ASSERT_TRUE(testing::pumpUntil([&] { return holder.paints > 0; }));
  // Lets late paints from showing the window arrive first, so that a higher count afterwards can
  // be blamed on the writes.
  testing::pumpFor(50);
  const int settled = holder.paints;

  EXPECT_EQ(holder.tap->value, 0.0);
  std::shared_ptr<VizScanFractionTap> reader = holder.tap;
  for (double value : {0.25, 0.5, 0.995}) {
    holder.tap->value = value;
    EXPECT_EQ(reader->value, value);
  }
  testing::pumpFor(50);
  EXPECT_EQ(holder.paints, settled);
}

}  // namespace
}  // namespace tw
