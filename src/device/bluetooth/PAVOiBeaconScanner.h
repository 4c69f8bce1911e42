// The iBeacon scanner scripts make: monitoring regions (a proximity UUID with
// an optional major and minor), answering their state, and ranging their
// beacons, all on the main thread.
//
// The permission is location's, through the scanner's own location manager:
// the scanner asks only when a script calls a request operation and shows
// nothing itself. The beacons come from the radio's advertisements (every
// advertisement, duplicates included, while anything is monitored, ranged or
// asked about and location access is granted), read and judged by the rules
// of BeaconRegionEngine, one tick a second on a main-queue timer. A start
// while access is denied or restricted fails ("DidFail"); one while it is not
// determined waits for the answer. A UUID text the parser refuses describes
// no region: the call does nothing (and says so on the system log).
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "device/bluetooth/BeaconRegions.h"
#include "platform/bluetooth/BluetoothRadio.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mapkit/CLLocationManager.h"

#include <memory>
#include <mutex>

class PAVOiBeaconScanner : public NSObject,
                           public CLLocationManagerDelegate,
                           public PAVOIntrospection,
                           public PAVORuntimeInstanceProtocol {
    PAVO_OBJC_CLASS(PAVOiBeaconScanner, NSObject)
  public:
    PAVOiBeaconScanner() = default;
    ~PAVOiBeaconScanner() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVOiBeaconScanner> &b);
    Ref<NSObject> init() override;
    void setValue_forUndefinedKey(NSObject *, NSString *) override {}

    static NSInteger authorizationStatus();
    void requestWhenInUseAuthorization();
    void requestAlwaysAuthorization();
    void requestStateForBeaconsWithUUID_identifier_major_minor(NSString *uuid, NSString *identifier,
                                                               NSNumber *major, NSNumber *minor);
    void startMonitoringBeaconsWithUUID_identifier_major_minor(NSString *uuid, NSString *identifier,
                                                               NSNumber *major, NSNumber *minor);
    void stopMonitoringBeaconsWithUUID_identifier_major_minor(NSString *uuid, NSString *identifier,
                                                              NSNumber *major, NSNumber *minor);
    void startRangingBeaconsWithUUID_major_minor(NSString *uuid, NSNumber *major, NSNumber *minor);
    void stopRangingBeaconsWithUUID_major_minor(NSString *uuid, NSNumber *major, NSNumber *minor);

    Ref<CLLocationManager> locationManager() const { return locationManager_; }
    // Whether the radio is being listened to now.
    bool isListening() const { return listening_; }

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;

    void locationManager_didChangeAuthorizationStatus(CLLocationManager *,
                                                      CLAuthorizationStatus status) override;
    void locationManager_didFailWithError(CLLocationManager *, NSError *error) override;

  private:
    struct Listener;
    std::optional<pavo::device::BeaconDescription> describe(NSString *uuid, NSNumber *major, NSNumber *minor,
                                                            const char *operation) const;
    // False, after "DidFail", while location access is refused.
    bool mayStart();
    void updateListening();
    void heard(const pavo::bluetooth::Advertisement &advertisement);
    void tick();
    void fire(const pavo::device::BeaconEvent &event);
    void fireFailure(NSError *error);

    Ref<CLLocationManager> locationManager_;
    pavo::device::BeaconRegionEngine engine_;
    std::shared_ptr<pavo::bluetooth::Radio> radio_;
    std::shared_ptr<Listener> listener_;
    pavo::bluetooth::ClientId client_ = 0;
    dispatch_source_t ticks_;
    bool listening_ = false;
    mutable std::mutex runtimeLock_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
