/*
 * Turns random bytes and the client's settings into the strings a browser sign-in sends. The
 * verifier comes first and the challenge is derived from it; the page address then carries the
 * challenge, and the code form later carries both. Nothing is kept between calls, so the caller
 * must hold on to the verifier, state and redirect address until the code is exchanged.
 */
#include "TarnwickCore/Accounts/XAIOAuth.hpp"

#include "TarnwickCore/Accounts/OAuthEncoding.hpp"
#include "TarnwickCore/Accounts/OriginOverride.hpp"
#include "TarnwickCore/Providers/Endpoints.hpp"

namespace tw {

XAIOAuthSettings XAIOAuthSettings::fromEnvironment() {
  XAIOAuthSettings settings;
  // Authorization page and token address are both built from the issuer, so this one override
  // moves them together.
  overrideOriginFromEnvironment(settings.issuer, "TARNWICK_ENDPOINT_XAI_AUTH");
  settings.apiOrigin = Endpoints::fromEnvironment().xai;
  return settings;
}

namespace XAIOAuth {

std::string makeCodeVerifier() { return OAuthEncoding::base64URL(OAuthEncoding::randomBytes(48)); }

// The hash covers the verifier's text, not the 48 bytes behind it. Its 32 bytes give 43 characters
// because the padding is left off.
std::string codeChallenge(std::string_view verifier) {
  return OAuthEncoding::base64URL(OAuthEncoding::sha256(verifier));
}

std::string makeState() { return OAuthEncoding::lowercaseHex(OAuthEncoding::randomBytes(24)); }

std::string makeNonce() { return OAuthEncoding::lowercaseHex(OAuthEncoding::randomBytes(24)); }

std::string redirectURI(int port, const XAIOAuthSettings& settings) {
  return "http://127.0.0.1:" + std::to_string(port) + settings.redirectPath;
}

std::string authorizeURL(std::string_view codeChallenge, std::string_view state, std::string_view nonce,
                         std::string_view redirectURI, const XAIOAuthSettings& settings) {
  return settings.authorizeEndpoint() + "?" +
         OAuthEncoding::queryEncoded({
             {"response_type", "code"},
             {"client_id", settings.clientID},
             {"redirect_uri", std::string(redirectURI)},
             {"scope", settings.scope},
             {"code_challenge", std::string(codeChallenge)},
             {"code_challenge_method", "S256"},
             {"state", std::string(state)},
             {"nonce", std::string(nonce)},
             {"plan", "generic"},
             {"referrer", "hermes-agent"},
         });
}

// The verifier leaves the process here for the first time; the browser has seen only its hash.
std::string authorizationCodeBody(std::string_view code, std::string_view redirectURI, std::string_view codeVerifier,
                                  std::string_view codeChallenge, const XAIOAuthSettings& settings) {
  return OAuthEncoding::formURLEncoded({
      {"grant_type", "authorization_code"},
      {"code", std::string(code)},
      {"redirect_uri", std::string(redirectURI)},
      {"client_id", settings.clientID},
      {"code_verifier", std::string(codeVerifier)},
      {"code_challenge", std::string(codeChallenge)},
      {"code_challenge_method", "S256"},
  });
}

std::string refreshTokenBody(std::string_view refreshToken, const XAIOAuthSettings& settings) {
  return OAuthEncoding::formURLEncoded({
      {"grant_type", "refresh_token"},
      {"client_id", settings.clientID},
      {"refresh_token", std::string(refreshToken)},
  });
}

}  // namespace XAIOAuth
}  // namespace tw
