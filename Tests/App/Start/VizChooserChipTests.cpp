/*
 * Drives one volume chip with pointer, keyboard and context-menu events and checks its painted
 * pixels, its menu and what it asks of the desktop. ChipRig pairs the chip with a flow model,
 * counts the callbacks the chip makes and keeps the menus it would pop up; the chip's clock is a
 * number the tests move by hand. Scans are begun directly on the model, and the chip has to notice
 * them from there. The desktop test replaces process-wide hooks and the clipboard text, and resets
 * the hooks as its last step.
 */
#include "App/Start/VizChooserChip.hpp"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "App/Platform/DesktopOpen.hpp"
#include "App/Platform/FinderGetInfo.hpp"
#include "App/Platform/InfoWindows.hpp"
#include "App/Platform/ItemInfoDialog.hpp"
#include "App/Start/StartRig.hpp"
#include "App/Support/DiagnosticsCapture.hpp"
#include "App/Tree/VizPalette.hpp"
#include "App/Widgets/PixelProbe.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"

namespace tw {
namespace {

using testing::describe;
using testing::grabOnBlack;
using testing::near;
using testing::over;

using testing::white;
// The first test below ties these literals to VizAccent::ink, so a change of the palette has to be
// repeated here.
QColor ring(double a) { return QColor::fromRgbF(0.62f, 0.8f, 1.0f, static_cast<float>(a)); }

// One chip for the volume "/media/usb", on a clock the test moves.
struct ChipRig {
  // Each flag leaves one property unset, because the chip builds its menu from the properties it
  // was given. The callbacks capture this, so a rig must not be copied or moved once it is built.
  explicit ChipRig(bool withResults = false, bool withAdmin = true, bool withURL = true) {
    VizChooserChip::Properties p;
    p.systemIcon = "externaldrive";
    p.title = "USB Stick";
    p.detail = "USB drive · 12.4/64.0 GB available";
    p.owns = [](const std::string& path) { return path == "/media/usb"; };
    if (withURL) p.menuURL = QUrl::fromLocalFile("/media/usb");
    if (withResults) p.results = [this] { ++maps; };
    p.scanTitle = "Scan";
    p.scanAsAdminTitle = "Scan as Administrator";
    if (withAdmin) p.scanAsAdmin = [this] { ++adminScans; };
    p.action = [this] { ++scans; };
    chip = std::make_unique<VizChooserChip>(*flow.model, std::move(p), nullptr, [this] { return now; });
    chip->resize(chip->sizeHint());
    // Taking the menu here keeps a popup from opening during the test and lets the openings be
    // counted; the position is ignored.
    chip->setMenuPresenter([this](std::unique_ptr<QMenu> menu, QPoint) {
      ++menus;
      lastMenu = std::move(menu);
    });
  }
  // A point on the body of the chip, clear of the chevron, so that a click here scans instead of
  // opening the menu.
  QPointF titlePoint() const { return QPointF(40, chip->height() / 2.0); }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& item : chip->menuItems()) out.push_back(item.isDivider() ? "--" : item.title.toStdString());
    return out;
  }

  testing::FlowRig flow;
  // The chip reads its time from here, so a hover fade stands still until a test adds to this
  // value.
  double now = 10;
  int scans = 0, adminScans = 0, maps = 0, menus = 0;
  std::unique_ptr<QMenu> lastMenu;
  // Declared last and so destroyed first, before the model it was built on and the counters its
  // callbacks write to.
  std::unique_ptr<VizChooserChip> chip;
};

TEST(VizChooserChip, RingAndAccentAreThePalettes) {
  EXPECT_EQ(QColor::fromRgbF(VizAccent::ink.r, VizAccent::ink.g, VizAccent::ink.b), ring(1));
  // The widgets' accent repeats the palette's blue, which it cannot include.
  EXPECT_EQ(vizAccentBlue(), QColor::fromRgbF(VizAccent::blue.r, VizAccent::blue.g, VizAccent::blue.b));
}

TEST(VizChooserChip, LooksAtRestHoveringAndDuringScans) {
  const double dim = VizChooserChip::kDimmed;
  struct Case {
    const char* name;
    const char* scanning;  // path of the running scan, or null
    bool hovering;
    QColor fill;
    QColor border;  // over the fill
  };
  const QColor restFill = over(Qt::black, white(0.05));
  // A dimmed chip is one picture at 0.42: fill and border composed first.
  const double composed = 1 - (1 - 0.05) * (1 - 0.09);
  // Here composed is 1 - 0.95 * 0.91 = 0.1355, so at 0.42 the dimmed border is white at about
  // 0.057 and the dimmed fill white at 0.021. Fading fill and border separately would give a
  // slightly brighter border, about 0.058. While a scan runs, the hovered rows expect the same
  // colours as the unhovered ones.
  const Case cases[] = {
      {"rest", nullptr, false, restFill, over(restFill, white(0.09))},
      {"hover", nullptr, true, over(Qt::black, white(0.1)), over(over(Qt::black, white(0.1)), ring(0.3))},
      {"own scan", "/media/usb", false, restFill, over(restFill, ring(0.55))},
      {"own scan, hovered", "/media/usb", true, restFill, over(restFill, ring(0.55))},
      {"other scan", "/", false, over(Qt::black, white(0.05 * dim)), over(Qt::black, white(composed * dim))},
      {"other scan, hovered", "/", true, over(Qt::black, white(0.05 * dim)), over(Qt::black, white(composed * dim))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChipRig rig;
    if (c.scanning) rig.flow.scan(c.scanning);
    if (c.hovering) testing::enter(*rig.chip, rig.titlePoint());
    // Longer than the hover fade, which is complete by 0.12, so the picture shows the final
    // colours and not a step on the way.
    rig.now += 0.2;
    const QImage image = grabOnBlack(*rig.chip);
    EXPECT_TRUE(near(testing::capsuleFill(image), c.fill)) << describe(testing::capsuleFill(image)) << " vs " << describe(c.fill);
    EXPECT_TRUE(near(testing::capsuleBorder(image), c.border))
        << describe(testing::capsuleBorder(image)) << " vs " << describe(c.border);
    // The null test has to come first, since a std::string cannot be built from a null pointer.
    // Only a scan of the chip's own path counts as owned; the scan of "/" does not.
    EXPECT_EQ(rig.chip->owned(), c.scanning && std::string(c.scanning) == "/media/usb");
  }
}

TEST(VizChooserChip, TitleAndChevronBrightenOnlyWhenHoveredWithoutAScan) {
  ChipRig rig;
  const QRect title(30, 0, rig.chip->width() - 60, rig.chip->height());
  const QRect chevron = rig.chip->chevronRect().toAlignedRect();
  const QImage rest = grabOnBlack(*rig.chip);
  testing::enter(*rig.chip, rig.titlePoint());
  rig.now += 0.2;
  const QImage hover = grabOnBlack(*rig.chip);
  // The margins demand a plain change in brightness, while the checks further down allow a
  // difference of 2 for what should look the same.
  EXPECT_GT(testing::brightest(hover, title), testing::brightest(rest, title) + 10);
  EXPECT_GT(testing::brightest(hover, chevron), testing::brightest(rest, chevron) + 40);

  // The pointer is still over the chip, so this shows that a running scan overrides the hover and
  // takes title and chevron back to their resting brightness.
  rig.flow.scan("/media/usb");
  const QImage owned = grabOnBlack(*rig.chip);
  EXPECT_LE(testing::brightest(owned, title), testing::brightest(rest, title) + 2);
  EXPECT_LE(testing::brightest(owned, chevron), testing::brightest(rest, chevron) + 2);
}

TEST(VizChooserChip, HoverFadesOverATenthAndAHalf) {
  ChipRig rig;
  testing::enter(*rig.chip, rig.titlePoint());
  // After 0.06 the fade is past its middle but still running; after 0.12 in total it has to be
  // exactly complete.
  rig.now += 0.06;
  EXPECT_GT(rig.chip->hoverLevel(), 0.5);
  EXPECT_LT(rig.chip->hoverLevel(), 1);
  rig.now += 0.06;
  EXPECT_DOUBLE_EQ(rig.chip->hoverLevel(), 1);

  ChipRig reduced;
  // With reduced motion the level is full at the moment of entering, without a step of the clock.
  reduced.chip->setReduceMotion([] { return true; });
  testing::enter(*reduced.chip, reduced.titlePoint());
  EXPECT_DOUBLE_EQ(reduced.chip->hoverLevel(), 1);
}

TEST(VizChooserChip, ClicksScanAndTheChevronOpensTheMenuUnlessAScanRuns) {
  ChipRig rig;
  const QPointF chevron = rig.chip->chevronRect().center();
  testing::clickAt(*rig.chip, rig.titlePoint());
  EXPECT_EQ(rig.scans, 1);
  testing::clickAt(*rig.chip, chevron);
  EXPECT_EQ(rig.scans, 1) << "the chevron does not scan";
  EXPECT_EQ(rig.menus, 1);

  // The chip's own scan and a scan of another path must both block it. Cancelling at the end of
  // each round lets the next path start without a scan left over.
  for (const char* path : {"/media/usb", "/"}) {
    SCOPED_TRACE(path);
    rig.flow.scan(path);
    testing::clickAt(*rig.chip, rig.titlePoint());
    testing::clickAt(*rig.chip, chevron);
    QContextMenuEvent context(QContextMenuEvent::Mouse, rig.titlePoint().toPoint(),
                              rig.chip->mapToGlobal(rig.titlePoint().toPoint()));
    QApplication::sendEvent(rig.chip.get(), &context);
    EXPECT_EQ(rig.scans, 1);
    EXPECT_EQ(rig.menus, 1) << "no menu and no context menu during a scan";
    rig.flow.model->cancelScan();
  }

  // The same event as inside the loop now opens the menu, which shows that it was the scan that
  // held it back and not the way the event was built.
  QContextMenuEvent context(QContextMenuEvent::Mouse, rig.titlePoint().toPoint(),
                              rig.chip->mapToGlobal(rig.titlePoint().toPoint()));
  QApplication::sendEvent(rig.chip.get(), &context);
  EXPECT_EQ(rig.menus, 2);
}

// From the keyboard as with the pointer: Tab reaches the chip (a click
// does not focus it), Space scans and the menu key opens its menu, none
// of them during a scan. Return stays the window's default button's, and
// the focus a window hands its first chip as it opens takes no key.
TEST(VizChooserChip, TheKeyboardReachesScansAndOpensTheMenuUnlessAScanRuns) {
  ChipRig rig;
  EXPECT_EQ(rig.chip->focusPolicy(), Qt::TabFocus);
  // The events go straight to the chip, so the test needs neither a shown window nor real keyboard
  // focus.
  const auto press = [&](int key) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(rig.chip.get(), &event);
  };
  const auto focus = [&](Qt::FocusReason reason) {
    QFocusEvent event(QEvent::FocusIn, reason);
    QApplication::sendEvent(rig.chip.get(), &event);
  };
  const auto menuKey = [&] {
    QContextMenuEvent context(QContextMenuEvent::Keyboard, QPoint(), rig.chip->mapToGlobal(QPoint()));
    QApplication::sendEvent(rig.chip.get(), &context);
  };
  // Qt passes this reason when a window becomes active, not when the user presses Tab; the chip
  // has to tell the two apart by it.
  focus(Qt::ActiveWindowFocusReason);
  press(Qt::Key_Space);
  EXPECT_EQ(rig.scans, 0) << "the window's first focus took a key";

  focus(Qt::TabFocusReason);
  // Of these four keys only Space may scan, so the count rises by one and not by four.
  for (const int key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_A}) press(key);
  EXPECT_EQ(rig.scans, 1);
  menuKey();
  EXPECT_EQ(rig.menus, 1);

  // The chip still has the focus it got by Tab, so only the scan can be holding the keys back.
  rig.flow.scan("/");
  press(Qt::Key_Space);
  menuKey();
  EXPECT_EQ(rig.scans, 1);
  EXPECT_EQ(rig.menus, 1);
  rig.flow.model->cancelScan();
}

TEST(VizChooserChip, MenuItemsFollowWhatTheChipWasGiven) {
  struct Case {
    bool results, admin, url;
    std::vector<std::string> titles;
  };
  // The divider belongs to the two desktop items: without a URL it disappears together with them,
  // so a short menu does not end in a separator. "Open Map" comes after the scan items and before
  // the divider.
  const Case cases[] = {
      {false, true, true, {"Scan", "Scan as Administrator", "--", "Show in File Manager", "Get Info"}},
      {true, true, true, {"Scan", "Scan as Administrator", "Open Map", "--", "Show in File Manager", "Get Info"}},
      {true, false, false, {"Scan", "Open Map"}},
      {false, false, false, {"Scan"}},
  };
  for (const Case& c : cases) {
    ChipRig rig(c.results, c.admin, c.url);
    EXPECT_EQ(rig.titles(), c.titles);
    const auto menu = rig.chip->makeMenu();
    // Asserted before the loop, which uses positions in the list of titles as indexes into the
    // actions.
    ASSERT_EQ(menu->actions().size(), static_cast<qsizetype>(c.titles.size()));
    for (size_t i = 0; i < c.titles.size(); ++i) {
      QAction* action = menu->actions()[static_cast<qsizetype>(i)];
      EXPECT_EQ(action->isSeparator(), c.titles[i] == "--");
      if (!action->isSeparator()) {
        EXPECT_EQ(action->text().toStdString(), c.titles[i]);
      }
    }
  }
}

TEST(VizChooserChip, MenuItemsRunTheirActions) {
  ChipRig rig(/*withResults=*/true);
  // With results and an administrator scan both given, positions 0, 1 and 2 are Scan, Scan as
  // Administrator and Open Map, so each trigger must reach a different counter.
  const auto menu = rig.chip->makeMenu();
  menu->actions()[0]->trigger();
  menu->actions()[1]->trigger();
  menu->actions()[2]->trigger();
  EXPECT_EQ(rig.scans, 1);
  EXPECT_EQ(rig.adminScans, 1);
  EXPECT_EQ(rig.maps, 1);
}

TEST(VizChooserChip, ShowInFileManagerAndGetInfoAskTheDesktopAboutTheVolume) {
  // No session bus: both requests fall back to the app's own, which the
  // test records.
  testing::ScratchDir scratch;
  testing::makeDirs(scratch / "volume");
  std::vector<std::string> opened;
  FinderGetInfo::Desktop desktop;
  // A connection looked up under a name that was never opened is simply disconnected, so the
  // outcome does not depend on a bus on the machine running the test.
  desktop.bus = QDBusConnection(QStringLiteral("tw-test-chip-never-connected"));
  desktop.openFolder = [&opened](const QUrl& folder) { opened.push_back(folder.toLocalFile().toStdString()); };
  FinderGetInfo::setDesktop(desktop);

  ChipRig rig;
  // The second chip reuses the rig's properties with the URL changed to a folder that exists. The
  // copied callbacks still point into the rig, which is declared earlier and so outlives this
  // chip.
  VizChooserChip::Properties p = rig.chip->properties();
  p.menuURL = QUrl::fromLocalFile(QString::fromStdString(scratch / "volume"));
  VizChooserChip chip(*rig.flow.model, p);
  // Kept until the end of the test, because the action for the file manager is triggered again in
  // the second half.
  const auto menu = chip.makeMenu();
  const QList<QAction*> actions = menu->actions();
  ASSERT_EQ(actions.back()->text(), "Get Info");
  QAction* showInFileManager = actions[actions.size() - 2];
  ASSERT_EQ(showInFileManager->text(), "Show in File Manager");
  showInFileManager->trigger();
  EXPECT_TRUE(testing::pumpUntil([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, std::vector<std::string>{scratch.path()}) << "the folder holding the volume, item selected";
  actions.back()->trigger();
  ASSERT_TRUE(testing::pumpUntil([&] { return !testing::infoDialogs().empty(); }));
  EXPECT_EQ(testing::infoDialogs().front()->value("path").toStdString(), scratch / "volume");
  for (ItemInfoDialog* dialog : testing::infoDialogs()) dialog->close();
  // Runs deletions that closing may have queued, so that the second half does not start with old
  // dialogs waiting to go.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // Nor a handler for folders: the user is told, and the folder's path is
  // on the clipboard.
  desktop.openFolder = nullptr;
  FinderGetInfo::setDesktop(desktop);
  std::vector<std::string> asked;
  // Recording the URL and returning false plays a desktop on which nothing opens folders.
  DesktopOpen::setOpener([&asked](const QUrl& url) {
    asked.push_back(url.toLocalFile().toStdString());
    return false;
  });
  // A known other text, so that the clipboard check at the end cannot pass on something left there
  // earlier.
  QApplication::clipboard()->setText(QStringLiteral("something else"));
  showInFileManager->trigger();
  QMessageBox* message = nullptr;
  EXPECT_TRUE(testing::pumpUntil(
      [&] {
        message = testing::shownWindow<QMessageBox>(DesktopOpen::kMessageName);
        return message != nullptr;
      }))
      << "nothing told the user";
  EXPECT_EQ(asked, std::vector<std::string>{scratch.path()});
  const QString folder = QString::fromStdString(scratch.path());
  // Guarded instead of asserted, so that a missing message still lets the test reach the lines
  // that reset the hooks.
  if (message) {
    EXPECT_EQ(message->text(), QStringLiteral("No file manager opened \u201C") +
                                   QString::fromStdString(std::filesystem::path(scratch.path()).filename().string()) +
                                   QStringLiteral("\u201D."));
    EXPECT_EQ(message->informativeText(), QStringLiteral("Its path is copied to the clipboard: ") + folder);
    EXPECT_FALSE(message->isModal()) << "the window stays usable";
    message->close();
  }
  EXPECT_EQ(QApplication::clipboard()->text(), folder);

  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The opener captures the local vector asked; left installed, it would write into a dead
  // variable in a later test.
  DesktopOpen::setOpener(nullptr);
  FinderGetInfo::resetDesktop();
}

TEST(VizChooserChip, TooltipAndAccessibleText) {
  ChipRig rig;
  EXPECT_EQ(rig.chip->toolTip().toStdString(), "USB drive · 12.4/64.0 GB available");
  EXPECT_EQ(rig.chip->accessibleName().toStdString(), "USB Stick, USB drive · 12.4/64.0 GB available");
}

}  // namespace
}  // namespace tw
