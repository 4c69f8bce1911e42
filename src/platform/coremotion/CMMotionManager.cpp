/*
 * Samples the device hub's motion channels on timers and turns the values into typed motion
 * objects. A start call wraps the handler in a closure built by delivering and passes it to start,
 * which replaces the source's timer; tick then reads the channel and runs that closure, which
 * stores the object as the latest and posts it to the handler's queue. The four sources share this
 * path and differ by their Source index, their slot and their make function. lock_ guards the
 * latest samples, the intervals and the reference frame, while a feed's timer and closure are used
 * without it, so starts and stops belong on the main thread, where the ticks run.
 */
#include "platform/coremotion/CMMotionManager.h"

#include "platform/device/DeviceHub.h"
#include "platform/objc/ClassBuilder.h"

#include <algorithm>
#include <cmath>
#include <utility>

PAVO_OBJC_REGISTER(CMMotionManager)

namespace motion_manager_ops {
// Indexed by Source, so the order must match that enum: Gyro is 1 and must find "gyroscope" here.
// A new source needs its channel name at the same position.
const char *const kChannels[] = {"accelerometer", "gyroscope", "magnetometer", "deviceMotion"};

// Clamps to the allowed range and also gives NaN and the infinities a usable value. 0.001 and a
// negative number become 0.01, positive infinity becomes 86400, and 0.5 stays as it is.
double bounded(double seconds) {
    // NaN fails every comparison, so it is sent to the minimum by name; without that it would
    // reach the maximum, the branch meant for positive infinity.
    if (!std::isfinite(seconds) || seconds < pavo::motion::kMinimumUpdateInterval)
        return std::isnan(seconds) || seconds < pavo::motion::kMinimumUpdateInterval
                   ? pavo::motion::kMinimumUpdateInterval
                   : pavo::motion::kMaximumUpdateInterval;
    return std::min(seconds, pavo::motion::kMaximumUpdateInterval);
}

// Reads three columns that share a prefix: "gravity" reads gravityX, gravityY and gravityZ. The
// prefix must match the column names exactly, including case.
CMAcceleration vector(const pavo::hub::Sample &s, const char *prefix) {
    std::string p(prefix);
    return {s.number(p + "X"), s.number(p + "Y"), s.number(p + "Z")};
}
} // namespace motion_manager_ops

CMAcceleration pavo::motion::accelerationFromSample(const hub::Sample &sample) {
    return {sample.number("x"), sample.number("y"), sample.number("z")};
}

CMDeviceMotion::Values pavo::motion::deviceMotionFromSample(const hub::Sample &sample) {
    using motion_manager_ops::vector;
    CMDeviceMotion::Values v;
    v.roll = sample.number("roll");
    v.pitch = sample.number("pitch");
    v.yaw = sample.number("yaw");
    // CMAcceleration serves here only as a carrier for three numbers; they are copied on into the
    // rotation rate's own type, as the magnetic field is below.
    CMAcceleration rate = vector(sample, "rotationRate");
    v.rotationRate = {rate.x, rate.y, rate.z};
    v.gravity = vector(sample, "gravity");
    v.userAcceleration = vector(sample, "userAcceleration");
    CMAcceleration field = vector(sample, "magneticField");
    v.magneticField.field = {field.x, field.y, field.z};
    // With the default of -1, a sample that has no accuracy column reads as uncalibrated and not
    // as low.
    double accuracy = sample.number("accuracy", -1);
    // The thresholds are tested from the top, so fractions round down: 1.5 gives medium, 0.2 gives
    // low, and a value below 0 gives uncalibrated.
    v.magneticField.accuracy = accuracy >= 2   ? CMMagneticFieldCalibrationAccuracyHigh
                               : accuracy >= 1 ? CMMagneticFieldCalibrationAccuracyMedium
                               : accuracy >= 0 ? CMMagneticFieldCalibrationAccuracyLow
                                               : CMMagneticFieldCalibrationAccuracyUncalibrated;
    return v;
}

void CMMotionManager::registerClass(pavo::objc::ClassBuilder<CMMotionManager> &b) {
    // The strings starting with G follow the Objective-C property attribute form for a custom
    // getter, so accelerometerActive is read through isAccelerometerActive. Each name must agree
    // with the method it stands for.
    b.property("accelerometerUpdateInterval", &CMMotionManager::accelerometerUpdateInterval,
               &CMMotionManager::setAccelerometerUpdateInterval)
        .property("gyroUpdateInterval", &CMMotionManager::gyroUpdateInterval,
                  &CMMotionManager::setGyroUpdateInterval)
        .property("magnetometerUpdateInterval", &CMMotionManager::magnetometerUpdateInterval,
                  &CMMotionManager::setMagnetometerUpdateInterval)
        .property("deviceMotionUpdateInterval", &CMMotionManager::deviceMotionUpdateInterval,
                  &CMMotionManager::setDeviceMotionUpdateInterval)
        .property("showsDeviceMovementDisplay", &CMMotionManager::showsDeviceMovementDisplay,
                  &CMMotionManager::setShowsDeviceMovementDisplay)
        .readonlyProperty("attitudeReferenceFrame", &CMMotionManager::attitudeReferenceFrame)
        .readonlyProperty("accelerometerAvailable", &CMMotionManager::isAccelerometerAvailable,
                          "GisAccelerometerAvailable")
        .readonlyProperty("gyroAvailable", &CMMotionManager::isGyroAvailable, "GisGyroAvailable")
        .readonlyProperty("magnetometerAvailable", &CMMotionManager::isMagnetometerAvailable,
                          "GisMagnetometerAvailable")
        .readonlyProperty("deviceMotionAvailable", &CMMotionManager::isDeviceMotionAvailable,
                          "GisDeviceMotionAvailable")
        .readonlyProperty("accelerometerActive", &CMMotionManager::isAccelerometerActive,
                          "GisAccelerometerActive")
        .readonlyProperty("gyroActive", &CMMotionManager::isGyroActive, "GisGyroActive")
        .readonlyProperty("magnetometerActive", &CMMotionManager::isMagnetometerActive,
                          "GisMagnetometerActive")
        .readonlyProperty("deviceMotionActive", &CMMotionManager::isDeviceMotionActive,
                          "GisDeviceMotionActive")
        .method("startAccelerometerUpdates", &CMMotionManager::startAccelerometerUpdates)
        .method("startGyroUpdates", &CMMotionManager::startGyroUpdates)
        .method("startMagnetometerUpdates", &CMMotionManager::startMagnetometerUpdates)
        .method("startDeviceMotionUpdates", &CMMotionManager::startDeviceMotionUpdates)
        .method("stopAccelerometerUpdates", &CMMotionManager::stopAccelerometerUpdates)
        .method("stopGyroUpdates", &CMMotionManager::stopGyroUpdates)
        .method("stopMagnetometerUpdates", &CMMotionManager::stopMagnetometerUpdates)
        .method("stopDeviceMotionUpdates", &CMMotionManager::stopDeviceMotionUpdates);
}

CMMotionManager::~CMMotionManager() {
    // Cancelling stops the timers from firing for a manager that is gone. The event handlers hold
    // only a weak reference, which is what lets this destructor run while a source is still
    // active.
    for (auto &feed : feeds_)
        if (feed.timer) dispatch_source_cancel(feed.timer);
}

// Frames are single bits, so the result is a mask: 1 | 2 = 3 without a magnetometer, and 3 | 4 | 8
// = 15 with one. The hub is asked at each call, so the answer can change while the program runs.
NSUInteger CMMotionManager::availableAttitudeReferenceFrames() {
    NSUInteger frames =
        CMAttitudeReferenceFrameXArbitraryZVertical | CMAttitudeReferenceFrameXArbitraryCorrectedZVertical;
    if (pavo::hub::deviceHub().isAvailable("magnetometer"))
        frames |=
            CMAttitudeReferenceFrameXMagneticNorthZVertical | CMAttitudeReferenceFrameXTrueNorthZVertical;
    return frames;
}

NSUInteger CMMotionManager::attitudeReferenceFrame() const {
    std::lock_guard guard(lock_);
    return attitudeReferenceFrame_;
}

BOOL CMMotionManager::isAccelerometerAvailable() const {
    return pavo::hub::deviceHub().isAvailable("accelerometer");
}
BOOL CMMotionManager::isGyroAvailable() const {
    return pavo::hub::deviceHub().isAvailable("gyroscope");
}
BOOL CMMotionManager::isMagnetometerAvailable() const {
    return pavo::hub::deviceHub().isAvailable("magnetometer");
}
BOOL CMMotionManager::isDeviceMotionAvailable() const {
    return pavo::hub::deviceHub().isAvailable("deviceMotion");
}

// Returns a Ref copied under the lock, so the caller's sample stays alive when a later tick
// replaces the slot.
Ref<CMAccelerometerData> CMMotionManager::accelerometerData() const {
    std::lock_guard guard(lock_);
    return accelerometerData_;
}
Ref<CMGyroData> CMMotionManager::gyroData() const {
    std::lock_guard guard(lock_);
    return gyroData_;
}
Ref<CMMagnetometerData> CMMotionManager::magnetometerData() const {
    std::lock_guard guard(lock_);
    return magnetometerData_;
}
Ref<CMDeviceMotion> CMMotionManager::deviceMotion() const {
    std::lock_guard guard(lock_);
    return deviceMotion_;
}

double CMMotionManager::interval(Source source) const {
    std::lock_guard guard(lock_);
    return feeds_[source].interval;
}

// The new interval is stored even when the source is stopped, and the next start picks it up
// through arm.
void CMMotionManager::setInterval(Source source, double seconds) {
    {
        // This scope must close before arm is called: arm reads the interval back through
        // interval(), which takes lock_ again, and a std::mutex locked twice by one thread
        // deadlocks.
        std::lock_guard guard(lock_);
        feeds_[source].interval = motion_manager_ops::bounded(seconds);
    }
    if (feeds_[source].timer) arm(source);
}

// A source counts as active from start to stop, whether or not its sensor is available or has
// given a value yet.
bool CMMotionManager::active(Source source) const {
    return feeds_[source].timer != nullptr;
}

// Needs a timer to exist already. The first tick comes one full interval from now, not at once,
// and re-arming restarts that wait: a change to 0.5 s puts the next tick 0.5 s after the change.
void CMMotionManager::arm(Source source) {
    uint64_t every = uint64_t(pavo::dispatch::fromSeconds(interval(source)).count());
    dispatch_source_set_timer(feeds_[source].timer, dispatch_time(DISPATCH_TIME_NOW, int64_t(every)), every,
                              0);
}

void CMMotionManager::start(Source source, std::function<void(const pavo::hub::Sample &, double)> deliver) {
    // Cancels the earlier timer first, so a source has at most one timer and the old closure is
    // released before the new one is stored.
    stop(source);
    Feed &feed = feeds_[source];
    feed.deliver = std::move(deliver);
    feed.timer = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, dispatch_get_main_queue());
    // A strong reference here would form a cycle, since the manager owns the timer and the timer
    // owns this handler, and the manager would never be destroyed.
    Weak<CMMotionManager> weak(this);
    dispatch_source_set_event_handler(feed.timer, [weak, source] {
        // The locked Ref keeps the manager alive for the whole tick, which the closure depends on
        // because it refers to the manager's members.
        if (Ref<CMMotionManager> self = weak.lock()) self->tick(source);
    });
    // Dispatch sources are created suspended, so the handler and the schedule are both in place
    // before the resume lets the first event through.
    arm(source);
    dispatch_resume(feed.timer);
}

// Clears the timer, which active reads, and the closure, which releases the handler and whatever
// it captured. The interval and the latest sample are left alone. Calling it on a stopped source
// changes nothing.
void CMMotionManager::stop(Source source) {
    Feed &feed = feeds_[source];
    if (feed.timer) dispatch_source_cancel(feed.timer);
    feed.timer = nullptr;
    feed.deliver = nullptr;
}

void CMMotionManager::tick(Source source) {
    Feed &feed = feeds_[source];
    // Covers a tick that arrives after stop has cleared the feed.
    if (!feed.timer || !feed.deliver) return;
    pavo::hub::DeviceHub &hub = pavo::hub::deviceHub();
    const char *channel = motion_manager_ops::kChannels[source];
    // Skipping a tick leaves the timer running, so samples resume by themselves once the channel
    // is available again.
    if (!hub.isAvailable(channel)) return;
    std::optional<pavo::hub::Sample> latest = hub.latest(channel);
    if (!latest) return;
    // The time is that of the tick and not of the hub's value, so a value that stays the same
    // still yields a new object with a later stamp on each tick.
    feed.deliver(*latest, pavo::dispatch::toSeconds(pavo::dispatch::now()));
}

// Each start keeps the sample as the latest, then hands it to the handler's queue.
namespace motion_manager_ops {
// Builds the closure that start stores. It captures the lock and the slot by reference, and both
// are members of the manager, so the closure must not outlive it; keeping it in that manager's own
// feed ensures this. The queue, the handler and make are owned by the closure.
template <class Data, class Handler>
std::function<void(const pavo::hub::Sample &, double)>
delivering(std::mutex &lock, Ref<Data> &slot, dispatch_queue_t queue, Handler handler,
           std::function<Ref<Data>(const pavo::hub::Sample &, double)> make) {
    return [&lock, &slot, queue = std::move(queue), handler = std::move(handler),
            make = std::move(make)](const pavo::hub::Sample &s, double at) {
        // The object is built before the lock is taken, so readers of the latest sample wait only
        // for the assignment.
        Ref<Data> data = make(s, at);
        {
            std::lock_guard guard(lock);
            slot = data;
        }
        // Posting keeps the handler out of the lock and out of the tick, so a handler on the main
        // queue can read the latest sample or restart the source without replacing the closure
        // that is running. Both a handler and a queue are needed; if one is null, the sample is
        // only stored. The captured data keeps the object alive until the handler has run.
        if (handler && queue) dispatch_async(queue, [handler, data] { handler(data.get(), nullptr); });
    };
}

Ref<CMAccelerometerData> makeAccelerometer(const pavo::hub::Sample &s, double at) {
    return CMAccelerometerData::make(pavo::motion::accelerationFromSample(s), at);
}
// The gyroscope and magnetometer channels use the same x, y and z columns as the accelerometer, so
// its reader is reused and the numbers are moved into the right type.
Ref<CMGyroData> makeGyro(const pavo::hub::Sample &s, double at) {
    CMAcceleration v = pavo::motion::accelerationFromSample(s);
    return CMGyroData::make({v.x, v.y, v.z}, at);
}
Ref<CMMagnetometerData> makeMagnetometer(const pavo::hub::Sample &s, double at) {
    CMAcceleration v = pavo::motion::accelerationFromSample(s);
    return CMMagnetometerData::make({v.x, v.y, v.z}, at);
}
Ref<CMDeviceMotion> makeDeviceMotion(const pavo::hub::Sample &s, double at) {
    return CMDeviceMotion::make(pavo::motion::deviceMotionFromSample(s), at);
}
} // namespace motion_manager_ops

void CMMotionManager::startAccelerometerUpdates() {
    // With no queue and no handler the source is only polled, through accelerometerData.
    startAccelerometerUpdatesToQueue_withHandler(nullptr, nullptr);
}
void CMMotionManager::startAccelerometerUpdatesToQueue_withHandler(dispatch_queue_t queue,
                                                                   AccelerometerHandler handler) {
    start(Accelerometer, motion_manager_ops::delivering<CMAccelerometerData>(
                             lock_, accelerometerData_, std::move(queue), std::move(handler),
                             motion_manager_ops::makeAccelerometer));
}

void CMMotionManager::startGyroUpdates() {
    startGyroUpdatesToQueue_withHandler(nullptr, nullptr);
}
void CMMotionManager::startGyroUpdatesToQueue_withHandler(dispatch_queue_t queue, GyroHandler handler) {
    start(Gyro, motion_manager_ops::delivering<CMGyroData>(lock_, gyroData_, std::move(queue),
                                                           std::move(handler), motion_manager_ops::makeGyro));
}

void CMMotionManager::startMagnetometerUpdates() {
    startMagnetometerUpdatesToQueue_withHandler(nullptr, nullptr);
}
void CMMotionManager::startMagnetometerUpdatesToQueue_withHandler(dispatch_queue_t queue,
                                                                  MagnetometerHandler handler) {
    start(Magnetometer, motion_manager_ops::delivering<CMMagnetometerData>(
                            lock_, magnetometerData_, std::move(queue), std::move(handler),
                            motion_manager_ops::makeMagnetometer));
}

void CMMotionManager::startDeviceMotionUpdates() {
    // attitudeReferenceFrame() takes and releases lock_ while the arguments are evaluated, before
    // the called method locks it again. Reading it inside that method's locked scope would
    // deadlock.
    startDeviceMotionUpdatesUsingReferenceFrame_toQueue_withHandler(attitudeReferenceFrame(), nullptr,
                                                                    nullptr);
}
void CMMotionManager::startDeviceMotionUpdatesUsingReferenceFrame(NSUInteger frame) {
    startDeviceMotionUpdatesUsingReferenceFrame_toQueue_withHandler(frame, nullptr, nullptr);
}
void CMMotionManager::startDeviceMotionUpdatesToQueue_withHandler(dispatch_queue_t queue,
                                                                  DeviceMotionHandler handler) {
    startDeviceMotionUpdatesUsingReferenceFrame_toQueue_withHandler(attitudeReferenceFrame(),
                                                                    std::move(queue), std::move(handler));
}
void CMMotionManager::startDeviceMotionUpdatesUsingReferenceFrame_toQueue_withHandler(
    NSUInteger frame, dispatch_queue_t queue, DeviceMotionHandler handler) {
    {
        // A frame the device cannot give leaves the current one.
        std::lock_guard guard(lock_);
        // Accepts exactly one available bit. 4 & 3 is 0, so 4 passes as a single bit; 3 & 2 is 2,
        // so the pair 3 is rejected; 8 fails without a magnetometer because 8 & 3 is 0. Updates
        // start in either case. The mask function takes no lock, so it can be called while lock_
        // is held.
        if (frame && (frame & (frame - 1)) == 0 && (frame & availableAttitudeReferenceFrames()))
            attitudeReferenceFrame_ = frame;
    }
    start(DeviceMotion, motion_manager_ops::delivering<CMDeviceMotion>(lock_, deviceMotion_, std::move(queue),
                                                                       std::move(handler),
                                                                       motion_manager_ops::makeDeviceMotion));
}
