/*
 * Runs a UDP socket by keeping its queues on one I/O thread and reporting outcomes through blocks
 * dispatched to the delegate's queue. Public calls either post work to that thread or, where the
 * caller needs an answer, wait for it. Outgoing datagrams go one at a time from a queue, through
 * lookup, an optional filter and the transmission, and finishing one starts the next. Incoming
 * ones are read singly, filtered and handed on, with a place for one that arrives while receiving
 * is paused. A mutex covers the settings and state flags that callers read or set from their own
 * threads. Once closed, a socket cannot be opened again.
 */
#include "net/AsyncUDPSocket.h"

#include "net/NetIO.h"
#include "platform/foundation/NSString.h"

#include <boost/asio.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <deque>
#include <future>
#include <mutex>

namespace pavo::net {

namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {

// These numbers reach callers as the code of the NSError, so renumbering them changes what callers
// see.
enum ErrorCode { kBadConfig = 1, kBadParam = 2, kSendTimeout = 3, kClosed = 4, kOther = 5 };

Ref<NSError> makeError(int code, const std::string &text) {
    return NSError::make("PAVOAsyncUdpSocketErrorDomain"_ns, code, text);
}

// Returns false whatever it is given, so a check can fill in the error and leave in one statement.
// A caller that wants no details passes a null `error`.
bool fail(Ref<NSError> *error, int code, const std::string &text) {
    if (error) *error = makeError(code, text);
    return false;
}

Ref<NSData> dataOf(const udp::endpoint &e) {
    if (e.address().is_v6() && e.address().to_v6().is_v4_mapped()) {
        udp::endpoint v4(asio::ip::make_address_v4(asio::ip::v4_mapped, e.address().to_v6()), e.port());
        return NSData::dataWithBytes_length(v4.data(), v4.size());
    }
    return NSData::dataWithBytes_length(e.data(), e.size());
}

// Goes through the textual host to build the endpoint. `*out` may have been written even when the
// result is false, so callers test the result before they use it.
bool endpointOf(NSData *address, udp::endpoint *out) {
    std::string host;
    uint16_t port = 0;
    if (!addressParts(address, &host, &port, nullptr)) return false;
    boost::system::error_code ec;
    *out = udp::endpoint(asio::ip::make_address(host, ec), port);
    return !ec;
}

// An interface's first address of the family, by name; a numeric name is itself.
bool interfaceAddress(const std::string &name, bool v4, asio::ip::address *out, unsigned *index) {
    boost::system::error_code ec;
    asio::ip::address numeric =
        asio::ip::make_address(name == "localhost" ? (v4 ? "127.0.0.1" : "::1") : name, ec);
    if (!ec) {
        *out = numeric;
        return true;
    }
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs *i = list; i && !found; i = i->ifa_next) {
        // The list has an entry for each address, so one interface name can come up several times,
        // and an entry may have no address at all. Entries of the other family are passed over
        // until one fits.
        if (!i->ifa_addr || name != i->ifa_name) continue;
        if (v4 && i->ifa_addr->sa_family == AF_INET) {
            *out = asio::ip::address_v4(ntohl(reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr));
            found = true;
        } else if (!v4 && i->ifa_addr->sa_family == AF_INET6) {
            asio::ip::address_v6::bytes_type b;
            // The sixteen bytes are copied in network order, which is what address_v6 expects. The
            // interface index goes along as the scope, without which a link-local address does not
            // say which link it means.
            std::memcpy(b.data(), &reinterpret_cast<sockaddr_in6 *>(i->ifa_addr)->sin6_addr, 16);
            *out = asio::ip::address_v6(b, if_nametoindex(i->ifa_name));
            found = true;
        }
    }
    freeifaddrs(list);
    // The index is filled in even when no address of the family was found, so a caller can tell an
    // interface without such an address from a name that does not exist, for which it is 0.
    if (index) *index = if_nametoindex(name.c_str());
    return found;
}

} // namespace

// The queue and receive state above `m` belongs to the I/O thread and takes no lock; the fields
// below it are touched only with `m` held. `m` is not recursive, so it must be released before
// calling open, noteLocal, pick or closeNow, which take it themselves.
struct AsyncUDPSocket::Impl : std::enable_shared_from_this<Impl> {
    // The destination is settled in pumpSends: `address` if set, else `host` and `port`, else the
    // connected peer. `timeout` is in seconds, and a negative one means no limit.
    struct Send {
        Ref<NSData> data;
        std::string host;
        uint16_t port;
        Ref<NSData> address;
        double timeout;
        int64_t tag;
        uint64_t id;
    };

    explicit Impl(asio::io_context &io) : socket(io), resolver(io) {}

    std::shared_ptr<AsyncUDPDelegate> delegate;
    udp::socket socket;
    udp::resolver resolver;
    std::deque<Send> sends;
    // `sending` stays set from the moment the front of the queue is started until finishSend
    // removes it. `receivingOutstanding` keeps a second receive from being started beside the one
    // already waiting.
    bool sending = false, receivingOutstanding = false, closeWhenSent = false;
    enum class Receive { none, once, continuous } receive = Receive::none;
    std::shared_ptr<std::pair<Ref<NSData>, Ref<NSData>>> held; // a datagram that came while paused
    // Grows with each queued send and is not reset on closing, so a late callback cannot mistake a
    // newer send for its own.
    uint64_t nextId = 1;

    mutable std::mutex m; // what callers read or set from their own threads
    bool v4 = true, v6 = true, bound = false, connected = false, closed = false;
    // 4 or 6 for a family; any other value, such as the initial 0, states no preference.
    int preferred = 0;
    uint16_t maxV4 = 65535;
    uint32_t maxV6 = 65535;
    // `local` has meaning while `bound` is set, and `remote` while `connected` is.
    udp::endpoint local, remote;
    UDPSendFilter sendFilter;
    dispatch_queue_t sendFilterQueue;
    bool sendFilterAsync = true;
    UDPReceiveFilter receiveFilter;
    dispatch_queue_t receiveFilterQueue;
    bool receiveFilterAsync = true;

    template <class F> void report(F f) {
        // The block takes its own reference to the delegate, which keeps it alive until the report
        // has run even if the socket lets go of it meanwhile.
        auto d = delegate;
        if (!d || !d->queue) return;
        dispatch_async(d->queue, [d, f] { f(*d); });
    }

    // Runs f on the I/O thread and waits for its answer: socket calls stay on one thread.
    template <class F> auto onIO(F f) -> decltype(f()) {
        // The caller blocks until the task has run, which is why the functions passed in may write
        // through the caller's error pointer. Calling this on the I/O thread itself would wait for
        // ever, since the posted task could not start.
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        asio::post(socket.get_executor(), [&task] { task(); });
        return result.get();
    }

    bool open(bool wantV6, Ref<NSError> *error) {
        // The first open settles the family: a socket already open is kept, whatever `wantV6`
        // says. Closing leaves the socket not open and `closed` set, so a later call gets past
        // this line and is refused below.
        if (socket.is_open()) return true;
        std::lock_guard lock(m);
        if (closed) return fail(error, kClosed, "Socket is closed.");
        if (wantV6 ? !v6 : !v4) return fail(error, kBadConfig, "That address family is disabled.");
        boost::system::error_code ec;
        socket.open(wantV6 ? udp::v6() : udp::v4(), ec);
        if (!ec) socket.set_option(asio::socket_base::reuse_address(true), ec);
        if (ec) return fail(error, kOther, ec.message());
        return true;
    }

    void noteLocal() {
        boost::system::error_code ec;
        udp::endpoint e = socket.local_endpoint(ec);
        std::lock_guard lock(m);
        if (!ec) local = e;
        bound = true;
    }

    bool bindTo(const udp::endpoint &e, Ref<NSError> *error) {
        {
            // The lock is held for the two checks alone, because open and noteLocal take it again.
            std::lock_guard lock(m);
            if (bound) return fail(error, kBadConfig, "Cannot bind a socket more than once.");
            if (connected) return fail(error, kBadConfig, "Cannot bind after connecting.");
        }
        if (!open(e.address().is_v6(), error)) return false;
        boost::system::error_code ec;
        socket.bind(e, ec);
        if (ec) return fail(error, kOther, ec.message());
        noteLocal();
        return true;
    }

    void connectTo(const udp::endpoint &e) {
        Ref<NSError> error;
        if (!open(e.address().is_v6(), &error))
            return report([error](AsyncUDPDelegate &d) {
                if (d.didNotConnect) d.didNotConnect(error);
            });
        boost::system::error_code ec;
        // Connecting a UDP socket sends nothing. It fixes the default destination and limits what
        // is received to that peer, so it returns at once and does not hold up the I/O thread.
        socket.connect(e, ec);
        if (ec) {
            Ref<NSError> err = makeError(kOther, ec.message());
            return report([err](AsyncUDPDelegate &d) {
                if (d.didNotConnect) d.didNotConnect(err);
            });
        }
        // Connecting gives an unbound socket a local address too. Noting it sets `bound`, so a
        // later bind is refused.
        noteLocal();
        {
            std::lock_guard lock(m);
            connected = true;
            remote = e;
        }
        Ref<NSData> address = dataOf(e);
        report([address](AsyncUDPDelegate &d) {
            if (d.didConnect) d.didConnect(address);
        });
        pumpReceive();
    }

    // The first endpoint of the preferred family, else the first of an enabled one.
    bool pick(const udp::resolver::results_type &results, udp::endpoint *out) {
        std::lock_guard lock(m);
        bool found = false;
        for (const auto &r : results) {
            bool isV6 = r.endpoint().address().is_v6();
            if (isV6 ? !v6 : !v4) continue;
            // With a preference of 6 and results of one IPv4 then one IPv6 endpoint, the first is
            // only remembered below and the second returned here. With IPv6 disabled the second is
            // skipped and the first stands. Without a preference this never matches, and the first
            // enabled result wins.
            if ((preferred == 6 && isV6) || (preferred == 4 && !isV6)) {
                *out = r.endpoint();
                return true;
            }
            if (!found) *out = r.endpoint();
            found = true;
        }
        return found;
    }

    void pumpSends() {
        // While a send is in flight there is nothing to do, as finishSend calls here again. The
        // deferred close happens only once the queue is empty and nothing is in flight.
        if (sending || sends.empty()) {
            if (!sending && sends.empty() && closeWhenSent) closeNow(nullptr);
            return;
        }
        sending = true;
        Send &s = sends.front();
        // The clock starts when a send reaches the front of the queue, not when it was queued, and
        // covers lookup, filter and transmission together.
        armSendTimeout(s);
        if (s.address) {
            udp::endpoint e;
            if (!endpointOf(s.address.get(), &e))
                return finishSend(s.id, makeError(kBadParam, "Unknown address"));
            return filterAndSend(s.id, e, true);
        }
        if (s.host.empty()) {
            // No address and no host means the connected peer. The flag and the endpoint are
            // copied under one lock so that they agree, and the lock is released before
            // finishSend, which may lead to closeNow.
            bool isConnected;
            udp::endpoint e;
            {
                std::lock_guard lock(m);
                isConnected = connected;
                e = remote;
            }
            if (!isConnected)
                return finishSend(s.id, makeError(kBadConfig, "Socket not connected; give a host."));
            return filterAndSend(s.id, e, false);
        }
        auto self = shared_from_this();
        // The callback carries the id rather than the Send, since a time-out or a close may have
        // removed the entry before the lookup answers. finishSend and filterAndSend then find no
        // match and do nothing.
        resolver.async_resolve(
            s.host, std::to_string(s.port),
            [self, id = s.id](boost::system::error_code ec, udp::resolver::results_type r) {
                udp::endpoint e;
                if (ec) return self->finishSend(id, makeError(kOther, ec.message()));
                if (!self->pick(r, &e))
                    return self->finishSend(id, makeError(kBadParam, "No usable address"));
                self->filterAndSend(id, e, true);
            });
    }

    // The test each later stage of a send makes: null means that the send with this id has already
    // been finished or dropped, and the callback asking has nothing left to do.
    Send *current(uint64_t id) { return !sends.empty() && sends.front().id == id ? &sends.front() : nullptr; }

    void armSendTimeout(const Send &s) {
        // A negative time-out sets no timer, while 0 expires as soon as the timer can run. Seconds
        // become nanoseconds: 2.5 gives 2,500,000,000.
        if (s.timeout < 0) return;
        // A weak reference, so a long timer does not keep a discarded socket alive. The timer
        // fires on another queue and therefore posts back before touching the send queue. It is
        // not cancelled when the send ends; the id makes a late one harmless.
        std::weak_ptr<Impl> weak = shared_from_this();
        uint64_t id = s.id;
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, int64_t(s.timeout * 1e9)),
                       delegate && delegate->queue ? delegate->queue : dispatch_get_global_queue(0, 0),
                       [weak, id] {
                           if (auto self = weak.lock())
                               asio::post(self->socket.get_executor(), [self, id] {
                                   self->finishSend(id, makeError(kSendTimeout, "Send operation timed out"));
                               });
                       });
    }

    // `to` is false for a connected peer, whose address the socket already knows; `e` then serves
    // to show the filter where the datagram is going.
    void filterAndSend(uint64_t id, udp::endpoint e, bool to) {
        Send *s = current(id);
        if (!s) return;
        UDPSendFilter filter;
        dispatch_queue_t q;
        bool async;
        {
            std::lock_guard lock(m);
            filter = sendFilter;
            q = sendFilterQueue;
            async = sendFilterAsync;
        }
        if (!filter) return transmit(id, e, to);
        // What the filter needs is taken out of the entry now, because the entry may be gone by
        // the time the filter runs on its own queue.
        Ref<NSData> data = s->data, address = dataOf(e);
        int64_t tag = s->tag;
        auto self = shared_from_this();
        // The filter's answer goes back through the I/O thread in both modes, as transmit and
        // finishSend work on the queue there.
        auto decide = [self, id, e, to](bool go) {
            asio::post(self->socket.get_executor(), [self, id, e, to, go] {
                // A filtered-out datagram counts as sent, as far as the sender hears.
                if (go)
                    self->transmit(id, e, to);
                else
                    self->finishSend(id, nullptr);
            });
        };
        if (!q) q = dispatch_get_global_queue(0, 0);
        if (async)
            dispatch_async(
                q, [filter, data, address, tag, decide] { decide(filter(data.get(), address.get(), tag)); });
        else {
            bool go = true;
            // This holds up the I/O thread until the filter returns. A filter run this way must
            // not call a method of the socket that waits for that thread, such as bindToPort or
            // receiveOnce.
            dispatch_sync(q, [&] { go = filter(data.get(), address.get(), tag); });
            decide(go);
        }
    }

    void transmit(uint64_t id, const udp::endpoint &e, bool to) {
        // Asked again because the filter may have taken longer than the time-out allows, in which
        // case the send has already been reported as failed.
        Send *s = current(id);
        if (!s) return;
        Ref<NSError> error;
        if (!open(e.address().is_v6(), &error)) return finishSend(id, error);
        auto self = shared_from_this();
        // The buffer given to Asio only points at the bytes. The completion handler holds its own
        // reference, because a time-out can remove the queue entry while the operation is still
        // using them.
        auto data = s->data;
        auto done = [self, id, data](boost::system::error_code ec, size_t) {
            if (!self->current(id)) return;
            if (!ec) self->noteLocalIfUnbound();
            self->finishSend(id, ec ? makeError(kOther, ec.message()) : nullptr);
        };
        asio::const_buffer b(data->bytes(), data->length());
        if (to)
            socket.async_send_to(b, e, done);
        else
            socket.async_send(b, done);
    }

    // A first send binds the socket to a port of the system's choice.
    void noteLocalIfUnbound() {
        {
            std::lock_guard lock(m);
            if (bound) return;
        }
        noteLocal();
        pumpReceive();
    }

    // The single way a started send ends and is reported; the first caller for an id wins and
    // later ones return early. A null error means success. `sending` must be cleared before
    // pumpSends, which would otherwise leave the next entry waiting.
    void finishSend(uint64_t id, Ref<NSError> error) {
        Send *s = current(id);
        if (!s) return;
        int64_t tag = s->tag;
        sends.pop_front();
        sending = false;
        if (error)
            report([tag, error](AsyncUDPDelegate &d) {
                if (d.didNotSend) d.didNotSend(tag, error);
            });
        else
            report([tag](AsyncUDPDelegate &d) {
                if (d.didSend) d.didSend(tag);
            });
        pumpSends();
    }

    void pumpReceive() {
        if (receive == Receive::none || !socket.is_open()) return;
        // A datagram held from a pause goes first, to keep the order of arrival. If only one was
        // asked for, delivering it resets the mode, and no new receive is started.
        if (held) {
            auto h = std::move(held);
            deliver(h->first, h->second);
            if (receive == Receive::none) return;
        }
        if (receivingOutstanding) return;
        receivingOutstanding = true;
        size_t size;
        {
            std::lock_guard lock(m);
            boost::system::error_code ec;
            // The size is read each time a receive starts, so a changed maximum leaves the waiting
            // one as it is. A longer datagram is cut: with a maximum of 512, one of 700 bytes
            // yields its first 512.
            size = socket.local_endpoint(ec).address().is_v6() ? maxV6 : maxV4;
        }
        // A maximum of 0 still gets a buffer of one byte. Buffer and sender endpoint are shared
        // with the handler, as both must outlive this call.
        auto buffer = std::make_shared<std::vector<char>>(std::max<size_t>(size, 1));
        auto from = std::make_shared<udp::endpoint>();
        auto self = shared_from_this();
        socket.async_receive_from(
            asio::buffer(*buffer), *from, [self, buffer, from](boost::system::error_code ec, size_t n) {
                self->receivingOutstanding = false;
                // Closing cancels the waiting receive, which ends up here. Returning drops its
                // reference to the socket state and reports nothing, as closeNow has made its own
                // report.
                if (ec == asio::error::operation_aborted || !self->socket.is_open()) return;
                // A peer's port-unreachable answer ends no receiving.
                if (ec == asio::error::connection_refused) return self->pumpReceive();
                if (ec) return self->closeNow(makeError(kOther, ec.message()));
                Ref<NSData> data = NSData::dataWithBytes_length(buffer->data(), n);
                Ref<NSData> address = dataOf(*from);
                // Pausing does not cancel a receive already waiting, so its datagram is kept. No
                // further receive starts while paused, so there is never more than one to hold.
                if (self->receive == Receive::none) {
                    self->held = std::make_shared<std::pair<Ref<NSData>, Ref<NSData>>>(data, address);
                    return;
                }
                self->deliver(data, address);
                self->pumpReceive();
            });
    }

    void deliver(Ref<NSData> data, Ref<NSData> address) {
        // A single receive is used up before the filter runs, so a datagram the filter turns down
        // counts as well.
        if (receive == Receive::once) receive = Receive::none;
        UDPReceiveFilter filter;
        dispatch_queue_t q;
        bool async;
        {
            std::lock_guard lock(m);
            filter = receiveFilter;
            q = receiveFilterQueue;
            async = receiveFilterAsync;
        }
        auto hand = [self = shared_from_this()](Ref<NSData> data, Ref<NSData> address,
                                                Ref<NSObject> context) {
            self->report([data, address, context](AsyncUDPDelegate &d) {
                if (d.didReceive) d.didReceive(data, address, context);
            });
        };
        if (!filter) return hand(data, address, nullptr);
        if (!q) q = dispatch_get_global_queue(0, 0);
        if (async) {
            dispatch_async(q, [filter, data, address, hand] {
                Ref<NSObject> context;
                if (filter(data.get(), address.get(), &context)) hand(data, address, context);
            });
        } else {
            Ref<NSObject> context;
            bool keep = false;
            // As with a synchronous send filter, the I/O thread waits here, so the filter must not
            // call back into a method that waits for that thread.
            dispatch_sync(q, [&] { keep = filter(data.get(), address.get(), &context); });
            if (keep) hand(data, address, context);
        }
    }

    void closeNow(Ref<NSError> error) {
        {
            std::lock_guard lock(m);
            // Closing can come from the caller, the destructor, a drained queue or a receive
            // error; the flag lets only the first one through, so didClose is reported at most
            // once.
            if (closed) return;
            closed = true;
            connected = false;
            bound = false;
        }
        boost::system::error_code ec;
        socket.close(ec);
        resolver.cancel();
        // Sends still queued are dropped without a didNotSend of their own; the close report is
        // all the delegate hears. Callbacks still to come for them find no matching id.
        sends.clear();
        sending = false;
        receive = Receive::none;
        held.reset();
        report([error](AsyncUDPDelegate &d) {
            if (d.didClose) d.didClose(error);
        });
    }
};

AsyncUDPSocketPtr AsyncUDPSocket::make(std::shared_ptr<AsyncUDPDelegate> delegate) {
    AsyncUDPSocketPtr s(new AsyncUDPSocket);
    s->impl_ = std::make_shared<Impl>(ioThreadContext());
    s->impl_->delegate = std::move(delegate);
    return s;
}

AsyncUDPSocket::~AsyncUDPSocket() {
    // Pending operations hold the state alive by themselves, so it must be closed explicitly to
    // let them end. The delegate is cleared first, which is why destroying a socket reports no
    // close.
    auto impl = impl_;
    asio::post(impl->socket.get_executor(), [impl] {
        impl->delegate = nullptr;
        impl->closeNow(nullptr);
    });
}

// Both generated methods lock, because the I/O thread reads these fields while it picks endpoints
// and sizes buffers.
#define PAVO_UDP_SETTING(setter, getter, type, field)                                                        \
    void AsyncUDPSocket::setter(type v) {                                                                    \
        std::lock_guard lock(impl_->m);                                                                      \
        impl_->field = v;                                                                                    \
    }                                                                                                        \
    type AsyncUDPSocket::getter() const {                                                                    \
        std::lock_guard lock(impl_->m);                                                                      \
        return impl_->field;                                                                                 \
    }
PAVO_UDP_SETTING(setPreferredFamily, preferredFamily, int, preferred)
PAVO_UDP_SETTING(setMaxReceiveIPv4BufferSize, maxReceiveIPv4BufferSize, uint16_t, maxV4)
PAVO_UDP_SETTING(setMaxReceiveIPv6BufferSize, maxReceiveIPv6BufferSize, uint32_t, maxV6)
#undef PAVO_UDP_SETTING

void AsyncUDPSocket::setIPv4Enabled(bool on) {
    // The family switches are looked at when the socket opens and when lookup results are chosen
    // from; changing one does not affect a socket already open.
    std::lock_guard lock(impl_->m);
    impl_->v4 = on;
}
void AsyncUDPSocket::setIPv6Enabled(bool on) {
    std::lock_guard lock(impl_->m);
    impl_->v6 = on;
}
bool AsyncUDPSocket::isIPv4Enabled() const {
    std::lock_guard lock(impl_->m);
    return impl_->v4;
}
bool AsyncUDPSocket::isIPv6Enabled() const {
    std::lock_guard lock(impl_->m);
    return impl_->v6;
}

bool AsyncUDPSocket::bindToPort(uint16_t port, const std::string &interface, Ref<NSError> *error) {
    return impl_->onIO([impl = impl_, port, interface, error] {
        bool v4, v6;
        {
            std::lock_guard lock(impl->m);
            v4 = impl->v4;
            v6 = impl->v6;
        }
        asio::ip::address a;
        // Without an interface the wildcard address is IPv4 if enabled, else IPv6. With a name,
        // IPv4 is tried first if enabled, and IPv6 second: an interface having only an IPv6
        // address fails the first lookup and is found by the second.
        if (interface.empty())
            a = v4 ? asio::ip::address(asio::ip::address_v4::any())
                   : asio::ip::address(asio::ip::address_v6::any());
        else if (!interfaceAddress(interface, v4, &a, nullptr) &&
                 !(v6 && interfaceAddress(interface, false, &a, nullptr)))
            return fail(error, kBadParam, "Unknown interface.");
        return impl->bindTo(udp::endpoint(a, port), error);
    });
}

bool AsyncUDPSocket::bindToAddress(NSData *address, Ref<NSError> *error) {
    udp::endpoint e;
    // Parsing touches no socket state, so it is done on the caller's thread and a bad address
    // costs no wait.
    if (!endpointOf(address, &e)) return fail(error, kBadParam, "A valid IPv4 or IPv6 address is needed.");
    return impl_->onIO([impl = impl_, e, error] { return impl->bindTo(e, error); });
}

// True means only that the attempt was handed over; the outcome comes later as didConnect or
// didNotConnect. The checks here reflect the state at the time of the call.
bool AsyncUDPSocket::connectToHost(const std::string &host, uint16_t port, Ref<NSError> *error) {
    if (host.empty()) return fail(error, kBadParam, "Invalid host parameter (nil or \"\").");
    {
        std::lock_guard lock(impl_->m);
        if (impl_->closed) return fail(error, kClosed, "Socket is closed.");
        if (impl_->connected) return fail(error, kBadConfig, "Cannot connect a socket more than once.");
    }
    auto impl = impl_;
    asio::post(impl->socket.get_executor(), [impl, host, port] {
        impl->resolver.async_resolve(host, std::to_string(port),
                                     [impl](boost::system::error_code ec, udp::resolver::results_type r) {
                                         udp::endpoint e;
                                         Ref<NSError> err;
                                         if (ec)
                                             err = makeError(kOther, ec.message());
                                         else if (!impl->pick(r, &e))
                                             err = makeError(kBadParam, "No usable address");
                                         if (err)
                                             return impl->report([err](AsyncUDPDelegate &d) {
                                                 if (d.didNotConnect) d.didNotConnect(err);
                                             });
                                         impl->connectTo(e);
                                     });
    });
    return true;
}

bool AsyncUDPSocket::connectToAddress(NSData *address, Ref<NSError> *error) {
    udp::endpoint e;
    if (!endpointOf(address, &e)) return fail(error, kBadParam, "A valid IPv4 or IPv6 address is needed.");
    {
        std::lock_guard lock(impl_->m);
        if (impl_->closed) return fail(error, kClosed, "Socket is closed.");
        if (impl_->connected) return fail(error, kBadConfig, "Cannot connect a socket more than once.");
    }
    auto impl = impl_;
    asio::post(impl->socket.get_executor(), [impl, e] { impl->connectTo(e); });
    return true;
}

bool AsyncUDPSocket::joinMulticastGroup(const std::string &group, const std::string &interface, bool join,
                                        Ref<NSError> *error) {
    boost::system::error_code ec;
    asio::ip::address g = asio::ip::make_address(group, ec);
    // Joining and leaving share this path and differ only in the socket option, so to leave a
    // group the caller names the same group and interface.
    if (ec || !g.is_multicast()) return fail(error, kBadParam, "Unknown group. Specify a multicast address.");
    return impl_->onIO([impl = impl_, g, interface, join, error] {
        {
            std::lock_guard lock(impl->m);
            if (!impl->bound)
                return fail(error, kBadConfig, "Must bind a socket before joining a multicast group.");
        }
        boost::system::error_code lec;
        bool socketV6 = impl->socket.local_endpoint(lec).address().is_v6();
        int rc;
        if (g.is_v4()) {
            ip_mreqn req{};
            req.imr_multiaddr.s_addr = htonl(g.to_v4().to_uint());
            if (!interface.empty()) {
                asio::ip::address a;
                unsigned index = 0;
                bool found = interfaceAddress(interface, true, &a, &index);
                // An interface that exists but has no IPv4 address is still accepted, since its
                // index alone identifies it. A numeric address gives the opposite case: it is
                // found but the index stays 0, and the address identifies the interface.
                if (!found && !index) return fail(error, kBadParam, "Unknown interface.");
                if (found) req.imr_address.s_addr = htonl(a.to_v4().to_uint());
                req.imr_ifindex = int(index);
            }
            rc = setsockopt(impl->socket.native_handle(), IPPROTO_IP,
                            join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &req, sizeof req);
        } else {
            if (!socketV6) return fail(error, kBadParam, "An IPv6 group needs a socket bound to IPv6.");
            ipv6_mreq req{};
            auto b = g.to_v6().to_bytes();
            std::memcpy(&req.ipv6mr_multiaddr, b.data(), 16);
            // IPv6 membership goes by interface index, not address; 0 leaves the choice to the
            // system.
            req.ipv6mr_interface = interface.empty() ? 0 : if_nametoindex(interface.c_str());
            rc = setsockopt(impl->socket.native_handle(), IPPROTO_IPV6,
                            join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, &req, sizeof req);
        }
        if (rc != 0) return fail(error, kOther, std::strerror(errno));
        return true;
    });
}

bool AsyncUDPSocket::enableBroadcast(bool on, Ref<NSError> *error) {
    return impl_->onIO([impl = impl_, on, error] {
        // The option needs an open socket, so one not yet open is opened as IPv4 here and keeps
        // that family. It is not bound by this, so a bind can still follow.
        if (!impl->open(false, error)) return false;
        boost::system::error_code ec;
        impl->socket.set_option(asio::socket_base::broadcast(on), ec);
        if (ec) return fail(error, kOther, ec.message());
        return true;
    });
}

void AsyncUDPSocket::send(Ref<NSData> data, const std::string &host, uint16_t port, Ref<NSData> address,
                          double timeout, int64_t tag) {
    // Empty data is ignored without any report, so a caller should not wait for its tag to come
    // back.
    if (!data || data->length() == 0) return;
    auto impl = impl_;
    asio::post(impl->socket.get_executor(), [impl, data, host, port, address, timeout, tag] {
        // After closeAfterSending, new sends are dropped silently; otherwise a steady sender could
        // put off the close for ever.
        if (impl->closeWhenSent) return;
        {
            std::lock_guard lock(impl->m);
            if (impl->closed) return;
        }
        impl->sends.push_back({data, host, port, address, timeout, tag, impl->nextId++});
        impl->pumpSends();
    });
}

void AsyncUDPSocket::setSendFilter(UDPSendFilter filter, dispatch_queue_t queue, bool async) {
    // An empty filter turns filtering off, and a null queue means the global one. The three fields
    // change under one lock, so a send never sees a new filter with the old queue.
    std::lock_guard lock(impl_->m);
    impl_->sendFilter = std::move(filter);
    impl_->sendFilterQueue = std::move(queue);
    impl_->sendFilterAsync = async;
}

void AsyncUDPSocket::setReceiveFilter(UDPReceiveFilter filter, dispatch_queue_t queue, bool async) {
    std::lock_guard lock(impl_->m);
    impl_->receiveFilter = std::move(filter);
    impl_->receiveFilterQueue = std::move(queue);
    impl_->receiveFilterAsync = async;
}

bool AsyncUDPSocket::receiveOnce(Ref<NSError> *error) {
    return impl_->onIO([impl = impl_, error] {
        if (!impl->socket.is_open())
            return fail(error, kBadConfig, "Must bind socket before you can receive data.");
        // A request for one datagram does not cut short continuous receiving. Requests do not add
        // up: two made before anything arrives are met by a single datagram.
        if (impl->receive != Impl::Receive::continuous) impl->receive = Impl::Receive::once;
        impl->pumpReceive();
        return true;
    });
}

bool AsyncUDPSocket::beginReceiving(Ref<NSError> *error) {
    return impl_->onIO([impl = impl_, error] {
        if (!impl->socket.is_open())
            return fail(error, kBadConfig, "Must bind socket before you can receive data.");
        impl->receive = Impl::Receive::continuous;
        // If a datagram was held during a pause, this passes it on before a new receive is
        // started.
        impl->pumpReceive();
        return true;
    });
}

void AsyncUDPSocket::pauseReceiving() {
    // The change takes effect when the I/O thread gets to it, and reports already on their way to
    // the delegate's queue still arrive.
    auto impl = impl_;
    asio::post(impl->socket.get_executor(), [impl] { impl->receive = Impl::Receive::none; });
}

void AsyncUDPSocket::close() {
    auto impl = impl_;
    asio::post(impl->socket.get_executor(), [impl] { impl->closeNow(nullptr); });
}

void AsyncUDPSocket::closeAfterSending() {
    auto impl = impl_;
    asio::post(impl->socket.get_executor(), [impl] {
        // Sends posted earlier from the same thread are already queued by now and still go out.
        // The pump is needed for an idle socket, where no finishing send would trigger the close.
        impl->closeWhenSent = true;
        impl->pumpSends();
    });
}

bool AsyncUDPSocket::isClosed() const {
    // The flag is set on the I/O thread, so this may still be false just after close() returns.
    std::lock_guard lock(impl_->m);
    return impl_->closed;
}
bool AsyncUDPSocket::isConnected() const {
    std::lock_guard lock(impl_->m);
    return impl_->connected;
}
Ref<NSData> AsyncUDPSocket::localAddress(int family) const {
    std::lock_guard lock(impl_->m);
    // Null until the socket is bound by a bind, a connect or its first send, and again after
    // closing. A family of 4 or 6 must match the socket's; any other value accepts either.
    if (!impl_->bound) return nullptr;
    bool v6 = impl_->local.address().is_v6();
    if ((family == 4 && v6) || (family == 6 && !v6)) return nullptr;
    return dataOf(impl_->local);
}
Ref<NSData> AsyncUDPSocket::connectedAddress() const {
    std::lock_guard lock(impl_->m);
    return impl_->connected ? dataOf(impl_->remote) : nullptr;
}

} // namespace pavo::net
