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
    std::erase_if(feed(), [](const Weak<CLLocationManager> &w) { return w.expired(); });
    size_t locations = 0, headings = 0;
    for (const Weak<CLLocationManager> &w : feed())
        if (Ref<CLLocationManager> m = w.lock()) {
            locations += m->isUpdatingLocation() ? 1 : 0;
            headings += m->isUpdatingHeading() ? 1 : 0;
        }
    pavo::location::provider().updatesChanged(locations, headings);
}

template <class F> void eachManager(F f) {
    std::vector<Ref<CLLocationManager>> live;
    for (const Weak<CLLocationManager> &w : feed())
        if (Ref<CLLocationManager> m = w.lock()) live.push_back(m);
    for (const Ref<CLLocationManager> &m : live)
        f(m.get());
}

} // namespace

namespace pavo::location {

LocationProvider &provider() {
    std::lock_guard guard(providerLock);
    return *providerSlot();
}

void setProvider(std::shared_ptr<LocationProvider> p) {
    std::lock_guard guard(providerLock);
    providerSlot() = p ? std::move(p) : std::make_shared<SimulatedLocationProvider>();
}

void deliverLocation(CLLocation *location) {
    if (!authorised(provider().authorizationStatus())) return;
    eachManager([&](CLLocationManager *m) {
        if (m->isUpdatingLocation()) m->receiveLocation(location);
    });
}

void deliverHeading(CLHeading *heading) {
    if (!authorised(provider().authorizationStatus())) return;
    eachManager([&](CLLocationManager *m) {
        if (m->isUpdatingHeading()) m->receiveHeading(heading);
    });
}

void deliverFailure(NSError *error) {
    eachManager([&](CLLocationManager *m) { m->receiveFailure(error); });
}

void authorizationChanged() {
    CLAuthorizationStatus status = provider().authorizationStatus();
    eachManager([&](CLLocationManager *m) { m->receiveAuthorization(status); });
}

void SimulatedLocationProvider::requestAuthorization(bool) {
    ++requests_;
    if (status_ != kCLAuthorizationStatusNotDetermined) return;
    // The user answers after the request has returned.
    std::weak_ptr<SimulatedLocationProvider> weak = weak_from_this();
    dispatch_async(dispatch_get_main_queue(), [weak] {
        std::shared_ptr<SimulatedLocationProvider> self = weak.lock();
        if (self && self->status_ == kCLAuthorizationStatusNotDetermined)
            self->setAuthorizationStatus(self->answer_);
    });
}

void SimulatedLocationProvider::setAuthorizationStatus(CLAuthorizationStatus status) {
    status_ = status;
    authorizationChanged();
}

void SimulatedLocationProvider::updatesChanged(size_t locationClients, size_t headingClients) {
    locationClients_ = locationClients;
    headingClients_ = headingClients;
}

std::vector<Ref<CLPlacemark>> SimulatedLocationProvider::geocode(const std::string &address) {
    auto it = places_.find(address);
    if (it == places_.end()) return {};
    Ref<CLLocation> at = CLLocation::alloc()->initWithLatitude_longitude(it->second.first, it->second.second);
    return {CLPlacemark::alloc()->initWithLocation_name(at, NSString::fromUTF8(address))};
}

void SimulatedLocationProvider::moveTo(double latitude, double longitude) {
    location_ = CLLocation::alloc()->initWithLatitude_longitude(latitude, longitude);
    deliverLocation(location_);
}

void SimulatedLocationProvider::turnTo(double magneticHeading, double trueHeading) {
    deliverHeading(
        CLHeading::alloc()->initWithMagneticHeading_trueHeading_accuracy(magneticHeading, trueHeading, 5));
}

void SimulatedLocationProvider::fail(NSInteger code) {
    deliverFailure(NSError::errorWithDomain_code_userInfo(kCLErrorDomain, code, nullptr));
}

void SimulatedLocationProvider::addPlace(const std::string &address, double latitude, double longitude) {
    places_[address] = {latitude, longitude};
}

} // namespace pavo::location

// ---- manager ----

void CLLocationManagerDelegate::registerProtocol(pavo::objc::ProtocolBuilder &b) {
    b.method(SEL("locationManager:didUpdateLocations:"), "v@:@@", false)
        .method(SEL("locationManager:didUpdateHeading:"), "v@:@@", false)
        .method(SEL("locationManager:didFailWithError:"), "v@:@@", false)
        .method(SEL("locationManager:didChangeAuthorizationStatus:"), "v@:@i", false);
}

void CLLocationManager::registerClass(pavo::objc::ClassBuilder<CLLocationManager> &b) {
    b.classMethod("authorizationStatus", &CLLocationManager::authorizationStatus)
        .classMethod("locationServicesEnabled", &CLLocationManager::locationServicesEnabled)
        .property("delegate", &CLLocationManager::delegate, &CLLocationManager::setDelegate, "W,N")
        .method("requestWhenInUseAuthorization", &CLLocationManager::requestWhenInUseAuthorization)
        .method("requestAlwaysAuthorization", &CLLocationManager::requestAlwaysAuthorization)
        .method("startUpdatingLocation", &CLLocationManager::startUpdatingLocation)
        .method("stopUpdatingLocation", &CLLocationManager::stopUpdatingLocation)
        .method("startUpdatingHeading", &CLLocationManager::startUpdatingHeading)
        .method("stopUpdatingHeading", &CLLocationManager::stopUpdatingHeading)
        .readonlyProperty("location", &CLLocationManager::location, "N")
        .readonlyProperty("heading", &CLLocationManager::heading, "N");
}

CLLocationManager::~CLLocationManager() {
    // The feed holds this manager weakly; recount without it.
    if (updatingLocation_ || updatingHeading_) {
        updatingLocation_ = updatingHeading_ = NO;
        feedChanged();
    }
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

void CLLocationManager::startUpdatingLocation() {
    if (updatingLocation_) return;
    updatingLocation_ = YES;
    if (std::none_of(feed().begin(), feed().end(),
                     [this](const Weak<CLLocationManager> &w) { return w.lock().get() == this; }))
        feed().push_back(Weak<CLLocationManager>(this));
    feedChanged();
    // A known fix arrives soon after starting, as a real device's first one does.
    Weak<CLLocationManager> weak(this);
    dispatch_async(dispatch_get_main_queue(), [weak] {
        Ref<CLLocationManager> self = weak.lock();
        Ref<CLLocation> known = pavo::location::provider().currentLocation();
        if (self && known && known != self->location_ && self->updatingLocation_ &&
            authorised(pavo::location::provider().authorizationStatus()))
            self->receiveLocation(known);
    });
}

void CLLocationManager::stopUpdatingLocation() {
    if (!updatingLocation_) return;
    updatingLocation_ = NO;
    feedChanged();
}

void CLLocationManager::startUpdatingHeading() {
    if (updatingHeading_) return;
    updatingHeading_ = YES;
    if (std::none_of(feed().begin(), feed().end(),
                     [this](const Weak<CLLocationManager> &w) { return w.lock().get() == this; }))
        feed().push_back(Weak<CLLocationManager>(this));
    feedChanged();
}

void CLLocationManager::stopUpdatingHeading() {
    if (!updatingHeading_) return;
    updatingHeading_ = NO;
    feedChanged();
}

CLLocationManagerDelegate *CLLocationManager::delegateProtocol(Ref<NSObject> &holder) const {
    holder = delegate_.lock();
    return dynamic_cast<CLLocationManagerDelegate *>(holder.get());
}

void CLLocationManager::receiveLocation(CLLocation *location) {
    if (!location) return;
    location_ = location;
    Ref<NSObject> holder;
    if (CLLocationManagerDelegate *d = delegateProtocol(holder))
        d->locationManager_didUpdateLocations(this, NSArray::arrayWithObjects({location}));
}

void CLLocationManager::receiveHeading(CLHeading *heading) {
    if (!heading) return;
    heading_ = heading;
    Ref<NSObject> holder;
    if (CLLocationManagerDelegate *d = delegateProtocol(holder))
        d->locationManager_didUpdateHeading(this, heading);
}

void CLLocationManager::receiveFailure(NSError *error) {
    if (!updatingLocation_ && !updatingHeading_) return;
    Ref<NSObject> holder;
    if (CLLocationManagerDelegate *d = delegateProtocol(holder))
        d->locationManager_didFailWithError(this, error);
}

void CLLocationManager::receiveAuthorization(CLAuthorizationStatus status) {
    Ref<NSObject> holder;
    if (CLLocationManagerDelegate *d = delegateProtocol(holder))
        d->locationManager_didChangeAuthorizationStatus(this, status);
    // Access just granted: a manager already updating hears the known fix.
    if (authorised(status) && updatingLocation_)
        if (Ref<CLLocation> known = pavo::location::provider().currentLocation()) receiveLocation(known);
}

// ---- geocoder ----

void CLGeocoder::registerClass(pavo::objc::ClassBuilder<CLGeocoder> &) {}

void CLGeocoder::geocodeAddressString_completionHandler(NSString *address, Completion completion) {
    std::string text = address ? address->utf8() : "";
    std::vector<Ref<CLPlacemark>> found = pavo::location::provider().geocode(text);
    dispatch_async(dispatch_get_main_queue(), [found = std::move(found), completion = std::move(completion)] {
        if (!completion) return;
        if (found.empty()) {
            completion(nullptr, NSError::errorWithDomain_code_userInfo(
                                    kCLErrorDomain, kCLErrorGeocodeFoundNoResult, nullptr));
            return;
        }
        std::vector<Ref<NSObject>> places(found.begin(), found.end());
        completion(NSArray::arrayWithVector(std::move(places)), nullptr);
    });
}
