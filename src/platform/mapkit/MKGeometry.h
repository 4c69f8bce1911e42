// Map geometry: regions in degrees (a centre and a span), and map points,
// the platform's flat projection of the world: a Web Mercator square of
// 2^28 points a side, x east from longitude -180, y south from the top
// (about latitude 85.05), where map rectangles are measured.
#pragma once

#include "platform/mapkit/CLLocation.h"

struct MKCoordinateSpan {
    double latitudeDelta = 0;  // degrees
    double longitudeDelta = 0; // degrees
};

struct MKCoordinateRegion {
    CLLocationCoordinate2D center;
    MKCoordinateSpan span;
};

struct MKMapPoint {
    double x = 0, y = 0;
};

struct MKMapSize {
    double width = 0, height = 0;
};

struct MKMapRect {
    MKMapPoint origin;
    MKMapSize size;
};

inline MKCoordinateSpan MKCoordinateSpanMake(double latitudeDelta, double longitudeDelta) {
    return MKCoordinateSpan{latitudeDelta, longitudeDelta};
}
inline MKCoordinateRegion MKCoordinateRegionMake(CLLocationCoordinate2D center, MKCoordinateSpan span) {
    return MKCoordinateRegion{center, span};
}
// A region of that many metres north to south and east to west around the centre.
MKCoordinateRegion MKCoordinateRegionMakeWithDistance(CLLocationCoordinate2D center, double latitudinalMeters,
                                                      double longitudinalMeters);
inline MKMapRect MKMapRectMake(double x, double y, double width, double height) {
    return MKMapRect{{x, y}, {width, height}};
}

// The side of the world in map points.
constexpr double MKMapSizeWorldSide = 268435456.0;

MKMapPoint MKMapPointForCoordinate(CLLocationCoordinate2D coordinate);
CLLocationCoordinate2D MKCoordinateForMapPoint(MKMapPoint point);
// Inclusive of the origin edges, exclusive of the far ones.
bool MKMapRectContainsPoint(MKMapRect rect, MKMapPoint point);
// The region made valid: a finite centre with latitude within ±90 and
// longitude wrapped into -180 .. 180, spans within (0, 180] and (0, 360].
MKCoordinateRegion MKCoordinateRegionClamped(MKCoordinateRegion region);
