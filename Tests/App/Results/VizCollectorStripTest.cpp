// The clean strip through the states of a real session's clean: idle,
// confirming, countdown, running and done, with the failure alert.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <filesystem>
#include <optional>
#include <vector>

#include "App/Platform/AdminRemoval.hpp"
#include "App/Platform/ElevationRefusal.hpp"
#include "App/Platform/PrivilegeBroker.hpp"
#include "App/Results/CleanupViewModel.hpp"
#include "App/Results/VizCollectorStrip.hpp"
#include "App/Results/VizResultsPanelRig.hpp"
#include "App/Widgets/RollingNumberText.hpp"
#include "App/Widgets/VizCapsuleControl.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;
using Kind = VizResultsSession::CleanState::Kind;
using Content = VizCollectorStrip::Content;

// Drives the clean strip over a live session made by ViewsRig and reads its labels, buttons and
// alert after each change of the clean's state. Groups go into the rig and open() runs before the
// strip is built from the session. Refusals, denials and the administrator's answer are set on the
// rig before cleanNow(), which leaves the session at done. Time moves only through the rig's clock
// in the countdown test, and settle() lets started work finish. Each strip is declared after its
// rig, so it is destroyed before the session it was built from.
const QSize kStripSize(340, 44);

// Calls only the static text functions, so no session or widget is involved.
TEST(VizCollectorStrip, TextsOfTheCountdownAndTheFailureSummary) {
  // Seconds are rounded to one decimal: 4.96 gives 5.0 and 0.04 gives 0.0.
  EXPECT_EQ(VizCollectorStrip::countdownText(4.96), "cleaning in 5.0 s");
  EXPECT_EQ(VizCollectorStrip::countdownText(0.04), "cleaning in 0.0 s");
  // A late tick can ask for the text after the deadline, so a remainder of -0.3 is clamped to zero
  // before it is formatted.
  EXPECT_EQ(VizCollectorStrip::countdownText(-0.3), "cleaning in 0.0 s") << "never negative";

  // Seven failures are one more than the six that get a line, so 7 - 6 = 1 is left for the "and 1
  // more" line. Each line takes the last component of the path, not the whole path.
  std::vector<VizResultsSession::CleanFailure> failures;
  for (int i = 1; i <= 7; ++i) failures.push_back({"Caches", "/r/c/f" + std::to_string(i), "busy"});
  EXPECT_EQ(VizCollectorStrip::failureSummary(failures),
            "f1 \u2014 busy\nf2 \u2014 busy\nf3 \u2014 busy\nf4 \u2014 busy\nf5 \u2014 busy\nf6 \u2014 busy\n"
            "\u2026and 1 more.\nFailed groups stay in the plan.");
  // With one failure there is nothing left over, so the "more" line is missing, while the closing
  // line about the plan stays.
  failures.resize(1);
  EXPECT_EQ(VizCollectorStrip::failureSummary(failures), "f1 \u2014 busy\nFailed groups stay in the plan.");
  // One line a failure, whatever its name holds.
  failures = {{"Caches", "/r/c/stuck\nforged\x1b[2J\xe2\x80\xa8x", "busy"}};
  // Bytes that would break or steer the text come out as three-digit octal escapes: the line feed
  // as \012, the escape character as \033, and the line separator as its three UTF-8 bytes
  // \342\200\250. The x after it is printed as it is.
  EXPECT_EQ(VizCollectorStrip::failureSummary(failures),
            "stuck\\012forged\\033[2J\\342\\200\\250x \u2014 busy\nFailed groups stay in the plan.");
}

TEST(VizCollectorStrip, NothingStagedDimsTheButtonAndAStagedGroupWithNothingTickedStillCounts) {
  ViewsRig rig;
  // A check-first group is not staged on opening, which is what gives the strip an empty plan to
  // show.
  ASSERT_TRUE(rig.open({rig.files().group("Photos", {{"map/p.jpg", 100}}, "check-first")}));
  VizCollectorStrip strip(rig.session());
  EXPECT_EQ(strip.content(), Content::idle);
  EXPECT_EQ(strip.stagedLine()->text(), "nothing staged \u2014 tick groups in the plan");
  EXPECT_EQ(strip.stagedTotal()->text(), "0 B");
  EXPECT_FALSE(strip.cleanButton()->isEnabled());
  // QAbstractButton::click() does nothing on a disabled button, so the session must still be idle
  // afterwards.
  strip.cleanButton()->click();
  EXPECT_EQ(rig.session().cleanState().kind, Kind::idle) << "the dimmed button does nothing";
  EXPECT_EQ(strip.cleanButton()->title(), "Delete only Safe files");
  EXPECT_EQ(strip.cleanButton()->toolTip(), VizCollectorStrip::trashTooltip());
  renderOnBackdrop(strip, kStripSize, "strip-nothing-staged");

  // Staging a group and ticking its items are separate. With the group staged and its one item
  // unticked the count is 0, yet the button is enabled because it follows staged groups, not
  // ticked items.
  rig.session().toggleStaged(rig.group("Photos").id());
  rig.vm().setAllIncluded(false, rig.group("Photos"));
  EXPECT_EQ(strip.stagedLine()->text(), "0 items staged");
  EXPECT_TRUE(strip.cleanButton()->isEnabled());
}

TEST(VizCollectorStrip, OnlyRecloneGroupsStagedReadAsReclaimAndOneTrashGroupTurnsItBack) {
  ViewsRig rig;
  auto copies = rig.files().group("Duplicate videos", {{"map/v2.mov", 100}});
  // The directive is what makes this a reclone group. It names v1.mov, which is not among the
  // group's items; only v2.mov is listed.
  copies.dedupe = DedupeDirective{rig.path("map/v1.mov"), true};
  auto logs = rig.files().group("Logs", {{"map/x.log", 50}});
  ASSERT_TRUE(rig.open({copies, logs}));
  VizCollectorStrip strip(rig.session());
  // Both groups start staged, so this toggle takes Logs out and leaves only the group with the
  // dedupe directive.
  rig.session().toggleStaged(rig.group("Logs").id());
  EXPECT_TRUE(strip.recloneOnly());
  EXPECT_EQ(strip.cleanButton()->title(), "Reclaim \u2014 keep every file");
  EXPECT_EQ(strip.cleanButton()->toolTip(), VizCollectorStrip::recloneTooltip());

  // The same toggle puts Logs back. One staged group without a directive is enough to bring back
  // the Trash wording, even with the reclone group still staged.
  rig.session().toggleStaged(rig.group("Logs").id());
  EXPECT_FALSE(strip.recloneOnly());
  EXPECT_EQ(strip.cleanButton()->title(), "Delete only Safe files");
  EXPECT_EQ(strip.cleanButton()->toolTip(), VizCollectorStrip::trashTooltip());
}

TEST(VizCollectorStrip, FollowsTheCleanFromIdleThroughCountdownAndRunToDone) {
  ReducedMotion still;
  ViewsRig rig;
  ASSERT_TRUE(rig.open({rig.files().group("Caches", {{"map/a.cache", 4000}, {"map/b.cache", 2000}}),
                        rig.files().group("Builds", {{"map/out.o", 3000}}, "regenerable")}));
  VizResultsSession& s = rig.session();
  VizCollectorStrip strip(s);
  // Both groups start staged: 4000 + 2000 + 3000 = 9000 bytes, shown in units of 1000, and three
  // items counted over two groups.
  EXPECT_EQ(strip.stagedTotal()->text(), "9.0 KB");
  EXPECT_EQ(strip.stagedLine()->text(), "3 items staged");
  renderOnBackdrop(strip, kStripSize, "strip-idle");

  // The button only asks for confirmation. The strip has no content of its own for that state, so
  // it keeps showing idle while the session is already confirming.
  strip.cleanButton()->click();
  EXPECT_EQ(s.cleanState().kind, Kind::confirming);
  EXPECT_EQ(strip.content(), Content::idle) << "the card is up over the map";
  strip.cleanButton()->click();
  EXPECT_EQ(s.cleanState().kind, Kind::confirming) << "pressing again changes nothing";

  // Confirming starts a five second countdown, not the run itself. Nothing is touched until the
  // countdown has run out.
  s.confirmClean();
  EXPECT_EQ(strip.content(), Content::countdown);
  EXPECT_TRUE(strip.countdownTicking());
  EXPECT_EQ(strip.countdownLabel()->text(), "cleaning in 5.0 s");
  // The clock is moved by hand and tick() called directly, so the label is worked out from the new
  // time without waiting for a real timer: 5.0 - 2.3 = 2.7.
  rig.clock->advance(2300ms);
  strip.tick();
  EXPECT_EQ(strip.countdownLabel()->text(), "cleaning in 2.7 s");
  EXPECT_EQ(strip.cancelButton()->toolTip(), "Stop before anything is touched (Esc)");
  renderOnBackdrop(strip, kStripSize, "strip-countdown");
  // Cancelling goes straight back to idle and stops the ticking. The plan stays staged, which is
  // why confirming can begin again below.
  strip.cancelButton()->click();
  EXPECT_EQ(s.cleanState().kind, Kind::idle);
  EXPECT_EQ(strip.content(), Content::idle);
  EXPECT_FALSE(strip.countdownTicking());

  // The second pass enters through the session instead of the button, and the strip has to follow
  // it just the same.
  ASSERT_TRUE(s.beginConfirming());
  s.confirmClean();
  // With 1 ms left the label already rounds to 0.0, but the run has not begun. The start depends
  // on the full 5000 ms having passed, not on what the label reads.
  rig.clock->advance(4999ms);
  strip.tick();
  EXPECT_EQ(strip.countdownLabel()->text(), "cleaning in 0.0 s");
  rig.clock->advance(1ms);  // the session's own timer starts the run
  // The run has started but its work is not settled yet, so the running state can be looked at
  // here. Calling settle() before these checks would take the session on to done.
  ASSERT_EQ(s.cleanState().kind, Kind::running);
  EXPECT_EQ(strip.content(), Content::running);
  EXPECT_FALSE(strip.countdownTicking());
  EXPECT_EQ(strip.runningLabel()->text(), "cleaning Caches\u2026");
  renderOnBackdrop(strip, kStripSize, "strip-running");

  rig.settle();
  ASSERT_EQ(s.cleanState().kind, Kind::done);
  EXPECT_EQ(strip.content(), Content::done);
  // All of it went to the Trash, which frees nothing until it is emptied.
  EXPECT_EQ(strip.freedLabel()->text(), "9.0 KB moved to Trash");
  EXPECT_FALSE(strip.trashHintLabel()->isHidden());
  EXPECT_EQ(strip.trashHintLabel()->text(), "empty the Trash to reclaim the space");
  EXPECT_FALSE(strip.warns());
  EXPECT_TRUE(strip.failedLabel()->isHidden());
  EXPECT_TRUE(strip.refusalLabel()->isHidden());
  EXPECT_FALSE(strip.failuresShown()) << "a run without failures raises no alert";
  EXPECT_EQ(strip.failureAlert(), nullptr);
  renderOnBackdrop(strip, kStripSize, "strip-done");

  // Leaving done returns the session to idle, and since the run unstaged what it cleaned, the
  // strip has nothing left to count.
  strip.doneButton()->click();
  EXPECT_EQ(s.cleanState().kind, Kind::idle);
  EXPECT_EQ(strip.content(), Content::idle);
  EXPECT_EQ(strip.stagedLine()->text(), "nothing staged \u2014 tick groups in the plan");
}

TEST(VizCollectorStrip, ARunWithSevenFailuresCountsThemAndTheAlertListsSixAndTheRest) {
  ViewsRig rig;
  // Eight files of 100 bytes each, of which f1 to f7 are refused below. Only f8 reaches the Trash,
  // hence "100 B moved to Trash" and seven failures.
  std::vector<std::pair<std::string, int64_t>> items;
  for (int i = 1; i <= 8; ++i) items.push_back({"map/f" + std::to_string(i), 100});
  ASSERT_TRUE(rig.open({rig.files().group("Caches", items)}));
  // Keyed by the full path, with the reason the alert will quote. An item listed here becomes an
  // ordinary failure, unlike one in trashDenies, which is offered to the administrator removal.
  for (int i = 1; i <= 7; ++i) rig.trashRefuses[rig.path("map/f" + std::to_string(i))] = "in use";
  // Held by pointer so that the strip can be replaced below while the session lives on. In that
  // assignment the new strip is built before the old one is destroyed, so for a moment both are
  // attached to one session.
  auto strip = std::make_unique<VizCollectorStrip>(rig.session());
  rig.cleanNow();
  ASSERT_EQ(rig.session().cleanState().kind, Kind::done);
  ASSERT_EQ(rig.session().cleanFailures().size(), 7u);

  EXPECT_EQ(strip->freedLabel()->text(), "100 B moved to Trash");
  EXPECT_FALSE(strip->failedLabel()->isHidden());
  EXPECT_EQ(strip->failedLabel()->text(), "7 items failed \u2014 groups kept");
  EXPECT_TRUE(strip->warns());
  EXPECT_TRUE(strip->failuresShown());
  QMessageBox* alert = strip->failureAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), "Some items couldn't be cleaned");
  const QStringList lines = alert->informativeText().split('\n');
  // Six failures, the "and 1 more" line and the closing line make eight.
  ASSERT_EQ(lines.size(), 8);
  EXPECT_EQ(lines[0], "f1 \u2014 in use");
  EXPECT_EQ(lines[6], "\u2026and 1 more.");
  EXPECT_EQ(lines[7], "Failed groups stay in the plan.");
  renderOnBackdrop(*strip, kStripSize, "strip-done-failures");

  // The alert is gone only after the event loop has turned, so events are processed before looking
  // for it. The local pointer must not be used past this point.
  alert->button(QMessageBox::Ok)->click();
  QApplication::processEvents();
  EXPECT_FALSE(strip->failuresShown());
  EXPECT_EQ(strip->failureAlert(), nullptr);

  // A strip made again (results mode left and re-entered) shows no alert.
  strip = std::make_unique<VizCollectorStrip>(rig.session());
  // Content and the failed line are read from the session, so a new strip shows them at once. The
  // alert belongs to the moment a run ends while a strip is watching, and this strip did not see
  // that moment.
  EXPECT_EQ(strip->content(), Content::done);
  EXPECT_FALSE(strip->failuresShown());
  EXPECT_EQ(strip->failureAlert(), nullptr);
  EXPECT_EQ(strip->failedLabel()->text(), "7 items failed \u2014 groups kept");

  // A new clean from done (the failed group staged again, as a run
  // unstages what it cleaned) empties the failures first.
  EXPECT_FALSE(strip->cleanButton()->isEnabled());
  rig.session().toggleStaged(rig.group("Caches").id());
  strip->cleanButton()->click();
  EXPECT_EQ(rig.session().cleanState().kind, Kind::confirming);
  // The failures go as soon as confirming begins, before the countdown, so the list read here
  // never mixes two runs.
  EXPECT_TRUE(rig.session().cleanFailures().empty());
}

// Undo puts the trashed items back: the done strip stops counting them as
// in the Trash, and the lowered total is no new end of a run (no second
// alert).
// A name that holds a line break, an escape sequence and a line separator
// takes one line of the alert, as every failed item does.
TEST(VizCollectorStrip, TheAlertListsAFailedItemWhoseNameBreaksLinesOnOneLine) {
  ViewsRig rig;
  // The name also imitates the alert's own "name, dash, reason" form after its line break. Printed
  // raw, it would read as a second failed item.
  const std::string name = "stuck\nforged \u2014 in use\x1b[2J\xe2\x80\xa8x.bin";
  ASSERT_TRUE(rig.open({rig.files().group("Caches", {{"map/" + name, 100}})}));
  rig.trashRefuses[rig.path("map/" + name)] = "in use";
  auto strip = std::make_unique<VizCollectorStrip>(rig.session());
  rig.cleanNow();
  QMessageBox* alert = strip->failureAlert();
  ASSERT_NE(alert, nullptr);
  // The whole list is compared, so an extra line fails the test as well as a wrong one. The dash
  // inside the name is kept as it is; only the control characters and the line separator are
  // escaped.
  EXPECT_EQ(alert->informativeText().split('\n'),
            QStringList({"stuck\\012forged \u2014 in use\\033[2J\\342\\200\\250x.bin \u2014 in use",
                         "Failed groups stay in the plan."}));
  QApplication::processEvents();
  saveForLooking(alert->grab().toImage(), "strip-failure-alert-name-with-line-breaks");
}

TEST(VizCollectorStrip, AnUndoTakesWhatCameBackOffTheTrashTotal) {
  ViewsRig rig;
  ASSERT_TRUE(rig.open({rig.files().group("Caches", {{"map/a.cache", 4000}, {"map/b.cache", 2000}}),
                        rig.files().group("Builds", {{"map/out.o", 3000}, {"map/busy.o", 500}}, "regenerable")}));
  // The refused file's 500 bytes never reach the Trash, so the total below is 4000 + 2000 + 3000 =
  // 9000 bytes, not 9500.
  rig.trashRefuses[rig.path("map/busy.o")] = "in use";
  VizCollectorStrip strip(rig.session());
  rig.cleanNow();
  ASSERT_EQ(rig.session().cleanState().kind, Kind::done);
  EXPECT_EQ(strip.freedLabel()->text(), "9.0 KB moved to Trash");
  ASSERT_TRUE(strip.failuresShown());
  // The first alert is dismissed before the undo, so that an alert found afterwards could only be
  // a second one.
  strip.failureAlert()->button(QMessageBox::Ok)->click();
  QApplication::processEvents();

  ASSERT_TRUE(rig.undo().undo());  // the group cleaned last: Builds, out.o back
  rig.settle();
  EXPECT_EQ(strip.content(), Content::done);
  // Taking back out.o leaves 9000 - 3000 = 6000 bytes in the Trash.
  EXPECT_EQ(strip.freedLabel()->text(), "6.0 KB moved to Trash");
  EXPECT_FALSE(strip.failuresShown()) << "the dismissed alert stays dismissed";
  // The undo concerns only what was moved. The refused file is still a failure of that run and
  // stays counted.
  EXPECT_EQ(strip.failedLabel()->text(), "1 item failed \u2014 groups kept");
  renderOnBackdrop(strip, kStripSize, "strip-done-after-undo");

  // The second undo returns the 6000 bytes of Caches. With nothing left in the Trash, the line
  // falls back to "0 B freed" and the hint about emptying the Trash goes.
  ASSERT_TRUE(rig.undo().undo());
  rig.settle();
  EXPECT_EQ(strip.freedLabel()->text(), "0 B freed");
  EXPECT_TRUE(strip.trashHintLabel()->isHidden());
}

// Protected items offered to the administrator removal: a refusal by pkexec
// is a failure that says which refusal, never a quiet success, and one by
// the root tool gives the tool's own reason; "Not Now" is the user's own
// choice and says so without a warning; a map that does not know which
// folder it measured asks no one, and offers the fresh scan that lets the
// items go.
TEST(VizCollectorStrip, AnAdministratorRemovalThatDidNotHappenIsToldApartFromSuccess) {
  using Refusal = ElevationRefusal;
  // One row for each way the administrator step can end. The rows are filled by position, so the
  // fields must keep their order, and the last three have defaults that most rows leave out.
  struct Case {
    const char* name;
    // What the rig answers in place of the user when asked for administrator rights; cancel stands
    // for "Not Now".
    PrivilegeScope answer;
    std::optional<Refusal> refusal;
    bool warns;
    // In this and the other expected texts, an empty string means that the label must be hidden,
    // not merely blank.
    QString refusalLine;
    QString declinedLine;
    QString reason;  // the alert's line for the protected item
    // The root tool ran and refused, with this reason.
    std::optional<std::string> toolReason = std::nullopt;
    // When false, the removal must never be called, whatever the answer would have been.
    bool mapKnowsItsRoot = true;
    QString rescanLine = {};
  };
  const std::vector<Case> cases{
      {"refused", PrivilegeScope::once, Refusal{Refusal::Kind::notAuthorized, {}}, true,
       "Administrator access was refused \u2014 1 protected item was not removed", "",
       "root.bin \u2014 administrator access was refused"},
      {"no agent", PrivilegeScope::session, Refusal{Refusal::Kind::noAgent, {}}, true,
       "No authentication agent is running to ask for the administrator password \u2014 1 protected item was not "
       "removed",
       "", "root.bin \u2014 no authentication agent is running to ask for the administrator password"},
      {"not now", PrivilegeScope::cancel, std::nullopt, false, "", "1 protected item left in place", ""},
      {"the tool refused", PrivilegeScope::once, std::nullopt, true, "", "",
       "root.bin \u2014 the scan root is no longer the folder that was mapped",
       "the scan root is no longer the folder that was mapped"},
      {"a map without its root's identity", PrivilegeScope::once, std::nullopt, true, "", "", "", std::nullopt, false,
       "1 protected item left in place \u2014 it can be removed after a fresh scan"},
  };
  // Each case gets a new rig and session, so no staging, failure or answer carries over to the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReducedMotion still;
    ViewsRig rig;
    rig.mapKnowsItsRoot = c.mapKnowsItsRoot;
    ASSERT_TRUE(rig.open({rig.files().group("Caches", {{"map/user.cache", 3000}, {"map/root.bin", 1000}})}));
    // A denied item is treated as protected and handed to the administrator step, while user.cache
    // beside it goes to the Trash as usual.
    rig.trashDenies = {rig.path("map/root.bin")};
    rig.adminAnswer = c.answer;
    int removals = 0;
    // Stands in for the privileged removal: it counts its calls and reports an outcome but deletes
    // nothing, which is why root.bin must still exist at the end.
    rig.adminRemoval = [&](const std::vector<std::string>& paths) {
      ++removals;
      AdminRemovalResult result;
      // A refusal and a missing agent share one status here; only the kind inside the refusal
      // separates their messages. The cases that never reach this function do not depend on the
      // value.
      result.status = c.toolReason ? AdminRemovalStatus::toolFailed : AdminRemovalStatus::notAuthorized;
      result.refusal = c.refusal;
      for (const std::string& path : paths) {
        // Only the tool gives a reason for each path. For a refusal the failures stay empty, and
        // the line for root.bin is made from the refusal.
        if (c.toolReason) result.failures.push_back({path, *c.toolReason});
      }
      return result;
    };
    int rescans = 0;
    rig.session().onRescan = [&] { ++rescans; };
    VizCollectorStrip strip(rig.session());
    rig.cleanNow();
    ASSERT_EQ(rig.session().cleanState().kind, Kind::done);
    // The 3000 bytes of user.cache are moved whatever becomes of the protected item, whose 1000
    // bytes are never counted.
    EXPECT_EQ(strip.freedLabel()->text(), "3.0 KB moved to Trash");
    EXPECT_EQ(strip.warns(), c.warns);
    EXPECT_EQ(strip.refusalLabel()->isHidden(), c.refusalLine.isEmpty());
    if (!c.refusalLine.isEmpty()) {
      EXPECT_EQ(strip.refusalLabel()->text(), c.refusalLine);
    }
    EXPECT_EQ(strip.declinedLabel()->isHidden(), c.declinedLine.isEmpty());
    if (!c.declinedLine.isEmpty()) {
      EXPECT_EQ(strip.declinedLabel()->text(), c.declinedLine);
    }
    // The failed line and the alert go together. Neither appears for "Not Now" nor for a map
    // without its root's identity, though the latter still warns.
    EXPECT_EQ(strip.failedLabel()->isHidden(), c.reason.isEmpty());
    EXPECT_EQ(strip.failuresShown(), !c.reason.isEmpty());
    if (!c.reason.isEmpty()) {
      EXPECT_EQ(strip.failedLabel()->text(), "1 item failed \u2014 groups kept");
      ASSERT_NE(strip.failureAlert(), nullptr);
      // value(0) gives an empty string for a missing line, so a wrong alert fails the comparison
      // instead of reading out of range.
      EXPECT_EQ(strip.failureAlert()->informativeText().split('\n').value(0), c.reason);
    }
    EXPECT_TRUE(std::filesystem::exists(rig.path("map/root.bin"))) << "the protected item stays";
    EXPECT_EQ(rig.vm().visibleGroups().size(), 1u) << "its group stays in the plan";
    // The condition covers both operands of the && before the choice is made: one call when the
    // root is known and the answer is not cancel, otherwise none.
    EXPECT_EQ(removals, c.mapKnowsItsRoot && c.answer != PrivilegeScope::cancel ? 1 : 0);
    EXPECT_EQ(strip.rescanLabel()->isHidden(), c.rescanLine.isEmpty());
    EXPECT_EQ(strip.rescanButton()->isHidden(), c.rescanLine.isEmpty());
    if (!c.rescanLine.isEmpty()) {
      EXPECT_EQ(strip.rescanLabel()->text(), c.rescanLine);
      renderOnBackdrop(strip, QSize(420, 96), "strip-done-rescan");
      // The strip does not scan by itself; its button reaches the callback set on the session.
      strip.rescanButton()->click();
      EXPECT_EQ(rescans, 1);
    }
    if (c.refusal && c.refusal->kind == Refusal::Kind::notAuthorized) {
      renderOnBackdrop(strip, QSize(420, 96), "strip-done-refused");
    }
  }
}

// What was removed for good is freed; what went to the Trash is not yet;
// a removal the tool could not record in the deletion log says so.
TEST(VizCollectorStrip, FreedAndTrashedBytesAreToldApart) {
  ReducedMotion still;
  ViewsRig rig;
  ASSERT_TRUE(rig.open({rig.files().group("Caches", {{"map/user.cache", 4000}, {"map/root.bin", 2000}})}));
  rig.trashDenies = {rig.path("map/root.bin")};
  // Makes the administrator removal succeed while reporting this text as the reason the deletion
  // log could not be written.
  rig.removeUnlogged("/home/u/.local/share/Tarnwick: Permission denied");
  VizCollectorStrip strip(rig.session());
  rig.cleanNow();
  ASSERT_EQ(rig.session().cleanState().kind, Kind::done);
  // root.bin's 2000 bytes were removed outright and count as freed. user.cache's 4000 are only in
  // the Trash, so the two amounts are never added up.
  EXPECT_EQ(strip.freedLabel()->text(), "2.0 KB freed \u00B7 4.0 KB moved to Trash");
  EXPECT_FALSE(strip.trashHintLabel()->isHidden());
  EXPECT_FALSE(strip.logLabel()->isHidden());
  EXPECT_EQ(strip.logLabel()->text(),
            "The deletion log couldn't be written: /home/u/.local/share/Tarnwick: Permission denied");
  // The missing log entry alone raises the warning. Both items were removed, so nothing is counted
  // as failed and that label stays hidden.
  EXPECT_TRUE(strip.warns());
  EXPECT_TRUE(strip.failedLabel()->isHidden());
  renderOnBackdrop(strip, QSize(420, 96), "strip-done-freed-and-trashed");
}

}  // namespace
}  // namespace tw::testing
