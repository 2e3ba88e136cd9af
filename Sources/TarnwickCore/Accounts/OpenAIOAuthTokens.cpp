/*
 * Converts the token record to and from its stored JSON text. Both directions spell out the key
 * names, so a field must be added to both or it is lost on the next load. A new required key also
 * makes records saved earlier undecodable.
 */
#include "TarnwickCore/Accounts/OpenAIOAuthTokens.hpp"

#include "TarnwickCore/Accounts/TokenRecordJSON.hpp"

namespace tw {

std::string OpenAIOAuthTokens::encoded() const {
  nlohmann::json object = {
      {"accessToken", accessToken}, {"refreshToken", refreshToken}, {"idToken", idToken},
      {"accountId", accountId},     {"expiresAt", expiresAt},       {"obtainedAt", obtainedAt},
  };
  if (planType) object["planType"] = *planType;
  return object.dump();
}

std::optional<OpenAIOAuthTokens> OpenAIOAuthTokens::decoded(std::string_view bytes) {
  using namespace TokenRecordJSON;
  const nlohmann::json object = parseObject(bytes);
  if (object.is_discarded()) return std::nullopt;
  OpenAIOAuthTokens tokens;
  // Stops at the first key that fails, when tokens may be half filled; the local is then dropped,
  // so no partial record gets out.
  if (!readText(object, "accessToken", tokens.accessToken) || !readText(object, "refreshToken", tokens.refreshToken) ||
      !readText(object, "idToken", tokens.idToken) || !readText(object, "accountId", tokens.accountId) ||
      !readOptionalText(object, "planType", tokens.planType) || !readDate(object, "expiresAt", tokens.expiresAt) ||
      !readDate(object, "obtainedAt", tokens.obtainedAt)) {
    return std::nullopt;
  }
  return tokens;
}

}  // namespace tw
