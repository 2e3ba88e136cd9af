// The steps both account sign-ins share, each throwing the vendor's own
// error type `Error` (an AccountLoginErrorOf).
//
//   bindRedirectListener    the loopback listener on the first free port of
//                           the list; portUnavailable when none is free
//   parseCallbackAs         the code and state a redirect target carries,
//                           or userDenied / malformedCallback
//                           (AuthorizationCallback)
//   awaitAuthorizationCode  waits for the redirect to `path` and checks it:
//                           a time-out is timeout, any other failure of the
//                           wait (cancellation included) malformedCallback;
//                           then the target's userDenied or
//                           malformedCallback, and stateMismatch unless its
//                           state is exactly `expectedState`. On success the
//                           browser's connection is handed back unanswered,
//                           so that it learns the outcome of the code
//                           exchange; on failure it gets the failure page.
//   requestTokens           postTokenForm, its TokenEndpointError turned
//                           into exchangeFailed(status, text)
//   expiresInSeconds        a token reply's "expires_in" when it is a
//                           number (integral or not), else 0
//   textMember              a reply member when it is text, else absent
//   secondsSince1970        the wall clock, for obtainedAt
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "TarnwickCore/Accounts/AuthorizationCallback.hpp"
#include "TarnwickCore/Accounts/LoopbackAuthServer.hpp"
#include "TarnwickCore/Accounts/TokenEndpoint.hpp"

namespace tw {

struct CodeAndState {
  std::string code;
  std::string state;

  friend bool operator==(const CodeAndState&, const CodeAndState&) = default;
};

struct RedirectedCode {
  LoopbackCallback browser;
  std::string code;
};

template <class Error>
std::unique_ptr<LoopbackListener> bindRedirectListener(const std::vector<int>& ports) {
  try {
    return LoopbackAuthServer::bind(ports);
  } catch (const LoopbackAuthError&) {
    throw Error::portUnavailable();
  }
}

template <class Error>
std::variant<CodeAndState, Error> parseCallbackAs(std::string_view requestTarget) {
  AuthorizationCallback callback = AuthorizationCallback::read(requestTarget);
  switch (callback.kind) {
    case AuthorizationCallback::Kind::authorized:
      return CodeAndState{std::move(callback.code), std::move(callback.state)};
    case AuthorizationCallback::Kind::userDenied:
      return Error::userDenied(std::move(callback.description));
    case AuthorizationCallback::Kind::malformed:
      break;
  }
  return Error::malformedCallback();
}

template <class Error>
RedirectedCode awaitAuthorizationCode(LoopbackListener& listener, double timeout, std::string_view path,
                                      LoopbackPages pages, std::string_view expectedState, std::stop_token stop) {
  std::optional<LoopbackCallback> browser;
  try {
    browser.emplace(LoopbackAuthServer::awaitCallback(listener, timeout, path, std::move(pages), stop));
  } catch (const LoopbackAuthError& error) {
    if (error.kind() == LoopbackAuthError::Kind::timeout) throw Error::timeout();
    throw Error::malformedCallback();
  }
  std::variant<CodeAndState, Error> parsed = parseCallbackAs<Error>(browser->target());
  if (Error* error = std::get_if<Error>(&parsed)) throw *error;
  CodeAndState& callback = std::get<CodeAndState>(parsed);
  if (callback.state != expectedState) throw Error::stateMismatch();
  return RedirectedCode{std::move(*browser), std::move(callback.code)};
}

template <class Error>
nlohmann::json requestTokens(const HTTPClient& session, const std::string& url, const std::string& form,
                             const HTTPHeaders& extraHeaders, std::stop_token stop) {
  try {
    return postTokenForm(session, url, form, extraHeaders, stop);
  } catch (const TokenEndpointError& error) {
    throw Error::exchangeFailed(error.status(), error.text());
  }
}

inline double expiresInSeconds(const nlohmann::json& tokenJSON) {
  const auto it = tokenJSON.find("expires_in");
  return it != tokenJSON.end() && it->is_number() ? it->get<double>() : 0.0;
}

inline std::optional<std::string> textMember(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

inline double secondsSince1970() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace tw
