/*
 * Keeps a JSON object of settings in memory, backed by a file that other processes may change too.
 * Reads go through currentLocked, which loads the file again when its identity has changed. Writes
 * go through setAll, which takes the mutex and then a lock file, edits a copy of the current
 * settings, writes it out and calls the observers once both locks are released. With an empty path
 * the cache itself is the store and no file is touched.
 */
#include "Platform/Preferences.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "Platform/AtomicFile.hpp"
#include "Platform/DataFolder.hpp"
#include "Platform/PrivateFolders.hpp"

namespace tw::platform {
namespace {

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// Holds an exclusive flock on a lock file for one read-modify-write.
class FileLock final {
 public:
  // Close-on-exec matters for the lock: a program started meanwhile would otherwise inherit the
  // descriptor and keep the flock held after this object is gone.
  explicit FileLock(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
    if (fd_ < 0) return;
    // Waits for as long as another holder has the lock; a signal only restarts the wait.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the flock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const noexcept { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

Preferences::Preferences(std::string filePath) : path_(std::move(filePath)) {}

std::optional<std::string> Preferences::defaultPath() {
  const std::optional<std::string> config = xdgBaseFolder("XDG_CONFIG_HOME", ".config");
  if (!config) return std::nullopt;
  return *config + "/Tarnwick/defaults.json";
}

const std::shared_ptr<Preferences>& Preferences::standard() {
  // When no config folder is known the path is empty, and settings last only as long as the
  // process.
  static const std::shared_ptr<Preferences> store = std::make_shared<Preferences>(defaultPath().value_or(""));
  return store;
}

// The caller must hold lock_, as even const readers refill the cache here. The returned reference
// is valid only under that lock, and its contents may change with the next call.
const nlohmann::json& Preferences::currentLocked() const {
  if (path_.empty()) return cache_;
  // Non-blocking, so that a FIFO at this path cannot hang the open; the regular-file check then
  // turns it down. A link as the last component fails to open and reads as no settings.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    cache_ = nlohmann::json::object();
    cachedIdentity_.reset();
    return cache_;
  }
  // Taken before the contents are read, so a change to size or time during the read makes the next
  // call load the file again. The time is in nanoseconds: 1 s and 5 ns give 1000000005.
  const FileIdentity identity{st.st_dev, st.st_ino, static_cast<int64_t>(st.st_size),
                              static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  if (cachedIdentity_ == identity) {
    ::close(fd);
    return cache_;
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  // With exceptions off, malformed text yields a discarded value, which is not an object and so
  // reads as no settings.
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  cache_ = parsed.is_object() ? std::move(parsed) : nlohmann::json::object();
  cachedIdentity_ = identity;
  return cache_;
}

std::optional<nlohmann::json> Preferences::value(std::string_view key) const {
  std::lock_guard<std::mutex> guard(lock_);
  const nlohmann::json& all = currentLocked();
  const auto it = all.find(std::string(key));
  // A null in the file counts as absent, in line with setAll, where null erases the key.
  if (it == all.end() || it->is_null()) return std::nullopt;
  return *it;
}

std::optional<std::string> Preferences::string(std::string_view key) const {
  auto v = value(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<int64_t> Preferences::integer(std::string_view key) const {
  auto v = value(key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  // 9223372036854775808 is held as unsigned and does not fit int64_t; it is reported as absent
  // rather than converted to a negative number.
  if (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return v->get<int64_t>();
}

std::optional<double> Preferences::number(std::string_view key) const {
  auto v = value(key);
  // Integers pass too, so a stored 2 is read as 2.0.
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<bool> Preferences::boolean(std::string_view key) const {
  auto v = value(key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::vector<std::string> Preferences::keys() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> out;
  // Keys holding null in the file are listed here, although value() reports them as absent.
  for (const auto& item : currentLocked().items()) out.push_back(item.key());
  return out;
}

bool Preferences::set(std::string_view key, nlohmann::json value) {
  return setAll({{std::string(key), std::move(value)}});
}

// Applies the batch in one write; for a repeated key the last entry wins. On success observers are
// told of each entry, even if its value was already the same; on failure they are told nothing.
bool Preferences::setAll(const std::vector<std::pair<std::string, nlohmann::json>>& values) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    std::optional<FileLock> fileLock;
    if (!path_.empty()) {
      if (makePrivateFolders(folderOf(path_)) != 0) return false;
      // A lock on the settings file itself would stay with the old inode once that file is
      // replaced, so a separate file carries it.
      fileLock.emplace(path_ + ".lock");
      if (!fileLock->held()) return false;
    }
    // Read only with both locks held, so that what another process saved before us is kept in the
    // merge.
    const nlohmann::json& current = currentLocked();
    // Edited as a copy, so a failed dump or write leaves the cache as it was.
    nlohmann::json next = current;
    for (const auto& [key, value] : values) {
      if (value.is_null()) {
        next.erase(key);
      } else {
        next[key] = value;
      }
    }
    std::string text;
    try {
      text = next.dump(2) + "\n";
    } catch (const nlohmann::json::exception&) {
      return false;  // text that is not UTF-8
    }
    // Told apart by text, not by value: 2 and 2.0 compare equal, yet a
    // reader asking for an integer finds only one of them.
    if (text != current.dump(2) + "\n") {
      if (path_.empty()) {
        cache_ = std::move(next);
      } else {
        if (writeFileAtomically(path_, text, 0600) != 0) return false;
        currentLocked();  // takes in the identity of the file just written
      }
    }
  }
  for (const auto& entry : values) notify(entry.first);
  return true;
}

int Preferences::addObserver(Observer observer) {
  std::lock_guard<std::mutex> guard(observersLock_);
  const int token = nextToken_++;
  observers_.emplace(token, std::move(observer));
  return token;
}

// A notify already under way works on its own copy of the list and may still call this observer
// after the removal, so whatever the observer refers to must outlive that call.
void Preferences::removeObserver(int token) {
  std::lock_guard<std::mutex> guard(observersLock_);
  observers_.erase(token);
}

void Preferences::notify(const std::string& key) {
  std::vector<Observer> toCall;
  {
    std::lock_guard<std::mutex> guard(observersLock_);
    for (const auto& [token, observer] : observers_) toCall.push_back(observer);
  }
  // Outside the lock, so an observer may read, write or unregister.
  for (const auto& observer : toCall) observer(key);
}

}  // namespace tw::platform
