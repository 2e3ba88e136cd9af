/*
 * Tests the duplicate search end to end on real files. A test writes files through Tree, scans
 * them into an SQLite snapshot, often changes the disk, then runs DuplicateFinder::find on that
 * snapshot and compares clusters, counters and progress reports with exact expected values.
 * Because the snapshot is written once per scan, a change made after scan() reaches the search as
 * a difference between what was recorded and what the disk now holds. Reports collects progress
 * from the search's threads and also gives tests a hook for changing files or cancelling midway.
 * Expected byte counts rest on a two-stage read: the first block of each candidate, then whole
 * files where first blocks agree.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/BulkAttributes.hpp"
#include "Platform/CloneExtents.hpp"
#include "Support/Scratch.hpp"
#include "Support/SnapshotSql.hpp"
#include "TarnwickCore/Duplicates/DuplicateCancelFlag.hpp"
#include "TarnwickCore/Duplicates/DuplicateFinder.hpp"
#include "TarnwickCore/Scan/ScanEngine.hpp"

namespace tw {
namespace {

using testing::makeDirs;
using testing::ScratchDir;
using Shape = std::vector<std::vector<std::string>>;

// First-block length on which the expected byte counts are built. A 40000-byte file whose first
// block matches another's counts 16384 + 40000 = 56384 bytes; one whose first block matches
// nothing counts 16384.
constexpr size_t kBlock = 16384;

// `bytes` bytes that depend on `seed`; equal seeds give equal content.
std::string content(size_t bytes, uint32_t seed) {
  std::string out(bytes, '\0');
  // The state must not start at zero, since the xor and shift steps below would then yield only
  // zeros; adding 1 keeps seed 0 clear of that. The bytes don't depend on the length, so for one
  // seed a shorter result is a prefix of a longer one.
  uint64_t x = (seed + 1) * 0x9E3779B97F4A7C15ull;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

DuplicateDigest sha256Of(const std::string& data) {
  DuplicateDigest d{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d.data());
  return d;
}

// Inverts one byte in place, so the content is sure to differ while size and inode stay the same.
// The offset must lie inside the file, or the one-byte read returns 0 and the assertion fails. A
// failed assertion leaves only this helper, not the calling test.
void flipByte(const std::string& path, off_t at) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  char c = 0;
  ASSERT_EQ(::pread(fd, &c, 1, at), 1);
  c = static_cast<char>(~c);
  ASSERT_EQ(::pwrite(fd, &c, 1, at), 1);
  ::close(fd);
}

struct stat statOf(const std::string& path) {
  struct stat st {};
  // lstat describes a symbolic link itself rather than its target. EXPECT is used because the
  // ASSERT macros can't appear in a function that returns a value.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Every progress report of a search, from whichever thread sends it; an
// optional hook sees each report as it arrives.
class Reports {
 public:
  // The returned function keeps a pointer to this object, so the Reports must outlive the search.
  // A second call replaces the hook for callbacks handed out earlier too.
  DuplicateFinder::ProgressCallback callback(std::function<void(const DuplicateScanProgress&)> hook = nullptr) {
    hook_ = std::move(hook);
    return [this](const DuplicateScanProgress& p) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        all_.push_back(p);
      }
      // Runs after the lock is released, so a slow hook doesn't hold up other threads' reports.
      // Hooks may therefore overlap and must guard their own state; the report they see is already
      // stored.
      if (hook_) hook_(p);
    };
  }
  // Takes no lock, as do last() and all(): read them once the search has returned and no thread is
  // still reporting.
  std::vector<DuplicateScanProgress> of(DuplicateScanPhase phase) const {
    std::vector<DuplicateScanProgress> out;
    for (const auto& p : all_) {
      if (p.phase == phase) out.push_back(p);
    }
    return out;
  }
  // The report that counted the most files in `phase`.
  std::optional<DuplicateScanProgress> last(DuplicateScanPhase phase) const {
    std::vector<DuplicateScanProgress> reports = of(phase);
    if (reports.empty()) return std::nullopt;
    // Picks by count and not by position, because reports from several threads may be stored out
    // of order.
    return *std::max_element(reports.begin(), reports.end(),
                             [](const auto& a, const auto& b) { return a.completed < b.completed; });
  }
  const std::vector<DuplicateScanProgress>& all() const { return all_; }

 private:
  std::mutex lock_;
  std::vector<DuplicateScanProgress> all_;
  std::function<void(const DuplicateScanProgress&)> hook_;
};

// A folder of real files, scanned with the scan engine into a snapshot
// beside it, and searched from that snapshot.
class Tree {
 public:
  // The scratch folder holds the tree, the snapshot and the cache side by side, so the scan of
  // root() doesn't meet the other two. The constructor below takes an existing folder instead,
  // such as a mount point, and creates nothing there; its snapshot and cache still go to the
  // scratch folder.
  Tree() { makeDirs(root()); }
  explicit Tree(std::string root) : root_(std::move(root)) {}

  std::string root() const { return root_.empty() ? scratch_ / "tree" : root_; }
  std::string at(const std::string& rel) const { return root() + "/" + rel; }
  std::string snapshotPath() const { return scratch_ / "snapshot.sqlite"; }
  std::string cachePath() const { return scratch_ / "support/hashcache.sqlite"; }

  // Writes `data` at `rel`, creating its folders.
  void put(const std::string& rel, const std::string& data) const {
    const std::string path = at(rel);
    makeDirs(path.substr(0, path.rfind('/')));
    // Truncating keeps the inode of an existing file, so writing through one hard link changes
    // what its other names show. Tests that need a new file must unlink the name first. The stream
    // closes on return, so the data is in place for a following scan().
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
  }

  void scan() const {
    ScanEngine engine({}, 2);
    ScanResult result = engine.scan(root());
    // The writable store lives only until the end of this call; find() opens the snapshot afresh
    // and read-only.
    SnapshotStore store(snapshotPath(), /*readOnly=*/false);
    store.write(result, root());
  }

  // A configuration for small fixture files: no cache unless asked for.
  DuplicateScanConfig config(int64_t minBytes = 1, bool withCache = false) const {
    DuplicateScanConfig c;
    // The default minimum of 1 leaves out empty files; a test that wants them passes 0.
    c.minBytes = minBytes;
    c.cachePath = withCache ? std::optional<std::string>(cachePath()) : std::nullopt;
    return c;
  }

  DuplicateScanResult find(const DuplicateScanConfig& config,
                           const DuplicateFinder::CancellationTest& isCancelled = nullptr,
                           const DuplicateFinder::ProgressCallback& progress = nullptr) const {
    // Nothing is rescanned here, so files altered since scan() are searched under their recorded
    // details. Call scan() first, for a read-only store needs an existing snapshot.
    SnapshotStore store(snapshotPath(), /*readOnly=*/true);
    return DuplicateFinder::find(store, config, isCancelled, progress);
  }

  // The clusters as paths relative to the root.
  Shape shape(const DuplicateScanResult& result) const {
    // Keeps the order of clusters and members, so comparing shapes checks the ranking as well as
    // the grouping. Each member path must begin with the root and a slash, which are cut off by
    // length.
    Shape out;
    for (const auto& cluster : result.clusters) {
      out.emplace_back();
      for (const auto& member : cluster.members) out.back().push_back(member.path.substr(root().size() + 1));
    }
    return out;
  }

  // Rows in the cache file (0 when there is none).
  int64_t cachedRows() const {
    sqlite3* db = nullptr;
    int64_t rows = 0;
    // Opening read-only never creates the file, so asking for the count can't leave an empty cache
    // behind for the next search. A missing table also gives 0. Finalizing a null statement and
    // closing a null handle do nothing, so the failure paths need no branches.
    if (sqlite3_open_v2(cachePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT count(*) FROM hashes", -1, &stmt, nullptr) == SQLITE_OK &&
          sqlite3_step(stmt) == SQLITE_ROW) {
        rows = sqlite3_column_int64(stmt, 0);
      }
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return rows;
  }

 private:
  ScratchDir scratch_;
  std::string root_;
};

// Returns the kind of the DuplicateScanError that `body` throws; other exceptions pass through. If
// nothing is thrown, the test is already marked as failed and the returned value only satisfies
// the signature, so a test that expects `cancelled` can't pass by accident.
DuplicateScanError::Case failureOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const DuplicateScanError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no DuplicateScanError";
  return DuplicateScanError::Case::cancelled;
}

TEST(DuplicateFinder, RefusesSnapshotsWithoutFileIdentity) {
  Tree tree;
  tree.put("a", content(10, 1));
  tree.put("b", content(10, 1));
  tree.scan();

  // Only the exact text "1" is accepted: "1 " with its trailing blank is refused. The accepted
  // case stands last because its value stays in the snapshot for the check after the loop.
  const struct {
    std::optional<std::string> identity;
    bool refused;
  } cases[] = {{std::nullopt, true}, {"0", true}, {"1 ", true}, {"", true}, {"1", false}};
  for (const auto& c : cases) {
    {
      // This store closes at the end of the block, so the change is finished before the same file
      // is opened read-only below.
      SnapshotStore store(tree.snapshotPath(), /*readOnly=*/false);
      if (c.identity) {
        store.setMeta(SnapshotStore::fileIdentityKey, *c.identity);
      } else {
        store.exec("DELETE FROM meta WHERE key = 'file_identity'");
      }
    }
    SnapshotStore store(tree.snapshotPath(), /*readOnly=*/true);
    std::vector<std::string> statements;
    // Records the SQL of each statement as it starts. SQLite takes a plain C function, so the
    // lambda captures nothing and receives the vector through the context pointer.
    sqlite3_trace_v2(
        store.db(), SQLITE_TRACE_STMT,
        [](unsigned, void* into, void* stmt, void*) {
          static_cast<std::vector<std::string>*>(into)->emplace_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
          return 0;
        },
        &statements);
    const std::string label = c.identity.value_or("(absent)");
    if (c.refused) {
      EXPECT_EQ(failureOf([&] { DuplicateFinder::find(store, tree.config()); }),
                DuplicateScanError::Case::snapshotLacksIdentity)
          << label;
      // The refusal has to come before the search reads the files table, not after a wasted query.
      EXPECT_TRUE(std::none_of(statements.begin(), statements.end(),
                               [](const std::string& sql) { return sql.find("FROM files") != std::string::npos; }))
          << label << ": no candidate query";
    } else {
      EXPECT_EQ(tree.shape(DuplicateFinder::find(store, tree.config())), (Shape{{"a", "b"}})) << label;
    }
  }

  SnapshotStore store(tree.snapshotPath(), /*readOnly=*/true);
  // The snapshot now carries the accepted value, so the search gets past the identity check. A
  // failure while reading must then surface as SnapshotStoreError, not be turned into a
  // DuplicateScanError.
  testing::InterruptSteps interrupted(store);
  EXPECT_THROW(DuplicateFinder::find(store, tree.config()), SnapshotStoreError) << "the snapshot's own failures";
}

TEST(DuplicateFinder, EligibilityLooksAtEveryComponent) {
  // The cases separate two kinds of match. Folder names such as .git and node_modules match with
  // exact case, so .GIT stays eligible; package extensions ignore case, so Tool.APP is refused. An
  // extension counts only at the end of a component, which keeps notes.framework.txt, and not on a
  // name that starts with a dot, which keeps .hidden.app. Empty components from doubled slashes
  // are passed over, and the last component is tested like the others.
  const struct {
    const char* path;
    bool eligible;
  } cases[] = {
      {"", true},
      {"/", true},
      {"/Users/a/Movies/clip.mov", true},
      {"/Users/a/src/.git/objects/pack/p.pack", false},
      {"/Users/a/.GIT/x", true},
      {"/Users/a/.gitignore", true},
      {"/Users/a/web/node_modules/x/y.js", false},
      {"/Users/a/NODE_MODULES/y.js", true},
      {"/Users/a/.Trash/old.zip", false},
      {"/Volumes/V/.Trashes/501/old.zip", false},
      {"/Users/a/Pictures/Photos Library.photoslibrary/originals/1.heic", false},
      {"/Applications/Tool.APP/Contents/x", false},
      {"/Users/a/.hidden.app/x", true},
      {"/Users/a/plug.Bundle", false},
      {"/Users/a/Driver.\u212AEXT/x", false},  // the Kelvin sign lower-cases to "k"
      {"/Users/a/app/x", true},
      {"/Users/a/Build.xcarchive/x", false},
      {"/Users/a/notes.framework.txt", true},
      {"//a//b.app//", false},
  };
  for (const auto& c : cases) EXPECT_EQ(DuplicateFinder::isEligible(c.path), c.eligible) << c.path;
}

TEST(DuplicateFinder, ClustersEqualFilesAndCountsTheBytesItHashed) {
  struct File {
    std::string rel;
    size_t bytes;
    uint32_t seed;
    // Offset of a byte to invert after writing. At 30000 it lies beyond the first 16384 bytes, so
    // the first blocks still agree and only the whole-file digests tell the files apart.
    std::optional<off_t> flipAt;
  };
  const struct {
    const char* why;
    std::vector<File> files;
    int64_t minBytes;
    Shape clusters;
    int64_t candidates;
    // Bytes are counted per digest. Two equal 10-byte files give 2 * 10 for their first blocks and
    // 2 * 10 for the whole, 40 in all; two different ones stop at 20. With three 40000-byte files
    // of which one differs early, it is 3 * 16384 + 2 * 40000 = 129152. A file with no partner of
    // its size is no candidate and adds nothing.
    int64_t hashed;
  } cases[] = {
      {"two equal files of the minimum size: one read gives both digests",
       {{"a/same", 10, 1, {}}, {"b/same", 10, 1, {}}},
       10,
       {{"a/same", "b/same"}},
       2,
       40},
      {"two different files of the minimum size", {{"a", 10, 1, {}}, {"b", 10, 2, {}}}, 10, {}, 2, 20},
      {"equal files below the minimum", {{"a", 9, 1, {}}, {"b", 9, 1, {}}}, 10, {}, 0, 0},
      {"equal content, different sizes", {{"a", 10, 1, {}}, {"b", 11, 1, {}}}, 1, {}, 0, 0},
      {"equal first block, different after",
       {{"a", 40000, 3, {}}, {"b", 40000, 3, 30000}},
       1,
       {},
       2,
       2 * kBlock + 2 * 40000},
      {"two equal large files and a third that differs early",
       {{"x", 40000, 3, {}}, {"y", 40000, 3, {}}, {"z", 40000, 4, {}}},
       1,
       {{"x", "y"}},
       3,
       3 * kBlock + 2 * 40000},
      {"files exactly one block long", {{"p", kBlock, 5, {}}, {"q", kBlock, 5, {}}}, 1, {{"p", "q"}}, 2, 4 * kBlock},
      {"empty files with no minimum", {{"e1", 0, 0, {}}, {"e2", 0, 0, {}}}, 0, {{"e1", "e2"}}, 2, 0},
  };
  for (const auto& c : cases) {
    Tree tree;
    for (const File& f : c.files) {
      tree.put(f.rel, content(f.bytes, f.seed));
      if (f.flipAt) flipByte(tree.at(f.rel), *f.flipAt);
    }
    tree.scan();
    const DuplicateScanResult r = tree.find(tree.config(c.minBytes));
    EXPECT_EQ(tree.shape(r), c.clusters) << c.why;
    EXPECT_EQ(r.candidateFiles, c.candidates) << c.why;
    EXPECT_EQ(r.hashedBytes, c.hashed) << c.why;
    EXPECT_EQ(r.unreadableFiles + r.changedFiles + r.excludedByFilter, 0) << c.why;
  }
}

TEST(DuplicateFinder, HardLinksAreReadOnceAndEveryNameJoinsTheSet) {
  Tree tree;
  tree.put("links/x", content(40000, 1));
  // The inode ends up with three names, one of them under .git. `solo` holds the same bytes in a
  // file of its own, so the set has two files behind its names.
  ASSERT_EQ(::link(tree.at("links/x").c_str(), tree.at("links/y").c_str()), 0);
  makeDirs(tree.at(".git"));
  ASSERT_EQ(::link(tree.at("links/x").c_str(), tree.at(".git/z").c_str()), 0);
  tree.put("solo", content(40000, 1));
  // No other file is 30000 bytes long, and two names of one inode are not duplicates of each
  // other, so this inode must never be read.
  tree.put("lonely/one", content(30000, 2));
  ASSERT_EQ(::link(tree.at("lonely/one").c_str(), tree.at("lonely/two").c_str()), 0);
  tree.scan();

  const DuplicateScanResult r = tree.find(tree.config());
  EXPECT_EQ(r.candidateFiles, 2) << "one read for the linked file, none for the lonely inode";
  EXPECT_EQ(r.hashedBytes, 2 * (static_cast<int64_t>(kBlock) + 40000)) << "each file read once, whatever its names";
  ASSERT_EQ(tree.shape(r), (Shape{{"links/x", "links/y", "solo"}})) << "the ineligible name stays out";
  const auto& members = r.clusters[0].members;
  EXPECT_EQ(members[0].ino, members[1].ino);
  EXPECT_EQ(members[0].linkCount, 3u) << "every name counts, also the one left out";
  EXPECT_EQ(members[1].linkCount, 3u);
  EXPECT_EQ(members[0].cloneID, members[1].cloneID);
  // Zero is allowed because the scan may have billed the third name, the one under .git, which is
  // not a member.
  EXPECT_LE((members[0].billedBytes > 0) + (members[1].billedBytes > 0), 1) << "the scan bills one name";
  EXPECT_EQ(members[2].linkCount, 1u);
  // One of the two files has to stay: (2 - 1) * 40000. Counting names instead would give 80000.
  EXPECT_EQ(r.clusters[0].reclaimableBytes(), 40000) << "two files, three names";
}

TEST(DuplicateFinder, ASecondNameThatChangedDropsOutAlone) {
  Tree tree;
  tree.put("x", content(40000, 1));
  ASSERT_EQ(::link(tree.at("x").c_str(), tree.at("y").c_str()), 0);
  tree.put("solo", content(40000, 1));
  tree.scan();
  DuplicateScanResult r = tree.find(tree.config());
  ASSERT_EQ(tree.shape(r), (Shape{{"solo", "x", "y"}}));
  // The name the scan billed stands for the file; the other now names
  // another file of the same size.
  const std::string billed = r.clusters[0].members[1].billedBytes > 0 ? "x" : "y";
  const std::string other = billed == "x" ? "y" : "x";
  // Without the unlink, put() would truncate the shared inode and change the billed name as well.
  ASSERT_EQ(::unlink(tree.at(other).c_str()), 0);
  tree.put(other, content(40000, 7));
  r = tree.find(tree.config());
  EXPECT_EQ(tree.shape(r), (Shape{{"solo", billed}}));
  // The file itself is still there under its billed name, so the lost name is dropped without
  // being counted as a changed file.
  EXPECT_EQ(r.changedFiles, 0);
}

TEST(DuplicateFinder, SkipsVersionControlPackagesAndBundles) {
  Tree tree;
  // Ten equal files, so the path rules alone decide which are left. The three that remain have a
  // wrong-case folder name, a package name starting with a dot, or nothing special.
  for (const char* rel :
       {"plain/f", ".git/objects/f", "web/node_modules/f", "Photos Library.photoslibrary/f", "Tool.APP/f",
        "x/.hidden.app/f", "NODE_MODULES/f", ".Trash/f", "V/.Trashes/f", "plug.bundle"}) {
    tree.put(rel, content(10, 1));
  }
  tree.scan();

  DuplicateScanResult r = tree.find(tree.config());
  EXPECT_EQ(tree.shape(r), (Shape{{"NODE_MODULES/f", "plain/f", "x/.hidden.app/f"}}));
  EXPECT_EQ(r.candidateFiles, 3) << "skipped files count nowhere";
  EXPECT_EQ(r.excludedByFilter, 0);

  DuplicateScanConfig config = tree.config();
  // The filter is given the full path, not the one relative to the root. Its refusals are counted
  // in excludedByFilter, whereas files skipped by the built-in rules above leave that count at 0.
  config.shouldConsider = [&](const std::string& path) { return path != tree.at("plain/f"); };
  r = tree.find(config);
  EXPECT_EQ(tree.shape(r), (Shape{{"NODE_MODULES/f", "x/.hidden.app/f"}}));
  EXPECT_EQ(r.candidateFiles, 2);
  EXPECT_EQ(r.excludedByFilter, 1);
}

TEST(DuplicateFinder, SecondSearchTakesDigestsFromTheCache) {
  Tree tree;
  tree.put("same/a", content(40000, 1));
  tree.put("same/b", content(40000, 1));
  tree.put("other/c", content(40000, 2));
  tree.put("small/d", content(10, 3));
  tree.put("small/e", content(10, 3));
  tree.put("small/f", content(10, 4));
  tree.scan();
  const DuplicateScanConfig config = tree.config(1, /*withCache=*/true);
  const Shape expected{{"same/a", "same/b"}, {"small/d", "small/e"}};

  Reports first;
  const DuplicateScanResult r1 = tree.find(config, nullptr, first.callback());
  EXPECT_EQ(tree.shape(r1), expected);
  // 49152 + 30 + 80000 + 20 = 129202. The files d and e count twice because their first block is
  // also the whole file, but they need no second read, so the fullHash reports below list just the
  // two large files.
  EXPECT_EQ(r1.hashedBytes, 3 * kBlock + 3 * 10 + 2 * 40000 + 2 * 10);
  ASSERT_FALSE(first.all().empty());
  EXPECT_EQ(first.all().front(), (DuplicateScanProgress{DuplicateScanPhase::collecting, 0, 0, 0, 0}));
  EXPECT_EQ(first.last(DuplicateScanPhase::prefixHash),
            (DuplicateScanProgress{DuplicateScanPhase::prefixHash, 6, 6, 0, 0}));
  EXPECT_EQ(first.last(DuplicateScanPhase::fullHash),
            (DuplicateScanProgress{DuplicateScanPhase::fullHash, 2, 2, 80000, 80000}));
  EXPECT_EQ(first.of(DuplicateScanPhase::fullHash).size(), 2u) << "a report per whole file";
  EXPECT_EQ(tree.cachedRows(), 6) << "every file read has its digests kept, c and f whose heads matched nothing too";

  // Unchanged files are not read again, not even the first blocks that
  // matched nothing last time.
  Reports second;
  const DuplicateScanResult r2 = tree.find(config, nullptr, second.callback());
  EXPECT_EQ(r2.clusters, r1.clusters);
  EXPECT_EQ(r2.hashedBytes, 0);
  EXPECT_TRUE(second.of(DuplicateScanPhase::prefixHash).empty());
  EXPECT_TRUE(second.of(DuplicateScanPhase::fullHash).empty());

  // The snapshot still lists c, so the search must notice the loss on disk. The digests of the
  // other five files remain usable.
  ASSERT_EQ(::unlink(tree.at("other/c").c_str()), 0);
  Reports third;
  const DuplicateScanResult r3 = tree.find(config, nullptr, third.callback());
  EXPECT_EQ(r3.clusters, r1.clusters);
  EXPECT_EQ(r3.hashedBytes, 0) << "a file gone is counted, nothing is read";
  EXPECT_EQ(r3.changedFiles, 1);
  EXPECT_TRUE(third.of(DuplicateScanPhase::prefixHash).empty());
  EXPECT_TRUE(third.of(DuplicateScanPhase::fullHash).empty());
}

TEST(DuplicateFinder, FileRewrittenInPlaceWithItsTimeSetBackIsHashedAgain) {
  Tree tree;
  tree.put("a", content(40000, 1));
  tree.put("b", content(40000, 1));
  tree.scan();
  const DuplicateScanConfig config = tree.config(1, /*withCache=*/true);
  ASSERT_EQ(tree.shape(tree.find(config)), (Shape{{"a", "b"}}));

  // Same size, same inode, same first block, and the old modification time
  // to the nanosecond: only the status-change time tells.
  const struct stat before = statOf(tree.at("b"));
  // The byte lies past the first block, so a search that checked only size, inode, modification
  // time and first block would still pair b with a.
  flipByte(tree.at("b"), 30000);
  // utimensat can set the access and modification times but not the status-change time, which the
  // kernel moves to the present on this very call.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, tree.at("b").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  const struct stat after = statOf(tree.at("b"));
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  const DuplicateScanResult r = tree.find(config);
  EXPECT_TRUE(r.clusters.empty()) << "the digest of b's old content must not be reused";
  // 16384 + 40000 = 56384, the cost of one file. A sum of 112768 would mean that a was read again
  // too.
  EXPECT_EQ(r.hashedBytes, kBlock + 40000) << "b read again, a from the cache";
  EXPECT_EQ(r.changedFiles + r.unreadableFiles, 0);
}

TEST(DuplicateFinder, RanksClustersByReclaimableBytes) {
  Tree tree;
  const std::string mib = content(1048576, 1);
  // Three files of 1 MiB free 2 MiB, two of 1.5 MiB free 1.5 MiB, so the set with the smaller
  // files must come first. The tied sets are written with z before m, so their expected order
  // can't come from the order of creation.
  for (const char* rel : {"c/1", "c/2", "c/3"}) tree.put(rel, mib);
  for (const char* rel : {"a/1", "a/2"}) tree.put(rel, content(1572864, 2));
  for (const char* rel : {"z/1", "m/1"}) tree.put(rel, content(100000, 3));
  for (const char* rel : {"n/1", "y/1"}) tree.put(rel, content(100000, 4));
  tree.scan();

  const DuplicateScanResult r = tree.find(tree.config());
  ASSERT_EQ(tree.shape(r), (Shape{{"c/1", "c/2", "c/3"}, {"a/1", "a/2"}, {"m/1", "z/1"}, {"n/1", "y/1"}}))
      << "2 MiB, then 1.5 MiB, then two ties by their first path";
  const DuplicateCluster& top = r.clusters[0];
  EXPECT_EQ(top.bytesEach, 1048576);
  EXPECT_EQ(top.digest, sha256Of(mib));
  struct statfs fs {};
  ASSERT_EQ(::statfs(tree.root().c_str(), &fs), 0);
  // Where the file system can't share extents, a clone identifier must be absent. Where it can,
  // either outcome is accepted here, since these files were not made as clones.
  const bool sharesBlocks = platform::fileSystemTypeSharesExtents(static_cast<int64_t>(fs.f_type));
  for (const DuplicateMember& m : top.members) {
    const struct stat st = statOf(m.path);
    EXPECT_EQ(m.dev, platform::deviceId32(st.st_dev)) << m.path;
    EXPECT_EQ(m.ino, st.st_ino) << m.path;
    EXPECT_EQ(m.linkCount, 1u) << m.path;
    // st_blocks counts units of 512 bytes whatever the file system's block size, so this is the
    // allocated size and may differ from the 1048576 bytes of content.
    EXPECT_EQ(m.billedBytes, st.st_blocks * 512) << m.path;
    EXPECT_EQ(m.mtimeSec, st.st_mtim.tv_sec) << m.path;
    if (!sharesBlocks) {
      EXPECT_FALSE(m.cloneID) << m.path;
    }
  }
}

TEST(DuplicateFinder, CountsFilesThatChangedOrCouldNotBeRead) {
  // The moment decides the counter. A difference found by the status check counts as changed; one
  // that appears after it, while contents are being read, counts as unreadable, as does a file
  // that can't be opened.
  enum class When { afterScan, afterStatusCheck };
  const struct {
    const char* why;
    When when;
    std::function<void(const Tree&)> change;
    int64_t changed;
    int64_t unreadable;
    bool withoutDacOverride;
  } cases[] = {
      {"deleted", When::afterScan, [](const Tree& t) { ::unlink(t.at("v").c_str()); }, 1, 0, false},
      {"replaced by a link to its twin", When::afterScan,
       [](const Tree& t) {
         ::unlink(t.at("v").c_str());
         ASSERT_EQ(::symlink(t.at("t").c_str(), t.at("v").c_str()), 0);
       },
       1, 0, false},
      {"replaced by a FIFO", When::afterScan,
       [](const Tree& t) {
         ::unlink(t.at("v").c_str());
         ASSERT_EQ(::mkfifo(t.at("v").c_str(), 0644), 0);
       },
       1, 0, false},
      {"grown", When::afterScan, [](const Tree& t) { ASSERT_EQ(::truncate(t.at("v").c_str(), 40001), 0); }, 1, 0,
       false},
      {"replaced by an equal file, another inode", When::afterScan,
       [](const Tree& t) {
         // The new file is written while the old one still exists, so the two can't have the same
         // inode number. Equal bytes are not enough: the name must still lead to the file that was
         // scanned.
         t.put("v.new", content(40000, 1));
         ASSERT_EQ(::rename(t.at("v.new").c_str(), t.at("v").c_str()), 0);
       },
       1, 0, false},
      {"not readable", When::afterScan, [](const Tree& t) { ASSERT_EQ(::chmod(t.at("v").c_str(), 0), 0); }, 0, 1, true},
      {"truncated after the status check", When::afterStatusCheck,
       [](const Tree& t) { ASSERT_EQ(::truncate(t.at("v").c_str(), 100), 0); }, 0, 1, false},
      {"rewritten after the status check, its time set back", When::afterStatusCheck,
       [](const Tree& t) {
         const struct stat before = statOf(t.at("v"));
         // The first blocks have been read and matched by now, so the whole-file stage has to
         // notice the rewrite. With the modification time restored, the status-change time still
         // gives it away.
         flipByte(t.at("v"), 30000);
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, t.at("v").c_str(), times, 0), 0);
       },
       0, 1, false},
  };
  for (const auto& c : cases) {
    Tree tree;
    tree.put("t", content(40000, 1));
    tree.put("v", content(40000, 1));
    tree.scan();
    if (c.when == When::afterScan) c.change(tree);
    // The last first-block report comes once every first block is read.
    std::once_flag once;
    Reports reports;
    auto progress = reports.callback([&](const DuplicateScanProgress& p) {
      if (c.when == When::afterStatusCheck && p.phase == DuplicateScanPhase::prefixHash && p.completed == p.total) {
        std::call_once(once, [&] { c.change(tree); });
      }
    });
    DuplicateScanResult r;
    auto search = [&] { r = tree.find(tree.config(), nullptr, progress); };
    if (c.withoutDacOverride) {
      testing::runWithoutDacOverride(search);
    } else {
      search();
    }
    EXPECT_TRUE(r.clusters.empty()) << c.why;
    // Both files count as candidates even when v is gone or replaced, because candidates come from
    // the snapshot.
    EXPECT_EQ(r.candidateFiles, 2) << c.why;
    EXPECT_EQ(r.changedFiles, c.changed) << c.why;
    EXPECT_EQ(r.unreadableFiles, c.unreadable) << c.why;
  }
}

TEST(DuplicateFinder, CancellationStopsTheSearchAndStoresNothing) {
  constexpr int kFiles = 24;
  constexpr size_t kBytes = 300000;
  enum class At { start, firstBlocks, wholeFiles };
  for (At at : {At::start, At::firstBlocks, At::wholeFiles}) {
    Tree tree;
    const std::string data = content(kBytes, 1);
    for (int i = 0; i < kFiles; ++i) tree.put("f" + std::to_string(i), data);
    tree.scan();

    DuplicateCancelFlag flag;
    std::atomic<int> tests{0};
    // Three checkpoints come before the first block of the first file.
    auto isCancelled = [&] {
      // `tests` counts only in the firstBlocks case, where five checks pass and the sixth cancels.
      // It is atomic since the check may be called from several threads.
      if (at == At::start || (at == At::firstBlocks && ++tests > 5)) flag.cancel();
      return flag.isCancelled();
    };
    Reports reports;
    auto progress = reports.callback([&](const DuplicateScanProgress& p) {
      // The first whole-file report sets the flag. Files already being read may still finish, so
      // the check below asks for fewer than 24 reports and not for an exact number.
      if (at == At::wholeFiles && p.phase == DuplicateScanPhase::fullHash) flag.cancel();
    });
    EXPECT_EQ(failureOf([&] { tree.find(tree.config(1, /*withCache=*/true), isCancelled, progress); }),
              DuplicateScanError::Case::cancelled);
    // This covers the whole-file case too, where first-block digests were already computed when
    // the search stopped.
    EXPECT_EQ(tree.cachedRows(), 0) << "a cancelled search stores nothing";
    switch (at) {
      case At::start: EXPECT_EQ(reports.all().size(), 1u) << "nothing after the first report"; break;
      case At::firstBlocks:
        EXPECT_TRUE(reports.of(DuplicateScanPhase::prefixHash).empty()) << "the remaining first blocks are not read";
        EXPECT_TRUE(reports.of(DuplicateScanPhase::fullHash).empty());
        break;
      case At::wholeFiles:
        EXPECT_LT(reports.of(DuplicateScanPhase::fullHash).size(), static_cast<size_t>(kFiles))
            << "the remaining whole files are not read";
        break;
    }
  }
}

TEST(DuplicateFinder, ClonesShareTheirIdentifier) {
  ScratchDir scratch;
  auto mount = testing::ScratchMount::mount(testing::ScratchMount::Kind::btrfs, scratch / "vol");
  if (!mount) GTEST_SKIP() << "cannot mount a btrfs image here";
  // The root is the mounted volume, while the snapshot stays in the Tree's own scratch folder
  // outside it.
  Tree tree(mount->mountPoint());
  tree.put("orig", content(300000, 1));
  // With --reflink=always, cp fails rather than fall back to a plain copy, so a passing command
  // proves that the clone is real. Btrfs assigns disk blocks late; the first sync settles the
  // original's before it is cloned, the last one those of the copy before the scan.
  ASSERT_TRUE(testing::runQuietly("sync && cp --reflink=always " + tree.at("orig") + " " + tree.at("clone") +
                                  " && cp --reflink=never " + tree.at("orig") + " " + tree.at("copy") + " && sync"));
  tree.scan();

  const DuplicateScanResult r = tree.find(tree.config());
  ASSERT_EQ(tree.shape(r), (Shape{{"clone", "copy", "orig"}}));
  const auto& m = r.clusters[0].members;
  // Members follow path order: clone, copy, orig. All three identifiers must be present before
  // they are dereferenced below.
  ASSERT_TRUE(m[0].cloneID && m[1].cloneID && m[2].cloneID);
  EXPECT_EQ(*m[0].cloneID, *m[2].cloneID) << "the clone shares the original's blocks";
  EXPECT_NE(*m[1].cloneID, *m[2].cloneID) << "the plain copy has its own";
}

}  // namespace
}  // namespace tw
