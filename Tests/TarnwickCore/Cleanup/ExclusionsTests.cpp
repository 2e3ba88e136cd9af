/*
 * Exercises the exclusion code from the bottom up: names are cut into tokens, typed words and
 * pinned paths are matched against names and paths, the list is kept as JSON beside a snapshot,
 * and an index applies a list to a stored snapshot. The matcher tests work on plain strings. The
 * store tests pass a snapshot path whose file is not created, since the path alone locates the
 * list. The index tests write a small tree into a real store first, because building an index
 * reads names from it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <system_error>

#include "Support/ScanTreeBuilder.hpp"
#include "Support/Scratch.hpp"
#include "TarnwickCore/Cleanup/ExclusionIndex.hpp"
#include "TarnwickCore/Cleanup/ExclusionList.hpp"
#include "TarnwickCore/Cleanup/ExclusionMatcher.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {
namespace {

using testing::ScratchDir;

// Typed words go through the matcher's own wordSet with no pinned paths, so the tests below match
// against words cleaned up the same way as a loaded list.
std::set<std::string> wordsOf(std::vector<std::string> typed) {
  return ExclusionMatcher::wordSet(ExclusionList{std::move(typed), {}});
}

// Punctuation, spaces and underscores split, while digits stay joined to letters: "sqlite3-wal"
// gives sqlite3 and wal. Lower-casing reaches past ASCII, as the Greek capital shows, but composed
// and decomposed accents keep the bytes they came with.
TEST(ExclusionMatcher, TokensAreRunsOfLettersMarksAndDigits) {
  const struct {
    const char* name;
    std::vector<std::string> tokens;
  } cases[] = {
      {"Big Game Launcher.app", {"big", "game", "launcher", "app"}},
      {"sqlite3-wal", {"sqlite3", "wal"}},
      {"to_do_list.txt", {"to", "do", "list", "txt"}},
      {"Caf\xC3\xA9 \xCE\x9A\xCE\xB1\xCE\xBB\xCF\x8C", {"caf\xC3\xA9", "\xCE\xBA\xCE\xB1\xCE\xBB\xCF\x8C"}},
      {"e\xCC\x81t\xC3\xA9", {"e\xCC\x81t\xC3\xA9"}},  // a combining mark stays inside its token
      {"--..--", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ExclusionMatcher::tokens(c.name), c.tokens) << c.name;
}

// A typed word is cut into tokens too, and these must appear in the name side by side and in
// order: "to-do" becomes to, do, which "to_do_list.txt" contains but "to_list_do" interrupts. A
// word that yields no token, such as "...", must match nothing, or its empty run would fit every
// name.
TEST(ExclusionMatcher, WordsMatchWholeTokenRunsWithinOneComponent) {
  const struct {
    std::vector<std::string> words;
    const char* name;
    bool matches;
  } cases[] = {
      {{"lite"}, "Foo Lite.app", true},
      {{"lite"}, "lite-cache", true},
      {{"lite"}, "sqlite", false},
      {{"lite"}, "lite2", false},
      {{"  Lite\n"}, "LITE", true},
      {{"big game"}, "Big Game Launcher", true},
      {{"big game"}, "Game Big", false},
      {{"to-do"}, "to_do_list.txt", true},
      {{"to-do"}, "to_list_do", false},
      {{"cache"}, "Caches", false},
      {{"cache"}, "cachefile", false},
      {{"cache"}, "my_cache.db", true},
      {{"   ", "..."}, "anything at all", false},
      {{"caf\xC3\xA9"}, "Le CAF\xC3\x89 noir", true},
      {{}, "lite", false},
  };
  for (const auto& c : cases) {
    // The message guards the row without words, where words[0] would read past the end of an empty
    // vector.
    EXPECT_EQ(ExclusionMatcher::nameMatchesWord(c.name, wordsOf(c.words)), c.matches)
        << c.name << " / " << (c.words.empty() ? "" : c.words[0]);
  }
  EXPECT_EQ(wordsOf({"  Lite\n", "", " \t "}), (std::set<std::string>{"lite"}));
  EXPECT_TRUE(ExclusionMatcher::pathMatchesWords("/Users/a/Big Game/x", wordsOf({"big game"})));
  EXPECT_FALSE(ExclusionMatcher::pathMatchesWords("/Users/big/game/x", wordsOf({"big game"})))
      << "a word of two tokens must fit inside one component";
}

TEST(ExclusionMatcher, PinnedPathsCoverThemselvesAndWhatLiesBelow) {
  // Coverage ends at a component border, so "/a/Keeper" is outside although its text starts with
  // "/a/Keep". A parent is not covered either; the index answers that question through
  // subtreeContainsExcluded.
  const std::vector<std::string> pinned{"/a/Keep"};
  EXPECT_TRUE(ExclusionMatcher::isUnder("/a/Keep", pinned));
  EXPECT_TRUE(ExclusionMatcher::isUnder("/a/Keep/x", pinned));
  EXPECT_FALSE(ExclusionMatcher::isUnder("/a/Keeper", pinned));
  EXPECT_FALSE(ExclusionMatcher::isUnder("/a", pinned));
  // Pinning the root protects everything, as "/" covers every path
  // everywhere else.
  for (const char* path : {"/", "/a", "/a/b/c"}) EXPECT_TRUE(ExclusionMatcher::isUnderPinned(path, {"/"})) << path;
}

class ExclusionStoreTest : public ::testing::Test {
 protected:
  std::string snapshot() const { return dir_ / "snapshot.sqlite"; }
  std::string file() const { return dir_ / "exclusions.json"; }
  // The temporary stream is closed at the end of the statement, so the text is on disk before a
  // load follows; opening it again replaces the previous case's content.
  void writeRaw(const std::string& text) { std::ofstream(file()) << text; }
  ScratchDir dir_;
};

TEST_F(ExclusionStoreTest, AMissingFileReadsAsTheSeedAndIsNotCreated) {
  EXPECT_EQ(ExclusionStore::url(snapshot()), file());
  EXPECT_EQ(ExclusionStore::load(snapshot()), (ExclusionList{{"lite"}, {}}));
  // Loading must not write the seed to disk: a non-zero result from access means the file still
  // does not exist.
  EXPECT_NE(::access(file().c_str(), F_OK), 0);
}

TEST_F(ExclusionStoreTest, SavedListsReadBackAndTheFileKeepsSortedKeys) {
  // Blanks and the trailing slash are there on purpose: saving keeps them, and cleaning happens on
  // use, in wordSet for words and in the index for pinned paths.
  const ExclusionList list{{"  Lite\n", "big game"}, {"/Users/alice/Keep/"}};
  ExclusionStore::save(list, snapshot());
  EXPECT_EQ(ExclusionStore::load(snapshot()), list) << "words are stored as typed";
  std::ifstream in(file());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_LT(text.find("nameWords"), text.find("pinnedPaths"));
  EXPECT_THROW(ExclusionStore::save(list, dir_ / "missing/snapshot.sqlite"), std::system_error);
}

TEST_F(ExclusionStoreTest, BadFilesAreReportedWithTheirPath) {
  // An empty file is corrupt, unlike a missing one, which gives the seed. Both keys must be
  // present, and a bare string or a number inside the array is refused instead of converted.
  const struct {
    const char* content;
    ExclusionStoreError::Kind kind;
  } cases[] = {
      {"", ExclusionStoreError::Kind::corrupt},
      {"{\"nameWords\": []}", ExclusionStoreError::Kind::corrupt},
      {"{\"nameWords\": [1], \"pinnedPaths\": []}", ExclusionStoreError::Kind::corrupt},
      {"{\"nameWords\": \"lite\", \"pinnedPaths\": []}", ExclusionStoreError::Kind::corrupt},
  };
  for (const auto& c : cases) {
    writeRaw(c.content);
    try {
      ExclusionStore::load(snapshot());
      ADD_FAILURE() << "loaded: " << c.content;
    } catch (const ExclusionStoreError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.content;
      // Searching backwards from position 0 can succeed only at the very start, so this checks
      // that the message begins with the file's path.
      EXPECT_EQ(e.text().rfind(file() + ": ", 0), 0u) << e.text();
    }
  }
}

TEST_F(ExclusionStoreTest, AFolderInThePlaceOfTheFileIsUnreadable) {
  testing::makeDirs(file());
  try {
    ExclusionStore::load(snapshot());
    ADD_FAILURE() << "a folder loaded";
  } catch (const ExclusionStoreError& e) {
    EXPECT_EQ(e, ExclusionStoreError::unreadable(file() + ": Is a directory"));
  }
}

// A snapshot with a few names worth excluding.
class ExclusionIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "lite" is a whole token in two folders and one file, but just part of a token in sqlite.db.
    // Keep and Keeper differ only by a suffix, which exposes plain prefix comparison.
    testing::ScanTreeBuilder tree("/");
    tree.file("/Users/a/Foo Lite.app/Contents", "bin", 10);
    tree.file("/Users/a/Library/Caches/lite-cache", "blob", 10);
    tree.file("/Users/a/Documents", "notes lite.txt", 10);
    tree.file("/Users/a/Documents", "sqlite.db", 10);
    tree.file("/Users/a/Documents", "Caf\xC3\xA9 menu.pdf", 10);
    tree.file("/Users/a/Keeper", "x", 10);
    tree.file("/Users/a/Keep/deep", "y", 10);
    store_.emplace(dir_ / "snapshot.sqlite", false);
    store_->write(tree.finish(), "/", 1000);
  }

  ExclusionIndex index(std::vector<std::string> words, std::vector<std::string> pinned = {}) {
    return ExclusionIndex(ExclusionList{std::move(words), std::move(pinned)}, *store_);
  }

  ScratchDir dir_;
  std::optional<SnapshotStore> store_;
};

TEST_F(ExclusionIndexTest, ListsTheSnapshotsMatchingNamesByWholeTokens) {
  const ExclusionIndex lite = index({"lite"});
  EXPECT_EQ(lite.excludedFilePaths, std::vector<std::string>{"/Users/a/Documents/notes lite.txt"});
  // The order of wordDirs is not part of the contract, so a copy is sorted before comparing.
  std::vector<std::string> dirs = lite.wordDirs;
  std::sort(dirs.begin(), dirs.end());
  EXPECT_EQ(dirs, (std::vector<std::string>{"/Users/a/Foo Lite.app", "/Users/a/Library/Caches/lite-cache"}));
  EXPECT_TRUE(lite.excludes("/Users/a/Foo Lite.app/Contents/bin"));
  EXPECT_FALSE(lite.excludes("/Users/a/Documents/sqlite.db"));

  // A word whose longest token is not ASCII fetches every name, and the
  // token rule still decides exactly.
  const ExclusionIndex cafe = index({"CAF\xC3\x89"});
  EXPECT_EQ(cafe.excludedFilePaths, std::vector<std::string>{"/Users/a/Documents/Caf\xC3\xA9 menu.pdf"});
  EXPECT_TRUE(cafe.wordDirs.empty());
}

TEST_F(ExclusionIndexTest, SubtreesKnowWhatExcludedThingLiesInside) {
  const ExclusionIndex idx = index({"lite"}, {"/Users/a/Keep/"});
  EXPECT_EQ(idx.pinned, std::vector<std::string>{"/Users/a/Keep"});
  EXPECT_TRUE(idx.excludes("/Users/a/Keep/deep/y"));
  EXPECT_FALSE(idx.excludes("/Users/a/Keeper/x"));
  // Documents qualifies through a matching file, Library through a folder two levels down, and
  // their ancestors through both of these and the pinned Keep.
  for (const char* dir : {"/", "/Users", "/Users/a", "/Users/a/Library", "/Users/a/Documents"}) {
    EXPECT_TRUE(idx.subtreeContainsExcluded(dir)) << dir;
  }
  for (const char* dir : {"/Users/a/Keeper", "/Users/a/Keep", "/Users/a/Library/Caches/lite-cache"}) {
    EXPECT_FALSE(idx.subtreeContainsExcluded(dir)) << dir << ": only what lies strictly inside counts";
  }
  // Listed file paths alone do not make an index count as filled: without words or pins it reports
  // itself empty and denies that /Users holds anything excluded, although /Users/a/x is listed.
  ExclusionIndex filledButEmpty;
  filledButEmpty.excludedFilePaths = {"/Users/a/x"};
  EXPECT_TRUE(filledButEmpty.isEmpty());
  EXPECT_FALSE(filledButEmpty.subtreeContainsExcluded("/Users"));
  EXPECT_TRUE(ExclusionIndex::empty().isEmpty());
}

}  // namespace
}  // namespace tw
