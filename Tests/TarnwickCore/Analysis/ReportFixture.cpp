/*
 * Builds the small home folder that the report tests read. writeHomeSnapshot() fills a tree and
 * stores it in a snapshot file; SetUp() then opens that file again and sets a GroupProposalService
 * over it, with homeExclusions() behind a counting loader. fixedMetadata() gives fixed answers
 * about apps, so results do not depend on the machine.
 */
#include "ReportFixture.hpp"

#include "Support/ScanTreeBuilder.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw::testing {

void writeHomeSnapshot(const std::string& path) {
  constexpr int64_t kMiB = 1'048'576;
  ScanTreeBuilder tree("/Users/a");
  // The sizes add up to kFixtureTotal: 154 MiB make 161,480,704 bytes and the files given in plain
  // bytes 46,107,500, together 207,588,204. A changed size must be carried over there.
  tree.file("/Users/a/Archive", "big.iso", 60 * kMiB, kNow - 1095 * kDay);
  tree.file("/Users/a/Archive", "young.iso", 61 * kMiB, kNow - 1094 * kDay);
  tree.file("/Users/a/Archive", "dup.bin", 11 * kMiB, kNow - 400 * kDay);
  tree.file("/Users/a/Documents", "dup.bin", 11 * kMiB, kNow - 10 * kDay);
  tree.file("/Users/a/Pinned", "dup.bin", 11 * kMiB, kNow - 10 * kDay);
  tree.file("/Users/a/Documents", "report.pdf", 5'000'000, kNow - 100 * kDay);
  tree.file("/Users/a/Documents", "tiny.txt", 1'000, kNow);
  tree.file("/Users/a/Documents", "other.bin", 100'000, kNow - 10 * kDay);
  tree.file("/Users/a/Library/Caches/Foo", "cache.db", 8'000'000, kNow - kDay);
  tree.file("/Users/a/Library/Caches", "stray.log", 3'000, kNow - 2 * kDay);
  tree.file("/Users/a/Library/Application Support/Foo", "store.db", 3'000'000, kNow - 2 * kDay);
  tree.file("/Users/a/Library/Application Support", "prefs.plist", 2'000, kNow - 2 * kDay);
  tree.file("/Users/a/Applications/Foo.app/Contents", "Foo", 20'000'000, kNow - 30 * kDay);
  tree.file("/Users/a/Applications/Foo.app", "Icon", 1'000, kNow - 30 * kDay);
  tree.file("/Users/a/Applications", "notes.txt", 500, kNow - 30 * kDay);
  tree.file("/Users/a/Secret Stuff", "s.bin", 9'000'000, kNow - 5 * kDay);
  tree.file("/Users/a/.Trash", "old.zip", 1'000'000, kNow - 5 * kDay);
  SnapshotStore writer(path, false);
  writer.write(tree.finish(), "/Users/a", kNow);
}

ExclusionList homeExclusions() { return ExclusionList{{"secret"}, {"/Users/a/Pinned"}}; }

AppMetadata fixedMetadata(const std::string& appPath) {
  AppMetadata metadata;
  if (appPath == "/Users/a/Applications/Foo.app") {
    metadata.bundleID = "com.example.foo";
    metadata.lastUsedSec = kNow - 3 * kDay;
    metadata.addedSec = kNow - 300 * kDay;
  }
  return metadata;
}

void HomeSnapshotTest::SetUp() {
  writeHomeSnapshot(path);
  // The file must exist by now, as this opens it read-only.
  store.emplace(path, true);
  // The lambda holds its own copy of the shared pointer, so the counter lives as long as the
  // loader does.
  service = std::make_shared<GroupProposalService>(*store, "/Users/a", std::nullopt, kNow, [loads = loads] {
    ++*loads;
    return homeExclusions();
  });
}

}  // namespace tw::testing
