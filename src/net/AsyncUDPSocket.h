// The asynchronous UDP socket under PAVOUDPSocket: one Boost.Asio datagram
// socket on the shared I/O thread, which alone touches its state (public calls
// post to it; what they answer at once is checked on the caller's thread under
// a lock). Sends queue in order, each with a tag and an optional time-out on
// the process clock; receiving is once or continuous, and every datagram and
// send can pass a filter first on the filter's own queue. What happens is
// reported to the delegate on its queue.
#pragma once

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pavo::net {

class AsyncUDPSocket;
using AsyncUDPSocketPtr = std::shared_ptr<AsyncUDPSocket>;

struct AsyncUDPDelegate {
    dispatch_queue_t queue;
    std::function<void(Ref<NSData> address)> didConnect;
    std::function<void(Ref<NSError> error)> didNotConnect;
    std::function<void(int64_t tag)> didSend;
    std::function<void(int64_t tag, Ref<NSError> error)> didNotSend;
    std::function<void(Ref<NSData> data, Ref<NSData> address, Ref<NSObject> context)> didReceive;
    std::function<void(Ref<NSError> error)> didClose;
};

// A send filter answers whether the datagram goes; a receive filter whether it
// is delivered, and may set the context handed on with it.
using UDPSendFilter = std::function<bool(NSData *data, NSData *address, int64_t tag)>;
using UDPReceiveFilter = std::function<bool(NSData *data, NSData *address, Ref<NSObject> *context)>;

class AsyncUDPSocket : public std::enable_shared_from_this<AsyncUDPSocket> {
  public:
    static AsyncUDPSocketPtr make(std::shared_ptr<AsyncUDPDelegate> delegate);
    ~AsyncUDPSocket();

    void setIPv4Enabled(bool on);
    void setIPv6Enabled(bool on);
    bool isIPv4Enabled() const;
    bool isIPv6Enabled() const;
    // 4, 6 or 0 (neutral): the family a host name resolves to first.
    void setPreferredFamily(int family);
    int preferredFamily() const;
    void setMaxReceiveIPv4BufferSize(uint16_t n);
    uint16_t maxReceiveIPv4BufferSize() const;
    void setMaxReceiveIPv6BufferSize(uint32_t n);
    uint32_t maxReceiveIPv6BufferSize() const;

    // An interface is an address of this machine, an interface name, or
    // "localhost"; none means every interface.
    bool bindToPort(uint16_t port, const std::string &interface, Ref<NSError> *error);
    bool bindToAddress(NSData *address, Ref<NSError> *error);
    bool connectToHost(const std::string &host, uint16_t port, Ref<NSError> *error);
    bool connectToAddress(NSData *address, Ref<NSError> *error);
    bool joinMulticastGroup(const std::string &group, const std::string &interface, bool join,
                            Ref<NSError> *error);
    bool enableBroadcast(bool on, Ref<NSError> *error);

    // No host and no address: to the connected peer.
    void send(Ref<NSData> data, const std::string &host, uint16_t port, Ref<NSData> address, double timeout,
              int64_t tag);
    void setSendFilter(UDPSendFilter filter, dispatch_queue_t queue, bool async);
    void setReceiveFilter(UDPReceiveFilter filter, dispatch_queue_t queue, bool async);

    bool receiveOnce(Ref<NSError> *error);
    bool beginReceiving(Ref<NSError> *error);
    void pauseReceiving();
    void close();
    void closeAfterSending();

    bool isClosed() const;
    bool isConnected() const;
    // family 0: the bound socket's own; 4 or 6: only when it is of that family.
    Ref<NSData> localAddress(int family = 0) const;
    Ref<NSData> connectedAddress() const;

    struct Impl;

  private:
    AsyncUDPSocket() = default;
    std::shared_ptr<Impl> impl_;
};

} // namespace pavo::net
