/*
 * Runs delegate-driven TCP sockets on Boost.Asio: connecting, listening, queued reads and writes,
 * and an optional switch to TLS on a live connection. Public calls post their work to one shared
 * I/O thread, which alone changes the queues, the byte buffer and the internal connection flags;
 * the few fields that other threads query sit behind a mutex. Incoming bytes collect in the buffer
 * and satisfy queued reads in order, while writes go out one at a time. Starting TLS takes a
 * number from the same sequence as the reads and writes, so earlier ones finish in plain text and
 * later ones wait for the handshake. Results reach the delegate as blocks on its own queue.
 */
#include "net/AsyncTCPSocket.h"
#include "net/NetIO.h"

#include "platform/foundation/NSString.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <future>
#include <thread>
#include <vector>

namespace pavo::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The one I/O thread every socket's handlers run on. It is stopped and joined
// at exit, so the thread state OpenSSL keeps for it is freed (OpenSSL is set
// up first, so its own clean-up at exit comes after the join); the context
// itself stays, as sockets may outlive the statics.
struct IOThread {
    bool sslReady = OPENSSL_init_ssl(0, nullptr) == 1;
    asio::io_context *io = new asio::io_context;
    // Members are built in declaration order, so the guard exists before the thread starts.
    // Without it run() could find no work and return at once, leaving later posts unhandled.
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(*io);
    std::thread thread{[this] {
        io->run();
        // Frees the state of the calling thread, so it has to run here on the I/O thread and not
        // in the destructor.
        OPENSSL_thread_stop();
    }};
    ~IOThread() {
        guard.reset();
        // Dropping the guard alone would let run() go on until every pending operation ended;
        // stop() makes it return early, so the join does not wait for open sockets.
        io->stop();
        if (thread.joinable()) thread.join();
    }
};

asio::io_context &ioContext() {
    // Built on first use, and only once even when several threads race here. The reference handed
    // out stays valid because the context is never deleted.
    static IOThread t;
    return *t.io;
}

} // namespace

// Gives code outside this file the same context, so what it posts there is serialized with the
// socket handlers on the one thread.
asio::io_context &ioThreadContext() {
    return ioContext();
}

// Takes apart a raw sockaddr of either IP family. Each output pointer may be null, and on a false
// answer none of the outputs has been written.
bool addressParts(NSData *address, std::string *host, uint16_t *port, int *family) {
    if (!address) return false;
    sockaddr_storage ss{};
    size_t n = address->length();
    // The upper bound keeps the copy below inside `ss`; the length each family needs is checked
    // again in its own branch.
    if (n < sizeof(sa_family_t) || n > sizeof ss) return false;
    // Copied into a sockaddr_storage because the caller's bytes need not be aligned for the casts
    // below.
    std::memcpy(&ss, address->bytes(), n);
    char text[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET && n >= sizeof(sockaddr_in)) {
        auto *a = reinterpret_cast<sockaddr_in *>(&ss);
        inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        // The port is stored in network order: the bytes 0x1F 0x90 become 8080 on any host.
        if (port) *port = ntohs(a->sin_port);
    } else if (ss.ss_family == AF_INET6 && n >= sizeof(sockaddr_in6)) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        if (port) *port = ntohs(a->sin6_port);
    } else {
        return false;
    }
    if (host) *host = text;
    if (family) *family = ss.ss_family;
    return true;
}

// Lets a caller pass either kind of object: data is answered as it is, a string as its UTF-8
// bytes. Null or another type gives null, as both casts then fail.
Ref<NSData> bytesOf(NSObject *value) {
    if (auto *data = dynamic_cast<NSData *>(value)) return Ref<NSData>(data);
    if (auto *text = dynamic_cast<NSString *>(value)) return NSData::fromBytes(text->utf8());
    return nullptr;
}

// The reverse of addressParts. It takes only numeric addresses and does no lookup, so a host name
// gives null.
Ref<NSData> addressData(const std::string &host, uint16_t port) {
    boost::system::error_code ec;
    asio::ip::address a = asio::ip::make_address(host, ec);
    if (ec) return nullptr;
    // No UDP traffic is meant: the endpoint serves only to lay out the sockaddr, which holds just
    // the address and port.
    asio::ip::udp::endpoint e(a, port);
    return NSData::dataWithBytes_length(e.data(), e.size());
}

namespace {

Ref<NSError> makeError(int code, const std::string &text) {
    return NSError::make("PAVOAsyncSocketErrorDomain"_ns, code, text);
}

// These numbers go out as the codes of the errors that delegates and callers receive, so
// renumbering them changes what those see.
enum ErrorCode {
    kBadParam = 1,
    kBadConfig = 2,
    kConnectTimeout = 3,
    kReadTimeout = 4,
    kWriteTimeout = 5,
    kReadMaxedOut = 6,
    kClosed = 7,
    kOther = 8,
    kTLS = 9
};

using TLSStream = asio::ssl::stream<tcp::socket &>;

// How long a clean close of a secured connection waits for the write under
// way and the peer's close_notify before it closes the socket anyway.
constexpr double kTLSCloseWait = 2.0;

// A secured peer that ended the TCP connection without close_notify: the
// bytes before it may have been cut short by a third party.
bool isTruncation(const boost::system::error_code &ec) {
    // The same event comes in two shapes: Asio's own stream_truncated, or an OpenSSL error whose
    // packed value must be unpacked to get at the reason.
    return ec == asio::ssl::error::stream_truncated ||
           (ec.category() == asio::error::get_ssl_category() &&
            ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == SSL_R_UNEXPECTED_EOF_WHILE_READING);
}

// Tells a numeric address from a name without any lookup; the handshake uses it to choose between
// the two kinds of certificate check.
bool isIPAddress(const std::string &host) {
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// The addresses of an interface given by name, number or "localhost" /
// "loopback"; none for one that does not exist.
std::vector<asio::ip::address> interfaceAddressesOf(const std::string &interface) {
    std::vector<asio::ip::address> out;
    if (interface == "localhost" || interface == "loopback") {
        // Both families are offered; the callers then pick by enabled family or by the family of
        // the remote endpoint.
        out.push_back(asio::ip::address_v4::loopback());
        out.push_back(asio::ip::address_v6::loopback());
        return out;
    }
    boost::system::error_code ec;
    // A numeric address is taken at its word, without a check that this machine owns it; a foreign
    // one fails later, at bind.
    asio::ip::address numeric = asio::ip::make_address(interface, ec);
    if (!ec) {
        out.push_back(numeric);
        return out;
    }
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs *i = list; i; i = i->ifa_next) {
        // The list has one entry per address, so a name can match several times, and an entry may
        // carry no address at all.
        if (!i->ifa_addr || interface != i->ifa_name) continue;
        if (i->ifa_addr->sa_family == AF_INET) {
            auto *a = reinterpret_cast<sockaddr_in *>(i->ifa_addr);
            asio::ip::address_v4::bytes_type b;
            std::memcpy(b.data(), &a->sin_addr, 4);
            out.push_back(asio::ip::address_v4(b));
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            auto *a = reinterpret_cast<sockaddr_in6 *>(i->ifa_addr);
            asio::ip::address_v6::bytes_type b;
            std::memcpy(b.data(), &a->sin6_addr, 16);
            // The scope id is kept because a link-local IPv6 address does not say by itself which
            // link it belongs to.
            out.push_back(asio::ip::address_v6(b, a->sin6_scope_id));
        }
    }
    freeifaddrs(list);
    return out;
}

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) counts as IPv4, since the traffic behind it is
// IPv4.
bool isV4(const asio::ip::address &a) {
    return a.is_v4() || (a.is_v6() && a.to_v6().is_v4_mapped());
}

// Only the enabled families, the preferred one first (a stable order within each).
template <class E, class A>
std::vector<E> byFamily(std::vector<E> items, bool v4, bool v6, bool v4First, A address) {
    std::vector<E> out;
    for (int pass = 0; pass < 2; ++pass) {
        // With v4First true, pass 0 wants IPv4 and pass 1 IPv6; with it false, the comparison
        // flips and pass 0 wants IPv6. A disabled family loses its whole pass.
        bool wantV4 = (pass == 0) == v4First;
        if (wantV4 ? !v4 : !v6) continue;
        for (const E &e : items)
            if (isV4(address(e)) == wantV4) out.push_back(e);
    }
    return out;
}

// Expects at least one family to be off, as the text names the disabled one: v4 on and v6 off
// gives the IPv6 message.
std::string familyRefusal(bool v4, bool v6) {
    if (!v4 && !v6) return "Both IPv4 and IPv6 have been disabled. Must enable at least one protocol first.";
    return v4 ? "IPv6 has been disabled and DNS lookup found no IPv4 address."
              : "IPv4 has been disabled and DNS lookup found no IPv6 address.";
}

// Yields the raw sockaddr bytes, the form that addressParts reads back.
Ref<NSData> endpointData(const tcp::endpoint &e) {
    return NSData::dataWithBytes_length(e.data(), e.size());
}

// Runs `f` on the I/O thread and answers what it did; `fallback` when the
// thread is gone (at exit).
template <class R, class F> R onIOThread(F f, R fallback) {
    // The shared task owns `f` and what it captured, so if the caller stops waiting, the handler
    // can still run later on valid state.
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    std::future<R> done = task->get_future();
    asio::post(ioContext(), [task] { (*task)(); });
    // Blocks the calling thread for up to five seconds. It must not be called on the I/O thread:
    // the task would be queued behind its own caller, and the wait would run out into `fallback`.
    if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return fallback;
    return done.get();
}

} // namespace

// The state of one socket. Handlers hold it by shared_ptr, so it can outlive the AsyncTCPSocket
// that made it. Apart from the fields under the mutex, it is touched only on the I/O thread once
// set up, which is why the queues need no lock.
struct AsyncTCPSocket::Impl : std::enable_shared_from_this<Impl> {
    // `any` takes whatever is there, `length` waits for an exact count, and `delimiter` takes
    // everything up to and including the marker.
    enum class Kind { any, length, delimiter };
    struct Read {
        Kind kind;
        size_t length; // wanted bytes (length) or maximum (any, delimiter)
        std::string delimiter;
        int64_t tag;
        // In seconds; a negative value means no time-out.
        double timeout;
        uint64_t id;
        dispatch_time_t requested; // when asked for: a read at the head times from then
        Ref<NSMutableData> into;   // the caller's buffer, or none
        // Where in `into` the bytes go; it has no effect without a caller's buffer.
        size_t offset = 0;
    };
    struct Write {
        std::string bytes;
        int64_t tag;
        double timeout;
        uint64_t id;
        dispatch_time_t requested;
        size_t done = 0; // bytes sent so far
    };

    explicit Impl(asio::io_context &io) : socket(io) {}

    // Weak, because the owner already holds this Impl and a strong pointer back would keep both
    // alive forever. Once the owner is gone, report() drops its events.
    std::weak_ptr<AsyncTCPSocket> owner;
    tcp::socket socket;
    // Set only while listening; the accept loop ends when it finds this null.
    std::unique_ptr<tcp::acceptor> acceptor;
    std::string buffer; // bytes read and not yet handed to a read
    std::deque<Read> reads;
    std::deque<Write> writes;
    // `reading` and `writing` mark the one asynchronous operation of each sort that may be
    // outstanding. Despite its name, `closing` is set while a connect is under way: connectTo sets
    // it, and success or close() clears it.
    bool reading = false, writing = false, connected = false, closing = false;
    // Set by disconnectAfter and acted on by the pumps once the queues concerned are empty.
    bool closeAfterReads = false, closeAfterWrites = false;
    // Reads, writes and the TLS barrier draw on this one counter, so ids compare across both
    // queues. A close does not reset it, so a time-out left from an earlier connection cannot
    // match a newer operation.
    uint64_t nextId = 1;
    // Bumped at every close: a handler of an earlier connection finds it moved
    // and leaves the current one alone.
    uint64_t generation = 0;
    std::string hostAsked; // the host of the last connect, the default peer name

    // TLS: asked for (pending) until the reads and writes queued before it are
    // done, then handshaking, then secured. Each operation on the stream keeps
    // it alive, so a close never frees it under a running handler.
    bool tlsPending = false, handshaking = false, cancelledForTLS = false;
    uint64_t tlsBarrier = 0; // reads and writes with smaller ids go before the handshake
    AsyncTLSSettings tlsSettings;
    std::shared_ptr<asio::ssl::context> tlsContext;
    // Wraps `socket` by reference, so the handlers that hold this stream hold the Impl as well.
    std::shared_ptr<TLSStream> tls;

    // A clean close of a secured connection: close_notify goes out once the
    // write under way is done, then the peer's is read; the report (with
    // `shutdownError`, none for a close of our own) follows at the end.
    bool shuttingDown = false, shutdownQuietly = false, shutdownSent = false, cancelledForClose = false;
    Ref<NSError> shutdownError;

    mutable std::mutex m; // the fields below, read from any thread
    std::shared_ptr<AsyncTCPDelegate> delegate;
    // Copies taken when the connection or listener came up, so the address queries need not touch
    // the live socket from another thread.
    tcp::endpoint local, remote;
    // The caller's view of the state. During a disconnect `isConnected` turns false at once, while
    // the internal `connected` stays true until the socket is really closed.
    bool isConnected = false, isListening = false, isSecure = false;

    // Answers a copy made under the lock, so the delegate stays alive for the user of the pointer
    // even if it is replaced meanwhile.
    std::shared_ptr<AsyncTCPDelegate> currentDelegate() {
        std::lock_guard lock(m);
        return delegate;
    }

    // Picks the delegate at the time of the event, not when the block runs, and the block keeps
    // both delegate and socket alive until then. With no delegate, owner or queue the event is
    // dropped.
    template <class F> void report(F f) {
        auto d = currentDelegate();
        AsyncTCPSocketPtr self = owner.lock();
        if (!d || !self || !d->queue) return;
        dispatch_async(d->queue, [d, self, f] { f(*d, self); });
    }

    void adoptConnected() {
        std::lock_guard lock(m);
        // The error overloads keep a peer that has already gone from raising an exception; the
        // endpoint is then just a default one.
        boost::system::error_code ec;
        local = socket.local_endpoint(ec);
        remote = socket.remote_endpoint(ec);
        isConnected = true;
        connected = true;
    }

    // Runs on the I/O thread: a time-out for read or write `id` on the process clock.
    void armTimeout(double timeout, uint64_t id, bool forRead, dispatch_time_t from = DISPATCH_TIME_NOW) {
        if (timeout < 0) return;
        if (from == DISPATCH_TIME_NOW) from = dispatch_time(DISPATCH_TIME_NOW, 0);
        auto d = currentDelegate();
        dispatch_queue_t q = d && d->queue ? d->queue : dispatch_get_global_queue(0, 0);
        // Weak, so a long time-out that is still pending does not keep a finished socket's state
        // alive.
        std::weak_ptr<Impl> weak = shared_from_this();
        auto nanos = static_cast<int64_t>(timeout * 1e9);
        // The due time counts from `from`, which may lie in the past; a time-out that has already
        // run out then fires straight away.
        dispatch_after(dispatch_time(from, nanos), q, [weak, id, forRead] {
            auto self = weak.lock();
            if (!self) return;
            // The timer fires on a dispatch queue and must hop back, as the queues belong to the
            // I/O thread. Timers are never cancelled: one whose operation has finished finds
            // another id at the head, or none, and does nothing.
            asio::post(self->socket.get_executor(), [self, id, forRead] {
                if (forRead && !self->reads.empty() && self->reads.front().id == id)
                    self->close(makeError(kReadTimeout, "Read operation timed out"));
                if (!forRead && !self->writes.empty() && self->writes.front().id == id)
                    self->close(makeError(kWriteTimeout, "Write operation timed out"));
            });
        });
    }

    // Hands the buffer to the head read when it can be satisfied; answers whether it was.
    bool satisfyHead() {
        // Needs a non-empty queue. `r` refers into it and is dead after pop_front() or close().
        Read &r = reads.front();
        size_t take = 0;
        if (r.kind == Kind::any) {
            if (buffer.empty()) return false;
            // With 500 bytes buffered and a maximum of 100, the read gets 100 and the other 400
            // stay for the next one.
            take = std::min(buffer.size(), r.length);
        } else if (r.kind == Kind::length) {
            if (buffer.size() < r.length) return false;
            take = r.length;
        } else {
            size_t at = buffer.find(r.delimiter);
            // The maximum includes the delimiter itself. For a 2-byte delimiter and a maximum of
            // 10, a match at 8 ends at 10 and is taken; one at 9 would end at 11 and is refused.
            if (at == std::string::npos || at + r.delimiter.size() > r.length) {
                // Below the maximum the read simply waits for more bytes. At the maximum the whole
                // connection is closed, which also empties the queue, so the pump's loop ends.
                if (buffer.size() >= r.length)
                    close(makeError(kReadMaxedOut, "Read operation reached set maximum length"));
                return false;
            }
            take = at + r.delimiter.size();
        }
        // The delegate's data and the caller's buffer are both filled from the front of `buffer`,
        // so this has to come before the erase.
        Ref<NSData> data = NSData::fromBytes(std::string_view(buffer).substr(0, take));
        if (r.into) {
            // Over what is there from the offset, growing the buffer only as far as needed.
            std::vector<uint8_t> &bytes = r.into->mutableStorage();
            // With offset 4 and 10 new bytes, storage of 8 grows to 14, while storage of 20 keeps
            // its size and its last 6 bytes.
            if (bytes.size() < r.offset + take) bytes.resize(r.offset + take);
            std::memcpy(bytes.data() + r.offset, buffer.data(), take);
        }
        buffer.erase(0, take);
        int64_t tag = r.tag;
        reads.pop_front();
        // The next read's time-out starts before the delegate hears of this
        // one, so a clock the delegate moves on counts it in full.
        if (!reads.empty()) armTimeout(reads.front().timeout, reads.front().id, true);
        report([data, tag](AsyncTCPDelegate &d, const AsyncTCPSocketPtr &s) {
            if (d.didRead) d.didRead(s, data, tag);
        });
        return true;
    }

    // With a barrier of 7, operation 5 may go ahead and operation 8 waits. Once secured() clears
    // `tlsPending`, everything passes.
    bool beforeTLS(uint64_t id) const { return !tlsPending || id < tlsBarrier; }

    // Moves the read side on as far as it can go, and is called whenever something changed: a new
    // read, new bytes, a fresh connection, a finished handshake. Calling it with nothing to do is
    // harmless, since `reading` allows only one outstanding read.
    void pumpReads() {
        if (!connected || handshaking || shuttingDown) return;
        // Each read it satisfies arms the next one's time-out.
        while (!reads.empty() && beforeTLS(reads.front().id) && satisfyHead()) {
        }
        // A read that reached its maximum has closed the connection inside the loop.
        if (!connected) return;
        // When both flags are set, the queue that drains last triggers the close, here or in
        // pumpWrites.
        if (reads.empty() && closeAfterReads && (!closeAfterWrites || writes.empty()))
            return closeCleanly(nullptr);
        // What is left in the queue belongs after the handshake. Starting another plain read now
        // would take bytes meant for the TLS stream.
        if (tlsPending && (reads.empty() || !beforeTLS(reads.front().id))) return startHandshakeWhenIdle();
        // Reading goes on with no read queued, so a peer's close is heard;
        // unasked-for bytes stop it at the bound until a read takes them.
        if (reading || buffer.size() >= kDefaultMaxReadLength) return;
        reading = true;
        // Shared with the handler, because the bytes are written here after this method has
        // returned.
        auto chunk = std::make_shared<std::array<char, 16384>>();
        auto self = shared_from_this();
        auto handler = [self, chunk, gen = generation, tls = tls](boost::system::error_code ec, size_t n) {
            self->reading = false;
            if (!self->connected || gen != self->generation) return;
            // Bytes that come while we close are dropped.
            if (self->shuttingDown) return self->continueShutdown();
            // Our own cancel, made to clear the way for the handshake, is not an error. If the
            // read had finished before the cancel took effect, its bytes take the normal path
            // below and reach the handshake through `buffer`.
            if (ec == asio::error::operation_aborted && self->cancelledForTLS) {
                self->cancelledForTLS = false;
                return self->startHandshakeWhenIdle();
            }
            if (ec == asio::error::eof && tls)
                // The peer's close_notify: answered with ours before the socket closes.
                return self->closeCleanly(makeError(kClosed, "Socket closed by remote peer"));
            if (ec) {
                if (tls && isTruncation(ec))
                    return self->close(
                        makeError(kTLS, "TLS connection truncated: the peer closed without close_notify"));
                self->close(ec == asio::error::eof ? makeError(kClosed, "Socket closed by remote peer")
                                                   : makeError(kOther, ec.message()));
                return;
            }
            // The received bytes join the buffer and the pump runs again; it serves the waiting
            // reads and starts the next receive, which closes the loop.
            self->buffer.append(chunk->data(), n);
            self->pumpReads();
        };
        if (tls)
            tls->async_read_some(asio::buffer(*chunk), std::move(handler));
        else
            socket.async_read_some(asio::buffer(*chunk), std::move(handler));
    }

    // The handshake starts once nothing queued before it is left and no plain
    // read is outstanding; bytes already read belong to the handshake.
    void startHandshakeWhenIdle() {
        // Called from several places, each time something might have become idle. An unmet
        // condition just returns, and the operation that was in the way calls again when it
        // completes.
        if (!tlsPending || handshaking || !connected || writing) return;
        if (!reads.empty() && beforeTLS(reads.front().id)) return;
        if (!writes.empty() && beforeTLS(writes.front().id)) return;
        // cancel() hits every operation on the socket, which is acceptable only because `writing`
        // was ruled out above. The read's handler then comes back here.
        if (reading) {
            cancelledForTLS = true;
            boost::system::error_code ec;
            socket.cancel(ec);
            return;
        }
        // Set before anything else, so both pumps stand still until secured() or close() clears
        // it.
        handshaking = true;
        cancelledForTLS = false;
        Ref<NSError> error;
        tlsContext = makeTLSContext(&error);
        if (!tlsContext) return close(error);
        tls = std::make_shared<TLSStream>(socket, *tlsContext);
        const AsyncTLSSettings &st = tlsSettings;
        std::string peer = st.peerName.empty() ? hostAsked : st.peerName;
        SSL *ssl = tls->native_handle();
        if (!st.isServer) {
            // The server name extension carries host names only, so a numeric address is not sent.
            if (!peer.empty() && !isIPAddress(peer)) SSL_set_tlsext_host_name(ssl, peer.c_str());
            X509_VERIFY_PARAM *param = SSL_get0_param(ssl);
            // A numeric peer is matched against the certificate's IP entries, a name against its
            // host names. The length 0 tells OpenSSL that the string ends at its NUL.
            if (isIPAddress(peer))
                X509_VERIFY_PARAM_set1_ip_asc(param, peer.c_str());
            else if (!peer.empty())
                X509_VERIFY_PARAM_set1_host(param, peer.c_str(), 0);
        }
        // Held by the handler, since asio::buffer only points at the bytes. They are what the peer
        // sent right behind the last plain data, perhaps the start of its handshake, and would be
        // lost if not fed in first.
        auto initial = std::make_shared<std::string>(std::move(buffer));
        // A moved-from string has unspecified contents, so it is emptied explicitly.
        buffer.clear();
        auto self = shared_from_this();
        tls->async_handshake(
            st.isServer ? asio::ssl::stream_base::server : asio::ssl::stream_base::client,
            asio::buffer(*initial),
            [self, initial, peer, gen = generation, tls = tls](boost::system::error_code ec, size_t) {
                if (gen != self->generation || !self->connected) return;
                // Fetched before looking at `ec`, so that a failed handshake can name the
                // certificate problem behind it.
                long verify = SSL_get_verify_result(tls->native_handle());
                if (ec) {
                    std::string why = ec.message();
                    if (verify != X509_V_OK) why += ": " + std::string(X509_verify_cert_error_string(verify));
                    return self->close(makeError(kTLS, "TLS handshake failed: " + why));
                }
                // With automatic evaluation a bad certificate has already failed the handshake
                // through verify_peer, and a server here asks for no client certificate, so
                // nothing is left to judge.
                if (!self->tlsSettings.manuallyEvaluateTrust || self->tlsSettings.isServer)
                    return self->secured();
                AsyncTLSTrust trust{peer, {}, verify, X509_verify_cert_error_string(verify)};
                // This call hands over a reference of its own, which X509_free gives back.
                if (X509 *cert = SSL_get1_peer_certificate(tls->native_handle())) {
                    char line[512];
                    X509_NAME_oneline(X509_get_subject_name(cert), line, sizeof line);
                    trust.subject = line;
                    X509_free(cert);
                }
                // Weak, so a delegate that keeps the callback does not keep the connection's state
                // alive with it.
                std::weak_ptr<Impl> weak = self;
                // May be called on any thread, as the verdict is posted back to the I/O thread.
                // Until it comes `handshaking` stays set, so no application data flows; a verdict
                // that arrives after a close is ignored.
                auto decide = [weak, gen](bool accepted) {
                    auto impl = weak.lock();
                    if (!impl) return;
                    asio::post(impl->socket.get_executor(), [impl, gen, accepted] {
                        if (gen != impl->generation || !impl->connected) return;
                        if (!accepted) return impl->close(makeError(kTLS, "TLS trust was refused"));
                        impl->secured();
                    });
                };
                // A delegate without a trust handler counts as a refusal, not as consent.
                self->report([trust, decide](AsyncTCPDelegate &d, const AsyncTCPSocketPtr &s) {
                    if (d.didReceiveTrust)
                        d.didReceiveTrust(s, trust, decide);
                    else
                        decide(false);
                });
            });
    }

    // Answers null and fills `*error` on failure, so `error` must not be null. The caller then
    // closes the connection with it.
    std::shared_ptr<asio::ssl::context> makeTLSContext(Ref<NSError> *error) {
        const AsyncTLSSettings &st = tlsSettings;
        auto ctx = std::make_shared<asio::ssl::context>(st.isServer ? asio::ssl::context::tls_server
                                                                    : asio::ssl::context::tls_client);
        // With these switched off, TLS 1.2 is the oldest version that can be agreed on.
        ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1);
        boost::system::error_code ec;
        if (st.isServer) {
            if (st.privateKeyPEM.empty() || st.certificateChainPEM.empty()) {
                *error = makeError(kBadConfig, "A TLS server needs an identity (kCFStreamSSLCertificates)");
                return nullptr;
            }
            ctx->use_private_key(asio::buffer(st.privateKeyPEM), asio::ssl::context::pem, ec);
            // Each later step runs only while `ec` is clear, so the first failure is the one
            // reported below.
            if (!ec) ctx->use_certificate_chain(asio::buffer(st.certificateChainPEM), ec);
        } else {
            // A client trusts the certificate authorities that OpenSSL finds in its default
            // places.
            ctx->set_default_verify_paths(ec);
            if (!ec) ctx->set_verify_mode(asio::ssl::verify_peer, ec);
            // Manual evaluation lets the handshake finish and judges what it recorded.
            if (!ec && st.manuallyEvaluateTrust)
                ctx->set_verify_callback([](bool, asio::ssl::verify_context &) { return true; }, ec);
        }
        if (ec) {
            *error = makeError(kTLS, "TLS settings unusable: " + ec.message());
            return nullptr;
        }
        return ctx;
    }

    // The one way out of a successful handshake, taken directly or after the delegate accepted the
    // peer. The flags are cleared first because both pumps refuse to run while `handshaking` is
    // set.
    void secured() {
        handshaking = false;
        tlsPending = false;
        {
            std::lock_guard lock(m);
            isSecure = true;
        }
        if (!reads.empty()) armTimeout(reads.front().timeout, reads.front().id, true);
        // The write handler arms no clock for a write behind the barrier, so it is started here.
        if (!writes.empty()) armTimeout(writes.front().timeout, writes.front().id, false);
        report([](AsyncTCPDelegate &d, const AsyncTCPSocketPtr &s) {
            if (d.didSecure) d.didSecure(s);
        });
        pumpReads();
        pumpWrites();
    }

    // Sends the head write and nothing else: `writing` turns further calls away until the handler
    // has popped it and calls again, so writes never interleave on the stream.
    void pumpWrites() {
        if (!connected || writing || handshaking) return;
        // Reached from the write handler during a clean close: the write that held up the shutdown
        // is now done.
        if (shuttingDown) return continueShutdown();
        if (writes.empty()) {
            if (closeAfterWrites && (!closeAfterReads || reads.empty())) return closeCleanly(nullptr);
            if (tlsPending) startHandshakeWhenIdle();
            return;
        }
        if (!beforeTLS(writes.front().id)) return startHandshakeWhenIdle();
        writing = true;
        auto self = shared_from_this();
        auto handler = [self, gen = generation, tls = tls](boost::system::error_code ec, size_t) {
            self->writing = false;
            if (!self->connected || gen != self->generation) return;
            if (ec) return self->close(makeError(kOther, ec.message()));
            // Copied because the pop destroys the entry that holds it.
            int64_t tag = self->writes.front().tag;
            self->writes.pop_front();
            if (!self->writes.empty() && self->beforeTLS(self->writes.front().id))
                self->armTimeout(self->writes.front().timeout, self->writes.front().id, false);
            self->report([tag](AsyncTCPDelegate &d, const AsyncTCPSocketPtr &s) {
                if (d.didWrite) d.didWrite(s, tag);
            });
            self->pumpWrites();
        };
        // The condition sees the running count: the write's progress.
        auto counting = [self, gen = generation](const boost::system::error_code &ec, size_t n) -> size_t {
            if (gen == self->generation && !self->writes.empty()) self->writes.front().done = n;
            // Handing the decision to transfer_all keeps the usual rule: go on until all bytes are
            // sent or an error occurs.
            return asio::transfer_all()(ec, n);
        };
        // The buffer points into the front entry. That is stable, because adding to the back of a
        // deque does not move its elements and the handler pops the entry only after completion.
        if (tls)
            asio::async_write(*tls, asio::buffer(writes.front().bytes), counting, std::move(handler));
        else
            asio::async_write(socket, asio::buffer(writes.front().bytes), counting, std::move(handler));
    }

    // A clean end: a secured connection says close_notify first (after the
    // write under way; writes not yet begun are dropped, as reads are) and
    // waits a bounded time for the peer's; anything else closes at once.
    void closeCleanly(Ref<NSError> error, bool quietly = false) {
        if (!connected || !tls || handshaking || tlsPending) return close(error, quietly);
        // A second request during the shutdown changes nothing; the error and the quiet flag of
        // the first one stand.
        if (shuttingDown) return;
        shuttingDown = true;
        shutdownQuietly = quietly;
        shutdownError = error;
        {
            std::lock_guard lock(m);
            isConnected = false;
        }
        reads.clear();
        // The first entry has to stay while it is being sent, as the running async_write points
        // into its bytes.
        if (writing)
            writes.erase(writes.begin() + 1, writes.end());
        else
            writes.clear();
        buffer.clear();
        closeAfterReads = closeAfterWrites = false;
        auto d = currentDelegate();
        dispatch_queue_t q = d && d->queue ? d->queue : dispatch_get_global_queue(0, 0);
        std::weak_ptr<Impl> weak = shared_from_this();
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(kTLSCloseWait * 1e9)), q,
                       [weak, gen = generation] {
                           if (auto self = weak.lock())
                               asio::post(self->socket.get_executor(), [self, gen] {
                                   // If the shutdown ended earlier, close() has moved the
                                   // generation on and this does nothing.
                                   if (gen == self->generation && self->shuttingDown) self->finishShutdown();
                               });
                       });
        continueShutdown();
    }

    // The read left running is cancelled (only once no write is under way,
    // as cancelling acts on both) so the shutdown alone reads the socket.
    void continueShutdown() {
        // Entered from closeCleanly and again from the read and write handlers, and it goes
        // further only when both sides are idle. `shutdownSent` keeps it from starting the
        // shutdown twice.
        if (!shuttingDown || writing || shutdownSent) return;
        if (reading) {
            if (!cancelledForClose) {
                cancelledForClose = true;
                boost::system::error_code ec;
                socket.cancel(ec);
            }
            return;
        }
        shutdownSent = true;
        auto self = shared_from_this();
        tls->async_shutdown([self, gen = generation, tls = tls](boost::system::error_code) {
            // Whether the peer's close_notify came or it just closed, the
            // close was ours (or the peer's clean one) and is reported so.
            if (gen == self->generation && self->shuttingDown) self->finishShutdown();
        });
    }

    // close() takes the error by value and so keeps its own reference, although it clears
    // `shutdownError` before it reports.
    void finishShutdown() { close(shutdownError, shutdownQuietly); }

    // Ends the connection or the listening, reporting once.
    void close(Ref<NSError> error, bool quietly = false) {
        // Must be read before the flags are cleared. It is true for a connection, a listener or a
        // connect under way, so a second close finds it false and reports nothing.
        bool was = connected || acceptor || closing;
        connected = false;
        closing = false;
        shuttingDown = shutdownQuietly = shutdownSent = cancelledForClose = false;
        shutdownError = nullptr;
        ++generation;
        tls.reset();
        tlsContext.reset();
        tlsPending = handshaking = cancelledForTLS = false;
        boost::system::error_code ec;
        socket.close(ec);
        if (acceptor) acceptor->close(ec);
        acceptor.reset();
        reads.clear();
        writes.clear();
        buffer.clear();
        closeAfterReads = closeAfterWrites = false;
        {
            std::lock_guard lock(m);
            isConnected = isListening = isSecure = false;
        }
        if (!was || quietly) return;
        report([error](AsyncTCPDelegate &d, const AsyncTCPSocketPtr &s) {
            if (d.didDisconnect) d.didDisconnect(s, error);
        });
    }

    // Keeps one accept outstanding and starts the next from its handler. The chain ends when
    // close() has removed the acceptor.
    void acceptNext() {
        if (!acceptor) return;
        auto self = shared_from_this();
        acceptor->async_accept([self](boost::system::error_code ec, tcp::socket peer) {
            if (!self->acceptor) return;
            if (!ec) {
                AsyncTCPSocketPtr child(new AsyncTCPSocket);
                // The constructor cannot set this, as no shared_ptr to the child exists before it
                // returns.
                child->impl_->owner = child;
                child->impl_->socket = std::move(peer);
                child->impl_->adoptConnected();
                // The child starts with the listener's delegate, so its events have somewhere to
                // go from the beginning.
                child->setDelegate(self->currentDelegate());
                // The queued block keeps the child alive only until it has run. A delegate that
                // wants the connection must hold on to it in didAccept, or the child's destructor
                // closes it.
                self->report([child](AsyncTCPDelegate &d, const AsyncTCPSocketPtr &s) {
                    if (d.didAccept) d.didAccept(s, child);
                });
                // Reading starts only after didAccept is queued, so on a serial queue the delegate
                // meets the child before its first read or disconnect.
                child->impl_->pumpReads();
            }
            self->acceptNext();
        });
    }
};

AsyncTCPSocket::AsyncTCPSocket() : impl_(std::make_shared<Impl>(ioContext())) {}

// Fills in the weak `owner`, which needs a finished shared_ptr. Without it report() would drop
// every event.
AsyncTCPSocketPtr AsyncTCPSocket::make() {
    AsyncTCPSocketPtr s(new AsyncTCPSocket);
    s->impl_->owner = s;
    return s;
}

// No event is reported from here on, as the delegate is removed and the owner has expired. The
// captured Impl lives on until the close has run on the I/O thread.
AsyncTCPSocket::~AsyncTCPSocket() {
    setDelegate(nullptr);
    auto impl = impl_;
    asio::post(impl->socket.get_executor(), [impl] { impl->closeCleanly(nullptr); });
}

// Events already queued still go to the old delegate, because their blocks hold it.
void AsyncTCPSocket::setDelegate(std::shared_ptr<AsyncTCPDelegate> delegate) {
    std::lock_guard lock(impl_->m);
    impl_->delegate = std::move(delegate);
}

std::shared_ptr<AsyncTCPDelegate> AsyncTCPSocket::delegate() const {
    return impl_->currentDelegate();
}

// Opens, binds and listens on the calling thread, so a port in use is answered directly through
// the result and `*error`, which may be null. Only the accept loop runs on the I/O thread.
bool AsyncTCPSocket::acceptOn(const std::string &interface, uint16_t port, Ref<NSError> *error) {
    if (!isDisconnected()) {
        if (error)
            *error =
                makeError(kBadConfig,
                          "Attempting to accept while connected or accepting connections. Disconnect first.");
        return false;
    }
    bool v4 = ipv4_, v6 = ipv6_;
    if (!v4 && !v6) {
        if (error) *error = makeError(kBadConfig, familyRefusal(false, false));
        return false;
    }
    boost::system::error_code ec;
    asio::ip::address address;
    if (interface.empty()) {
        // With both families on, the IPv6 wildcard serves both, through the v6_only option set
        // below.
        address = v6 ? asio::ip::address(asio::ip::address_v6::any())
                     : asio::ip::address(asio::ip::address_v4::any());
    } else {
        std::vector<asio::ip::address> found = interfaceAddressesOf(interface);
        if (found.empty()) {
            if (error) *error = makeError(kBadParam, "Unknown interface.");
            return false;
        }
        found = byFamily(found, v4, v6, ipv4First_, [](const asio::ip::address &a) { return a; });
        if (found.empty()) {
            if (error) *error = makeError(kBadParam, "The interface has no address of an enabled family.");
            return false;
        }
        // A listener binds a single address. For "localhost" with both families on, that is the
        // loopback of the preferred family only.
        address = found.front();
    }
    auto acceptor = std::make_unique<tcp::acceptor>(ioContext());
    tcp::endpoint endpoint(address, port);
    acceptor->open(endpoint.protocol(), ec);
    // Any IPv6 address takes IPv4 peers too unless IPv4 is off.
    if (!ec && address.is_v6()) acceptor->set_option(asio::ip::v6_only(!v4), ec);
    // Has to come before bind; it lets a port be taken again while old connections on it still
    // linger in the system.
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        if (error) *error = makeError(kOther, ec.message());
        return false;
    }
    {
        std::lock_guard lock(impl_->m);
        // Asked of the system and not copied from `endpoint`: for port 0 the real port is chosen
        // at bind.
        impl_->local = acceptor->local_endpoint(ec);
        impl_->isListening = true;
    }
    auto impl = impl_;
    // Ownership travels with the posted handler, which puts the acceptor into the Impl.
    auto *raw = acceptor.release();
    asio::post(impl->socket.get_executor(), [impl, raw] {
        // Comes first because ending the old connection runs close(), which would drop a newly
        // installed acceptor.
        if (impl->shuttingDown) impl->finishShutdown();
        impl->acceptor.reset(raw);
        impl->acceptNext();
    });
    return true;
}

namespace {

// Where a connect may go and from where: the endpoints in order, and the
// interface's addresses (none: any).
struct ConnectPlan {
    std::vector<tcp::endpoint> endpoints;
    std::vector<asio::ip::address> local;
    // Index of the next endpoint to try. The plan is shared between attempts, so each one goes on
    // where the last stopped.
    size_t next = 0;
};

} // namespace

// Tries the plan's endpoints in turn on the I/O thread, each from the
// interface's address of its family when one is given.
static void connectNextOf(const std::shared_ptr<AsyncTCPSocket::Impl> &impl,
                          std::shared_ptr<ConnectPlan> plan, const std::string &host, uint16_t port,
                          Ref<NSError> lastError);

// Checks its arguments at once and answers false for a bad one. True only means that the attempt
// has begun: a failed lookup, refused connect or time-out arrives later as a disconnect.
bool AsyncTCPSocket::connectTo(const std::string &host, uint16_t port, const std::string &interface,
                               double timeout, Ref<NSError> *error) {
    if (!isDisconnected()) {
        if (error)
            *error = makeError(
                kBadConfig,
                "Attempting to connect while connected or accepting connections. Disconnect first.");
        return false;
    }
    if (host.empty()) {
        if (error)
            *error = makeError(
                kBadParam,
                "Invalid host parameter (nil or \"\"). Should be a domain name or IP address string.");
        return false;
    }
    bool v4 = ipv4_, v6 = ipv6_, v4First = ipv4First_;
    if (!v4 || !v6) {
        boost::system::error_code ec;
        asio::ip::address numeric = asio::ip::make_address(host, ec);
        // A numeric host of a disabled family can be refused right here. A name has to be looked
        // up first and is filtered by family in the resolver's handler.
        if ((!v4 && !v6) || (!ec && (isV4(numeric) ? !v4 : !v6))) {
            if (error) *error = makeError(kBadConfig, familyRefusal(v4, v6));
            return false;
        }
    }
    auto plan = std::make_shared<ConnectPlan>();
    if (!interface.empty()) {
        plan->local = interfaceAddressesOf(interface);
        if (plan->local.empty()) {
            if (error) *error = makeError(kBadParam, "Unknown interface.");
            return false;
        }
    }
    {
        std::lock_guard lock(impl_->m);
        impl_->isConnected = false;
    }
    auto impl = impl_;
    auto resolver = std::make_shared<tcp::resolver>(ioContext());
    // Taken on the calling thread, so time spent waiting for the I/O thread counts towards the
    // time-out.
    dispatch_time_t now = dispatch_time(DISPATCH_TIME_NOW, 0);
    asio::post(impl->socket.get_executor(), [impl, resolver, plan, host, port, timeout, now, v4, v6,
                                             v4First] {
        // A clean close still under way ends now: the socket is needed again.
        if (impl->shuttingDown) impl->finishShutdown();
        impl->closing = true; // a failure before the connection is reported too
        impl->hostAsked = host;
        // Read after finishShutdown(), which moves the generation on; an earlier copy would make
        // the resolver's handler take itself for stale.
        uint64_t gen = impl->generation;
        // The handler holds the resolver, because destroying it would cancel the lookup.
        resolver->async_resolve(host, std::to_string(port),
                                [impl, resolver, plan, host, port, v4, v6, v4First,
                                 gen](boost::system::error_code ec, tcp::resolver::results_type results) {
                                    if (!impl->closing || gen != impl->generation) return;
                                    if (ec) return impl->close(makeError(kOther, ec.message()));
                                    std::vector<tcp::endpoint> all;
                                    for (const auto &r : results)
                                        all.push_back(r.endpoint());
                                    plan->endpoints =
                                        byFamily(all, v4, v6, v4First,
                                                 [](const tcp::endpoint &e) { return e.address(); });
                                    if (plan->endpoints.empty())
                                        return impl->close(makeError(kBadConfig, familyRefusal(v4, v6)));
                                    connectNextOf(impl, plan, host, port, nullptr);
                                });
        // One time-out spans the lookup and all endpoints together; it does not start anew for
        // each address.
        if (timeout >= 0) {
            auto d = impl->currentDelegate();
            dispatch_queue_t q = d && d->queue ? d->queue : dispatch_get_global_queue(0, 0);
            std::weak_ptr<Impl> weak = impl;
            dispatch_after(dispatch_time(now, static_cast<int64_t>(timeout * 1e9)), q, [weak] {
                if (auto self = weak.lock())
                    asio::post(self->socket.get_executor(), [self] {
                        if (self->closing && !self->connected)
                            self->close(makeError(kConnectTimeout, "Attempt to connect to host timed out"));
                    });
            });
        }
    });
    return true;
}

static void connectNextOf(const std::shared_ptr<AsyncTCPSocket::Impl> &impl,
                          std::shared_ptr<ConnectPlan> plan, const std::string &host, uint16_t port,
                          Ref<NSError> lastError) {
    boost::system::error_code ec;
    // Immediate failures continue this loop, later ones call the function again. With three
    // endpoints, if opening the first fails and the second refuses, the handler's call finds
    // `next` at 2 and tries the third.
    while (plan->next < plan->endpoints.size()) {
        tcp::endpoint remote = plan->endpoints[plan->next++];
        // Each attempt gets a fresh socket, as the next endpoint may be of the other family.
        impl->socket.close(ec);
        impl->socket.open(remote.protocol(), ec);
        if (ec) {
            lastError = makeError(kOther, ec.message());
            continue;
        }
        if (!plan->local.empty()) {
            // Both ends must be of one family, so the interface's first address of the remote's
            // family is used.
            auto from = std::find_if(plan->local.begin(), plan->local.end(), [&](const asio::ip::address &a) {
                return isV4(a) == isV4(remote.address());
            });
            if (from == plan->local.end()) {
                lastError = makeError(kBadParam, "The interface has no address of the host's family.");
                continue;
            }
            // Port 0 leaves the choice of the source port to the system.
            impl->socket.bind(tcp::endpoint(*from, 0), ec);
            if (ec) {
                lastError = makeError(kOther, ec.message());
                continue;
            }
        }
        uint64_t gen = impl->generation;
        impl->socket.async_connect(remote, [impl, plan, host, port, gen](boost::system::error_code ec) {
            if (!impl->closing || gen != impl->generation) return; // timed out or disconnected meanwhile
            if (ec) return connectNextOf(impl, plan, host, port, makeError(kOther, ec.message()));
            impl->closing = false;
            // Done before the report, so that the address queries already answer inside
            // didConnect.
            impl->adoptConnected();
            impl->report([host, port](AsyncTCPDelegate &d, const AsyncTCPSocketPtr &s) {
                if (d.didConnect) d.didConnect(s, host, port);
            });
            // Reads and writes queued while connecting count from their request: one asked for 3
            // seconds ago with a time-out of 5 has 2 seconds left.
            if (!impl->reads.empty())
                impl->armTimeout(impl->reads.front().timeout, impl->reads.front().id, true,
                                 impl->reads.front().requested);
            if (!impl->writes.empty())
                impl->armTimeout(impl->writes.front().timeout, impl->writes.front().id, false,
                                 impl->writes.front().requested);
            // Needed even with no read queued, since a running receive is what notices the peer
            // closing.
            impl->pumpReads();
            impl->pumpWrites();
        });
        return;
    }
    // Every failed attempt sets `lastError`, so it is null only when the plan had no endpoints at
    // all.
    impl->close(lastError ? lastError : makeError(kOther, "No address to connect to."));
}

void AsyncTCPSocket::readAny(double timeout, size_t maxLength, int64_t tag, Ref<NSMutableData> into,
                             size_t offset) {
    auto impl = impl_;
    // A maximum of 0 stands for the default bound.
    size_t max = maxLength ? maxLength : kDefaultMaxReadLength;
    dispatch_time_t now = dispatch_time(DISPATCH_TIME_NOW, 0);
    asio::post(impl->socket.get_executor(), [impl, timeout, max, tag, now, into, offset] {
        // The id is given out on the I/O thread, so ids rise in exactly the order in which the
        // operations are queued.
        impl->reads.push_back({Impl::Kind::any, max, {}, tag, timeout, impl->nextId++, now, into, offset});
        // Only the head of the queue is timed. A read behind others gets its clock when it moves
        // up, and one queued before the connection when that is made.
        if (impl->reads.size() == 1 && impl->connected)
            impl->armTimeout(timeout, impl->reads.back().id, true, now);
        impl->pumpReads();
    });
}

void AsyncTCPSocket::readToLength(size_t length, double timeout, int64_t tag, Ref<NSMutableData> into,
                                  size_t offset) {
    // Dropped without a didRead. This also means that readProgress never divides by a zero length.
    if (length == 0) return;
    auto impl = impl_;
    dispatch_time_t now = dispatch_time(DISPATCH_TIME_NOW, 0);
    asio::post(impl->socket.get_executor(), [impl, timeout, length, tag, now, into, offset] {
        impl->reads.push_back(
            {Impl::Kind::length, length, {}, tag, timeout, impl->nextId++, now, into, offset});
        if (impl->reads.size() == 1 && impl->connected)
            impl->armTimeout(timeout, impl->reads.back().id, true, now);
        impl->pumpReads();
    });
}

void AsyncTCPSocket::readToData(Ref<NSData> delimiter, double timeout, size_t maxLength, int64_t tag,
                                Ref<NSMutableData> into, size_t offset) {
    if (!delimiter || delimiter->length() == 0) return;
    // An own copy, as the search runs later on the I/O thread.
    std::string delim(reinterpret_cast<const char *>(delimiter->bytes()), delimiter->length());
    size_t max = maxLength ? maxLength : kDefaultMaxReadLength;
    // Such a read could never succeed: a 4-byte delimiter does not fit within a maximum of 3.
    if (max < delim.size()) return;
    auto impl = impl_;
    dispatch_time_t now = dispatch_time(DISPATCH_TIME_NOW, 0);
    asio::post(impl->socket.get_executor(), [impl, timeout, max, delim, tag, now, into, offset] {
        impl->reads.push_back(
            {Impl::Kind::delimiter, max, delim, tag, timeout, impl->nextId++, now, into, offset});
        if (impl->reads.size() == 1 && impl->connected)
            impl->armTimeout(timeout, impl->reads.back().id, true, now);
        impl->pumpReads();
    });
}

void AsyncTCPSocket::write(Ref<NSData> data, double timeout, int64_t tag) {
    // Empty data is dropped without a didWrite, so writeProgress can divide by the size of a
    // queued write.
    if (!data || data->length() == 0) return;
    std::string bytes(reinterpret_cast<const char *>(data->bytes()), data->length());
    auto impl = impl_;
    dispatch_time_t now = dispatch_time(DISPATCH_TIME_NOW, 0);
    asio::post(impl->socket.get_executor(), [impl, bytes = std::move(bytes), timeout, tag, now]() mutable {
        impl->writes.push_back({std::move(bytes), tag, timeout, impl->nextId++, now});
        if (impl->writes.size() == 1 && impl->connected)
            impl->armTimeout(timeout, impl->writes.back().id, false, now);
        impl->pumpWrites();
    });
}

void AsyncTCPSocket::startTLS(AsyncTLSSettings settings) {
    auto impl = impl_;
    asio::post(impl->socket.get_executor(), [impl, settings = std::move(settings)]() mutable {
        if (impl->tlsPending || impl->tls) return; // one handshake per connection
        impl->tlsSettings = std::move(settings);
        impl->tlsPending = true;
        // If the queued operations hold ids 1 and 2, the barrier becomes 3: those two go out in
        // plain text, and a write queued next gets 4 and waits for the handshake.
        impl->tlsBarrier = impl->nextId++;
        // Either pump starts the handshake when nothing stands before it. On a socket that is
        // still connecting both return, and the connect handler runs them again.
        impl->pumpWrites();
        impl->pumpReads();
    });
}

void AsyncTCPSocket::disconnect(bool quietly) {
    auto impl = impl_;
    // Disconnected from the caller's view at once, so a connect right after is accepted.
    {
        std::lock_guard lock(impl->m);
        impl->isConnected = impl->isListening = false;
    }
    asio::post(impl->socket.get_executor(), [impl, quietly] { impl->closeCleanly(nullptr, quietly); });
}

// With both arguments false a live connection is closed at once; otherwise the close waits for the
// queues named.
void AsyncTCPSocket::disconnectAfter(bool reading, bool writing) {
    auto impl = impl_;
    asio::post(impl->socket.get_executor(), [impl, reading, writing] {
        // With no connection made or under way, this still ends a listener.
        if (!impl->connected && !impl->closing) return impl->close(nullptr);
        impl->closeAfterReads = reading;
        impl->closeAfterWrites = writing;
        // Still connecting: the reads and writes queued meanwhile go first.
        if (!impl->connected) return;
        // The pump closes when the queue empties: with two writes waiting, that happens in the
        // pumpWrites call after the second one is sent.
        if (writing && !impl->writes.empty()) return;
        if (reading && !impl->reads.empty()) return;
        impl->closeCleanly(nullptr);
    });
}

bool AsyncTCPSocket::isConnected() const {
    std::lock_guard lock(impl_->m);
    return impl_->isConnected;
}
bool AsyncTCPSocket::isListening() const {
    std::lock_guard lock(impl_->m);
    return impl_->isListening;
}
std::string AsyncTCPSocket::connectedHost() const {
    std::lock_guard lock(impl_->m);
    if (!impl_->isConnected) return {};
    auto a = impl_->remote.address();
    // An IPv4 peer of a listener that serves both families shows up as a mapped IPv6 address; it
    // is turned back into the plain dotted form.
    return a.is_v6() && a.to_v6().is_v4_mapped()
               ? asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string()
               : a.to_string();
}
uint16_t AsyncTCPSocket::connectedPort() const {
    std::lock_guard lock(impl_->m);
    return impl_->isConnected ? impl_->remote.port() : 0;
}
// Answers for a listener too, unlike connectedHost, because a listener has a local address but no
// peer.
std::string AsyncTCPSocket::localHost() const {
    std::lock_guard lock(impl_->m);
    if (!impl_->isConnected && !impl_->isListening) return {};
    auto a = impl_->local.address();
    return a.is_v6() && a.to_v6().is_v4_mapped()
               ? asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string()
               : a.to_string();
}
uint16_t AsyncTCPSocket::localPort() const {
    std::lock_guard lock(impl_->m);
    return impl_->isConnected || impl_->isListening ? impl_->local.port() : 0;
}
bool AsyncTCPSocket::isSecure() const {
    std::lock_guard lock(impl_->m);
    return impl_->isSecure;
}

// A mapped address is an IPv4 connection and gives false, as does a socket that is not connected.
bool AsyncTCPSocket::isIPv6() const {
    std::lock_guard lock(impl_->m);
    return impl_->isConnected && impl_->remote.address().is_v6() &&
           !impl_->remote.address().to_v6().is_v4_mapped();
}

// Asks the I/O thread, which owns the queue and the buffer, so the caller blocks until it answers.
// NAN means that there is no read to speak of.
AsyncTCPSocket::Progress AsyncTCPSocket::readProgress() const {
    auto impl = impl_;
    Progress none{NAN, 0, 0, 0};
    return onIOThread<Progress>(
        [impl, none] {
            if (impl->reads.empty() || !impl->connected) return none;
            const Impl::Read &r = impl->reads.front();
            // Only a read of fixed length has a known total; the other kinds give the bytes so far
            // with a NAN fraction and a total of 0.
            if (r.kind != Impl::Kind::length)
                return Progress{NAN, r.tag, std::min<uint64_t>(impl->buffer.size(), r.length), 0};
            uint64_t done = std::min<uint64_t>(impl->buffer.size(), r.length);
            // With 250 of 1000 bytes buffered this gives 0.25, 250 and 1000.
            return Progress{float(double(done) / double(r.length)), r.tag, done, r.length};
        },
        none);
}

AsyncTCPSocket::Progress AsyncTCPSocket::writeProgress() const {
    auto impl = impl_;
    Progress none{NAN, 0, 0, 0};
    return onIOThread<Progress>(
        [impl, none] {
            if (impl->writes.empty() || !impl->connected) return none;
            const Impl::Write &w = impl->writes.front();
            // `done` is kept up to date by the write's completion condition: 4096 of 16384 bytes
            // sent gives 0.25.
            return Progress{float(double(w.done) / double(w.bytes.size())), w.tag, w.done, w.bytes.size()};
        },
        none);
}

bool AsyncTCPSocket::enableBackgrounding() {
    auto impl = impl_;
    // Answers whether the socket is connected, and false too when the I/O thread does not reply in
    // time.
    return onIOThread<bool>([impl] { return impl->connected; }, false);
}

// Null when not connected; otherwise the raw sockaddr, which addressParts can take apart.
Ref<NSData> AsyncTCPSocket::connectedAddress() const {
    std::lock_guard lock(impl_->m);
    return impl_->isConnected ? endpointData(impl_->remote) : nullptr;
}

Ref<NSData> AsyncTCPSocket::localAddress() const {
    std::lock_guard lock(impl_->m);
    return impl_->isConnected || impl_->isListening ? endpointData(impl_->local) : nullptr;
}

} // namespace pavo::net
