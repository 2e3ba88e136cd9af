#include "helperd/ScanRequest.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <semaphore>

#include "Platform/ThreadControl.hpp"
#include "TarnwickCore/HelperLink/HelperWire.hpp"
#include "TarnwickCore/Scan/ScanEngine.hpp"
#include "helperd/DaemonLog.hpp"
#include "Platform/DataFolder.hpp"
#include "helperd/PeerAccount.hpp"

namespace tw::helperd {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTick = std::chrono::microseconds(1'000'000 / 30);
constexpr size_t kWalkStackBytes = size_t{4} << 20;
constexpr size_t kWriterStackBytes = size_t{8} << 20;
constexpr size_t kMaxRootBytes = 1023;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The shortest text that reads back as the same double.
std::string shortest(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

nlohmann::json progressLine(const ScanProgress& progress) {
  return {{"p", {progress.files, progress.bytes, progress.dirs}}};
}

nlohmann::json errorLine(const std::string& text) { return {{"err", text}}; }

HelperScanStage phaseStage(SnapshotWriteStage stage) {
  switch (stage) {
    case SnapshotWriteStage::directories:
      return HelperScanStage::snapshotDirectories;
    case SnapshotWriteStage::files:
      return HelperScanStage::snapshotFiles;
    case SnapshotWriteStage::aggregates:
      return HelperScanStage::snapshotAggregates;
    case SnapshotWriteStage::directoryIndex:
    case SnapshotWriteStage::analysisIndexes:
      return HelperScanStage::snapshotDirectoryIndex;
  }
  return HelperScanStage::snapshotDirectoryIndex;
}

// The latest report of the snapshot writer, shared between the writer's
// thread and the connection's.
class SnapshotSaveState {
 public:
  void report(const SnapshotWriteProgress& progress) {
    std::lock_guard<std::mutex> guard(lock_);
    latest_ = progress;
  }
  std::optional<SnapshotWriteProgress> latest() {
    std::lock_guard<std::mutex> guard(lock_);
    return latest_;
  }

 private:
  std::mutex lock_;
  std::optional<SnapshotWriteProgress> latest_;
};

// Runs `body` on a new thread with a stack of `stackBytes` and releases
// `ended` when it has run. What it throws, or why the thread could not be
// started (then `ended` is released at once), lands in `failure`, which
// the caller reads after `ended`.
platform::StackThread startSignalling(size_t stackBytes, std::function<void()> body, std::binary_semaphore& ended,
                                      std::string& failure) {
  try {
    return platform::StackThread::start(stackBytes, [body = std::move(body), &ended, &failure] {
      try {
        body();
      } catch (const std::exception& e) {
        failure = e.what();
      }
      ended.release();
    });
  } catch (const std::exception& e) {
    failure = e.what();
    ended.release();
    return {};
  }
}

// The end of a scan whose peer has gone: the line is attempted all the
// same.
void reportCancelled(RequestChannel& channel, const std::string& root) {
  channel.send({{"done", {{"cancelled", true}}}});
  log("scan cancelled: " + root);
}

// In development runs a test holds the scan at the step it names: the
// daemon stops itself there until it is continued.
void holdAt(const DaemonSettings& settings, const char* step) {
  if (settings.devHoldAt && *settings.devHoldAt == step) ::raise(SIGSTOP);
}

// Sends the line and the log line for a hand-over that did not end in
// place; true when it did.
bool reportHandOver(RequestChannel& channel, const HandOverOutcome& outcome, uid_t peerUID,
                    const std::string& root) {
  using Kind = HandOverOutcome::Kind;
  switch (outcome.kind) {
    case Kind::moved:
      return true;
    case Kind::abandoned:
      reportCancelled(channel, root);
      return false;
    case Kind::noHome:
      channel.send(errorLine("no home for peer uid " + std::to_string(peerUID)));
      return false;
    case Kind::notPeersFolder:
      channel.send(errorLine("snapshot dir is not the peer's: " + outcome.detail));
      log("refused snapshot write into a folder not the peer's: " + outcome.detail);
      return false;
    case Kind::writeFailed: {
      const std::string text = "snapshot write failed: " + outcome.detail;
      channel.send(errorLine(text));
      log(text);
      return false;
    }
    case Kind::renameFailed:
      if (outcome.detail.empty()) {
        channel.send(errorLine("snapshot rename failed errno=" + std::to_string(outcome.error)));
      } else {
        // The lock did not come: a user's doing, worth a line in the log.
        const std::string text = "snapshot rename failed: " + outcome.detail;
        channel.send(errorLine(text));
        log(text);
      }
      return false;
  }
  return false;
}

}  // namespace

bool validScanRoot(const std::string& root) {
  if (root.empty() || root.front() != '/' || root.find("..") != std::string::npos || root.size() > kMaxRootBytes) {
    return false;
  }
  struct stat st {};
  return ::stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<SnapshotDestination> snapshotDestination(uid_t peerUID, const DaemonSettings& settings) {
  if (settings.devMode && settings.devSnapshotPath) {
    return SnapshotDestination{*settings.devSnapshotPath, peerUID, ::getgid()};
  }
  const auto account = lookUpAccount(peerUID);
  if (!account || account->home.empty()) return std::nullopt;
  // Named as given: the links on the way are followed by the hand-over,
  // with the peer's identity on its own thread. This thread, which starts
  // the walk's threads, never changes its identity.
  return SnapshotDestination{platform::dataFolder(account->home) + "/snapshot.sqlite", peerUID, account->gid};
}

void handleScan(RequestChannel& channel, const std::string& root, uid_t peerUID, const DaemonSettings& settings) {
  if (!validScanRoot(root)) {
    channel.send(errorLine("bad root"));
    return;
  }
  const auto destination = snapshotDestination(peerUID, settings);
  if (!destination) {
    channel.send(errorLine("no home for peer uid " + std::to_string(peerUID)));
    return;
  }
  log("scan start: " + root);
  const auto walkStart = Clock::now();

  ScanEngine engine(ScanEngine::defaultSkipPaths(root));
  std::optional<ScanResult> walked;
  std::string walkFailure;
  std::binary_semaphore walkEnded(0);
  platform::StackThread walker =
      startSignalling(kWalkStackBytes, [&] { walked = engine.scan(root); }, walkEnded, walkFailure);
  while (!walkEnded.try_acquire_for(kTick)) {
    // A peer that has gone cancels the walk; nobody would read its result.
    if (!channel.send(progressLine(engine.progressSnapshot()))) engine.cancel();
  }
  walker.join();
  if (!walked) {
    channel.send(errorLine("scan failed: " + walkFailure));
    log("scan failed: " + walkFailure);
    return;
  }
  const ScanResult& result = *walked;
  if (result.wasCancelled) {
    reportCancelled(channel, root);
    return;
  }
  const double walkSeconds = secondsSince(walkStart);
  channel.send(progressLine(engine.progressSnapshot()));
  channel.send(HelperWire::phaseLine({HelperScanStage::walkDone, 1, 1, walkSeconds}));
  // From here on a peer that has closed the connection (the app's Stop)
  // abandons the scan at each step, the last time once the file lies
  // beside the user's snapshot: nobody would take it from there.
  holdAt(settings, "walked");
  if (channel.peerHungUp()) {
    reportCancelled(channel, root);
    return;
  }

  HandOverRequest request;
  request.destination = *destination;
  request.homeRules = !settings.devMode;
  request.actAsUser = !settings.devMode && peerUID != 0;
  request.lockWaitLimit = settings.peerTimeout;
  request.stillWanted = [&channel, &settings] {
    holdAt(settings, "written");
    return !channel.peerHungUp();
  };
  request.keptAfterRename = [&channel, &settings] {
    holdAt(settings, "renamed");
    return !channel.peerHungUp();
  };
  const auto writeStart = Clock::now();
  SnapshotSaveState state;
  HandOverOutcome handOver;
  std::string writeFailure;
  std::binary_semaphore writeEnded(0);
  platform::StackThread writer = startSignalling(
      kWriterStackBytes,
      [&] {
        handOver = handOverSnapshot(request, result, root,
                                    [&](const SnapshotWriteProgress& progress) { state.report(progress); });
      },
      writeEnded, writeFailure);
  for (bool ended = false; !ended;) {
    ended = writeEnded.try_acquire_for(kTick);
    if (const auto latest = state.latest()) {
      channel.send(HelperWire::phaseLine({phaseStage(latest->stage), latest->completed, latest->total, std::nullopt}));
    }
  }
  writer.join();
  if (!writeFailure.empty()) handOver = HandOverOutcome{HandOverOutcome::Kind::writeFailed, writeFailure, 0, {}};
  if (!reportHandOver(channel, handOver, peerUID, root)) return;

  const double snapshotSeconds = secondsSince(writeStart);
  const std::string& handedOver = handOver.handedOver;
  channel.send(HelperWire::phaseLine({HelperScanStage::snapshotReady, 1, 1, snapshotSeconds}));
  const auto done = HelperWire::encodeDone(result, handedOver, walkSeconds, snapshotSeconds);
  if (!done) {
    channel.send(errorLine("encode failed"));
    return;
  }
  channel.sendEncoded(*done);
  log("scan done: " + root + " files=" + std::to_string(result.totalFiles) +
      " bytes=" + std::to_string(result.totalBytes) + " errors=" + std::to_string(result.erroredDirs.size()) +
      " walk=" + shortest(walkSeconds) + "s snapshot=" + shortest(snapshotSeconds) + "s path=" + handedOver);
}

}  // namespace tw::helperd
