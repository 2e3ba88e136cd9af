// "analyze": the whole analysis funnel over an existing snapshot. Replay
// mode (--response) builds the plan from a saved single-shot reply, keeps
// that reply beside the snapshot and always exports a results file; live
// mode runs the agentic analysis against a provider, streaming its events
// to standard error, and exports only when --export is given.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Platform/PrivateFolders.hpp"
#include "TarnwickCore/Accounts/KeychainStore.hpp"
#include "TarnwickCore/Accounts/OpenAIOAuthTokens.hpp"
#include "TarnwickCore/Analysis/AnalysisToolbox.hpp"
#include "TarnwickCore/Cleanup/CleanupResults.hpp"
#include "TarnwickCore/Cleanup/ExclusionList.hpp"
#include "TarnwickCore/Cleanup/StoredAnalysis.hpp"
#include "TarnwickCore/Providers/ProviderFactory.hpp"
#include "TarnwickCore/Scan/BulkDirectoryReader.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "twcleanup/AnalysisEventLine.hpp"
#include "twcleanup/Credentials.hpp"
#include "twcleanup/ReportSession.hpp"
#include "twcleanup/SignedInProvider.hpp"
#include "twcleanup/ToolExit.hpp"
#include "twcleanup/ToolOutput.hpp"

namespace tw::cli {
namespace {

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  return bytes.str();
}

// The stored analysis names the user's files. Beside the snapshot in the
// data folder, where a replay may be the first program to write, the folder
// is readied as every writer there readies it; a folder the user named for
// the snapshot is left as it is.
void readyFolderOf(const std::string& snapshotPath) {
  const std::filesystem::path folder = std::filesystem::path(snapshotPath).parent_path();
  if (folder == std::filesystem::path(SnapshotStore::defaultPath()).parent_path()) {
    (void)platform::makePrivateDataFolder(folder.string());
  }
}

std::string absolutePath(const std::string& typed) {
  return typed.starts_with('/') ? typed : currentDirectory() + "/" + typed;
}

std::optional<int64_t> scanTime(SnapshotStore& store) {
  const std::optional<std::string> stored = store.metaValue("scan_time");
  return stored ? parseDecimal(*stored) : std::nullopt;
}

// Without a path the file goes where the app looks for results; many
// Linux homes have no such folder, and an analysis must not fail at its
// very end for want of it.
std::string exportResults(const CleanupPlan& plan, ReportSession& session, const std::optional<std::string>& path) {
  const CleanupResults results(plan, session.snapshot.scanRoot, scanTime(*session.snapshot.store), secondsSince1970());
  if (!path) {
    return CleanupResultsFile::saveInFolder(results, CleanupResultsFile::defaultFolder().value_or("/Public"),
                                            CleanupResultsFile::defaultFileName);
  }
  const std::string absolute = absolutePath(*path);
  CleanupResultsFile::save(results, absolute);
  return absolute;
}

bool hasModelGroup(const CleanupPlan& plan) {
  for (const CleanupGroup& group : plan.groups) {
    if (group.source == GroupSource::llm) return true;
  }
  return false;
}

int replay(const GlobalFlags& flags, ReportSession& session) {
  const std::string response = readWholeFile(*flags.responseFile);
  const CleanupPlan plan = session.service->analyzeSimulated(response, /*estimateInventoryTokens=*/true);
  printPlan(plan);
  printLine(session.service->coverageLine(plan));
  if (!hasModelGroup(plan)) {
    refuse("no proposed group survived validation \u2014 analysis NOT stored; fix the selectors and re-run\n",
           kExitDataError);
  }
  const StoredAnalysis stored{decodeUtf8Lossy(response), secondsSince1970(), session.snapshot.scanRoot,
                              scanTime(*session.snapshot.store)};
  readyFolderOf(session.snapshot.path);
  AnalysisStore::save(stored, session.snapshot.path);
  printLine("stored analysis in " + AnalysisStore::url(session.snapshot.path));
  const std::string exported = exportResults(plan, session, flags.exportFile);
  printLine("exported results to " + exported);
  printLine("open this file in Quillmoor.app (it auto-opens results found in ~/Public or ~/Public/Drop Box)");
  return kExitOK;
}

std::string providerWords() {
  std::string words;
  for (const ProviderKind kind : allProviderKinds) {
    if (!words.empty()) words += ", ";
    words += rawValue(kind);
  }
  return words;
}

// The provider of a live run, or the refusal that ends it.
std::unique_ptr<LLMProvider> liveProvider(Invocation& run, const std::string& word, ProviderKind kind,
                                          const std::string& model) {
  const GlobalFlags& flags = run.flags;
  if (kind == ProviderKind::openai && flags.oauthFlag) {
    const OpenAIOAuthStore store{std::string(KeychainStore::defaultService)};
    std::optional<OpenAIOAuthTokens> tokens;
    readUnlocking([&] { return store.read(tokens); }, [&] { return store.unlock(); }, "the ChatGPT sign-in");
    if (!tokens) refuse("not signed in; run: twcleanup login openai\n", kExitNoPermission);
    return makeSignedInOpenAIProvider(model, store, run.session());
  }
  const std::optional<std::string> baseURL = flags.baseURLFlag ? flags.baseURLFlag : ProviderFactory::defaultBaseURL(kind);
  if (kind == ProviderKind::custom && !baseURL) refuse("custom provider needs --base-url\n", kExitUsage);
  if (kind == ProviderKind::custom && model.empty()) refuse("custom provider needs --model\n", kExitUsage);
  std::optional<std::string> key = providerAPIKey(kind);
  if (!key) {
    refuse("no API key for " + word + " (see usage for the expected env var); or use --response r.json\n",
           kExitNoPermission);
  }
  return ProviderFactory::make(ProviderConfig{kind, model, baseURL, std::move(*key)}, run.session());
}

int live(Invocation& run, ReportSession& session) {
  const GlobalFlags& flags = run.flags;
  const std::string word = flags.providerFlag.value_or("anthropic");
  const std::optional<ProviderKind> kind = providerKindFromRaw(word);
  if (!kind) refuse("unknown provider " + word + "; expected one of: " + providerWords() + "\n", kExitUsage);
  const std::string model = flags.modelFlag.value_or(ProviderFactory::defaultModel(*kind));
  const std::unique_ptr<LLMProvider> provider = liveProvider(run, word, *kind, model);

  const std::string label = word + " (" + model + ")";
  printLine("analyzing with " + label + "\u2026");
  std::fflush(stdout);
  const AnalysisToolbox toolbox(session.service, session.snapshot.scanRoot);
  const CleanupPlan plan = session.service->analyzeAgentic(
      *provider, toolbox, std::nullopt, label,
      [](const AnalysisEvent& event) { writeStandardError(analysisEventLine(event) + "\n"); });
  printPlan(plan);
  printLine(session.service->coverageLine(plan));
  if (flags.exportFile) printLine("exported results to " + exportResults(plan, session, flags.exportFile));
  return kExitOK;
}

}  // namespace

int runAnalyze(Invocation& run, ReportSession& session) {
  printLine("exclusions: " + absolutePath(ExclusionStore::url(session.snapshot.path)));
  return run.flags.responseFile ? replay(run.flags, session) : live(run, session);
}

}  // namespace tw::cli
