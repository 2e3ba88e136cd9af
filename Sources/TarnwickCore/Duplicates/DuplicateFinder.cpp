/*
 * Runs one search as a pipeline over a single list that each stage shrinks: snapshot rows become
 * one entry per inode, which pass a status check, a size grouping, a first-block grouping and a
 * whole-content hash before the survivors are gathered into clusters. The entries point into the
 * row vector, so that vector must stay alive and unchanged until the clusters are built. The
 * result's counts are written on the calling thread alone, while pool threads fill in their own
 * entry and failure mark and share the progress counters. Each stage relies on fields set by
 * earlier ones, so their order matters.
 */
#include "TarnwickCore/Duplicates/DuplicateFinder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/Sha256Digest.hpp"
#include "Platform/ThreadControl.hpp"
#include "TarnwickCore/Duplicates/ConcurrentIteration.hpp"
#include "TarnwickCore/Duplicates/ContentDigest.hpp"
#include "TarnwickCore/Duplicates/DuplicateHashCache.hpp"
#include "TarnwickCore/Duplicates/FileVersion.hpp"
#include "TarnwickCore/Scan/SaturatingSum.hpp"
#include "TarnwickCore/Scan/UnsafeAtomicCounter.hpp"
#include "TarnwickCore/Text/TextCase.hpp"
#include "TarnwickCore/Text/TextOrder.hpp"

namespace tw::DuplicateFinder {
namespace {

// Compared whole and case-sensitively with each component, the last included: a plain file called
// "node_modules" is skipped, a folder called "Node_Modules" is not.
constexpr std::array<std::string_view, 4> kSkippedFolderNames = {".git", "node_modules", ".Trash", ".Trashes"};

// Entries must be lower-case ASCII, because endsWithAsciiNoCase folds only the path's side; an
// entry with a capital letter would never match.
constexpr std::array<std::string_view, 16> kBundleSuffixes = {
    ".app",       ".appex",       ".framework",     ".kext",          ".xpc",
    ".plugin",    ".qlgenerator", ".bundle",        ".photoslibrary", ".musiclibrary",
    ".tvlibrary", ".aplibrary",   ".imovielibrary", ".fcpbundle",     ".migratedphotolibrary",
    ".xcarchive"};

bool isAscii(std::string_view s) {
  // Without the cast, bytes from 0x80 up are negative where char is signed and would pass as
  // ASCII.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Folds A to Z by hand, independent of the locale: for "Tool.APP" the tail ".APP" is compared as
// ".app". Bytes beyond ASCII must match exactly, so the caller lower-cases such text first.
bool endsWithAsciiNoCase(std::string_view text, std::string_view lowerSuffix) {
  if (text.size() < lowerSuffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - lowerSuffix.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerSuffix[i]) return false;
  }
  return true;
}

bool isBundleLike(std::string_view component) {
  // A leading dot settles it before the suffixes are tried, so neither a component that is just
  // ".app" nor ".old.bundle" counts as a bundle.
  if (component.empty() || component.front() == '.') return false;
  // Full lower-casing matters only beyond ASCII (the Kelvin sign becomes "k").
  const std::string lowered = isAscii(component) ? std::string() : lowercasedText(component);
  // An empty `lowered` means the component is compared as it stands, which spares a string for
  // plain ASCII names. The view may point into `lowered`, so it must not outlive it.
  const std::string_view text = lowered.empty() ? component : std::string_view(lowered);
  return std::any_of(kBundleSuffixes.begin(), kBundleSuffixes.end(),
                     [&](std::string_view suffix) { return endsWithAsciiNoCase(text, suffix); });
}

// One candidate file while the search narrows them down: the name that
// stands for its inode, and the other names of that inode the search saw.
struct Member {
  // Points into the row vector held by run(), as do the entries of otherNames; neither owns its
  // row.
  const DuplicateFileRow* row = nullptr;
  std::vector<const DuplicateFileRow*> otherNames;
  FileVersion live;  // from the status check
  uint32_t liveNlink = 1;
  std::optional<DuplicateDigest> prefixDigest;
  std::optional<DuplicateDigest> fullDigest;
  // The two computed flags mark digests read from disk in this search. Those taken from the cache
  // leave them false, so storeDigests does not write them back.
  bool computedPrefix = false;
  bool computedFull = false;
};

// Size belongs to the key because the list mixes sizes when first blocks are compared: files of 5
// MB and 9 MB with the same first block get different keys and do not keep each other in the
// search.
struct ContentKey {
  int64_t size = 0;
  DuplicateDigest digest{};
  friend bool operator==(const ContentKey&, const ContentKey&) = default;
};

struct ContentKeyHash {
  size_t operator()(const ContentKey& k) const noexcept {
    uint64_t head = 0;
    // The leading digest bytes are already evenly spread, so they serve as the hash unmixed;
    // memcpy reads them whatever the array's alignment.
    std::memcpy(&head, k.digest.data(), sizeof head);
    return static_cast<size_t>(head ^ static_cast<uint64_t>(k.size));
  }
};

// Inode numbers are unique only within one device, so both parts are needed to recognise hard
// links.
struct InodeKey {
  uint32_t dev = 0;
  uint64_t ino = 0;
  friend bool operator==(const InodeKey&, const InodeKey&) = default;
};

struct InodeKeyHash {
  size_t operator()(const InodeKey& k) const noexcept {
    // The multiplication spreads small device numbers over the high bits; a plain xor would let
    // nearby devices and inodes collide often. Unsigned overflow simply wraps.
    return static_cast<size_t>(k.ino ^ (static_cast<uint64_t>(k.dev) * 0x9E3779B97F4A7C15ull));
  }
};

// Serves one call of find(): it keeps references to the caller's arguments, which must outlive it,
// and run() moves the result out, so a second run would start from a spent one.
class Search {
 public:
  Search(const DuplicateScanConfig& config, const CancellationTest& isCancelled, const ProgressCallback& progress)
      : config_(config), isCancelled_(isCancelled), progress_(progress) {}

  DuplicateScanResult run(SnapshotStore& store);

 private:
  // An empty test means the search cannot be cancelled. Pool threads call this form, while
  // checkCancelled, which throws, is used only on the calling thread.
  bool cancelled() const { return isCancelled_ && isCancelled_(); }
  void checkCancelled() const {
    if (cancelled()) throw DuplicateScanError::cancelled();
  }
  void report(const DuplicateScanProgress& p) const {
    if (progress_) progress_(p);
  }

  std::vector<Member> membersOf(const std::vector<DuplicateFileRow>& rows);
  void checkLive(std::vector<Member>& members);
  void takeCachedDigests(std::vector<Member>& members, DuplicateHashCache& cache) const;
  void hashHeads(std::vector<Member>& members);
  void hashWholes(std::vector<Member>& members);
  void storeDigests(const std::vector<Member>& unmatched, const std::vector<Member>& members,
                    DuplicateHashCache& cache) const;
  std::vector<DuplicateCluster> clustersOf(const std::vector<Member>& members) const;

  // Runs `worker` over members[work[i]] for every i, in parallel; removes
  // the members whose worker failed and answers how many.
  template <typename Worker>
  int64_t hashPool(const std::vector<size_t>& work, std::vector<Member>& members, Worker&& worker) const;

  const DuplicateScanConfig& config_;
  const CancellationTest& isCancelled_;
  const ProgressCallback& progress_;
  DuplicateScanResult result_;
};

// Moves members[from] to its place `to` (at most `from`) while a list is
// compacted. A member is never moved onto itself: that would empty its list
// of other names.
void keepAt(std::vector<Member>& members, size_t from, size_t to) {
  if (from != to) members[to] = std::move(members[from]);
}

// `items` in ascending text order of their paths, a stable sort.
template <typename T, typename PathOf>
void sortByPath(std::vector<T>& items, PathOf&& pathOf) {
  // Composed once per path rather than once per comparison.
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) keys.emplace_back(composedText(pathOf(items[i])), i);
  // Only the composed text is compared, so items whose texts are equal keep their input order.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  // Each index occurs once among the keys, so no item is moved from twice.
  for (const auto& key : keys) sorted.push_back(std::move(items[key.second]));
  items = std::move(sorted);
}

// The members whose key is present and shared by another member, in order;
// the others go to `dropped` when given.
template <typename Key, typename Hash, typename KeyOf>
std::vector<Member> regroup(std::vector<Member> members, KeyOf&& keyOf, std::vector<Member>* dropped = nullptr) {
  // Counts first and filters second, since a member met early cannot know whether a partner
  // follows. With sizes 5, 7, 5 the counts are 2 and 1: both fives stay in order and the seven is
  // dropped.
  std::unordered_map<Key, int64_t, Hash> counts;
  counts.reserve(members.size());
  for (const Member& m : members) {
    if (std::optional<Key> key = keyOf(m)) ++counts[*key];
  }
  size_t kept = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    // The key is worked out again before the member is moved. keepAt writes only to places at or
    // before `i`, so members still to be examined are intact.
    std::optional<Key> key = keyOf(members[i]);
    if (key && counts[*key] >= 2) {
      keepAt(members, i, kept++);
    } else if (dropped) {
      dropped->push_back(std::move(members[i]));
    }
  }
  // Cuts off the tail, which holds only members already moved or rejected.
  members.resize(kept);
  return members;
}

struct SizeHash {
  size_t operator()(int64_t size) const noexcept { return std::hash<int64_t>{}(size); }
};

// Needed again after checkLive, which may have removed a file's only partner of that size; the
// file left over would otherwise be read for nothing.
std::vector<Member> regroupBySize(std::vector<Member> members) {
  return regroup<int64_t, SizeHash>(std::move(members),
                                    [](const Member& m) { return std::optional<int64_t>(m.row->logicalBytes); });
}

std::vector<Member> regroupByPrefix(std::vector<Member> members, std::vector<Member>& unmatched) {
  return regroup<ContentKey, ContentKeyHash>(
      std::move(members),
      [](const Member& m) -> std::optional<ContentKey> {
        // hashHeads drops members whose block it could not read, so this is a guard; a member
        // without a digest would go to `unmatched`.
        if (!m.prefixDigest) return std::nullopt;
        return ContentKey{m.row->logicalBytes, *m.prefixDigest};
      },
      &unmatched);
}

// Sorts the eligible rows by size and walks each run of equal size, folding hard links into one
// entry per inode. Sizes held by a single inode fall out here, before any file is touched. The
// result is ordered by size, and run() sorts it by path afterwards.
std::vector<Member> Search::membersOf(const std::vector<DuplicateFileRow>& rows) {
  std::vector<const DuplicateFileRow*> kept;
  kept.reserve(rows.size());
  for (const DuplicateFileRow& row : rows) {
    // Tested ahead of the caller's filter, so ineligible paths never reach shouldConsider and do
    // not count as excluded by it.
    if (!isEligible(row.path)) continue;
    if (config_.shouldConsider && !config_.shouldConsider(row.path)) {
      ++result_.excludedByFilter;
      continue;
    }
    kept.push_back(&row);
  }
  // Runs of one size, each still in the snapshot's order.
  std::stable_sort(kept.begin(), kept.end(), [](const DuplicateFileRow* a, const DuplicateFileRow* b) {
    return a->logicalBytes < b->logicalBytes;
  });
  std::vector<Member> members;
  // Maps an inode to its index in linkHeads; an index stays valid when that vector grows, where a
  // pointer would not.
  std::unordered_map<InodeKey, size_t, InodeKeyHash> byInode;
  std::vector<Member> linkHeads;
  for (size_t begin = 0; begin < kept.size();) {
    size_t end = begin + 1;
    while (end < kept.size() && kept[end]->logicalBytes == kept[begin]->logicalBytes) ++end;
    if (end - begin >= 2) {
      // One path per inode is read: the one billed most, the first met on
      // a tie. The others ride along, so the plan sees every name of a file.
      byInode.clear();
      linkHeads.clear();
      for (size_t i = begin; i < end; ++i) {
        const DuplicateFileRow* row = kept[i];
        // The current size of linkHeads is the index the new entry is about to get, so the entry
        // must be appended right away when the inode is new.
        auto [it, isNew] = byInode.try_emplace(InodeKey{row->dev, row->ino}, linkHeads.size());
        if (isNew) {
          linkHeads.emplace_back().row = row;
          continue;
        }
        Member& head = linkHeads[it->second];
        // After the swap `row` is the displaced name, which joins the others below. With names A,
        // B, C billed 0, 4096, 0, A leads first, B replaces it, and otherNames ends as A, C.
        if (row->billedBytes > head.row->billedBytes) std::swap(row, head.row);
        head.otherNames.push_back(row);
      }
      // Several names of a single inode are one content, with nothing to compare it to.
      if (linkHeads.size() >= 2) {
        for (Member& head : linkHeads) members.push_back(std::move(head));
      }
    }
    begin = end;
  }
  return members;
}


// The status of `row`'s path when it is still the regular file the row
// recorded: another device or inode is another file at the same path, and
// the row's billed bytes, link merge and cached digests do not apply to it.
std::optional<struct stat> stillRecorded(const DuplicateFileRow& row) {
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link put in the file's place fails the
  // regular-file test instead of being followed. Times are not compared: a file rewritten at the
  // same size stays a candidate and is hashed under its live version.
  if (::lstat(row.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<int64_t>(st.st_size) != row.logicalBytes || static_cast<uint64_t>(st.st_ino) != row.ino ||
      FileVersion::of(st).dev != row.dev) {
    return std::nullopt;
  }
  return st;
}

// Settles the live version that the cache lookup and both hashing stages use, so it must come
// before them.
void Search::checkLive(std::vector<Member>& members) {
  size_t kept = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    Member& m = members[i];
    const std::optional<struct stat> st = stillRecorded(*m.row);
    if (!st) {
      // The whole entry goes, its other names included, and counts as one changed file.
      ++result_.changedFiles;
      continue;
    }
    m.live = FileVersion::of(*st);
    // Link counts may be wider than 32 bits; clamping keeps a huge one from wrapping round to a
    // small number.
    m.liveNlink = static_cast<uint32_t>(std::min<uint64_t>(st->st_nlink, std::numeric_limits<uint32_t>::max()));
    // A name that went or now names another file is dropped alone; the
    // plan then counts the file's link outside the set and frees nothing.
    std::erase_if(m.otherNames, [](const DuplicateFileRow* row) { return !stillRecorded(*row); });
    keepAt(members, i, kept++);
  }
  members.resize(kept);
}

void Search::takeCachedDigests(std::vector<Member>& members, DuplicateHashCache& cache) const {
  std::vector<FileVersion> versions;
  versions.reserve(members.size());
  // Looked up by live version, not by path or snapshot row, so a digest filed under an earlier
  // version is not asked for.
  for (const Member& m : members) versions.push_back(m.live);
  std::vector<std::optional<DuplicateHashCache::Entry>> entries = cache.lookupAll(versions);
  // Answers belong to members by position; should fewer come back, the remaining members are
  // simply hashed.
  for (size_t i = 0; i < members.size() && i < entries.size(); ++i) {
    // A row without a first-block digest cannot place the file in a group.
    if (entries[i] && entries[i]->prefix) {
      members[i].prefixDigest = entries[i]->prefix;
      members[i].fullDigest = entries[i]->full;
    }
  }
}

template <typename Worker>
int64_t Search::hashPool(const std::vector<size_t>& work, std::vector<Member>& members, Worker&& worker) const {
  if (work.empty()) return 0;
  // One mark per item, each written by its own iteration only.
  std::vector<char> failed(work.size(), 0);
  // Iterations need no lock as long as `work` names no member twice: each touches one member and
  // one mark. The marks are chars because the packed bits of vector<bool> share bytes between
  // neighbours.
  concurrentPerform(work.size(), [&](size_t i) {
    platform::disableDatalessMaterializationForThisThread();
    if (cancelled()) return;
    if (!worker(members[work[i]])) failed[i] = 1;
  });
  // Iterations that saw the request returned without hashing or marking a failure, so the list may
  // be half filled; throwing here keeps it from being used. The test must therefore go on
  // answering true once it has done so.
  checkCancelled();
  std::vector<char> drop(members.size(), 0);
  int64_t dropped = 0;
  for (size_t i = 0; i < work.size(); ++i) {
    if (failed[i]) {
      // Marks are numbered by position in `work`, drops by position in `members`: with work {1,
      // 4}, a failure at position 1 drops member 4.
      drop[work[i]] = 1;
      ++dropped;
    }
  }
  size_t kept = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    if (!drop[i]) keepAt(members, i, kept++);
  }
  members.resize(kept);
  return dropped;
}

void Search::hashHeads(std::vector<Member>& members) {
  std::vector<size_t> work;
  for (size_t i = 0; i < members.size(); ++i) {
    // Members with a cached first block are left out of the work and stay in the list untouched.
    if (!members[i].prefixDigest) work.push_back(i);
  }
  const auto total = static_cast<int64_t>(work.size());
  UnsafeAtomicCounter finished;
  const int64_t failed = hashPool(work, members, [&](Member& m) {
    const ContentDigest::HeadOutcome head = ContentDigest::hashHead(m.row->path, m.live, config_.prefixBytes);
    const int64_t count = finished.add(1) + 1;
    // Failed files count as well, so the last report is reached regardless: 600 files report at
    // 256, 512 and 600.
    if (count % kPrefixProgressStep == 0 || count == total) {
      report({DuplicateScanPhase::prefixHash, count, total, 0, 0});
    }
    switch (head.kind) {
      case ContentDigest::HeadOutcome::Kind::failed: return false;
      // The block covered the entire file, so one digest serves as both. Setting fullDigest keeps
      // hashWholes from reading the file again, and the fall-through records the same digest for
      // the first-block grouping.
      case ContentDigest::HeadOutcome::Kind::whole:
        m.fullDigest = head.digest;
        m.computedFull = true;
        [[fallthrough]];
      case ContentDigest::HeadOutcome::Kind::partial:
        m.prefixDigest = head.digest;
        m.computedPrefix = true;
        return true;
    }
    return false;
  });
  result_.unreadableFiles += failed;
  // A negative prefixBytes reads nothing in hashHead, so it counts as zero.
  const int64_t block = std::max<int64_t>(0, config_.prefixBytes);
  for (const Member& m : members) {
    if (m.computedPrefix) saturatingAccumulate(result_.hashedBytes, std::min(m.row->logicalBytes, block));
  }
}

void Search::hashWholes(std::vector<Member>& members) {
  std::vector<size_t> work;
  int64_t bytesTotal = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    // Already known from the cache or from a first block that covered the whole file.
    if (members[i].fullDigest) continue;
    work.push_back(i);
    saturatingAccumulate(bytesTotal, members[i].row->logicalBytes);
  }
  const auto total = static_cast<int64_t>(work.size());
  UnsafeAtomicCounter finished;
  UnsafeAtomicCounter bytesHashed;
  const int64_t failed = hashPool(work, members, [&](Member& m) {
    std::optional<DuplicateDigest> digest = ContentDigest::hashWhole(m.row->path, m.live);
    const int64_t count = finished.add(1) + 1;
    // An unreadable file moves the file count but not the bytes, so the last report may show fewer
    // bytes than bytesTotal.
    const int64_t added = digest ? m.row->logicalBytes : 0;
    const int64_t bytes = saturatingAdd(bytesHashed.add(added), added);
    report({DuplicateScanPhase::fullHash, count, total, bytes, bytesTotal});
    if (!digest) return false;
    m.fullDigest = digest;
    m.computedFull = true;
    return true;
  });
  result_.unreadableFiles += failed;
  for (const Member& m : members) {
    if (m.computedFull) saturatingAccumulate(result_.hashedBytes, m.row->logicalBytes);
  }
}

void Search::storeDigests(const std::vector<Member>& unmatched, const std::vector<Member>& members,
                          DuplicateHashCache& cache) const {
  std::vector<DuplicateHashCache::Record> records;
  for (const std::vector<Member>* list : {&unmatched, &members}) {
    for (const Member& m : *list) {
      if (!m.computedPrefix && !m.computedFull) continue;
      // Only the newly read part is filled in: a file whose first block came from the cache and
      // whose whole content was read now yields a record with just the full digest. Members
      // dropped as unreadable are in neither list.
      records.push_back(
          {m.live, m.computedPrefix ? m.prefixDigest : std::nullopt, m.computedFull ? m.fullDigest : std::nullopt});
    }
  }
  cache.store(records);
}

// Groups by size and whole digest, groups standing in the order of their first member, then builds
// and ranks the clusters. `members` must not change meanwhile, as the groups hold pointers into
// it.
std::vector<DuplicateCluster> Search::clustersOf(const std::vector<Member>& members) const {
  std::unordered_map<ContentKey, size_t, ContentKeyHash> groupOf;
  std::vector<std::vector<const Member*>> groups;
  for (const Member& m : members) {
    if (!m.fullDigest) continue;
    auto [it, isNew] = groupOf.try_emplace(ContentKey{m.row->logicalBytes, *m.fullDigest}, groups.size());
    if (isNew) groups.emplace_back();
    groups[it->second].push_back(&m);
  }
  platform::ReflinkVolumes volumes;
  std::vector<DuplicateCluster> clusters;
  for (const auto& group : groups) {
    // A file ends up alone when its first block matched but the rest differs, or when its partner
    // could not be read.
    if (group.size() < 2) continue;
    // cloneID opens every file of the group, so a long list of clusters needs its own checkpoints.
    checkCancelled();
    DuplicateCluster cluster;
    cluster.bytesEach = group.front()->row->logicalBytes;
    cluster.digest = *group.front()->fullDigest;
    for (const Member* m : group) {
      // Every name of one inode shares its data, and so its clone identifier.
      const std::optional<uint64_t> id = cloneID(m->row->path, m->live.dev, m->row->ino, volumes);
      cluster.members.push_back(DuplicateMember{m->row->path, m->row->billedBytes, m->row->mtimeSec, m->live.dev,
                                                m->row->ino, m->liveNlink, id});
      for (const DuplicateFileRow* name : m->otherNames) {
        cluster.members.push_back(
            DuplicateMember{name->path, name->billedBytes, name->mtimeSec, m->live.dev, name->ino, m->liveNlink, id});
      }
    }
    // Members arrive in path order from run(), so sorting is needed only when other names were
    // slipped in: a group of 2 that gives 3 cluster members is sorted, one that gives 2 is not.
    if (cluster.members.size() > group.size()) {
      sortByPath(cluster.members, [](const DuplicateMember& m) -> const std::string& { return m.path; });
    }
    clusters.push_back(std::move(cluster));
  }
  // Each cluster's size is worked out once, not once per comparison.
  std::vector<std::pair<int64_t, size_t>> order;
  order.reserve(clusters.size());
  for (size_t i = 0; i < clusters.size(); ++i) order.emplace_back(clusters[i].reclaimableBytes(), i);
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    // front() is the cluster's first path only because its members were put in order above.
    return textLess(clusters[a.second].members.front().path, clusters[b.second].members.front().path);
  });
  std::vector<DuplicateCluster> sorted;
  sorted.reserve(clusters.size());
  // Moved only after the sort has ended, since the comparison reads the clusters' paths.
  for (const auto& entry : order) sorted.push_back(std::move(clusters[entry.second]));
  return sorted;
}

DuplicateScanResult Search::run(SnapshotStore& store) {
  // Must come first: merging hard links and the status check both rest on the recorded device and
  // inode.
  if (store.metaValue(SnapshotStore::fileIdentityKey) != "1") throw DuplicateScanError::snapshotLacksIdentity();
  // The digest library is loaded on first use: missing, it would pass
  // every file off as unreadable and report no duplicates at all.
  platform::requireSha256();
  report({DuplicateScanPhase::collecting, 0, 0, 0, 0});

  // Must outlive `members` and `unmatched`, whose entries point at these rows.
  const std::vector<DuplicateFileRow> rows = store.duplicateCandidateRows(config_.minBytes);
  checkCancelled();

  std::vector<Member> members = membersOf(rows);
  // Later stages only remove members, so this order carries through to the clusters.
  sortByPath(members, [](const Member& m) -> const std::string& { return m.row->path; });
  // Counts inodes rather than names, before the status check removes any.
  result_.candidateFiles = static_cast<int64_t>(members.size());
  checkCancelled();

  checkLive(members);
  // Follows the status check so that a file whose partners have vanished is not hashed.
  members = regroupBySize(std::move(members));
  checkCancelled();

  std::unique_ptr<DuplicateHashCache> cache;
  if (config_.cachePath) cache = DuplicateHashCache::open(*config_.cachePath, nullptr, &result_.cacheNote);
  // Comes before hashHeads, which reads only the files still lacking a digest. Without a cache the
  // search goes on and reads them all.
  if (cache) takeCachedDigests(members, *cache);

  hashHeads(members);
  checkCancelled();
  // A first block that matches no other file now may match one added
  // later; kept in the cache, it spares the next search reading it again.
  std::vector<Member> unmatched;
  members = regroupByPrefix(std::move(members), unmatched);

  hashWholes(members);
  checkCancelled();
  // Waits until both hashing stages are over and not cancelled, so one call stores first-block and
  // whole digests together.
  if (cache) storeDigests(unmatched, members, *cache);

  result_.clusters = clustersOf(members);
  // A data member is not moved implicitly on return, so without std::move the clusters would be
  // copied.
  return std::move(result_);
}

}  // namespace

DuplicateScanResult find(SnapshotStore& store, const DuplicateScanConfig& config, const CancellationTest& isCancelled,
                         const ProgressCallback& progress) {
  return Search(config, isCancelled, progress).run(store);
}

// Checks the path component by component, the file name included: "/a/b.app/c" passes "a" and is
// refused at "b.app".
bool isEligible(std::string_view path) {
  size_t begin = 0;
  while (begin < path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(begin, end - begin);
    // Leading, doubled and trailing slashes give empty components, which are passed over.
    if (!component.empty()) {
      if (std::find(kSkippedFolderNames.begin(), kSkippedFolderNames.end(), component) != kSkippedFolderNames.end()) {
        return false;
      }
      if (isBundleLike(component)) return false;
    }
    // After the last component this lands one past the path's length, which ends the loop.
    begin = end + 1;
  }
  return true;
}

std::optional<uint64_t> cloneID(const std::string& path, uint32_t dev, uint64_t ino,
                                platform::ReflinkVolumes& volumes) noexcept {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<uint64_t> id;
  struct stat st {};
  // Identity is read from the open descriptor, so it and the offset below concern the same file
  // even if the name is replaced after the open. The volume is asked only once the file is known
  // to be the right one.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_ino) == ino &&
      FileVersion::of(st).dev == dev && volumes.sharesExtents(dev, fd)) {
    // Clones share their blocks, so the device offset of one byte names
    // the shared data; the middle byte, as the scan's clone accounting uses.
    if (std::optional<int64_t> offset = platform::physicalOffset(fd, static_cast<int64_t>(st.st_size) / 2)) {
      id = static_cast<uint64_t>(*offset);
    }
  }
  ::close(fd);
  return id;
}

}  // namespace tw::DuplicateFinder
