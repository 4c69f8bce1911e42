/*
 * Makes the motion samples and turns an attitude's three angles into a quaternion and a rotation
 * matrix. Each make() allocates an object, runs init() and then fills in the fields; the classes
 * have no setters, so the values stay as they were made. A device motion builds its attitude from
 * the same roll, pitch and yaw that it keeps in its values.
 */
#include "platform/coremotion/CMLogItem.h"

#include "platform/objc/ClassBuilder.h"

#include <cmath>

PAVO_OBJC_REGISTER(CMLogItem)
PAVO_OBJC_REGISTER(CMAccelerometerData)
PAVO_OBJC_REGISTER(CMGyroData)
PAVO_OBJC_REGISTER(CMMagnetometerData)
PAVO_OBJC_REGISTER(CMAttitude)
PAVO_OBJC_REGISTER(CMDeviceMotion)
PAVO_OBJC_REGISTER(CMAltitudeData)
PAVO_OBJC_REGISTER(CMPedometerData)
PAVO_OBJC_REGISTER(CMMotionActivity)

void CMLogItem::registerClass(pavo::objc::ClassBuilder<CMLogItem> &b) {
    b.readonlyProperty("timestamp", &CMLogItem::timestamp);
}

Ref<CMAccelerometerData> CMAccelerometerData::make(CMAcceleration acceleration, double timestamp) {
    Ref<CMAccelerometerData> d = alloc();
    d->init();
    d->acceleration_ = acceleration;
    d->timestamp_ = timestamp;
    return d;
}

Ref<CMGyroData> CMGyroData::make(CMRotationRate rate, double timestamp) {
    Ref<CMGyroData> d = alloc();
    d->init();
    d->rotationRate_ = rate;
    d->timestamp_ = timestamp;
    return d;
}

Ref<CMMagnetometerData> CMMagnetometerData::make(CMMagneticField field, double timestamp) {
    Ref<CMMagnetometerData> d = alloc();
    d->init();
    d->magneticField_ = field;
    d->timestamp_ = timestamp;
    return d;
}

void CMAttitude::registerClass(pavo::objc::ClassBuilder<CMAttitude> &b) {
    b.readonlyProperty("roll", &CMAttitude::roll)
        .readonlyProperty("pitch", &CMAttitude::pitch)
        .readonlyProperty("yaw", &CMAttitude::yaw);
}

Ref<CMAttitude> CMAttitude::make(double roll, double pitch, double yaw) {
    Ref<CMAttitude> a = alloc();
    a->init();
    a->roll_ = roll;
    a->pitch_ = pitch;
    a->yaw_ = yaw;
    return a;
}

// The three single-axis quaternions multiplied out, in sines and cosines of half the angles.
// Angles of zero give w = 1 and the rest 0; a yaw of pi/2 alone gives w and z of about 0.707. The
// result has unit length up to rounding, which rotationMatrix() relies on.
CMQuaternion CMAttitude::quaternion() const {
    // q = qz(yaw) * qx(pitch) * qy(roll)
    double cy = std::cos(yaw_ / 2), sy = std::sin(yaw_ / 2);
    double cp = std::cos(pitch_ / 2), sp = std::sin(pitch_ / 2);
    double cr = std::cos(roll_ / 2), sr = std::sin(roll_ / 2);
    CMQuaternion q;
    q.w = cy * cp * cr - sy * sp * sr;
    q.x = cy * sp * cr - sy * cp * sr;
    q.y = cy * cp * sr + sy * sp * cr;
    q.z = sy * cp * cr + cy * sp * sr;
    return q;
}

CMRotationMatrix CMAttitude::rotationMatrix() const {
    // Going through the quaternion keeps the two forms in agreement, signs and order of axes
    // included. The formulas below hold for a unit quaternion and do not normalise it. A yaw of
    // pi/2 gives m12 = -1, m21 = 1 and m33 = 1, with the other entries 0 up to rounding, which
    // turns the x axis onto y.
    CMQuaternion q = quaternion();
    CMRotationMatrix m;
    m.m11 = 1 - 2 * (q.y * q.y + q.z * q.z);
    m.m12 = 2 * (q.x * q.y - q.z * q.w);
    m.m13 = 2 * (q.x * q.z + q.y * q.w);
    m.m21 = 2 * (q.x * q.y + q.z * q.w);
    m.m22 = 1 - 2 * (q.x * q.x + q.z * q.z);
    m.m23 = 2 * (q.y * q.z - q.x * q.w);
    m.m31 = 2 * (q.x * q.z - q.y * q.w);
    m.m32 = 2 * (q.y * q.z + q.x * q.w);
    m.m33 = 1 - 2 * (q.x * q.x + q.y * q.y);
    return m;
}

Ref<CMDeviceMotion> CMDeviceMotion::make(const Values &values, double timestamp) {
    Ref<CMDeviceMotion> d = alloc();
    d->init();
    d->values_ = values;
    // Built once here, so repeated calls of attitude() answer the same object.
    d->attitude_ = CMAttitude::make(values.roll, values.pitch, values.yaw);
    d->timestamp_ = timestamp;
    return d;
}

Ref<CMAltitudeData> CMAltitudeData::make(double relativeAltitude, double pressure, double timestamp) {
    Ref<CMAltitudeData> d = alloc();
    d->init();
    d->relativeAltitude_ = NSNumber::numberWithDouble(relativeAltitude);
    d->pressure_ = NSNumber::numberWithDouble(pressure);
    d->timestamp_ = timestamp;
    return d;
}

Ref<CMPedometerData> CMPedometerData::make(NSDate *startDate, NSDate *endDate, const Counts &counts,
                                           bool hasDistance, bool hasFloors) {
    Ref<CMPedometerData> d = alloc();
    d->init();
    d->startDate_ = startDate;
    d->endDate_ = endDate;
    // Steps are boxed even when zero, unlike the counts below, which depend on a flag.
    d->numberOfSteps_ = NSNumber::numberWithLongLong(counts.steps);
    if (hasDistance) d->distance_ = NSNumber::numberWithDouble(counts.distance);
    // Fields that are skipped stay nil, which a reader can tell from a measured 0. The two floor
    // counts are set together or not at all.
    if (hasFloors) {
        d->floorsAscended_ = NSNumber::numberWithLongLong(counts.floorsAscended);
        d->floorsDescended_ = NSNumber::numberWithLongLong(counts.floorsDescended);
    }
    return d;
}

Ref<CMMotionActivity> CMMotionActivity::make(const Kinds &kinds, CMMotionActivityConfidence confidence,
                                             NSDate *startDate, double timestamp) {
    Ref<CMMotionActivity> a = alloc();
    a->init();
    a->kinds_ = kinds;
    a->confidence_ = confidence;
    a->startDate_ = startDate;
    a->timestamp_ = timestamp;
    return a;
}
