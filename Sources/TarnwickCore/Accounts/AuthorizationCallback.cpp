/*
 * Turns a redirect's request target into a verdict in two stages: queryItems checks the text and
 * collects the decoded query, then read picks the outcome from the names present. An absent map
 * means an unusable target, while an empty one just means no query; both end as malformed.
 */
#include "TarnwickCore/Accounts/AuthorizationCallback.hpp"

#include <map>
#include <optional>

#include "TarnwickCore/Accounts/OAuthEncoding.hpp"

namespace tw {
namespace {

// RFC 3986 allows only these bytes in a reference; everything else must
// arrive escaped.
bool isURLCharacter(unsigned char c) noexcept {
  if (c <= 0x20 || c >= 0x7F) return false;
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return false;
    default:
      return true;
  }
}

// The character check runs over the whole target before the fragment is cut off, so a bad byte
// after "#" rejects it too.
std::optional<std::map<std::string, std::string>> queryItems(std::string_view target) {
  for (const char c : target) {
    if (!isURLCharacter(static_cast<unsigned char>(c))) return std::nullopt;
  }
  const size_t fragment = target.find('#');
  if (fragment != std::string_view::npos) {
    // A second "#" cannot be part of a fragment, so the target is refused.
    if (target.find('#', fragment + 1) != std::string_view::npos) return std::nullopt;
    target = target.substr(0, fragment);
  }
  std::map<std::string, std::string> items;
  const size_t question = target.find('?');
  if (question == std::string_view::npos) return items;
  std::string_view query = target.substr(question + 1);
  // Each round takes the text up to the next "&"; "code=a&code=b&state" stores a, overwrites it
  // with b, then erases state.
  while (true) {
    const size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    const size_t equals = item.find('=');
    // Splitting comes before decoding, so an escaped "%26" or "%3D" stays inside its name or
    // value.
    const std::optional<std::string> name = OAuthEncoding::percentDecoded(item.substr(0, equals));
    if (!name) return std::nullopt;
    if (equals == std::string_view::npos) {
      items.erase(*name);
    } else {
      std::optional<std::string> value = OAuthEncoding::percentDecoded(item.substr(equals + 1));
      if (!value) return std::nullopt;
      items[*name] = std::move(*value);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return items;
}

}  // namespace

AuthorizationCallback AuthorizationCallback::read(std::string_view requestTarget) {
  // The result starts as malformed, which is what each early return below relies on.
  AuthorizationCallback result;
  const std::optional<std::map<std::string, std::string>> items = queryItems(requestTarget);
  if (!items) return result;
  // Tested first, so a redirect carrying both an error and a code counts as denied.
  if (const auto error = items->find("error"); error != items->end()) {
    const auto description = items->find("error_description");
    result.kind = Kind::userDenied;
    result.description = description != items->end() ? description->second : error->second;
    return result;
  }
  const auto code = items->find("code");
  const auto state = items->find("state");
  if (code == items->end() || code->second.empty() || state == items->end() || state->second.empty()) return result;
  result.kind = Kind::authorized;
  result.code = code->second;
  result.state = state->second;
  return result;
}

std::string_view callbackPath(std::string_view requestTarget) noexcept {
  // Without "?" or "#" the search gives npos and substr keeps the whole target.
  return requestTarget.substr(0, requestTarget.find_first_of("?#"));
}

}  // namespace tw
