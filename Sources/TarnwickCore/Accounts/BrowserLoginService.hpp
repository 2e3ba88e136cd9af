// What the two account sign-in services share: their fixed fields, the
// default browser opener and clock, sign-out, the one-refresh-at-a-time
// gate and the last two steps of every token request.
//
//   saved(tokens)  exchangeFailed(200, "malformed token response") when
//                  no record could be built, exchangeFailed(0, "failed to
//                  persist tokens to the keyring") when the store refuses it;
//                  otherwise the record, now stored
//   refreshOnce    runs `refresh` through RefreshGate for this store's
//                  record
//   signOut        deletes the stored record; nothing is sent anywhere
//
// Without an opener the service starts the desktop's browser
// (platform::openInBrowser) and ignores whether that worked; without a
// clock it reads the wall clock. Fields never change after construction.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "Platform/BrowserOpener.hpp"
#include "TarnwickCore/Accounts/AccountTokenStore.hpp"
#include "TarnwickCore/Accounts/BrowserSignIn.hpp"
#include "TarnwickCore/Accounts/RefreshGate.hpp"
#include "TarnwickCore/Providers/HTTPClient.hpp"

namespace tw {

template <class Tokens, class Settings, class Error>
class BrowserLoginService {
 public:
  using URLOpener = std::function<void(const std::string& url)>;
  // Seconds since 1970.
  using Clock = std::function<double()>;

  void signOut() const { store_.clear(); }

 protected:
  BrowserLoginService(AccountTokenStore<Tokens> store, std::shared_ptr<const HTTPClient> session, URLOpener openURL,
                      Settings settings, Clock clock)
      : store_(std::move(store)),
        session_(std::move(session)),
        openURL_(openURL ? std::move(openURL)
                         : URLOpener([](const std::string& url) { platform::openInBrowser(url); })),
        settings_(std::move(settings)),
        clock_(clock ? std::move(clock) : Clock(secondsSince1970)) {}

  Tokens saved(const std::optional<Tokens>& tokens) const {
    if (!tokens) throw Error::exchangeFailed(200, "malformed token response");
    if (!store_.save(*tokens)) throw Error::exchangeFailed(0, "failed to persist tokens to the keyring");
    return *tokens;
  }

  Tokens refreshOnce(const std::function<Tokens()>& refresh, std::stop_token stop) const {
    return RefreshGate<Tokens>::run(store_.keyring(), store_.service(), refresh, stop);
  }

  AccountTokenStore<Tokens> store_;
  std::shared_ptr<const HTTPClient> session_;
  URLOpener openURL_;
  Settings settings_;
  Clock clock_;
};

}  // namespace tw
