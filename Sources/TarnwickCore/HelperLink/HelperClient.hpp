// The client end of the helper daemon's socket (see HelperWire.hpp).
//
// The app asks whether a daemon of the current wire version answers
// (probeVersion), retires an outdated one (requestExit), runs a scan through
// it with live progress (connect, then scan), cancels that scan from
// another thread (cancel), and reads the tree back from the snapshot the
// daemon wrote (restoreDirectory), which it left beside this user's
// snapshot for the caller to put in place (HelperWire::handedOverPath).
//
// The daemon runs as root and names a file the client then opens, so the
// client trusts it only so far: the peer must be root (any peer when the
// socket path was overridden for a development run), a reply line may not
// exceed 1 MiB, and a finished scan must name the file handed over beside
// a snapshot this user expects; anything else is a failed scan. Every wait on the socket is
// bounded by a time-out (per read or write, not per exchange), and close()
// or cancel() ends a wait at once.
//
// Every failure ends in nothing (or false), never in an exception: a path
// that does not fit, no daemon, a refused peer, a closed connection, a line
// that is no JSON object, a time-out, a scan reported cancelled or failed, a
// snapshot that is missing, unexpected or unreadable. A scan that ends in
// nothing says why (scanFailure), the daemon's own error text included.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "TarnwickCore/HelperLink/HelperWire.hpp"
#include "TarnwickCore/Scan/ScanModel.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {

// Where the daemon listens and what the client accepts of it.
struct HelperEndpoint {
  std::string socketPath;
  // The user id the peer must run as; nothing accepts any peer.
  std::optional<uid_t> requiredPeerUid;
  // This user's snapshots: a finished scan may name only the file handed
  // over beside one of them.
  std::vector<std::string> acceptedSnapshotPaths;
  std::chrono::milliseconds scanReceiveTimeout{60000};
  std::chrono::milliseconds exchangeReceiveTimeout{2000};  // hello and exit
  std::chrono::milliseconds sendTimeout{5000};

  // HelperWire::effectiveSocketPath(); a root peer unless the path was
  // overridden; this user's default snapshot paths (from the environment's
  // data folder and from the password database's home, which is where a
  // root daemon puts it), and, in an overridden run, $TARNWICK_HELPER_SNAPSHOT
  // when set.
  static HelperEndpoint fromEnvironment();
};

class HelperClient final {
 public:
  // The outcome of a completed scan.
  struct ScanDone {
    std::string snapshotPath;  // the file the daemon handed over
    std::vector<ErroredDir> erroredDirs;  // as HelperWire::erroredDirs gives them
    std::optional<double> walkSeconds;
    std::optional<double> snapshotSeconds;
  };

  // A socket path of this many bytes or more is refused (the smallest
  // address field among the systems the daemon runs on).
  static constexpr size_t socketPathLimit = 104;
  static constexpr size_t maxLineBytes = size_t{1} << 20;
  static constexpr size_t readChunkBytes = 262144;

  // A connection for one scan; nothing when the path is empty or too long,
  // nobody listens, or the peer is refused.
  static std::unique_ptr<HelperClient> connect();
  static std::unique_ptr<HelperClient> connect(const HelperEndpoint& endpoint);
  // What one hello exchange found.
  struct Greeting {
    bool reached = false;     // a peer the endpoint accepts took the connection
    bool turnedAway = false;  // and closed it without a reply: it does not serve this user
    std::optional<int64_t> version;  // the wire version it answered with
  };

  // One hello exchange on a fresh connection: the daemon's wire version
  // when it answers {"ok": true, "version": n}.
  static std::optional<int64_t> probeVersion();
  static std::optional<int64_t> probeVersion(const HelperEndpoint& endpoint);
  // The same exchange, telling a daemon that turns this user away from one
  // that is not there or does not answer in time.
  static Greeting greet();
  static Greeting greet(const HelperEndpoint& endpoint);
  // One exit exchange on a fresh connection: the reply's "ok".
  static bool requestExit();
  static bool requestExit(const HelperEndpoint& endpoint);

  // Why a scan() ended in nothing.
  struct ScanFailure {
    enum class Kind {
      refused,             // the daemon's error line: `text` is its "err" text as sent
      cancelled,           // the daemon's done line says the scan was cancelled
      unexpectedSnapshot,  // the done line names no file, or one beside no snapshot of this
                           // user's: `text` is what it named ("" for none)
      lost,                // no answer: the request could not be sent, the connection ended
                           // or was closed here, no line came in time, or one was no JSON
                           // object or too long; `text` says which
    };
    Kind kind = Kind::lost;
    std::string text;

    friend bool operator==(const ScanFailure&, const ScanFailure&) = default;
  };

  ~HelperClient();
  HelperClient(const HelperClient&) = delete;
  HelperClient& operator=(const HelperClient&) = delete;

  // Runs one scan request to its end, calling the callbacks (either may be
  // empty) on this thread. Blocks; cancel() from another thread makes it
  // return nothing promptly. The connection stays open afterwards.
  std::optional<ScanDone> scan(const std::string& root, const std::function<void(const ScanProgress&)>& onProgress,
                               const std::function<void(const HelperScanPhase&)>& onPhase);
  // Why the last scan() ended in nothing; nothing before the first and
  // after one that gave its result. Read on the thread that ran scan().
  const std::optional<ScanFailure>& scanFailure() const noexcept { return scanFailure_; }
  void cancel() noexcept { close(); }
  // Shuts the socket down and closes it, once; later reads and writes fail
  // at once. Safe from any thread, also while scan() runs.
  void close() noexcept;

  // The directory tree from the daemon's snapshot, opened read-only, with
  // the done message's errored directories (and their count) in place of
  // the stored ones. Nothing when the file is missing or cannot be read.
  static std::optional<RestoredDirectoryScan> restoreDirectory(const ScanDone& from,
                                                               const RestoreProgressCallback& progress = nullptr);
  // The whole scan result the same way, not cancelled.
  static std::optional<ScanResult> restoreResult(const ScanDone& from,
                                                 const RestoreProgressCallback& progress = nullptr);

 private:
  HelperClient(int fd, const HelperEndpoint& endpoint);

  // Marks one read or write as running; false once closed.
  bool enterIO() noexcept;
  // Ends it, closing the descriptor when close() came meanwhile.
  void leaveIO() noexcept;
  // Waits until the socket is ready for `events`; false on time-out or error.
  bool waitFor(short events, std::chrono::milliseconds timeout) noexcept;
  bool send(const nlohmann::json& request);
  std::optional<nlohmann::json> readObject();
  // One request and its one reply, with the short time-out; `seen` learns
  // whether a peer took the connection and whether it hung up unanswered.
  static std::optional<nlohmann::json> exchange(const HelperEndpoint& endpoint, const char* command,
                                                Greeting& seen);

  const int fd_;
  const HelperEndpoint endpoint_;
  std::chrono::milliseconds receiveTimeout_;
  std::string buffer_;
  size_t bufferStart_ = 0;  // bytes before it are consumed
  // The peer closed its end, or reset it: set by send() and readObject().
  bool peerHungUp_ = false;
  // Why the last readObject() gave nothing.
  std::string readEnd_;
  std::optional<ScanFailure> scanFailure_;
  std::mutex closeLock_;
  bool closed_ = false;
  bool descriptorClosed_ = false;
  int activeIO_ = 0;
};

}  // namespace tw
