/*
 * Delivers altitude, pedometer and activity samples from the device hub to handlers, subject to
 * the motion permission. A start ends the earlier feed, checks the sensor and then the permission,
 * and opens a PermittedFeed, which joins the sensor's channel with the permission's channel so
 * that a later refusal silences the feed. The pedometer and the activity manager also keep a
 * history of their own, begun by record at the first start or query, and their queries are
 * answered from it. History is appended on the shared platform queue and read by callers, so lock_
 * guards it.
 */
#include "platform/coremotion/CMMotionSources.h"

#include "platform/device/DeviceHub.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/objc/ClassBuilder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>

PAVO_OBJC_REGISTER(CMAltimeter)
PAVO_OBJC_REGISTER(CMPedometer)
PAVO_OBJC_REGISTER(CMMotionActivityManager)

NSString *const CMErrorDomain = "CMErrorDomain"_ns.leak();

namespace motion_sources_ops {
// Names the permission in the hub's status and answer calls, and completes the channel name
// "permission.motion" that PermittedFeed listens to.
constexpr const char *kPermission = "motion";
// What one pedometer or activity manager remembers for queries.
constexpr size_t kMaxHistory = 100000;

// Empty text means the question has not been settled. Text that is not recognised counts as
// denied, so an unexpected value never grants access.
CMAuthorizationStatus statusFromText(const std::string &text) {
    if (text.empty()) return CMAuthorizationStatusNotDetermined;
    if (text == "authorized" || text == "allow" || text == "allowed") return CMAuthorizationStatusAuthorized;
    if (text == "restricted") return CMAuthorizationStatusRestricted;
    return CMAuthorizationStatusDenied;
}

// Not determined is not a refusal, so a status that goes back to undecided does not end a running
// feed.
bool refused(CMAuthorizationStatus status) {
    return status == CMAuthorizationStatusDenied || status == CMAuthorizationStatusRestricted;
}

double secondsNow() {
    return pavo::dispatch::toSeconds(pavo::dispatch::now());
}

// The pedometer channel carries running totals, not steps since the last sample. Counts are
// rounded to the nearest whole number, with halves away from zero: 12.5 becomes 13.
CMPedometerData::Counts countsFromSample(const pavo::hub::Sample &s) {
    CMPedometerData::Counts c;
    c.steps = std::llround(s.number("numberOfSteps"));
    c.distance = s.number("distance");
    c.floorsAscended = std::llround(s.number("floorsAscended"));
    c.floorsDescended = std::llround(s.number("floorsDescended"));
    return c;
}

// Turns two running totals into the amount between them: 120 steps now against a base of 100 gives
// 20. Each field is held at zero by itself, so if the hub's totals fall to 5 the result is 0 and
// not -95.
CMPedometerData::Counts since(const CMPedometerData::Counts &now, const CMPedometerData::Counts &base) {
    CMPedometerData::Counts c;
    c.steps = std::max(0LL, now.steps - base.steps);
    c.distance = std::max(0.0, now.distance - base.distance);
    c.floorsAscended = std::max(0LL, now.floorsAscended - base.floorsAscended);
    c.floorsDescended = std::max(0LL, now.floorsDescended - base.floorsDescended);
    return c;
}

// The activity is dated when the sample is handled, from the current time, not from a column in
// the sample.
Ref<CMMotionActivity> activityFromSample(const pavo::hub::Sample &s) {
    return CMMotionActivity::make(pavo::motion::activityKindsFromText(s.text("activity")),
                                  pavo::motion::activityConfidenceFromSample(s), NSDate::date().get(),
                                  secondsNow());
}
} // namespace motion_sources_ops

// One serial queue shared by all pedometers and activity managers, created on first use. Being
// serial, it appends history in the order the samples were queued.
dispatch_queue_t pavo::motion::platformQueue() {
    static dispatch_queue_t queue = [] {
        dispatch_queue_t q = dispatch_queue_create("motion platform queue", DISPATCH_QUEUE_SERIAL);
        pavo::dispatch::markSettling(q);
        return q;
    }();
    return queue;
}

CMAuthorizationStatus pavo::motion::motionAuthorizationStatus() {
    std::optional<std::string> status = hub::deviceHub().permissionStatus(motion_sources_ops::kPermission);
    return motion_sources_ops::statusFromText(status.value_or(""));
}

// Settles the permission before returning, so callers get a final status and never not determined.
// The hub's answer is asked for only while the status is undecided.
CMAuthorizationStatus pavo::motion::requestMotionAuthorization() {
    CMAuthorizationStatus status = motionAuthorizationStatus();
    if (status != CMAuthorizationStatusNotDetermined) return status;
    hub::DeviceHub &hub = hub::deviceHub();
    std::string answer = hub.permissionAnswer(motion_sources_ops::kPermission);
    // An answer other than the accepted words is a denial: "no" gives denied.
    status = answer == "allow" || answer == "authorized" ? CMAuthorizationStatusAuthorized
             : answer == "restricted"                    ? CMAuthorizationStatusRestricted
                                                         : CMAuthorizationStatusDenied;
    // Storing the result makes the next call return early without asking again. The three words
    // written here are ones that statusFromText reads back as the same status.
    hub.setPermissionStatus(motion_sources_ops::kPermission,
                            status == CMAuthorizationStatusAuthorized   ? "authorized"
                            : status == CMAuthorizationStatusRestricted ? "restricted"
                                                                        : "denied");
    return status;
}

// Used both when a start or query is refused and when permission is withdrawn while a feed is
// running.
Ref<NSError> pavo::motion::notAuthorizedError() {
    return NSError::make(CMErrorDomain, CMErrorMotionActivityNotAuthorized,
                         "Motion & Fitness access is not authorized.");
}

Ref<NSError> pavo::motion::notAvailableError() {
    return NSError::make(CMErrorDomain, CMErrorMotionActivityNotAvailable,
                         "This motion sensor is not available on the device.");
}

// Several kinds can hold at once: "walking+automotive" sets both flags. An unrecognised word adds
// unknown without clearing the others, so "walking+skating" gives walking and unknown. Matching is
// by exact case.
CMMotionActivity::Kinds pavo::motion::activityKindsFromText(const std::string &text) {
    CMMotionActivity::Kinds k;
    std::string word;
    std::istringstream in(text);
    while (std::getline(in, word, '+')) {
        if (word == "stationary")
            k.stationary = true;
        else if (word == "walking")
            k.walking = true;
        else if (word == "running")
            k.running = true;
        else if (word == "automotive")
            k.automotive = true;
        else if (word == "cycling")
            k.cycling = true;
        else
            k.unknown = true;
    }
    // Empty text yields no words, so the loop above never runs and unknown has to be set here.
    if (text.empty()) k.unknown = true;
    return k;
}

// Accepts the confidence as a word or as a number, trying the word first. Numbers round down
// between levels, so 1.4 is medium, and the default of 0 gives low.
CMMotionActivityConfidence pavo::motion::activityConfidenceFromSample(const hub::Sample &sample) {
    std::string text = sample.text("confidence");
    if (text == "high") return CMMotionActivityConfidenceHigh;
    if (text == "medium") return CMMotionActivityConfidenceMedium;
    double n = sample.number("confidence", 0);
    return n >= 2   ? CMMotionActivityConfidenceHigh
           : n >= 1 ? CMMotionActivityConfidenceMedium
                    : CMMotionActivityConfidenceLow;
}

// ---- PermittedFeed ----

struct pavo::motion::PermittedFeed::State {
    // Shared by the two callbacks and the feed, and atomic because stop may run on a different
    // thread from the callbacks' queue. Once false it is never set back; each start makes a new
    // State.
    std::atomic<bool> live{true};
};

pavo::motion::PermittedFeed::~PermittedFeed() {
    stop();
}

// Both callbacks capture the State and not the feed, so a callback left over from an earlier start
// sees its own false flag and cannot be revived by a new start. The queue must not be one on which
// callbacks could be lost, since data and refusal both arrive there.
void pavo::motion::PermittedFeed::start(const char *channel, dispatch_queue_t queue, Deliver deliver,
                                        std::function<void()> refusedNow) {
    stop();
    auto state = std::make_shared<State>();
    state_ = state;
    hub::DeviceHub &hub = hub::deviceHub();
    data_ = hub.subscribe(
        channel,
        [state, deliver = std::move(deliver)](const hub::Sample &s) {
            if (state->live) deliver(s);
        },
        queue);
    permission_ = hub.subscribe(
        std::string("permission.") + motion_sources_ops::kPermission,
        [state, refusedNow = std::move(refusedNow)](const hub::Sample &s) {
            // Only a refusal matters here. A permission granted again later does not restart the
            // feed; that takes a new start.
            if (!motion_sources_ops::refused(motion_sources_ops::statusFromText(s.text("status")))) return;
            // exchange returns the old value, so of several refusals only the first calls
            // refusedNow, and none does after stop. From then on the data callback drops its
            // samples, though its subscription lasts until stop.
            if (state->live.exchange(false) && refusedNow) refusedNow();
        },
        queue);
}

void pavo::motion::PermittedFeed::stop() {
    // The flag goes down before the subscriptions end, so a callback that has not yet passed its
    // check delivers nothing. The null test allows stop on a feed that was never started.
    if (state_) state_->live = false;
    // Ending a subscription waits for a callback under way, so none runs after this.
    data_.reset();
    permission_.reset();
    state_.reset();
}

// ---- CMAltimeter ----

void CMAltimeter::registerClass(pavo::objc::ClassBuilder<CMAltimeter> &b) {
    b.classMethod("isRelativeAltitudeAvailable", &CMAltimeter::isRelativeAltitudeAvailable)
        .method("stopRelativeAltitudeUpdates", &CMAltimeter::stopRelativeAltitudeUpdates);
}

CMAltimeter::~CMAltimeter() = default;

BOOL CMAltimeter::isRelativeAltitudeAvailable() {
    return pavo::hub::deviceHub().isAvailable("altimeter");
}

// Altitudes are reported relative to the moment of this call. A missing sensor or permission is
// reported once through the handler, and no feed is opened.
void CMAltimeter::startRelativeAltitudeUpdatesToQueue_withHandler(dispatch_queue_t queue, Handler handler) {
    stopRelativeAltitudeUpdates();
    if (!queue) queue = dispatch_get_main_queue();
    Ref<NSError> error;
    // The sensor is checked first, so a device without an altimeter never causes the permission to
    // be asked for.
    if (!isRelativeAltitudeAvailable())
        error = pavo::motion::notAvailableError();
    else if (pavo::motion::requestMotionAuthorization() != CMAuthorizationStatusAuthorized)
        error = pavo::motion::notAuthorizedError();
    if (error) {
        // Posted and not called directly, so the handler does not run inside the start call. The
        // captured Ref keeps the error alive until then.
        if (handler) dispatch_async(queue, [handler, error] { handler(nullptr, error.get()); });
        return;
    }
    // The hub's latest altitude becomes the origin: if it is 12.5 now, a later 14 is reported as
    // 1.5. With no value yet the origin stays 0. Pressure is passed on unchanged.
    double zero = 0;
    if (auto latest = pavo::hub::deviceHub().latest("altimeter")) zero = latest->number("relativeAltitude");
    feed_.start(
        "altimeter", queue,
        [handler, zero](const pavo::hub::Sample &s) {
            Ref<CMAltitudeData> data = CMAltitudeData::make(
                s.number("relativeAltitude") - zero, s.number("pressure"), motion_sources_ops::secondsNow());
            if (handler) handler(data.get(), nullptr);
        },
        [handler] {
            if (handler) handler(nullptr, pavo::motion::notAuthorizedError().get());
        });
}

void CMAltimeter::stopRelativeAltitudeUpdates() {
    feed_.stop();
}

// ---- CMPedometer ----

void CMPedometer::registerClass(pavo::objc::ClassBuilder<CMPedometer> &b) {
    b.classMethod("isStepCountingAvailable", &CMPedometer::isStepCountingAvailable)
        .classMethod("isDistanceAvailable", &CMPedometer::isDistanceAvailable)
        .classMethod("isFloorCountingAvailable", &CMPedometer::isFloorCountingAvailable)
        .method("stopPedometerUpdates", &CMPedometer::stopPedometerUpdates);
}

CMPedometer::~CMPedometer() = default;

BOOL CMPedometer::isStepCountingAvailable() {
    return pavo::hub::deviceHub().isAvailable("pedometer");
}
// Distance and floors each need the pedometer itself as well as their own channel, so neither is
// offered when steps are not.
BOOL CMPedometer::isDistanceAvailable() {
    return isStepCountingAvailable() && pavo::hub::deviceHub().isAvailable("pedometer.distance");
}
BOOL CMPedometer::isFloorCountingAvailable() {
    return isStepCountingAvailable() && pavo::hub::deviceHub().isAvailable("pedometer.floors");
}

// Begins the history once and then does nothing on later calls. It is separate from feed_, so
// stopping updates does not end it and queries still see readings made after a stop.
void CMPedometer::record() {
    if (history_) return;
    // The pedometer holds this subscription, so a strong capture would keep the pedometer alive
    // through its own member.
    Weak<CMPedometer> weak(this);
    history_ = pavo::hub::deviceHub().subscribe(
        "pedometer",
        [weak](const pavo::hub::Sample &s) {
            Ref<CMPedometer> self = weak.lock();
            if (!self) return;
            std::lock_guard guard(self->lock_);
            // At 100000 readings the oldest is dropped before the new one is added, so the history
            // stays bounded and a query can only reach back as far as what remains.
            if (self->readings_.size() >= motion_sources_ops::kMaxHistory)
                self->readings_.erase(self->readings_.begin());
            self->readings_.push_back(
                {NSDate::timeIntervalSinceReferenceDateNow(), motion_sources_ops::countsFromSample(s)});
        },
        pavo::motion::platformQueue());
}

// Returns the totals of the last reading at or before the given time. Later matches overwrite
// earlier ones, which relies on readings_ being in time order. With 100 steps at time 10 and 150
// at time 20, time 15 gives 100; a time before the first reading gives default Counts.
CMPedometerData::Counts CMPedometer::totalsAt(double at) const {
    std::lock_guard guard(lock_);
    CMPedometerData::Counts totals;
    for (const Reading &r : readings_)
        if (r.at <= at) totals = r.totals;
    return totals;
}

void CMPedometer::startPedometerUpdatesFromDate_withHandler(NSDate *start, Handler handler) {
    stopPedometerUpdates();
    record();
    Ref<NSError> error;
    if (!isStepCountingAvailable())
        error = pavo::motion::notAvailableError();
    else if (pavo::motion::requestMotionAuthorization() != CMAuthorizationStatusAuthorized)
        error = pavo::motion::notAuthorizedError();
    if (error) {
        if (handler)
            dispatch_async(pavo::motion::platformQueue(),
                           [handler, error] { handler(nullptr, error.get()); });
        return;
    }
    // The Ref keeps the caller's date alive for as long as the feed runs. A null start means now.
    Ref<NSDate> from = start ? Ref<NSDate>(start) : NSDate::date();
    CMPedometerData::Counts zero;
    // The totals at this call are the base for what is delivered: with 200 steps now, a later
    // sample of 230 reports 30.
    if (auto latest = pavo::hub::deviceHub().latest("pedometer"))
        zero = motion_sources_ops::countsFromSample(*latest);
    // Read once and captured, so a change in what the device offers reaches the handler only after
    // another start.
    bool distance = isDistanceAvailable(), floors = isFloorCountingAvailable();
    feed_.start(
        "pedometer", pavo::motion::platformQueue(),
        [handler, from, zero, distance, floors](const pavo::hub::Sample &s) {
            Ref<CMPedometerData> data = CMPedometerData::make(
                from.get(), NSDate::date().get(),
                motion_sources_ops::since(motion_sources_ops::countsFromSample(s), zero), distance, floors);
            if (handler) handler(data.get(), nullptr);
        },
        [handler] {
            if (handler) handler(nullptr, pavo::motion::notAuthorizedError().get());
        });
}

void CMPedometer::stopPedometerUpdates() {
    feed_.stop();
}

void CMPedometer::queryPedometerDataFromDate_toDate_withHandler(NSDate *from, NSDate *to, Handler handler) {
    // Comes before the handler check, so a query without a handler still begins the history.
    record();
    if (!handler) return;
    Ref<NSError> error;
    if (!isStepCountingAvailable())
        error = pavo::motion::notAvailableError();
    else if (pavo::motion::requestMotionAuthorization() != CMAuthorizationStatusAuthorized)
        error = pavo::motion::notAuthorizedError();
    Ref<CMPedometerData> data;
    if (!error) {
        // A null start means the reference date, second 0, and a null end means now. The original
        // pointers, null or not, are what the result is made with.
        double a = from ? from->timeIntervalSinceReferenceDate() : 0;
        double b = to ? to->timeIntervalSinceReferenceDate() : NSDate::timeIntervalSinceReferenceDateNow();
        // The difference of the totals at the two ends is the count for the span: 100 steps at the
        // start and 150 at the end give 50. If the end lies before the start, since holds the
        // result at zero.
        data = CMPedometerData::make(from, to, motion_sources_ops::since(totalsAt(b), totalsAt(a)),
                                     isDistanceAvailable(), isFloorCountingAvailable());
    }
    // The handler gets either data or an error, and the other pointer is null. The answer is
    // worked out before posting, so readings that arrive in between are not in it.
    dispatch_async(pavo::motion::platformQueue(),
                   [handler, data, error] { handler(data.get(), error.get()); });
}

// ---- CMMotionActivityManager ----

void CMMotionActivityManager::registerClass(pavo::objc::ClassBuilder<CMMotionActivityManager> &b) {
    b.classMethod("isActivityAvailable", &CMMotionActivityManager::isActivityAvailable)
        .method("stopActivityUpdates", &CMMotionActivityManager::stopActivityUpdates);
}

CMMotionActivityManager::~CMMotionActivityManager() = default;

BOOL CMMotionActivityManager::isActivityAvailable() {
    return pavo::hub::deviceHub().isAvailable("activity");
}

// Like the pedometer's record, it subscribes once and holds the manager weakly. Each sample makes
// its own activity object here, separate from the one a running feed hands to its handler.
void CMMotionActivityManager::record() {
    if (history_) return;
    Weak<CMMotionActivityManager> weak(this);
    history_ = pavo::hub::deviceHub().subscribe(
        "activity",
        [weak](const pavo::hub::Sample &s) {
            Ref<CMMotionActivityManager> self = weak.lock();
            if (!self) return;
            std::lock_guard guard(self->lock_);
            if (self->activities_.size() >= motion_sources_ops::kMaxHistory)
                self->activities_.erase(self->activities_.begin());
            self->activities_.push_back(motion_sources_ops::activityFromSample(s));
        },
        pavo::motion::platformQueue());
}

void CMMotionActivityManager::startActivityUpdatesToQueue_withHandler(dispatch_queue_t queue,
                                                                      Handler handler) {
    stopActivityUpdates();
    record();
    // This handler takes only an activity and has no place for an error, so a missing sensor or
    // permission ends the start silently.
    if (!isActivityAvailable()) return;
    if (pavo::motion::requestMotionAuthorization() != CMAuthorizationStatusAuthorized) return;
    // The null last argument becomes an empty function, which PermittedFeed tests before calling,
    // so a permission withdrawn later just stops the activities.
    feed_.start(
        "activity", queue ? queue : dispatch_get_main_queue(),
        [handler](const pavo::hub::Sample &s) {
            Ref<CMMotionActivity> activity = motion_sources_ops::activityFromSample(s);
            if (handler) handler(activity.get());
        },
        nullptr);
}

void CMMotionActivityManager::stopActivityUpdates() {
    feed_.stop();
}

void CMMotionActivityManager::queryActivityStartingFromDate_toDate_toQueue_withHandler(NSDate *from,
                                                                                       NSDate *to,
                                                                                       dispatch_queue_t queue,
                                                                                       QueryHandler handler) {
    record();
    if (!handler) return;
    if (!queue) queue = dispatch_get_main_queue();
    Ref<NSError> error;
    if (!isActivityAvailable())
        error = pavo::motion::notAvailableError();
    else if (pavo::motion::requestMotionAuthorization() != CMAuthorizationStatusAuthorized)
        error = pavo::motion::notAuthorizedError();
    Ref<NSMutableArray> found;
    if (!error) {
        double a = from ? from->timeIntervalSinceReferenceDate() : 0;
        double b = to ? to->timeIntervalSinceReferenceDate() : NSDate::timeIntervalSinceReferenceDateNow();
        // Created only when there is no error, so the handler can tell an empty array, meaning
        // nothing matched, from null, which comes with an error.
        found = NSMutableArray::array();
        // Held only to the end of this block, so the platform queue can go on recording before the
        // handler is posted.
        std::lock_guard guard(lock_);
        for (const Ref<CMMotionActivity> &activity : activities_) {
            double at = activity->startDate()->timeIntervalSinceReferenceDate();
            // Both ends are included: for 10 to 20, activities that start at 10, 15 and 20 are
            // returned and one at 21 is not. They keep the order in which they were recorded.
            if (at >= a && at <= b) found->addObject(activity.get());
        }
    }
    dispatch_async(queue, [handler, found, error] { handler(found.get(), error.get()); });
}
