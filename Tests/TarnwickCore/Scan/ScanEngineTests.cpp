/*
 * Walks real folder trees with ScanEngine and compares the resulting nodes, records and totals
 * with lstat and with each other. Most tests add to the fixture's small tree, scan it and pass the
 * result to expectConsistent, which ties the records to the per-folder sums and those to the
 * totals. Others drive the engine through its callbacks to cancel, to follow the walk or to change
 * the tree beneath it. Mounts, lowered limits and odd names cover what a walk must not enter, lose
 * or count twice. Tests that need a mount skip themselves where none can be made.
 */
#include "TarnwickCore/Scan/ScanEngine.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "Platform/BulkAttributes.hpp"
#include "Support/RootIdentity.hpp"
#include "Support/Scratch.hpp"

namespace tw {
namespace {

using testing::makeDirs;
using testing::ScratchDir;
using testing::ScratchMount;
using testing::writeFile;

// Uses lstat, so a symbolic link is measured itself and not its target. If the call fails the
// failure is recorded and 0 comes back, since st starts zeroed.
int64_t allocatedBytes(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_blocks * 512;
}

// The pointer belongs to the tree and is valid as long as the tree is. Null means no such child,
// so callers that dereference the result at once rely on the child being there.
const DirNode* childNamed(const DirNode& node, const std::string& name) {
  for (const auto& c : node.childDirs) {
    if (c->name == name) return c.get();
  }
  return nullptr;
}

// Visits a node before its children and recurses once per level, so the stack it needs grows with
// the depth of the tree.
void forEachNode(const DirNode& node, const std::function<void(const DirNode&)>& visit) {
  visit(node);
  for (const auto& c : node.childDirs) forEachNode(*c, visit);
}

// The invariants every finished walk keeps, whatever the tree.
void expectConsistent(const ScanResult& r) {
  // A fatal failure here returns from this helper only; the calling test carries on.
  ASSERT_TRUE(r.root);
  EXPECT_EQ(r.totalFiles, static_cast<int64_t>(r.files.size()));
  int64_t recordBytes = 0;
  for (const auto& f : r.files) recordBytes += f.bytes;
  EXPECT_EQ(recordBytes, r.totalBytes);
  // Sums and counts the records by the folder they point to, independently of the sums the walk
  // stored in the nodes.
  std::map<const DirNode*, std::pair<int64_t, int64_t>> perDir;
  for (const auto& f : r.files) {
    perDir[f.dirNode.get()].first += f.bytes;
    perDir[f.dirNode.get()].second += 1;
  }
  // Each node is checked against its own files plus the stored sums of its direct children. As
  // this is done at every node, the sums are proved from the leaves up to the root.
  forEachNode(*r.root, [&](const DirNode& n) {
    int64_t bytes = n.ownFileBytes, files = n.ownFileCount;
    for (const auto& c : n.childDirs) {
      bytes += c->subtreeBytes;
      files += c->subtreeFiles;
      EXPECT_EQ(c->parent.lock().get(), &n);
    }
    EXPECT_EQ(n.subtreeBytes, bytes) << n.path;
    EXPECT_EQ(n.subtreeFiles, files) << n.path;
    // Looking up a folder without records inserts a zero pair, so empty folders are compared with
    // 0 and 0. Bytes counted in a folder without a record of their own would fail here.
    EXPECT_EQ(perDir[&n].first, n.ownFileBytes) << n.path;
    EXPECT_EQ(perDir[&n].second, n.ownFileCount) << n.path;
  });
}

class ScanEngineTest : public ::testing::Test {
 protected:
  // root/
  //   top.txt            3000 bytes
  //   a/ one.JPG  two  link -> ../top.txt
  //      deep/ three.tar.gz
  //   b/                 (empty)
  //   c -> a             symbolic link to a directory: a file, not entered
  void SetUp() override {
    writeFile(dir_ / "top.txt", 3000);
    makeDirs(dir_ / "a/deep");
    makeDirs(dir_ / "b");
    writeFile(dir_ / "a/one.JPG", 70000);
    writeFile(dir_ / "a/two", 0);
    writeFile(dir_ / "a/deep/three.tar.gz", 12345);
    ASSERT_EQ(::symlink("../top.txt", (dir_ / "a/link").c_str()), 0);
    ASSERT_EQ(::symlink("a", (dir_ / "c").c_str()), 0);
  }

  // The engine is gone when this returns, so tests that use the helper also rely on the result
  // standing on its own. Without a thread count the engine picks its default.
  ScanResult scan(std::unordered_set<std::string> skip = {}, std::optional<int64_t> threads = std::nullopt) {
    ScanEngine engine(std::move(skip), threads);
    return engine.scan(dir_.path());
  }

  ScratchDir dir_;
};

TEST_F(ScanEngineTest, BuildsTheTreeWithSumsAndOneRecordPerFile) {
  ScanResult r = scan();
  expectConsistent(r);
  EXPECT_FALSE(r.wasCancelled);
  EXPECT_TRUE(r.erroredDirs.empty());
  EXPECT_EQ(r.root->name, dir_.path());
  EXPECT_EQ(r.root->path, dir_.path());
  EXPECT_FALSE(r.root->parent.lock());

  std::set<std::string> dirs;
  forEachNode(*r.root, [&](const DirNode& n) { dirs.insert(n.path); });
  // The link c is missing here although it points to a directory; it turns up among the files
  // below.
  EXPECT_EQ(dirs, (std::set<std::string>{dir_.path(), dir_ / "a", dir_ / "a/deep", dir_ / "b"}));

  std::map<std::string, const FileRecord*> byPath;
  // The pointers go into r.files, which must not change while the map is in use.
  for (const auto& f : r.files) byPath[childPath(f.dirNode->path, f.name)] = &f;
  std::set<std::string> paths;
  for (const auto& [p, _] : byPath) paths.insert(p);
  EXPECT_EQ(paths, (std::set<std::string>{dir_ / "top.txt", dir_ / "c", dir_ / "a/one.JPG", dir_ / "a/two",
                                          dir_ / "a/link", dir_ / "a/deep/three.tar.gz"}));

  int64_t expected = 0;
  for (const auto& p : paths) {
    expected += allocatedBytes(p);
    EXPECT_EQ(byPath[p]->bytes, allocatedBytes(p)) << p;
  }
  EXPECT_EQ(r.totalBytes, expected);
  EXPECT_EQ(r.totalFiles, 6);

  struct stat st {};
  ASSERT_EQ(::lstat((dir_ / "a/one.JPG").c_str(), &st), 0);
  const FileRecord& jpg = *byPath[dir_ / "a/one.JPG"];
  EXPECT_EQ(jpg.ext, "jpg");
  EXPECT_EQ(jpg.logicalBytes, 70000);
  EXPECT_EQ(jpg.mtimeSec, st.st_mtim.tv_sec);
  EXPECT_EQ(jpg.dev, platform::deviceId32(st.st_dev));
  EXPECT_EQ(jpg.ino, st.st_ino);
  EXPECT_FALSE(jpg.isDataless);
  // Just the part after the last dot counts: "gz", not "tar.gz".
  EXPECT_EQ(byPath[dir_ / "a/deep/three.tar.gz"]->ext, "gz");
  // The size of a symbolic link is the length of its target text, and "../top.txt" has 10
  // characters.
  EXPECT_EQ(byPath[dir_ / "a/link"]->logicalBytes, 10) << "a link is its own small file";

  const DirNode* a = childNamed(*r.root, "a");
  ASSERT_NE(a, nullptr);
  // a holds one.JPG, two and link itself; three.tar.gz in deep makes the fourth of its subtree.
  EXPECT_EQ(a->ownFileCount, 3);
  EXPECT_EQ(a->subtreeFiles, 4);
  EXPECT_EQ(childNamed(*r.root, "b")->subtreeFiles, 0);
}

TEST_F(ScanEngineTest, AnyThreadCountGivesTheSameWalk) {
  for (int i = 0; i < 40; ++i) {
    makeDirs(dir_ / ("many/d" + std::to_string(i) + "/e"));
    writeFile(dir_ / ("many/d" + std::to_string(i) + "/e/f"), static_cast<size_t>(i) * 1000);
  }
  // One worker gives the reference. Just the totals are compared with it, so the records may come
  // in another order.
  const ScanResult reference = scan({}, 1);
  for (int64_t threads : {2, 3, 8, 16}) {
    ScanResult r = scan({}, threads);
    expectConsistent(r);
    EXPECT_EQ(r.totalBytes, reference.totalBytes) << threads;
    EXPECT_EQ(r.totalFiles, reference.totalFiles) << threads;
  }
}

// A walk hands its records over a directory at a time (a snapshot sums a
// directory's roll-ups as its run ends), whatever the threads did, and they
// outlive the engine. Enough records for several of a worker's blocks, in
// folders of very different sizes, and names whose extensions need case
// folding.
TEST_F(ScanEngineTest, RecordsComeADirectoryAtATimeAndOutliveTheEngine) {
  // 700 records more than a block holds, so this one folder cannot fit in a single block of a
  // worker.
  const int kBig = static_cast<int>(ScanEngine::kWorkerRecordBlock) + 700;
  makeDirs(dir_ / "big");
  // Odd numbers get an ASCII extension and even ones an accented one, so folding has to work
  // beyond ASCII too.
  for (int i = 0; i < kBig; ++i) writeFile(dir_ / ("big/n" + std::to_string(i) + (i % 2 ? ".TXT" : ".\u00C9T\u00C9")), 0);
  for (int i = 0; i < 30; ++i) {
    makeDirs(dir_ / ("w/d" + std::to_string(i) + "/e"));
    // Gives one to four files per folder, as i % 4 runs from 0 to 3.
    for (int k = 0; k <= i % 4; ++k) writeFile(dir_ / ("w/d" + std::to_string(i) + "/e/f" + std::to_string(k)), 10);
  }
  for (int64_t threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    std::optional<ScanResult> walked(scan({}, threads));
    const ScanResult r = *walked;  // a copy shares the names, which outlive the original
    walked.reset();
    expectConsistent(r);
    std::set<const DirNode*> withFiles;
    forEachNode(*r.root, [&](const DirNode& n) {
      if (n.ownFileCount > 0) withFiles.insert(&n);
    });
    // Lists the folder at each change along the records. A folder whose records lie in two
    // separate stretches is entered twice, which makes the list longer than the set of folders
    // with files.
    std::vector<const DirNode*> runs;
    for (const FileRecord& f : r.files) {
      if (runs.empty() || runs.back() != f.dirNode.get()) runs.push_back(f.dirNode.get());
    }
    EXPECT_EQ(runs.size(), withFiles.size()) << "one run per folder";
    EXPECT_EQ(std::set<const DirNode*>(runs.begin(), runs.end()), withFiles);
    size_t folded = 0;
    for (const FileRecord& f : r.files) {
      ASSERT_EQ(f.ext, fileExtension(f.name)) << f.name;
      // Counts the files in big whose extension came out in lower case; the total must reach kBig,
      // so neither spelling may be missed.
      if (f.dirNode->name == "big") folded += f.ext == "txt" || f.ext == "\u00E9t\u00E9";
    }
    EXPECT_EQ(folded, static_cast<size_t>(kBig));
  }
}

TEST_F(ScanEngineTest, RootIsUsedVerbatim) {
  ScanEngine engine({});
  ScanResult r = engine.scan(dir_.path() + "/");
  EXPECT_EQ(r.root->name, dir_.path() + "/");
  ASSERT_NE(childNamed(*r.root, "a"), nullptr);
  // The trailing slash is kept and the separator added after it, hence two slashes in the child's
  // path.
  EXPECT_EQ(childNamed(*r.root, "a")->path, dir_.path() + "//a");
}

TEST_F(ScanEngineTest, SkipPathsAreNotEntered) {
  ScanResult r = scan({dir_ / "a"});
  expectConsistent(r);
  // A skipped folder gets no node at all, not an empty one. Its four files are gone with it, which
  // leaves 2 of the 6.
  EXPECT_EQ(childNamed(*r.root, "a"), nullptr);
  EXPECT_NE(childNamed(*r.root, "b"), nullptr);
  EXPECT_EQ(r.totalFiles, 2) << "top.txt and the link c";
}

TEST_F(ScanEngineTest, HardLinksAreChargedOnceAndStillCountAsFiles) {
  makeDirs(dir_ / "h1");
  makeDirs(dir_ / "h2");
  makeDirs(dir_ / "h3");
  writeFile(dir_ / "h1/big", 1 << 20);
  ASSERT_EQ(::link((dir_ / "h1/big").c_str(), (dir_ / "h2/big").c_str()), 0);
  ASSERT_EQ(::link((dir_ / "h1/big").c_str(), (dir_ / "h3/again").c_str()), 0);
  const int64_t alloc = allocatedBytes(dir_ / "h1/big");

  ScanResult r = scan();
  expectConsistent(r);
  std::vector<int64_t> charges;
  for (const auto& f : r.files) {
    // The logical size is the full 1 MiB for each of the three names, whatever was charged, and no
    // other file in the tree has that size.
    if (f.logicalBytes == (1 << 20)) charges.push_back(f.bytes);
  }
  // Which name a worker meets first is not fixed, so the charges are compared sorted: one in full
  // and two of 0.
  std::sort(charges.begin(), charges.end());
  EXPECT_EQ(charges, (std::vector<int64_t>{0, 0, alloc}));
  // The six files of the fixture and the three names of the linked file.
  EXPECT_EQ(r.totalFiles, 9);
}

TEST_F(ScanEngineTest, OtherDevicesBelowTheRootAreNotEntered) {
  auto mount = ScratchMount::mount(ScratchMount::Kind::tmpfs, dir_ / "b/mnt");
  if (!mount) GTEST_SKIP() << "cannot mount here";
  writeFile(dir_ / "b/mnt/elsewhere", 5000);
  ScanResult r = scan();
  expectConsistent(r);
  const DirNode* b = childNamed(*r.root, "b");
  ASSERT_NE(b, nullptr);
  // The mount point itself gets no node either, although its name is listed in b.
  EXPECT_TRUE(b->childDirs.empty());
  EXPECT_EQ(r.totalFiles, 6);
}

TEST_F(ScanEngineTest, UnreadableDirectoriesAreRecordedAndTheRestIsComplete) {
  makeDirs(dir_ / "a/locked/inner");
  writeFile(dir_ / "a/locked/hidden", 100);
  ASSERT_EQ(::chmod((dir_ / "a/locked").c_str(), 0), 0);
  ScanResult r;
  // Root ignores mode bits while it holds the DAC override capability, so the scan has to run
  // without it for mode 0 to refuse the folder.
  testing::runWithoutDacOverride([&] { r = scan(); });
  expectConsistent(r);
  EXPECT_EQ(r.erroredDirs, (std::vector<ErroredDir>{{dir_ / "a/locked", EACCES}}));
  const DirNode* locked = childNamed(*childNamed(*r.root, "a"), "locked");
  // The folder keeps its node, which carries the error code, while inner and hidden below it stay
  // unseen. So the file count is still the 6 of the fixture.
  ASSERT_NE(locked, nullptr);
  EXPECT_EQ(locked->errorCode, EACCES);
  EXPECT_TRUE(locked->childDirs.empty());
  EXPECT_EQ(locked->subtreeFiles, 0);
  EXPECT_EQ(r.totalFiles, 6);
  EXPECT_EQ(r.unreadableRoots(), std::vector<std::string>{dir_ / "a/locked"});
}

TEST(ScanEngine, RootThatCannotBeOpenedIsTheOneErroredDirectory) {
  ScratchDir dir;
  ScanEngine engine({});
  ScanResult r = engine.scan(dir / "missing");
  EXPECT_EQ(r.erroredDirs, (std::vector<ErroredDir>{{dir / "missing", ENOENT}}));
  // A failed root still yields a root node, so callers may dereference r.root; it just has nothing
  // below it and no identity.
  EXPECT_TRUE(r.root->childDirs.empty());
  EXPECT_EQ(r.totalFiles, 0);
  EXPECT_EQ(engine.progressSnapshot(), ScanProgress{});
  EXPECT_EQ(r.rootIdentity, std::nullopt);
}

// The root as the walk opened it, for what acts on the map later and must
// find that very folder again.
TEST_F(ScanEngineTest, KeepsTheIdentityOfTheRootItOpened) {
  const std::optional<ScanRootIdentity> opened = testing::rootIdentityOf(dir_.path());
  ASSERT_TRUE(opened);
  EXPECT_EQ(scan().rootIdentity, opened);
}

TEST_F(ScanEngineTest, CancelBeforeTheWalkGivesAnEmptyRoot) {
  ScanEngine engine({});
  // A cancel that comes before scan is remembered: scan must not reset it when it starts.
  engine.cancel();
  ScanResult r = engine.scan(dir_.path());
  EXPECT_TRUE(r.wasCancelled);
  EXPECT_TRUE(r.root->childDirs.empty());
  EXPECT_EQ(r.totalBytes, 0);
  EXPECT_EQ(r.totalFiles, 0);
  EXPECT_TRUE(r.files.empty());
}

TEST_F(ScanEngineTest, CancelDuringTheWalkKeepsTheSumsConsistent) {
  for (int i = 0; i < 30; ++i) writeFile(dir_ / ("b/f" + std::to_string(i)), 10);
  ScanEngine engine({}, 2);
  // With two workers the amount walked before the cancel takes hold varies, so the test checks
  // that the sums agree and expects no particular totals.
  engine.onTopLevelDirComplete = [&](const std::shared_ptr<DirNode>&) { engine.cancel(); };
  ScanResult r = engine.scan(dir_.path());
  EXPECT_TRUE(r.wasCancelled);
  expectConsistent(r);
}

TEST_F(ScanEngineTest, TopLevelCallbackFiresOncePerEnteredChildOfTheRoot) {
  for (int i = 0; i < 10; ++i) makeDirs(dir_ / std::string("t").append(std::to_string(i)).append("/x/y"));
  ScanEngine engine({dir_ / "t3"}, 4);
  // Callbacks may come from several of the four workers at once, so the set needs a lock.
  std::mutex lock;
  std::multiset<std::string> seen;
  engine.onTopLevelDirComplete = [&](const std::shared_ptr<DirNode>& node) {
    EXPECT_EQ(node->pending.value(), 0) << "called once the subtree is complete";
    std::lock_guard<std::mutex> guard(lock);
    seen.insert(node->name);
  };
  ScanResult r = engine.scan(dir_.path());
  // Multisets keep repeats, so a callback fired twice for one folder shows up as a difference.
  std::multiset<std::string> want;
  for (const auto& c : r.root->childDirs) want.insert(c->name);
  EXPECT_EQ(seen, want);
  EXPECT_EQ(seen.count("t3"), 0u);
  // t3 is skipped, which leaves nine t folders, and c is a link and so a file.
  EXPECT_EQ(seen.size(), 11u) << "a, b and nine of the t folders";
}

// A consumer that follows the walk: every node once, the root first, with
// exactly its records, still readable when the walk has ended and before
// they are gathered; also when the walk is cancelled part way.
TEST_F(ScanEngineTest, FoldersAreAnnouncedOnceWithRecordsReadableUntilTheWalkEnds) {
  // More records than a worker's block holds, so that a folder's records
  // can lie in two blocks.
  for (int d = 0; d < 3; ++d) {
    makeDirs(dir_ / ("many/d" + std::to_string(d)));
    for (int i = 0; i < 5500; ++i) writeFile(dir_ / ("many/d" + std::to_string(d) + "/f" + std::to_string(i)), 0);
  }
  struct Case {
    int64_t threads;
    bool cancelAfterFirstFolder;
  };
  for (const Case& c : {Case{1, false}, Case{4, false}, Case{1, true}, Case{4, true}}) {
    SCOPED_TRACE(::testing::Message() << c.threads << " threads, cancel " << c.cancelAfterFirstFolder);
    ScanEngine engine({}, c.threads);
    std::mutex lock;
    // The records are kept past the callback that delivered them; reading them again in
    // onWalkEnded checks that they stay valid until then.
    std::vector<std::pair<const DirNode*, ScanEngine::ListedRecords>> announced;
    bool ended = false;
    engine.onDirListed = [&](const std::shared_ptr<DirNode>& node, ScanEngine::ListedRecords records) {
      std::lock_guard<std::mutex> guard(lock);
      EXPECT_FALSE(ended);
      announced.emplace_back(node.get(), std::move(records));
      // Takes effect at the first announcement, which is the root, so the cancelled cases stop
      // close to the start.
      if (c.cancelAfterFirstFolder) engine.cancel();
    };
    std::multiset<std::string> readAtTheEnd;
    // Reads announced without the lock, which relies on no folder being announced any more; the
    // check on ended in onDirListed would report one that came later.
    engine.onWalkEnded = [&] {
      ended = true;
      for (const auto& [node, runs] : announced) {
        for (const auto& run : runs) {
          for (const FileRecord& f : run) {
            EXPECT_EQ(f.dirNode.get(), node);
            readAtTheEnd.insert(node->path + "/" + f.name.str());
          }
        }
      }
    };
    ScanResult r = engine.scan(dir_.path());
    EXPECT_TRUE(ended);
    EXPECT_EQ(r.wasCancelled, c.cancelAfterFirstFolder);
    ASSERT_FALSE(announced.empty());
    EXPECT_EQ(announced.front().first, r.root.get());
    std::map<const DirNode*, int> times;
    for (const auto& entry : announced) times[entry.first] += 1;
    size_t nodes = 0;
    forEachNode(*r.root, [&](const DirNode& n) {
      // A node that was not announced is inserted with 0 by this lookup and fails against 1. The
      // size check after the loop then catches announced nodes that are not in the tree.
      ++nodes;
      EXPECT_EQ(times[&n], 1) << n.path;
    });
    EXPECT_EQ(times.size(), nodes);
    std::multiset<std::string> gathered;
    for (const FileRecord& f : r.files) gathered.insert(f.dirNode->path + "/" + f.name.str());
    EXPECT_EQ(readAtTheEnd, gathered);
    // Makes sure the complete walks really gather more records than one block holds, so the case
    // of several blocks is reached. A cancelled walk may stop below that.
    if (!c.cancelAfterFirstFolder) {
      EXPECT_GT(gathered.size(), ScanEngine::kWorkerRecordBlock);
    }
  }
}

TEST_F(ScanEngineTest, ASkippedFileIsLeftOutAsIfItWereNotThere) {
  // The reference walk runs before the extra file exists, so equal totals mean the file left no
  // trace.
  const ScanResult without = scan();
  writeFile(dir_ / "a/snapshot.sqlite.tmp.1", 50000);
  const int fd = ::open((dir_ / "a/snapshot.sqlite.tmp.1").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ScanEngine engine({});
  // The file is named by an open descriptor and not by its path, and this has to happen before the
  // scan starts. A descriptor of -1 is refused with false.
  EXPECT_TRUE(engine.skipFile(fd));
  const ScanResult r = engine.scan(dir_.path());
  ::close(fd);
  EXPECT_EQ(r.totalFiles, without.totalFiles);
  EXPECT_EQ(r.totalBytes, without.totalBytes);
  EXPECT_EQ(childNamed(*r.root, "a")->ownFileBytes, childNamed(*without.root, "a")->ownFileBytes);
  for (const FileRecord& f : r.files) EXPECT_NE(f.name.view(), "snapshot.sqlite.tmp.1");
  EXPECT_FALSE(engine.skipFile(-1));
}

TEST(ScanEngine, ProgressIsPublishedInStepsAndEndsAtTheTotals) {
  ScratchDir dir;
  makeDirs(dir / "big");
  for (int i = 0; i < 3000; ++i) writeFile(dir / ("big/f" + std::to_string(i)), 0);
  ScanEngine engine({}, 2);
  std::atomic<bool> done{false};
  std::set<int64_t> observed;
  std::thread poller([&] {
    while (!done.load()) observed.insert(engine.progressSnapshot().files);
  });
  ScanResult r = engine.scan(dir.path());
  done = true;
  poller.join();
  // The set is read after the poller has been joined, so it needs no lock. With 3000 files the
  // steps are 0, 1024, 2048 and then the total; a value in between would mean that progress is
  // published file by file.
  for (int64_t files : observed) {
    EXPECT_TRUE(files == 0 || files == 1024 || files == 2048 || files == 3000) << files;
  }
  EXPECT_EQ(engine.progressSnapshot(), (ScanProgress{3000, r.totalBytes, 2}));
}

TEST(ScanEngine, ThreadCountRules) {
  struct Case {
    std::optional<int64_t> requested;
    int64_t processors;
    int64_t workers;
  };
  // Without a request the processor count is held between 2 and 8: 1 gives 2, 4 stays 4 and 12
  // gives 8. A request ignores the processors and has a floor of 1, so 0 and -3 give 1, while 16
  // on 2 processors stays 16.
  const Case cases[] = {
      {std::nullopt, 1, 2}, {std::nullopt, 4, 4}, {std::nullopt, 12, 8},
      {0, 12, 1},           {-3, 12, 1},          {16, 2, 16},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScanEngine::resolvedThreadCount(c.requested, c.processors), c.workers)
        << c.requested.value_or(-99) << " on " << c.processors;
  }
  // The default depends on the machine the test runs on, so just its bounds can be checked.
  ScanEngine defaulted({});
  EXPECT_GE(defaulted.threadCount(), 2);
  EXPECT_LE(defaulted.threadCount(), 8);
  EXPECT_EQ(ScanEngine({}, 0).threadCount(), 1);
}

TEST(ScanEngine, DefaultSkipPathsOnlyForTheWholeDisk) {
  EXPECT_EQ(ScanEngine::defaultSkipPaths("/"),
            (std::unordered_set<std::string>{"/System/Volumes/Data", "/System/Volumes/Preboot",
                                             "/System/Volumes/Update", "/System/Volumes/Recovery", "/Volumes",
                                             "/dev", "/Network", "/.vol"}));
  EXPECT_TRUE(ScanEngine::defaultSkipPaths("/Users/me").empty());
  // The root is compared as text: "//" names the same folder as "/" but gets no skip paths.
  EXPECT_TRUE(ScanEngine::defaultSkipPaths("//").empty());
  EXPECT_EQ(ScanEngine::containerVolumePaths, std::vector<std::string>{"/System/Volumes/VM"});
}

TEST(ScanEngine, ClonesAreChargedOncePerFamily) {
  ScratchDir scratch;
  auto mount = ScratchMount::mount(ScratchMount::Kind::btrfs, scratch / "vol");
  if (!mount) GTEST_SKIP() << "cannot mount a btrfs image here";
  const std::string root = mount->mountPoint();
  makeDirs(root + "/x");
  makeDirs(root + "/y");
  writeFile(root + "/x/orig", 1 << 20);
  ASSERT_TRUE(testing::runQuietly("sync && cp --reflink=always " + root + "/x/orig " + root + "/y/copy && sync"));
  const int64_t alloc = allocatedBytes(root + "/x/orig");

  ScanEngine engine({}, 4);
  ScanResult r = engine.scan(root);
  expectConsistent(r);
  std::vector<int64_t> charges;
  for (const auto& f : r.files) charges.push_back(f.bytes);
  // With four workers either clone may be met first and pay in full, so the charges are sorted
  // before they are compared.
  std::sort(charges.begin(), charges.end());
  ASSERT_EQ(charges.size(), 2u);
  EXPECT_LT(charges[0], 16384) << "the later clone pays only its private blocks";
  EXPECT_EQ(charges[1], alloc);
}


// Every directory and file path of a walk, each once; a repeat is a fault.
std::multiset<std::string> pathsOf(const ScanResult& r) {
  std::multiset<std::string> paths;
  forEachNode(*r.root, [&](const DirNode& n) { paths.insert(n.path); });
  for (const auto& f : r.files) paths.insert(childPath(f.dirNode->path, f.name));
  return paths;
}

TEST_F(ScanEngineTest, AFolderSwappedForALinkAfterItWasListedIsNotFollowed) {
  // The root is moved away and a link to another tree put in its place while
  // the walk runs (after the first child of the root is complete, with one
  // worker the other child is still to be opened). Nothing of the other tree
  // may appear as if it were inside the scanned one.
  ScratchDir outside;
  // The other tree uses the same folder names, so a walk that opened the remaining child by its
  // path would find it there and list "secret".
  for (const char* name : {"a", "b", "c"}) {
    makeDirs(outside / name);
    writeFile(outside / (std::string(name) + "/secret"), 999);
  }
  const std::string root = dir_ / "root";
  makeDirs(root + "/a");
  makeDirs(root + "/b");
  writeFile(root + "/a/mine", 10);
  writeFile(root + "/b/mine", 10);

  ScanEngine engine({}, 1);
  // The callback fires again for the second child, when root is already the link, so the swap has
  // to be limited to the first call.
  std::once_flag swapped;
  engine.onTopLevelDirComplete = [&](const std::shared_ptr<DirNode>&) {
    std::call_once(swapped, [&] {
      ASSERT_EQ(::rename(root.c_str(), (dir_ / "moved").c_str()), 0);
      ASSERT_EQ(::symlink(outside.path().c_str(), root.c_str()), 0);
    });
  };
  ScanResult r = engine.scan(root);
  expectConsistent(r);
  // No error and two files called "mine" show that the second child was still reached in the
  // folder that was moved away, not given up.
  EXPECT_TRUE(r.erroredDirs.empty());
  std::multiset<std::string> names;
  for (const auto& f : r.files) names.insert(f.name);
  EXPECT_EQ(names, (std::multiset<std::string>{"mine", "mine"}));
}

TEST(ScanEngine, WalksChainsDeeperThanAPathCanBeLong) {
  ScratchDir scratch;
  // Each level adds "/d", two bytes, so 3000 levels make 6000, well over the 4096 bytes Linux
  // accepts in one path.
  constexpr int kDepth = 3000;  // paths of 6000 bytes and more below the root
  int fd = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    // Builds the chain relative to the last folder and closes the parent once the child is open,
    // so neither a long path nor many descriptors are needed.
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  int leaf = ::openat(fd, "leaf", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(leaf, 0);
  ASSERT_EQ(::write(leaf, "x", 1), 1);
  ::close(leaf);
  ::close(fd);

  ScanEngine engine({}, 2);
  ScanResult r = engine.scan(scratch.path());
  EXPECT_TRUE(r.erroredDirs.empty());
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_EQ(r.files[0].name, "leaf");
  EXPECT_GT(r.files[0].dirNode->path.size(), 4096u);
  EXPECT_EQ(r.totalFiles, 1);
  EXPECT_EQ(r.root->subtreeBytes, r.files[0].bytes);
  // Dropping the result here makes the teardown part of the test: with destructors nested 3000
  // deep, the stack could run out.
  r = ScanResult{};  // the tree is dropped without recursing
  ASSERT_TRUE(testing::runQuietly("rm -rf '" + scratch.path() + "/d'"));
}

TEST(ScanEngine, ManyOpenParentsStayWithinTheDescriptorBudget) {
  // Every folder of this chain has a second, empty child, so a depth-first
  // walk keeps every ancestor waiting for one more child: far more parents
  // than the descriptor budget allows are reopened from their ancestors.
  ScratchDir scratch;
  // Far above the 64 parents that may be held open, so many of the 600 have to be closed and
  // opened again.
  constexpr int kDepth = 600;
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  int fd = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    ASSERT_EQ(::mkdirat(fd, "e", 0755), 0);
    int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
  struct rlimit tight = saved;
  // Lowers just the soft limit; the hard limit stays, so the saved value can be put back
  // afterwards.
  tight.rlim_cur = 256;  // a budget of 64 held parents
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  ScanResult r;
  {
    // The engine is created after the limit is lowered and destroyed before it is restored, so its
    // whole life falls under the tight limit.
    ScanEngine engine({}, 2);
    r = engine.scan(scratch.path());
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
  expectConsistent(r);
  EXPECT_TRUE(r.erroredDirs.empty());
  EXPECT_EQ(r.totalFiles, kDepth);
  int64_t dirs = 0;
  forEachNode(*r.root, [&](const DirNode&) { ++dirs; });
  // The root, plus a d and an e for each of the 600 levels: 1201 folders.
  EXPECT_EQ(dirs, 1 + 2 * kDepth);
}

TEST_F(ScanEngineTest, NamesThatAreNotTextNeverNameAnotherFile) {
  // "a\xFF" decodes to the name of its real neighbour "a\uFFFD"; "b\xFE" and
  // "b\xFD" decode alike. Their bytes count, under no path of their own.
  const std::string replacement = "\xEF\xBF\xBD";
  const std::string root = dir_ / "names";
  makeDirs(root + "/a\xFF/inner");
  makeDirs(root + "/a" + replacement);
  makeDirs(root + "/b\xFE");
  makeDirs(root + "/b\xFD");
  writeFile(root + "/a\xFF/inner/lost", 40000);
  writeFile(root + "/a" + replacement + "/real", 20000);
  writeFile(root + "/b\xFE/one", 8000);
  writeFile(root + "/b\xFD/two", 8000);
  writeFile(root + "/c\xFF", 4000);
  writeFile(root + "/plain", 100);

  // expectConsistent would not hold for this tree: hidden files add bytes to a folder without
  // leaving a record, so the records sum to less than the total.
  ScanEngine engine({}, 4);
  ScanResult r = engine.scan(root);
  EXPECT_TRUE(r.erroredDirs.empty());
  const std::multiset<std::string> paths = pathsOf(r);
  EXPECT_EQ(paths, (std::multiset<std::string>{root, root + "/a" + replacement, root + "/a" + replacement + "/real",
                                                root + "/plain"}));
  // Collects what the root must own: four files whose path contains an undecodable name, and
  // plain, which is the root's own file.
  int64_t everything = 0;
  for (const char* p : {"/a\xFF/inner/lost", "/b\xFE/one", "/b\xFD/two", "/c\xFF", "/plain"}) {
    everything += allocatedBytes(root + p);
  }
  const DirNode* real = childNamed(*r.root, "a" + replacement);
  ASSERT_NE(real, nullptr);
  // If the undecodable folder were taken for its neighbour, the bytes of inner/lost would appear
  // here as well.
  EXPECT_EQ(real->subtreeBytes, allocatedBytes(root + "/a" + replacement + "/real"));
  EXPECT_EQ(r.root->ownFileBytes, everything) << "hidden bytes count in the nearest folder with a path";
  EXPECT_EQ(r.totalBytes, everything + real->subtreeBytes);
  // Just real and plain are counted; hidden files add their bytes but not their number.
  EXPECT_EQ(r.totalFiles, 2);
}

TEST_F(ScanEngineTest, ABindMountOfTheSameVolumeIsNotEntered) {
  auto mount = ScratchMount::bind(dir_ / "a", dir_ / "b/again");
  if (!mount) GTEST_SKIP() << "cannot bind-mount here";
  ScanResult r = scan();
  expectConsistent(r);
  const DirNode* b = childNamed(*r.root, "b");
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->childDirs.empty()) << "the same device, another mount";
  // Device numbers cannot tell this mount from its surroundings. Entering it would list the four
  // files of a a second time and give 10.
  EXPECT_EQ(r.totalFiles, 6);
}

TEST(ScanEngine, OneUnreachableFileDoesNotSwitchOffCloneAccountingForItsVolume) {
  // The first large file met on the volume has a name no text can reach; the
  // clones in the folder below must still be charged once.
  ScratchDir scratch;
  auto mount = ScratchMount::mount(ScratchMount::Kind::btrfs, scratch / "vol");
  if (!mount) GTEST_SKIP() << "cannot mount a btrfs image here";
  const std::string root = mount->mountPoint();
  writeFile(root + "/\xFF-first.bin", 256 * 1024);
  makeDirs(root + "/x");
  writeFile(root + "/x/orig", 1 << 20);
  ASSERT_TRUE(testing::runQuietly("sync && cp --reflink=always " + root + "/x/orig " + root + "/x/copy && sync"));

  // A single worker fixes the order: the file in the root is dealt with before the folder x is
  // entered.
  ScanEngine engine({}, 1);
  ScanResult r = engine.scan(root);
  std::vector<int64_t> charges;
  for (const auto& f : r.files) charges.push_back(f.bytes);
  std::sort(charges.begin(), charges.end());
  // The file with the undecodable name has no record, so the original and its copy are the two
  // that remain.
  ASSERT_EQ(charges.size(), 2u);
  EXPECT_LT(charges[0], 16384) << "the copy costs close to nothing";
  EXPECT_EQ(charges[1], allocatedBytes(root + "/x/orig"));
}

}  // namespace
}  // namespace tw
