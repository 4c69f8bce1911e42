/*
 * Implements the location, heading, placemark and region value objects, along with the coordinate
 * test and distance they rely on. Shorter initialisers forward to a fuller one, which stores the
 * fields, supplies defaults and returns the same object, so defaults live in one place per class.
 * Initialisers do not reject bad coordinates; CLLocationCoordinate2DIsValid does that where a
 * coordinate is used. A circular region combines that test with CLLocationDistanceBetween to
 * decide containment. The registerClass functions bind selectors to these methods for the
 * Objective-C runtime layer.
 */
#include "platform/mapkit/CLLocation.h"

#include "platform/objc/ClassBuilder.h"

#include <cmath>

PAVO_OBJC_REGISTER(CLLocation)
PAVO_OBJC_REGISTER(CLHeading)
PAVO_OBJC_REGISTER(CLPlacemark)
PAVO_OBJC_REGISTER(CLRegion)
PAVO_OBJC_REGISTER(CLCircularRegion)

bool CLLocationCoordinate2DIsValid(CLLocationCoordinate2D c) {
    // The limits are inclusive, so the poles and both 180 and -180 degrees of longitude pass. NaN
    // and infinities fail.
    return std::isfinite(c.latitude) && std::isfinite(c.longitude) && std::fabs(c.latitude) <= 90 &&
           std::fabs(c.longitude) <= 180;
}

// The initialiser that takes a coordinate struct is left out and is reachable from C++ only; the
// registered ones take plain numbers.
void CLLocation::registerClass(pavo::objc::ClassBuilder<CLLocation> &b) {
    b.method("initWithLatitude:longitude:", &CLLocation::initWithLatitude_longitude)
        .method("initWithLatitude:longitude:altitude:horizontalAccuracy:verticalAccuracy:timestamp:",
                &CLLocation::initWithLatitude_longitude_altitude_horizontalAccuracy_verticalAccuracy_timestamp)
        .method("latitude", &CLLocation::latitude)
        .method("longitude", &CLLocation::longitude)
        .method("floorLevel", &CLLocation::floorLevel)
        .readonlyProperty("altitude", &CLLocation::altitude)
        .readonlyProperty("horizontalAccuracy", &CLLocation::horizontalAccuracy)
        .readonlyProperty("verticalAccuracy", &CLLocation::verticalAccuracy)
        .readonlyProperty("course", &CLLocation::course)
        .readonlyProperty("speed", &CLLocation::speed)
        .readonlyProperty("timestamp", &CLLocation::timestamp)
        .exposed("", {"initWithLatitude:longitude:altitude:horizontalAccuracy:verticalAccuracy:timestamp:",
                      "latitude", "longitude", "floorLevel", "altitude", "horizontalAccuracy", "verticalAccuracy",
                      "course", "speed", "timestamp"});
}

// The vertical accuracy of -1 marks the altitude of 0 as unknown, and course and speed are unknown
// too. The horizontal accuracy of 0 marks the coordinate as known. The fix is stamped with the
// current time.
Ref<CLLocation> CLLocation::initWithLatitude_longitude(double latitude, double longitude) {
    return initWithCoordinate_altitude_horizontalAccuracy_verticalAccuracy_course_speed_timestamp(
        CLLocationCoordinate2DMake(latitude, longitude), 0, 0, -1, -1, -1, NSDate::date());
}

Ref<CLLocation> CLLocation::initWithLatitude_longitude_altitude_horizontalAccuracy_verticalAccuracy_timestamp(
    double latitude, double longitude, double altitude, double horizontalAccuracy, double verticalAccuracy,
    NSDate *timestamp) {
    return initWithCoordinate_altitude_horizontalAccuracy_verticalAccuracy_course_speed_timestamp(
        CLLocationCoordinate2DMake(latitude, longitude), altitude, horizontalAccuracy, verticalAccuracy, -1, -1,
        timestamp);
}

// The other two initialisers end here. The coordinate is stored as given, even when out of range,
// so users of the fix must test it themselves, as checkRegions does.
Ref<CLLocation>
CLLocation::initWithCoordinate_altitude_horizontalAccuracy_verticalAccuracy_course_speed_timestamp(
    CLLocationCoordinate2D coordinate, double altitude, double horizontalAccuracy, double verticalAccuracy,
    double course, double speed, NSDate *timestamp) {
    coordinate_ = coordinate;
    altitude_ = altitude;
    horizontalAccuracy_ = horizontalAccuracy;
    verticalAccuracy_ = verticalAccuracy;
    course_ = course;
    speed_ = speed;
    // A null timestamp means now, so an initialised fix has a time.
    timestamp_ = timestamp ? Ref<NSDate>(timestamp) : NSDate::date();
    return Ref<CLLocation>(this);
}

void CLHeading::registerClass(pavo::objc::ClassBuilder<CLHeading> &b) {
    b.readonlyProperty("magneticHeading", &CLHeading::magneticHeading)
        .readonlyProperty("trueHeading", &CLHeading::trueHeading)
        .readonlyProperty("headingAccuracy", &CLHeading::headingAccuracy)
        .readonlyProperty("timestamp", &CLHeading::timestamp);
}

Ref<CLHeading> CLHeading::initWithMagneticHeading_trueHeading_accuracy(double magnetic, double trueHeading,
                                                                       double accuracy) {
    return initWithMagneticHeading_trueHeading_accuracy_timestamp(magnetic, trueHeading, accuracy, nullptr);
}

// The raw field components are not set here; they stay 0 until setRawComponents is called.
Ref<CLHeading> CLHeading::initWithMagneticHeading_trueHeading_accuracy_timestamp(double magnetic,
                                                                                 double trueHeading,
                                                                                 double accuracy,
                                                                                 NSDate *timestamp) {
    magneticHeading_ = magnetic;
    trueHeading_ = trueHeading;
    headingAccuracy_ = accuracy;
    timestamp_ = timestamp ? Ref<NSDate>(timestamp) : NSDate::date();
    return Ref<CLHeading>(this);
}

// Not part of initialisation, so call it before handing the heading to anyone who expects it not
// to change.
void CLHeading::setRawComponents(double x, double y, double z) {
    x_ = x;
    y_ = y;
    z_ = z;
}

void CLPlacemark::registerClass(pavo::objc::ClassBuilder<CLPlacemark> &b) {
    b.readonlyProperty("location", &CLPlacemark::location).readonlyProperty("name", &CLPlacemark::name);
}

// Both arguments are stored as given; unlike the timestamps above, neither gets a default.
Ref<CLPlacemark> CLPlacemark::initWithLocation_name(CLLocation *location, NSString *name) {
    location_ = location;
    name_ = name;
    return Ref<CLPlacemark>(this);
}

// containsCoordinate is not registered, so the test stays on the C++ side, where the location
// manager calls it.
void CLRegion::registerClass(pavo::objc::ClassBuilder<CLRegion> &b) {
    b.readonlyProperty("identifier", &CLRegion::identifier)
        .property("notifyOnEntry", &CLRegion::notifyOnEntry, &CLRegion::setNotifyOnEntry)
        .property("notifyOnExit", &CLRegion::notifyOnExit, &CLRegion::setNotifyOnExit)
        .exposed("", {"identifier", "notifyOnEntry", "notifyOnExit"});
}

void CLCircularRegion::registerClass(pavo::objc::ClassBuilder<CLCircularRegion> &b) {
    b.method("initWithLatitude:longitude:radius:identifier:",
             &CLCircularRegion::initWithLatitude_longitude_radius_identifier)
        .readonlyProperty("latitude", &CLCircularRegion::latitude)
        .readonlyProperty("longitude", &CLCircularRegion::longitude)
        .readonlyProperty("radius", &CLCircularRegion::radius)
        .exposed("", {"initWithLatitude:longitude:radius:identifier:", "latitude", "longitude", "radius"});
}

// Centre and radius are not checked here. startMonitoringForRegion refuses a radius that is not
// above 0 and a centre that is not valid.
Ref<CLCircularRegion> CLCircularRegion::initWithCenter_radius_identifier(CLLocationCoordinate2D center,
                                                                         double radius, NSString *identifier) {
    center_ = center;
    radius_ = radius;
    // A missing identifier still becomes a string object, because startMonitoringForRegion calls
    // isEqual on identifiers without a null check.
    identifier_ = identifier ? Ref<NSString>(identifier) : NSString::fromUTF8("");
    return Ref<CLCircularRegion>(this);
}

Ref<CLCircularRegion> CLCircularRegion::initWithLatitude_longitude_radius_identifier(double latitude,
                                                                                     double longitude,
                                                                                     double radius,
                                                                                     NSString *identifier) {
    return initWithCenter_radius_identifier(CLLocationCoordinate2DMake(latitude, longitude), radius, identifier);
}

// The edge counts as inside. An invalid coordinate is outside every region, whatever the radius.
BOOL CLCircularRegion::containsCoordinate(CLLocationCoordinate2D coordinate) const {
    return CLLocationCoordinate2DIsValid(coordinate) && CLLocationDistanceBetween(center_, coordinate) <= radius_;
}

// The haversine formula. One degree of latitude comes to about 111,195 metres.
double CLLocationDistanceBetween(CLLocationCoordinate2D a, CLLocationCoordinate2D b) {
    constexpr double toRadians = 3.14159265358979323846 / 180;
    double dLat = (b.latitude - a.latitude) * toRadians, dLon = (b.longitude - a.longitude) * toRadians;
    // h is the squared sine of half the central angle. The squared sines repeat every 360 degrees
    // of difference, so the 180 degree meridian needs no special case: from 179 to -179 the
    // difference is -358, which gives the same h as 2.
    double h = std::sin(dLat / 2) * std::sin(dLat / 2) + std::cos(a.latitude * toRadians) *
                                                             std::cos(b.latitude * toRadians) *
                                                             std::sin(dLon / 2) * std::sin(dLon / 2);
    // atan2 recovers the half angle and stays accurate for points close together, where h is near
    // 0. Doubling it and multiplying by the radius in metres gives the arc length.
    return 6371008.8 * 2 * std::atan2(std::sqrt(h), std::sqrt(1 - h));
}
