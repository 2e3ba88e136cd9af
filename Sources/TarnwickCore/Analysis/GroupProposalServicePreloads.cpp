// The reports a run computes beside itself, and the one cut every tool
// output goes through before a model sees it.
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "TarnwickCore/Analysis/AnalysisToolbox.hpp"
#include "TarnwickCore/Analysis/GroupProposalService.hpp"
#include "TarnwickCore/Text/Graphemes.hpp"

namespace tw {
namespace {

constexpr size_t kLongestUncapped = 120'000;
constexpr size_t kHeadKept = 118'500;
constexpr size_t kTailKept = 500;

// Runs one tool on a thread of its own that owns its twin; the thread is
// detached so that a run that fails before waiting is not held up by it.
std::future<std::string> startTool(AnalysisToolbox twin, const char* toolName) {
  std::packaged_task<std::string()> task([twin = std::move(twin), toolName] {
    return GroupProposalService::capToolOutput(twin.dispatch(toolName, "{}"));
  });
  std::future<std::string> result = task.get_future();
  std::thread(std::move(task)).detach();
  return result;
}

}  // namespace

std::optional<PreloadTasks> GroupProposalService::startPreloads(const AnalysisToolbox& toolbox) noexcept {
  try {
    // Both twins first: when the snapshot cannot be opened twice more, no
    // thread is started and the caller computes everything on its own.
    AnalysisToolbox inventoryTwin = toolbox.readerTwin();
    AnalysisToolbox appsTwin = toolbox.readerTwin();
    PreloadTasks tasks;
    tasks.inventoryDeep = startTool(std::move(inventoryTwin), "inventory_deep");
    tasks.apps = startTool(std::move(appsTwin), "apps");
    return tasks;
  } catch (...) {
    return std::nullopt;
  }
}

std::string GroupProposalService::capToolOutput(std::string_view text) {
  const size_t count = graphemeCount(text);
  if (count <= kLongestUncapped) return std::string(text);
  const std::string_view head = graphemePrefix(text, kHeadKept);
  const std::string_view tail = graphemeSuffix(text, kTailKept);
  const size_t omitted = count - kHeadKept - kTailKept;
  std::string capped(head);
  capped += "\n\n\u2026[" + std::to_string(omitted) +
            " chars truncated to fit the model's context \u2014 this output was capped. Use `dirs`/`residue`/`top` "
            "with an `under` path to inspect specific areas in full.]\u2026\n\n";
  capped += tail;
  return capped;
}

}  // namespace tw
