/*
 * Runs Bonjour searches for scripts and turns their results into the rows of a data set, and wraps
 * a single net service so that scripts can publish, resolve or monitor it. A search starts in
 * run() or a search method and goes to the platform browser, which answers through the delegate
 * callbacks. A service without a port is resolved first; a usable one goes to the script closure,
 * then to the script event, and then becomes a row. Closures are retained in one script machine at
 * a time and are reached through blocks that hold the browser weakly. init must run before a
 * search, since it creates the platform browser and the lists.
 */
#include "net/PAVONetServiceBrowser.h"

#include "bridge/bridge.h"
#include "bridge/bridge_closure_value.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_vm.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(PAVONetServiceBrowser)
PAVO_OBJC_REGISTER(PAVONetService)

namespace {
// The order is a contract: the index is the column number that valueForRow_column switches on. The
// bounds checks there and in nameForColumn use a literal 6, so a new column means changing all
// three places.
const char *const kColumns[] = {"name", "type", "domain", "hostName", "port", "addresses"};
} // namespace

// The search with type and domain alone is registered but not in the exposed list. A script that
// leaves out the closures reaches the five-argument method with nulls, and so also gets its
// clearing of old rows and closures.
void PAVONetServiceBrowser::registerClass(pavo::objc::ClassBuilder<PAVONetServiceBrowser> &b) {
    b.property("serviceType", &PAVONetServiceBrowser::serviceType, &PAVONetServiceBrowser::setServiceType,
               "C")
        .property("domain", &PAVONetServiceBrowser::domain, &PAVONetServiceBrowser::setDomain, "C")
        .property("resolveTimeout", &PAVONetServiceBrowser::resolveTimeout,
                  &PAVONetServiceBrowser::setResolveTimeout)
        .readonlyProperty("discoveredServices", &PAVONetServiceBrowser::discoveredServices)
        .method("init", &PAVONetServiceBrowser::init)
        .method("runOnce", &PAVONetServiceBrowser::runOnce)
        .method(
            "searchForServicesOfType:inDomain:findClosure:removeClosure:errorClosure:",
            &PAVONetServiceBrowser::searchForServicesOfType_inDomain_findClosure_removeClosure_errorClosure)
        .method("searchForBrowsableDomainsWithFindClosure:removeClosure:errorClosure:",
                &PAVONetServiceBrowser::searchForBrowsableDomainsWithFindClosure_removeClosure_errorClosure)
        .method("searchForServicesOfType:inDomain:", &PAVONetServiceBrowser::searchForServicesOfType_inDomain)
        .method("searchForBrowsableDomains", &PAVONetServiceBrowser::searchForBrowsableDomains)
        .method("searchForRegistrationDomains", &PAVONetServiceBrowser::searchForRegistrationDomains)
        .classMethod("defaultProperties", &PAVONetServiceBrowser::defaultProperties)
        // The closures are optional: a search with type and domain alone reports through the events.
        .exposed("", {"init",
                      "serviceType",
                      "domain",
                      "resolveTimeout",
                      "discoveredServices",
                      "runOnce",
                      {"searchForServicesOfType:inDomain:findClosure:removeClosure:errorClosure:",
                       "",
                       {"", "", "null", "null", "null"}},
                      "searchForBrowsableDomainsWithFindClosure:removeClosure:errorClosure:",
                      "searchForBrowsableDomains",
                      "searchForRegistrationDomains"});
}

// Holds the same 5.0 that init assigns to resolveTimeout_; keep the two equal, or the advertised
// default differs from the one in effect.
Ref<NSMutableDictionary> PAVONetServiceBrowser::defaultProperties() {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(NSNumber::numberWithDouble(5.0).get(), "resolveTimeout"_ns.get());
    return d;
}

Ref<NSObject> PAVONetServiceBrowser::init() {
    if (!PAVODataSet::init()) return nullptr;
    // The browser reports to this object from here on. The two arrays below are used without a
    // null check when a search starts or a result arrives, so they must exist before either.
    browser_ = NSNetServiceBrowser::alloc();
    browser_->init();
    browser_->setDelegate(this);
    resolveTimeout_ = 5.0;
    discovered_ = NSMutableArray::array();
    resolving_ = NSMutableArray::array();
    return Ref<NSObject>(this);
}

PAVONetServiceBrowser::~PAVONetServiceBrowser() {
    // Detach the browser first, so that it cannot call back into an object that is being torn
    // down.
    if (browser_) browser_->setDelegate(nullptr);
    releaseClosures();
}

void PAVONetServiceBrowser::setServiceType(NSString *type) {
    serviceType_ = type;
    // A search under way is not touched; the flag makes the next run() stop it and start again
    // with the new value. Setting an equal value also raises the flag.
    rerun_ = YES;
}

void PAVONetServiceBrowser::setDomain(NSString *domain) {
    domain_ = domain;
    rerun_ = YES;
}

// ---- closures

void PAVONetServiceBrowser::hold(Slot slot, brindle_closure_s *closure) {
    // Replaces what the slot holds. The old closure is released in the machine that retained it,
    // before the current machine is looked up. With a null closure or no machine the slot simply
    // stays empty, which is how a search without closures clears those of an earlier one.
    closure = bridge_closure_or_null(closure);
    if (closures_[slot] && closureVM_) brindle_closure_release(closureVM_, closures_[slot]);
    closures_[slot] = nullptr;
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    brindle_vm *vm = ri ? ri->vm() : nullptr;
    if (!closure || !vm) return;
    // Closures held at once all belong to the one machine of the script side.
    if (closureVM_ && closureVM_ != vm) releaseClosures();
    // Remembered because the later release and every call must use the machine that did the
    // retain.
    closureVM_ = vm;
    brindle_closure_retain(vm, closure);
    closures_[slot] = closure;
}

void PAVONetServiceBrowser::releaseClosures() {
    // Iterates by reference so that the slots themselves are emptied. closureVM_ is cleared last
    // because each release needs it; afterwards hold may adopt a different machine.
    for (brindle_closure_s *&c : closures_) {
        if (c && closureVM_) brindle_closure_release(closureVM_, c);
        c = nullptr;
    }
    closureVM_ = nullptr;
}

void PAVONetServiceBrowser::callClosure(Slot slot, NSObject *argument, int tag) {
    brindle_closure_s *closure = closures_[slot];
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    // A closure is valid only in the machine that retained it, so nothing runs if the runtime
    // instance has since moved to another one. An empty slot, a missing instance or an aborted
    // machine is likewise skipped silently.
    if (!closure || !ri || ri->vm() != closureVM_ || !ri->instance() || brindle_vm_isaborted(closureVM_))
        return;
    // Collection stays off from the conversion until the closure returns, because the converted
    // argument is held here only in a local array.
    brindle_gc_setenabled(closureVM_, false);
    brindle_value_t args[1] = {argument
                                   ? bridge_objc2brindle_gcsafe(closureVM_, argument, bridge_type_tag(tag))
                                   : brindle_value_from_null()};
    runtime_run_closure(ri.get(), nullptr, closure, "Bonjour", args, 1);
    brindle_gc_setenabled(closureVM_, true);
}

// Sends a script event with this browser as its sender, whether or not closures are held. A null
// argument becomes a script null, and collection is off for the same reason as in callClosure.
void PAVONetServiceBrowser::fire(const char *event, NSObject *argument, int tag) {
    Ref<PAVORuntimeInstance> ri = runtimeInstance();
    if (!ri || !ri->instance() || !ri->vm()) return;
    brindle_vm *vm = ri->vm();
    brindle_gc_setenabled(vm, false);
    brindle_value_t args[1] = {argument ? bridge_objc2brindle_gcsafe(vm, argument, bridge_type_tag(tag))
                                        : brindle_value_from_null()};
    runtime_fire_event(ri.get(), this, event, args, 1);
    brindle_gc_setenabled(vm, true);
}

// The wrappers call the held closure of their slot, if any.
void PAVONetServiceBrowser::buildWrappers() {
    // The blocks are members of this object, so a strong reference in them would form a cycle and
    // keep it alive for good. The slot is read when a block is called, so a closure replaced by
    // hold takes effect without rebuilding. Blocks assigned earlier to these five members are
    // overwritten.
    Weak<PAVONetServiceBrowser> weak(this);
    auto wrap = [weak](Slot slot, int tag) {
        return [weak, slot, tag](NSObject *argument) {
            if (Ref<PAVONetServiceBrowser> self = weak.lock()) self->callClosure(slot, argument, tag);
        };
    };
    didFindServiceBlock = [w = wrap(FindService, 17)](NSNetService *s) { w(s); };
    didRemoveServiceBlock = [w = wrap(RemoveService, 17)](NSNetService *s) { w(s); };
    errorBlock = [w = wrap(Error, 25)](NSDictionary *d) { w(d); };
    didFindDomainBlock = [w = wrap(FindDomain, 23)](NSString *d) { w(d); };
    didRemoveDomainBlock = [w = wrap(RemoveDomain, 23)](NSString *d) { w(d); };
}

// ---- searching

void PAVONetServiceBrowser::startSearch(NSString *type, NSString *domain) {
    // Resolves left from the previous search are stopped before the lists are emptied, so that
    // their late answers do not end up among the new rows.
    for (NSUInteger i = 0; i < resolving_->count(); i++)
        if (auto *s = dynamic_cast<NSNetService *>(resolving_->objectAtIndex(i))) s->stop();
    discovered_->removeAllObjects();
    resolving_->removeAllObjects();
    browser_->searchForServicesOfType_inDomain(type, domain ? domain : ""_ns.get());
}

void PAVONetServiceBrowser::searchForServicesOfType_inDomain_findClosure_removeClosure_errorClosure(
    NSString *type, NSString *domain, brindle_closure_s *find, brindle_closure_s *remove,
    brindle_closure_s *error) {
    // Closures and wrappers are in place before the search starts, so that even an immediate
    // result or error finds them.
    hold(FindService, find);
    hold(RemoveService, remove);
    hold(Error, error);
    buildWrappers();
    // An argument wins over the property. For example, a null type with the domain "local."
    // searches for serviceType_ in "local.", and two nulls use both properties.
    startSearch(type ? type : serviceType_.get(), domain ? domain : domain_ ? domain_.get() : ""_ns.get());
}

void PAVONetServiceBrowser::searchForBrowsableDomainsWithFindClosure_removeClosure_errorClosure(
    brindle_closure_s *find, brindle_closure_s *remove, brindle_closure_s *error) {
    hold(FindDomain, find);
    hold(RemoveDomain, remove);
    // The error slot is shared with service searches, so this replaces the error closure of one
    // started earlier. Rows and pending resolves are left as they are.
    hold(Error, error);
    buildWrappers();
    browser_->searchForBrowsableDomains();
}

void PAVONetServiceBrowser::searchForServicesOfType_inDomain(NSString *type, NSString *domain) {
    // Goes straight to the platform browser: rows, pending resolves and held closures stay, so new
    // finds are appended to the existing rows. Null arguments are passed on without falling back
    // to the properties.
    browser_->searchForServicesOfType_inDomain(type, domain);
}

void PAVONetServiceBrowser::searchForBrowsableDomains() {
    // Closures held from an earlier domain search stay in their slots and receive the domains
    // found by this one.
    browser_->searchForBrowsableDomains();
}

void PAVONetServiceBrowser::searchForRegistrationDomains() {
    browser_->searchForRegistrationDomains();
}

void PAVONetServiceBrowser::run() {
    if (!isRunning()) {
        // Flags are set before the search starts. The stop and failure callbacks clear the running
        // flag, and setting it afterwards would undo a failure reported at once.
        rerun_ = NO;
        setCancelled(NO);
        setRunning(YES);
        // All nulls: type and domain come from the properties, and the find, remove and error
        // closures of an earlier search are let go, so a run reports through events.
        searchForServicesOfType_inDomain_findClosure_removeClosure_errorClosure(nullptr, nullptr, nullptr,
                                                                                nullptr, nullptr);
        return;
    }
    // Example: serviceType is changed during a search and run() is called. The search is stopped,
    // a second run() is queued, and RunFinished is sent below. The queued pass starts the new
    // search if the running flag is down by then; otherwise rerun_ is still set and it stops and
    // queues again.
    if (rerun_) {
        stop();
        Weak<PAVONetServiceBrowser> weak(this);
        dispatch_async(dispatch_get_main_queue(), [weak] {
            if (Ref<PAVONetServiceBrowser> self = weak.lock()) self->run();
        });
    }
    // Reached only when a search was already running; a fresh start has returned above and reports
    // later, from the callbacks.
    callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventRunFinished, nullptr, YES);
}

BOOL PAVONetServiceBrowser::runOnce() {
    run();
    return YES;
}

void PAVONetServiceBrowser::stop() {
    PAVODataSet::stop();
    // Resolves already under way are not stopped here; startSearch does that.
    browser_->stop();
}

// ---- the platform's callbacks

void PAVONetServiceBrowser::netServiceBrowser_didFindService_moreComing(NSNetServiceBrowser *,
                                                                        NSNetService *service, BOOL) {
    // Port -1 means not resolved yet. A service that already has a port, say 8080, is reported at
    // once; one with -1 waits in resolving_, which keeps it alive until one of the two resolve
    // callbacks removes it.
    if (service->port() != -1) return found(service);
    resolving_->addObject(service);
    service->setDelegate(this);
    service->resolveWithTimeout(resolveTimeout_);
}

void PAVONetServiceBrowser::found(NSNetService *service) {
    // Closure and event handlers run before the service is added, so they do not see it in
    // discoveredServices or in the row count yet.
    if (didFindServiceBlock) didFindServiceBlock(service);
    fire("DidFindService", service, 17);
    add(service);
}

void PAVONetServiceBrowser::add(NSNetService *service) {
    discovered_->addObject(service);
    Ref<NSNumber> count = NSNumber::numberWithLong(long(discovered_->count()));
    // The value of the data set is the number of services: when the second one is added, both the
    // value and the NewValue event carry 2.
    setValue(count.get());
    callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventNewValue, count.get(), YES);
}

void PAVONetServiceBrowser::netServiceDidResolveAddress(NSNetService *service) {
    // resolving_ may hold the last reference, so this one keeps the service alive past its removal
    // and through found.
    Ref<NSNetService> keep(service);
    resolving_->removeObject(service);
    found(service);
}

void PAVONetServiceBrowser::netService_didNotResolve(NSNetService *service, NSDictionary *error) {
    Ref<NSNetService> keep(service);
    resolving_->removeObject(service);
    bridge_log("netService %s didNotResolve %s", service->description()->UTF8String(),
               error ? error->description()->UTF8String() : "(null)");
    // A service that could not be resolved is still announced as found, but it is not added: it
    // gets no row and raises no NewValue event.
    if (didFindServiceBlock) didFindServiceBlock(service);
    fire("DidFindService", service, 17);
}

void PAVONetServiceBrowser::netServiceBrowser_didRemoveService_moreComing(NSNetServiceBrowser *,
                                                                          NSNetService *service, BOOL) {
    // Handlers run while the service is still listed. It is then taken out of both lists, since it
    // can vanish before its resolve has ended.
    if (didRemoveServiceBlock) didRemoveServiceBlock(service);
    fire("DidRemoveService", service, 17);
    discovered_->removeObject(service);
    resolving_->removeObject(service);
    callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventRunFinished, nullptr, YES);
}

void PAVONetServiceBrowser::netServiceBrowser_didFindDomain_moreComing(NSNetServiceBrowser *,
                                                                       NSString *domain, BOOL) {
    // Domains go to the block alone: no script event is fired and no row is made.
    if (didFindDomainBlock) didFindDomainBlock(domain);
}

void PAVONetServiceBrowser::netServiceBrowser_didRemoveDomain_moreComing(NSNetServiceBrowser *,
                                                                         NSString *domain, BOOL) {
    if (didRemoveDomainBlock) didRemoveDomainBlock(domain);
}

void PAVONetServiceBrowser::netServiceBrowserDidStopSearch(NSNetServiceBrowser *) {
    if (didStopSearchBlock) didStopSearchBlock();
    // The running flag is cleared before the event goes out, so that a handler calling run()
    // starts a new search instead of taking the already running path.
    setRunning(NO);
    setError(nullptr);
    callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventRunFinished, nullptr, YES);
}

void PAVONetServiceBrowser::netServiceBrowser_didNotSearch(NSNetServiceBrowser *, NSDictionary *error) {
    if (errorBlock) errorBlock(error);
    fire("DidFail", error, 25);
    // The platform's error dictionary becomes the user info of an error with the fixed code -1;
    // look there for the actual cause. Error and running state are set before RunFailed is sent,
    // so its handlers can read both.
    Ref<NSError> failure = NSError::errorWithDomain_code_userInfo("NetServiceBrowser"_ns.get(), -1, error);
    setError(failure.get());
    setRunning(NO);
    callActionsForEvent_value_dispatchInMainQueue(PAVODataSetEventRunFailed, failure.get(), YES);
}

// ---- rows

NSInteger PAVONetServiceBrowser::rows() {
    // Before init there is no list, which counts as zero rows.
    return NSInteger(discovered_ ? discovered_->count() : 0);
}

Ref<NSObject> PAVONetServiceBrowser::nameForColumn(NSInteger column) {
    if (column < 0 || column >= 6) return nullptr;
    return NSString::fromUTF8(kColumns[column]);
}

Ref<NSObject> PAVONetServiceBrowser::valueForRow_column(NSInteger row, NSInteger column) {
    if (column < 0 || column >= 6) return nullptr;
    // Row -1 is the header: (-1, 4) gives "port", while (0, 4) gives the first service's port as a
    // number. With two services, row 2 is out of range and gives null.
    if (row == -1) return nameForColumn(column);
    if (row < 0 || row >= rows()) return nullptr;
    auto *service = dynamic_cast<NSNetService *>(discovered_->objectAtIndex(NSUInteger(row)));
    if (!service) return nullptr;
    switch (column) {
    case 0: return service->name();
    case 1: return service->type();
    case 2: return service->domain();
    case 3: return service->hostName();
    case 4: return NSNumber::numberWithLong(long(service->port()));
    // Column 5, the addresses, is the only one left after the range check.
    default: return service->readableAddresses();
    }
}

// ---- PAVONetService

void PAVONetService::registerClass(pavo::objc::ClassBuilder<PAVONetService> &b) {
    // Class methods carry a leading "+" in the exposed list but not where they are registered.
    b.method("initWithDomain:type:name:port:", &PAVONetService::initWithDomain_type_name_port)
        .method("initWithDomain:type:name:", &PAVONetService::initWithDomain_type_name)
        .classMethod("dataFromTXTRecordDictionary:", &PAVONetService::dataFromTXTRecordDictionary)
        .classMethod("dictionaryFromTXTRecordData:", &PAVONetService::dictionaryFromTXTRecordData)
        .readonlyProperty("addresses", &PAVONetService::addresses)
        .readonlyProperty("domain", &PAVONetService::domain)
        .readonlyProperty("hostName", &PAVONetService::hostName)
        .readonlyProperty("name", &PAVONetService::name)
        .readonlyProperty("type", &PAVONetService::type)
        .readonlyProperty("port", &PAVONetService::port)
        .readonlyProperty("TXTRecordData", &PAVONetService::TXTRecordData)
        .method("setTXTRecordData:", &PAVONetService::setTXTRecordData)
        .method("publish", &PAVONetService::publish)
        .method("publishWithOptions:", &PAVONetService::publishWithOptions)
        .method("resolveWithTimeout:", &PAVONetService::resolveWithTimeout)
        .method("stop", &PAVONetService::stop)
        .method("startMonitoring", &PAVONetService::startMonitoring)
        .method("stopMonitoring", &PAVONetService::stopMonitoring)
        .exposed("",
                 {"initWithDomain:type:name:port:", "name", "type", "domain", "hostName", "port", "publish",
                  "resolveWithTimeout:", "stop", "initWithDomain:type:name:", "+dataFromTXTRecordDictionary:",
                  "+dictionaryFromTXTRecordData:", "addresses", "TXTRecordData",
                  "setTXTRecordData:", "publishWithOptions:", "startMonitoring", "stopMonitoring"});
}

Ref<PAVONetService> PAVONetService::initWithDomain_type_name_port(NSString *domain, NSString *type,
                                                                  NSString *name, int32_t port) {
    if (!NSObject::init()) return nullptr;
    // The platform service is owned by this wrapper and reports back to it as its delegate; the
    // callbacks below pass each report on to a block, if one is set, and to the log.
    service_ = NSNetService::alloc();
    service_->initWithDomain_type_name_port(domain, type, name, port);
    service_->setDelegate(this);
    return Ref<PAVONetService>(this);
}

Ref<PAVONetService> PAVONetService::initWithDomain_type_name(NSString *domain, NSString *type,
                                                             NSString *name) {
    // -1 stands for a port not known yet, the same value the browser tests before it resolves a
    // service.
    return initWithDomain_type_name_port(domain, type, name, -1);
}

BOOL PAVONetService::setTXTRecordData(NSData *data) {
    // If the platform refuses the record, NO is returned and no update is reported. On success the
    // update block has already run by the time this returns.
    const BOOL ok = service_->setTXTRecordData(data);
    // Our own record changes as the platform would report a monitored one.
    if (ok) netService_didUpdateTXTRecordData(service_.get(), data);
    return ok;
}

Ref<NSString> PAVONetService::description() const {
    // Example: name "Printer", type "_ipp._tcp." and domain "local." give
    // "(Printer)(_ipp._tcp.)(local.)". A missing part reads "(null)", so the text can be logged in
    // any state.
    auto text = [](const Ref<NSString> &s) { return s ? s->utf8() : std::string("(null)"); };
    return NSString::fromUTF8("(" + text(name()) + ")(" + text(type()) + ")(" + text(domain()) + ")");
}

void PAVONetService::netServiceDidPublish(NSNetService *) {
    if (didPublishBlock) didPublishBlock();
    bridge_log("Bonjour Service Published: domain(%s) type(%s) name(%s) port(%i)", domain()->UTF8String(),
               type()->UTF8String(), name()->UTF8String(), int(port()));
    bridge_log("Net Service published");
}

void PAVONetService::netService_didNotPublish(NSNetService *, NSDictionary *error) {
    // The same block receives failed publishing and failed resolving, so a caller using both must
    // tell them apart itself.
    if (errorBlock) errorBlock(error);
    bridge_log("Net Service Error: %s", error ? error->description()->UTF8String() : "(null)");
}

void PAVONetService::netServiceDidResolveAddress(NSNetService *) {
    if (didResolveAddressBlock) didResolveAddressBlock();
    bridge_log("Net Service Address Resolved");
}

void PAVONetService::netService_didNotResolve(NSNetService *, NSDictionary *error) {
    if (errorBlock) errorBlock(error);
    bridge_log("Net Service Error: %s", error ? error->description()->UTF8String() : "(null)");
}

void PAVONetService::netServiceDidStop(NSNetService *) {
    if (didStopBlock) didStopBlock();
    bridge_log("Net Service Service stopped");
}

void PAVONetService::netService_didUpdateTXTRecordData(NSNetService *, NSData *data) {
    if (didUpdateTXTRecordDataBlock) didUpdateTXTRecordDataBlock(data);
    // The block above gets the data as it came, null included. The log text is empty for null and,
    // being printed as a C string, ends at the first zero byte.
    const std::string text = data ? std::string(data->view()) : std::string();
    bridge_log("Net Service TXTRecordData Updated: %s", text.c_str());
}
