// Where locations come from. A `LocationProvider` is the device's location
// hardware: it answers the authorization status, asks the user when told to,
// is told when fixes and headings are wanted, and geocodes addresses. The
// process has one provider (a documented singleton, replaceable); the
// default is `SimulatedLocationProvider`, which tests and front ends feed
// with fixes, headings, failures and a table of places.
//
// A `CLLocationManager` hears from the provider only while it is updating
// and access is authorised; everything reaches its delegate on the main
// queue, after the call that caused it has returned. Managers register with
// the provider's feed weakly, so a released manager hears nothing more.
#pragma once

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSSet.h"
#include "platform/mapkit/CLLocation.h"
#include "platform/objc/Protocol.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

enum CLAuthorizationStatus : int {
    kCLAuthorizationStatusNotDetermined = 0,
    kCLAuthorizationStatusRestricted = 1,
    kCLAuthorizationStatusDenied = 2,
    kCLAuthorizationStatusAuthorizedAlways = 3,
    kCLAuthorizationStatusAuthorizedWhenInUse = 4,
};

// The error domain and codes of locating and geocoding failures.
extern NSString *const kCLErrorDomain;
enum CLError : NSInteger {
    kCLErrorLocationUnknown = 0,
    kCLErrorDenied = 1,
    kCLErrorRegionMonitoringFailure = 4,
    kCLErrorGeocodeFoundNoResult = 8,
    kCLErrorGeocodeCanceled = 10,
    kCLErrorDeferredFailed = 11,
};

class CLLocationManager;

namespace pavo::location {

class LocationProvider {
  public:
    virtual ~LocationProvider() = default;
    virtual CLAuthorizationStatus authorizationStatus() const = 0;
    // Asks the user (for always or only while in use); the answer is announced with `authorizationChanged`.
    virtual void requestAuthorization(bool always) = 0;
    // The number of managers that want fixes or headings changed.
    virtual void updatesChanged(size_t locationClients, size_t headingClients) = 0;
    // The latest fix, or nil; a manager that starts updating hears it at once.
    virtual Ref<CLLocation> currentLocation() const = 0;
    // The places an address names, best first; empty when none.
    virtual std::vector<Ref<CLPlacemark>> geocode(const std::string &address) = 0;
    // The named places near a location, nearest first; none by default.
    virtual std::vector<Ref<CLPlacemark>> reverseGeocode(CLLocation *) { return {}; }
    // Whether the device has a compass.
    virtual bool headingAvailable() const { return true; }
};

// The process's provider; the simulated one until another is set.
LocationProvider &provider();
void setProvider(std::shared_ptr<LocationProvider> provider);

// What a provider announces to the managers that are updating (main thread).
void deliverLocation(CLLocation *location);
void deliverHeading(CLHeading *heading);
void deliverFailure(NSError *error);
void authorizationChanged();
// A new provider was set while managers were updating: it hears their count.
void providerChanged();

// A device that is told where it is. It answers an authorization request
// with `setAnswer`'s status (when in use by default) and counts the managers
// that want updates. Made with std::make_shared (its answers hold it weakly).
class SimulatedLocationProvider : public LocationProvider,
                                  public std::enable_shared_from_this<SimulatedLocationProvider> {
  public:
    CLAuthorizationStatus authorizationStatus() const override { return status_; }
    void requestAuthorization(bool always) override;
    void updatesChanged(size_t locationClients, size_t headingClients) override;
    Ref<CLLocation> currentLocation() const override { return location_; }
    std::vector<Ref<CLPlacemark>> geocode(const std::string &address) override;
    std::vector<Ref<CLPlacemark>> reverseGeocode(CLLocation *location) override;

    void setAuthorizationStatus(CLAuthorizationStatus status);
    void setAnswer(CLAuthorizationStatus answer) { answer_ = answer; }
    // Stores the fix and delivers it.
    void moveTo(double latitude, double longitude);
    void turnTo(double magneticHeading, double trueHeading);
    void fail(NSInteger code);
    void addPlace(const std::string &address, double latitude, double longitude);
    size_t locationClients() const { return locationClients_; }
    size_t headingClients() const { return headingClients_; }
    int authorizationRequests() const { return requests_; }

  private:
    CLAuthorizationStatus status_ = kCLAuthorizationStatusNotDetermined;
    CLAuthorizationStatus answer_ = kCLAuthorizationStatusAuthorizedWhenInUse;
    Ref<CLLocation> location_;
    std::map<std::string, std::pair<double, double>> places_;
    size_t locationClients_ = 0, headingClients_ = 0;
    int requests_ = 0;
};

} // namespace pavo::location

// The manager's delegate; an adopter overrides what it wants to hear.
class CLLocationManagerDelegate : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(CLLocationManagerDelegate)
  public:
    static void registerProtocol(pavo::objc::ProtocolBuilder &b);
    virtual void locationManager_didUpdateLocations(CLLocationManager *, NSArray *) {}
    virtual void locationManager_didUpdateHeading(CLLocationManager *, CLHeading *) {}
    virtual void locationManager_didFailWithError(CLLocationManager *, NSError *) {}
    virtual void locationManager_didChangeAuthorizationStatus(CLLocationManager *, CLAuthorizationStatus) {}
    virtual void locationManager_didEnterRegion(CLLocationManager *, CLRegion *) {}
    virtual void locationManager_didExitRegion(CLLocationManager *, CLRegion *) {}
    virtual void locationManager_didStartMonitoringForRegion(CLLocationManager *, CLRegion *) {}
    virtual void locationManager_monitoringDidFailForRegion_withError(CLLocationManager *, CLRegion *, NSError *) {}
    virtual void locationManager_didFinishDeferredUpdatesWithError(CLLocationManager *, NSError *) {}
    virtual void locationManagerDidPauseLocationUpdates(CLLocationManager *) {}
    virtual void locationManagerDidResumeLocationUpdates(CLLocationManager *) {}
    virtual BOOL locationManagerShouldDisplayHeadingCalibration(CLLocationManager *) { return NO; }
};

enum CLActivityType : NSInteger {
    CLActivityTypeOther = 1,
    CLActivityTypeAutomotiveNavigation = 2,
    CLActivityTypeFitness = 3,
    CLActivityTypeOtherNavigation = 4,
};

class CLLocationManager : public NSObject {
    PAVO_OBJC_CLASS(CLLocationManager, NSObject)
  public:
    CLLocationManager() = default;
    ~CLLocationManager() override;
    static void registerClass(pavo::objc::ClassBuilder<CLLocationManager> &b);

    static CLAuthorizationStatus authorizationStatus();
    static BOOL locationServicesEnabled() { return YES; }
    // No batching receiver here: deferred updates always fail.
    static BOOL deferredLocationUpdatesAvailable() { return NO; }
    static BOOL significantLocationChangeMonitoringAvailable() { return YES; }
    static BOOL headingAvailable();
    // Circles only.
    static BOOL isMonitoringAvailableForClass(Class regionClass);

    // An object adopting CLLocationManagerDelegate, held weakly.
    Ref<NSObject> delegate() const { return delegate_.lock(); }
    // A manager with a delegate hears permission changes even while it is not updating.
    void setDelegate(NSObject *delegate);
    void requestWhenInUseAuthorization();
    void requestAlwaysAuthorization();
    void startUpdatingLocation();
    void stopUpdatingLocation();
    void startUpdatingHeading();
    void stopUpdatingHeading();
    // Fixes as for continuous updates (this device has no cheaper radio to ask).
    void startMonitoringSignificantLocationChanges();
    void stopMonitoringSignificantLocationChanges();
    BOOL isUpdatingLocation() const { return updatingLocation_; }
    BOOL isMonitoringSignificantLocationChanges() const { return monitoringSignificant_; }
    BOOL isUpdatingHeading() const { return updatingHeading_; }
    // Whether fixes reach this manager at all (updates, significant changes or regions).
    BOOL wantsLocations() const { return updatingLocation_ || monitoringSignificant_ || !regions_.empty(); }
    Ref<CLLocation> location() const { return location_; }
    Ref<CLHeading> heading() const { return heading_; }

    // Settings kept for the receiver; the simulated device reports every fix.
    double desiredAccuracy() const { return desiredAccuracy_; }
    void setDesiredAccuracy(double metres) { desiredAccuracy_ = metres; }
    double distanceFilter() const { return distanceFilter_; }
    void setDistanceFilter(double metres) { distanceFilter_ = metres; }
    NSInteger activityType() const { return activityType_; }
    void setActivityType(NSInteger type) { activityType_ = type; }
    double headingFilter() const { return headingFilter_; }
    void setHeadingFilter(double degrees) { headingFilter_ = degrees; }
    int32_t headingOrientation() const { return headingOrientation_; }
    void setHeadingOrientation(int32_t orientation) { headingOrientation_ = orientation; }
    BOOL pausesLocationUpdatesAutomatically() const { return pauses_; }
    void setPausesLocationUpdatesAutomatically(BOOL pauses) { pauses_ = pauses; }
    void dismissHeadingCalibrationDisplay() {}

    // Regions: each fix tells the delegate of the regions entered and left.
    // A region that is no circle, or whose radius is not positive, fails.
    void startMonitoringForRegion(CLRegion *region);
    void stopMonitoringForRegion(CLRegion *region);
    Ref<NSSet> monitoredRegions() const;
    double maximumRegionMonitoringDistance() const { return 200000; }
    // Deferred updates finish at once with kCLErrorDeferredFailed.
    void allowDeferredLocationUpdatesUntilTraveled_timeout(double metres, double seconds);
    void disallowDeferredLocationUpdates() {}

    // Called by the feed (main thread).
    void receiveLocation(CLLocation *location);
    void receiveHeading(CLHeading *heading);
    void receiveFailure(NSError *error);
    void receiveAuthorization(CLAuthorizationStatus status);

  private:
    CLLocationManagerDelegate *delegateProtocol(Ref<NSObject> &holder) const;
    void joinFeed();
    void checkRegions(CLLocation *location);
    Weak<NSObject> delegate_;
    BOOL updatingLocation_ = NO, updatingHeading_ = NO, monitoringSignificant_ = NO, pauses_ = NO;
    Ref<CLLocation> location_;
    Ref<CLHeading> heading_;
    double desiredAccuracy_ = -1, distanceFilter_ = -1, headingFilter_ = 1;
    NSInteger activityType_ = CLActivityTypeOther;
    int32_t headingOrientation_ = 1;
    struct Watched {
        Ref<CLRegion> region;
        int inside = -1; // unknown until the first fix
    };
    std::vector<Watched> regions_;
};

// Turns addresses into places through the provider; the completion runs on
// the main queue with the places, or with none and an error.
class CLGeocoder : public NSObject {
    PAVO_OBJC_CLASS(CLGeocoder, NSObject)
  public:
    CLGeocoder() = default;
    static void registerClass(pavo::objc::ClassBuilder<CLGeocoder> &b);
    using Completion = std::function<void(NSArray *placemarks, NSError *error)>;
    void geocodeAddressString_completionHandler(NSString *address, Completion completion);
    // The dictionary's texts joined as one address ("Street", "City", ...).
    void geocodeAddressDictionary_completionHandler(NSDictionary *address, Completion completion);
    void reverseGeocodeLocation_completionHandler(CLLocation *location, Completion completion);
    // A lookup still to answer answers kCLErrorGeocodeCanceled.
    void cancelGeocode();
    BOOL isGeocoding() const { return pending_ > 0; }

  private:
    void answer(std::vector<Ref<CLPlacemark>> found, Completion completion);
    int pending_ = 0;
    uint64_t generation_ = 0;
};
