#include "net/AsyncTCPSocket.h"

#include "platform/foundation/NSString.h"

#include <boost/asio.hpp>

#include <deque>
#include <thread>

namespace pavo::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The one I/O thread every socket's handlers run on; it lives for the process.
asio::io_context &ioContext() {
    static asio::io_context *io = [] {
        auto *ctx = new asio::io_context;
        static auto guard = asio::make_work_guard(*ctx);
        std::thread([ctx] { ctx->run(); }).detach();
        return ctx;
    }();
    return *io;
}

Ref<NSError> makeError(int code, const std::string &text) {
    return NSError::make("PAVOAsyncSocketErrorDomain"_ns, code, text);
}

enum ErrorCode {
    kBadParam = 1,
    kBadConfig = 2,
    kConnectTimeout = 3,
    kReadTimeout = 4,
    kWriteTimeout = 5,
    kReadMaxedOut = 6,
    kClosed = 7,
    kOther = 8
};

} // namespace

struct AsyncTCPSocket::Impl : std::enable_shared_from_this<Impl> {
    enum class Kind { any, length, delimiter };
    struct Read {
        Kind kind;
        size_t length; // wanted bytes (length) or maximum (any, delimiter)
        std::string delimiter;
        int64_t tag;
        double timeout;
        uint64_t id;
        dispatch_time_t requested; // when asked for: a read at the head times from then
    };
    struct Write {
        std::string bytes;
        int64_t tag;
        double timeout;
        uint64_t id;
        dispatch_time_t requested;
    };

    explicit Impl(asio::io_context &io) : socket(io) {}

    std::weak_ptr<AsyncTCPSocket> owner;
    tcp::socket socket;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::string buffer; // bytes read and not yet handed to a read
    std::deque<Read> reads;
    std::deque<Write> writes;
    bool reading = false, writing = false, connected = false, closing = false;
    bool closeAfterReads = false, closeAfterWrites = false;
    uint64_t nextId = 1;

    mutable std::mutex m; // the fields below, read from any thread
    std::shared_ptr<AsyncTCPDelegate> delegate;
    tcp::endpoint local, remote;
    bool isConnected = false, isListening = false;

    std::shared_ptr<AsyncTCPDelegate> currentDelegate() {
        std::lock_guard lock(m);
        return delegate;
    }

    template <class F> void report(F f) {
        auto d = currentDelegate();
        AsyncTCPSocketPtr self = owner.lock();
        if (!d || !self || !d->queue) return;
        dispatch_async(d->queue, [d, self, f] { f(*d, self); });
    }

    void adoptConnected() {
        std::lock_guard lock(m);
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
        std::weak_ptr<Impl> weak = shared_from_this();
        auto nanos = static_cast<int64_t>(timeout * 1e9);
        dispatch_after(dispatch_time(from, nanos), q, [weak, id, forRead] {
            auto self = weak.lock();
            if (!self) return;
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
        Read &r = reads.front();
        size_t take = 0;
        if (r.kind == Kind::any) {
            if (buffer.empty()) return false;
            take = std::min(buffer.size(), r.length);
        } else if (r.kind == Kind::length) {
            if (buffer.size() < r.length) return false;
            take = r.length;
        } else {
            size_t at = buffer.find(r.delimiter);
            if (at == std::string::npos || at + r.delimiter.size() > r.length) {
                if (buffer.size() >= r.length)
                    close(makeError(kReadMaxedOut, "Read operation reached set maximum length"));
                return false;
            }
            take = at + r.delimiter.size();
        }
        Ref<NSData> data = NSData::fromBytes(std::string_view(buffer).substr(0, take));
        buffer.erase(0, take);
        int64_t tag = r.tag;
        reads.pop_front();
        report([data, tag](AsyncTCPDelegate &d, const AsyncTCPSocketPtr &s) {
            if (d.didRead) d.didRead(s, data, tag);
        });
        return true;
    }

    void pumpReads() {
        if (!connected) return;
        while (!reads.empty() && satisfyHead()) {
            if (reads.empty()) break;
            armTimeout(reads.front().timeout, reads.front().id, true);
        }
        if (!connected) return;
        if (reads.empty() && closeAfterReads && (!closeAfterWrites || writes.empty())) return close(nullptr);
        // Reading goes on with no read queued, so a peer's close is heard;
        // unasked-for bytes stop it at the bound until a read takes them.
        if (reading || buffer.size() >= kDefaultMaxReadLength) return;
        reading = true;
        auto chunk = std::make_shared<std::array<char, 16384>>();
        auto self = shared_from_this();
        socket.async_read_some(asio::buffer(*chunk), [self, chunk](boost::system::error_code ec, size_t n) {
            self->reading = false;
            if (!self->connected) return;
            if (ec) {
                self->close(ec == asio::error::eof ? makeError(kClosed, "Socket closed by remote peer")
                                                   : makeError(kOther, ec.message()));
                return;
            }
            self->buffer.append(chunk->data(), n);
            self->pumpReads();
        });
    }

    void pumpWrites() {
        if (!connected || writing) return;
        if (writes.empty()) {
            if (closeAfterWrites && (!closeAfterReads || reads.empty())) close(nullptr);
            return;
        }
        writing = true;
        auto self = shared_from_this();
        asio::async_write(
            socket, asio::buffer(writes.front().bytes), [self](boost::system::error_code ec, size_t) {
                self->writing = false;
                if (!self->connected) return;
                if (ec) return self->close(makeError(kOther, ec.message()));
                int64_t tag = self->writes.front().tag;
                self->writes.pop_front();
                self->report([tag](AsyncTCPDelegate &d, const AsyncTCPSocketPtr &s) {
                    if (d.didWrite) d.didWrite(s, tag);
                });
                if (!self->writes.empty())
                    self->armTimeout(self->writes.front().timeout, self->writes.front().id, false);
                self->pumpWrites();
            });
    }

    // Ends the connection or the listening, reporting once.
    void close(Ref<NSError> error, bool quietly = false) {
        bool was = connected || acceptor || closing;
        connected = false;
        closing = false;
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
            isConnected = isListening = false;
        }
        if (!was || quietly) return;
        report([error](AsyncTCPDelegate &d, const AsyncTCPSocketPtr &s) {
            if (d.didDisconnect) d.didDisconnect(s, error);
        });
    }

    void acceptNext() {
        if (!acceptor) return;
        auto self = shared_from_this();
        acceptor->async_accept([self](boost::system::error_code ec, tcp::socket peer) {
            if (!self->acceptor) return;
            if (!ec) {
                AsyncTCPSocketPtr child(new AsyncTCPSocket);
                child->impl_->owner = child;
                child->impl_->socket = std::move(peer);
                child->impl_->adoptConnected();
                child->setDelegate(self->currentDelegate());
                self->report([child](AsyncTCPDelegate &d, const AsyncTCPSocketPtr &s) {
                    if (d.didAccept) d.didAccept(s, child);
                });
                child->impl_->pumpReads();
            }
            self->acceptNext();
        });
    }
};

AsyncTCPSocket::AsyncTCPSocket() : impl_(std::make_shared<Impl>(ioContext())) {}

AsyncTCPSocketPtr AsyncTCPSocket::make() {
    AsyncTCPSocketPtr s(new AsyncTCPSocket);
    s->impl_->owner = s;
    return s;
}

AsyncTCPSocket::~AsyncTCPSocket() {
    setDelegate(nullptr);
    auto impl = impl_;
    asio::post(impl->socket.get_executor(), [impl] { impl->close(nullptr); });
}

void AsyncTCPSocket::setDelegate(std::shared_ptr<AsyncTCPDelegate> delegate) {
    std::lock_guard lock(impl_->m);
    impl_->delegate = std::move(delegate);
}

std::shared_ptr<AsyncTCPDelegate> AsyncTCPSocket::delegate() const {
    return impl_->currentDelegate();
}

bool AsyncTCPSocket::acceptOn(const std::string &interface, uint16_t port, Ref<NSError> *error) {
    if (!isDisconnected()) {
        if (error)
            *error =
                makeError(kBadConfig,
                          "Attempting to accept while connected or accepting connections. Disconnect first.");
        return false;
    }
    boost::system::error_code ec;
    asio::ip::address address =
        interface.empty() || interface == "localhost"
            ? (interface.empty() ? asio::ip::address(asio::ip::address_v6::any())
                                 : asio::ip::address(asio::ip::address_v4::loopback()))
            : asio::ip::make_address(interface, ec);
    if (ec) {
        if (error) *error = makeError(kBadParam, "Unknown interface.");
        return false;
    }
    auto acceptor = std::make_unique<tcp::acceptor>(ioContext());
    tcp::endpoint endpoint(address, port);
    acceptor->open(endpoint.protocol(), ec);
    if (!ec && address.is_v6()) acceptor->set_option(asio::ip::v6_only(false), ec);
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        if (error) *error = makeError(kOther, ec.message());
        return false;
    }
    {
        std::lock_guard lock(impl_->m);
        impl_->local = acceptor->local_endpoint(ec);
        impl_->isListening = true;
    }
    auto impl = impl_;
    auto *raw = acceptor.release();
    asio::post(impl->socket.get_executor(), [impl, raw] {
        impl->acceptor.reset(raw);
        impl->acceptNext();
    });
    return true;
}

bool AsyncTCPSocket::connectTo(const std::string &host, uint16_t port, double timeout, Ref<NSError> *error) {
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
    {
        std::lock_guard lock(impl_->m);
        impl_->isConnected = false;
    }
    auto impl = impl_;
    auto resolver = std::make_shared<tcp::resolver>(ioContext());
    dispatch_time_t now = dispatch_time(DISPATCH_TIME_NOW, 0);
    asio::post(impl->socket.get_executor(), [impl, resolver, host, port, timeout, now] {
        impl->closing = true; // a failure before the connection is reported too
        resolver->async_resolve(
            host, std::to_string(port),
            [impl, resolver, host, port](boost::system::error_code ec, tcp::resolver::results_type results) {
                if (ec) return impl->close(makeError(kOther, ec.message()));
                asio::async_connect(
                    impl->socket, results,
                    [impl, host, port](boost::system::error_code ec, const tcp::endpoint &) {
                        if (!impl->closing) return; // timed out or disconnected meanwhile
                        if (ec) return impl->close(makeError(kOther, ec.message()));
                        impl->closing = false;
                        impl->adoptConnected();
                        impl->report([host, port](AsyncTCPDelegate &d, const AsyncTCPSocketPtr &s) {
                            if (d.didConnect) d.didConnect(s, host, port);
                        });
                        if (!impl->reads.empty())
                            impl->armTimeout(impl->reads.front().timeout, impl->reads.front().id, true,
                                             impl->reads.front().requested);
                        if (!impl->writes.empty())
                            impl->armTimeout(impl->writes.front().timeout, impl->writes.front().id, false,
                                             impl->writes.front().requested);
                        impl->pumpReads();
                        impl->pumpWrites();
                    });
            });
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

void AsyncTCPSocket::readAny(double timeout, size_t maxLength, int64_t tag) {
    auto impl = impl_;
    size_t max = maxLength ? maxLength : kDefaultMaxReadLength;
    dispatch_time_t now = dispatch_time(DISPATCH_TIME_NOW, 0);
    asio::post(impl->socket.get_executor(), [impl, timeout, max, tag, now] {
        impl->reads.push_back({Impl::Kind::any, max, {}, tag, timeout, impl->nextId++, now});
        if (impl->reads.size() == 1 && impl->connected)
            impl->armTimeout(timeout, impl->reads.back().id, true, now);
        impl->pumpReads();
    });
}

void AsyncTCPSocket::readToLength(size_t length, double timeout, int64_t tag) {
    if (length == 0) return;
    auto impl = impl_;
    dispatch_time_t now = dispatch_time(DISPATCH_TIME_NOW, 0);
    asio::post(impl->socket.get_executor(), [impl, timeout, length, tag, now] {
        impl->reads.push_back({Impl::Kind::length, length, {}, tag, timeout, impl->nextId++, now});
        if (impl->reads.size() == 1 && impl->connected)
            impl->armTimeout(timeout, impl->reads.back().id, true, now);
        impl->pumpReads();
    });
}

void AsyncTCPSocket::readToData(Ref<NSData> delimiter, double timeout, size_t maxLength, int64_t tag) {
    if (!delimiter || delimiter->length() == 0) return;
    std::string delim(reinterpret_cast<const char *>(delimiter->bytes()), delimiter->length());
    size_t max = maxLength ? maxLength : kDefaultMaxReadLength;
    if (max < delim.size()) return;
    auto impl = impl_;
    dispatch_time_t now = dispatch_time(DISPATCH_TIME_NOW, 0);
    asio::post(impl->socket.get_executor(), [impl, timeout, max, delim, tag, now] {
        impl->reads.push_back({Impl::Kind::delimiter, max, delim, tag, timeout, impl->nextId++, now});
        if (impl->reads.size() == 1 && impl->connected)
            impl->armTimeout(timeout, impl->reads.back().id, true, now);
        impl->pumpReads();
    });
}

void AsyncTCPSocket::write(Ref<NSData> data, double timeout, int64_t tag) {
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

void AsyncTCPSocket::disconnect(bool quietly) {
    auto impl = impl_;
    // Disconnected from the caller's view at once, so a connect right after is accepted.
    {
        std::lock_guard lock(impl->m);
        impl->isConnected = impl->isListening = false;
    }
    asio::post(impl->socket.get_executor(), [impl, quietly] { impl->close(nullptr, quietly); });
}

void AsyncTCPSocket::disconnectAfter(bool reading, bool writing) {
    auto impl = impl_;
    asio::post(impl->socket.get_executor(), [impl, reading, writing] {
        if (!impl->connected) return impl->close(nullptr);
        impl->closeAfterReads = reading;
        impl->closeAfterWrites = writing;
        if (writing && !impl->writes.empty()) return;
        if (reading && !impl->reads.empty()) return;
        impl->close(nullptr);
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
    return a.is_v6() && a.to_v6().is_v4_mapped()
               ? asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string()
               : a.to_string();
}
uint16_t AsyncTCPSocket::connectedPort() const {
    std::lock_guard lock(impl_->m);
    return impl_->isConnected ? impl_->remote.port() : 0;
}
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
bool AsyncTCPSocket::isIPv6() const {
    std::lock_guard lock(impl_->m);
    return impl_->isConnected && impl_->remote.address().is_v6() &&
           !impl_->remote.address().to_v6().is_v4_mapped();
}

} // namespace pavo::net
