/*
 * Arms nodes with file lists that are read from a snapshot when first needed. install() packs the
 * details of a read into a FolderRead and gives the node a loader; the loader runs readFolder() on
 * the background runner and posts the result to the main executor, where the node's completion is
 * called. After a successful load the new nodes are registered with the path index, if that still
 * exists. A snapshot that throws while being read, or holds another scan, is delivered as an
 * absent list, which leaves the node armed for another try.
 */
#include "App/Tree/VizSnapshotFileSource.hpp"

#include <charconv>
#include <exception>
#include <stdexcept>
#include <thread>

#include "App/Tree/VizModel.hpp"
#include "App/Tree/VizPathIndex.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {

namespace {

// Everything one load needs, copied so that the load never reaches back
// into the source (which may be gone by the time it runs).
struct FolderRead {
  std::string snapshotPath;
  std::optional<std::string> expectedScanRoot;
  std::optional<int64_t> expectedScanTime;
  std::string directoryPath;
  bool forcedReclaimable = false;
  int childDepth = 0;
  int64_t accountedBytes = 0;
};

std::optional<int64_t> parseDecimal(std::string_view text) {
  // from_chars does not accept a leading plus sign, so it is removed here.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "12x" stops early and gives nothing, as does a number too
  // large for 64 bits.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// True while the snapshot still holds the scan the tree was built from. A
// replaced snapshot must not be read: its rows describe other files.
bool holdsExpectedScan(SnapshotStore& store, const FolderRead& read) {
  // A snapshot without the value compares unequal and is refused; an expectation that is not set
  // is not checked.
  if (read.expectedScanRoot && store.metaValue("scan_root") != *read.expectedScanRoot) return false;
  if (!read.expectedScanTime) return true;
  auto time = store.metaValue("scan_time");
  return time && parseDecimal(*time) == *read.expectedScanTime;
}

// The folder's file nodes in child order, or nothing when the snapshot
// cannot be read or no longer holds the expected scan.
std::optional<VizNodes> readFolder(const FolderRead& read) {
  std::vector<FileEntry> entries;
  try {
    SnapshotStore store(read.snapshotPath, true);
    if (!holdsExpectedScan(store, read)) return std::nullopt;
    entries = store.filesIn(read.directoryPath);
    store.close();
  } catch (const std::exception&) {
    // The error ends here because an exception leaving a thread's function would terminate the
    // program, and the node's waiters still need an answer.
    return std::nullopt;
  }
  std::vector<VizListedFile> files;
  files.reserve(entries.size());
  for (const auto& entry : entries) files.push_back({entry.name, entry.bytes});
  return VizModel::folderFileNodes(read.directoryPath, files, read.accountedBytes, read.forcedReclaimable,
                                   read.childDepth);
}

}  // namespace

VizSnapshotFileSource::BackgroundRunner VizSnapshotFileSource::detachedThreads() {
  // Nobody joins the thread, so the work has to own everything it uses.
  return [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
}

std::shared_ptr<VizSnapshotFileSource> VizSnapshotFileSource::reading(std::string snapshotPath, Options options) {
  // The source must be owned by a shared_ptr, since install() calls shared_from_this().
  return std::shared_ptr<VizSnapshotFileSource>(
      new VizSnapshotFileSource(std::move(snapshotPath), std::nullopt, std::move(options)));
}

std::shared_ptr<VizSnapshotFileSource> VizSnapshotFileSource::withReadClone(const std::string& livePath,
                                                                            Options options) {
  // Refused before a clone exists that nobody would delete.
  if (!options.mainExecutor) throw std::invalid_argument("VizSnapshotFileSource needs a main executor");
  return readingClone(livePath, SnapshotStore::makeReadClone(livePath), std::move(options));
}

std::shared_ptr<VizSnapshotFileSource> VizSnapshotFileSource::readingClone(const std::string& livePath,
                                                                           std::optional<SnapshotReadClone> clone,
                                                                           Options options) {
  if (!options.mainExecutor) throw std::invalid_argument("VizSnapshotFileSource needs a main executor");
  // The path is copied out before the clone is moved into the source; without a clone the live
  // snapshot is read.
  std::string path = clone ? clone->path() : livePath;
  return std::shared_ptr<VizSnapshotFileSource>(
      new VizSnapshotFileSource(std::move(path), std::move(clone), std::move(options)));
}

VizSnapshotFileSource::VizSnapshotFileSource(std::string snapshotPath, std::optional<SnapshotReadClone> clone,
                                             Options options)
    : snapshotPath_(std::move(snapshotPath)), clone_(std::move(clone)), options_(std::move(options)) {
  if (!options_.mainExecutor) throw std::invalid_argument("VizSnapshotFileSource needs a main executor");
}

void VizSnapshotFileSource::install(const VizNodePtr& node, const std::string& directoryPath, bool forcedReclaimable,
                                    int childDepth, int64_t accountedBytes, int64_t itemCount) {
  if (!node) return;
  ++collectionCount_;
  FolderRead read{snapshotPath_,     options_.expectedScanRoot, options_.expectedScanTime, directoryPath,
                  forcedReclaimable, childDepth,                accountedBytes};
  auto executor = options_.mainExecutor;
  auto runner = options_.runInBackground ? options_.runInBackground : detachedThreads();
  // The captures are copies and leave the source out. `read` is copied again for each run, because
  // after a failed load the node may call the same loader once more.
  auto loader = [read = std::move(read), executor, runner](VizNode::LoadCompletion completion) {
    runner([read, executor, completion = std::move(completion)]() mutable {
      auto delivered = readFolder(read);
      // Only this step touches the waiting node, so it has to run on the owning thread; an absent
      // list is posted too.
      executor->post([completion = std::move(completion), delivered = std::move(delivered)]() mutable {
        completion(std::move(delivered));
      });
    });
  };
  // The callback holds the source, and with it the clone, for as long as the node keeps the
  // callback. The loader could not do that, as it knows only the path.
  auto self = shared_from_this();
  auto didLoad = [self](const VizNodes& nodes) {
    // The index is held weakly because it owns the root: a strong pointer would close a ring from
    // index to tree to callback to source and back.
    if (auto index = self->index_.lock()) index->registerNodes(nodes);
  };
  node->installLazyChildren(itemCount, std::move(loader), std::move(didLoad));
}

}  // namespace tw
