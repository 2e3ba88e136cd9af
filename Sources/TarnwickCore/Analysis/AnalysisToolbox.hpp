// The eight read-only tools through which a language model investigates a
// snapshot, declared for the providers and run by name.
//
//   inventory_deep  the capped deep inventory (120000 characters)
//   dirs            under (scan root), top (30), children (false)
//   residue         under (scan root), min_bytes (16384)
//   top             files (50), under, ext, min_age_days (all absent)
//   apps            the apps report
//   rules           the rules tier, rendered as a plan report
//   ls              path (scan root), listed live
//   stat            path (required, not empty), described live
//
// dispatch() reads its arguments as one JSON object (no bytes read as {}):
// text that is no JSON throws the parser's nlohmann::json::parse_error
// unchanged; JSON that is no object throws malformedArguments, before the
// name is looked at. A value missing or of another kind falls back to its
// default (in parentheses above). Integer arguments take any number
// without a fraction, min_bytes any number with its fraction dropped; both
// clamp to the range of int64_t, so 1e300 cannot overflow. Names match
// exactly, letter case included; any other name throws unknownTool. The
// output is uncapped (callers cap it); report failures pass through.
//
// A toolbox is a small value sharing one service; it runs on its caller's
// thread and touches only that service. readerTwin() gives a toolbox over
// a service of its own that reads the same snapshot file on a new
// read-only connection (same scan root, homes, clock and exclusions
// loader), so that two toolboxes can run at once; it throws
// SnapshotStoreError when the file cannot be opened again.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwickCore/Providers/ToolSpec.hpp"

namespace tw {

class GroupProposalService;

// A tool call that cannot be run. There is no message of its own: what()
// is the textual form, unknownTool("<name as a quoted literal>") or
// malformedArguments. Equal when the cases and, for unknownTool, the names
// are.
class AnalysisToolboxError final : public std::exception {
 public:
  enum class Case { unknownTool, malformedArguments };

  static AnalysisToolboxError unknownTool(std::string name);
  static AnalysisToolboxError malformedArguments();

  Case kind() const noexcept { return kind_; }
  // Empty for malformedArguments.
  const std::string& toolName() const noexcept { return toolName_; }
  const char* what() const noexcept override { return form_.c_str(); }

  friend bool operator==(const AnalysisToolboxError& a, const AnalysisToolboxError& b) noexcept {
    return a.kind_ == b.kind_ && a.toolName_ == b.toolName_;
  }

 private:
  AnalysisToolboxError(Case kind, std::string toolName);

  Case kind_;
  std::string toolName_;
  std::string form_;
};

class AnalysisToolbox {
 public:
  AnalysisToolbox(std::shared_ptr<GroupProposalService> service, std::string scanRoot);

  // The eight tools in the order above, built afresh on each call.
  static std::vector<ToolSpec> investigationTools();

  std::string dispatch(std::string_view toolName, std::string_view arguments) const;

  AnalysisToolbox readerTwin() const;

  std::shared_ptr<GroupProposalService> service;
  std::string scanRoot;  // the default path of the path-taking tools
};

}  // namespace tw
