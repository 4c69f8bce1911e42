// The listener, the connection table, the contexts and pools, the time-out
// sweeper and the digest nonces of the server; each connection's requests are
// HTTPConnection.cpp's.
#include "net/HTTPServerInternal.h"

#include "kit/main_queue.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/write.hpp>

#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace pavo::net {

// The lookup is exact, so a name with capitals misses. An absent field and one with an empty value
// both come back as an empty string; use `fields` itself where the difference matters.
std::string HTTPRequest::field(const std::string &lowerName) const {
    auto it = fields.find(lowerName);
    return it == fields.end() ? std::string() : it->second;
}

// A set filePath wins over body. The size is read again on each call, so it can differ from
// stamp.size if the file changed meanwhile; a file that is gone counts as 0.
uint64_t HTTPResponse::contentLength() const {
    if (filePath.empty()) return body.size();
    struct stat st {};
    return ::stat(filePath.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

std::unique_ptr<HTTPResponse> HTTPResponse::data(std::string body, int status) {
    auto r = std::make_unique<HTTPResponse>();
    r->status = status;
    r->body = std::move(body);
    return r;
}

std::unique_ptr<HTTPResponse> HTTPResponse::redirect(const std::string &location) {
    auto r = std::make_unique<HTTPResponse>();
    r->status = 302;
    r->headers.emplace_back("Location", location);
    return r;
}

// Null when the status cannot be read. The file is not opened here, so a later open can still
// fail.
std::unique_ptr<HTTPResponse> HTTPResponse::file(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return nullptr;
    return file(path, st);
}

// Only a regular file makes a response; a directory, pipe or device gives null. The stamp comes
// from the caller's status, so it describes the file as it was at that reading.
std::unique_ptr<HTTPResponse> HTTPResponse::file(std::string path, const struct stat &status) {
    if (!S_ISREG(status.st_mode)) return nullptr;
    auto r = std::make_unique<HTTPResponse>();
    r->filePath = std::move(path);
    r->stamp = FileStamp::of(status);
    return r;
}

HTTPResponse::FileStamp HTTPResponse::FileStamp::of(const struct stat &st) {
    FileStamp s;
    s.known = true;
    s.device = uint64_t(st.st_dev);
    s.inode = uint64_t(st.st_ino);
    s.size = int64_t(st.st_size);
    // Seconds and nanoseconds fold into one integer: 5 s and 7 ns become 5000000007.
    s.modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.changedNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

// An unknown stamp equals nothing, not even another unknown one, so a default-made stamp cannot
// pass for a match. The change time is compared too, because a program can set the modification
// time back after writing.
bool HTTPResponse::FileStamp::operator==(const FileStamp &o) const {
    return known && o.known && device == o.device && inode == o.inode && size == o.size &&
           modifiedNs == o.modifiedNs && changedNs == o.changedNs;
}

// --- Waiting on the main queue

bool MainQueueWait::run(std::function<void()> work) {
    // Already on the main queue, waiting for a queued block would deadlock, so the work runs in
    // place. This path ignores abandonment and returns true.
    if (main_queue_is_current()) {
        work();
        return true;
    }
    struct Pending {
        bool done = false;
    };
    // Shared with the queued block, because run can return on abandonment before the block has had
    // its turn.
    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard guard(lock_);
        if (abandoned_) return false;
    }
    // The block holds its own references to the wait and to the work, so both outlive a caller
    // that has given up.
    dispatch_async(dispatch_get_main_queue(), [self = shared_from_this(), pending, work = std::move(work)] {
        {
            std::lock_guard guard(self->lock_);
            // The lock is dropped before the work runs, so abandon does not have to wait for it.
            // If abandon comes while the work is running, run returns false and the work still
            // goes on to its end; the work must therefore not depend on the caller's stack.
            if (self->abandoned_) return;
        }
        work();
        std::lock_guard guard(self->lock_);
        pending->done = true;
        self->changed_.notify_all();
    });
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return pending->done || abandoned_; });
    // Done wins when both hold: work that finished before the waiter woke is reported as true even
    // if the wait was abandoned as well.
    return pending->done;
}

// There is no way back: abandoned_ is not cleared, which is why start makes a new wait.
void MainQueueWait::abandon() {
    std::lock_guard guard(lock_);
    abandoned_ = true;
    changed_.notify_all();
}

// --- The server

using asio::awaitable;
using asio::redirect_error;
using asio::use_awaitable;

namespace {

// A count asked for is used as it is. Otherwise the core count is held to 2 to 4: 16 cores give 4,
// and an unknown count, reported as 0, gives 2.
unsigned ioThreadCount(unsigned asked) {
    if (asked) return asked;
    return std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
}

// Errors that say the process or the system has run out of something an
// accepted socket needs; the pending connection stays queued meanwhile.
bool outOfResources(const beast::error_code &ec) {
    // The errno values below have meaning only in the system category; another category may use
    // the same numbers for other errors.
    if (ec.category() != asio::error::get_system_category()) return false;
    int v = ec.value();
    return v == EMFILE || v == ENFILE || v == ENOBUFS || v == ENOMEM;
}

// Descriptors are handed out lowest first, so an accepted one numbered
// within the reserve of the soft limit means fewer than that are free.
bool withinDescriptorReserve(int fd) {
    rlimit limit{};
    if (fd < 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
    // Half the limit caps the reserve, so a small limit still leaves room to serve. With a limit
    // of 1024 the reserve is 32 and descriptors from 992 up are within it; with a limit of 40 it
    // is 20, and they start at 20.
    const rlim_t reserve = std::min<rlim_t>(HTTPServerCore::kDescriptorReserve, limit.rlim_cur / 2);
    return rlim_t(fd) + reserve >= limit.rlim_cur;
}
} // namespace

// Nothing listens and no thread runs until start. The wait is made here already, so mainQueueWait
// has one to return before the first start.
HTTPServerCore::HTTPServerCore(DecisionsFactory factory)
    : impl_(std::make_unique<Impl>()), factory_(std::move(factory)),
      wait_(std::make_shared<MainQueueWait>()) {
    impl_->owner = this;
}

// The full stop comes first: it joins the threads, so no connection is still using the body folder
// when it is removed.
HTTPServerCore::~HTTPServerCore() {
    stop(false);
    std::lock_guard guard(folderLock_);
    if (!bodyFolder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(bodyFolder_, ec);
    }
}

HTTPServerSettings HTTPServerCore::settings() const {
    std::lock_guard guard(settingsLock_);
    return settings_;
}

void HTTPServerCore::setSettings(const HTTPServerSettings &settings) {
    std::lock_guard guard(settingsLock_);
    settings_ = settings;
}

uint64_t HTTPServerCore::numberOfIdleConnections() const {
    std::lock_guard guard(impl_->lock);
    // The lock covers the list only; idle is atomic and is read with a load.
    return uint64_t(std::count_if(impl_->connections.begin(), impl_->connections.end(),
                                  [](const auto &c) { return c->idle.load(); }));
}

std::string HTTPServerCore::bodyFolder() {
    std::lock_guard guard(folderLock_);
    // Later calls return the same folder. After a failure the name is still empty, so the next
    // call tries again.
    if (!bodyFolder_.empty()) return bodyFolder_;
    const char *tmp = getenv("TMPDIR");
    std::string base = settings().bodyFolderBase;
    // The setting comes first, then a non-empty TMPDIR, then /tmp.
    if (base.empty()) base = tmp && *tmp ? tmp : "/tmp";
    if (base.back() != '/') base += '/';
    std::string pattern = base + "pavo-http-XXXXXX";
    // mkdtemp makes it 0700 under a random name: no other user can guess or pre-make it.
    if (::mkdtemp(pattern.data())) bodyFolder_ = pattern;
    return bodyFolder_;
}

std::string HTTPServerCore::issueNonce() {
    unsigned char bytes[16];
    RAND_bytes(bytes, sizeof bytes);
    static const char *hex = "0123456789abcdef";
    std::string nonce;
    // Each byte gives two digits, high half first, so 16 bytes make a 32-character nonce.
    for (unsigned char b : bytes) {
        nonce.push_back(hex[b >> 4]);
        nonce.push_back(hex[b & 15]);
    }
    std::lock_guard guard(nonceLock_);
    nonces_[nonce] = Nonce{std::chrono::steady_clock::now(), 0};
    // nonceOrder_ keeps the order of issue, which the map, sorted by text, cannot give. The two
    // must change together: the 1025th nonce drops the first from both.
    nonceOrder_.push_back(nonce);
    // A bounded memory of nonces: the oldest ones stop being accepted.
    if (nonceOrder_.size() > 1024) {
        nonces_.erase(nonceOrder_.front());
        nonceOrder_.erase(nonceOrder_.begin());
    }
    return nonce;
}

// Age is judged before the count, so an expired nonce is stale whatever count comes with it. The
// lifetime is read from the current settings, so changing it also affects nonces already issued.
HTTPServerCore::NonceCheck HTTPServerCore::checkNonce(const std::string &nonce, const std::string &count) {
    auto lifetime = settings().nonceLifetime;
    std::lock_guard guard(nonceLock_);
    auto it = nonces_.find(nonce);
    if (it == nonces_.end()) return NonceCheck::unknown;
    if (std::chrono::steady_clock::now() - it->second.issued > lifetime) return NonceCheck::stale;
    // Eight hex digits at most, so the conversion below cannot overflow or meet a sign or a
    // prefix.
    if (count.empty() || count.size() > 8 ||
        count.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return NonceCheck::unknown;
    uint64_t n = std::strtoull(count.c_str(), nullptr, 16);
    // Each count once and rising: a captured request cannot be replayed.
    if (n <= it->second.lastCount) return NonceCheck::unknown;
    it->second.lastCount = n;
    return NonceCheck::valid;
}

namespace {
// Past the cap with nobody idle: a short refusal, then close. A fresh
// socket's send buffer always takes it, so it is written without waiting.
void refuseConnection(tcp::socket socket) {
    static const char text[] = "HTTP/1.1 503 Service Unavailable\r\nServer: PAVOHTTPServer\r\n"
                               "Content-Length: 0\r\nConnection: close\r\nRetry-After: 1\r\n\r\n";
    beast::error_code ec;
    // The accept loop calls this directly, so a blocking write would hold up every later newcomer.
    socket.non_blocking(true, ec);
    // The length leaves out the string's closing NUL.
    asio::write(socket, asio::buffer(text, sizeof text - 1), ec);
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.close(ec);
}
} // namespace

// Checks the address and the TLS files before it makes any thread, then builds the pools if there
// are none, opens the listener and spawns the accept loop. If the listener fails, the pools stay:
// the next start reuses them and a full stop ends them. When already running it returns true and
// applies no new settings.
bool HTTPServerCore::start(std::string *error) {
    if (running_.load()) return true;
    HTTPServerSettings s = settings();
    beast::error_code ec;
    asio::ip::address address = asio::ip::address_v6::any();
    if (!s.interface.empty()) {
        // make_address parses numeric addresses and resolves no names, so localhost is translated
        // by hand.
        std::string name = s.interface == "localhost" ? "127.0.0.1" : s.interface;
        address = asio::ip::make_address(name, ec);
        if (ec) {
            if (error) *error = "Unknown interface " + s.interface;
            return false;
        }
    }
    std::shared_ptr<asio::ssl::context> tls;
    if (s.secure && !s.tlsCertificateChainFile.empty()) {
        auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
        ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1);
        ctx->use_certificate_chain_file(s.tlsCertificateChainFile, ec);
        if (!ec) ctx->use_private_key_file(s.tlsPrivateKeyFile, asio::ssl::context::pem, ec);
        if (ec) {
            if (error) *error = "Unable to load the TLS identity: " + ec.message();
            return false;
        }
        tls = std::move(ctx);
    }
    Impl &im = *impl_;
    // The pools outlive a stop that keeps its connections; a full stop ends them.
    if (im.ios.empty()) {
        // Each thread gets its own io_context and file cache at the same index. The thread
        // settings count only here, when the pools are built.
        for (unsigned i = 0; i < ioThreadCount(s.ioThreads); ++i) {
            im.caches.push_back(std::make_unique<FileCache>(s.fileCacheSettle));
            im.ios.push_back(std::make_unique<asio::io_context>(1));
            // Without the guard, run would return as soon as its context had nothing to do, and
            // the thread would end.
            im.work.push_back(asio::make_work_guard(*im.ios.back()));
        }
        for (unsigned i = 0; i < ioThreadCount(s.ioThreads); ++i)
            im.threads.emplace_back([io = im.ios[i].get()] { io->run(); });
        im.blocking = std::make_unique<asio::thread_pool>(std::max(1u, s.blockingThreads));
        im.sweeper = std::make_unique<asio::steady_timer>(*im.ios[0]);
        im.stopSweeping = false;
        {
            std::lock_guard guard(im.lock);
            // Raised before the sweep is posted, because a full stop waits for it to fall.
            im.sweeping = true;
        }
        asio::post(*im.ios[0], [&im] { im.sweep(); });
    }
    auto acceptor = std::make_unique<tcp::acceptor>(im.ios[0]->get_executor());
    tcp::endpoint endpoint(address, s.port);
    acceptor->open(endpoint.protocol(), ec);
    // Has to precede bind. With it off, the one IPv6 socket takes IPv4 peers too.
    if (!ec && address.is_v6()) acceptor->set_option(asio::ip::v6_only(false), ec);
    // Lets a restarted server bind its port while old connections on it are still in TIME_WAIT.
    if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        if (error) *error = ec.message();
        return false;
    }
    // Read back from the socket, because port 0 lets the system choose.
    listeningPort_.store(acceptor->local_endpoint().port());
    im.tls = tls;
    im.backoff = std::make_unique<asio::steady_timer>(acceptor->get_executor());
    im.acceptor = std::move(acceptor);
    std::atomic_store(&wait_, std::make_shared<MainQueueWait>());
    running_.store(true);
    {
        std::lock_guard guard(im.lock);
        // Raised before the loop is spawned, so that stop waits for the loop's end before it
        // destroys the acceptor.
        im.accepting = true;
    }
    auto acceptLoop = [this, &im]() -> awaitable<void> {
        auto pause = std::chrono::milliseconds(5);
        for (;;) {
            beast::error_code aec;
            // Connections go round the contexts in turn: with four, number 5 lands on index 1. The
            // socket is made on that context's executor, so its coroutine runs on that thread.
            size_t home = im.nextIO++ % im.ios.size();
            tcp::socket socket = co_await im.acceptor->async_accept(im.ios[home]->get_executor(),
                                                                    redirect_error(use_awaitable, aec));
            // stop clears running_ before it closes the acceptor, so the loop also ends when the
            // wake-up came from the back-off timer or from a last accepted socket.
            if (!running_.load() || aec == asio::error::operation_aborted) co_return;
            const bool outOfDescriptors = outOfResources(aec);
            const bool shed = !aec && withinDescriptorReserve(socket.native_handle());
            if (shed) {
                // Taking it would leave the process without descriptors for its
                // files, its database and its log: closed unread, before any work.
                beast::error_code cec;
                socket.close(cec);
                shedConnections_.fetch_add(1);
            }
            if (outOfDescriptors || shed) {
                // Out of descriptors (or into the reserve): free one from an
                // idle peer if there is one, and wait before trying again
                // instead of spinning on the connections that stay queued.
                if (outOfDescriptors) acceptFailures_.fetch_add(1);
                {
                    std::lock_guard guard(im.lock);
                    im.evictIdleLocked();
                }
                im.backoff->expires_after(pause);
                co_await im.backoff->async_wait(redirect_error(use_awaitable, aec));
                // The pauses go 5, 10, 20 and so on up to 500 ms; a successful accept outside the
                // reserve sets them back to 5.
                pause = std::min(pause * 2, std::chrono::milliseconds(500));
                continue;
            }
            if (aec) continue;
            pause = std::chrono::milliseconds(5);
            // A copy for this connection: later setSettings calls reach only connections accepted
            // after them.
            HTTPServerSettings cs = settings();
            auto c = std::make_shared<Impl::Connection>(std::move(socket));
            c->cache = im.caches[home].get();
            bool refuse = false;
            {
                std::lock_guard guard(im.lock);
                // Eviction is tried only at the cap. The check and the insertion share one hold of
                // the lock, so the count cannot change between them.
                if (im.connections.size() >= cs.maxConnections && !im.evictIdleLocked()) refuse = true;
                if (!refuse) {
                    im.connections.push_back(c);
                    c->where = std::prev(im.connections.end());
                    // live counts running coroutines, while connections holds the listed ones.
                    // stop empties the list at once but has to wait until live is 0.
                    ++im.live;
                }
            }
            if (refuse) {
                refuseConnection(std::move(c->socket));
                continue;
            }
            connections_.fetch_add(1);
            auto runner = std::make_shared<HTTPConnectionRunner>(*this, cs, factory_());
            beast::error_code pec;
            tcp::endpoint peer = c->socket.remote_endpoint(pec);
            asio::ip::address peerAddress = peer.address();
            // The IPv6 socket reports an IPv4 peer as a mapped address; it is unwrapped so that
            // peerHost has the plain IPv4 form. If the peer's address cannot be read, peerHost
            // stays empty.
            if (peerAddress.is_v6() && peerAddress.to_v6().is_v4_mapped())
                peerAddress = asio::ip::make_address_v4(asio::ip::v4_mapped, peerAddress.to_v6());
            runner->peerHost = pec ? std::string() : peerAddress.to_string();
            asio::co_spawn(c->socket.get_executor(), HTTPConnectionRunner::serveConnection(runner, c, im.tls),
                           [this, &im, c](std::exception_ptr) {
                               connections_.fetch_sub(1);
                               std::lock_guard guard(im.lock);
                               // Once stop has cleared the list, `where` is no longer valid;
                               // listed says whether it may still be used.
                               if (c->listed) im.connections.erase(c->where);
                               c->listed = false;
                               --im.live;
                               im.changed.notify_all();
                           });
        }
    };
    // The lambda itself is passed, not its result: co_spawn keeps a copy alive, and the coroutine
    // reads its captures long after start has returned.
    asio::co_spawn(im.acceptor->get_executor(), acceptLoop, [&im](std::exception_ptr) {
        std::lock_guard guard(im.lock);
        im.accepting = false;
        im.changed.notify_all();
    });
    return true;
}

// Must not be called from one of the server's own threads, since it waits for the accept loop and,
// on a full stop, joins them.
void HTTPServerCore::stop(bool keepExisting) {
    Impl &im = *impl_;
    if (running_.exchange(false)) {
        // The loop uses the acceptor and the timer on this executor, so they are closed there and
        // not from the calling thread.
        asio::post(im.acceptor->get_executor(), [&im] {
            beast::error_code ec;
            im.acceptor->close(ec);
            im.backoff->cancel();
        });
        {
            std::unique_lock guard(im.lock);
            im.changed.wait(guard, [&] { return !im.accepting; });
        }
        im.acceptor.reset();
        im.backoff.reset();
        listeningPort_.store(0);
    }
    // The test is on the pools, not on running_, so a full stop also ends what an earlier
    // keepExisting stop or a failed start left.
    if (keepExisting || im.ios.empty()) return;
    // Has to come before the wait for live: when stop runs on the main thread, a connection
    // waiting for the main queue would otherwise never finish.
    mainQueueWait()->abandon();
    {
        std::unique_lock guard(im.lock);
        for (auto &c : im.connections) {
            c->listed = false;
            im.closeConnection(c);
        }
        im.connections.clear();
        // The wait releases the lock, which the finishing connections need to count themselves
        // out.
        im.changed.wait(guard, [&] { return im.live == 0; });
    }
    asio::post(*im.ios[0], [&im] {
        // Set before the cancel, and on the thread that runs the sweeper.
        im.stopSweeping = true;
        im.sweeper->cancel();
    });
    {
        std::unique_lock guard(im.lock);
        im.changed.wait(guard, [&] { return !im.sweeping; });
    }
    // From here the order matters: the threads are joined before anything they use is destroyed,
    // and the sweeper's timer goes before the context it belongs to. Empty ios then tells the next
    // start to build new pools.
    im.work.clear();
    for (auto &io : im.ios)
        io->stop();
    for (auto &t : im.threads)
        t.join();
    im.threads.clear();
    im.blocking->join();
    im.blocking.reset();
    im.sweeper.reset();
    im.ios.clear();
    im.caches.clear();
}

} // namespace pavo::net
