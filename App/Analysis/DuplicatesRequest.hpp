// The one road into a duplicate search from the app (the ledger's "Find
// Duplicates" chip and the menu command).
//
// requestFindDuplicates() does nothing unless the flow model can search
// `scanRoot` now; otherwise it starts the search, opens the plan it writes
// on the map and, unless the user chose to apply the saved rule without
// asking, opens the duplicate choice panel over it. Search failures become
// model.analyzeError, except the silent ones (busy, cancelled).
//
// Main thread only; returns at once.
#pragma once

#include <optional>
#include <string>

#include "App/Flow/VizAnalyzeError.hpp"

namespace tw {

class VizFlowModel;

void requestFindDuplicates(VizFlowModel& model, const std::string& scanRoot);

// The alert text for a search that gave no results file: the missing
// snapshot's own sentence, a failure's message, the file system's text for
// a file that could not be written; nothing for the silent ends (busy,
// cancelled) or a search that wrote its file.
std::optional<std::string> duplicatesAlertText(const VizRunOutcome& outcome);

}  // namespace tw
