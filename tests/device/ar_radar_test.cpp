// The augmented-reality radar: its ring and dot geometry as numbers, then the
// picture it paints for an owner with a radius, a heading and markers, and
// what it does with radii, headings and angles that make no sense.
#include "device/location/PAVOAugmentedRealityRadarView.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIView.h"
#include "support/render_compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ar_radar_test {

namespace radar = pavo::ar::radar;
using Dot = PAVOAugmentedRealityRadarOwner::Dot;
using pavo::test::pixel;
using pavo::test::pixelNear;
using pavo::test::RGBA8;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A view that tells the radar fixed values, as the augmented-reality view does.
class RadarTestOwner : public UIView, public PAVOAugmentedRealityRadarOwner {
    PAVO_OBJC_CLASS(RadarTestOwner, UIView)
  public:
    double radius = 1000, angleOfView = 43.90299987792969, heading = 0;
    std::vector<Dot> dots;
    double radarRadius() const override { return radius; }
    double radarAngleOfViewWidth() const override { return angleOfView; }
    double radarHeading() const override { return heading; }
    std::vector<Dot> radarDots() const override { return dots; }
};
PAVO_OBJC_REGISTER(RadarTestOwner)

Ref<RadarTestOwner> makeOwner(double radius, double heading, std::vector<Dot> dots) {
    Ref<RadarTestOwner> owner = RadarTestOwner::alloc();
    owner->initWithFrame(CGRect{{0, 0}, {320, 480}});
    owner->radius = radius;
    owner->heading = heading;
    owner->dots = std::move(dots);
    return owner;
}

Ref<PAVOAugmentedRealityRadarView> makeRadar(UIView *owner) {
    Ref<PAVOAugmentedRealityRadarView> radar = PAVOAugmentedRealityRadarView::alloc();
    radar->init();
    radar->setArView(owner);
    return radar;
}

// Opaque colours, so that a pixel tells which part of the drawing it shows
// (the wedge stays clear unless a test paints it).
const RGBA8 kYellow{255, 255, 0, 255}, kNavy{0, 0, 128, 255}, kGreen{0, 255, 0, 255},
    kMagenta{255, 0, 255, 255};
void paintOpaque(PAVOAugmentedRealityRadarView *radar) {
    radar->setRadarTextColor(UIColor::colorWithRed_green_blue_alpha(1, 1, 0, 1));
    radar->setRadarBackgroundColor(UIColor::colorWithRed_green_blue_alpha(0, 0, 128.0 / 255, 1));
    radar->setRadarMarkersColor(UIColor::colorWithRed_green_blue_alpha(0, 1, 0, 1));
}

// Pixels at scale 2 of the point (x, y) of the radar.
size_t px(double points) {
    return size_t(points * 2);
}

// How many pixels of the box (points, inclusive, at scale 2) show the text colour.
int yellowPixelsIn(const CGImageRef &image, double x0, double y0, double x1, double y1) {
    int count = 0;
    for (size_t y = px(y0); y <= px(y1); ++y)
        for (size_t x = px(x0); x <= px(x1); ++x) {
            RGBA8 p = pixel(image, x, y);
            count += p.r > 180 && p.g > 180 && p.b < 100;
        }
    return count;
}

// Text-coloured pixels of the lower half at 46.2 to 46.8 points from the
// centre, where without the distance labels only compass ticks reach: none
// when the compass was not drawn.
int tickPixelsBelowTheCentre(const CGImageRef &image) {
    int count = 0;
    for (size_t y = px(52); y < px(100); ++y)
        for (size_t x = 0; x < px(100); ++x) {
            const double dx = (x + 0.5) / 2 - 50, dy = (y + 0.5) / 2 - 50, d = std::sqrt(dx * dx + dy * dy);
            RGBA8 p = pixel(image, x, y);
            count += d >= 46.2 && d <= 46.8 && p.r > 180 && p.g > 180 && p.b < 100;
        }
    return count;
}

// Rings: 10^k apart from the first 10^k, k the first trunc(log10(R) / 2 - i)
// of at least 1; none at or beyond R; the labels in metres up to 999 m.
TEST(ARRadarGeometry, RingsAndLabelFollowTheRadius) {
    struct Row {
        double radius;
        std::string label;
        std::vector<radar::Ring> rings;
    };
    const std::vector<Row> rows = {
        {1000, "1km", {{10, 32, "10m"}, {100, 64, "100m"}}}, // k = 1 at i = 0; nothing on the rim
        {5000, "5km", {{10, 26, "10m"}, {100, 52, "100m"}, {1000, 78, "1km"}}},
        {100, "100m", {{10, 48, "10m"}}},
        {1000000, "1000km", {{100, 32, "100m"}, {10000, 64, "10km"}}}, // k = 2 at i = 1
        {10, "10m", {}},                                               // k = 1 at i = -1; 10 is not below R
        {11, "11m", {{10, 92, "10m"}}},
        {2500, "2km", {{10, 28, "10m"}, {100, 57, "100m"}, {1000, 85, "1km"}}}, // "%.0f" rounds ties to even
        {999, "999m", {{10, 32, "10m"}, {100, 64, "100m"}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE("radius " + std::to_string(row.radius));
        EXPECT_EQ(radar::radiusLabel(row.radius), row.label);
        std::vector<radar::Ring> got = radar::rings(row.radius, 48);
        ASSERT_EQ(got.size(), row.rings.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].distance, row.rings[i].distance);
            EXPECT_EQ(got[i].diameter, row.rings[i].diameter);
            EXPECT_EQ(got[i].label, row.rings[i].label);
        }
    }
    EXPECT_FLOAT_EQ(radar::discRadius(CGSize{100, 100}), 48);
}

// Radii with no sensible scale end at once with no ring and a label only
// where the number can be written; a huge finite radius still gets its few
// rings without any integer overflowing.
TEST(ARRadarGeometry, RadiiWithoutAScaleGiveNoRingsAndEnd) {
    struct Row {
        double radius;
        std::string label;
    };
    for (const Row &row :
         std::vector<Row>{{0, "0m"}, {1, "1m"}, {-5, "-5m"}, {kNaN, ""}, {kInf, ""}, {-kInf, ""}}) {
        SCOPED_TRACE("radius " + std::to_string(row.radius));
        EXPECT_EQ(radar::radiusLabel(row.radius), row.label);
        EXPECT_TRUE(radar::rings(row.radius, 48).empty());
    }

    std::vector<radar::Ring> huge = radar::rings(1e300, 48); // k = 149: 10^149 and 10^298
    ASSERT_EQ(huge.size(), 2u);
    EXPECT_DOUBLE_EQ(huge[0].distance, 1e149);
    EXPECT_EQ(huge[0].diameter, 48);
    EXPECT_EQ(huge[1].diameter, 95);
    EXPECT_EQ(huge[0].label.size(), 147u + 2); // every digit of 10^146 as the double holds it
    EXPECT_EQ(huge[0].label.substr(147), "km");
    EXPECT_EQ(radar::radiusLabel(1e300).size(), 297u + 1 + 2);

    // Near the largest double the next ring would be infinite: the loop stops there.
    std::vector<radar::Ring> largest = radar::rings(std::numeric_limits<double>::max(), 48);
    ASSERT_EQ(largest.size(), 2u);
    for (const radar::Ring &ring : largest)
        EXPECT_TRUE(std::isfinite(ring.diameter) && ring.diameter > 0 && ring.diameter <= 96);
}

// A dot lies at log10(distance) / log10(R) of the radius in its compass
// direction, y up; beyond R, or without a number to place it by, there is none.
TEST(ARRadarGeometry, DotsLieOnALogScaleInTheirDirection) {
    struct Row {
        double distance;
        float angle;
        double radius;
        std::optional<CGPoint> offset;
        const char *rule;
    };
    const std::vector<Row> rows = {
        {1000, 0, 1000, CGPoint{0, 48}, "at R straight ahead: on the rim above the centre"},
        {1000, 90, 1000, CGPoint{48, 0}, "at R to the right: on the rim to the right"},
        {100, 180, 1000, CGPoint{0, -32}, "100 m of 1 km behind: two thirds down"},
        {10, 270, 100, CGPoint{-24, 0}, "10 m of 100 m to the left: half way"},
        {std::pow(10.0, 1.5), 45, 1000, CGPoint{17, 17}, "half way diagonally, each half rounded away"},
        {0, 45, 1000, CGPoint{0, 0}, "distance 0 at the centre"},
        {1, 45, 1000, CGPoint{0, 0}, "1 m at the centre"},
        {0.01, 0, 1000, CGPoint{0, 0}, "below 1 m at the centre, not mirrored to the far side"},
        {1000.001, 0, 1000, std::nullopt, "a millimetre beyond R: no dot"},
        {kNaN, 0, 1000, std::nullopt, "no distance"},
        {-3, 0, 1000, std::nullopt, "a negative distance"},
        {500, std::numeric_limits<float>::quiet_NaN(), 1000, std::nullopt, "no angle"},
        {500, std::numeric_limits<float>::infinity(), 1000, std::nullopt, "an infinite angle"},
        {0, 0, 0, CGPoint{0, 0}, "radius 0: only distance 0, at the centre"},
        {5, 0, 0, std::nullopt, "radius 0: anything farther is beyond"},
        {1, 0, 1, CGPoint{0, 0}, "radius 1: log10(R) is 0, the dot stays at the centre"},
        {0.5, 0, 0.7, CGPoint{0, 0}, "radius below 1 m: at the centre, not outside the disc"},
        {0, 0, -5, std::nullopt, "a negative radius holds nothing"},
        {1e6, 0, kInf, CGPoint{0, 0}, "infinite radius: every finite distance at the centre"},
        {kInf, 0, kInf, std::nullopt, "infinite distance and radius: no place"},
        {5, 0, kNaN, std::nullopt, "no radius"},
        {1e299, 90, 1e300, CGPoint{48, 0}, "huge radius: still on the scale"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.rule);
        std::optional<CGPoint> got = radar::dotOffset(row.distance, row.angle, row.radius, 48);
        ASSERT_EQ(got.has_value(), row.offset.has_value());
        if (!got) continue;
        EXPECT_EQ(got->x, row.offset->x);
        EXPECT_EQ(got->y, row.offset->y);
    }
}

// The radar is always 100 by 100; the defaults are the translucent white,
// black and red, no wedge colour; clear and not opaque; setters redraw.
TEST(ARRadarView, KeepsItsSizeDefaultsAndRedrawsOnChange) {
    pavo::uikit::ScopedDeviceProfile profile({});
    Ref<PAVOAugmentedRealityRadarView> radar = PAVOAugmentedRealityRadarView::alloc();
    radar->init();
    EXPECT_EQ(radar->frame(), (CGRect{{0, 0}, {100, 100}}));
    radar->setFrame(CGRect{{12, 7}, {300, 20}});
    EXPECT_EQ(radar->frame(), (CGRect{{12, 7}, {100, 100}}));
    Ref<PAVOAugmentedRealityRadarView> placed = PAVOAugmentedRealityRadarView::alloc();
    placed->initWithFrame(CGRect{{5, 6}, {0, 0}});
    EXPECT_EQ(placed->frame(), (CGRect{{5, 6}, {100, 100}}));

    EXPECT_TRUE(radar->showDistanceIndicators());
    EXPECT_EQ(radar->radarTextColor()->CGColor().components[0], 1);
    EXPECT_EQ(radar->radarTextColor()->CGColor().alpha(), 0.30000001192092896);
    EXPECT_EQ(radar->radarBackgroundColor()->CGColor().components[0], 0);
    EXPECT_EQ(radar->radarBackgroundColor()->CGColor().alpha(), 0.5);
    double red, green, blue, alpha;
    ASSERT_TRUE(radar->radarMarkersColor()->getRed_green_blue_alpha(&red, &green, &blue, &alpha));
    EXPECT_EQ(std::vector<double>({red, green, blue, alpha}),
              std::vector<double>({1, 0, 0, 0.800000011920929}));
    EXPECT_EQ(radar->angleOfViewBackgroundColor(), nullptr);
    EXPECT_FALSE(radar->isOpaque());
    EXPECT_EQ(radar->backgroundColor()->CGColor().alpha(), 0);
    EXPECT_EQ(radar->arView(), nullptr);

    const std::vector<std::function<void()>> setters = {
        [&] { radar->setShowDistanceIndicators(NO); },
        [&] { radar->setRadarTextColor(UIColor::whiteColor()); },
        [&] { radar->setRadarBackgroundColor(nullptr); },
        [&] { radar->setRadarMarkersColor(UIColor::blueColor()); },
        [&] { radar->setAngleOfViewBackgroundColor(UIColor::greenColor()); },
    };
    for (size_t i = 0; i < setters.size(); ++i) {
        radar->updateForRendering();
        ASSERT_FALSE(radar->layer()->needsDisplay());
        setters[i]();
        EXPECT_TRUE(radar->layer()->needsDisplay()) << "setter " << i;
    }

    // The owner is held weakly.
    {
        Ref<RadarTestOwner> owner = makeOwner(1000, 0, {});
        radar->setArView(owner.get());
        EXPECT_EQ(radar->arView(), owner.get());
    }
    EXPECT_EQ(radar->arView(), nullptr);
}

// What each part of the drawing puts where, read from pixels: the disc and its
// outline, rings at their log distances, the ticks and the letter N turned by
// the heading, the wedge opening upwards, one dot per marker within R.
TEST(ARRadarView, PaintsDiscRingsCompassWedgeAndDots) {
    pavo::uikit::ScopedDeviceProfile profile({});
    Ref<RadarTestOwner> owner = makeOwner(1000, 0,
                                          {
                                              {100, 90},                  // (82, 50)
                                              {std::pow(10.0, 1.5), 225}, // (33, 67)
                                              {5000, 135},                // beyond R: would sit off the disc
                                              {10, 300},                  // after the far one: (36, 42)
                                          });
    Ref<PAVOAugmentedRealityRadarView> radar = makeRadar(owner.get());
    paintOpaque(radar.get());
    CGImageRef image = pavo::test::renderView(radar.get(), 2);
    ASSERT_TRUE(image);

    EXPECT_TRUE(pixelNear(image, 1, px(50), {0, 0, 0, 0})) << "outside the disc";
    EXPECT_TRUE(pixelNear(image, 4, px(50), kYellow)) << "disc outline at the left, 2 points in";
    EXPECT_TRUE(pixelNear(image, px(5), px(50), kNavy)) << "disc fill inside the outline";
    EXPECT_TRUE(pixelNear(image, 2 * 34, px(50), kYellow)) << "10 m ring, diameter 32";
    EXPECT_TRUE(pixelNear(image, 2 * 18, px(50), kYellow)) << "100 m ring, diameter 64";
    EXPECT_TRUE(pixelNear(image, px(26), px(50), kNavy)) << "nothing between the rings";
    EXPECT_GT(yellowPixelsIn(image, 51, 89, 62, 95), 10) << "radius label \"1km\" over the rim";
    EXPECT_TRUE(pixelNear(image, px(50) - 1, px(3), kYellow)) << "north tick at the top";
    EXPECT_GT(yellowPixelsIn(image, 46, 4.5, 54, 10), 10) << "N at the top";
    EXPECT_EQ(yellowPixelsIn(image, 5, 46, 10, 54), 0) << "no N at the left";
    EXPECT_TRUE(pixelNear(image, 34, 34, kNavy)) << "no tick up-left";
    EXPECT_TRUE(pixelNear(image, px(82), px(50), kGreen)) << "dot at 100 m to the right";
    EXPECT_TRUE(pixelNear(image, px(33), px(67), kGreen)) << "dot at 31.6 m to the south-west";
    EXPECT_TRUE(pixelNear(image, px(36), px(42), kGreen)) << "dot after a marker beyond R";
    EXPECT_TRUE(pixelNear(image, px(91.7), px(91.7), {0, 0, 0, 0})) << "no dot for the marker beyond R";

    // Heading 90 turns N and its tick to the left; at 45 the ticks leave the
    // top and the north one lies up-left, 46 to 48 points out.
    owner->heading = 90;
    radar->setNeedsDisplay();
    CGImageRef turned = pavo::test::renderView(radar.get(), 2);
    EXPECT_EQ(yellowPixelsIn(turned, 46, 4.5, 54, 10), 0) << "N gone from the top";
    EXPECT_GT(yellowPixelsIn(turned, 5, 46, 10, 54), 10) << "N at the left";
    owner->heading = 45;
    radar->setNeedsDisplay();
    CGImageRef diagonal = pavo::test::renderView(radar.get(), 2);
    EXPECT_TRUE(pixelNear(diagonal, px(50) - 1, px(3), kNavy)) << "no tick at the top";
    EXPECT_TRUE(pixelNear(diagonal, 34, 34, kYellow)) << "north tick up-left";

    // The wedge opens upwards by the angle of view and is painted over the compass.
    owner->heading = 0;
    radar->setAngleOfViewBackgroundColor(UIColor::colorWithRed_green_blue_alpha(1, 0, 1, 1));
    CGImageRef wedge = pavo::test::renderView(radar.get(), 2);
    EXPECT_TRUE(pixelNear(wedge, px(45), px(25), kMagenta)) << "inside the wedge";
    EXPECT_TRUE(pixelNear(wedge, px(60.25), px(4.25), kMagenta)) << "the wedge's arc above its chord";
    EXPECT_TRUE(pixelNear(wedge, px(30), px(32), kNavy)) << "outside the wedge";
    EXPECT_TRUE(pixelNear(wedge, px(50) - 1, px(3), kMagenta)) << "over the north tick";
    EXPECT_TRUE(pixelNear(wedge, px(82), px(50), kGreen)) << "dots over everything";
    radar->setAngleOfViewBackgroundColor(nullptr);

    // Without distance indicators or a markers colour those parts go; the rest stays.
    radar->setShowDistanceIndicators(NO);
    radar->setRadarMarkersColor(nullptr);
    CGImageRef plain = pavo::test::renderView(radar.get(), 2);
    EXPECT_TRUE(pixelNear(plain, 2 * 34, px(50), kNavy)) << "no ring";
    EXPECT_EQ(yellowPixelsIn(plain, 51, 89, 62, 95), 0) << "no label";
    EXPECT_TRUE(pixelNear(plain, px(82), px(50), kNavy)) << "no dot";
    EXPECT_TRUE(pixelNear(plain, 4, px(50), kYellow)) << "outline kept";
}

// Owners telling values without a sensible picture: the drawing ends, and
// everything after the odd value is still painted (a rotation or path of no
// number would leave the context unable to draw). The dot at the centre,
// last in every list, shows that the drawing got to its end.
TEST(ARRadarView, StaysSoundForRadiiHeadingsAndAnglesWithoutSense) {
    pavo::uikit::ScopedDeviceProfile profile({});
    struct Row {
        double radius, angleOfView, heading;
        std::vector<Dot> dots;
        bool centreDot;
        const char *what;
        bool northUp = true;
    };
    const float nanAngle = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Row> rows = {
        {0, 43.9, 0, {{0, 0}}, true, "radius 0"},
        {1, 43.9, 0, {{1, 45}}, true, "radius 1"},
        {-5, 43.9, 0, {{0, 0}}, false, "negative radius"},
        {1e300, 43.9, 0, {{1e299, 90}, {0, 0}}, true, "huge radius"},
        {kInf, 43.9, 0, {{kInf, 0}, {1e6, 0}}, true, "infinite radius"},
        {kNaN, 43.9, 0, {{0, 0}}, false, "no radius"},
        {1000, 43.9, kNaN, {{0, 0}}, true, "no heading"},
        {1000, 43.9, kInf, {{0, 0}}, true, "infinite heading"},
        {1000, 43.9, 1e300, {{0, 0}}, true, "a heading beyond single precision", false},
        {1000, 43.9, 720, {{0, 0}}, true, "two full turns of heading"},
        {1000, kInf, 0, {{0, 0}}, true, "infinite angle of view"},
        {1000, kNaN, 0, {{0, 0}}, true, "no angle of view"},
        {1000, -30, 0, {{0, 0}}, true, "negative angle of view"},
        {1000, 720, 0, {{0, 0}}, true, "two turns of angle of view"},
        {1000, 43.9, 0, {{100, nanAngle}, {kNaN, 0}, {0, 0}}, true, "markers without angle or distance"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Ref<RadarTestOwner> owner = makeOwner(row.radius, row.heading, row.dots);
        owner->angleOfView = row.angleOfView;
        Ref<PAVOAugmentedRealityRadarView> radar = makeRadar(owner.get());
        paintOpaque(radar.get());
        CGImageRef image = pavo::test::renderView(radar.get(), 2);
        ASSERT_TRUE(image);
        EXPECT_TRUE(pixelNear(image, 4, px(50), kYellow)) << "outline";
        EXPECT_EQ(pixelNear(image, px(50), px(50), kGreen), row.centreDot) << "dot at the centre";
        if (row.northUp) EXPECT_TRUE(pixelNear(image, px(50) - 1, px(3), kYellow)) << "north tick at the top";
        radar->setShowDistanceIndicators(NO);
        EXPECT_GE(tickPixelsBelowTheCentre(pavo::test::renderView(radar.get(), 2)), 2) << "compass ticks";
    }

    // No owner at all: radius, angle and heading 0, no dots.
    Ref<PAVOAugmentedRealityRadarView> alone = makeRadar(nullptr);
    paintOpaque(alone.get());
    CGImageRef image = pavo::test::renderView(alone.get(), 2);
    EXPECT_TRUE(pixelNear(image, 4, px(50), kYellow));
    EXPECT_TRUE(pixelNear(image, px(50) - 1, px(3), kYellow)) << "north tick";
    EXPECT_TRUE(pixelNear(image, px(50) - 1, px(20), kYellow)) << "the wedge closed to one line upwards";
}

// The default look at three radii, with a heading and markers on all sides.
TEST(ARRadarView, MatchesItsPicturesAtThreeRadii) {
    pavo::uikit::ScopedDeviceProfile profile({});
    struct Row {
        double radius;
        const char *fixture;
    };
    for (const Row &row :
         std::vector<Row>{{100, "ar_radar_100m"}, {1000, "ar_radar_1km"}, {5000, "ar_radar_5km"}}) {
        SCOPED_TRACE(row.fixture);
        Ref<RadarTestOwner> owner =
            makeOwner(row.radius, 30, {{0, 0}, {8, 20}, {60, 110}, {400, 250}, {2500, 330}});
        Ref<PAVOAugmentedRealityRadarView> radar = makeRadar(owner.get());
        radar->setAngleOfViewBackgroundColor(UIColor::colorWithRed_green_blue_alpha(0.2, 0.6, 1, 0.35));
        CGImageRef image = pavo::test::renderView(radar.get(), 2);
        ASSERT_TRUE(image);
        EXPECT_TRUE(pixelNear(image, px(25), px(75), {0, 0, 0, 128})) << "the disc, black at half alpha";
        EXPECT_TRUE(pavo::test::matchesRenderFixture(image, row.fixture, {4, 0.01}));
    }
}

} // namespace ar_radar_test
