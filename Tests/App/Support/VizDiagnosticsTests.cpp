/*
 * Checks the flight log, the timed spans, the operational log lines and the watchdog that notes a
 * stuck main thread. Most tests make a DiagnosticsCapture, which points the process-wide log sink
 * and flight log path at itself and resets both when it goes, so two captures must not live at
 * once. A test makes notes, then reads them back through flightNotes, which syncs first; a test
 * that reads the file itself has to call sync before. The open span labels are process-wide too,
 * so a test has to close what it opens. The watchdog tests alternate sleeping, which blocks the
 * event loop, with pumping it.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <sys/stat.h>

#include <regex>
#include <stdexcept>
#include <thread>

#include "App/QtTestApp.hpp"
#include "App/Support/VizDiagnostics.hpp"
#include "App/Support/VizFlightRecorder.hpp"
#include "Support/FifoWait.hpp"
#include "Support/FileText.hpp"
#include "Support/Scratch.hpp"
#include "App/Support/DiagnosticsCapture.hpp"
#include "Support/WaitLimit.hpp"

namespace tw {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::DiagnosticsCapture;
using testing::ScratchDir;

TEST(VizFlightRecorder, WritesStampedLinesInCallOrderFromAnyThread) {
  ScratchDir scratch;
  // The log's folder is a subfolder that the test does not make itself, so the first note depends
  // on the recorder making it.
  DiagnosticsCapture capture(scratch.path() + "/data");
  VizFlightRecorder::note("first");
  std::thread([] { VizFlightRecorder::note("second"); }).join();
  VizFlightRecorder::note("third");
  VizFlightRecorder::sync();

  const std::string text = testing::readText(capture.flightLog());
  // The stamp takes 12 characters and two blanks follow, which are the 14 characters that
  // flightNotes cuts off. The pattern has to match the whole text, so a stray or torn line fails
  // it too.
  const std::regex stamped(R"((\d\d:\d\d:\d\d\.\d\d\d  (first|second|third)\n){3})");
  EXPECT_TRUE(std::regex_match(text, stamped)) << text;
  EXPECT_THAT(capture.flightNotes(), ElementsAre("first", "second", "third"));
}

TEST(VizFlightRecorder, LaunchLineNamesVersionDatePidAndSystem) {
  EXPECT_EQ(VizFlightRecorder::launchLine(std::nullopt, std::nullopt, "2025-03-04", 4242, "Debian 12"),
            "=== Quillmoor ? (?) launched 2025-03-04 pid 4242, Debian 12 ===");
  EXPECT_EQ(VizFlightRecorder::launchLine("1.2", "77", "2025-03-04", 1, "x"),
            "=== Quillmoor 1.2 (77) launched 2025-03-04 pid 1, x ===");
}

TEST(VizFlightRecorder, RotatesOnlyAboveFourMebibytesWhenOpened) {
  struct Case {
    long long size;
    bool rotates;
  };
  // 4194304 is 4 * 1024 * 1024: a log of exactly that size is kept and appended to, and one byte
  // more moves it to ".old".
  for (const Case& c : {Case{4194304, false}, Case{4194305, true}}) {
    ScratchDir scratch;
    const std::string log = scratch / "flight.log";
    testing::writeText(log + ".old", "older");
    testing::writeText(log, std::string(static_cast<size_t>(c.size), 'x'));
    VizFlightRecorder::setLogPath(log);
    VizFlightRecorder::note("after");
    VizFlightRecorder::sync();
    VizFlightRecorder::setLogPath(std::string());

    struct stat info {};
    ASSERT_EQ(::stat(log.c_str(), &info), 0);
    if (c.rotates) {
      // The new log holds the one note: without its 12-character stamp, the two blanks and the
      // text are left.
      EXPECT_EQ(testing::readText(log).substr(12), "  after\n") << c.size;
      struct stat old {};
      ASSERT_EQ(::stat((log + ".old").c_str(), &old), 0);
      // The size shows that the full log took the place of the "older" file that lay there.
      EXPECT_EQ(old.st_size, c.size);
    } else {
      // The note was appended to the old content, so the file grew.
      EXPECT_GT(info.st_size, c.size);
      EXPECT_EQ(testing::readText(log + ".old"), "older");
    }
  }
}

TEST(VizFlightRecorder, DropsNotesItCannotWriteAndNeverFails) {
  ScratchDir scratch;
  testing::writeText(scratch / "file", "");
  // A folder cannot be made under a file: the note disappears.
  VizFlightRecorder::setLogPath(scratch / "file/flight.log");
  VizFlightRecorder::note("lost");
  VizFlightRecorder::sync();
  VizFlightRecorder::setLogPath(std::string());
  VizFlightRecorder::note("nowhere");
  VizFlightRecorder::sync();
  EXPECT_EQ(testing::readText(scratch / "file"), "");
  EXPECT_FALSE(VizFlightRecorder::logPath().has_value());
}

// The log lies in the user's data folder. A FIFO under its name would hold
// the writer, and every sync after, until someone read it; a link would
// lead the notes elsewhere, or rotate the log away by the size of what it
// leads to: the notes are dropped at once, and what was planted, and what a
// link leads to, stay as they were.
TEST(VizFlightRecorder, NeverWaitsOnOrWritesThroughWhatLiesUnderItsName) {
  enum class Planted { fifo, link, linkToAHugeFile };
  const struct {
    const char* name;
    Planted planted;
  } cases[] = {
      {"a FIFO", Planted::fifo},
      {"a link", Planted::link},
      {"a link to a file above the rotation size", Planted::linkToAHugeFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const std::string log = scratch / "flight.log";
    const std::string elsewhere = scratch / "elsewhere";
    // One byte above the limit, so a size check that followed the link would ask for a rotation.
    const std::string kept = c.planted == Planted::linkToAHugeFile
                                 ? std::string(static_cast<size_t>(VizFlightRecorder::rotateAboveBytes) + 1, 'x')
                                 : std::string("kept");
    if (c.planted == Planted::fifo) {
      ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    } else {
      testing::writeText(elsewhere, kept);
      ASSERT_EQ(::symlink(elsewhere.c_str(), log.c_str()), 0);
    }
    // "noted" comes back only once sync has returned, so a writer held by the FIFO shows as a
    // different answer.
    const std::string answer = testing::answerWithinTime(
        [&log] {
          VizFlightRecorder::setLogPath(log);
          VizFlightRecorder::note("planted");
          VizFlightRecorder::sync();
          VizFlightRecorder::setLogPath(std::string());
          return std::string("noted");
        },
        {log});
    EXPECT_EQ(answer, "noted");
    struct stat info {};
    // lstat looks at the entry itself; stat would follow the link and could not tell whether it is
    // still there.
    ASSERT_EQ(::lstat(log.c_str(), &info), 0) << "what was planted stays";
    EXPECT_TRUE(c.planted == Planted::fifo ? S_ISFIFO(info.st_mode) : S_ISLNK(info.st_mode));
    EXPECT_FALSE(testing::entryExists(log + ".old")) << "nothing was rotated";
    if (c.planted != Planted::fifo) {
      // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both texts, over four mebibytes
      // each in the last case.
      EXPECT_TRUE(testing::readText(elsewhere) == kept) << "what the link leads to";
    }
  }
}

TEST(VizFlightRecorder, SpansStackOnTheMainThreadOnly) {
  testing::ensureQtApp();
  // Labels left open by an earlier test would show up in the comparisons below.
  ASSERT_THAT(VizFlightRecorder::openLabels(), IsEmpty());
  VizFlightRecorder::end();  // empty stack: nothing
  VizFlightRecorder::begin("a");
  VizFlightRecorder::begin("b");
  // Nothing this thread does may touch the main thread's stack: its begin adds no label, and its
  // two ends, one more than it began, must not take "b" away.
  std::thread([] {
    VizFlightRecorder::begin("elsewhere");
    VizFlightRecorder::end();
    VizFlightRecorder::end();
  }).join();
  EXPECT_THAT(VizFlightRecorder::openLabels(), ElementsAre("a", "b"));
  VizFlightRecorder::end();
  VizFlightRecorder::end();
  VizFlightRecorder::end();
  EXPECT_THAT(VizFlightRecorder::openLabels(), IsEmpty());
}

TEST(VizTimed, NotesEverySpanAndLogsOnlyFromTheThreshold) {
  testing::ensureQtApp();
  ScratchDir scratch;
  DiagnosticsCapture capture(scratch.path());
  // Opened by hand, because vizTimedReport closes the span itself; the empty label list below
  // shows that it did.
  VizFlightRecorder::begin("results applyTints");
  vizTimedReport("results applyTints", 12.34, 80);
  VizFlightRecorder::begin("results applyTints");
  vizTimedReport("results applyTints", 80.0, 80);
  EXPECT_THAT(VizFlightRecorder::openLabels(), IsEmpty());
  // Both durations are noted with one decimal, 12.34 as 12.3. The threshold counts as reached at
  // exactly 80, so the second one is logged as well.
  EXPECT_THAT(capture.flightNotes(), ElementsAre("results applyTints 12.3 ms", "results applyTints 80.0 ms"));
  EXPECT_THAT(capture.logged(), ElementsAre("Visualization: results applyTints 80.0 ms"));

  // The span closes and is noted also when the body throws.
  EXPECT_THROW(vizTimed("failing", 1e9, []() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  // The body's result is handed through. The threshold of 1e9 ms keeps this span and the failing
  // one out of the log, while the flight log grows from 2 notes to 4.
  EXPECT_EQ(vizTimed("answer", 1e9, [] { return 42; }), 42);
  EXPECT_THAT(VizFlightRecorder::openLabels(), IsEmpty());
  const auto notes = capture.flightNotes();
  ASSERT_EQ(notes.size(), 4u);
  EXPECT_TRUE(std::regex_match(notes[2], std::regex(R"(failing \d+\.\d ms)"))) << notes[2];
  EXPECT_TRUE(std::regex_match(notes[3], std::regex(R"(answer \d+\.\d ms)"))) << notes[3];
  EXPECT_EQ(capture.logged().size(), 1u);
}

TEST(VizDiagnostics, OperationalLinesReachTheLogAndTheFlightLog) {
  ScratchDir scratch;
  DiagnosticsCapture capture(scratch.path());
  vizOperationalLog("scan phases path=/x walk=n/a");
  // The category in front is added by the capture's sink; the flight log gets the bare line.
  EXPECT_THAT(capture.logged(), ElementsAre("Visualization: scan phases path=/x walk=n/a"));
  EXPECT_THAT(capture.flightNotes(), ElementsAre("scan phases path=/x walk=n/a"));
  EXPECT_EQ(vizOperationalLogger().subsystem(), "com.fenmarrow.Tarnwick");
}

TEST(VizDiagnostics, IntervalsAreKeyedByNameAndNotedWhenEnded) {
  ScratchDir scratch;
  DiagnosticsCapture capture(scratch.path());
  VizIntervalLog log("PointsOfInterest");
  // Ending an interval that was not begun gives no duration and leaves no note: the single note
  // found at the end belongs to the other interval.
  EXPECT_FALSE(log.endInterval("Viz Stage First Frame").has_value());
  log.beginInterval("Viz Window Expansion");
  EXPECT_TRUE(log.isOpen("Viz Window Expansion"));
  const std::optional<double> ms = log.endInterval("Viz Window Expansion");
  ASSERT_TRUE(ms.has_value());
  EXPECT_GE(*ms, 0);
  EXPECT_FALSE(log.isOpen("Viz Window Expansion"));
  const auto notes = capture.flightNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(std::regex_match(notes[0], std::regex(R"(Viz Window Expansion \d+\.\d ms)"))) << notes[0];
}

// The watchdog's timing here: a stall far longer than a busy machine keeps
// an event loop from turning, so that only the test's own sleeps are
// stalls; the app's pause between pings.
constexpr int kStallMs = 1000 * testing::kSanitizerSlowdown;
constexpr int kPauseMs = VizFlightRecorder::watchdogPauseMilliseconds;

// Holds the main thread long enough for the next ping to be posted and then
// to go unserved past the stall.
void stallMainThread() { std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs + kStallMs + 500)); }

std::vector<std::string> stallNotes(const DiagnosticsCapture& capture) {
  std::vector<std::string> stalls;
  for (const std::string& note : capture.flightNotes()) {
    // rfind with position 0 matches at the start of the note alone, so the launch line and other
    // notes are passed over.
    if (note.rfind("main thread unresponsive ", 0) == 0) stalls.push_back(note);
  }
  return stalls;
}

// Serves the loop until the watchdog has noted `stalls` stalls, then for
// its pause, so that a fresh ping cycle starts.
bool serveWatchdog(const DiagnosticsCapture& capture, size_t stalls) {
  // Counts the stalls since the capture began, not since the last call, so callers pass 1, 2, 3 in
  // turn.
  const bool noted = testing::pumpUntil([&] { return stallNotes(capture).size() >= stalls; });
  testing::pumpFor(std::chrono::milliseconds(2 * kPauseMs));
  return noted;
}

TEST(VizFlightRecorder, WatchdogNamesTheSpansOpenWhileTheMainThreadIsStuck) {
  testing::ensureQtApp();
  ScratchDir scratch;
  DiagnosticsCapture capture(scratch.path());
  VizFlightRecorder::start(kStallMs, kPauseMs);
  // Lets the loop serve pings first, so the stall starts from a main thread that was answering.
  testing::pumpFor(std::chrono::milliseconds(2 * kPauseMs));

  VizFlightRecorder::begin("results applyTints");
  stallMainThread();
  // The span closes only after the sleep, so its label is open for the whole stall.
  VizFlightRecorder::end();
  ASSERT_TRUE(serveWatchdog(capture, 1));

  VizFlightRecorder::begin("a");
  VizFlightRecorder::begin("b");
  stallMainThread();
  VizFlightRecorder::end();
  VizFlightRecorder::end();
  ASSERT_TRUE(serveWatchdog(capture, 2));

  // With no span open, the note has to say that the stall lay outside any timed block.
  stallMainThread();
  ASSERT_TRUE(serveWatchdog(capture, 3));
  // A loop that keeps serving adds nothing.
  const size_t before = capture.flightNotes().size();
  // Longer than the stall limit, so a ping left unserved in this time would have been noted.
  testing::pumpFor(std::chrono::milliseconds(kStallMs + 2 * kPauseMs));
  const auto notes = capture.flightNotes();
  EXPECT_EQ(notes.size(), before);

  ASSERT_FALSE(notes.empty());
  // The launch line comes first, ahead of the stalls.
  EXPECT_TRUE(notes[0].rfind("=== Quillmoor ", 0) == 0) << notes[0];
  const std::vector<std::string> stalls = stallNotes(capture);
  ASSERT_EQ(stalls.size(), 3u) << ::testing::PrintToString(notes);
  const std::regex inApplyTints(R"(main thread unresponsive (\d+) ms in results applyTints)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(stalls[0], match, inApplyTints)) << stalls[0];
  // The noted time is at least the limit that was passed to start.
  EXPECT_GE(std::stoi(match[1]), kStallMs);
  EXPECT_TRUE(std::regex_match(stalls[1], std::regex("main thread unresponsive \\d+ ms in a \u203A b"))) << stalls[1];
  EXPECT_TRUE(std::regex_match(stalls[2], std::regex(R"(main thread unresponsive \d+ ms outside any timed block)")))
      << stalls[2];
}

TEST(VizFlightRecorder, LaunchLineNamesTheBuildsVersionAndCommit) {
  testing::ensureQtApp();
  ScratchDir scratch;
  DiagnosticsCapture capture(scratch.path());
  VizFlightRecorder::start();
  const auto notes = capture.flightNotes();
  ASSERT_FALSE(notes.empty());
  // The commit is "?" only for a build made outside a git checkout.
  const std::regex launch(R"(=== Quillmoor \d+\.\d+\.\d+ \(([0-9a-f]{7,}|\?)\) launched \d{4}-\d\d-\d\d pid \d+, .+ ===)");
  EXPECT_TRUE(std::regex_match(notes[0], launch)) << notes[0];
}

}  // namespace
}  // namespace tw
