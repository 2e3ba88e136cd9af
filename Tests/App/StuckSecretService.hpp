// A desktop keyring that keeps its callers waiting: a stand-in of the
// Secret Service (org.freedesktop.secrets) on a PrivateBus, as a keyring
// sitting on its password prompt looks to a program.
//
// While holding (from the start, and again after hold()) every call that
// reaches the service is kept unanswered; release() answers the kept calls
// and every later one at once, each with the error
// org.freedesktop.DBus.Error.Failed, as a keyring that gave up would. So
// that a test whose main thread is the one held still ends (and fails),
// each call is answered after `longest` at the latest. The service hears
// its calls on a thread of its own and answers late ones from threads of
// its own, so it counts and answers while the test's main thread is busy
// or blocked. Make it after the QApplication.
//
// Point DBUS_SESSION_BUS_ADDRESS at the bus before anything in the process
// reaches the keyring (libsecret keeps the first session bus it finds),
// which is why the tests that use it run in a child process of their own
// (KeyringSession.hpp).
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <utility>
#include <vector>

#include "App/BusObjectThread.hpp"
#include "App/PrivateBus.hpp"

namespace tw::testing {

class StuckSecretService final {
 public:
  StuckSecretService(PrivateBus& bus, std::chrono::milliseconds longest) : state_(std::make_shared<State>()) {
    state_->longest = longest;
    state_->connection = bus.connect(QStringLiteral("stuck-secret-service"));
    object_ = std::make_unique<BusObjectThread>(state_->connection, QStringLiteral("/"),
                                                QStringLiteral("org.freedesktop.secrets"), new Object(state_),
                                                QDBusConnection::SubPath);
  }
  ~StuckSecretService() {
    release();
    object_.reset();
  }
  StuckSecretService(const StuckSecretService&) = delete;
  StuckSecretService& operator=(const StuckSecretService&) = delete;

  // Whether the service took its name on the bus.
  bool registered() const { return object_->registered(); }
  int received() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->received;
  }
  int answered() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->answered;
  }
  void hold() {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->holding = true;
  }
  void release() { state_->release(); }

 private:
  struct State {
    std::mutex lock;
    std::condition_variable released;
    QDBusConnection connection{QString()};
    std::chrono::milliseconds longest{0};
    bool holding = true;                // guarded by lock
    int received = 0;                   // guarded by lock
    int answered = 0;                   // guarded by lock
    std::vector<std::pair<int, QDBusMessage>> kept;  // guarded by lock: by the order received

    void answer(const QDBusMessage& call) {
      connection.send(call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                            QStringLiteral("the keyring gave up")));
    }
    void release() {
      std::vector<std::pair<int, QDBusMessage>> calls;
      {
        std::lock_guard<std::mutex> guard(lock);
        holding = false;
        calls.swap(kept);
        answered += static_cast<int>(calls.size());
      }
      released.notify_all();
      for (const auto& call : calls) answer(call.second);
    }
    bool keeps(int number) const {
      return std::any_of(kept.begin(), kept.end(), [number](const auto& call) { return call.first == number; });
    }
    // Answers the call received `number`th after `longest`, unless it was
    // answered before.
    void answerLate(int number) {
      std::unique_lock<std::mutex> guard(lock);
      released.wait_for(guard, longest, [&] { return !keeps(number); });
      guard.unlock();
      releaseOne(number);
    }
    // The call received `number`th, should it still be kept.
    void releaseOne(int number) {
      std::optional<QDBusMessage> call;
      {
        std::lock_guard<std::mutex> guard(lock);
        for (auto it = kept.begin(); it != kept.end(); ++it) {
          if (it->first != number) continue;
          call = it->second;
          kept.erase(it);
          ++answered;
          break;
        }
      }
      if (call) answer(*call);
    }
  };

  // Hears its calls on the service's thread.
  class Object final : public QDBusVirtualObject {
   public:
    explicit Object(std::shared_ptr<State> state) : state_(std::move(state)) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
      if (message.type() != QDBusMessage::MethodCallMessage) return false;
      bool held = false;
      int number = 0;
      {
        std::lock_guard<std::mutex> guard(state_->lock);
        number = ++state_->received;
        held = state_->holding;
        if (held) {
          state_->kept.emplace_back(number, message);
        } else {
          ++state_->answered;
        }
      }
      if (!held) {
        state_->answer(message);
      } else {
        std::thread([state = state_, number] { state->answerLate(number); }).detach();
      }
      return true;
    }

   private:
    std::shared_ptr<State> state_;
  };

  std::shared_ptr<State> state_;
  std::unique_ptr<BusObjectThread> object_;
};

}  // namespace tw::testing
