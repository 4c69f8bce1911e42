// The geometry of the location-based augmented-reality view as plain
// functions: the heading corrected for how the device is held, bearings and
// a marker's angle from the heading, the tilts from gravity, which markers
// are in view, and where a marker's view goes on the screen. The view and
// the markers call these, and tests check them against worked numbers.
#pragma once

#include "platform/quartz/CATransform3D.h"

namespace pavo::ar {

inline constexpr double kHalfPi = 1.5707963267948966;
inline constexpr double kPi = 3.141592653589793;
// The default angle of view, each the single-precision value widened.
inline constexpr double kAngleOfViewWide = 43.90299987792969;
inline constexpr double kAngleOfViewTall = 56.42300033569336;

struct Gravity {
    double x = 0, y = 0, z = 0;
};

// trueHeading less the device's roll from upright, in degrees, unwrapped.
double correctedHeading(double trueHeading, Gravity g);
// The initial great-circle bearing from one point to another, degrees clockwise
// from north in [-180, 180].
double bearing(double fromLatitude, double fromLongitude, double toLatitude, double toLongitude);
// The marker's direction from the heading, in [0, 360) as a float.
float angleFromHeading(double bearing, double heading);

// The roll of the device from upright, with the interface orientation
// (2 upside down, 3 and 4 the two landscapes) added.
double sideTilt(Gravity g, long interfaceOrientation);
// The pitch from upright, in single precision as the view computes it; 0
// for a zero vector.
double forwardTilt(Gravity g);

// Out of view: beyond the radius (or not a number), or outside the
// horizontal angle of view `angleWidth` around straight ahead.
bool markerInView(double distance, float angle, double radius, double angleWidth);

// Where a marker's view centre goes, relative to the markers view's centre,
// before the roll: x from the angle across `spreadWidth` points, y from the
// distance and the forward tilt. A distance of 0 (no fix yet) counts as 1 m.
struct MarkerOffset {
    double x = 0, y = 0, depth = 0;
};
MarkerOffset markerOffset(double distance, float angle, double angleWidth, double spreadWidth,
                          double forwardTilt);
// The marker's layer transform: turned by the angle, moved to the offset
// (grown against the perspective's shrinking), rolled against the side tilt,
// with the perspective m34 = -0.002.
CATransform3D markerTransform(const MarkerOffset &offset, float angle, double sideTilt);

} // namespace pavo::ar
