/*
 * Builds the texts a ChatGPT sign-in sends and reads the account out of the ID token that comes
 * back. The functions share no state: the caller keeps the verifier, sends its challenge with the
 * authorization address and later hands the same verifier to the code exchange. Values in the
 * browser's address use query encoding, posted ones form encoding. An unreadable ID token gives
 * empty claims rather than an exception.
 */
#include "TarnwickCore/Accounts/OpenAIOAuth.hpp"

#include <nlohmann/json.hpp>

#include "TarnwickCore/Accounts/OAuthEncoding.hpp"
#include "TarnwickCore/Accounts/OriginOverride.hpp"

namespace tw {

OpenAIOAuthSettings OpenAIOAuthSettings::fromEnvironment() {
  OpenAIOAuthSettings settings;
  // Only the two origins can change. claimNamespace stays fixed, so ID tokens from a replaced
  // issuer are still searched under the default key.
  overrideOriginFromEnvironment(settings.issuer, "TARNWICK_ENDPOINT_OPENAI_AUTH");
  overrideOriginFromEnvironment(settings.chatGPTBackend, "TARNWICK_ENDPOINT_CHATGPT");
  return settings;
}

namespace OpenAIOAuth {
namespace {

// The claim's text under the namespace object, else at the top level; a
// value of another JSON type counts as missing.
std::optional<std::string> claim(const nlohmann::json& payload, const std::string& space, const char* name) {
  const auto textAt = [name](const nlohmann::json& object) -> std::optional<std::string> {
    const auto it = object.find(name);
    // The type is checked first because get<std::string>() throws on any other JSON type.
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // Each claim is looked up on its own, so the account may come from the nested object and the
  // plan from the top level.
  if (const auto it = payload.find(space); it != payload.end() && it->is_object()) {
    if (std::optional<std::string> value = textAt(*it)) return value;
  }
  return textAt(payload);
}

}  // namespace

// 64 bytes are 21 groups of three (84 characters) and one byte left over (2 characters): 86,
// within the 43 to 128 that PKCE allows.
std::string makeCodeVerifier() { return OAuthEncoding::base64URL(OAuthEncoding::randomBytes(64)); }

std::string makeState() { return OAuthEncoding::base64URL(OAuthEncoding::randomBytes(32)); }

std::string codeChallenge(std::string_view verifier) {
  // Hashes the verifier's text, not the random bytes behind it, as S256 demands.
  return OAuthEncoding::base64URL(OAuthEncoding::sha256(verifier));
}

std::string redirectURI(int port, const OpenAIOAuthSettings& settings) {
  return "http://localhost:" + std::to_string(port) + settings.redirectPath;
}

std::string authorizeURL(std::string_view codeChallenge, std::string_view state, std::string_view redirectURI,
                         const OpenAIOAuthSettings& settings) {
  // codeChallenge and redirectURI are the parameters here; they hide the functions of the same
  // names.
  return settings.authorizeEndpoint() + "?" +
         OAuthEncoding::queryEncoded({
             {"response_type", "code"},
             {"client_id", settings.clientID},
             {"redirect_uri", std::string(redirectURI)},
             {"scope", settings.scope},
             {"code_challenge", std::string(codeChallenge)},
             {"code_challenge_method", "S256"},
             {"id_token_add_organizations", "true"},
             {"codex_cli_simplified_flow", "true"},
             {"state", std::string(state)},
             {"originator", settings.originator},
         });
}

std::string authorizationCodeBody(std::string_view code, std::string_view redirectURI, std::string_view codeVerifier,
                                  const OpenAIOAuthSettings& settings) {
  return OAuthEncoding::formURLEncoded({
      {"grant_type", "authorization_code"},
      {"code", std::string(code)},
      {"redirect_uri", std::string(redirectURI)},
      {"client_id", settings.clientID},
      {"code_verifier", std::string(codeVerifier)},
  });
}

std::string refreshTokenBody(std::string_view refreshToken, const OpenAIOAuthSettings& settings) {
  return OAuthEncoding::formURLEncoded({
      {"grant_type", "refresh_token"},
      {"refresh_token", std::string(refreshToken)},
      {"client_id", settings.clientID},
  });
}

OpenAIIDTokenClaims decodeIDToken(std::string_view idToken, const OpenAIOAuthSettings& settings) {
  const size_t firstDot = idToken.find('.');
  if (firstDot == std::string_view::npos) return {};
  // Takes the piece between the first two dots: "a.bc.d" gives "bc". Without a second dot the
  // length stays huge and substr stops at the end of the text.
  std::string payload(idToken.substr(firstDot + 1, idToken.find('.', firstDot + 1) - (firstDot + 1)));
  // base64Decoded takes only the standard alphabet with padding, so both are restored: a payload
  // of 6 characters gets two "=".
  for (char& c : payload) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (payload.size() % 4 != 0) payload.push_back('=');
  const std::optional<std::string> bytes = OAuthEncoding::base64Decoded(payload);
  if (!bytes) return {};
  // With exceptions off, bad syntax gives a discarded value, which the object test below also
  // turns away.
  const nlohmann::json claims = nlohmann::json::parse(*bytes, nullptr, false);
  if (!claims.is_object()) return {};
  return {claim(claims, settings.claimNamespace, "chatgpt_account_id"),
          claim(claims, settings.claimNamespace, "chatgpt_plan_type")};
}

}  // namespace OpenAIOAuth
}  // namespace tw
