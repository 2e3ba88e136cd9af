// AIAnalysisPreflight: what must be asked before an AI analysis of one
// scan root may start. The flow model holds it (analysisPreflight) while
// the map screen's preflight sheet asks; confirming, cancelling or closing
// the sheet clears it.
//
// `initialEffort` present: ask for the reasoning effort, starting there.
// `consentRecipient` present: ask for consent to send scan details to that
// recipient (consent is missing). At least one of the two is present.
#pragma once

#include <optional>
#include <string>

#include "TarnwickCore/Providers/AIReasoningEffort.hpp"

namespace tw {

struct AIAnalysisPreflight {
  std::string scanRoot;
  std::optional<AIReasoningEffort> initialEffort;
  std::optional<std::string> consentRecipient;

  friend bool operator==(const AIAnalysisPreflight&, const AIAnalysisPreflight&) = default;
};

}  // namespace tw
