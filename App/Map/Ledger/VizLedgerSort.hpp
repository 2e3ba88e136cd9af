// VizLedgerSort: a node's children in the ledger's order, largest first.
//
// The order is a stable sort by bytes, so equal sizes keep the order the
// tree gives them. Each node's list is sorted once per tree version and
// kept; a call with another version first forgets every kept list. The
// cache is therefore only as fresh as the version: whoever changes the
// tree raises the bridge's treeVersion (the stage after deletions and
// restores, the outline after a lazy load).
//
// One cache for the whole app. Main thread only.
#pragma once

#include <cstdint>

#include "App/Tree/VizNode.hpp"

namespace tw {

class VizLedgerSort final {
 public:
  VizLedgerSort() = delete;

  static VizNodes children(const VizNode& node, int64_t version);
  // How many lists the cache holds (tests).
  static size_t cachedCount();
};

}  // namespace tw
