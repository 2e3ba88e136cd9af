/*
 * Turns a display tree or a stored snapshot into a small tree of sizes, then cuts that tree into
 * coloured ring wedges. from() walks display nodes and build() walks snapshot rows; both pass
 * their kept children through withRemainder(), which accounts for the bytes left over. The
 * snapshot readers share withSnapshot(), which opens a store for one query and closes it again.
 * place() divides a parent's angle among its children by bytes and recurses one ring outwards for
 * each child wide enough to draw.
 */
#include "App/Start/VizHeroNode.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <system_error>

#include "App/Tree/VizNode.hpp"
#include "TarnwickCore/Present/CategoricalPalette.hpp"
#include "TarnwickCore/Present/HierarchicalPalette.hpp"
#include "TarnwickCore/Snapshot/SnapshotStore.hpp"

namespace tw {

namespace {

constexpr double kRemainderShare = 0.005;
constexpr double kMutedLightness = 0.78;
constexpr double kMutedChroma = 0.33;

void sortBySize(std::vector<VizHeroNode>& nodes) {
  std::stable_sort(nodes.begin(), nodes.end(),
                   [](const VizHeroNode& a, const VizHeroNode& b) { return a.bytes > b.bytes; });
}

VizRGB rgb(const CategoricalColor& colour) {
  return VizRGB{static_cast<float>(colour.red), static_cast<float>(colour.green), static_cast<float>(colour.blue)};
}

CategoricalColor muted(const CategoricalColor& colour) {
  return CategoricalPalette::gamutMappedOKLCH(colour.lightness * kMutedLightness, colour.chroma * kMutedChroma,
                                              colour.hueDegrees);
}

size_t limitAt(int depth) { return static_cast<size_t>(VizHeroNode::ringLimits[static_cast<size_t>(depth)]); }

VizHeroNode build(const DirRow& row, SnapshotStore& store, int depth) {
  VizHeroNode node{row.subtreeBytes, {}, false};
  // Depth 3 is the leaf level. Stopping here also keeps limitAt() within the three entries of
  // ringLimits and saves a store query per leaf.
  if (depth > 2) return node;
  std::vector<DirRow> rows;
  try {
    rows = store.childDirs(row.path);
  } catch (...) {
    // A folder whose children cannot be read is drawn as one muted slice.
  }
  std::vector<VizHeroNode> children;
  for (const DirRow& child : rows) {
    // Rows are taken in the order childDirs() returns them, so that order decides which children
    // survive the cut. Skipped empty rows do not use up a place.
    if (children.size() >= limitAt(depth)) break;
    if (child.subtreeBytes <= 0) continue;
    children.push_back(build(child, store, depth + 1));
  }
  node.children = VizHeroNode::withRemainder(row.subtreeBytes, std::move(children));
  return node;
}

// Opens the snapshot at `snapshotPath` (the user's when empty) read-write
// for `query`; nothing when there is no file or anything fails.
template <typename Result, typename Query>
std::optional<Result> withSnapshot(std::string_view snapshotPath, Query&& query) {
  const std::string path = snapshotPath.empty() ? SnapshotStore::defaultPath() : std::string(snapshotPath);
  std::error_code error;
  // The error_code overload reports a failed check as false instead of throwing, which matters
  // because this line stands outside the try block.
  if (!std::filesystem::exists(path, error)) return std::nullopt;
  try {
    SnapshotStore store(path, /*readOnly=*/false);
    std::optional<Result> result = query(store);
    // Closed inside the try, so a throw from close() drops the result as well.
    store.close();
    return result;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

VizHeroNode VizHeroNode::from(const VizNode& node, int depth) {
  if (depth > 2) return VizHeroNode{node.bytes, {}, node.isInert};
  std::vector<VizNodePtr> kept;
  for (const VizNodePtr& child : node.children()) {
    if (child && !child->isVirtual && child->bytes >= 1) kept.push_back(child);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const VizNodePtr& a, const VizNodePtr& b) { return a->bytes > b->bytes; });
  // With 20 eligible children at the root, 14 stay. withRemainder() sees only those, so the bytes
  // of the other 6 count towards the dim slice.
  if (kept.size() > limitAt(depth)) kept.resize(limitAt(depth));
  std::vector<VizHeroNode> children;
  children.reserve(kept.size());
  for (const VizNodePtr& child : kept) children.push_back(from(*child, depth + 1));
  return VizHeroNode{node.bytes, withRemainder(node.bytes, std::move(children)), node.isInert};
}

std::vector<VizHeroNode> VizHeroNode::withRemainder(int64_t bytes, std::vector<VizHeroNode> children) {
  int64_t covered = 0;
  for (const VizHeroNode& child : children) covered += child.bytes;
  const int64_t rest = bytes - covered;
  // The rest is tested first, so an empty node returns before the division. For 1000 bytes,
  // children of 995 leave 5, a share of exactly 0.005, and nothing is added; children of 990 leave
  // 10 and gain a dim slice of 10.
  if (rest <= 0 || static_cast<double>(rest) / static_cast<double>(bytes) <= kRemainderShare) return children;
  // First, so that the stable sort keeps it ahead of children of its size.
  children.insert(children.begin(), VizHeroNode{rest, {}, true});
  sortBySize(children);
  return children;
}

bool VizHeroNode::covers(std::string_view volumePath, std::string_view scanPath) {
  if (volumePath == scanPath) return true;
  std::string prefix(volumePath);
  // The slash ends the match at a whole path component: "/Volumes/Data" becomes "/Volumes/Data/"
  // and so does not cover "/Volumes/Data2".
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  if (!scanPath.starts_with(prefix)) return false;
  // Other volumes are mounted under /Volumes and are not part of "/".
  return !(volumePath == "/" && scanPath.starts_with("/Volumes/"));
}

std::optional<VizHeroNode> VizHeroNode::fromSnapshot(const std::string& root, std::string_view snapshotPath) {
  return withSnapshot<VizHeroNode>(snapshotPath, [&](SnapshotStore& store) -> std::optional<VizHeroNode> {
    if (store.metaValue("scan_root") != root) return std::nullopt;
    const std::optional<DirRow> row = store.dir(root);
    if (!row || row->subtreeBytes <= 0) return std::nullopt;
    return build(*row, store, 0);
  });
}

std::optional<VizHeroPartial> VizHeroNode::fromSnapshotPartial(const std::string& volumeRoot,
                                                                    int64_t volumeUsed,
                                                                    std::string_view snapshotPath) {
  return withSnapshot<VizHeroPartial>(snapshotPath, [&](SnapshotStore& store) -> std::optional<VizHeroPartial> {
    const std::optional<std::string> scanRoot = store.metaValue("scan_root");
    // covers() accepts equal paths, so a scan of the whole volume has to be refused separately;
    // fromSnapshot() answers that case.
    if (!scanRoot || *scanRoot == volumeRoot || !covers(volumeRoot, *scanRoot)) return std::nullopt;
    const std::optional<DirRow> row = store.dir(*scanRoot);
    if (!row || row->subtreeBytes <= 0) return std::nullopt;
    // Built as a root of its own, so the finished tree is one level deeper than usual. place()
    // stops after ring 3 and leaves the deepest level undrawn.
    VizHeroNode folder = build(*row, store, 0);
    // The folder can be larger than the reported used space; the maximum keeps its slice within
    // the full turn. With 500 used and a folder of 200, the disk gets a dim slice of 300 followed
    // by the folder.
    const int64_t total = std::max(volumeUsed, folder.bytes);
    std::vector<VizHeroNode> children;
    children.push_back(std::move(folder));
    return VizHeroPartial{VizHeroNode{total, withRemainder(total, std::move(children)), false}, *scanRoot};
  });
}

std::optional<std::chrono::system_clock::time_point> VizHeroNode::snapshotDate(const std::string& root,
                                                                              std::string_view snapshotPath) {
  using Date = std::chrono::system_clock::time_point;
  return withSnapshot<Date>(snapshotPath, [&](SnapshotStore& store) -> std::optional<Date> {
    if (store.metaValue("scan_root") != root) return std::nullopt;
    const std::optional<std::string> text = store.metaValue("scan_time");
    if (!text) return std::nullopt;
    double seconds = 0;
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, seconds);
    // The number must fill the whole text: "12x" stops early and gives nothing, and so do "inf"
    // and "nan", which from_chars itself accepts.
    if (error != std::errc() || stop != end || !std::isfinite(seconds)) return std::nullopt;
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds)));
  });
}

// ---- Sunburst ---------------------------------------------------------------------------

void VizHeroSunburst::place(const VizHeroNode& node, double start, double sweep, int ring,
                            std::vector<VizHeroWedge>& into) {
  // Zero bytes would divide by zero below, and ring 3 is the outermost one, so a node already on
  // it places nothing further.
  if (node.bytes <= 0 || node.children.empty() || ring >= 3) return;
  constexpr double kTurn = 2 * std::numbers::pi;
  const int depth = 2 * ring + 1;
  double cursor = start;
  std::optional<double> tailStart;
  for (size_t i = 0; i < node.children.size(); ++i) {
    const VizHeroNode& child = node.children[i];
    // The share is of the parent's bytes, not of the children's sum. Bytes too few for a remainder
    // slice therefore stay as a sliver of empty angle at the end.
    const double s = static_cast<double>(child.bytes) * sweep / static_cast<double>(node.bytes);
    if (s >= kSmallestSlice) {
      CategoricalColor colour = HierarchicalPalette::color((cursor + s / 2) / kTurn, depth, static_cast<int>(i));
      if (child.isDim) colour = muted(colour);
      into.push_back(VizHeroWedge{cursor, s, ring + 1, rgb(colour)});
      place(child, cursor, s, ring + 1, into);
    } else if (!tailStart) {
      // Relies on the children being largest first: after one slice too narrow to draw, the later
      // ones are too narrow as well, so the tail can run from here to the final cursor. Slices of
      // 0.96, 0.02 and 0.02 rad give one wedge and a tail of 0.04 rad from 0.96. Nothing is placed
      // beneath a narrow slice.
      tailStart = cursor;
    }
    cursor += s;
  }
  if (tailStart && cursor - *tailStart >= kSmallestTail) {
    const double centre = (*tailStart + cursor) / 2;
    const CategoricalColor colour = muted(HierarchicalPalette::color(centre / kTurn, depth, 0));
    into.push_back(VizHeroWedge{*tailStart, cursor - *tailStart, ring + 1, rgb(colour)});
  }
}

std::vector<VizHeroWedge> VizHeroSunburst::wedges(const VizHeroNode& root) {
  std::vector<VizHeroWedge> out;
  place(root, 0, 2 * std::numbers::pi, 0, out);
  return out;
}

}  // namespace tw
