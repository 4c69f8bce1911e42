// The motion sources that report events rather than a rate: the barometric
// altimeter, the pedometer and the activity classifier, and the "Motion &
// Fitness" permission they share.
//
// They read the device hub: the channels "altimeter" (numbers
// relativeAltitude in metres, pressure in kilopascals), "pedometer" (the
// device's running totals numberOfSteps, distance, floorsAscended,
// floorsDescended) and "activity" (text activity: stationary, walking,
// running, automotive, cycling or unknown, several joined by "+"; text or
// number confidence: low/0, medium/1, high/2). Each hub sample is one update,
// as these sources report when something changes. Altitude and counts are
// reported from the moment updates start (the hub's latest value then is the
// zero point), as the platform does.
//
// The permission is the hub's "motion": its status (none until the app
// asks; "authorized", "denied" or "restricted") and, when none, the answer
// the user gives ("allow" or not), which the first start or query asks for
// and records as the status. A refused permission reaches the altimeter's
// and the pedometer's handlers as an error (CMErrorDomain, 105) and the
// activity manager delivers nothing, as on the platform; a status that
// turns to refused while updates run ends them the same way.
#pragma once

#include "platform/coremotion/CMLogItem.h"
#include "platform/device/DeviceHub.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSError.h"

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

enum CMAuthorizationStatus : NSInteger {
    CMAuthorizationStatusNotDetermined = 0,
    CMAuthorizationStatusRestricted = 1,
    CMAuthorizationStatusDenied = 2,
    CMAuthorizationStatusAuthorized = 3,
};

extern NSString *const CMErrorDomain;
enum CMError : NSInteger {
    CMErrorMotionActivityNotAvailable = 104,
    CMErrorMotionActivityNotAuthorized = 105,
};

namespace pavo::motion {
// The hub's "motion" status as the platform reports it.
CMAuthorizationStatus motionAuthorizationStatus();
// Asks the user when nothing is decided yet (the hub's answer becomes the
// status); answers the status. Main thread.
CMAuthorizationStatus requestMotionAuthorization();
Ref<NSError> notAuthorizedError();
// The serial queue the platform chooses for pedometer handlers and for
// what the pedometer and the activity manager record for queries.
dispatch_queue_t platformQueue();
Ref<NSError> notAvailableError();
// An activity sample's kinds and confidence as the hub gives them.
CMMotionActivity::Kinds activityKindsFromText(const std::string &text);
CMMotionActivityConfidence activityConfidenceFromSample(const hub::Sample &sample);

// A hub channel heard on a queue until it ends or the permission is refused.
class PermittedFeed {
  public:
    using Deliver = std::function<void(const hub::Sample &)>;
    ~PermittedFeed();
    // `refused` runs once, on the queue, when the status turns to refused.
    void start(const char *channel, dispatch_queue_t queue, Deliver deliver, std::function<void()> refused);
    void stop();
    bool running() const { return data_ != nullptr; }

  private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<hub::Subscription> data_, permission_;
};
} // namespace pavo::motion

class CMAltimeter : public NSObject {
    PAVO_OBJC_CLASS(CMAltimeter, NSObject)
  public:
    CMAltimeter() = default;
    ~CMAltimeter() override;
    static void registerClass(pavo::objc::ClassBuilder<CMAltimeter> &b);
    using Handler = std::function<void(CMAltitudeData *, NSError *)>;

    static BOOL isRelativeAltitudeAvailable();
    static CMAuthorizationStatus authorizationStatus() { return pavo::motion::motionAuthorizationStatus(); }
    // Main thread; the handler runs on `queue` (the main queue when none).
    void startRelativeAltitudeUpdatesToQueue_withHandler(dispatch_queue_t queue, Handler handler);
    void stopRelativeAltitudeUpdates();

  private:
    pavo::motion::PermittedFeed feed_;
};

class CMPedometer : public NSObject {
    PAVO_OBJC_CLASS(CMPedometer, NSObject)
  public:
    CMPedometer() = default;
    ~CMPedometer() override;
    static void registerClass(pavo::objc::ClassBuilder<CMPedometer> &b);
    using Handler = std::function<void(CMPedometerData *, NSError *)>;

    // Step counting is the hub's "pedometer"; distance and floors also need
    // "pedometer.distance" and "pedometer.floors".
    static BOOL isStepCountingAvailable();
    static BOOL isDistanceAvailable();
    static BOOL isFloorCountingAvailable();
    static CMAuthorizationStatus authorizationStatus() { return pavo::motion::motionAuthorizationStatus(); }

    // Main thread. The handler runs on platformQueue(), the queue this
    // platform chooses for the pedometer.
    void startPedometerUpdatesFromDate_withHandler(NSDate *start, Handler handler);
    void stopPedometerUpdates();
    // The steps and the rest between two dates, from what this pedometer
    // heard since it was made (its first start or query).
    void queryPedometerDataFromDate_toDate_withHandler(NSDate *from, NSDate *to, Handler handler);

  private:
    void record();
    struct Reading {
        double at; // seconds since the reference date
        CMPedometerData::Counts totals;
    };
    CMPedometerData::Counts totalsAt(double at) const;

    pavo::motion::PermittedFeed feed_;
    std::unique_ptr<pavo::hub::Subscription> history_;
    mutable std::mutex lock_;
    std::vector<Reading> readings_;
};

class CMMotionActivityManager : public NSObject {
    PAVO_OBJC_CLASS(CMMotionActivityManager, NSObject)
  public:
    CMMotionActivityManager() = default;
    ~CMMotionActivityManager() override;
    static void registerClass(pavo::objc::ClassBuilder<CMMotionActivityManager> &b);
    using Handler = std::function<void(CMMotionActivity *)>;
    using QueryHandler = std::function<void(NSArray *, NSError *)>;

    static BOOL isActivityAvailable();
    static CMAuthorizationStatus authorizationStatus() { return pavo::motion::motionAuthorizationStatus(); }
    // Main thread; the handler runs on `queue` (the main queue when none).
    void startActivityUpdatesToQueue_withHandler(dispatch_queue_t queue, Handler handler);
    void stopActivityUpdates();
    // The activities this manager heard since it was made that began between the dates.
    void queryActivityStartingFromDate_toDate_toQueue_withHandler(NSDate *from, NSDate *to,
                                                                  dispatch_queue_t queue,
                                                                  QueryHandler handler);

  private:
    void record();
    pavo::motion::PermittedFeed feed_;
    std::unique_ptr<pavo::hub::Subscription> history_;
    mutable std::mutex lock_;
    std::vector<Ref<CMMotionActivity>> activities_;
};
