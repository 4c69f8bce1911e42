// Location values: a coordinate pair, a fix (`CLLocation`), a compass reading
// (`CLHeading`) and a geocoded place (`CLPlacemark`). All are immutable once
// made; the location provider makes them.
#pragma once

#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSString.h"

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
    // Accuracies below 0 mean the value is unknown, as on the platform.
    Ref<CLLocation> initWithCoordinate_altitude_horizontalAccuracy_verticalAccuracy_course_speed_timestamp(
        CLLocationCoordinate2D coordinate, double altitude, double horizontalAccuracy,
        double verticalAccuracy, double course, double speed, NSDate *timestamp);

    CLLocationCoordinate2D coordinate() const { return coordinate_; }
    double altitude() const { return altitude_; }
    double horizontalAccuracy() const { return horizontalAccuracy_; }
    double verticalAccuracy() const { return verticalAccuracy_; }
    double course() const { return course_; }
    double speed() const { return speed_; }
    Ref<NSDate> timestamp() const { return timestamp_; }
    // The building floor, or -1 when unknown (the simulated device never knows it).
    NSInteger floorLevel() const { return -1; }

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
