// Signing in to an xAI account in the browser, refreshing its tokens and
// signing out.
//
// signIn(timeout):
//   1. draws the verifier, its challenge, the state and the nonce;
//   2. binds the loopback listener on primaryPort, else fallbackPort
//      (portUnavailable, and the browser is not opened);
//   3. opens the authorization page for the redirect address of that port;
//   4. waits up to `timeout` seconds for the redirect to redirectPath
//      (timeout; malformedCallback for a failed wait or cancellation;
//      userDenied; malformedCallback without a non-empty code and state;
//      stateMismatch unless the state is exactly the one sent); the browser
//      gets the failure page for these;
//   5. posts the code exchange (authorizationCodeBody, which repeats the
//      challenge) to the token endpoint with "Accept: application/json":
//      exchangeFailed(status, text) as TokenEndpoint describes, transport
//      errors unchanged; the time-out does not bound this request;
//   6. builds the record with makeTokens (exchangeFailed(200, "malformed
//      token response") when it cannot) and saves it (exchangeFailed(0,
//      "failed to persist tokens to the keyring"));
//   7. only then tells the browser "Quillmoor is signed in to Grok — you can
//      close this tab."; any failure of steps 5 and 6 shows "Quillmoor Grok
//      sign-in failed — you can close this tab." instead.
// The listener is closed on every way out. Nothing is stored unless every
// step before the save succeeded.
//
// refresh(): loads the stored record (exchangeFailed(0, "no stored xAI
// tokens to refresh") without a request when there is none), posts the
// refresh grant, builds the new record with the stored refresh token as
// the previous one and saves it, expired or not; the same errors as steps
// 5 and 6, and a failed refresh leaves the stored record as it was. One
// refresh of a record runs at a time in the process: concurrent callers
// wait for it and share its outcome (RefreshGate).
//
// makeTokens: "access_token" must be a non-empty text; "refresh_token" as
// text, else the previous one, and the chosen one must not be empty (an
// empty one in the reply is not replaced); "id_token" is kept when text,
// else absent, and never decoded; expiresAt = obtainedAt + "expires_in" (a
// number; 0 when missing).
//
// signOut() deletes the stored record; nothing is sent to the server.
// The default opener starts the desktop's browser and ignores whether that
// worked. Fields are fixed at construction. Nothing is logged.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "TarnwickCore/Accounts/AccountLoginError.hpp"
#include "TarnwickCore/Accounts/BrowserLoginService.hpp"
#include "TarnwickCore/Accounts/BrowserSignIn.hpp"
#include "TarnwickCore/Accounts/XAIOAuth.hpp"
#include "TarnwickCore/Accounts/XAIOAuthTokens.hpp"
#include "TarnwickCore/Providers/HTTPClient.hpp"

namespace tw {

class XAILoginError final : public AccountLoginErrorOf<XAILoginError> {
 private:
  friend class AccountLoginErrorOf<XAILoginError>;
  XAILoginError(Kind kind, int status, std::string text) : AccountLoginErrorOf(kind, status, std::move(text)) {}
};

class XAILoginService final : public BrowserLoginService<XAIOAuthTokens, XAIOAuthSettings, XAILoginError> {
 public:
  static constexpr std::string_view successPage = "Quillmoor is signed in to Grok — you can close this tab.";
  static constexpr std::string_view failurePage = "Quillmoor Grok sign-in failed — you can close this tab.";

  XAILoginService(XAIOAuthStore store, std::shared_ptr<const HTTPClient> session, URLOpener openURL = nullptr,
                  XAIOAuthSettings settings = XAIOAuthSettings::fromEnvironment(), Clock clock = nullptr)
      : BrowserLoginService(std::move(store), std::move(session), std::move(openURL), std::move(settings),
                            std::move(clock)) {}

  XAIOAuthTokens signIn(double timeout, std::stop_token stop = {}) const;
  XAIOAuthTokens refresh(std::stop_token stop = {}) const;

  static std::optional<XAIOAuthTokens> makeTokens(const nlohmann::json& tokenJSON, double obtainedAt,
                                                  const std::optional<std::string>& previousRefreshToken);
  static std::variant<CodeAndState, XAILoginError> parseCallback(std::string_view requestTarget);

 private:
  XAIOAuthTokens refreshNow(std::stop_token stop) const;
  XAIOAuthTokens exchange(const std::string& form, const std::optional<std::string>& previousRefreshToken,
                          std::stop_token stop) const;
};

}  // namespace tw
