/*
 * Pins the prompt text that PromptLibrary hands to the model. publicPrompt() gives the shared
 * methodology and systemPrompt() puts a preamble before it for the api or harness mode, so the
 * methodology's terms are checked once and each mode is then checked for how it joins on to that
 * text.
 */
#include <gtest/gtest.h>

#include "TarnwickCore/Analysis/PromptLibrary.hpp"

namespace tw {
namespace {

TEST(PromptLibrary, TheMethodologyNamesEveryToolAndTheSingleProposal) {
  const std::string prompt = PromptLibrary::publicPrompt();
  ASSERT_GT(prompt.size(), 2000u);
  EXPECT_EQ(prompt, PromptLibrary::publicPrompt()) << "the same text on every call";
  for (const char* tool : {"inventory_deep", "dirs", "residue", "top", "apps", "rules", "ls", "stat"}) {
    // The backquotes are part of the search: a bare "ls" would also be found inside "tools", and
    // "top" inside "stop".
    EXPECT_NE(prompt.find(std::string("`") + tool + "`"), std::string::npos) << tool;
  }
  for (const char* contract : {"`propose_groups`", "exactly once", "\"groups\"", "label", "rationale", "selectors",
                               "path_prefix", "whole_dir", "est_bytes", "needs_detail", "`safe`", "`regenerable`",
                               "`check-first`", "scan root", "rules tier", "empty `groups` array"}) {
    EXPECT_NE(prompt.find(contract), std::string::npos) << contract;
  }
}

TEST(PromptLibrary, SystemPromptsPutTheirPreambleBeforeTheMethodology) {
  // An edit that changes the addendum's length has to update this number.
  EXPECT_EQ(PromptLibrary::agenticAddendum.size(), 673u);
  EXPECT_EQ(PromptLibrary::agenticAddendum.substr(PromptLibrary::agenticAddendum.size() - 2), "\n\n");
  const std::string methodology = PromptLibrary::publicPrompt();
  EXPECT_EQ(PromptLibrary::systemPrompt(PromptLibrary::Mode::api),
            std::string(PromptLibrary::agenticAddendum) + methodology)
      << "the api prompt is exactly what an agentic run sends";

  const std::string harness = PromptLibrary::systemPrompt(PromptLibrary::Mode::harness);
  // Fatal, because the unsigned subtraction below would wrap round on a shorter text and make
  // substr throw.
  ASSERT_GT(harness.size(), methodology.size() + 2);
  EXPECT_EQ(harness.substr(harness.size() - methodology.size() - 2), "\n\n" + methodology);
  for (const char* step : {"twcleanup", "inventory --deep", "--response", "--export", "three", "propose_groups"}) {
    EXPECT_NE(harness.find(step), std::string::npos) << step;
  }
}

}  // namespace
}  // namespace tw
