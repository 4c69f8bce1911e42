// The motion samples: what the accelerometer, gyroscope, magnetometer,
// sensor fusion (device motion), barometer, pedometer and activity
// classifier report. Each is immutable once made; the managers in this
// folder make them from the device hub's samples.
//
// Units are the platform's: accelerations in g, rotation rates in radians
// per second, magnetic fields in microtesla, angles in radians, timestamps in
// seconds of the process clock (the device's uptime), altitude in metres,
// pressure in kilopascals.
#pragma once

#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"

// Starts at zero on each axis, so an axis that is never filled in reads as no acceleration.
struct CMAcceleration {
    double x = 0, y = 0, z = 0;
};
// The same layout as CMAcceleration but a separate type, so the compiler refuses a rate where an
// acceleration is expected.
struct CMRotationRate {
    double x = 0, y = 0, z = 0;
};
struct CMMagneticField {
    double x = 0, y = 0, z = 0;
};
// The default is the identity, no rotation, which needs w = 1; all zeros would not be a rotation.
// w comes last, so a braced list is read as x, y, z, w.
struct CMQuaternion {
    double x = 0, y = 0, z = 0, w = 1;
};
// The first digit is the row and the second the column. The default is the identity, matching that
// of CMQuaternion.
struct CMRotationMatrix {
    double m11 = 1, m12 = 0, m13 = 0;
    double m21 = 0, m22 = 1, m23 = 0;
    double m31 = 0, m32 = 0, m33 = 1;
};

// Ordered from worst to best, so values can be compared. Low is 0 and still calibrated: test for
// Uncalibrated with -1, not with zero or falsehood.
enum CMMagneticFieldCalibrationAccuracy : int {
    CMMagneticFieldCalibrationAccuracyUncalibrated = -1,
    CMMagneticFieldCalibrationAccuracyLow = 0,
    CMMagneticFieldCalibrationAccuracyMedium = 1,
    CMMagneticFieldCalibrationAccuracyHigh = 2,
};

// Uncalibrated until set, so a default field of zeros does not pass for a measurement.
struct CMCalibratedMagneticField {
    CMMagneticField field;
    CMMagneticFieldCalibrationAccuracy accuracy = CMMagneticFieldCalibrationAccuracyUncalibrated;
};

// Ordered, so a caller can ask for at least Medium with >=.
enum CMMotionActivityConfidence : NSInteger {
    CMMotionActivityConfidenceLow = 0,
    CMMotionActivityConfidenceMedium = 1,
    CMMotionActivityConfidenceHigh = 2,
};

// A sample with the time it was taken.
class CMLogItem : public NSObject {
    PAVO_OBJC_CLASS(CMLogItem, NSObject)
  public:
    CMLogItem() = default;
    static void registerClass(pavo::objc::ClassBuilder<CMLogItem> &b);
    double timestamp() const { return timestamp_; }

  protected:
    // Protected so that the make() of each subclass can set it on the object it has just
    // allocated; from outside it can only be read.
    double timestamp_ = 0;
};

// Holds a single acceleration, not split into gravity and the user's own part as in
// CMDeviceMotion.
class CMAccelerometerData : public CMLogItem {
    PAVO_OBJC_CLASS(CMAccelerometerData, CMLogItem)
  public:
    CMAccelerometerData() = default;
    static void registerClass(pavo::objc::ClassBuilder<CMAccelerometerData> &) {}
    // The way to get a filled sample: a default-constructed one has zeros and time 0, and no
    // setter to change them.
    static Ref<CMAccelerometerData> make(CMAcceleration acceleration, double timestamp);
    CMAcceleration acceleration() const { return acceleration_; }

  private:
    CMAcceleration acceleration_;
};

class CMGyroData : public CMLogItem {
    PAVO_OBJC_CLASS(CMGyroData, CMLogItem)
  public:
    CMGyroData() = default;
    static void registerClass(pavo::objc::ClassBuilder<CMGyroData> &) {}
    static Ref<CMGyroData> make(CMRotationRate rate, double timestamp);
    // Returns a copy, so changing the result leaves the sample as it was.
    CMRotationRate rotationRate() const { return rotationRate_; }

  private:
    CMRotationRate rotationRate_;
};

// Carries no calibration accuracy; the field in CMDeviceMotion does.
class CMMagnetometerData : public CMLogItem {
    PAVO_OBJC_CLASS(CMMagnetometerData, CMLogItem)
  public:
    CMMagnetometerData() = default;
    static void registerClass(pavo::objc::ClassBuilder<CMMagnetometerData> &) {}
    static Ref<CMMagnetometerData> make(CMMagneticField field, double timestamp);
    CMMagneticField magneticField() const { return magneticField_; }

  private:
    CMMagneticField magneticField_;
};

// The device's orientation as roll (about y), pitch (about x) and yaw
// (about z), applied yaw first, then pitch, then roll; the quaternion and
// the matrix are the same rotation.
class CMAttitude : public NSObject {
    PAVO_OBJC_CLASS(CMAttitude, NSObject)
  public:
    CMAttitude() = default;
    static void registerClass(pavo::objc::ClassBuilder<CMAttitude> &b);
    static Ref<CMAttitude> make(double roll, double pitch, double yaw);
    double roll() const { return roll_; }
    double pitch() const { return pitch_; }
    double yaw() const { return yaw_; }
    // Worked out from the angles on each call, not cached. rotationMatrix() calls it too, so a
    // loop that needs either form many times should keep the result.
    CMQuaternion quaternion() const;
    CMRotationMatrix rotationMatrix() const;

  private:
    // The angles are the only stored form, so the quaternion and the matrix cannot drift away from
    // them. Zeros mean no rotation.
    double roll_ = 0, pitch_ = 0, yaw_ = 0;
};

class CMDeviceMotion : public CMLogItem {
    PAVO_OBJC_CLASS(CMDeviceMotion, CMLogItem)
  public:
    CMDeviceMotion() = default;
    static void registerClass(pavo::objc::ClassBuilder<CMDeviceMotion> &) {}
    // What make() takes, with named fields so that a caller can fill in only what it has. The rest
    // keep their defaults: zeros, and a magnetic field marked uncalibrated.
    struct Values {
        double roll = 0, pitch = 0, yaw = 0;
        CMRotationRate rotationRate;
        CMAcceleration gravity, userAcceleration;
        CMCalibratedMagneticField magneticField;
    };
    static Ref<CMDeviceMotion> make(const Values &values, double timestamp);
    Ref<CMAttitude> attitude() const { return attitude_; }
    CMRotationRate rotationRate() const { return values_.rotationRate; }
    CMAcceleration gravity() const { return values_.gravity; }
    CMAcceleration userAcceleration() const { return values_.userAcceleration; }
    CMCalibratedMagneticField magneticField() const { return values_.magneticField; }

  private:
    Values values_;
    // Made from the angles in values_. Code that changes how one is set must set the other as
    // well, or attitude() will disagree with the values the sample was made from.
    Ref<CMAttitude> attitude_;
};

class CMAltitudeData : public CMLogItem {
    PAVO_OBJC_CLASS(CMAltitudeData, CMLogItem)
  public:
    CMAltitudeData() = default;
    static void registerClass(pavo::objc::ClassBuilder<CMAltitudeData> &) {}
    static Ref<CMAltitudeData> make(double relativeAltitude, double pressure, double timestamp);
    // Metres since altitude updates started; kilopascals.
    Ref<NSNumber> relativeAltitude() const { return relativeAltitude_; }
    // Standard sea-level pressure is 101.325 in this unit; a reading in hectopascals, 1013.25,
    // must be divided by ten before it is passed to make().
    Ref<NSNumber> pressure() const { return pressure_; }

  private:
    Ref<NSNumber> relativeAltitude_, pressure_;
};

// Covers a span from startDate to endDate instead of one instant, so it derives from NSObject and
// has no timestamp.
class CMPedometerData : public NSObject {
    PAVO_OBJC_CLASS(CMPedometerData, NSObject)
  public:
    CMPedometerData() = default;
    static void registerClass(pavo::objc::ClassBuilder<CMPedometerData> &) {}
    // Plain numbers cannot say "not measured", which is why make() takes hasDistance and hasFloors
    // beside them. When a flag is false, the matching counts here are ignored.
    struct Counts {
        long long steps = 0;
        double distance = 0;
        long long floorsAscended = 0, floorsDescended = 0;
    };
    // Distance and floors are nil when the device cannot measure them.
    static Ref<CMPedometerData> make(NSDate *startDate, NSDate *endDate, const Counts &counts,
                                     bool hasDistance, bool hasFloors);
    Ref<NSDate> startDate() const { return startDate_; }
    Ref<NSDate> endDate() const { return endDate_; }
    // Set by every make(), with no flag to leave it out, so it is the one count that does not
    // depend on what the device can measure.
    Ref<NSNumber> numberOfSteps() const { return numberOfSteps_; }
    Ref<NSNumber> distance() const { return distance_; }
    Ref<NSNumber> floorsAscended() const { return floorsAscended_; }
    Ref<NSNumber> floorsDescended() const { return floorsDescended_; }

  private:
    Ref<NSDate> startDate_, endDate_;
    Ref<NSNumber> numberOfSteps_, distance_, floorsAscended_, floorsDescended_;
};

class CMMotionActivity : public CMLogItem {
    PAVO_OBJC_CLASS(CMMotionActivity, CMLogItem)
  public:
    CMMotionActivity() = default;
    static void registerClass(pavo::objc::ClassBuilder<CMMotionActivity> &) {}
    // Independent flags, not a choice of one: automotive and stationary can both be true, and all
    // can be false. Nothing here sets unknown when the others are false, so the caller of make()
    // must do so.
    struct Kinds {
        bool stationary = false, walking = false, running = false, automotive = false, cycling = false,
             unknown = false;
    };
    // The date and the timestamp are stored as given. They count on different clocks, calendar
    // time and uptime, and neither is derived from or checked against the other.
    static Ref<CMMotionActivity> make(const Kinds &kinds, CMMotionActivityConfidence confidence,
                                      NSDate *startDate, double timestamp);
    BOOL stationary() const { return kinds_.stationary; }
    BOOL walking() const { return kinds_.walking; }
    BOOL running() const { return kinds_.running; }
    BOOL automotive() const { return kinds_.automotive; }
    BOOL cycling() const { return kinds_.cycling; }
    BOOL unknown() const { return kinds_.unknown; }
    CMMotionActivityConfidence confidence() const { return confidence_; }
    Ref<NSDate> startDate() const { return startDate_; }

  private:
    Kinds kinds_;
    // Starts at the lowest level, so an activity that was never filled in claims the least.
    CMMotionActivityConfidence confidence_ = CMMotionActivityConfidenceLow;
    Ref<NSDate> startDate_;
};
