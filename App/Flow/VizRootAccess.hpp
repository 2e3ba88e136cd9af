// VizRootAccess: keeps the root helper daemon registered with the system
// (its systemd unit, through ServiceRegistry) and answering this app's wire
// version (HelperWire::version). It shows nothing: its results are outcomes
// that the callers turn into notes.
//
// Three callers use it: the main window's start-up task repairs a unit
// that is enabled but silent (repairStaleRegistration), a volume pick
// retires an outdated daemon and repairs on the way (updateAnsweringDaemon,
// then the repair), and the elevated scan registers the daemon on the
// user's request (registerModern). attach() installs all of it on a flow
// model.
//
// The repair runs at most once per VizRootAccess (the shell makes one per
// run): the first caller starts it, every caller, also a later one, gets
// its one outcome. It probes; a daemon answering the current version is
// `ready` and nothing is logged. Otherwise it logs
//   "helper enabled but not answering (wire=<n|none>) — re-registering"
// registers again (registerModern) and logs
//   "helper re-registration outcome=<case>"   (failed: failed("<message>"))
// Both lines go to the operational log and the flight recorder.
//
// registerModern: a current daemon is `ready`; an outdated one is asked
// to make way (updateAnsweringDaemon); otherwise an enabled unit is
// unregistered (failures ignored) and the unit registered with retries
// (registerWithRetry: at most 30 attempts, a 0.5 s pause and a probe after
// each churn error), then awaited (waitUntilAnswering: a probe every 0.3 s
// for 15 s). A daemon that does not come up is `needsApproval`.
//
// updateAnsweringDaemon: sends "exit"; when acknowledged, waits for the
// unit's restarted daemon; failing that, probes once: `missing` for no
// answer, `ready` for the current version, `outdated(n)` otherwise.
//
// Threads: the public calls may come from any thread, the main thread
// included; every blocking step (probes, exit requests, registry calls,
// pauses) runs through Environment::background, and every `done` runs on
// Environment::main. Nothing here throws.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "App/Flow/VizFlowModel.hpp"
#include "App/Platform/ServiceRegistry.hpp"
#include "App/Support/MainExecutor.hpp"
#include "TarnwickCore/HelperLink/HelperClient.hpp"

namespace tw {

class VizRootAccess final : public std::enable_shared_from_this<VizRootAccess> {
 public:
  struct RegistrationOutcome {
    enum class Case { failed, ready, needsApproval, declined, signatureRejected, stuck };
    Case kind = Case::failed;
    std::string message;  // failed's text

    static RegistrationOutcome of(Case kind) { return {kind, {}}; }
    static RegistrationOutcome failedWith(std::string message) { return {Case::failed, std::move(message)}; }
    // The case name; failed("<message>") for failed.
    std::string describe() const;
    friend bool operator==(const RegistrationOutcome&, const RegistrationOutcome&) = default;
  };

  struct HelperState {
    enum class Case { outdated, ready, needsApproval, missing };
    Case kind = Case::missing;
    int64_t version = 0;  // outdated's

    static HelperState of(Case kind) { return {kind, 0}; }
    static HelperState outdated(int64_t version) { return {Case::outdated, version}; }
    friend bool operator==(const HelperState&, const HelperState&) = default;
  };

  using Clock = std::chrono::steady_clock;

  // What it reaches; every member empty means the system's.
  struct Environment {
    // The daemon's wire version, blocking at most about 2 s
    // (HelperClient::probeVersion).
    std::function<std::optional<int64_t>()> probe;
    // The same hello, telling a daemon that turns this user away from none
    // (HelperClient::greet); empty with a probe given: the probe's answer.
    std::function<HelperClient::Greeting()> greet;
    // Whether the daemon acknowledged "exit" (HelperClient::requestExit).
    std::function<bool()> requestExit;
    std::shared_ptr<ServiceRegistry> registry;  // SystemdServiceRegistry
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<Clock::time_point()> now;
    std::shared_ptr<MainExecutor> main;  // the event loop of the thread that makes this
    // Runs blocking work off the main thread (a detached thread each).
    std::function<void(std::function<void()>)> background;
  };

  static constexpr int kRegisterAttempts = 30;
  static constexpr std::chrono::milliseconds kRetryPause{500};
  static constexpr std::chrono::milliseconds kAnswerStep{300};
  static constexpr std::chrono::milliseconds kAnswerTimeout{15000};

  static std::shared_ptr<VizRootAccess> make(Environment environment = {});

  // Nothing when there was nothing to look at (the unit is not enabled or
  // not installed); else the outcome of the one shared repair.
  void repairStaleRegistration(std::function<void(std::optional<RegistrationOutcome>)> done);
  void registerModern(std::function<void(RegistrationOutcome)> done);
  void updateAnsweringDaemon(std::function<void(HelperState)> done);
  // Whether the daemon's unit is installed on this machine.
  void serviceInstalled(std::function<void(bool)> done);

  // Gives `model` its daemon probe (a daemon that closes on this user at
  // once is `refused`), its repair for a pick (an outdated daemon is asked
  // to make way first, then the shared repair) and, once the unit is known
  // to be installed, its registrar for elevated scans.
  // Main thread; the model may go before the answers come.
  void attach(VizFlowModel& model);

  static VizFlowModel::HelperRepair helperRepairFor(const std::optional<RegistrationOutcome>& outcome);

 private:
  struct RepairTask;

  explicit VizRootAccess(Environment environment);

  // The blocking bodies; never on the main thread.
  RegistrationOutcome repairNow();
  RegistrationOutcome registerModernNow();
  HelperState updateAnsweringDaemonNow();
  std::optional<ServiceRegistry::Error> registerWithRetry();
  bool waitUntilAnswering(std::chrono::milliseconds timeout);
  static bool isRegistrationChurn(const ServiceRegistry::Error& error);

  std::shared_ptr<RepairTask> sharedRepairTask();
  void runInBackground(std::function<void(VizRootAccess&)> work);
  template <typename Value>
  void deliver(std::function<void(Value)> done, Value value);

  const Environment env_;
  std::mutex repairLock_;
  std::shared_ptr<RepairTask> repairTask_;  // guarded by repairLock_; never cleared
  // What the model's last probe found: its repair needs to know whether
  // a daemon of another version answered.
  std::atomic<VizFlowModel::HelperAnswer> lastAnswer_{VizFlowModel::HelperAnswer::none};
};

}  // namespace tw
