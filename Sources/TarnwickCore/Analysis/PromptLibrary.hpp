// The analysis methodology: the long Markdown text that tells a model how
// to investigate a snapshot with the investigation tools and how to answer
// with exactly one propose_groups call.
//
// The text is the file "analysis-prompt.md" beside this header, compiled
// into the library at build time, so an installation can never lack it;
// publicPrompt() returns it unchanged. Should the compiled text ever be
// empty or not UTF-8, the program stops with a fatal error naming
// "analysis-prompt.md": that is a build fault, not a condition to handle.
//
// systemPrompt(mode) is the mode's preamble, a blank line and the
// methodology. The api preamble is agenticAddendum, the text with which an
// agentic run opens its system prompt, so systemPrompt(Mode::api) is that
// system prompt. The harness preamble addresses a coding agent that plays
// the model's part from a terminal through the command-line tool.
//
// Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tw::PromptLibrary {

enum class Mode { harness, api };

// Opens the agentic run's system prompt, directly followed by the
// methodology; ends in two line feeds.
inline constexpr std::string_view agenticAddendum =
    "The initial user message already contains the complete `inventory_deep`, `rules`, and `apps` reports; "
    "treat those reports as tool results you have already read and do not request them again. The remaining "
    "investigation tools named in the methodology are available as function calls over the scanned snapshot. "
    "When multiple independent folders need inspection, issue their `dirs`, `residue`, `top`, or live filesystem "
    "calls together in one assistant turn instead of waiting for each result serially. When you have accounted "
    "for the residue, call `propose_groups` exactly once with your final groups. Do not ask for confirmation "
    "\u2014 your output is re-validated fail-closed.\n\n";

std::string publicPrompt();
std::string systemPrompt(Mode mode);

}  // namespace tw::PromptLibrary
