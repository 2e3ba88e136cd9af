// CloneDedup: the clone families a walk has already charged in full.
//
// Copy-on-write clones share their unchanged blocks, so the device offset of
// the block under a file's middle byte (`midPhys`) identifies its family for
// as long as that block has not been rewritten. FamilySet holds the families
// met so far in 64 shards, chosen by the 4096-byte block number of midPhys.
// Thread-safe: each insertion takes one shard lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "TarnwickCore/Scan/ShardedSet.hpp"

namespace tw {

struct CloneDedup final {
  CloneDedup() = delete;

  struct FamilyKey {
    uint32_t dev = 0;
    int64_t midPhys = 0;
    friend bool operator==(const FamilyKey&, const FamilyKey&) = default;
  };

  struct FamilyKeyHash {
    size_t operator()(const FamilyKey& k) const noexcept {
      return std::hash<int64_t>{}(k.midPhys ^ static_cast<int64_t>(static_cast<uint64_t>(k.dev) << 40));
    }
  };

  class FamilySet final {
   public:
    static constexpr size_t kShardCount = 64;

    FamilySet() : set_(kShardCount) {}

    // True when the family had not been met before.
    bool insert(const FamilyKey& key) { return set_.insert(key, static_cast<uint64_t>(key.midPhys) >> 12); }

   private:
    ShardedSet<FamilyKey, FamilyKeyHash> set_;
  };
};

}  // namespace tw
