/*
 * Converts a token record to its stored JSON text and back; both directions must use the same key
 * names.
 */
#include "TarnwickCore/Accounts/XAIOAuthTokens.hpp"

#include "TarnwickCore/Accounts/TokenRecordJSON.hpp"

namespace tw {

std::string XAIOAuthTokens::encoded() const {
  nlohmann::json object = {
      {"accessToken", accessToken},
      {"refreshToken", refreshToken},
      {"expiresAt", expiresAt},
      {"obtainedAt", obtainedAt},
  };
  if (idToken) object["idToken"] = *idToken;
  return object.dump();
}

std::optional<XAIOAuthTokens> XAIOAuthTokens::decoded(std::string_view bytes) {
  using namespace TokenRecordJSON;
  const nlohmann::json object = parseObject(bytes);
  if (object.is_discarded()) return std::nullopt;
  XAIOAuthTokens tokens;
  // The fields are filled in place and the chain stops at the first mismatch, so a half-read
  // record is dropped here and never reaches the caller.
  if (!readText(object, "accessToken", tokens.accessToken) || !readText(object, "refreshToken", tokens.refreshToken) ||
      !readOptionalText(object, "idToken", tokens.idToken) || !readDate(object, "expiresAt", tokens.expiresAt) ||
      !readDate(object, "obtainedAt", tokens.obtainedAt)) {
    return std::nullopt;
  }
  return tokens;
}

}  // namespace tw
