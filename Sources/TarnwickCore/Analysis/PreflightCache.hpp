// The three long reports an agentic run starts with, built in the
// background as soon as a snapshot exists, so that an analysis started
// later takes them at once when nothing has changed since.
//
// The cache holds at most one result, with the identity of what it was
// built from: the snapshot path exactly as given (no normalisation), the
// snapshot's "scan_root" and "scan_time", and the stamp of the
// "exclusions.json" beside it ("<size>@<mtime>", the time in seconds with
// its fraction and at least one decimal, or "none" when the file's
// attributes cannot be read). A snapshot without either meta value has no
// identity and is never cached. Whatever changes that identity - a rescan
// of the same root, a replaced file, an edited exclusion list - makes
// reports() answer nothing until a prewarm builds them anew.
//
//   prewarm  returns at once. The work runs on the cache's one worker
//            thread, one request after another: it identifies the
//            snapshot, answers true at once when that identity is already
//            stored, else forgets the stored reports and builds the
//            "inventory_deep", "rules" and "apps" tool outputs, capped
//            (GroupProposalService::capToolOutput), over a read-only
//            connection of its own and a service with the key's scan root,
//            the default exclusions loader and the clock in whole seconds;
//            it keeps them only when the snapshot's identity is still the
//            same afterwards. `completion`, when given, is called on the
//            worker with true when the cache then holds current reports
//            for that snapshot, false when the work was superseded,
//            cancelled, failed or found nothing to identify. It must not
//            throw. Requests still queued when the cache is destroyed are
//            dropped without their completion.
//   reports  the stored reports when their identity is the snapshot's
//            current one, else nothing; on the caller's thread, never
//            waiting for the worker: one read-only open, two meta reads
//            and one attribute lookup.
//   cancel   abandons running work and forgets the stored reports.
//
// Every prewarm and cancel raises a generation count; work checks it
// before each report and twice before storing, so work of an older
// generation stops at its next check and never stores anything. Failures
// are dropped without a trace: the analysis then builds its own reports.
// Every store the cache opens is its own and is closed before the step
// that opened it returns. The lock guards the stored result and the count
// and is never held while a snapshot is opened or a report is built.
// Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "TarnwickCore/Analysis/AnalysisPreloads.hpp"

namespace tw {

class PreflightCache final {
 public:
  using Completion = std::function<void(bool current)>;

  struct Hooks {
    // Seconds since 1970 for the reports' age tests; the wall clock when
    // empty.
    std::function<int64_t()> now;
    // Called on the worker before each report, with its tool name.
    std::function<void(std::string_view toolName)> beforeReport;
  };

  explicit PreflightCache(Hooks hooks = {});
  // Running work stops at its next check; the worker is joined.
  ~PreflightCache();

  PreflightCache(const PreflightCache&) = delete;
  PreflightCache& operator=(const PreflightCache&) = delete;

  // The process's cache, made at first use.
  static PreflightCache& shared();

  void prewarm(std::string snapshotPath, Completion completion = nullptr);
  std::optional<AnalysisPreloads> reports(const std::string& snapshotPath) const;
  void cancel();

  static std::string exclusionsStamp(const std::string& snapshotPath);

 private:
  struct Key {
    std::string snapshotPath;
    std::string scanRoot;
    std::string scanTime;
    std::string exclusionsStamp;
    friend bool operator==(const Key&, const Key&) = default;
  };
  using Work = std::function<void(std::stop_token)>;

  static std::optional<Key> identity(const std::string& snapshotPath);
  bool run(const std::string& snapshotPath, uint64_t generation, std::stop_token stop);
  std::optional<AnalysisPreloads> compute(const Key& key, const std::function<bool()>& isCurrent) const;
  void serve(std::stop_token stop);

  const Hooks hooks_;

  mutable std::mutex lock_;
  std::optional<Key> storedKey_;
  std::optional<AnalysisPreloads> stored_;
  uint64_t generation_ = 0;

  std::mutex queueLock_;
  std::condition_variable_any queueChanged_;
  std::deque<Work> queue_;
  // Last, so that it is stopped and joined before anything it uses goes.
  std::jthread worker_;
};

}  // namespace tw
