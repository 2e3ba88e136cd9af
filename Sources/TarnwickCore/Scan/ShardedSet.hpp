// ShardedSet<Key, Hash>: a set split into a fixed number of shards, each with
// its own lock, so that many threads can insert at once and rarely wait for
// each other. The caller picks the shard (a power-of-two count, chosen by
// masking); an insertion holds exactly one shard lock for the time of one set
// insertion. Thread-safe; insert never throws except on allocation failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

namespace tw {

template <typename Key, typename Hash = std::hash<Key>>
class ShardedSet final {
 public:
  // Throws std::invalid_argument unless shardCount is a power of two.
  explicit ShardedSet(size_t shardCount) : shardCount_(shardCount) {
    if (shardCount == 0 || (shardCount & (shardCount - 1)) != 0) {
      throw std::invalid_argument("shard count must be a power of two");
    }
    shards_ = std::make_unique<Shard[]>(shardCount);
  }

  ShardedSet(const ShardedSet&) = delete;
  ShardedSet& operator=(const ShardedSet&) = delete;

  size_t shardCount() const noexcept { return shardCount_; }

  // Inserts `key` into shard (selector AND shardCount-1); true when it was new.
  bool insert(const Key& key, uint64_t selector) {
    Shard& shard = shards_[selector & (shardCount_ - 1)];
    std::lock_guard<std::mutex> guard(shard.lock);
    return shard.set.insert(key).second;
  }

 private:
  struct Shard {
    std::mutex lock;
    std::unordered_set<Key, Hash> set;
  };
  size_t shardCount_;
  std::unique_ptr<Shard[]> shards_;
};

}  // namespace tw
