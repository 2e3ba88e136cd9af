// The confirmation card and the layer that shows it over the map while
// the session is confirming.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>

#include "App/Results/CleanupViewModel.hpp"
#include "App/Results/VizCollectorLayer.hpp"
#include "App/Results/VizResultsPanelParts.hpp"
#include "App/Results/VizResultsPanelRig.hpp"
#include "App/Widgets/VizCapsuleControl.hpp"

namespace tw::testing {
namespace {

using Kind = VizResultsSession::CleanState::Kind;

// A stand-in for the map under the layer: something bright to dim.
class FakeMap final : public QWidget {
 protected:
  // Two flat colours make the layer's dimming easy to see in the saved picture.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(30, 90, 160));
    painter.fillRect(QRect(40, 40, width() / 2, height() / 2), QColor(220, 170, 60));
  }
};

// Flattens each row to "label | items | bytes" in the card's own order. The two labels are found
// by object name, so renaming them in the card breaks this lookup.
std::vector<std::string> rowTexts(const VizCleanConfirmPanel& card) {
  std::vector<std::string> out;
  for (QWidget* row : card.groupRows()) {
    std::string line = row->findChild<VizElidedText*>()->text().toStdString();
    line += " | " + row->findChild<QLabel*>("items")->text().toStdString();
    line += " | " + row->findChild<QLabel*>("bytes")->text().toStdString();
    out.push_back(line);
  }
  return out;
}

// Delivers the key directly and synchronously: the card needs no focus or visible window, the
// caller can check the session right away, and the event may live on the stack.
void press(QWidget& target, int key) {
  QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(&target, &event);
}

TEST(VizCollectorLayer, TheCardShowsOnlyWhileConfirmingAndListsTheStagedGroupsLive) {
  ViewsRig rig;
  // Only the first two groups are staged after opening; the check-first one has to be chosen by
  // the user. That is why the card below counts 2 groups and 6000 + 3000 bytes, shown as 9.0 KB,
  // and leaves out the photo.
  ASSERT_TRUE(rig.open({rig.files().group("Caches", {{"map/a.cache", 4000}, {"map/b.cache", 2000}}),
                        rig.files().group("Builds", {{"map/out.o", 3000}}, "regenerable"),
                        rig.files().group("Photos", {{"map/p.jpg", 1000}}, "check-first")}));
  VizResultsSession& s = rig.session();
  FakeMap map;
  map.resize(900, 600);
  // Declared after the map it covers, so it is destroyed first.
  VizCollectorLayer layer(s, &map);
  map.show();
  EXPECT_TRUE(layer.isHidden());
  EXPECT_EQ(layer.card(), nullptr);
  EXPECT_EQ(layer.geometry(), map.rect());

  ASSERT_TRUE(s.beginConfirming());
  // The session has already changed state; settling brings the layer up to date before it is
  // inspected.
  layer.settle();
  EXPECT_FALSE(layer.isHidden());
  VizCleanConfirmPanel* card = layer.card();
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->titleLabel()->text(), "Clean 2 groups \u00B7 9.0 KB");
  EXPECT_EQ(rowTexts(*card), (std::vector<std::string>{"Caches | 2 items | 6.0 KB", "Builds | 1 item | 3.0 KB"}));
  EXPECT_EQ(card->explanationLabel()->text(), VizCleanConfirmPanel::trashExplanation());
  // Lets pending layout and paint events run, so the picture shows the finished card.
  QApplication::processEvents();
  testing::saveForLooking(map.grab().toImage(), "layer");
  {
    // The card alone, on a dark ground (it goes back to the layer after).
    VizCleanConfirmPanel alone(s);
    renderOnBackdrop(alone, alone.sizeHint(), "card");
  }

  // Staging and ticks follow live.
  s.toggleStaged(rig.group("Caches").id());
  // Unstaging the 6000 bytes of Caches leaves Builds alone. The same card is read again without
  // settling the layer, so the card itself must follow the session.
  EXPECT_EQ(card->titleLabel()->text(), "Clean 1 group \u00B7 3.0 KB");
  s.toggleStaged(rig.group("Caches").id());
  rig.vm().toggleExclusion(rig.group("Caches"), rig.path("map/b.cache"));
  // With b.cache unticked, 4000 of the 6000 bytes remain and the wording changes to the singular
  // "item".
  EXPECT_EQ(rowTexts(*card)[0], "Caches | 1 item | 4.0 KB");

  // The layer gives up its card after this, so the pointer taken earlier must not be used again;
  // the next round asks the layer for a new one.
  card->cancelButton()->click();
  EXPECT_EQ(s.cleanState().kind, Kind::idle);
  layer.settle();
  QApplication::processEvents();
  EXPECT_TRUE(layer.isHidden());
  EXPECT_EQ(layer.card(), nullptr);

  ASSERT_TRUE(s.beginConfirming());
  layer.settle();
  ASSERT_NE(layer.card(), nullptr);
  // Starting also leaves the confirming state, so the card has to go just as it does after a
  // cancel.
  layer.card()->startButton()->click();
  EXPECT_EQ(s.cleanState().kind, Kind::countdown);
  layer.settle();
  QApplication::processEvents();
  EXPECT_TRUE(layer.isHidden()) << "the countdown shows in the strip, not over the map";
  // Ends the countdown so that it does not run on past the checks.
  s.cancelClean();
}

TEST(VizCollectorLayer, ReturnStartsTheCountdownAndEscapeClosesTheCard) {
  ViewsRig rig;
  ASSERT_TRUE(rig.open({rig.files().group("Caches", {{"map/a.cache", 4000}})}));
  VizResultsSession& s = rig.session();
  FakeMap map;
  map.resize(700, 500);
  VizCollectorLayer layer(s, &map);

  ASSERT_TRUE(s.beginConfirming());
  layer.settle();
  ASSERT_NE(layer.card(), nullptr);
  // Escape has the effect of the cancel button: the session returns to idle and can begin
  // confirming again.
  press(*layer.card(), Qt::Key_Escape);
  EXPECT_EQ(s.cleanState().kind, Kind::idle);

  ASSERT_TRUE(s.beginConfirming());
  layer.settle();
  ASSERT_NE(layer.card(), nullptr);
  // Return has the effect of the start button, which leads to the countdown and not straight to
  // cleaning.
  press(*layer.card(), Qt::Key_Return);
  EXPECT_EQ(s.cleanState().kind, Kind::countdown);
  s.cancelClean();
}

TEST(VizCollectorLayer, EveryStagedGroupRecloningTurnsTheCardToTheRecloneText) {
  ViewsRig rig;
  auto copies = rig.files().group("Duplicate videos", {{"map/v2.mov", 100}});
  // This directive is what sets the group apart from an ordinary one; Logs below has none.
  copies.dedupe = DedupeDirective{rig.path("map/v1.mov"), true};
  auto logs = rig.files().group("Logs", {{"map/x.log", 50}});
  ASSERT_TRUE(rig.open({copies, logs}));
  VizResultsSession& s = rig.session();
  // Both groups start out staged, so this toggle takes Logs out and leaves only the group with the
  // directive.
  s.toggleStaged(rig.group("Logs").id());
  // Built without a layer and without confirming first: the card reads the staged groups straight
  // from the session.
  VizCleanConfirmPanel card(s);
  EXPECT_EQ(card.titleLabel()->text(), "Clean 1 group \u00B7 100 B");
  EXPECT_EQ(card.explanationLabel()->text(), VizCleanConfirmPanel::recloneExplanation());
  s.toggleStaged(rig.group("Logs").id());
  // One staged group without a directive is enough to bring back the trash text, and the existing
  // card changes without being rebuilt.
  EXPECT_EQ(card.explanationLabel()->text(), VizCleanConfirmPanel::trashExplanation());
}

}  // namespace
}  // namespace tw::testing
