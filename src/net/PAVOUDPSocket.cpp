/*
 * Wraps one AsyncUDPSocket for native code and for scripts. init makes the serial queue, the
 * delegate and the socket, so it has to run before any call that reaches the socket. Setup calls
 * such as bind and connect answer at once and pass through remember, which keeps the failure's
 * text for lastError; sends report later, by tag, through the delegate. A delegate callback writes
 * a log line, runs the native hook if one is set and posts a script event to the main queue.
 * Hooks, user data, runtime instance and last error are guarded by lock_.
 */
#include "net/PAVOUDPSocket.h"

#include "bridge/bridge.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_vm.h"
#include "net/NetIO.h"
#include "platform/foundation/NSNull.h"
#include "platform/objc/ClassBuilder.h"
#include "project/SystemLog.h"

#include <sys/socket.h>

PAVO_OBJC_REGISTER(PAVOUDPSocket)

using pavo::net::AsyncUDPDelegate;
using pavo::net::AsyncUDPSocket;

namespace {

// A null object gives empty text, so log lines can be built without checking for one.
std::string text(NSObject *o) {
    return o ? o->description()->utf8() : std::string();
}

// For log lines only: an address that cannot be parsed shows as ":0", and no brackets are added
// around an IPv6 host, so the result is not meant to be split again at a colon.
std::string hostPort(NSData *address) {
    std::string host;
    uint16_t port = 0;
    if (!pavo::net::addressParts(address, &host, &port, nullptr)) return ":0";
    return host + ":" + std::to_string(port);
}

} // namespace

// Works in two layers: the properties and methods are registered first, then the exposed list
// picks from them by the same selector. An entry can carry a second, shorter name:
// "sendData:withTimeout:tag:" is listed as sendData, so "sendData:withTag:" needs the different
// name sendDataWithTag. Registering alone does not list a method; "bindToPort:" is registered but
// left out. A renamed selector has to change in both places.
void PAVOUDPSocket::registerClass(pavo::objc::ClassBuilder<PAVOUDPSocket> &b) {
    b.property("userData", &PAVOUDPSocket::userData, &PAVOUDPSocket::setUserData)
        .property("runtimeInstance", &PAVOUDPSocket::runtimeInstance, &PAVOUDPSocket::setRuntimeInstance, "&")
        .property("IPv4Enabled", &PAVOUDPSocket::isIPv4Enabled, &PAVOUDPSocket::setIPv4Enabled,
                  "GisIPv4Enabled")
        .property("IPv6Enabled", &PAVOUDPSocket::isIPv6Enabled, &PAVOUDPSocket::setIPv6Enabled,
                  "GisIPv6Enabled")
        .property("maxReceiveIPv4BufferSize", &PAVOUDPSocket::maxReceiveIPv4BufferSize,
                  &PAVOUDPSocket::setMaxReceiveIPv4BufferSize)
        .property("maxReceiveIPv6BufferSize", &PAVOUDPSocket::maxReceiveIPv6BufferSize,
                  &PAVOUDPSocket::setMaxReceiveIPv6BufferSize)
        .readonlyProperty("info", &PAVOUDPSocket::info)
        .readonlyProperty("lastError", &PAVOUDPSocket::lastError)
        .readonlyProperty("isIPv4Preferred", &PAVOUDPSocket::isIPv4Preferred)
        .readonlyProperty("isIPv6Preferred", &PAVOUDPSocket::isIPv6Preferred)
        .readonlyProperty("isIPVersionNeutral", &PAVOUDPSocket::isIPVersionNeutral)
        .readonlyProperty("localAddress", &PAVOUDPSocket::localAddress)
        .readonlyProperty("localHost", &PAVOUDPSocket::localHost)
        .readonlyProperty("localPort", &PAVOUDPSocket::localPort)
        .readonlyProperty("localAddress_IPv4", &PAVOUDPSocket::localAddress_IPv4)
        .readonlyProperty("localHost_IPv4", &PAVOUDPSocket::localHost_IPv4)
        .readonlyProperty("localPort_IPv4", &PAVOUDPSocket::localPort_IPv4)
        .readonlyProperty("localAddress_IPv6", &PAVOUDPSocket::localAddress_IPv6)
        .readonlyProperty("localHost_IPv6", &PAVOUDPSocket::localHost_IPv6)
        .readonlyProperty("localPort_IPv6", &PAVOUDPSocket::localPort_IPv6)
        .readonlyProperty("connectedAddress", &PAVOUDPSocket::connectedAddress)
        .readonlyProperty("connectedHost", &PAVOUDPSocket::connectedHost)
        .readonlyProperty("connectedPort", &PAVOUDPSocket::connectedPort)
        .readonlyProperty("isConnected", &PAVOUDPSocket::isConnected)
        .readonlyProperty("isClosed", &PAVOUDPSocket::isClosed)
        .readonlyProperty("isIPv4", &PAVOUDPSocket::isIPv4)
        .readonlyProperty("isIPv6", &PAVOUDPSocket::isIPv6)
        .method("init", &PAVOUDPSocket::init)
        .method("setPreferIPv4", &PAVOUDPSocket::setPreferIPv4)
        .method("setPreferIPv6", &PAVOUDPSocket::setPreferIPv6)
        .method("setIPVersionNeutral", &PAVOUDPSocket::setIPVersionNeutral)
        .method("bindToPort:", &PAVOUDPSocket::bindToPort)
        .method("bindToPort:interface:", &PAVOUDPSocket::bindToPort_interface)
        .method("connectToHost:onPort:", &PAVOUDPSocket::connectToHost_onPort)
        .method("joinMulticastGroup:onInterface:", &PAVOUDPSocket::joinMulticastGroup_onInterface)
        .method("leaveMulticastGroup:onInterface:", &PAVOUDPSocket::leaveMulticastGroup_onInterface)
        .method("enableBroadcast:", &PAVOUDPSocket::enableBroadcast)
        .method("receiveOnce", &PAVOUDPSocket::receiveOnce)
        .method("beginReceiving", &PAVOUDPSocket::beginReceiving)
        .method("pauseReceiving", &PAVOUDPSocket::pauseReceiving)
        .method("sendData:withTag:", &PAVOUDPSocket::sendData_withTag)
        .method("sendData:withTimeout:tag:", &PAVOUDPSocket::sendData_withTimeout_tag)
        .method("sendData:toHost:port:withTimeout:tag:", &PAVOUDPSocket::sendData_toHost_port_withTimeout_tag)
        .method("close", &PAVOUDPSocket::close)
        .method("closeAfterSending", &PAVOUDPSocket::closeAfterSending)
        .classMethod("hostFromAddress:", &PAVOUDPSocket::hostFromAddress)
        .classMethod("portFromAddress:", &PAVOUDPSocket::portFromAddress)
        .classMethod("familyFromAddress:", &PAVOUDPSocket::familyFromAddress)
        .classMethod("isIPv4Address:", &PAVOUDPSocket::isIPv4Address)
        .classMethod("isIPv6Address:", &PAVOUDPSocket::isIPv6Address)
        .protocol<PAVORuntimeInstanceProtocol>()
        .exposed("", {"init",
                      "userData",
                      "IPv4Enabled",
                      "IPv6Enabled",
                      "maxReceiveIPv4BufferSize",
                      "maxReceiveIPv6BufferSize",
                      "info",
                      "lastError",
                      "isIPv4Preferred",
                      "isIPv6Preferred",
                      "isIPVersionNeutral",
                      "localHost",
                      "localPort",
                      "connectedHost",
                      "connectedPort",
                      "isConnected",
                      "isClosed",
                      "isIPv4",
                      "isIPv6",
                      "setPreferIPv4",
                      "setPreferIPv6",
                      "setIPVersionNeutral",
                      {"bindToPort:interface:", "bindToPort", {"", "null"}},
                      "connectToHost:onPort:",
                      {"joinMulticastGroup:onInterface:", "joinMulticastGroup", {"", "null"}},
                      {"leaveMulticastGroup:onInterface:", "leaveMulticastGroup", {"", "null"}},
                      "enableBroadcast:",
                      "receiveOnce",
                      "beginReceiving",
                      "pauseReceiving",
                      {"sendData:withTimeout:tag:", "sendData"},
                      {"sendData:toHost:port:withTimeout:tag:", "sendDataToHost"},
                      "close",
                      "closeAfterSending",
                      "runtimeInstance",
                      "connectedAddress",
                      "localAddress",
                      "localAddress_IPv4",
                      "localAddress_IPv6",
                      "localHost_IPv4",
                      "localHost_IPv6",
                      "localPort_IPv4",
                      "localPort_IPv6",
                      "+familyFromAddress:",
                      "+hostFromAddress:",
                      "+portFromAddress:",
                      "+isIPv4Address:",
                      "+isIPv6Address:",
                      {"sendData:withTag:", "sendDataWithTag"}});
}

PAVOUDPSocket::PAVOUDPSocket() = default;

PAVOUDPSocket::~PAVOUDPSocket() = default;

Ref<NSObject> PAVOUDPSocket::init() {
    if (!NSObject::init()) return nullptr;
    // The queue is serial, so callbacks delivered on it run one at a time, and the log line, hook
    // and event of one finish before the next begins.
    queue_ = dispatch_queue_create("PAVOUDPSocket", DISPATCH_QUEUE_SERIAL);
    auto d = std::make_shared<AsyncUDPDelegate>();
    d->queue = queue_;
    // The delegate holds the wrapper weakly: a freed wrapper hears nothing.
    Weak<PAVOUDPSocket> weak(this);
    // The callbacks share one pattern: lock the weak reference, which keeps the wrapper alive
    // until the callback returns, then log, call the hook and post the event. The hook therefore
    // runs before the script hears of the event, and on this queue rather than the main one.
    d->didConnect = [weak](Ref<NSData> address) {
        Ref<PAVOUDPSocket> self = weak.lock();
        if (!self) return;
        pavo::project::systemLog(self->head() + " -> " + hostPort(address.get()) + " | Did Connect To");
        // hooks() returns a copy made under the lock, so the hook itself runs with the lock
        // released and may set hooks or read lastError.
        if (auto hook = self->hooks().connect) hook(address.get());
        self->fireLater("DidConnectToAddress",
                        {{hostFromAddress(address.get()), 0}, {nullptr, portFromAddress(address.get())}});
    };
    // The hook receives the whole error object, while scripts get only its localized text.
    d->didNotConnect = [weak](Ref<NSError> error) {
        Ref<PAVOUDPSocket> self = weak.lock();
        if (!self) return;
        pavo::project::systemLog(self->head() + " -> " + text(error.get()));
        if (auto hook = self->hooks().notConnect) hook(error.get());
        self->fireLater("DidNotConnect", {{error->localizedDescription(), 0}});
    };
    // The tag is the number given to the send call, and is how a caller matches this report to its
    // datagram. It goes in the number half of the pair, with a null object beside it.
    d->didSend = [weak](int64_t tag) {
        Ref<PAVOUDPSocket> self = weak.lock();
        if (!self) return;
        pavo::project::systemLog(self->head() + " -> | Did Send Data With Tag " + std::to_string(tag));
        if (auto hook = self->hooks().send) hook(tag);
        self->fireLater("DidSendData", {{nullptr, tag}});
    };
    // Scripts receive the tag before the error text, so a handler can read the tag from the same
    // position as in DidSendData.
    d->didNotSend = [weak](int64_t tag, Ref<NSError> error) {
        Ref<PAVOUDPSocket> self = weak.lock();
        if (!self) return;
        pavo::project::systemLog(self->head() + " -/ | Did Not Send Data With Tag " + std::to_string(tag) +
                                 " Error: " + text(error.get()));
        if (auto hook = self->hooks().notSend) hook(tag, error.get());
        self->fireLater("DidNotSendData", {{nullptr, tag}, {error->localizedDescription(), 0}});
    };
    d->didReceive = [weak](Ref<NSData> data, Ref<NSData> address, Ref<NSObject> context) {
        Ref<PAVOUDPSocket> self = weak.lock();
        if (!self) return;
        // Decoding gives null when the bytes are not valid UTF-8. For the two bytes of "hi" the
        // log and the script both get that text; for a single FF byte the log shows empty quotes
        // and the script gets the data object. The native hook gets the raw data in both cases.
        Ref<NSString> shown = NSString::alloc()->initWithData_encoding(data.get(), NSUTF8StringEncoding);
        pavo::project::systemLog(self->head() + " <- " + hostPort(address.get()) + " | Did Read Data '" +
                                 (shown ? shown->utf8() : std::string()) + "'");
        if (auto hook = self->hooks().receive) hook(data.get(), address.get(), context.get());
        // Scripts get the text when it is UTF-8, else the bytes.
        self->fireLater("DidReceiveData", {{shown ? Ref<NSObject>(shown) : Ref<NSObject>(data), 0},
                                           {hostFromAddress(address.get()), 0},
                                           {nullptr, portFromAddress(address.get())}});
    };
    // A close can come without an error. It is passed on as NSNull because fireLater reads a null
    // object as "use the number", which would hand the script the integer 0. The log line uses
    // info alone, with no local address.
    d->didClose = [weak](Ref<NSError> error) {
        Ref<PAVOUDPSocket> self = weak.lock();
        if (!self) return;
        pavo::project::systemLog("<" + self->info()->utf8() + "> | Did Close");
        if (auto hook = self->hooks().close) hook(error.get());
        self->fireLater(
            "DidClose",
            {{error ? Ref<NSObject>(error->localizedDescription()) : Ref<NSObject>(NSNull::null()), 0}});
    };
    // The delegate is filled in completely before the socket is made with it, so no callback can
    // be found unset.
    socket_ = AsyncUDPSocket::make(d);
    return Ref<NSObject>(this);
}

// Each setter replaces the earlier hook under the lock. A callback that has already copied the old
// hook still runs that one, so replacing a hook does not wait for a call in progress.
#define PAVO_UDP_HOOK_SETTER(name, field, type)                                                              \
    void PAVOUDPSocket::name(type b) {                                                                       \
        std::lock_guard guard(lock_);                                                                        \
        hooks_.field = std::move(b);                                                                         \
    }
PAVO_UDP_HOOK_SETTER(setDidConnectToAddressBlock, connect, ConnectBlock)
PAVO_UDP_HOOK_SETTER(setDidNotConnectWithErrorBlock, notConnect, ErrorBlock)
PAVO_UDP_HOOK_SETTER(setDidSendDataBlock, send, SendBlock)
PAVO_UDP_HOOK_SETTER(setDidNotSendDataBlock, notSend, NotSendBlock)
PAVO_UDP_HOOK_SETTER(setDidReceiveDataBlock, receive, ReceiveBlock)
PAVO_UDP_HOOK_SETTER(setDidCloseBlock, close, ErrorBlock)
#undef PAVO_UDP_HOOK_SETTER

PAVOUDPSocket::Hooks PAVOUDPSocket::hooks() const {
    // Returns the whole set by value, so the caller can use a hook after the lock is gone.
    std::lock_guard guard(lock_);
    return hooks_;
}

// The common start of the log lines: with user data described as "dns" and a local address that
// cannot be parsed, it reads "<dns> :0".
std::string PAVOUDPSocket::head() const {
    return "<" + info()->utf8() + "> " + hostPort(localAddress().get());
}

// Records the outcome and hands it back, so callers can return it directly. A success clears the
// text of an earlier failure, and so does a failure that came without an error object; lastError
// therefore speaks only of the latest call that came through here.
BOOL PAVOUDPSocket::remember(BOOL ok, const Ref<NSError> &error) {
    std::lock_guard guard(lock_);
    lastError_ = ok || !error ? nullptr : error->localizedDescription();
    return ok;
}

Ref<NSObject> PAVOUDPSocket::userData() const {
    std::lock_guard guard(lock_);
    return userData_;
}

void PAVOUDPSocket::setUserData(NSObject *data) {
    std::lock_guard guard(lock_);
    userData_ = data;
}

Ref<NSString> PAVOUDPSocket::info() const {
    // userData() gives up the lock before the description is asked for, so the object's own code
    // runs without it. Without user data the result is empty text, not null.
    return NSString::fromUTF8(text(userData().get()));
}

Ref<NSString> PAVOUDPSocket::lastError() const {
    std::lock_guard guard(lock_);
    return lastError_;
}

BOOL PAVOUDPSocket::isIPv4() const {
    // The peer's address decides when there is one, and the local address otherwise. An address
    // that cannot be parsed counts as AF_UNSPEC, so isIPv4 and isIPv6 can both be NO.
    return familyFromAddress(connectedAddress() ? connectedAddress().get() : localAddress().get()) == AF_INET;
}

BOOL PAVOUDPSocket::isIPv6() const {
    return familyFromAddress(connectedAddress() ? connectedAddress().get() : localAddress().get()) ==
           AF_INET6;
}

// Forms the whole body of a method that has a parameter named error. The expression must fill the
// local e, which is copied out only if the caller asked for it, and is then passed to remember. On
// a success the caller's error is overwritten too, with whatever e holds, so an old error does not
// stay there.
#define PAVO_UDP_CALL(expr)                                                                                  \
    Ref<NSError> e;                                                                                          \
    BOOL ok = (expr);                                                                                        \
    if (error) *error = e;                                                                                   \
    return remember(ok, e)

BOOL PAVOUDPSocket::bindToPort_error(uint16_t port, Ref<NSError> *error) {
    return bindToPort_interface_error(port, nullptr, error);
}
BOOL PAVOUDPSocket::bindToPort_interface_error(uint16_t port, NSString *interface, Ref<NSError> *error) {
    // A null interface is passed on as an empty string, because the socket takes a std::string.
    PAVO_UDP_CALL(socket_->bindToPort(port, interface ? interface->utf8() : std::string(), &e));
}
BOOL PAVOUDPSocket::bindToAddress_error(NSData *address, Ref<NSError> *error) {
    PAVO_UDP_CALL(socket_->bindToAddress(address, &e));
}
BOOL PAVOUDPSocket::connectToHost_onPort_error(NSString *host, uint16_t port, Ref<NSError> *error) {
    PAVO_UDP_CALL(socket_->connectToHost(host ? host->utf8() : std::string(), port, &e));
}
BOOL PAVOUDPSocket::connectToAddress_error(NSData *address, Ref<NSError> *error) {
    PAVO_UDP_CALL(socket_->connectToAddress(address, &e));
}
BOOL PAVOUDPSocket::joinMulticastGroup_error(NSString *group, Ref<NSError> *error) {
    return joinMulticastGroup_onInterface_error(group, nullptr, error);
}
BOOL PAVOUDPSocket::joinMulticastGroup_onInterface_error(NSString *group, NSString *interface,
                                                         Ref<NSError> *error) {
    PAVO_UDP_CALL(socket_->joinMulticastGroup(group ? group->utf8() : std::string(),
                                              interface ? interface->utf8() : std::string(), true, &e));
}
BOOL PAVOUDPSocket::leaveMulticastGroup_error(NSString *group, Ref<NSError> *error) {
    return leaveMulticastGroup_onInterface_error(group, nullptr, error);
}
BOOL PAVOUDPSocket::leaveMulticastGroup_onInterface_error(NSString *group, NSString *interface,
                                                          Ref<NSError> *error) {
    // Leaving uses the socket's join call as well; the false in place of true is the only
    // difference between the two, so it must not be lost when one is copied from the other.
    PAVO_UDP_CALL(socket_->joinMulticastGroup(group ? group->utf8() : std::string(),
                                              interface ? interface->utf8() : std::string(), false, &e));
}
BOOL PAVOUDPSocket::enableBroadcast_error(BOOL on, Ref<NSError> *error) {
    PAVO_UDP_CALL(socket_->enableBroadcast(on, &e));
}
BOOL PAVOUDPSocket::receiveOnce_error(Ref<NSError> *error) {
    PAVO_UDP_CALL(socket_->receiveOnce(&e));
}
BOOL PAVOUDPSocket::beginReceiving_error(Ref<NSError> *error) {
    PAVO_UDP_CALL(socket_->beginReceiving(&e));
}
#undef PAVO_UDP_CALL

// The forms without an error parameter pass null for it. The failure is not lost, since the _error
// form has already stored its text for lastError.
BOOL PAVOUDPSocket::bindToPort(uint16_t port) {
    return bindToPort_error(port, nullptr);
}
BOOL PAVOUDPSocket::bindToPort_interface(uint16_t port, NSString *interface) {
    return bindToPort_interface_error(port, interface, nullptr);
}
BOOL PAVOUDPSocket::connectToHost_onPort(NSString *host, uint16_t port) {
    return connectToHost_onPort_error(host, port, nullptr);
}
BOOL PAVOUDPSocket::joinMulticastGroup_onInterface(NSString *group, NSString *interface) {
    return joinMulticastGroup_onInterface_error(group, interface, nullptr);
}
BOOL PAVOUDPSocket::leaveMulticastGroup_onInterface(NSString *group, NSString *interface) {
    return leaveMulticastGroup_onInterface_error(group, interface, nullptr);
}
BOOL PAVOUDPSocket::enableBroadcast(BOOL on) {
    return enableBroadcast_error(on, nullptr);
}
BOOL PAVOUDPSocket::receiveOnce() {
    return receiveOnce_error(nullptr);
}
BOOL PAVOUDPSocket::beginReceiving() {
    return beginReceiving_error(nullptr);
}

void PAVOUDPSocket::sendData_withTag(NSObject *data, int64_t tag) {
    sendData_withTimeout_tag(data, -1, tag);
}
void PAVOUDPSocket::sendData_withTimeout_tag(NSObject *data, double timeout, int64_t tag) {
    // The three full send forms end in the same socket call and differ in the destination: here
    // neither host nor address is given, below there is a host with a port, and last a ready
    // socket address. They return nothing and leave lastError alone; the result comes through
    // didSend or didNotSend with this tag.
    socket_->send(pavo::net::bytesOf(data), {}, 0, nullptr, timeout, tag);
}
void PAVOUDPSocket::sendData_toHost_port_withTimeout_tag(NSObject *data, NSString *host, uint16_t port,
                                                         double timeout, int64_t tag) {
    socket_->send(pavo::net::bytesOf(data), host ? host->utf8() : std::string(), port, nullptr, timeout, tag);
}
void PAVOUDPSocket::sendData_toAddress_withTimeout_tag(NSObject *data, NSData *address, double timeout,
                                                       int64_t tag) {
    // The host stays empty and the port 0 because the address already carries both.
    socket_->send(pavo::net::bytesOf(data), {}, 0, Ref<NSData>(address), timeout, tag);
}

void PAVOUDPSocket::setSendFilter_withQueue(pavo::net::UDPSendFilter filter, dispatch_queue_t queue) {
    setSendFilter_withQueue_isAsynchronous(std::move(filter), std::move(queue), YES);
}
void PAVOUDPSocket::setSendFilter_withQueue_isAsynchronous(pavo::net::UDPSendFilter filter,
                                                           dispatch_queue_t queue, BOOL async) {
    // An empty filter is ignored, so the one set before stays in place. The receive filter below
    // has no such test and hands an empty one on to the socket.
    if (filter) socket_->setSendFilter(std::move(filter), std::move(queue), async);
}
void PAVOUDPSocket::setReceiveFilter_withQueue(pavo::net::UDPReceiveFilter filter, dispatch_queue_t queue) {
    setReceiveFilter_withQueue_isAsynchronous(std::move(filter), std::move(queue), YES);
}
void PAVOUDPSocket::setReceiveFilter_withQueue_isAsynchronous(pavo::net::UDPReceiveFilter filter,
                                                              dispatch_queue_t queue, BOOL async) {
    socket_->setReceiveFilter(std::move(filter), std::move(queue), async);
}

Ref<NSString> PAVOUDPSocket::hostFromAddress(NSData *address) {
    std::string host;
    // The null outputs tell addressParts which pieces are not wanted. A failed parse gives null,
    // not empty text.
    return pavo::net::addressParts(address, &host, nullptr, nullptr) ? NSString::fromUTF8(host) : nullptr;
}
uint16_t PAVOUDPSocket::portFromAddress(NSData *address) {
    uint16_t port = 0;
    // 0 stands for an address that cannot be parsed as well as for a real port 0;
    // getHost_port_fromAddress tells them apart by its result.
    return pavo::net::addressParts(address, nullptr, &port, nullptr) ? port : 0;
}
int32_t PAVOUDPSocket::familyFromAddress(NSData *address) {
    int family = AF_UNSPEC;
    return pavo::net::addressParts(address, nullptr, nullptr, &family) ? family : AF_UNSPEC;
}
BOOL PAVOUDPSocket::isIPv4Address(NSData *address) {
    return familyFromAddress(address) == AF_INET;
}
BOOL PAVOUDPSocket::isIPv6Address(NSData *address) {
    return familyFromAddress(address) == AF_INET6;
}
BOOL PAVOUDPSocket::getHost_port_fromAddress(Ref<NSString> *host, uint16_t *port, NSData *address) {
    return getHost_port_family_fromAddress(host, port, nullptr, address);
}
BOOL PAVOUDPSocket::getHost_port_family_fromAddress(Ref<NSString> *host, uint16_t *port, int32_t *family,
                                                    NSData *address) {
    // The parts go into locals first, so after a failed parse the caller's variables keep their
    // old values. Any output may be null when it is not wanted.
    std::string h;
    uint16_t p = 0;
    int f = 0;
    if (!pavo::net::addressParts(address, &h, &p, &f)) return NO;
    if (host) *host = NSString::fromUTF8(h);
    if (port) *port = p;
    if (family) *family = f;
    return YES;
}

Ref<PAVORuntimeInstance> PAVOUDPSocket::runtimeInstance() const {
    std::lock_guard guard(lock_);
    return runtimeInstance_;
}

void PAVOUDPSocket::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    std::lock_guard guard(lock_);
    // The reference is read again for each event on the main queue, so a change here also applies
    // to events already posted but not yet run.
    runtimeInstance_ = runtimeInstance;
}

// Key-value coding normally raises an exception for an unknown key; this empty override makes such
// a set do nothing.
void PAVOUDPSocket::setValue_forUndefinedKey(NSObject *, NSString *) {}

// Script events reach the main queue, the socket first.
void PAVOUDPSocket::fireLater(const char *name, std::vector<std::pair<Ref<NSObject>, int64_t>> args) {
    // Held weakly again, because the wrapper may be freed between posting and running; the event
    // is then dropped. The name is captured as a bare pointer, so it must outlive the block, as
    // the string literals passed above do.
    Weak<PAVOUDPSocket> weak(this);
    dispatch_async(dispatch_get_main_queue(), [weak, name, args = std::move(args)] {
        Ref<PAVOUDPSocket> self = weak.lock();
        if (!self) return;
        Ref<PAVORuntimeInstance> ri = self->runtimeInstance();
        // The runtime instance is tested before it is used, and the lookup comes last. Without a
        // handler of that name, nothing is converted for the script.
        if (!ri || !ri->instance() || !ri->vm() || !runtime_lookup_event(ri->instance(), name)) return;
        brindle_vm *vm = ri->vm();
        // Collection stays off from the first conversion until the event has been fired, because
        // meanwhile the values are held in a C++ vector. A return added in between would have to
        // turn it on again.
        brindle_gc_setenabled(vm, false);
        std::vector<brindle_value_t> values{bridge_objc2brindle_gcsafe(vm, self, 17)};
        // A pair with an object passes the object; one without passes its number. DidReceiveData
        // thus arrives as four values: socket, data or text, host and port. A host that could not
        // be read is a null object and arrives as the number 0.
        for (const auto &[object, number] : args)
            values.push_back(object ? bridge_objc2brindle_gcsafe(vm, object, 17)
                                    : brindle_value_from_int(number));
        runtime_fire_event(ri, self, name, values.data(), uint16_t(values.size()));
        brindle_gc_setenabled(vm, true);
    });
}
