#include "TarnwickCore/Scan/ScanEngine.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>
#include <variant>

#include "Platform/BulkAttributes.hpp"
#include "Platform/MemoryAdvice.hpp"
#include "Platform/ThreadControl.hpp"
#include "TarnwickCore/Scan/BulkDirectoryReader.hpp"
#include "TarnwickCore/Scan/FileCharge.hpp"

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

}  // namespace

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

ScanProgress ScanEngine::progressSnapshot() const noexcept {
  return ScanProgress{progressFiles_.value(), progressBytes_.value(), progressDirs_.value()};
}

ScanResult ScanEngine::scan(const std::string& root) {
  if (auto dev = deviceOf(root)) allowedDevs_.insert(*dev);
  if (root == "/") {
    for (const std::string& extra : std::vector<std::string>{"/System/Volumes/Data", containerVolumePaths[0]}) {
      if (auto dev = deviceOf(extra)) allowedDevs_.insert(*dev);
    }
  }
  rootNode_ = std::make_shared<DirNode>(root, std::weak_ptr<DirNode>(), root);
  const auto workers = static_cast<size_t>(threadCount_);
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    workerFiles_.assign(workers, {});
    workerErrors_.assign(workers, {});
    jobs_.assign(1, rootNode_);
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

  ScanResult result;
  result.root = std::move(rootNode_);
  size_t fileCount = 0;
  for (const auto& list : workerFiles_) fileCount += list.size();
  // Move list by list and free each at once, so the records are never held twice.
  result.files.reserve(fileCount);
  platform::adviseHugePages(result.files.data(), fileCount * sizeof(FileRecord));
  for (auto& list : workerFiles_) {
    platform::prefaultForWriting(result.files.data() + result.files.size(), list.size() * sizeof(FileRecord));
    std::move(list.begin(), list.end(), std::back_inserter(result.files));
    std::vector<FileRecord>().swap(list);
  }
  for (auto& list : workerErrors_) {
    std::move(list.begin(), list.end(), std::back_inserter(result.erroredDirs));
  }
  result.totalBytes = result.root->subtreeBytes;
  result.totalFiles = result.root->subtreeFiles;
  result.wasCancelled = isCancelled();
  workerFiles_.clear();
  workerErrors_.clear();
  return result;
}

void ScanEngine::workerLoop(size_t index) {
  platform::setUserInitiatedQoSForThisThread();
  platform::disableDatalessMaterializationForThisThread();
  std::vector<FileRecord> files;
  files.reserve(kWorkerFileReserve);
  platform::adviseHugePages(files.data(), files.capacity() * sizeof(FileRecord));
  std::vector<ErroredDir> errors;

  std::unique_lock<std::mutex> lock(queueLock_);
  for (;;) {
    queueChanged_.wait(lock, [this] { return !jobs_.empty() || outstanding_ < 1; });
    if (jobs_.empty()) break;
    std::shared_ptr<DirNode> dir = std::move(jobs_.back());
    jobs_.pop_back();
    lock.unlock();
    process(dir, files, errors);
    dir.reset();
    lock.lock();
    --outstanding_;
    if (outstanding_ == 0 || !jobs_.empty()) queueChanged_.notify_all();
  }
  workerFiles_[index] = std::move(files);
  workerErrors_[index] = std::move(errors);
  if (--runningWorkers_ <= 0) walkEnded_.notify_all();
}

void ScanEngine::process(const std::shared_ptr<DirNode>& dir, std::vector<FileRecord>& files,
                         std::vector<ErroredDir>& errors) {
  if (isCancelled()) {
    complete(dir);
    return;
  }
  DirReadResult read = BulkDirectoryReader::read(dir->path, BulkDirectoryReader::kDefaultBufferSize);
  if (const auto* failure = std::get_if<DirReadError>(&read)) {
    dir->errorCode = failure->errnum();
    errors.push_back(ErroredDir{dir->path, failure->errnum()});
    complete(dir);
    return;
  }
  auto& entries = std::get<std::vector<BulkEntry>>(read);
  const ChargeLedger ledger{inodes_, cloneFamilies_, reflinkVolumes_};

  int64_t ownBytes = 0, ownFiles = 0;
  int64_t publishedBytes = 0, publishedFiles = 0;
  std::vector<std::shared_ptr<DirNode>> children;
  for (BulkEntry& entry : entries) {
    if (entry.error != 0) continue;
    if (entry.isDir) {
      std::string path = childPath(dir->path, entry.name);
      if (skipPaths_.contains(path) || !allowedDevs_.contains(entry.devID)) continue;
      children.push_back(std::make_shared<DirNode>(std::move(entry.name), dir, std::move(path)));
      continue;
    }
    const int64_t bytes = chargedBytes(entry, dir->path, ledger);
    ownBytes += bytes;
    ++ownFiles;
    FileRecord& record = files.emplace_back();
    record.dirNode = dir;
    record.ext = fileExtension(entry.name);
    record.name = std::move(entry.name);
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

  dir->ownFileBytes = ownBytes;
  dir->ownFileCount = ownFiles;
  const auto childCount = static_cast<int64_t>(children.size());
  dir->pending.add(childCount);
  progressFiles_.add(ownFiles - publishedFiles);
  progressBytes_.add(ownBytes - publishedBytes);
  progressDirs_.add(1);
  if (childCount > 0) {
    dir->childDirs = children;  // the node keeps them; the stack takes its own references
    std::lock_guard<std::mutex> guard(queueLock_);
    std::move(children.begin(), children.end(), std::back_inserter(jobs_));
    outstanding_ += childCount;
    queueChanged_.notify_all();
  }
  complete(dir);
}

void ScanEngine::complete(const std::shared_ptr<DirNode>& node) {
  completeDirNode(node, [this](const std::shared_ptr<DirNode>& done) {
    if (!onTopLevelDirComplete) return;
    std::shared_ptr<DirNode> parent = done->parent.lock();
    if (parent && parent == rootNode_) onTopLevelDirComplete(done);
  });
}

}  // namespace tw
