/*
 * Connects location managers and geocoders to one replaceable location provider. Managers that
 * start, stop or get a delegate go through a weak list, the feed, whose recount tells the provider
 * how many clients want locations and headings. In the other direction the provider calls the
 * deliver functions, which walk the feed and hand each value to the managers' receive methods, and
 * those call the delegate. Geocoding bypasses the feed: the provider is asked at once and the
 * completion runs later on the main queue. The feed has no lock and belongs to the main thread;
 * the mutex covers only the provider slot.
 */
#include "platform/mapkit/CLLocationManager.h"

#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

#include <algorithm>
#include <mutex>

PAVO_OBJC_REGISTER_PROTOCOL(CLLocationManagerDelegate)
PAVO_OBJC_REGISTER(CLLocationManager)
PAVO_OBJC_REGISTER(CLGeocoder)

NSString *const kCLErrorDomain = "kCLErrorDomain"_ns.leak();

namespace {

std::mutex providerLock;
// Created on first use with a simulated provider, and setProvider never stores null, so provider()
// can dereference the slot without a check.
std::shared_ptr<pavo::location::LocationProvider> &providerSlot() {
    static std::shared_ptr<pavo::location::LocationProvider> slot =
        std::make_shared<pavo::location::SimulatedLocationProvider>();
    return slot;
}

// The managers that are updating, in the order they started (main thread).
std::vector<Weak<CLLocationManager>> &feed() {
    static std::vector<Weak<CLLocationManager>> managers;
    return managers;
}

bool authorised(CLAuthorizationStatus s) {
    return s == kCLAuthorizationStatusAuthorizedAlways || s == kCLAuthorizationStatusAuthorizedWhenInUse;
}

// Recounts the feed and tells the provider.
void feedChanged() {
    // The only place where entries leave the feed, and only for managers that are gone. A stopped
    // manager stays listed and merely stops counting.
    std::erase_if(feed(), [](const Weak<CLLocationManager> &w) { return w.expired(); });
    size_t locations = 0, headings = 0;
    for (const Weak<CLLocationManager> &w : feed())
        if (Ref<CLLocationManager> m = w.lock()) {
            // A manager can count in both totals: one that wants both plus one that wants headings
            // only reports 1 and 2.
            locations += m->wantsLocations() ? 1 : 0;
            headings += m->isUpdatingHeading() ? 1 : 0;
        }
    pavo::location::provider().updatesChanged(locations, headings);
}

// Takes strong references to all live managers before calling any. A callback may start another
// manager, which appends to the feed and would invalidate the iteration, or release one still
// waiting its turn. Managers that join during the round are not called in it.
template <class F> void eachManager(F f) {
    std::vector<Ref<CLLocationManager>> live;
    for (const Weak<CLLocationManager> &w : feed())
        if (Ref<CLLocationManager> m = w.lock()) live.push_back(m);
    for (const Ref<CLLocationManager> &m : live)
        f(m.get());
}

} // namespace

namespace pavo::location {

// The lock covers the lookup, not the use. The reference is good while something still owns that
// provider, so fetch it afresh instead of storing it across setProvider.
LocationProvider &provider() {
    std::lock_guard guard(providerLock);
    return *providerSlot();
}

// Null installs a fresh simulated provider. No counts are sent from here; providerChanged passes
// the current ones to the new provider.
void setProvider(std::shared_ptr<LocationProvider> p) {
    std::lock_guard guard(providerLock);
    providerSlot() = p ? std::move(p) : std::make_shared<SimulatedLocationProvider>();
}

// Without authorisation the fix is dropped, not queued.
void deliverLocation(CLLocation *location) {
    if (!authorised(provider().authorizationStatus())) return;
    eachManager([&](CLLocationManager *m) {
        // Tested at the moment of the call, because a delegate called earlier in the same round
        // may have stopped this manager.
        if (m->wantsLocations()) m->receiveLocation(location);
    });
}

void deliverHeading(CLHeading *heading) {
    if (!authorised(provider().authorizationStatus())) return;
    eachManager([&](CLLocationManager *m) {
        if (m->isUpdatingHeading()) m->receiveHeading(heading);
    });
}

// Unlike locations and headings, failures pass without authorisation, so a refusal can itself be
// reported.
void deliverFailure(NSError *error) {
    eachManager([&](CLLocationManager *m) { m->receiveFailure(error); });
}

void providerChanged() {
    feedChanged();
}

// Reaches every live manager in the feed, including those that only have a delegate and are not
// updating.
void authorizationChanged() {
    CLAuthorizationStatus status = provider().authorizationStatus();
    eachManager([&](CLLocationManager *m) { m->receiveAuthorization(status); });
}

// The kind of access asked for makes no difference here. Every request is counted, but only an
// undecided status leads to an answer.
void SimulatedLocationProvider::requestAuthorization(bool) {
    ++requests_;
    if (status_ != kCLAuthorizationStatusNotDetermined) return;
    // The user answers after the request has returned.
    std::weak_ptr<SimulatedLocationProvider> weak = weak_from_this();
    dispatch_async(dispatch_get_main_queue(), [weak] {
        std::shared_ptr<SimulatedLocationProvider> self = weak.lock();
        // Checked again because the status may have been set in the meantime. Two requests made in
        // a row queue two blocks; once the first has settled the status, the second does nothing.
        if (self && self->status_ == kCLAuthorizationStatusNotDetermined)
            self->setAuthorizationStatus(self->answer_);
    });
}

// The status is stored first because authorizationChanged reads it back through the provider.
// Setting the same status again is still announced.
void SimulatedLocationProvider::setAuthorizationStatus(CLAuthorizationStatus status) {
    status_ = status;
    authorizationChanged();
}

void SimulatedLocationProvider::updatesChanged(size_t locationClients, size_t headingClients) {
    locationClients_ = locationClients;
    headingClients_ = headingClients;
}

// The address must match a registered one exactly. An unknown address gives an empty list, which
// the geocoder reports as kCLErrorGeocodeFoundNoResult.
std::vector<Ref<CLPlacemark>> SimulatedLocationProvider::geocode(const std::string &address) {
    auto it = places_.find(address);
    if (it == places_.end()) return {};
    Ref<CLLocation> at = CLLocation::alloc()->initWithLatitude_longitude(it->second.first, it->second.second);
    return {CLPlacemark::alloc()->initWithLocation_name(at, NSString::fromUTF8(address))};
}

// Returns registered places up to and including 1000 metres away, nearest first: places at 700,
// 200 and 1500 metres yield the ones at 200 and 700.
std::vector<Ref<CLPlacemark>> SimulatedLocationProvider::reverseGeocode(CLLocation *location) {
    if (!location) return {};
    std::vector<std::pair<double, Ref<CLPlacemark>>> near;
    for (const auto &[address, at] : places_) {
        double d = CLLocationDistanceBetween(location->coordinate(), {at.first, at.second});
        if (d > 1000) continue;
        Ref<CLLocation> place = CLLocation::alloc()->initWithLatitude_longitude(at.first, at.second);
        near.emplace_back(d, CLPlacemark::alloc()->initWithLocation_name(place, NSString::fromUTF8(address)));
    }
    // Compares distances only; the stable sort leaves places at equal distance in the order of
    // places_.
    std::stable_sort(near.begin(), near.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<Ref<CLPlacemark>> out;
    for (auto &n : near)
        out.push_back(n.second);
    return out;
}

// The fix is stored before delivery, so it is kept even when deliverLocation drops it for lack of
// authorisation.
void SimulatedLocationProvider::moveTo(double latitude, double longitude) {
    location_ = CLLocation::alloc()->initWithLatitude_longitude(latitude, longitude);
    deliverLocation(location_);
}

// The heading is delivered but not stored, so managers that start later do not get it.
void SimulatedLocationProvider::turnTo(double magneticHeading, double trueHeading) {
    deliverHeading(
        CLHeading::alloc()->initWithMagneticHeading_trueHeading_accuracy(magneticHeading, trueHeading, 5));
}

void SimulatedLocationProvider::fail(NSInteger code) {
    deliverFailure(NSError::errorWithDomain_code_userInfo(kCLErrorDomain, code, nullptr));
}

// Adding an address again replaces its coordinate.
void SimulatedLocationProvider::addPlace(const std::string &address, double latitude, double longitude) {
    places_[address] = {latitude, longitude};
}

} // namespace pavo::location

// ---- manager ----

void CLLocationManagerDelegate::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    // The type strings use the Objective-C encoding: return type, receiver, selector, then one
    // code per colon in the name. The region failure method has three colons and so ends in three
    // object codes. Keep both in step when changing a signature.
    b.method(SEL("locationManager:didUpdateLocations:"), "v@:@@", false)
        .method(SEL("locationManager:didUpdateHeading:"), "v@:@@", false)
        .method(SEL("locationManager:didFailWithError:"), "v@:@@", false)
        .method(SEL("locationManager:didChangeAuthorizationStatus:"), "v@:@i", false)
        .method(SEL("locationManager:didEnterRegion:"), "v@:@@", false)
        .method(SEL("locationManager:didExitRegion:"), "v@:@@", false)
        .method(SEL("locationManager:didStartMonitoringForRegion:"), "v@:@@", false)
        .method(SEL("locationManager:monitoringDidFailForRegion:withError:"), "v@:@@@", false)
        .method(SEL("locationManager:didFinishDeferredUpdatesWithError:"), "v@:@@", false)
        .method(SEL("locationManagerDidPauseLocationUpdates:"), "v@:@", false)
        .method(SEL("locationManagerDidResumeLocationUpdates:"), "v@:@", false)
        .method(SEL("locationManagerShouldDisplayHeadingCalibration:"), "c@:@", false);
}

// The delegate is registered as weak, in line with delegate_, which has to be locked before use.
void CLLocationManager::registerClass(pavo::objc::ClassBuilder<CLLocationManager> &b) {
    b.classMethod("authorizationStatus", &CLLocationManager::authorizationStatus)
        .classMethod("locationServicesEnabled", &CLLocationManager::locationServicesEnabled)
        .property("delegate", &CLLocationManager::delegate, &CLLocationManager::setDelegate, "W,N")
        .classMethod("deferredLocationUpdatesAvailable", &CLLocationManager::deferredLocationUpdatesAvailable)
        .classMethod("significantLocationChangeMonitoringAvailable",
                     &CLLocationManager::significantLocationChangeMonitoringAvailable)
        .classMethod("headingAvailable", &CLLocationManager::headingAvailable)
        .property("desiredAccuracy", &CLLocationManager::desiredAccuracy, &CLLocationManager::setDesiredAccuracy)
        .property("distanceFilter", &CLLocationManager::distanceFilter, &CLLocationManager::setDistanceFilter)
        .property("activityType", &CLLocationManager::activityType, &CLLocationManager::setActivityType)
        .property("headingFilter", &CLLocationManager::headingFilter, &CLLocationManager::setHeadingFilter)
        .property("headingOrientation", &CLLocationManager::headingOrientation,
                  &CLLocationManager::setHeadingOrientation)
        .property("pausesLocationUpdatesAutomatically", &CLLocationManager::pausesLocationUpdatesAutomatically,
                  &CLLocationManager::setPausesLocationUpdatesAutomatically)
        .method("startMonitoringSignificantLocationChanges",
                &CLLocationManager::startMonitoringSignificantLocationChanges)
        .method("stopMonitoringSignificantLocationChanges",
                &CLLocationManager::stopMonitoringSignificantLocationChanges)
        .method("startMonitoringForRegion:", &CLLocationManager::startMonitoringForRegion)
        .method("stopMonitoringForRegion:", &CLLocationManager::stopMonitoringForRegion)
        .readonlyProperty("monitoredRegions", &CLLocationManager::monitoredRegions, "N")
        .method("requestWhenInUseAuthorization", &CLLocationManager::requestWhenInUseAuthorization)
        .method("requestAlwaysAuthorization", &CLLocationManager::requestAlwaysAuthorization)
        .method("startUpdatingLocation", &CLLocationManager::startUpdatingLocation)
        .method("stopUpdatingLocation", &CLLocationManager::stopUpdatingLocation)
        .method("startUpdatingHeading", &CLLocationManager::startUpdatingHeading)
        .method("stopUpdatingHeading", &CLLocationManager::stopUpdatingHeading)
        .readonlyProperty("location", &CLLocationManager::location, "N")
        .readonlyProperty("heading", &CLLocationManager::heading, "N");
}

// An idle manager skips the recount, as it adds nothing to the totals; its expired feed entry goes
// at the next feedChanged.
CLLocationManager::~CLLocationManager() {
    // The feed holds this manager weakly; recount without it.
    if (wantsLocations() || updatingHeading_) {
        updatingLocation_ = updatingHeading_ = monitoringSignificant_ = NO;
        regions_.clear();
        feedChanged();
    }
}

BOOL CLLocationManager::headingAvailable() {
    return pavo::location::provider().headingAvailable() ? YES : NO;
}

// Walks up the superclasses, so subclasses of CLCircularRegion qualify and plain CLRegion does
// not. This agrees with the cast in startMonitoringForRegion. A null class gives NO.
BOOL CLLocationManager::isMonitoringAvailableForClass(Class regionClass) {
    for (Class c = regionClass; c; c = c->superclass())
        if (c == CLCircularRegion::class_()) return YES;
    return NO;
}

// A delegate alone is enough to join the feed, so authorisation changes reach it before any
// updates start. Clearing the delegate does not leave the feed.
void CLLocationManager::setDelegate(NSObject *delegate) {
    delegate_ = delegate;
    if (delegate) joinFeed();
}

// Adds this manager once, compared by identity, and recounts even if it was already listed.
// Callers therefore change their flags before calling, or the provider would receive stale totals.
void CLLocationManager::joinFeed() {
    if (std::none_of(feed().begin(), feed().end(),
                     [this](const Weak<CLLocationManager> &w) { return w.lock().get() == this; }))
        feed().push_back(Weak<CLLocationManager>(this));
    feedChanged();
}

CLAuthorizationStatus CLLocationManager::authorizationStatus() {
    return pavo::location::provider().authorizationStatus();
}

void CLLocationManager::requestWhenInUseAuthorization() {
    pavo::location::provider().requestAuthorization(false);
}

void CLLocationManager::requestAlwaysAuthorization() {
    pavo::location::provider().requestAuthorization(true);
}

namespace {
// A known fix arrives soon after starting, as a real device's first one does.
void sendKnownFixSoon(CLLocationManager *manager) {
    // The weak reference lets the manager be destroyed while the block is still queued.
    Weak<CLLocationManager> weak(manager);
    dispatch_async(dispatch_get_main_queue(), [weak] {
        Ref<CLLocationManager> self = weak.lock();
        Ref<CLLocation> known = pavo::location::provider().currentLocation();
        // Everything is checked when the block runs, since the manager may have stopped or access
        // may have been withdrawn. Comparing with the held location avoids sending a fix that was
        // already delivered in the meantime, for example when both kinds of updates start
        // together.
        if (self && known && known != self->location() &&
            (self->isUpdatingLocation() || self->isMonitoringSignificantLocationChanges()) &&
            authorised(pavo::location::provider().authorizationStatus()))
            self->receiveLocation(known);
    });
}
} // namespace

// A repeated start returns early, so it queues no second known fix.
void CLLocationManager::startUpdatingLocation() {
    if (updatingLocation_) return;
    updatingLocation_ = YES;
    joinFeed();
    sendKnownFixSoon(this);
}

void CLLocationManager::startMonitoringSignificantLocationChanges() {
    if (monitoringSignificant_) return;
    monitoringSignificant_ = YES;
    joinFeed();
    sendKnownFixSoon(this);
}

// Clears this flag only; ordinary updates and watched regions carry on.
void CLLocationManager::stopMonitoringSignificantLocationChanges() {
    if (!monitoringSignificant_) return;
    monitoringSignificant_ = NO;
    feedChanged();
}

void CLLocationManager::startMonitoringForRegion(CLRegion *region) {
    if (!region) return;
    // The queued blocks outlive this call, so they need their own strong reference to the region.
    Ref<CLRegion> keep(region);
    Weak<CLLocationManager> weak(this);
    auto *circle = dynamic_cast<CLCircularRegion *>(region);
    // Written as not greater than 0 so that a NaN radius is refused along with zero and negative
    // ones. The refusal leaves a region already watched under the same identifier in place, and
    // the delegate hears of it after this call has returned.
    if (!circle || !(circle->radius() > 0) || !CLLocationCoordinate2DIsValid(circle->center())) {
        dispatch_async(dispatch_get_main_queue(), [weak, keep] {
            Ref<CLLocationManager> self = weak.lock();
            Ref<NSObject> holder;
            if (CLLocationManagerDelegate *d = self ? self->delegateProtocol(holder) : nullptr)
                d->locationManager_monitoringDidFailForRegion_withError(
                    self.get(), keep.get(),
                    NSError::errorWithDomain_code_userInfo(kCLErrorDomain, kCLErrorRegionMonitoringFailure,
                                                           nullptr));
        });
        return;
    }
    // A region with the identifier of one already watched replaces it.
    std::erase_if(regions_, [&](const Watched &w) { return w.region->identifier()->isEqual(region->identifier()); });
    // The -1 means that it is not yet known whether the device is inside. A replaced region loses
    // its old state and starts over.
    regions_.push_back({keep, -1});
    joinFeed();
    dispatch_async(dispatch_get_main_queue(), [weak, keep] {
        Ref<CLLocationManager> self = weak.lock();
        Ref<NSObject> holder;
        if (CLLocationManagerDelegate *d = self ? self->delegateProtocol(holder) : nullptr)
            d->locationManager_didStartMonitoringForRegion(self.get(), keep.get());
        // Runs after the delegate has heard of the start. The held fix sets the region's first
        // state at once, so the next fix can already count as a crossing.
        if (self && self->location_) self->checkRegions(self->location_);
    });
}

// Compares the region object itself, and recounts only if an entry was removed.
void CLLocationManager::stopMonitoringForRegion(CLRegion *region) {
    size_t before = regions_.size();
    std::erase_if(regions_, [&](const Watched &w) { return w.region.get() == region; });
    if (regions_.size() != before) feedChanged();
}

// The set is built anew on each call, so it is a snapshot that does not follow later starts and
// stops.
Ref<NSSet> CLLocationManager::monitoredRegions() const {
    std::vector<Ref<NSObject>> out;
    for (const Watched &w : regions_)
        out.push_back(w.region);
    return NSSet::setWithArray(NSArray::arrayWithVector(std::move(out)));
}

// Works in two passes: the first updates every region's state and collects the crossings, the
// second calls the delegate. A delegate may start or stop regions from its callback, which would
// change regions_ during the first loop.
void CLLocationManager::checkRegions(CLLocation *location) {
    if (!location || !CLLocationCoordinate2DIsValid(location->coordinate())) return;
    std::vector<std::pair<Ref<CLRegion>, bool>> changes;
    for (Watched &w : regions_) {
        // For fixes inside, outside, outside, the state goes from -1 to 1, 0 and 0, and only the
        // second fix is an event, an exit.
        int inside = w.region->containsCoordinate(location->coordinate()) ? 1 : 0;
        // The first fix sets the state; only a crossing is an event.
        if (w.inside >= 0 && inside != w.inside) changes.emplace_back(w.region, inside == 1);
        // Stored whether or not the crossing will be reported, so turning notification on later
        // does not bring up an old crossing.
        w.inside = inside;
    }
    for (auto &[region, entered] : changes) {
        Ref<NSObject> holder;
        // Looked up again for each crossing, because the previous callback may have replaced or
        // released the delegate.
        CLLocationManagerDelegate *d = delegateProtocol(holder);
        if (!d) return;
        if (entered && region->notifyOnEntry())
            d->locationManager_didEnterRegion(this, region);
        else if (!entered && region->notifyOnExit())
            d->locationManager_didExitRegion(this, region);
    }
}

// Deferral is not available: the arguments are ignored and the delegate is told
// kCLErrorDeferredFailed once this call has returned.
void CLLocationManager::allowDeferredLocationUpdatesUntilTraveled_timeout(double, double) {
    Weak<CLLocationManager> weak(this);
    dispatch_async(dispatch_get_main_queue(), [weak] {
        Ref<CLLocationManager> self = weak.lock();
        Ref<NSObject> holder;
        if (CLLocationManagerDelegate *d = self ? self->delegateProtocol(holder) : nullptr)
            d->locationManager_didFinishDeferredUpdatesWithError(
                self.get(), NSError::errorWithDomain_code_userInfo(kCLErrorDomain, kCLErrorDeferredFailed, nullptr));
    });
}

// A known fix still waiting in the queue sees the cleared flag and is dropped, unless significant
// changes are still monitored.
void CLLocationManager::stopUpdatingLocation() {
    if (!updatingLocation_) return;
    updatingLocation_ = NO;
    feedChanged();
}

// No known heading is sent after starting, unlike with locations; the first one comes with the
// next deliverHeading.
void CLLocationManager::startUpdatingHeading() {
    if (updatingHeading_) return;
    updatingHeading_ = YES;
    joinFeed();
}

void CLLocationManager::stopUpdatingHeading() {
    if (!updatingHeading_) return;
    updatingHeading_ = NO;
    feedChanged();
}

// The returned pointer does not own the delegate; holder does, so keep holder in scope for as long
// as the pointer is used. The result is null when the delegate is gone or does not implement the
// protocol.
CLLocationManagerDelegate *CLLocationManager::delegateProtocol(Ref<NSObject> &holder) const {
    holder = delegate_.lock();
    return dynamic_cast<CLLocationManagerDelegate *>(holder.get());
}

// The fix is stored before the delegate is called, so a delegate that reads location sees the new
// one. The delegate hears of the update first and of region crossings after it.
void CLLocationManager::receiveLocation(CLLocation *location) {
    if (!location) return;
    location_ = location;
    // The delegate may drop the last outside reference to this manager, and checkRegions still has
    // to run on it afterwards.
    Ref<CLLocationManager> keep(this);
    Ref<NSObject> holder;
    // A manager that only watches regions gets no location callback, yet its regions are checked
    // below.
    if (updatingLocation_ || monitoringSignificant_)
        if (CLLocationManagerDelegate *d = delegateProtocol(holder))
            d->locationManager_didUpdateLocations(this, NSArray::arrayWithObjects({location}));
    checkRegions(location);
}

void CLLocationManager::receiveHeading(CLHeading *heading) {
    if (!heading) return;
    heading_ = heading;
    Ref<NSObject> holder;
    if (CLLocationManagerDelegate *d = delegateProtocol(holder))
        d->locationManager_didUpdateHeading(this, heading);
}

// Managers that only watch regions or only have a delegate are not told of failures.
void CLLocationManager::receiveFailure(NSError *error) {
    if (!updatingLocation_ && !monitoringSignificant_ && !updatingHeading_) return;
    Ref<NSObject> holder;
    if (CLLocationManagerDelegate *d = delegateProtocol(holder))
        d->locationManager_didFailWithError(this, error);
}

// The new status is reported before any fix. If access is granted while location updates are on,
// the provider's current fix follows directly, even when it equals the one already held.
void CLLocationManager::receiveAuthorization(CLAuthorizationStatus status) {
    Ref<NSObject> holder;
    if (CLLocationManagerDelegate *d = delegateProtocol(holder))
        d->locationManager_didChangeAuthorizationStatus(this, status);
    // Access just granted: a manager already updating hears the known fix.
    if (authorised(status) && (updatingLocation_ || monitoringSignificant_))
        if (Ref<CLLocation> known = pavo::location::provider().currentLocation()) receiveLocation(known);
}

// ---- geocoder ----

void CLGeocoder::registerClass(pavo::objc::ClassBuilder<CLGeocoder> &) {}

// The lookup runs during this call; only the completion waits for the main queue.
void CLGeocoder::geocodeAddressString_completionHandler(NSString *address, Completion completion) {
    std::string text = address ? address->utf8() : "";
    answer(pavo::location::provider().geocode(text), std::move(completion));
}

// Joins the parts with commas in a fixed order, skipping those that are absent or not strings:
// Street "1 Main St" and State "Ohio" give "1 Main St, Ohio". The simulated provider needs a
// registered address with exactly that text.
void CLGeocoder::geocodeAddressDictionary_completionHandler(NSDictionary *address, Completion completion) {
    std::string text;
    if (address)
        for (const char *key : {"Street", "City", "State", "ZIP", "Country"})
            if (auto *part = dynamic_cast<NSString *>(address->objectForKey(NSString::fromUTF8(key))))
                text += (text.empty() ? "" : ", ") + part->utf8();
    answer(pavo::location::provider().geocode(text), std::move(completion));
}

void CLGeocoder::reverseGeocodeLocation_completionHandler(CLLocation *location, Completion completion) {
    answer(pavo::location::provider().reverseGeocode(location), std::move(completion));
}

// Raising the generation cancels every answer queued so far, while later requests record the new
// number and are unaffected. Cancelled requests still call their completion, with an error.
void CLGeocoder::cancelGeocode() {
    if (pending_ == 0) return;
    ++generation_;
}

// Shared end of all three lookups. The completion is never called from inside the request, and
// gets either places or an error, with null for the other.
void CLGeocoder::answer(std::vector<Ref<CLPlacemark>> found, Completion completion) {
    ++pending_;
    // Keeps the geocoder alive until the block has run, even if the caller lets go of it right
    // after asking.
    Ref<CLGeocoder> self(this);
    uint64_t generation = generation_;
    dispatch_async(dispatch_get_main_queue(), [self, generation, found = std::move(found),
                                               completion = std::move(completion)] {
        // Lowered before the completion runs, so a completion that cancels or asks again works
        // with a count that no longer includes this request. It happens without a completion too.
        --self->pending_;
        if (!completion) return;
        // Cancellation is tested before the results: a request made at generation 0 and cancelled
        // sees 1 here and reports kCLErrorGeocodeCanceled, even if places were found.
        if (generation != self->generation_) {
            completion(nullptr,
                       NSError::errorWithDomain_code_userInfo(kCLErrorDomain, kCLErrorGeocodeCanceled, nullptr));
            return;
        }
        if (found.empty()) {
            completion(nullptr, NSError::errorWithDomain_code_userInfo(
                                    kCLErrorDomain, kCLErrorGeocodeFoundNoResult, nullptr));
            return;
        }
        // NSArray takes a vector of NSObject references, so the placemarks are copied into one
        // first.
        std::vector<Ref<NSObject>> places(found.begin(), found.end());
        completion(NSArray::arrayWithVector(std::move(places)), nullptr);
    });
}
