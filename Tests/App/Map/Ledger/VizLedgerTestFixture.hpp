// A small display tree for the ledger tests, under a scan root that does
// not exist on disk (the deletion gate judges such paths by their text):
//
//   /ledgerscan                     1000
//     Docs/          100   x.txt 60, y.txt 40
//     Movies/        500   a.mkv 200, b.mkv 300
//     c.bin          100   (as large as Docs, after it in the tree)
//     Empty/           0
//     unlisted space  20
//     loose files    230   l1 130, l2 100
//     system data     50   (inert; left out with withHidden false)
#pragma once

#include <string>

#include "App/Tree/VizNode.hpp"
#include "App/Tree/VizTestSupport.hpp"

namespace tw::testing {

struct LedgerTree {
  VizNodePtr root, docs, x, y, movies, a, b, c, empty, unlisted, loose, l1, l2, hidden;
};

inline VizNodePtr ledgerSynthetic(VizSyntheticKind kind, const std::string& folder, int64_t bytes, int depth,
                                  VizNodes children = {}) {
  return VizNode::make({.name = std::string(vizStoredName(kind)),
                        .path = folder,
                        .bytes = bytes,
                        .isFile = kind != VizSyntheticKind::smallerFolders,
                        .depth = depth,
                        .isInert = kind == VizSyntheticKind::hiddenSpace,
                        .syntheticKind = kind,
                        .children = std::move(children)});
}

inline LedgerTree ledgerTree(bool withHidden = true) {
  const std::string r = "/ledgerscan";
  LedgerTree t;
  t.x = vizFile(r + "/Docs/x.txt", 60, 2);
  t.y = vizFile(r + "/Docs/y.txt", 40, 2);
  t.docs = vizFolder(r + "/Docs", 100, 1, {t.x, t.y});
  t.a = vizFile(r + "/Movies/a.mkv", 200, 2);
  t.b = vizFile(r + "/Movies/b.mkv", 300, 2);
  t.movies = vizFolder(r + "/Movies", 500, 1, {t.a, t.b});
  t.c = vizFile(r + "/c.bin", 100, 1);
  t.empty = vizFolder(r + "/Empty", 0, 1);
  t.unlisted = ledgerSynthetic(VizSyntheticKind::unlistedSpace, r, 20, 1);
  t.l1 = vizFile(r + "/l1", 130, 2);
  t.l2 = vizFile(r + "/l2", 100, 2);
  t.loose = ledgerSynthetic(VizSyntheticKind::looseFiles, r, 230, 1, {t.l1, t.l2});
  VizNodes kids{t.docs, t.movies, t.c, t.empty, t.unlisted, t.loose};
  if (withHidden) {
    t.hidden = ledgerSynthetic(VizSyntheticKind::hiddenSpace, r, 50, 1);
    kids.push_back(t.hidden);
  }
  t.root = VizNode::make({.name = "ledgerscan", .path = r, .bytes = withHidden ? 1000 : 950, .depth = 0,
                          .children = std::move(kids)});
  return t;
}

}  // namespace tw::testing
