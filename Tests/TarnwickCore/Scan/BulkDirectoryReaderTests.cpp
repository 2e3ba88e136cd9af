/*
 * Checks directory listing at two levels: the parser that decodes packed attribute records, and
 * the reader that lists real folders. The parser tests build their buffers by hand with
 * RecordBuilder, so every byte is under the test's control, including broken lengths and invalid
 * names. The reader tests make files, links and mounts in a scratch directory and compare the
 * entries with lstat or with a second listing. Most go through listOrFail and named, which turn an
 * error into a test failure and pick one entry out of the listing.
 */
#include "TarnwickCore/Scan/BulkDirectoryReader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Platform/BulkAttributes.hpp"
#include "Support/Scratch.hpp"

namespace tw {
namespace {

namespace pf = tw::platform;
using testing::ScratchDir;
using testing::writeFile;

// Packs records the way the platform's bulk call documents them, written
// independently of the platform code so that both sides are checked.
class RecordBuilder {
 public:
  // The three masks decide which of the other fields add() packs; a value whose bit is not set is
  // left out of the record.
  struct Record {
    uint32_t common = 0;
    uint32_t dir = 0;
    uint32_t file = 0;
    uint32_t error = 0;
    std::string name;
    uint32_t dev = 0;
    uint32_t objType = 0;
    int64_t sec = 0;
    uint32_t flags = 0;
    uint64_t fileID = 0;
    uint32_t mountStatus = 0;
    uint32_t links = 0;
    int64_t total = 0;
    int64_t alloc = 0;
  };

  void add(const Record& r) {
    // Four bytes are held for the record's length, which is filled in once the whole record has
    // been built.
    std::vector<unsigned char> rec(4);
    put(rec, r.common);
    // Five masks open the record; the two zero words stand for the volume and fork groups, which
    // are not used here.
    put(rec, uint32_t{0});
    put(rec, r.dir);
    put(rec, r.file);
    put(rec, uint32_t{0});
    if (r.common & pf::kCmnError) put(rec, r.error);
    size_t nameRef = 0;
    if (r.common & pf::kCmnName) {
      // Remembers where the name reference starts, because the offset written as 0 here can be
      // known only after all fixed fields are packed.
      nameRef = rec.size();
      put(rec, int32_t{0});
      // The stored length counts the terminating zero byte.
      put(rec, static_cast<uint32_t>(r.name.size() + 1));
    }
    // The order of these steps is the layout itself. Fields carry no tags, so a reader finds them
    // by position and the masks alone; moving one would shift all that follow it.
    if (r.common & pf::kCmnDevId) put(rec, r.dev);
    if (r.common & pf::kCmnObjType) put(rec, r.objType);
    if (r.common & pf::kCmnModTime) {
      put(rec, r.sec);
      // Nanoseconds just below a full second: the parser must neither round up nor take them for
      // the next field.
      put(rec, int64_t{999999999});
    }
    if (r.common & pf::kCmnFlags) put(rec, r.flags);
    if (r.common & pf::kCmnFileId) put(rec, r.fileID);
    if (r.dir & pf::kDirMountStatus) put(rec, r.mountStatus);
    if (r.file & pf::kFileLinkCount) put(rec, r.links);
    if (r.file & pf::kFileTotalSize) put(rec, r.total);
    if (r.file & pf::kFileAllocSize) put(rec, r.alloc);
    if (r.common & pf::kCmnName) {
      // The offset counts from the name reference, not from the start of the record. For "ln" with
      // only a name and a type, the reference is at 24 and the fixed fields end at 36, giving 12;
      // with the name, its zero and the padding byte the record is 40 bytes long.
      const auto offset = static_cast<int32_t>(rec.size() - nameRef);
      std::memcpy(rec.data() + nameRef, &offset, sizeof offset);
      rec.insert(rec.end(), r.name.begin(), r.name.end());
      rec.push_back(0);
    }
    rec.push_back(0xAB);  // trailing padding that a reader must skip by length
    const auto length = static_cast<uint32_t>(rec.size());
    std::memcpy(rec.data(), &length, sizeof length);
    bytes_.insert(bytes_.end(), rec.begin(), rec.end());
  }

  // The span looks straight into bytes_, so a further add() may leave it dangling, and it must not
  // outlive the builder.
  std::span<const unsigned char> buffer() const { return bytes_; }

 private:
  // The width written is that of T, so callers must pass the exact integer type. Copying raw bytes
  // keeps host byte order and needs no alignment.
  template <typename T>
  static void put(std::vector<unsigned char>& out, T v) {
    unsigned char raw[sizeof v];
    std::memcpy(raw, &v, sizeof v);
    out.insert(out.end(), raw, raw + sizeof v);
  }
  std::vector<unsigned char> bytes_;
};

// Leaves out the error bit, and the directory group has no mask of its own here; records that need
// either set it themselves.
constexpr uint32_t kAllCommon = pf::kCmnReturnedAttrs | pf::kCmnName | pf::kCmnDevId | pf::kCmnObjType |
                                pf::kCmnModTime | pf::kCmnFlags | pf::kCmnFileId;
constexpr uint32_t kAllFile = pf::kFileLinkCount | pf::kFileTotalSize | pf::kFileAllocSize;

TEST(AttrBufferParser, DecodesPackedRecordsWithAbsentAttributesAtDefaults) {
  RecordBuilder b;
  b.add({.common = kAllCommon, .file = kAllFile, .name = "report.pdf", .dev = 7, .objType = pf::kVReg,
         .sec = 1700000000, .flags = BulkEntry::kDatalessFlag, .fileID = 42, .links = 2, .total = 5000,
         .alloc = 8192});
  b.add({.common = kAllCommon, .name = "sub", .dev = 7, .objType = pf::kVDir, .sec = -5, .fileID = 43});
  b.add({.common = pf::kCmnReturnedAttrs | pf::kCmnName | pf::kCmnObjType, .name = "ln", .objType = pf::kVLnk});
  b.add({.common = pf::kCmnReturnedAttrs | pf::kCmnError | pf::kCmnName, .error = 13, .name = "gone"});
  b.add({.common = pf::kCmnReturnedAttrs | pf::kCmnName | pf::kCmnFileId, .name = "", .fileID = 9});
  b.add({.common = kAllCommon, .dir = pf::kDirMountStatus, .name = "mnt", .objType = pf::kVDir, .fileID = 44,
         .mountStatus = pf::kDirMntStatusMntPoint});
  b.add({.common = kAllCommon, .name = "x\xFF", .objType = pf::kVDir});

  std::vector<BulkEntry> got = AttrBufferParser::parse(b.buffer(), 7);
  // Entries start from their defaults, so the designated fields below are exactly those that the
  // records are expected to supply.
  std::vector<BulkEntry> want(7);
  want[0] = {.name = "report.pdf", .devID = 7, .fileID = 42, .mtimeSec = 1700000000,
             .flags = BulkEntry::kDatalessFlag, .linkCount = 2, .logicalSize = 5000, .allocSize = 8192};
  want[1] = {.name = "sub", .isDir = true, .devID = 7, .fileID = 43, .mtimeSec = -5};
  want[2] = {.name = "ln", .isSymlink = true};
  want[3] = {.name = "gone", .error = 13};
  want[4] = {.name = "", .fileID = 9};
  want[5] = {.name = "mnt", .isDir = true, .fileID = 44, .isMountPoint = true};
  want[6] = {.name = "x\xEF\xBF\xBD", .isDir = true, .lossyName = true};
  // Compares whole entries, so a value carried over from one record into the next would fail as
  // well.
  EXPECT_EQ(got, want);
  EXPECT_TRUE(got[0].isDataless());
  EXPECT_FALSE(got[1].isDataless());
}

TEST(AttrBufferParser, HonoursCountAndStopsAtBrokenRecords) {
  RecordBuilder b;
  b.add({.common = kAllCommon, .name = "a"});
  b.add({.common = kAllCommon, .name = "b"});
  // The count limits the result even though a second good record follows.
  EXPECT_EQ(AttrBufferParser::parse(b.buffer(), 1).size(), 1u);
  EXPECT_TRUE(AttrBufferParser::parse({}, 3).empty()) << "absent buffer";
  EXPECT_TRUE(AttrBufferParser::parse(b.buffer(), 0).empty());

  // A count larger than the records present, and a truncated buffer, never
  // read past the end.
  EXPECT_EQ(AttrBufferParser::parse(b.buffer(), 9).size(), 2u);
  // The second record's length now reaches past the end, so that record is dropped whole while the
  // first is kept.
  auto cut = b.buffer().first(b.buffer().size() - 3);
  EXPECT_EQ(AttrBufferParser::parse(cut, 2).size(), 1u);

  // A record length of zero would never move the parser forward, so it has to end the parse.
  std::vector<unsigned char> zeroLength(64, 0);
  EXPECT_TRUE(AttrBufferParser::parse(zeroLength, 1).empty());
}

TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSubsequence) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Bytes that could begin a valid character are replaced together: E2 82 may start a three-byte
  // one and gives a single mark. ED cannot be followed by A0, so in ED A0 80 each byte gets its
  // own mark. A good byte after a cut sequence, like the x in the last row, is kept.
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x93\x81", "caf\xC3\xA9 \xF0\x9F\x93\x81"},
      {"bad\xFF\xFEname", "bad\xEF\xBF\xBD\xEF\xBF\xBDname"},
      {"cut\xE2\x82", "cut\xEF\xBF\xBD"},                              // truncated sequence: one
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                        // overlong: two
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},        // surrogate: three
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xE2\x82x", "\xEF\xBF\xBDx"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeUtf8Lossy(c.in), c.out) << c.in;
}

TEST(DirReadError, EqualWhenSameCaseAndNumber) {
  EXPECT_EQ(DirReadError::openFailed(13), DirReadError::openFailed(13));
  EXPECT_NE(DirReadError::openFailed(13), DirReadError::readFailed(13));
  EXPECT_NE(DirReadError::readFailed(13), DirReadError::readFailed(2));
}

std::vector<BulkEntry> listOrFail(const std::string& path, int64_t bufferSize = BulkDirectoryReader::kDefaultBufferSize) {
  DirReadResult r = BulkDirectoryReader::read(path, bufferSize);
  if (auto* e = std::get_if<DirReadError>(&r)) {
    // A non-fatal failure: the test goes on with an empty listing, which the caller's own checks
    // then have to cope with.
    ADD_FAILURE() << path << " failed with errno " << e->errnum();
    return {};
  }
  return std::get<std::vector<BulkEntry>>(r);
}

// The pointer leads into the caller's vector and holds only while that vector is unchanged; null
// means that no entry has the name, so callers assert before using it.
const BulkEntry* named(const std::vector<BulkEntry>& entries, const std::string& name) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const BulkEntry& e) { return e.name == name; });
  return it == entries.end() ? nullptr : &*it;
}

TEST(BulkDirectoryReader, ListsEachKindWithItsOwnAttributes) {
  ScratchDir dir;
  writeFile(dir / "data.bin", 10000);
  testing::makeDirs(dir / "sub");
  ASSERT_EQ(::symlink("data.bin", (dir / "ln").c_str()), 0);
  // The hard link raises the file's link count to 2 and adds a fifth entry to the folder.
  ASSERT_EQ(::link((dir / "data.bin").c_str(), (dir / "twin").c_str()), 0);
  writeFile(dir / "bad\xFF\xFEname", 1);

  std::vector<BulkEntry> entries = listOrFail(dir.path());
  ASSERT_EQ(entries.size(), 5u);

  struct stat st {};
  // lstat serves as the independent reference; it does not follow links, which matters when st is
  // filled again for "ln".
  ASSERT_EQ(::lstat((dir / "data.bin").c_str(), &st), 0);
  const BulkEntry* file = named(entries, "data.bin");
  ASSERT_NE(file, nullptr);
  // Blocks in st_blocks are units of 512 bytes, whatever block size the file system uses.
  EXPECT_EQ(*file, (BulkEntry{.name = "data.bin", .devID = pf::deviceId32(st.st_dev), .fileID = st.st_ino,
                              .mtimeSec = st.st_mtim.tv_sec, .linkCount = 2, .logicalSize = 10000,
                              .allocSize = st.st_blocks * 512}));

  const BulkEntry* sub = named(entries, "sub");
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(sub->isDir);
  EXPECT_FALSE(sub->isSymlink);
  // Link count and sizes are reported for files and links only, so a folder keeps the defaults.
  EXPECT_EQ(sub->linkCount, 0u);
  EXPECT_EQ(sub->logicalSize, 0);
  EXPECT_EQ(sub->allocSize, 0);

  ASSERT_EQ(::lstat((dir / "ln").c_str(), &st), 0);
  const BulkEntry* link = named(entries, "ln");
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->isSymlink);
  EXPECT_FALSE(link->isDir);
  // A symbolic link's size is the length of its target text, and "data.bin" has 8 characters.
  EXPECT_EQ(link->logicalSize, 8) << "the link's own size, not its target's";
  EXPECT_EQ(link->allocSize, st.st_blocks * 512);

  const BulkEntry* bad = named(entries, "bad\xEF\xBF\xBD\xEF\xBF\xBDname");
  ASSERT_NE(bad, nullptr);
  EXPECT_TRUE(bad->lossyName);
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const BulkEntry& e) { return e.lossyName; }), 1);
}

TEST(BulkDirectoryReader, MountPointsAreMarkedBindMountsIncluded) {
  ScratchDir dir;
  testing::makeDirs(dir / "plain");
  auto other = testing::ScratchMount::mount(testing::ScratchMount::Kind::tmpfs, dir / "other");
  auto again = testing::ScratchMount::bind(dir / "plain", dir / "again");
  // Mounting needs privileges that the test run may not have, so the test is skipped rather than
  // failed.
  if (!other || !again) GTEST_SKIP() << "cannot mount here";
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  DirReadResult byDescriptor = BulkDirectoryReader::read(fd, BulkDirectoryReader::kDefaultBufferSize);
  ::close(fd);
  ASSERT_TRUE(std::holds_alternative<std::vector<BulkEntry>>(byDescriptor));
  const auto& entries = std::get<std::vector<BulkEntry>>(byDescriptor);
  EXPECT_EQ(entries, listOrFail(dir.path())) << "a descriptor lists what its path lists";
  // "again" is bound from the same file system, so its device number equals its parent's;
  // comparing device numbers alone would miss it.
  for (const auto& [name, mounted] : {std::pair{"plain", false}, {"other", true}, {"again", true}}) {
    const BulkEntry* e = named(entries, name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(e->isMountPoint, mounted) << name;
  }
}

// A walk lists every folder into one vector: each listing replaces the one
// before, and a failed one leaves nothing of an earlier listing behind.
TEST(BulkDirectoryReader, ReadIntoReplacesTheCallersListingAndEmptiesItOnFailure) {
  ScratchDir dir;
  testing::makeDirs(dir / "many");
  testing::makeDirs(dir / "one");
  for (const char* name : {"a", "b", "c", "d"}) writeFile(dir / (std::string("many/") + name), 1);
  writeFile(dir / "one/only", 1);
  writeFile(dir / "plain", 1);

  std::vector<BulkEntry> entries;
  // The longer listing comes first, so entries left over from "many" would show up in the shorter
  // "one".
  for (const char* folder : {"many", "one"}) {
    const int fd = ::open((dir / folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << folder;
    const std::optional<DirReadError> failure =
        BulkDirectoryReader::readInto(fd, BulkDirectoryReader::kDefaultBufferSize, entries);
    ::close(fd);
    EXPECT_FALSE(failure) << folder;
    EXPECT_EQ(entries, listOrFail(dir / folder)) << folder;
  }

  // Opened without O_DIRECTORY, so opening a regular file succeeds and the error has to come from
  // the read itself.
  const int fd = ::open((dir / "plain").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::optional<DirReadError> failure =
      BulkDirectoryReader::readInto(fd, BulkDirectoryReader::kDefaultBufferSize, entries);
  ::close(fd);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), DirReadError::Kind::readFailed);
  // Before this call the vector still held the entry of "one", so emptiness shows that the failure
  // cleared it.
  EXPECT_TRUE(entries.empty());
}

TEST(BulkDirectoryReader, EmptyDirectoryGivesNoEntries) {
  ScratchDir dir;
  DirReadResult r = BulkDirectoryReader::read(dir.path(), BulkDirectoryReader::kDefaultBufferSize);
  // An empty folder is a success with no entries, not an error.
  ASSERT_TRUE(std::holds_alternative<std::vector<BulkEntry>>(r));
  EXPECT_TRUE(std::get<std::vector<BulkEntry>>(r).empty());
}

TEST(BulkDirectoryReader, PathsThatAreNotPlainDirectoriesFailToOpen) {
  ScratchDir dir;
  testing::makeDirs(dir / "real");
  ASSERT_EQ(::symlink("real", (dir / "alias").c_str()), 0);
  writeFile(dir / "file", 3);
  struct Case {
    std::string path;
    // Any one of these passes, since a final link may be refused either as a loop or as something
    // that is not a directory.
    std::vector<int> errnos;
  };
  const Case cases[] = {
      {dir / "alias", {ELOOP, ENOTDIR}},  // a final symbolic link is not followed
      {dir / "file", {ENOTDIR}},
      {dir / "missing", {ENOENT}},
  };
  for (const auto& c : cases) {
    DirReadResult r = BulkDirectoryReader::read(c.path, BulkDirectoryReader::kDefaultBufferSize);
    const auto* e = std::get_if<DirReadError>(&r);
    ASSERT_NE(e, nullptr) << c.path;
    EXPECT_EQ(e->kind(), DirReadError::Kind::openFailed) << c.path;
    EXPECT_NE(std::find(c.errnos.begin(), c.errnos.end(), e->errnum()), c.errnos.end()) << c.path;
  }
}

TEST(BulkDirectoryReader, UnreadableDirectoryFailsToOpen) {
  ScratchDir dir;
  testing::makeDirs(dir / "locked");
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0), 0);
  // A process that may override file permissions, such as root, could open the folder despite mode
  // 0, so the read runs without that right.
  testing::runWithoutDacOverride([&] {
    DirReadResult r = BulkDirectoryReader::read(dir / "locked", BulkDirectoryReader::kDefaultBufferSize);
    ASSERT_TRUE(std::holds_alternative<DirReadError>(r));
    EXPECT_EQ(std::get<DirReadError>(r), DirReadError::openFailed(EACCES));
  });
}

// The buffer grows by at most three doublings: from 64 two are enough, while from 8 the third
// reaches only 64, still less than the name alone.
TEST(BulkDirectoryReader, SmallBuffersDoubleUntilAnEntryFitsThenGiveUp) {
  ScratchDir dir;
  const std::string longName(200, 'n');
  writeFile(dir / longName, 1);
  // 200-byte name: 64, 128 too small, 256 fits.
  std::vector<BulkEntry> entries = listOrFail(dir.path(), 64);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, longName);
  // 8, 16, 32, 64: never fits.
  EXPECT_EQ(std::get<DirReadError>(BulkDirectoryReader::read(dir.path(), 8)), DirReadError::readFailed(ERANGE));
}

TEST(BulkDirectoryReader, BufferOfOneEntryStillListsEveryEntryOnce) {
  ScratchDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    names.push_back("entry-" + std::to_string(i));
    writeFile(dir / names.back(), 0);
  }
  // With so many calls, an entry lost or repeated where one call ends and the next begins would
  // show.
  std::vector<BulkEntry> entries = listOrFail(dir.path(), 160);  // about one record per call
  std::vector<std::string> got;
  for (const auto& e : entries) got.push_back(e.name);
  // Directory order is not specified, so both lists are sorted; comparing them whole then catches
  // duplicates as well as gaps.
  std::sort(got.begin(), got.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(got, names);
}

}  // namespace
}  // namespace tw
