/*
 * Gets a root daemon that speaks HelperWire::version to answer, by asking an outdated one to exit,
 * registering its unit again and waiting for it. A public request goes through runInBackground to
 * a blocking body whose name ends in Now, and deliver posts the result to the main executor.
 * Callers of the stale-unit repair share one RepairTask, whose stored outcome also serves those
 * that come later. attach ties this to the flow model: its probe records the last answer, and its
 * repairer reads that to choose between retiring a daemon and the shared repair, so the probe
 * should run first.
 */
#include "App/Flow/VizRootAccess.hpp"

#include <QPointer>

#include <thread>
#include <utility>

#include "App/Support/VizDiagnostics.hpp"
#include "App/Support/VizEventLoopExecutor.hpp"
#include "TarnwickCore/HelperLink/HelperClient.hpp"
#include "TarnwickCore/HelperLink/HelperWire.hpp"

namespace tw {

using Outcome = VizRootAccess::RegistrationOutcome;
using State = VizRootAccess::HelperState;

std::string VizRootAccess::RegistrationOutcome::describe() const {
  switch (kind) {
    case Case::failed:
      return "failed(\"" + message + "\")";
    case Case::ready:
      return "ready";
    case Case::needsApproval:
      return "needsApproval";
    case Case::declined:
      return "declined";
    case Case::signatureRejected:
      return "signatureRejected";
    case Case::stuck:
      return "stuck";
  }
  return "failed";
}

// The one repair of a run: its outcome once it has one, and who waits.
struct VizRootAccess::RepairTask {
  // Guards both fields below. A relay is added only while `outcome` is empty, and the finishing
  // task sets `outcome` and takes the list under the same lock, so no waiter is missed or told
  // twice.
  std::mutex lock;
  std::optional<Outcome> outcome;
  std::vector<std::function<void(Outcome)>> waiting;
};

std::shared_ptr<VizRootAccess> VizRootAccess::make(Environment environment) {
  // Must come before the defaults below: once `probe` was filled in, this test would hold for an
  // empty Environment too, and the greeting would lose what HelperClient::greet says about a
  // daemon that turns the user away.
  if (!environment.greet && environment.probe) {
    environment.greet = [probe = environment.probe] {
      HelperClient::Greeting greeting;
      greeting.version = probe();
      greeting.reached = greeting.version.has_value();
      return greeting;
    };
  }
  if (!environment.greet) environment.greet = [] { return HelperClient::greet(); };
  if (!environment.probe) environment.probe = [] { return HelperClient::probeVersion(); };
  if (!environment.requestExit) environment.requestExit = [] { return HelperClient::requestExit(); };
  if (!environment.registry) environment.registry = std::make_shared<SystemdServiceRegistry>();
  if (!environment.sleep) environment.sleep = [](std::chrono::milliseconds span) { std::this_thread::sleep_for(span); };
  if (!environment.now) environment.now = [] { return Clock::now(); };
  if (!environment.main) environment.main = std::make_shared<VizEventLoopExecutor>();
  if (!environment.background) {
    environment.background = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
  }
  // The constructor is private, so std::make_shared cannot reach it. The object has to be owned by
  // a shared_ptr, because runInBackground and attach call shared_from_this().
  return std::shared_ptr<VizRootAccess>(new VizRootAccess(std::move(environment)));
}

VizRootAccess::VizRootAccess(Environment environment) : env_(std::move(environment)) {}

void VizRootAccess::runInBackground(std::function<void(VizRootAccess&)> work) {
  // The work keeps this object alive until it has ended.
  env_.background([self = shared_from_this(), work = std::move(work)] { work(*self); });
}

template <typename Value>
void VizRootAccess::deliver(std::function<void(Value)> done, Value value) {
  // An empty `done` only discards the result; the work that produced it has already run.
  if (!done) return;
  env_.main->post([done = std::move(done), value = std::move(value)] { done(value); });
}

// --- The shared repair -------------------------------------------------------

void VizRootAccess::repairStaleRegistration(std::function<void(std::optional<Outcome>)> done) {
  runInBackground([done = std::move(done)](VizRootAccess& self) mutable {
    // Checked on each call, before the shared task is looked at: a caller that finds the unit not
    // enabled gets nullopt, even if a repair has already ended with an outcome.
    if (self.env_.registry->status() != ServiceRegistry::Status::enabled) {
      self.deliver<std::optional<Outcome>>(std::move(done), std::nullopt);
      return;
    }
    const std::shared_ptr<RepairTask> task = self.sharedRepairTask();
    std::function<void(Outcome)> relay = [&self, done = std::move(done)](Outcome outcome) mutable {
      self.deliver<std::optional<Outcome>>(std::move(done), std::move(outcome));
    };
    std::unique_lock<std::mutex> guard(task->lock);
    if (task->outcome) {
      // Copied so that the lock can be released before the relay runs.
      const Outcome outcome = *task->outcome;
      guard.unlock();
      relay(outcome);
    } else {
      // `self` outlives the task's end: the task's own work holds it.
      task->waiting.push_back(std::move(relay));
    }
  });
}

std::shared_ptr<VizRootAccess::RepairTask> VizRootAccess::sharedRepairTask() {
  std::shared_ptr<RepairTask> task;
  {
    // Held only while looking at and storing the handle.
    std::lock_guard<std::mutex> guard(repairLock_);
    if (repairTask_) return repairTask_;
    task = repairTask_ = std::make_shared<RepairTask>();
  }
  // Started after repairLock_ is released, so a `background` that runs its work at once on this
  // thread does not do the whole repair under that lock.
  runInBackground([task](VizRootAccess& self) {
    const Outcome outcome = self.repairNow();
    std::vector<std::function<void(Outcome)>> waiting;
    {
      std::lock_guard<std::mutex> taskGuard(task->lock);
      task->outcome = outcome;
      waiting.swap(task->waiting);
    }
    // Called outside the task's lock; each relay only passes the outcome on through deliver.
    for (auto& relay : waiting) relay(outcome);
  });
  return task;
}

Outcome VizRootAccess::repairNow() {
  const std::optional<int64_t> answer = env_.probe();
  // An empty optional never equals a version, so silence and a different version both go on to the
  // registration.
  if (answer == HelperWire::version) return Outcome::of(Outcome::Case::ready);
  vizOperationalLog("helper enabled but not answering (wire=" + (answer ? std::to_string(*answer) : "none") +
                    ") \u2014 re-registering");
  const Outcome outcome = registerModernNow();
  vizOperationalLog("helper re-registration outcome=" + outcome.describe());
  return outcome;
}

// --- Registration ------------------------------------------------------------

void VizRootAccess::registerModern(std::function<void(Outcome)> done) {
  runInBackground([done = std::move(done)](VizRootAccess& self) mutable {
    self.deliver(std::move(done), self.registerModernNow());
  });
}

Outcome VizRootAccess::registerModernNow() {
  const std::optional<int64_t> answer = env_.probe();
  if (answer == HelperWire::version) return Outcome::of(Outcome::Case::ready);
  // Only a daemon that answered is asked to exit; a silent one goes straight to registration. If
  // the exit brings up the current version, the unit is left untouched.
  if (answer && updateAnsweringDaemonNow().kind == State::Case::ready) return Outcome::of(Outcome::Case::ready);
  ServiceRegistry& registry = *env_.registry;
  if (registry.status() == ServiceRegistry::Status::enabled) registry.unregisterService();
  const std::optional<ServiceRegistry::Error> error = registerWithRetry();
  if (!error) {
    // A unit that starts but never answers is as good as one the user
    // still has to let run.
    return Outcome::of(waitUntilAnswering(kAnswerTimeout) ? Outcome::Case::ready : Outcome::Case::needsApproval);
  }
  // Churn arrives here only when the last attempt still met it, since registerWithRetry absorbs
  // the earlier ones; that is what `stuck` reports.
  switch (error->kind) {
    case ServiceRegistry::Error::Kind::declined:
      return Outcome::of(Outcome::Case::declined);
    case ServiceRegistry::Error::Kind::needsApproval:
      return Outcome::of(Outcome::Case::needsApproval);
    case ServiceRegistry::Error::Kind::churn:
      return Outcome::of(Outcome::Case::stuck);
    case ServiceRegistry::Error::Kind::failed:
      break;
  }
  return Outcome::failedWith(error->message);
}

bool VizRootAccess::isRegistrationChurn(const ServiceRegistry::Error& error) {
  return error.kind == ServiceRegistry::Error::Kind::churn;
}

std::optional<ServiceRegistry::Error> VizRootAccess::registerWithRetry() {
  for (int attempt = 1;; ++attempt) {
    std::optional<ServiceRegistry::Error> error = env_.registry->registerService();
    if (!error) return std::nullopt;
    // Errors other than churn end the loop at once. The last attempt returns before the pause, so
    // 30 attempts make at most 29 pauses, 14.5 s of waiting besides the calls themselves.
    if (!isRegistrationChurn(*error) || attempt == kRegisterAttempts) return error;
    env_.sleep(kRetryPause);
    // The churn may have been our own registration settling.
    if (env_.probe() == HelperWire::version) return std::nullopt;
  }
}

bool VizRootAccess::waitUntilAnswering(std::chrono::milliseconds timeout) {
  // The deadline is tested only between rounds, so the last pause and probe may run past it. With
  // 15000 ms and steps of 300 ms there are at most about 50 probes, fewer when probes take time. A
  // zero timeout returns false without probing.
  const Clock::time_point deadline = env_.now() + timeout;
  while (env_.now() < deadline) {
    env_.sleep(kAnswerStep);
    if (env_.probe() == HelperWire::version) return true;
  }
  return false;
}

// --- Retiring an outdated daemon ----------------------------------------------

void VizRootAccess::updateAnsweringDaemon(std::function<void(State)> done) {
  runInBackground([done = std::move(done)](VizRootAccess& self) mutable {
    self.deliver(std::move(done), self.updateAnsweringDaemonNow());
  });
}

State VizRootAccess::updateAnsweringDaemonNow() {
  // An acknowledged "exit" ends the old daemon; systemd starts the
  // installed one again.
  if (env_.requestExit() && waitUntilAnswering(kAnswerTimeout)) return State::of(State::Case::ready);
  // Reached when the exit was not acknowledged or the wait ran out. A fresh probe tells an old
  // daemon still running from none at all, and catches a current one that came up late.
  const std::optional<int64_t> answer = env_.probe();
  if (!answer) return State::of(State::Case::missing);
  if (*answer == HelperWire::version) return State::of(State::Case::ready);
  return State::outdated(*answer);
}

// --- The flow model's seams ---------------------------------------------------

void VizRootAccess::serviceInstalled(std::function<void(bool)> done) {
  runInBackground([done = std::move(done)](VizRootAccess& self) mutable {
    // A unit that is installed but not enabled counts as installed, since registering it is what
    // the elevated scan may ask for.
    self.deliver(std::move(done), self.env_.registry->status() != ServiceRegistry::Status::notInstalled);
  });
}

VizFlowModel::HelperRepair VizRootAccess::helperRepairFor(const std::optional<Outcome>& outcome) {
  using Repair = VizFlowModel::HelperRepair;
  // No outcome means the unit was not enabled, so no repair was joined; the model hears that as
  // distinct from a failure.
  if (!outcome) return Repair::notAttempted;
  switch (outcome->kind) {
    case Outcome::Case::failed:
      return Repair::failed;
    case Outcome::Case::ready:
      return Repair::ready;
    case Outcome::Case::needsApproval:
      return Repair::needsApproval;
    case Outcome::Case::declined:
      return Repair::declined;
    case Outcome::Case::signatureRejected:
      return Repair::signatureRejected;
    case Outcome::Case::stuck:
      return Repair::stuck;
  }
  return Repair::failed;
}

void VizRootAccess::attach(VizFlowModel& model) {
  using Answer = VizFlowModel::HelperAnswer;
  using Repair = VizFlowModel::HelperRepair;
  std::shared_ptr<VizRootAccess> self = shared_from_this();
  // The model's callbacks own this object through `self`, while this side holds the model only by
  // QPointer, so the two do not keep each other alive.
  model.setHelperProbe([self] {
    // The greeting blocks on the thread that calls the probe; it is not sent through `background`.
    // A version, when there is one, decides the answer before `turnedAway` is considered.
    const HelperClient::Greeting greeting = self->env_.greet();
    const std::optional<int64_t>& version = greeting.version;
    const Answer answer = version                          ? (*version == HelperWire::version ? Answer::current
                                                                                              : Answer::otherVersion)
                          : greeting.turnedAway            ? Answer::refused
                                                           : Answer::none;
    self->lastAnswer_ = answer;
    return answer;
  });
  model.setHelperRepairer([self](std::function<void(Repair)> done) {
    auto repair = [self, done](const std::optional<Outcome>& outcome) { done(helperRepairFor(outcome)); };
    // Only a daemon of another version is asked to exit. After `none`, `refused` or `current`, the
    // shared repair runs directly and probes again for itself.
    if (self->lastAnswer_ != Answer::otherVersion) {
      self->repairStaleRegistration(std::move(repair));
      return;
    }
    self->updateAnsweringDaemon([self, done, repair = std::move(repair)](State state) mutable {
      if (state.kind == State::Case::ready) {
        done(Repair::ready);
      } else {
        // The daemon did not make way, whether it is still outdated or now missing, so `done` is
        // answered by the shared repair instead.
        self->repairStaleRegistration(std::move(repair));
      }
    });
  });
  // Without the unit, elevated scans take the road that needs no daemon.
  serviceInstalled([self, model = QPointer<VizFlowModel>(&model)](bool installed) {
    // The model may have been destroyed while the registry was asked; QPointer is then null. Until
    // this answer arrives, the model has no registrar from here.
    if (!installed || !model) return;
    model->setHelperRegistrar([self](std::function<void(Repair, std::string)> done) {
      self->registerModern([done = std::move(done)](Outcome outcome) {
        // The text goes along only for `failed`; other cases send an empty string and are told by
        // the repair value alone.
        done(helperRepairFor(outcome), outcome.kind == Outcome::Case::failed ? outcome.message : std::string());
      });
    });
  });
}

}  // namespace tw
