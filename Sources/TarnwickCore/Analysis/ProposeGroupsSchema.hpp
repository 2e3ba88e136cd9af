// The one way a model hands in its answer: a call of the tool
// "propose_groups", whose input is a list of cleanup groups.
//
// selector(), group() and inputSchema() are JSON Schema objects, each with
// exactly the keys "type", "properties" and "required"; group() embeds
// selector() as the items of "selectors", inputSchema() embeds group() as
// the items of "groups". The schema only tells the model what a group is:
// ProposalParsing reads the input more leniently in places, and the group
// proposal service decides what is accepted.
//
// The three objects are built once, on first use from any thread, and
// never change; toolSpec() copies them into a fresh ToolSpec.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

#include "TarnwickCore/Providers/ToolSpec.hpp"

namespace tw::ProposeGroupsSchema {

inline constexpr std::string_view toolName = "propose_groups";
inline constexpr std::string_view toolDescription = "Propose reviewable cleanup groups over the disk inventory.";

const nlohmann::json& selector();
const nlohmann::json& group();
const nlohmann::json& inputSchema();

// The tool as offered to a model: toolName, toolDescription, inputSchema().
ToolSpec toolSpec();

}  // namespace tw::ProposeGroupsSchema
