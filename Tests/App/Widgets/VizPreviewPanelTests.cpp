/*
 * Checks that the preview panel follows a bound path in both directions: a new path loads and
 * shows that file, and closing the panel by key clears the path. Content arrives through the event
 * loop some time after the path is set, so tests wait until the content names the expected file
 * before reading it. The last test also grabs the panel's pixels to see what was really drawn.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QWidget>

#include <memory>
#include <string>

#include "App/QtTestApp.hpp"
#include "App/Widgets/PreviewRig.hpp"
#include "App/Widgets/VizPreviewPanel.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "Support/FileText.hpp"
#include "Support/Scratch.hpp"

namespace tw {
namespace {

using Kind = VizPreviewContent::Kind;
using testing::pumpFor;
using testing::pumpUntil;

// The two files differ in text, so the content tells which one was read. The owner is never shown;
// the panel is a window of its own.
struct PanelRig {
  PanelRig() {
    testing::writeText(scratch / "a.txt", "alpha\n");
    testing::writeText(scratch / "b.txt", "beta\n");
    owner.resize(500, 400);
    panel = VizPreviewPanel::present(&owner, holder.binding());
  }
  // Compares the content's path because visibility alone is not enough: after a switch the panel
  // may still be showing the previous file.
  bool shows(const std::string& path) {
    return pumpUntil([&] { return panel->isVisible() && panel->content() && panel->content()->path == path; });
  }

  testing::ScratchDir scratch;
  testing::PathHolder holder;
  // Comes after `holder` so that it is destroyed first, while the path it is bound to still
  // exists.
  QWidget owner;
  VizPreviewPanel* panel;
};

class VizPreviewPanelTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ensureQtApp(); }
};

TEST_F(VizPreviewPanelTest, FollowsThePathAndClosingItClearsThePath) {
  PanelRig rig;
  EXPECT_FALSE(rig.panel->isVisible());
  EXPECT_TRUE(rig.panel->isWindow());
  EXPECT_EQ(rig.panel->windowType(), Qt::Tool);

  rig.holder.set(rig.scratch / "a.txt");
  ASSERT_TRUE(rig.shows(rig.scratch / "a.txt"));
  EXPECT_EQ(rig.panel->content()->kind, Kind::text);
  EXPECT_EQ(rig.panel->content()->text, "alpha\n");

  rig.holder.set(rig.scratch / "b.txt");
  ASSERT_TRUE(rig.shows(rig.scratch / "b.txt"));
  EXPECT_EQ(rig.panel->content()->text, "beta\n");

  rig.holder.set(std::nullopt);
  EXPECT_FALSE(rig.panel->isVisible());

  rig.holder.set(rig.scratch / "a.txt");
  ASSERT_TRUE(rig.shows(rig.scratch / "a.txt"));
  for (int key : {Qt::Key_Escape, Qt::Key_Space}) {
    // Needed for the second key, since Escape has cleared the path by then. The panel must be
    // visible straight away, without a wait.
    rig.holder.set(rig.scratch / "a.txt");
    ASSERT_TRUE(rig.panel->isVisible());
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(rig.panel, &press);
    EXPECT_FALSE(rig.panel->isVisible()) << key;
    EXPECT_EQ(rig.holder.path(), std::nullopt) << key;
  }
}

TEST_F(VizPreviewPanelTest, OnlyTheLatestPathsContentIsShown) {
  PanelRig rig;
  int arrivals = 0;
  QObject::connect(rig.panel, &VizPreviewPanel::contentChanged, [&] { ++arrivals; });
  // Both paths are set before the event loop runs, so the first is out of date before its content
  // can be shown.
  rig.holder.set(rig.scratch / "a.txt");
  rig.holder.set(rig.scratch / "b.txt");
  ASSERT_TRUE(rig.shows(rig.scratch / "b.txt"));
  // Leaves time for a late result to arrive; without it, a second contentChanged could come after
  // the count was checked.
  pumpFor(100);
  EXPECT_EQ(rig.panel->content()->path, rig.scratch / "b.txt");
  EXPECT_EQ(arrivals, 1) << "the read of a.txt arrived late and was dropped";
}

TEST_F(VizPreviewPanelTest, ShowsEachKindOnItsOwnPage) {
  PanelRig rig;
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(QString::fromStdString(rig.scratch / "red.png")));
  // The literal is split because E is a hex digit and would be read as part of \x7f. The length of
  // 7 is given because the text would otherwise end at the first zero byte: 7f, E, L, F, 0, 0, 1.
  testing::writeText(rig.scratch / "data.bin", std::string("\x7f" "ELF\0\0\1", 7));
  const struct {
    const char* name;
    Kind kind;
  } cases[] = {{"red.png", Kind::image}, {"a.txt", Kind::text}, {"data.bin", Kind::facts}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.holder.set(rig.scratch / c.name);
    ASSERT_TRUE(rig.shows(rig.scratch / c.name));
    EXPECT_EQ(rig.panel->content()->kind, c.kind);
    // The picture is drawn: the panel's middle is red for the image only.
    const QImage shot = rig.panel->grab().toImage();
    const QColor middle = shot.pixelColor(shot.width() / 2, shot.height() / 2);
    // Compares two truth values, so it fails both when the image is not drawn and when another
    // kind leaves red in the middle.
    EXPECT_EQ(middle == QColor(Qt::red), c.kind == Kind::image) << middle.name().toStdString();
  }
}

}  // namespace
}  // namespace tw
