/*
 * Checks the JSON document that keeps a cleanup plan on disk, from plan to document, through a
 * file and back to a new plan. A sample plan feeds the document, and its written keys are compared
 * in file order. Loading must give an equal document, and the plan rebuilt from it gets new group
 * ids and sizes summed from its items. Further tests hand edited text to the reader to separate
 * what it tolerates from what it reports as corrupt. The rest cover failed saves, private file
 * modes and the folder the results go to.
 */
#include "TarnwickCore/Cleanup/CleanupResults.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "Support/Scratch.hpp"
#include "Support/ScopedEnvironment.hpp"

namespace tw {
namespace {

using testing::ScratchDir;
using Keys = std::vector<std::string>;

// A file that cannot be opened reads as empty text, which then fails in the caller's JSON parse.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the next line reads it.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// The keys of an object in the order the file spells them.
Keys keysOf(const nlohmann::ordered_json& object) {
  // ordered_json keeps the order met while parsing. The plain json type sorts its keys and would
  // make any file look sorted.
  Keys keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Two groups that cover every optional field, one without a resolution,
// and a refused proposal.
struct SamplePlan {
  SamplePlan() {
    // The estimate 999 does not match the items below, which add up to 100 + 23 = 123, so a test
    // can tell which of the two was used.
    CleanupGroup full("Xcode caches", "Rebuilt on demand.", {GroupSelector{"/Users/ann/Library/Caches", true}}, 999,
                      SafetyTier::regenerable, true, GroupSource::llm,
                      {AppUsageEvidence("/Applications/Xcode.app", "Xcode", 1'000, std::nullopt, 500,
                                        UsageFloorKind::migration)},
                      DedupeDirective{"/Users/ann/keep.bin", true});
    // Resolutions are keyed by the group's id, which has to be read before full is moved into the
    // plan.
    plan.resolutions[full.id()] = Resolution{{ResolvedItem{"/Users/ann/a", 100, true, 1'700'000'000},
                                              ResolvedItem{"/Users/ann/b", 23, false, std::nullopt}},
                                             2, 3};
    plan.groups.push_back(std::move(full));
    // No resolution is stored for this group, so the document has to cope with an id that has
    // none.
    plan.groups.emplace_back("Old logs", "", std::vector<GroupSelector>{}, 4'096, SafetyTier::safe, false,
                             GroupSource::rule);
    plan.rejected.push_back({"System files", "outside the scan root"});
    // The usage and the inventory tokens have no place in the document, so a plan rebuilt from it
    // comes back without them.
    plan.usage = ClaudeUsage{10, 20};
    plan.inventoryTokens = 77;
    // The plan's own count of 5 differs from the 3 in the group's resolution, so mixing them up
    // would show.
    plan.excludedByUserRules = 5;
  }
  CleanupPlan plan;
};

TEST(CleanupResults, DocumentCarriesEachGroupWithItsResolution) {
  const SamplePlan sample;
  // The third argument is the time of the scan, which may be absent, and the fourth the time of
  // the analysis.
  const CleanupResults doc(sample.plan, "/Users/ann", 1'600'000'000, 1'700'000'100);
  EXPECT_EQ(doc.version, 1);
  EXPECT_EQ(doc.scanRoot, "/Users/ann");
  EXPECT_EQ(doc.scanTime, 1'600'000'000);
  EXPECT_EQ(doc.analyzedAt, 1'700'000'100);
  EXPECT_EQ(doc.excludedByUserRules, 5);
  ASSERT_EQ(doc.groups.size(), 2u);

  const CleanupResults::Group& full = doc.groups[0];
  EXPECT_EQ(full.label, "Xcode caches");
  // Tier and source are held as raw strings, not as enum values, so text that no enum value stands
  // for can survive a load.
  EXPECT_EQ(full.safetyTier, "regenerable");
  EXPECT_EQ(full.source, "llm");
  EXPECT_TRUE(full.needsDetail);
  // Both counts come from the group's resolution, not from the group itself.
  EXPECT_EQ(full.blockedByPathGuard, 2);
  EXPECT_EQ(full.excludedByUserRules, 3);
  EXPECT_EQ(full.items, (std::vector<CleanupResults::Item>{{"/Users/ann/a", 100, true, 1'700'000'000},
                                                           {"/Users/ann/b", 23, false, std::nullopt}}));
  EXPECT_EQ(full.appEvidence, sample.plan.groups[0].appEvidence);
  EXPECT_EQ(full.dedupe, (DedupeDirective{"/Users/ann/keep.bin", true}));

  const CleanupResults::Group& bare = doc.groups[1];
  EXPECT_EQ(bare.safetyTier, "safe");
  EXPECT_EQ(bare.source, "rule");
  EXPECT_TRUE(bare.items.empty()) << "no resolution, no items";
  // Without a resolution both counts fall back to 0.
  EXPECT_EQ(bare.blockedByPathGuard, 0);
  EXPECT_EQ(bare.excludedByUserRules, 0);
  EXPECT_FALSE(bare.appEvidence) << "an empty evidence list is left out, not written empty";
  EXPECT_FALSE(bare.dedupe);

  EXPECT_EQ(doc.rejected, (std::vector<CleanupResults::RejectedGroup>{{"System files", "outside the scan root"}}));
}

TEST(CleanupResults, WrittenKeysAreSortedAndAbsentOptionalsLeftOut) {
  ScratchDir dir;
  const std::string path = dir / "results.json";
  CleanupResultsFile::save(CleanupResults(SamplePlan().plan, "/Users/ann", 1'600'000'000, 1'700'000'100), path);
  const auto written = nlohmann::ordered_json::parse(readText(path));

  EXPECT_EQ(keysOf(written), (Keys{"analyzedAt", "excludedByUserRules", "groups", "rejected", "scanRoot", "scanTime",
                                   "version"}));
  const auto& full = written["groups"][0];
  EXPECT_EQ(keysOf(full), (Keys{"appEvidence", "blockedByPathGuard", "dedupe", "excludedByUserRules", "items", "label",
                                "needsDetail", "rationale", "safetyTier", "source"}));
  // The evidence was built from six values, one of them absent, and so has five keys.
  EXPECT_EQ(keysOf(full["appEvidence"][0]), (Keys{"appName", "appPath", "floorKind", "floorSec", "lastUsedSec"}));
  EXPECT_EQ(keysOf(full["dedupe"]), (Keys{"keeperPath", "reclone"}));
  EXPECT_EQ(keysOf(full["items"][0]), (Keys{"bytes", "isDir", "mtimeSec", "path"}));
  // The second item has no modification time, so its key is missing and not written as null.
  EXPECT_EQ(keysOf(full["items"][1]), (Keys{"bytes", "isDir", "path"}));
  // These eight keys are always written for a group; appEvidence and dedupe are the two that may
  // be missing.
  EXPECT_EQ(keysOf(written["groups"][1]), (Keys{"blockedByPathGuard", "excludedByUserRules", "items", "label",
                                                "needsDetail", "rationale", "safetyTier", "source"}));
  EXPECT_EQ(keysOf(written["rejected"][0]), (Keys{"label", "reason"}));
  EXPECT_EQ(full["safetyTier"], "regenerable");
  EXPECT_EQ(written["version"], 1);

  // An empty plan without a scan time still spells out the lists and the count.
  CleanupResultsFile::save(CleanupResults(CleanupPlan{}, "/", std::nullopt, 7), path);
  // Of the top-level keys only scanTime is missing. Plain json will do for this comparison, since
  // the order of the keys plays no part in it.
  EXPECT_EQ(nlohmann::json::parse(readText(path)),
            (nlohmann::json{{"analyzedAt", 7}, {"excludedByUserRules", 0}, {"groups", nlohmann::json::array()},
                            {"rejected", nlohmann::json::array()}, {"scanRoot", "/"}, {"version", 1}}));
}

TEST(CleanupResults, SavedDocumentsLoadEqual) {
  ScratchDir dir;
  const std::string path = dir / "results.json";
  // The first document carries optional fields and the second has none, so both forms make the
  // trip through the file.
  for (const CleanupResults& doc : {CleanupResults(SamplePlan().plan, "/Users/ann", 1'600'000'000, 1'700'000'100),
                                    CleanupResults(CleanupPlan{}, "/", std::nullopt, 0)}) {
    CleanupResultsFile::save(doc, path);
    EXPECT_EQ(CleanupResultsFile::load(path), doc);
  }
  // Saving again replaces the file whole.
  const CleanupResults small(CleanupPlan{}, "/x", std::nullopt, 1);
  CleanupResultsFile::save(small, path);
  EXPECT_EQ(CleanupResultsFile::load(path), small);
}

TEST(CleanupResults, RebuiltPlanHasFreshGroupsSizedByTheirItems) {
  const SamplePlan sample;
  // The document is used straight from memory, so this test covers the rebuild alone and not the
  // reader.
  const CleanupResults doc(sample.plan, "/Users/ann", std::nullopt, 0);
  const CleanupPlan first = doc.cleanupPlan();
  const CleanupPlan second = doc.cleanupPlan();

  ASSERT_EQ(first.groups.size(), 2u);
  EXPECT_NE(first.groups[0].id(), sample.plan.groups[0].id());
  EXPECT_NE(first.groups[0].id(), second.groups[0].id()) << "every rebuild draws new ids";
  // Selectors are not part of the document; a rebuilt group has only its resolved items to go by.
  EXPECT_TRUE(first.groups[0].selectors.empty());
  EXPECT_EQ(first.groups[0].estBytes, 123) << "the sum of the items, not the size the group was written with";
  EXPECT_EQ(first.groups[1].estBytes, 0);
  EXPECT_EQ(first.groups[0].safetyTier, SafetyTier::regenerable);
  EXPECT_EQ(first.groups[0].source, GroupSource::llm);
  EXPECT_EQ(first.groups[1].source, GroupSource::rule);
  EXPECT_TRUE(first.groups[0].needsDetail);
  EXPECT_EQ(first.groups[0].appEvidence, sample.plan.groups[0].appEvidence);
  EXPECT_EQ(first.groups[0].dedupe, sample.plan.groups[0].dedupe);
  EXPECT_TRUE(first.groups[1].appEvidence.empty());

  // Both rebuilt groups have a resolution, even the one that had none before. Its resolution is
  // empty, so a lookup by id still finds something.
  ASSERT_EQ(first.resolutions.size(), 2u);
  const Resolution& resolution = first.resolutions.at(first.groups[0].id());
  EXPECT_EQ(resolution.items, sample.plan.resolutions.at(sample.plan.groups[0].id()).items);
  EXPECT_EQ(resolution.blockedByPathGuard, 2);
  EXPECT_EQ(resolution.excludedByUserRules, 3);
  EXPECT_TRUE(first.resolutions.at(first.groups[1].id()).items.empty());

  EXPECT_EQ(first.rejected, sample.plan.rejected);
  EXPECT_EQ(first.excludedByUserRules, 5);
  EXPECT_FALSE(first.usage);
  EXPECT_EQ(first.inventoryTokens, 0);
  EXPECT_TRUE(first.suppressed.empty());

  // Sizes from an edited file cannot overflow the sum.
  CleanupResults huge;
  // Adding INT64_MAX twice would overflow a signed sum; the estimate has to stop at INT64_MAX
  // instead.
  huge.groups.push_back({"big", "", "safe", "rule", false, 0, 0,
                         {{"/a", INT64_MAX, false, std::nullopt}, {"/b", INT64_MAX, false, std::nullopt}},
                         std::nullopt, std::nullopt});
  EXPECT_EQ(huge.cleanupPlan().groups[0].estBytes, INT64_MAX);
}

TEST(CleanupResults, UnknownTiersRebuildAsCheckFirstAndSourcesAsLlm) {
  // Anything but an exact raw string becomes check-first, so a misspelt "Safe" in an edited file
  // does not pass as safe.
  const struct {
    const char* tier;
    SafetyTier expected;
  } tiers[] = {
      {"safe", SafetyTier::safe},           {"regenerable", SafetyTier::regenerable},
      {"check-first", SafetyTier::checkFirst}, {"Safe", SafetyTier::checkFirst},
      {"check_first", SafetyTier::checkFirst}, {" regenerable", SafetyTier::checkFirst},
      {"forever", SafetyTier::checkFirst},    {"", SafetyTier::checkFirst},
  };
  // A source other than the exact text "rule" ends up as llm.
  const struct {
    const char* source;
    GroupSource expected;
  } sources[] = {{"rule", GroupSource::rule}, {"llm", GroupSource::llm}, {"Rule", GroupSource::llm},
                 {"human", GroupSource::llm}};

  ScratchDir dir;
  const std::string path = dir / "results.json";
  // The fields are tried in every combination, 8 tiers by 4 sources, since neither may influence
  // how the other is read.
  for (const auto& t : tiers) {
    for (const auto& s : sources) {
      writeText(path, nlohmann::json{{"version", 1}, {"scanRoot", "/"}, {"analyzedAt", 0}, {"excludedByUserRules", 0},
                                     {"rejected", nlohmann::json::array()},
                                     {"groups",
                                      {{{"label", "g"}, {"rationale", ""}, {"safetyTier", t.tier},
                                        {"source", s.source}, {"needsDetail", false}, {"blockedByPathGuard", 0},
                                        {"excludedByUserRules", 0}, {"items", nlohmann::json::array()}}}}}
                                          .dump());
      const CleanupResults doc = CleanupResultsFile::load(path);
      EXPECT_EQ(doc.groups.at(0).safetyTier, t.tier) << "the document keeps the text as read";
      // The fallback is applied here, while the plan is rebuilt, and not while the file is loaded.
      const CleanupGroup group = doc.cleanupPlan().groups.at(0);
      EXPECT_EQ(group.safetyTier, t.expected) << t.tier;
      EXPECT_EQ(group.source, s.expected) << s.source;
    }
  }
}

TEST(CleanupResults, ReaderTakesLaterVersionsNullsUnknownKeysAndAnyOrder) {
  ScratchDir dir;
  const std::string path = dir / "results.json";
  // A higher version is no reason to refuse the file, unknown keys are passed over, and null
  // counts as absent for scanTime, appEvidence, dedupe and mtimeSec. The keys also stand in
  // another order than the one the writer uses.
  writeText(path, R"({
    "version": 2, "futureField": {"nested": [1, 2]}, "scanTime": null,
    "rejected": [{"reason": "r", "label": "l", "score": 3}],
    "groups": [{
      "source": "rule", "label": "g", "rationale": "why", "safetyTier": "safe", "needsDetail": true,
      "blockedByPathGuard": 1, "excludedByUserRules": 2, "appEvidence": null, "dedupe": null, "extra": true,
      "items": [{"path": "/a", "bytes": 5, "isDir": false, "mtimeSec": null},
                {"path": "/b", "bytes": 6, "isDir": true, "mtimeSec": 9}]}],
    "scanRoot": "/", "analyzedAt": 4, "excludedByUserRules": 3})");
  // scanTime keeps its default, which has to equal what a null in the file loads as.
  CleanupResults expected;
  expected.version = 2;
  expected.scanRoot = "/";
  expected.analyzedAt = 4;
  expected.excludedByUserRules = 3;
  // Filled by position, not in the order of the file: label, rationale, tier, source, flag, the
  // two counts, items, evidence and dedupe.
  expected.groups.push_back({"g", "why", "safe", "rule", true, 1, 2,
                             {{"/a", 5, false, std::nullopt}, {"/b", 6, true, 9}}, std::nullopt, std::nullopt});
  expected.rejected.push_back({"l", "r"});
  EXPECT_EQ(CleanupResultsFile::load(path), expected);
}

TEST(CleanupResults, MissingAndCorruptFilesAreToldApart) {
  ScratchDir dir;
  const std::string path = dir / "results.json";

  // Catches CleanupResultsError alone, so another exception type escaping from load fails the
  // test.
  const auto loadError = [](const std::string& at) -> std::optional<CleanupResultsError> {
    try {
      CleanupResultsFile::load(at);
    } catch (const CleanupResultsError& e) {
      return e;
    }
    return std::nullopt;
  };

  // An unreadable file carries the system's message for the error, while corrupt is kept for text
  // that was read but does not form a valid document.
  EXPECT_EQ(loadError(path), CleanupResultsError::unreadable("No such file or directory"));
  testing::makeDirs(dir / "folder.json");
  EXPECT_EQ(loadError(dir / "folder.json"), CleanupResultsError::unreadable("Is a directory"));

  const std::string valid = R"({"version": 1, "scanRoot": "/", "analyzedAt": 0, "excludedByUserRules": 0,
    "rejected": [], "groups": [{"label": "g", "rationale": "", "safetyTier": "safe", "source": "rule",
    "needsDetail": false, "blockedByPathGuard": 0, "excludedByUserRules": 0,
    "items": [{"path": "/a", "bytes": 1, "isDir": false}],
    "appEvidence": [{"appPath": "/A.app", "appName": "A", "floorKind": "migration"}]}]})";
  // Replaces the first match. The searched text has to occur in valid, because a failed find gives
  // npos, for which replace throws std::out_of_range.
  const auto edited = [&valid](const std::string& from, const std::string& to) {
    std::string text = valid;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Covers text that is not JSON, a wrong top level, a file cut short, missing keys and wrong
  // types. 9223372036854775808 is one more than INT64_MAX and must be refused, not wrapped, just
  // as 1.5 must not be cut to 1. An unknown floorKind is refused too, unlike an unknown tier or
  // source, which the reader keeps as text.
  const std::string corrupt[] = {
      "",
      "not json",
      "[]",
      valid.substr(0, valid.size() - 3),
      edited(R"("groups": [)", R"("teams": [)"),
      edited(R"("rejected": [])", R"("rejected": {})"),
      edited(R"("rejected": [])", R"("rejected": [{"label": "x"}])"),
      edited(R"("scanRoot": "/")", R"("scanRoot": null)"),
      edited(R"("bytes": 1)", R"("bytes": "1")"),
      edited(R"("bytes": 1)", R"("bytes": 1.5)"),
      edited(R"("bytes": 1)", R"("bytes": 9223372036854775808)"),
      edited(R"("label": "g")", R"("label": 7)"),
      edited(R"("needsDetail": false)", R"("needsDetail": 0)"),
      edited(R"("items": [)", R"("items": [7, )"),
      edited(R"("floorKind": "migration")", R"("floorKind": "Migration")"),
      edited(R"("appName": "A", )", ""),
  };
  // The unedited text has to load first; otherwise the failures below would say nothing about the
  // edits.
  writeText(path, valid);
  ASSERT_EQ(CleanupResultsFile::load(path).groups.at(0).appEvidence->size(), 1u);
  for (const std::string& text : corrupt) {
    writeText(path, text);
    const std::optional<CleanupResultsError> error = loadError(path);
    // Fatal on purpose of the lines that follow, which read the error and need it to be there.
    ASSERT_TRUE(error) << text;
    EXPECT_EQ(error->kind(), CleanupResultsError::Kind::corrupt) << text;
    EXPECT_FALSE(error->text().empty());
    EXPECT_EQ(error->text().find(path), std::string::npos) << "no path is added: " << error->text();
  }
}

TEST(CleanupResults, FailedSavesLeaveTheOldFile) {
  ScratchDir dir;
  const std::string path = dir / "results.json";
  const CleanupResults old(CleanupPlan{}, "/old", std::nullopt, 1);
  CleanupResultsFile::save(old, path);

  // Written with try and catch because the error code is checked too, which EXPECT_THROW does not
  // allow.
  try {
    CleanupResultsFile::save(old, dir / "missing/results.json");
    ADD_FAILURE() << "saved into a folder that does not exist";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
  }

  // Text that is not UTF-8 cannot be written as JSON; the save refuses
  // before touching the file.
  CleanupResults bad = old;
  // The byte 0xFF never occurs in valid UTF-8, so the JSON library throws when it turns the
  // document into text.
  bad.scanRoot = "/bad\xFF";
  EXPECT_THROW(CleanupResultsFile::save(bad, path), nlohmann::json::exception);
  EXPECT_EQ(CleanupResultsFile::load(path), old);

  // results.json itself stays writable; only adding, removing or renaming entries in its folder is
  // forbidden. The save has to fail all the same, so it cannot be one that overwrites the file in
  // place.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  // Mode bits do not bind a process that may override file permissions, as root usually can, so
  // the save has to run without that ability.
  testing::runWithoutDacOverride([&] {
    EXPECT_THROW(CleanupResultsFile::save(CleanupResults(CleanupPlan{}, "/new", std::nullopt, 2), path),
                 std::system_error);
  });
  // Write permission is given back so that the folder's entries can be removed again after the
  // test.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  EXPECT_EQ(CleanupResultsFile::load(path), old);
}

TEST(CleanupResultsFile, NamesAndSearchLocations) {
  EXPECT_EQ(CleanupResultsFile::defaultFileName, "Quillmoor Cleanup Results.json");
  EXPECT_EQ(CleanupResultsFile::duplicatesFileName, "Quillmoor Duplicates.json");
  const std::vector<std::string> expected{"/Users/ann/Public/Quillmoor Cleanup Results.json",
                                          "/Users/ann/Public/Drop Box/Quillmoor Cleanup Results.json"};
  // The vectors are compared in order, so Public itself has to come before its Drop Box.
  EXPECT_EQ(CleanupResultsFile::searchURLs("/Users/ann"), expected);
  // A slash at the end of the home changes nothing, and the root gives /Public, not //Public.
  EXPECT_EQ(CleanupResultsFile::searchURLs("/Users/ann/"), expected);
  EXPECT_EQ(CleanupResultsFile::searchURLs("/").at(0), "/Public/Quillmoor Cleanup Results.json");
}

// A results file lists the user's paths, and its folder is the one file
// sharing publishes: the file is its owner's alone, and so is a folder made
// for it; a folder already there keeps its mode.
TEST(CleanupResultsFile, ResultsFilesAndTheFoldersMadeForThemArePrivate) {
  ScratchDir dir;
  const CleanupResults results(SamplePlan().plan, "/Users/ann", std::nullopt, 1);
  // The mask drops the file type and keeps the permission, set-id and sticky bits. If stat fails,
  // st stays zeroed and the expectation names the path.
  auto modeOf = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };

  const std::string replaced = dir / "old.json";
  writeText(replaced, "{}");
  ASSERT_EQ(::chmod(replaced.c_str(), 0644), 0);
  CleanupResultsFile::save(results, replaced);
  EXPECT_EQ(modeOf(replaced), 0600u) << "an old readable file is replaced by a private one";

  // Neither home nor Public exists yet, so both have to be made. The slash at the end of the
  // folder must not be doubled in the returned path.
  const std::string made = CleanupResultsFile::saveInFolder(results, dir / "home/Public/", "r.json");
  EXPECT_EQ(made, dir / "home/Public/r.json");
  EXPECT_EQ(CleanupResultsFile::load(made), results);
  EXPECT_EQ(modeOf(made), 0600u);
  EXPECT_EQ(modeOf(dir / "home/Public"), 0700u);
  EXPECT_EQ(modeOf(dir / "home"), 0700u) << "a missing folder above it too";

  testing::makeDirs(dir / "shared");
  // Set explicitly, so the starting mode does not depend on the umask of the test run.
  ASSERT_EQ(::chmod((dir / "shared").c_str(), 0755), 0);
  EXPECT_EQ(modeOf(CleanupResultsFile::saveInFolder(results, dir / "shared", "r.json")), 0600u);
  EXPECT_EQ(modeOf(dir / "shared"), 0755u) << "a folder already there is the user's to set";

  writeText(dir / "plain", "x");
  try {
    CleanupResultsFile::saveInFolder(results, dir / "plain/Public", "r.json");
    ADD_FAILURE() << "saved below a file";
  } catch (const std::system_error& e) {
    // Two error codes are equal only if their categories match as well, so this fixes the generic
    // category along with ENOTDIR.
    EXPECT_EQ(e.code(), std::error_code(ENOTDIR, std::generic_category()));
    EXPECT_NE(std::string(e.what()).find("cannot create the folder " + (dir / "plain/Public")), std::string::npos)
        << e.what();
  }
}

TEST(CleanupResultsFile, TheFolderIsTheDesktopsPublicShareElseThePublicFolderOfTheHome) {
  ScratchDir dir;
  const std::string home = dir / "home";
  // The folder exists but holds no user-dirs.dirs yet, so the first check below takes the fallback
  // in the home.
  testing::makeDirs(dir / "config");
  // Both variables point into the scratch folder, so the desktop settings of whoever runs the test
  // do not reach it.
  const testing::ScopedEnvironment env({{"HOME", home}, {"XDG_CONFIG_HOME", dir / "config"}});
  EXPECT_EQ(CleanupResultsFile::defaultFolder(), home + "/Public");
  writeText(dir / "config/user-dirs.dirs", "XDG_PUBLICSHARE_DIR=\"$HOME/Shared Files\"\n");
  // $HOME in the setting is expanded, the quotes are dropped and the space stays. The same call
  // gave another answer just before, so the setting must be read anew and not kept from the first
  // call.
  EXPECT_EQ(CleanupResultsFile::defaultFolder(), home + "/Shared Files");
}

}  // namespace
}  // namespace tw
