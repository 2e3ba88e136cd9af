/*
 * Exercises a JSON-backed key-value store through its public calls and checks the result in two
 * ways: by asking the store, and by parsing the file it left on disk. Most tests work in a scratch
 * folder of their own, and several open a second store on the same path to show that what one
 * writes the other reads from the file. Between them they pin down typed reads, locking between
 * writers, recovery from unusable content, the timing of notices to observers, and batches that
 * are stored whole or not at all. The last test changes the process environment instead, and puts
 * it back at the end.
 */
#include "Platform/Preferences.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "Platform/AtomicFile.hpp"
#include "Support/Scratch.hpp"

namespace tw::platform {
namespace {

using tw::testing::ScratchDir;

// A file that can't be read gives a JSON null. Parsing runs with exceptions off, so malformed text
// gives a discarded value instead of throwing; neither passes for an object.
nlohmann::json fileContent(const std::string& path) {
  std::string text;
  if (readWholeFile(path, text) != 0) return nullptr;
  return nlohmann::json::parse(text, nullptr, false);
}

TEST(Preferences, KeepsKeysVerbatimAndReadsValuesByKind) {
  ScratchDir dir;
  const std::string path = dir / "config/Tarnwick/defaults.json";
  Preferences prefs(path);
  EXPECT_FALSE(prefs.value("anything"));

  ASSERT_TRUE(prefs.setString("tw.provider.active", "anthropic"));
  ASSERT_TRUE(prefs.setInteger("scanStats.v1:/home/x", 42));
  ASSERT_TRUE(prefs.setNumber("sandGrainSize", 1.5));
  ASSERT_TRUE(prefs.setBoolean("tw.debug.responses", true));

  // One top-level key each, slashes and all; the folder was made for it.
  const nlohmann::json stored = fileContent(path);
  ASSERT_TRUE(stored.is_object());
  EXPECT_EQ(stored.at("scanStats.v1:/home/x"), 42);
  EXPECT_EQ(stored.size(), 4u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
  // the owner, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(prefs.string("tw.provider.active"), "anthropic");
  EXPECT_EQ(prefs.integer("scanStats.v1:/home/x"), 42);
  EXPECT_EQ(prefs.number("scanStats.v1:/home/x"), 42.0) << "an integer is a number";
  EXPECT_EQ(prefs.number("sandGrainSize"), 1.5);
  EXPECT_EQ(prefs.boolean("tw.debug.responses"), true);
  // Another kind than asked for is no value.
  EXPECT_FALSE(prefs.integer("sandGrainSize"));
  EXPECT_FALSE(prefs.boolean("scanStats.v1:/home/x"));
  EXPECT_FALSE(prefs.string("scanStats.v1:/home/x"));
  // Keys match whole: the beginning of a stored key finds nothing.
  EXPECT_FALSE(prefs.integer("scanStats.v1:/home"));

  // The keys come back sorted, not in the order they were set.
  EXPECT_EQ(prefs.keys(), (std::vector<std::string>{"sandGrainSize", "scanStats.v1:/home/x", "tw.debug.responses",
                                                     "tw.provider.active"}));
  ASSERT_TRUE(prefs.remove("sandGrainSize"));
  // Setting null takes the key out, just as remove does, so it is missing from the list below.
  ASSERT_TRUE(prefs.set("tw.provider.active", nullptr));
  EXPECT_EQ(prefs.keys(), (std::vector<std::string>{"scanStats.v1:/home/x", "tw.debug.responses"}));

  // Another store over the same file (the command-line tool) sees it all.
  EXPECT_EQ(Preferences(path).integer("scanStats.v1:/home/x"), 42);
}

TEST(Preferences, TwoProcessesChangingDifferentKeysKeepBoth) {
  ScratchDir dir;
  const std::string path = dir / "defaults.json";
  // Two stores on one file are two processes as far as locking goes: only
  // the file lock serialises their read-modify-write.
  Preferences app(path);
  Preferences tool(path);
  ASSERT_TRUE(app.setInteger("warm", 1));
  // The second store reads once before the race, so the reads after it also show that it doesn't
  // cling to what it saw here.
  EXPECT_EQ(tool.integer("warm"), 1);

  constexpr int kPerWriter = 40;
  std::thread appWriter([&] {
    for (int i = 0; i < kPerWriter; ++i) app.setInteger("app." + std::to_string(i), i);
  });
  std::thread toolWriter([&] {
    for (int i = 0; i < kPerWriter; ++i) tool.setInteger("tool." + std::to_string(i), i);
  });
  appWriter.join();
  toolWriter.join();
  // 40 keys from each writer and "warm" make 81. An update lost between one store's read and its
  // write would leave fewer.
  EXPECT_EQ(fileContent(path).size(), 2u * kPerWriter + 1);
  EXPECT_EQ(app.integer("tool.39"), 39) << "a change of the other store is seen at the next read";
  EXPECT_EQ(tool.integer("app.39"), 39);
}

TEST(Preferences, CorruptFilesReadEmptyAndFailedWritesChangeNothing) {
  ScratchDir dir;
  const std::string path = dir / "defaults.json";
  // Text that parses but isn't an object, such as the array, counts as corrupt just like text that
  // doesn't parse.
  for (const char* corrupt : {"{not json", "[1, 2]", "\"text\"", ""}) {
    ASSERT_EQ(writeFileAtomically(path, corrupt), 0);
    Preferences prefs(path);
    EXPECT_TRUE(prefs.keys().empty()) << corrupt;
    ASSERT_TRUE(prefs.setInteger("k", 1)) << corrupt;
    EXPECT_EQ(fileContent(path), (nlohmann::json{{"k", 1}})) << "the next write replaces it";
  }

  Preferences prefs(path);
  EXPECT_FALSE(prefs.setString("bad", "\xff\xfe")) << "JSON carries no text that is not UTF-8";
  EXPECT_FALSE(prefs.value("bad"));

  // A plain file stands where the store needs a folder.
  tw::testing::writeFile(dir / "plain", 1);
  Preferences blocked(dir / "plain/defaults.json");
  EXPECT_FALSE(blocked.setInteger("k", 1)) << "its folder cannot be made";
  EXPECT_FALSE(blocked.integer("k"));

  Preferences memory("");
  ASSERT_TRUE(memory.setInteger("k", 7));
  EXPECT_EQ(memory.integer("k"), 7);
}

TEST(Preferences, ObserversHearChangesOnceTheyAreStored) {
  ScratchDir dir;
  Preferences prefs(dir / "defaults.json");
  std::vector<std::string> heard;
  const int token = prefs.addObserver([&](const std::string& key) {
    // Reading the store from inside the callback proves that the change is already visible by
    // then, and that an observer may call back into it. A removed key has no value and is noted as
    // "null".
    heard.push_back(key + "=" + prefs.value(key).value_or(nullptr).dump());
  });
  prefs.setInteger("scanStats.v1:/", 1);
  prefs.remove("scanStats.v1:/");
  EXPECT_FALSE(prefs.setString("bad", "\xff"));  // not stored, not heard
  prefs.removeObserver(token);
  prefs.setInteger("after", 2);
  EXPECT_EQ(heard, (std::vector<std::string>{"scanStats.v1:/=1", "scanStats.v1:/=null"}));
}

TEST(Preferences, SetAllStoresEveryValueInOneReplacementAndNoneWhenNothingChanges) {
  ScratchDir dir;
  const std::string path = dir / "config/defaults.json";
  Preferences prefs(path);
  ASSERT_TRUE(prefs.setInteger("kept", 1));
  ASSERT_TRUE(prefs.setInteger("gone", 2));
  std::vector<std::string> heard;
  prefs.addObserver([&](const std::string& key) { heard.push_back(key); });
  // An atomic write renames a new file over the old one, so a changed inode number tells a
  // replacement from a file left alone.
  const auto inodeOf = [&] {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };

  const ino_t before = inodeOf();
  ASSERT_TRUE(prefs.setAll({{"a", 1.5}, {"b", true}, {"gone", nullptr}}));
  EXPECT_EQ(fileContent(path), (nlohmann::json{{"a", 1.5}, {"b", true}, {"kept", 1}}));
  EXPECT_NE(inodeOf(), before) << "the file was replaced";
  EXPECT_EQ(heard, (std::vector<std::string>{"a", "b", "gone"}));

  // The same values again: heard, but the file is left as it is.
  const ino_t written = inodeOf();
  ASSERT_TRUE(prefs.setAll({{"a", 1.5}, {"b", true}}));
  EXPECT_EQ(inodeOf(), written);
  // Three notices from the first batch and two from this one: observers hear a batch even when
  // nothing had to be written.
  EXPECT_EQ(heard.size(), 5u);

  // One bad text stores nothing of the batch.
  EXPECT_FALSE(prefs.setAll({{"c", 3}, {"bad", "\xff"}}));
  EXPECT_FALSE(prefs.value("c"));
  EXPECT_EQ(heard.size(), 5u);
  EXPECT_EQ(Preferences(path).number("a"), 1.5) << "another store over the file sees the batch";

  // An equal value of another kind is a change: an integer in place of 2.0.
  ASSERT_TRUE(prefs.setAll({{"twice", 2.0}}));
  // The JSON library holds 2.0 and 2 equal, so comparing by value alone would skip this write and
  // leave a float, which integer() doesn't accept.
  ASSERT_TRUE(prefs.setAll({{"twice", 2}}));
  EXPECT_EQ(prefs.integer("twice"), 2);
  EXPECT_EQ(Preferences(path).integer("twice"), 2);
}

TEST(Preferences, DefaultPathFollowsAnAbsoluteConfigHome) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // The text is copied because setenv may invalidate the pointer getenv returned; later that
  // pointer only tells whether the variable was set.
  const std::string keep = saved != nullptr ? saved : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/cfg/", 1);
  // The trailing slash of the variable isn't doubled in the path.
  EXPECT_EQ(Preferences::defaultPath(), "/tmp/cfg/Tarnwick/defaults.json");
  ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
  // A relative value is passed over, and the path falls back to an absolute one under .config.
  const auto fallback = Preferences::defaultPath();
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->front(), '/');
  EXPECT_TRUE(fallback->ends_with("/.config/Tarnwick/defaults.json")) << *fallback;
  if (saved != nullptr) {
    ::setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace tw::platform
