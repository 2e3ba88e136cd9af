/*
 * Speaks newline-terminated JSON with the daemon over a Unix stream socket and turns its answers
 * into results. connect() hands out a client only after the peer check; send() then writes one
 * request line and readObject() cuts replies out of buffer_, which scan() loops over and
 * exchange() reads once. Each read or write runs between enterIO() and leaveIO(), whose count
 * under closeLock_ decides whether close() or the last one out closes the descriptor. The restore
 * functions need no connection: they take the ScanDone that scan() gave and load the tree from the
 * file it names.
 */
#include "TarnwickCore/HelperLink/HelperClient.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Platform/DataFolder.hpp"

namespace tw {
namespace {

using Clock = std::chrono::steady_clock;

// Reads and writes wait in poll; only connect() heeds this.
void setSocketTimeout(int fd, int option, std::chrono::milliseconds timeout) {
  // The kernel takes seconds and microseconds apart: 1500 ms becomes tv_sec 1 and tv_usec 500000.
  struct timeval tv {};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Compares the user id the kernel recorded for the other end, which the peer cannot state for
// itself in a message.
bool peerAccepted(int fd, const std::optional<uid_t>& required) {
  if (!required) return true;
  struct ucred peer {};
  socklen_t size = sizeof peer;
  // A short answer counts as a refusal: `peer` starts zeroed, so a uid that was not filled in
  // would read as 0, which is root.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return false;
  return peer.uid == *required;
}

// What `load` makes of the snapshot the daemon named, opened read-only and
// closed again; nothing when the file is missing or the load fails.
template <typename Load>
auto loadFrom(const HelperClient::ScanDone& done, Load&& load) -> decltype(load(std::declval<SnapshotStore&>())) {
  // `load` has to return an optional, since the nothing given here is converted to its return
  // type. A missing file ends before a store is constructed.
  struct stat st {};
  if (::lstat(done.snapshotPath.c_str(), &st) != 0) return std::nullopt;
  try {
    SnapshotStore store(done.snapshotPath, /*readOnly=*/true);
    return load(store);  // the store closes on every path
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

HelperEndpoint HelperEndpoint::fromEnvironment() {
  HelperEndpoint endpoint;
  endpoint.socketPath = HelperWire::effectiveSocketPath();
  const bool overridden = HelperWire::socketPathOverridden();
  // Uid 0 is root. In an overridden run the field stays empty, which peerAccepted() takes as any
  // peer.
  if (!overridden) endpoint.requiredPeerUid = 0;
  auto& accepted = endpoint.acceptedSnapshotPaths;
  accepted.push_back(SnapshotStore::defaultPath());
  // Added only when it differs from the first entry, so the list holds one default path where both
  // homes agree.
  if (auto home = platform::realUserHome(); home && SnapshotStore::defaultPath(*home, ::getuid()) != accepted.front()) {
    accepted.push_back(SnapshotStore::defaultPath(*home, ::getuid()));
  }
  if (const char* snapshot = std::getenv("TARNWICK_HELPER_SNAPSHOT"); overridden && snapshot != nullptr) {
    accepted.emplace_back(snapshot);
  }
  return endpoint;
}

HelperClient::HelperClient(int fd, const HelperEndpoint& endpoint)
    : fd_(fd), endpoint_(endpoint), receiveTimeout_(endpoint.scanReceiveTimeout) {}

HelperClient::~HelperClient() { close(); }

std::unique_ptr<HelperClient> HelperClient::connect() { return connect(HelperEndpoint::fromEnvironment()); }

std::unique_ptr<HelperClient> HelperClient::connect(const HelperEndpoint& endpoint) {
  const std::string& path = endpoint.socketPath;
  // An empty path would name Linux's abstract socket namespace.
  if (path.empty() || path.size() >= socketPathLimit) return nullptr;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  // The length check above leaves at most 103 bytes, and the address was zeroed, so a terminating
  // NUL follows the path.
  std::memcpy(address.sun_path, path.data(), path.size());
  // A listener with a full backlog makes connect wait as long as a send may.
  setSocketTimeout(fd, SO_SNDTIMEO, endpoint.sendTimeout);
  // The peer is checked before a single byte is sent. No HelperClient owns the descriptor yet, so
  // a failure has to close it here.
  if (::connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0 ||
      !peerAccepted(fd, endpoint.requiredPeerUid)) {
    ::close(fd);
    return nullptr;
  }
  // The constructor is private, which std::make_unique cannot reach. From here on the object owns
  // the descriptor.
  return std::unique_ptr<HelperClient>(new HelperClient(fd, endpoint));
}

void HelperClient::close() noexcept {
  std::lock_guard<std::mutex> guard(closeLock_);
  // Makes a repeated call do nothing, as when the destructor follows cancel(): the number may by
  // then belong to another descriptor.
  if (closed_) return;
  closed_ = true;
  // Wakes a read or write waiting on another thread; the descriptor itself
  // is closed only once that thread is out, so its number is never reused
  // under it.
  ::shutdown(fd_, SHUT_RDWR);
  // With a read or write still running, the descriptor stays open and the last leaveIO() closes
  // it.
  if (activeIO_ == 0) {
    ::close(fd_);
    descriptorClosed_ = true;
  }
}

// The check and the count happen under one lock, so close() either sees this operation counted or
// keeps it from starting. Each true answer needs exactly one leaveIO().
bool HelperClient::enterIO() noexcept {
  std::lock_guard<std::mutex> guard(closeLock_);
  if (closed_) return false;
  ++activeIO_;
  return true;
}

void HelperClient::leaveIO() noexcept {
  std::lock_guard<std::mutex> guard(closeLock_);
  --activeIO_;
  if (closed_ && activeIO_ == 0 && !descriptorClosed_) {
    ::close(fd_);
    descriptorClosed_ = true;
  }
}

// The deadline is fixed once, so a wait interrupted by signals resumes with the time that is left
// instead of starting over.
bool HelperClient::waitFor(short events, std::chrono::milliseconds timeout) noexcept {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) return false;
    struct pollfd entry {fd_, events, 0};
    // The cast above drops fractions: with 0.4 ms left it gives 0, and poll would return at once
    // and spin until the deadline. Adding 1 makes it sleep instead. The upper bound keeps the
    // value within poll's int.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<int64_t>(left.count() + 1, INT32_MAX)));
    if (ready > 0) return true;  // ready, or hung up: the next call tells which
    if (ready < 0 && errno != EINTR) return false;
  }
}

bool HelperClient::send(const nlohmann::json& request) {
  std::string bytes;
  try {
    bytes = request.dump();
  } catch (const nlohmann::json::exception&) {
    return false;  // text that is not UTF-8
  }
  // The newline ends the request. dump() without indentation writes none of its own and escapes
  // those inside strings, so the request stays one line.
  bytes.push_back('\n');
  if (!enterIO()) return false;
  size_t sent = 0;
  while (sent < bytes.size()) {
    // The time-out starts anew for each piece, so a slow peer that keeps taking bytes is not cut
    // off.
    if (!waitFor(POLLOUT, endpoint_.sendTimeout)) break;
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE rather than a SIGPIPE that
    // could end the process. MSG_DONTWAIT leaves the waiting to waitFor(), which has the deadline.
    const ssize_t put = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put > 0) {
      sent += static_cast<size_t>(put);
    } else if (put == 0 || (errno != EINTR && errno != EAGAIN)) {
      peerHungUp_ = put < 0 && (errno == EPIPE || errno == ECONNRESET);
      break;
    }
  }
  leaveIO();
  return sent == bytes.size();
}

// Gives the next object, from bytes already buffered if they hold a whole line, else after further
// reads. Empty lines are skipped. Each return of nothing goes through `ended`, so readEnd_ then
// holds the reason.
std::optional<nlohmann::json> HelperClient::readObject() {
  const auto ended = [this](std::string why) -> std::optional<nlohmann::json> {
    readEnd_ = std::move(why);
    return std::nullopt;
  };
  for (;;) {
    const size_t lineEnd = buffer_.find('\n', bufferStart_);
    if (lineEnd != std::string::npos) {
      // Checked here too, because a chunk can bring the excess bytes and the newline together,
      // past the check for unfinished lines below.
      if (lineEnd - bufferStart_ > maxLineBytes) return ended("a line longer than 1 MiB");
      const std::string_view line(buffer_.data() + bufferStart_, lineEnd - bufferStart_);
      bufferStart_ = lineEnd + 1;
      if (line.empty()) continue;
      nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
      if (!object.is_object()) return ended("a line that is no JSON object");  // also what did not parse
      return object;
    }
    if (buffer_.size() - bufferStart_ > maxLineBytes) return ended("a line longer than 1 MiB");
    // Consumed bytes are dropped only once no whole line is left, so a chunk of many short lines
    // is shifted once and not once per line.
    buffer_.erase(0, bufferStart_);
    bufferStart_ = 0;

    if (!enterIO()) return ended("the connection was closed here");
    const size_t old = buffer_.size();
    // Makes room for a full chunk; the resize after the loop cuts it back to what arrived, or to
    // the old size when nothing did.
    buffer_.resize(old + readChunkBytes);
    ssize_t got = -1;
    int readError = 0;  // of the last recv, not of a wait that ran out
    // EINTR and EAGAIN lead back to the wait, with a fresh time-out.
    while (waitFor(POLLIN, receiveTimeout_)) {
      got = ::recv(fd_, buffer_.data() + old, readChunkBytes, MSG_DONTWAIT);
      readError = got < 0 ? errno : 0;
      if (got >= 0 || (readError != EINTR && readError != EAGAIN)) break;
    }
    leaveIO();
    buffer_.resize(old + static_cast<size_t>(std::max<ssize_t>(got, 0)));
    // A recv of 0 is the end of the stream. A partial line still in the buffer is then given up.
    if (got == 0 || readError == ECONNRESET) peerHungUp_ = true;
    if (peerHungUp_) return ended("the connection ended");
    if (readError != 0 && readError != EINTR && readError != EAGAIN) return ended(std::strerror(readError));
    // Still negative here means the wait ended without data. The text gives whole seconds where it
    // can: 60000 reads "60 s", 1500 reads "1500 ms".
    if (got < 0) {
      const int64_t ms = receiveTimeout_.count();
      return ended("no line within " + (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms"));
    }
  }
}

std::optional<nlohmann::json> HelperClient::exchange(const HelperEndpoint& endpoint, const char* command,
                                                    Greeting& seen) {
  auto client = connect(endpoint);
  if (!client) return std::nullopt;
  seen.reached = true;
  // Replaces the longer scan time-out the constructor set, before the first read.
  client->receiveTimeout_ = endpoint.exchangeReceiveTimeout;
  std::optional<nlohmann::json> reply;
  if (client->send({{"cmd", command}})) reply = client->readObject();
  client->close();
  // A daemon closes at once on a peer it does not serve; one that only
  // keeps silent is not taken for a refusal.
  seen.turnedAway = !reply && client->peerHungUp_;
  return reply;
}

std::optional<int64_t> HelperClient::probeVersion() { return probeVersion(HelperEndpoint::fromEnvironment()); }

std::optional<int64_t> HelperClient::probeVersion(const HelperEndpoint& endpoint) { return greet(endpoint).version; }

HelperClient::Greeting HelperClient::greet() { return greet(HelperEndpoint::fromEnvironment()); }

HelperClient::Greeting HelperClient::greet(const HelperEndpoint& endpoint) {
  Greeting greeting;
  const auto reply = exchange(endpoint, "hello", greeting);
  if (!reply) return greeting;
  const auto ok = reply->find("ok");
  const auto version = reply->find("version");
  // The type is tested before get<bool>(), which throws on a value that is not a boolean. A reply
  // without a true "ok" or without a version leaves `version` empty, though `reached` stays set.
  if (ok == reply->end() || !ok->is_boolean() || !ok->get<bool>() || version == reply->end()) return greeting;
  greeting.version = HelperWire::integerValue(*version);
  return greeting;
}

bool HelperClient::requestExit() { return requestExit(HelperEndpoint::fromEnvironment()); }

bool HelperClient::requestExit(const HelperEndpoint& endpoint) {
  Greeting seen;
  const auto reply = exchange(endpoint, "exit", seen);
  if (!reply) return false;
  const auto ok = reply->find("ok");
  return ok != reply->end() && ok->is_boolean() && ok->get<bool>();
}

// Reads lines until one settles the scan: a "done" or "err" line, or the end of reading. Progress
// and phase lines only call back, and an object of no known form is passed over, so a new kind of
// line does not end the scan.
std::optional<HelperClient::ScanDone> HelperClient::scan(
    const std::string& root, const std::function<void(const ScanProgress&)>& onProgress,
    const std::function<void(const HelperScanPhase&)>& onPhase) {
  const auto failed = [this](ScanFailure::Kind kind, std::string text) -> std::optional<ScanDone> {
    scanFailure_ = ScanFailure{kind, std::move(text)};
    return std::nullopt;
  };
  scanFailure_.reset();
  if (!send({{"cmd", "scan"}, {"root", root}})) {
    return failed(ScanFailure::Kind::lost, peerHungUp_ ? "the connection ended" : "the request could not be sent");
  }
  while (auto object = readObject()) {
    if (const auto p = object->find("p");
        p != object->end() && p->is_array() && p->size() == 3 &&
        std::all_of(p->begin(), p->end(), [](const nlohmann::json& v) { return v.is_number(); })) {
      // integerValue() gives nothing only for a value that is no number, which the condition above
      // rules out, so the three dereferences hold.
      const ScanProgress progress{*HelperWire::integerValue((*p)[0]), *HelperWire::integerValue((*p)[1]),
                                  *HelperWire::integerValue((*p)[2])};
      if (onProgress) onProgress(progress);
      continue;
    }
    if (const auto phase = HelperWire::phase(*object)) {
      if (onPhase) onPhase(*phase);
      continue;
    }
    if (const auto done = object->find("done"); done != object->end() && done->is_object()) {
      // Looked at before the snapshot, so a cancelled scan is reported as such even when its line
      // names no file.
      const auto cancelled = done->find("cancelled");
      if (cancelled != done->end() && cancelled->is_boolean() && cancelled->get<bool>()) {
        return failed(ScanFailure::Kind::cancelled, {});
      }
      // Without a snapshot of its own, an older file at the default path
      // would pass for this scan's result; a path other than this user's
      // would make the client open a file the daemon chose, and the
      // snapshot itself one that has already replaced the last map.
      const auto snapshot = HelperWire::snapshotPath(*done);
      const auto& accepted = endpoint_.acceptedSnapshotPaths;
      if (!snapshot || std::none_of(accepted.begin(), accepted.end(), [&](const std::string& path) {
            return HelperWire::handedOverPath(path) == *snapshot;
          })) {
        return failed(ScanFailure::Kind::unexpectedSnapshot, snapshot.value_or(""));
      }
      ScanDone out;
      out.snapshotPath = *snapshot;
      out.erroredDirs = HelperWire::erroredDirs(*done);
      if (const auto walk = done->find("walkSeconds"); walk != done->end()) out.walkSeconds = HelperWire::doubleValue(*walk);
      if (const auto write = done->find("snapshotSeconds"); write != done->end()) {
        out.snapshotSeconds = HelperWire::doubleValue(*write);
      }
      return out;
    }
    if (const auto err = object->find("err"); err != object->end()) {
      // An "err" that is not a string is passed on as its JSON text.
      return failed(ScanFailure::Kind::refused, err->is_string() ? err->get<std::string>() : err->dump());
    }
  }
  return failed(ScanFailure::Kind::lost, readEnd_);
}

std::optional<RestoredDirectoryScan> HelperClient::restoreDirectory(const ScanDone& from,
                                                                    const RestoreProgressCallback& progress) {
  auto restored = loadFrom(from, [&](SnapshotStore& store) { return store.loadDirectoryScan(progress); });
  if (!restored) return std::nullopt;
  // The list was already padded to the reported error count by HelperWire::erroredDirs(), so its
  // size serves as the count below.
  restored->result.erroredDirs = from.erroredDirs;
  restored->erroredCount = static_cast<int64_t>(from.erroredDirs.size());
  return restored;
}

std::optional<ScanResult> HelperClient::restoreResult(const ScanDone& from, const RestoreProgressCallback& progress) {
  auto restored = loadFrom(from, [&](SnapshotStore& store) { return store.loadScanResult(progress); });
  if (!restored) return std::nullopt;
  restored->result.erroredDirs = from.erroredDirs;
  // scan() gives no ScanDone for a line marked cancelled, so the stored flag is overridden.
  restored->result.wasCancelled = false;
  return std::move(restored->result);
}

}  // namespace tw
