#include "net/HTTPServerCore.h"

#include "kit/main_queue.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <list>
#include <sys/socket.h>
#include <sys/stat.h>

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
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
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

struct HTTPServerCore::Impl {
    asio::io_context io;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::thread acceptThread;
    std::unique_ptr<asio::ssl::context> tls;
    std::mutex lock; // guards the connection list
    struct Connection {
        std::shared_ptr<tcp::socket> socket;
        std::thread thread;
        std::atomic<bool> finished{false};
    };
    std::list<std::unique_ptr<Connection>> connections;

    void reapFinished() {
        std::list<std::unique_ptr<Connection>> done;
        {
            std::lock_guard guard(lock);
            for (auto it = connections.begin(); it != connections.end();) {
                if ((*it)->finished.load()) {
                    done.push_back(std::move(*it));
                    it = connections.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto &c : done)
            if (c->thread.joinable()) c->thread.join();
    }
};

HTTPServerCore::HTTPServerCore(DecisionsFactory factory)
    : impl_(std::make_unique<Impl>()), factory_(std::move(factory)),
      wait_(std::make_shared<MainQueueWait>()) {}

HTTPServerCore::~HTTPServerCore() {
    stop(false);
}

HTTPServerSettings HTTPServerCore::settings() const {
    std::lock_guard guard(settingsLock_);
    return settings_;
}

void HTTPServerCore::setSettings(const HTTPServerSettings &settings) {
    std::lock_guard guard(settingsLock_);
    settings_ = settings;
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
    nonces_.insert(nonce);
    nonceOrder_.push_back(nonce);
    // A bounded memory of nonces: the oldest ones stop being accepted.
    if (nonceOrder_.size() > 1024) {
        nonces_.erase(nonceOrder_.front());
        nonceOrder_.erase(nonceOrder_.begin());
    }
    return nonce;
}

bool HTTPServerCore::knowsNonce(const std::string &nonce) {
    std::lock_guard guard(nonceLock_);
    return nonces_.count(nonce) != 0;
}

// One connection: requests one after another on a blocking stream.
struct HTTPConnectionRunner {
    HTTPServerCore &server;
    HTTPServerSettings settings;
    std::unique_ptr<HTTPConnectionDecisions> decisions;
    std::string peerHost;

    template <class Stream> void serve(Stream &stream);
    template <class Stream> bool handleOne(Stream &stream, beast::flat_buffer &buffer);
    template <class Stream>
    bool sendError(Stream &stream, const HTTPRequest &request, int status, bool close,
                   const std::vector<std::pair<std::string, std::string>> &headers = {});
    template <class Stream>
    bool send(Stream &stream, const HTTPRequest &request, HTTPResponse &response, bool keepAlive);
    bool authorized(const HTTPRequest &request);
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

bool HTTPConnectionRunner::authorized(const HTTPRequest &request) {
    std::string header = request.field("authorization");
    if (header.size() < 7 || strncasecmp(header.c_str(), "Digest ", 7) != 0) return false;
    std::map<std::string, std::string> p = digestParams(header);
    const std::string &user = p["username"];
    if (p["realm"] != settings.realm || p["uri"] != request.uri || !server.knowsNonce(p["nonce"]))
        return false;
    std::optional<std::string> password = decisions->passwordForUser(user);
    if (!password) return false;
    std::string ha1 = md5Hex(user + ":" + settings.realm + ":" + *password);
    std::string ha2 = md5Hex(request.method + ":" + p["uri"]);
    std::string expected =
        p.count("qop")
            ? md5Hex(ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":" + p["qop"] + ":" + ha2)
            : md5Hex(ha1 + ":" + p["nonce"] + ":" + ha2);
    return !p["response"].empty() && p["response"] == expected;
}

template <class Stream>
bool HTTPConnectionRunner::sendError(Stream &stream, const HTTPRequest &request, int status, bool close,
                                     const std::vector<std::pair<std::string, std::string>> &headers) {
    decisions->willSendErrorResponse(request, status);
    http::response<http::string_body> res{http::int_to_status(unsigned(status)), 11};
    res.set(http::field::server, "PAVOHTTPServer");
    for (const auto &[k, v] : headers)
        res.set(k, v);
    res.keep_alive(!close);
    res.prepare_payload();
    beast::error_code ec;
    http::write(stream, res, ec);
    return !ec && !close;
}

template <class Stream>
bool HTTPConnectionRunner::send(Stream &stream, const HTTPRequest &request, HTTPResponse &response,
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
    if (!response.filePath.empty()) {
        http::response<http::file_body> res{http::int_to_status(unsigned(response.status)), 11};
        fill(res);
        res.body().open(response.filePath.c_str(), beast::file_mode::scan, ec);
        if (ec) return false;
        res.content_length(res.body().size());
        if (head) {
            http::response_serializer<http::file_body> sr{res};
            http::write_header(stream, sr, ec);
        } else {
            http::write(stream, res, ec);
        }
    } else {
        http::response<http::string_body> res{http::int_to_status(unsigned(response.status)), 11};
        fill(res);
        res.content_length(response.body.size());
        if (head) {
            http::response_serializer<http::string_body> sr{res};
            http::write_header(stream, sr, ec);
        } else {
            res.body() = std::move(response.body);
            http::write(stream, res, ec);
        }
    }
    decisions->responseDidFinish();
    return !ec && keepAlive;
}

template <class Stream> bool HTTPConnectionRunner::handleOne(Stream &stream, beast::flat_buffer &buffer) {
    beast::error_code ec;
    http::request_parser<http::empty_body> headerParser;
    headerParser.header_limit(uint32_t(settings.maxHeaderBytes));
    headerParser.body_limit(settings.maxBodyBytes);
    http::read_header(stream, buffer, headerParser, ec);
    HTTPRequest request;
    request.peerHost = peerHost;
    if (ec) {
        if (ec == http::error::header_limit || ec == http::error::bad_target ||
            ec == http::error::bad_method || ec == http::error::bad_field || ec == http::error::bad_value ||
            ec == http::error::bad_version || ec == http::error::bad_line_ending ||
            ec == http::error::body_limit)
            sendError(stream, request, ec == http::error::header_limit ? 431 : 400, true);
        return false;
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
    if (header.version() != 11 && header.version() != 10) return sendError(stream, request, 505, true);

    // An unsupported method is 405 whatever its body, so it is asked first.
    bool expectsBody = decisions->expectsRequestBody(request);
    if (!decisions->supportsMethod(request))
        return sendError(stream, request, 405, true, {{"Connection", "close"}});
    bool announcesBody = request.chunked || (request.contentLength && *request.contentLength > 0);
    if (expectsBody ? !(request.chunked || request.contentLength) : announcesBody)
        return sendError(stream, request, 400, true);
    std::optional<std::string> path = requestPath(request.uri);
    if (!path) return sendError(stream, request, 400, true);
    if (decisions->isPasswordProtected(*path) && !authorized(request)) {
        // The body of a refused request is not read; the connection ends after the challenge.
        std::string challenge =
            "Digest realm=\"" + settings.realm + "\", qop=\"auth\", nonce=\"" + server.issueNonce() + "\"";
        return sendError(stream, request, 401, announcesBody || !keepAlive,
                         {{"WWW-Authenticate", challenge}});
    }
    if (announcesBody) {
        if (request.field("expect") == "100-continue") {
            http::response<http::empty_body> cont{http::status::continue_, 11};
            http::write(stream, cont, ec);
            if (ec) return false;
        }
        decisions->prepareForBody(request.contentLength.value_or(0));
        http::request_parser<http::buffer_body> bodyParser{std::move(headerParser)};
        std::vector<char> chunk(64 * 1024);
        while (!bodyParser.is_done()) {
            bodyParser.get().body().data = chunk.data();
            bodyParser.get().body().size = chunk.size();
            http::read(stream, buffer, bodyParser, ec);
            if (ec == http::error::need_buffer) ec = {};
            if (ec) {
                if (ec == http::error::body_limit) sendError(stream, request, 413, true);
                return false;
            }
            size_t got = chunk.size() - bodyParser.get().body().size;
            if (got) decisions->processBodyData(chunk.data(), got);
        }
        decisions->finishBody();
    } else if (expectsBody) {
        decisions->prepareForBody(0);
        decisions->finishBody();
    }
    std::unique_ptr<HTTPResponse> response = decisions->response(request);
    if (!response) {
        bool ok = sendError(stream, request, 404, !keepAlive);
        decisions->responseDidFinish();
        return ok;
    }
    return send(stream, request, *response, keepAlive);
}

template <class Stream> void HTTPConnectionRunner::serve(Stream &stream) {
    beast::flat_buffer buffer;
    while (handleOne(stream, buffer)) {
    }
}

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
    impl_->tls.reset();
    if (s.secure && !s.tlsCertificateChainFile.empty()) {
        auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1);
        ctx->use_certificate_chain_file(s.tlsCertificateChainFile, ec);
        if (!ec) ctx->use_private_key_file(s.tlsPrivateKeyFile, asio::ssl::context::pem, ec);
        if (ec) {
            if (error) *error = "Unable to load the TLS identity: " + ec.message();
            return false;
        }
        impl_->tls = std::move(ctx);
    }
    auto acceptor = std::make_unique<tcp::acceptor>(impl_->io);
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
    impl_->acceptor = std::move(acceptor);
    std::atomic_store(&wait_, std::make_shared<MainQueueWait>());
    running_.store(true);
    impl_->acceptThread = std::thread([this] {
        for (;;) {
            auto socket = std::make_shared<tcp::socket>(impl_->io);
            beast::error_code aec;
            impl_->acceptor->accept(*socket, aec);
            if (!running_.load()) return;
            if (aec == asio::error::no_descriptors || aec == asio::error::no_buffer_space) {
                std::this_thread::yield();
                continue;
            }
            if (aec) continue;
            impl_->reapFinished();
            auto connection = std::make_unique<Impl::Connection>();
            connection->socket = socket;
            Impl::Connection *raw = connection.get();
            connections_.fetch_add(1);
            HTTPConnectionRunner runner{*this, settings(), factory_(), {}};
            beast::error_code pec;
            tcp::endpoint peer = socket->remote_endpoint(pec);
            asio::ip::address peerAddress = peer.address();
            if (peerAddress.is_v6() && peerAddress.to_v6().is_v4_mapped())
                peerAddress = asio::ip::make_address_v4(asio::ip::v4_mapped, peerAddress.to_v6());
            runner.peerHost = pec ? std::string() : peerAddress.to_string();
            asio::ssl::context *tls = impl_->tls.get();
            std::lock_guard guard(impl_->lock);
            connection->thread = std::thread([this, raw, socket, tls, runner = std::move(runner)]() mutable {
                if (runner.settings.secure && tls) {
                    beast::ssl_stream<tcp::socket &> stream(*socket, *tls);
                    beast::error_code hec;
                    stream.handshake(asio::ssl::stream_base::server, hec);
                    if (!hec) runner.serve(stream);
                    stream.shutdown(hec);
                } else {
                    runner.serve(*socket);
                }
                beast::error_code cec;
                socket->shutdown(tcp::socket::shutdown_both, cec);
                runner.decisions.reset();
                connections_.fetch_sub(1);
                raw->finished.store(true);
            });
            impl_->connections.push_back(std::move(connection));
        }
    });
    return true;
}

void HTTPServerCore::stop(bool keepExisting) {
    if (running_.exchange(false)) {
        // Shutting the listening socket down wakes the blocked accept.
        ::shutdown(impl_->acceptor->native_handle(), SHUT_RDWR);
        if (impl_->acceptThread.joinable()) impl_->acceptThread.join();
        beast::error_code ec;
        impl_->acceptor->close(ec);
        impl_->acceptor.reset();
        listeningPort_.store(0);
    }
    if (keepExisting) return;
    mainQueueWait()->abandon();
    std::list<std::unique_ptr<Impl::Connection>> all;
    {
        std::lock_guard guard(impl_->lock);
        all.swap(impl_->connections);
        for (auto &c : all) {
            beast::error_code ec;
            c->socket->shutdown(tcp::socket::shutdown_both, ec);
        }
    }
    for (auto &c : all)
        if (c->thread.joinable()) c->thread.join();
}

} // namespace pavo::net
