// The usage text, written verbatim: to standard error when no command is
// given, to standard output when it is asked for ("--help", "-h", "help").
// 25 lines and an empty last line. Descriptions start in column 37.
#pragma once

#include <string_view>

namespace tw::cli {

// Holds the command summary as one compile-time constant joined from adjacent literals, printed as
// it stands with no placeholders to fill. Each literal ends its own line with \n; leaving one out
// runs two lines together. A command form that fits before column 37 has its description beside
// it, as scan does, while a longer one such as analyze puts it on the next line behind 36 spaces,
// and top, dirs and residue show their flags alone. The text is not derived from the code that
// reads arguments, so a new flag or default must be entered here by hand.
inline constexpr std::string_view usageText =
    "usage: twcleanup <command> [flags] [snapshot.sqlite]\n"
    "  scan <root>                       scan a tree, write the snapshot\n"
    "  rules                             deterministic groups, no network\n"
    "  inventory [--deep]                LLM prompt; --deep = sectioned investigation report\n"
    "  analyze [--response r.json | --provider p [--model m] [--base-url u] [--oauth]] [--export out.json]\n"
    "                                    full funnel: --response replays a supplied\n"
    "                                    response (skill path); --provider runs the\n"
    "                                    real agentic loop live (default: anthropic);\n"
    "                                    --oauth (openai only) uses the ChatGPT\n"
    "                                    subscription sign-in instead of an API key;\n"
    "                                    --export writes the resolved results file\n"
    "                                    (default ~/Public/Quillmoor Cleanup Results.json)\n"
    "  login openai                      interactive \"Sign in with ChatGPT\" (opens browser)\n"
    "  logout openai                     clears the stored ChatGPT OAuth tokens\n"
    "  top --files N [--under P] [--ext e] [--min-age-days d]\n"
    "  dirs --under P [--top N] [--children]\n"
    "  residue [--under P] [--min-bytes B]\n"
    "  apps                              app bundles + related data dirs, live last-used\n"
    "  duplicates [--min-bytes B] [--max-groups N] [--no-cache]\n"
    "                                    content-verified duplicate sets (SHA-256)\n"
    "  ls --path P                       live FS listing (PathGuard-sandboxed)\n"
    "  stat --path P                     live FS type/size/mtime\n"
    "  probe                             tiny live call, prints raw JSON\n"
    "scan reads only what its user can: run it via sudo to capture other\n"
    "users' homes and system-protected areas (then chown the snapshot).\n"
    "\n";

}  // namespace tw::cli
