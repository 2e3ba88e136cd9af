/*
 * Animates a disc of coloured grains that swirl, settle onto their seats as the fraction grows,
 * and give way to a ring map on landing. The grains live in parallel arrays sharing one index, and
 * one common rotation carries them all. Each draw() prepares the raster and grains, takes colours
 * on the first frame and again on landing, advances the motion, rasterizes the grains and composes
 * them with the rings. It then reports the time spent to the governor, which sets how many grains
 * the next frame draws.
 */
#include "App/Start/VizSandstormField.hpp"

#include <QConicalGradient>
#include <QPainter>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "App/Support/VizDiagnostics.hpp"
#include "TarnwickCore/Present/HierarchicalPalette.hpp"

namespace tw {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTurn = 2 * kPi;
constexpr uint64_t kFieldSeed = 0x2545F4914F6CDD1DULL;
// 0.75 point at a 220-point radius: no grain rests on a seam between rings.
constexpr float kSeamClearance = 0.003409091f;
// A gap between frames above 1/52 s (19.2 ms, so a 60 Hz frame of 16.7 ms passes) counts as slow;
// one of kPaused or longer is treated as a pause and not counted.
constexpr double kOnTime = 1.0 / 52;
constexpr double kPaused = 0.5;
constexpr double kLongestStormStep = 0.1;
constexpr double kSettleSeconds = 0.4;
constexpr double kLandSweepSeconds = 0.55;
constexpr double kLandFadeSeconds = 0.24;
constexpr double kFlashSeconds = 0.05;
constexpr double kRevealEdge = 0.06;  // of a turn
constexpr int kPaletteSteps = 180;

double smoothstep(double x) {
  const double v = std::clamp(x, 0.0, 1.0);
  return v * v * (3 - 2 * v);
}

// std::fmod keeps the sign of its argument, so a negative angle needs a turn added: -kPi / 2
// becomes 3 * kPi / 2.
float wrapTurn(float angle) {
  float a = std::fmod(angle, kTurn);
  if (a < 0) a += kTurn;
  return a;
}

// Red goes into the lowest byte, which on a little-endian machine gives the R, G, B, A byte order
// of the raster. Alpha is full, so the premultiplied and plain values are the same.
uint32_t pack(double r, double g, double b) {
  auto channel = [](double v) { return static_cast<uint32_t>(std::clamp(v * 255, 0.0, 255.0)); };
  return channel(r) | channel(g) << 8 | channel(b) << 16 | 0xFF000000u;
}

// Each colour channel times `k`, clamped; alpha kept.
uint32_t scaleChannels(uint32_t colour, double k) {
  uint32_t out = colour & 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    // The limit keeps a bright channel from carrying into the next one: 240 * 1.22 = 292.8 becomes
    // 255.
    const double v = std::min(static_cast<double>((colour >> shift) & 0xFF) * k, 255.0);
    out |= static_cast<uint32_t>(v) << shift;
  }
  return out;
}

// The state must not be zero, since shifts and xors would leave it there. The top 24 bits over
// 2^24 give a value in 0...1, with 1 excluded, that a float holds exactly.
struct XorShift64 {
  uint64_t x = kFieldSeed;
  float next() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<float>(static_cast<double>(x >> 40) / 16777216.0);
  }
};

}  // namespace

// ---- Governor ---------------------------------------------------------------------------

void VizSandstormField::Governor::aim(double perGrain) {
  // Written as a negation so that NaN is refused along with zero and negative costs.
  if (!(perGrain > 0)) return;
  // One call moves the count by at most a quarter: at 10000 grains, a budget for 30000 yields
  // 12500. The ceiling is applied next and the floor last, so the floor wins if the two conflict.
  const double target = std::clamp(std::floor(kBudget / perGrain), 0.75 * count, 1.25 * count);
  count = std::max(std::min(ceiling, static_cast<int>(target)), kFloor);
}

std::string VizSandstormField::Governor::line(double averageSeconds) const {
  char work[32];
  std::snprintf(work, sizeof work, "%.2f", averageSeconds * 1000);
  return "sandstorm grains=" + std::to_string(count) + " ceiling=" + std::to_string(ceiling) + " work=" + work +
         "ms slowFrames=" + std::to_string(slow) + "/" + std::to_string(frames);
}

void VizSandstormField::Governor::work(double seconds, double now) {
  workSum += seconds;
  frames += 1;
  auto resetWindow = [this] {
    workSum = 0;
    frames = 0;
    slow = 0;
  };
  // The first eight frames make a short window of their own, so the count adapts early; later
  // windows last 30 frames.
  if (frames == 8 && !calibrated) {
    calibrated = true;
    aim(workSum / 8 / count);
    resetWindow();
    return;
  }
  if (frames < 30) return;
  const double average = workSum / frames;
  if (slow < 4) {
    aim(average / count);
  } else {
    // The display is not keeping up whatever the sand costs: give way.
    count = std::max(static_cast<int>(0.8 * count), kFloor);
    // Lowering the ceiling too stops later windows from climbing back: 10000 grains become 8000
    // for both, if the floor allows. The ceiling rises again only when prepare() rebuilds the
    // raster.
    ceiling = count;
  }
  if (now - lastLog > 3) {
    lastLog = now;
    // Logged before the window is reset, because line() reads its frame counts.
    vizOperationalLog(line(average));
  }
  resetWindow();
}

// ---- Field --------------------------------------------------------------------------------

VizSandstormField::WorkClock VizSandstormField::steadyClock() {
  return [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
}

VizSandstormField::VizSandstormField(double createdAt, WorkClock workClock) : workClock_(std::move(workClock)) {
  governor_.lastLog = createdAt;
}

uint32_t VizSandstormField::fade(uint32_t colour, double f) {
  // The factor is in steps of 1/256, with 256 for full strength so that 255 stays 255. Alpha is
  // scaled with the colours, as premultiplied pixels require.
  const uint32_t h = f >= 1 ? 256u : static_cast<uint32_t>(std::max(f, 0.0) * 256);
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) out |= (((colour >> shift) & 0xFF) * h / 256) << shift;
  return out;
}

// Overwrites an n x n block without blending and returns whether it did. The raster must be square
// with four bytes to a pixel. A grain that would cross an edge is dropped whole: with side 100 and
// n = 2, x must be below 99.
bool VizSandstormField::plot(QImage& raster, double x, double y, int n, uint32_t colour) {
  const int side = raster.width();
  if (raster.isNull() || n < 1 || side != raster.height() || n > side) return false;
  // Bounds are checked on the coordinates themselves: converting a NaN or
  // an out-of-range value to an integer is undefined, and truncation
  // would pull anything within a pixel left of or above the raster into it.
  const double last = side - n + 1;  // first coordinate too far for the grain
  if (!(x >= 0 && x < last && y >= 0 && y < last)) return false;
  const int ix = static_cast<int>(x);
  const int iy = static_cast<int>(y);
  for (int row = iy; row < iy + n; ++row) {
    auto* line = reinterpret_cast<uint32_t*>(raster.scanLine(row));
    std::fill(line + ix, line + ix + n, colour);
  }
  return true;
}

uint32_t VizSandstormField::shaded(uint32_t colour, int grain) const {
  // Shades 0 to 7 give factors from 0.86 to 1.14.
  return scaleChannels(colour, 0.86 + 0.04 * shade_[static_cast<size_t>(grain)]);
}

void VizSandstormField::prepare(int side, double radius, double scale) {
  scaleForGrain_ = scale;
  if (side != side_ || raster_.isNull()) {
    side_ = side;
    raster_ = QImage(side, side, QImage::Format_RGBA8888_Premultiplied);
    const double pixels = radius * scale;
    const double grain = std::max(std::round(scale), 1.0);
    // The ring area holding the seats (radius 0.4 to 1, so 0.84 of the disc) covered 2.2 times
    // over, divided by the pixels of one grain. A radius of 50 at scale 1 allows 14514 grains; a
    // radius of 100 reaches the cap of 25000.
    const double fits = std::floor(kPi * pixels * pixels * 0.84 * 2.2 / (grain * grain));
    governor_.ceiling = static_cast<int>(std::min(25'000.0, fits));
  }
  if (capacity() < governor_.ceiling) seed(governor_.ceiling);
}

void VizSandstormField::seed(int upTo) {
  // Bounds for radius 1 make each seat a fraction of the radius, so the grains stay valid when the
  // size changes.
  const auto bands = VizHeroRings::ringBounds(1);
  std::array<float, 6> edges{};
  for (size_t i = 0; i < bands.size(); ++i) {
    edges[2 * i] = static_cast<float>(bands[i].inner);
    edges[2 * i + 1] = static_cast<float>(bands[i].outer);
  }
  auto onSeam = [&](float r) {
    return std::any_of(edges.begin(), edges.end(), [r](float e) { return std::fabs(r - e) < kSeamClearance; });
  };
  XorShift64 random;
  for (int i = capacity(); i < upTo; ++i) {
    float seat = 0;
    do {
      // The square root spreads grains evenly by area: a draw of 0.5 gives sqrt(0.58) = 0.76, with
      // half the ring's area inside it. Seats too near a ring edge are drawn again.
      seat = std::sqrt(0.16f + 0.84f * random.next());
    } while (onSeam(seat));
    const float angle0 = kTurn * random.next();
    const float u3 = random.next();
    const float u4 = random.next();
    // The swirl radius climbs from the inside out three times per turn, blurred by the noise term,
    // which forms three spiral arms.
    float f = (u3 + u4 - 1) * 0.22f + 3 * angle0 / kTurn;
    f -= std::floor(f);
    const float swirl = 0.37f + 0.645f * f;
    // Grains further out turn more slowly: the last factor is 1 up to a swirl radius of 0.4 and
    // about 0.73 at 1.
    const float speed = (0.9f + 0.2f * random.next()) * 1.25f * std::pow(0.4f / std::max(swirl, 0.4f), 0.35f);
    const float wobble = kTurn * random.next();
    const float mean = (random.next() + random.next() + random.next()) / 3;
    const float s = ((std::sin(2 * angle0 + 3 * kTurn * f) * 0.5f + 0.5f) * 0.55f + 0.45f * mean) * 8;
    seatR_.push_back(seat);
    angle0_.push_back(angle0);
    swirlR_.push_back(swirl);
    speed_.push_back(speed);
    wobble_.push_back(wobble);
    shade_.push_back(static_cast<uint8_t>(std::clamp(static_cast<int>(s), 0, 7)));
  }
}

// Returns one colour per grain, in grain order, with 0 for a grain that lies on no wedge. Wedges
// of rings other than 1 to 3 are ignored.
std::vector<uint32_t> VizSandstormField::colours(const std::vector<VizHeroWedge>& wedges, double radius,
                                                 bool useSwirl, bool seams) const {
  const auto bands = VizHeroRings::ringBounds(radius);
  std::array<std::vector<const VizHeroWedge*>, 3> rings;
  for (const VizHeroWedge& wedge : wedges) {
    if (wedge.ring >= 1 && wedge.ring <= 3) rings[static_cast<size_t>(wedge.ring - 1)].push_back(&wedge);
  }
  // wedgeAt() searches by bisection and relies on this order.
  for (auto& ring : rings) {
    std::stable_sort(ring.begin(), ring.end(), [](auto* a, auto* b) { return a->start < b->start; });
  }
  // The wedge of ring `j` under `angle`, honouring seams when asked.
  auto wedgeAt = [&](size_t j, double angle) -> const VizHeroWedge* {
    const auto& ring = rings[j];
    // Finds the first wedge starting beyond the angle; the one before it is the candidate. With
    // starts 0, 1 and 3, angle 2 picks the wedge at 1, which is then refused if its sweep is only
    // 0.5.
    auto after = std::upper_bound(ring.begin(), ring.end(), angle, [](double a, auto* w) { return a < w->start; });
    if (after == ring.begin()) return nullptr;
    const VizHeroWedge* wedge = *(after - 1);
    if (angle > wedge->start + wedge->sweep) return nullptr;
    if (seams) {
      const double gap = VizHeroRings::seamGap(wedge->sweep, bands[j].inner);
      if (angle < wedge->start + gap || angle > wedge->start + wedge->sweep - gap) return nullptr;
    }
    return wedge;
  };

  std::vector<uint32_t> out(seatR_.size(), 0);
  for (size_t i = 0; i < seatR_.size(); ++i) {
    const double seat = seatR_[i] * radius;
    std::optional<size_t> band;
    for (size_t j = 0; j < bands.size(); ++j) {
      if (bands[j].inner <= seat && seat < bands[j].outer) band = j;
    }
    if (!band) continue;
    // With useSwirl this is the angle rasterize() draws at, so the colour is that of the wedge
    // under the grain on screen.
    const double angle = wrapTurn(angle0_[i] + (useSwirl ? speed_[i] * phi_ : 0.0f));
    const VizHeroWedge* wedge = nullptr;
    // Without seams the search goes inwards from the grain's own ring, so a grain where that ring
    // has no wedge takes the colour of the nearest ring inside that has one.
    for (size_t j = *band + 1; j-- > 0 && !wedge;) {
      wedge = wedgeAt(j, angle);
      if (seams) break;  // a grain over a gap of the new map vanishes
    }
    if (!wedge) continue;
    out[i] = shaded(pack(wedge->rgb.r, wedge->rgb.g, wedge->rgb.b), static_cast<int>(i));
  }
  return out;
}

std::vector<uint32_t> VizSandstormField::paletteColours(double radius) const {
  // The palette is sampled once per step and ring, 540 times in all, instead of once per grain. A
  // seat outside the bands falls back to the first ring.
  std::array<std::vector<uint32_t>, 3> tables;
  for (int k = 1; k <= 3; ++k) {
    auto& table = tables[static_cast<size_t>(k - 1)];
    for (int i = 0; i < kPaletteSteps; ++i) {
      const CategoricalColor c = HierarchicalPalette::color((i + 0.5) / kPaletteSteps, 2 * k - 1, 0);
      table.push_back(pack(c.red, c.green, c.blue));
    }
  }
  const auto bands = VizHeroRings::ringBounds(radius);
  std::vector<uint32_t> out(seatR_.size());
  for (size_t i = 0; i < seatR_.size(); ++i) {
    const double seat = seatR_[i] * radius;
    size_t ring = 0;
    for (size_t j = 0; j < bands.size(); ++j) {
      if (bands[j].inner <= seat && seat < bands[j].outer) ring = j;
    }
    const int step = std::min(static_cast<int>(angle0_[i] / kTurn * kPaletteSteps), kPaletteSteps - 1);
    out[i] = shaded(tables[ring][static_cast<size_t>(step)], static_cast<int>(i));
  }
  return out;
}

void VizSandstormField::rasterize(double t, double radius, double airborne, const Mode& mode) {
  lastDrawn_ = 0;
  if (raster_.isNull()) return;
  raster_.fill(Qt::transparent);
  // Grains seeded after own_ was filled have no colour yet, so the count stops at the shortest of
  // these.
  size_t count = std::min({own_.size(), seatR_.size(), static_cast<size_t>(std::max(governor_.count, 0))});
  if (mode.landing) count = std::min(count, dye_.size());
  const int n = std::max(static_cast<int>(std::lround(scaleForGrain_)), 1);
  const double c = side_ / 2.0;
  for (size_t i = 0; i < count; ++i) {
    const float angle = phi_ * speed_[i] + angle0_[i];
    double rho = seatR_[i];
    // Blends from the seat to the swirl radius: seat 0.8, swirl 0.5 and airborne 0.5 give 0.65
    // before the wobble, which is scaled alike, so a settled grain rests exactly on its seat.
    if (airborne > 0) rho += (0.022 * std::sin((speed_[i] + 1.1) * t + wobble_[i]) + swirlR_[i] - rho) * airborne;
    uint32_t colour = own_[i];
    if (!mode.landing) {
      if (mode.intro < 1) colour = fade(colour, mode.intro);
    } else if (wrapTurn(angle) <= mode.front) {
      const double age = mode.hold > 0 ? mode.hold : (mode.front - wrapTurn(angle)) / kTurn * kLandSweepSeconds;
      const double f = 1 - smoothstep(age / kLandFadeSeconds);
      // A dye of 0 marks a grain over no wedge or over a seam of the new map; it vanishes as soon
      // as the front reaches it.
      if (f <= 0.01 || dye_[i] == 0) continue;
      colour = age < kFlashSeconds ? scaleChannels(dye_[i], 1.22) : dye_[i];
      colour = fade(colour, f);
    }
    // Angle 0 points to 12 o'clock and grows clockwise, since y runs downwards in the raster.
    plot(raster_, c + std::sin(angle) * rho * radius, c - std::cos(angle) * rho * radius, n, colour);
  }
  lastDrawn_ = static_cast<int>(count);
}

void VizSandstormField::draw(QPainter& painter, QSizeF size, double scale, double now, double fraction,
                             const std::vector<VizHeroWedge>& wedges, bool landed, bool reduceMotion) {
  const double r = std::min(size.width(), size.height()) / 2;
  // The negated test refuses a NaN size as well as one too small to draw.
  if (!(r > 1)) return;
  prepare(static_cast<int>(std::ceil(scale * 2 * r)), r, scale);

  if (!started_) {
    // The first frame decides whether there is an old map and fixes the grains' own colours; other
    // wedges passed later do not recolour them.
    started_ = now;
    hadMap_ = !wedges.empty();
    own_ = hadMap_ ? colours(wedges, r, false, false) : paletteColours(r);
  }
  const double t = now - *started_;
  double dt = 0;
  if (last_) {
    const double gap = now - *last_;
    if (gap > kOnTime && gap < kPaused) governor_.slow += 1;
    dt = std::clamp(gap, 0.0, kLongestStormStep);
  }
  last_ = now;
  // Landing happens once: the time and the dyes are kept even if `landed` is false in a later
  // call.
  if (landed && !landedAt_) {
    landedAt_ = now;
    dye_ = colours(wedges, r, true, true);  // the wedges are the new map's now
  }
  const double tLand = landedAt_ ? now - *landedAt_ : 0;

  // Measured from here so that the one-off cost of seeding and colouring is not charged to the
  // grains.
  const double workStart = workClock_();
  // Over an old map the grains rest for 0.1 s and then lift during 1.1 s; without one they start
  // in the air.
  const double lift = reduceMotion ? 0 : hadMap_ ? smoothstep((t - 0.1) / 1.1) : 1;
  const double target = smoothstep((fraction - 0.02) / 0.88);
  // Never negative, so grains that have settled stay down when the fraction drops.
  const double rise = std::max<double>(settle_, target) - settle_;
  settle_ += static_cast<float>(rise * (1 - std::exp(-dt / kSettleSeconds)));

  double airborne = lift * (1 - settle_);
  Mode mode;
  if (!landedAt_) {
    // The rotation slows as the sand settles, to an eighth of its rate at settle_ = 0.75, and
    // stops for good on landing. The dyes depend on that: they were chosen for the angles at that
    // moment.
    if (!reduceMotion) phi_ += static_cast<float>(std::pow(1 - settle_, 1.5) * 1.15 * lift * dt);
    mode.intro = hadMap_ ? 1 : smoothstep(2 * t);
  } else {
    airborne *= 1 - smoothstep(tLand / 0.2);
    mode.landing = true;
    mode.front = reduceMotion ? kTurn : kTurn * smoothstep(tLand / kLandSweepSeconds);
    mode.hold = reduceMotion ? tLand : 0;
  }
  rasterize(t, r * scale, airborne, mode);

  const QPointF centre(size.width() / 2, size.height() / 2);
  const QRectF square(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
  painter.save();
  if (!landedAt_) {
    if (hadMap_ && t < 0.35 && !reduceMotion) {
      painter.setOpacity(1 - smoothstep(t / 0.35));
      painter.translate(square.topLeft());
      VizHeroRings::drawRings(painter, square.size(), wedges);
      painter.resetTransform();
      painter.setOpacity(1);
    }
  } else {
    const double reveal = reduceMotion ? 1 : smoothstep(tLand / kLandSweepSeconds);
    // The rings get a layer of their own because the mask erases whatever lies beneath it; applied
    // directly, it would also erase what the painter already holds.
    QImage layer(QSize(side_, side_), QImage::Format_ARGB32_Premultiplied);
    if (!layer.isNull()) {
      layer.setDevicePixelRatio(scale);
      layer.fill(Qt::transparent);
      QPainter rings(&layer);
      VizHeroRings::drawRings(rings, square.size(), wedges);
      if (reveal < 1) {
        // Only what the sweep has passed shows: clockwise from 12 o'clock
        // behind a soft edge. Conical gradients run counter-clockwise, so
        // the mask is drawn mirrored.
        const double f = std::max(reveal, 0.0001);
        const QPointF middle(square.width() / 2, square.height() / 2);
        QConicalGradient mask(middle, 90);
        mask.setColorAt(0, Qt::white);
        // At a reveal of 0.5 the rings are opaque up to 0.44 of a turn and fade out by 0.5.
        mask.setColorAt(std::max(f - kRevealEdge, 0.0), Qt::white);
        mask.setColorAt(f, QColor(255, 255, 255, 0));
        mask.setColorAt(1, QColor(255, 255, 255, 0));
        rings.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        rings.translate(middle.x(), 0);
        rings.scale(-1, 1);
        rings.translate(-middle.x(), 0);
        rings.fillRect(QRectF(QPointF(0, 0), square.size()), mask);
      }
      rings.end();
      painter.drawImage(square, layer);
    }
  }
  if (!raster_.isNull()) {
    // Without smoothing the grains keep their hard edges when the raster is scaled to the square.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(square, raster_);
  }
  painter.restore();

  governor_.work(workClock_() - workStart, now);
}

}  // namespace tw
