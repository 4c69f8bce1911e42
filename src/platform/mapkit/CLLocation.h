// Location values: a coordinate pair, a fix (`CLLocation`), a compass reading
// (`CLHeading`) and a geocoded place (`CLPlacemark`). All are immutable once
// made; the location provider makes them.
#pragma once

#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSString.h"

#include <cstdint>

struct CLLocationCoordinate2D {
    double latitude = 0;  // degrees, -90 .. 90
    double longitude = 0; // degrees, -180 .. 180
};

inline CLLocationCoordinate2D CLLocationCoordinate2DMake(double latitude, double longitude) {
    return CLLocationCoordinate2D{latitude, longitude};
}
// Finite, latitude within ±90 and longitude within ±180.
bool CLLocationCoordinate2DIsValid(CLLocationCoordinate2D coordinate);

class CLLocation : public NSObject {
    PAVO_OBJC_CLASS(CLLocation, NSObject)
  public:
    CLLocation() = default;
    static void registerClass(pavo::objc::ClassBuilder<CLLocation> &b);

    Ref<CLLocation> initWithLatitude_longitude(double latitude, double longitude);
    // No course and no speed (both -1).
    Ref<CLLocation> initWithLatitude_longitude_altitude_horizontalAccuracy_verticalAccuracy_timestamp(
        double latitude, double longitude, double altitude, double horizontalAccuracy, double verticalAccuracy,
        NSDate *timestamp);
    // Accuracies below 0 mean the value is unknown, as on the platform.
    Ref<CLLocation> initWithCoordinate_altitude_horizontalAccuracy_verticalAccuracy_course_speed_timestamp(
        CLLocationCoordinate2D coordinate, double altitude, double horizontalAccuracy,
        double verticalAccuracy, double course, double speed, NSDate *timestamp);

    CLLocationCoordinate2D coordinate() const { return coordinate_; }
    double latitude() const { return coordinate_.latitude; }
    double longitude() const { return coordinate_.longitude; }
    double altitude() const { return altitude_; }
    double horizontalAccuracy() const { return horizontalAccuracy_; }
    double verticalAccuracy() const { return verticalAccuracy_; }
    double course() const { return course_; }
    double speed() const { return speed_; }
    Ref<NSDate> timestamp() const { return timestamp_; }
    // The building floor's level; 0 when the location has no floor (the
    // simulated device never knows one).
    int64_t floorLevel() const { return 0; }

  private:
    CLLocationCoordinate2D coordinate_;
    double altitude_ = 0, horizontalAccuracy_ = 0, verticalAccuracy_ = -1, course_ = -1, speed_ = -1;
    Ref<NSDate> timestamp_;
};

class CLHeading : public NSObject {
    PAVO_OBJC_CLASS(CLHeading, NSObject)
  public:
    CLHeading() = default;
    static void registerClass(pavo::objc::ClassBuilder<CLHeading> &b);

    // Degrees from magnetic and true north; raw field components in microtesla.
    Ref<CLHeading> initWithMagneticHeading_trueHeading_accuracy(double magnetic, double trueHeading,
                                                                double accuracy);
    // The same, taken at `timestamp` (nil: now).
    Ref<CLHeading> initWithMagneticHeading_trueHeading_accuracy_timestamp(double magnetic, double trueHeading,
                                                                          double accuracy, NSDate *timestamp);
    double magneticHeading() const { return magneticHeading_; }
    double trueHeading() const { return trueHeading_; }
    double headingAccuracy() const { return headingAccuracy_; }
    double x() const { return x_; }
    double y() const { return y_; }
    double z() const { return z_; }
    void setRawComponents(double x, double y, double z);
    Ref<NSDate> timestamp() const { return timestamp_; }

  private:
    double magneticHeading_ = 0, trueHeading_ = 0, headingAccuracy_ = -1, x_ = 0, y_ = 0, z_ = 0;
    Ref<NSDate> timestamp_;
};

class CLPlacemark : public NSObject {
    PAVO_OBJC_CLASS(CLPlacemark, NSObject)
  public:
    CLPlacemark() = default;
    static void registerClass(pavo::objc::ClassBuilder<CLPlacemark> &b);

    Ref<CLPlacemark> initWithLocation_name(CLLocation *location, NSString *name);
    Ref<CLLocation> location() const { return location_; }
    Ref<NSString> name() const { return name_; }

  private:
    Ref<CLLocation> location_;
    Ref<NSString> name_;
};

// A region the location manager watches. Only circles exist here.
class CLRegion : public NSObject {
    PAVO_OBJC_CLASS(CLRegion, NSObject)
  public:
    CLRegion() = default;
    static void registerClass(pavo::objc::ClassBuilder<CLRegion> &b);
    Ref<NSString> identifier() const { return identifier_; }
    BOOL notifyOnEntry() const { return notifyOnEntry_; }
    void setNotifyOnEntry(BOOL notify) { notifyOnEntry_ = notify; }
    BOOL notifyOnExit() const { return notifyOnExit_; }
    void setNotifyOnExit(BOOL notify) { notifyOnExit_ = notify; }
    virtual BOOL containsCoordinate(CLLocationCoordinate2D) const { return NO; }

  protected:
    Ref<NSString> identifier_;
    BOOL notifyOnEntry_ = YES, notifyOnExit_ = YES;
};

class CLCircularRegion : public CLRegion {
    PAVO_OBJC_CLASS(CLCircularRegion, CLRegion)
  public:
    CLCircularRegion() = default;
    static void registerClass(pavo::objc::ClassBuilder<CLCircularRegion> &b);
    Ref<CLCircularRegion> initWithCenter_radius_identifier(CLLocationCoordinate2D center, double radius,
                                                           NSString *identifier);
    // The same from two degrees, for scripts, which have no coordinate values.
    Ref<CLCircularRegion> initWithLatitude_longitude_radius_identifier(double latitude, double longitude,
                                                                       double radius, NSString *identifier);
    CLLocationCoordinate2D center() const { return center_; }
    double latitude() const { return center_.latitude; }
    double longitude() const { return center_.longitude; }
    double radius() const { return radius_; }
    // Within `radius` metres of the centre, on a sphere of the earth's mean radius.
    BOOL containsCoordinate(CLLocationCoordinate2D coordinate) const override;

  private:
    CLLocationCoordinate2D center_;
    double radius_ = 0;
};

// Metres between two coordinates on a sphere of the earth's mean radius.
double CLLocationDistanceBetween(CLLocationCoordinate2D a, CLLocationCoordinate2D b);
