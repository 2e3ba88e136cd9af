// One refresh of a stored sign-in at a time, across the whole process.
//
// With rotating refresh tokens, two refreshes of one record would both
// spend the same refresh token; the server revokes it, and whichever save
// comes last may keep a revoked one. RefreshGate<Tokens>::run runs
// `refresh` for the record of (keyring, service) when none is under way;
// a caller that arrives while one is, waits for it and gets its outcome:
// the same tokens, or the same exception (the leading caller's
// cancellation included). A later call, after the refresh has ended,
// starts a new one.
//
// A waiter whose `stop` is requested stops waiting and throws
// HTTPTransportError cancelled; the refresh it waited for goes on.
// Thread-safe.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "Platform/Keyring.hpp"
#include "TarnwickCore/Providers/HTTPClient.hpp"

namespace tw {

template <class Tokens>
class RefreshGate final {
 public:
  static Tokens run(const platform::Keyring& keyring, const std::string& service,
                    const std::function<Tokens()>& refresh, std::stop_token stop) {
    Gate& gate = shared();
    const Key key{&keyring, service};
    std::shared_ptr<Flight> flight;
    bool leads = false;
    {
      std::lock_guard<std::mutex> guard(gate.lock);
      auto& running = gate.flights[key];
      if (!running) {
        running = std::make_shared<Flight>();
        leads = true;
      }
      flight = running;
    }
    if (leads) return lead(gate, key, *flight, refresh);

    std::unique_lock<std::mutex> guard(gate.lock);
    if (!gate.ended.wait(guard, stop, [&] { return flight->done; })) {
      throw HTTPTransportError(HTTPTransportError::Kind::cancelled, "the refresh wait was cancelled");
    }
    if (flight->failure) std::rethrow_exception(flight->failure);
    return *flight->tokens;
  }

 private:
  using Key = std::pair<const platform::Keyring*, std::string>;
  struct Flight {
    bool done = false;
    std::optional<Tokens> tokens;
    std::exception_ptr failure;
  };
  struct Gate {
    std::mutex lock;
    std::condition_variable_any ended;
    std::map<Key, std::shared_ptr<Flight>> flights;
  };

  static Gate& shared() {
    static Gate gate;
    return gate;
  }

  static Tokens lead(Gate& gate, const Key& key, Flight& flight, const std::function<Tokens()>& refresh) {
    std::optional<Tokens> tokens;
    std::exception_ptr failure;
    try {
      tokens = refresh();
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> guard(gate.lock);
      flight.done = true;
      flight.tokens = tokens;
      flight.failure = failure;
      gate.flights.erase(key);
    }
    gate.ended.notify_all();
    if (failure) std::rethrow_exception(failure);
    return *tokens;
  }
};

}  // namespace tw
