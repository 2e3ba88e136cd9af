// The Trash chip: its frame reported in the screen's space, the full and
// empty look, and drops of ledger rows.
#include <gtest/gtest.h>

#include <QHBoxLayout>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "App/Map/Trash/VizTrashChip.hpp"
#include "App/Map/Trash/VizTrashWatcher.hpp"
#include "App/QtTestApp.hpp"
#include "App/Stage/VizDeleteGesture.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "Platform/Preferences.hpp"
#include "Support/Scratch.hpp"

namespace tw {
namespace {

struct ChipRig {
  ChipRig() {
    std::filesystem::create_directories(trash / "files");
    screen.resize(900, 600);
    column = new QWidget(&screen);
    column->setGeometry(500, 40, 380, 540);
    VizTrashChip::Options options;
    options.trashFiles = trash / "files";
    options.openTrash = [this] { ++opened; };
    options.preferences = preferences;
    chip = new VizTrashChip(bridge, &screen, options, column);
    chip->setGeometry(100, 300, chip->sizeHint().width(), chip->sizeHint().height());
    screen.show();
  }

  testing::ScratchDir trash;
  std::shared_ptr<platform::Preferences> preferences = std::make_shared<platform::Preferences>("");
  VizStageBridge bridge;
  QWidget screen;
  QWidget* column = nullptr;
  VizTrashChip* chip = nullptr;
  int opened = 0;
};

TEST(VizTrashChip, ReportsTheCanFrameInTheScreenSpaceAndForgetsItWhenGone) {
  testing::ensureQtApp();
  ChipRig rig;
  const QRect can = rig.chip->canRect();
  EXPECT_EQ(can.size(), QSize(136, 136));
  const QRectF expected(500 + 100 + can.x(), 40 + 300 + can.y(), 136, 136);
  EXPECT_TRUE(testing::pumpUntil([&] { return rig.bridge.trashFrame == expected; }));

  // The column moves: the chip itself did not, its frame in the screen did.
  rig.column->move(460, 20);
  EXPECT_EQ(rig.bridge.trashFrame, expected.translated(-40, -20));

  rig.chip->hide();
  EXPECT_TRUE(rig.bridge.trashFrame.isEmpty()) << "no target while hidden";
  rig.chip->show();
  EXPECT_EQ(rig.bridge.trashFrame, expected.translated(-40, -20));
  delete rig.chip;
  EXPECT_TRUE(rig.bridge.trashFrame.isEmpty());
}

TEST(VizTrashChip, LooksFullAfterTheTrashExceptWhileGrainsStreamIn) {
  testing::ensureQtApp();
  ChipRig rig;
  EXPECT_FALSE(rig.chip->full());
  testing::writeFile(rig.trash / "files/old.log", 5);
  EXPECT_TRUE(testing::pumpUntil([&] { return rig.chip->full(); }));
  rig.bridge.setTrashInbound(true);
  EXPECT_FALSE(rig.chip->full()) << "the stream keeps the empty look";
  rig.bridge.setTrashInbound(false);
  EXPECT_TRUE(rig.chip->full());

  EXPECT_FALSE(rig.chip->lit());
  rig.bridge.setDragOverTrash(true);
  EXPECT_TRUE(rig.chip->lit());
  EXPECT_TRUE(rig.chip->targeted());
  rig.bridge.setTrashedBytes(2'500'000'000);
  EXPECT_TRUE(testing::pumpUntil([&] { return rig.chip->watcher().isEmpty() == false; }));
  rig.chip->resize(rig.chip->sizeHint());
  testing::pumpFor(800);  // let the fade and the growth finish before the picture
  if (const char* dir = std::getenv("TW_CHROME_PNG_DIR")) rig.chip->grab().save(QString(dir) + "/trash-full-targeted.png");
  rig.bridge.setDragOverTrash(false);
  EXPECT_FALSE(rig.chip->targeted());
}

TEST(VizTrashChip, ALedgerRowDropIsTakenOnceAndAnnouncesTheGesture) {
  testing::ensureQtApp();
  ChipRig rig;
  int announced = 0;
  const QMetaObject::Connection heard = QObject::connect(
      &VizDeleteGestureNotifier::shared(), &VizDeleteGestureNotifier::deleteGestureUsed, [&] { ++announced; });

  // A drop that is not a ledger row deletes nothing.
  EXPECT_FALSE(rig.chip->acceptLedgerDrop());
  EXPECT_EQ(announced, 0);

  // A row: taken and cleared; with no stage left it still announces.
  const VizNodePtr node = VizNode::make(VizNode::Fields{});
  rig.bridge.draggedLedgerNode = node;
  EXPECT_TRUE(rig.chip->acceptLedgerDrop());
  EXPECT_TRUE(rig.bridge.draggedLedgerNode.expired());
  EXPECT_EQ(announced, 1);
  EXPECT_FALSE(rig.chip->acceptLedgerDrop()) << "the row is consumed once";
  QObject::disconnect(heard);
}

TEST(VizTrashChip, BottomRowHoldsTheSwitchAndTheChip) {
  testing::ensureQtApp();
  VizStageBridge bridge;
  QWidget screen;
  std::unique_ptr<QWidget> row(vizTrashChipRow(bridge, &screen));
  EXPECT_NE(row->findChild<VizTrashChip*>(), nullptr);
  row->resize(420, row->sizeHint().height());
  if (const char* dir = std::getenv("TW_CHROME_PNG_DIR")) row->grab().save(QString(dir) + "/bottom-row.png");
}

}  // namespace
}  // namespace tw
