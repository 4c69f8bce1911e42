#include "platform/mapkit/CLLocation.h"

#include "platform/objc/ClassBuilder.h"

#include <cmath>

PAVO_OBJC_REGISTER(CLLocation)
PAVO_OBJC_REGISTER(CLHeading)
PAVO_OBJC_REGISTER(CLPlacemark)

bool CLLocationCoordinate2DIsValid(CLLocationCoordinate2D c) {
    return std::isfinite(c.latitude) && std::isfinite(c.longitude) && std::fabs(c.latitude) <= 90 &&
           std::fabs(c.longitude) <= 180;
}

void CLLocation::registerClass(pavo::objc::ClassBuilder<CLLocation> &b) {
    b.method("initWithLatitude:longitude:", &CLLocation::initWithLatitude_longitude)
        .readonlyProperty("altitude", &CLLocation::altitude)
        .readonlyProperty("horizontalAccuracy", &CLLocation::horizontalAccuracy)
        .readonlyProperty("verticalAccuracy", &CLLocation::verticalAccuracy)
        .readonlyProperty("course", &CLLocation::course)
        .readonlyProperty("speed", &CLLocation::speed)
        .readonlyProperty("timestamp", &CLLocation::timestamp);
}

Ref<CLLocation> CLLocation::initWithLatitude_longitude(double latitude, double longitude) {
    return initWithCoordinate_altitude_horizontalAccuracy_verticalAccuracy_course_speed_timestamp(
        CLLocationCoordinate2DMake(latitude, longitude), 0, 0, -1, -1, -1, NSDate::date());
}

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
    magneticHeading_ = magnetic;
    trueHeading_ = trueHeading;
    headingAccuracy_ = accuracy;
    timestamp_ = NSDate::date();
    return Ref<CLHeading>(this);
}

void CLHeading::setRawComponents(double x, double y, double z) {
    x_ = x;
    y_ = y;
    z_ = z;
}

void CLPlacemark::registerClass(pavo::objc::ClassBuilder<CLPlacemark> &b) {
    b.readonlyProperty("location", &CLPlacemark::location).readonlyProperty("name", &CLPlacemark::name);
}

Ref<CLPlacemark> CLPlacemark::initWithLocation_name(CLLocation *location, NSString *name) {
    location_ = location;
    name_ = name;
    return Ref<CLPlacemark>(this);
}
