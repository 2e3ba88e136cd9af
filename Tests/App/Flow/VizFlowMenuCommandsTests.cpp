/*
 * Checks how menu commands drive a scan flow and how the flow's phase is reported back to the
 * menu. The first tests call static helpers with plain values: a phase mapped to menu facts, and
 * volume capacities mapped to used bytes. The later ones build a FlowCommandsRig, put its model in
 * a phase, send a command and compare the resulting phase with what the recording callbacks saw.
 * The rig holds a real model, widget and menu state, while the folder panel, volume reader and
 * volume pick are lambdas that answer from its fields.
 */
#include <gtest/gtest.h>

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "App/Flow/FlowRig.hpp"
#include "App/Flow/VizFlowMenuCommands.hpp"
#include "App/Flow/VizFlowModel.hpp"
#include "App/QtTestApp.hpp"
#include "Support/Scratch.hpp"

namespace tw {
namespace {

using Screen = VizMenuState::Screen;
using testing::ScratchDir;
using Values = VizFlowMenuCommands::VolumeValues;

TEST(VizFlowMenuCommands, FactsFollowThePhase) {
  const VizNodePtr root = VizNode::make({.name = "r", .path = "/r"});
  VizExpansion expansion;
  expansion.id = QUuid::createUuid();
  expansion.root = root;
  struct Case {
    VizPhase phase;
    VizMenuState::Flow facts;
  };
  // Only the viz phase turns the second fact on. A phase that is expanding already has a root, yet
  // still reports false.
  const Case cases[] = {
      {VizPhase::choose(), {Screen::chooser, false}},
      {VizPhase::scanning(testing::idleSession("/r")), {Screen::scanning, false}},
      {VizPhase::expanding(expansion), {Screen::transitioning, false}},
      {VizPhase::viz(root), {Screen::viz, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(VizFlowMenuCommands::facts(c.phase), c.facts);
}

TEST(VizFlowMenuCommands, AVolumeCountsWhatItsCapacitiesLeaveUsed) {
  using Volume = VizFlowMenuCommands::Volume;
  struct Case {
    const char* name;
    std::optional<Values> values;
    std::optional<Volume> volume;
  };
  // Used is total minus free, where free is the last value if it is above 0, else the available
  // one, else 0. So 1000 with 100 and 300 gives 700, but with 100 and 0 gives 900. Free space of
  // 1500 out of 1000 is held at 0, not -500. A total that is missing, 0 or negative yields no
  // volume.
  const Case cases[] = {
      {"nothing mounted there", std::nullopt, std::nullopt},
      {"no total", Values{.name = "Data", .available = 5}, std::nullopt},
      {"a total of 0", Values{.name = "Data", .total = 0, .available = 5}, std::nullopt},
      {"a negative total", Values{.name = "Data", .total = -5}, std::nullopt},
      {"important usage counts first", Values{"Data", 1000, 100, 300}, Volume{"Data", 700}},
      {"important usage of 0 falls back", Values{"Data", 1000, 100, 0}, Volume{"Data", 900}},
      {"no important usage falls back", Values{"Data", 1000, 100, std::nullopt}, Volume{"Data", 900}},
      {"nothing free at all", Values{"Data", 1000, std::nullopt, std::nullopt}, Volume{"Data", 1000}},
      {"more free than total", Values{"Data", 1000, 1500, std::nullopt}, Volume{"Data", 0}},
      {"no name: the last path component", Values{std::nullopt, 1000, 250, std::nullopt}, Volume{"disk", 750}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> asked;
    const auto read = [&](const std::string& path) {
      asked.push_back(path);
      return c.values;
    };
    EXPECT_EQ(VizFlowMenuCommands::mountedVolume("/mnt/disk", read), c.volume) << c.name;
    // The reader must be asked exactly once and with the path unchanged, also in the rows that end
    // without a volume.
    EXPECT_EQ(asked, std::vector<std::string>{"/mnt/disk"}) << c.name;
  }
}

TEST(VizFlowMenuCommands, TheSystemFindsOnlyAVolumeMountedExactlyThere) {
  ScratchDir scratch;
  const std::optional<Values> root = VizFlowMenuCommands::systemVolumeValues("/");
  // Has to be an ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(root.has_value());
  EXPECT_GT(root->total.value_or(0), 0);
  EXPECT_EQ(VizFlowMenuCommands::systemVolumeValues(scratch.path()), std::nullopt) << "a folder, no mount point";
  EXPECT_EQ(VizFlowMenuCommands::systemVolumeValues("/missing-folder-xyz"), std::nullopt);
}

// A flow model, its menu commands on a view, a folder panel and a volume
// pick that only record.
struct FlowCommandsRig {
  // The panel and reader lambdas read panelAnswer and volumeAt when they are called, so a test can
  // set those fields after the rig is built.
  FlowCommandsRig() {
    testing::makeDirs(scratch / "home/photos");
    testing::writeFile(scratch / "home/photos/a.jpg", 1000);
    commands.setHome(scratch / "home");
    commands.setFolderPanel([this](QWidget* parent, const std::string& startAt) {
      panels.push_back(startAt);
      // EXPECT rather than ASSERT, since a fatal assertion returns without a value and this lambda
      // must return one.
      EXPECT_EQ(parent, &view);
      return panelAnswer;
    });
    commands.setVolumeReader([this](const std::string& path) -> std::optional<Values> {
      // Answers for one exact path only. With these numbers the used size handed to the pick is
      // 1000 - 300 = 700.
      if (volumeAt && path == *volumeAt) return Values{"Data", 1000, 100, 300};
      return std::nullopt;
    });
    commands.setVolumePick([this](VizFlowModel&, const std::string& path, const std::string& name, int64_t used) {
      picks.push_back(path + " " + name + " " + std::to_string(used));
    });
  }
  // Ends a running scan while the model, the view and the scratch folder still exist; members are
  // destroyed only after this body.
  ~FlowCommandsRig() {
    if (model.session()) model.cancelScan();
  }

  // Any other name, such as "choose", leaves the model as it was built. A failed ASSERT here
  // leaves only this method, so the calling test carries on.
  void putIn(const std::string& phase) {
    if (phase == "scanning") model.begin(testing::idleSession(scratch / "busy"));
    if (phase == "viz") {
      ASSERT_TRUE(testing::showMap(model, mapRoot));
    }
  }

  // The phase, and the session's path and name while scanning.
  std::string where() const {
    switch (model.phase().kind()) {
      case VizPhase::Kind::choose:
        return "choose";
      case VizPhase::Kind::expanding:
        return "expanding";
      case VizPhase::Kind::viz:
        return "viz";
      case VizPhase::Kind::scanning:
        break;
    }
    // The double dereference relies on a session being there, which is why the other phases have
    // returned above.
    const VizScanSession& session = **model.phase().session();
    return "scanning " + session.path + " as " + session.displayName;
  }

  // Declared first because a QWidget needs an existing QApplication. The order below matters too:
  // the model is built from scratch, and commands takes the model, view and menu.
  QApplication& app = testing::ensureQtApp();
  ScratchDir scratch;
  VizFlowModel model{testing::scratchFlowEnvironment(scratch)};
  QWidget view;
  VizMenuState menu;
  VizFlowMenuCommands commands{model, &view, menu};
  VizNodePtr mapRoot = VizNode::make({.name = "photos", .path = scratch / "home/photos"});
  std::optional<std::string> panelAnswer;
  std::optional<std::string> volumeAt;
  std::vector<std::string> panels;
  std::vector<std::string> picks;
};

TEST(VizFlowMenuCommands, EachCommandReachesItsHandlerOnlyInThePhaseItFits) {
  struct Case {
    const char* phase;
    VizMenuCommand command;
    bool panelAnswers;
    const char* after;  // "{busy}" and "{photos}" stand for the scratch folders
    // How often the panel must open. Scan folder during a scan expects 0 even though an answer is
    // ready, so the command is dropped before the panel.
    int panels;
  };
  const Case cases[] = {
      {"choose", VizMenuCommand::newScan, false, "choose", 0},
      {"scanning", VizMenuCommand::newScan, false, "scanning {busy} as idle", 0},
      {"viz", VizMenuCommand::newScan, false, "choose", 0},
      {"choose", VizMenuCommand::scanFolder, true, "scanning {photos} as photos", 1},
      {"choose", VizMenuCommand::scanFolder, false, "choose", 1},
      {"viz", VizMenuCommand::scanFolder, true, "scanning {photos} as photos", 1},
      {"scanning", VizMenuCommand::scanFolder, true, "scanning {busy} as idle", 0},
      {"choose", VizMenuCommand::rescan, false, "choose", 0},
      {"scanning", VizMenuCommand::rescan, false, "scanning {busy} as idle", 0},
      {"viz", VizMenuCommand::rescan, false, "scanning {photos} as photos", 0},
      {"scanning", VizMenuCommand::stop, false, "choose", 0},
      {"choose", VizMenuCommand::stop, false, "choose", 0},
      {"viz", VizMenuCommand::stop, false, "viz", 0},
      // The map's commands are not the flow's.
      {"viz", VizMenuCommand::zoomIn, false, "viz", 0},
      {"viz", VizMenuCommand::showInFinder, false, "viz", 0},
  };
  for (const Case& c : cases) {
    FlowCommandsRig rig;
    rig.putIn(c.phase);
    if (c.panelAnswers) rig.panelAnswer = rig.scratch / "home/photos";
    // Taken before the command is posted, so the session that stop ends can still be examined
    // afterwards.
    const VizScanSessionPtr before = rig.model.session();
    // Posted without naming the rig, so this also covers the route from the menu to the commands
    // object.
    vizPostMenuCommand(c.command);
    std::string after = c.after;
    // Paths are filled in here because each row's rig has its own scratch folder. A row holds at
    // most one token, so replacing the first match is enough.
    for (const auto& [token, path] : {std::pair<std::string, std::string>{"{busy}", rig.scratch / "busy"},
                                      {"{photos}", rig.scratch / "home/photos"}}) {
      if (const size_t at = after.find(token); at != std::string::npos) after.replace(at, token.size(), path);
    }
    const std::string label = std::string(c.phase) + " + " + std::string(vizMenuCommandRawValue(c.command));
    EXPECT_EQ(rig.where(), after) << label;
    EXPECT_EQ(rig.panels.size(), static_cast<size_t>(c.panels)) << label;
    if (c.panels) {
      // The panel starts at the home folder, also from the viz phase, where the map's root is
      // home/photos.
      EXPECT_EQ(rig.panels.front(), rig.scratch / "home") << label;
    }
    if (c.command == VizMenuCommand::stop && std::string(c.phase) == "scanning") {
      EXPECT_TRUE(before->userCancelled) << label;
    }
    // volumeAt is never set in this test, so rescan finds no volume and scans the folder instead.
    EXPECT_TRUE(rig.picks.empty()) << label;
  }
}

TEST(VizFlowMenuCommands, RescanPicksAVolumeMountedAtTheRootAndNamesTheHomeHome) {
  struct Case {
    const char* name;
    std::string root;
    bool mounted;
    std::string scan;  // the folder scan started, empty for none
    std::string pick;  // the volume pick, empty for none
  };
  FlowCommandsRig paths;
  const std::string photos = paths.scratch / "home/photos";
  const std::string home = paths.scratch / "home";
  // The volume check comes before the naming: a mounted home goes to the pick as "Data", and only
  // an unmounted one is scanned as "Home".
  const Case cases[] = {
      {"a volume root", photos, true, "", photos + " Data 700"},
      {"a folder", photos, false, "scanning " + photos + " as photos", ""},
      {"the home folder", home, false, "scanning " + home + " as Home", ""},
      {"the home folder mounted as a volume", home, true, "", home + " Data 700"},
  };
  for (const Case& c : cases) {
    FlowCommandsRig rig;
    // The rows use folders from the paths rig, so this rig has to be told that home lies there and
    // not in its own scratch folder.
    rig.commands.setHome(home);
    // A root name that differs from "Home" shows that the scan's name does not come from the node.
    rig.mapRoot = VizNode::make({.name = "shown name", .path = c.root});
    if (c.root == photos) rig.mapRoot = VizNode::make({.name = "photos", .path = c.root});
    if (c.mounted) rig.volumeAt = c.root;
    rig.putIn("viz");
    rig.commands.rescan();
    EXPECT_EQ(rig.where(), c.scan.empty() ? "viz" : c.scan) << c.name;
    EXPECT_EQ(rig.picks, c.pick.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.pick}) << c.name;
  }
}

TEST(VizFlowMenuCommands, TheFactsFollowThePhaseWhileTheViewIsShownAndResetWhenItGoes) {
  FlowCommandsRig rig;
  VizMenuState::Stage onStage;
  // Differs from the default stage, so the later comparison with an empty Stage proves a reset.
  onStage.onStage = true;

  rig.model.begin(testing::idleSession(rig.scratch / "busy"));
  EXPECT_EQ(rig.menu.flow().screen, Screen::chooser) << "nothing before the view appears";
  // Appearing reports the phase the model is already in; no new phase change is needed.
  rig.commands.appeared();
  EXPECT_EQ(rig.menu.flow(), (VizMenuState::Flow{Screen::scanning, false}));

  ASSERT_TRUE(testing::showMap(rig.model, rig.mapRoot));
  EXPECT_EQ(rig.menu.flow(), (VizMenuState::Flow{Screen::viz, true}));
  rig.menu.setStage(onStage);

  rig.commands.disappeared();
  EXPECT_EQ(rig.menu.flow(), (VizMenuState::Flow{Screen::chooser, false}));
  EXPECT_EQ(rig.menu.stage(), VizMenuState::Stage{}) << "leaving clears the map's facts";
  // The model does start scanning here, but the menu keeps the chooser facts set on leaving.
  rig.model.begin(testing::idleSession(rig.scratch / "busy"));
  EXPECT_EQ(rig.menu.flow().screen, Screen::chooser) << "a hidden view pushes nothing";
}

}  // namespace
}  // namespace tw
