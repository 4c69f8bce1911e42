// The location service scripts create, configure and run: a tree-shaped data
// set over one location manager and one geocoder.
//
// Its value is a dictionary replaced on every update: "location" (the
// location dictionary of the last fix) once a fix has arrived, and "heading"
// (the heading dictionary, or its placeholder while heading updates run
// before the first heading). `run` starts the sensors of `enabledSensors`
// (1 continuous location, 2 significant changes, 4 heading); `stop` stops
// them all. A location start waits for permission: not determined asks,
// restricted and denied show their alerts, permission while in use where
// always is wanted shows the background alert; the start happens once the
// permission callback reports access. Everything runs on the main thread;
// listener events are queued on the main queue.
#pragma once

#include "data/PAVODataSet.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSSet.h"
#include "platform/mapkit/CLLocationManager.h"

#include <functional>

class PAVOLocation : public PAVODataSet, public CLLocationManagerDelegate {
    PAVO_OBJC_CLASS(PAVOLocation, PAVODataSet)
  public:
    PAVOLocation() = default;
    ~PAVOLocation() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVOLocation> &b);

    // Sensor bits of `enabledSensors`.
    static constexpr int32_t kSensorLocation = 1, kSensorSignificantChanges = 2, kSensorHeading = 4;
    // The error domain of the service's own failures.
    static constexpr const char *kErrorDomain = "PAVOLocation";

    Ref<NSObject> init() override;

    // ---- data set ----
    BOOL treeData() const override { return YES; }
    void run() override;
    void stop() override;
    Ref<NSObject> valueForKeyPath(NSString *keyPath) override;
    // "enabledSensors" and the region fields are read-only to scripts and
    // set only by key, as the project's stored keys are.
    void setValue_forKey(NSObject *value, NSString *key) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;

    // ---- sensors ----
    void startUpdatingLocation();
    void stopUpdatingLocation();
    void startMonitoringSignificantLocationChanges();
    void stopMonitoringSignificantLocationChanges();
    void startUpdatingHeading();
    void stopUpdatingHeading();
    void startAll();
    void stopAll();
    void requestAuthorization();
    void dismissHeadingCalibrationDisplay();
    void startMonitoringForRegion(CLRegion *region);
    void stopMonitoringForRegion(CLRegion *region);
    void allowDeferredLocationUpdatesUntilTraveled_timeout(double metres, double seconds);
    void disallowDeferredLocationUpdates();

    // ---- native callers ----
    using LocationHandler = std::function<void(CLLocation *, NSError *)>;
    using HeadingHandler = std::function<void(CLHeading *, NSError *)>;
    void startUpdatingLocationWithHandler(LocationHandler handler);
    void startUpdatingHeadingWithHandler(HeadingHandler handler);

    // ---- the platform's class-wide answers ----
    static BOOL locationServicesEnabled();
    static BOOL deferredLocationUpdatesAvailable();
    static BOOL significantLocationChangeMonitoringAvailable();
    static BOOL headingAvailable();
    static BOOL isMonitoringAvailableForClass(Class regionClass);
    static int32_t authorizationStatus();

    // ---- properties ----
    double desiredAccuracy() const { return manager_->desiredAccuracy(); }
    void setDesiredAccuracy(double v) { manager_->setDesiredAccuracy(v); }
    double distanceFilter() const { return manager_->distanceFilter(); }
    void setDistanceFilter(double v) { manager_->setDistanceFilter(v); }
    int64_t activityType() const { return manager_->activityType(); }
    void setActivityType(int64_t v) { manager_->setActivityType(NSInteger(v)); }
    double headingFilter() const { return manager_->headingFilter(); }
    void setHeadingFilter(double v) { manager_->setHeadingFilter(v); }
    int32_t headingOrientation() const { return manager_->headingOrientation(); }
    void setHeadingOrientation(int32_t v) { manager_->setHeadingOrientation(v); }
    BOOL pausesLocationUpdatesAutomatically() const { return pauses_; }
    void setPausesLocationUpdatesAutomatically(BOOL pauses);
    BOOL showHeadingCalibration() const { return showHeadingCalibration_; }
    void setShowHeadingCalibration(BOOL show) { showHeadingCalibration_ = show; }
    int32_t locationUsageMode() const { return usageMode_; }
    void setLocationUsageMode(int32_t mode) { usageMode_ = mode; }
    // A set value, else the project's "PLIST" preference's text for the mode.
    Ref<NSString> locationUsageDescription() const;
    void setLocationUsageDescription(NSString *text);
    BOOL isGeocoding() const { return geocoder_->isGeocoding(); }
    int32_t enabledSensors() const { return enabledSensors_; }
    Ref<CLLocation> location() const { return location_; }
    Ref<NSArray> locations() const { return locations_; }
    Ref<CLHeading> heading() const { return heading_; }
    Ref<NSSet> monitoredRegions() const { return monitoredRegions_; }
    // The same regions as a list: what scripts read as "monitoredRegions",
    // since a set reaches them as no value. Empty when none are stored.
    Ref<NSArray> monitoredRegionList() const;
    double maximumRegionMonitoringDistance() const { return maximumRegionMonitoringDistance_; }
    Ref<CLLocationManager> locationManager() const { return manager_; }
    Ref<NSDate> updatingLocationStartTime() const { return locationStart_; }
    Ref<NSDate> updatingHeadingStartTime() const { return headingStart_; }
    BOOL needsToStartUpdatingLocation() const { return pendingLocation_; }
    BOOL needsToStartMonitoringSignificantLocationChanges() const { return pendingSignificant_; }

    // ---- geocoding ----
    void geocodeAddressDictionary(NSDictionary *address);
    void geocodeAddressString(NSString *address);
    void geocodeAddressString_inRegion(NSString *address, CLRegion *region);
    void reverseGeocodeLocation(CLLocation *location);
    void cancelGeocode();
    void eventGeocodeCompletionWithPlacemarks_error(NSArray *placemarks, NSError *error);

    // ---- the dictionaries ----
    static Ref<NSDictionary> dictForLocation_updatingLocationStartTime(CLLocation *location, NSDate *start);
    static Ref<NSDictionary> dictForHeading_updatingHeadingStartTime(CLHeading *heading, NSDate *start);
    // "2020-03-01 08:15:02 +0000".
    static Ref<NSString> timestampText(NSDate *date);

    // ---- the alerts (main thread) ----
    void openSettingsAlertWithTitle(NSString *title);

    // ---- the manager's callbacks ----
    void locationManager_didUpdateLocations(CLLocationManager *, NSArray *locations) override;
    void locationManager_didUpdateHeading(CLLocationManager *, CLHeading *heading) override;
    void locationManager_didFailWithError(CLLocationManager *, NSError *error) override;
    void locationManager_didChangeAuthorizationStatus(CLLocationManager *, CLAuthorizationStatus status) override;
    void locationManager_monitoringDidFailForRegion_withError(CLLocationManager *, CLRegion *,
                                                              NSError *error) override;
    void locationManager_didFinishDeferredUpdatesWithError(CLLocationManager *, NSError *error) override;
    BOOL locationManagerShouldDisplayHeadingCalibration(CLLocationManager *) override;

  private:
    void tryStartLocation();
    void tryStartSignificant();
    void actOnStatus(CLAuthorizationStatus status);
    void deliver();
    void fireNewValueDictionary(NSDictionary *value);

    Ref<CLLocationManager> manager_;
    Ref<CLGeocoder> geocoder_;
    LocationHandler locationHandler_;
    HeadingHandler headingHandler_;
    Ref<NSDate> locationStart_, headingStart_;
    BOOL pendingLocation_ = NO, pendingSignificant_ = NO;
    BOOL showHeadingCalibration_ = NO, pauses_ = NO;
    int32_t usageMode_ = 0;
    int32_t enabledSensors_ = 7;
    Ref<NSString> usageDescription_;
    Ref<NSSet> monitoredRegions_;
    double maximumRegionMonitoringDistance_ = 0;
    Ref<CLLocation> location_;
    Ref<NSArray> locations_;
    Ref<CLHeading> heading_;
};
