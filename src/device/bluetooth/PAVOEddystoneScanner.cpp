/*
 * Carries reports from the base scanner to the script's closures. The object is its own delegate,
 * so each callback packs its argument and hands it to post or postCoalesced, which queue a block
 * on the main queue; run then looks up the closure and calls it there. Blocks hold the scanner
 * weakly and the runtime instance strongly, as it was when the block was queued. lock_ guards the
 * runtime instance and the waiting arguments, and it is not held while a script runs.
 */
#include "device/bluetooth/PAVOEddystoneScanner.h"

#include "bridge/bridge.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_value.h"

PAVO_OBJC_REGISTER(PAVOEddystoneScanner)

void PAVOEddystoneScanner::registerClass(pavo::objc::ClassBuilder<PAVOEddystoneScanner> &b) {
    b.method("init", &PAVOEddystoneScanner::init)
        .property("runtimeInstance", &PAVOEddystoneScanner::runtimeInstance,
                  &PAVOEddystoneScanner::setRuntimeInstance, "&")
        .readonlyProperty("bluetoothState", &PAVOEddystoneScanner::bluetoothState, "N")
        .protocol<ESSBeaconScannerDelegate>()
        .protocol<PAVORuntimeInstanceProtocol>()
        .protocol<PAVOIntrospection>()
        .exposed("", {"init", "startScanning", "stopScanning", "isScanning", "bluetoothManagerState",
                      "onLostTimeout", "bluetoothState", "readableCentralManagerState"});
}

// Becoming its own delegate is what routes the base class's reports into the callbacks below;
// without it no event would reach the script.
Ref<NSObject> PAVOEddystoneScanner::init() {
    if (!ESSBeaconScanner::init()) return nullptr;
    setDelegate(this);
    return Ref<NSObject>(this);
}

Ref<PAVORuntimeInstance> PAVOEddystoneScanner::runtimeInstance() const {
    std::lock_guard guard(lock_);
    return runtimeInstance_;
}

void PAVOEddystoneScanner::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    std::lock_guard guard(lock_);
    runtimeInstance_ = runtimeInstance;
}

void PAVOEddystoneScanner::beaconScanner_didFindBeacon(ESSBeaconScanner *, ESSBeaconInfo *info) {
    post("DidFindBeacon", {Ref<NSObject>(info), {}, false});
}

void PAVOEddystoneScanner::beaconScanner_didLoseBeacon(ESSBeaconScanner *, ESSBeaconInfo *info) {
    post("DidLoseBeacon", {Ref<NSObject>(info), {}, false});
}

// The key joins the beacon type and the ID's description, so two beacons of different types with
// the same description keep separate slots. Sightings without an ID all share one slot.
void PAVOEddystoneScanner::beaconScanner_didUpdateBeacon(ESSBeaconScanner *, ESSBeaconInfo *info) {
    std::string key = info && info->beaconID() ? std::to_string(info->beaconID()->beaconType()) +
                                                     info->beaconID()->description()->utf8()
                                               : std::string();
    postCoalesced("DidUpdateBeacon", key, {Ref<NSObject>(info), {}, false});
}

// The text serves as both key and argument, so repeats of one URL collapse into a single event
// while different URLs each get their own.
void PAVOEddystoneScanner::beaconScanner_didFindURL(ESSBeaconScanner *, NSString *url) {
    std::string text = url ? url->utf8() : std::string();
    postCoalesced("DidFindURL", text, {nullptr, text, true});
}

void PAVOEddystoneScanner::beaconScanner_didFailWithError(ESSBeaconScanner *, NSError *error) {
    Ref<NSString> text = error ? error->localizedDescription() : nullptr;
    post("DidFail", {nullptr, text ? text->utf8() : std::string(), true});
}

// The key is computed from the manager state and has no setter here, so its change notices are
// sent by hand.
void PAVOEddystoneScanner::stateChanged() {
    // Observers hear of the key on the scanner's queue, before the event is posted.
    willChangeValueForKey("bluetoothState"_ns.get());
    didChangeValueForKey("bluetoothState"_ns.get());
    ESSBeaconScanner::stateChanged();
}

// Scripts get no argument with this event and read bluetoothState for the current value.
void PAVOEddystoneScanner::beaconScannerDidUpdateState(ESSBeaconScanner *) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    Weak<PAVOEddystoneScanner> weak(this);
    dispatch_async(dispatch_get_main_queue(), [weak, ri] {
        Ref<PAVOEddystoneScanner> self = weak.lock();
        if (self) runtime_fire_event(ri.get(), self.get(), "DidUpdateState", nullptr, 0);
    });
}

// The event name is captured as a bare pointer, so callers must pass a string literal or something
// else that outlives the block.
void PAVOEddystoneScanner::post(const char *event, Argument argument) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    Weak<PAVOEddystoneScanner> weak(this);
    dispatch_async(dispatch_get_main_queue(), [weak, ri, event, argument = std::move(argument)] {
        if (Ref<PAVOEddystoneScanner> self = weak.lock()) self->run(ri.get(), event, argument);
    });
}

void PAVOEddystoneScanner::postCoalesced(const char *event, const std::string &key, Argument argument) {
    const std::string slot = std::string(event) + '\n' + key;
    {
        std::lock_guard guard(lock_);
        auto [it, fresh] = waiting_.insert_or_assign(slot, std::move(argument));
        // A block for this slot is already queued and will pick up the argument just stored.
        if (!fresh) return;
    }
    // This call takes lock_ itself, and the mutex is not recursive, so the scope above has to end
    // first.
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    Weak<PAVOEddystoneScanner> weak(this);
    dispatch_async(dispatch_get_main_queue(), [weak, ri, event, slot] {
        Ref<PAVOEddystoneScanner> self = weak.lock();
        if (!self) return;
        Argument latest;
        {
            std::lock_guard guard(self->lock_);
            auto it = self->waiting_.find(slot);
            if (it == self->waiting_.end()) return;
            latest = std::move(it->second);
            // Erasing before the closure runs lets a report that arrives meanwhile open a new slot
            // and queue its own block, so it is not lost.
            self->waiting_.erase(it);
        }
        self->run(ri.get(), event, latest);
    });
}

void PAVOEddystoneScanner::run(PAVORuntimeInstance *ri, const char *event, const Argument &argument) {
    if (!ri || !ri->vm() || !ri->instance()) return;
    brindle_closure_t *closure = brindle_instance_lookup_closure(ri->instance(), event);
    if (!closure) return;
    brindle_vm *vm = ri->vm();
    // Collection stays off from the creation of the argument until the closure returns, so the new
    // value cannot be reclaimed while only this function holds it.
    brindle_gc_setenabled(vm, false);
    brindle_value_t value =
        argument.isText ? brindle_string_to_value(vm, argument.text.c_str(), uint32_t(argument.text.size()))
                        : bridge_objc2brindle_gcsafe(vm, argument.object.get(), 17);
    runtime_run_closure(ri, this, closure, event, &value, 1);
    brindle_gc_setenabled(vm, true);
}
