// The one line a live analysis event prints on standard error (without its
// line feed):
//   user text       ">> " text
//   assistant text  "<< " text
//   tool call       "-> " name " " arguments
//   tool result     "<- " name " (" N " chars) " the first 400 characters,
//                   then "…" when N is above 400
//   proposal        "== proposed: " groups " groups, " rejected " rejected"
// Characters are user-perceived characters (extended grapheme clusters),
// for N and for the cut alike, so a cut never splits one.
#pragma once

#include <cstddef>
#include <string>

#include "TarnwickCore/Analysis/AnalysisTranscript.hpp"

namespace tw::cli {

inline constexpr size_t kToolResultShownCharacters = 400;

std::string analysisEventLine(const AnalysisEvent& event);

}  // namespace tw::cli
