/*
 * Pins the JSON schema of the propose_groups tool, whose input a model fills in. toolSpec()
 * carries the name, the description and the input schema; inputSchema() nests group(), which nests
 * selector(), and each level is compared both inside the whole and on its own. ProposalParsing
 * reads what comes back, so the property names here have to agree with the keys it looks up.
 */
#include "TarnwickCore/Analysis/ProposeGroupsSchema.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tw {
namespace {

using nlohmann::json;

// Sets compare exactly but without order, so an extra keyword fails a test just as a missing one
// does.
std::set<std::string> keys(const json& object) {
  std::set<std::string> out;
  for (const auto& [key, value] : object.items()) out.insert(key);
  return out;
}

TEST(ProposeGroupsSchema, OffersTheToolWithItsExactNameDescriptionAndSchema) {
  const ToolSpec spec = ProposeGroupsSchema::toolSpec();
  EXPECT_EQ(spec.name, "propose_groups");
  EXPECT_EQ(spec.description, "Propose reviewable cleanup groups over the disk inventory.");

  // What a provider sends, read back: the whole schema, word for word.
  const json expected = json::parse(R"json({
    "type": "object",
    "required": ["groups"],
    "properties": {
      "groups": {"type": "array", "items": {
        "type": "object",
        "required": ["label", "rationale", "selectors", "est_bytes", "safety_tier", "needs_detail"],
        "properties": {
          "label": {"type": "string"},
          "rationale": {"type": "string", "description": "One line: why this is safe to trash"},
          "selectors": {"type": "array", "items": {
            "type": "object",
            "required": ["path_prefix"],
            "properties": {
              "path_prefix": {"type": "string", "description": "Absolute directory path within the scan root"},
              "whole_dir": {"type": "boolean", "description": "true: trash this directory itself; false/absent: match individual files below it"},
              "ext": {"type": "string", "description": "Restrict to this file extension (no dot)"},
              "min_age_days": {"type": "integer"},
              "min_bytes": {"type": "integer"},
              "name_contains": {"type": "string", "description": "Only match files whose NAME contains this substring (case-insensitive, ASCII folding). Must be non-empty."}
            }}},
          "est_bytes": {"type": "integer"},
          "safety_tier": {"type": "string", "enum": ["safe", "regenerable", "check-first"]},
          "needs_detail": {"type": "boolean"}
        }}}
    }})json");
  // Writing the schema out and parsing it again gives a plain json value, in which the order of
  // object members plays no part. The order inside arrays such as required and enum still counts.
  const json sent = json::parse(spec.jsonSchema.dump());
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(keys(sent), (std::set<std::string>{"type", "properties", "required"}));
  EXPECT_EQ(sent["properties"]["groups"]["items"]["properties"]["selectors"]["items"],
            ProposeGroupsSchema::selector());
  EXPECT_EQ(sent["properties"]["groups"]["items"], ProposeGroupsSchema::group());
  EXPECT_EQ(ProposeGroupsSchema::inputSchema(), spec.jsonSchema);
  // Built once: every read is the same object.
  EXPECT_EQ(&ProposeGroupsSchema::inputSchema(), &ProposeGroupsSchema::inputSchema());
}

TEST(ProposeGroupsSchema, EverySchemaObjectHasOnlyTypePropertiesAndRequired) {
  // Taking these addresses works only because each accessor returns a reference and not a
  // temporary.
  for (const json* schema : {&ProposeGroupsSchema::selector(), &ProposeGroupsSchema::group(),
                             &ProposeGroupsSchema::inputSchema()}) {
    EXPECT_EQ(keys(*schema), (std::set<std::string>{"type", "properties", "required"})) << schema->dump();
  }
  const json& selector = ProposeGroupsSchema::selector();
  const json& group = ProposeGroupsSchema::group();
  // These properties carry a bare type with no description. Reading through a const json does not
  // add a missing key, so each one named here must exist.
  for (const json* property : {&selector["properties"]["min_age_days"], &selector["properties"]["min_bytes"],
                               &group["properties"]["label"], &group["properties"]["est_bytes"],
                               &group["properties"]["needs_detail"]}) {
    EXPECT_EQ(keys(*property), std::set<std::string>{"type"}) << property->dump();
  }
  EXPECT_EQ(selector["required"], json::array({"path_prefix"})) << "whole_dir may be left out";
}

}  // namespace
}  // namespace tw
