/*
 * Pins down the menu's vocabulary and the state behind it. A command has a raw text that converts
 * both ways, and posting a command sends that text through the shared AppNotifications.
 * VizMenuState holds a flow and a stage; the cases count its two change signals while setting one
 * or the other, and show the stage going back to its defaults when a flow that is not on the viz
 * screen is set.
 */
#include <gtest/gtest.h>

#include <QVariant>
#include <string>
#include <utility>
#include <vector>

#include "App/Flow/VizMenuCommand.hpp"
#include "App/Flow/VizMenuState.hpp"
#include "App/QtTestApp.hpp"
#include "App/Support/AppNotifications.hpp"

namespace tw {
namespace {

using Screen = VizMenuState::Screen;

TEST(VizMenuCommand, RawValuesAreTheCaseNamesInOrderAndOddObjectsGiveNothing) {
  const char* names[] = {"newScan",    "scanFolder",    "rescan",          "analyze",    "findDuplicates",
                         "stop",       "showInFinder",  "quickLook",       "getInfo",    "moveToTrash",
                         "copyPath",   "showSandburst", "showTreemap",     "showRadial", "cleanupPlan",
                         "transcript", "back",          "enclosingFolder", "zoomIn",     "topLevel"};
  // Fatal on failure, since the loop below indexes vizMenuCommands() by the positions of names and
  // would read past the end of a shorter list.
  ASSERT_EQ(vizMenuCommands().size(), std::size(names));
  for (size_t i = 0; i < std::size(names); ++i) {
    const VizMenuCommand command = vizMenuCommands()[i];
    EXPECT_EQ(static_cast<size_t>(command), i);
    EXPECT_EQ(vizMenuCommandRawValue(command), names[i]);
    EXPECT_EQ(vizMenuCommandFromRawValue(names[i]), command);
    EXPECT_EQ(vizMenuCommandFromObject(QVariant(QString::fromLatin1(names[i]))), command);
  }
  // No object, an object that is no text, a text of another case.
  for (const QVariant& odd : {QVariant(), QVariant(3), QVariant(QStringLiteral("NewScan")),
                              QVariant(QStringLiteral("newScan ")), QVariant(QByteArray("newScan"))}) {
    // The conversion neither trims nor folds case, and it goes by the type held: QVariant could
    // turn 3 and the byte array into text, yet both are refused.
    EXPECT_EQ(vizMenuCommandFromObject(odd), std::nullopt) << odd.toString().toStdString();
  }
}

TEST(VizMenuCommand, PostingCarriesTheRawValueUnderTheCommandNotification) {
  testing::ensureQtApp();
  std::vector<std::pair<QString, QVariant>> posted;
  const QMetaObject::Connection listening =
      QObject::connect(&AppNotifications::shared(), &AppNotifications::posted,
                       [&](const QString& name, const QVariant& object) { posted.emplace_back(name, object); });
  vizPostMenuCommand(VizMenuCommand::zoomIn);
  // The lambda writes to the local vector and the shared notifier outlives this test, so the
  // connection has to end here.
  QObject::disconnect(listening);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].first, QStringLiteral("twMenuCommand"));
  EXPECT_EQ(posted[0].second, QVariant(QStringLiteral("zoomIn")));
}

TEST(VizMenuState, SetFlowPublishesOnlyChangesAndClearsTheStageOffTheMap) {
  testing::ensureQtApp();
  // Differs from a default Stage, so a cleared stage can't pass for a kept one.
  VizMenuState::Stage busy;
  busy.onStage = true;
  busy.scene = VizSceneID::treemap;
  busy.canDelete = true;
  struct Case {
    const char* name;
    VizMenuState::Flow before;
    VizMenuState::Flow after;
    int flowSignals;
    bool stageCleared;
  };
  // Whether the stage is cleared depends on the new flow alone, not on a change: chooser to
  // chooser gives 0 flow signals but 1 stage signal.
  const Case cases[] = {
      {"the same flow on the map keeps everything", {Screen::viz, true}, {Screen::viz, true}, 0, false},
      {"leaving the map for the chooser", {Screen::viz, true}, {Screen::chooser, false}, 1, true},
      {"a new scan from the map", {Screen::viz, true}, {Screen::scanning, false}, 1, true},
      {"the same chooser again still clears a stale stage",
       {Screen::chooser, false},
       {Screen::chooser, false},
       0,
       true},
      {"growing to the map clears too", {Screen::scanning, false}, {Screen::transitioning, false}, 1, true},
      {"arriving on the map keeps the stage", {Screen::transitioning, false}, {Screen::viz, true}, 1, false},
  };
  for (const Case& c : cases) {
    VizMenuState state;
    state.set(c.before);
    // Has to follow the first set, which would clear it in the rows that start off the map. The
    // counters connect later still, so this preparation isn't counted.
    state.setStage(busy);
    int flowChanged = 0;
    int stageChanged = 0;
    QObject::connect(&state, &VizMenuState::flowChanged, [&] { ++flowChanged; });
    QObject::connect(&state, &VizMenuState::stageChanged, [&] { ++stageChanged; });
    state.set(c.after);
    EXPECT_EQ(state.flow(), c.after) << c.name;
    EXPECT_EQ(flowChanged, c.flowSignals) << c.name;
    EXPECT_EQ(state.stage(), c.stageCleared ? VizMenuState::Stage{} : busy) << c.name;
    EXPECT_EQ(stageChanged, c.stageCleared ? 1 : 0) << c.name;
  }
}

TEST(VizMenuState, StartsAtTheInitialValuesAndAnnouncesOnlyARealStageChange) {
  testing::ensureQtApp();
  VizMenuState state;
  EXPECT_EQ(state.flow(), (VizMenuState::Flow{Screen::chooser, false}));
  EXPECT_EQ(state.stage(), VizMenuState::Stage{});
  EXPECT_EQ(state.stage().scene, VizSceneID::sandburst);
  EXPECT_FALSE(state.stage().onStage);

  int stageChanged = 0;
  QObject::connect(&state, &VizMenuState::stageChanged, [&] { ++stageChanged; });
  // Equal to the stage already held, so nothing is signalled.
  state.setStage(VizMenuState::Stage{});
  state.set({Screen::chooser, false});  // already reset: no announcement
  EXPECT_EQ(stageChanged, 0);
  VizMenuState::Stage shown;
  shown.onStage = true;
  state.setStage(shown);
  // Repeats the value just set, so the count stays at 1.
  state.setStage(shown);
  EXPECT_EQ(stageChanged, 1);
}

}  // namespace
}  // namespace tw
