/*
 * Runs the analysis transcript log against a scratch folder and reads the file back, both as raw
 * text and as parsed JSON. The log finds its file through a static override path, so the fixture
 * sets that path before a test builds a log and clears it afterwards. Building a log already
 * writes a line of kind run, appended events add one line each, and finishing adds the end line.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Support/FileText.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Analysis/AnalysisTranscript.hpp"

namespace tw {
namespace {

int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// std::getline drops the line feeds and gives no empty entry after the last one, so a missing
// final feed would not show here.
std::vector<std::string> linesOf(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(testing::readText(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class AnalysisTranscriptTest : public ::testing::Test {
 protected:
  void SetUp() override { AnalysisTranscriptLog::setOverridePath(path); }
  void TearDown() override { AnalysisTranscriptLog::setOverridePath(std::nullopt); }

  testing::ScratchDir dir;
  // Nothing here creates nested/folder, so the log has to make the missing folders itself. This
  // member must stay below dir, which its initializer uses.
  std::string path = dir / "nested/folder/analysis-transcript.jsonl";
};

TEST_F(AnalysisTranscriptTest, WritesOneJsonLinePerEventWithItsKeys) {
  // Whole seconds, as in the file; taken before the log is built so that it bounds the run line
  // too.
  const int64_t before = now();
  {
    AnalysisTranscriptLog log("/Users/me", "anthropic claude-sonnet-5");
    log.append(UserTextEvent{"Scan root: /Users/me"});
    log.append(AssistantTextEvent{"Let me look."});
    // The raw line feed must be escaped in the file, or this event would split in two and break
    // the count of lines.
    log.append(ToolCallEvent{"dirs", "{\"under\":\"/a\nb\"}"});
    log.append(ToolResultEvent{"dirs", "/a | 1"});
    log.append(ProposalEvent{12, 3});
    log.finish("proposal accepted");
    // Dropped because the log is finished: run, five events and end make seven lines, not eight.
    log.append(UserTextEvent{"after the end"});
  }
  const std::string content = testing::readText(path);
  ASSERT_FALSE(content.empty());
  EXPECT_EQ(content.back(), '\n');
  const std::vector<std::string> lines = linesOf(path);
  ASSERT_EQ(lines.size(), 7u) << content;

  const struct {
    const char* kind;
    const char* name;
    const char* text;
  } expected[] = {
      {"run", nullptr, "analyzeAgentic scanRoot=/Users/me provider=anthropic claude-sonnet-5"},
      {"user", nullptr, "Scan root: /Users/me"},
      {"assistant", nullptr, "Let me look."},
      {"tool_call", "dirs", "{\"under\":\"/a\nb\"}"},
      {"tool_result", "dirs", "/a | 1"},
      {"proposal", nullptr, "groups=12 rejected=3"},
      {"end", nullptr, "proposal accepted"},
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    const nlohmann::json line = nlohmann::json::parse(lines[i]);
    EXPECT_EQ(line["kind"], expected[i].kind);
    EXPECT_EQ(line["text"], expected[i].text);
    EXPECT_EQ(line.contains("name"), expected[i].name != nullptr) << lines[i];
    if (expected[i].name) {
      EXPECT_EQ(line["name"], expected[i].name);
    }
    ASSERT_TRUE(line["at"].is_number_integer());
    EXPECT_GE(line["at"].get<int64_t>(), before);
    EXPECT_LE(line["at"].get<int64_t>(), now());
    EXPECT_EQ(line.size(), expected[i].name ? 4u : 3u);
  }
  // Checked on the raw text, since parsing sorts the keys and undoes the escaping of slashes.
  EXPECT_EQ(lines[0].rfind("{\"at\":", 0), 0u) << "keys in the order at, kind, name, text";
  EXPECT_NE(lines[0].find("scanRoot=\\/Users\\/me"), std::string::npos) << "slashes written escaped";

  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AnalysisTranscriptTest, EachRunStartsTheFileAfresh) {
  {
    AnalysisTranscriptLog first("/", "");
    first.append(UserTextEvent{"first run"});
    AnalysisTranscriptLog second("/Volumes/Data", "");
    // The second log has taken over the file while the first is still alive, so this line must not
    // reach it.
    first.append(UserTextEvent{"late line of the first run"});
    second.append(AssistantTextEvent{"second run"});
  }
  const std::vector<std::string> lines = linesOf(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["text"], "analyzeAgentic scanRoot=/Volumes/Data")
      << "an empty label adds nothing";
  EXPECT_EQ(nlohmann::json::parse(lines[1])["text"], "second run");
}

TEST_F(AnalysisTranscriptTest, FailuresToWriteAreSilent) {
  // With a regular file in the parent folder's place the folder cannot be made. A throw from the
  // constructor, append or finish would fail the test.
  testing::writeText(dir / "blocker", "a file where a folder should be");
  AnalysisTranscriptLog::setOverridePath(dir / "blocker/analysis-transcript.jsonl");
  AnalysisTranscriptLog log("/", "x");
  log.append(ToolCallEvent{"ls", "{}"});
  log.finish("error: noProposal");
  EXPECT_FALSE(testing::entryExists(dir / "blocker/analysis-transcript.jsonl"));

  AnalysisTranscriptLog::setOverridePath(std::nullopt);
  EXPECT_NE(AnalysisTranscriptLog::defaultPath(), std::optional<std::string>(path));
  if (const auto fallback = AnalysisTranscriptLog::defaultPath()) {
    EXPECT_TRUE(fallback->ends_with("/Tarnwick/analysis-transcript.jsonl")) << *fallback;
  }
}

TEST_F(AnalysisTranscriptTest, InvalidUTF8IsWrittenAsReplacementCharacters) {
  {
    AnalysisTranscriptLog log("/", "");
    // 0xFF cannot occur in UTF-8; this one byte becomes one U+FFFD.
    log.append(ToolResultEvent{"ls", "bad \xff byte"});
  }
  const std::vector<std::string> lines = linesOf(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(lines[1])["text"], "bad \uFFFD byte");
}

}  // namespace
}  // namespace tw
