// The client side of the xAI account sign-in that does no networking: PKCE
// values (RFC 7636, S256), state and nonce, the redirect address, the
// authorization page's address and the two token-request forms.
//
// XAIOAuthSettings holds the client's fixed values; the defaults are the
// registered ones. Origins are scheme and host (and optional port), no path
// and no trailing "/"; fromEnvironment() lets a non-empty variable replace
// one (a trailing "/" is dropped):
//   TARNWICK_ENDPOINT_XAI_AUTH  authorization server (issuer)
//   TARNWICK_ENDPOINT_XAI       xAI API (shared with the API-key client)
// The issuer serves "/oauth2/authorize" and "/oauth2/token"; the API's
// Responses endpoint is "/v1/responses".
//
//   makeCodeVerifier  base64URL of 48 random bytes: 64 characters
//   codeChallenge     base64URL(SHA-256(verifier)): 43 characters
//   makeState, makeNonce  lowercaseHex of 24 random bytes each: 48 digits
//   redirectURI       "http://127.0.0.1:<port>" + redirectPath
//   authorizeURL      "<issuer>/oauth2/authorize?" and exactly these items
//                     in this order: response_type=code, client_id,
//                     redirect_uri, scope, code_challenge,
//                     code_challenge_method=S256, state, nonce,
//                     plan=generic, referrer=hermes-agent (query encoding:
//                     spaces are %20, ":" and "/" stay)
//   authorizationCodeBody  grant_type=authorization_code, code,
//                     redirect_uri, client_id, code_verifier,
//                     code_challenge, code_challenge_method=S256
//   refreshTokenBody  grant_type=refresh_token, client_id, refresh_token
//
// Thread-safe; nothing but the random draws touches the system.
#pragma once

#include <string>
#include <string_view>

namespace tw {

struct XAIOAuthSettings {
  std::string issuer = "https://auth.x.ai";
  std::string apiOrigin = "https://api.x.ai";
  std::string clientID = "5e9c7d31-d2f8-4b6e-9a05-e7f1c0b3d6a4";
  std::string scope = "openid profile email offline_access grok-cli:access api:access";
  std::string redirectPath = "/callback";
  int primaryPort = 56121;
  int fallbackPort = 56123;

  static XAIOAuthSettings fromEnvironment();

  std::string authorizeEndpoint() const { return issuer + "/oauth2/authorize"; }
  std::string tokenURL() const { return issuer + "/oauth2/token"; }
  std::string responsesURL() const { return apiOrigin + "/v1/responses"; }
};

namespace XAIOAuth {

std::string makeCodeVerifier();
std::string codeChallenge(std::string_view verifier);
std::string makeState();
std::string makeNonce();
std::string redirectURI(int port, const XAIOAuthSettings& settings);
std::string authorizeURL(std::string_view codeChallenge, std::string_view state, std::string_view nonce,
                         std::string_view redirectURI, const XAIOAuthSettings& settings);
std::string authorizationCodeBody(std::string_view code, std::string_view redirectURI, std::string_view codeVerifier,
                                  std::string_view codeChallenge, const XAIOAuthSettings& settings);
std::string refreshTokenBody(std::string_view refreshToken, const XAIOAuthSettings& settings);

}  // namespace XAIOAuth
}  // namespace tw
