/*
 * Builds reports on one background thread and keeps only the newest result, stored under the
 * identity it was built from. prewarm() queues a closure around run(); serve() takes closures off
 * the queue one by one; run() compares identities, has compute() build the texts and stores them,
 * and reports() hands them out while the identity still matches. The queue and the stored result
 * have separate locks, and neither is taken while the other is held, so the two cannot deadlock.
 */
#include "TarnwickCore/Analysis/PreflightCache.hpp"

#include "Platform/WallClock.hpp"

#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <exception>
#include <memory>
#include <utility>

#include "TarnwickCore/Analysis/AnalysisToolbox.hpp"
#include "TarnwickCore/Analysis/GroupProposalService.hpp"
#include "TarnwickCore/Cleanup/ExclusionList.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {
namespace {

// The shortest decimal that reads back as the same double, never in
// exponent form, with at least one digit after the point.
std::string secondsText(double seconds) {
  // The largest double has 309 digits before the point in fixed notation, so 400 bytes leave room
  // to spare.
  char buffer[400];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  std::string text = error == std::errc() ? std::string(buffer, end) : std::to_string(seconds);
  // A whole number comes out without a point: 1700000000 becomes "1700000000.0", while
  // 1700000000.5 stays as it is.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

PreflightCache::PreflightCache(Hooks hooks) : hooks_(std::move(hooks)) {
  // Started in the body, when the locks and the queue already exist, because serve() uses them at
  // once.
  worker_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

PreflightCache::~PreflightCache() {
  // The stop request also wakes a worker waiting on an empty queue, since that wait is given the
  // stop token. Without it the join would never return.
  worker_.request_stop();
  if (worker_.joinable()) worker_.join();
}

PreflightCache& PreflightCache::shared() {
  static PreflightCache cache;
  return cache;
}

void PreflightCache::serve(std::stop_token stop) {
  for (;;) {
    Work work;
    {
      std::unique_lock<std::mutex> guard(queueLock_);
      // Returns on a stop request as well, possibly with the queue still empty, so the stop test
      // has to come before front().
      queueChanged_.wait(guard, stop, [this] { return !queue_.empty(); });
      // Once stopping, queued requests are dropped, not served.
      if (stop.stop_requested()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs with the queue lock released, so prewarm() can add requests during a long build. An
    // exception escaping from here would leave the thread function and terminate the process.
    work(stop);
  }
}

void PreflightCache::prewarm(std::string snapshotPath, Completion completion) {
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Raised before the request is queued, so a build already running turns stale at once: with 4
    // running, this makes 5, and the run for 4 gives up at its next check. If two callers queue in
    // the opposite order of their counts, the lower one simply answers false.
    generation = ++generation_;
  }
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    queue_.push_back([this, snapshotPath = std::move(snapshotPath), generation,
                      completion = std::move(completion)](std::stop_token stop) {
      const bool current = run(snapshotPath, generation, stop);
      if (completion) completion(current);
    });
  }
  queueChanged_.notify_one();
}

std::optional<AnalysisPreloads> PreflightCache::reports(const std::string& snapshotPath) const {
  // Opens the snapshot, so it is done before the lock is taken; otherwise a slow open would hold
  // up cancel() and the worker.
  const std::optional<Key> key = identity(snapshotPath);
  if (!key) return std::nullopt;
  std::lock_guard<std::mutex> guard(lock_);
  if (storedKey_ != key) return std::nullopt;
  return stored_;
}

void PreflightCache::cancel() {
  std::lock_guard<std::mutex> guard(lock_);
  // Requests still in the queue carry lower counts too, so they also end with false when their
  // turn comes.
  ++generation_;
  storedKey_.reset();
  stored_.reset();
}

std::string PreflightCache::exclusionsStamp(const std::string& snapshotPath) {
  struct stat st {};
  if (::stat(ExclusionStore::url(snapshotPath).c_str(), &st) != 0) return "none";
  const double modified = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
  return std::to_string(static_cast<int64_t>(st.st_size)) + "@" + secondsText(modified);
}

std::optional<PreflightCache::Key> PreflightCache::identity(const std::string& snapshotPath) {
  try {
    // A snapshot that cannot be opened or read throws and ends up below as having no identity, the
    // same as one without its meta values.
    SnapshotStore store(snapshotPath, true);
    std::optional<std::string> scanRoot = store.metaValue("scan_root");
    std::optional<std::string> scanTime = store.metaValue("scan_time");
    store.close();
    if (!scanRoot || !scanTime) return std::nullopt;
    return Key{snapshotPath, std::move(*scanRoot), std::move(*scanTime), exclusionsStamp(snapshotPath)};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool PreflightCache::run(const std::string& snapshotPath, uint64_t generation, std::stop_token stop) {
  // Takes the lock itself, so it must not be called while lock_ is held: the mutex is not
  // recursive.
  const auto isCurrent = [this, generation, &stop] {
    std::lock_guard<std::mutex> guard(lock_);
    return generation_ == generation && !stop.stop_requested();
  };
  if (!isCurrent()) return false;
  const std::optional<Key> key = identity(snapshotPath);
  if (!key) return false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A repeated prewarm of an unchanged snapshot ends here without building anything.
    if (storedKey_ == key && stored_) return true;
    // Reports of an older snapshot must not be handed out while the new
    // ones are built.
    storedKey_.reset();
    stored_.reset();
  }
  std::optional<AnalysisPreloads> result = compute(*key, isCurrent);
  if (!result || !isCurrent()) return false;
  // The snapshot was replaced or the exclusions edited while the reports
  // were built: they describe neither state reliably.
  if (identity(snapshotPath) != key) return false;
  // The last count check and the store share one lock, so a cancel() comes either before both, and
  // nothing is stored, or after both, and clears the result.
  std::lock_guard<std::mutex> guard(lock_);
  if (generation_ != generation) return false;
  storedKey_ = key;
  stored_ = std::move(result);
  return true;
}

std::optional<AnalysisPreloads> PreflightCache::compute(const Key& key, const std::function<bool()>& isCurrent) const {
  try {
    // Declared first, so that the service over it goes before it closes.
    SnapshotStore store(key.snapshotPath, true);
    // Read once, so that all three reports measure ages from the same moment.
    const int64_t now = hooks_.now ? hooks_.now() : platform::wallClockSeconds();
    const AnalysisToolbox toolbox(std::make_shared<GroupProposalService>(store, key.scanRoot, std::nullopt, now),
                                  key.scanRoot);
    std::string texts[3];
    // The order matters: the texts are handed to AnalysisPreloads by position.
    const char* const tools[3] = {"inventory_deep", "rules", "apps"};
    for (int i = 0; i < 3; ++i) {
      // The hook runs before the check, so a cancel() made inside it still prevents this report.
      if (hooks_.beforeReport) hooks_.beforeReport(tools[i]);
      if (!isCurrent()) return std::nullopt;
      texts[i] = GroupProposalService::capToolOutput(toolbox.dispatch(tools[i], "{}"));
    }
    // Catches a cancel that arrived during the last report, which the check in the loop no longer
    // sees.
    if (!isCurrent()) return std::nullopt;
    return AnalysisPreloads(std::move(texts[0]), std::move(texts[1]), std::move(texts[2]));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tw
