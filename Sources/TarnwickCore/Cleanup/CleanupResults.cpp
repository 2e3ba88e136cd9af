/*
 * Carries a cleanup plan to disk and back. A CleanupPlan is flattened into a CleanupResults,
 * turned into JSON group by group and item by item, and written; load() runs those stages
 * backwards, and cleanupPlan() then rebuilds a plan from the records. Writers and readers come in
 * pairs that must agree on key names and on which keys may be absent. The readers report a bad
 * document by throwing nlohmann exceptions, which load() turns into CleanupResultsError.
 */
#include "TarnwickCore/Cleanup/CleanupResults.hpp"

#include <system_error>

#include "Platform/AtomicFile.hpp"
#include "Platform/DataFolder.hpp"
#include "Platform/PrivateFolders.hpp"
#include "TarnwickCore/Cleanup/JSONValues.hpp"
#include "TarnwickCore/Scan/SaturatingSum.hpp"
#include "TarnwickCore/Scan/ScanModel.hpp"
#include "TarnwickCore/Text/PathComponents.hpp"

namespace tw {
namespace {

// The type check has to come before any loop: nlohmann lets a range-for run over other values too,
// so "items": 5 would be visited as one element and an object as its values. The result is a
// reference, so `object` must outlive its use.
const nlohmann::json& requiredArray(const nlohmann::json& object, const char* key) {
  const nlohmann::json& array = json::required(object, key);
  if (!array.is_array()) {
    throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" is not an array", &array);
  }
  return array;
}

nlohmann::json toJSON(const CleanupResults::Item& item) {
  // nlohmann makes an object of a braced list only when every element is a pair that starts with a
  // string; any other element would turn the whole list into an array.
  nlohmann::json out{{"path", item.path}, {"bytes", item.bytes}, {"isDir", item.isDir}};
  if (item.mtimeSec) out["mtimeSec"] = *item.mtimeSec;
  return out;
}

CleanupResults::Item itemFromJSON(const nlohmann::json& object) {
  // Braced initialisers run from left to right, so when several keys are bad the exception names
  // the first in this order. They must also follow the field order of Item.
  return CleanupResults::Item{json::requiredString(object, "path"), json::requiredInteger(object, "bytes"),
                              json::requiredBool(object, "isDir"), json::optionalInteger(object, "mtimeSec")};
}

nlohmann::json toJSON(const CleanupResults::Group& group) {
  nlohmann::json items = nlohmann::json::array();
  for (const CleanupResults::Item& item : group.items) items.push_back(toJSON(item));
  nlohmann::json out{{"label", group.label},
                     {"rationale", group.rationale},
                     {"safetyTier", group.safetyTier},
                     {"source", group.source},
                     {"needsDetail", group.needsDetail},
                     {"blockedByPathGuard", group.blockedByPathGuard},
                     {"excludedByUserRules", group.excludedByUserRules},
                     {"items", std::move(items)}};
  if (group.appEvidence) {
    nlohmann::json evidence = nlohmann::json::array();
    for (const AppUsageEvidence& e : *group.appEvidence) evidence.push_back(toJSON(e));
    out["appEvidence"] = std::move(evidence);
  }
  if (group.dedupe) out["dedupe"] = toJSON(*group.dedupe);
  return out;
}

// Keys read with a required... helper make the whole load fail when absent, so a new key read that
// way would shut out files written before it existed.
CleanupResults::Group groupFromJSON(const nlohmann::json& object) {
  CleanupResults::Group group;
  group.label = json::requiredString(object, "label");
  group.rationale = json::requiredString(object, "rationale");
  group.safetyTier = json::requiredString(object, "safetyTier");
  group.source = json::requiredString(object, "source");
  group.needsDetail = json::requiredBool(object, "needsDetail");
  group.blockedByPathGuard = json::requiredInteger(object, "blockedByPathGuard");
  group.excludedByUserRules = json::requiredInteger(object, "excludedByUserRules");
  for (const nlohmann::json& item : requiredArray(object, "items")) group.items.push_back(itemFromJSON(item));
  // The first lookup only asks whether the key is there; requiredArray() then checks its type. An
  // empty array in the file gives a present but empty list, which cleanupPlan() treats the same as
  // an absent one.
  if (json::optional(object, "appEvidence")) {
    group.appEvidence.emplace();
    for (const nlohmann::json& e : requiredArray(object, "appEvidence")) {
      group.appEvidence->push_back(appUsageEvidenceFromJSON(e));
    }
  }
  if (const nlohmann::json* dedupe = json::optional(object, "dedupe")) group.dedupe = dedupeDirectiveFromJSON(*dedupe);
  return group;
}

// Tiers only ever loosen by an exact match: a tier this build does not know
// is treated as the most careful one.
SafetyTier rebuiltTier(const std::string& raw) {
  const std::optional<SafetyTier> tier = safetyTier(raw);
  // An empty optional equals neither tier, so the dereference happens only when there is a value.
  // A known tier other than these two also ends as checkFirst.
  return tier == SafetyTier::safe || tier == SafetyTier::regenerable ? *tier : SafetyTier::checkFirst;
}

}  // namespace

// `version` is not set here and keeps its default, currentVersion. In the initialisers the inner
// names are the parameters, so the move empties the argument and not the member.
CleanupResults::CleanupResults(const CleanupPlan& plan, std::string scanRoot, std::optional<int64_t> scanTime,
                               int64_t analyzedAt)
    : scanRoot(std::move(scanRoot)),
      scanTime(scanTime),
      analyzedAt(analyzedAt),
      excludedByUserRules(plan.excludedByUserRules) {
  groups.reserve(plan.groups.size());
  for (const CleanupGroup& g : plan.groups) {
    Group record;
    record.label = g.label;
    record.rationale = g.rationale;
    record.safetyTier = rawValue(g.safetyTier);
    record.source = rawValue(g.source);
    record.needsDetail = g.needsDetail;
    // The group's id serves only to find its resolution and is not stored in the record.
    if (const auto it = plan.resolutions.find(g.id()); it != plan.resolutions.end()) {
      const Resolution& resolution = it->second;
      record.blockedByPathGuard = resolution.blockedByPathGuard;
      record.excludedByUserRules = resolution.excludedByUserRules;
      record.items.reserve(resolution.items.size());
      for (const ResolvedItem& item : resolution.items) {
        record.items.push_back(Item{item.path, item.bytes, item.isDir, item.mtimeSec});
      }
    }
    // Leaving the optional unset keeps the key out of the file; cleanupPlan() turns it back into
    // an empty list.
    if (!g.appEvidence.empty()) record.appEvidence = g.appEvidence;
    record.dedupe = g.dedupe;
    groups.push_back(std::move(record));
  }
  rejected.reserve(plan.rejected.size());
  for (const RejectedProposal& r : plan.rejected) rejected.push_back(RejectedGroup{r.label, r.reason});
}

CleanupPlan CleanupResults::cleanupPlan() const {
  CleanupPlan plan;
  plan.groups.reserve(groups.size());
  for (const Group& record : groups) {
    Resolution resolution{{}, record.blockedByPathGuard, record.excludedByUserRules};
    resolution.items.reserve(record.items.size());
    int64_t estBytes = 0;
    for (const Item& item : record.items) {
      resolution.items.push_back(ResolvedItem{item.path, item.bytes, item.isDir, item.mtimeSec});
      // Sizes read from a file can be any 64-bit value, and a plain signed sum that overflows is
      // undefined behaviour. Items of 300 and 200 bytes give 500; a sum beyond the range stays at
      // the limit.
      saturatingAccumulate(estBytes, item.bytes);
    }
    // With no selectors, claimedWholeDirPrefixes() of the rebuilt plan is empty.
    CleanupGroup group(record.label, record.rationale, {}, estBytes, rebuiltTier(record.safetyTier),
                       record.needsDetail, record.source == rawValue(GroupSource::rule) ? GroupSource::rule
                                                                                      : GroupSource::llm,
                       record.appEvidence.value_or(std::vector<AppUsageEvidence>{}), record.dedupe);
    // The id must be read before the next line moves `group` away. It is the key under which the
    // plan's users find these items.
    plan.resolutions.emplace(group.id(), std::move(resolution));
    plan.groups.push_back(std::move(group));
  }
  plan.rejected.reserve(rejected.size());
  for (const RejectedGroup& r : rejected) plan.rejected.push_back(RejectedProposal{r.label, r.reason});
  plan.excludedByUserRules = excludedByUserRules;
  return plan;
}

nlohmann::json toJSON(const CleanupResults& results) {
  nlohmann::json groups = nlohmann::json::array();
  for (const CleanupResults::Group& group : results.groups) groups.push_back(toJSON(group));
  nlohmann::json rejected = nlohmann::json::array();
  for (const CleanupResults::RejectedGroup& r : results.rejected) {
    rejected.push_back(nlohmann::json{{"label", r.label}, {"reason", r.reason}});
  }
  // The order written here does not reach the file: nlohmann::json sorts object keys, so
  // "analyzedAt" comes first and "version" last.
  nlohmann::json out{{"version", results.version},
                     {"scanRoot", results.scanRoot},
                     {"analyzedAt", results.analyzedAt},
                     {"groups", std::move(groups)},
                     {"rejected", std::move(rejected)},
                     {"excludedByUserRules", results.excludedByUserRules}};
  if (results.scanTime) out["scanTime"] = *results.scanTime;
  return out;
}

CleanupResults cleanupResultsFromJSON(const nlohmann::json& object) {
  CleanupResults results;
  // The number read replaces the default, so a document marked 2 is written back as 2.
  results.version = json::requiredInteger(object, "version");
  results.scanRoot = json::requiredString(object, "scanRoot");
  results.scanTime = json::optionalInteger(object, "scanTime");
  results.analyzedAt = json::requiredInteger(object, "analyzedAt");
  for (const nlohmann::json& group : requiredArray(object, "groups")) results.groups.push_back(groupFromJSON(group));
  for (const nlohmann::json& r : requiredArray(object, "rejected")) {
    results.rejected.push_back(
        CleanupResults::RejectedGroup{json::requiredString(r, "label"), json::requiredString(r, "reason")});
  }
  results.excludedByUserRules = json::requiredInteger(object, "excludedByUserRules");
  return results;
}

std::vector<std::string> CleanupResultsFile::searchURLs(std::string_view home) {
  // Trimming first makes "/home/u" and "/home/u/" give the same paths.
  const std::string publicFolder = childPath(withoutTrailingSlashes(home), "Public");
  return {childPath(publicFolder, defaultFileName), childPath(childPath(publicFolder, "Drop Box"), defaultFileName)};
}

std::optional<std::string> CleanupResultsFile::defaultFolder() {
  if (std::optional<std::string> shared = platform::userDirectory("PUBLICSHARE")) return shared;
  const std::optional<std::string> home = platform::currentUserHome();
  if (!home) return std::nullopt;
  return childPath(withoutTrailingSlashes(*home), "Public");
}

void CleanupResultsFile::save(const CleanupResults& results, const std::string& path) {
  // The whole text is built before the disk is touched, so a dump() that throws on invalid UTF-8
  // leaves an existing file as it was.
  const std::string bytes = toJSON(results).dump(2) + "\n";
  if (const int err = platform::writeFileAtomically(path, bytes, 0600); err != 0) {
    throw std::system_error(err, std::generic_category(), path);
  }
}

std::string CleanupResultsFile::saveInFolder(const CleanupResults& results, const std::string& folder,
                                             std::string_view fileName) {
  // This comes first because save() creates no folders. If the save then fails, a folder made here
  // stays behind.
  if (const int err = platform::makePrivateFolders(folder); err != 0) {
    throw std::system_error(err, std::generic_category(), "cannot create the folder " + folder);
  }
  std::string path = childPath(withoutTrailingSlashes(folder), fileName);
  save(results, path);
  return path;
}

CleanupResults CleanupResultsFile::load(const std::string& path) {
  std::string content;
  if (const int err = platform::readWholeFile(path, content); err != 0) {
    throw CleanupResultsError::unreadable(std::generic_category().message(err));
  }
  // parse_error, type_error and out_of_range all derive from this exception, so broken syntax, a
  // missing key and a wrong type all end as corrupt. An empty file does too: it reads without
  // error but does not parse.
  try {
    return cleanupResultsFromJSON(nlohmann::json::parse(content));
  } catch (const nlohmann::json::exception& e) {
    throw CleanupResultsError::corrupt(e.what());
  }
}

}  // namespace tw
