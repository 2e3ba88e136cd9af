/*
 * Places the orbs of a radial tree view, then describes the change between two such placements.
 * radialLayout walks the tree depth first to assign angles, appending each orb and its span to two
 * lists in the same order. Only then is the deepest ring known, so radii, sizes and coordinates
 * come from a second pass, and radRepel runs last because it needs the final sizes. radialGeometry
 * takes two finished orb lists and matches them by key. The parentKey set during the walk lets it
 * find a link's other end and a surviving ancestor.
 */
#include "App/Scenes/Radial/RadialLayout.hpp"

#include <algorithm>
#include <cmath>

#include "App/Scenes/ScenePolarPage.hpp"
#include "App/Tree/VizModel.hpp"
#include "TarnwickCore/Present/SliceDisplayPlanner.hpp"

namespace tw {

using radial::Laid;
using radial::PM;

namespace {

constexpr float kTurn = 6.283185f;
constexpr float kHalfTurn = 3.1415925f;
constexpr double kMinDegrees = 5.0;  // the slice planner's, as scenePolarPage uses it
constexpr int kMaxSlices = 72;
constexpr int kMaxDepth = 3;

// A parent has at most one bucket, so the bucket is keyed by its parent.
std::string keyOf(const VizNode& node, const VizNode& parent) {
  std::string key(1, node.isVirtual ? 'l' : 'n');
  key += std::to_string(node.isVirtual ? parent.id : node.id);
  return key;
}

// Fills laid and spans index by index, which the sizing pass in radialLayout relies on. It holds
// references only, so inputs and outputs must outlive it.
class Placement {
 public:
  Placement(const RadLayoutInputs& in, RadLayout& out, std::vector<float>& spans)
      : in_(in), out_(out), spans_(spans) {}

  void rec(const VizNodePtr& node, int depth, float a0, float a1, const std::string& key) {
    std::vector<float> angles;
    const VizNodes shown = page(node, a1 - a0, angles);
    float run = a0;
    for (size_t i = 0; i < shown.size(); ++i) {
      const VizNodePtr& c = shown[i];
      const float u = angles[i];
      Laid l;
      l.key = keyOf(*c, *node);
      l.node = c;
      l.cnt = c->isVirtual ? c->collectionItemCount() : 0;
      l.size = c->bytes;
      l.d = depth + 1;
      l.a = run + u / 2;
      l.parentKey = key;
      if (in_.style) l.style = in_.style(*c);
      out_.laid.push_back(l);
      spans_.push_back(u);
      // Orbs on ring 3 are not opened, since depth + 1 must stay below 3, nor are slices too
      // narrow for the planner to fit a single entry.
      const bool recurse = !sceneIsCollection(*c) && !VizModel::collapsedLooseCollection(*c) && !c->children().empty() &&
                           depth + 1 < kMaxDepth &&
                           SliceDisplayPlanner::capacity(double(u), kMinDegrees, kMaxSlices) > 0;
      if (recurse)
        rec(c, depth + 1, run, run + u, l.key);
      else
        out_.displayedByNode[c->id] = {};
      run += u;
    }
  }

 private:
  VizNodes page(const VizNodePtr& node, float span, std::vector<float>& angles) {
    ScenePolarPage p = scenePolarPage(node, span, in_.buckets);
    // The list is copied here because p.shown is moved out to the caller below.
    out_.displayedByNode[node->id] = p.shown;
    angles = std::move(p.angles);
    return std::move(p.shown);
  }

  const RadLayoutInputs& in_;
  RadLayout& out_;
  std::vector<float>& spans_;
};

// wrap(v): v brought into (-pi, pi]; 0 for a non-finite v.
float wrapAngle(float v) {
  if (!std::isfinite(v)) return 0;
  // fmod keeps the sign and leaves less than one turn, so a single correction is enough: 4 becomes
  // about -2.283.
  float m = std::fmod(v, kTurn);
  if (m > kHalfTurn) return m - kTurn;
  if (m < -kHalfTurn) return m + kTurn;
  return m;
}

}  // namespace

uint32_t radHash(std::string_view key) noexcept {
  uint32_t h = 2166136261u;
  // Reading bytes as unsigned keeps values from 0x80 up from being sign-extended, which would
  // change the hash.
  for (unsigned char c : key) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

QRectF radPlotRect(const StageLayout& stage) {
  double w = stage.viewSize.width() - stage.ledgerWidth - 9;
  double h = stage.viewSize.height() - 2;
  // The negated comparison also turns a NaN into 1.
  if (!(w >= 1)) w = 1;
  if (!(h >= 1)) h = 1;
  return QRectF(1, 1, w, h);
}

RadLayout radialLayout(const RadLayoutInputs& in) {
  RadLayout out;
  if (!in.stage || !in.drillRoot) return out;
  const QRectF plot = radPlotRect(*in.stage);
  out.cx = float(1 + plot.width() / 2);
  out.cy = float(1 + plot.height() / 2);
  const double R = std::max(10.0, std::min(plot.width(), plot.height()) * 0.5 - 4);
  out.R = float(R);
  out.hubRing1 = float(0.3 * R);

  std::vector<float> spans;
  // The full turn starts at the top, as y points down. Two equal children get their centres at 0,
  // to the right, and at pi, to the left.
  Placement(in, out, spans).rec(in.drillRoot, 0, -1.5707963f, 4.712389f, kRadRootKey);

  int64_t greatest = 0;
  for (const Laid& l : out.laid) greatest = std::max(greatest, l.d);
  static constexpr std::array<float, 4> kOne{0, 0.72f, 0.87f, 1.0f};
  static constexpr std::array<float, 4> kTwo{0, 0.4f, 0.8f, 1.0f};
  static constexpr std::array<float, 4> kThree{0, 0.3f, 0.58f, 0.86f};
  // The radii depend on how many rings are in use: with R 296 and two rings they are 118.4 and
  // 236.8.
  const std::array<float, 4>& table = greatest == 1 ? kOne : greatest == 2 ? kTwo : kThree;
  for (size_t i = 0; i < 4; ++i) out.rings[i] = float(double(table[i]) * R);

  const double B = std::max<double>(1, double(in.drillRoot->bytes));
  for (size_t i = 0; i < out.laid.size(); ++i) {
    Laid& l = out.laid[i];
    const double r = out.rings[size_t(l.d)];
    const double gi = r - out.rings[size_t(l.d - 1)];
    const double go = l.d < greatest ? double(out.rings[size_t(l.d + 1)]) - r : double(std::numeric_limits<float>::max());
    // Half the tightest gap less 2 is the cap that keeps orbs inside R and clear of neighbouring
    // rings. With R 296 and two rings in use it comes to 57.2 on both.
    const double radialCap = std::min({2 * (R - r), gi, go}) / 2 - 2;
    const double arcCap = double(spans[i]) * r / 2 - 2;
    // The square root lets an orb's area, rather than its radius, roughly follow its bytes. At
    // scale 1 a quarter of the root gives 39 x 0.5 + 5.25 = 24.75.
    const double sizeCap = (39 * std::sqrt(double(std::max<int64_t>(l.size, 0)) / B) + 5.25) * double(in.orbScale);
    // The minimum of 4 beats all three caps, so orbs in narrow slices can still overlap until
    // radRepel spreads them.
    l.dotR = float(std::max(4.0, std::min({radialCap, arcCap, sizeCap})));
    l.x = float(double(out.cx) + r * std::cos(double(l.a)));
    l.y = float(double(out.cy) + r * std::sin(double(l.a)));
  }
  radRepel(out.laid, out.rings, out.cx, out.cy);
  return out;
}

void radRepel(std::vector<Laid>& laid, const std::array<float, 4>& rings, float cx, float cy) {
  for (int ring = 1; ring <= 3; ++ring) {
    const float rr = rings[size_t(ring)];
    if (!(rr > 1)) continue;
    std::vector<Laid*> on;
    for (Laid& l : laid)
      if (l.d == ring) on.push_back(&l);
    if (on.size() < 2) continue;
    // A NaN angle would break the ordering that std::stable_sort requires.
    for (Laid* l : on)
      if (!std::isfinite(l->a)) l->a = 0;
    std::stable_sort(on.begin(), on.end(), [](const Laid* a, const Laid* b) { return a->a < b->a; });
    // Pushing one pair apart can close the next gap, so the passes repeat in the same order until
    // nothing moves. A ring too full to settle stops at the limit.
    for (int pass = 0; pass < 32; ++pass) {
      bool moved = false;
      for (size_t i = 0; i < on.size(); ++i) {
        Laid& a = *on[i];
        Laid& b = *on[(i + 1) % on.size()];
        // The last orb's neighbour is the first one, a turn further on: angles 4.6 and -1.5 leave
        // a gap of 0.183.
        const float gap = b.a - a.a + (i + 1 == on.size() ? kTurn : 0.f);
        // The room both orbs need plus 3 points, as an angle: two of dotR 10 on a ring of radius
        // 100 need 0.23, so a gap of 0.2 moves each by 0.015.
        const float needed = (a.dotR + b.dotR + 3) / rr;
        if (gap < needed) {
          const float push = (needed - gap) / 2;
          a.a -= push;
          b.a += push;
          moved = true;
        }
      }
      if (!moved) break;
    }
    for (Laid* l : on) {
      l->x = cx + rr * std::cos(l->a);
      l->y = cy + rr * std::sin(l->a);
    }
  }
}

namespace {

using PosMap = std::unordered_map<std::string, PM>;
using LaidMap = std::unordered_map<std::string, const Laid*>;

// The PM of the nearest ancestor of `key` (following `chain`) that `pos`
// holds; the centre when the walk reaches the root or gives up.
PM chase(const std::string& key, const PosMap& chain, const PosMap& pos) {
  const auto parentOf = [&](const std::string& k) {
    const auto it = chain.find(k);
    return it == chain.end() ? std::string(kRadRootKey) : it->second.parentKey;
  };
  std::string k = parentOf(key);
  // The step limit ends the walk if parent keys form a loop.
  for (int step = 0; step < 64; ++step) {
    if (pos.count(k)) return pos.at(k);
    if (k == kRadRootKey) break;
    k = parentOf(k);
  }
  return pos.at(kRadRootKey);
}

struct Ends {
  PM from, to;
  float fromPresence = 1, toPresence = 1;
};

struct Polar {
  float angle = 0, radius = 0;
};

void put3(float* dst, const VizRGB& c) {
  dst[0] = c.r;
  dst[1] = c.g;
  dst[2] = c.b;
}

void put4(float* dst, const std::optional<VizRGB>& c) {
  // Without a colour dst keeps what it held; with one, the fourth component becomes 1.
  if (!c) return;
  dst[0] = c->r;
  dst[1] = c->g;
  dst[2] = c->b;
  dst[3] = 1;
}

}  // namespace

RadGeometry radialGeometry(const RadGeometryInputs& in) {
  RadGeometry g;
  static const std::vector<Laid> kNone;
  const std::vector<Laid>& from = in.from ? *in.from : kNone;
  const std::vector<Laid>& to = in.to ? *in.to : kNone;
  const PM centre{in.cx, in.cy, 0, kRadRootKey};

  // Both maps hold the centre under the root key, which the final lookup in chase() needs to
  // succeed.
  PosMap oldPos{{kRadRootKey, centre}}, newPos{{kRadRootKey, centre}};
  LaidMap oldLaid, newLaid;
  for (const Laid& l : from) {
    oldPos[l.key] = PM{l.x, l.y, l.dotR, l.parentKey};
    oldLaid[l.key] = &l;
  }
  for (const Laid& l : to) {
    newPos[l.key] = PM{l.x, l.y, l.dotR, l.parentKey};
    newLaid[l.key] = &l;
  }

  if (in.node && in.prevRoot) {
    g.zoomIn = true;
    // Finding the new root at or above the old one means a drill out. Any other drill counts as
    // going in, even a jump to another branch.
    for (VizNodePtr n = in.prevRoot; n; n = n->parent())
      if (n == in.node) {
        g.zoomIn = false;
        break;
      }
  }

  const auto dying = [&](const std::string& key) { return in.fxDie && in.fxDie->count(key); };
  for (const Laid& l : from)
    if (!dying(l.key)) g.entries.push_back(l.key);
  for (const Laid& l : to)
    if (!oldLaid.count(l.key) && !dying(l.key)) g.entries.push_back(l.key);
  // The index doubles as the id in the orb and link records, so entries must keep this order from
  // here on.
  for (size_t i = 0; i < g.entries.size(); ++i) g.idOf[g.entries[i]] = float(i);

  // An orb 100 points from the centre with dotR 10 goes to 235 points and 18.
  const auto outward = [&](const PM& p) {
    return PM{in.cx + 2.35f * (p.x - in.cx), in.cy + 2.35f * (p.y - in.cy), 1.8f * p.dotR, p.parentKey};
  };
  const auto endsOf = [&](const std::string& key) {
    Ends e;
    if (key == kRadRootKey) {
      e.from = e.to = centre;
      return e;
    }
    const bool isOld = oldPos.count(key) > 0, isNew = newPos.count(key) > 0;
    if (isOld && isNew) {
      e.from = oldPos.at(key);
      e.to = newPos.at(key);
    } else if (isOld) {
      e.from = oldPos.at(key);
      // When not drilling in, the orb shrinks to nothing on its nearest ancestor in the new
      // layout. The branch for new orbs mirrors this with the two layouts swapped.
      e.to = g.zoomIn ? outward(e.from) : chase(key, oldPos, newPos);
      if (!g.zoomIn) e.to.dotR = 0;
      e.toPresence = 0;
    } else if (isNew) {
      e.to = newPos.at(key);
      e.from = g.zoomIn ? chase(key, newPos, oldPos) : outward(e.to);
      if (g.zoomIn) e.from.dotR = 0;
      e.fromPresence = 0;
    } else {
      e.from = e.to = centre;
    }
    return e;
  };
  // For the hub atan2(0, 0) gives 0, so its links set out to the right before bending towards the
  // child.
  const auto polar = [&](float x, float y) {
    const float dx = x - in.cx, dy = y - in.cy;
    return Polar{std::atan2(dy, dx), std::sqrt(dx * dx + dy * dy)};
  };
  const double B = std::max<double>(1, double(in.rootBytes));

  g.orbs.reserve(g.entries.size());
  for (size_t i = 0; i < g.entries.size(); ++i) {
    const std::string& key = g.entries[i];
    const auto oi = oldLaid.find(key), ni = newLaid.find(key);
    const Laid& L = ni != newLaid.end() ? *ni->second : *oi->second;
    // A layout that lacks the orb borrows the other one's style, so its colours hold still while
    // its presence changes.
    const VizColorStyle& fromStyle = oi != oldLaid.end() ? oi->second->style : L.style;
    const VizColorStyle& toStyle = ni != newLaid.end() ? ni->second->style : L.style;
    const float recl = L.node ? std::clamp(L.node->reclaimable, 0.f, 1.f) : 0.f;
    const float id = float(i);
    const Ends e = endsOf(key);

    RadOrb o;
    o.fromPos[0] = e.from.x;
    o.fromPos[1] = e.from.y;
    o.toPos[0] = e.to.x;
    o.toPos[1] = e.to.y;
    o.fromDiameter = 2 * e.from.dotR;
    o.toDiameter = 2 * e.to.dotR;
    put3(o.fromFill, fromStyle.fill);
    put3(o.toFill, toStyle.fill);
    put4(o.fromAncestry, fromStyle.ancestryAccent);
    put4(o.toAncestry, toStyle.ancestryAccent);
    put4(o.fromContent, fromStyle.contentAccent);
    put4(o.toContent, toStyle.contentAccent);
    o.id = id;
    o.fromPresence = e.fromPresence;
    o.toPresence = e.toPresence;
    o.reclaimable = recl;
    g.orbs.push_back(o);

    if (in.dragKeys && in.dragKeys->count(key)) continue;

    // The link from the parent orb: a spiral arc whose angle eases while
    // its radius moves linearly, tapering towards the child.
    const Ends p = endsOf(L.parentKey);
    const Polar A = polar(p.from.x, p.from.y), Bp = polar(p.to.x, p.to.y);
    const Polar F = polar(e.from.x, e.from.y), T = polar(e.to.x, e.to.y);
    // Wrapping takes the shorter way round: from 3.0 to -3.0 is +0.283, not -6.
    const float dF = wrapAngle(F.angle - A.angle), dT = wrapAngle(T.angle - Bp.angle);
    const float LF = std::fabs(F.radius - A.radius) + std::fabs(dF) * (A.radius + F.radius) / 2;
    const float LT = std::fabs(T.radius - Bp.radius) + std::fabs(dT) * (Bp.radius + T.radius) / 2;
    // Each vertex pairs point k of the old curve with point k of the new one, so both share the
    // count of the longer: lengths 120 and 200 give 40 segments.
    const float segs = std::ceil(std::max(LF, LT) / 5);
    const int n = std::isfinite(segs) ? int(std::clamp(segs, 16.f, 96.f)) : 16;
    const float w = float(7 * std::sqrt(double(std::max<int64_t>(L.size, 0)) / B) + 0.8);

    struct Pt2 {
      float x, y;
    };
    std::vector<Pt2> fc(size_t(n) + 1), tc(size_t(n) + 1);
    for (int k = 0; k <= n; ++k) {
      const float t = float(k) / float(n), s = t * t * (3 - 2 * t);
      const float af = A.angle + dF * s, rf = A.radius + (F.radius - A.radius) * t;
      const float at = Bp.angle + dT * s, rt = Bp.radius + (T.radius - Bp.radius) * t;
      fc[size_t(k)] = {in.cx + rf * std::cos(af), in.cy + rf * std::sin(af)};
      tc[size_t(k)] = {in.cx + rt * std::cos(at), in.cy + rt * std::sin(at)};
    }
    const auto offset = [&](const std::vector<Pt2>& c, int k) {
      const Pt2 a = c[size_t(std::max(0, k - 1))], b = c[size_t(std::min(k + 1, n))];
      const float dx = b.x - a.x, dy = b.y - a.y;
      // The floor of 1 avoids dividing by zero where neighbouring points coincide, as when both
      // link ends sit at the centre.
      const float len = std::max(1.f, std::sqrt(dx * dx + dy * dy));
      const float t = float(k) / float(n);
      // The half width falls from 0.5 w at the parent to 0.275 w at the child.
      const float h = (1 - 0.45f * t) * w / 2;
      return Pt2{-dy / len * h, dx / len * h};
    };
    const VizRGB fromCol = fromStyle.ancestryAccent ? *fromStyle.ancestryAccent : fromStyle.fill;
    const VizRGB toCol = toStyle.ancestryAccent ? *toStyle.ancestryAccent : toStyle.fill;
    const auto vertex = [&](int k, float side) {
      const Pt2 of = offset(fc, k), ot = offset(tc, k);
      RadLinkVert v;
      v.fromPos[0] = fc[size_t(k)].x + side * of.x;
      v.fromPos[1] = fc[size_t(k)].y + side * of.y;
      v.toPos[0] = tc[size_t(k)].x + side * ot.x;
      v.toPos[1] = tc[size_t(k)].y + side * ot.y;
      put3(v.fromCol, fromCol);
      put3(v.toCol, toCol);
      v.id = id;
      v.fromPresence = 0.9f * e.fromPresence;
      v.toPresence = 0.9f * e.toPresence;
      v.reclaimable = recl;
      v.t = float(k) / float(n);
      return v;
    };
    // Each segment becomes two triangles that share the edge from l0 to r1, so 16 segments give 96
    // vertices.
    for (int k = 0; k < n; ++k) {
      const RadLinkVert l0 = vertex(k, 1), l1 = vertex(k + 1, 1), r0 = vertex(k, -1), r1 = vertex(k + 1, -1);
      for (const RadLinkVert* v : {&l0, &l1, &r1, &l0, &r1, &r0}) g.links.push_back(*v);
    }
  }
  return g;
}

}  // namespace tw
