// The motion manager: accelerometer, gyroscope, magnetometer and device
// motion (sensor fusion) at the update interval asked for.
//
// The sensors are the device hub's channels "accelerometer", "gyroscope",
// "magnetometer" and "deviceMotion"; a sensor exists when the hub says so
// (`isAvailable` of the same name). A real sensor is read at the rate asked
// for, whatever happens around it, so while a source is active the manager
// samples the channel's latest hub value at every tick of its interval (a
// timer on the main queue, so on the virtual clock RunLoop::advance drives
// it): each tick makes a new sample stamped with the tick's time, or nothing
// while the hub has no value yet or the sensor is gone. With a handler the
// sample is handed to the queue given at start; without one it is only kept
// as the latest, for polling.
//
// Intervals are seconds, 0.1 unless set; an interval is kept between 0.01 s
// (the fastest the sensors run) and a day, and a change applies to a running
// source at once.
#pragma once

#include "platform/coremotion/CMLogItem.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSError.h"

#include <array>
#include <functional>
#include <memory>
#include <mutex>

namespace pavo::hub {
struct Sample;
}

enum CMAttitudeReferenceFrame : NSUInteger {
    CMAttitudeReferenceFrameXArbitraryZVertical = 1 << 0,
    CMAttitudeReferenceFrameXArbitraryCorrectedZVertical = 1 << 1,
    CMAttitudeReferenceFrameXMagneticNorthZVertical = 1 << 2,
    CMAttitudeReferenceFrameXTrueNorthZVertical = 1 << 3,
};

namespace pavo::motion {
// How a hub sample reads as each kind of motion sample (the trace columns).
CMAcceleration accelerationFromSample(const hub::Sample &sample);
CMDeviceMotion::Values deviceMotionFromSample(const hub::Sample &sample);
// The default interval, and the bounds an interval is kept within.
inline constexpr double kDefaultUpdateInterval = 0.1;
inline constexpr double kMinimumUpdateInterval = 0.01;
inline constexpr double kMaximumUpdateInterval = 86400;
} // namespace pavo::motion

class CMMotionManager : public NSObject {
    PAVO_OBJC_CLASS(CMMotionManager, NSObject)
  public:
    CMMotionManager() = default;
    ~CMMotionManager() override;
    static void registerClass(pavo::objc::ClassBuilder<CMMotionManager> &b);

    using AccelerometerHandler = std::function<void(CMAccelerometerData *, NSError *)>;
    using GyroHandler = std::function<void(CMGyroData *, NSError *)>;
    using MagnetometerHandler = std::function<void(CMMagnetometerData *, NSError *)>;
    using DeviceMotionHandler = std::function<void(CMDeviceMotion *, NSError *)>;

    // The frames the device can give attitudes in: the magnetic ones only with a magnetometer.
    static NSUInteger availableAttitudeReferenceFrames();

    double accelerometerUpdateInterval() const { return interval(Accelerometer); }
    void setAccelerometerUpdateInterval(double seconds) { setInterval(Accelerometer, seconds); }
    double gyroUpdateInterval() const { return interval(Gyro); }
    void setGyroUpdateInterval(double seconds) { setInterval(Gyro, seconds); }
    double magnetometerUpdateInterval() const { return interval(Magnetometer); }
    void setMagnetometerUpdateInterval(double seconds) { setInterval(Magnetometer, seconds); }
    double deviceMotionUpdateInterval() const { return interval(DeviceMotion); }
    void setDeviceMotionUpdateInterval(double seconds) { setInterval(DeviceMotion, seconds); }

    BOOL showsDeviceMovementDisplay() const { return showsDeviceMovementDisplay_; }
    void setShowsDeviceMovementDisplay(BOOL shows) { showsDeviceMovementDisplay_ = shows; }
    NSUInteger attitudeReferenceFrame() const;

    BOOL isAccelerometerAvailable() const;
    BOOL isGyroAvailable() const;
    BOOL isMagnetometerAvailable() const;
    BOOL isDeviceMotionAvailable() const;
    BOOL isAccelerometerActive() const { return active(Accelerometer); }
    BOOL isGyroActive() const { return active(Gyro); }
    BOOL isMagnetometerActive() const { return active(Magnetometer); }
    BOOL isDeviceMotionActive() const { return active(DeviceMotion); }

    // The latest samples (nil before the first); kept after a stop. Any thread.
    Ref<CMAccelerometerData> accelerometerData() const;
    Ref<CMGyroData> gyroData() const;
    Ref<CMMagnetometerData> magnetometerData() const;
    Ref<CMDeviceMotion> deviceMotion() const;

    // Main thread. A start while active restarts the source with the new handler.
    void startAccelerometerUpdates();
    void startAccelerometerUpdatesToQueue_withHandler(dispatch_queue_t queue, AccelerometerHandler handler);
    void startGyroUpdates();
    void startGyroUpdatesToQueue_withHandler(dispatch_queue_t queue, GyroHandler handler);
    void startMagnetometerUpdates();
    void startMagnetometerUpdatesToQueue_withHandler(dispatch_queue_t queue, MagnetometerHandler handler);
    void startDeviceMotionUpdates();
    void startDeviceMotionUpdatesUsingReferenceFrame(NSUInteger frame);
    void startDeviceMotionUpdatesToQueue_withHandler(dispatch_queue_t queue, DeviceMotionHandler handler);
    void startDeviceMotionUpdatesUsingReferenceFrame_toQueue_withHandler(NSUInteger frame,
                                                                         dispatch_queue_t queue,
                                                                         DeviceMotionHandler handler);
    void stopAccelerometerUpdates() { stop(Accelerometer); }
    void stopGyroUpdates() { stop(Gyro); }
    void stopMagnetometerUpdates() { stop(Magnetometer); }
    void stopDeviceMotionUpdates() { stop(DeviceMotion); }

  private:
    enum Source { Accelerometer, Gyro, Magnetometer, DeviceMotion, SourceCount };
    struct Feed {
        double interval = pavo::motion::kDefaultUpdateInterval;
        dispatch_source_t timer;
        // Makes the sample from the hub's value and hands it over; set at start.
        std::function<void(const pavo::hub::Sample &, double)> deliver;
    };

    double interval(Source source) const;
    void setInterval(Source source, double seconds);
    bool active(Source source) const;
    void start(Source source, std::function<void(const pavo::hub::Sample &, double)> deliver);
    void stop(Source source);
    void arm(Source source);
    void tick(Source source);

    mutable std::mutex lock_; // the latest samples and the intervals
    std::array<Feed, SourceCount> feeds_;
    Ref<CMAccelerometerData> accelerometerData_;
    Ref<CMGyroData> gyroData_;
    Ref<CMMagnetometerData> magnetometerData_;
    Ref<CMDeviceMotion> deviceMotion_;
    BOOL showsDeviceMovementDisplay_ = NO;
    NSUInteger attitudeReferenceFrame_ = CMAttitudeReferenceFrameXArbitraryZVertical;
};
