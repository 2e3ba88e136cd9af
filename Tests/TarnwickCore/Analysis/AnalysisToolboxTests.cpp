/*
 * Checks how tool calls, a name plus JSON text, are turned into reports, live file lookups or
 * errors. Most expected answers come from calling the report service or the file probe directly
 * with the arguments spelled out, so these tests pin down argument handling rather than report
 * wording. The fixture supplies the snapshot, its service and a counter of exclusion loads, which
 * is read before and after a call because only the difference matters. The last test copies a
 * toolbox onto a second database connection and then takes the first one away.
 */
#include "TarnwickCore/Analysis/AnalysisToolbox.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ReportFixture.hpp"
#include "Support/FileText.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Analysis/GroupProposalService.hpp"
#include "TarnwickCore/Cleanup/CleanupPlan.hpp"
#include "TarnwickCore/Cleanup/ExclusionIndex.hpp"
#include "TarnwickCore/Cleanup/LiveProbe.hpp"
#include "TarnwickCore/Cleanup/PlanReport.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {
namespace {

using testing::kNow;

// Numbers too large for a 64-bit integer are expected to be clamped to this value.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(AnalysisToolbox, DeclaresTheEightToolsWithTheirSchemas) {
  const std::vector<ToolSpec> tools = AnalysisToolbox::investigationTools();
  struct Expected {
    const char* name;
    const char* description;
    const char* schema;
  };
  // Names, descriptions and order must match exactly. The schemas are compared as compact dumps
  // with sorted keys, so "children" comes before "top" and "under" here; a new parameter has to be
  // added at its alphabetical place.
  const Expected expected[] = {
      {"inventory_deep", "Sectioned investigation report over the whole snapshot residue.",
       R"({"properties":{},"type":"object"})"},
      {"dirs", "Biggest directories (or immediate children) under a path. Params: under, top, children.",
       R"({"properties":{"children":{"type":"boolean"},"top":{"type":"integer"},"under":{"type":"string"}},"type":"object"})"},
      {"residue", "Unclaimed aggregate rows under a path (dir|ext|count|bytes|age). Params: under, min_bytes.",
       R"({"properties":{"min_bytes":{"type":"integer"},"under":{"type":"string"}},"type":"object"})"},
      {"top", "Largest individual files, optionally filtered. Params: files, under, ext, min_age_days.",
       R"({"properties":{"ext":{"type":"string"},"files":{"type":"integer"},"min_age_days":{"type":"integer"},"under":{"type":"string"}},"type":"object"})"},
      {"apps", "Installed app bundles with related data dirs and last-used signals.",
       R"({"properties":{},"type":"object"})"},
      {"rules", "The deterministic rules-tier groups already claimed (do not duplicate them).",
       R"({"properties":{},"type":"object"})"},
      {"ls", "Live filesystem: list directory entries under a PathGuard-sandboxed path. Params: path.",
       R"({"properties":{"path":{"type":"string"}},"type":"object"})"},
      {"stat", "Live filesystem: type/size/mtime for one PathGuard-sandboxed path. Params: path.",
       R"({"properties":{"path":{"type":"string"}},"type":"object"})"},
  };
  // Fatal on a mismatch, because the loop indexes `expected` by the number of tools.
  ASSERT_EQ(tools.size(), std::size(expected));
  for (size_t i = 0; i < tools.size(); ++i) {
    EXPECT_EQ(tools[i].name, expected[i].name);
    EXPECT_EQ(tools[i].description, expected[i].description) << expected[i].name;
    EXPECT_EQ(tools[i].jsonSchema.dump(), expected[i].schema) << expected[i].name;
  }
}

TEST(AnalysisToolboxError, ShowsItsTextualFormAndComparesByCaseAndName) {
  EXPECT_STREQ(AnalysisToolboxError::unknownTool("Dirs").what(), "unknownTool(\"Dirs\")");
  // The name a"b\c followed by a newline is shown with all three special characters escaped, so
  // the message stays on one line.
  EXPECT_STREQ(AnalysisToolboxError::unknownTool("a\"b\\c\n").what(), "unknownTool(\"a\\\"b\\\\c\\n\")");
  EXPECT_STREQ(AnalysisToolboxError::malformedArguments().what(), "malformedArguments");
  EXPECT_EQ(AnalysisToolboxError::unknownTool("x"), AnalysisToolboxError::unknownTool("x"));
  EXPECT_FALSE(AnalysisToolboxError::unknownTool("x") == AnalysisToolboxError::unknownTool("y"));
  // An empty name does not make the two kinds of error equal.
  EXPECT_FALSE(AnalysisToolboxError::unknownTool("") == AnalysisToolboxError::malformedArguments());
}

class AnalysisToolboxTest : public testing::HomeSnapshotTest {
 protected:
  // Builds a new toolbox for each call. The second argument is the scan root, which tools fall
  // back on when a call names no path.
  AnalysisToolbox toolbox() { return AnalysisToolbox(service, "/Users/a"); }

  // What the tool answers, or the error's textual form.
  std::string run(const std::string& tool, const std::string& arguments) {
    // Only the toolbox's own error becomes text. A JSON parse error passes through, which is why
    // the tests for it call `dispatch` themselves.
    try {
      return toolbox().dispatch(tool, arguments);
    } catch (const AnalysisToolboxError& error) {
      return std::string("error: ") + error.what();
    }
  }
};

TEST_F(AnalysisToolboxTest, RunsEachReportToolWithItsArgumentsOrTheirDefaults) {
  const GroupProposalService& s = *service;
  struct Case {
    const char* tool;
    const char* arguments;
    std::string expected;
  };
  // Empty text counts as no arguments, and unknown keys are ignored. Whole numbers may be written
  // as 2.0, and both 1e300 and 18446744073709551615 clamp to the largest 64-bit value. Fractions
  // differ by parameter: `top` 2.5 falls back to 30 and `min_age_days` 30.5 to no filter, but
  // `min_bytes` 1048576.7 is cut to 1048576.
  const std::vector<Case> cases = {
      {"inventory_deep", "", s.deepInventoryTextCapped(120'000)},
      {"inventory_deep", R"({"ignored": 1})", s.deepInventoryTextCapped(120'000)},
      {"dirs", "", s.dirsText("/Users/a", 30, false)},
      {"dirs", R"({"under": "/Users/a/Library", "top": 1, "children": true})", s.dirsText("/Users/a/Library", 1, true)},
      {"dirs", R"({"top": 2.0})", s.dirsText("/Users/a", 2, false)},
      // Of another kind or with a fraction: the default.
      {"dirs", R"({"top": "2", "under": 7, "children": 1})", s.dirsText("/Users/a", 30, false)},
      {"dirs", R"({"top": 2.5})", s.dirsText("/Users/a", 30, false)},
      {"dirs", R"({"top": 1e300})", s.dirsText("/Users/a", kMax, false)},
      {"dirs", R"({"top": 18446744073709551615})", s.dirsText("/Users/a", kMax, false)},
      {"residue", "{}", s.residueText("/Users/a", 16'384)},
      {"residue", R"({"under": "/Users/a/Documents", "min_bytes": 1048576.7})",
       s.residueText("/Users/a/Documents", 1'048'576)},
      {"residue", R"({"min_bytes": 1e300})", s.residueText("/Users/a", kMax)},
      {"residue", R"({"min_bytes": -1e300})", s.residueText("/Users/a", std::numeric_limits<int64_t>::min())},
      {"residue", R"({"min_bytes": "5"})", s.residueText("/Users/a", 16'384)},
      {"top", "{}", s.topFilesText(50, std::nullopt, std::nullopt, std::nullopt)},
      {"top", R"({"files": 1, "under": "/Users/a/Archive", "ext": "iso", "min_age_days": 1095})",
       s.topFilesText(1, "/Users/a/Archive", "iso", 1095)},
      {"top", R"({"min_age_days": 1e300})", s.topFilesText(50, std::nullopt, std::nullopt, kMax)},
      {"top", R"({"min_age_days": 30.5, "ext": null})", s.topFilesText(50, std::nullopt, std::nullopt, std::nullopt)},
      {"apps", "{}", s.appsText()},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.tool, c.arguments), c.expected) << c.tool << " " << c.arguments;
  // The table would also pass if both sides were empty by mistake, so these two lines state which
  // answer is empty and which is not.
  EXPECT_EQ(run("top", R"({"min_age_days": 1e300})"), "") << "nothing is that old";
  EXPECT_NE(run("residue", R"({"under": "/Users/a/Documents", "min_bytes": 1048576.7})"), "");
}

TEST_F(AnalysisToolboxTest, RulesRendersTheRuleTierWithTheLoadedExclusions) {
  const ExclusionIndex exclusions(testing::homeExclusions(), *store);
  // Read after `exclusions` is built, so that only loads made by the tool call are counted.
  const int before = *loads;
  const std::string report = run("rules", "");
  EXPECT_EQ(*loads, before + 1);
  // The rule groups carry no app evidence, so the report does not depend
  // on the wall-clock time it is rendered at.
  EXPECT_EQ(report, CleanupPlanReport::render(service->rulesPlan(exclusions), kNow));
  // Guards against two reports that are equal only because both are empty.
  EXPECT_TRUE(report.starts_with("[rule] App caches (~/Library/Caches)")) << report;
}

TEST_F(AnalysisToolboxTest, LiveToolsLookAtTheDiskUnderTheScanRoot) {
  // Resolves symbolic links in the scratch path, so that the root given to the toolbox is spelled
  // like the resolved path expected in the output.
  const std::string root = std::filesystem::canonical(tmp.path()).string();
  testing::plant(root, {{"live/a.txt", "hello"}});
  AnalysisToolbox live(service, root);
  EXPECT_EQ(live.dispatch("ls", "{}"), LiveFSProbe::ls(root, root));
  EXPECT_TRUE(live.dispatch("ls", "").starts_with("path: " + root + "\n")) << live.dispatch("ls", "");
  // An empty path is passed on as it stands. Only a missing path or one that is no string, as in
  // the next line, is replaced by the scan root.
  EXPECT_EQ(live.dispatch("ls", R"({"path": ""})"), LiveFSProbe::ls("", root));
  EXPECT_EQ(live.dispatch("ls", R"({"path": 3})"), LiveFSProbe::ls(root, root));
  // A blocked path is an ordinary answer with an error text, not an exception.
  EXPECT_EQ(live.dispatch("ls", R"({"path": "/etc"})"), "error: path blocked by PathGuard");
  const std::string file = root + "/live/a.txt";
  EXPECT_EQ(live.dispatch("stat", R"({"path": ")" + file + R"("})"), LiveFSProbe::stat(file, root));
  // The planted file holds "hello", 5 bytes.
  EXPECT_NE(live.dispatch("stat", R"({"path": ")" + file + R"("})").find("size: 5"), std::string::npos);

  // `stat` has no default path, so it refuses what `ls` would answer with the root, and the empty
  // string too.
  for (const char* unusable : {"", "{}", R"({"path": ""})", R"({"path": 5})", R"({"path": null})"}) {
    EXPECT_EQ(run("stat", unusable), "error: malformedArguments") << unusable;
  }
}

TEST_F(AnalysisToolboxTest, RefusesUnknownNamesAndArgumentsThatAreNoObject) {
  EXPECT_EQ(run("Dirs", "{}"), "error: unknownTool(\"Dirs\")");
  // `propose_groups` is a function the model calls to finish a run, but it is not among the tools
  // dispatched here.
  EXPECT_EQ(run("propose_groups", ""), "error: unknownTool(\"propose_groups\")");
  EXPECT_EQ(run("", ""), "error: unknownTool(\"\")");
  // Arguments are looked at before the name, and before any report runs.
  const int before = *loads;
  // Two of these tools take no arguments and still refuse anything but an object. "nonsense" must
  // answer malformedArguments rather than unknownTool, which is what proves the order of the
  // checks.
  for (const char* tool : {"inventory_deep", "apps", "dirs", "nonsense"}) {
    for (const char* arguments : {"[1]", "\"text\"", "3", "null"}) {
      EXPECT_EQ(run(tool, arguments), "error: malformedArguments") << tool << " " << arguments;
    }
  }
  EXPECT_EQ(*loads, before);
  // Text that is no JSON at all fails with the parser's own error.
  EXPECT_THROW(toolbox().dispatch("dirs", "{top: 3}"), nlohmann::json::parse_error);
  // A single space is not the same as empty text: it reaches the parser and fails there.
  EXPECT_THROW(toolbox().dispatch("stat", " "), nlohmann::json::parse_error);
}

TEST_F(AnalysisToolboxTest, AReaderTwinReadsTheSameFileOnAConnectionOfItsOwn) {
  const AnalysisToolbox original(service, "/Users/a/Archive");
  const AnalysisToolbox twin = original.readerTwin();
  ASSERT_NE(twin.service, service);
  EXPECT_NE(&twin.service->store, &service->store);
  EXPECT_NE(twin.service->store.db(), service->store.db());
  EXPECT_EQ(twin.service->store.path(), path);
  // The toolbox and its service each have a scan root, and the twin must keep both. They differ
  // here so that a mix-up would show.
  EXPECT_EQ(twin.scanRoot, "/Users/a/Archive");
  EXPECT_EQ(twin.service->scanRoot, "/Users/a");
  EXPECT_EQ(twin.service->now, kNow);
  EXPECT_EQ(twin.service->homesOverride, std::nullopt);
  EXPECT_THROW(twin.service->store.exec("CREATE TABLE scribble(x)"), SnapshotStoreError) << "read-only";

  // The same loader, not a default one: the twin sees the same exclusions.
  const int before = *loads;
  EXPECT_EQ(twin.dispatch("dirs", ""), original.dispatch("dirs", ""));
  // One load for each of the two calls, counted by the same counter.
  EXPECT_EQ(*loads, before + 2);

  // The twin keeps its own connection open after the original's closes.
  store->close();
  // Written out as a literal, since the closed original can no longer supply the expected text.
  EXPECT_EQ(twin.dispatch("top", R"({"files": 1})"), "/Users/a/Archive/young.iso | 63963136 | age=1-3yr");

  ASSERT_EQ(std::remove(path.c_str()), 0);
  // Every twin opens the file by its path again, so once the file is removed the call must throw
  // rather than start an empty database.
  EXPECT_THROW(original.readerTwin(), SnapshotStoreError);
}

}  // namespace
}  // namespace tw
