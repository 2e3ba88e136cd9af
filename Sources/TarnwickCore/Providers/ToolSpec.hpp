// One tool offered to a language model: its name, what it does in the
// model's words, and the JSON Schema object that describes its input.
//
// Every provider client sends `jsonSchema` exactly as it stands, each under
// its own wire key ("input_schema", "parameters", ...), so the schema is
// kept as a JSON value rather than rebuilt per protocol. Its objects keep
// their keys sorted, so a schema always dumps to the same text.
//
// A plain value: copied freely, safe to hand between threads.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace tw {

struct ToolSpec {
  ToolSpec(std::string name, std::string description, nlohmann::json jsonSchema)
      : name(std::move(name)), description(std::move(description)), jsonSchema(std::move(jsonSchema)) {}

  std::string name;
  std::string description;
  nlohmann::json jsonSchema;  // an object
};

}  // namespace tw
