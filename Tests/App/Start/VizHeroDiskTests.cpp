/*
 * Drives a VizHeroDisk by a hand-set clock and checks it in three ways: by the colours it paints,
 * by the calls it makes on a paint engine, and by the state it reports. Most tests go through
 * DiskRig, which hosts the disk and feeds it the flags its probes read. A test sets up the disk,
 * moves the clock, grabs the host so that a paint takes place at that moment, and then looks at
 * pixels, spin, pace or sand. The order matters: a clock moved after the grab shows only in the
 * next one. FrameLog takes the place of the screen where the kind and number of drawing calls
 * count rather than their colours.
 */
#include "App/Start/VizHeroDisk.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPixmap>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#include "App/QtTestApp.hpp"
#include "App/Start/VizHeroNode.hpp"
#include "App/Start/VizHeroSandstorm.hpp"
#include "App/Start/VizScanFractionTap.hpp"
#include "App/Tree/VizTestSupport.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"

namespace tw {
namespace {

using testing::vizFolder;

// ---- Texts and tints ----------------------------------------------------------------------

TEST(VizHeroDiskText, SplitsTheFreeSpaceIntoTheHubsTwoLines) {
  struct Case {
    int64_t bytes;
    const char* number;
    const char* caption;
  };
  // The number is cut, not rounded, and the units are decimal: 1,500,000,000 bytes read as 1 GB,
  // not 2, while 999 bytes are still given in bytes.
  const Case cases[] = {
      {999, "999", "B FREE"},
      {1'500'000'000, "1", "GB FREE"},
      {412'000'000'000, "412", "GB FREE"},
      {0, "0", "B FREE"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VizHeroDisk::hubNumber(c.bytes), c.number) << c.bytes;
    EXPECT_EQ(VizHeroDisk::hubCaption(c.bytes), c.caption) << c.bytes;
  }
  // 0.425 is 42.5 percent and reads as 43; rounding halves to even would give 42 here and 0 in the
  // next case.
  EXPECT_EQ(VizHeroDisk::accessibleValue(1'500'000'000, 0.425), "1 GB free, 43 percent full");
  EXPECT_EQ(VizHeroDisk::accessibleValue(999, 0.005), "999 B free, 1 percent full") << "halves away from zero";
}

TEST(VizHeroDiskText, TintsTheGaugeByHowFullTheVolumeIs) {
  const QColor green = VizHeroDisk::gaugeTint(0);
  const QColor amber = VizHeroDisk::gaugeTint(0.7);
  const QColor red = VizHeroDisk::gaugeTint(0.9);
  EXPECT_NE(green, amber);
  EXPECT_NE(amber, red);
  // Each threshold belongs to the fuller tint: 0.7 is already amber and 0.9 already red, so the
  // values a hundredth below must keep the tint before.
  EXPECT_EQ(VizHeroDisk::gaugeTint(0.69), green);
  EXPECT_EQ(VizHeroDisk::gaugeTint(0.89), amber);
  EXPECT_EQ(VizHeroDisk::gaugeTint(1), red);
  EXPECT_GT(red.red(), red.green());
  EXPECT_GT(green.green(), green.red());
}

// ---- The painted disk ---------------------------------------------------------------------

constexpr double kTurn = 2 * std::numbers::pi;

// A disk of 240 points in a black window; the clock starts at 0 and the
// disk has appeared by the time a test looks.
struct DiskRig {
  // The disk is built and shown while the clock reads 0, so that its appearing starts there. The
  // probes capture this rig, so it must stay where it was made.
  DiskRig() {
    testing::blackBackground(host);
    host.setAutoFillBackground(true);
    host.resize(240, 240);
    disk = new VizHeroDisk(tap, &host, clock.clock());
    disk->setActiveProbe([this] { return active; });
    disk->setReduceMotion([this] { return reduced; });
    disk->move(0, 0);
    testing::showExposed(host);
    // Well past the appearing, which is over by 1. Spins set going in a test therefore count from
    // 5, not from 0.
    clock.set(5);
  }

  // Painting happens inside the grab, at the time the clock reads now. A picture is saved only if
  // the variable names a directory and the caller gives a name.
  QImage grab(const char* name = nullptr) {
    QImage image = testing::grabImage(host);
    if (const char* dir = std::getenv("TW_TEST_PICTURES"); dir && name) image.save(QString(dir) + "/" + name + ".png");
    return image;
  }

  // The mean colour of a 5 x 5 patch at `radius` points from the centre,
  // `angle` radians clockwise from 12 o'clock.
  static QColor at(const QImage& image, double radius, double angle) {
    // Sine goes to x and minus cosine to y because the angle starts at 12 o'clock and y grows
    // downwards: radius 58 at a quarter turn is the pixel (178, 120).
    const int x = int(std::lround(120 + radius * std::sin(angle)));
    const int y = int(std::lround(120 - radius * std::cos(angle)));
    int r = 0, g = 0, b = 0;
    // The patch reaches 2 pixels each way. At radius 117 its outermost pixel is 120 + 117 + 2 =
    // 239, the last one of a 240 pixel image, so a larger radius would read outside it.
    for (int dy = -2; dy <= 2; ++dy) {
      for (int dx = -2; dx <= 2; ++dx) {
        const QRgb p = image.pixel(x + dx, y + dy);
        r += qRed(p), g += qGreen(p), b += qBlue(p);
      }
    }
    return QColor(r / 25, g / 25, b / 25);
  }

  // Members are initialised in the order they are declared, so this has to stay above the host: a
  // QWidget needs the application to exist.
  bool qt = (testing::ensureQtApp(), true);  // before any widget
  testing::ManualClock clock;
  std::shared_ptr<VizScanFractionTap> tap = std::make_shared<VizScanFractionTap>();
  QWidget host;
  // Owned by the host, its parent. The host is declared after the clock and the tap, so it is
  // destroyed, and the disk with it, before either of them.
  VizHeroDisk* disk;
  // Both flags are read through the probes. After changing one, the tests call restartSpin so that
  // the disk takes it into account.
  bool active = false;
  bool reduced = false;
};

// 1000 bytes: a (600, holding a1 of 500) and b (400).
std::vector<VizHeroWedge> smallTreeWedges() {
  // Sizes turn into shares of a turn: a takes 600 of 1000 bytes, or 0.6, a1 takes 0.5 and b the
  // remaining 0.4.
  auto a1 = vizFolder("/v/a/a1", 500, 2);
  auto a = vizFolder("/v/a", 600, 1, {a1});
  auto b = vizFolder("/v/b", 400, 1);
  return VizHeroSunburst::wedges(VizHeroNode::from(*vizFolder("/v", 1000, 0, {a, b})));
}

// Sum of the channel differences, from 0 for equal colours to 765 between black and white. Alpha
// is not counted.
int distance(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

TEST(VizHeroDiskPaint, WithoutAMapShowsOnlyTheHubAndTheGauge) {
  DiskRig rig;
  rig.disk->setFreeBytes(1'500'000'000);
  const QImage image = rig.grab("disk-no-map");
  for (double radius : {58.0, 83.0, 101.0}) {
    EXPECT_LT(distance(DiskRig::at(image, radius, kTurn / 4), Qt::black), 20) << "no rings at " << radius;
  }
  // Three eighths of a turn is down and to the right, around (147, 147). The patch there starts at
  // 145 both ways and so misses the number and the caption.
  const QColor hubEdge = DiskRig::at(image, 38, kTurn * 3 / 8);
  EXPECT_LT(hubEdge.red(), 30) << "the hub is dark";
  // The number and its caption, white on the hub.
  EXPECT_GT(testing::inkIn(image, QRect(100, 90, 40, 30)), 20000) << "the number";
  EXPECT_GT(testing::inkIn(image, QRect(95, 125, 50, 14)), 2000) << "GB FREE";
  EXPECT_FALSE(rig.disk->spinning()) << "an empty disk does not turn";
}

TEST(VizHeroDiskPaint, DrawsTheMapsWedgesInTheirRings) {
  DiskRig rig;
  const auto wedges = smallTreeWedges();
  ASSERT_GE(wedges.size(), 3u);
  rig.disk->setWedges(wedges);
  const QImage image = rig.grab("disk-small-tree");
  // a's slice runs from 12 o'clock to 0.6 of a turn, b's after it.
  const QColor a = wedges[0].color();
  EXPECT_LT(distance(DiskRig::at(image, 58, kTurn / 4), a), 60) << "a in ring 1";
  // The last wedge may be b's muted continuation in an outer ring; then b itself is the one before
  // it.
  const QColor b = wedges.back().ring == 1 ? wedges.back().color() : wedges[wedges.size() - 2].color();
  EXPECT_LT(distance(DiskRig::at(image, 58, kTurn * 0.8), b), 60) << "b in ring 1";
  // A quarter turn lies within a1's half of the disk, and 0.8 lies in b's slice, where ring 2 has
  // no folder of its own.
  const QColor a1 = DiskRig::at(image, 83, kTurn / 4);
  const QColor bOnward = DiskRig::at(image, 83, kTurn * 0.8);
  EXPECT_GT(distance(a1, Qt::black), 300) << "a1 in ring 2";
  EXPECT_GT(distance(bOnward, Qt::black), 100) << "b continues outwards, muted";
  EXPECT_GT(a1.saturation(), bOnward.saturation() + 40);
}

TEST(VizHeroDiskPaint, FillsTheGaugeClockwiseInTheTintOfTheLevel) {
  struct Case {
    const char* name;
    double fraction;
    double litAngle;   // turn share where the arc shows
    double darkAngle;  // and where only the track does
    bool red, amber;
  };
  // Even an empty gauge must show its tint at 12 o'clock. In the red case 0.97 is 0.02 of a turn
  // past the arc's end, about 15 points at radius 117, so the patch stays clear of the arc.
  const Case cases[] = {
      {"gauge-empty", 0, 0.0, 0.25, false, false},
      {"gauge-half", 0.5, 0.25, 0.75, false, false},
      {"gauge-amber", 0.7, 0.6, 0.8, false, true},
      {"gauge-red", 0.95, 0.75, 0.97, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiskRig rig;
    rig.disk->setFraction(c.fraction);
    const QImage image = rig.grab(c.name);
    const QColor lit = DiskRig::at(image, 117, kTurn * c.litAngle);
    const QColor dark = DiskRig::at(image, 117, kTurn * c.darkAngle);
    // The track is allowed to be faintly visible: it may differ from black by up to 120, while the
    // filled arc must differ by more than 250.
    EXPECT_GT(distance(lit, Qt::black), 250);
    EXPECT_LT(distance(dark, Qt::black), 120);
    if (c.red) {
      EXPECT_GT(lit.red(), 2 * lit.green());
    }
    if (c.amber) {
      EXPECT_GT(lit.red(), lit.blue() + 60);
    }
    if (!c.red && !c.amber) {
      EXPECT_GT(lit.green(), lit.red());
    }
  }
}

// What a frame asks of the paint engine: the images it draws (with the
// transform and hints they are drawn with) and how many shapes and runs of
// text, on a device of its own size.
class FrameLog final : public QPaintDevice {
 public:
  // The key identifies the pixel contents, so a layer drawn again unchanged logs the same key, and
  // one painted afresh logs a new one.
  struct Image {
    qint64 key;
    QTransform::TransformationType transform;
    QPainter::RenderHints hints;
  };

  explicit FrameLog(QSize size) : size_(size) {}

  const std::vector<Image>& images() const { return engine_.images; }
  int shapes() const { return engine_.shapes; }
  int texts() const { return engine_.texts; }

  QPaintEngine* paintEngine() const override { return &engine_; }

 protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth: return size_.width();
      case PdmHeight: return size_.height();
      case PdmDepth: return 32;
      case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
      case PdmDevicePixelRatio: return 1;
      // Qt reads the fractional ratio as a scaled integer; returning the scale itself means a
      // ratio of exactly 1, in line with the case above.
      case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
      default: return QPaintDevice::metric(metric);
    }
  }

 private:
  struct Engine final : QPaintEngine {
    // Claiming all features keeps QPainter from emulating any: a turned pixmap arrives as one
    // drawPixmap call with its transform, not as a filled shape.
    Engine() : QPaintEngine(AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return User; }
    // Only the parts marked dirty are valid in the state passed in, so the last known hints and
    // transform are kept for the drawing calls that follow.
    void updateState(const QPaintEngineState& state) override {
      if (state.state() & DirtyHints) hints = state.renderHints();
      if (state.state() & DirtyTransform) transform = state.transform();
    }
    void drawImage(const QRectF&, const QImage& image, const QRectF&, Qt::ImageConversionFlags) override {
      images.push_back({image.cacheKey(), transform.type(), hints});
    }
    void drawPixmap(const QRectF&, const QPixmap& pixmap, const QRectF&) override {
      images.push_back({pixmap.cacheKey(), transform.type(), hints});
    }
    void drawTextItem(const QPointF&, const QTextItem&) override { ++texts; }
    // Shapes are counted by call, not by item: one drawRects with five rectangles adds 1. The
    // integer overloads of the base class forward to these floating point ones.
    void drawPath(const QPainterPath&) override { ++shapes; }
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override { ++shapes; }
    void drawEllipse(const QRectF&) override { ++shapes; }
    void drawRects(const QRectF*, int) override { ++shapes; }
    void drawLines(const QLineF*, int) override { ++shapes; }
    void drawPoints(const QPointF*, int) override { ++shapes; }

    std::vector<Image> images;
    int shapes = 0;
    int texts = 0;
    QPainter::RenderHints hints;
    QTransform transform;
  };

  QSize size_;
  // Mutable because paintEngine() is const but must hand out a pointer through which the painter
  // changes the log.
  mutable Engine engine_;
};

// The frames of the turn come several times a second for as long as the
// window is left open: each draws the rings turned and the still hub and
// gauge from layers kept between frames, and the turned layer without
// smoothing its edges, which are clear anyway, since the raster engine
// smooths a turned image by handing its spans to a thread pool, which cost
// more than the drawing itself.
TEST(VizHeroDiskPaint, AFrameOfTheTurnDrawsItsLayersAndTheHubsTextOnly) {
  DiskRig rig;
  rig.active = true;
  rig.disk->setWedges(smallTreeWedges());
  rig.disk->setFreeBytes(1'500'000'000);
  rig.disk->setFraction(0.5);
  ASSERT_TRUE(rig.disk->spinning());
  // A first paint lets the disk build its layers, so the logged frames below show only what a
  // later frame costs.
  rig.grab();
  std::vector<qint64> keys;
  // The spin began at 5 and makes 1.5 degrees a second, so these are 22.5, 112.5 and 247.5
  // degrees. At 0 or 180 degrees the transform would not count as a rotation and the turned layer
  // would be missed.
  for (double now : {20.0, 80.0, 170.0}) {
    SCOPED_TRACE(now);
    rig.clock.set(now);
    FrameLog frame(rig.disk->size());
    // The empty flags replace the defaults, which would also draw the window background and the
    // children and so could add calls to the log.
    rig.disk->render(&frame, QPoint(), QRegion(), QWidget::RenderFlags());  // the disk alone
    EXPECT_EQ(frame.shapes(), 0) << "the hub's disc and the gauge are not drawn again";
    EXPECT_EQ(frame.texts(), 2) << "the hub's number and caption";
    ASSERT_EQ(frame.images().size(), 2u) << "the turned rings and the still face";
    int turned = 0;
    for (const FrameLog::Image& image : frame.images()) {
      keys.push_back(image.key);
      // Transformation types are ordered, and rotation comes after scaling: what is at most moved
      // or scaled is the still face.
      if (image.transform <= QTransform::TxScale) continue;
      ++turned;
      EXPECT_FALSE(image.hints.testFlag(QPainter::Antialiasing)) << "the turned layer is not smoothed";
    }
    EXPECT_EQ(turned, 1) << "only the rings turn";
  }
  // Three frames of two images give six keys; sorted and stripped of repeats, two are left only if
  // both layers were kept throughout.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  EXPECT_EQ(keys.size(), 2u) << "the same two layers in every frame";
}

TEST(VizHeroDiskPaint, AppearsFromNothing) {
  // DiskRig would not do here, since it moves the clock past the appearing. The clock again comes
  // before the host, so that it outlives the disk.
  testing::ensureQtApp();
  testing::ManualClock clock;
  QWidget host;
  testing::blackBackground(host);
  host.setAutoFillBackground(true);
  auto* disk = new VizHeroDisk(nullptr, &host, clock.clock());
  disk->setFraction(0.5);
  testing::showExposed(host);
  EXPECT_LT(testing::inkIn(testing::grabImage(host), host.rect()), 1000) << "invisible when it appears";
  clock.set(0.2);
  const long long halfway = testing::inkIn(testing::grabImage(host), host.rect());
  clock.set(1);
  const long long done = testing::inkIn(testing::grabImage(host), host.rect());
  EXPECT_GT(halfway, 1000);
  EXPECT_GT(done, halfway);
  // Without wedges there is no turn either, so once the appearing ends no frame is wanted.
  EXPECT_FALSE(disk->timeline().wanted()) << "nothing moves once it has appeared";
}

// ---- Behaviour ----------------------------------------------------------------------------

void click(QWidget& widget, QPointF at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, widget.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(&widget, &press);
  // On release the button is named as the cause but is no longer among the buttons held, as Qt
  // reports a real click.
  QMouseEvent release(QEvent::MouseButtonRelease, at, widget.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(&widget, &release);
}

void hoverAt(QWidget& widget, QPointF at) {
  QMouseEvent move(QEvent::MouseMove, at, widget.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&widget, &move);
}

TEST(VizHeroDiskBehaviour, StartsAScanOnAClickOnTheDiskUnlessScanning) {
  DiskRig rig;
  int clicks = 0;
  rig.disk->setAction([&] { ++clicks; });
  click(*rig.disk, {120, 120});
  EXPECT_EQ(clicks, 1);
  // The point (3, 3) is about 165 points from the centre, though still inside the widget's square.
  click(*rig.disk, {3, 3});
  EXPECT_EQ(clicks, 1) << "a corner is outside the disk";
  rig.disk->setScanning(true);
  click(*rig.disk, {120, 120});
  EXPECT_EQ(clicks, 1) << "no second scan while one runs";
  EXPECT_TRUE(rig.disk->toolTip().isEmpty());
  rig.disk->setScanning(false);
  EXPECT_EQ(rig.disk->toolTip(), "Scan this disk");
  EXPECT_EQ(rig.disk->accessibleName(), "Scan this disk");
}

TEST(VizHeroDiskBehaviour, TurnsOnceInFourMinutesOnlyWhileAllowedAndFreezesWhereItIs) {
  DiskRig rig;
  rig.active = true;
  rig.disk->setWedges(smallTreeWedges());
  EXPECT_TRUE(rig.disk->spinning());
  EXPECT_TRUE(rig.disk->timeline().wanted());
  // 60 seconds after the start at 5, a quarter of the 240 that a turn takes.
  rig.clock.set(65);
  EXPECT_NEAR(rig.disk->spin(), 90, 1e-9);

  rig.active = false;
  rig.disk->restartSpin();
  EXPECT_FALSE(rig.disk->spinning());
  // Had the disk gone on turning, it would stand at 180 degrees by now.
  rig.clock.set(125);
  EXPECT_NEAR(rig.disk->spin(), 90, 1e-9) << "frozen at its angle";

  rig.active = true;
  rig.reduced = true;
  rig.disk->restartSpin();
  EXPECT_FALSE(rig.disk->spinning()) << "reduce motion keeps it still";
  rig.reduced = false;
  rig.disk->restartSpin();
  EXPECT_TRUE(rig.disk->spinning());
  rig.disk->setWedges({});
  EXPECT_FALSE(rig.disk->spinning()) << "nothing to turn";
}

// Turning alone, the disk asks for a frame only when its rim has moved by
// a device pixel (110 points out at 240 points across); anything else that
// moves brings back the display rate.
TEST(VizHeroDiskBehaviour, TurningAloneAsksForFramesOnlyAsFastAsTheRimMoves) {
  DiskRig rig;
  rig.active = true;
  rig.disk->setWedges(smallTreeWedges());
  ASSERT_TRUE(rig.disk->spinning());
  // One device pixel at the rim is 1 / (110 * ratio) radians, and a radian takes 240 / 2π, about
  // 38.2 seconds. At a ratio of 1 that makes a frame about every 0.35 seconds.
  const double pace = 1 / (110 * rig.disk->devicePixelRatioF()) * 240 / kTurn;
  rig.grab();
  EXPECT_NEAR(rig.disk->timeline().pace(), pace, 1e-9);
  EXPECT_TRUE(rig.disk->timeline().wanted());

  struct Case {
    const char* what;
    std::function<void()> start;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"hovered", [&] { hoverAt(*rig.disk, {120, 120}); },
       [&] {
         QEvent leave(QEvent::Leave);
         QApplication::sendEvent(rig.disk, &leave);
       }},
      {"scanning", [&] { rig.disk->setScanning(true); }, [&] { rig.disk->setScanning(false); }},
  };
  // Starts at the rig's own time, so the clock runs forward only: 7 after the first case and 9
  // after the second.
  double now = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.start();
    rig.grab();
    EXPECT_EQ(rig.disk->timeline().pace(), 0) << "easing at the display rate";
    c.end();
    rig.clock.set(now += 2);  // every ease has ended
    rig.grab();
    rig.grab();
    EXPECT_NEAR(rig.disk->timeline().pace(), pace, 1e-9) << "turning alone again";
  }
  rig.active = false;
  rig.disk->restartSpin();
  EXPECT_FALSE(rig.disk->timeline().wanted()) << "still: no frames at all";
}

TEST(VizHeroDiskBehaviour, ShowsFreshSandWhileScanningAndRingsAgainAfterwards) {
  DiskRig rig;
  rig.disk->setWedges(smallTreeWedges());
  // The rig is not active, so the rings stand still and the same point can be compared before,
  // during and after the scan.
  const QImage rings = rig.grab();
  rig.disk->setScanning(true);
  VizHeroSandstorm* sand = rig.disk->sandstorm();
  ASSERT_NE(sand, nullptr);
  EXPECT_FALSE(sand->isVisible()) << "drawn by the disk, under its hub";
  rig.grab();
  // The sand starts with a frame of its own, so the clock moves in two steps: one to start it, one
  // to let it blow for nearly two seconds.
  rig.clock.set(5.1);
  rig.grab();  // the sand's first frame
  rig.clock.set(7);
  const QImage storm = rig.grab("disk-sandstorm");
  EXPECT_TRUE(sand->field().startedAt());
  EXPECT_GT(distance(DiskRig::at(storm, 58, kTurn / 4), DiskRig::at(rings, 58, kTurn / 4)), 30)
      << "the sand has lifted off ring 1";
  EXPECT_LT(distance(DiskRig::at(storm, 0, 0), DiskRig::at(rings, 0, 0)), 10) << "the hub stays on top";

  rig.tap->value = 1;
  rig.disk->setLanded(true);
  rig.clock.set(7.1);
  rig.grab();
  rig.clock.set(9);
  rig.grab("disk-landed");
  rig.disk->setScanning(false);
  // The clock has not moved since the scan ended, so the old sand has had no time to fade. The new
  // scan must still replace it, which is why the disk is asked for its sand again and the earlier
  // pointer is left alone.
  rig.disk->setScanning(true);
  EXPECT_NE(rig.disk->sandstorm(), nullptr);
  EXPECT_FALSE(rig.disk->sandstorm()->field().startedAt()) << "every scan gets sand of its own";
  rig.disk->setScanning(false);
  // The fade is over one second after the scan's end, but it takes the paint below for the disk to
  // let go of the sand.
  rig.clock.set(10);
  rig.grab();
  EXPECT_EQ(rig.disk->sandstorm(), nullptr) << "the sand goes once faded";
  const QImage after = rig.grab();
  EXPECT_LT(distance(DiskRig::at(after, 58, kTurn / 4), DiskRig::at(rings, 58, kTurn / 4)), 10);
}

}  // namespace
}  // namespace tw
