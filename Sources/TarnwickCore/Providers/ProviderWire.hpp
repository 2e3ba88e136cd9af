// JSON reading and writing shared by the model clients.
//
// Replies are read leniently: a member of the wrong kind reads as missing,
// and every accessor answers nullptr rather than throwing. Request bodies
// are written compactly; text that is not valid UTF-8 goes out with U+FFFD
// in place of the bad bytes, so writing a body never fails.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tw::wire {

// The bytes parsed as JSON when they hold one object, else absent.
std::optional<nlohmann::json> parseObject(std::string_view bytes);
// A tool call's argument bytes as the object the wire wants: {} when they
// are not JSON or not an object.
nlohmann::json argumentsObject(std::string_view arguments);
// Compact JSON text.
std::string compact(const nlohmann::json& value);
// The first 200 bytes of a reply body as text, for an error message.
std::string bodyPrefix(std::string_view body);
// A reply body as the JSON object it must be, whatever its status; throws
// LLMProviderError::badResponse with bodyPrefix() otherwise.
nlohmann::json replyObject(std::string_view body);
// The text at "error" then `key` of a reply, when there is one.
const std::string* errorText(const nlohmann::json& reply, const char* key);
// For a status other than 200: throws LLMProviderError::http with the
// reply's error message, or "no message".
void requireSuccess(const nlohmann::json& reply, int httpStatus);

// Members of an object, or nullptr when `object` is no object or the member
// is missing or of another kind.
const nlohmann::json* member(const nlohmann::json& object, const char* key);
const std::string* textMember(const nlohmann::json& object, const char* key);
const nlohmann::json* objectMember(const nlohmann::json& object, const char* key);
std::optional<int64_t> integerMember(const nlohmann::json& object, const char* key);
// An array whose elements are all objects.
const nlohmann::json* objectArrayMember(const nlohmann::json& object, const char* key);

}  // namespace tw::wire
