/*
 * Checks how folder grants are normalised, matched against paths, stored and resolved. The rule
 * tests are plain tables over static functions. The fixture tests point the store's static
 * defaults at a preferences file in a scratch directory, change grants through the store, and then
 * read the raw JSON back to see what was really kept. Because those defaults are shared by the
 * whole process, each test installs its own and clears them at the end.
 */
#include "TarnwickCore/Scan/BookmarkStore.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "Support/Scratch.hpp"

namespace tw {
namespace {

using testing::ScratchDir;

class BookmarkStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefs_ = std::make_shared<platform::Preferences>(dir_ / "defaults.json");
    BookmarkStore::setDefaults(prefs_);
  }
  void TearDown() override { BookmarkStore::setDefaults(nullptr); }

  nlohmann::json stored() const {
    // An absent preference reads as an empty object, so size and emptiness checks work before the
    // first save as well.
    return prefs_->value(BookmarkStore::preferenceKey).value_or(nlohmann::json::object());
  }
  std::string folder(const std::string& relative) const {
    // The folder has to exist on disk, since save refuses a missing one.
    testing::makeDirs(dir_ / relative);
    return dir_ / relative;
  }

  // Declared before prefs_, so the preferences object is released before the scratch directory is.
  ScratchDir dir_;
  std::shared_ptr<platform::Preferences> prefs_;
};

TEST(BookmarkStoreRules, NormalizeDropsTrailingSlashesAndTheNoFollowMarker) {
  struct Case {
    const char* path;
    const char* normalized;
  };
  // The marker goes only when it is a whole first component, so a longer name or a later position
  // keeps it. When nothing is left after stripping, the result is the root, but an empty input
  // stays empty.
  const Case cases[] = {
      {"/Users/me///", "/Users/me"}, {"/", "/"},
      {"///", "/"},                  {"/.nofollow", "/"},
      {"/.nofollow/", "/"},          {"/.nofollow/Users/me", "/Users/me"},
      {"/.nofollowers", "/.nofollowers"}, {"/a/.nofollow/b", "/a/.nofollow/b"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BookmarkStore::normalize(c.path), c.normalized) << c.path;
  }
}

TEST(BookmarkStoreRules, CoversOnlyAtAPathBoundary) {
  struct Case {
    const char* root;
    const char* path;
    bool covers;
  };
  // "/Users/meg" starts with all the characters of "/Users/me", yet the next one is a letter and
  // not a slash, so a bare prefix comparison would wrongly match.
  const Case cases[] = {
      {"/", "/anything/at/all", true},
      {"/Users/me", "/Users/me", true},
      {"/Users/me", "/Users/me/Documents", true},
      {"/Users/me", "/Users/meg", false},
      {"/Users/me", "/Users", false},
      {"/Users/me/Documents", "/Users/me", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BookmarkStore::covers(c.root, c.path), c.covers) << c.root << " " << c.path;
  }
}

TEST_F(BookmarkStoreTest, PathsAreListedShortestFirstInCharacters) {
  // "ée" written decomposed is two characters in five bytes.
  prefs_->set(BookmarkStore::preferenceKey, {{"/b", nlohmann::json::object()},
                                             {"/aa", nlohmann::json::object()},
                                             {"/a", nlohmann::json::object()},
                                             {"/e\xCC\x81\xC3\xA9", nlohmann::json::object()},
                                             {"/abc", nlohmann::json::object()}});
  // With its slash the accented path is 3 characters but 6 bytes, and "/abc" is 4 of both, so
  // ordering by bytes would put the accented one last. Equal lengths fall back to text order, as
  // "/a" before "/b" shows.
  EXPECT_EQ(BookmarkStore::allPaths(),
            (std::vector<std::string>{"/a", "/b", "/aa", "/e\xCC\x81\xC3\xA9", "/abc"}));

  // A value that is not a dictionary of bookmarks reads as no grants and is
  // replaced by the next change.
  prefs_->set(BookmarkStore::preferenceKey, {{"/a", nlohmann::json::object()}, {"/b", "not a bookmark"}});
  EXPECT_TRUE(BookmarkStore::allPaths().empty());
  ASSERT_TRUE(BookmarkStore::save(folder("x")));
  // The well-formed "/a" beside the bad value is gone too: the whole dictionary was read as empty
  // before x was added.
  EXPECT_EQ(BookmarkStore::allPaths(), std::vector<std::string>{dir_ / "x"});
  prefs_->setString(BookmarkStore::preferenceKey, "garbage");
  EXPECT_TRUE(BookmarkStore::allPaths().empty());
}

TEST_F(BookmarkStoreTest, SavesOneEntryPerFolderAndRefusesWhatCannotBeBookmarked) {
  const std::string me = folder("me");
  ASSERT_TRUE(BookmarkStore::save(me + "/"));
  ASSERT_TRUE(BookmarkStore::save(me));
  EXPECT_EQ(stored().size(), 1u);
  // The path comes back in normalised form, without the slashes it was asked with.
  EXPECT_EQ(BookmarkStore::resolve(me + "//"), me);

  EXPECT_FALSE(BookmarkStore::save(dir_ / "missing"));
  EXPECT_FALSE(BookmarkStore::save("relative/folder"));
  EXPECT_EQ(stored().size(), 1u) << "a refused save changes nothing";

  BookmarkStore::forget(me + "/");
  EXPECT_TRUE(stored().empty());
  ASSERT_TRUE(BookmarkStore::save(me));
  ASSERT_TRUE(BookmarkStore::save(folder("other")));
  BookmarkStore::forgetAll();
  // Reads the preference directly, because stored() would turn a removed key into an empty object
  // and hide the difference.
  EXPECT_FALSE(prefs_->value(BookmarkStore::preferenceKey));
}

TEST_F(BookmarkStoreTest, ResolvingForgetsGoneFoldersAndRefreshesStaleOnes) {
  const auto before = stored();
  EXPECT_FALSE(BookmarkStore::resolve(dir_ / "never"));
  EXPECT_EQ(stored(), before) << "a path without an entry changes nothing";

  const std::string gone = folder("gone");
  ASSERT_TRUE(BookmarkStore::save(gone));
  // Removing the folder behind the store's back leaves the entry in place until resolve finds out.
  ASSERT_EQ(::rmdir(gone.c_str()), 0);
  EXPECT_FALSE(BookmarkStore::resolve(gone));
  EXPECT_TRUE(stored().empty()) << "a grant that no longer resolves is forgotten";

  // Another folder takes the path (made before the old one goes, so it
  // cannot have its inode): the bookmark resolves, stale, and is renewed.
  const std::string moved = folder("moved");
  ASSERT_TRUE(BookmarkStore::save(moved));
  // A copy of the entry from before the swap, to compare its inode with the renewed one.
  const auto old = stored().at(moved);
  const std::string replacement = folder("replacement");
  ASSERT_EQ(::rmdir(moved.c_str()), 0);
  ASSERT_EQ(std::rename(replacement.c_str(), moved.c_str()), 0);
  EXPECT_EQ(BookmarkStore::resolve(moved), moved);
  const auto fresh = stored().at(moved);
  EXPECT_NE(fresh.at("inode"), old.at("inode"));
  EXPECT_EQ(BookmarkStore::resolve(moved), moved);
  // A second resolve leaves the entry as it was: once renewed, the bookmark is no longer stale.
  EXPECT_EQ(stored().at(moved), fresh);

  // Data that is no bookmark does not resolve either.
  prefs_->set(BookmarkStore::preferenceKey, {{moved, {{"path", 7}}}});
  EXPECT_FALSE(BookmarkStore::resolve(moved));
  EXPECT_TRUE(stored().empty());
}

TEST_F(BookmarkStoreTest, TheBroadestResolvableGrantCoversAPath) {
  const std::string me = folder("me");
  const std::string documents = folder("me/Documents");
  ASSERT_TRUE(BookmarkStore::save(documents));
  ASSERT_TRUE(BookmarkStore::save(me));
  // Neither the "x" below documents nor the trailing slash matters: the path need not exist to be
  // covered.
  EXPECT_EQ(BookmarkStore::grantCovering(documents + "/x/"), me) << "the broader grant is tried first";
  EXPECT_EQ(BookmarkStore::grantCovering(me), me);
  EXPECT_FALSE(BookmarkStore::grantCovering(dir_ / "meg"));

  // A broader grant that no longer resolves is forgotten on the way.
  nlohmann::json grants = stored();
  // The key "/" covers every absolute path and is the shortest, so it is tried first, while its
  // record points at a folder that was never made.
  grants["/"] = {{"path", dir_ / "vanished"}, {"device", 1}, {"inode", 1}};
  prefs_->set(BookmarkStore::preferenceKey, grants);
  EXPECT_EQ(BookmarkStore::allPaths().front(), "/");
  // The search goes on to the next grant after the failed one instead of giving up.
  EXPECT_EQ(BookmarkStore::grantCovering(documents), me);
  EXPECT_FALSE(stored().contains("/"));
}

}  // namespace
}  // namespace tw
