// The client side of the ChatGPT account sign-in that does no networking:
// PKCE values (RFC 7636, S256), the redirect address, the authorization
// page's address, the two token-request forms and the ID token's claims.
//
// OpenAIOAuthSettings holds the client's fixed values; the defaults are the
// registered ones. Each origin is scheme and host (and optional port), no
// path and no trailing "/"; fromEnvironment() lets a non-empty variable
// replace one, for a developer or a test pointing the sign-in elsewhere
// (a trailing "/" is dropped):
//   TARNWICK_ENDPOINT_OPENAI_AUTH  authorization server (issuer)
//   TARNWICK_ENDPOINT_CHATGPT      ChatGPT backend
// The issuer serves "/oauth/authorize" and "/oauth/token"; the backend's
// Responses endpoint is "/backend-api/codex/responses".
//
//   makeCodeVerifier  base64URL of 64 random bytes: 86 characters
//   makeState         base64URL of 32 random bytes: 43 characters
//   codeChallenge     base64URL(SHA-256(verifier)): 43 characters
//   redirectURI       "http://localhost:<port>" + redirectPath, although the
//                     listener binds 127.0.0.1
//   authorizeURL      "<issuer>/oauth/authorize?" and exactly these items
//                     in this order: response_type=code, client_id,
//                     redirect_uri, scope, code_challenge,
//                     code_challenge_method=S256,
//                     id_token_add_organizations=true,
//                     codex_cli_simplified_flow=true, state, originator
//                     (query encoding: the scope's spaces are %20, the
//                     redirect address keeps its ":" and "/")
//   authorizationCodeBody  grant_type=authorization_code, code,
//                     redirect_uri, client_id, code_verifier (form
//                     encoding: here ":" and "/" are %3A and %2F)
//   refreshTokenBody  grant_type=refresh_token, refresh_token, client_id
//   decodeIDToken     the claims "chatgpt_account_id" and
//                     "chatgpt_plan_type" of an ID token's payload, read
//                     without checking its signature (it comes straight
//                     from the token endpoint over TLS): each from the
//                     object under claimNamespace when it holds a text
//                     there, else from the top level when a text there,
//                     else absent. A token without a second "."-piece, a
//                     payload that is not Base64url or not a JSON object
//                     gives both absent.
//
// Thread-safe; nothing but the random draws touches the system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw {

struct OpenAIOAuthSettings {
  std::string issuer = "https://auth.openai.com";
  std::string chatGPTBackend = "https://chatgpt.com";
  // The key of the ID token's claim object: the OpenAI API's origin and
  // "/auth". A name inside the token, not an address that is contacted.
  std::string claimNamespace = "https://api.openai.com/auth";
  std::string clientID = "app_Qw7LrtPzVk9HxNc3BdYs6Gmu";
  std::string scope = "openid profile email offline_access";
  std::string originator = "codex_cli_rs";
  std::string openAIBeta = "responses=experimental";
  std::string redirectPath = "/auth/callback";
  int primaryPort = 1455;
  int fallbackPort = 1457;

  static OpenAIOAuthSettings fromEnvironment();

  std::string authorizeEndpoint() const { return issuer + "/oauth/authorize"; }
  std::string tokenURL() const { return issuer + "/oauth/token"; }
  std::string responsesURL() const { return chatGPTBackend + "/backend-api/codex/responses"; }
};

struct OpenAIIDTokenClaims {
  std::optional<std::string> accountId;
  std::optional<std::string> planType;
};

namespace OpenAIOAuth {

std::string makeCodeVerifier();
std::string makeState();
std::string codeChallenge(std::string_view verifier);
std::string redirectURI(int port, const OpenAIOAuthSettings& settings);
std::string authorizeURL(std::string_view codeChallenge, std::string_view state, std::string_view redirectURI,
                         const OpenAIOAuthSettings& settings);
std::string authorizationCodeBody(std::string_view code, std::string_view redirectURI, std::string_view codeVerifier,
                                  const OpenAIOAuthSettings& settings);
std::string refreshTokenBody(std::string_view refreshToken, const OpenAIOAuthSettings& settings);
OpenAIIDTokenClaims decodeIDToken(std::string_view idToken, const OpenAIOAuthSettings& settings);

}  // namespace OpenAIOAuth
}  // namespace tw
