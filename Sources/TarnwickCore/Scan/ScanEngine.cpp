#include "TarnwickCore/Scan/ScanEngine.hpp"

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <variant>

#include "Platform/BulkAttributes.hpp"
#include "Platform/DirectoryOpen.hpp"
#include "Platform/MemoryAdvice.hpp"
#include "Platform/ThreadControl.hpp"
#include "TarnwickCore/Scan/BulkDirectoryReader.hpp"
#include "TarnwickCore/Scan/FileCharge.hpp"
#include "TarnwickCore/Scan/SaturatingSum.hpp"

namespace tw {
namespace {

std::optional<uint32_t> deviceOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return platform::deviceId32(static_cast<uint64_t>(st.st_dev));
}

int64_t activeProcessorCount() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? n : 1;
}

// How many parent descriptors a walk keeps open at once: a quarter of the
// process's limit, leaving the rest to the listings, the file queries and
// whatever else the program has open.
int64_t heldDescriptorBudget() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  return std::max<int64_t>(16, static_cast<int64_t>(limit.rlim_cur / 4));
}

// A worker keeps the room of its listings up to this many entries for the
// next one, resident only as far as most listings need; a larger listing's
// room goes at once, and after a huge one the freed heap goes back to the
// system.
constexpr size_t kKeptListing = 8192;
constexpr size_t kResidentListingBytes = 64 * 1024;
constexpr size_t kHugeListing = 65536;

// Adds to a counter that other workers add to as well, saturating.
void addShared(int64_t& target, int64_t delta) {
  std::atomic_ref<int64_t> ref(target);
  int64_t current = ref.load();
  while (!ref.compare_exchange_weak(current, saturatingAdd(current, delta))) {
  }
}

}  // namespace

// A worker's collections. They sit in a named namespace because
// ScanEngine::WorkerOutput, a member of a class with external linkage,
// holds them.
namespace scan_detail {

// Records in blocks of a fixed count, each block mapped on its own so that
// handing the records over returns every block to the system at once
// (memory from malloc could stay with the process).
class WalkRecordBlocks final {
 public:
  WalkRecordBlocks() = default;
  WalkRecordBlocks(const WalkRecordBlocks&) = delete;
  WalkRecordBlocks& operator=(const WalkRecordBlocks&) = delete;
  ~WalkRecordBlocks() {
    for (size_t i = 0; i < blocks_.size(); ++i) release(i);
  }

  FileRecord& emplace() {
    if (blocks_.empty() || lastCount_ == ScanEngine::kWorkerRecordBlock) {
      void* mapped = ::mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mapped == MAP_FAILED) throw std::bad_alloc();
      blocks_.push_back(static_cast<FileRecord*>(mapped));
      lastCount_ = 0;
    }
    ++size_;
    return *new (blocks_.back() + lastCount_++) FileRecord();
  }

  size_t size() const noexcept { return size_; }

  // The records [from, size()) as runs of neighbours, one per block touched.
  ScanEngine::ListedRecords runsFrom(size_t from) const {
    ScanEngine::ListedRecords runs;
    constexpr size_t kBlock = ScanEngine::kWorkerRecordBlock;
    for (size_t at = from; at < size_;) {
      const size_t block = at / kBlock;
      const size_t end = std::min(size_, (block + 1) * kBlock);
      runs.emplace_back(blocks_[block] + at % kBlock, end - at);
      at = end;
    }
    return runs;
  }

  // Moves every record to the end of `out` in order, unmapping each slice
  // of a block as soon as it is moved, so the hand-over holds at most one
  // slice twice.
  void moveInto(std::vector<FileRecord>& out) {
    for (size_t i = 0; i < blocks_.size(); ++i) {
      const size_t count = countIn(i);
      for (size_t from = 0; from < count; from += kSliceRecords) {
        const size_t n = std::min(kSliceRecords, count - from);
        platform::prefaultForWriting(out.data() + out.size(), n * sizeof(FileRecord));
        FileRecord* slice = blocks_[i] + from;
        for (size_t k = 0; k < n; ++k) out.push_back(std::move(slice[k]));
        std::destroy_n(slice, n);
        // Slices start on page boundaries: the block is mapped, and a
        // slice is a whole number of pages.
        if (n == kSliceRecords) ::madvise(slice, kSliceRecords * sizeof(FileRecord), MADV_DONTNEED);
      }
      ::munmap(blocks_[i], kBlockBytes);
      blocks_[i] = nullptr;
    }
    blocks_.clear();
    lastCount_ = 0;
    size_ = 0;
  }

 private:
  static constexpr size_t kBlockBytes = ScanEngine::kWorkerRecordBlock * sizeof(FileRecord);
  static constexpr size_t kSliceRecords = 4096;
  static_assert(kSliceRecords * sizeof(FileRecord) % 4096 == 0 && ScanEngine::kWorkerRecordBlock % kSliceRecords == 0);

  size_t countIn(size_t i) const noexcept {
    return i + 1 == blocks_.size() ? lastCount_ : ScanEngine::kWorkerRecordBlock;
  }

  void release(size_t i) noexcept {
    if (blocks_[i] == nullptr) return;
    std::destroy_n(blocks_[i], countIn(i));
    ::munmap(blocks_[i], kBlockBytes);
    blocks_[i] = nullptr;
  }

  std::vector<FileRecord*> blocks_;
  size_t lastCount_ = 0;
  size_t size_ = 0;
};

// The extensions one worker has met, each kept once in its arena, so a
// record's extension costs no bytes of its own.
class WalkExtensionTable final {
 public:
  // fileExtension(name), interned.
  RecordText intern(std::string_view name, TextArena& arena) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
    const std::string_view tail = name.substr(dot + 1);
    char lowered[kMaxAsciiExtension];
    std::string general;
    std::string_view key;
    if (std::all_of(tail.begin(), tail.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      if (tail.size() > kMaxAsciiExtension) return {};
      for (size_t i = 0; i < tail.size(); ++i) {
        const char c = tail[i];
        lowered[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      }
      key = std::string_view(lowered, tail.size());
    } else {
      general = fileExtension(name);
      if (general.empty()) return {};
      key = general;
    }
    if (auto found = known_.find(key); found != known_.end()) return found->second;
    RecordText stored = arena.add(key);
    known_.emplace(stored.view(), stored);
    return stored;
  }

 private:
  static constexpr size_t kMaxAsciiExtension = 12;  // as fileExtension counts them
  std::unordered_map<std::string_view, RecordText> known_;
};

}  // namespace scan_detail

// What one worker gathers.
struct ScanEngine::WorkerOutput {
  scan_detail::WalkRecordBlocks files;
  TextArena texts;
  scan_detail::WalkExtensionTable extensions;
  std::vector<ErroredDir> errors;
  // The listing being processed, its room reused by the next one.
  std::vector<BulkEntry> listing;
};

// An open directory descriptor, closed when the last reference goes.
struct ScanEngine::HeldDescriptor {
  explicit HeldDescriptor(int fd) : fd(fd) {}
  ~HeldDescriptor() {
    ::close(fd);
    if (counted != nullptr) counted->fetch_sub(1);
  }
  HeldDescriptor(const HeldDescriptor&) = delete;
  HeldDescriptor& operator=(const HeldDescriptor&) = delete;

  const int fd;
  std::atomic<int64_t>* counted = nullptr;  // the budget it was held against
};

// One folder the walk has listed or will list. A folder inside a hidden
// subtree (below a name without a faithful text form) has no node; its bytes
// go to `creditTo`, the nearest folder with one.
struct ScanEngine::WalkDir {
  std::shared_ptr<WalkDir> parent;   // null for the root; keeps the chain to reopen from
  std::shared_ptr<DirNode> node;     // null inside a hidden subtree
  std::shared_ptr<DirNode> creditTo;  // the node that takes this folder's bytes
  std::string name;                  // exact name to open by; unused when byFileID
  bool byFileID = false;
  bool crossesVolume = false;        // an allowed container volume: its mount differs
  platform::DirectoryIdentity listed;  // as the parent listed it; the mount id once opened

  std::mutex lock;
  DescriptorRef descriptor;          // guarded by lock: kept for the children
  int64_t unopenedChildren = 0;      // guarded by lock
};

const std::vector<std::string> ScanEngine::containerVolumePaths = {"/System/Volumes/VM"};

std::unordered_set<std::string> ScanEngine::defaultSkipPaths(std::string_view forRoot) {
  if (forRoot != "/") return {};
  return {"/System/Volumes/Data", "/System/Volumes/Preboot", "/System/Volumes/Update",
          "/System/Volumes/Recovery", "/Volumes", "/dev", "/Network", "/.vol"};
}

int64_t ScanEngine::resolvedThreadCount(std::optional<int64_t> requested, int64_t activeProcessors) noexcept {
  if (requested) return std::max<int64_t>(*requested, 1);
  return std::clamp<int64_t>(activeProcessors, 2, 8);
}

ScanEngine::ScanEngine(std::unordered_set<std::string> skipPaths, std::optional<int64_t> threadCount)
    : skipPaths_(std::move(skipPaths)), threadCount_(resolvedThreadCount(threadCount, activeProcessorCount())) {}

ScanEngine::~ScanEngine() = default;

ScanProgress ScanEngine::progressSnapshot() const noexcept {
  return ScanProgress{progressFiles_.value(), progressBytes_.value(), progressDirs_.value()};
}

bool ScanEngine::skipFile(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  skippedFiles_.emplace_back(platform::deviceId32(static_cast<uint64_t>(st.st_dev)), static_cast<uint64_t>(st.st_ino));
  return true;
}

ScanResult ScanEngine::scan(const std::string& root) {
  if (auto dev = deviceOf(root)) allowedDevs_.insert(*dev);
  if (root == "/") {
    for (const std::string& extra : std::vector<std::string>{"/System/Volumes/Data", containerVolumePaths[0]}) {
      if (auto dev = deviceOf(extra)) allowedDevs_.insert(*dev);
    }
  }
  rootNode_ = std::make_shared<DirNode>(root, std::weak_ptr<DirNode>(), root);
  rootPath_ = root;
  heldBudget_ = heldDescriptorBudget();
  auto rootDir = std::make_shared<WalkDir>();
  rootDir->node = rootNode_;
  rootDir->creditTo = rootNode_;
  const auto workers = static_cast<size_t>(threadCount_);
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    outputs_.clear();
    for (size_t i = 0; i < workers; ++i) outputs_.push_back(std::make_unique<WorkerOutput>());
    jobs_.assign(1, std::move(rootDir));
    outstanding_ = 1;
    runningWorkers_ = threadCount_;
  }

  std::vector<platform::StackThread> threads;
  threads.reserve(workers);
  for (size_t i = 0; i < workers; ++i) {
    try {
      threads.push_back(platform::StackThread::start(kWorkerStackBytes, [this, i] { workerLoop(i); }));
    } catch (const std::system_error&) {
      // Carry on with the workers we have; with none, list on this thread.
      {
        std::lock_guard<std::mutex> guard(queueLock_);
        runningWorkers_ -= static_cast<int64_t>(workers - i);
        if (i == 0) runningWorkers_ = 1;
      }
      if (i == 0) workerLoop(0);
      break;
    }
  }
  {
    std::unique_lock<std::mutex> lock(queueLock_);
    walkEnded_.wait(lock, [this] { return outstanding_ <= 0 && runningWorkers_ <= 0; });
  }
  for (auto& t : threads) t.join();
  // The workers' listing room goes before the records move, which is when
  // the walk holds the most.
  for (auto& out : outputs_) std::vector<BulkEntry>().swap(out->listing);
  if (onWalkEnded) onWalkEnded();

  ScanResult result;
  result.root = std::move(rootNode_);
  collectRecords(result);
  for (auto& out : outputs_) {
    std::move(out->errors.begin(), out->errors.end(), std::back_inserter(result.erroredDirs));
  }
  result.totalBytes = result.root->subtreeBytes;
  result.totalFiles = result.root->subtreeFiles;
  result.wasCancelled = isCancelled();
  result.rootIdentity = rootIdentity_;
  outputs_.clear();
  rootDescriptor_.reset();
  return result;
}

void ScanEngine::collectRecords(ScanResult& result) {
  size_t total = 0;
  for (const auto& out : outputs_) total += out->files.size();
  // Moved slice by slice, so the records are never held twice.
  result.files.reserve(total);
  for (auto& out : outputs_) out->files.moveInto(result.files);
  result.storage = std::make_shared<RecordStorage>();
  for (auto& out : outputs_) result.storage->texts.push_back(std::move(out->texts));
}

void ScanEngine::workerLoop(size_t index) {
  platform::setUserInitiatedQoSForThisThread();
  platform::disableDatalessMaterializationForThisThread();
  WorkerOutput& out = *outputs_[index];

  std::unique_lock<std::mutex> lock(queueLock_);
  for (;;) {
    queueChanged_.wait(lock, [this] { return !jobs_.empty() || outstanding_ < 1; });
    if (jobs_.empty()) break;
    std::shared_ptr<WalkDir> dir = std::move(jobs_.back());
    jobs_.pop_back();
    lock.unlock();
    process(dir, out);
    dir.reset();
    lock.lock();
    --outstanding_;
    if (outstanding_ == 0 || !jobs_.empty()) queueChanged_.notify_all();
  }
  if (--runningWorkers_ <= 0) walkEnded_.notify_all();
}

// Takes ownership of `fd` (the result of an open) and reads its identity;
// null with `error` set when either failed.
ScanEngine::DescriptorRef ScanEngine::adopt(int fd, platform::DirectoryIdentity& identity, int& error) {
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  auto descriptor = std::make_shared<HeldDescriptor>(fd);
  auto read = platform::directoryIdentity(fd);
  if (!read) {
    error = errno;
    return nullptr;
  }
  identity = *read;
  return descriptor;
}

ScanEngine::DescriptorRef ScanEngine::openRoot(WalkDir& root, int& error) {
  return adopt(platform::openDirectory(rootPath_.c_str()), root.listed, error);
}

ScanEngine::DescriptorRef ScanEngine::openChecked(WalkDir& dir, int parentFd, bool firstOpen, int& error) {
  platform::DirectoryIdentity identity;
  DescriptorRef descriptor = adopt(dir.byFileID ? platform::openDirectoryByFileID(parentFd, dir.listed.fileID)
                                                : platform::openDirectoryAt(parentFd, dir.name.c_str()),
                                   identity, error);
  if (!descriptor) return nullptr;
  // Another object now has the listed name (the folder was moved, or swapped
  // for a link): it is not part of this tree, whatever it holds.
  const std::optional<uint64_t>& parentMount = dir.parent->listed.mountID;
  const bool sameMount = dir.crossesVolume || !parentMount || !identity.mountID || *identity.mountID == *parentMount;
  if (identity.dev != dir.listed.dev || identity.fileID != dir.listed.fileID || !sameMount) {
    error = ENOENT;
    return nullptr;
  }
  // The first open, before any child exists, records the mount; reopening
  // must find it again.
  if (firstOpen) {
    dir.listed.mountID = identity.mountID;
  } else if (identity.mountID != dir.listed.mountID) {
    error = ENOENT;
    return nullptr;
  }
  return descriptor;
}

void ScanEngine::hold(WalkDir& dir, const DescriptorRef& fd) {
  std::lock_guard<std::mutex> guard(dir.lock);
  if (dir.descriptor || dir.unopenedChildren <= 0) return;
  if (heldDescriptors_.load() >= heldBudget_) return;
  heldDescriptors_.fetch_add(1);
  fd->counted = &heldDescriptors_;
  dir.descriptor = fd;
}

void ScanEngine::releaseChild(WalkDir& dir) {
  DescriptorRef closing;
  std::lock_guard<std::mutex> guard(dir.lock);
  if (--dir.unopenedChildren > 0) return;
  closing = std::move(dir.descriptor);  // closed after the lock is released
}

ScanEngine::DescriptorRef ScanEngine::descriptorOf(const std::shared_ptr<WalkDir>& dir, int& error) {
  std::vector<WalkDir*> chain;  // folders to reopen, deepest first
  DescriptorRef base;
  for (WalkDir* at = dir.get(); at != nullptr; at = at->parent.get()) {
    {
      std::lock_guard<std::mutex> guard(at->lock);
      base = at->descriptor;
    }
    if (base) break;
    if (at->parent == nullptr) {
      base = rootDescriptor_;
      break;
    }
    chain.push_back(at);
  }
  if (!base) {
    error = EBADF;
    return nullptr;
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    DescriptorRef next = openChecked(**it, base->fd, /*firstOpen=*/false, error);
    if (!next) return nullptr;
    hold(**it, next);
    base = std::move(next);
  }
  return base;
}

void ScanEngine::process(const std::shared_ptr<WalkDir>& dir, WorkerOutput& out) {
  const std::shared_ptr<DirNode>& node = dir->node;
  const std::shared_ptr<DirNode>& credit = dir->creditTo;
  if (isCancelled()) {
    if (dir->parent) releaseChild(*dir->parent);
    if (node) announceListed(node, out, out.files.size());
    complete(credit);
    return;
  }
  int openError = 0;
  DescriptorRef fd;
  if (!dir->parent) {
    fd = openRoot(*dir, openError);
    rootDescriptor_ = fd;
    if (fd) rootIdentity_ = ScanRootIdentity{dir->listed.dev, dir->listed.fileID};
  } else {
    if (DescriptorRef parentFd = descriptorOf(dir->parent, openError)) {
      fd = openChecked(*dir, parentFd->fd, /*firstOpen=*/true, openError);
    }
    releaseChild(*dir->parent);
  }
  std::vector<BulkEntry>& entries = out.listing;
  const std::optional<DirReadError> failure =
      fd ? BulkDirectoryReader::readInto(fd->fd, BulkDirectoryReader::kDefaultBufferSize, entries)
         : std::optional<DirReadError>(DirReadError::openFailed(openError));
  if (failure) {
    // A hidden folder has no path to report; its parent's bytes stand.
    if (node) {
      node->errorCode = failure->errnum();
      out.errors.push_back(ErroredDir{node->path, failure->errnum()});
      announceListed(node, out, out.files.size());
    }
    complete(credit);
    return;
  }
  const ChargeLedger ledger{inodes_, cloneFamilies_, reflinkVolumes_};
  const uint32_t dirDev = dir->listed.dev;

  const size_t firstRecord = out.files.size();
  int64_t ownBytes = 0, ownFiles = 0;
  int64_t publishedBytes = 0, publishedFiles = 0;
  std::vector<std::shared_ptr<DirNode>> children;
  std::vector<std::shared_ptr<WalkDir>> jobs;
  for (BulkEntry& entry : entries) {
    if (entry.error != 0) continue;
    const bool named = node && !entry.lossyName;  // the entry has a path of its own
    if (entry.isDir) {
      if (!allowedDevs_.contains(entry.devID)) continue;
      std::string path = named ? childPath(node->path, entry.name) : std::string();
      if (named && skipPaths_.contains(path)) continue;
      const bool containerVolume = named && rootPath_ == "/" &&
          std::find(containerVolumePaths.begin(), containerVolumePaths.end(), path) != containerVolumePaths.end();
      if (entry.isMountPoint && !containerVolume) continue;
      auto child = std::make_shared<WalkDir>();
      child->parent = dir;
      child->byFileID = entry.lossyName;
      child->crossesVolume = containerVolume;
      child->listed = platform::DirectoryIdentity{entry.devID, entry.fileID, std::nullopt};
      if (named) {
        child->node = std::make_shared<DirNode>(entry.name, node, std::move(path));
        child->creditTo = child->node;
        children.push_back(child->node);
      } else {
        child->creditTo = credit;
      }
      if (!child->byFileID) child->name = std::move(entry.name);
      jobs.push_back(std::move(child));
      continue;
    }
    if (!skippedFiles_.empty() && std::find(skippedFiles_.begin(), skippedFiles_.end(),
                                            std::pair<uint32_t, uint64_t>(entry.devID, entry.fileID)) !=
                                      skippedFiles_.end()) {
      continue;
    }
    const int64_t bytes = chargedBytes(entry, fd->fd, dirDev, ledger);
    saturatingAccumulate(ownBytes, bytes);
    if (!named) continue;  // counted in the bytes, never named
    ++ownFiles;
    FileRecord& record = out.files.emplace();
    record.dirNode = node.get();
    record.ext = out.extensions.intern(entry.name, out.texts);
    record.name = out.texts.add(entry.name);
    record.bytes = bytes;
    record.mtimeSec = entry.mtimeSec;
    record.isDataless = entry.isDataless();
    record.dev = entry.devID;
    record.ino = entry.fileID;
    record.logicalBytes = entry.logicalSize;
    if (ownFiles - publishedFiles >= kProgressFileStep) {
      progressFiles_.add(ownFiles - publishedFiles);
      progressBytes_.add(ownBytes - publishedBytes);
      publishedFiles = ownFiles;
      publishedBytes = ownBytes;
    }
  }

  // Every job raises the pending count of the node its bytes go to before
  // it is queued, and this folder's own completion comes last, so no node
  // completes before everything below it.
  const auto jobCount = static_cast<int64_t>(jobs.size());
  // A listing's room is reused by the worker's next one: a walk that made
  // and dropped a vector for every listing would leave each worker's heap
  // holding the largest it ever freed, since the allocator raises the size
  // it keeps as it sees large blocks come and go. The kept room beyond what
  // most listings need leaves the resident size until a large listing uses
  // it again. Room beyond kKeptListing goes; after a huge listing, whose
  // block no later listing of this worker is likely to reuse, the freed
  // heap goes back to the system (a sweep of every thread's heap under its
  // lock, too dear for every listing).
  if (entries.capacity() > kKeptListing) {
    const bool huge = entries.size() >= kHugeListing;
    std::vector<BulkEntry>().swap(entries);
    if (huge) platform::returnFreeMemory();
  } else {
    const size_t used = entries.size() * sizeof(BulkEntry);
    entries.clear();
    if (used > kResidentListingBytes) {
      auto* room = reinterpret_cast<unsigned char*>(entries.data());
      platform::releasePages(room + kResidentListingBytes, entries.capacity() * sizeof(BulkEntry) - kResidentListingBytes);
    }
  }
  if (node) {
    node->ownFileBytes = ownBytes;
    node->ownFileCount = ownFiles;
    if (jobCount > 0) node->childDirs = std::move(children);
    announceListed(node, out, firstRecord);
  } else {
    addShared(credit->ownFileBytes, ownBytes);
  }
  credit->pending.add(jobCount);
  progressFiles_.add(ownFiles - publishedFiles);
  progressBytes_.add(ownBytes - publishedBytes);
  if (node) progressDirs_.add(1);
  if (jobCount > 0) {
    {
      std::lock_guard<std::mutex> guard(dir->lock);
      dir->unopenedChildren = jobCount;
    }
    if (dir->parent) hold(*dir, fd);  // the root's own descriptor is kept anyway
    std::lock_guard<std::mutex> guard(queueLock_);
    std::move(jobs.begin(), jobs.end(), std::back_inserter(jobs_));
    outstanding_ += jobCount;
    queueChanged_.notify_all();
  }
  fd.reset();
  complete(credit);
}

void ScanEngine::announceListed(const std::shared_ptr<DirNode>& node, WorkerOutput& out, size_t firstRecord) {
  if (onDirListed) onDirListed(node, out.files.runsFrom(firstRecord));
}

void ScanEngine::complete(const std::shared_ptr<DirNode>& node) {
  completeDirNode(node, [this](const std::shared_ptr<DirNode>& done) {
    if (!onTopLevelDirComplete) return;
    std::shared_ptr<DirNode> parent = done->parent.lock();
    if (parent && parent == rootNode_) onTopLevelDirComplete(done);
  });
}

}  // namespace tw
