/*
 * Turns sibling nodes into tiles whose areas are proportional to their bytes. The squarifier takes
 * nodes in the order given, so they are sorted first. It scores each candidate row against a fixed
 * aspect ratio, lays the row along the shorter side once another item would worsen the score, and
 * cuts it off the free rectangle before starting the next. No state outlives a call.
 */
#include "App/Scenes/Treemap/TreemapLayout.hpp"

#include <algorithm>

#include "App/Tree/VizModel.hpp"
#include "TarnwickCore/Text/TextOrder.hpp"

namespace tw {
namespace {

constexpr double kAspect = 1.5;

bool isCollection(const VizNode& node) {
  return node.syntheticKind && (*node.syntheticKind == VizSyntheticKind::looseFiles ||
                                *node.syntheticKind == VizSyntheticKind::remainingFiles ||
                                *node.syntheticKind == VizSyntheticKind::smallerFolders);
}

struct It {
  VizNodePtr n;
  double v = 0;
};

// The row's quality over its items' areas and, when given, one more.
template <class Each>
double worstOver(double side, const Each& each) {
  // The row's thickness e is its total area over the side, and each tile's length f is its area
  // over e. The score is 1 at the ideal shape and grows either way: area 6 on side 2 gives 3 by 2
  // and scores 1, while area 4 gives a square and scores 1.5.
  double s = 0;
  each([&](double v) { s += v; });
  if (!(s > 0) || !(side > 0)) return 0;
  const double e = s / side;
  double worst = 0;
  each([&](double v) {
    const double f = v / e;
    const double g = std::max(e / f, f / e);
    worst = std::max(worst, std::max(g / kAspect, kAspect / g));
  });
  return worst;
}

double worstOf(const std::vector<It>& row, double side, const It* extra) {
  return worstOver(side, [&](const auto& visit) {
    for (const It& it : row) visit(it.v);
    if (extra) visit(extra->v);
  });
}

}  // namespace

VizNodes treemapOrder(VizNodes nodes) {
  VizNodes hidden;
  VizNodes rest;
  rest.reserve(nodes.size());
  for (auto& n : nodes) {
    if (n->syntheticKind == VizSyntheticKind::hiddenSpace)
      hidden.push_back(std::move(n));
    else
      rest.push_back(std::move(n));
  }
  std::stable_sort(rest.begin(), rest.end(), [](const VizNodePtr& a, const VizNodePtr& b) {
    if (a->bytes != b->bytes) return a->bytes > b->bytes;
    if (a->name != b->name) {
      const int c = compareText(a->name, b->name);
      if (c != 0) return c < 0;
    }
    // Equal bytes and names still need a fixed order, or tiles could swap places between layouts;
    // the id decides.
    return a->id < b->id;
  });
  rest.insert(rest.end(), hidden.begin(), hidden.end());
  return rest;
}

double treemapWorst(const std::vector<double>& v, double side) {
  return worstOver(side, [&](const auto& visit) {
    for (double x : v) visit(x);
  });
}

std::vector<TMCell> treemapSquarify(const VizNodes& nodes, const QRectF& rect, const TMStyleFn& style) {
  std::vector<TMCell> out;
  double total = 0;
  for (const auto& n : nodes) total += double(std::max<int64_t>(n->bytes, 0));
  if (!(total > 0) || !(rect.width() > 1) || !(rect.height() > 1)) return out;
  // Points of area per byte. Negative sizes count as 0 both in the total and below, so the item
  // areas add up to the rectangle's area.
  const double scale = rect.width() * rect.height() / total;
  std::vector<It> items;
  items.reserve(nodes.size());
  for (const auto& n : nodes) {
    const double v = double(std::max<int64_t>(n->bytes, 0)) * scale;
    if (v > 0) items.push_back({n, v});
  }
  out.reserve(items.size());
  double x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
  std::vector<It> row;

  // A row is a column along the left edge of a free rectangle at least as
  // wide as tall, else a strip along its top edge.
  const auto layRow = [&] {
    double s = 0;
    for (const It& it : row) s += it.v;
    if (!(s > 0)) return;
    // The row runs along the shorter side, the same min(h, w) its score was computed with.
    const bool column = w >= h;
    // The floor keeps the division finite if rounding has used up the free rectangle.
    const double t = s / std::max(0.0001, column ? h : w);
    double along = column ? y : x;
    for (const It& it : row) {
      const double len = it.v / t;
      out.push_back({it.n, column ? QRectF(x, along, t, len) : QRectF(along, y, len, t), style(*it.n)});
      along += len;
    }
    if (column) {
      x += t;
      w -= t;
    } else {
      y += t;
      h -= t;
    }
  };

  // The row's worst as it stands: the side stays the same until the row is
  // laid, and the sum runs over the same items in the same order, so the
  // value from when the last item joined is exactly the row's own.
  double rowWorst = 0;
  // Bytes 300 and 100 in a 40 by 10 rectangle: 300 alone scores 2, adding 100 would score about
  // 10.7, so 300 is laid as a 30 by 10 column and 100 starts a new row in the remaining 10 by 10.
  for (const It& item : items) {
    if (!row.empty()) {
      const double with = worstOf(row, std::min(h, w), &item);
      // A tie lets the item join; only a strictly worse score closes the row.
      if (!(with > rowWorst)) {
        row.push_back(item);
        rowWorst = with;
        continue;
      }
      layRow();
      row.clear();
    }
    row.push_back(item);
    // Laying a row changes w and h, so the new row is scored afresh against the current shorter
    // side.
    rowWorst = worstOf(row, std::min(h, w), nullptr);
  }
  if (!row.empty()) layRow();
  return out;
}

QRectF treemapPlotRect(const std::optional<StageLayout>& layout) {
  if (!layout) return QRectF(0, 0, 0, 0);
  return QRectF(1, 1, std::max(layout->viewSize.width() - layout->ledgerWidth - 8 - 1, 160.0),
                std::max(layout->viewSize.height() - 2, 160.0));
}

std::vector<TMCell> treemapChildCells(const VizNodePtr& node, const QRectF& cellRect, const TMStyleFn& style) {
  if (!node || isCollection(*node) || VizModel::collapsedLooseCollection(*node) || node->children().empty())
    return {};
  // A 30 by 20 cell is inset by 2.4 on each side, leaving 25.2 by 15.2; a 100 by 80 cell reaches
  // the cap of 5, leaving 90 by 70.
  const double pad = std::min(std::min(cellRect.width(), cellRect.height()) * 0.12, 5.0);
  const double iw = cellRect.width() - 2 * pad, ih = cellRect.height() - 2 * pad;
  if (iw < 10 || ih < 10) return {};
  return treemapSquarify(treemapOrder(node->children()), QRectF(cellRect.x() + pad, cellRect.y() + pad, iw, ih),
                         style);
}

}  // namespace tw
