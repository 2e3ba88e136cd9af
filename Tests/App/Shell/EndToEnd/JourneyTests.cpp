// The whole journey of a person through the app, in one test: launch, scan
// a folder, look around the map, run the three kinds of plan, clean with
// one item unticked and one excluded, undo, quit and launch again.
//
// It runs what the program runs (QuillmoorLaunch) in a child process of its
// own, with HOME, the XDG folders, the Trash and a throw-away keyring in
// scratch (runWithPrivateKeyringOnDisplay), on the display the tests share,
// against a loopback stand-in of a model endpoint. Every step acts through
// mouse and key events on the real widgets, grabs the window into the
// output folder ($TW_E2E_OUT, else "journey-shots" in the working folder)
// and names itself in every failure.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QtTest/QTest>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "App/Analysis/AIAnalysisPreflightView.hpp"
#include "App/Analysis/VizAIAnalyzeButton.hpp"
#include "App/Analysis/VizDuplicateChoicePanel.hpp"
#include "App/Flow/VizFlowModel.hpp"
#include "App/Flow/VizFlowView.hpp"
#include "App/Map/Chrome/VizBreadcrumbButtons.hpp"
#include "App/Map/Chrome/VizBreadcrumbTrail.hpp"
#include "App/Map/Ledger/VizLedgerOutline.hpp"
#include "App/Map/Ledger/VizLedgerStageActions.hpp"
#include "App/Map/Ledger/VizLedgerView.hpp"
#include "App/Map/VizSceneScreen.hpp"
#include "App/Map/Chrome/VizSceneSwitcher.hpp"
#include "App/QtTestApp.hpp"
#include "App/Results/VizCollectorLayer.hpp"
#include "App/Results/VizCollectorStrip.hpp"
#include "App/Results/VizPlanCheckbox.hpp"
#include "App/Results/VizResultGroupRow.hpp"
#include "App/Results/VizResultItemRow.hpp"
#include "App/Results/VizResultsPanel.hpp"
#include "App/Results/VizResultsPanelParts.hpp"
#include "App/Results/VizResultsSession.hpp"
#include "App/Shell/QuillmoorLaunch.hpp"
#include "App/Stage/VizSceneRenderer.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Stage/VizStageView.hpp"
#include "App/Start/VizChooserHero.hpp"
#include "App/Start/VizChooserView.hpp"
#include "App/Start/VizScanReadout.hpp"
#include "App/Widgets/VizHeroPrimaryButton.hpp"
#include "Platform/Preferences.hpp"
#include "Support/FileText.hpp"
#include "Support/KeyringSession.hpp"
#include "Support/Scratch.hpp"
#include "Support/WaitLimit.hpp"
#include "TarnwickCore/Accounts/KeychainStore.hpp"
#include "TarnwickCore/Accounts/ProviderSettings.hpp"
#include "TarnwickCore/Providers/StandInServer.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Generous bounds for what the event loop brings: a scan, a run, a clean.
constexpr int kSoon = tw::testing::kWaitLimitMs;
constexpr int kCountdownAndClean = 40'000;

void writeBytes(const std::string& path, const std::string& bytes) {
  testing::makeDirs(fs::path(path).parent_path().string());
  testing::writeText(path, bytes);
}

// Bytes that differ from file to file, so a file put back in the wrong
// place, or cut short, is seen.
std::string contentOf(const std::string& seed, size_t bytes) {
  std::string out;
  out.reserve(bytes);
  uint32_t state = 2166136261u;
  for (char c : seed) state = (state ^ static_cast<unsigned char>(c)) * 16777619u;
  while (out.size() < bytes) {
    state = state * 1103515245u + 12345u;
    out.push_back(static_cast<char>('a' + (state >> 16) % 26));
  }
  return out;
}

// Every regular file under `root` by path, with its bytes.
std::map<std::string, std::string> filesUnder(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    if (it->is_regular_file()) files[it->path().string()] = testing::readText(it->path().string());
  }
  return files;
}

// The home-like tree the journey maps: junk the rules know, sets of
// duplicates above the finder's 1 MiB floor, a few hundred ordinary files,
// old installers for the model to propose, and a folder no one may read.
struct HomeTree {
  std::string root;
  std::string cacheKept, cacheUnticked, cacheExcluded;
  std::vector<std::string> installers;
  std::string locked;

  explicit HomeTree(std::string at) : root(std::move(at)) {
    const std::string caches = root + "/Library/Caches/";
    cacheKept = caches + "com.example.alpha";
    cacheUnticked = caches + "com.example.beta";
    cacheExcluded = caches + "com.example.gamma";
    for (const std::string& app : {cacheKept, cacheUnticked, cacheExcluded}) {
      for (int i = 0; i < 6; ++i) writeBytes(app + "/blob" + std::to_string(i), contentOf(app + std::to_string(i), 40'000));
    }
    for (int i = 0; i < 12; ++i) {
      writeBytes(root + "/.cache/pip/http/" + std::to_string(i), contentOf("pip" + std::to_string(i), 30'000));
    }
    for (int i = 0; i < 20; ++i) {
      writeBytes(root + "/code/web/node_modules/pkg" + std::to_string(i) + "/index.js",
                 contentOf("npm" + std::to_string(i), 5'000));
    }
    // Two duplicate sets.
    const std::string photo = contentOf("photo", 1'500'000);
    for (const char* at : {"/Pictures/trip/IMG_0001.jpg", "/Desktop/IMG_0001 copy.jpg", "/Backup/IMG_0001.jpg"}) {
      writeBytes(root + at, photo);
    }
    const std::string video = contentOf("video", 2'200'000);
    for (const char* at : {"/Movies/clip.mov", "/Downloads/clip.mov"}) writeBytes(root + at, video);
    for (int i = 0; i < 3; ++i) {
      installers.push_back(root + "/Downloads/Setup-" + std::to_string(i) + ".dmg");
      writeBytes(installers.back(), contentOf("dmg" + std::to_string(i), 300'000));
    }
    for (int folder = 0; folder < 12; ++folder) {
      for (int i = 0; i < 25; ++i) {
        const std::string name = root + "/Documents/project" + std::to_string(folder) + "/note" + std::to_string(i) + ".txt";
        writeBytes(name, contentOf(name, 200 + 37 * i));
      }
    }
    locked = root + "/Private/locked";
    writeBytes(locked + "/secret.txt", contentOf("secret", 9'000));
    ::chmod(locked.c_str(), 0);
  }
};

// What the stand-in model proposes next: an empty list (the plan is then
// the rules alone), or the old installers in Downloads.
enum class Proposal { none, installers };

class Journey {
 public:
  Journey()
      : home_(std::getenv("HOME")),
        dataHome_(std::getenv("XDG_DATA_HOME")),
        tree_(home_ + "/ada"),
        shots_(std::getenv("TW_E2E_OUT")),
        model_([this](const httplib::Request&, httplib::Response& response) { answer(response); }) {}

  void run() {
    before_ = filesUnder(tree_.root);
    configureProvider();
    // A step that fails fatally leaves nothing for the next to stand on.
    for (void (Journey::*step)() : {&Journey::launch, &Journey::step1ChooseAFolder, &Journey::step2ScanAndExpand,
                                     &Journey::step3LookAround, &Journey::step4ThreePlans, &Journey::step5Clean,
                                     &Journey::step6Undo, &Journey::step7Relaunch}) {
      (this->*step)();
      if (HasFatalFailure()) return;
    }
  }

 private:
  static bool HasFatalFailure() { return ::testing::Test::HasFatalFailure(); }

  // ---- The world around the app --------------------------------------------------

  void answer(httplib::Response& response) {
    json groups = json::array();
    if (proposal_ == Proposal::installers) {
      groups.push_back({{"label", "Old installers"},
                        {"rationale", "Disk images of apps that are installed."},
                        {"est_bytes", 900000},
                        {"safety_tier", "safe"},
                        {"selectors", json::array({{{"path_prefix", tree_.root + "/Downloads"}, {"ext", "dmg"}}})}});
    }
    const json call = {{"id", "call_" + std::to_string(++calls_)},
                       {"type", "function"},
                       {"function", {{"name", "propose_groups"}, {"arguments", json{{"groups", groups}}.dump()}}}};
    const json choice = {{"message", {{"content", nullptr}, {"tool_calls", json::array({call})}}},
                         {"finish_reason", "tool_calls"}};
    response.set_content(json{{"choices", json::array({choice})}}.dump(), "application/json");
  }

  // The custom endpoint, its model and its key in the scratch keyring, as
  // the settings window would leave them.
  void configureProvider() {
    auto keyring = KeychainStore::systemKeyring();
    ProviderSettings settings(platform::Preferences::standard(), keyring);
    settings.setActiveKind(ProviderKind::custom);
    settings.setCustomBaseURL(model_.origin() + "/v1");
    settings.setModel("stand-in-model", ProviderKind::custom);
    ASSERT_TRUE(KeychainStore::setAPIKey("sk-journey", ProviderKind::custom,
                                         std::string(KeychainStore::defaultService), *keyring))
        << "the scratch keyring took no key";
  }

  // The program's window, but for the silent prescan of the startup disk
  // at each launch: it would walk this whole machine, and its snapshot
  // would take the folder's place before the relaunch could show it.
  static std::unique_ptr<VizMainWindow> openWindow() {
    VizMainWindow::Options options;
    options.start.prescan = [](const VolumeChoice&) {};
    return makeQuillmoorWindow(std::move(options));
  }

  void launch() {
    QApplication& app = testing::ensureQtApp();
    prepareQuillmoorApplication(app);
    window_ = openWindow();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), kSoon)) << "launch: the window never appeared";
    // The menus' keys go to the active window.
    window_->activateWindow();
    (void)QTest::qWaitForWindowActive(window_.get(), kSoon);
  }

  VizFlowModel& model() const { return window_->flowView().model(); }
  QWidget* screen() const { return window_->flowView().screen(); }
  VizSceneScreen* map() const { return qobject_cast<VizSceneScreen*>(screen()); }

  // ---- Looking and pointing ------------------------------------------------------

  void shot(const std::string& name, QWidget* extra = nullptr) {
    QApplication::processEvents();
    const std::string path = shots_ + "/" + name + ".png";
    EXPECT_TRUE(window_->grab().save(QString::fromStdString(path))) << "cannot write " << path;
    if (extra) extra->grab().save(QString::fromStdString(shots_ + "/" + name + "-sheet.png"));
  }

  static void click(QWidget* widget, QPoint at = {}) {
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isVisible()) << widget->metaObject()->className() << " is not shown";
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at.isNull() ? widget->rect().center() : at);
  }

  // A node on the stage with something inside, and a point over it that the
  // shown scene picks it at.
  std::optional<std::pair<VizNodePtr, QPoint>> folderOnStage() const {
    VizStageView& stage = map()->stage();
    VizSceneRenderer* renderer = stage.coordinator().existingRenderer(map()->scene());
    if (!renderer) return std::nullopt;
    for (int y = 8; y < stage.height(); y += 8) {
      for (int x = 8; x < stage.width(); x += 8) {
        const std::optional<VizPick> pick = renderer->pick(QPointF(x, y));
        if (pick && pick->node && !pick->up && !pick->node->isFile && !pick->node->isInert &&
            !pick->node->children().empty() && !pick->node->syntheticKind && pick->node != map()->bridge()->drillRoot()) {
          return std::make_pair(pick->node, QPoint(x, y));
        }
      }
    }
    return std::nullopt;
  }

  // The path the stage is drilled into (the map's root when it is not):
  // nodes may be rebuilt under the same path while the map settles.
  std::string drilledTo() const {
    const VizNodePtr& at = map()->bridge()->drillRoot();
    return at ? at->path : map()->root()->path;
  }

  VizLedgerStageActions* actions() const {
    VizLedgerView* ledger = map() ? map()->ledger() : nullptr;
    return ledger ? qobject_cast<VizLedgerStageActions*>(ledger->stageActions()) : nullptr;
  }

  VizResultsPanel* panel() const { return map() ? map()->findChild<VizResultsPanel*>() : nullptr; }

  VizResultGroupRow* groupRow(const std::string& label) const {
    if (!panel()) return nullptr;
    for (VizResultGroupRow* row : panel()->groupRows()) {
      if (row->group().label == label) return row;
    }
    return nullptr;
  }

  std::vector<std::string> groupLabels() const {
    std::vector<std::string> labels;
    if (auto* vm = model().resultsSession() ? model().resultsSession()->vm() : nullptr) {
      for (const CleanupGroup& group : vm->visibleGroups()) labels.push_back(group.label);
    }
    return labels;
  }

  // Runs `act`, and answers a modal window of type W when it comes up with
  // `handle`: a dialog's exec() holds the caller until then.
  template <typename W>
  void whileModal(const std::function<void()>& act, std::function<void(W&)> handle) {
    auto handled = std::make_shared<bool>(false);
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [handled, handle] {
      if (*handled) return;
      if (auto* open = qobject_cast<W*>(QApplication::activeModalWidget()); open && open->isVisible()) {
        *handled = true;
        handle(*open);
      }
    });
    poll.start();
    act();
    ASSERT_TRUE(QTest::qWaitFor([&] { return *handled; }, kSoon)) << W::staticMetaObject.className() << " never opened";
  }

  // Opens the menu titled `title` in the window's menu bar and clicks its
  // item `item`, as a pointer would; `shotName` names a grab of the open
  // menu (none when empty).
  void chooseFromMenu(const char* title, const char* item, const std::string& shotName) {
    QMenuBar* bar = window_->menuBar();
    QAction* top = nullptr;
    for (QAction* action : bar->actions()) {
      if (action->text() == QString::fromUtf8(title)) top = action;
    }
    ASSERT_TRUE(top != nullptr && top->menu() != nullptr) << "no menu " << title;
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(top).center());
    QMenu* menu = top->menu();
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, kSoon)) << "the " << title << " menu did not open";
    QAction* chosen = nullptr;
    for (QAction* action : menu->actions()) {
      if (action->text() == QString::fromUtf8(item)) chosen = action;
    }
    ASSERT_NE(chosen, nullptr) << title << " has no item " << item;
    ASSERT_TRUE(chosen->isEnabled()) << item << " is disabled";
    if (!shotName.empty()) menu->grab().save(QString::fromStdString(shots_ + "/" + shotName + ".png"));
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(chosen).center());
  }

  // ---- The steps -------------------------------------------------------------------

  void step1ChooseAFolder() {
    SCOPED_TRACE("step 1: launch and choose a folder scan");
    auto* start = qobject_cast<VizChooserView*>(screen());
    ASSERT_NE(start, nullptr) << "the start screen is not shown";
    // This machine's volumes, the startup disk first.
    ASSERT_FALSE(start->volumes().empty());
    EXPECT_EQ(start->volumes().front().id, "/");
    ASSERT_NE(start->hero(), nullptr);
    EXPECT_FALSE(start->hero()->titleText().isEmpty());
    shot("01-start");

    // "Scan a Folder…" opens the folder panel at home; the tree's name is
    // typed in and mapped.
    whileModal<QFileDialog>([&] { click(&start->folderButton()); },
                            [&](QFileDialog& panel) {
                              auto* name = panel.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                              QPushButton* accept = nullptr;
                              if (auto* box = panel.findChild<QDialogButtonBox*>()) {
                                accept = box->button(QDialogButtonBox::Open);
                              }
                              EXPECT_NE(name, nullptr);
                              EXPECT_NE(accept, nullptr);
                              if (!name || !accept) {
                                panel.reject();
                                return;
                              }
                              EXPECT_EQ(accept->text(), QStringLiteral("Map"));
                              // The panel opens at home, where the tree's folder is.
                              EXPECT_EQ(panel.directory().absolutePath().toStdString(), home_);
                              name->clear();
                              QTest::keyClicks(name, QStringLiteral("ada"));
                              panel.grab().save(QString::fromStdString(shots_ + "/01-folder-panel.png"));
                              QTest::mouseClick(accept, Qt::LeftButton);
                            });
  }

  void step2ScanAndExpand() {
    SCOPED_TRACE("step 2: the scan runs and the window grows to the map");
    auto* start = qobject_cast<VizChooserView*>(screen());
    ASSERT_NE(start, nullptr) << "the start screen went away before the scan showed";
    ASSERT_TRUE(QTest::qWaitFor([&] { return model().phase().kind() != VizPhase::Kind::choose; }, kSoon))
        << "no scan began; the card says: " << start->problemText().toStdString();
    // The readout advances while the scan runs and lands.
    double shown = 0;
    bool grabbed = false;
    const bool mapped = QTest::qWaitFor(
        [&] {
          if (VizChooserHero* hero = start && model().phase().kind() == VizPhase::Kind::scanning ? start->hero() : nullptr) {
            if (VizScanReadout* readout = hero->readout()) {
              shown = std::max(shown, readout->fraction());
              if (!grabbed) {
                grabbed = true;
                shot("02-scanning");
              }
            }
          }
          return map() != nullptr && map()->unveiled();
        },
        kSoon);
    ASSERT_TRUE(mapped) << "the map never came; phase " << static_cast<int>(model().phase().kind());
    EXPECT_TRUE(grabbed) << "the readout was never shown";
    EXPECT_GT(shown, 0.0) << "the readout never advanced";
    EXPECT_GE(window_->width(), VizFlowView::kMapMinimumWidth);
    EXPECT_EQ(map()->root()->path, tree_.root);
    // The folder no one may read is counted as such.
    if (readable_) {
      std::cout << "[journey] the locked folder is readable here (the process keeps root's override); "
                   "its check is skipped\n";
    } else {
      EXPECT_GE(model().unreadableCount(), 1) << "the locked folder was not reported";
    }
    shot("02-map");
  }

  void step3LookAround() {
    SCOPED_TRACE("step 3: drill in and out on the map and in the ledger; switch the scenes");
    VizSceneScreen* screen = map();
    const VizNodePtr top = screen->root();
    // On the stage: a click on a folder drills in, Escape comes back out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return folderOnStage().has_value(); }, kSoon)) << "nothing to click on the stage";
    const auto found = *folderOnStage();
    const VizNodePtr folder = found.first;
    const QPoint at = found.second;
    QTest::mouseMove(&screen->stage(), at);
    click(&screen->stage(), at);
    QWidget* under = window_->childAt(screen->stage().mapTo(window_.get(), at));
    ASSERT_TRUE(QTest::qWaitFor([&] { return drilledTo() == folder->path; }, kSoon))
        << "a click on " << folder->path << " did not drill in; the click met "
        << (under ? under->metaObject()->className() : "nothing") << ", drilled to "
        << drilledTo();
    shot("03-drilled-on-map");
    QTest::keyClick(&screen->stage(), Qt::Key_Escape);
    // Escape goes one level out, up to the map's root.
    const std::string outer = fs::path(folder->path).parent_path().string();
    ASSERT_TRUE(QTest::qWaitFor([&] { return drilledTo() == outer; }, kSoon))
        << "Escape did not drill out to " << outer << "; drilled to " << drilledTo();
    while (drilledTo() != top->path) {
      const std::string before = drilledTo();
      QTest::keyClick(&screen->stage(), Qt::Key_Escape);
      ASSERT_TRUE(QTest::qWaitFor([&] { return drilledTo() != before; }, kSoon)) << "Escape stayed at " << before;
    }

    // In the ledger: a double click on a folder's row drills in, the back
    // pill comes back.
    // The ledger lists what lies under the pointer, so the pointer leaves
    // the stage for the ledger first.
    VizLedgerOutline* outline = screen->ledger()->outline();
    ASSERT_NE(outline, nullptr);
    QListView* list = outline->list();
    QTest::mouseMove(list->viewport(), QPoint(40, 8));
    int row = -1;
    const bool listed = QTest::qWaitFor(
        [&] {
          for (size_t i = 0; i < outline->rows().size(); ++i) {
            const VizNodePtr& node = outline->rows()[i].node;
            if (node && !node->isFile && !node->syntheticKind && !node->children().empty()) {
              row = static_cast<int>(i);
              return true;
            }
          }
          return false;
        },
        kSoon);
    ASSERT_TRUE(listed) << "the ledger lists no folder; it shows " << outline->rows().size() << " rows";
    const VizNodePtr listedFolder = outline->rows()[static_cast<size_t>(row)].node;
    const QRect rect = list->visualRect(list->model()->index(row, 0));
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return drilledTo() == listedFolder->path; }, kSoon))
        << "a double click on the ledger row of " << listedFolder->path << " did not drill in";
    shot("03-drilled-in-ledger");
    VizBackPill* back = screen->trail() ? screen->trail()->backPill() : nullptr;
    ASSERT_NE(back, nullptr) << "no back pill while drilled in";
    click(back);
    ASSERT_TRUE(QTest::qWaitFor([&] { return drilledTo() == top->path; }, kSoon))
        << "the back pill did not drill out; drilled to " << drilledTo();

    // The three scenes, through the switcher's labels.
    auto* switcher = screen->findChild<VizSceneSwitcher*>();
    ASSERT_NE(switcher, nullptr);
    const std::pair<VizSceneID, const char*> scenes[] = {
        {VizSceneID::treemap, "03-treemap"}, {VizSceneID::radial, "03-planets"}, {VizSceneID::sandburst, "03-sandburst"}};
    for (const auto& [scene, name] : scenes) {
      click(switcher, switcher->labelRect(scene).center());
      ASSERT_TRUE(QTest::qWaitFor([&, scene = scene] { return screen->scene() == scene; }, kSoon))
          << "the switcher did not show " << name;
      (void)QTest::qWaitFor(
          [&, scene = scene] { return screen->stage().coordinator().existingRenderer(scene) != nullptr; }, kSoon);
      shot(name);
    }
  }

  // Answers the AI preflight sheet with its start button; the first time it
  // asks for consent to send scan details to the stand-in's host.
  void startAnalysisFromButton(const std::function<void()>& press) {
    press();
    if (!QTest::qWaitFor([&] { return map()->preflightSheet() != nullptr || model().analyzeWork() != nullptr; }, kSoon)) {
      FAIL() << "neither the preflight sheet nor a run came";
    }
    if (QDialog* sheet = map()->preflightSheet()) {
      auto* view = sheet->findChild<AIAnalysisPreflightView*>();
      ASSERT_NE(view, nullptr);
      shot("04-preflight", sheet);
      click(&view->startButton());
    }
  }

  // Each plan opens after Back to Files closed the one before, so any
  // session with rows is the new one.
  std::shared_ptr<VizResultsSession> awaitNewSession() {
    const bool opened = QTest::qWaitFor(
        [&] {
          const auto& session = model().resultsSession();
          return session && panel() != nullptr && !panel()->groupRows().empty();
        },
        kSoon * 2);
    EXPECT_TRUE(opened) << "no results session opened; error: " << model().analyzeError().value_or("none");
    return opened ? model().resultsSession() : nullptr;
  }

  void backToFiles() {
    ASSERT_NE(actions(), nullptr);
    click(actions()->backChip());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model().resultsSession() == nullptr; }, kSoon)) << "Back to Files stayed";
  }

  void step4ThreePlans() {
    {
      SCOPED_TRACE("step 4a: the rules plan, through an AI analysis whose model proposes nothing");
      proposal_ = Proposal::none;
      ASSERT_NE(actions(), nullptr);
      startAnalysisFromButton([&] { click(actions()->aiButton()); });
      if (HasFatalFailure()) return;
      const auto session = awaitNewSession();
      ASSERT_NE(session, nullptr);
      const std::vector<std::string> labels = groupLabels();
      for (const char* rule : {"App caches (~/Library/Caches)", "Tool caches (~/.cache)", "node_modules folders"}) {
        EXPECT_NE(std::find(labels.begin(), labels.end(), rule), labels.end()) << "the rules plan lacks " << rule;
      }
      EXPECT_EQ(std::find(labels.begin(), labels.end(), "Old installers"), labels.end());
      shot("04-rules-plan");
      backToFiles();
    }
    if (HasFatalFailure()) return;
    {
      SCOPED_TRACE("step 4b: the duplicate search");
      ASSERT_TRUE(QTest::qWaitFor([&] { return actions() && actions()->duplicatesChip()->isVisible(); }, kSoon));
      click(actions()->duplicatesChip());
      const auto session = awaitNewSession();
      ASSERT_NE(session, nullptr);
      // The rule chooser comes over the plan; Apply keeps the offered rule.
      ASSERT_TRUE(QTest::qWaitFor([&] { return map()->duplicateChooser() != nullptr; }, kSoon)) << "no rule chooser";
      shot("04-duplicate-chooser");
      click(map()->duplicateChooser()->applyButton());
      ASSERT_TRUE(QTest::qWaitFor([&] { return map()->duplicateChooser() == nullptr; }, kSoon));
      (void)QTest::qWaitFor([&] { return model().resultsSession() != nullptr && panel() != nullptr; }, kSoon);
      // Every copy but one of each set is planned to go, as a file of its
      // own or inside a whole identical folder.
      std::vector<std::string> planned;
      if (auto* vm = model().resultsSession()->vm()) {
        for (const CleanupGroup& group : vm->visibleGroups()) {
          for (const ResolvedItem& item : vm->sortedItems(group)) planned.push_back(item.path);
        }
      }
      const auto goes = [&](const std::string& copy) {
        return std::any_of(planned.begin(), planned.end(),
                           [&](const std::string& item) { return copy == item || copy.starts_with(item + "/"); });
      };
      const std::pair<std::vector<const char*>, int> sets[] = {
          {{"/Pictures/trip/IMG_0001.jpg", "/Desktop/IMG_0001 copy.jpg", "/Backup/IMG_0001.jpg"}, 2},
          {{"/Movies/clip.mov", "/Downloads/clip.mov"}, 1}};
      for (const auto& [copies, removable] : sets) {
        int going = 0;
        for (const char* copy : copies) going += goes(tree_.root + copy) ? 1 : 0;
        EXPECT_EQ(going, removable) << "of the copies of " << copies.front();
      }
      shot("04-duplicates-plan");
      backToFiles();
    }
    if (HasFatalFailure()) return;
    {
      SCOPED_TRACE("step 4c: a fresh AI analysis whose model proposes the old installers");
      proposal_ = Proposal::installers;
      ASSERT_TRUE(QTest::qWaitFor([&] { return actions() && actions()->freshChip()->isVisible(); }, kSoon))
          << "no \"Fresh analysis\" chip";
      startAnalysisFromButton([&] { click(actions()->freshChip()); });
      if (HasFatalFailure()) return;
      const auto session = awaitNewSession();
      ASSERT_NE(session, nullptr);
      const std::vector<std::string> labels = groupLabels();
      EXPECT_NE(std::find(labels.begin(), labels.end(), "Old installers"), labels.end());
      EXPECT_NE(std::find(labels.begin(), labels.end(), "App caches (~/Library/Caches)"), labels.end());
      shot("04-ai-plan");
    }
  }

  void step5Clean() {
    SCOPED_TRACE("step 5: untick, exclude, stage, confirm, count down");
    VizResultsPanel* list = panel();
    ASSERT_NE(list, nullptr);
    const std::shared_ptr<VizResultsSession> session = model().resultsSession();
    // Only what the person picks: nothing staged, then two groups.
    click(list->unstageAllLink());
    ASSERT_TRUE(session->stagedGroups().empty());
    VizResultGroupRow* caches = groupRow("App caches (~/Library/Caches)");
    VizResultGroupRow* installers = groupRow("Old installers");
    ASSERT_NE(caches, nullptr);
    ASSERT_NE(installers, nullptr);
    click(caches->checkbox());
    click(installers->checkbox());
    ASSERT_EQ(session->stagedGroups().size(), 2u);

    // Open the caches group; untick one item, exclude another for good.
    click(caches->chevron());
    ASSERT_TRUE(QTest::qWaitFor([&] { return caches->findChildren<VizResultItemRow*>().size() >= 3; }, kSoon));
    auto itemRow = [&](const std::string& path) -> VizResultItemRow* {
      for (VizResultItemRow* row : caches->findChildren<VizResultItemRow*>()) {
        if (row->item().path == path) return row;
      }
      return nullptr;
    };
    VizResultItemRow* unticked = itemRow(tree_.cacheUnticked);
    ASSERT_NE(unticked, nullptr);
    // Scrolled to, as a person would.
    ASSERT_TRUE(QTest::qWaitFor([&] { return unticked->isVisible(); }, kSoon)) << "the item rows never showed";
    list->scrollArea()->ensureWidgetVisible(unticked);
    click(unticked->checkbox());
    EXPECT_FALSE(unticked->included());
    VizResultItemRow* excluded = itemRow(tree_.cacheExcluded);
    ASSERT_NE(excluded, nullptr);
    list->scrollArea()->ensureWidgetVisible(excluded);
    bool excludedChosen = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu || excludedChosen) return;
      for (QAction* action : menu->actions()) {
        if (action->iconText() == QStringLiteral("Exclude & Never Suggest Again")) {
          excludedChosen = true;
          menu->grab().save(QString::fromStdString(shots_ + "/05-item-menu.png"));
          QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
          return;
        }
      }
    });
    poll.start();
    QTest::mouseClick(excluded, Qt::RightButton, Qt::NoModifier, excluded->rect().center());
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, excluded->rect().center(),
                                excluded->mapToGlobal(excluded->rect().center()));
    if (!excludedChosen) QApplication::sendEvent(excluded, &menuEvent);
    ASSERT_TRUE(QTest::qWaitFor([&] { return excludedChosen; }, kSoon)) << "the item's menu never offered exclusion";
    poll.stop();
    // The exclusion list is saved off the main thread, so the file may lag the click.
    std::string exclusions;
    const bool saved = QTest::qWaitFor(
        [&] {
          exclusions = testing::readText(dataHome_ + "/Tarnwick/exclusions.json");
          return exclusions.find(tree_.cacheExcluded) != std::string::npos;
        },
        kSoon);
    EXPECT_TRUE(saved) << "exclusions.json: " << exclusions;
    shot("05-staged");

    // What will go: the included items of the staged groups.
    std::vector<std::string> planned;
    for (const CleanupGroup& group : session->vm()->visibleGroups()) {
      if (!session->stagedGroups().count(group.id())) continue;
      for (const ResolvedItem& item : session->vm()->includedItems(group)) planned.push_back(item.path);
    }
    std::sort(planned.begin(), planned.end());
    std::vector<std::string> expected = tree_.installers;
    expected.push_back(tree_.cacheKept);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(planned, expected);

    // Clean, confirm, and let the countdown run out.
    auto* strip = map()->findChild<VizCollectorStrip*>();
    ASSERT_NE(strip, nullptr);
    click(strip->cleanButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return map()->findChild<VizCleanConfirmPanel*>() != nullptr; }, kSoon))
        << "no confirmation card";
    auto* card = map()->findChild<VizCleanConfirmPanel*>();
    (void)QTest::qWaitFor([&] { return card->isVisible(); }, kSoon);
    shot("05-confirm");
    click(card->startButton());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return session->cleanState().kind == VizResultsSession::CleanState::Kind::countdown; }, kSoon));
    shot("05-countdown");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return session->cleanState().kind == VizResultsSession::CleanState::Kind::done; }, kCountdownAndClean))
        << "the clean never finished";
    shot("05-cleaned");
    EXPECT_TRUE(session->cleanFailures().empty());

    // The planned files are in the Trash, and logged; the others are not.
    const std::string trash = dataHome_ + "/Trash";
    std::string log;
    for (const auto& entry : fs::directory_iterator(dataHome_ + "/Tarnwick")) {
      if (entry.path().filename().string().starts_with("deletions-")) log += testing::readText(entry.path().string());
    }
    for (const std::string& path : expected) {
      const std::string name = fs::path(path).filename().string();
      EXPECT_FALSE(fs::exists(path)) << path << " is still in place";
      EXPECT_TRUE(fs::exists(trash + "/files/" + name)) << name << " is not in the Trash";
      EXPECT_TRUE(fs::exists(trash + "/info/" + name + ".trashinfo")) << name << " has no trash record";
      EXPECT_NE(log.find(path), std::string::npos) << path << " is not in the deletion log";
    }
    for (const std::string& kept : {tree_.cacheUnticked, tree_.cacheExcluded}) {
      EXPECT_TRUE(fs::exists(kept)) << kept << " was cleaned";
      EXPECT_FALSE(fs::exists(trash + "/files/" + fs::path(kept).filename().string()));
      EXPECT_EQ(log.find(kept), std::string::npos) << kept << " is in the deletion log";
    }
    cleaned_ = expected;
  }

  void step6Undo() {
    SCOPED_TRACE("step 6: undo puts every file back");
    // One undo step per cleaned group, each through the Edit menu's
    // "Undo Move to Trash".
    const auto restored = [&] {
      return std::count_if(cleaned_.begin(), cleaned_.end(), [](const std::string& path) { return fs::exists(path); });
    };
    for (int step = 0; step < 2; ++step) {
      const auto before = restored();
      chooseFromMenu("Edit", "Undo Move to Trash", step == 0 ? "06-edit-menu" : "");
      if (HasFatalFailure()) return;
      ASSERT_TRUE(QTest::qWaitFor([&] { return restored() > before; }, kSoon)) << "undo " << step + 1 << " put nothing back";
    }
    const bool back = QTest::qWaitFor(
        [&] {
          for (const std::string& path : cleaned_) {
            if (!fs::exists(path)) return false;
          }
          return true;
        },
        kSoon);
    ASSERT_TRUE(back) << "undo left files in the Trash";
    shot("06-undone");
    const std::map<std::string, std::string> now = filesUnder(tree_.root);
    EXPECT_EQ(now.size(), before_.size());
    for (const auto& [path, bytes] : before_) {
      const auto found = now.find(path);
      if (found == now.end()) {
        ADD_FAILURE() << path << " did not come back";
      } else if (found->second != bytes) {
        ADD_FAILURE() << path << " came back with other bytes";
      }
    }
  }

  void step7Relaunch() {
    SCOPED_TRACE("step 7: quit, launch again, the last map comes from its snapshot");
    const std::string snapshot = dataHome_ + "/Tarnwick/snapshot.sqlite";
    struct stat landed {};
    ASSERT_EQ(::stat(snapshot.c_str(), &landed), 0) << "no snapshot at " << snapshot;
    chooseFromMenu("File", "Quit", "07-file-menu");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->isVisible(); }, kSoon)) << "Quit left the window open";
    window_.reset();
    QApplication::processEvents();

    window_ = openWindow();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), kSoon));
    auto* start = qobject_cast<VizChooserView*>(screen());
    ASSERT_NE(start, nullptr);
    ASSERT_NE(start->hero(), nullptr);
    VizChooserHero* hero = start->hero();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hero->wedges().empty() && hero->mappedAt().has_value(); }, kSoon))
        << "the hero shows no last map";
    EXPECT_EQ(hero->partialName(), std::optional<std::string>("ada"));
    EXPECT_TRUE(hero->captionText().startsWith(QStringLiteral("ada"))) << hero->captionText().toStdString();
    shot("07-relaunched");
    // Nothing scanned the folder again: no visible scan, the snapshot as it
    // was.
    EXPECT_EQ(model().phase().kind(), VizPhase::Kind::choose);
    struct stat now {};
    ASSERT_EQ(::stat(snapshot.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, landed.st_ino);
    EXPECT_EQ(now.st_mtim.tv_sec, landed.st_mtim.tv_sec);
    EXPECT_EQ(now.st_mtim.tv_nsec, landed.st_mtim.tv_nsec);
    window_->close();
    window_.reset();
  }

  const std::string home_;
  const std::string dataHome_;
  HomeTree tree_;
  const std::string shots_;
  std::atomic<Proposal> proposal_{Proposal::none};
  std::atomic<int> calls_{0};
  testing::StandInServer model_;
  std::unique_ptr<VizMainWindow> window_;
  std::map<std::string, std::string> before_;
  std::vector<std::string> cleaned_;
  // Opened, not asked: access() answers root's question with the full
  // rights root may take back.
  bool readable_ = [this] {
    DIR* dir = ::opendir(tree_.locked.c_str());
    if (dir) ::closedir(dir);
    return dir != nullptr;
  }();
};

TEST(Journey, FromLaunchToFreedSpaceAndBackAfterARelaunch) {
  if (std::getenv("TW_E2E_OUT") == nullptr) {
    const std::string out = (fs::current_path() / "journey-shots").string();
    fs::remove_all(out);
    fs::create_directories(out);
    ::setenv("TW_E2E_OUT", out.c_str(), 1);
  }
  std::cout << "[journey] screenshots in " << std::getenv("TW_E2E_OUT") << std::endl;
  testing::runWithPrivateKeyringOnDisplay([] {
    // Root reads every folder, whatever its mode; without the override (for
    // this thread and those it starts: the app's) the locked folder is
    // locked for root too. The journey asks the folder itself whether it
    // is (`readable_`), so a drop that did not take only changes what it expects.
    testing::dropDacOverride();
    Journey().run();
  });
}

}  // namespace
}  // namespace tw
