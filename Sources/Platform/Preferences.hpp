// The user's preferences: one small JSON object per user, shared by the app
// and the command-line tool.
//
// The file is "$XDG_CONFIG_HOME/Tarnwick/defaults.json" (XDG_CONFIG_HOME
// taken only when absolute; otherwise "<home>/.config/...", the home as
// currentUserHome() finds it). Keys are kept
// verbatim, so "scanStats.v1:/home/me" is one key, not a path into nested
// objects. A missing file, or one that holds no JSON object, reads as empty;
// the next write replaces it.
//
// Every change is a read-modify-write of the whole file under an exclusive
// flock on the sibling "defaults.json.lock", written in one atomic step, so
// two processes changing different keys keep both. Reads take no lock: the
// file is only ever replaced whole. A read re-reads the file only when it
// was replaced since the last read, so changes of other processes are seen
// at the next read.
//
// Typed reads answer nothing when the key is missing or holds another kind
// of value (an integer is not a boolean; an integral number is a double).
// Writes return false when the file cannot be written; the stored value is
// then unchanged. Observers hear every change made through this object,
// after it is on disk, on the thread that made it.
//
// Thread-safe. Never throws, except std::bad_alloc.
#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::platform {

class Preferences final {
 public:
  // Called with the key that changed.
  using Observer = std::function<void(const std::string& key)>;

  // A store over the file at `filePath`, whose folder is created (0700) at
  // the first write. An empty path keeps the values in memory only.
  explicit Preferences(std::string filePath);

  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  // The current user's preferences file; absent without any home folder.
  static std::optional<std::string> defaultPath();
  // The process's store over defaultPath() (in memory when there is none),
  // made at first use.
  static const std::shared_ptr<Preferences>& standard();

  const std::string& path() const noexcept { return path_; }

  // The raw value, or nothing.
  std::optional<nlohmann::json> value(std::string_view key) const;
  std::optional<std::string> string(std::string_view key) const;
  std::optional<int64_t> integer(std::string_view key) const;
  std::optional<double> number(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  // Every stored key, in byte order.
  std::vector<std::string> keys() const;

  // Stores the value (a null removes the key); a file that already holds
  // it is left as it is. False also for text that is not UTF-8, which JSON
  // cannot carry.
  bool set(std::string_view key, nlohmann::json value);
  bool setString(std::string_view key, std::string_view value) { return set(key, nlohmann::json(std::string(value))); }
  bool setInteger(std::string_view key, int64_t value) { return set(key, nlohmann::json(value)); }
  bool setNumber(std::string_view key, double value) { return set(key, nlohmann::json(value)); }
  bool setBoolean(std::string_view key, bool value) { return set(key, nlohmann::json(value)); }
  bool remove(std::string_view key) { return set(key, nullptr); }
  // Stores every value as set() would, in one replacement of the file (none
  // when every value is already stored as given); observers hear each key.
  // False, with nothing stored, when any text is not UTF-8 or the file
  // cannot be written.
  bool setAll(const std::vector<std::pair<std::string, nlohmann::json>>& values);

  // Returns a token for removeObserver.
  int addObserver(Observer observer);
  void removeObserver(int token);

 private:
  struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t size = -1;
    int64_t modifiedNanos = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
  };

  // The stored object, re-read when the file was replaced. Caller holds lock_.
  const nlohmann::json& currentLocked() const;
  void notify(const std::string& key);

  const std::string path_;
  mutable std::mutex lock_;
  mutable nlohmann::json cache_ = nlohmann::json::object();
  mutable std::optional<FileIdentity> cachedIdentity_;
  std::mutex observersLock_;
  std::map<int, Observer> observers_;
  int nextToken_ = 1;
};

}  // namespace tw::platform
