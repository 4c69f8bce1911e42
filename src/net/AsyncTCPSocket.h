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
#include "platform/foundation/NSMutableData.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace pavo::net {

class AsyncTCPSocket;
using AsyncTCPSocketPtr = std::shared_ptr<AsyncTCPSocket>;

// How a connection is secured. A server needs its identity; a client checks
// the peer's chain against the default trust store (OpenSSL's default paths,
// so SSL_CERT_FILE and SSL_CERT_DIR apply) and its name, unless the delegate
// judges the trust itself.
struct AsyncTLSSettings {
    bool isServer = false;
    std::string peerName;            // empty: the host connected to
    std::string privateKeyPEM;       // a server's identity: its key
    std::string certificateChainPEM; // and its certificate first, then the chain
    bool manuallyEvaluateTrust = false;
};

// What the socket found of a peer's chain when the delegate judges it.
struct AsyncTLSTrust {
    std::string peerName;
    std::string subject;   // the peer certificate's subject, one line
    long verifyResult = 0; // OpenSSL's X509_V_* code; 0 when the chain and name hold
    std::string verifyText;
};

// What a socket reports; every call arrives on `queue`.
struct AsyncTCPDelegate {
    dispatch_queue_t queue;
    std::function<void(const AsyncTCPSocketPtr &listener, const AsyncTCPSocketPtr &accepted)> didAccept;
    std::function<void(const AsyncTCPSocketPtr &, const std::string &host, uint16_t port)> didConnect;
    std::function<void(const AsyncTCPSocketPtr &, Ref<NSData> data, int64_t tag)> didRead;
    std::function<void(const AsyncTCPSocketPtr &, int64_t tag)> didWrite;
    std::function<void(const AsyncTCPSocketPtr &, Ref<NSError> error)> didDisconnect;
    std::function<void(const AsyncTCPSocketPtr &)> didSecure;
    // Only with manual trust evaluation; `decide` may be called from any thread,
    // once. Nothing is read or written before it is.
    std::function<void(const AsyncTCPSocketPtr &, const AsyncTLSTrust &, std::function<void(bool)> decide)>
        didReceiveTrust;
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

    // The address families a connect may use and a listener accepts: both,
    // IPv4 first, until set. Read when a connect resolves its host and when
    // listening starts.
    void setIPv4Enabled(bool on) { ipv4_ = on; }
    void setIPv6Enabled(bool on) { ipv6_ = on; }
    void setIPv4PreferredOverIPv6(bool on) { ipv4First_ = on; }
    bool isIPv4Enabled() const { return ipv4_; }
    bool isIPv6Enabled() const { return ipv6_; }
    bool isIPv4PreferredOverIPv6() const { return ipv4First_; }

    // An interface is a name ("lo"), a numeric address, or "localhost" /
    // "loopback"; empty means any. A connect through one binds its local end
    // to the interface's address of the peer's family first.
    bool acceptOn(const std::string &interface, uint16_t port, Ref<NSError> *error);
    bool connectTo(const std::string &host, uint16_t port, double timeout, Ref<NSError> *error) {
        return connectTo(host, port, std::string(), timeout, error);
    }
    bool connectTo(const std::string &host, uint16_t port, const std::string &interface, double timeout,
                   Ref<NSError> *error);

    // maxLength 0 means the default bound; a read past it ends the connection
    // with an error instead of growing without end. With `into`, what a read
    // takes is written over that buffer's bytes from `offset` (which the
    // caller keeps within its length), growing it only when they reach past
    // its end; the caller leaves the buffer alone until the read is reported.
    void readAny(double timeout, size_t maxLength, int64_t tag, Ref<NSMutableData> into = nullptr,
                 size_t offset = 0);
    void readToLength(size_t length, double timeout, int64_t tag, Ref<NSMutableData> into = nullptr,
                      size_t offset = 0);
    void readToData(Ref<NSData> delimiter, double timeout, size_t maxLength, int64_t tag,
                    Ref<NSMutableData> into = nullptr, size_t offset = 0);

    // The read or write under way: the fraction done (NaN with none, or when
    // a read's length is not known yet, its total then 0).
    struct Progress {
        float fraction;
        int64_t tag;
        uint64_t done, total;
    };
    Progress readProgress() const;
    Progress writeProgress() const;
    // Asks the connection to go on while the app is in the background: there
    // is no background here to stop it, so it holds for any connected socket.
    bool enableBackgrounding();
    void write(Ref<NSData> data, double timeout, int64_t tag);
    // Secures the connection once the reads and writes queued before it are
    // done; those queued after it wait for the handshake.
    void startTLS(AsyncTLSSettings settings);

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
    bool isSecure() const;
    // The socket addresses of the ends (sockaddr_in or sockaddr_in6 bytes); nil unconnected.
    Ref<NSData> connectedAddress() const;
    Ref<NSData> localAddress() const;

    // The socket's own number (0 when none): the accept number of an accepted one.
    uint64_t userNumber() const { return number_; }
    void setUserNumber(uint64_t n) { number_ = n; }

    struct Impl;

  private:
    AsyncTCPSocket();
    std::shared_ptr<Impl> impl_;
    std::atomic<uint64_t> number_{0};
    std::atomic<bool> ipv4_{true}, ipv6_{true}, ipv4First_{true};
};

} // namespace pavo::net
