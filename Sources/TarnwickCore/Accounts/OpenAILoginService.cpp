/*
 * Runs the browser sign-in and the token refresh for a ChatGPT account and turns both kinds of
 * token reply into one stored record. A sign-in carries one verifier, one state and one redirect
 * address through the authorization page, the loopback wait and the code exchange, all held in
 * signIn's locals. A refresh starts from the stored record instead. Both paths end in makeTokens
 * and then saved, so the same rules decide what a usable reply is.
 */
#include "TarnwickCore/Accounts/OpenAILoginService.hpp"

namespace tw {

OpenAIOAuthTokens OpenAILoginService::signIn(double timeout, std::stop_token stop) const {
  const std::string verifier = OpenAIOAuth::makeCodeVerifier();
  const std::string challenge = OpenAIOAuth::codeChallenge(verifier);
  const std::string state = OpenAIOAuth::makeState();

  // Bound before the address is built, because redirect contains whichever port was obtained, and
  // before the browser opens, because the redirect can arrive at once.
  const std::unique_ptr<LoopbackListener> listener =
      bindRedirectListener<OpenAILoginError>({settings_.primaryPort, settings_.fallbackPort});
  const std::string redirect = OpenAIOAuth::redirectURI(listener->port(), settings_);
  openURL_(OpenAIOAuth::authorizeURL(challenge, state, redirect, settings_));

  RedirectedCode redirected = awaitAuthorizationCode<OpenAILoginError>(
      *listener, timeout, settings_.redirectPath, LoopbackPages{std::string(successPage), std::string(failurePage)},
      state, stop);
  // OAuth requires the exchange to repeat the redirect address of the authorization page, so the
  // same string is passed on.
  const nlohmann::json answer = requestTokens<OpenAILoginError>(
      *session_, settings_.tokenURL(),
      OpenAIOAuth::authorizationCodeBody(redirected.code, redirect, verifier, settings_), {}, stop);
  // With no previous record to fall back on, a first reply must carry access, ID and refresh
  // token.
  OpenAIOAuthTokens tokens = saved(makeTokens(answer, clock_(), std::nullopt, settings_));
  redirected.browser.answer(true);
  return tokens;
}

OpenAIOAuthTokens OpenAILoginService::refresh(std::stop_token stop) const {
  // The record is loaded inside refreshNow, so load, request and save fall within one gated run.
  // Loaded out here, it could hold a refresh token that another caller has just spent.
  return refreshOnce([this, stop] { return refreshNow(stop); }, stop);
}

OpenAIOAuthTokens OpenAILoginService::refreshNow(std::stop_token stop) const {
  const std::optional<OpenAIOAuthTokens> stored = store_.load();
  if (!stored) throw OpenAILoginError::exchangeFailed(0, "no stored OpenAI tokens to refresh");
  const nlohmann::json answer = requestTokens<OpenAILoginError>(
      *session_, settings_.tokenURL(), OpenAIOAuth::refreshTokenBody(stored->refreshToken, settings_), {}, stop);
  return saved(makeTokens(answer, clock_(), stored, settings_));
}

std::optional<OpenAIOAuthTokens> OpenAILoginService::makeTokens(const nlohmann::json& tokenJSON, double obtainedAt,
                                                                const std::optional<OpenAIOAuthTokens>& previous,
                                                                const OpenAIOAuthSettings& settings) {
  if (!tokenJSON.is_object()) return std::nullopt;
  OpenAIOAuthTokens tokens;
  std::optional<std::string> access = textMember(tokenJSON, "access_token");
  if (!access) return std::nullopt;
  tokens.accessToken = std::move(*access);

  if (std::optional<std::string> idToken = textMember(tokenJSON, "id_token")) {
    OpenAIIDTokenClaims claims = OpenAIOAuth::decodeIDToken(*idToken, settings);
    // Fails even when a previous record exists, so a new ID token is never paired with the old
    // account.
    if (!claims.accountId) return std::nullopt;
    tokens.idToken = std::move(*idToken);
    tokens.accountId = std::move(*claims.accountId);
    tokens.planType = std::move(claims.planType);
  } else if (previous) {
    tokens.idToken = previous->idToken;
    tokens.accountId = previous->accountId;
    tokens.planType = previous->planType;
  } else {
    return std::nullopt;
  }

  // Falls back separately from the ID token: a reply may renew either one and leave out the other.
  if (std::optional<std::string> refresh = textMember(tokenJSON, "refresh_token")) {
    tokens.refreshToken = std::move(*refresh);
  } else if (previous) {
    tokens.refreshToken = previous->refreshToken;
  } else {
    return std::nullopt;
  }

  tokens.obtainedAt = obtainedAt;
  // With obtainedAt 1000, an "expires_in" of 3600 gives 4600; a missing one gives 1000, which
  // isExpired reports as expired from that moment on.
  tokens.expiresAt = obtainedAt + expiresInSeconds(tokenJSON);
  return tokens;
}

std::variant<CodeAndState, OpenAILoginError> OpenAILoginService::parseCallback(std::string_view requestTarget) {
  return parseCallbackAs<OpenAILoginError>(requestTarget);
}

}  // namespace tw
