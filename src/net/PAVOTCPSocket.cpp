/*
 * Wraps an AsyncTCPSocket for scripts and native code, for connecting as well as listening. Calls
 * pass down to the socket, and its callbacks come back through a delegate on a serial queue to the
 * on... methods, which log, run the native hook there, and then queue a script event on the main
 * queue. A listener also hears the callbacks of the connections it accepted; a numbered table
 * leads from such a socket to its wrapper. lock_ guards the hooks, last error, user data and
 * runtime instance, and tableLock_ guards the table and its counter. An initialiser must run
 * before the socket is used, because it creates the queue and the delegate.
 */
#include "net/PAVOTCPSocket.h"
#include "net/NetIO.h"

#include "net/PAVOTLSIdentity.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSNumber.h"

#include "bridge/bridge.h"
#include "brindle/brindle_gc.h"
#include "brindle/brindle_vm.h"
#include "kit/NSDataPAVOKit.h"
#include "platform/foundation/NSNull.h"
#include "platform/objc/ClassBuilder.h"
#include "project/SystemLog.h"

#include <cmath>
#include <cstdio>

PAVO_OBJC_REGISTER(PAVOTCPSocket)

using pavo::net::AsyncTCPDelegate;
using pavo::net::AsyncTCPSocket;
using pavo::net::AsyncTCPSocketPtr;

namespace {

// Null becomes an empty string, so a socket without an address logs as ":0" and does not fail.
std::string text(NSObject *o) {
    return o ? o->description()->utf8() : std::string();
}

std::string hostPort(const std::string &host, uint16_t port) {
    return host + ":" + std::to_string(port);
}

// Used for logging reads. Null data, and bytes that do not convert from UTF-8, both show as
// "(null)", while the hook and the script event still get the original data.
std::string dataText(NSData *data) {
    Ref<NSString> s = data ? NSString::alloc()->initWithData_encoding(data, NSUTF8StringEncoding) : nullptr;
    return s ? s->utf8() : std::string("(null)");
}

} // namespace

void PAVOTCPSocket::registerClass(pavo::objc::ClassBuilder<PAVOTCPSocket> &b) {
    // The forms with an error out-parameter are not registered. Scripts call the plain forms,
    // which return a BOOL, and read the failure text from lastError. The exposed list at the end
    // names selectors registered above it, with a plus sign for class methods, so a renamed
    // selector has to change in both places.
    b.property("userData", &PAVOTCPSocket::userData, &PAVOTCPSocket::setUserData)
        .property("runtimeInstance", &PAVOTCPSocket::runtimeInstance, &PAVOTCPSocket::setRuntimeInstance, "&")
        .readonlyProperty("info", &PAVOTCPSocket::info)
        .readonlyProperty("lastError", &PAVOTCPSocket::lastError)
        .readonlyProperty("socketCounter", &PAVOTCPSocket::socketCounter)
        .readonlyProperty("isConnected", &PAVOTCPSocket::isConnected)
        .readonlyProperty("isDisconnected", &PAVOTCPSocket::isDisconnected)
        .readonlyProperty("connectedHost", &PAVOTCPSocket::connectedHost)
        .readonlyProperty("connectedPort", &PAVOTCPSocket::connectedPort)
        .readonlyProperty("localHost", &PAVOTCPSocket::localHost)
        .readonlyProperty("localPort", &PAVOTCPSocket::localPort)
        .readonlyProperty("isIPv4", &PAVOTCPSocket::isIPv4)
        .readonlyProperty("isIPv6", &PAVOTCPSocket::isIPv6)
        .readonlyProperty("isSecure", &PAVOTCPSocket::isSecure)
        .method("startTLS:", &PAVOTCPSocket::startTLS)
        .classMethod("tlsSettings:setCertificatePath:keyPassword:",
                     &PAVOTCPSocket::tlsSettings_setCertificatePath_keyPassword)
        .classMethod("tlsSettings:setManuallyEvaluateTrust:",
                     &PAVOTCPSocket::tlsSettings_setManuallyEvaluateTrust)
        .classMethod("tlsSettings:setPeerName:", &PAVOTCPSocket::tlsSettings_setPeerName)
        .method("init", &PAVOTCPSocket::init)
        .method("acceptOnPort:", &PAVOTCPSocket::acceptOnPort)
        .method("acceptOnInterface:port:", &PAVOTCPSocket::acceptOnInterface_port)
        .method("connectToHost:onPort:", &PAVOTCPSocket::connectToHost_onPort)
        .method("connectToHost:onPort:withTimeout:", &PAVOTCPSocket::connectToHost_onPort_withTimeout)
        .method("connectToHost:onPort:viaInterface:withTimeout:",
                &PAVOTCPSocket::connectToHost_onPort_viaInterface_withTimeout)
        .method("connectToAddress:", &PAVOTCPSocket::connectToAddress)
        .method("connectToAddress:withTimeout:", &PAVOTCPSocket::connectToAddress_withTimeout)
        .method("connectToAddress:viaInterface:withTimeout:",
                &PAVOTCPSocket::connectToAddress_viaInterface_withTimeout)
        .property("IPv4Enabled", &PAVOTCPSocket::isIPv4Enabled, &PAVOTCPSocket::setIPv4Enabled,
                  "GisIPv4Enabled")
        .property("IPv6Enabled", &PAVOTCPSocket::isIPv6Enabled, &PAVOTCPSocket::setIPv6Enabled,
                  "GisIPv6Enabled")
        .property("IPv4PreferredOverIPv6", &PAVOTCPSocket::isIPv4PreferredOverIPv6,
                  &PAVOTCPSocket::setIPv4PreferredOverIPv6, "GisIPv4PreferredOverIPv6")
        .readonlyProperty("connectedAddress", &PAVOTCPSocket::connectedAddress)
        .readonlyProperty("localAddress", &PAVOTCPSocket::localAddress)
        .method("progressOfRead", &PAVOTCPSocket::progressOfRead)
        .method("progressOfWrite", &PAVOTCPSocket::progressOfWrite)
        .method("enableBackgroundingOnSocket", &PAVOTCPSocket::enableBackgroundingOnSocket)
        .classMethod("hostFromAddress:", &PAVOTCPSocket::hostFromAddress)
        .classMethod("portFromAddress:", &PAVOTCPSocket::portFromAddress)
        .method("disconnect", &PAVOTCPSocket::disconnect)
        .method("disconnectAfterReading", &PAVOTCPSocket::disconnectAfterReading)
        .method("disconnectAfterWriting", &PAVOTCPSocket::disconnectAfterWriting)
        .method("disconnectAfterReadingAndWriting", &PAVOTCPSocket::disconnectAfterReadingAndWriting)
        .method("readDataWithTimeout:tag:", &PAVOTCPSocket::readDataWithTimeout_tag)
        .method("readDataWithTimeout:maxLength:tag:", &PAVOTCPSocket::readDataWithTimeout_maxLength_tag)
        .method("readDataToLength:withTimeout:tag:", &PAVOTCPSocket::readDataToLength_withTimeout_tag)
        .method("readDataToData:withTimeout:tag:", &PAVOTCPSocket::readDataToData_withTimeout_tag)
        .method("readDataToData:withTimeout:maxLength:tag:",
                &PAVOTCPSocket::readDataToData_withTimeout_maxLength_tag)
        .method("readDataWithTimeout:buffer:bufferOffset:tag:",
                &PAVOTCPSocket::readDataWithTimeout_buffer_bufferOffset_tag)
        .method("readDataWithTimeout:buffer:bufferOffset:maxLength:tag:",
                &PAVOTCPSocket::readDataWithTimeout_buffer_bufferOffset_maxLength_tag)
        .method("readDataToLength:withTimeout:buffer:bufferOffset:tag:",
                &PAVOTCPSocket::readDataToLength_withTimeout_buffer_bufferOffset_tag)
        .method("readDataToData:withTimeout:buffer:bufferOffset:tag:",
                &PAVOTCPSocket::readDataToData_withTimeout_buffer_bufferOffset_tag)
        .method("readDataToData:withTimeout:buffer:bufferOffset:maxLength:tag:",
                &PAVOTCPSocket::readDataToData_withTimeout_buffer_bufferOffset_maxLength_tag)
        .method("writeData:withTimeout:tag:", &PAVOTCPSocket::writeData_withTimeout_tag)
        .classMethod("CRLFData", &PAVOTCPSocket::CRLFData)
        .classMethod("CRData", &PAVOTCPSocket::CRData)
        .classMethod("LFData", &PAVOTCPSocket::LFData)
        .classMethod("ZeroData", &PAVOTCPSocket::ZeroData)
        .protocol<PAVORuntimeInstanceProtocol>()
        .exposed("", {"init",
                      "userData",
                      "info",
                      "lastError",
                      "socketCounter",
                      "isConnected",
                      "isDisconnected",
                      "connectedHost",
                      "connectedPort",
                      "localHost",
                      "localPort",
                      "isIPv4",
                      "isIPv6",
                      "isSecure",
                      "startTLS:",
                      {"+tlsSettings:setCertificatePath:keyPassword:", "tlsSettingsWithCertificate"},
                      {"+tlsSettings:setManuallyEvaluateTrust:", "tlsSettingsWithManualTrust"},
                      {"+tlsSettings:setPeerName:", "tlsSettingsWithPeerName"},
                      "acceptOnPort:",
                      "acceptOnInterface:port:",
                      // Script names are a selector's first part: forms that
                      // share it take a name of their own.
                      {"connectToHost:onPort:", "connectToHostWithoutTimeout"},
                      "connectToHost:onPort:withTimeout:",
                      {"connectToHost:onPort:viaInterface:withTimeout:", "connectToHostViaInterface"},
                      {"connectToAddress:", "connectToAddressWithoutTimeout"},
                      "connectToAddress:withTimeout:",
                      {"connectToAddress:viaInterface:withTimeout:", "connectToAddressViaInterface"},
                      "IPv4Enabled",
                      "IPv6Enabled",
                      "IPv4PreferredOverIPv6",
                      "connectedAddress",
                      "localAddress",
                      "progressOfRead",
                      "progressOfWrite",
                      "enableBackgroundingOnSocket",
                      "+hostFromAddress:",
                      "+portFromAddress:",
                      "+CRLFData",
                      "+CRData",
                      "+LFData",
                      "+ZeroData",
                      "disconnect",
                      "disconnectAfterReading",
                      "disconnectAfterWriting",
                      "disconnectAfterReadingAndWriting",
                      "readDataWithTimeout:tag:",
                      {"readDataWithTimeout:maxLength:tag:", "readDataWithMaxLength"},
                      {"readDataWithTimeout:buffer:bufferOffset:tag:", "readDataIntoBuffer"},
                      {"readDataWithTimeout:buffer:bufferOffset:maxLength:tag:",
                       "readDataIntoBufferWithMaxLength"},
                      "readDataToLength:withTimeout:tag:",
                      {"readDataToLength:withTimeout:buffer:bufferOffset:tag:", "readDataToLengthIntoBuffer"},
                      {"readDataToData:withTimeout:tag:", "readDataToDataWithoutMaxLength"},
                      "readDataToData:withTimeout:maxLength:tag:",
                      {"readDataToData:withTimeout:buffer:bufferOffset:tag:", "readDataToDataIntoBuffer"},
                      {"readDataToData:withTimeout:buffer:bufferOffset:maxLength:tag:",
                       "readDataToDataIntoBufferWithMaxLength"},
                      "writeData:withTimeout:tag:",
                      "runtimeInstance"});
}

PAVOTCPSocket::PAVOTCPSocket() = default;

PAVOTCPSocket::~PAVOTCPSocket() {
    // socket_ is null when no initialiser ran or its base init failed.
    if (!socket_) return;
    // An accepted socket reports to its listener: leave its delegate alone
    // unless it is ours.
    if (socket_->delegate() == delegate_) socket_->setDelegate(nullptr);
    // Closes directly, without going through the queue as disconnect() does: a block holding a
    // weak reference would find this object gone and do nothing.
    socket_->disconnect();
}

// Both initialisers need this. A wrapper for an accepted socket does not install the delegate at
// first, but it still needs queue_ for its disconnect methods, and it needs the delegate if it is
// later used to connect.
void PAVOTCPSocket::makeDelegate() {
    queue_ = dispatch_queue_create("PAVOTCPSocket", DISPATCH_QUEUE_SERIAL);
    delegate_ = std::make_shared<AsyncTCPDelegate>();
    delegate_->queue = queue_;
    // The delegate holds the wrapper weakly: a freed wrapper hears nothing.
    Weak<PAVOTCPSocket> weak(this);
    // The locked reference keeps the wrapper alive until the handler returns, even if a hook drops
    // the last outside reference. The socket argument goes unused here and in didConnect, because
    // accepting and connecting concern the wrapper's own socket.
    delegate_->didAccept = [weak](const AsyncTCPSocketPtr &, const AsyncTCPSocketPtr &accepted) {
        if (Ref<PAVOTCPSocket> self = weak.lock()) self->onAccept(accepted);
    };
    delegate_->didConnect = [weak](const AsyncTCPSocketPtr &, const std::string &host, uint16_t port) {
        if (Ref<PAVOTCPSocket> self = weak.lock()) self->onConnect(host, port);
    };
    // From here on the socket is passed along, since this delegate also serves accepted
    // connections and the handler must find out which wrapper is meant.
    delegate_->didRead = [weak](const AsyncTCPSocketPtr &s, Ref<NSData> data, int64_t tag) {
        if (Ref<PAVOTCPSocket> self = weak.lock()) self->onRead(s, data, tag);
    };
    delegate_->didWrite = [weak](const AsyncTCPSocketPtr &s, int64_t tag) {
        if (Ref<PAVOTCPSocket> self = weak.lock()) self->onWrite(s, tag);
    };
    delegate_->didDisconnect = [weak](const AsyncTCPSocketPtr &s, Ref<NSError> error) {
        if (Ref<PAVOTCPSocket> self = weak.lock()) self->onDisconnect(s, error);
    };
    delegate_->didSecure = [weak](const AsyncTCPSocketPtr &s) {
        if (Ref<PAVOTCPSocket> self = weak.lock()) self->onSecure(s);
    };
    delegate_->didReceiveTrust = [weak](const AsyncTCPSocketPtr &s, const pavo::net::AsyncTLSTrust &trust,
                                        std::function<void(bool)> decide) {
        // decide gets an answer on both paths. With the wrapper gone the answer is a refusal, so
        // the connection is not left waiting for a decision that nobody will make.
        if (Ref<PAVOTCPSocket> self = weak.lock())
            self->onTrust(s, trust, std::move(decide));
        else
            decide(false);
    };
}

Ref<NSObject> PAVOTCPSocket::init() {
    if (!NSObject::init()) return nullptr;
    makeDelegate();
    // The delegate has to exist before this point, as it is handed to the new socket straight
    // away.
    socket_ = AsyncTCPSocket::make();
    socket_->setDelegate(delegate_);
    return Ref<NSObject>(this);
}

Ref<NSObject> PAVOTCPSocket::initWithAcceptedSocket(AsyncTCPSocketPtr socket) {
    if (!NSObject::init()) return nullptr;
    makeDelegate();
    // The socket keeps the delegate it came with, which is the listener's. Its reads, writes and
    // disconnect therefore arrive at the listener, which looks this wrapper up in its table.
    socket_ = std::move(socket);
    return Ref<NSObject>(this);
}

// Generates one setter for each hook. The lock is needed because a hook can be set on one thread
// while the socket's queue is reading the set.
#define PAVO_TCP_HOOK_SETTER(name, field, type)                                                              \
    void PAVOTCPSocket::name(type b) {                                                                       \
        std::lock_guard guard(lock_);                                                                        \
        hooks_.field = std::move(b);                                                                         \
    }
PAVO_TCP_HOOK_SETTER(setDidAcceptNewConnectionBlock, accept, AcceptBlock)
PAVO_TCP_HOOK_SETTER(setDidConnectToHostBlock, connect, ConnectBlock)
PAVO_TCP_HOOK_SETTER(setDidReadDataBlock, read, ReadBlock)
PAVO_TCP_HOOK_SETTER(setDidWriteDataBlock, write, WriteBlock)
PAVO_TCP_HOOK_SETTER(setDidDisconnectBlock, disconnect, DisconnectBlock)
PAVO_TCP_HOOK_SETTER(setDidSecureBlock, secure, SecureBlock)
PAVO_TCP_HOOK_SETTER(setDidReceiveTrustBlock, trust, TrustBlock)
#undef PAVO_TCP_HOOK_SETTER

PAVOTCPSocket::Hooks PAVOTCPSocket::hooks() const {
    // Returns a copy, so the caller runs a hook after lock_ has been let go. A hook may then call
    // setters or lastError, which take the same lock, and replacing a hook during its run does not
    // destroy the one running.
    std::lock_guard guard(lock_);
    return hooks_;
}

BOOL PAVOTCPSocket::remember(BOOL ok, const Ref<NSError> &error) {
    std::lock_guard guard(lock_);
    // Success clears the text of an earlier failure, so lastError describes the latest attempt. A
    // failure that brings no error object also leaves it null, so the returned BOOL is what
    // decides.
    lastError_ = ok || !error ? nullptr : error->localizedDescription();
    return ok;
}

BOOL PAVOTCPSocket::acceptOnPort_error(uint16_t port, Ref<NSError> *error) {
    return acceptOnInterface_port_error(nullptr, port, error);
}

BOOL PAVOTCPSocket::acceptOnInterface_port_error(NSString *interface, uint16_t port, Ref<NSError> *error) {
    Ref<NSError> e;
    BOOL ok = socket_->acceptOn(interface ? interface->utf8() : std::string(), port, &e);
    // Written on success too, as null, so an old error in the caller's variable does not outlive a
    // good call.
    if (error) *error = e;
    return remember(ok, e);
}

BOOL PAVOTCPSocket::connectToHost_onPort_error(NSString *host, uint16_t port, Ref<NSError> *error) {
    // The form without a timeout passes -1 for it and null for the interface; the connect forms
    // end up in this one shared method.
    return connectToHost_onPort_viaInterface_withTimeout_error(host, port, nullptr, -1, error);
}

BOOL PAVOTCPSocket::connectToHost_onPort_withTimeout_error(NSString *host, uint16_t port, double timeout,
                                                           Ref<NSError> *error) {
    return connectToHost_onPort_viaInterface_withTimeout_error(host, port, nullptr, timeout, error);
}

// Must not be called on queue_: dispatch_sync onto the serial queue that is already running the
// caller never returns. Null host and interface become empty strings, and the return value covers
// the start of the attempt, while the connection itself is announced through onConnect.
BOOL PAVOTCPSocket::connectToHost_onPort_viaInterface_withTimeout_error(NSString *host, uint16_t port,
                                                                        NSString *interface, double timeout,
                                                                        Ref<NSError> *error) {
    // A queued `disconnect` goes first; it cleared the delegate, and a new
    // connection reports again.
    dispatch_sync(queue_, [] {});
    // For a wrapper of an accepted socket the current delegate is the listener's, so connecting
    // with it moves the reports over to the wrapper itself.
    if (socket_->delegate() != delegate_) socket_->setDelegate(delegate_);
    Ref<NSError> e;
    BOOL ok = socket_->connectTo(host ? host->utf8() : std::string(), port,
                                 interface ? interface->utf8() : std::string(), timeout, &e);
    if (error) *error = e;
    return remember(ok, e);
}

BOOL PAVOTCPSocket::connectToAddress_error(NSData *address, Ref<NSError> *error) {
    return connectToAddress_viaInterface_withTimeout_error(address, nullptr, -1, error);
}

BOOL PAVOTCPSocket::connectToAddress_withTimeout_error(NSData *address, double timeout, Ref<NSError> *error) {
    return connectToAddress_viaInterface_withTimeout_error(address, nullptr, timeout, error);
}

BOOL PAVOTCPSocket::connectToAddress_viaInterface_withTimeout_error(NSData *address, NSString *interface,
                                                                    double timeout, Ref<NSError> *error) {
    Ref<NSString> host = hostFromAddress(address);
    if (!host) {
        Ref<NSError> e = NSError::make("PAVOAsyncSocketErrorDomain"_ns, 1,
                                       "A valid IPv4 or IPv6 socket address was not given.");
        if (error) *error = e;
        return remember(NO, e);
    }
    return connectToHost_onPort_viaInterface_withTimeout_error(host.get(), portFromAddress(address),
                                                               interface, timeout, error);
}

BOOL PAVOTCPSocket::connectToHost_onPort_viaInterface_withTimeout(NSString *host, uint16_t port,
                                                                  NSString *interface, double timeout) {
    // Dropping the error object here loses no text, since the shared method still stores the
    // description for lastError. The other plain forms work the same way.
    return connectToHost_onPort_viaInterface_withTimeout_error(host, port, interface, timeout, nullptr);
}
BOOL PAVOTCPSocket::connectToAddress(NSData *address) {
    return connectToAddress_error(address, nullptr);
}
BOOL PAVOTCPSocket::connectToAddress_withTimeout(NSData *address, double timeout) {
    return connectToAddress_withTimeout_error(address, timeout, nullptr);
}
BOOL PAVOTCPSocket::connectToAddress_viaInterface_withTimeout(NSData *address, NSString *interface,
                                                              double timeout) {
    return connectToAddress_viaInterface_withTimeout_error(address, interface, timeout, nullptr);
}

Ref<NSString> PAVOTCPSocket::hostFromAddress(NSData *address) {
    return address ? pavo::kit::host(address) : nullptr;
}

uint16_t PAVOTCPSocket::portFromAddress(NSData *address) {
    // Null gives 0, which cannot be told from an address whose port is 0; ask
    // getHost_port_fromAddress when the difference matters.
    return address ? pavo::kit::port(address) : 0;
}

BOOL PAVOTCPSocket::getHost_port_fromAddress(Ref<NSString> *host, uint16_t *port, NSData *address) {
    Ref<NSString> h = hostFromAddress(address);
    // On failure neither output is written. On success either pointer may be null if the caller
    // does not want that part.
    if (!h) return NO;
    if (host) *host = h;
    if (port) *port = portFromAddress(address);
    return YES;
}

BOOL PAVOTCPSocket::acceptOnPort(uint16_t port) {
    return acceptOnPort_error(port, nullptr);
}
BOOL PAVOTCPSocket::acceptOnInterface_port(NSString *interface, uint16_t port) {
    return acceptOnInterface_port_error(interface, port, nullptr);
}
BOOL PAVOTCPSocket::connectToHost_onPort(NSString *host, uint16_t port) {
    return connectToHost_onPort_error(host, port, nullptr);
}
BOOL PAVOTCPSocket::connectToHost_onPort_withTimeout(NSString *host, uint16_t port, double timeout) {
    return connectToHost_onPort_withTimeout_error(host, port, timeout, nullptr);
}

void PAVOTCPSocket::disconnect() {
    Weak<PAVOTCPSocket> weak(this);
    // Runs after the work already waiting on queue_, and returns to the caller before the socket
    // has closed. If the wrapper is freed in the meantime, its destructor has already done the
    // closing.
    dispatch_async(queue_, [weak] {
        Ref<PAVOTCPSocket> self = weak.lock();
        if (!self) return;
        // The delegate is cleared before the close, so a disconnect asked for here is not reported
        // back through onDisconnect. connectToHost puts the delegate back for the next connection.
        self->socket_->setDelegate(nullptr);
        self->socket_->disconnect(true);
    });
}

void PAVOTCPSocket::disconnectAfterReading() {
    Weak<PAVOTCPSocket> weak(this);
    dispatch_async(queue_, [weak] {
        // The two flags stand for reading and writing, in that order. Unlike disconnect(), this
        // leaves the delegate in place, so the close that follows can still be reported.
        if (Ref<PAVOTCPSocket> self = weak.lock()) self->socket_->disconnectAfter(true, false);
    });
}

void PAVOTCPSocket::disconnectAfterWriting() {
    Weak<PAVOTCPSocket> weak(this);
    dispatch_async(queue_, [weak] {
        if (Ref<PAVOTCPSocket> self = weak.lock()) self->socket_->disconnectAfter(false, true);
    });
}

void PAVOTCPSocket::disconnectAfterReadingAndWriting() {
    Weak<PAVOTCPSocket> weak(this);
    dispatch_async(queue_, [weak] {
        if (Ref<PAVOTCPSocket> self = weak.lock()) self->socket_->disconnectAfter(true, true);
    });
}

Ref<NSString> PAVOTCPSocket::connectedHost() const {
    // An empty host is returned as null, so a caller can test for an address without comparing
    // strings.
    std::string h = socket_ ? socket_->connectedHost() : std::string();
    return h.empty() ? nullptr : NSString::fromUTF8(h);
}

Ref<NSString> PAVOTCPSocket::localHost() const {
    std::string h = socket_ ? socket_->localHost() : std::string();
    return h.empty() ? nullptr : NSString::fromUTF8(h);
}

void PAVOTCPSocket::readDataWithTimeout_tag(double timeout, int64_t tag) {
    // Reads return nothing here; the bytes arrive later in onRead with the same tag, which is how
    // a caller matches a result to its request. The 0 takes the place of maxLength for the forms
    // that have none.
    socket_->readAny(timeout, 0, tag);
}
void PAVOTCPSocket::readDataWithTimeout_maxLength_tag(double timeout, uint64_t maxLength, int64_t tag) {
    socket_->readAny(timeout, maxLength, tag);
}
void PAVOTCPSocket::readDataToLength_withTimeout_tag(uint64_t length, double timeout, int64_t tag) {
    socket_->readToLength(length, timeout, tag);
}
void PAVOTCPSocket::readDataToData_withTimeout_tag(NSObject *data, double timeout, int64_t tag) {
    socket_->readToData(pavo::net::bytesOf(data), timeout, 0, tag);
}
void PAVOTCPSocket::readDataToData_withTimeout_maxLength_tag(NSObject *data, double timeout,
                                                             uint64_t maxLength, int64_t tag) {
    socket_->readToData(pavo::net::bytesOf(data), timeout, maxLength, tag);
}
// An offset equal to the length is allowed and puts the new bytes at the end: for a 10-byte
// buffer, 10 passes and 11 is refused. The outcome goes to lastError, with success clearing it.
// The buffer reads return void and a refused one is not queued, so lastError is the caller's one
// sign that no data will come.
bool PAVOTCPSocket::bufferFits(NSMutableData *buffer, uint64_t offset) {
    std::string why = !buffer ? "No buffer given to read into."
                      : offset > buffer->length()
                          ? "The buffer offset " + std::to_string(offset) + " is past the buffer's end (" +
                                std::to_string(buffer->length()) + " bytes)."
                          : std::string();
    std::lock_guard guard(lock_);
    lastError_ = why.empty() ? nullptr : NSString::fromUTF8(why);
    return why.empty();
}

void PAVOTCPSocket::readDataWithTimeout_buffer_bufferOffset_tag(double timeout, NSMutableData *buffer,
                                                                uint64_t offset, int64_t tag) {
    readDataWithTimeout_buffer_bufferOffset_maxLength_tag(timeout, buffer, offset, 0, tag);
}
void PAVOTCPSocket::readDataWithTimeout_buffer_bufferOffset_maxLength_tag(double timeout,
                                                                          NSMutableData *buffer,
                                                                          uint64_t offset, uint64_t maxLength,
                                                                          int64_t tag) {
    // The buffer travels on as a counted reference, not a raw pointer, because the read finishes
    // after this call has returned and the caller may have let go by then.
    if (bufferFits(buffer, offset))
        socket_->readAny(timeout, maxLength, tag, Ref<NSMutableData>(buffer), offset);
}
void PAVOTCPSocket::readDataToLength_withTimeout_buffer_bufferOffset_tag(uint64_t length, double timeout,
                                                                         NSMutableData *buffer,
                                                                         uint64_t offset, int64_t tag) {
    if (bufferFits(buffer, offset))
        socket_->readToLength(length, timeout, tag, Ref<NSMutableData>(buffer), offset);
}
void PAVOTCPSocket::readDataToData_withTimeout_buffer_bufferOffset_tag(NSObject *data, double timeout,
                                                                       NSMutableData *buffer, uint64_t offset,
                                                                       int64_t tag) {
    readDataToData_withTimeout_buffer_bufferOffset_maxLength_tag(data, timeout, buffer, offset, 0, tag);
}
void PAVOTCPSocket::readDataToData_withTimeout_buffer_bufferOffset_maxLength_tag(
    NSObject *data, double timeout, NSMutableData *buffer, uint64_t offset, uint64_t maxLength, int64_t tag) {
    if (bufferFits(buffer, offset))
        socket_->readToData(pavo::net::bytesOf(data), timeout, maxLength, tag, Ref<NSMutableData>(buffer),
                            offset);
}

namespace {

float tcpProgressParts(const AsyncTCPSocket::Progress &p, int64_t *tag, uint64_t *done, uint64_t *total) {
    // Any output may be null, so a caller can ask for the fraction alone.
    if (tag) *tag = p.tag;
    if (done) *done = p.done;
    if (total) *total = p.total;
    return p.fraction;
}

} // namespace

float PAVOTCPSocket::progressOfReadReturningTag_bytesDone_total(int64_t *tag, uint64_t *done,
                                                                uint64_t *total) const {
    // Without a socket the fraction is NAN rather than 0, which would look like a read that has
    // just begun. Test it with isnan, since NAN does not compare equal even to itself.
    return socket_ ? tcpProgressParts(socket_->readProgress(), tag, done, total)
                   : tcpProgressParts({NAN, 0, 0, 0}, tag, done, total);
}

float PAVOTCPSocket::progressOfWriteReturningTag_bytesDone_total(int64_t *tag, uint64_t *done,
                                                                 uint64_t *total) const {
    return socket_ ? tcpProgressParts(socket_->writeProgress(), tag, done, total)
                   : tcpProgressParts({NAN, 0, 0, 0}, tag, done, total);
}

void PAVOTCPSocket::enableBackgroundingOnSocket() {
    // There is no return value, so the log line is the only place where the outcome can be seen.
    pavo::project::systemLog(socket_ && socket_->enableBackgrounding() ? "Enabled backgrounding on socket"
                                                                       : "Enabling backgrounding failed!");
}

void PAVOTCPSocket::writeData_withTimeout_tag(NSObject *data, double timeout, int64_t tag) {
    socket_->write(pavo::net::bytesOf(data), timeout, tag);
}

// Translates the settings dictionary into the socket's own structure. Null settings leave that
// structure at its defaults, and entries of an unexpected type are treated as if they were absent.
void PAVOTCPSocket::startTLS(NSDictionary *settings) {
    pavo::net::AsyncTLSSettings st;
    if (settings) {
        // A missing key and a value that is not a number both read as false, so a flag has to be
        // set explicitly.
        auto flag = [&](const char *key) {
            auto *n = dynamic_cast<NSNumber *>(settings->objectForKey(NSString::fromUTF8(key).get()));
            return n && n->boolValue();
        };
        st.isServer = flag(kPAVOTLSIsServerKey);
        st.manuallyEvaluateTrust = flag(kPAVOTLSManuallyEvaluateTrustKey);
        if (auto *name = dynamic_cast<NSString *>(
                settings->objectForKey(NSString::fromUTF8(kPAVOTLSPeerNameKey).get())))
            st.peerName = name->utf8();
        auto *items = dynamic_cast<NSArray *>(
            settings->objectForKey(NSString::fromUTF8(kPAVOTLSCertificatesKey).get()));
        // Looks at the first item alone, which is where tlsSettings_setCertificatePath_keyPassword
        // puts the identity; the certificate data it stores second is not read here. A missing or
        // empty array leaves the key and chain unset.
        if (auto *identity = items && items->count()
                                 ? dynamic_cast<PAVOTLSIdentity *>(items->objectAtIndex(0))
                                 : nullptr) {
            st.privateKeyPEM = identity->privateKeyPEM();
            st.certificateChainPEM = identity->certificateChainPEM();
        }
    }
    socket_->startTLS(std::move(st));
}

namespace {

// Working on a copy keeps the caller's dictionary unchanged, and a null start gives a new empty
// one. The helpers can thus be chained, each taking the result of the one before.
Ref<NSMutableDictionary> settingsCopy(NSDictionary *settings) {
    return settings ? NSMutableDictionary::dictionaryWithDictionary(settings)
                    : NSMutableDictionary::dictionary();
}

} // namespace

Ref<NSMutableDictionary> PAVOTCPSocket::tlsSettings_setCertificatePath_keyPassword(NSDictionary *settings,
                                                                                   NSString *path,
                                                                                   NSString *password) {
    Ref<NSData> file = path ? NSData::dataWithContentsOfFile(path) : nullptr;
    std::string why;
    Ref<PAVOTLSIdentity> identity = PAVOTLSIdentity::identityFromPKCS12(file.get(), password, &why);
    // Failure returns null, not the settings that came in. Check for it before chaining: the next
    // helper would take null as a fresh start and drop what was set earlier.
    if (!identity) {
        pavo::project::systemLog("TLS identity not imported: " + why);
        return nullptr;
    }
    pavo::project::systemLog("SecIdentityCopyCertificate succeded.\n");
    Ref<NSMutableDictionary> out = settingsCopy(settings);
    out->setObject_forKey(
        NSArray::arrayWithObjects({identity.get(), identity->certificateData().get()}).get(),
        NSString::fromUTF8(kPAVOTLSCertificatesKey).get());
    // Loading a certificate also marks the settings as a server's. A client that presents a
    // certificate has to change this entry afterwards, as startTLS reads it to choose the side.
    out->setObject_forKey(NSNumber::numberWithBool(YES).get(), NSString::fromUTF8(kPAVOTLSIsServerKey).get());
    return out;
}

Ref<NSMutableDictionary> PAVOTCPSocket::tlsSettings_setManuallyEvaluateTrust(NSDictionary *settings,
                                                                             BOOL manual) {
    Ref<NSMutableDictionary> out = settingsCopy(settings);
    out->setObject_forKey(NSNumber::numberWithBool(manual).get(),
                          NSString::fromUTF8(kPAVOTLSManuallyEvaluateTrustKey).get());
    return out;
}

Ref<NSMutableDictionary> PAVOTCPSocket::tlsSettings_setPeerName(NSDictionary *settings, NSString *name) {
    Ref<NSMutableDictionary> out = settingsCopy(settings);
    // A null name leaves the copy as it was, so a name set earlier stays in force rather than
    // being removed.
    if (name) out->setObject_forKey(name, NSString::fromUTF8(kPAVOTLSPeerNameKey).get());
    return out;
}

Ref<NSData> PAVOTCPSocket::CRLFData() {
    return NSData::fromBytes("\r\n");
}
Ref<NSData> PAVOTCPSocket::CRData() {
    return NSData::fromBytes("\r");
}
Ref<NSData> PAVOTCPSocket::LFData() {
    return NSData::fromBytes("\n");
}
Ref<NSData> PAVOTCPSocket::ZeroData() {
    // The length is given explicitly because a bare literal would be measured up to its first zero
    // byte and come out empty.
    return NSData::fromBytes(std::string_view("\0", 1));
}

Ref<NSObject> PAVOTCPSocket::userData() const {
    std::lock_guard guard(lock_);
    return userData_;
}

void PAVOTCPSocket::setUserData(NSObject *data) {
    std::lock_guard guard(lock_);
    userData_ = data;
}

Ref<NSString> PAVOTCPSocket::info() const {
    // Builds the label used in the log: user data "chat" and number 3 give "chat_3", and with
    // neither user data nor a socket it is "_0".
    uint64_t n = socket_ ? socket_->userNumber() : 0;
    return NSString::fromUTF8(text(userData().get()) + "_" + std::to_string(n));
}

uint64_t PAVOTCPSocket::socketCounter() const {
    std::lock_guard guard(tableLock_);
    // Counts connections accepted so far, not those still open: onAccept raises it, and
    // onDisconnect removes the table entry without lowering it.
    return socketCounter_;
}

std::vector<uint64_t> PAVOTCPSocket::connectedSocketNumbers() const {
    std::lock_guard guard(tableLock_);
    // The numbers are a snapshot. A connection can leave the table as soon as the lock is
    // released, so a number may no longer have a wrapper when it is used.
    std::vector<uint64_t> out;
    for (const auto &entry : connectedSockets_)
        out.push_back(entry.first);
    return out;
}

Ref<NSString> PAVOTCPSocket::lastError() const {
    std::lock_guard guard(lock_);
    return lastError_;
}

Ref<PAVORuntimeInstance> PAVOTCPSocket::runtimeInstance() const {
    std::lock_guard guard(lock_);
    return runtimeInstance_;
}

void PAVOTCPSocket::setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) {
    std::lock_guard guard(lock_);
    // Events look the instance up when they are delivered, so replacing it also affects events
    // that are already queued.
    runtimeInstance_ = runtimeInstance;
}

// The empty body makes setting an unknown key do nothing, where Foundation's default is to raise
// an exception.
void PAVOTCPSocket::setValue_forUndefinedKey(NSObject *, NSString *) {}

std::string PAVOTCPSocket::endpoints(const char *arrow) const {
    return hostPort(text(localHost().get()), localPort()) + " " + arrow + " " +
           hostPort(text(connectedHost().get()), connectedPort());
}

// The wrapper of `socket`: this one for its own socket, else the accepted
// connection's from the table (none when it has left it).
Ref<PAVOTCPSocket> PAVOTCPSocket::wrapperFor(const AsyncTCPSocketPtr &socket) {
    // The wrapper's own socket is not in its table, so it is recognised by pointer and needs no
    // lock. Other sockets are found by the number onAccept gave them, and the returned reference
    // keeps the wrapper alive even if its entry is erased right after.
    if (socket == socket_) return Ref<PAVOTCPSocket>(this);
    std::lock_guard guard(tableLock_);
    auto it = connectedSockets_.find(socket->userNumber());
    return it == connectedSockets_.end() ? nullptr : it->second;
}

void PAVOTCPSocket::onAccept(const AsyncTCPSocketPtr &accepted) {
    Ref<PAVOTCPSocket> wrapper = PAVOTCPSocket::alloc();
    wrapper->initWithAcceptedSocket(accepted);
    // The new connection takes over the listener's user data, so their log labels share a prefix:
    // a listener with "srv" gets "srv_1" for its first connection if the count starts from 0.
    wrapper->setUserData(userData().get());
    {
        // Number and table entry are set together, before the hook and the event, so code that
        // hears of the connection can already find it. The counter is raised before use, and
        // onDisconnect treats 0 as a socket that was given no number.
        std::lock_guard guard(tableLock_);
        uint64_t n = ++socketCounter_;
        accepted->setUserNumber(n);
        connectedSockets_[n] = wrapper;
    }
    std::string peer = hostPort(text(wrapper->connectedHost().get()), wrapper->connectedPort());
    pavo::project::systemLog("<" + info()->utf8() + "> " + hostPort(text(localHost().get()), localPort()) +
                             " <- " + peer + " | Did Accept New Socket <" + wrapper->info()->utf8() + ">");
    // The native hook runs right here and finishes before the script event is even queued, so
    // native code sees the connection first. The other handlers keep the same order.
    if (auto hook = hooks().accept) hook(wrapper.get());
    pavo::project::systemLog("<" + wrapper->info()->utf8() + "> " + wrapper->endpoints("<-") +
                             " | Event Accepted Client");
    fireLater("DidAcceptNewSocket", Ref<PAVOTCPSocket>(this), {{wrapper, 0}});
}

void PAVOTCPSocket::onConnect(const std::string &host, uint16_t port) {
    // The line is put together before the hook runs, so both log entries show the same addresses
    // even if the hook closes the socket.
    std::string line = "<" + info()->utf8() + "> " + hostPort(text(localHost().get()), localPort()) + " -> " +
                       hostPort(host, port);
    pavo::project::systemLog(line + " | Did Connect To");
    if (auto hook = hooks().connect) hook(this, NSString::fromUTF8(host).get(), port);
    pavo::project::systemLog(line + " | Event Connected To");
    // An argument is a pair of object and number, and a null object means the number is meant: the
    // host goes as an object and the port as an integer.
    fireLater("DidConnectToHost", Ref<PAVOTCPSocket>(this), {{NSString::fromUTF8(host), 0}, {nullptr, port}});
}

void PAVOTCPSocket::onRead(const AsyncTCPSocketPtr &socket, Ref<NSData> data, int64_t tag) {
    // The wrapper is null when the connection has already left the table. The native hook is still
    // called then and must accept a null socket, while the script event is skipped because it has
    // no socket to name.
    Ref<PAVOTCPSocket> w = wrapperFor(socket);
    std::string head = w ? "<" + w->info()->utf8() + "> " + w->endpoints("<-") : std::string("<(null)>");
    std::string shown = dataText(data.get());
    pavo::project::systemLog(head + " | Did Read Data '" + shown + "'");
    if (auto hook = hooks().read) hook(w.get(), data.get(), tag);
    pavo::project::systemLog(head + " | Event Read Data: '" + shown + "' withTag " + std::to_string(tag));
    if (w) fireLater("DidReadData", w, {{data, 0}, {nullptr, tag}});
}

void PAVOTCPSocket::onWrite(const AsyncTCPSocketPtr &socket, int64_t tag) {
    Ref<PAVOTCPSocket> w = wrapperFor(socket);
    std::string head = w ? "<" + w->info()->utf8() + "> " + w->endpoints("->") : std::string("<(null)>");
    pavo::project::systemLog(head + " | Did Write Data With Tag " + std::to_string(tag));
    if (auto hook = hooks().write) hook(w.get(), tag);
    pavo::project::systemLog(head + " | Event Write Data withTag " + std::to_string(tag));
    if (w) fireLater("DidWriteData", w, {{nullptr, tag}});
}

// The hook runs while the connection is still in the table, and the script event is queued after
// it has been removed. An orderly close without an error sends NSNull to the script, because a
// null object would be read as the number 0 by fireLater.
void PAVOTCPSocket::onDisconnect(const AsyncTCPSocketPtr &socket, Ref<NSError> error) {
    Ref<PAVOTCPSocket> w = wrapperFor(socket);
    std::string name = w ? w->info()->utf8() : std::string("(null)");
    pavo::project::systemLog("<" + name + "> | Disconnected");
    if (auto hook = hooks().disconnect) hook(w.get(), error.get());
    pavo::project::systemLog("<" + name + "> | Event Disconnected with Error " +
                             (error ? error->description()->utf8() : std::string("(null)")));
    // The wrapper's own socket has no entry to remove, and neither has one without a number.
    // Erasing drops the table's reference, while w keeps the wrapper alive for the event below.
    if (uint64_t n = socket->userNumber(); n && socket != socket_) {
        std::lock_guard guard(tableLock_);
        connectedSockets_.erase(n);
    }
    // After the removal, so a script that hears it finds the table without it.
    if (w)
        fireLater(
            "DidDisconnect", w,
            {{error ? Ref<NSObject>(error->localizedDescription()) : Ref<NSObject>(NSNull::null()), 0}});
}

// Script events reach the main queue; the listener's script hears its
// accepted connections, each event naming the socket it is about first.
void PAVOTCPSocket::fireLater(const char *name, Ref<PAVOTCPSocket> about,
                              std::vector<std::pair<Ref<NSObject>, int64_t>> args) {
    // The receiver is held weakly, so a queued event does not prolong its life, but the socket the
    // event is about is held strongly: after a disconnect this may be its last reference. The name
    // is captured as a bare pointer, so it must be a string that outlives the block, such as a
    // literal.
    Weak<PAVOTCPSocket> weak(this);
    dispatch_async(dispatch_get_main_queue(), [weak, name, about, args = std::move(args)] {
        Ref<PAVOTCPSocket> self = weak.lock();
        if (!self) return;
        Ref<PAVORuntimeInstance> ri = self->runtimeInstance();
        // Without a running script, or a handler for this event in it, nothing is converted. These
        // returns come before collection is turned off, so none of them leaves it off.
        if (!ri || !ri->instance() || !ri->vm() || !runtime_lookup_event(ri->instance(), name)) return;
        brindle_vm *vm = ri->vm();
        // The values sit in a C++ vector that the collector does not know of, so collection stays
        // off until the event has been fired with them.
        brindle_gc_setenabled(vm, false);
        std::vector<brindle_value_t> values{bridge_objc2brindle_gcsafe(vm, about, 17)};
        // The rest follow the socket in the order given: DidReadData reaches the script as socket,
        // data, tag, and DidConnectToHost as socket, host, port.
        for (const auto &[object, number] : args)
            values.push_back(object ? bridge_objc2brindle_gcsafe(vm, object, 17)
                                    : brindle_value_from_int(number));
        runtime_fire_event(ri, self, name, values.data(), uint16_t(values.size()));
        brindle_gc_setenabled(vm, true);
    });
}

void PAVOTCPSocket::onSecure(const AsyncTCPSocketPtr &socket) {
    Ref<PAVOTCPSocket> w = wrapperFor(socket);
    std::string head = w ? "<" + w->info()->utf8() + "> " + w->endpoints("==") : std::string("<(null)>");
    pavo::project::systemLog(head + " | Did Secure");
    if (auto hook = hooks().secure) hook(w.get());
    pavo::project::systemLog(head + " | Event Did Secure");
    if (w) fireLater("DidSecure", w, {});
}

// Without a hook the socket's queue decides: only a chain that verified,
// name included, goes on.
void PAVOTCPSocket::onTrust(const AsyncTCPSocketPtr &socket, const pavo::net::AsyncTLSTrust &trust,
                            std::function<void(bool)> decide) {
    Ref<PAVOTCPSocket> w = wrapperFor(socket);
    // A verifyResult of 0 gives 4, which the default below accepts; any other value gives 5, which
    // it refuses.
    uint32_t result = trust.verifyResult == 0 ? 4 /* unspecified */ : 5 /* recoverable failure */;
    int32_t status = 0; // the evaluation itself always runs
    Ref<NSDictionary> details = NSDictionary::dictionaryWithPairs(
        {{"peerName"_ns, NSString::fromUTF8(trust.peerName).get()},
         {"subject"_ns, NSString::fromUTF8(trust.subject).get()},
         {"verifyResult"_ns, NSNumber::numberWithLong(trust.verifyResult).get()},
         {"verifyError"_ns, NSString::fromUTF8(trust.verifyText).get()},
         {"TrustResultValue"_ns, NSNumber::numberWithUnsignedInt(result).get()}});
    pavo::project::systemLog("<" + (w ? w->info()->utf8() : std::string("(null)")) + "> " +
                             hostPort(text(w ? w->localHost().get() : nullptr), w ? w->localPort() : 0) +
                             " | Did Receive Trust <" + details->description()->utf8() + ">");
    auto hook = hooks().trust;
    // If the connection is no longer in the table, the listener stands in for it, so the hook
    // still gets a socket and the decision is still made.
    Weak<PAVOTCPSocket> weak(w ? w.get() : this);
    // Queued rather than run in place, with the details and hook captured now, so a hook replaced
    // in the meantime does not affect this decision.
    dispatch_async(queue_, [weak, hook, details, result, status, decide] {
        Ref<PAVOTCPSocket> self = weak.lock();
        if (!self) return decide(false);
        // With a hook set, its answer is final, even where the chain failed to verify. The hook
        // may keep the callback and answer later, but it has to call it, as nothing here answers
        // in its place.
        if (hook)
            hook(self.get(), details.get(), status, result, [decide](BOOL ok) { decide(ok); });
        else
            decide(status == 0 && (result == 1 || result == 4));
    });
}
