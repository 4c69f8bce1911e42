// The augmented-reality geometry against worked numbers: the heading held
// against gravity, bearings and angles, which markers are in view, where a
// marker's view goes and how its 3D transform projects on the screen.
#include "device/location/ARGeometry.h"
#include "platform/quartz/CATransform3D.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ar_geometry_test {

using namespace pavo::ar;

// A correction can pass a full turn: on its side, 10 drops by 270 to -260, the same direction as
// 100. Callers get the raw value, so whatever consumes it has to accept headings outside 0...360.
TEST(ARGeometry, HeadingIsCorrectedForHowTheDeviceIsHeld) {
    struct Case {
        Gravity g;
        double trueHeading, want;
        const char *why;
    } cases[] = {
        {{0, 0, 0}, 200, 110, "no sample yet: atan2 gives 0, so the heading is trueHeading - 90"},
        {{0, -1, 0}, 200, 200, "upright in portrait: the true heading"},
        {{-1, 0, 0}, 10, -260, "on its side: not wrapped into 0...360"},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(correctedHeading(c.trueHeading, c.g), c.want, 1e-9) << c.why;
}

TEST(ARGeometry, BearingsAndAnglesFromTheHeading) {
    // The arguments are latitude then longitude for the start and then the target, so a 1 in the
    // fourth place lies east. Bearings are signed: due west is -90, not 270.
    EXPECT_NEAR(bearing(0, 0, 0, 1), 90, 1e-9) << "due east";
    EXPECT_NEAR(bearing(0, 0, 1, 0), 0, 1e-9) << "due north";
    EXPECT_NEAR(bearing(0, 0, -1, 0), 180, 1e-9) << "due south";
    EXPECT_NEAR(bearing(0, 0, 0, -1), -90, 1e-9) << "due west";
    // The angle is bearing minus heading, brought into one turn: 90 - 350 = -260 becomes 100, and
    // 0 - 1500 = -1500 becomes 300 after five turns are added.
    struct Case {
        double bearing, heading;
        float want;
    } cases[] = {{90, 350, 100}, {90, 80, 10},    {90, 100, 350},
                 {-90, 0, 270},  {0, -1000, 280}, {0, 1500, 300}};
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(angleFromHeading(c.bearing, c.heading), c.want) << c.heading;
    // Beyond three turns the remainder would go negative; it stays in [0, 360).
    float far = angleFromHeading(0, 5000);
    EXPECT_GE(far, 0);
    EXPECT_LT(far, 360);
}

TEST(ARGeometry, TiltsFromGravityAndTheInterfaceOrientation) {
    // The second argument is UIKit's interface orientation: 1 portrait, 2 upside down, 3 and 4 the
    // two landscapes. Gravity stays the same here, so the quarter and half turns come from the
    // orientation alone.
    EXPECT_NEAR(sideTilt({0, -1, 0}, 1), 0, 1e-12) << "upright portrait";
    EXPECT_NEAR(sideTilt({0, -1, 0}, 2), kPi, 1e-12);
    EXPECT_NEAR(sideTilt({0, -1, 0}, 3), kHalfPi, 1e-12);
    EXPECT_NEAR(sideTilt({0, -1, 0}, 4), -kHalfPi, 1e-12);
    EXPECT_NEAR(forwardTilt({0, -1, 0}), 0, 1e-6) << "upright: no pitch";
    EXPECT_NEAR(forwardTilt({0, 0, -1}), kHalfPi, 1e-6) << "flat, screen up";
    EXPECT_EQ(forwardTilt({0, 0, 0}), 0) << "no sample yet: no NaN";
    // A gravity vector longer than one unit must still give a number, since an inverse sine or
    // cosine of 2 would be NaN.
    EXPECT_FALSE(std::isnan(forwardTilt({0, 0, 2})));
}

TEST(ARGeometry, WhichMarkersAreInView) {
    // Angles run 0 to 360, so 339 is 21 degrees to the left and mirrors the first row. The
    // distance limit is inclusive, and an unknown (NaN) distance hides the marker.
    struct Case {
        double distance;
        float angle;
        bool shown;
    } cases[] = {{10, 21, true},  {10, 22, false},      {10, 338, false}, {10, 339, true},
                 {1000, 0, true}, {1000.001, 0, false}, {NAN, 0, false},  {0, 0, true}};
    for (const Case &c : cases)
        EXPECT_EQ(markerInView(c.distance, c.angle, 1000, kAngleOfViewWide), c.shown)
            << c.distance << " m at " << c.angle;
}

// The expected heights fit 50 - 30 * log10(distance): 10 gives 20 and 100 gives -10. They stay at
// -40 from 1000 on, and distance 0 gives a finite 50.
TEST(ARGeometry, OffsetsFromAngleDistanceAndTilt) {
    struct Case {
        double distance;
        double y;
    } cases[] = {{10, 20}, {100, -10}, {1000, -40}, {5000, -40}, {0, 50}};
    for (const Case &c : cases)
        EXPECT_NEAR(markerOffset(c.distance, 0, kAngleOfViewWide, 320, 0).y, c.y, 1e-9);
    EXPECT_NEAR(markerOffset(10, 0, kAngleOfViewWide, 320, 0).x, 0, 1e-9) << "straight ahead is centred";
    // Half the viewing angle maps to half the 320-point width, hence 160. The looser tolerance
    // allows for the angle being a float.
    const float half = float(kAngleOfViewWide / 2);
    EXPECT_NEAR(markerOffset(10, half, kAngleOfViewWide, 320, 0).x, 160, 1e-3)
        << "half the angle: at the edge";
    EXPECT_NEAR(markerOffset(10, 360 - half, kAngleOfViewWide, 320, 0).x, -160, 1e-3);
    // Tilting forward by a degree lifts the marker two points.
    EXPECT_NEAR(markerOffset(10, 0, kAngleOfViewWide, 320, kPi / 180).y, 18, 1e-9);
}

TEST(ARGeometry, TheProjectedCentreIsTheRolledOffset) {
    for (double roll : {0.0, 0.3, -1.2, kPi}) {
        for (float angle : {0.0f, 15.0f, 350.0f}) {
            MarkerOffset o = markerOffset(120, angle, kAngleOfViewWide, 320, 0.1);
            CATransform3D t = markerTransform(o, angle, roll);
            CGAffineTransform flat = CATransform3DGetProjectedAffineTransform(t);
            // The expected centre is the flat offset turned by minus the roll. The marker's own
            // turn by its angle and the perspective must not shift that point, or the marker would
            // drift off its bearing.
            const double c = std::cos(-roll), s = std::sin(-roll);
            EXPECT_NEAR(flat.tx, o.x * c - o.y * s, 1e-6) << roll << " " << angle;
            EXPECT_NEAR(flat.ty, o.x * s + o.y * c, 1e-6) << roll << " " << angle;
        }
    }
    // Farther markers shrink on the screen.
    auto scale = [](double distance) {
        MarkerOffset o = markerOffset(distance, 0, kAngleOfViewWide, 320, 0);
        CGAffineTransform flat = CATransform3DGetProjectedAffineTransform(markerTransform(o, 0, 0));
        // With angle and roll both zero no rotation enters the matrix, so its first element is the
        // perspective scale alone.
        return flat.a;
    };
    EXPECT_NEAR(scale(10), 1 / 1.02, 1e-9);
    EXPECT_LT(scale(500), scale(10));
}

TEST(ARGeometry, AffineTransformsProjectAsThemselves) {
    // The translation applies before the rotation, so tx is 5 * cos 0.4 + 7 * sin 0.4, about 7.33.
    // With no perspective terms the divisor is 1 and both conversions must agree.
    CATransform3D t = CATransform3DMakeRotation(0.4, 0, 0, 1);
    t = CATransform3DTranslate(t, 5, -7, 0);
    CGAffineTransform a = CATransform3DGetAffineTransform(t), p = CATransform3DGetProjectedAffineTransform(t);
    EXPECT_DOUBLE_EQ(a.a, p.a);
    EXPECT_DOUBLE_EQ(a.c, p.c);
    EXPECT_DOUBLE_EQ(a.tx, p.tx);
    EXPECT_DOUBLE_EQ(a.ty, p.ty);
    // Behind the viewer a layer collapses rather than drawing mirrored.
    CATransform3D behind = CATransform3DIdentity;
    // A plain division by -1 would give a scale of -1 on both axes; the projection has to return
    // zeros instead.
    behind.m44 = -1;
    CGAffineTransform gone = CATransform3DGetProjectedAffineTransform(behind);
    EXPECT_EQ(gone.a, 0);
    EXPECT_EQ(gone.d, 0);
}

} // namespace ar_geometry_test
