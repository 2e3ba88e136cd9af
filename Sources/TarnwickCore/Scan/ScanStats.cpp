/*
 * Turns the counts and timings of a scan into a JSON object and back, and keeps that object in the
 * preferences under one key per root. Saving writes what toJSON builds; loading passes the stored
 * value through fromJSON, which takes it whole or not at all, so a caller gets complete counts or
 * nothing.
 */
#include "TarnwickCore/Scan/ScanStats.hpp"

#include <cmath>

namespace tw {
namespace {

// Integers only: a count of 1.5 directories is no count.
std::optional<int64_t> requiredCount(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  // The JSON library holds large positive integers as unsigned and converts without a range check,
  // so 2^63 would otherwise come back as a negative count.
  if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return it->get<int64_t>();
}

// Outer nothing: present but not a number.
std::optional<std::optional<double>> optionalSeconds(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  // The outer optional is filled and the inner one empty: an unknown timing is a valid answer,
  // unlike one of the wrong type.
  if (it == object.end() || it->is_null()) return std::optional<double>{};
  if (!it->is_number()) return std::nullopt;
  return std::optional<double>{it->get<double>()};
}

}  // namespace

nlohmann::json ScanStats::toJSON() const {
  nlohmann::json out = {{"dirs", dirs}, {"files", files}, {"bytes", bytes}};
  if (duration && std::isfinite(*duration)) out["duration"] = *duration;
  if (buildSeconds && std::isfinite(*buildSeconds)) out["buildSeconds"] = *buildSeconds;
  return out;
}

std::optional<ScanStats> ScanStats::fromJSON(const nlohmann::json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto dirs = requiredCount(object, "dirs");
  const auto files = requiredCount(object, "files");
  const auto bytes = requiredCount(object, "bytes");
  const auto duration = optionalSeconds(object, "duration");
  const auto buildSeconds = optionalSeconds(object, "buildSeconds");
  if (!dirs || !files || !bytes || !duration || !buildSeconds) return std::nullopt;
  // The star on a timing removes the outer optional only, so an unknown timing stays empty in the
  // result.
  return ScanStats{*dirs, *files, *bytes, *duration, *buildSeconds};
}

std::string ScanStats::preferenceKey(std::string_view root) { return "scanStats.v1:" + std::string(root); }

std::optional<ScanStats> ScanStats::load(const platform::Preferences& preferences, std::string_view root) {
  const auto stored = preferences.value(preferenceKey(root));
  return stored ? fromJSON(*stored) : std::nullopt;
}

bool ScanStats::save(platform::Preferences& preferences, std::string_view root) const {
  return preferences.set(preferenceKey(root), toJSON());
}

}  // namespace tw
