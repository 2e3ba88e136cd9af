// Reading the stored token records: every field must be there with its
// type, except the optional ones, which may also be missing or null.
// Any mismatch answers absent; no conversion between types.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tw::TokenRecordJSON {

// The JSON object held by `bytes`, or a discarded value.
inline nlohmann::json parseObject(std::string_view bytes) {
  nlohmann::json object = nlohmann::json::parse(bytes, nullptr, false);
  return object.is_object() ? object : nlohmann::json(nlohmann::json::value_t::discarded);
}

inline bool readText(const nlohmann::json& object, const char* key, std::string& out) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

inline bool readDate(const nlohmann::json& object, const char* key, double& out) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return false;
  out = it->get<double>();
  return true;
}

// False only for a present, non-null value that is not text.
inline bool readOptionalText(const nlohmann::json& object, const char* key, std::optional<std::string>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    out.reset();
    return true;
  }
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace tw::TokenRecordJSON
