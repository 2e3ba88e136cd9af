/*
 * Assembles the system prompt for either mode from a preamble and the methodology text linked into
 * the program. Both modes go through publicPrompt(), which checks the text on every call before
 * anything is built from it, so a faulty text aborts the program instead of reaching a model.
 */
#include "TarnwickCore/Analysis/PromptLibrary.hpp"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "TarnwickCore/Scan/BulkDirectoryReader.hpp"

namespace tw {

// Generated from analysis-prompt.md at build time.
extern const char analysisPromptText[];
// The length comes as a separate symbol because an array declared without bounds has no size here.
extern const std::size_t analysisPromptTextSize;

namespace PromptLibrary {
namespace {

constexpr std::string_view harnessPreamble =
    "You are playing the part of the analysis model yourself, from a terminal, through the twcleanup "
    "command-line tool. Build twcleanup once before you start. Run each tool named in the methodology below as "
    "the twcleanup subcommand of the same name, with its parameters as flags (for example `twcleanup dirs "
    "--under P --top N --children`, `twcleanup residue --under P --min-bytes B`, `twcleanup top --files N "
    "--under P --ext e --min-age-days d`, `twcleanup ls --path P`, `twcleanup stat --path P`) and the snapshot "
    "path as the last argument; `inventory_deep` is `twcleanup inventory --deep`. When the app runs as another "
    "user than you, pass that user's snapshot path, not your own. Write your `propose_groups` answer as a "
    "Messages API reply body in a file: a JSON object whose \"content\" holds one \"tool_use\" block named "
    "\"propose_groups\" with your groups as its \"input\". Validate and export it with `twcleanup analyze "
    "--response <file> --export <results.json>` and the snapshot path. When validation reports problems, fix "
    "the answer and run it again, but stop after three fix-and-re-run attempts and ship what validates.";

}  // namespace

std::string publicPrompt() {
  const std::string text(analysisPromptText, analysisPromptTextSize);
  // Lossy decoding replaces invalid bytes, so the text is valid UTF-8 exactly when decoding leaves
  // it unchanged. The empty text would pass that comparison and needs its own test.
  if (text.empty() || decodeUtf8Lossy(text) != text) {
    std::fputs("fatal error: the methodology analysis-prompt.md is missing from the core library or is not UTF-8\n",
               stderr);
    std::abort();
  }
  return text;
}

std::string systemPrompt(Mode mode) {
  // The addendum already ends in the blank line that separates it.
  if (mode == Mode::api)
    return std::string(agenticAddendum.substr(0, agenticAddendum.size() - 2)) + "\n\n" + publicPrompt();
  // This preamble has no line feed at its end, so the separator is added whole. In the other
  // branch the addendum's own two are cut off first, which leaves one blank line there as well.
  return std::string(harnessPreamble) + "\n\n" + publicPrompt();
}

}  // namespace PromptLibrary
}  // namespace tw
