/*
 * Turns clusters of equal files into sets of equal folders and prices the removal of a folder
 * copy. Detection ranks folder pairs by how many shared file names suggest them, then gives each
 * pair still open to a fresh Verification, which walks both trees with its own stack of frames. A
 * proven pair is joined in a union-find forest, its totals are stored, and its parents go to the
 * front of the queue, so the parents' walk can reuse the child's result. Once the queue ends or is
 * cut short, the forest is read out as groups. The byte comparison also serves callers directly,
 * while the pricing keeps its state in the caller's CopyPricing.
 */
#include "TarnwickCore/Duplicates/DuplicateFolderRollup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "Platform/BulkAttributes.hpp"
#include "Platform/CacheSparingRead.hpp"
#include "Platform/CloneExtents.hpp"
#include "Platform/DirectoryEntries.hpp"
#include "Platform/DirectoryOpen.hpp"
#include "Platform/FileDescriptor.hpp"
#include "TarnwickCore/Duplicates/DuplicateFinder.hpp"
#include "TarnwickCore/Duplicates/FolderWalk.hpp"
#include "TarnwickCore/Scan/SaturatingSum.hpp"
#include "TarnwickCore/Text/PathComponents.hpp"
#include "TarnwickCore/Text/TextOrder.hpp"

namespace tw::DuplicateFolderRollup {
namespace {

constexpr size_t kChunkBytes = 1048576;
constexpr std::string_view kFinderMetadata = ".DS_Store";
// O_NONBLOCK keeps the open from waiting when a name turns out to be a FIFO without a writer, and
// O_NOFOLLOW makes it fail on a symbolic link as the last component.
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Two folders, `a` before `b` in text order.
struct Pair {
  std::string a;
  std::string b;

  // Gives one key for both argument orders, which lookups in the maps and sets of pairs depend on.
  // Code that builds a Pair directly must already hold the two folders in text order.
  static Pair of(std::string x, std::string y) {
    if (textLess(y, x)) std::swap(x, y);
    return Pair{std::move(x), std::move(y)};
  }
  friend auto operator<=>(const Pair&, const Pair&) = default;
};

struct Facts {
  int64_t files = 0;
  int64_t bytes = 0;
};

// The folder holding `path`: "/" for a top-level entry, "" for a bare name.
std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  // For "/a" the only slash is the leading one, and cutting there would give "" instead of the
  // root.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// True only strictly below `folder`. The slash test keeps "/a/bc" from counting as inside "/a/b",
// and the length test runs first so that the index is in range. It does not work for "/" as the
// folder, which liesBelow handles itself.
bool isInside(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

bool liesBelow(const std::string& path, const std::string& root) {
  if (root == "/") return path.size() > 1 && path.front() == '/';
  return isInside(path, root);
}

bool isWellFormedUTF8(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // With no output buffer ICU only measures the text. Well-formed text then ends in an overflow
  // status, or in the not-terminated warning when it is empty, so both count as success.
  // Ill-formed bytes give a different error.
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  return status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING || U_SUCCESS(status);
}

// The target text of the link `name` in `dirFd`; nothing when it cannot be
// read or is not text.
std::optional<std::string> readLink(int dirFd, const std::string& name) {
  char buffer[1025] = {};
  const ssize_t n = ::readlinkat(dirFd, name.c_str(), buffer, 1024);
  if (n < 0) return std::nullopt;
  // readlinkat writes no terminator, so the length has to come from its result.
  std::string target(buffer, static_cast<size_t>(n));
  if (!isWellFormedUTF8(target)) return std::nullopt;
  return target;
}

// The entry `name` of `dirFd` opened for reading, when it is still the
// regular file `expected` describes.
platform::UniqueFd openExamined(int dirFd, const std::string& name, const struct stat& expected) {
  platform::UniqueFd fd(::openat(dirFd, name.c_str(), kFileFlags));
  struct stat st {};
  // The name can be given to another file between the caller's fstatat and this open, so the check
  // is made on the descriptor, which stays with one file from here on.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != expected.st_dev ||
      st.st_ino != expected.st_ino || st.st_size != expected.st_size) {
    return platform::UniqueFd();
  }
  return fd;
}

// An empty result stands for a failed open as well as for a folder that has been swapped; enter
// treats both as a mismatch.
platform::UniqueFd openExaminedFolder(int dirFd, const std::string& name, const struct stat& expected) {
  platform::UniqueFd fd(platform::openDirectoryAt(dirFd, name.c_str()));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_dev != expected.st_dev || st.st_ino != expected.st_ino) {
    return platform::UniqueFd();
  }
  return fd;
}

// One side-by-side walk of two folders.
class Verification {
 public:
  Verification(const std::unordered_map<std::string, size_t>& contentID, const std::map<Pair, Facts>& verified,
               const PathFilter& shouldConsider, const CancellationTest& isCancelled)
      : contentID_(contentID), verified_(verified), shouldConsider_(shouldConsider), isCancelled_(isCancelled) {}

  // Good for one call per object, since the budget, totals and frames are not reset. The two top
  // folders are put to the filter here because compare tests only the entries below them.
  std::optional<Facts> run(const std::string& a, const std::string& b) {
    if (rejects(a) || rejects(b)) return std::nullopt;
    if (!enter(a, b, platform::UniqueFd(platform::openDirectory(a.c_str())),
               platform::UniqueFd(platform::openDirectory(b.c_str())))) {
      return std::nullopt;
    }
    // Depth first, one pair of descriptors per level: a wide folder does
    // not hold all its subfolders open at once.
    while (!frames_.empty()) {
      Frame& top = frames_.back();
      if (top.next == top.names.size()) {
        frames_.pop_back();
        continue;
      }
      // The name is copied and `next` advanced before compare runs: compare may push a frame,
      // which can move the vector's storage and leave `top` dangling. For the same reason compare
      // takes an index, not a reference.
      const std::string name = top.names[top.next++];
      if (!compare(frames_.size() - 1, name)) return std::nullopt;
    }
    return facts_;
  }

 private:
  // One level of the walk. The paths serve the filter and the lookups by path, while the
  // descriptors are what entries are examined and opened through. `names` holds for both sides, as
  // a frame is made only when the two lists are equal.
  struct Frame {
    std::string x, y;
    platform::UniqueFd xfd, yfd;
    std::vector<std::string> names;
    size_t next = 0;
  };

  bool rejects(const std::string& path) const { return shouldConsider_ && !shouldConsider_(path); }
  bool cancelled() const { return isCancelled_ && isCancelled_(); }

  void add(const Facts& f) {
    saturatingAccumulate(facts_.files, f.files);
    saturatingAccumulate(facts_.bytes, f.bytes);
  }

  // Lists both folders and queues their common names; false when they
  // differ or either cannot be listed.
  bool enter(const std::string& x, const std::string& y, platform::UniqueFd xfd, platform::UniqueFd yfd) {
    // Cancellation looks like a mismatch from here on, so the pair under way ends unproven.
    if (cancelled() || !xfd || !yfd) return false;
    std::optional<std::vector<std::string>> xs = platform::directoryEntryNames(xfd.get());
    std::optional<std::vector<std::string>> ys = platform::directoryEntryNames(yfd.get());
    if (!xs || !ys) return false;
    for (auto* names : {&*xs, &*ys}) {
      std::erase(*names, kFinderMetadata);
      // Directories list their entries in no fixed order, so both lists are sorted before they are
      // compared.
      std::sort(names->begin(), names->end());
    }
    if (*xs != *ys) return false;
    // The budget covers the whole walk, not one folder: 199999 names in all leave 1 and pass,
    // while 200000 leave 0 and fail. Subfolders answered from `verified_` are not listed and cost
    // nothing.
    budget_ -= static_cast<int64_t>(xs->size());
    if (budget_ <= 0) return false;
    frames_.push_back(Frame{x, y, std::move(xfd), std::move(yfd), std::move(*xs), 0});
    return true;
  }

  // False means only that the clusters do not settle it, for instance because one path is in none
  // of them; the caller then compares the bytes.
  bool knownIdentical(const std::string& px, const std::string& py) const {
    const auto x = contentID_.find(px);
    if (x == contentID_.end()) return false;
    const auto y = contentID_.find(py);
    return y != contentID_.end() && x->second == y->second;
  }

  // Compares the entry `name` of the frame at `index`; may push a frame.
  bool compare(size_t index, const std::string& name) {
    const std::string px = joined(frames_[index].x, name);
    const std::string py = joined(frames_[index].y, name);
    if (rejects(px) || rejects(py)) return false;
    const int xfd = frames_[index].xfd.get();
    const int yfd = frames_[index].yfd.get();
    struct stat sx {}, sy {};
    if (::fstatat(xfd, name.c_str(), &sx, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstatat(yfd, name.c_str(), &sy, AT_SYMLINK_NOFOLLOW) != 0) {
      return false;
    }
    if ((sx.st_mode & S_IFMT) != (sy.st_mode & S_IFMT)) return false;
    if (S_ISDIR(sx.st_mode)) {
      // A pair proven earlier is not walked again, only its totals are added. After "/s/A/p" and
      // "/s/B/p" are proven, the walk of "/s/A" and "/s/B" takes `p` from here.
      if (const auto known = verified_.find(Pair::of(px, py)); known != verified_.end()) {
        add(known->second);
        return true;
      }
      return enter(px, py, openExaminedFolder(xfd, name, sx), openExaminedFolder(yfd, name, sy));
    }
    if (S_ISLNK(sx.st_mode)) {
      const std::optional<std::string> tx = readLink(xfd, name);
      const std::optional<std::string> ty = readLink(yfd, name);
      // A target that cannot be read on both sides is still a mismatch. Links add nothing to the
      // totals.
      return tx && ty && *tx == *ty;
    }
    if (!S_ISREG(sx.st_mode) || sx.st_size != sy.st_size) return false;
    // Counted before the contents are proven; this is harmless because any later mismatch makes
    // run discard the totals.
    add(Facts{1, static_cast<int64_t>(sx.st_size)});
    if (knownIdentical(px, py)) return true;
    // The last test before the reading: a comparison that has begun runs to its end, however large
    // the file.
    if (cancelled()) return false;
    const platform::UniqueFd fx = openExamined(xfd, name, sx);
    const platform::UniqueFd fy = openExamined(yfd, name, sy);
    return fx && fy && filesByteEqual(fx.get(), fy.get(), static_cast<int64_t>(sx.st_size));
  }

  const std::unordered_map<std::string, size_t>& contentID_;
  const std::map<Pair, Facts>& verified_;
  const PathFilter& shouldConsider_;
  const CancellationTest& isCancelled_;
  int64_t budget_ = kEntryBudget;
  Facts facts_;
  std::vector<Frame> frames_;
};

class Detection {
 public:
  Detection(const std::vector<DuplicateCluster>& clusters, const std::string& scanRoot,
            const PathFilter& shouldConsider, const CancellationTest& isCancelled, const ProgressCallback& progress)
      : clusters_(clusters),
        scanRoot_(scanRoot),
        shouldConsider_(shouldConsider),
        isCancelled_(isCancelled),
        progress_(progress) {}

  // Works through the ranked queue until it is empty, the search is cancelled or the limit on
  // walks is reached. All three ways end in groups(), so results proven up to then are kept.
  std::vector<Group> run() {
    // Must come before the first walk; without the map every regular file of equal size would be
    // read in full.
    mapContent();
    std::deque<Pair> queue = candidatePairs();
    if (queue.empty()) return {};
    const auto total = static_cast<int64_t>(queue.size());
    int64_t done = 0;
    int64_t verifications = 0;
    while (!queue.empty() && !(isCancelled_ && isCancelled_()) && verifications < kMaxVerifications) {
      Pair pair = std::move(queue.front());
      queue.pop_front();
      ++done;
      // Climbing adds pairs that `total` does not include. With 3 pairs at the start and 2 climbs,
      // `done` reaches 5 but is reported as 3.
      if (progress_) progress_(std::min(total, done), total);
      // A pair can come up twice, once as a candidate and once as the parents of a proven pair.
      // Skipped pairs do not use up the limit on walks.
      if (verified_.count(pair) != 0 || failed_.count(pair) != 0) continue;
      // Identity carries over: once A equals B and B equals C, A and C share a root and need no
      // walk of their own.
      if (findRoot(pair.a) == findRoot(pair.b)) continue;
      ++verifications;
      std::optional<Facts> facts =
          Verification(contentID_, verified_, shouldConsider_, isCancelled_).run(pair.a, pair.b);
      if (!facts) {
        failed_.insert(std::move(pair));
        continue;
      }
      verified_[pair] = *facts;
      // Besides supplying a group's totals, the keys of this map are the record of which folders
      // are proven; insideProvenFolder relies on that.
      folderFacts_[pair.a] = *facts;
      folderFacts_[pair.b] = *facts;
      // Both roots are copied, since findRoot returns references into the map that is changed
      // next.
      const std::string rootB = findRoot(pair.b);
      const std::string rootA = findRoot(pair.a);
      parent_[rootA] = rootB;
      // Climb: the parents are tried next, while the identity may hold.
      const std::string pa = parentOf(pair.a);
      const std::string pb = parentOf(pair.b);
      if (pa != pb && pa != scanRoot_ && pb != scanRoot_ && liesBelow(pa, scanRoot_) && liesBelow(pb, scanRoot_) &&
          !isInside(pa, pb) && !isInside(pb, pa)) {
        // At the front, the parents are tried right after the child whose stored result shortens
        // their walk.
        queue.push_front(Pair::of(pa, pb));
      }
    }
    return groups();
  }

 private:
  void mapContent() {
    // The index serves only to tell clusters apart. A path listed in two clusters keeps the later
    // index.
    for (size_t i = 0; i < clusters_.size(); ++i) {
      for (const DuplicateMember& m : clusters_[i].members) contentID_[m.path] = i;
    }
  }

  // Scores each pair of folders by the number of cluster and name combinations they share. Folders
  // "/s/A" and "/s/B" holding equal copies of three differently named files score 3 and are tried
  // before a pair that scores 1.
  std::deque<Pair> candidatePairs() const {
    std::map<Pair, int64_t> counts;
    for (const DuplicateCluster& cluster : clusters_) {
      std::unordered_map<std::string, std::vector<const std::string*>> byName;
      for (const DuplicateMember& m : cluster.members) byName[lastPathComponent(m.path)].push_back(&m.path);
      for (const auto& [name, paths] : byName) {
        // A name many folders share (an index file, a template) says
        // nothing about the folders around it.
        if (paths.size() < 2 || paths.size() > kMaxMembersPerName) continue;
        // At most 16 paths get this far, so one name yields at most 16 * 15 / 2 = 120 pairs.
        std::vector<std::string> folders;
        for (const std::string* path : paths) folders.push_back(parentOf(*path));
        std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return textLess(a, b); });
        // A path listed twice would otherwise pair its folder with itself.
        folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
        for (size_t i = 0; i < folders.size(); ++i) {
          for (size_t j = i + 1; j < folders.size(); ++j) {
            const std::string& x = folders[i];
            const std::string& y = folders[j];
            // A folder cannot be identical to one that contains it, so such pairs would only waste
            // a walk.
            if (x == scanRoot_ || y == scanRoot_ || isInside(y, x) || isInside(x, y)) continue;
            // The list is sorted and `i` is below `j`, so the pair is already in the order
            // Pair::of would give.
            ++counts[Pair{x, y}];
          }
        }
      }
    }
    std::vector<std::pair<Pair, int64_t>> ranked(counts.begin(), counts.end());
    // The number of walks is limited, so the best supported pairs go first. Ties fall back to text
    // order, which keeps the outcome independent of hash map order.
    std::sort(ranked.begin(), ranked.end(), [](const auto& l, const auto& r) {
      if (l.second != r.second) return l.second > r.second;
      if (const int c = compareText(l.first.a, r.first.a); c != 0) return c < 0;
      return textLess(l.first.b, r.first.b);
    });
    std::deque<Pair> queue;
    for (auto& entry : ranked) queue.push_back(std::move(entry.first));
    return queue;
  }

  // Follows the links to the representative of a folder's set and points `x` straight at it. A
  // folder not seen before is entered as its own root, so `parent_` also holds folders that were
  // never proven equal to another.
  const std::string& findRoot(const std::string& x) {
    const std::string* current = &x;
    for (auto it = parent_.find(*current); it != parent_.end() && it->second != *current; it = parent_.find(*current)) {
      current = &it->second;
    }
    // Copied first, because `current` may point at the very string that the assignment below
    // replaces. The returned reference survives later insertions, as an unordered_map does not
    // move its elements.
    std::string root = *current;
    auto [it, isNew] = parent_.insert_or_assign(x, std::move(root));
    return it->second;
  }

  std::vector<Group> groups() {
    std::vector<std::string> folders;
    folders.reserve(parent_.size());
    // findRoot writes to `parent_`, so the keys are copied out before it is called on them.
    for (const auto& entry : parent_) folders.push_back(entry.first);
    std::unordered_map<std::string, std::vector<std::string>> components;
    for (const std::string& folder : folders) components[findRoot(folder)].push_back(folder);

    std::vector<Group> out;
    for (auto& [root, members] : components) {
      std::erase_if(members, [&](const std::string& folder) { return insideProvenFolder(folder); });
      std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return textLess(a, b); });
      // Drops folders that were looked up but never proven, each alone in its component, and sets
      // that lost members to a larger proven folder. When "/s/A" and "/s/B" are proven, the set of
      // "/s/A/p" and "/s/B/p" ends up empty here.
      if (members.size() < 2) continue;
      // The members are identical, so the totals of any one of them hold for the whole set.
      const auto facts = folderFacts_.find(members.front());
      if (facts == folderFacts_.end()) continue;
      out.push_back(Group{std::move(members), facts->second.files, facts->second.bytes});
    }
    // The components come out of a hash map in arbitrary order.
    std::stable_sort(out.begin(), out.end(),
                     [](const Group& l, const Group& r) { return textLess(l.folders.front(), r.folders.front()); });
    return out;
  }

  // A folder inside a larger proven folder belongs to that folder's set.
  bool insideProvenFolder(const std::string& folder) const {
    // Tests each folder above, but not the folder itself: for "/s/A/p" these are "/s" and "/s/A".
    // Starting at 1 skips the leading slash.
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
      if (folderFacts_.count(folder.substr(0, slash)) != 0) return true;
    }
    return false;
  }

  const std::vector<DuplicateCluster>& clusters_;
  const std::string& scanRoot_;
  const PathFilter& shouldConsider_;
  const CancellationTest& isCancelled_;
  const ProgressCallback& progress_;

  std::unordered_map<std::string, size_t> contentID_;
  // The union-find forest: each folder maps to another folder of its set, and a root maps to
  // itself.
  std::unordered_map<std::string, std::string> parent_;
  std::map<Pair, Facts> verified_;
  std::set<Pair> failed_;
  std::unordered_map<std::string, Facts> folderFacts_;
};

}  // namespace

std::vector<Group> detect(const std::vector<DuplicateCluster>& clusters, const std::string& scanRoot,
                          const PathFilter& shouldConsider, const CancellationTest& isCancelled,
                          const ProgressCallback& progress) {
  return Detection(clusters, scanRoot, shouldConsider, isCancelled, progress).run();
}

// False also covers a file that cannot be opened or read, so it means "not shown to be equal" and
// not "different".
bool filesByteEqual(const std::string& a, const std::string& b, int64_t expectedSize) noexcept {
  const platform::UniqueFd fa(::open(a.c_str(), kFileFlags));
  if (!fa) return false;
  const platform::UniqueFd fb(::open(b.c_str(), kFileFlags));
  if (!fb) return false;
  return filesByteEqual(fa.get(), fb.get(), expectedSize);
}

bool filesByteEqual(int fdA, int fdB, int64_t expectedSize) noexcept {
  // The function is noexcept, so a throwing allocation would end the process; running out of
  // memory returns false instead.
  std::unique_ptr<unsigned char[]> bufferA(new (std::nothrow) unsigned char[kChunkBytes]);
  std::unique_ptr<unsigned char[]> bufferB(new (std::nothrow) unsigned char[kChunkBytes]);
  if (!bufferA || !bufferB) return false;
  platform::CacheSparingReader readerA(fdA, expectedSize);
  platform::CacheSparingReader readerB(fdB, expectedSize);
  for (int64_t total = 0;;) {
    const ssize_t na = readerA.read(bufferA.get(), kChunkBytes, total);
    const ssize_t nb = readerB.read(bufferB.get(), kChunkBytes, total);
    if (na < 0 || nb < 0 || na != nb) return false;
    // Both files ended together, and the total shows whether they still have the size the caller
    // saw. With full reads, 1500000 expected bytes arrive as 1048576, then 451424, then 0. Two
    // empty files pass at once when 0 is expected.
    if (na == 0) return total == expectedSize;
    if (std::memcmp(bufferA.get(), bufferB.get(), static_cast<size_t>(na)) != 0) return false;
    total += na;
    // Stops at the first chunk past the expected size, so files that keep growing cannot hold the
    // loop.
    if (total > expectedSize) return false;
  }
}

int64_t priceCopy(const std::string& doomed, const std::string& keeper, CopyPricing& pricing) {
  const platform::UniqueFd top(platform::openDirectory(doomed.c_str()));
  if (!top) return 0;
  platform::ReflinkVolumes volumes;
  int64_t total = 0;
  walkFolder(top.get(), [&](const FolderEntry& entry) {
    const struct stat& st = entry.status;
    if (!S_ISREG(st.st_mode)) return WalkStep::proceed;
    const std::string path = doomed + "/" + entry.relativePath;
    if (st.st_nlink >= 2) {
      // A file with several names is freed once the last of them has been
      // met in the doomed copies; until then a name elsewhere keeps it.
      std::set<std::string>& names =
          pricing.namesMet[{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}];
      // A set of paths, so meeting one name again does not count twice. For a file with 3 names,
      // two in the first copy priced and one in the second, the first call charges nothing and the
      // second charges the whole file.
      names.insert(path);
      if (names.size() < static_cast<size_t>(st.st_nlink)) return WalkStep::proceed;
    }
    const uint32_t dev = platform::deviceId32(static_cast<uint64_t>(st.st_dev));
    // The inode stands in until a clone identifier is found. The flag keeps an inode number from
    // matching a clone identifier of the same value.
    FamilyKey key{dev, static_cast<uint64_t>(st.st_ino), false};
    if (const std::optional<uint64_t> id = DuplicateFinder::cloneID(path, dev, key.id, volumes)) {
      const std::string counterpart = keeper + "/" + entry.relativePath;
      struct stat kst {};
      // Without a counterpart in the kept folder nothing there is known to share the blocks, so
      // the file goes on to be charged.
      if (::lstat(counterpart.c_str(), &kst) == 0) {
        const std::optional<uint64_t> keptID = DuplicateFinder::cloneID(
            counterpart, platform::deviceId32(static_cast<uint64_t>(kst.st_dev)), static_cast<uint64_t>(kst.st_ino),
            volumes);
        // A clone of its counterpart frees nothing while the counterpart stays.
        if (keptID == id) return WalkStep::proceed;
      }
      // Clones among the doomed copies now share one key, and only the first of them is charged.
      key = FamilyKey{dev, *id, true};
    }
    // The insertion succeeds only for a family not yet paid for, in this call or an earlier one
    // with the same `pricing`. st_blocks counts units of 512 bytes, so 8 blocks add 4096 bytes
    // whatever the file's logical size.
    if (pricing.paid.insert(key).second) saturatingAccumulate(total, static_cast<int64_t>(st.st_blocks) * 512);
    return WalkStep::proceed;
  });
  return total;
}

}  // namespace tw::DuplicateFolderRollup
