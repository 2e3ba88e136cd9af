#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Flow/FlowRig.hpp"
#include "App/Flow/VizCardPlacement.hpp"
#include "App/Flow/VizExpansionShell.hpp"
#include "App/Flow/VizFlowModel.hpp"
#include "App/Flow/VizFlowView.hpp"
#include "App/Flow/VizMenuState.hpp"
#include "App/Flow/VizMetalUnsupportedView.hpp"
#include "App/Flow/VizWindowTransition.hpp"
#include "App/QtTestApp.hpp"
#include "App/Stage/Services/VizDebug.hpp"
#include "App/Stage/Services/VizDebugConsole.hpp"
#include "App/Stage/VizUndoCenter.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "Platform/Preferences.hpp"
#include "Support/Scratch.hpp"

namespace tw {
namespace {

using testing::pumpUntil;
using testing::ScratchDir;

// A placeholder screen that says what it stands for.
class MarkerScreen final : public QWidget {
 public:
  MarkerScreen(const QString& name, QWidget* parent) : QWidget(parent) { setObjectName(name); }
  QSize sizeHint() const override { return {480, 360}; }
};

// A flow view over a scratch folder with screens that only name
// themselves, its own undo centre and console model, and the launch
// arguments the test gives.
struct FlowViewRig {
  explicit FlowViewRig(QStringList arguments = {QStringLiteral("Quillmoor")}, bool gpu = true) {
    testing::makeDirs(scratch / "photos/2024");
    testing::writeFile(scratch / "photos/2024/a.jpg", 2000);
    VizWindowTransition::setReduceMotion(true);
    VizFlowView::Screens screens;
    screens.chooser = [this](VizFlowModel&, QWidget* parent) {
      ++choosersMade;
      return new MarkerScreen(QStringLiteral("chooser"), parent);
    };
    screens.map = [this](const VizNodePtr& root, VizFlowModel&, QWidget* parent) {
      ++mapsMade;
      return new MarkerScreen(QStringLiteral("map:") + QString::fromStdString(root->path), parent);
    };
    screens.brokerDialogHost = [this](VizFlowView&, VizFlowModel&) { ++brokerHosts; };
    screens.prepareMap = [this] { ++mapsPrepared; };
    VizFlowView::Options options;
    options.environment = testing::scratchFlowEnvironment(scratch);
    options.gpuUsable = [gpu] { return gpu; };
    options.arguments = std::move(arguments);
    view = std::make_unique<VizFlowView>(undo, debug, std::move(screens), std::move(options));
    QObject::connect(&view->model(), &VizFlowModel::phaseChanged, [this] {
      if (const VizScanSessionPtr* session = view->model().phase().session()) scans.push_back(*session);
    });
  }
  ~FlowViewRig() {
    if (view->model().session()) view->model().cancelScan();
    view.reset();
    VizWindowTransition::setReduceMotion(false);
  }

  bool show() { return testing::showExposed(*view); }
  QString screenName() const { return view->screen() ? view->screen()->objectName() : QString(); }
  VizFlowModel& model() { return view->model(); }

  QApplication& app = testing::ensureQtApp();
  ScratchDir scratch;
  VizUndoCenter undo;
  VizDebug debug{std::make_shared<platform::Preferences>("")};
  int choosersMade = 0;
  int mapsMade = 0;
  int brokerHosts = 0;
  int mapsPrepared = 0;
  std::unique_ptr<VizFlowView> view;
  std::vector<VizScanSessionPtr> scans;  // every session the view was shown scanning
};

TEST(VizFlowView, ShowsTheScreenOfEachPhase) {
  FlowViewRig rig;
  EXPECT_EQ(rig.brokerHosts, 1);
  ASSERT_TRUE(rig.show());
  EXPECT_EQ(rig.screenName(), "chooser");
  QWidget* chooser = rig.view->screen();
  ASSERT_NE(rig.view->cardPlacement(), nullptr);
  EXPECT_EQ(rig.view->cardPlacement()->parent(), chooser);

  // The same chooser shows the scan; a cancelled scan places it afresh.
  rig.model().begin(testing::idleSession(rig.scratch / "photos"));
  EXPECT_EQ(rig.view->screen(), chooser);
  const QPointer<VizCardPlacement> scanning = rig.view->cardPlacement();
  rig.model().cancelScan();
  EXPECT_EQ(rig.view->screen(), chooser);
  EXPECT_TRUE(scanning.isNull());
  ASSERT_NE(rig.view->cardPlacement(), nullptr);
  EXPECT_EQ(rig.choosersMade, 1);

  // The window grows through the black shell, then shows the map.
  const VizNodePtr first = VizNode::make({.name = "photos", .path = "/first"});
  rig.model().flipToViz(first, nullptr);
  ASSERT_EQ(rig.model().phase().kind(), VizPhase::Kind::expanding);
  EXPECT_NE(qobject_cast<VizExpansionShell*>(rig.view->screen()), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return rig.model().phase().kind() == VizPhase::Kind::viz; }));
  EXPECT_EQ(rig.screenName(), "map:/first");
  EXPECT_EQ(rig.view->screen()->minimumSize(), QSize(1100, 700));
  const QPointer<QWidget> firstMap = rig.view->screen();

  // A new tree gets a new map screen, even straight from a map.
  const VizNodePtr second = VizNode::make({.name = "other", .path = "/second"});
  ASSERT_TRUE(testing::showMap(rig.model(), second));
  EXPECT_EQ(rig.screenName(), "map:/second");
  EXPECT_TRUE(pumpUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return firstMap.isNull();
  })) << "the old map screen goes";
  EXPECT_EQ(rig.mapsMade, 2);

  // Back to choosing: a new chooser.
  rig.model().scanAnother();
  EXPECT_EQ(rig.screenName(), "chooser");
  EXPECT_EQ(rig.choosersMade, 2);
  EXPECT_EQ(rig.brokerHosts, 1);
}

// The start screen keeps its own size (as the real one does); in a window
// the user made larger than the card it stays in the middle.
TEST(VizFlowView, TheCardStaysInTheMiddleOfAWindowLargerThanIt) {
  FlowViewRig rig;
  ASSERT_TRUE(rig.show());
  QWidget* chooser = rig.view->screen();
  chooser->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  const QSize large(1400, 900);
  // The card's own placement sizes the window to it during its first
  // second; the user's size holds after that.
  EXPECT_TRUE(pumpUntil([&] {
    if (rig.view->size() != large) rig.view->resize(large);
    return rig.view->size() == large && chooser->width() == chooser->sizeHint().width() &&
           (chooser->geometry().center() - rig.view->rect().center()).manhattanLength() <= 2;
  })) << "the card lies at " << chooser->x() << "," << chooser->y() << " " << chooser->width() << "x"
      << chooser->height() << " in " << rig.view->width() << "x" << rig.view->height();
}

TEST(VizFlowView, WithoutAUsableGpuOnlyTheNoticeShowsAndScansStillRun) {
  ScratchDir launch;
  testing::makeDirs(launch / "photos");
  testing::writeFile(launch / "photos/a.jpg", 100);
  const QString photos = QString::fromStdString(launch / "photos");
  FlowViewRig rig({QStringLiteral("Quillmoor"), QStringLiteral("--viz-scan"), photos}, /*gpu=*/false);
  ASSERT_TRUE(rig.show());
  ASSERT_NE(qobject_cast<VizMetalUnsupportedView*>(rig.view->screen()), nullptr);
  QWidget* notice = rig.view->screen();
  const QList<QLabel*> labels = notice->findChildren<QLabel*>();
  QStringList texts;
  for (const QLabel* label : labels) texts << label->text();
  EXPECT_TRUE(texts.contains(QString::fromUtf8("This computer can't run Quillmoor's visualizations")));
  EXPECT_TRUE(texts.contains(QString::fromUtf8(
      "A GPU supporting Metal 2 (Mac2 family) and the app's shader library are required. Without them the map, "
      "and the cleanup plan drawn on it, can't be shown.")));

  ASSERT_TRUE(pumpUntil([&] { return rig.model().phase().kind() == VizPhase::Kind::viz; }));
  ASSERT_FALSE(rig.model().completed().empty());
  EXPECT_EQ(rig.model().completed().back().path, photos.toStdString());
  EXPECT_EQ(rig.view->screen(), notice) << "the notice stays whatever the phase";
  EXPECT_EQ(rig.choosersMade + rig.mapsMade, 0);
  EXPECT_EQ(rig.mapsPrepared, 0) << "no stage can draw here";
}

TEST(VizFlowView, TheMapGetsReadyWhileAScanIsShownAndWhileTheWindowGrows) {
  FlowViewRig rig;
  ASSERT_TRUE(rig.show());
  EXPECT_EQ(rig.mapsPrepared, 0) << "choosing alone prepares nothing";

  rig.model().begin(testing::idleSession(rig.scratch / "photos"));
  EXPECT_EQ(rig.mapsPrepared, 1);
  rig.model().cancelScan();
  EXPECT_EQ(rig.mapsPrepared, 1);

  // A map opened without a shown scan (a prescanned one) still gets the
  // window's growth to get ready in, before its screen is made.
  rig.model().flipToViz(VizNode::make({.name = "photos", .path = "/first"}), nullptr);
  ASSERT_EQ(rig.model().phase().kind(), VizPhase::Kind::expanding);
  EXPECT_EQ(rig.mapsPrepared, 2);
  EXPECT_EQ(rig.mapsMade, 0);
  ASSERT_TRUE(pumpUntil([&] { return rig.model().phase().kind() == VizPhase::Kind::viz; }));
  EXPECT_EQ(rig.mapsPrepared, 2);
}

TEST(VizFlowView, TheLaunchArgumentScansItsFolderOnceTheViewAppears) {
  EXPECT_EQ(VizFlowView::vizScanPath({"app", "--viz-scan", "/a", "--viz-scan", "/b"}), "/a");
  EXPECT_EQ(VizFlowView::vizScanPath({"app", "--viz-scan"}), std::nullopt);
  EXPECT_EQ(VizFlowView::vizScanPath({"app", "/a"}), std::nullopt);
  // A relative folder is taken from the working folder, as `make app DIR=`
  // takes it: the map's root is absolute, as the deletion gate needs it.
  EXPECT_EQ(VizFlowView::vizScanPath({"app", "--viz-scan", "rel/dir/"}, "/home/u"), "/home/u/rel/dir");
  EXPECT_EQ(VizFlowView::vizScanPath({"app", "--viz-scan", "./Sw/../Sw"}, "/home/u"), "/home/u/Sw");
  EXPECT_EQ(VizFlowView::vizScanPath({"app", "--viz-scan", "/abs/dir/"}, "/home/u"), "/abs/dir/");

  struct Case {
    const char* name;
    QStringList tail;     // after the program; "{p}" is the scratch photos folder
    bool busyFirst;       // the model scans something else before the view appears
    std::string scanned;  // "" for no scan started by the argument
    std::string named;
    bool fromItsFolder = false;  // the app starts in the folder holding "photos"
  };
  const Case cases[] = {
      {"a folder", {"--viz-scan", "{p}"}, false, "{p}", "photos"},
      {"a trailing slash is kept, the name is the last component",
       {"-x", "--viz-scan", "{p}/"},
       false,
       "{p}/",
       "photos"},
      {"only the first counts", {"--viz-scan", "{p}/2024", "--viz-scan", "{p}"}, false, "{p}/2024", "2024"},
      {"a folder of the working folder", {"--viz-scan", "photos"}, false, "{p}", "photos", true},
      {"the last argument is ignored", {"{p}", "--viz-scan"}, false, "", ""},
      {"no argument", {}, false, "", ""},
      {"not while a scan runs", {"--viz-scan", "{p}"}, true, "", ""},
  };
  for (const Case& c : cases) {
    ScratchDir names;
    const QString photos = QString::fromStdString(names.path()) + QStringLiteral("/photos");
    QStringList arguments{QStringLiteral("Quillmoor")};
    for (QString argument : c.tail) arguments << argument.replace(QStringLiteral("{p}"), photos);
    FlowViewRig rig(arguments);
    testing::makeDirs(photos.toStdString() + "/2024");
    if (c.busyFirst) rig.model().begin(testing::idleSession("/elsewhere"));
    const size_t scansBefore = rig.scans.size();
    const std::filesystem::path started = std::filesystem::current_path();
    if (c.fromItsFolder) std::filesystem::current_path(names.path());
    const bool shown = rig.show();
    std::string expected = c.scanned;
    if (const size_t at = expected.find("{p}"); at != std::string::npos) {
      expected.replace(at, 3, photos.toStdString());
    }
    // The start-up task runs after the view appears, in the working folder
    // the app started in.
    bool scanned = false;
    if (expected.empty()) {
      testing::pumpFor(20);
    } else {
      scanned = testing::pumpUntil([&] { return rig.scans.size() > scansBefore; });
    }
    std::filesystem::current_path(started);
    ASSERT_TRUE(shown) << c.name;
    if (expected.empty()) {
      EXPECT_EQ(rig.scans.size(), scansBefore) << c.name;
      continue;
    }
    ASSERT_TRUE(scanned) << c.name;
    ASSERT_EQ(rig.scans.size(), scansBefore + 1) << c.name;
    const VizScanSessionPtr& session = rig.scans.back();
    EXPECT_EQ(session->path, expected) << c.name;
    EXPECT_EQ(session->displayName, c.named) << c.name;
    EXPECT_EQ(session->usedBytes, std::nullopt) << c.name;
    EXPECT_FALSE(session->silent) << c.name;
    EXPECT_NE(session->engine, nullptr) << c.name << ": a walk in this process";
  }
}

TEST(VizFlowView, AFailedUndoIsShownUntilTheAlertIsDismissed) {
  FlowViewRig rig;
  rig.undo.setFailureNote("1 item couldn't be put back: a.bin");
  EXPECT_EQ(rig.view->undoAlert(), nullptr) << "it waits for the window";
  ASSERT_TRUE(rig.show());
  QMessageBox* alert = rig.view->undoAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), "Couldn't undo everything");
  EXPECT_EQ(alert->informativeText(), "1 item couldn't be put back: a.bin");
  ASSERT_TRUE(pumpUntil([&] { return alert->isVisible(); }));

  // A newer note updates the shown alert; "OK" clears the note.
  rig.undo.setFailureNote("2 items couldn't be put back");
  EXPECT_EQ(rig.view->undoAlert(), alert);
  EXPECT_EQ(alert->informativeText(), "2 items couldn't be put back");
  ASSERT_NE(alert->button(QMessageBox::Ok), nullptr);
  EXPECT_EQ(alert->button(QMessageBox::Ok)->text().remove(QLatin1Char('&')), "OK");
  alert->button(QMessageBox::Ok)->click();
  EXPECT_EQ(rig.undo.failureNote(), std::nullopt);
  EXPECT_EQ(rig.view->undoAlert(), nullptr);

  // A note that says what else failed titles the alert with it.
  rig.undo.setFailureNote("1 item couldn't be moved to the Trash.", "Couldn't move everything to the Trash");
  ASSERT_NE(rig.view->undoAlert(), nullptr);
  EXPECT_EQ(rig.view->undoAlert()->text(), "Couldn't move everything to the Trash");
  EXPECT_EQ(rig.view->undoAlert()->windowTitle(), "Couldn't move everything to the Trash");
  rig.view->undoAlert()->button(QMessageBox::Ok)->click();

  // Any other dismissal clears it too.
  rig.undo.setFailureNote("again");
  ASSERT_NE(rig.view->undoAlert(), nullptr);
  EXPECT_EQ(rig.view->undoAlert()->text(), "Couldn't undo everything");
  rig.view->undoAlert()->reject();
  EXPECT_EQ(rig.undo.failureNote(), std::nullopt);

  // A note cleared elsewhere closes the alert.
  rig.undo.setFailureNote("once more");
  QPointer<QMessageBox> shown = rig.view->undoAlert();
  rig.undo.setFailureNote(std::nullopt);
  EXPECT_EQ(rig.view->undoAlert(), nullptr);
  EXPECT_TRUE(shown.isNull() || !shown->isVisible());
}

TEST(VizFlowView, TheConsoleFloatsAboveEveryScreenAndTheMenusFollowTheView) {
  FlowViewRig rig;
  ASSERT_TRUE(rig.show());
  EXPECT_EQ(VizMenuState::shared().flow().screen, VizMenuState::Screen::chooser);
  EXPECT_TRUE(rig.debug.hotkeyInstalled());

  rig.debug.setOpen(true);
  VizDebugConsoleView* panel = rig.view->findChild<VizDebugConsoleView*>();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->pos(), QPoint(16, 16));
  rig.model().begin(testing::idleSession(rig.scratch / "photos"));
  EXPECT_EQ(VizMenuState::shared().flow().screen, VizMenuState::Screen::scanning);
  ASSERT_TRUE(testing::showMap(rig.model(), VizNode::make({.name = "m", .path = "/m"})));
  EXPECT_EQ(VizMenuState::shared().flow(), (VizMenuState::Flow{VizMenuState::Screen::viz, true}));
  // The last child is drawn on top.
  QWidget* topmost = nullptr;
  for (QObject* child : rig.view->children()) {
    if (auto* widget = qobject_cast<QWidget*>(child); widget && widget->isVisible()) topmost = widget;
  }
  EXPECT_EQ(topmost, panel);
  rig.debug.setOpen(false);

  rig.view->hide();
  EXPECT_EQ(VizMenuState::shared().flow(), (VizMenuState::Flow{VizMenuState::Screen::chooser, false}));
}

}  // namespace
}  // namespace tw
