/*
 * Parses reply bodies, picks typed members out of them and writes JSON text for the model clients.
 * The typed accessors all build on member(), which turns a wrong container or a missing key into
 * nullptr, so lookups can be chained with one null test per step. The pointers they return point
 * into the JSON value passed in, so that value must outlive them and stay unmodified.
 */
#include "TarnwickCore/Providers/ProviderWire.hpp"

#include "TarnwickCore/Providers/LLMProviderError.hpp"
#include "TarnwickCore/Scan/BulkDirectoryReader.hpp"

namespace tw::wire {

std::optional<nlohmann::json> parseObject(std::string_view bytes) {
  // With exceptions off, malformed input yields a discarded value. That is no object either, so
  // syntax errors and arrays or scalars leave through the same test.
  nlohmann::json value = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  return value;
}

nlohmann::json argumentsObject(std::string_view arguments) {
  std::optional<nlohmann::json> object = parseObject(arguments);
  return object ? std::move(*object) : nlohmann::json::object();
}

std::string compact(const nlohmann::json& value) {
  // The indent of -1 keeps everything on one line. The default strict handler would throw on
  // invalid UTF-8.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The cut counts bytes and can split a multi-byte character, hence the decoding step after it.
std::string bodyPrefix(std::string_view body) { return decodeUtf8Lossy(body.substr(0, 200)); }

nlohmann::json replyObject(std::string_view body) {
  std::optional<nlohmann::json> reply = parseObject(body);
  if (!reply) throw LLMProviderError::badResponse(bodyPrefix(body));
  return std::move(*reply);
}

const std::string* errorText(const nlohmann::json& reply, const char* key) {
  const nlohmann::json* error = objectMember(reply, "error");
  return error ? textMember(*error, key) : nullptr;
}

void requireSuccess(const nlohmann::json& reply, int httpStatus) {
  // Only 200 itself passes; 201 or 204 throws as well.
  if (httpStatus == 200) return;
  const std::string* message = errorText(reply, "message");
  throw LLMProviderError::http(httpStatus, message ? *message : "no message");
}

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* textMember(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = member(object, key);
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

const nlohmann::json* objectMember(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = member(object, key);
  return value && value->is_object() ? value : nullptr;
}

std::optional<int64_t> integerMember(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = member(object, key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  // Values above INT64_MAX are held as unsigned, and the conversion below would wrap them:
  // 9223372036854775808 would come out negative. A number written as 1.0 is a float and was
  // already turned away.
  if (value->is_number_unsigned() && value->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return value->get<int64_t>();
}

// One element of another kind rejects the whole array. An empty array passes, so callers that take
// the first element must check for emptiness themselves.
const nlohmann::json* objectArrayMember(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = member(object, key);
  if (!value || !value->is_array()) return nullptr;
  for (const nlohmann::json& element : *value) {
    if (!element.is_object()) return nullptr;
  }
  return value;
}

}  // namespace tw::wire
