/*
 * Publishes, resolves and browses network services by handing requests to the shared
 * AvahiConnection and turning its callbacks into delegate calls. Each request is kept as an
 * operation object; dropping that object is how a request is ended here. Callbacks hold weak
 * references, so a pending request does not keep its service or browser alive. A browser turns
 * found records into unresolved services, and resolving one fills in host, port, addresses and TXT
 * data. Script closures ride on the same path: the service makes itself its delegate and runs the
 * closure when the result arrives.
 */
#include "net/NSNetService.h"

#include "bridge/bridge.h"
#include "bridge/bridge_closure_value.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_vm.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

PAVO_OBJC_REGISTER(NSNetService)
PAVO_OBJC_REGISTER(NSNetServiceBrowser)

using pavo::net::AvahiConnection;
using pavo::net::DNSSDAddress;
using pavo::net::DNSSDService;

// Both entries are NSNumber objects. The service and the browser build their failure reports here,
// so the keys stay the same for both.
Ref<NSDictionary> NSNetServiceErrorDictionary(NSInteger code) {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(NSNumber::numberWithLong(code).get(), "NSNetServicesErrorCode"_ns.get());
    d->setObject_forKey(NSNumber::numberWithLong(NSNetServicesErrorDomainCode).get(),
                        "NSNetServicesErrorDomain"_ns.get());
    return d;
}

namespace {
// A null string becomes an empty one, so null and empty arguments are the same from here on.
// Publishing relies on this when it puts "local." in place of an empty domain.
std::string utf8(NSString *s) {
    return s ? s->utf8() : std::string();
}
} // namespace

// ---- NSNetService

void NSNetService::registerClass(pavo::objc::ClassBuilder<NSNetService> &b) {
    // Each selector string has to match the spelling scripts and the runtime use, including
    // "erroreClosure", which stands both in the method table and in the exposed list. The exposed
    // list is narrower than the table: publishing, stopping and the TXT conversions are registered
    // but not listed there.
    b.method("initWithDomain:type:name:port:", &NSNetService::initWithDomain_type_name_port)
        .method("initWithDomain:type:name:", &NSNetService::initWithDomain_type_name)
        .readonlyProperty("name", &NSNetService::name)
        .readonlyProperty("type", &NSNetService::type)
        .readonlyProperty("domain", &NSNetService::domain)
        .readonlyProperty("hostName", &NSNetService::hostName)
        .readonlyProperty("port", &NSNetService::port)
        .readonlyProperty("addresses", &NSNetService::addresses)
        .readonlyProperty("readableAddresses", &NSNetService::readableAddresses)
        .readonlyProperty("TXTRecordData", &NSNetService::TXTRecordData)
        .method("setTXTRecordData:", &NSNetService::setTXTRecordData)
        .method("publish", &NSNetService::publish)
        .method("publishWithOptions:", &NSNetService::publishWithOptions)
        .method("resolveWithTimeout:", &NSNetService::resolveWithTimeout)
        .method("stop", &NSNetService::stop)
        .method("startMonitoring", &NSNetService::startMonitoring)
        .method("stopMonitoring", &NSNetService::stopMonitoring)
        .method("resolveWithResolveClosure:erroreClosure:timeout:",
                &NSNetService::resolveWithResolveClosure_erroreClosure_timeout)
        .classMethod("dataFromTXTRecordDictionary:", &NSNetService::dataFromTXTRecordDictionary)
        .classMethod("dictionaryFromTXTRecordData:", &NSNetService::dictionaryFromTXTRecordData)
        .property("runtimeInstance", &NSNetService::runtimeInstance, &NSNetService::setRuntimeInstance, "&")
        .protocol<PAVOIntrospection>()
        .protocol<PAVORuntimeInstanceProtocol>()
        .exposed("", {"name", "type", "domain", "hostName", "port", "addresses", "readableAddresses",
                      "TXTRecordData", "resolveWithResolveClosure:erroreClosure:timeout:"});
}

// The closures are raw pointers retained by hand, so no member's own destructor would release
// them. The operations go first, then the closures.
NSNetService::~NSNetService() {
    publishing_.reset();
    resolving_.reset();
    releaseClosures();
}

// The three strings are the service's identity for isEqual and hash. A negative port means not
// known yet and is sent as 0 when publishing or building socket addresses.
Ref<NSNetService> NSNetService::initWithDomain_type_name_port(NSString *domain, NSString *type,
                                                              NSString *name, int32_t port) {
    if (!NSObject::init()) return nullptr;
    domain_ = utf8(domain);
    type_ = utf8(type);
    name_ = utf8(name);
    port_ = port;
    return Ref<NSNetService>(this);
}

Ref<NSNetService> NSNetService::initWithDomain_type_name(NSString *domain, NSString *type, NSString *name) {
    return initWithDomain_type_name_port(domain, type, name, -1);
}

Ref<NSNetService> NSNetService::serviceFor(const DNSSDService &found) {
    // The reference from alloc keeps the object alive through the init call, whose result is not
    // needed. Its port stays -1 and its address list empty until a resolve succeeds.
    Ref<NSNetService> s = alloc();
    s->initWithDomain_type_name(NSString::fromUTF8(found.domain), NSString::fromUTF8(found.type),
                                NSString::fromUTF8(found.name));
    return s;
}

// Null when the delegate is gone or does not implement the delegate interface, so callers test the
// result. The strong reference ends on return: use the pointer at once and do not store it.
NSNetServiceDelegate *NSNetService::delegateObject() const {
    Ref<NSObject> d = delegate_.lock();
    return d ? dynamic_cast<NSNetServiceDelegate *>(d.get()) : nullptr;
}

// Builds the socket addresses afresh from the current port_, so they follow a later resolve.
// Entries of other families are left out, which can make the array shorter than addresses_.
Ref<NSArray> NSNetService::addresses() const {
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (const DNSSDAddress &a : addresses_) {
        if (a.family == AF_INET) {
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            // Ports are stored in network byte order: 8080 is 0x1F90 and goes out as the bytes 1F
            // 90.
            sa.sin_port = htons(uint16_t(port_ < 0 ? 0 : port_));
            // Copies a fixed 4 bytes, so an AF_INET entry must hold at least that many.
            std::memcpy(&sa.sin_addr, a.bytes.data(), 4);
            out->addObject(NSData::fromBytes({reinterpret_cast<const char *>(&sa), sizeof sa}).get());
        } else if (a.family == AF_INET6) {
            sockaddr_in6 sa{};
            sa.sin6_family = AF_INET6;
            sa.sin6_port = htons(uint16_t(port_ < 0 ? 0 : port_));
            // As above, but an AF_INET6 entry must hold at least 16 bytes.
            std::memcpy(&sa.sin6_addr, a.bytes.data(), 16);
            out->addObject(NSData::fromBytes({reinterpret_cast<const char *>(&sa), sizeof sa}).get());
        }
    }
    return out;
}

Ref<NSArray> NSNetService::readableAddresses() const {
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (const DNSSDAddress &a : addresses_)
        if (a.family == AF_INET || a.family == AF_INET6) out->addObject(NSString::fromUTF8(a.text()).get());
    return out;
}

BOOL NSNetService::setTXTRecordData(NSData *data) {
    // Stored before publishing again, because publishWithOptions reads txt_ to build the record.
    // With nothing published, the data just waits for the next publish.
    txt_ = data;
    // avahi takes a new record by publishing again.
    if (publishing_) publishWithOptions(0);
    return YES;
}

BOOL NSNetService::getInputStream_outputStream(NSObject **input, NSObject **output) {
    // Both results are cleared so that a caller who ignores the NO does not read an unset pointer.
    if (input) *input = nullptr;
    if (output) *output = nullptr;
    return NO;
}

// The options are ignored. Success and failure arrive later through the callback, and publishing_
// holds the operation meanwhile.
void NSNetService::publishWithOptions(NSUInteger) {
    Weak<NSNetService> weak(this);
    AvahiConnection &avahi = AvahiConnection::shared();
    publishing_ = avahi.publish(
        name_, type_, domain_.empty() ? "local." : domain_, uint16_t(port_ < 0 ? 0 : port_),
        txtStrings(txt_.get()),
        [weak](AvahiConnection::PublishEvent event, const std::string &name, int error) {
            Ref<NSNetService> self = weak.lock();
            if (!self) return;
            NSNetServiceDelegate *d = self->delegateObject();
            if (event == AvahiConnection::PublishEvent::Published) {
                // The service takes the name the callback reports, which may differ from the one
                // asked for. It is stored before the delegate hears, so name() already gives the
                // published one there.
                self->name_ = name;
                if (d) d->netServiceDidPublish(self.get());
            } else {
                // Cleared before the delegate is told, so a delegate that publishes again from
                // this call does not have its new operation dropped.
                self->publishing_.reset();
                if (d) d->netService_didNotPublish(self.get(), NSNetServiceErrorDictionary(error).get());
            }
        });
    // No operation means the request could not start and no callback will report it. The failure
    // is queued rather than delivered here, so the caller has returned from publish first; the
    // strong reference keeps the service alive until then.
    if (!publishing_) {
        Ref<NSNetService> self(this);
        dispatch_async(dispatch_get_main_queue(), [self] {
            if (NSNetServiceDelegate *d = self->delegateObject())
                d->netService_didNotPublish(self.get(),
                                            NSNetServiceErrorDictionary(pavo::net::DNSSDErrorUnknown).get());
        });
    }
}

void NSNetService::resolveWithTimeout(double seconds) {
    // Each resolve takes a new number, and its callback and time-out act only while that number is
    // current. Whichever ends the resolve first raises it again, so the delegate hears one
    // outcome. For example, resolve 1 succeeds and moves the counter to 2; its timer later
    // compares 1 with 2 and does nothing.
    const uint64_t generation = ++resolveGeneration_;
    Weak<NSNetService> weak(this);
    auto fail = [weak, generation](int code) {
        Ref<NSNetService> self = weak.lock();
        if (!self || self->resolveGeneration_ != generation) return;
        // The resolve is closed completely before the delegate runs, so the delegate may start
        // another one from inside the call without it being undone here.
        self->resolving_.reset();
        ++self->resolveGeneration_;
        if (NSNetServiceDelegate *d = self->delegateObject())
            d->netService_didNotResolve(self.get(), NSNetServiceErrorDictionary(code).get());
    };
    resolving_ = AvahiConnection::shared().resolve(
        {name_, type_, domain_}, [weak, generation, fail](const pavo::net::DNSSDResolved *found, int error) {
            Ref<NSNetService> self = weak.lock();
            if (!self || self->resolveGeneration_ != generation) return;
            // A null result is a failure, and fail repeats the generation check and does the
            // closing steps itself.
            if (!found) return fail(error);
            // All results are stored before the delegate call, since the delegate reads them from
            // the service. The TXT strings are packed back into the length-prefixed form that
            // TXTRecordData hands out.
            self->hostName_ = found->hostName;
            self->port_ = found->port;
            self->addresses_ = found->addresses;
            self->txt_ = txtData(found->txt);
            self->resolving_.reset();
            ++self->resolveGeneration_;
            if (NSNetServiceDelegate *d = self->delegateObject()) d->netServiceDidResolveAddress(self.get());
        });
    // Goes through fail on the main queue, so a stop or a newer resolve made before the block runs
    // silences it.
    if (!resolving_) {
        dispatch_async(dispatch_get_main_queue(), [fail] { fail(pavo::net::DNSSDErrorUnknown); });
        return;
    }
    // Zero or a negative time means no time-out. Otherwise seconds become nanoseconds: 2.5 gives
    // 2500000000. The timer is never cancelled; a finished resolve makes it harmless through the
    // generation number.
    if (seconds > 0)
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, int64_t(seconds * 1e9)), dispatch_get_main_queue(),
                       [fail] { fail(pavo::net::DNSSDErrorTimeout); });
}

void NSNetService::stop() {
    // Read before the resets, as it decides whether the delegate hears of the stop. Stopping an
    // idle service is silent.
    const bool was = publishing_ || resolving_;
    publishing_.reset();
    resolving_.reset();
    // Raised so that a result or time-out already on its way for the stopped resolve is dropped.
    ++resolveGeneration_;
    if (!was) return;
    Ref<NSNetService> self(this);
    dispatch_async(dispatch_get_main_queue(), [self] {
        if (NSNetServiceDelegate *d = self->delegateObject()) d->netServiceDidStop(self.get());
    });
}

// Unpacks a TXT record, a run of strings each preceded by one length byte. The bytes 03 "a=1" 00
// 05 "b" give just "a=1": the 00 is an empty string and is skipped, and the 05 claims five bytes
// where one is left.
std::vector<std::string> NSNetService::txtStrings(NSData *data) {
    std::vector<std::string> out;
    if (!data) return out;
    std::string_view v = data->view();
    size_t i = 0;
    while (i < v.size()) {
        // The cast matters where char is signed: a length of 200 would otherwise turn negative and
        // then into a huge size_t. Since i has just moved past the length byte it is at most
        // v.size(), so the subtraction below cannot wrap.
        const size_t n = uint8_t(v[i++]);
        if (n > v.size() - i) break; // a truncated record ends the list
        if (n) out.emplace_back(v.substr(i, n));
        i += n;
    }
    return out;
}

Ref<NSData> NSNetService::txtData(const std::vector<std::string> &strings) {
    std::string out;
    for (const std::string &s : strings) {
        // One byte holds the length, so 255 is the longest string that fits. Longer ones are left
        // out without an error; dataFromTXTRecordDictionary rejects them before they get here.
        if (s.empty() || s.size() > 255) continue;
        out.push_back(char(s.size()));
        out += s;
    }
    return NSData::fromBytes(out);
}

// All or nothing: one bad entry makes the whole result null. An empty dictionary is valid and
// gives empty data. A key "path" with the value "/a" becomes "path=/a", stored as the byte 7 and
// those seven characters.
Ref<NSData> NSNetService::dataFromTXTRecordDictionary(NSDictionary *dictionary) {
    if (!dictionary) return nullptr;
    std::vector<std::string> strings;
    bool ok = true;
    dictionary->enumerateKeysAndObjectsUsingBlock([&](NSObject *key, NSObject *value, BOOL *) {
        auto *k = dynamic_cast<NSString *>(key);
        // The first '=' ends the key when the record is read back, so a key containing one would
        // come back split in the wrong place.
        if (!k || k->utf8().empty() || k->utf8().find('=') != std::string::npos) {
            ok = false;
            return;
        }
        std::string entry = k->utf8() + "=";
        if (auto *d = dynamic_cast<NSData *>(value))
            entry += std::string(d->view());
        else if (auto *s = dynamic_cast<NSString *>(value))
            entry += s->utf8();
        else {
            ok = false;
            return;
        }
        // The limit covers key, '=' and value together. The enumeration is not stopped on failure;
        // ok stays false once it is cleared.
        if (entry.size() > 255) ok = false;
        strings.push_back(std::move(entry));
    });
    return ok ? txtData(strings) : nullptr;
}

// Values come back as NSData, even those given as strings. Null data gives an empty dictionary.
Ref<NSDictionary> NSNetService::dictionaryFromTXTRecordData(NSData *data) {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    for (const std::string &s : txtStrings(data)) {
        const size_t eq = s.find('=');
        // Without an '=', eq is npos and the whole string is the key, with empty data as its
        // value. A string such as "=x" has no key and is skipped.
        const std::string key = s.substr(0, eq);
        if (key.empty()) continue;
        Ref<NSString> k = NSString::fromUTF8(key);
        if (d->objectForKey(k.get())) continue; // the first of a repeated key holds
        d->setObject_forKey(
            NSData::fromBytes(eq == std::string::npos ? std::string() : s.substr(eq + 1)).get(), k.get());
    }
    return d;
}

Ref<NSString> NSNetService::description() const {
    return NSString::fromUTF8("<NSNetService " + domain_ + " " + type_ + " " + name_ + ">");
}

// Port, host, addresses and TXT data do not count, so a resolved service still equals the
// unresolved one it came from.
BOOL NSNetService::isEqual(const NSObject *other) const {
    auto *o = dynamic_cast<const NSNetService *>(other);
    return o && o->name_ == name_ && o->type_ == type_ && o->domain_ == domain_;
}

NSUInteger NSNetService::hash() const {
    // Uses the same three fields as isEqual, so equal services hash alike. The separators keep
    // "ab" + "c" apart from "a" + "bc".
    return std::hash<std::string>()(name_ + '\n' + type_ + '\n' + domain_);
}

// ---- the script-facing extension

void NSNetService::releaseClosures() {
    // Closures are released in the VM they were retained in, which may no longer be the one of
    // runtimeInstance_. Clearing the pointers afterwards makes a second call do nothing.
    if (closureVM_) {
        if (resolveClosure_) brindle_closure_release(closureVM_, resolveClosure_);
        if (errorClosure_) brindle_closure_release(closureVM_, errorClosure_);
    }
    closureVM_ = nullptr;
    resolveClosure_ = errorClosure_ = nullptr;
}

void NSNetService::resolveWithResolveClosure_erroreClosure_timeout(brindle_closure_s *resolve,
                                                                   brindle_closure_s *error, double timeout) {
    releaseClosures();
    resolve = bridge_closure_or_null(resolve);
    error = bridge_closure_or_null(error);
    brindle_vm *vm = runtimeInstance_ ? runtimeInstance_->vm() : nullptr;
    // Without a VM no closure is kept, but the resolve below still runs and the C++ blocks are
    // still called.
    if (vm) {
        closureVM_ = vm;
        if ((resolveClosure_ = resolve)) brindle_closure_retain(vm, resolve);
        if ((errorClosure_ = error)) brindle_closure_retain(vm, error);
    }
    // Replaces any earlier delegate, so results reach the two overrides below. The delegate
    // reference is weak, so pointing it at itself does not keep the service alive.
    setDelegate(this);
    resolveWithTimeout(timeout);
}

void NSNetService::netServiceDidResolveAddress(NSNetService *) {
    // The C++ block runs first and does not depend on a script being there.
    if (didResolveAddressBlock_) didResolveAddressBlock_(this);
    // The local reference keeps the runtime instance alive while the closure runs, even if the
    // script replaces or clears the property. A closure is run only in the VM it was retained in,
    // so changing the instance after the resolve began skips it.
    Ref<PAVORuntimeInstance> ri = runtimeInstance_;
    if (!resolveClosure_ || !ri || ri->vm() != closureVM_ || !ri->instance() ||
        brindle_vm_isaborted(closureVM_))
        return;
    // The argument sits in a C++ array, so collection is off from before it is built until the
    // closure has returned. The early returns all come before this point, which keeps off and on
    // paired.
    brindle_gc_setenabled(closureVM_, false);
    brindle_value_t args[1] = {brindle_value_from_object(ri->instance())};
    runtime_run_closure(ri.get(), nullptr, resolveClosure_, "Resolve", args, 1);
    brindle_gc_setenabled(closureVM_, true);
}

void NSNetService::netService_didNotResolve(NSNetService *, NSDictionary *error) {
    if (errorBlock_) errorBlock_(this, error);
    Ref<PAVORuntimeInstance> ri = runtimeInstance_;
    if (!errorClosure_ || !ri || ri->vm() != closureVM_ || !ri->instance() ||
        brindle_vm_isaborted(closureVM_))
        return;
    brindle_gc_setenabled(closureVM_, false);
    // The error closure receives the error dictionary as a script value, where the resolve closure
    // receives the script instance.
    brindle_value_t args[1] = {bridge_objc2brindle_gcsafe(closureVM_, error, 25)};
    runtime_run_closure(ri.get(), nullptr, errorClosure_, "Error", args, 1);
    brindle_gc_setenabled(closureVM_, true);
}

// ---- NSNetServiceBrowser

void NSNetServiceBrowser::registerClass(pavo::objc::ClassBuilder<NSNetServiceBrowser> &b) {
    b.method("searchForServicesOfType:inDomain:", &NSNetServiceBrowser::searchForServicesOfType_inDomain)
        .method("searchForBrowsableDomains", &NSNetServiceBrowser::searchForBrowsableDomains)
        .method("searchForRegistrationDomains", &NSNetServiceBrowser::searchForRegistrationDomains)
        .method("stop", &NSNetServiceBrowser::stop);
}

NSNetServiceBrowser::~NSNetServiceBrowser() {
    op_.reset();
}

NSNetServiceBrowserDelegate *NSNetServiceBrowser::delegateObject() const {
    Ref<NSObject> d = delegate_.lock();
    return d ? dynamic_cast<NSNetServiceBrowserDelegate *>(d.get()) : nullptr;
}

void NSNetServiceBrowser::failed(int code) {
    // Ended before the delegate is told, so isSearching() is already NO there and the delegate may
    // start a new search.
    op_.reset();
    if (NSNetServiceBrowserDelegate *d = delegateObject())
        d->netServiceBrowser_didNotSearch(this, NSNetServiceErrorDictionary(code).get());
}

void NSNetServiceBrowser::searchForServicesOfType_inDomain(NSString *type, NSString *domain) {
    // A new search drops the old one and its counts. Services known from the old search are not
    // reported as removed.
    op_.reset();
    seen_.clear();
    Weak<NSNetServiceBrowser> weak(this);
    op_ = AvahiConnection::shared().browse(
        utf8(type), utf8(domain),
        [weak](AvahiConnection::BrowseEvent event, const DNSSDService &service, int error) {
            Ref<NSNetServiceBrowser> self = weak.lock();
            if (!self) return;
            NSNetServiceBrowserDelegate *d = self->delegateObject();
            auto it = std::find_if(self->seen_.begin(), self->seen_.end(),
                                   [&](const Seen &s) { return s.service == service; });
            switch (event) {
            case AvahiConnection::BrowseEvent::Added:
                if (it != self->seen_.end()) {
                    // Two Added events for one service bring the count to 2 with a single report
                    // to the delegate. The first Removed takes it to 1 in silence, and the second
                    // reaches 0 and is reported.
                    it->count++;
                    return;
                }
                self->seen_.push_back({service, NSNetService::serviceFor(service), 1});
                if (d)
                    d->netServiceBrowser_didFindService_moreComing(self.get(),
                                                                   self->seen_.back().object.get(), NO);
                return;
            case AvahiConnection::BrowseEvent::Removed: {
                // The end test has to come first, as it guards the decrement: a removal of a
                // service not in the list is ignored.
                if (it == self->seen_.end() || --it->count > 0) return;
                // Erasing drops the list's reference, so this one keeps the object alive for the
                // delegate call. The delegate gets the same object it was given when the service
                // was found.
                Ref<NSNetService> gone = it->object;
                self->seen_.erase(it);
                if (d) d->netServiceBrowser_didRemoveService_moreComing(self.get(), gone.get(), NO);
                return;
            }
            case AvahiConnection::BrowseEvent::Failed: self->failed(error); return;
            // Nothing to report, and the operation stays open, so services appearing later are
            // still found.
            case AvahiConnection::BrowseEvent::AllForNow: return;
            }
        });
    if (!op_) {
        Ref<NSNetServiceBrowser> self(this);
        dispatch_async(dispatch_get_main_queue(), [self] { self->failed(pavo::net::DNSSDErrorUnknown); });
    }
}

// Serves both kinds of domain search, told apart by the flag. It counts repeats as the service
// search does, but with plain strings in place of service objects.
void NSNetServiceBrowser::searchForDomains(bool registration) {
    op_.reset();
    domains_.clear();
    Weak<NSNetServiceBrowser> weak(this);
    op_ = AvahiConnection::shared().browseDomains(
        registration, [weak](AvahiConnection::BrowseEvent event, const std::string &domain, int error) {
            Ref<NSNetServiceBrowser> self = weak.lock();
            if (!self) return;
            NSNetServiceBrowserDelegate *d = self->delegateObject();
            auto it = std::find_if(self->domains_.begin(), self->domains_.end(),
                                   [&](const auto &p) { return p.first == domain; });
            if (event == AvahiConnection::BrowseEvent::Added) {
                if (it != self->domains_.end()) return void(it->second++);
                self->domains_.push_back({domain, 1});
                if (d)
                    d->netServiceBrowser_didFindDomain_moreComing(self.get(),
                                                                  NSString::fromUTF8(domain).get(), NO);
            } else if (event == AvahiConnection::BrowseEvent::Removed) {
                if (it == self->domains_.end() || --it->second > 0) return;
                self->domains_.erase(it);
                if (d)
                    d->netServiceBrowser_didRemoveDomain_moreComing(self.get(),
                                                                    NSString::fromUTF8(domain).get(), NO);
            } else if (event == AvahiConnection::BrowseEvent::Failed) {
                self->failed(error);
            }
        });
    if (!op_) {
        Ref<NSNetServiceBrowser> self(this);
        dispatch_async(dispatch_get_main_queue(), [self] { self->failed(pavo::net::DNSSDErrorUnknown); });
    }
}

void NSNetServiceBrowser::stop() {
    // A search that failed or was already stopped has no operation, so the delegate is not told a
    // second time.
    if (!op_) return;
    op_.reset();
    // The lists are emptied without removal reports; the delegate hears just that the search
    // stopped, once the caller has returned.
    seen_.clear();
    domains_.clear();
    Ref<NSNetServiceBrowser> self(this);
    dispatch_async(dispatch_get_main_queue(), [self] {
        if (NSNetServiceBrowserDelegate *d = self->delegateObject())
            d->netServiceBrowserDidStopSearch(self.get());
    });
}
