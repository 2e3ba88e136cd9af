/*
 * Runs the flow model's AI analysis from its gates to the results file, with a scripted agent in
 * place of a live one. A test scans a small scratch tree first, since a run needs the snapshot
 * that scan lands, then starts a run and pumps the event loop until the outcome callback fires.
 * Events the agent sends through its sink become feed rows, status text and the list of lit paths,
 * while the outcome tells whether the run was refused, failed, stopped or written out. The last
 * two tests check static helpers for tool calls without a model.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "App/Flow/FlowRunsRig.hpp"
#include "App/Flow/VizFlowEnvironment.hpp"
#include "App/Results/VizResultsSession.hpp"
#include "Support/FileText.hpp"
#include "Support/Scratch.hpp"
#include "Support/ScopedEnvironment.hpp"
#include "TarnwickCore/Analysis/AnalysisEngineError.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {
namespace {

using ::testing::ElementsAre;
using testing::pumpUntil;
using Kind = AnalyzeChatRow::Kind;
using Case = VizAnalyzeError::Case;

std::vector<std::string> texts(const std::vector<AnalyzeChatRow>& rows) {
  std::vector<std::string> out;
  for (const AnalyzeChatRow& row : rows) out.push_back(row.text);
  return out;
}

// A focus without a path becomes "-", so one that slipped into the list would show up in a
// comparison instead of being skipped.
std::vector<std::string> paths(const std::vector<VizAnalyzeFocus>& focuses) {
  std::vector<std::string> out;
  for (const VizAnalyzeFocus& focus : focuses) out.push_back(focus.path.value_or("-"));
  return out;
}

class VizFlowAnalyzeTest : public testing::FlowRunsTest {
 public:
  // The files are planted before any scan, so the snapshot holds them. Their sizes differ because
  // the rig gives files of equal size equal contents.
  VizFlowAnalyzeTest() {
    plant("logs/a.log", 4000, 1'700'000'000);
    plant("logs/b.log", 6000, 1'700'000'000);
  }
};

// Each row breaks one precondition after a good scan, then asks for a run. The refusal has to
// arrive inside the call itself, and the earlier error, the status and the feed must stay as they
// were.
TEST_F(VizFlowAnalyzeTest, GatesRefuseAtOnceAndChangeNothing) {
  struct Row {
    const char* name;
    std::function<void(VizFlowAnalyzeTest&)> arrange;
    Case expected;
  };
  const std::vector<Row> rows = {
      {"no provider",
       [](VizFlowAnalyzeTest& t) {
         // Flipping the flag is not enough: the model has to read the provider's status again
         // before its gate can see the change.
         t.providerConfigured = false;
         t.refreshProvider();
       },
       Case::noProvider},
      {"no consent", [](VizFlowAnalyzeTest& t) { t.consent = false; }, Case::noConsent},
      {"snapshot of another root",
       [](VizFlowAnalyzeTest& t) { t.model->snapshotDidLand("/elsewhere", t.model->snapshotGeneration(), true, ""); },
       Case::noSnapshot},
      {"snapshot file removed",
       [](VizFlowAnalyzeTest& t) { std::filesystem::remove(t.model->environment().snapshotPath); }, Case::noSnapshot},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    providerConfigured = true;
    consent = true;
    // `scanToReady` builds a model only when none is held, so dropping the old one gives each row
    // a fresh model. The provider flag is restored first because the new model reads it while
    // starting.
    model.reset();
    scanToReady();
    // A leftover error makes it visible if a refused run clears or replaces the message.
    model->setAnalyzeError(std::string("earlier"));
    row.arrange(*this);
    std::optional<VizRunOutcome> outcome;
    model->analyzeWithAI(volume, std::nullopt, [&](VizRunOutcome answer) { outcome = answer; });
    // Nothing pumps the event loop between the call and this check, so an answer posted for later
    // would fail it.
    ASSERT_TRUE(outcome.has_value()) << "a gate answers at once";
    ASSERT_TRUE(outcome->error.has_value());
    EXPECT_EQ(outcome->error->kind(), row.expected);
    EXPECT_FALSE(model->analyzeStatus().has_value());
    EXPECT_EQ(model->analyzeError(), std::optional<std::string>("earlier"));
    EXPECT_TRUE(model->analyzeChat().empty());
    // `calls` is not cleared between rows, so this covers the earlier rows as well.
    EXPECT_TRUE(calls.empty());
  }
}

// The agent blocks, which keeps the first run in flight for as long as the test needs. Both kinds
// of run share one slot: a second analysis and a duplicate search are each refused on the spot,
// and the first run goes on.
TEST_F(VizFlowAnalyzeTest, ASecondRunOfEitherKindIsBusyWhileOneIsInFlight) {
  scanToReady();
  blockingAgent();
  std::optional<VizRunOutcome> first;
  model->analyzeWithAI(volume, std::nullopt, [&](VizRunOutcome answer) { first = answer; });
  EXPECT_EQ(model->analyzeStatus(), std::optional<std::string>("Analyzing\u2026"));
  EXPECT_FALSE(model->canAnalyze(volume));
  EXPECT_FALSE(model->canFindDuplicates(volume));

  std::optional<VizRunOutcome> second;
  model->analyzeWithAI(volume, std::nullopt, [&](VizRunOutcome answer) { second = answer; });
  ASSERT_TRUE(second && second->error);
  EXPECT_EQ(second->error->kind(), Case::busy);
  std::optional<VizRunOutcome> search;
  model->findDuplicates(volume, [&](VizRunOutcome answer) { search = answer; });
  ASSERT_TRUE(search && search->error);
  EXPECT_EQ(search->error->kind(), Case::busy);
  // The refused search must not put its own title over the feed of the run that is still going.
  EXPECT_EQ(model->analyzeFeedTitle(), "AI analysis");

  model->cancelAnalyzeWork();
  // The callback writes to the local `first`, so the run has to finish before the test returns.
  ASSERT_TRUE(pumpUntil([&] { return first.has_value(); }));
  EXPECT_TRUE(model->canAnalyze(volume));
}

// Follows one run from agent events to feed rows, from the returned plan to the file, and from the
// file to an open session. A second run then shows that both the file and the feed start over.
TEST_F(VizFlowAnalyzeTest, ASuccessfulRunWritesTheResultsFileInPublicAndOpensAsASession) {
  scanToReady();
  const std::vector<std::string> files = {volume + "/logs/a.log", volume + "/logs/b.log"};
  agent = [&](const GroupProposalService&, const Sink& events, std::stop_token) {
    events(UserTextEvent{"look around"});
    events(ToolCallEvent{"dirs", "{\"under\":\"" + volume + "/logs\"}"});
    events(ToolResultEvent{"dirs", "2 folders"});
    events(AssistantTextEvent{"Found old logs."});
    // The summary row takes its counts from this event, not from the plan: the feed says 3 groups
    // although the plan written to the file has one.
    events(ProposalEvent{3, 2});
    return testing::planOver(files, 5000);
  };
  // Opened beforehand so that the check further down proves a successful run closes it.
  model->setAnalyzeChatOpen(true);
  const VizRunOutcome outcome = analyze();

  ASSERT_TRUE(outcome.ok()) << (outcome.error ? outcome.error->what() : outcome.writeError.value_or(""));
  EXPECT_EQ(*outcome.url, publicFile(CleanupResultsFile::defaultFileName));
  EXPECT_EQ(modeOf(*outcome.url), 0600u) << "the file lists the user's paths";
  EXPECT_EQ(modeOf(scratch / "home/Public"), 0700u) << "the folder made for it is the user's alone";
  const CleanupResults written = CleanupResultsFile::load(*outcome.url);
  EXPECT_EQ(written.scanRoot, volume);
  // The time comes from the rig's clock, which moves only when told, so it can be compared
  // exactly.
  EXPECT_EQ(written.analyzedAt, 1'800'000'000);
  EXPECT_TRUE(written.scanTime.has_value());
  ASSERT_EQ(written.groups.size(), 1u);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].scanRoot, volume);
  EXPECT_EQ(calls[0].label, "anthropic (claude-sonnet-5)");

  EXPECT_THAT(texts(model->analyzeChat()),
              ElementsAre("look around", "{\"under\":\"" + volume + "/logs\"}", "2 folders", "Found old logs.",
                          "Proposal accepted: 3 groups, 2 rejected \u2014 plan ready."));
  // A tool call's row shows the arguments as its text and keeps the tool's name in a field of its
  // own.
  EXPECT_EQ(model->analyzeChat()[1].kind, Kind::toolCall);
  EXPECT_EQ(model->analyzeChat()[1].toolName, "dirs");
  EXPECT_EQ(model->analyzeChat()[4].kind, Kind::summary);
  EXPECT_FALSE(model->analyzeStatus().has_value());
  EXPECT_FALSE(model->analyzeRunRoot().has_value());
  EXPECT_EQ(model->analyzeWork(), nullptr);
  EXPECT_FALSE(model->analyzeChatOpen());
  EXPECT_FALSE(model->analyzeFocus().has_value());

  ASSERT_TRUE(enter(*outcome.url));
  ASSERT_NE(model->resultsSession(), nullptr);
  EXPECT_EQ(model->resultsSession()->scanRoot(), volume);
  ASSERT_NE(model->resultsSession()->vm(), nullptr);
  EXPECT_EQ(model->resultsSession()->vm()->visibleGroups().size(), 1u);

  // A second analysis replaces the file.
  clock += std::chrono::seconds(60);
  agent = [&](const GroupProposalService&, const Sink& events, std::stop_token) {
    events(ProposalEvent{1, 0});
    return testing::planOver(files, 5000);
  };
  ASSERT_TRUE(analyze().ok());
  EXPECT_EQ(CleanupResultsFile::load(publicFile(CleanupResultsFile::defaultFileName)).analyzedAt, 1'800'000'060);
  // Only the second run's row is left. One group is written in the singular, and a rejected count
  // of 0 is left out.
  EXPECT_THAT(texts(model->analyzeChat()), ElementsAre("Proposal accepted: 1 group \u2014 plan ready."));
}

// Results files go to the desktop's public share folder where its
// user-dirs setting names one, else to ~/Public: an environment leaves the
// folder to be read when a file is written, and keeps one it was given.
TEST(VizFlowEnvironmentResults, TheFolderIsLeftToTheWriteUnlessGiven) {
  testing::ScratchDir scratch;
  testing::makeDirs(scratch / "config");
  // Pointing these variables into the scratch folder keeps the defaults that `completed` fills in
  // away from the real home.
  const testing::ScopedEnvironment env(
      {{"HOME", scratch / "home"}, {"XDG_CONFIG_HOME", scratch / "config"}, {"XDG_DATA_HOME", scratch / "data"}});
  EXPECT_EQ(VizFlowEnvironment{}.completed().resultsFolder, "");
  VizFlowEnvironment given;
  given.resultsFolder = scratch / "elsewhere";
  EXPECT_EQ(given.completed().resultsFolder, scratch / "elsewhere");
}

// The setting is read when a file is written: ~/Public without one, and a
// public share folder named while the app runs takes the next results file.
TEST_F(VizFlowAnalyzeTest, AResultsFileGoesWhereTheSettingSaysWhenItIsWritten) {
  testing::makeDirs(scratch / "config");
  const testing::ScopedEnvironment env({{"HOME", scratch / "home"}, {"XDG_CONFIG_HOME", scratch / "config"}});
  VizFlowEnvironment launched = environment();
  // The rig normally names a fixed folder; an empty one leaves the choice to the moment of
  // writing.
  launched.resultsFolder.clear();
  // Built by hand because `makeModel` would bring the rig's fixed folder back. `scanToReady` then
  // keeps this model, since one is already held.
  model = std::make_unique<VizFlowModel>(launched);
  testing::settleKeyring();
  scanToReady();
  const std::vector<std::string> files = {volume + "/logs/a.log", volume + "/logs/b.log"};
  agent = [&](const GroupProposalService&, const Sink&, std::stop_token) { return testing::planOver(files, 5000); };
  const std::string fileName(CleanupResultsFile::defaultFileName);

  VizRunOutcome outcome = analyze();
  ASSERT_TRUE(outcome.ok()) << outcome.writeError.value_or("");
  EXPECT_EQ(*outcome.url, scratch / ("home/Public/" + fileName));

  // The same model stays in use, so only a fresh read of the setting can send the next file to
  // `home/Shared Files`. The value also covers `$HOME` being expanded and a space in the folder's
  // name.
  testing::writeText(scratch / "config/user-dirs.dirs", "XDG_PUBLICSHARE_DIR=\"$HOME/Shared Files\"\n");
  clock += std::chrono::seconds(60);
  outcome = analyze();
  ASSERT_TRUE(outcome.ok()) << outcome.writeError.value_or("");
  EXPECT_EQ(*outcome.url, scratch / ("home/Shared Files/" + fileName));
  EXPECT_EQ(CleanupResultsFile::load(*outcome.url).analyzedAt, 1'800'000'060);
}

// The agent reports one tool call and then waits for the stop. Cancelling asks it to stop, its
// `AnalysisCancelled` ends the run as cancelled rather than failed, and the feed keeps the call's
// row with the stopped row after it.
TEST_F(VizFlowAnalyzeTest, StoppingARunAddsTheStoppedRowAndLaterEventsAddNothing) {
  scanToReady();
  agent = [](const GroupProposalService&, const Sink& events, std::stop_token stop) -> CleanupPlan {
    // This row in the feed tells the test that the agent is running, so the cancel below hits a
    // live run.
    events(ToolCallEvent{"top", "{}"});
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    throw AnalysisCancelled();
  };
  std::optional<VizRunOutcome> outcome;
  model->analyzeWithAI(volume, std::nullopt, [&](VizRunOutcome answer) { outcome = answer; });
  ASSERT_TRUE(pumpUntil([&] { return model->analyzeChat().size() == 1; }));
  EXPECT_EQ(model->analyzeStatus(), std::optional<std::string>("Analyzing \u2014 top\u2026"));
  model->cancelAnalyzeWork();
  ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
  ASSERT_TRUE(outcome->error);
  EXPECT_EQ(outcome->error->kind(), Case::cancelled);
  EXPECT_THAT(texts(model->analyzeChat()), ElementsAre("{}", "Analysis stopped."));
  EXPECT_FALSE(model->analyzeStatus().has_value());
  EXPECT_TRUE(model->analyzeFocuses().empty());

  // An event that reaches the main thread after the run ended is dropped.
  currentSink()(AssistantTextEvent{"too late"});
  // Gives the late event time to be delivered; without pumping, the row count would hold even if
  // the event were still queued.
  testing::pumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(model->analyzeChat().size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(publicFile(CleanupResultsFile::defaultFileName)));
}

// Breaks a run in a different way in each row and checks what is left behind. Engine and run
// failures add their text to the feed, while a missing provider, a snapshot without its root and a
// failed write add no row. In each case the run's state is cleared so that another can start.
TEST_F(VizFlowAnalyzeTest, FailuresEndTheRunWithTheirRowOrWithoutOne) {
  struct Row {
    const char* name;
    std::function<void(VizFlowAnalyzeTest&)> arrange;
    Case expected;
    std::string text;                  // failed: the error's text
    std::vector<std::string> chat;     // the feed afterwards
    bool writeError = false;
  };
  const std::vector<Row> rows = {
      {"engine error",
       [](VizFlowAnalyzeTest& t) {
         t.agent = [](const GroupProposalService&, const Sink&, std::stop_token) -> CleanupPlan {
           throw AnalysisEngineError::noProposal();
         };
       },
       Case::failed, "noProposal", {"noProposal"}},
      {"run failure keeps its text",
       [](VizFlowAnalyzeTest& t) {
         t.agent = [](const GroupProposalService&, const Sink&, std::stop_token) -> CleanupPlan {
           throw VizAnalyzeError::failed("the model went quiet");
         };
       },
       Case::failed, "the model went quiet", {"the model went quiet"}},
      {"provider gone since the gates", [](VizFlowAnalyzeTest& t) { t.providerMade = false; }, Case::noProvider, "",
       {}},
      {"snapshot without its root",
       [](VizFlowAnalyzeTest& t) {
         // The snapshot file still exists afterwards but holds no scan. The empty store is built
         // under another name and closed before the rename puts it in place of the real one.
         const std::string path = t.model->environment().snapshotPath;
         SnapshotStore(path + ".empty", false).close();
         std::filesystem::rename(path + ".empty", path);
       },
       Case::noSnapshot, "", {}},
      {"results folder cannot be made",
       [](VizFlowAnalyzeTest& t) {
         // A plain file where the folder belongs makes creating the folder fail. `home` has to be
         // made first because the loop removes it before each row.
         testing::makeDirs(t.scratch / "home");
         testing::writeFile(t.scratch / "home/Public", 1);
       },
       Case::failed, "", {}, /*writeError=*/true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Without a script the rig's agent returns an empty plan, which is enough to carry the last
    // row as far as writing the file.
    agent = nullptr;
    providerMade = true;
    std::filesystem::remove_all(scratch / "home");
    model.reset();
    scanToReady();
    // Comes after the scan so that the fault meets the run and not the scan. The rig looks up
    // `agent` and `providerMade` when they are needed, so changing them now still takes effect.
    row.arrange(*this);
    const VizRunOutcome outcome = analyze();
    EXPECT_FALSE(outcome.ok());
    // The analysis itself succeeded here, so the outcome carries a write error and no run error;
    // the row's `expected` is not looked at.
    if (row.writeError) {
      EXPECT_FALSE(outcome.error.has_value());
      EXPECT_TRUE(outcome.writeError.has_value());
    } else {
      ASSERT_TRUE(outcome.error.has_value());
      EXPECT_EQ(outcome.error->kind(), row.expected);
      EXPECT_EQ(outcome.error->text(), row.text);
    }
    EXPECT_EQ(texts(model->analyzeChat()), row.chat);
    for (const AnalyzeChatRow& each : model->analyzeChat()) EXPECT_EQ(each.kind, Kind::failure);
    EXPECT_FALSE(model->analyzeStatus().has_value());
    EXPECT_FALSE(model->analyzeRunRoot().has_value());
    EXPECT_TRUE(model->canAnalyze(volume)) << "a new run can start at once";
  }
}

// Keeps a run open with a blocked agent and sends events through its sink by hand, moving the
// clock between them. The list of lit paths and the latest call are tracked apart: a call without
// a path becomes the latest but is not listed, assistant text empties the list yet keeps the
// latest call, and a proposal clears both.
TEST_F(VizFlowAnalyzeTest, ToolCallsLightTheFourNewestPathsOfTheLast25Seconds) {
  scanToReady();
  blockingAgent();
  std::optional<VizRunOutcome> outcome;
  model->analyzeWithAI(volume, std::nullopt, [&](VizRunOutcome answer) { outcome = answer; });
  // The rig stores the sink when the agent is started, so a set sink means the run is ready for
  // events.
  ASSERT_TRUE(pumpUntil([&] { return currentSink() != nullptr; }));
  const Sink events = currentSink();

  struct Step {
    int advance;  // seconds on the clock before the event
    AnalysisEvent event;
    std::vector<std::string> focuses;       // paths afterwards, oldest first
    std::optional<std::string> focusTool;   // analyzeFocus afterwards
  };
  auto dirs = [](const std::string& path) { return ToolCallEvent{"dirs", "{\"under\":\"" + path + "\"}"}; };
  // The first six calls come one second apart, at 0 to 5 s. The fifth pushes out /v/1, because the
  // list holds at most four paths.
  const std::vector<Step> steps = {
      {0, dirs("/v/1"), {"/v/1"}, "dirs"},
      {1, dirs("/v/2"), {"/v/1", "/v/2"}, "dirs"},
      {1, dirs("/v/3"), {"/v/1", "/v/2", "/v/3"}, "dirs"},
      {1, dirs("/v/4"), {"/v/1", "/v/2", "/v/3", "/v/4"}, "dirs"},
      {1, dirs("/v/5"), {"/v/2", "/v/3", "/v/4", "/v/5"}, "dirs"},
      {1, dirs("/v/6"), {"/v/3", "/v/4", "/v/5", "/v/6"}, "dirs"},
      // A repeated path moves to the end, once.
      {1, ToolCallEvent{"ls", "{\"path\":\"/v/4\"}"}, {"/v/3", "/v/5", "/v/6", "/v/4"}, "ls"},
      // /v/3 came at 2 s; at 27 s it is exactly 25 s old and stays.
      {21, ToolCallEvent{"inventory_deep", "{}"}, {"/v/3", "/v/5", "/v/6", "/v/4"}, "inventory_deep"},
      // One second later /v/3 is 26 s old and goes; the call without a
      // path is not listed.
      {1, ToolCallEvent{"apps", "{}"}, {"/v/5", "/v/6", "/v/4"}, "apps"},
      {0, AssistantTextEvent{"thinking"}, {}, "apps"},
      {0, dirs("/v/7"), {"/v/7"}, "dirs"},
      {0, ProposalEvent{2, 0}, {}, std::nullopt},
  };
  size_t rows = 0;
  int64_t seq = 0;
  for (const Step& step : steps) {
    clock += std::chrono::seconds(step.advance);
    events(step.event);
    // Each event adds exactly one row, so the new row shows that the event was handled, at the
    // clock time set just above, before the checks read the model.
    ASSERT_TRUE(pumpUntil([&] { return model->analyzeChat().size() == rows + 1; }));
    rows += 1;
    const bool call = std::holds_alternative<ToolCallEvent>(step.event);
    // Only tool calls advance the sequence number; text and proposals leave it alone.
    if (call) seq += 1;
    SCOPED_TRACE(rows);
    EXPECT_EQ(paths(model->analyzeFocuses()), step.focuses);
    EXPECT_EQ(model->analyzeFocus() ? std::optional<std::string>(model->analyzeFocus()->tool) : std::nullopt,
              step.focusTool);
    EXPECT_EQ(model->analyzeFocusSeq(), seq);
    if (call) {
      const VizAnalyzeFocus& focus = *model->analyzeFocus();
      EXPECT_EQ(focus.seq, seq);
      EXPECT_EQ(focus.at, clock);
      EXPECT_EQ(focus.verb, VizFlowModel::analyzeVerb(focus.tool));
      EXPECT_EQ(model->analyzeStatus(), std::optional<std::string>("Analyzing \u2014 " + focus.tool + "\u2026"));
    }
  }
  model->cancelAnalyzeWork();
  ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
}

// The third argument is the root to fall back on. `dirs`, `residue` and `ls` use it when their
// path is absent, and `residue` also when it is not a string, as with 7; `stat` and `apps` yield
// nothing instead. Paths come back exactly as written, so "/a/../b/" is not tidied, and arguments
// that are not a JSON object yield no path.
TEST(VizFlowFocusPath, ReadsThePathEachToolLooksAt) {
  struct Row {
    const char* tool;
    const char* args;
    std::optional<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"dirs", "{}", "/"},
      {"dirs", "{\"under\":\"/Users/me/Library\"}", "/Users/me/Library"},
      {"residue", "{\"under\":7}", "/"},
      {"top", "{\"under\":\"/a/../b/\"}", "/a/../b/"},
      {"ls", "{}", "/"},
      {"ls", "{\"path\":\"/tmp\"}", "/tmp"},
      {"stat", "{}", std::nullopt},
      {"stat", "{\"path\":\"/etc/hosts\"}", "/etc/hosts"},
      {"apps", "{\"path\":\"/x\"}", std::nullopt},
      {"dirs", "not json", std::nullopt},
      {"ls", "[\"/tmp\"]", std::nullopt},
      {"stat", "", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(VizFlowModel::analyzeFocusPath(row.tool, row.args, "/"), row.expected) << row.tool << " " << row.args;
  }
}

// Tool names are matched exactly, including case: "dirs" has its own verb, while "Dirs" and an
// empty name get the general "investigating".
TEST(VizFlowFocusPath, NamesAVerbForEveryTool) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"dirs", "sizing folders in"},
      {"residue", "checking leftovers in"},
      {"top", "finding big files in"},
      {"ls", "reading"},
      {"stat", "inspecting"},
      {"inventory_deep", "surveying the whole snapshot"},
      {"apps", "taking app inventory"},
      {"rules", "sweeping known junk patterns"},
      {"propose_groups", "drafting the cleanup plan"},
      {"Dirs", "investigating"},
      {"", "investigating"},
  };
  for (const auto& [tool, verb] : rows) EXPECT_EQ(VizFlowModel::analyzeVerb(tool), verb) << tool;
}

}  // namespace
}  // namespace tw
