// Signing in to a ChatGPT account in the browser, refreshing its tokens and
// signing out.
//
// signIn(timeout):
//   1. draws the verifier, its challenge and the state;
//   2. binds the loopback listener on primaryPort, else fallbackPort
//      (portUnavailable, and the browser is not opened);
//   3. opens the authorization page for the redirect address of that port;
//   4. waits up to `timeout` seconds for the redirect to redirectPath
//      (timeout; malformedCallback for a failed wait or cancellation;
//      userDenied; malformedCallback without a non-empty code and state;
//      stateMismatch unless the state is exactly the one sent); the browser
//      gets the failure page for these;
//   5. posts the code exchange (authorizationCodeBody) to the token
//      endpoint: exchangeFailed(status, text) as TokenEndpoint describes,
//      transport errors unchanged;
//   6. builds the record with makeTokens (exchangeFailed(200, "malformed
//      token response") when it cannot) and saves it (exchangeFailed(0,
//      "failed to persist tokens to the keyring"));
//   7. only then tells the browser "Quillmoor is signed in — you can close
//      this tab."; any failure of steps 5 and 6 shows "Quillmoor sign-in
//      failed — you can close this tab." instead.
// The listener is closed on every way out. Nothing is stored unless every
// step before the save succeeded.
//
// refresh(): loads the stored record (exchangeFailed(0, "no stored OpenAI
// tokens to refresh") without a request when there is none), posts the
// refresh grant, builds the new record with the stored one as `previous`
// and saves it; the same errors as steps 5 and 6. One refresh of a record
// runs at a time in the process: concurrent callers wait for it and share
// its outcome (RefreshGate), so a rotating refresh token is spent once.
//
// makeTokens: "access_token" must be text. When "id_token" is text, its
// claims must carry an account identifier (the plan may be absent). A reply
// without an ID token (refresh replies may omit it) keeps the previous
// record's ID token, account and plan; without a previous record it is
// unusable. "refresh_token" as text, else the previous one, else unusable.
// expiresAt = obtainedAt + "expires_in" (a number; 0 when missing).
//
// parseCallback: see AuthorizationCallback; the path is the listener's
// business (other paths are answered 404 there).
//
// signOut() deletes the stored record; nothing is sent to the server.
//
// The default opener starts the desktop's browser (platform::openInBrowser)
// and ignores whether that worked. Fields are fixed at construction; one
// service may serve calls from several threads. Nothing is logged.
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
#include "TarnwickCore/Accounts/OpenAIOAuth.hpp"
#include "TarnwickCore/Accounts/OpenAIOAuthTokens.hpp"
#include "TarnwickCore/Providers/HTTPClient.hpp"

namespace tw {

class OpenAILoginError final : public AccountLoginErrorOf<OpenAILoginError> {
 private:
  friend class AccountLoginErrorOf<OpenAILoginError>;
  OpenAILoginError(Kind kind, int status, std::string text) : AccountLoginErrorOf(kind, status, std::move(text)) {}
};

class OpenAILoginService final : public BrowserLoginService<OpenAIOAuthTokens, OpenAIOAuthSettings, OpenAILoginError> {
 public:
  static constexpr std::string_view successPage = "Quillmoor is signed in — you can close this tab.";
  static constexpr std::string_view failurePage = "Quillmoor sign-in failed — you can close this tab.";

  OpenAILoginService(OpenAIOAuthStore store, std::shared_ptr<const HTTPClient> session, URLOpener openURL = nullptr,
                     OpenAIOAuthSettings settings = OpenAIOAuthSettings::fromEnvironment(), Clock clock = nullptr)
      : BrowserLoginService(std::move(store), std::move(session), std::move(openURL), std::move(settings),
                            std::move(clock)) {}

  OpenAIOAuthTokens signIn(double timeout, std::stop_token stop = {}) const;
  OpenAIOAuthTokens refresh(std::stop_token stop = {}) const;

  static std::optional<OpenAIOAuthTokens> makeTokens(const nlohmann::json& tokenJSON, double obtainedAt,
                                                     const std::optional<OpenAIOAuthTokens>& previous,
                                                     const OpenAIOAuthSettings& settings);
  static std::variant<CodeAndState, OpenAILoginError> parseCallback(std::string_view requestTarget);

 private:
  OpenAIOAuthTokens refreshNow(std::stop_token stop) const;
};

}  // namespace tw
