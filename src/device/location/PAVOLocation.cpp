/*
 * Turns platform location, heading and geocoding callbacks into data-set values, script events and
 * actions. run() starts the sensors picked by a bit mask. Location starts wait behind pending
 * flags until the user grants access, and the authorisation callback retries them. Location and
 * heading callbacks store the latest reading, call an optional native handler, then go through
 * deliver(), which builds one dictionary from both readings, stores it as the value and announces
 * it. init() must succeed before anything else is called, because the methods use the manager and
 * the geocoder it creates without checking them.
 */
#include "device/location/PAVOLocation.h"

#include "bridge/bridge.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_vm.h"
#include "platform/corelocation/DeviceLocationProvider.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSJSONSerialization.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSURL.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "project/MKProject.h"
#include "project/SystemLog.h"

#include <cmath>
#include <ctime>
#include <string>

PAVO_OBJC_REGISTER(PAVOLocation)

namespace {

// The script-side tag of a dictionary argument.
constexpr uint32_t kDictionaryTag = 25;
// What the platform opens for the app's own settings page.
constexpr const char *kSettingsURL = "app-settings:";

// Two nulls count as equal, and a null never equals a text. The alert checks need this because an
// alert's message may be null when no usage description is found.
bool sameText(const NSString *a, const NSString *b) {
    return a == b || (a && b && a->isEqualToString(b));
}

// Both grants are enough to start the services. Every other status, including one not yet
// determined, counts as no.
bool authorised(CLAuthorizationStatus s) {
    return s == kCLAuthorizationStatusAuthorizedAlways || s == kCLAuthorizationStatusAuthorizedWhenInUse;
}

// Measured readings go out as doubles, while the placeholder dictionaries use whole() for their
// fixed integers.
Ref<NSNumber> real(double v) {
    return NSNumber::numberWithDouble(v);
}

Ref<NSNumber> whole(NSInteger v) {
    return NSNumber::numberWithInteger(v);
}

// Builds a fresh dictionary on each call, so callers may nest the results, as the coordinate entry
// does. A key given twice would keep its last value.
Ref<NSDictionary> dictionary(std::initializer_list<std::pair<const char *, Ref<NSObject>>> entries) {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    for (const auto &[key, value] : entries)
        d->setObject_forKey(value, NSString::fromUTF8(key));
    return d;
}

} // namespace

// The first part binds selectors to methods. The exposed list at the end names the subset scripts
// may use, so a new script-visible member needs an entry in both. In that list "+" marks a class
// method and a braced entry gives the member another script name. For instance, scripts reach
// monitoredRegionList as monitoredRegions and so get an array instead of a set.
// isMonitoringAvailableForClass:, openSettingsAlertWithTitle: and the geocode completion are
// registered but not exposed.
void PAVOLocation::registerClass(pavo::objc::ClassBuilder<PAVOLocation> &b) {
    b.method("init", &PAVOLocation::init)
        .method("run", &PAVOLocation::run)
        .method("stop", &PAVOLocation::stop)
        .method("startUpdatingLocation", &PAVOLocation::startUpdatingLocation)
        .method("stopUpdatingLocation", &PAVOLocation::stopUpdatingLocation)
        .method("startMonitoringSignificantLocationChanges", &PAVOLocation::startMonitoringSignificantLocationChanges)
        .method("stopMonitoringSignificantLocationChanges", &PAVOLocation::stopMonitoringSignificantLocationChanges)
        .method("startUpdatingHeading", &PAVOLocation::startUpdatingHeading)
        .method("stopUpdatingHeading", &PAVOLocation::stopUpdatingHeading)
        .method("startAll", &PAVOLocation::startAll)
        .method("stopAll", &PAVOLocation::stopAll)
        .method("requestAuthorization", &PAVOLocation::requestAuthorization)
        .method("dismissHeadingCalibrationDisplay", &PAVOLocation::dismissHeadingCalibrationDisplay)
        .method("startMonitoringForRegion:", &PAVOLocation::startMonitoringForRegion)
        .method("stopMonitoringForRegion:", &PAVOLocation::stopMonitoringForRegion)
        .method("allowDeferredLocationUpdatesUntilTraveled:timeout:",
                &PAVOLocation::allowDeferredLocationUpdatesUntilTraveled_timeout)
        .method("disallowDeferredLocationUpdates", &PAVOLocation::disallowDeferredLocationUpdates)
        .classMethod("locationServicesEnabled", &PAVOLocation::locationServicesEnabled)
        .classMethod("deferredLocationUpdatesAvailable", &PAVOLocation::deferredLocationUpdatesAvailable)
        .classMethod("significantLocationChangeMonitoringAvailable",
                     &PAVOLocation::significantLocationChangeMonitoringAvailable)
        .classMethod("headingAvailable", &PAVOLocation::headingAvailable)
        .classMethod("isMonitoringAvailableForClass:", &PAVOLocation::isMonitoringAvailableForClass)
        .classMethod("authorizationStatus", &PAVOLocation::authorizationStatus)
        .classMethod("dictForLocation:updatingLocationStartTime:",
                     &PAVOLocation::dictForLocation_updatingLocationStartTime)
        .classMethod("dictForHeading:updatingHeadingStartTime:",
                     &PAVOLocation::dictForHeading_updatingHeadingStartTime)
        .property("desiredAccuracy", &PAVOLocation::desiredAccuracy, &PAVOLocation::setDesiredAccuracy)
        .property("distanceFilter", &PAVOLocation::distanceFilter, &PAVOLocation::setDistanceFilter)
        .property("activityType", &PAVOLocation::activityType, &PAVOLocation::setActivityType)
        .property("headingFilter", &PAVOLocation::headingFilter, &PAVOLocation::setHeadingFilter)
        .property("headingOrientation", &PAVOLocation::headingOrientation, &PAVOLocation::setHeadingOrientation)
        .property("pausesLocationUpdatesAutomatically", &PAVOLocation::pausesLocationUpdatesAutomatically,
                  &PAVOLocation::setPausesLocationUpdatesAutomatically)
        .property("showHeadingCalibration", &PAVOLocation::showHeadingCalibration,
                  &PAVOLocation::setShowHeadingCalibration)
        .property("locationUsageMode", &PAVOLocation::locationUsageMode, &PAVOLocation::setLocationUsageMode)
        .property("locationUsageDescription", &PAVOLocation::locationUsageDescription,
                  &PAVOLocation::setLocationUsageDescription, "C,N")
        .readonlyProperty("geocoding", &PAVOLocation::isGeocoding)
        .readonlyProperty("enabledSensors", &PAVOLocation::enabledSensors)
        .readonlyProperty("location", &PAVOLocation::location, "N")
        .readonlyProperty("locations", &PAVOLocation::locations, "N")
        .readonlyProperty("heading", &PAVOLocation::heading, "N")
        .readonlyProperty("monitoredRegions", &PAVOLocation::monitoredRegions, "N")
        .method("monitoredRegionList", &PAVOLocation::monitoredRegionList)
        .readonlyProperty("maximumRegionMonitoringDistance", &PAVOLocation::maximumRegionMonitoringDistance)
        .method("geocodeAddressDictionary:", &PAVOLocation::geocodeAddressDictionary)
        .method("geocodeAddressString:", &PAVOLocation::geocodeAddressString)
        .method("geocodeAddressString:inRegion:", &PAVOLocation::geocodeAddressString_inRegion)
        .method("reverseGeocodeLocation:", &PAVOLocation::reverseGeocodeLocation)
        .method("cancelGeocode", &PAVOLocation::cancelGeocode)
        .method("eventGeocodeCompletionWithPlacemarks:error:",
                &PAVOLocation::eventGeocodeCompletionWithPlacemarks_error)
        .method("openSettingsAlertWithTitle:", &PAVOLocation::openSettingsAlertWithTitle)
        .protocol<CLLocationManagerDelegate>()
        .exposed("", {"init",
                      "run",
                      "stop",
                      "startUpdatingLocation",
                      "stopUpdatingLocation",
                      "startMonitoringSignificantLocationChanges",
                      "stopMonitoringSignificantLocationChanges",
                      "startUpdatingHeading",
                      "stopUpdatingHeading",
                      "startAll",
                      "stopAll",
                      "requestAuthorization",
                      "dismissHeadingCalibrationDisplay",
                      "startMonitoringForRegion:",
                      "stopMonitoringForRegion:",
                      "allowDeferredLocationUpdatesUntilTraveled:timeout:",
                      "disallowDeferredLocationUpdates",
                      "+locationServicesEnabled",
                      "+deferredLocationUpdatesAvailable",
                      "+significantLocationChangeMonitoringAvailable",
                      "+headingAvailable",
                      "+authorizationStatus",
                      "+dictForLocation:updatingLocationStartTime:",
                      "+dictForHeading:updatingHeadingStartTime:",
                      "desiredAccuracy",
                      "distanceFilter",
                      "activityType",
                      "headingFilter",
                      "headingOrientation",
                      "pausesLocationUpdatesAutomatically",
                      "showHeadingCalibration",
                      "locationUsageMode",
                      "locationUsageDescription",
                      "geocoding",
                      "enabledSensors",
                      "location",
                      "locations",
                      "heading",
                      "maximumRegionMonitoringDistance",
                      {"monitoredRegionList", "monitoredRegions"},
                      "geocodeAddressDictionary:",
                      "geocodeAddressString:",
                      {"geocodeAddressString:inRegion:", "geocodeAddressStringInRegion", {}},
                      "reverseGeocodeLocation:",
                      "cancelGeocode"});
}

// Gives scripts an array in place of the set, and an empty array instead of null when no regions
// are stored. The order is whatever the set yields.
Ref<NSArray> PAVOLocation::monitoredRegionList() const {
    return monitoredRegions_ ? monitoredRegions_->allObjects() : NSArray::array();
}

// The base must initialise first; if it fails, no manager or geocoder is made and null is
// returned. This object becomes the manager's delegate, a link the destructor clears again.
Ref<NSObject> PAVOLocation::init() {
    if (!PAVODataSet::init()) return nullptr;
    manager_ = CLLocationManager::alloc();
    manager_->setDelegate(this);
    geocoder_ = CLGeocoder::alloc();
    showHeadingCalibration_ = NO;
    // A bit mask that run() tests sensor by sensor. A project's stored key can replace it through
    // setValue_forUndefinedKey, and 0 makes run() report a failure.
    enabledSensors_ = 7;
    setTreeData(YES);
    return Ref<NSObject>(this);
}

// The manager may be null here if init() failed early. Clearing the delegate keeps a late callback
// from reaching an object that is being destroyed.
PAVOLocation::~PAVOLocation() {
    // The manager goes with this object; it stops feeding as it goes.
    if (manager_) manager_->setDelegate(nullptr);
}

// ---- data set ----

void PAVOLocation::run() {
    // A second run() while running does nothing, so the start events are not repeated.
    if (isRunning()) return;
    PAVODataSet::run();
    // The start is announced before any sensor is touched, so listeners hear of it ahead of the
    // first value, and also ahead of the failure raised when no sensor is enabled.
    fireScriptEvent(DATASET_EVENT_DID_START);
    notifyRunDidStart();
    if (enabledSensors_ == 0) {
        // An empty mask is reported as an ordinary run failure with code -1, and no sensor is
        // started.
        Ref<NSError> error = NSError::errorWithDomain_code_userInfo(
            NSString::fromUTF8(kErrorDomain), -1,
            dictionary({{"NSLocalizedDescription", NSString::fromUTF8("No Active Sensors")}}));
        callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventRunFailed, error, YES);
        return;
    }
    // The bits are independent, so one run may start several services. With the location and
    // significant-change bits both set, each start checks the authorisation status for itself.
    if (enabledSensors_ & kSensorLocation) startUpdatingLocation();
    if (enabledSensors_ & kSensorSignificantChanges) startMonitoringSignificantLocationChanges();
    if (enabledSensors_ & kSensorHeading) startUpdatingHeading();
}

void PAVOLocation::stop() {
    // The script event, the notification and the actions below can run code that drops the last
    // outside reference. This one keeps the object alive until the method returns.
    Ref<PAVOLocation> keep(this);
    PAVODataSet::stop();
    // All services are stopped whatever the mask says, since a script may have started some by
    // hand. This comes before the finish events, so listeners are told only after the manager has
    // been asked to stop.
    stopAll();
    setRunning(NO);
    setCancelled(YES);
    fireScriptEvent(DATASET_EVENT_DID_FINISH);
    notifyRunDidEnd();
    callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventRunFinished, nullptr, YES);
}

Ref<NSObject> PAVOLocation::valueForKeyPath(NSString *keyPath) {
    // A path that begins with "value" and has at least one more key is looked up inside the
    // current value dictionary. For example, "value.location.speed" browses value() with the keys
    // "location" and "speed". A bare "value" has only one key and goes to the base class, as does
    // any other path.
    Ref<NSArray> keys = keysFromKeyPath(keyPath);
    if (keys && keys->count() >= 2) {
        auto *first = dynamic_cast<NSString *>(keys->objectAtIndex(0));
        if (first && first->utf8() == "value") {
            std::vector<Ref<NSObject>> rest;
            for (NSUInteger i = 1; i < keys->count(); ++i)
                rest.push_back(keys->objectAtIndex(i));
            return browseValue_withKeys(value(), NSArray::arrayWithVector(std::move(rest)));
        }
    }
    return PAVODataSet::valueForKeyPath(keyPath);
}

void PAVOLocation::setValue_forKey(NSObject *value, NSString *key) {
    // A null key is treated as an empty name, which matches none of the three below and goes on to
    // the base class.
    std::string k = key ? key->utf8() : "";
    // These three are registered with getters only, so there is no setter for the base class to
    // use. They are sent straight to the method below, which writes the fields.
    if (k == "enabledSensors" || k == "maximumRegionMonitoringDistance" || k == "monitoredRegions") {
        setValue_forUndefinedKey(value, key);
        return;
    }
    PAVODataSet::setValue_forKey(value, key);
}

void PAVOLocation::setValue_forUndefinedKey(NSObject *value, NSString *key) {
    std::string k = key ? key->utf8() : "";
    // Stored keys may hold numbers as numbers or as their text.
    auto *number = dynamic_cast<NSNumber *>(value);
    // At most one of the two casts succeeds. A value that is neither a number nor a text leaves
    // the field as it was, so the number 3 and the text "3" both set the mask to 3, while null
    // changes nothing.
    auto *numberText = dynamic_cast<NSString *>(value);
    // Read-only to scripts, set only from the project's stored keys.
    if (k == "enabledSensors") {
        if (number) enabledSensors_ = number->intValue();
        if (numberText) enabledSensors_ = numberText->intValue();
        return;
    }
    if (k == "maximumRegionMonitoringDistance") {
        if (number) maximumRegionMonitoringDistance_ = number->doubleValue();
        if (numberText) maximumRegionMonitoringDistance_ = numberText->doubleValue();
        return;
    }
    if (k == "monitoredRegions") {
        // Unlike the two numeric keys, this one assigns whatever the cast yields, so storing null
        // clears the set and monitoredRegionList() then answers an empty array.
        monitoredRegions_ = pavo::objc::cast<NSSet>(Ref<NSObject>(value));
        return;
    }
    PAVODataSet::setValue_forUndefinedKey(value, key);
}

// ---- sensors ----

void PAVOLocation::tryStartLocation() {
    // Starts the service only with a grant in hand. Otherwise it leaves a flag for
    // locationManager_didChangeAuthorizationStatus, which calls this method again. If access is
    // still missing then, the flag is simply set again and the wait goes on.
    if (authorised(CLLocationManager::authorizationStatus())) {
        pendingLocation_ = NO;
        manager_->startUpdatingLocation();
    } else {
        pendingLocation_ = YES;
    }
}

void PAVOLocation::tryStartSignificant() {
    // Works like tryStartLocation() but with its own flag, so a later grant starts only the
    // services that were asked for.
    if (authorised(CLLocationManager::authorizationStatus())) {
        pendingSignificant_ = NO;
        manager_->startMonitoringSignificantLocationChanges();
    } else {
        pendingSignificant_ = YES;
    }
}

// Tells the user about, or asks for, whatever access is missing. It starts no service itself; the
// tryStart methods do that, and they are called before it.
void PAVOLocation::actOnStatus(CLAuthorizationStatus status) {
    switch (status) {
    // With no decision made yet, the system prompt is requested. The answer comes back through the
    // authorisation callback, which picks up the pending flags.
    case kCLAuthorizationStatusNotDetermined: requestAuthorization(); break;
    case kCLAuthorizationStatusRestricted: {
        Ref<NSString> title = NSString::fromUTF8("Error");
        Ref<NSString> message = NSString::fromUTF8("The app is restricted from using location services.");
        // Another location service of the app (a map's) may have said so already.
        for (const Ref<UIAlertView> &shown : UIAlertView::visibleAlerts())
            if (sameText(shown->title(), title) && sameText(shown->message(), message)) return;
        Ref<UIAlertView> alert =
            UIAlertView::alloc()->initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
                title, message, nullptr, NSString::fromUTF8("Ok"), {});
        alert->show();
        break;
    }
    case kCLAuthorizationStatusDenied:
        openSettingsAlertWithTitle(NSString::fromUTF8("Location Access Denied or Disabled"));
        break;
    case kCLAuthorizationStatusAuthorizedWhenInUse:
        // Access while in use is enough for the service to start, but usage mode 1 asks for
        // permanent access, so the user is pointed to the settings. In other modes this status
        // needs no action.
        if (usageMode_ == 1) openSettingsAlertWithTitle(NSString::fromUTF8("Background Location Access Disabled"));
        break;
    default: break;
    }
}

void PAVOLocation::startUpdatingLocation() {
    // The start time doubles as the "already started" mark. A repeated call returns here and asks
    // for nothing, until stopUpdatingLocation() clears the mark.
    if (locationStart_) return;
    locationStart_ = pavo::location::deviceDate();
    // The order matters: trying first sets the pending flag when access is missing, so the flag is
    // already in place when the request made by actOnStatus() is answered. Asking first could let
    // an answer arrive with nothing waiting for it.
    tryStartLocation();
    actOnStatus(CLLocationManager::authorizationStatus());
}

void PAVOLocation::stopUpdatingLocation() {
    // Clearing the mark is what lets the next startUpdatingLocation() pass its guard.
    locationStart_ = nullptr;
    manager_->stopUpdatingLocation();
}

void PAVOLocation::startMonitoringSignificantLocationChanges() {
    // There is no start mark here, so each call tries again and checks the status again, which can
    // repeat a prompt or an alert. The order is the same as in startUpdatingLocation().
    tryStartSignificant();
    actOnStatus(CLLocationManager::authorizationStatus());
}

void PAVOLocation::stopMonitoringSignificantLocationChanges() {
    manager_->stopMonitoringSignificantLocationChanges();
}

void PAVOLocation::startUpdatingHeading() {
    // Heading takes no authorisation step here, so it has no pending flag and starts at once. The
    // start time guards against repeats and also stamps the placeholder heading that deliver()
    // sends before the first reading.
    if (headingStart_) return;
    headingStart_ = pavo::location::deviceDate();
    manager_->startUpdatingHeading();
}

void PAVOLocation::stopUpdatingHeading() {
    // Besides reopening the guard, this ends the placeholder heading. A reading already received
    // stays in heading_ and still goes into later deliveries.
    headingStart_ = nullptr;
    manager_->stopUpdatingHeading();
}

void PAVOLocation::startAll() {
    // Ignores the sensor mask, unlike run(), and raises none of the run events.
    startUpdatingLocation();
    startMonitoringSignificantLocationChanges();
    startUpdatingHeading();
}

void PAVOLocation::stopAll() {
    stopUpdatingLocation();
    stopMonitoringSignificantLocationChanges();
    stopUpdatingHeading();
}

void PAVOLocation::requestAuthorization() {
    // Mode 1 asks for permanent access and mode 0 for access while in use. Any other mode asks for
    // nothing, so a pending start then waits until access is granted some other way.
    if (usageMode_ == 1)
        manager_->requestAlwaysAuthorization();
    else if (usageMode_ == 0)
        manager_->requestWhenInUseAuthorization();
}

void PAVOLocation::dismissHeadingCalibrationDisplay() {
    manager_->dismissHeadingCalibrationDisplay();
}

void PAVOLocation::startMonitoringForRegion(CLRegion *region) {
    manager_->startMonitoringForRegion(region);
}

void PAVOLocation::stopMonitoringForRegion(CLRegion *region) {
    manager_->stopMonitoringForRegion(region);
}

void PAVOLocation::allowDeferredLocationUpdatesUntilTraveled_timeout(double metres, double seconds) {
    manager_->allowDeferredLocationUpdatesUntilTraveled_timeout(metres, seconds);
}

void PAVOLocation::disallowDeferredLocationUpdates() {
    manager_->disallowDeferredLocationUpdates();
}

void PAVOLocation::startUpdatingLocationWithHandler(LocationHandler handler) {
    // The handler is stored before the start so that it is there for the first callback. If
    // updates are already running, the start does nothing and the call only replaces the handler.
    locationHandler_ = std::move(handler);
    startUpdatingLocation();
}

void PAVOLocation::startUpdatingHeadingWithHandler(HeadingHandler handler) {
    // Same order as for location: the handler goes in first, and a heading feed already running
    // keeps running with the new handler.
    headingHandler_ = std::move(handler);
    startUpdatingHeading();
}

// ---- class-wide answers ----

BOOL PAVOLocation::locationServicesEnabled() {
    return CLLocationManager::locationServicesEnabled();
}
BOOL PAVOLocation::deferredLocationUpdatesAvailable() {
    return CLLocationManager::deferredLocationUpdatesAvailable();
}
BOOL PAVOLocation::significantLocationChangeMonitoringAvailable() {
    return CLLocationManager::significantLocationChangeMonitoringAvailable();
}
BOOL PAVOLocation::headingAvailable() {
    return CLLocationManager::headingAvailable();
}
BOOL PAVOLocation::isMonitoringAvailableForClass(Class regionClass) {
    return CLLocationManager::isMonitoringAvailableForClass(regionClass);
}
// The platform's status is widened or narrowed to a plain 32-bit integer, so callers compare
// numbers instead of the enum type.
int32_t PAVOLocation::authorizationStatus() {
    return int32_t(CLLocationManager::authorizationStatus());
}

// ---- properties ----

void PAVOLocation::setPausesLocationUpdatesAutomatically(BOOL pauses) {
    // The setting lives in two places, the field and the manager, and both must change together.
    pauses_ = pauses;
    manager_->setPausesLocationUpdatesAutomatically(pauses);
}

void PAVOLocation::setLocationUsageDescription(NSString *text) {
    // A copy is kept so that a caller who later changes a mutable string does not alter the stored
    // text. Setting null brings back the text from the project's settings.
    usageDescription_ = text ? pavo::objc::cast<NSString>(text->copy()) : nullptr;
}

Ref<NSString> PAVOLocation::locationUsageDescription() const {
    // A text set by hand wins. Otherwise the project's "PLIST" preference is read as JSON on every
    // call, so nothing needs refreshing when it changes. A missing project, a missing preference
    // or JSON that is not a dictionary gives null, which openSettingsAlertWithTitle() then passes
    // on as the message.
    if (usageDescription_) return usageDescription_;
    Ref<MKProject> p = project();
    Ref<NSString> plist = p ? p->prefForKey("PLIST"_ns) : nullptr;
    if (!plist) return nullptr;
    std::string text = plist->utf8();
    Ref<NSData> data = NSData::dataWithBytes_length(text.data(), text.size());
    Ref<NSObject> parsed = NSJSONSerialization::JSONObjectWithData_options(data, 0);
    // This is a plain pointer into the parsed object, valid only while that reference lives, which
    // is to the end of the method.
    auto *settings = dynamic_cast<NSDictionary *>(parsed.get());
    if (!settings) return nullptr;
    auto text_for = [&](const char *key) -> Ref<NSString> {
        return pavo::objc::cast<NSString>(Ref<NSObject>(settings->objectForKey(NSString::fromUTF8(key))));
    };
    // In mode 1 the text for permanent access comes first. If it is absent the search goes on as
    // in the other modes: the text for use in the foreground, then the combined one, then null.
    if (usageMode_ == 1)
        if (Ref<NSString> always = text_for("NSLocationAlwaysUsageDescription")) return always;
    if (Ref<NSString> inUse = text_for("NSLocationWhenInUseUsageDescription")) return inUse;
    return text_for("NSLocationAlwaysAndWhenInUseUsageDescription");
}

// ---- geocoding ----

namespace {
CLGeocoder::Completion completionFor(PAVOLocation *location) {
    // The completion may arrive long after the request. A weak reference keeps a waiting geocode
    // from holding the object alive, and an answer that comes after the object is gone does
    // nothing. Locking it gives a strong reference for the length of the call.
    Weak<PAVOLocation> weak(location);
    return [weak](NSArray *placemarks, NSError *error) {
        if (Ref<PAVOLocation> self = weak.lock()) self->eventGeocodeCompletionWithPlacemarks_error(placemarks, error);
    };
}
} // namespace

void PAVOLocation::geocodeAddressDictionary(NSDictionary *address) {
    geocoder_->geocodeAddressDictionary_completionHandler(address, completionFor(this));
}

void PAVOLocation::geocodeAddressString(NSString *address) {
    geocoder_->geocodeAddressString_completionHandler(address, completionFor(this));
}

void PAVOLocation::geocodeAddressString_inRegion(NSString *address, CLRegion *) {
    geocodeAddressString(address);
}

void PAVOLocation::reverseGeocodeLocation(CLLocation *location) {
    geocoder_->reverseGeocodeLocation_completionHandler(location, completionFor(this));
}

void PAVOLocation::cancelGeocode() {
    geocoder_->cancelGeocode();
}

void PAVOLocation::eventGeocodeCompletionWithPlacemarks_error(NSArray *, NSError *error) {
    // A geocoding failure is raised as the same run-failed event as a sensor failure, so listeners
    // tell them apart by the error itself.
    if (error) callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventRunFailed, error, YES);
}

// ---- the dictionaries ----

Ref<NSString> PAVOLocation::timestampText(NSDate *date) {
    if (!date) return nullptr;
    // Rounds down instead of towards zero, which matters before 1970: -0.5 seconds becomes -1,
    // giving 1969-12-31 23:59:59, where a plain cast would give midnight of 1970-01-01.
    double seconds = std::floor(date->timeIntervalSince1970());
    std::time_t t = std::time_t(seconds);
    std::tm tm{};
    // Converts to UTC, which is what makes the fixed "+0000" in the format true. Local time here
    // would make the text wrong.
    gmtime_r(&t, &tm);
    // A date with a four-digit year takes 25 characters and the closing zero, so it fits with room
    // to spare.
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return NSString::fromUTF8(text);
}

Ref<NSDictionary> PAVOLocation::dictForLocation_updatingLocationStartTime(CLLocation *location, NSDate *start) {
    // There are three outcomes: a real location gives its readings, no location but a start time
    // gives a placeholder, and neither gives null. deliver() passes no start time, so its
    // dictionaries leave the location out until a fix exists.
    if (location) {
        CLLocationCoordinate2D c = location->coordinate();
        return dictionary({{"coordinate", dictionary({{"latitude", real(c.latitude)}, {"longitude", real(c.longitude)}})},
                           {"altitude", real(location->altitude())},
                           {"horizontalAccuracy", real(location->horizontalAccuracy())},
                           {"verticalAccuracy", real(location->verticalAccuracy())},
                           {"course", real(location->course())},
                           {"speed", real(location->speed())},
                           {"timestamp", timestampText(location->timestamp())}});
    }
    if (!start) return nullptr;
    // In the placeholder -1 marks accuracies, course and speed as not valid, following the
    // platform's use of negative values there. The zero coordinate must therefore not be read as a
    // position without checking horizontalAccuracy.
    return dictionary({{"coordinate", dictionary({{"latitude", whole(0)}, {"longitude", whole(0)}})},
                       {"altitude", whole(0)},
                       {"horizontalAccuracy", whole(-1)},
                       {"verticalAccuracy", whole(-1)},
                       {"course", whole(-1)},
                       {"speed", whole(-1)},
                       {"floor", dictionary({{"level", whole(0)}})},
                       {"timestamp", timestampText(start)}});
}

Ref<NSDictionary> PAVOLocation::dictForHeading_updatingHeadingStartTime(CLHeading *heading, NSDate *start) {
    // Follows the same three outcomes as the location. Here deliver() does pass the start time, so
    // a location that arrives before the first heading is sent with a placeholder heading.
    if (heading)
        return dictionary({{"magneticHeading", real(heading->magneticHeading())},
                           {"trueHeading", real(heading->trueHeading())},
                           {"headingAccuracy", real(heading->headingAccuracy())},
                           {"timestamp", timestampText(heading->timestamp())},
                           {"x", real(heading->x())},
                           {"y", real(heading->y())},
                           {"z", real(heading->z())}});
    if (!start) return nullptr;
    // A headingAccuracy of -1 tells this placeholder from a real heading of 0, which is magnetic
    // north.
    return dictionary({{"magneticHeading", whole(0)},
                       {"trueHeading", whole(0)},
                       {"headingAccuracy", whole(-1)},
                       {"timestamp", timestampText(start)},
                       {"x", whole(0)},
                       {"y", whole(0)},
                       {"z", whole(0)}});
}

// ---- alerts ----

void PAVOLocation::openSettingsAlertWithTitle(NSString *title) {
    // The alert is built at once, so its message reflects the settings at the time of the call,
    // but it is shown later on the main queue.
    Ref<UIAlertController> alert = UIAlertController::alertControllerWithTitle_message_preferredStyle(
        title, locationUsageDescription(), UIAlertControllerStyleAlert);
    alert->addAction(UIAlertAction::actionWithTitle_style_handler(NSString::fromUTF8("Cancel"),
                                                                  UIAlertActionStyleCancel, nullptr));
    alert->addAction(UIAlertAction::actionWithTitle_style_handler(
        NSString::fromUTF8("Open Settings"), UIAlertActionStyleDefault, [](UIAlertAction *) {
            if (UIApplication *app = UIApplication::sharedApplication())
                app->openURL(NSURL::URLWithString(NSString::fromUTF8(kSettingsURL)));
        }));
    // The block holds its own reference to the alert and uses nothing of this object, so the alert
    // can still appear if the data set has gone by then.
    dispatch_async(dispatch_get_main_queue(), [alert] {
        // From what shows on top: a root that already presents (the player's
        // navigation under a running app) presents nothing more.
        Ref<UIWindow> key = UIWindow::keyWindow();
        Ref<UIViewController> top = key ? key->topViewController() : nullptr;
        // With no key window or no controller to present from, the alert is dropped without a
        // retry.
        if (!top) return;
        // One refusal, one alert: when the app's other location service (a
        // map's, a data set's) already shows this one, it is not stacked again.
        if (auto *shown = dynamic_cast<UIAlertController *>(top.get()))
            if (sameText(shown->title(), alert->title()) && sameText(shown->message(), alert->message()))
                return;
        top->presentViewController_animated_completion(alert, YES, nullptr);
    });
}

// ---- delivering ----

void PAVOLocation::fireNewValueDictionary(NSDictionary *value) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    brindle_vm *vm = ri ? ri->vm() : nullptr;
    // The event is skipped when there is no runtime, no instance or no virtual machine, or when
    // the script has been aborted. Callers need not check, because deliver() still stores the
    // value and calls the actions.
    if (!vm || !ri->instance() || brindle_vm_isaborted(vm)) return;
    brindle_closure_t *closure = runtime_lookup_event(ri->instance(), DATASET_EVENT_NEW_VALUE);
    // Leaves before the conversion below, so a data set whose script does not handle new values
    // pays nothing for it.
    if (!closure) return;
    // The script closure may release this data set, so it is held until the call is over.
    Ref<PAVOLocation> keep(this);
    // The converted argument is held only in a local variable that the collector does not know of.
    // Collection stays off from the conversion to the end of the call so that the argument cannot
    // be freed in between. Any early return added here must turn it on again.
    brindle_gc_setenabled(vm, false);
    brindle_value_t argument = bridge_objc2brindle_gcsafe(vm, value, kDictionaryTag);
    runtime_run_closure(ri, this, closure, DATASET_EVENT_NEW_VALUE, &argument, 1);
    brindle_gc_setenabled(vm, true);
}

void PAVOLocation::deliver() {
    // Each delivery combines the latest of both sensors, whichever one caused it. A heading update
    // after a fix thus carries the old location too, and consumers must use the timestamps to see
    // which part is new.
    Ref<NSMutableDictionary> v = NSMutableDictionary::dictionary();
    if (locations_ && locations_->count() > 0)
        if (Ref<NSDictionary> l = dictForLocation_updatingLocationStartTime(
                pavo::objc::cast<CLLocation>(locations_->lastObject()), nullptr))
            v->setObject_forKey(l, "location"_ns);
    if (Ref<NSDictionary> h = dictForHeading_updatingHeadingStartTime(heading_, headingStart_))
        v->setObject_forKey(h, "heading"_ns);
    // The value is stored before anyone is told, so a script or an action that reads it back sees
    // the new dictionary. The script event comes first and the actions after it.
    setValue(v);
    fireNewValueDictionary(v);
    callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventNewValue, v, YES);
}

void PAVOLocation::locationManager_didUpdateLocations(CLLocationManager *, NSArray *locations) {
    // The native handler below may let go of this object, and deliver() still needs it afterwards.
    Ref<PAVOLocation> keep(this);
    locations_ = locations;
    // The platform lists fixes from oldest to newest, so the last is the current one. An empty or
    // null list clears the location, the handler is then called with null for both arguments, and
    // deliver() leaves the location out.
    location_ = locations && locations->count() ? pavo::objc::cast<CLLocation>(locations->lastObject()) : nullptr;
    if (locationHandler_) locationHandler_(location_, nullptr);
    deliver();
}

void PAVOLocation::locationManager_didUpdateHeading(CLLocationManager *, CLHeading *heading) {
    Ref<PAVOLocation> keep(this);
    heading_ = heading;
    // The native handler runs before deliver(), so it gets the reading while value() still holds
    // the previous dictionary.
    if (headingHandler_) headingHandler_(heading, nullptr);
    deliver();
}

void PAVOLocation::locationManager_didFailWithError(CLLocationManager *, NSError *error) {
    callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventRunFailed, error, YES);
}

void PAVOLocation::locationManager_didChangeAuthorizationStatus(CLLocationManager *, CLAuthorizationStatus status) {
    // The retries read the current status themselves instead of using the one passed in, which
    // serves only for the log below. Only services with a pending flag are tried, so a grant does
    // not start a sensor nobody asked for.
    if (pendingLocation_) tryStartLocation();
    if (pendingSignificant_) tryStartSignificant();
    switch (status) {
    case kCLAuthorizationStatusNotDetermined: pavo::project::systemLog("Authorization not determined"); break;
    case kCLAuthorizationStatusRestricted: pavo::project::systemLog("Authorization restricted"); break;
    case kCLAuthorizationStatusDenied: pavo::project::systemLog("Authorization denied"); break;
    case kCLAuthorizationStatusAuthorizedAlways: pavo::project::systemLog("Authorization permitted"); break;
    default: break;
    }
}

void PAVOLocation::locationManager_monitoringDidFailForRegion_withError(CLLocationManager *, CLRegion *,
                                                                        NSError *error) {
    // The error goes both to the actions and to the native location handler, whose null location
    // marks the call as a failure.
    callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventRunFailed, error, YES);
    if (locationHandler_) locationHandler_(nullptr, error);
}

void PAVOLocation::locationManager_didFinishDeferredUpdatesWithError(CLLocationManager *, NSError *error) {
    // Deferred updates that end normally come with no error, and there is nothing to report then.
    if (!error) return;
    callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventRunFailed, error, YES);
    if (locationHandler_) locationHandler_(nullptr, error);
}

BOOL PAVOLocation::locationManagerShouldDisplayHeadingCalibration(CLLocationManager *) {
    // The platform asks this when the compass needs calibrating. init() sets the answer to NO, so
    // the calibration display stays off until showHeadingCalibration is set.
    return showHeadingCalibration_;
}
