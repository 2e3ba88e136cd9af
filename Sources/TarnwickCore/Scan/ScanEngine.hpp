// ScanEngine: walks one volume or folder with a pool of worker threads into a
// ScanResult: the directory tree with own and subtree sums, every file, the
// directories that could not be read, and whether the walk was cancelled.
//
// Each directory is listed in one bulk read; files are charged their
// allocated bytes with hard links and clone families counted once (see
// FileCharge.hpp). The walk never leaves the devices of the root, enters no
// mount point below it (a bind mount of the same device included), does
// not enter `skipPaths`, never follows symbolic links, and uses the root
// path verbatim to build child paths.
//
// The walk may run as root in folders other users control, so it trusts no
// name there: every folder is opened relative to its parent's open
// descriptor (never by its path, so depth is not limited by PATH_MAX) and
// listed only when it is the very folder its parent listed (device, inode
// and mount); a folder swapped after the listing is reported unreadable with
// ENOENT. A parent's descriptor is kept until its children are opened;
// past a budget of open descriptors it is closed and reopened the same
// checked way from the nearest ancestor that still holds one.
//
// Names that are not valid UTF-8 have no faithful text form (see BulkEntry:
// their decoded text can be another entry's name). Such a file gets no
// record, and such a folder no node: its bytes, and the bytes of everything
// below it, are counted in the own bytes of the nearest folder that has a
// path, so totals stay true while nothing a cleanup could act on names the
// wrong file. No two nodes or records share a path.
//
// Life: create, optionally set onTopLevelDirComplete, call scan(root) once on
// a thread of the caller's choice (it blocks until every worker has exited),
// poll progressSnapshot() and call cancel() from any thread at any time, then
// drop the engine. The hard-link and clone sets, the allowed devices, the
// cancelled flag and the progress counters are not reset by scan(), so use a
// new engine per walk.
//
// Cancellation takes effect when a directory's processing starts: from then
// on directories complete empty, and scan() returns the tree and files read
// until then, with consistent sums and wasCancelled true.
//
// The result's files come one directory's at a time: the records of a
// directory lie side by side, the directories in no set order. Their names
// and extensions live in the result's storage.
//
// Progress counts charged files and bytes and successfully listed
// directories; within a directory it is published once per 1024 files.
//
// onTopLevelDirComplete runs on a worker thread, with no engine lock held,
// exactly once per entered child directory of the root, when its subtree is
// complete. It must neither throw nor call scan().
//
// onDirListed lets a consumer follow the walk folder by folder, as a
// snapshot writer does that writes while the walk runs. It runs on a worker
// thread, with no engine lock held, exactly once per node of the tree (the
// root first), when the node's listing is over: read, failed, or skipped
// by a cancel. The node's childDirs are then final, and `records` are its
// file records in order, in one or more runs. The runs stay valid until
// scan() gathers the records, which it does only after onWalkEnded (when
// set) has returned; onWalkEnded runs on the thread of scan() once every
// worker has exited, so a consumer may finish its reading there. Neither
// may throw or call scan().
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Platform/CloneExtents.hpp"
#include "Platform/DirectoryOpen.hpp"
#include "TarnwickCore/Scan/CloneDedup.hpp"
#include "TarnwickCore/Scan/ScanModel.hpp"
#include "TarnwickCore/Scan/ShardedInodeSet.hpp"
#include "TarnwickCore/Scan/UnsafeAtomicCounter.hpp"

namespace tw {

class ScanEngine final {
 public:
  using TopLevelDirCallback = std::function<void(const std::shared_ptr<DirNode>&)>;
  using ListedRecords = std::vector<std::span<const FileRecord>>;
  using DirListedCallback = std::function<void(const std::shared_ptr<DirNode>&, ListedRecords records)>;

  static constexpr size_t kWorkerStackBytes = 4 * 1024 * 1024;
  // Workers gather records in blocks of this many, mapped and unmapped
  // whole, so a walk never holds a half-empty doubled array of them.
  static constexpr size_t kWorkerRecordBlock = 16384;
  static constexpr int64_t kProgressFileStep = 1024;

  // Volumes whose directories a walk of "/" enters although they are
  // separate devices.
  static const std::vector<std::string> containerVolumePaths;

  // For the root "/" exactly, the system volumes and mount folders a walk of
  // the whole disk leaves out; empty for any other root.
  static std::unordered_set<std::string> defaultSkipPaths(std::string_view forRoot);

  // The worker count: `requested` when given (at least 1), otherwise the
  // active processor count clamped to 2...8.
  static int64_t resolvedThreadCount(std::optional<int64_t> requested, int64_t activeProcessors) noexcept;

  explicit ScanEngine(std::unordered_set<std::string> skipPaths,
                      std::optional<int64_t> threadCount = std::nullopt);
  ~ScanEngine();
  ScanEngine(const ScanEngine&) = delete;
  ScanEngine& operator=(const ScanEngine&) = delete;

  TopLevelDirCallback onTopLevelDirComplete;
  DirListedCallback onDirListed;
  std::function<void()> onWalkEnded;

  // Leaves the file open at `fd` out of the walk, as if it were not there:
  // a snapshot written while the walk runs may lie inside the walked tree,
  // and is no part of what it describes. Call before scan(); false when the
  // descriptor cannot be looked at.
  bool skipFile(int fd);

  ScanResult scan(const std::string& root);
  ScanProgress progressSnapshot() const noexcept;
  void cancel() noexcept { cancelled_.add(1); }

  const std::unordered_set<std::string>& skipPaths() const noexcept { return skipPaths_; }
  int64_t threadCount() const noexcept { return threadCount_; }

 private:
  struct WalkDir;
  struct HeldDescriptor;
  struct WorkerOutput;
  using DescriptorRef = std::shared_ptr<HeldDescriptor>;

  void workerLoop(size_t index);
  void process(const std::shared_ptr<WalkDir>& dir, WorkerOutput& out);
  // Gathers the workers' records and their texts into `result`.
  void collectRecords(ScanResult& result);
  void complete(const std::shared_ptr<DirNode>& node);
  // Hands a named folder's records since `firstRecord` to onDirListed.
  void announceListed(const std::shared_ptr<DirNode>& node, WorkerOutput& out, size_t firstRecord);
  bool isCancelled() const noexcept { return cancelled_.value() > 0; }

  // The open, checked descriptor of `dir`: its parent's descriptor reopened
  // from the nearest ancestor that holds one. Null with `error` set.
  DescriptorRef descriptorOf(const std::shared_ptr<WalkDir>& dir, int& error);
  // Opens `dir` relative to its parent's descriptor and checks it is the
  // folder that was listed; the first open (by the worker that lists `dir`)
  // records its mount, later ones must find the same.
  DescriptorRef openChecked(WalkDir& dir, int parentFd, bool firstOpen, int& error);
  DescriptorRef openRoot(WalkDir& root, int& error);
  static DescriptorRef adopt(int fd, platform::DirectoryIdentity& identity, int& error);
  // Keeps `fd` in `dir` for its children when they still need it and the
  // budget allows.
  void hold(WalkDir& dir, const DescriptorRef& fd);
  // One child of `dir` no longer needs its descriptor.
  void releaseChild(WalkDir& dir);

  const std::unordered_set<std::string> skipPaths_;
  const int64_t threadCount_;
  UnsafeAtomicCounter cancelled_{0};
  UnsafeAtomicCounter progressFiles_{0};
  UnsafeAtomicCounter progressBytes_{0};
  UnsafeAtomicCounter progressDirs_{0};

  std::mutex queueLock_;
  std::condition_variable queueChanged_;  // workers wait on it for jobs
  std::condition_variable walkEnded_;     // scan() waits on it, apart from the
                                          // per-directory broadcasts
  std::vector<std::shared_ptr<WalkDir>> jobs_;           // guarded by queueLock_
  int64_t outstanding_ = 0;                              // guarded by queueLock_
  int64_t runningWorkers_ = 0;                           // guarded by queueLock_
  // One per worker, each written only by its worker until the walk ends.
  std::vector<std::unique_ptr<WorkerOutput>> outputs_;

  ShardedInodeSet inodes_{ShardedInodeSet::kDefaultShardCount};
  CloneDedup::FamilySet cloneFamilies_;
  platform::ReflinkVolumes reflinkVolumes_;
  std::unordered_set<uint32_t> allowedDevs_;  // written before the workers start
  std::vector<std::pair<uint32_t, uint64_t>> skippedFiles_;  // (device, inode); written before the walk
  std::shared_ptr<DirNode> rootNode_;         // written before the workers start
  std::string rootPath_;                      // written before the workers start
  int64_t heldBudget_ = 0;                    // written before the workers start
  std::atomic<int64_t> heldDescriptors_{0};
  // The root's descriptor, kept for the whole walk as the last base of any
  // reopening; written before the root's children are queued.
  DescriptorRef rootDescriptor_;
  // The root as it was opened; written with rootDescriptor_, read once the
  // workers have exited.
  std::optional<ScanRootIdentity> rootIdentity_;
};

}  // namespace tw
