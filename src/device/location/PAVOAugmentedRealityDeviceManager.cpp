/*
 * Collects motion, location and heading updates in one shared object, which other code reads or
 * listens to. The motion handler stores gravity and the heading handler reads it back to correct
 * each new heading, so the heading depends on both feeds. A new location is stored before the
 * listeners are told, so a listener that asks the manager already sees it. Each startUpdating
 * needs its own stopUpdating, because only the first start and the last stop reach the two
 * services.
 */
#include "device/location/PAVOAugmentedRealityDeviceManager.h"

#include "device/location/PAVOLocation.h"
#include "device/motion/PAVOMotion.h"
#include "platform/coremotion/CMLogItem.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSNumber.h"

#include <algorithm>
#include <cmath>
#include <limits>

PAVO_OBJC_REGISTER(PAVOAugmentedRealityDeviceManager)

void PAVOAugmentedRealityDeviceManager::registerClass(
    pavo::objc::ClassBuilder<PAVOAugmentedRealityDeviceManager> &b) {
    using M = PAVOAugmentedRealityDeviceManager;
    b.classMethod("sharedInstance", &M::sharedInstanceRef)
        .method("startUpdating", &M::startUpdating)
        .method("stopUpdating", &M::stopUpdating)
        .property("heading", &M::heading, &M::setHeading)
        .property("location", &M::location, &M::setLocation)
        .readonlyProperty("gravity", &M::gravityDictionary)
        .readonlyProperty("latitude", &M::latitude)
        .readonlyProperty("longitude", &M::longitude)
        .exposed("", {"+sharedInstance", "startUpdating", "stopUpdating", "heading", "location", "gravity",
                      "latitude", "longitude"});
}

PAVOAugmentedRealityDeviceManager *PAVOAugmentedRealityDeviceManager::sharedInstance() {
    // Kept for the whole process, as its feeds are shared by every view.
    static PAVOAugmentedRealityDeviceManager *const shared = [] {
        Ref<PAVOAugmentedRealityDeviceManager> made = PAVOAugmentedRealityDeviceManager::alloc();
        made->init();
        // Gives up the Ref's hold without releasing the object, so the raw pointer in the static
        // stays valid after `made` goes out of scope.
        return made.leak();
    }();
    return shared;
}

Ref<PAVOAugmentedRealityDeviceManager> PAVOAugmentedRealityDeviceManager::sharedInstanceRef() {
    return Ref<PAVOAugmentedRealityDeviceManager>(sharedInstance());
}

Ref<NSObject> PAVOAugmentedRealityDeviceManager::init() {
    if (!NSObject::init()) return nullptr;
    coreMotion_ = PAVOMotion::alloc();
    coreMotion_->init();
    locationManager_ = PAVOLocation::alloc();
    locationManager_->init();
    // Seeds gravity when a motion sample is already there, so a heading that arrives before the
    // first motion update is corrected with a real reading. Without a sample the default value
    // stays. No lock is taken, as no handler has been registered yet.
    if (Ref<CMDeviceMotion> motion = coreMotion_->deviceMotion()) {
        CMAcceleration g = motion->gravity();
        gravity_ = {g.x, g.y, g.z};
    }
    return Ref<NSObject>(this);
}

void PAVOAugmentedRealityDeviceManager::startUpdating() {
    // Only the step from 0 to 1 goes on; later starts just raise the count, so the handlers are
    // not registered twice.
    if (starts_++ > 0) return;
    // The handlers hold the manager weakly and lock it on each call, so a registered handler does
    // not keep it alive.
    Weak<PAVOAugmentedRealityDeviceManager> weak(this);
    coreMotion_->startDeviceMotionUpdatesWithHandler([weak](CMDeviceMotion *motion, NSError *) {
        Ref<PAVOAugmentedRealityDeviceManager> self = weak.lock();
        if (!self) return;
        pavo::ar::Gravity g;
        // An update without a motion still overwrites the stored gravity, with a
        // default-constructed one.
        if (motion) {
            CMAcceleration a = motion->gravity();
            g = {a.x, a.y, a.z};
        }
        self->setGravity(g);
    });
    locationManager_->startUpdatingLocationWithHandler([weak](CLLocation *location, NSError *) {
        Ref<PAVOAugmentedRealityDeviceManager> self = weak.lock();
        if (!self) return;
        // A null location is stored too, which turns latitude and longitude back to NaN, but the
        // listeners are not told of it.
        self->location_ = location;
        if (!location) return;
        // Listeners may remove themselves while told.
        auto listeners = self->listeners_;
        // Walks the copy, so a listener may change listeners_ without invalidating the loop. One
        // that is removed during the round is still called in it while its owner lives; one that
        // is added waits for the next location.
        for (auto &l : listeners)
            if (l.owner.lock()) l.call(location);
    });
    locationManager_->startUpdatingHeadingWithHandler([weak](CLHeading *heading, NSError *) {
        Ref<PAVOAugmentedRealityDeviceManager> self = weak.lock();
        if (!self || !heading) return;
        // The correction uses the gravity held at this moment. A later gravity change does not
        // alter heading_ until the next heading arrives.
        self->heading_ = pavo::ar::correctedHeading(heading->trueHeading(), self->gravity());
    });
}

void PAVOAugmentedRealityDeviceManager::stopUpdating() {
    // The test for 0 comes first so that a surplus stop cannot drive the count negative. After two
    // starts, the first stop takes it from 2 to 1 and returns; the second reaches 0 and stops the
    // feeds.
    if (starts_ == 0 || --starts_ > 0) return;
    coreMotion_->stopDeviceMotionUpdates();
    locationManager_->stopUpdatingLocation();
    locationManager_->stopUpdatingHeading();
}

// Copies all three components while the lock is held, so a caller never sees x from one sample and
// z from another. The mutex is not recursive: do not call this while holding gravityLock_.
pavo::ar::Gravity PAVOAugmentedRealityDeviceManager::gravity() const {
    std::lock_guard guard(gravityLock_);
    return gravity_;
}

void PAVOAugmentedRealityDeviceManager::setGravity(pavo::ar::Gravity gravity) {
    std::lock_guard guard(gravityLock_);
    gravity_ = gravity;
}

void PAVOAugmentedRealityDeviceManager::addLocationListener(NSObject *owner,
                                                            std::function<void(CLLocation *)> listener) {
    // Must come before the push, or it would remove the new entry as well. It leaves each owner
    // with at most one listener, the latest.
    removeLocationListener(owner);
    listeners_.push_back({Weak<NSObject>(owner), std::move(listener)});
}

void PAVOAugmentedRealityDeviceManager::removeLocationListener(NSObject *owner) {
    // Also drops entries whose owner has died, so dead listeners are cleared out whenever one is
    // added or removed.
    std::erase_if(listeners_, [owner](const Listener &l) {
        Ref<NSObject> o = l.owner.lock();
        return !o || o.get() == owner;
    });
}

Ref<NSDictionary> PAVOAugmentedRealityDeviceManager::gravityDictionary() const {
    // One locked read serves all three entries, so they belong to the same sample.
    pavo::ar::Gravity g = gravity();
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(NSNumber::numberWithDouble(g.x), "x"_ns);
    d->setObject_forKey(NSNumber::numberWithDouble(g.y), "y"_ns);
    d->setObject_forKey(NSNumber::numberWithDouble(g.z), "z"_ns);
    return d;
}

// NaN stands for no location because 0 is a real latitude, that of the equator.
double PAVOAugmentedRealityDeviceManager::latitude() const {
    return location_ ? location_->coordinate().latitude : std::numeric_limits<double>::quiet_NaN();
}

double PAVOAugmentedRealityDeviceManager::longitude() const {
    return location_ ? location_->coordinate().longitude : std::numeric_limits<double>::quiet_NaN();
}
