// The three complete reports an agentic run puts into its first message,
// and the two of them that a run computes in the background.
//
// AnalysisPreloads holds the outputs of the tools "inventory_deep",
// "rules" and "apps", each called with an empty argument object and
// capped by GroupProposalService::capToolOutput(); the preflight cache
// computes them ahead of a run, or a run starts PreloadTasks for the two
// slow ones (GroupProposalService::startPreloads()). A task's future gives
// its text or rethrows the failure of its tool; the tasks do not depend on
// their futures being waited for.
#pragma once

#include <future>
#include <string>
#include <utility>

namespace tw {

struct AnalysisPreloads {
  AnalysisPreloads(std::string inventoryDeep, std::string rules, std::string apps)
      : inventoryDeep(std::move(inventoryDeep)), rules(std::move(rules)), apps(std::move(apps)) {}

  std::string inventoryDeep;
  std::string rules;
  std::string apps;
};

struct PreloadTasks {
  std::future<std::string> inventoryDeep;
  std::future<std::string> apps;
};

}  // namespace tw
