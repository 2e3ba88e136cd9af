// Strict reads of the program's own JSON documents.
//
// The documents are written by us but live in files a user can edit, so a
// value of the wrong kind is an error, never a quiet conversion (a number
// 1.5 is not the integer 1, a string "1" is not a number). Every failure
// throws nlohmann::json::exception naming the key; a missing optional key
// and a null read alike as absent.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tw::json {

inline const nlohmann::json& required(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) {
    throw nlohmann::json::type_error::create(302, std::string("expected an object holding \"") + key + "\"", &object);
  }
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    throw nlohmann::json::out_of_range::create(403, std::string("key \"") + key + "\" not found", &object);
  }
  return *it;
}

inline const nlohmann::json* optional(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) required(object, key);  // throws the same error
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

inline int64_t asInteger(const nlohmann::json& value, const char* key) {
  if (!value.is_number_integer()) {
    throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" is not an integer", &value);
  }
  if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
    throw nlohmann::json::out_of_range::create(406, std::string("\"") + key + "\" is out of range", &value);
  }
  return value.get<int64_t>();
}

inline std::string asString(const nlohmann::json& value, const char* key) {
  if (!value.is_string()) {
    throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" is not a string", &value);
  }
  return value.get<std::string>();
}

inline bool asBool(const nlohmann::json& value, const char* key) {
  if (!value.is_boolean()) {
    throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" is not a boolean", &value);
  }
  return value.get<bool>();
}

inline int64_t requiredInteger(const nlohmann::json& o, const char* key) { return asInteger(required(o, key), key); }
inline std::string requiredString(const nlohmann::json& o, const char* key) { return asString(required(o, key), key); }
inline bool requiredBool(const nlohmann::json& o, const char* key) { return asBool(required(o, key), key); }

inline std::optional<int64_t> optionalInteger(const nlohmann::json& o, const char* key) {
  const nlohmann::json* value = optional(o, key);
  return value ? std::optional<int64_t>(asInteger(*value, key)) : std::nullopt;
}

inline std::optional<std::string> optionalString(const nlohmann::json& o, const char* key) {
  const nlohmann::json* value = optional(o, key);
  return value ? std::optional<std::string>(asString(*value, key)) : std::nullopt;
}

}  // namespace tw::json
