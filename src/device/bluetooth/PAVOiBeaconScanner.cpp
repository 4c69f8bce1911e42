/*
 * Turns script calls into beacon descriptions recorded in engine_, feeds the radio's
 * advertisements to the same engine and passes its events on as closure calls on the script's
 * instance. Changes to what is wanted or permitted lead to updateListening, which switches the
 * radio scan and the timer together. An advertisement calls no script by itself: heard hands it to
 * the engine, and tick later collects the events and gives them to fire. init must run first,
 * because it creates the location manager and registers with the radio. The engine and listening_
 * have no lock and rely on the main queue; runtimeInstance_ has its own mutex.
 */
#include "device/bluetooth/PAVOiBeaconScanner.h"

#include "bridge/bridge.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_value.h"
#include "device/bluetooth/CLBeacon.h"
#include "platform/foundation/NSMutableArray.h"
#include "project/SystemLog.h"

PAVO_OBJC_REGISTER(PAVOiBeaconScanner)

namespace ibeacon_ops {
// Keeps a missing number apart from zero: null gives nullopt, while a major of 0 stays 0. The
// range is not checked here, so 70000 reaches describeBeacons as it is.
std::optional<int64_t> integer(NSNumber *n) {
    if (!n) return std::nullopt;
    return int64_t(n->integerValue());
}

// Decides whether the radio may run. An undetermined status counts as not granted here although
// mayStart lets it pass, so a region can be recorded before listening begins.
bool authorized(CLAuthorizationStatus s) {
    return s == kCLAuthorizationStatusAuthorizedAlways || s == kCLAuthorizationStatusAuthorizedWhenInUse;
}
} // namespace ibeacon_ops

// Hears the radio on the main queue.
struct PAVOiBeaconScanner::Listener : pavo::bluetooth::CentralDelegate {
    // Weak because the scanner owns this listener and the radio is given it too; a strong
    // reference would form a cycle and keep the destructor from running.
    Weak<PAVOiBeaconScanner> scanner;
    void discovered(const pavo::bluetooth::Advertisement &advertisement) override {
        if (Ref<PAVOiBeaconScanner> s = scanner.lock()) s->heard(advertisement);
    }
};

// The exposed list pairs long selectors with shorter names, and its selectors are among those
// registered above it. The two properties are registered but not listed there.
void PAVOiBeaconScanner::registerClass(pavo::objc::ClassBuilder<PAVOiBeaconScanner> &b) {
    b.method("init", &PAVOiBeaconScanner::init)
        .classMethod("authorizationStatus", &PAVOiBeaconScanner::authorizationStatus)
        .method("requestWhenInUseAuthorization", &PAVOiBeaconScanner::requestWhenInUseAuthorization)
        .method("requestAlwaysAuthorization", &PAVOiBeaconScanner::requestAlwaysAuthorization)
        .method("requestStateForBeaconsWithUUID:identifier:major:minor:",
                &PAVOiBeaconScanner::requestStateForBeaconsWithUUID_identifier_major_minor)
        .method("startMonitoringBeaconsWithUUID:identifier:major:minor:",
                &PAVOiBeaconScanner::startMonitoringBeaconsWithUUID_identifier_major_minor)
        .method("stopMonitoringBeaconsWithUUID:identifier:major:minor:",
                &PAVOiBeaconScanner::stopMonitoringBeaconsWithUUID_identifier_major_minor)
        .method("startRangingBeaconsWithUUID:major:minor:",
                &PAVOiBeaconScanner::startRangingBeaconsWithUUID_major_minor)
        .method("stopRangingBeaconsWithUUID:major:minor:",
                &PAVOiBeaconScanner::stopRangingBeaconsWithUUID_major_minor)
        .readonlyProperty("locationManager", &PAVOiBeaconScanner::locationManager, "N")
        .property("runtimeInstance", &PAVOiBeaconScanner::runtimeInstance,
                  &PAVOiBeaconScanner::setRuntimeInstance, "&")
        .protocol<CLLocationManagerDelegate>()
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .exposed(
            "", {"init",
                 "+authorizationStatus",
                 "requestWhenInUseAuthorization",
                 "requestAlwaysAuthorization",
                 {"requestStateForBeaconsWithUUID:identifier:major:minor:", "requestStateForBeaconsWithUUID"},
                 {"startMonitoringBeaconsWithUUID:identifier:major:minor:", "startMonitoringBeaconsWithUUID"},
                 {"stopMonitoringBeaconsWithUUID:identifier:major:minor:", "stopMonitoringBeaconsWithUUID"},
                 {"startRangingBeaconsWithUUID:major:minor:", "startRangingBeaconsWithUUID"},
                 {"stopRangingBeaconsWithUUID:major:minor:", "stopRangingBeaconsWithUUID"}});
}

PAVOiBeaconScanner::~PAVOiBeaconScanner() {
    // The timer runs from updateListening until listening stops, so it may still be active when
    // the last reference goes.
    if (ticks_) dispatch_source_cancel(ticks_);
    if (radio_ && client_) radio_->removeClient(client_);
}

// A failed base init returns before the location manager or the radio client exists. Without a
// radio client_ stays 0, which the later scan calls and the destructor test before using it.
Ref<NSObject> PAVOiBeaconScanner::init() {
    if (!NSObject::init()) return nullptr;
    locationManager_ = CLLocationManager::alloc();
    locationManager_->init();
    locationManager_->setDelegate(this);
    radio_ = pavo::bluetooth::sharedRadio();
    listener_ = std::make_shared<Listener>();
    // Set before addCentral, so the listener can already reach the scanner when the radio first
    // calls it.
    listener_->scanner = Weak<PAVOiBeaconScanner>(this);
    if (radio_) client_ = radio_->addCentral(listener_);
    return Ref<NSObject>(this);
}

NSInteger PAVOiBeaconScanner::authorizationStatus() {
    return CLLocationManager::authorizationStatus();
}

void PAVOiBeaconScanner::requestWhenInUseAuthorization() {
    locationManager_->requestWhenInUseAuthorization();
}

void PAVOiBeaconScanner::requestAlwaysAuthorization() {
    locationManager_->requestAlwaysAuthorization();
}

// Shared entry check of the start, stop and state calls. A null uuid is treated as empty text and
// goes through the same parser; on nullopt the refusal is logged under the operation's name and
// callers must leave the engine alone.
std::optional<pavo::device::BeaconDescription>
PAVOiBeaconScanner::describe(NSString *uuid, NSNumber *major, NSNumber *minor, const char *operation) const {
    std::string text = uuid ? uuid->utf8() : std::string();
    auto d = pavo::device::describeBeacons(text, ibeacon_ops::integer(major), ibeacon_ops::integer(minor));
    if (!d)
        pavo::project::systemLog(std::string("iBeacon scanner: ") + operation + " ignored: \"" + text +
                                 "\" is no UUID");
    return d;
}

// Refuses only denied and restricted, so an undetermined status returns true. The failure closure
// runs inside this call, before the script's own start call returns. Callers test the description
// first, so a refused UUID is logged without also firing DidFail.
bool PAVOiBeaconScanner::mayStart() {
    CLAuthorizationStatus status = CLLocationManager::authorizationStatus();
    if (status != kCLAuthorizationStatusDenied && status != kCLAuthorizationStatusRestricted) return true;
    fireFailure(NSError::errorWithDomain_code_userInfo(kCLErrorDomain, kCLErrorDenied, nullptr).get());
    return false;
}

void PAVOiBeaconScanner::requestStateForBeaconsWithUUID_identifier_major_minor(NSString *uuid,
                                                                               NSString *identifier,
                                                                               NSNumber *major,
                                                                               NSNumber *minor) {
    auto d = describe(uuid, major, minor, "requestState");
    if (!d || !mayStart()) return;
    // Records the question and returns nothing to the caller; the answer reaches the script
    // through tick as DidDetermineState.
    engine_.requestState(identifier ? identifier->utf8() : std::string(), *d, pavo::dispatch::now());
    updateListening();
}

void PAVOiBeaconScanner::startMonitoringBeaconsWithUUID_identifier_major_minor(NSString *uuid,
                                                                               NSString *identifier,
                                                                               NSNumber *major,
                                                                               NSNumber *minor) {
    auto d = describe(uuid, major, minor, "startMonitoring");
    if (!d || !mayStart()) return;
    engine_.startMonitoring(identifier ? identifier->utf8() : std::string(), *d, pavo::dispatch::now());
    updateListening();
}

// The description serves only as a check of the UUID text; major and minor do not select what is
// stopped. mayStart is not asked, so stopping works while access is denied and fires no DidFail.
void PAVOiBeaconScanner::stopMonitoringBeaconsWithUUID_identifier_major_minor(NSString *uuid,
                                                                              NSString *identifier,
                                                                              NSNumber *major,
                                                                              NSNumber *minor) {
    // Regions are known by their identifier, as the platform keeps them.
    if (!describe(uuid, major, minor, "stopMonitoring")) return;
    engine_.stopMonitoring(identifier ? identifier->utf8() : std::string());
    updateListening();
}

void PAVOiBeaconScanner::startRangingBeaconsWithUUID_major_minor(NSString *uuid, NSNumber *major,
                                                                 NSNumber *minor) {
    auto d = describe(uuid, major, minor, "startRanging");
    if (!d || !mayStart()) return;
    engine_.startRanging(*d, pavo::dispatch::now());
    updateListening();
}

void PAVOiBeaconScanner::stopRangingBeaconsWithUUID_major_minor(NSString *uuid, NSNumber *major,
                                                                NSNumber *minor) {
    auto d = describe(uuid, major, minor, "stopRanging");
    if (!d) return;
    // Ranging has no identifier, so the description itself tells the engine what to stop.
    engine_.stopRanging(*d);
    updateListening();
}

// Acts only on a change and can be called after anything that might matter. With access granted, a
// first startMonitoring finds want true and listening_ false and starts the scan and timer; a
// second finds both true and returns. If access is undetermined, want stays false until the
// authorization callback calls this again.
void PAVOiBeaconScanner::updateListening() {
    const bool want = engine_.active() && ibeacon_ops::authorized(CLLocationManager::authorizationStatus());
    if (want == listening_) return;
    listening_ = want;
    if (want) {
        // The engine gets its start time before the scan begins, and so ahead of the first
        // advertisement.
        engine_.listeningStarted(pavo::dispatch::now());
        if (radio_ && client_) {
            pavo::bluetooth::ScanOptions options;
            options.allowDuplicates = true; // ranging averages every advertisement
            radio_->startScan(client_, options);
        }
        ticks_ = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, dispatch_get_main_queue());
        Weak<PAVOiBeaconScanner> weak(this);
        // The scanner holds the timer and the timer holds this handler, so a strong capture would
        // keep both alive.
        dispatch_source_set_event_handler(ticks_, [weak] {
            if (Ref<PAVOiBeaconScanner> self = weak.lock()) self->tick();
        });
        // The first tick comes one second from now, then one each second, with no leeway
        // requested.
        dispatch_source_set_timer(ticks_, dispatch_time(DISPATCH_TIME_NOW, int64_t(NSEC_PER_SEC)),
                                  NSEC_PER_SEC, 0);
        // Dispatch sources are created suspended; without this call the timer would never fire.
        dispatch_resume(ticks_);
    } else {
        // The engine's regions are not cleared here, so listening can resume for them if access is
        // granted again.
        if (radio_ && client_) radio_->stopScan(client_);
        if (ticks_) dispatch_source_cancel(ticks_);
        ticks_ = nullptr;
    }
}

// Advertisements arriving while not listening are dropped, as are those whose manufacturer data
// does not read as an iBeacon frame.
void PAVOiBeaconScanner::heard(const pavo::bluetooth::Advertisement &advertisement) {
    if (!listening_ || !advertisement.manufacturerData) return;
    const pavo::bluetooth::Bytes &data = *advertisement.manufacturerData;
    if (auto frame = pavo::device::readIBeacon(data.data(), data.size()))
        engine_.heard(*frame, advertisement.rssi, pavo::dispatch::now());
}

void PAVOiBeaconScanner::tick() {
    if (!listening_) return;
    Ref<PAVOiBeaconScanner> keep(this); // a closure may drop the script's last reference
    // Events go out in the engine's order. A closure may itself start or stop regions and so reach
    // updateListening before this loop ends.
    for (const pavo::device::BeaconEvent &event : engine_.tick(pavo::dispatch::now()))
        fire(event);
    updateListening(); // answered state requests may have been all there was
}

// Ranging passes one array of beacons. Entered and exited pass uuid, major, minor and identifier,
// and determined puts the state before these. A region with major 7 and no minor that is entered
// gives (uuid, 7, null, identifier).
void PAVOiBeaconScanner::fire(const pavo::device::BeaconEvent &event) {
    using pavo::device::BeaconEvent;
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    if (!ri || !ri->vm() || !ri->instance()) return;
    const char *name = event.kind == BeaconEvent::entered      ? "DidEnterRegion"
                       : event.kind == BeaconEvent::exited     ? "DidExitRegion"
                       : event.kind == BeaconEvent::determined ? "DidDetermineState"
                                                               : "DidRangeBeacons";
    brindle_closure_t *closure = brindle_instance_lookup_closure(ri->instance(), name);
    if (!closure) return;
    brindle_vm *vm = ri->vm();
    // The new values are held in a C++ vector until the closure receives them, so collection stays
    // off from the first one until the call returns. The early returns all come before this line,
    // so none leaves it off.
    brindle_gc_setenabled(vm, false);
    std::vector<brindle_value_t> args;
    if (event.kind == BeaconEvent::ranging) {
        Ref<NSMutableArray> beacons = NSMutableArray::array();
        // One timestamp is shared by all beacons of the event.
        Ref<NSDate> now = NSDate::date();
        for (const pavo::device::RangedBeacon &b : event.beacons)
            beacons->addObject(CLBeacon::alloc()->initWithRangedBeacon_timestamp(b, now.get()).get());
        args.push_back(bridge_objc2brindle_gcsafe(vm, beacons.get(), 24));
    } else {
        if (event.kind == BeaconEvent::determined) args.push_back(brindle_value_from_int(event.state));
        std::string uuid = pavo::device::beaconUUIDText(event.region.uuid);
        args.push_back(brindle_string_to_value(vm, uuid.c_str(), uint32_t(uuid.size())));
        args.push_back(event.region.major ? brindle_value_from_int(*event.region.major)
                                          : brindle_value_from_null());
        args.push_back(event.region.minor ? brindle_value_from_int(*event.region.minor)
                                          : brindle_value_from_null());
        args.push_back(
            brindle_string_to_value(vm, event.identifier.c_str(), uint32_t(event.identifier.size())));
    }
    runtime_run_closure(ri.get(), this, closure, name, args.data(), uint16_t(args.size()));
    brindle_gc_setenabled(vm, true);
}

void PAVOiBeaconScanner::fireFailure(NSError *error) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    if (!ri || !ri->vm() || !ri->instance()) return;
    brindle_closure_t *closure = brindle_instance_lookup_closure(ri->instance(), "DidFail");
    if (!closure) return;
    std::string text = error ? error->localizedDescription()->utf8() : std::string();
    // Covers the string argument, which no script variable holds yet.
    brindle_gc_setenabled(ri->vm(), false);
    brindle_value_t arg = brindle_string_to_value(ri->vm(), text.c_str(), uint32_t(text.size()));
    runtime_run_closure(ri.get(), this, closure, "DidFail", &arg, 1);
    brindle_gc_setenabled(ri->vm(), true);
}

// The script hears of the change first, so regions its closure starts or stops already count when
// updateListening runs. Revoked access stops the scan and timer there. The argument is a plain
// integer, so collection is not switched off for it.
void PAVOiBeaconScanner::locationManager_didChangeAuthorizationStatus(CLLocationManager *,
                                                                      CLAuthorizationStatus status) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    if (ri && ri->vm() && ri->instance()) {
        if (brindle_closure_t *closure =
                brindle_instance_lookup_closure(ri->instance(), "DidChangeAuthorizationStatus")) {
            brindle_value_t arg = brindle_value_from_int(status);
            runtime_run_closure(ri.get(), this, closure, "DidChangeAuthorizationStatus", &arg, 1);
        }
    }
    updateListening();
}

void PAVOiBeaconScanner::locationManager_didFailWithError(CLLocationManager *, NSError *error) {
    fireFailure(error);
}

// Returns a counted reference taken under the lock. Callers then use it with the lock released, so
// a closure they run may set the instance without deadlock.
Ref<PAVORuntimeInstance> PAVOiBeaconScanner::runtimeInstance() const {
    std::lock_guard guard(runtimeLock_);
    return runtimeInstance_;
}

void PAVOiBeaconScanner::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    std::lock_guard guard(runtimeLock_);
    runtimeInstance_ = runtimeInstance;
}
