/*
 * Runs the Core Motion sources as one data set whose value is a dictionary of the latest samples,
 * and registers it for scripts. run() starts the sources that are enabled and, where tested,
 * available; their handlers call sampleArrived, which queues at most one waiting delivery per
 * source on the main queue, and deliver then rebuilds the whole value and hands it to the script
 * closure and the actions. The run number run_ separates samples of the current run from late
 * ones, and stop() changes it after stopping the sources. The update queue is shared by the data
 * sets, while each data set keeps its own managers and samples.
 */
#include "device/motion/PAVOMotion.h"

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/bridge.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_vm.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"

#include <utility>

PAVO_OBJC_REGISTER(PAVOMotion)

namespace motion_ops {
// Guards g_updateQueue, which belongs to no single data set and can be asked for by several.
std::mutex g_queueLock;
dispatch_queue_t g_updateQueue; // the one motion update queue; dropped when a data set is made

// Makes the queue on first use after a drop. Test and creation share one lock, so two callers at
// once get the same queue.
dispatch_queue_t updateQueue() {
    std::lock_guard guard(g_queueLock);
    if (!g_updateQueue) {
        g_updateQueue = dispatch_queue_create("motion update queue", DISPATCH_QUEUE_SERIAL);
        pavo::dispatch::markSettling(g_updateQueue);
    }
    return g_updateQueue;
}

// Only forgets the queue: the next updateQueue() call makes a new one, and sources started earlier
// are neither stopped nor moved to it.
void dropUpdateQueue() {
    std::lock_guard guard(g_queueLock);
    g_updateQueue = nullptr;
}

// The entries' builders: a sample's numbers as doubles, the zero form's as integer 0.
class Entry {
  public:
    explicit Entry(bool zero) : zero_(zero), d_(NSMutableDictionary::dictionary()) {}
    // In the zero form v is ignored, so callers may pass whatever their placeholder structs hold.
    Entry &number(const char *key, double v) {
        return put(key, zero_ ? NSNumber::numberWithInt(0) : NSNumber::numberWithDouble(v));
    }
    Entry &integer(const char *key, long long v) {
        return put(key, NSNumber::numberWithLongLong(zero_ ? 0 : v));
    }
    Entry &flag(const char *key, bool v) { return put(key, NSNumber::numberWithBool(!zero_ && v)); }
    // A null text becomes an empty string, so the key is present either way.
    Entry &text(const char *key, NSString *v) { return put(key, zero_ || !v ? ""_ns : Ref<NSString>(v)); }
    // The nested dictionary takes over this entry's zero form, so its x, y and z follow the same
    // rule.
    Entry &xyz(const char *key, double x, double y, double z) {
        return put(key, Entry(zero_).number("x", x).number("y", y).number("z", z).done());
    }
    // Stores the value as it is, even in the zero form; the typed builders above decide on zeros
    // before they call it. Use it directly for values that must not be zeroed.
    Entry &put(const char *key, Ref<NSObject> value) {
        d_->setObject_forKey(value.get(), NSString::fromUTF8(key).get());
        return *this;
    }
    // Hands out the dictionary itself, not a copy, so a later put on the same entry would still
    // show in it.
    Ref<NSDictionary> done() { return d_; }

  private:
    bool zero_;
    Ref<NSMutableDictionary> d_;
};

Ref<NSString> dateText(NSDate *date) {
    return date ? date->description() : ""_ns;
}
} // namespace motion_ops

// Registration and exposure are separate lists: the sample properties and
// sendUpdatesToDataSetHandler are registered but left out of exposed(), so a new member meant for
// scripts has to go into both. The strings beginning with G follow Objective-C property attributes
// and name the getter, as isGyroActive for gyroActive. The four sensor availability properties
// share the setter setAvailability.
void PAVOMotion::registerClass(pavo::objc::ClassBuilder<PAVOMotion> &b) {
    b.method("init", &PAVOMotion::init)
        .property("enableDeviceMotion", &PAVOMotion::enableDeviceMotion, &PAVOMotion::setEnableDeviceMotion)
        .property("enableAccelerometer", &PAVOMotion::enableAccelerometer,
                  &PAVOMotion::setEnableAccelerometer)
        .property("enableGyro", &PAVOMotion::enableGyro, &PAVOMotion::setEnableGyro)
        .property("enableMagnetometer", &PAVOMotion::enableMagnetometer, &PAVOMotion::setEnableMagnetometer)
        .property("enableAltimeter", &PAVOMotion::enableAltimeter, &PAVOMotion::setEnableAltimeter)
        .property("enablePedometer", &PAVOMotion::enablePedometer, &PAVOMotion::setEnablePedometer)
        .property("enableActivity", &PAVOMotion::enableActivity, &PAVOMotion::setEnableActivity)
        .property("deviceMotionUpdateInterval", &PAVOMotion::deviceMotionUpdateInterval,
                  &PAVOMotion::setDeviceMotionUpdateInterval)
        .property("accelerometerUpdateInterval", &PAVOMotion::accelerometerUpdateInterval,
                  &PAVOMotion::setAccelerometerUpdateInterval)
        .property("gyroUpdateInterval", &PAVOMotion::gyroUpdateInterval, &PAVOMotion::setGyroUpdateInterval)
        .property("magnetometerUpdateInterval", &PAVOMotion::magnetometerUpdateInterval,
                  &PAVOMotion::setMagnetometerUpdateInterval)
        .property("showsDeviceMovementDisplay", &PAVOMotion::showsDeviceMovementDisplay,
                  &PAVOMotion::setShowsDeviceMovementDisplay)
        .readonlyProperty("attitudeReferenceFrame", &PAVOMotion::attitudeReferenceFrame)
        .readonlyProperty("availableAttitudeReferenceFrames", &PAVOMotion::availableAttitudeReferenceFrames)
        .property("deviceMotionAvailable", &PAVOMotion::isDeviceMotionAvailable, &PAVOMotion::setAvailability,
                  "GisDeviceMotionAvailable")
        .property("accelerometerAvailable", &PAVOMotion::isAccelerometerAvailable,
                  &PAVOMotion::setAvailability, "GisAccelerometerAvailable")
        .property("gyroAvailable", &PAVOMotion::isGyroAvailable, &PAVOMotion::setAvailability,
                  "GisGyroAvailable")
        .property("magnetometerAvailable", &PAVOMotion::isMagnetometerAvailable, &PAVOMotion::setAvailability,
                  "GisMagnetometerAvailable")
        .readonlyProperty("deviceMotionActive", &PAVOMotion::isDeviceMotionActive, "GisDeviceMotionActive")
        .readonlyProperty("accelerometerActive", &PAVOMotion::isAccelerometerActive, "GisAccelerometerActive")
        .readonlyProperty("gyroActive", &PAVOMotion::isGyroActive, "GisGyroActive")
        .readonlyProperty("magnetometerActive", &PAVOMotion::isMagnetometerActive, "GisMagnetometerActive")
        .readonlyProperty("isRelativeAltitudeAvailable", &PAVOMotion::isRelativeAltitudeAvailable)
        .readonlyProperty("isDistanceAvailable", &PAVOMotion::isDistanceAvailable)
        .readonlyProperty("isFloorCountingAvailable", &PAVOMotion::isFloorCountingAvailable)
        .readonlyProperty("isStepCountingAvailable", &PAVOMotion::isStepCountingAvailable)
        .readonlyProperty("isActivityAvailable", &PAVOMotion::isActivityAvailable)
        .readonlyProperty("deviceMotion", &PAVOMotion::deviceMotion)
        .readonlyProperty("accelerometerData", &PAVOMotion::accelerometerData)
        .readonlyProperty("gyroData", &PAVOMotion::gyroData)
        .readonlyProperty("magnetometerData", &PAVOMotion::magnetometerData)
        .property("altimeterData", &PAVOMotion::altimeterData, &PAVOMotion::setAltimeterData)
        .property("pedometerData", &PAVOMotion::pedometerData, &PAVOMotion::setPedometerData)
        .property("activityData", &PAVOMotion::activityData, &PAVOMotion::setActivityData)
        .method("stopAll", &PAVOMotion::stopAll)
        .method("startDeviceMotionUpdates", &PAVOMotion::startDeviceMotionUpdates)
        .method("startDeviceMotionUpdatesUsingReferenceFrame:",
                &PAVOMotion::startDeviceMotionUpdatesUsingReferenceFrame)
        .method("startAccelerometerUpdates", &PAVOMotion::startAccelerometerUpdates)
        .method("startGyroUpdates", &PAVOMotion::startGyroUpdates)
        .method("startMagnetometerUpdates", &PAVOMotion::startMagnetometerUpdates)
        .method("stopDeviceMotionUpdates", &PAVOMotion::stopDeviceMotionUpdates)
        .method("stopAccelerometerUpdates", &PAVOMotion::stopAccelerometerUpdates)
        .method("stopGyroUpdates", &PAVOMotion::stopGyroUpdates)
        .method("stopMagnetometerUpdates", &PAVOMotion::stopMagnetometerUpdates)
        .method("stopRelativeAltitudeUpdates", &PAVOMotion::stopRelativeAltitudeUpdates)
        .method("stopPedometerUpdates", &PAVOMotion::stopPedometerUpdates)
        .method("stopActivityUpdates", &PAVOMotion::stopActivityUpdates)
        .method("sendUpdatesToDataSetHandler", &PAVOMotion::sendUpdatesToDataSetHandler)
        // The platform samples reach scripts through "value", not as objects.
        .exposed("", {"init",
                      "enableDeviceMotion",
                      "enableAccelerometer",
                      "enableGyro",
                      "enableMagnetometer",
                      "enableAltimeter",
                      "enablePedometer",
                      "enableActivity",
                      "deviceMotionUpdateInterval",
                      "accelerometerUpdateInterval",
                      "gyroUpdateInterval",
                      "magnetometerUpdateInterval",
                      "showsDeviceMovementDisplay",
                      "attitudeReferenceFrame",
                      "availableAttitudeReferenceFrames",
                      "deviceMotionAvailable",
                      "accelerometerAvailable",
                      "gyroAvailable",
                      "magnetometerAvailable",
                      "deviceMotionActive",
                      "accelerometerActive",
                      "gyroActive",
                      "magnetometerActive",
                      "isRelativeAltitudeAvailable",
                      "isDistanceAvailable",
                      "isFloorCountingAvailable",
                      "isStepCountingAvailable",
                      "isActivityAvailable",
                      "stopAll",
                      "startDeviceMotionUpdates",
                      "startDeviceMotionUpdatesUsingReferenceFrame:",
                      "startAccelerometerUpdates",
                      "startGyroUpdates",
                      "startMagnetometerUpdates",
                      "stopDeviceMotionUpdates",
                      "stopAccelerometerUpdates",
                      "stopGyroUpdates",
                      "stopMagnetometerUpdates",
                      "stopRelativeAltitudeUpdates",
                      "stopPedometerUpdates",
                      "stopActivityUpdates"});
}

Ref<NSObject> PAVOMotion::init() {
    // A failed base init returns before the shared queue or the manager is touched.
    if (!PAVODataSet::init()) return nullptr;
    setTreeData(YES);
    // A new data set starts with no queue, and the first source that needs one creates it. This
    // affects the whole process, not just this object.
    motion_ops::dropUpdateQueue();
    // Cleared first so that manager() makes a new one even if init runs a second time.
    motionManager_ = nullptr;
    manager();
    availableAttitudeReferenceFrames_ = CMMotionManager::availableAttitudeReferenceFrames();
    return Ref<NSObject>(this);
}

// Stops the sources this object started. The handlers made here hold it only weakly, so it can be
// destroyed while they are still registered.
PAVOMotion::~PAVOMotion() {
    stopAll();
}

// Creates the manager on first use, so the settings and start methods need no null test. The data
// set keeps ownership; the pointer is only lent.
CMMotionManager *PAVOMotion::manager() const {
    if (!motionManager_) {
        motionManager_ = CMMotionManager::alloc();
        motionManager_->init();
    }
    return motionManager_.get();
}

// Reports the current queue without creating one, so the result is null between init and the first
// start that needs the queue.
dispatch_queue_t PAVOMotion::motionUpdateQueue() {
    std::lock_guard guard(motion_ops::g_queueLock);
    return motion_ops::g_updateQueue;
}

// ---- settings ----

void PAVOMotion::setDeviceMotionUpdateInterval(double seconds) {
    // This interval and the three below go straight to the manager as given, without a range check
    // or a copy kept here.
    manager()->setDeviceMotionUpdateInterval(seconds);
}
void PAVOMotion::setAccelerometerUpdateInterval(double seconds) {
    manager()->setAccelerometerUpdateInterval(seconds);
}
void PAVOMotion::setGyroUpdateInterval(double seconds) {
    manager()->setGyroUpdateInterval(seconds);
}
void PAVOMotion::setMagnetometerUpdateInterval(double seconds) {
    manager()->setMagnetometerUpdateInterval(seconds);
}

// The lock is needed because handlers store samples from their own queue while the value is built
// elsewhere. Returning a Ref keeps the sample alive after the lock is released, even if a newer
// one replaces it at once. The pedometer and activity accessors work the same way.
Ref<CMAltitudeData> PAVOMotion::altimeterData() const {
    std::lock_guard guard(samplesLock_);
    return altimeterData_;
}
void PAVOMotion::setAltimeterData(CMAltitudeData *data) {
    std::lock_guard guard(samplesLock_);
    altimeterData_ = data;
}
Ref<CMPedometerData> PAVOMotion::pedometerData() const {
    std::lock_guard guard(samplesLock_);
    return pedometerData_;
}
void PAVOMotion::setPedometerData(CMPedometerData *data) {
    std::lock_guard guard(samplesLock_);
    pedometerData_ = data;
}
Ref<CMMotionActivity> PAVOMotion::activityData() const {
    std::lock_guard guard(samplesLock_);
    return activityData_;
}
void PAVOMotion::setActivityData(CMMotionActivity *data) {
    std::lock_guard guard(samplesLock_);
    activityData_ = data;
}

// ---- sensor operations ----

void PAVOMotion::startDeviceMotionUpdatesWithHandler(CMMotionManager::DeviceMotionHandler handler) {
    // The handler is called on the shared update queue, not the main one. Samples of the four
    // sources run by the manager are not stored by these methods, unlike those of the altimeter,
    // pedometer and activity manager below.
    manager()->startDeviceMotionUpdatesToQueue_withHandler(motion_ops::updateQueue(), std::move(handler));
}
// The frame is passed on as given; availableAttitudeReferenceFrames_ holds the set to choose from.
void PAVOMotion::startDeviceMotionUpdatesUsingReferenceFrame_withHandler(
    NSUInteger frame, CMMotionManager::DeviceMotionHandler handler) {
    manager()->startDeviceMotionUpdatesUsingReferenceFrame_toQueue_withHandler(
        frame, motion_ops::updateQueue(), std::move(handler));
}
void PAVOMotion::startAccelerometerUpdatesWithHandler(CMMotionManager::AccelerometerHandler handler) {
    manager()->startAccelerometerUpdatesToQueue_withHandler(motion_ops::updateQueue(), std::move(handler));
}
void PAVOMotion::startGyroUpdatesWithHandler(CMMotionManager::GyroHandler handler) {
    manager()->startGyroUpdatesToQueue_withHandler(motion_ops::updateQueue(), std::move(handler));
}
void PAVOMotion::startMagnetometerUpdatesWithHandler(CMMotionManager::MagnetometerHandler handler) {
    manager()->startMagnetometerUpdatesToQueue_withHandler(motion_ops::updateQueue(), std::move(handler));
}

// Wraps the caller's handler so that the sample is kept in this object before the caller hears of
// it. The altimeter is created on first use and reused by later starts.
void PAVOMotion::startRelativeAltitudeUpdatesWithHandler(CMAltimeter::Handler handler) {
    if (!altimeter_) altimeter_ = CMAltimeter::alloc();
    // Weak because this object owns the altimeter that is given the handler; a strong reference
    // there would close an ownership cycle.
    Weak<PAVOMotion> weak(this);
    altimeter_->startRelativeAltitudeUpdatesToQueue_withHandler(
        motion_ops::updateQueue(),
        [weak, handler = std::move(handler)](CMAltitudeData *data, NSError *error) {
            Ref<PAVOMotion> self = weak.lock();
            // A call without data, as on an error, leaves the last sample in place.
            if (self && data) self->setAltimeterData(data);
            // Called after the sample is stored, since run()'s handler leads to a value that reads
            // it back. It is called even when the data set is gone, so a handler must do its own
            // check for that.
            if (handler) handler(data, error);
        });
}

// Follows the altimeter's pattern, but asks for updates from the present moment and passes no
// queue. The pedometer therefore decides where the handler runs, and the lock in setPedometerData
// covers that.
void PAVOMotion::startPedometerUpdatesWithHandler(CMPedometer::Handler handler) {
    if (!pedometer_) pedometer_ = CMPedometer::alloc();
    Weak<PAVOMotion> weak(this);
    pedometer_->startPedometerUpdatesFromDate_withHandler(
        NSDate::date().get(), [weak, handler = std::move(handler)](CMPedometerData *data, NSError *error) {
            Ref<PAVOMotion> self = weak.lock();
            if (self && data) self->setPedometerData(data);
            if (handler) handler(data, error);
        });
}

// This handler has no error argument; a null activity is not stored but is still passed on.
void PAVOMotion::startActivityUpdatesWithHandler(CMMotionActivityManager::Handler handler) {
    if (!activityManager_) activityManager_ = CMMotionActivityManager::alloc();
    Weak<PAVOMotion> weak(this);
    activityManager_->startActivityUpdatesToQueue_withHandler(
        motion_ops::updateQueue(), [weak, handler = std::move(handler)](CMMotionActivity *activity) {
            Ref<PAVOMotion> self = weak.lock();
            if (self && activity) self->setActivityData(activity);
            if (handler) handler(activity);
        });
}

// Stopping a source that was not used creates nothing, and the object is kept for the next start.
// The two methods below do the same.
void PAVOMotion::stopRelativeAltitudeUpdates() {
    if (altimeter_) altimeter_->stopRelativeAltitudeUpdates();
}
void PAVOMotion::stopPedometerUpdates() {
    if (pedometer_) pedometer_->stopPedometerUpdates();
}
void PAVOMotion::stopActivityUpdates() {
    if (activityManager_) activityManager_->stopActivityUpdates();
}

// Uses the same pedometer as the live updates and creates it if the query comes first. The result
// goes to the handler only; pedometerData_ stays as it was.
void PAVOMotion::queryPedometerDataFromDate_toDate_withHandler(NSDate *from, NSDate *to,
                                                               CMPedometer::Handler handler) {
    if (!pedometer_) pedometer_ = CMPedometer::alloc();
    pedometer_->queryPedometerDataFromDate_toDate_withHandler(from, to, std::move(handler));
}

// Like the pedometer query, this leaves the stored activity alone; its answer comes on the shared
// update queue.
void PAVOMotion::queryActivityStartingFromDate_toDate_withHandler(
    NSDate *from, NSDate *to, CMMotionActivityManager::QueryHandler handler) {
    if (!activityManager_) activityManager_ = CMMotionActivityManager::alloc();
    activityManager_->queryActivityStartingFromDate_toDate_toQueue_withHandler(
        from, to, motion_ops::updateQueue(), std::move(handler));
}

// ---- the run ----

void PAVOMotion::run() {
    // A run already under way is left alone, so its sources are not started twice.
    if (isRunning()) return;
    PAVODataSet::run();
    // Handlers compare this number with run_ to drop late samples. If run_ was 4, this run is 5,
    // stop() makes it 6 and the next run is 7, so a leftover sample of run 5 matches neither.
    const uint64_t run = ++run_;
    started_.fill(false);
    // Fired before any source starts, and the enabled flags are read only below, so a script can
    // still change them in this event.
    fireScriptEvent(DATASET_EVENT_DID_START);
    notifyRunDidStart();
    if (!isRunning()) return; // the script stopped it from "DidStart"

    Weak<PAVOMotion> weak(this);
    // Each handler ignores its sample and its error (the value reads every
    // latest sample, and a refused source shows its zero form) and keeps its run.
    auto heard = [weak, run](Source source) {
        return [weak, run, source](NSObject *, NSError *) {
            Ref<PAVOMotion> self = weak.lock();
            if (self && self->run_ == run) self->sampleArrived(source);
        };
    };
    // Decides and records in one step. An enabled but unavailable source is not started, yet its
    // zero form still appears in the value, because that depends on enabled_ and not on started_.
    auto starts = [&](Source source, bool available) {
        if (!enabled_[source] || !available) return false;
        started_[source] = true;
        return true;
    };

    if (starts(DeviceMotion, isDeviceMotionAvailable()))
        startDeviceMotionUpdatesWithHandler(
            [h = heard(DeviceMotion)](CMDeviceMotion *s, NSError *e) { h(s, e); });
    if (starts(Accelerometer, isAccelerometerAvailable()))
        startAccelerometerUpdatesWithHandler(
            [h = heard(Accelerometer)](CMAccelerometerData *s, NSError *e) { h(s, e); });
    if (starts(Gyro, isGyroAvailable()))
        startGyroUpdatesWithHandler([h = heard(Gyro)](CMGyroData *s, NSError *e) { h(s, e); });
    if (starts(Magnetometer, isMagnetometerAvailable()))
        startMagnetometerUpdatesWithHandler(
            [h = heard(Magnetometer)](CMMagnetometerData *s, NSError *e) { h(s, e); });
    if (starts(Altimeter, isRelativeAltitudeAvailable()))
        startRelativeAltitudeUpdatesWithHandler(
            [h = heard(Altimeter)](CMAltitudeData *s, NSError *e) { h(s, e); });
    // The pedometer and the activity classifier start without an availability test.
    if (starts(Pedometer, true))
        startPedometerUpdatesWithHandler([h = heard(Pedometer)](CMPedometerData *s, NSError *e) { h(s, e); });
    // The null stands in for the error that activity handlers do not receive.
    if (starts(Activity, true))
        startActivityUpdatesWithHandler([h = heard(Activity)](CMMotionActivity *s) { h(s, nullptr); });
}

// Runs wherever the source calls its handler and moves the work to the main queue. exchange sets
// the flag and tells whether it was already set, so ten samples that arrive before the main queue
// gets to them cause one delivery, which reads the newest. The flag is per source, so two sources
// can each have a delivery waiting.
void PAVOMotion::sampleArrived(Source source) {
    if (pending_[source].exchange(true)) return;
    // A queued delivery does not keep the data set alive; if it is gone by then, the block does
    // nothing.
    Weak<PAVOMotion> weak(this);
    dispatch_async(dispatch_get_main_queue(), [weak, source] {
        if (Ref<PAVOMotion> self = weak.lock()) self->deliver(source);
    });
}

void PAVOMotion::deliver(Source source) {
    // Cleared before the samples are read: one that arrives during the build then queues another
    // delivery instead of being missed. It is also cleared ahead of the running test, since a flag
    // left set by a stopped run would block this source in the next one.
    pending_[source] = false;
    // The data set may have been stopped while this delivery was waiting.
    if (!isRunning()) return;
    sendUpdatesToDataSetHandler();
}

void PAVOMotion::sendUpdatesToDataSetHandler() {
    // Script code or an action may drop the last outside reference, so this one keeps the object
    // alive to the end of the method.
    Ref<PAVOMotion> keep(this);
    // The value is built from all sources, not only the one that reported, and is set before the
    // closure runs so that a script reading it sees the same data as its argument.
    Ref<NSDictionary> value = buildValue();
    setValue(value.get());
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    brindle_vm *vm = ri ? ri->vm() : nullptr;
    // Without an instance or with an aborted VM only the script closure is skipped; the value is
    // set and the actions are called all the same.
    if (vm && ri->instance() && !brindle_vm_isaborted(vm))
        if (brindle_closure_t *closure = runtime_lookup_event(ri->instance(), DATASET_EVENT_NEW_VALUE)) {
            // Collection stays off from the conversion until the closure has returned, as the new
            // argument is held here only by a C++ local. Any early return added in between would
            // have to switch it on again.
            brindle_gc_setenabled(vm, false);
            brindle_value_t argument = bridge_objc2brindle_gcsafe(vm, value.get(), 25);
            runtime_run_closure(ri, this, closure, DATASET_EVENT_NEW_VALUE, &argument, 1);
            brindle_gc_setenabled(vm, true);
        }
    callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventNewValue, value.get(), NO);
}

void PAVOMotion::stop() {
    // The order matters: the sources stop first, then the new run number makes handlers still in
    // flight drop their samples, and the cleared running flag makes deliver() ignore what is
    // already queued. The events come last, so their receivers find a data set that has fully
    // stopped.
    PAVODataSet::stop();
    stopAll();
    ++run_;
    setRunning(NO);
    setCancelled(YES);
    fireScriptEvent(DATASET_EVENT_DID_FINISH);
    notifyRunDidEnd();
    callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventRunFinished, nullptr, YES);
}

// Silences the sources but does not end the run: the running flag and run_ stay as they are and no
// event is fired. The manager is tested directly instead of through manager(), so that a stop,
// also from the destructor, does not create one.
void PAVOMotion::stopAll() {
    // Only this data set's sources: the shared update queue keeps what it holds for the others.
    if (motionManager_) {
        motionManager_->stopAccelerometerUpdates();
        motionManager_->stopGyroUpdates();
        motionManager_->stopMagnetometerUpdates();
        motionManager_->stopDeviceMotionUpdates();
    }
    stopRelativeAltitudeUpdates();
    stopPedometerUpdates();
    stopActivityUpdates();
    started_.fill(false);
}

// Paths below "value" are looked up in the last value set, and others go to the base class. For
// "value.gyroData.timestamp" the first key is removed and browseValue_withKeys gets gyroData and
// timestamp. Plain "value" has a single key and so takes the base route.
Ref<NSObject> PAVOMotion::valueForKeyPath(NSString *keyPath) {
    Ref<NSArray> keys = keysFromKeyPath(keyPath);
    // The cast gives null for a key that is not a string, which falls to the base class like a
    // path that is too short.
    auto *first = keys && keys->count() >= 2 ? dynamic_cast<NSString *>(keys->objectAtIndex(0)) : nullptr;
    if (!first || first->utf8() != "value") return PAVODataSet::valueForKeyPath(keyPath);
    std::vector<Ref<NSObject>> rest;
    for (NSUInteger i = 1; i < keys->count(); ++i)
        rest.emplace_back(keys->objectAtIndex(i));
    return browseValue_withKeys(value().get(), NSArray::arrayWithVector(std::move(rest)).get());
}

// ---- the value ----

bool PAVOMotion::showsZeroForm(Source source) const {
    // Asked only when a source has no sample. A source switched off after delivering one therefore
    // still shows that sample.
    return enabled_[source];
}

// Collects one entry per source under the keys that scripts read. A null entry leaves its key out:
// with only the gyroscope enabled and no samples at all, the result has gyroData in zero form and
// nothing else.
Ref<NSDictionary> PAVOMotion::buildValue() const {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    auto add = [&](const char *key, Ref<NSDictionary> entry) {
        if (entry) d->setObject_forKey(entry.get(), NSString::fromUTF8(key).get());
    };
    add("deviceMotion", dictForDeviceMotion(deviceMotion().get()));
    add("accelerometerData", dictForAccelerometerData(accelerometerData().get()));
    add("gyroData", dictForGyroData(gyroData().get()));
    add("magnetometerData", dictForMagnetometerData(magnetometerData().get()));
    add("altimeterData", dictForAltimeterData(altimeterData().get()));
    add("pedometerData", dictForPedometerData(pedometerData().get()));
    add("activityData", dictForActivityData(activityData().get()));
    return d;
}

// The sample and the zero form share one path so that both have the same keys; each nested Entry
// must be given the same !s for that to hold.
Ref<NSDictionary> PAVOMotion::dictForDeviceMotion(CMDeviceMotion *s) const {
    if (!s && !showsZeroForm(DeviceMotion)) return nullptr;
    motion_ops::Entry e(!s);
    // A level attitude stands in for a missing sample, so the calls below need no null test. Its
    // rotation is the identity, whose w and diagonal are 1, but Entry writes them as 0 in the zero
    // form.
    Ref<CMAttitude> a = s ? s->attitude() : CMAttitude::make(0, 0, 0);
    CMQuaternion q = a->quaternion();
    CMRotationMatrix m = a->rotationMatrix();
    Ref<NSDictionary> quaternion =
        motion_ops::Entry(!s).number("x", q.x).number("y", q.y).number("z", q.z).number("w", q.w).done();
    Ref<NSDictionary> matrix = motion_ops::Entry(!s)
                                   .number("m11", m.m11)
                                   .number("m12", m.m12)
                                   .number("m13", m.m13)
                                   .number("m21", m.m21)
                                   .number("m22", m.m22)
                                   .number("m23", m.m23)
                                   .number("m31", m.m31)
                                   .number("m32", m.m32)
                                   .number("m33", m.m33)
                                   .done();
    e.put("attitude", motion_ops::Entry(!s)
                          .number("pitch", a->pitch())
                          .number("roll", a->roll())
                          .number("yaw", a->yaw())
                          .put("quaternion", quaternion)
                          .put("rotationMatrix", matrix)
                          .done());
    // Empty braces zero the structs, so the fields can be read below with or without a sample.
    CMRotationRate r = s ? s->rotationRate() : CMRotationRate{};
    CMAcceleration g = s ? s->gravity() : CMAcceleration{}, u = s ? s->userAcceleration() : CMAcceleration{};
    CMCalibratedMagneticField f = s ? s->magneticField() : CMCalibratedMagneticField{};
    e.xyz("rotationRate", r.x, r.y, r.z).xyz("gravity", g.x, g.y, g.z).xyz("userAcceleration", u.x, u.y, u.z);
    // The accuracy goes through put because integer() would turn it into 0 in the zero form; -1 is
    // Core Motion's value for an uncalibrated field, while 0 means low accuracy.
    e.put("magneticField", motion_ops::Entry(!s)
                               .xyz("field", f.field.x, f.field.y, f.field.z)
                               .put("accuracy", NSNumber::numberWithInt(s ? int(f.accuracy) : -1))
                               .done());
    return e.number("timestamp", s ? s->timestamp() : 0).done();
}

// Without a sample an enabled source gives x, y and z of 0 under "acceleration" and a timestamp of
// 0, so scripts can read the same path before the first sample.
Ref<NSDictionary> PAVOMotion::dictForAccelerometerData(CMAccelerometerData *s) const {
    if (!s && !showsZeroForm(Accelerometer)) return nullptr;
    CMAcceleration a = s ? s->acceleration() : CMAcceleration{};
    return motion_ops::Entry(!s)
        .xyz("acceleration", a.x, a.y, a.z)
        .number("timestamp", s ? s->timestamp() : 0)
        .done();
}

// The rates sit under "rotationRate" with the same shape as in the device motion entry.
Ref<NSDictionary> PAVOMotion::dictForGyroData(CMGyroData *s) const {
    if (!s && !showsZeroForm(Gyro)) return nullptr;
    CMRotationRate r = s ? s->rotationRate() : CMRotationRate{};
    return motion_ops::Entry(!s)
        .xyz("rotationRate", r.x, r.y, r.z)
        .number("timestamp", s ? s->timestamp() : 0)
        .done();
}

// Here x, y and z lie directly under "magneticField"; the device motion entry has them one level
// deeper, under "field", beside the accuracy.
Ref<NSDictionary> PAVOMotion::dictForMagnetometerData(CMMagnetometerData *s) const {
    if (!s && !showsZeroForm(Magnetometer)) return nullptr;
    CMMagneticField f = s ? s->magneticField() : CMMagneticField{};
    return motion_ops::Entry(!s)
        .xyz("magneticField", f.x, f.y, f.z)
        .number("timestamp", s ? s->timestamp() : 0)
        .done();
}

Ref<NSDictionary> PAVOMotion::dictForAltimeterData(CMAltitudeData *s) const {
    if (!s && !showsZeroForm(Altimeter)) return nullptr;
    motion_ops::Entry e(!s);
    // The sample already holds these two as number objects, which are passed on without
    // conversion; the zero form has none and makes its own zeros.
    if (s)
        e.put("relativeAltitude", s->relativeAltitude()).put("pressure", s->pressure());
    else
        e.number("relativeAltitude", 0).number("pressure", 0);
    return e.number("timestamp", s ? s->timestamp() : 0).done();
}

// This entry has dates and counts but no timestamp, unlike the other six.
Ref<NSDictionary> PAVOMotion::dictForPedometerData(CMPedometerData *s) const {
    if (!s && !showsZeroForm(Pedometer)) return nullptr;
    motion_ops::Entry e(!s);
    // The pointers from get() belong to temporary Refs that last until the end of this statement,
    // and text() takes its own Ref within it. Keeping such a pointer in a variable for a later
    // statement would leave it dangling.
    e.text("startDate", s ? motion_ops::dateText(s->startDate().get()).get() : nullptr)
        .text("endDate", s ? motion_ops::dateText(s->endDate().get()).get() : nullptr);
    // A count the device cannot measure reads as 0.
    auto count = [&](const char *key, Ref<NSNumber> n) {
        if (s && n)
            e.put(key, n);
        else
            e.put(key, NSNumber::numberWithInt(0));
    };
    // The null for a missing sample is turned into 0 by count, the same result as for a single
    // missing count.
    count("numberOfSteps", s ? s->numberOfSteps() : nullptr);
    count("distance", s ? s->distance() : nullptr);
    count("floorsAscended", s ? s->floorsAscended() : nullptr);
    count("floorsDescended", s ? s->floorsDescended() : nullptr);
    return e.done();
}

// The flags are independent, so several can be true at once. Without a sample they are all false,
// the start date is empty and the confidence is 0; since 0 is also Core Motion's low confidence,
// that field alone does not show that a sample is missing.
Ref<NSDictionary> PAVOMotion::dictForActivityData(CMMotionActivity *s) const {
    if (!s && !showsZeroForm(Activity)) return nullptr;
    motion_ops::Entry e(!s);
    e.flag("stationary", s && s->stationary())
        .flag("walking", s && s->walking())
        .flag("running", s && s->running())
        .flag("automotive", s && s->automotive())
        .flag("cycling", s && s->cycling())
        .flag("unknown", s && s->unknown())
        .text("startDate", s ? motion_ops::dateText(s->startDate().get()).get() : nullptr)
        .integer("confidence", s ? s->confidence() : 0);
    return e.number("timestamp", s ? s->timestamp() : 0).done();
}
