/*
 * Converts between degrees, metres and points on the flat Mercator square, and brings regions into
 * valid ranges. The two point conversions undo each other within the square's latitudes. Regions
 * built from metres go through the same clamping as any other, so their spans end up above zero
 * and can be divided by.
 */
#include "platform/mapkit/MKGeometry.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kMetersPerDegree = 111319.49079327357; // along the equator, and any meridian
constexpr double kMaxLatitude = 85.05112877980659;      // the edge of the square projection
constexpr double kSmallestSpan = 1e-7;

double finiteOr(double v, double fallback) {
    return std::isfinite(v) ? v : fallback;
}
} // namespace

MKCoordinateRegion MKCoordinateRegionMakeWithDistance(CLLocationCoordinate2D center, double latitudinalMeters,
                                                      double longitudinalMeters) {
    double cosLat = std::cos(center.latitude * M_PI / 180);
    // A degree of longitude shrinks with the cosine of the latitude: at 60 degrees, 1000 m is
    // about 0.018 degrees of longitude but 0.009 of latitude. At the poles the divisor vanishes,
    // so the full circle is taken.
    double lonDelta = cosLat > 1e-9 ? longitudinalMeters / (kMetersPerDegree * cosLat) : 360;
    return MKCoordinateRegionClamped({center, {latitudinalMeters / kMetersPerDegree, lonDelta}});
}

MKMapPoint MKMapPointForCoordinate(CLLocationCoordinate2D c) {
    // The projection runs to infinity at the poles, so latitude stops at the square's edge.
    double lat = std::clamp(finiteOr(c.latitude, 0), -kMaxLatitude, kMaxLatitude) * M_PI / 180;
    double x = (finiteOr(c.longitude, 0) + 180) / 360 * MKMapSizeWorldSide;
    double y = (1 - std::log(std::tan(lat) + 1 / std::cos(lat)) / M_PI) / 2 * MKMapSizeWorldSide;
    return MKMapPoint{x, y};
}

CLLocationCoordinate2D MKCoordinateForMapPoint(MKMapPoint p) {
    double lon = p.x / MKMapSizeWorldSide * 360 - 180;
    double n = M_PI * (1 - 2 * p.y / MKMapSizeWorldSide);
    double lat = std::atan(std::sinh(n)) * 180 / M_PI;
    return CLLocationCoordinate2D{lat, lon};
}

bool MKMapRectContainsPoint(MKMapRect r, MKMapPoint p) {
    return p.x >= r.origin.x && p.y >= r.origin.y && p.x < r.origin.x + r.size.width &&
           p.y < r.origin.y + r.size.height;
}

MKCoordinateRegion MKCoordinateRegionClamped(MKCoordinateRegion r) {
    MKCoordinateRegion out;
    out.center.latitude = std::clamp(finiteOr(r.center.latitude, 0), -90.0, 90.0);
    double lon = finiteOr(r.center.longitude, 0);
    if (lon < -180 || lon > 180) {
        // `fmod` keeps the sign of its argument, hence the extra turn for negatives: 190 gives 10,
        // then -170; -190 gives -10, 350, then 170.
        lon = std::fmod(lon + 180, 360);
        lon = (lon < 0 ? lon + 360 : lon) - 180;
    }
    out.center.longitude = lon;
    // `std::clamp` would let a NaN through, so it is replaced first.
    out.span.latitudeDelta = std::clamp(finiteOr(r.span.latitudeDelta, 180), kSmallestSpan, 180.0);
    out.span.longitudeDelta = std::clamp(finiteOr(r.span.longitudeDelta, 360), kSmallestSpan, 360.0);
    return out;
}
