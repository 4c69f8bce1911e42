/*
 * Connects a script object to a ReachabilityWatcher and reports network status to a native block
 * and a script closure. startMonitoring creates the watcher, whose callback reaches report through
 * a weak reference; report stores the status, then calls the block, then the closure. The status
 * getters read that stored number, which is -1 whenever no watcher is running. The closure is
 * retained in one script machine, so the runtime instance has to be set before the closure is
 * given. The static address lookups stand apart and use none of this state.
 */
#include "net/PAVONetworkReachability.h"

#include "bridge/bridge.h"
#include "bridge/bridge_closure_value.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_vm.h"
#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(PAVONetworkReachability)

void PAVONetworkReachability::registerClass(pavo::objc::ClassBuilder<PAVONetworkReachability> &b) {
    b.property("runtimeInstance", &PAVONetworkReachability::runtimeInstance,
               &PAVONetworkReachability::setRuntimeInstance, "&")
        .readonlyProperty("networkReachabilityStatus", &PAVONetworkReachability::networkReachabilityStatus)
        .readonlyProperty("isReachable", &PAVONetworkReachability::isReachable)
        .readonlyProperty("isReachableViaWWAN", &PAVONetworkReachability::isReachableViaWWAN)
        .readonlyProperty("isReachableViaWiFi", &PAVONetworkReachability::isReachableViaWiFi)
        .readonlyProperty("localizedNetworkReachabilityStatusString",
                          &PAVONetworkReachability::localizedNetworkReachabilityStatusString)
        .method("init", &PAVONetworkReachability::init)
        .method("initWithDomain:", &PAVONetworkReachability::initWithDomain)
        .method("setOnStatusChangeClosure:", &PAVONetworkReachability::setOnStatusChangeClosure)
        .method("startMonitoring", &PAVONetworkReachability::startMonitoring)
        .method("stopMonitoring", &PAVONetworkReachability::stopMonitoring)
        .classMethod("getAllIPAddresses", &PAVONetworkReachability::getAllIPAddresses)
        .classMethod("getIPAddress:", &PAVONetworkReachability::getIPAddress)
        .classMethod("ipAddressForNetworkInterface:", &PAVONetworkReachability::ipAddressForNetworkInterface)
        .protocol<PAVORuntimeInstanceProtocol>()
        .exposed("", {"init", "initWithDomain:", "networkReachabilityStatus", "isReachable",
                      "isReachableViaWWAN", "isReachableViaWiFi", "localizedNetworkReachabilityStatusString",
                      "setOnStatusChangeClosure:", "startMonitoring", "stopMonitoring", "+getAllIPAddresses",
                      "+getIPAddress:", "+ipAddressForNetworkInterface:", "runtimeInstance"});
}

PAVONetworkReachability::PAVONetworkReachability() = default;

PAVONetworkReachability::~PAVONetworkReachability() {
    // The watcher goes first, so the source of reports is gone before the closure they would run
    // is released.
    watcher_.reset();
    releaseClosure();
}

Ref<NSObject> PAVONetworkReachability::init() {
    if (!NSObject::init()) return nullptr;
    return Ref<NSObject>(this);
}

Ref<PAVONetworkReachability> PAVONetworkReachability::initWithDomain(NSString *host) {
    if (!NSObject::init()) return nullptr;
    // A null host leaves host_ empty, the same state that plain init leaves, so both then watch
    // general connectivity.
    host_ = host ? host->utf8() : std::string();
    return Ref<PAVONetworkReachability>(this);
}

void PAVONetworkReachability::releaseClosure() {
    // The release goes to the machine recorded at retain time, not to the current runtime
    // instance, which may have been replaced since. Clearing both pointers makes a second call do
    // nothing.
    if (closure_ && closureVM_) brindle_closure_release(closureVM_, closure_);
    closure_ = nullptr;
    closureVM_ = nullptr;
}

void PAVONetworkReachability::setOnStatusChangeClosure(brindle_closure_t *closure) {
    releaseClosure();
    closure = bridge_closure_or_null(closure);
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    // The previous closure is already gone here, so passing null simply clears the handler.
    // Without a runtime instance and machine the new closure is dropped, not kept for later.
    if (!closure || !ri || !ri->vm()) return;
    closure_ = closure;
    closureVM_ = ri->vm();
    brindle_closure_retain(closureVM_, closure_);
}

void PAVONetworkReachability::setReachabilityStatusChangeBlock(std::function<void(int64_t)> block) {
    block_ = std::move(block);
}

void PAVONetworkReachability::startMonitoring() {
    // Starting again replaces the running watcher and puts the status back to -1, so there are
    // never two watchers reporting to one object.
    stopMonitoring();
    // The object owns the watcher and the watcher owns this callback, so a strong reference here
    // would form a cycle and neither would be freed.
    Weak<PAVONetworkReachability> weak(this);
    watcher_ =
        std::make_unique<pavo::net::ReachabilityWatcher>(host_, [weak](pavo::net::ReachabilityStatus s) {
            if (Ref<PAVONetworkReachability> self = weak.lock()) self->report(s);
        });
}

void PAVONetworkReachability::stopMonitoring() {
    watcher_.reset();
    status_ = -1;
}

void PAVONetworkReachability::report(pavo::net::ReachabilityStatus status) {
    // A status that arrives after stopMonitoring is dropped; otherwise it would overwrite the -1
    // set there.
    if (!watcher_) return;
    status_ = int64_t(status);
    if (block_) block_(status_);
    // The runtime instance and closure are looked at after the block has run, so a change the
    // block makes to either takes effect for this same report. The closure runs only if the
    // current machine is the one it was retained in.
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    if (!closure_ || !ri || !ri->instance() || ri->vm() != closureVM_) return;
    // args is a plain C array that the collector does not know of, so collection is held off while
    // its values are made.
    brindle_gc_setenabled(closureVM_, false);
    brindle_value_t args[2] = {bridge_objc2brindle_gcsafe(closureVM_, this, 17),
                               brindle_value_from_int(status_)};
    brindle_gc_setenabled(closureVM_, true);
    runtime_run_closure(ri, this, closure_, nullptr, args, 2);
}

Ref<NSString> PAVONetworkReachability::localizedNetworkReachabilityStatusString() const {
    switch (status_) {
    case 0: return "Not Reachable"_ns;
    case 1: return "Reachable via WWAN"_ns;
    case 2: return "Reachable via WiFi"_ns;
    default: return "Unknown"_ns;
    }
}

Ref<NSDictionary> PAVONetworkReachability::getAllIPAddresses() {
    return pavo::net::allIPAddresses();
}

Ref<NSString> PAVONetworkReachability::getIPAddress(BOOL) {
    Ref<NSDictionary> all = getAllIPAddresses();
    // The interface outranks the address family: with just en0/ipv6 and pdp_ip0/ipv4 present, the
    // en0 address is returned. A missing key, or a value that is not a string, moves on to the
    // next key.
    for (const char *key : {"en0/ipv4", "en0/ipv6", "pdp_ip0/ipv4", "pdp_ip0/ipv6"})
        if (auto *found =
                all ? dynamic_cast<NSString *>(all->objectForKey(NSString::fromUTF8(key).get())) : nullptr)
            return Ref<NSString>(found);
    return "0.0.0.0"_ns;
}

Ref<NSString> PAVONetworkReachability::ipAddressForNetworkInterface(NSString *name) {
    return NSString::fromUTF8(pavo::net::ipAddressForInterface(name ? name->utf8() : std::string("en0")));
}
