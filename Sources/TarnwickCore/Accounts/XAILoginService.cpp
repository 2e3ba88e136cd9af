/*
 * Runs the browser sign-in and the token refresh as two ways into one path: exchange() posts a
 * form, makeTokens() checks the answer and builds a record, and saved() stores it before it is
 * returned. Sign-in first collects a code over the loopback listener, while refresh starts from
 * the stored record. After the request the two differ only in the previous refresh token they
 * pass.
 */
#include "TarnwickCore/Accounts/XAILoginService.hpp"

namespace tw {

XAIOAuthTokens XAILoginService::signIn(double timeout, std::stop_token stop) const {
  const std::string verifier = XAIOAuth::makeCodeVerifier();
  const std::string challenge = XAIOAuth::codeChallenge(verifier);
  const std::string state = XAIOAuth::makeState();
  const std::string nonce = XAIOAuth::makeNonce();

  const std::unique_ptr<LoopbackListener> listener =
      bindRedirectListener<XAILoginError>({settings_.primaryPort, settings_.fallbackPort});
  // The port is known only after binding, as the fallback may have been taken. The same redirect
  // string goes into the page address and the code exchange, because OAuth requires the two to
  // match.
  const std::string redirect = XAIOAuth::redirectURI(listener->port(), settings_);
  openURL_(XAIOAuth::authorizeURL(challenge, state, nonce, redirect, settings_));

  RedirectedCode redirected = awaitAuthorizationCode<XAILoginError>(
      *listener, timeout, settings_.redirectPath, LoopbackPages{std::string(successPage), std::string(failurePage)},
      state, stop);
  XAIOAuthTokens tokens = exchange(
      XAIOAuth::authorizationCodeBody(redirected.code, redirect, verifier, challenge, settings_), std::nullopt, stop);
  redirected.browser.answer(true);
  return tokens;
}

XAIOAuthTokens XAILoginService::refresh(std::stop_token stop) const {
  // The stored record is loaded inside the gated call, so a refresh that follows another reads the
  // refresh token that one saved.
  return refreshOnce([this, stop] { return refreshNow(stop); }, stop);
}

XAIOAuthTokens XAILoginService::refreshNow(std::stop_token stop) const {
  const std::optional<XAIOAuthTokens> stored = store_.load();
  if (!stored) throw XAILoginError::exchangeFailed(0, "no stored xAI tokens to refresh");
  return exchange(XAIOAuth::refreshTokenBody(stored->refreshToken, settings_), stored->refreshToken, stop);
}

XAIOAuthTokens XAILoginService::exchange(const std::string& form,
                                         const std::optional<std::string>& previousRefreshToken,
                                         std::stop_token stop) const {
  const nlohmann::json answer =
      requestTokens<XAILoginError>(*session_, settings_.tokenURL(), form, {{"Accept", "application/json"}}, stop);
  return saved(makeTokens(answer, clock_(), previousRefreshToken));
}

std::optional<XAIOAuthTokens> XAILoginService::makeTokens(const nlohmann::json& tokenJSON, double obtainedAt,
                                                          const std::optional<std::string>& previousRefreshToken) {
  if (!tokenJSON.is_object()) return std::nullopt;
  std::optional<std::string> access = textMember(tokenJSON, "access_token");
  if (!access || access->empty()) return std::nullopt;
  std::optional<std::string> refresh = textMember(tokenJSON, "refresh_token");
  if (!refresh) refresh = previousRefreshToken;
  if (!refresh || refresh->empty()) return std::nullopt;

  XAIOAuthTokens tokens;
  tokens.accessToken = std::move(*access);
  tokens.refreshToken = std::move(*refresh);
  tokens.idToken = textMember(tokenJSON, "id_token");
  tokens.obtainedAt = obtainedAt;
  // With obtainedAt 1000 and 3600 seconds to live this gives 4600; without expires_in it stays
  // 1000, and the record counts as expired at once.
  tokens.expiresAt = obtainedAt + expiresInSeconds(tokenJSON);
  return tokens;
}

std::variant<CodeAndState, XAILoginError> XAILoginService::parseCallback(std::string_view requestTarget) {
  return parseCallbackAs<XAILoginError>(requestTarget);
}

}  // namespace tw
