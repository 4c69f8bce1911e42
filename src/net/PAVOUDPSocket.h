// The UDP socket scripts create by class. It wraps one AsyncUDPSocket whose
// callbacks arrive on a serial queue of the wrapper's own; each writes a log
// line, calls its native hook when one is set, and hands a script event to
// the main queue ("DidConnectToAddress", "DidNotConnect", "DidSendData",
// "DidNotSendData", "DidReceiveData", "DidClose", each with the socket first),
// so the socket's queue never runs script code.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "net/AsyncUDPSocket.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSString.h"

#include <functional>
#include <mutex>

// Gives scripts and native code one object over socket_. Settings, address queries, pausing and
// closing forward to it inline without a null test, so it has to be set before any of them is
// called. Host and port getters fetch a raw address and pass it to the static address parsers.
// Calls that can fail have a form with an error out-parameter, and several also have a shorter
// script-facing form that leaves it out. Sends return nothing; their outcome arrives later through
// the hooks and events.
class PAVOUDPSocket : public NSObject, public PAVORuntimeInstanceProtocol {
    PAVO_OBJC_CLASS(PAVOUDPSocket, NSObject)
  public:
    PAVOUDPSocket();
    ~PAVOUDPSocket() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVOUDPSocket> &b);

    Ref<NSObject> init() override;

    using ConnectBlock = std::function<void(NSData *address)>;
    using ErrorBlock = std::function<void(NSError *error)>;
    using SendBlock = std::function<void(int64_t tag)>;
    using NotSendBlock = std::function<void(int64_t tag, NSError *error)>;
    using ReceiveBlock = std::function<void(NSData *data, NSData *address, NSObject *context)>;
    // Object parameters of the hooks are plain pointers, not Refs, so a hook that wants to keep an
    // object after it returns has to take a Ref of its own.
    void setDidConnectToAddressBlock(ConnectBlock b);
    void setDidNotConnectWithErrorBlock(ErrorBlock b);
    void setDidSendDataBlock(SendBlock b);
    void setDidNotSendDataBlock(NotSendBlock b);
    void setDidReceiveDataBlock(ReceiveBlock b);
    void setDidCloseBlock(ErrorBlock b);

    BOOL isIPv4Enabled() const { return socket_->isIPv4Enabled(); }
    void setIPv4Enabled(BOOL on) { socket_->setIPv4Enabled(on); }
    BOOL isIPv6Enabled() const { return socket_->isIPv6Enabled(); }
    void setIPv6Enabled(BOOL on) { socket_->setIPv6Enabled(on); }
    // The preference is one number in the socket: 4, 6, or 0 for neither. At most one of these
    // three tests can hold, and each setter below replaces the previous choice.
    BOOL isIPv4Preferred() const { return socket_->preferredFamily() == 4; }
    BOOL isIPv6Preferred() const { return socket_->preferredFamily() == 6; }
    BOOL isIPVersionNeutral() const { return socket_->preferredFamily() == 0; }
    void setPreferIPv4() { socket_->setPreferredFamily(4); }
    void setPreferIPv6() { socket_->setPreferredFamily(6); }
    void setIPVersionNeutral() { socket_->setPreferredFamily(0); }
    uint16_t maxReceiveIPv4BufferSize() const { return socket_->maxReceiveIPv4BufferSize(); }
    // The IPv4 size is 16 bits wide, so 65535 is the largest value; a wider integer passed here is
    // reduced modulo 65536, and 70000 would arrive as 4464. The IPv6 size has 32 bits.
    void setMaxReceiveIPv4BufferSize(uint16_t n) { socket_->setMaxReceiveIPv4BufferSize(n); }
    uint32_t maxReceiveIPv6BufferSize() const { return socket_->maxReceiveIPv6BufferSize(); }
    void setMaxReceiveIPv6BufferSize(uint32_t n) { socket_->setMaxReceiveIPv6BufferSize(n); }

    // Handing out a Ref keeps the object alive for the caller even if setUserData replaces it
    // right afterwards.
    Ref<NSObject> userData() const;
    void setUserData(NSObject *data);
    Ref<NSString> info() const;
    // The text of the last failure a script-facing call met (none after a success).
    Ref<NSString> lastError() const;

    // The argument picks the address family as in setPreferredFamily: 0 names none, while 4 and 6
    // below ask for that family.
    Ref<NSData> localAddress() const { return socket_->localAddress(0); }
    // The Ref from localAddress() is a temporary that lives until the end of the full expression,
    // so the raw pointer stays valid during the call. Nothing is tested for null on the way, which
    // leaves a missing address to hostFromAddress.
    Ref<NSString> localHost() const { return hostOf(localAddress().get()); }
    uint16_t localPort() const { return portOf(localAddress().get()); }
    Ref<NSData> localAddress_IPv4() const { return socket_->localAddress(4); }
    Ref<NSString> localHost_IPv4() const { return hostOf(localAddress_IPv4().get()); }
    uint16_t localPort_IPv4() const { return portOf(localAddress_IPv4().get()); }
    Ref<NSData> localAddress_IPv6() const { return socket_->localAddress(6); }
    Ref<NSString> localHost_IPv6() const { return hostOf(localAddress_IPv6().get()); }
    uint16_t localPort_IPv6() const { return portOf(localAddress_IPv6().get()); }
    Ref<NSData> connectedAddress() const { return socket_->connectedAddress(); }
    Ref<NSString> connectedHost() const { return hostOf(connectedAddress().get()); }
    // Host and port each fetch the address anew, so two calls can straddle a change of the socket.
    // For a pair that belongs together, fetch connectedAddress() once and give it to
    // getHost_port_fromAddress.
    uint16_t connectedPort() const { return portOf(connectedAddress().get()); }
    BOOL isConnected() const { return socket_->isConnected(); }
    BOOL isClosed() const { return socket_->isClosed(); }
    BOOL isIPv4() const;
    BOOL isIPv6() const;

    BOOL bindToPort_error(uint16_t port, Ref<NSError> *error);
    BOOL bindToPort_interface_error(uint16_t port, NSString *interface, Ref<NSError> *error);
    // Binding or connecting to a raw address, and the multicast calls without an interface, exist
    // only with the error parameter; they have no script-facing twin below.
    BOOL bindToAddress_error(NSData *address, Ref<NSError> *error);
    BOOL connectToHost_onPort_error(NSString *host, uint16_t port, Ref<NSError> *error);
    BOOL connectToAddress_error(NSData *address, Ref<NSError> *error);
    BOOL joinMulticastGroup_error(NSString *group, Ref<NSError> *error);
    BOOL joinMulticastGroup_onInterface_error(NSString *group, NSString *interface, Ref<NSError> *error);
    BOOL leaveMulticastGroup_error(NSString *group, Ref<NSError> *error);
    BOOL leaveMulticastGroup_onInterface_error(NSString *group, NSString *interface, Ref<NSError> *error);
    BOOL enableBroadcast_error(BOOL on, Ref<NSError> *error);
    BOOL receiveOnce_error(Ref<NSError> *error);
    BOOL beginReceiving_error(Ref<NSError> *error);
    // The script-facing forms: the outcome is the answer, the failure's text lastError.
    BOOL bindToPort(uint16_t port);
    BOOL bindToPort_interface(uint16_t port, NSString *interface);
    BOOL connectToHost_onPort(NSString *host, uint16_t port);
    BOOL joinMulticastGroup_onInterface(NSString *group, NSString *interface);
    BOOL leaveMulticastGroup_onInterface(NSString *group, NSString *interface);
    BOOL enableBroadcast(BOOL on);
    BOOL receiveOnce();
    BOOL beginReceiving();
    void pauseReceiving() { socket_->pauseReceiving(); }

    // Data, or text sent as UTF-8 (what scripts have).
    void sendData_withTag(NSObject *data, int64_t tag);
    // The tag is the caller's own number. The send hooks take a tag of the same type, which is how
    // an outcome is matched to its send when several are pending.
    void sendData_withTimeout_tag(NSObject *data, double timeout, int64_t tag);
    void sendData_toHost_port_withTimeout_tag(NSObject *data, NSString *host, uint16_t port, double timeout,
                                              int64_t tag);
    void sendData_toAddress_withTimeout_tag(NSObject *data, NSData *address, double timeout, int64_t tag);

    void setSendFilter_withQueue(pavo::net::UDPSendFilter filter, dispatch_queue_t queue);
    // Without a filter nothing changes: the previous send filter stays.
    void setSendFilter_withQueue_isAsynchronous(pavo::net::UDPSendFilter filter, dispatch_queue_t queue,
                                                BOOL async);
    void setReceiveFilter_withQueue(pavo::net::UDPReceiveFilter filter, dispatch_queue_t queue);
    // Without a filter the receive filter is removed.
    void setReceiveFilter_withQueue_isAsynchronous(pavo::net::UDPReceiveFilter filter, dispatch_queue_t queue,
                                                   BOOL async);

    void close() { socket_->close(); }
    void closeAfterSending() { socket_->closeAfterSending(); }

    static Ref<NSString> hostFromAddress(NSData *address);
    static uint16_t portFromAddress(NSData *address);
    static int32_t familyFromAddress(NSData *address);
    static BOOL isIPv4Address(NSData *address);
    static BOOL isIPv6Address(NSData *address);
    static BOOL getHost_port_fromAddress(Ref<NSString> *host, uint16_t *port, NSData *address);
    static BOOL getHost_port_family_fromAddress(Ref<NSString> *host, uint16_t *port, int32_t *family,
                                                NSData *address);

    // The native hooks run on this serial queue, so a dispatch_sync to it from inside a hook would
    // wait for itself forever.
    dispatch_queue_t myDispatchQueue() const { return queue_; }

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;
    void setValue_forUndefinedKey(NSObject *value, NSString *key) override;

  private:
    struct Hooks {
        ConnectBlock connect;
        ErrorBlock notConnect;
        SendBlock send;
        NotSendBlock notSend;
        ReceiveBlock receive;
        ErrorBlock close;
    };
    // Returns the whole set by value, so a callback can work on its copy without holding lock_
    // while a hook runs, and a hook replaced meanwhile does not vanish under the call.
    Hooks hooks() const;
    static Ref<NSString> hostOf(NSData *address) { return hostFromAddress(address); }
    static uint16_t portOf(NSData *address) { return portFromAddress(address); }
    std::string head() const;
    BOOL remember(BOOL ok, const Ref<NSError> &error);
    // Each argument pairs an object with a 64-bit number, which leaves room for tags beside
    // objects. The Refs own their objects, as the event runs later than the callback that made it.
    // The name is a bare pointer, so a string literal suits it.
    void fireLater(const char *name, std::vector<std::pair<Ref<NSObject>, int64_t>> args);

    dispatch_queue_t queue_;
    // Members are destroyed from the last to the first, so hooks_ and lock_ go before socket_, and
    // queue_ goes last. Callbacks that use them must therefore have ended before the destructor's
    // body returns.
    pavo::net::AsyncUDPSocketPtr socket_;
    // Mutable so that const members can lock it too.
    mutable std::mutex lock_;
    Hooks hooks_;
    Ref<NSObject> userData_;
    Ref<PAVORuntimeInstance> runtimeInstance_;
    Ref<NSString> lastError_;
};
