// The asynchronous TCP socket under PAVOTCPSocket: connects or listens on
// Boost.Asio, keeps a queue of reads (any data, to a length, to a delimiter,
// each bounded by a maximum length) and of writes, and reports to its
// delegate on the delegate's queue. All socket state lives on the one I/O
// thread (a process-wide singleton); public calls post to it. Time-outs run
// on the process clock through dispatch_after, so tests move them with the
// virtual clock.
#pragma once

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace pavo::net {

class AsyncTCPSocket;
using AsyncTCPSocketPtr = std::shared_ptr<AsyncTCPSocket>;

// What a socket reports; every call arrives on `queue`.
struct AsyncTCPDelegate {
    dispatch_queue_t queue;
    std::function<void(const AsyncTCPSocketPtr &listener, const AsyncTCPSocketPtr &accepted)> didAccept;
    std::function<void(const AsyncTCPSocketPtr &, const std::string &host, uint16_t port)> didConnect;
    std::function<void(const AsyncTCPSocketPtr &, Ref<NSData> data, int64_t tag)> didRead;
    std::function<void(const AsyncTCPSocketPtr &, int64_t tag)> didWrite;
    std::function<void(const AsyncTCPSocketPtr &, Ref<NSError> error)> didDisconnect;
};

// Reads never gather more than this without a smaller maximum of their own,
// so a peer that never sends the delimiter cannot grow the buffer unbounded.
inline constexpr size_t kDefaultMaxReadLength = 16 * 1024 * 1024;

class AsyncTCPSocket : public std::enable_shared_from_this<AsyncTCPSocket> {
  public:
    static AsyncTCPSocketPtr make();
    ~AsyncTCPSocket();

    // Null clears it: nothing more is reported.
    void setDelegate(std::shared_ptr<AsyncTCPDelegate> delegate);
    std::shared_ptr<AsyncTCPDelegate> delegate() const;

    bool acceptOn(const std::string &interface, uint16_t port, Ref<NSError> *error);
    bool connectTo(const std::string &host, uint16_t port, double timeout, Ref<NSError> *error);

    // maxLength 0 means the default bound; a read past it ends the connection
    // with an error instead of growing without end.
    void readAny(double timeout, size_t maxLength, int64_t tag);
    void readToLength(size_t length, double timeout, int64_t tag);
    void readToData(Ref<NSData> delimiter, double timeout, size_t maxLength, int64_t tag);
    void write(Ref<NSData> data, double timeout, int64_t tag);

    // Quietly: no disconnect report follows, whatever delegate is set by then.
    void disconnect(bool quietly = false);
    // After the queued reads or writes (or both) are done.
    void disconnectAfter(bool reading, bool writing);

    bool isConnected() const;
    bool isDisconnected() const { return !isConnected() && !isListening(); }
    bool isListening() const;
    std::string connectedHost() const;
    uint16_t connectedPort() const;
    std::string localHost() const;
    uint16_t localPort() const;
    bool isIPv6() const;

    // The socket's own number (0 when none): the accept number of an accepted one.
    uint64_t userNumber() const { return number_; }
    void setUserNumber(uint64_t n) { number_ = n; }

    struct Impl;

  private:
    AsyncTCPSocket();
    std::shared_ptr<Impl> impl_;
    std::atomic<uint64_t> number_{0};
};

} // namespace pavo::net
