/*
 * Offers the model a set of named investigation tools and runs the one it calls.
 * investigationTools() describes them; dispatch() parses the arguments, fills in defaults and
 * hands the work to the proposal service, the rules report or the live file system probe,
 * returning text. Optional arguments of the wrong type mostly count as missing, while an unknown
 * tool or arguments that are not an object throw. readerTwin() gives a second toolbox its own
 * store and service over the same snapshot path.
 */
#include "TarnwickCore/Analysis/AnalysisToolbox.hpp"

#include "Platform/WallClock.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <utility>

#include "TarnwickCore/Analysis/GroupProposalService.hpp"
#include "TarnwickCore/Analysis/ModelNumbers.hpp"
#include "TarnwickCore/Cleanup/CleanupPlan.hpp"
#include "TarnwickCore/Cleanup/ExclusionIndex.hpp"
#include "TarnwickCore/Cleanup/LiveProbe.hpp"
#include "TarnwickCore/Cleanup/PlanReport.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"
#include "TarnwickCore/Text/QuotedLiteral.hpp"

namespace tw {
namespace {

using nlohmann::json;

constexpr int64_t kInventoryMaxChars = 120'000;
constexpr int64_t kDefaultDirs = 30;
constexpr int64_t kDefaultResidueMinBytes = 16'384;
constexpr int64_t kDefaultTopFiles = 50;

// An input schema: an object of the given typed properties, none required.
json schema(std::initializer_list<std::pair<const char*, const char*>> properties) {
  // Starting from an explicit object keeps "properties" as {} for a tool without parameters; a
  // default-constructed value would be written as null.
  json props = json::object();
  for (const auto& [name, type] : properties) props[name] = {{"type", type}};
  return {{"type", "object"}, {"properties", std::move(props)}};
}

// The pointer aims into `arguments` and is good only while that value lives. A key present with
// null gives a pointer to a null value, not nullptr, so callers still check the type.
const json* member(const json& arguments, const char* key) {
  const auto it = arguments.find(key);
  return it == arguments.end() ? nullptr : &*it;
}

std::optional<std::string> textArgument(const json& arguments, const char* key) {
  const json* value = member(arguments, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<int64_t> integerArgument(const json& arguments, const char* key) {
  const json* value = member(arguments, key);
  return value == nullptr ? std::nullopt : integralNumber(*value);
}

// There is no conversion: 1 or "true" is not a boolean and reads as absent, which makes dispatch()
// use its default.
std::optional<bool> flagArgument(const json& arguments, const char* key) {
  const json* value = member(arguments, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

// The rules tier as the model sees it. The plan is computed with the
// service's clock, its report ages with the wall clock.
std::string rulesReport(const GroupProposalService& service) {
  // The exclusions are loaded anew for each report, so nothing is carried over from an earlier
  // call.
  const ExclusionIndex exclusions(service.exclusionsLoader(), service.store);
  return CleanupPlanReport::render(service.rulesPlan(exclusions), platform::wallClockSeconds());
}

// A reader twin's store lives exactly as long as its service.
struct TwinService {
  explicit TwinService(const GroupProposalService& of)
      : store(of.store.path(), true), service(store, of.scanRoot, of.homesOverride, of.now, of.exclusionsLoader) {}
  // Declared before the service, the store is built first and destroyed last; the service is
  // constructed with it, so the order of these two members matters.
  SnapshotStore store;
  GroupProposalService service;
};

}  // namespace

// The text is built from toolName_ because the parameter has been moved from by then. Members are
// initialised in the order of their declaration, so toolName_ has to be declared ahead of form_.
AnalysisToolboxError::AnalysisToolboxError(Case kind, std::string toolName)
    : kind_(kind),
      toolName_(std::move(toolName)),
      form_(kind == Case::unknownTool ? "unknownTool(" + quotedLiteral(toolName_) + ")" : "malformedArguments") {}

AnalysisToolboxError AnalysisToolboxError::unknownTool(std::string name) {
  return AnalysisToolboxError(Case::unknownTool, std::move(name));
}

AnalysisToolboxError AnalysisToolboxError::malformedArguments() {
  return AnalysisToolboxError(Case::malformedArguments, std::string());
}

AnalysisToolbox::AnalysisToolbox(std::shared_ptr<GroupProposalService> service, std::string scanRoot)
    : service(std::move(service)), scanRoot(std::move(scanRoot)) {}

// Each name here needs its branch in dispatch(), or a call the model was invited to make ends as
// unknownTool. The schemas mark nothing as required, so dispatch() has to cope with any parameter
// being left out.
std::vector<ToolSpec> AnalysisToolbox::investigationTools() {
  return {
      {"inventory_deep", "Sectioned investigation report over the whole snapshot residue.", schema({})},
      {"dirs", "Biggest directories (or immediate children) under a path. Params: under, top, children.",
       schema({{"under", "string"}, {"top", "integer"}, {"children", "boolean"}})},
      {"residue", "Unclaimed aggregate rows under a path (dir|ext|count|bytes|age). Params: under, min_bytes.",
       schema({{"under", "string"}, {"min_bytes", "integer"}})},
      {"top", "Largest individual files, optionally filtered. Params: files, under, ext, min_age_days.",
       schema({{"files", "integer"}, {"under", "string"}, {"ext", "string"}, {"min_age_days", "integer"}})},
      {"apps", "Installed app bundles with related data dirs and last-used signals.", schema({})},
      {"rules", "The deterministic rules-tier groups already claimed (do not duplicate them).", schema({})},
      {"ls", "Live filesystem: list directory entries under a PathGuard-sandboxed path. Params: path.",
       schema({{"path", "string"}})},
      {"stat", "Live filesystem: type/size/mtime for one PathGuard-sandboxed path. Params: path.",
       schema({{"path", "string"}})},
  };
}

std::string AnalysisToolbox::dispatch(std::string_view toolName, std::string_view arguments) const {
  const json args = arguments.empty() ? json::object() : json::parse(arguments);
  // A call with empty argument text was turned into {} above and passes. Valid JSON of another
  // kind, such as [1], is refused here, while text that is not JSON has already left as the
  // parser's own exception.
  if (!args.is_object()) throw AnalysisToolboxError::malformedArguments();

  if (toolName == "inventory_deep") return service->deepInventoryTextCapped(kInventoryMaxChars);
  if (toolName == "dirs") {
    // Only a missing or non-text "under" becomes the scan root; an empty string is text and is
    // passed on as it is.
    return service->dirsText(textArgument(args, "under").value_or(scanRoot),
                             integerArgument(args, "top").value_or(kDefaultDirs),
                             flagArgument(args, "children").value_or(false));
  }
  if (toolName == "residue") {
    const json* minBytes = member(args, "min_bytes");
    return service->residueText(textArgument(args, "under").value_or(scanRoot),
                                (minBytes ? truncatedNumber(*minBytes) : std::nullopt).value_or(kDefaultResidueMinBytes));
  }
  if (toolName == "top") {
    // Unlike dirs and residue, absent filters are handed on as absent here, with no scan root put
    // in for "under".
    return service->topFilesText(integerArgument(args, "files").value_or(kDefaultTopFiles), textArgument(args, "under"),
                                 textArgument(args, "ext"), integerArgument(args, "min_age_days"));
  }
  if (toolName == "apps") return service->appsText();
  if (toolName == "rules") return rulesReport(*service);
  if (toolName == "ls") return LiveFSProbe::ls(textArgument(args, "path").value_or(scanRoot), scanRoot);
  if (toolName == "stat") {
    const std::optional<std::string> path = textArgument(args, "path");
    // Unlike ls, which falls back to the scan root, stat has no default path, so a missing,
    // non-text or empty one is an error.
    if (!path || path->empty()) throw AnalysisToolboxError::malformedArguments();
    return LiveFSProbe::stat(*path, scanRoot);
  }
  throw AnalysisToolboxError::unknownTool(std::string(toolName));
}

AnalysisToolbox AnalysisToolbox::readerTwin() const {
  auto twin = std::make_shared<TwinService>(*service);
  // This shared pointer points at the service but owns the whole TwinService, so the store stays
  // alive until the last copy of the pointer is gone. A pointer owning the service alone would
  // leave it without its store.
  return AnalysisToolbox(std::shared_ptr<GroupProposalService>(twin, &twin->service), scanRoot);
}

}  // namespace tw
