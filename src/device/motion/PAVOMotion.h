// The motion-sensor data set: up to seven sources (device motion,
// accelerometer, gyroscope, magnetometer, altimeter, pedometer, activity)
// published as one value dictionary with an entry per source.
//
// `run` fires "DidStart" and starts the enabled sources that the device
// has; a sample of any of them brings one value (the data set's `value`,
// "NewValue" with the dictionary, listener event 0), built on the main
// queue from every source's latest sample, with the zero form for an
// enabled source that has none yet. `stop` ends the sources and fires
// "DidFinish" and event 1, running or not.
//
// What a script can rely on besides:
// - Samples are coalesced: each source has at most one delivery waiting on
//   the main queue, and a delivery reads the latest samples when it runs,
//   so a slow script never grows the main queue.
// - A refused "motion" permission (altimeter, pedometer, activity) is not
//   reported: the source's handler hears the error, the value is built and
//   sent again, and the source shows its zero form. A run with no source
//   that can start fires "DidStart" and nothing else until `stop`.
// - Stopping ends this data set's deliveries only: samples queued for
//   other motion data sets on the shared update queue still arrive.
//
// The handlers of the motion manager, the altimeter and the activity
// manager run on one process-wide serial queue, the pedometer's on the
// platform's own; everything scripts and listeners hear runs on the main queue.
#pragma once

#include "data/PAVODataSet.h"
#include "platform/coremotion/CMLogItem.h"
#include "platform/coremotion/CMMotionManager.h"
#include "platform/coremotion/CMMotionSources.h"
#include "platform/foundation/NSMutableDictionary.h"

#include <array>
#include <atomic>
#include <functional>
#include <mutex>

class PAVOMotion : public PAVODataSet {
    PAVO_OBJC_CLASS(PAVOMotion, PAVODataSet)
  public:
    PAVOMotion() = default;
    ~PAVOMotion() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVOMotion> &b);

    Ref<NSObject> init() override;

    // The update queue every motion data set shares; null until a start made it.
    static dispatch_queue_t motionUpdateQueue();

    // ---- data set ----
    void run() override;
    void stop() override;
    BOOL treeData() const override { return YES; }
    Ref<NSObject> valueForKeyPath(NSString *keyPath) override;
    void stopAll();

    // ---- settings ----
    BOOL enableDeviceMotion() const { return enabled_[DeviceMotion]; }
    void setEnableDeviceMotion(BOOL on) { enabled_[DeviceMotion] = on; }
    BOOL enableAccelerometer() const { return enabled_[Accelerometer]; }
    void setEnableAccelerometer(BOOL on) { enabled_[Accelerometer] = on; }
    BOOL enableGyro() const { return enabled_[Gyro]; }
    void setEnableGyro(BOOL on) { enabled_[Gyro] = on; }
    BOOL enableMagnetometer() const { return enabled_[Magnetometer]; }
    void setEnableMagnetometer(BOOL on) { enabled_[Magnetometer] = on; }
    BOOL enableAltimeter() const { return enabled_[Altimeter]; }
    void setEnableAltimeter(BOOL on) { enabled_[Altimeter] = on; }
    BOOL enablePedometer() const { return enabled_[Pedometer]; }
    void setEnablePedometer(BOOL on) { enabled_[Pedometer] = on; }
    BOOL enableActivity() const { return enabled_[Activity]; }
    void setEnableActivity(BOOL on) { enabled_[Activity] = on; }

    double deviceMotionUpdateInterval() const { return manager()->deviceMotionUpdateInterval(); }
    void setDeviceMotionUpdateInterval(double seconds);
    double accelerometerUpdateInterval() const { return manager()->accelerometerUpdateInterval(); }
    void setAccelerometerUpdateInterval(double seconds);
    double gyroUpdateInterval() const { return manager()->gyroUpdateInterval(); }
    void setGyroUpdateInterval(double seconds);
    double magnetometerUpdateInterval() const { return manager()->magnetometerUpdateInterval(); }
    void setMagnetometerUpdateInterval(double seconds);
    BOOL showsDeviceMovementDisplay() const { return manager()->showsDeviceMovementDisplay(); }
    void setShowsDeviceMovementDisplay(BOOL shows) { manager()->setShowsDeviceMovementDisplay(shows); }
    NSUInteger attitudeReferenceFrame() const { return manager()->attitudeReferenceFrame(); }
    NSUInteger availableAttitudeReferenceFrames() const { return availableAttitudeReferenceFrames_; }

    BOOL isDeviceMotionAvailable() const { return manager()->isDeviceMotionAvailable(); }
    BOOL isAccelerometerAvailable() const { return manager()->isAccelerometerAvailable(); }
    BOOL isGyroAvailable() const { return manager()->isGyroAvailable(); }
    BOOL isMagnetometerAvailable() const { return manager()->isMagnetometerAvailable(); }
    // Writing an availability key is accepted and changes nothing.
    void setAvailability(BOOL) {}
    BOOL isDeviceMotionActive() const { return manager()->isDeviceMotionActive(); }
    BOOL isAccelerometerActive() const { return manager()->isAccelerometerActive(); }
    BOOL isGyroActive() const { return manager()->isGyroActive(); }
    BOOL isMagnetometerActive() const { return manager()->isMagnetometerActive(); }
    BOOL isRelativeAltitudeAvailable() const { return CMAltimeter::isRelativeAltitudeAvailable(); }
    BOOL isDistanceAvailable() const { return CMPedometer::isDistanceAvailable(); }
    BOOL isFloorCountingAvailable() const { return CMPedometer::isFloorCountingAvailable(); }
    BOOL isStepCountingAvailable() const { return CMPedometer::isStepCountingAvailable(); }
    BOOL isActivityAvailable() const { return CMMotionActivityManager::isActivityAvailable(); }

    // ---- latest samples ----
    Ref<CMDeviceMotion> deviceMotion() const { return manager()->deviceMotion(); }
    Ref<CMAccelerometerData> accelerometerData() const { return manager()->accelerometerData(); }
    Ref<CMGyroData> gyroData() const { return manager()->gyroData(); }
    Ref<CMMagnetometerData> magnetometerData() const { return manager()->magnetometerData(); }
    Ref<CMAltitudeData> altimeterData() const;
    void setAltimeterData(CMAltitudeData *data);
    Ref<CMPedometerData> pedometerData() const;
    void setPedometerData(CMPedometerData *data);
    Ref<CMMotionActivity> activityData() const;
    void setActivityData(CMMotionActivity *data);

    // ---- sensor operations (native callers; the handler-less forms for scripts too) ----
    void startDeviceMotionUpdatesWithHandler(CMMotionManager::DeviceMotionHandler handler);
    void
    startDeviceMotionUpdatesUsingReferenceFrame_withHandler(NSUInteger frame,
                                                            CMMotionManager::DeviceMotionHandler handler);
    void startAccelerometerUpdatesWithHandler(CMMotionManager::AccelerometerHandler handler);
    void startGyroUpdatesWithHandler(CMMotionManager::GyroHandler handler);
    void startMagnetometerUpdatesWithHandler(CMMotionManager::MagnetometerHandler handler);
    void startDeviceMotionUpdates() { manager()->startDeviceMotionUpdates(); }
    void startDeviceMotionUpdatesUsingReferenceFrame(NSUInteger frame) {
        manager()->startDeviceMotionUpdatesUsingReferenceFrame(frame);
    }
    void startAccelerometerUpdates() { manager()->startAccelerometerUpdates(); }
    void startGyroUpdates() { manager()->startGyroUpdates(); }
    void startMagnetometerUpdates() { manager()->startMagnetometerUpdates(); }
    void stopDeviceMotionUpdates() { manager()->stopDeviceMotionUpdates(); }
    void stopAccelerometerUpdates() { manager()->stopAccelerometerUpdates(); }
    void stopGyroUpdates() { manager()->stopGyroUpdates(); }
    void stopMagnetometerUpdates() { manager()->stopMagnetometerUpdates(); }
    void startRelativeAltitudeUpdatesWithHandler(CMAltimeter::Handler handler);
    void startPedometerUpdatesWithHandler(CMPedometer::Handler handler);
    void startActivityUpdatesWithHandler(CMMotionActivityManager::Handler handler);
    void stopRelativeAltitudeUpdates();
    void stopPedometerUpdates();
    void stopActivityUpdates();
    void queryPedometerDataFromDate_toDate_withHandler(NSDate *from, NSDate *to,
                                                       CMPedometer::Handler handler);
    void queryActivityStartingFromDate_toDate_withHandler(NSDate *from, NSDate *to,
                                                          CMMotionActivityManager::QueryHandler handler);

    // ---- value building ----
    // Builds the value dictionary from the latest samples and publishes it
    // (value, "NewValue", event 0). Main thread.
    void sendUpdatesToDataSetHandler();
    Ref<NSDictionary> buildValue() const;
    Ref<NSDictionary> dictForDeviceMotion(CMDeviceMotion *sample) const;
    Ref<NSDictionary> dictForAccelerometerData(CMAccelerometerData *sample) const;
    Ref<NSDictionary> dictForGyroData(CMGyroData *sample) const;
    Ref<NSDictionary> dictForMagnetometerData(CMMagnetometerData *sample) const;
    Ref<NSDictionary> dictForAltimeterData(CMAltitudeData *sample) const;
    Ref<NSDictionary> dictForPedometerData(CMPedometerData *sample) const;
    Ref<NSDictionary> dictForActivityData(CMMotionActivity *sample) const;

  private:
    enum Source {
        DeviceMotion,
        Accelerometer,
        Gyro,
        Magnetometer,
        Altimeter,
        Pedometer,
        Activity,
        SourceCount
    };

    // Whether an entry without a sample belongs in the value: enabled.
    bool showsZeroForm(Source source) const;
    // From the queue that heard the sample: one delivery at most waits per source.
    void sampleArrived(Source source);
    void deliver(Source source);

    // Made by init; made on first use for an object that skipped it.
    CMMotionManager *manager() const;
    mutable Ref<CMMotionManager> motionManager_;
    Ref<CMAltimeter> altimeter_;
    Ref<CMPedometer> pedometer_;
    Ref<CMMotionActivityManager> activityManager_;
    NSUInteger availableAttitudeReferenceFrames_ = 0;
    std::array<BOOL, SourceCount> enabled_{};
    // Sources that this run started (main thread).
    std::array<bool, SourceCount> started_{};
    std::array<std::atomic<bool>, SourceCount> pending_{};
    // Counts runs, so a sample heard after a stop is matched to its run.
    std::atomic<uint64_t> run_{0};

    mutable std::mutex samplesLock_;
    Ref<CMAltitudeData> altimeterData_;
    Ref<CMPedometerData> pedometerData_;
    Ref<CMMotionActivity> activityData_;
};
