/*
 * Builds the JSON Schema that describes the answer tool to a model. The schemas nest by copy, so
 * the first call of inputSchema() also builds group() and selector(), and later calls return the
 * same finished object. The member names are the ones ProposalParsing looks up, so a name changed
 * here must be changed there too.
 */
#include "TarnwickCore/Analysis/ProposeGroupsSchema.hpp"

#include <string>

namespace tw::ProposeGroupsSchema {
namespace {

using nlohmann::json;

json typed(const char* type) { return json{{"type", type}}; }

json described(const char* type, const char* description) {
  return json{{"type", type}, {"description", description}};
}

// Both parts are taken by value and moved in, so the nested schemas are not copied a second time
// here.
json objectSchema(json properties, json required) {
  return json{{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

}  // namespace

const json& selector() {
  // A function-local static is initialised once even when several threads arrive together.
  // json::array states outright that the one-name list is an array and leaves nothing to how the
  // braces are read.
  static const json schema = objectSchema(
      {
          {"path_prefix", described("string", "Absolute directory path within the scan root")},
          {"whole_dir",
           described("boolean", "true: trash this directory itself; false/absent: match individual files below it")},
          {"ext", described("string", "Restrict to this file extension (no dot)")},
          {"min_age_days", typed("integer")},
          {"min_bytes", typed("integer")},
          {"name_contains",
           described("string",
                     "Only match files whose NAME contains this substring (case-insensitive, ASCII folding). "
                     "Must be non-empty.")},
      },
      json::array({"path_prefix"}));
  return schema;
}

const json& group() {
  // All six members are required of the model, although the parser fills in est_bytes, safety_tier
  // and needs_detail when they are missing.
  static const json schema = objectSchema(
      {
          {"label", typed("string")},
          {"rationale", described("string", "One line: why this is safe to trash")},
          {"selectors", {{"type", "array"}, {"items", selector()}}},
          {"est_bytes", typed("integer")},
          {"safety_tier", {{"type", "string"}, {"enum", json::array({"safe", "regenerable", "check-first"})}}},
          {"needs_detail", typed("boolean")},
      },
      json::array({"label", "rationale", "selectors", "est_bytes", "safety_tier", "needs_detail"}));
  return schema;
}

const json& inputSchema() {
  static const json schema =
      objectSchema({{"groups", {{"type", "array"}, {"items", group()}}}}, json::array({"groups"}));
  return schema;
}

ToolSpec toolSpec() { return ToolSpec(std::string(toolName), std::string(toolDescription), inputSchema()); }

}  // namespace tw::ProposeGroupsSchema
