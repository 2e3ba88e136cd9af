// Where the Responses clients get the bearer token of a signed-in account.
//
// OpenAITokenProviding answers the access token and the ChatGPT account
// identifier that goes beside it; XAITokenProviding the access token alone.
// Callers ask once before each request, and once more with forceRefresh
// after the endpoint rejected the token with 401.
//
// The keyring implementations keep the last record in memory:
//   1. unless forced, a cached record that expires more than 60 s from now
//      is answered at once, without the keyring or the network;
//   2. otherwise the cached record, or the stored one when nothing is
//      cached; with neither: LLMProviderError::badResponse("not signed in"),
//      and nothing is refreshed;
//   3. forced, or expiring (expiresAt <= now + 60 s): the login service's
//      refresh(), whose record replaces the cache and is answered; its
//      errors pass through unchanged and leave the cache as it was;
//   4. else the record enters the cache and is answered.
// The lock guards only the cached record, never the keyring read or the
// refresh: two overlapping forced calls both refresh (the login service
// lets one request run for both), and the last one stays cached. Nothing
// ever clears the cache: after a sign-out elsewhere a fresh record is still
// served until it is expiring, and then the refresh fails.
//
// Without a login service of its own, a provider makes one over the same
// store and a new HTTP client; without a clock it reads the wall clock.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "TarnwickCore/Accounts/OpenAILoginService.hpp"
#include "TarnwickCore/Accounts/XAILoginService.hpp"
#include "TarnwickCore/Providers/LLMProviderError.hpp"

namespace tw {

struct OpenAIAccountToken {
  std::string token;
  std::string accountId;

  friend bool operator==(const OpenAIAccountToken&, const OpenAIAccountToken&) = default;
};

class OpenAITokenProviding {
 public:
  virtual ~OpenAITokenProviding() = default;
  virtual OpenAIAccountToken accessToken(bool forceRefresh, std::stop_token stop = {}) = 0;
};

class XAITokenProviding {
 public:
  virtual ~XAITokenProviding() = default;
  virtual std::string accessToken(bool forceRefresh, std::stop_token stop = {}) = 0;
};

// Seconds a record must still be valid to be used without a refresh.
inline constexpr double tokenExpiryLeeway = 60;

// The cache and its rules, shared by both vendors.
template <class Tokens, class Login>
class CachedAccountToken final {
 public:
  using Clock = std::function<double()>;

  CachedAccountToken(AccountTokenStore<Tokens> store, std::shared_ptr<const Login> login, Clock clock)
      : store_(std::move(store)),
        login_(login ? std::move(login) : std::make_shared<const Login>(store_, std::make_shared<const HTTPClient>())),
        clock_(clock ? std::move(clock) : Clock(secondsSince1970)) {}

  Tokens current(bool forceRefresh, std::stop_token stop) {
    if (!forceRefresh) {
      const std::optional<Tokens> cached = copyCached();
      if (cached && !expiring(*cached)) return *cached;
    }
    std::optional<Tokens> record = copyCached();
    if (!record) record = store_.load();
    if (!record) throw LLMProviderError::badResponse("not signed in");
    if (forceRefresh || expiring(*record)) record = login_->refresh(stop);
    std::lock_guard<std::mutex> guard(lock_);
    cached_ = record;
    return *record;
  }

 private:
  bool expiring(const Tokens& tokens) const { return tokens.isExpired(clock_(), tokenExpiryLeeway); }

  std::optional<Tokens> copyCached() {
    std::lock_guard<std::mutex> guard(lock_);
    return cached_;
  }

  AccountTokenStore<Tokens> store_;
  std::shared_ptr<const Login> login_;
  Clock clock_;
  std::mutex lock_;
  std::optional<Tokens> cached_;
};

class KeychainOpenAITokenProvider final : public OpenAITokenProviding {
 public:
  using Clock = std::function<double()>;

  explicit KeychainOpenAITokenProvider(OpenAIOAuthStore store, std::shared_ptr<const OpenAILoginService> login = nullptr,
                                       Clock clock = nullptr)
      : cache_(std::move(store), std::move(login), std::move(clock)) {}

  OpenAIAccountToken accessToken(bool forceRefresh, std::stop_token stop = {}) override {
    const OpenAIOAuthTokens tokens = cache_.current(forceRefresh, stop);
    return {tokens.accessToken, tokens.accountId};
  }

 private:
  CachedAccountToken<OpenAIOAuthTokens, OpenAILoginService> cache_;
};

class KeychainXAITokenProvider final : public XAITokenProviding {
 public:
  using Clock = std::function<double()>;

  explicit KeychainXAITokenProvider(XAIOAuthStore store, std::shared_ptr<const XAILoginService> login = nullptr,
                                    Clock clock = nullptr)
      : cache_(std::move(store), std::move(login), std::move(clock)) {}

  std::string accessToken(bool forceRefresh, std::stop_token stop = {}) override {
    return cache_.current(forceRefresh, stop).accessToken;
  }

 private:
  CachedAccountToken<XAIOAuthTokens, XAILoginService> cache_;
};

}  // namespace tw
