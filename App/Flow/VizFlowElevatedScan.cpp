// Scans as administrator. Two roads, each request logged with the one it
// takes:
//
// Through the daemon: at once when a daemon answers this app's wire
// version (it is asked first, off the main thread, when a probe is set),
// else where its service is installed (a registrar is set): the registrar
// makes sure the daemon is registered and answers, and the scan then runs
// through it (startHelperScan). Meanwhile `installingHelper`
// is true and further requests are ignored; every outcome but `ready`
// leaves its note. This system has no settings pane to send the user to
// for `needsApproval` and `stuck`: the note says what to do.
//
// Without the daemon: "twcleanup scan" as root, started through the
// privilege broker (pkexec, or directly when the app is root) with the kept
// session grant or a fresh one-time authorization. Until the tool says it
// runs, the window stays as it was ("Waiting for administrator
// approval…"); a refusal then only leaves its note, telling a dismissed
// prompt, a refusal and a missing agent or action apart (ElevationRefusal),
// and on the map an alert (elevatedScanRefused). The tool writes the new
// snapshot into a file of its own beside ours, created exclusively and
// belonging to this user (--new-file); its standard input is our stop: it
// ends, writing nothing, once we close that (--until-input-closes). A thread
// of the run waits for the tool (at most `timeout`), reads the tree back
// from that file and hands it to the main thread, which moves the file over
// the snapshot under the replacement lock only while the scan's session is
// still the installed one and its generation current. So the previous
// snapshot stays until a finished run replaces it, and a cancelled or
// replaced run never replaces anything: cancelling closes the tool's input,
// and whatever the tool leaves is deleted.

#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "App/Flow/VizFlowModel.hpp"
#include "App/Platform/ElevationRefusal.hpp"
#include "App/Platform/PrivilegeBroker.hpp"
#include "App/Platform/ServiceRegistry.hpp"
#include "App/Support/VizDiagnostics.hpp"
#include "App/Tree/VizModel.hpp"
#include "App/Tree/VizPathIndex.hpp"
#include "Platform/FileDescriptor.hpp"
#include "Platform/PrivateFolders.hpp"
#include "TarnwickCore/Scan/VolumeAccounting.hpp"

namespace tw {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char* kSettingUp = "Setting up the whole-disk scan\u2026";
constexpr const char* kDeclined = "Left as it was \u2014 administrator access was declined.";
constexpr const char* kNotLaunched = "Couldn't launch the administrator scan.";
constexpr const char* kNoSnapshot = "The administrator scan didn't produce a snapshot.";
constexpr const char* kUnreadable = "The administrator scan's snapshot couldn't be read back.";
constexpr const char* kAwaiting = "Waiting for administrator approval\u2026";

// One poll's sleep before the cancel test and the clock are asked again.
constexpr int kSliceMs = 100;

// Removes the tool's file when the name still holds a regular file (ours:
// it lies in our own folder).
void removeOutput(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
}

bool sameFile(int fd, const std::string& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

void syncFolderOf(const std::string& path) {
  const platform::UniqueFd folder(
      ::open(std::filesystem::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
}

// How a tool run ended.
struct ToolEnd {
  std::optional<int> status;  // its exit status, when it ended in time
  bool stopped = false;       // we closed its input: the scan was cancelled, replaced or dropped
  bool timedOut = false;      // the time-out passed first
  bool answered = false;      // it wrote something: it ran, pkexec did not refuse it
  std::string errors;         // the start of what pkexec and the tool wrote on standard error
};

// What the read-back built.
struct Built {
  VizNodePtr root;
  std::shared_ptr<VizPathIndex> index;
  VizScanSummary summary;
  ScanProgress progress;
};

// The snapshot at `path` read back into a display tree, the meter filled
// a quarter by the rows and the rest by the tree and its index.
std::optional<Built> buildFrom(const std::string& path, BuildMeter& meter) {
  std::optional<RestoredScan> restored;
  try {
    SnapshotStore store(path, /*readOnly=*/true);
    restored = store.loadScanResult(
        [&meter](int64_t done, int64_t total) { meter.set(done, 4 * std::max<int64_t>(total, 1)); });
    store.close();
  } catch (...) {
    return std::nullopt;
  }
  if (!restored) return std::nullopt;
  const ScanResult& result = restored->result;
  int64_t dirs = 0;
  std::vector<const DirNode*> stack{result.root.get()};
  while (!stack.empty()) {
    const DirNode* dir = stack.back();
    stack.pop_back();
    if (dir == nullptr) continue;
    ++dirs;
    for (const auto& child : dir->childDirs) stack.push_back(child.get());
  }
  meter.set(result.totalFiles, 4 * result.totalFiles + 2 * dirs);

  int64_t hidden = 0;
  if (VolumeAccounting::isVolumeRoot(restored->scanRoot)) {
    if (const std::optional<VolumeStats> stats = VolumeAccounting::stats(restored->scanRoot)) {
      hidden = std::max<int64_t>(0, stats->usedBytes() - result.totalBytes);
    }
  }
  Built built;
  built.root = VizModel::buildTree(result, hidden, &meter);
  built.index = std::make_shared<VizPathIndex>(built.root, &meter, /*includeFiles=*/true, nullptr);
  built.summary = VizScanSummary{result.unreadableRoots(), restored->erroredCount, result.rootIdentity};
  built.progress = ScanProgress{result.totalFiles, result.totalBytes, dirs};
  return built;
}

}  // namespace

// One scan without the daemon, from the tool's start to the landing.
//
// The run waits for pkexec before it shows anything: the window stays on
// the map (or the start screen) while the system asks for the password,
// and the scan's session begins only once the tool says it runs (its
// first line), or ends with success without a word. A refusal therefore
// leaves the window as it was, with the refusal's note.
//
// Threads: the fields of VizScanRunContext but `session` and `generation`,
// and the fields below, are set before the run's thread starts and only
// read after. `session` and `generation` are the main thread's alone: set
// when the run is admitted, read by the steps it posts there.
class VizElevatedScanRun final : public VizScanRunContext, public std::enable_shared_from_this<VizElevatedScanRun> {
 public:
  std::shared_ptr<PrivilegeBroker> broker;
  Authorization auth;
  std::string root;
  std::string name;
  std::optional<int64_t> used;
  std::string toolPath;
  std::string snapshotPath;
  std::string outputPath;
  std::chrono::milliseconds timeout{0};
  std::function<SteadyClock::time_point()> clock;
  // The model's snapshot generation when the scan was asked for; another
  // scan begun since makes the run stale before it is admitted.
  int64_t requestGeneration = 0;
  // Set on the main thread once the session is cancelled or replaced, or
  // when a stale run is let go.
  std::atomic<bool> cancelled{false};
  // Set by the thread when it is done with the tool.
  std::atomic<bool> ended{false};

  void run();

 private:
  // Waits for the tool; its first output admits the run.
  ToolEnd waitForTool(ElevatedProcess& process);
  // Main thread: the tool runs as root. Begins the scan's session, unless
  // the request went stale or the window is gone; then stops the tool.
  void admit(VizFlowModel& flow);
  // Main thread: the tool ended without a snapshot to land.
  void endWithoutLanding(VizFlowModel& flow, const ToolEnd& end, const char* note);
  // Posts `step` to the main thread, to run while the model exists.
  void onMain(std::function<void(VizFlowModel&)> step);
  // Posts the admission of the run; with the window gone, the tool stops.
  void admitOnMain();
  // Runs `change` on the main thread while the model exists and this scan's
  // session is the installed one; otherwise `otherwise`, if any.
  void whileInstalled(std::function<void(VizFlowModel&)> change, std::function<void()> otherwise = nullptr);
  void land(std::shared_ptr<platform::UniqueFd> held, std::shared_ptr<Built> built);
};

void VizElevatedScanRun::onMain(std::function<void(VizFlowModel&)> step) {
  main->post([model = model, step = std::move(step)] {
    if (model) step(*model);
  });
}

void VizElevatedScanRun::admitOnMain() {
  main->post([self = shared_from_this()] {
    if (VizFlowModel* flow = self->model.data()) {
      self->admit(*flow);
    } else {
      self->cancelled.store(true);
    }
  });
}

void VizElevatedScanRun::whileInstalled(std::function<void(VizFlowModel&)> change, std::function<void()> otherwise) {
  main->post([self = shared_from_this(), change = std::move(change), otherwise = std::move(otherwise)] {
    VizFlowModel* flow = self->model.data();
    if (flow && self->session && flow->session_ == self->session && !self->session->userCancelled) {
      change(*flow);
    } else if (otherwise) {
      otherwise();
    }
  });
}

void VizElevatedScanRun::admit(VizFlowModel& flow) {
  if (session || cancelled.load()) return;
  const bool waited = flow.elevatedAwaiting_.get() == this;
  if (waited) flow.elevatedAwaiting_ = nullptr;
  // Another scan began while the system asked, or the request was let go:
  // the tool's input closes, and it stops before it writes anything.
  if (!waited || flow.snapshotGeneration_ != requestGeneration ||
      flow.phase_.kind() == VizPhase::Kind::scanning) {
    cancelled.store(true);
    if (waited && flow.helperNote_ == std::optional<std::string>(kAwaiting)) {
      flow.publish(flow.helperNote_, std::nullopt, &VizFlowModel::helperNoteChanged);
    }
    vizOperationalLog("elevated scan dropped after authorization path=" + root);
    return;
  }
  VizScanSession::Road road;
  road.legacyElevated = true;
  session = std::make_shared<VizScanSession>(root, name, used, std::move(road), /*silent=*/false);
  flow.publish(flow.helperNote_, std::nullopt, &VizFlowModel::helperNoteChanged);
  flow.begin(session);
  generation = flow.snapshotGeneration_;
  vizOperationalLog("elevated scan authorized path=" + root);

  // The session's end (cancel, or another scan) reaches the run's thread
  // within one tick; the landing checks it again on the main thread.
  auto* watch = new QTimer(&flow);
  watch->setInterval(kSliceMs);
  QObject::connect(watch, &QTimer::timeout, &flow, [flow = &flow, watch, run = shared_from_this()] {
    const bool gone = flow->session_ != run->session || run->session->userCancelled;
    if (gone) run->cancelled.store(true);
    if (gone || run->ended.load()) {
      watch->stop();
      watch->deleteLater();
    }
  });
  watch->start();
}

void VizElevatedScanRun::endWithoutLanding(VizFlowModel& flow, const ToolEnd& end, const char* note) {
  if (session) {
    // Admitted: the session shows the scan; its end goes back to the
    // start screen with the note, unless it was cancelled or replaced.
    if (flow.session_ != session || session->userCancelled) return;
    flow.publish(flow.helperNote_, std::optional<std::string>(note), &VizFlowModel::helperNoteChanged);
    flow.finish(session, nullptr, nullptr, std::nullopt);
    return;
  }
  if (flow.elevatedAwaiting_.get() != this) return;  // let go while the system asked
  flow.elevatedAwaiting_ = nullptr;
  // Never admitted: nothing began, the window stays where it was.
  std::optional<ElevationRefusal> refusal;
  if (end.status) refusal = ElevationRefusal::fromExit(*end.status, end.answered, end.errors);
  if (!refusal) {
    vizOperationalLog(std::string("elevated scan failed before it started path=") + root +
                      " status=" + (end.status ? std::to_string(*end.status) : std::string("none")));
    flow.publish(flow.helperNote_, std::optional<std::string>(note), &VizFlowModel::helperNoteChanged);
    return;
  }
  // A grant the system refused is not offered again.
  if (broker) broker->forget(auth);
  vizOperationalLog("elevated scan refused path=" + root + " kind=" + std::string(refusal->logName()) +
                    " pkexec=\"" + refusal->detail + "\"");
  const std::string text = VizFlowModel::elevatedRefusalNote(*refusal);
  flow.publish(flow.helperNote_, std::optional<std::string>(text), &VizFlowModel::helperNoteChanged);
  emit flow.elevatedScanRefused(QString::fromStdString(text));
}

ToolEnd VizElevatedScanRun::waitForTool(ElevatedProcess& process) {
  ToolEnd end;
  ElevatedErrorText errors;
  const auto deadline = clock() + timeout;
  while (true) {
    if (!end.stopped && cancelled.load()) {
      // Closing its input is the one stop a root tool takes from us.
      end.stopped = true;
      process.input.reset();
    }
    if (clock() >= deadline) {
      end.timedOut = !end.stopped;
      break;
    }
    struct pollfd ready[2];
    nfds_t count = 0;
    if (process.output) {
      ready[count++] = {process.output.get(), POLLIN, 0};
    } else if (process.exited) {
      ready[count++] = {process.exited.get(), POLLIN, 0};
    }
    if (process.errors) ready[count++] = {process.errors.get(), POLLIN, 0};
    const int polled = ::poll(ready, count, kSliceMs);
    if (polled < 0 && errno != EINTR) break;
    if (process.output && ready[0].revents != 0) {
      char chunk[4096];
      const ssize_t got = ::read(process.output.get(), chunk, sizeof chunk);
      if (got > 0) {
        if (!end.answered) admitOnMain();
        end.answered = true;
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        process.output.reset();
      }
    }
    errors.take(process);
    // Output first: its end comes before the process's.
    if (!process.output) {
      int status = 0;
      const pid_t done = ::waitpid(process.pid, &status, WNOHANG);
      if (done == process.pid) {
        end.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // What is still in the pipe was written before the end.
        errors.take(process);
        end.errors = errors.text();
        return end;
      }
      if (done < 0 && errno != EINTR) break;
    }
  }
  end.errors = errors.text();
  process.input.reset();
  process.output.reset();
  reapElevatedLater(process.pid);
  return end;
}

void VizElevatedScanRun::run() {
  (void)platform::makePrivateDataFolder(std::filesystem::path(snapshotPath).parent_path().string());
  std::optional<ElevatedProcess> process = broker->runElevated(
      toolPath, {"scan", root, outputPath, "--new-file", "--until-input-closes"}, auth);
  if (!process) {
    ended.store(true);
    onMain([self = shared_from_this()](VizFlowModel& flow) { self->endWithoutLanding(flow, ToolEnd{}, kNotLaunched); });
    return;
  }
  vizOperationalLog("legacy elevated scan launched path=" + root + " tool=" + toolPath);
  const ToolEnd end = waitForTool(*process);
  ended.store(true);
  // A tool that ended well without a word ran all the same.
  if (!end.answered && end.status == 0) admitOnMain();
  const bool landed = end.status == 0 && !end.stopped;
  vizOperationalLog(std::string("legacy elevated scan landed=") + (landed ? "true" : "false") +
                    " cancelled=" + (cancelled.load() ? "true" : "false"));
  if (!landed) {
    // A tool still running after the time-out may yet write its file; the
    // next snapshot replacement sweeps it then, as any dead writer's.
    if (end.status) removeOutput(outputPath);
    if (end.stopped) return;  // cancelled, replaced or let go: the model is not ours to touch
    onMain([self = shared_from_this(), end](VizFlowModel& flow) { self->endWithoutLanding(flow, end, kNoSnapshot); });
    return;
  }
  whileInstalled([self = shared_from_this()](VizFlowModel&) {
    self->session->walkSeconds = self->session->secondsSinceStart();
  });

  // Held until the file is moved, so that no sweep of dead writers' files
  // takes it meanwhile.
  auto held = std::make_shared<platform::UniqueFd>(
      ::open(outputPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!*held || ::fstat(held->get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::flock(held->get(), LOCK_EX | LOCK_NB) != 0) {
    removeOutput(outputPath);
    onMain([self = shared_from_this(), end](VizFlowModel& flow) { self->endWithoutLanding(flow, end, kNoSnapshot); });
    return;
  }
  whileInstalled([](VizFlowModel& flow) {
    flow.publish(flow.buildingTree_, true, &VizFlowModel::buildingTreeChanged);
  });
  std::optional<Built> built = buildFrom(outputPath, *meter);
  if (!built) {
    removeOutput(outputPath);
    whileInstalled([self = shared_from_this()](VizFlowModel& flow) {
      flow.publish(flow.buildingTree_, false, &VizFlowModel::buildingTreeChanged);
      flow.publish(flow.helperNote_, std::optional<std::string>(kUnreadable), &VizFlowModel::helperNoteChanged);
      flow.finish(self->session, nullptr, nullptr, std::nullopt);
    });
    return;
  }
  land(std::move(held), std::make_shared<Built>(std::move(*built)));
}

void VizElevatedScanRun::land(std::shared_ptr<platform::UniqueFd> held, std::shared_ptr<Built> built) {
  const std::string output = outputPath;
  whileInstalled(
      [self = shared_from_this(), held, built, output](VizFlowModel& flow) {
        // Only the run of the current generation replaces the snapshot, and
        // only with the very file it read.
        const std::string& snapshot = self->snapshotPath;
        bool moved = false;
        if (self->generation == flow.snapshotGeneration_) {
          try {
            moved = SnapshotStore::withReplacementLock(snapshot, [&] {
              if (!sameFile(held->get(), output) || ::rename(output.c_str(), snapshot.c_str()) != 0) return false;
              // A rollback journal there belonged to the file just replaced.
              ::unlink((snapshot + "-journal").c_str());
              return true;
            });
          } catch (...) {
            moved = false;
          }
        }
        held->reset();
        if (moved) {
          syncFolderOf(snapshot);
        } else {
          removeOutput(output);
          vizOperationalLog("legacy elevated scan snapshot not moved into place path=" + self->root);
        }
        flow.publish(flow.progress_, built->progress, &VizFlowModel::progressChanged);
        if (moved && self->generation == flow.snapshotGeneration_) flow.markSnapshotReady(self->root, snapshot);
        flow.finish(self->session, built->root, built->index, built->summary);
      },
      [held, output] {
        held->reset();
        removeOutput(output);
      });
}

void VizFlowModel::setHelperRegistrar(HelperRegistrar registrar) { helperRegistrar_ = std::move(registrar); }

void VizFlowModel::setElevatedScanTool(ElevatedScanTool tool) { elevatedScanTool_ = std::move(tool); }

std::optional<std::string> VizFlowModel::elevatedNoteFor(HelperRepair outcome, const std::string& message) {
  switch (outcome) {
    case HelperRepair::ready:
      return std::nullopt;
    case HelperRepair::needsApproval:
      return "Enable the whole-disk scanner's service (systemctl enable --now " + std::string(ServiceRegistry::kUnitName) +
             "), then scan again.";
    case HelperRepair::declined:
      return "Left as it was \u2014 other accounts stay in System Data.";
    case HelperRepair::signatureRejected:
      return "This build isn't signed for automatic setup.";
    case HelperRepair::stuck:
      return "systemd is still busy with the whole-disk scanner's service \u2014 restart it (systemctl restart " +
             std::string(ServiceRegistry::kUnitName) + "), then scan again.";
    case HelperRepair::failed:
    case HelperRepair::notAttempted:
      break;
  }
  return "Couldn't set up the whole-disk scan: " + message;
}

std::string VizFlowModel::elevatedScanToolPath() {
  if (QCoreApplication::instance() == nullptr) return {};
  // polkit matches the tool by its installed path: canonical.
  const QString programs = QCoreApplication::applicationDirPath();
  const QString installed = programs + QStringLiteral("/twcleanup");
  for (const QString& candidate : {installed, programs + QStringLiteral("/../Sources/twcleanup/twcleanup")}) {
    const QFileInfo info(candidate);
    if (info.isFile() && info.isExecutable()) return info.canonicalFilePath().toStdString();
  }
  return QFileInfo(installed).absoluteFilePath().toStdString();
}

void VizFlowModel::requestLegacyElevatedScan(const std::string& path, const std::string& name,
                                             std::optional<int64_t> used) {
  requestElevatedScan(path, name, used);
}

void VizFlowModel::requestElevatedScan(const std::string& path, const std::string& name,
                                       std::optional<int64_t> used) {
  if (installingHelper_ || elevatedAsking_) return;
  if (!helperProbe_) {
    elevatedAnswered(std::nullopt, path, name, used);
    return;
  }
  // A daemon that answers scans as root already, whether or not the
  // service registry knows its unit: no registration, no password.
  elevatedAsking_ = true;
  askDaemon([this, path, name, used](std::optional<HelperAnswer> answer) {
    elevatedAsking_ = false;
    elevatedAnswered(answer, path, name, used);
  });
}

void VizFlowModel::elevatedAnswered(std::optional<HelperAnswer> answer, const std::string& path,
                                    const std::string& name, std::optional<int64_t> used) {
  if (installingHelper_) return;
  if (answer == HelperAnswer::current) {
    vizOperationalLog("administrator scan road=daemon path=" + path);
    publish(helperNote_, std::nullopt, &VizFlowModel::helperNoteChanged);
    startAdministratorHelperScan(path, name, used);
    return;
  }
  if (!helperRegistrar_) {
    vizOperationalLog("administrator scan road=tool path=" + path);
    startLegacyElevatedScan(path, name, used);
    return;
  }
  vizOperationalLog("administrator scan road=registration path=" + path);
  // Raised before the registrar is asked, so that a second request in the
  // same turn of the event loop is ignored too.
  setInstallingHelper(true);
  publish(helperNote_, std::optional<std::string>(kSettingUp), &VizFlowModel::helperNoteChanged);
  QPointer<VizFlowModel> self(this);
  helperRegistrar_([self, path, name, used](HelperRepair outcome, std::string message) {
    if (!self) return;
    self->setInstallingHelper(false);
    self->publish(self->helperNote_, elevatedNoteFor(outcome, message), &VizFlowModel::helperNoteChanged);
    if (outcome == HelperRepair::ready) self->startAdministratorHelperScan(path, name, used);
  });
}

std::string VizFlowModel::elevatedRefusalNote(const ElevationRefusal& refusal) {
  return "Left as it was \u2014 " + refusal.clause() + ".";
}

std::string VizFlowModel::administratorFailedNote(const std::string& name, const std::string& reason) {
  return "Left as it was \u2014 the whole-disk scanner couldn't scan " + name + ": " + reason + ".";
}

void VizFlowModel::startLegacyElevatedScan(const std::string& path, const std::string& name,
                                           std::optional<int64_t> used) {
  if (phase_.kind() == VizPhase::Kind::scanning || installingHelper_) return;
  if (elevatedAwaiting_) {
    // Still waiting for the system's answer to the same question.
    if (elevatedAwaiting_->requestGeneration == snapshotGeneration_) return;
    // Another scan has begun since: that request is let go.
    elevatedAwaiting_->cancelled.store(true);
    elevatedAwaiting_ = nullptr;
  }
  publish(helperNote_, std::nullopt, &VizFlowModel::helperNoteChanged);
  if (!broker_) broker_ = std::make_shared<PrivilegeBroker>();
  // The kept session grant asks nothing; otherwise the system asks when the
  // tool starts, without our scope dialog.
  Authorization auth = broker_->grant() ? broker_->grant() : broker_->createAuthorization(PrivilegeScope::once);
  if (!auth) {
    publish(helperNote_, std::optional<std::string>(kDeclined), &VizFlowModel::helperNoteChanged);
    return;
  }

  auto run = std::make_shared<VizElevatedScanRun>();
  run->model = this;
  run->main = main_;
  run->meter = buildMeter_;
  run->broker = broker_;
  run->auth = std::move(auth);
  run->root = path;
  run->name = name;
  run->used = used;
  run->toolPath = elevatedScanTool_.path.empty() ? elevatedScanToolPath() : elevatedScanTool_.path;
  run->snapshotPath = environment_.snapshotPath;
  // Named like a writer's sibling, so that a file a lost run leaves is
  // swept by the next replacement once nobody holds it.
  run->outputPath = environment_.snapshotPath + ".tmp.elevated-" +
                    QUuid::createUuid().toString(QUuid::Id128).toStdString();
  run->timeout = elevatedScanTool_.timeout;
  run->clock = elevatedScanTool_.clock ? elevatedScanTool_.clock : [] { return SteadyClock::now(); };
  run->requestGeneration = snapshotGeneration_;
  elevatedAwaiting_ = run;
  publish(helperNote_, std::optional<std::string>(kAwaiting), &VizFlowModel::helperNoteChanged);
  std::thread([run] { run->run(); }).detach();
}

}  // namespace tw
