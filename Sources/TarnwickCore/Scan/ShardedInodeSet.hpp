// ShardedInodeSet: the multiply linked files a walk has already charged,
// identified by (device, inode number). Inode numbers are only unique within
// one device, and a walk may span several, so the device is part of the key.
//
// A shard is chosen by bits 8 to 15 of the inode number (with 256 shards).
// Thread-safe: each insertion takes one shard lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "TarnwickCore/Scan/ShardedSet.hpp"

namespace tw {

class ShardedInodeSet final {
 public:
  static constexpr size_t kDefaultShardCount = 256;

  // Throws std::invalid_argument unless shardCount is a power of two.
  explicit ShardedInodeSet(size_t shardCount = kDefaultShardCount) : set_(shardCount) {}

  // True when (dev, ino) had not been inserted before.
  bool insert(uint32_t dev, uint64_t ino) { return set_.insert(Key{dev, ino}, ino >> 8); }

  size_t shardCount() const noexcept { return set_.shardCount(); }

 private:
  struct Key {
    uint32_t dev;
    uint64_t ino;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const noexcept {
      return std::hash<uint64_t>{}(k.ino ^ (static_cast<uint64_t>(k.dev) * 0x9E3779B97F4A7C15ull));
    }
  };
  ShardedSet<Key, KeyHash> set_;
};

}  // namespace tw
