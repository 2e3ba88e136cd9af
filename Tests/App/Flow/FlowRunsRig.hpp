// A flow model whose runs reach nothing outside a scratch folder: a scan of
// a real scratch tree lands a real snapshot, the provider is a stand-in,
// the agentic analysis is a script the test writes, the wall clock moves
// only when told, results files go to a scratch ~/Public and strategy
// changes go on an undo stack of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "App/Flow/FlowRig.hpp"
#include "App/Flow/VizDuplicateReview.hpp"
#include "App/Flow/VizFlowModel.hpp"
#include "App/QtTestApp.hpp"
#include "App/Stage/VizUndoCenter.hpp"
#include "App/Support/DiagnosticsCapture.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Accounts/ProviderSettings.hpp"
#include "TarnwickCore/Analysis/AnalysisPreloads.hpp"
#include "TarnwickCore/Analysis/GroupProposalService.hpp"
#include "TarnwickCore/Cleanup/CleanupPlan.hpp"
#include "TarnwickCore/Cleanup/CleanupResults.hpp"
#include "TarnwickCore/Providers/LLMProvider.hpp"
#include "TarnwickCore/Providers/LLMProviderError.hpp"

namespace tw::testing {

// One plan group over real files of the volume.
inline CleanupPlan planOver(const std::vector<std::string>& files, int64_t bytesEach) {
  CleanupPlan plan;
  plan.groups.emplace_back("Old logs", "left behind", std::vector<GroupSelector>{},
                           bytesEach * static_cast<int64_t>(files.size()), SafetyTier::safe, false,
                           GroupSource::llm);
  Resolution resolution;
  for (const std::string& file : files) resolution.items.push_back(ResolvedItem{file, bytesEach, false, {}});
  plan.resolutions[plan.groups.back().id()] = resolution;
  return plan;
}


// Never asked: the scripted agent stands in for the conversation.
class SilentProvider final : public LLMProvider {
 public:
  LLMTurn complete(const std::string&, const std::vector<ToolSpec>&, const std::vector<LLMMessage>&,
                   std::stop_token) override {
    throw LLMProviderError::badResponse("not a live model");
  }
};

// What the scripted agent was given.
struct AgentCall {
  std::string scanRoot;
  std::string label;
  bool hadPreloads = false;
};

class FlowRunsTest : public ::testing::Test {
 public:
  using Sink = std::function<void(const AnalysisEvent&)>;
  using Agent = std::function<CleanupPlan(const GroupProposalService&, const Sink&, std::stop_token)>;

  FlowRunsTest() : capture(scratch.path()) {
    ensureQtApp();
    preferences = std::make_shared<platform::Preferences>(scratch / "config/defaults.json");
    makeDirs(volume);
  }

  VizFlowEnvironment environment() {
    VizFlowEnvironment env = scratchFlowEnvironment(scratch);
    env.preferences = preferences;
    env.providerReadiness = [this] {
      if (providerConfigured.load()) return ProviderReadiness::ready;
      return providerLocked.load() ? ProviderReadiness::keyringLocked : ProviderReadiness::notConfigured;
    };
    // The keyring's prompt: answered with the password unless dismissed.
    env.unlockProvider = [this]() -> std::optional<std::string> {
      unlockThreads.push_back(std::this_thread::get_id());
      if (unlockDismissed.load()) return "the default keyring is locked; unlock it and try again";
      providerLocked = false;
      providerConfigured = true;
      return std::nullopt;
    };
    env.hasAIConsent = [this] { return consent; };
    env.makeProvider = [this](std::optional<AIReasoningEffort>) -> std::unique_ptr<LLMProvider> {
      if (!providerMade) return nullptr;
      return std::make_unique<SilentProvider>();
    };
    env.preflightReports = [](const std::string&) { return std::optional<AnalysisPreloads>(); };
    env.runAgent = [this](const GroupProposalService& service, LLMProvider&, const AnalysisToolbox&,
                          std::optional<AnalysisPreloads> preloads, const std::string& label, const Sink& events,
                          std::stop_token stop) {
      {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(AgentCall{service.scanRoot, label, preloads.has_value()});
        sink = events;
      }
      return agent ? agent(service, events, std::move(stop)) : CleanupPlan{};
    };
    env.now = [this] { return clock; };
    env.duplicateHashCache = scratch / "cache/hashcache.sqlite";
    env.resultsFolder = scratch / "home/Public";
    env.undo = &undo;
    if (sessions) env.makeResultsSession = sessions;
    return env;
  }

  VizFlowModel& makeModel() {
    model = std::make_unique<VizFlowModel>(environment());
    settleKeyring();
    return *model;
  }

  // Has the model read the provider's status again, and waits for it.
  void refreshProvider() {
    model->refreshProviderStatus();
    settleKeyring();
  }

  // Scans the volume in process until its map shows and its snapshot is
  // ready for runs.
  void scanToReady() {
    if (!model) makeModel();
    model->startScan(volume, "vol", std::nullopt, /*lean=*/false, /*silent=*/false);
    ASSERT_TRUE(pumpUntil([&] { return model->phase().kind() == VizPhase::Kind::viz; }));
    ASSERT_TRUE(pumpUntil([&] { return model->snapshotReadyFor() == std::optional<std::string>(volume); }));
  }

  VizRunOutcome analyze() {
    std::optional<VizRunOutcome> outcome;
    model->analyzeWithAI(volume, std::nullopt, [&](VizRunOutcome answer) { outcome = std::move(answer); });
    EXPECT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
    return outcome.value_or(VizRunOutcome{});
  }

  VizRunOutcome findDuplicates() {
    std::optional<VizRunOutcome> outcome;
    model->findDuplicates(volume, [&](VizRunOutcome answer) { outcome = std::move(answer); });
    EXPECT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
    return outcome.value_or(VizRunOutcome{});
  }

  bool enter(const std::string& url) {
    std::optional<bool> entered;
    model->enterResults(url, volume, [&](bool answer) { entered = answer; });
    EXPECT_TRUE(pumpUntil([&] { return entered.has_value(); }));
    return entered.value_or(false);
  }

  void apply(DuplicateReclaimStrategy strategy, bool always, bool registeringUndo) {
    bool done = false;
    model->applyDuplicateStrategy(strategy, always, registeringUndo, [&] { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
  }

  // An agent that blocks until the run is stopped, then stops as the
  // engine does.
  void blockingAgent() {
    agent = [](const GroupProposalService&, const Sink&, std::stop_token stop) -> CleanupPlan {
      while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      throw std::runtime_error("stopped");
    };
  }
  Sink currentSink() {
    std::lock_guard<std::mutex> guard(lock);
    return sink;
  }

  // A file of `bytes` with modification time `mtime`; equal sizes mean
  // equal contents.
  void plant(const std::string& relative, size_t bytes, time_t mtime) {
    const std::string path = volume + "/" + relative;
    makeDirs(std::filesystem::path(path).parent_path().string());
    writeFile(path, bytes);
    const struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
  }

  std::string publicFile(std::string_view name) const { return scratch / ("home/Public/" + std::string(name)); }

  // The permission bits of `path`; 0 when it cannot be examined.
  static unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
  }

  ScratchDir scratch;
  DiagnosticsCapture capture;
  std::shared_ptr<platform::Preferences> preferences;
  const std::string volume = scratch / "vol";
  VizUndoCenter undo;
  // Read on the keyring thread.
  std::atomic<bool> providerConfigured = true;
  std::atomic<bool> providerLocked = false;
  std::atomic<bool> unlockDismissed = false;
  // Where each unlock ran; read once the model published its answer.
  std::vector<std::thread::id> unlockThreads;
  bool consent = true;
  bool providerMade = true;
  std::chrono::system_clock::time_point clock = std::chrono::system_clock::from_time_t(1'800'000'000);
  Agent agent;
  std::function<std::shared_ptr<VizResultsSession>(const std::string&, std::shared_ptr<VizNode>,
                                                   std::shared_ptr<VizPathIndex>)>
      sessions;
  std::mutex lock;
  std::vector<AgentCall> calls;
  Sink sink;
  std::unique_ptr<VizFlowModel> model;
};

}  // namespace tw::testing
