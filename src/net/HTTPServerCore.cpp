// Clang 14 over libstdc++ has C++20 coroutines, which this Asio does not
// detect (it looks for the experimental header); say so before it is included.
#if defined(__clang__) && defined(__cpp_impl_coroutine) && !defined(BOOST_ASIO_HAS_CO_AWAIT)
#define BOOST_ASIO_HAS_CO_AWAIT 1
#endif

#include "net/HTTPServerCore.h"

#include "kit/main_queue.h"

// This Asio's awaitable uses std::exchange without including it.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <type_traits>
#include <filesystem>
#include <fstream>
#include <list>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace pavo::net {

std::string HTTPRequest::field(const std::string &lowerName) const {
    auto it = fields.find(lowerName);
    return it == fields.end() ? std::string() : it->second;
}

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

std::unique_ptr<HTTPResponse> HTTPResponse::file(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return nullptr;
    return file(path, st);
}

std::unique_ptr<HTTPResponse> HTTPResponse::file(const std::string &path, const struct stat &status) {
    if (!S_ISREG(status.st_mode)) return nullptr;
    auto r = std::make_unique<HTTPResponse>();
    r->filePath = path;
    return r;
}

// --- Waiting on the main queue

bool MainQueueWait::run(std::function<void()> work) {
    if (main_queue_is_current()) {
        work();
        return true;
    }
    struct Pending {
        bool done = false;
    };
    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard guard(lock_);
        if (abandoned_) return false;
    }
    dispatch_async(dispatch_get_main_queue(), [self = shared_from_this(), pending, work = std::move(work)] {
        {
            std::lock_guard guard(self->lock_);
            if (self->abandoned_) return;
        }
        work();
        std::lock_guard guard(self->lock_);
        pending->done = true;
        self->changed_.notify_all();
    });
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return pending->done || abandoned_; });
    return pending->done;
}

void MainQueueWait::abandon() {
    std::lock_guard guard(lock_);
    abandoned_ = true;
    changed_.notify_all();
}

// --- The server

namespace {
using asio::awaitable;
using asio::redirect_error;
using asio::use_awaitable;

unsigned ioThreadCount(unsigned asked) {
    if (asked) return asked;
    return std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
}

// Errors that say the process or the system has run out of something an
// accepted socket needs; the pending connection stays queued meanwhile.
bool outOfResources(const beast::error_code &ec) {
    if (ec.category() != asio::error::get_system_category()) return false;
    int v = ec.value();
    return v == EMFILE || v == ENFILE || v == ENOBUFS || v == ENOMEM;
}
} // namespace

struct HTTPServerCore::Impl {
    // One single-threaded context per I/O thread: a connection lives on one,
    // which serialises its work without a strand.
    std::vector<std::unique_ptr<asio::io_context>> ios;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::thread> threads;
    size_t nextIO = 0; // the acceptor's, round robin
    std::unique_ptr<asio::thread_pool> blocking;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::unique_ptr<asio::steady_timer> backoff;
    std::shared_ptr<asio::ssl::context> tls;

    struct Connection {
        explicit Connection(tcp::socket s) : socket(std::move(s)) {}
        tcp::socket socket;           // its executor is the connection's own context
        std::atomic<bool> idle{true}; // nothing read yet counts as idle
        // When the wait under way runs out (steady clock ticks; never while
        // none is under way): the sweeper closes the connection past it.
        // A store per wait instead of arming a timer per read and write.
        std::atomic<int64_t> deadline{never};
        bool listed = true; // under Impl::lock
        std::list<std::shared_ptr<Connection>>::iterator where;
        static constexpr int64_t never = INT64_MAX;
    };
    static int64_t now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

    HTTPServerCore *owner = nullptr;
    std::mutex lock; // guards what follows
    std::condition_variable changed;
    std::list<std::shared_ptr<Connection>> connections; // in accept order
    size_t live = 0;                                    // coroutines not yet ended, listed or not
    bool accepting = false;
    bool sweeping = false;

    // On the first context: looks at every deadline a few times per
    // time-out and closes the connections past theirs.
    std::unique_ptr<asio::steady_timer> sweeper;
    bool stopSweeping = false; // on the first context
    void sweep() {
        HTTPServerSettings s = owner->settings();
        auto shortest = std::min({s.idleTimeout, s.headerTimeout, s.bodyTimeout});
        auto tick = std::clamp(shortest / 4, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
        sweeper->expires_after(tick);
        sweeper->async_wait([this](beast::error_code ec) {
            if (ec || stopSweeping) {
                std::lock_guard guard(lock);
                sweeping = false;
                changed.notify_all();
                return;
            }
            int64_t t = now();
            {
                std::lock_guard guard(lock);
                for (auto &c : connections)
                    if (c->deadline.load(std::memory_order_relaxed) <= t)
                        asio::post(c->socket.get_executor(), [c] {
                            // It may have moved on since.
                            if (c->deadline.load() > now()) return;
                            beast::error_code ignored;
                            c->socket.shutdown(tcp::socket::shutdown_both, ignored);
                            c->socket.close(ignored);
                        });
            }
            sweep();
        });
    }

    void closeConnection(const std::shared_ptr<Connection> &c) {
        asio::post(c->socket.get_executor(), [c] {
            beast::error_code ec;
            c->socket.shutdown(tcp::socket::shutdown_both, ec);
            c->socket.close(ec);
        });
    }
    // Closes the longest-idle connection; false when none is idle. Under lock.
    bool evictIdleLocked() {
        for (auto it = connections.begin(); it != connections.end(); ++it)
            if ((*it)->idle.load()) {
                std::shared_ptr<Connection> c = *it;
                c->listed = false;
                connections.erase(it);
                closeConnection(c);
                return true;
            }
        return false;
    }
};

HTTPServerCore::HTTPServerCore(DecisionsFactory factory)
    : impl_(std::make_unique<Impl>()), factory_(std::move(factory)),
      wait_(std::make_shared<MainQueueWait>()) {
    impl_->owner = this;
}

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
    return uint64_t(std::count_if(impl_->connections.begin(), impl_->connections.end(),
                                  [](const auto &c) { return c->idle.load(); }));
}

std::string HTTPServerCore::bodyFolder() {
    std::lock_guard guard(folderLock_);
    if (!bodyFolder_.empty()) return bodyFolder_;
    const char *tmp = getenv("TMPDIR");
    std::string base = settings().bodyFolderBase;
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
    for (unsigned char b : bytes) {
        nonce.push_back(hex[b >> 4]);
        nonce.push_back(hex[b & 15]);
    }
    std::lock_guard guard(nonceLock_);
    nonces_[nonce] = Nonce{std::chrono::steady_clock::now(), 0};
    nonceOrder_.push_back(nonce);
    // A bounded memory of nonces: the oldest ones stop being accepted.
    if (nonceOrder_.size() > 1024) {
        nonces_.erase(nonceOrder_.front());
        nonceOrder_.erase(nonceOrder_.begin());
    }
    return nonce;
}

HTTPServerCore::NonceCheck HTTPServerCore::checkNonce(const std::string &nonce, const std::string &count) {
    auto lifetime = settings().nonceLifetime;
    std::lock_guard guard(nonceLock_);
    auto it = nonces_.find(nonce);
    if (it == nonces_.end()) return NonceCheck::unknown;
    if (std::chrono::steady_clock::now() - it->second.issued > lifetime) return NonceCheck::stale;
    if (count.empty() || count.size() > 8 ||
        count.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return NonceCheck::unknown;
    uint64_t n = std::strtoull(count.c_str(), nullptr, 16);
    // Each count once and rising: a captured request cannot be replayed.
    if (n <= it->second.lastCount) return NonceCheck::unknown;
    it->second.lastCount = n;
    return NonceCheck::valid;
}

// One connection: requests one after another on its stream.
struct HTTPConnectionRunner {
    HTTPServerCore &server;
    HTTPServerSettings settings;
    std::unique_ptr<HTTPConnectionDecisions> decisions;
    std::string peerHost;
    HTTPServerCore::Impl::Connection *connection = nullptr;
    bool staleNonce = false;

    static awaitable<void> serveConnection(std::shared_ptr<HTTPConnectionRunner> runner,
                                           std::shared_ptr<HTTPServerCore::Impl::Connection> c,
                                           std::shared_ptr<asio::ssl::context> tls);
    template <class Stream> awaitable<void> serve(Stream &stream);
    template <class Stream> awaitable<bool> handleOne(Stream &stream, beast::flat_buffer &buffer);
    template <class Stream>
    awaitable<bool> sendError(Stream &stream, const HTTPRequest &request, int status, bool close,
                              std::vector<std::pair<std::string, std::string>> headers = {});
    template <class Stream>
    awaitable<bool> send(Stream &stream, const HTTPRequest &request, HTTPResponse &response, bool keepAlive);
    bool authorized(const HTTPRequest &request);
    void expiresAfter(std::chrono::milliseconds d) {
        connection->deadline.store(HTTPServerCore::Impl::now() +
                                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(d).count());
    }
    void expiresNever() { connection->deadline.store(HTTPServerCore::Impl::Connection::never); }
};

namespace {
std::map<std::string, std::string> digestParams(const std::string &header) {
    std::map<std::string, std::string> out;
    size_t i = header.find(' ');
    if (i == std::string::npos) return out;
    while (i < header.size()) {
        while (i < header.size() && (header[i] == ' ' || header[i] == ','))
            ++i;
        size_t eq = header.find('=', i);
        if (eq == std::string::npos) break;
        std::string key = header.substr(i, eq - i);
        std::transform(key.begin(), key.end(), key.begin(), ::tolower);
        i = eq + 1;
        std::string value;
        if (i < header.size() && header[i] == '"') {
            ++i;
            while (i < header.size() && header[i] != '"') {
                if (header[i] == '\\' && i + 1 < header.size()) ++i;
                value.push_back(header[i++]);
            }
            ++i;
        } else {
            size_t end = header.find(',', i);
            value = header.substr(i, end == std::string::npos ? std::string::npos : end - i);
            i = end == std::string::npos ? header.size() : end;
        }
        out[key] = value;
    }
    return out;
}

} // namespace

namespace {
// Writes a message, or only its header. On a plain socket the write is tried
// at once first: a response that fits the send buffer goes out in one call,
// without waiting on the reactor and without a hand-off to the next turn.
template <class Stream, class Body>
awaitable<void> writeMessage(Stream &stream, http::response<Body> &res, bool headerOnly, beast::error_code &ec) {
    http::response_serializer<Body> sr{res};
    if constexpr (std::is_same_v<Stream, tcp::socket>) {
        if (headerOnly)
            http::write_header(stream, sr, ec);
        else
            http::write(stream, sr, ec);
        if (ec != asio::error::would_block && ec != asio::error::try_again) co_return;
        ec = {};
    }
    if (headerOnly)
        co_await http::async_write_header(stream, sr, redirect_error(use_awaitable, ec));
    else
        co_await http::async_write(stream, sr, redirect_error(use_awaitable, ec));
}

// Files up to this size are read whole and go out with their header.
constexpr off_t kInlineFileBytes = 256 * 1024;
} // namespace

bool HTTPConnectionRunner::authorized(const HTTPRequest &request) {
    staleNonce = false;
    std::string header = request.field("authorization");
    if (header.size() < 7 || strncasecmp(header.c_str(), "Digest ", 7) != 0) return false;
    std::map<std::string, std::string> p = digestParams(header);
    const std::string &user = p["username"];
    // Only qop "auth", as offered: it carries the count that stops replays.
    if (p["realm"] != settings.realm || p["uri"] != request.uri || p["qop"] != "auth") return false;
    std::optional<std::string> password = decisions->passwordForUser(user);
    if (!password) return false;
    std::string ha1 = md5Hex(user + ":" + settings.realm + ":" + *password);
    std::string ha2 = md5Hex(request.method + ":" + p["uri"]);
    std::string expected =
        md5Hex(ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":" + p["qop"] + ":" + ha2);
    const std::string &given = p["response"];
    if (given.size() != expected.size() || CRYPTO_memcmp(given.data(), expected.data(), given.size()) != 0)
        return false;
    switch (server.checkNonce(p["nonce"], p["nc"])) {
    case HTTPServerCore::NonceCheck::valid: return true;
    case HTTPServerCore::NonceCheck::stale: staleNonce = true; return false;
    case HTTPServerCore::NonceCheck::unknown: return false;
    }
    return false;
}

template <class Stream>
awaitable<bool> HTTPConnectionRunner::sendError(Stream &stream, const HTTPRequest &request, int status,
                                                bool close,
                                                std::vector<std::pair<std::string, std::string>> headers) {
    decisions->willSendErrorResponse(request, status);
    http::response<http::string_body> res{http::int_to_status(unsigned(status)), 11};
    res.set(http::field::server, "PAVOHTTPServer");
    for (const auto &[k, v] : headers)
        res.set(k, v);
    res.keep_alive(!close);
    res.prepare_payload();
    beast::error_code ec;
    expiresAfter(settings.bodyTimeout);
    co_await writeMessage(stream, res, false, ec);
    co_return !ec && !close;
}

template <class Stream>
awaitable<bool> HTTPConnectionRunner::send(Stream &stream, const HTTPRequest &request, HTTPResponse &response,
                                           bool keepAlive) {
    decisions->willSendResponse(request, response);
    beast::error_code ec;
    bool head = request.method == "HEAD";
    auto fill = [&](auto &res) {
        res.set(http::field::server, "PAVOHTTPServer");
        for (const auto &[k, v] : response.headers)
            res.set(k, v);
        res.keep_alive(keepAlive);
    };
    expiresAfter(settings.bodyTimeout);
    if (!response.filePath.empty()) {
        int fd = ::open(response.filePath.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) != 0) {
            ::close(fd);
            fd = -1;
        }
        if (fd < 0) {
            decisions->responseDidFinish();
            co_return false;
        }
        if (head || st.st_size <= kInlineFileBytes) {
            http::response<http::string_body> res{http::int_to_status(unsigned(response.status)), 11};
            fill(res);
            if (!head) {
                std::string &body = res.body();
                body.resize(size_t(st.st_size));
                size_t got = 0;
                while (got < body.size()) {
                    ssize_t n = ::pread(fd, body.data() + got, body.size() - got, off_t(got));
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) break;
                    got += size_t(n);
                }
                // A file cut short meanwhile sends what it still has.
                body.resize(got);
            }
            ::close(fd);
            res.content_length(head ? uint64_t(st.st_size) : res.body().size());
            co_await writeMessage(stream, res, head, ec);
        } else {
            http::response<http::file_body> res{http::int_to_status(unsigned(response.status)), 11};
            fill(res);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
            beast::file f;
            f.native_handle(fd);
            res.body().reset(std::move(f), ec);
            if (ec) {
                decisions->responseDidFinish();
                co_return false;
            }
            res.content_length(res.body().size());
            co_await writeMessage(stream, res, false, ec);
        }
    } else {
        http::response<http::string_body> res{http::int_to_status(unsigned(response.status)), 11};
        fill(res);
        res.content_length(response.body.size());
        if (!head) res.body() = std::move(response.body);
        co_await writeMessage(stream, res, head, ec);
    }
    decisions->responseDidFinish();
    co_return !ec && keepAlive;
}

template <class Stream>
awaitable<bool> HTTPConnectionRunner::handleOne(Stream &stream, beast::flat_buffer &buffer) {
    beast::error_code ec;
    if (buffer.size() == 0) {
        // Waiting for a request's first byte is idle: the cap may close it.
        connection->idle.store(true);
        expiresAfter(settings.idleTimeout);
        size_t got = co_await stream.async_read_some(buffer.prepare(4096), redirect_error(use_awaitable, ec));
        connection->idle.store(false);
        if (ec) co_return false;
        buffer.commit(got);
    }
    http::request_parser<http::empty_body> headerParser;
    headerParser.header_limit(uint32_t(settings.maxHeaderBytes));
    headerParser.body_limit(settings.maxBodyBytes);
    headerParser.eager(false);
    // A header usually comes whole in its first read: parse what is here,
    // and wait only for the rest of one that does not.
    buffer.consume(headerParser.put(buffer.data(), ec));
    if (ec == http::error::need_more) {
        ec = {};
        expiresAfter(settings.headerTimeout);
        co_await http::async_read_header(stream, buffer, headerParser, redirect_error(use_awaitable, ec));
    }
    expiresNever();
    HTTPRequest request;
    request.peerHost = peerHost;
    if (ec) {
        if (ec == http::error::body_limit)
            co_await sendError(stream, request, 413, true);
        else if (ec == http::error::header_limit)
            co_await sendError(stream, request, 431, true);
        else if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
                 ec != http::error::end_of_stream && ec != http::error::partial_message)
            co_await sendError(stream, request, 400, true);
        co_return false;
    }
    const auto &header = headerParser.get();
    request.method = std::string(header.method_string());
    request.uri = std::string(header.target());
    for (const auto &f : header) {
        std::string name(f.name_string());
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        request.fields[name] = std::string(f.value());
    }
    request.chunked = headerParser.chunked();
    if (headerParser.content_length()) request.contentLength = *headerParser.content_length();
    bool keepAlive = header.keep_alive();
    if (header.version() != 11 && header.version() != 10)
        co_return co_await sendError(stream, request, 505, true);

    // An unsupported method is 405 whatever its body, so it is asked first.
    bool expectsBody = decisions->expectsRequestBody(request);
    if (!decisions->supportsMethod(request)) {
        // Named first: g++ 12 cannot take a braced list inside co_await.
        std::vector<std::pair<std::string, std::string>> close{{"Connection", "close"}};
        co_return co_await sendError(stream, request, 405, true, std::move(close));
    }
    bool announcesBody = request.chunked || (request.contentLength && *request.contentLength > 0);
    if (expectsBody ? !(request.chunked || request.contentLength) : announcesBody)
        co_return co_await sendError(stream, request, 400, true);
    std::optional<std::string> path = requestPath(request.uri);
    if (!path) co_return co_await sendError(stream, request, 400, true);
    if (decisions->isPasswordProtected(*path) && !authorized(request)) {
        // The body of a refused request is not read; the connection ends after the challenge.
        std::string challenge = "Digest realm=\"" + settings.realm + "\", qop=\"auth\", nonce=\"" +
                                server.issueNonce() + "\"" + (staleNonce ? ", stale=true" : "");
        std::vector<std::pair<std::string, std::string>> headers{{"WWW-Authenticate", challenge}};
        co_return co_await sendError(stream, request, 401, announcesBody || !keepAlive, std::move(headers));
    }
    uint64_t limit = decisions->bodyLimit(request, settings.maxBodyBytes);
    if (request.contentLength && *request.contentLength > limit)
        co_return co_await sendError(stream, request, 413, true);
    if (announcesBody) {
        if (request.field("expect") == "100-continue") {
            http::response<http::empty_body> cont{http::status::continue_, 11};
            expiresAfter(settings.bodyTimeout);
            co_await writeMessage(stream, cont, false, ec);
            if (ec) co_return false;
        }
        if (!decisions->prepareForBody(request.contentLength.value_or(0), request.chunked))
            co_return co_await sendError(stream, request, 500, true);
        http::request_parser<http::buffer_body> bodyParser{std::move(headerParser)};
        bodyParser.body_limit(limit);
        std::unique_ptr<char[]> chunk(new char[64 * 1024]);
        while (!bodyParser.is_done()) {
            bodyParser.get().body().data = chunk.get();
            bodyParser.get().body().size = 64 * 1024;
            // A body that stops moving times out; one that keeps moving may take its time.
            expiresAfter(settings.bodyTimeout);
            co_await http::async_read_some(stream, buffer, bodyParser, redirect_error(use_awaitable, ec));
            if (ec == http::error::need_buffer) ec = {};
            if (ec) {
                if (ec == http::error::body_limit) co_await sendError(stream, request, 413, true);
                co_return false;
            }
            size_t got = 64 * 1024 - bodyParser.get().body().size;
            if (got) decisions->processBodyData(chunk.get(), got);
        }
        expiresNever();
        decisions->finishBody();
    } else if (expectsBody) {
        decisions->prepareForBody(0, false);
        decisions->finishBody();
    }
    std::unique_ptr<HTTPResponse> response;
    if (decisions->responseMayWait(request)) {
        response = co_await asio::co_spawn(
            server.impl_->blocking->get_executor(),
            [this, &request]() -> awaitable<std::unique_ptr<HTTPResponse>> {
                co_return decisions->response(request);
            },
            use_awaitable);
    } else {
        response = decisions->response(request);
    }
    if (!response) {
        bool ok = co_await sendError(stream, request, 404, !keepAlive);
        decisions->responseDidFinish();
        co_return ok;
    }
    co_return co_await send(stream, request, *response, keepAlive);
}

template <class Stream> awaitable<void> HTTPConnectionRunner::serve(Stream &stream) {
    beast::flat_buffer buffer;
    while (co_await handleOne(stream, buffer)) {
    }
}

awaitable<void> HTTPConnectionRunner::serveConnection(std::shared_ptr<HTTPConnectionRunner> runner,
                                                      std::shared_ptr<HTTPServerCore::Impl::Connection> c,
                                                      std::shared_ptr<asio::ssl::context> tls) {
    runner->connection = c.get();
    beast::error_code ec;
    if (runner->settings.secure && tls) {
        asio::ssl::stream<tcp::socket &> stream(c->socket, *tls);
        runner->expiresAfter(runner->settings.headerTimeout);
        co_await stream.async_handshake(asio::ssl::stream_base::server, redirect_error(use_awaitable, ec));
        if (!ec) {
            co_await runner->serve(stream);
            runner->expiresAfter(std::chrono::seconds(2));
            co_await stream.async_shutdown(redirect_error(use_awaitable, ec));
        }
    } else {
        // Writes are tried at once (writeMessage), so they must not block.
        c->socket.non_blocking(true, ec);
        co_await runner->serve(c->socket);
        // We end it with the peer perhaps still sending (a refused body): what
        // it sends is read and dropped for a while, so that our answer is not
        // lost to the reset that closing on unread data sends.
        if (c->socket.is_open()) {
            c->socket.shutdown(tcp::socket::shutdown_send, ec);
            if (!ec) {
                c->idle.store(true);
                runner->expiresAfter(std::chrono::seconds(2));
                std::unique_ptr<char[]> sink(new char[16384]);
                for (size_t dropped = 0; dropped < (size_t(8) << 20);) {
                    dropped += co_await c->socket.async_read_some(asio::buffer(sink.get(), 16384),
                                                                  redirect_error(use_awaitable, ec));
                    if (ec) break;
                }
            }
        }
    }
    c->socket.shutdown(tcp::socket::shutdown_both, ec);
    c->socket.close(ec);
}

namespace {
// Past the cap with nobody idle: a short refusal, then close. A fresh
// socket's send buffer always takes it, so it is written without waiting.
void refuseConnection(tcp::socket socket) {
    static const char text[] = "HTTP/1.1 503 Service Unavailable\r\nServer: PAVOHTTPServer\r\n"
                               "Content-Length: 0\r\nConnection: close\r\nRetry-After: 1\r\n\r\n";
    beast::error_code ec;
    socket.non_blocking(true, ec);
    asio::write(socket, asio::buffer(text, sizeof text - 1), ec);
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.close(ec);
}
} // namespace

bool HTTPServerCore::start(std::string *error) {
    if (running_.load()) return true;
    HTTPServerSettings s = settings();
    beast::error_code ec;
    asio::ip::address address = asio::ip::address_v6::any();
    if (!s.interface.empty()) {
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
        for (unsigned i = 0; i < ioThreadCount(s.ioThreads); ++i) {
            im.ios.push_back(std::make_unique<asio::io_context>(1));
            im.work.push_back(asio::make_work_guard(*im.ios.back()));
        }
        for (unsigned i = 0; i < ioThreadCount(s.ioThreads); ++i)
            im.threads.emplace_back([io = im.ios[i].get()] { io->run(); });
        im.blocking = std::make_unique<asio::thread_pool>(std::max(1u, s.blockingThreads));
        im.sweeper = std::make_unique<asio::steady_timer>(*im.ios[0]);
        im.stopSweeping = false;
        {
            std::lock_guard guard(im.lock);
            im.sweeping = true;
        }
        asio::post(*im.ios[0], [&im] { im.sweep(); });
    }
    auto acceptor = std::make_unique<tcp::acceptor>(im.ios[0]->get_executor());
    tcp::endpoint endpoint(address, s.port);
    acceptor->open(endpoint.protocol(), ec);
    if (!ec && address.is_v6()) acceptor->set_option(asio::ip::v6_only(false), ec);
    if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        if (error) *error = ec.message();
        return false;
    }
    listeningPort_.store(acceptor->local_endpoint().port());
    im.tls = tls;
    im.backoff = std::make_unique<asio::steady_timer>(acceptor->get_executor());
    im.acceptor = std::move(acceptor);
    std::atomic_store(&wait_, std::make_shared<MainQueueWait>());
    running_.store(true);
    {
        std::lock_guard guard(im.lock);
        im.accepting = true;
    }
    auto acceptLoop = [this, &im]() -> awaitable<void> {
        auto pause = std::chrono::milliseconds(5);
        for (;;) {
            beast::error_code aec;
            tcp::socket socket = co_await im.acceptor->async_accept(
                im.ios[im.nextIO++ % im.ios.size()]->get_executor(), redirect_error(use_awaitable, aec));
            if (!running_.load() || aec == asio::error::operation_aborted) co_return;
            if (outOfResources(aec)) {
                // Out of descriptors: free one from an idle peer if there is
                // one, and wait before trying again instead of spinning on
                // the connection that stays queued.
                acceptFailures_.fetch_add(1);
                {
                    std::lock_guard guard(im.lock);
                    im.evictIdleLocked();
                }
                im.backoff->expires_after(pause);
                co_await im.backoff->async_wait(redirect_error(use_awaitable, aec));
                pause = std::min(pause * 2, std::chrono::milliseconds(500));
                continue;
            }
            if (aec) continue;
            pause = std::chrono::milliseconds(5);
            HTTPServerSettings cs = settings();
            auto c = std::make_shared<Impl::Connection>(std::move(socket));
            bool refuse = false;
            {
                std::lock_guard guard(im.lock);
                if (im.connections.size() >= cs.maxConnections && !im.evictIdleLocked()) refuse = true;
                if (!refuse) {
                    im.connections.push_back(c);
                    c->where = std::prev(im.connections.end());
                    ++im.live;
                }
            }
            if (refuse) {
                refuseConnection(std::move(c->socket));
                continue;
            }
            connections_.fetch_add(1);
            auto runner =
                std::make_shared<HTTPConnectionRunner>(HTTPConnectionRunner{*this, cs, factory_(), {}});
            beast::error_code pec;
            tcp::endpoint peer = c->socket.remote_endpoint(pec);
            asio::ip::address peerAddress = peer.address();
            if (peerAddress.is_v6() && peerAddress.to_v6().is_v4_mapped())
                peerAddress = asio::ip::make_address_v4(asio::ip::v4_mapped, peerAddress.to_v6());
            runner->peerHost = pec ? std::string() : peerAddress.to_string();
            asio::co_spawn(c->socket.get_executor(), HTTPConnectionRunner::serveConnection(runner, c, im.tls),
                           [this, &im, c](std::exception_ptr) {
                               connections_.fetch_sub(1);
                               std::lock_guard guard(im.lock);
                               if (c->listed) im.connections.erase(c->where);
                               c->listed = false;
                               --im.live;
                               im.changed.notify_all();
                           });
        }
    };
    asio::co_spawn(im.acceptor->get_executor(), acceptLoop, [&im](std::exception_ptr) {
        std::lock_guard guard(im.lock);
        im.accepting = false;
        im.changed.notify_all();
    });
    return true;
}

void HTTPServerCore::stop(bool keepExisting) {
    Impl &im = *impl_;
    if (running_.exchange(false)) {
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
    if (keepExisting || im.ios.empty()) return;
    mainQueueWait()->abandon();
    {
        std::unique_lock guard(im.lock);
        for (auto &c : im.connections) {
            c->listed = false;
            im.closeConnection(c);
        }
        im.connections.clear();
        im.changed.wait(guard, [&] { return im.live == 0; });
    }
    asio::post(*im.ios[0], [&im] {
        im.stopSweeping = true;
        im.sweeper->cancel();
    });
    {
        std::unique_lock guard(im.lock);
        im.changed.wait(guard, [&] { return !im.sweeping; });
    }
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
}

} // namespace pavo::net
