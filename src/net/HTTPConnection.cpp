// A connection's life: TLS or not, its requests one after another, digest
// credentials, and the close that keeps the last answer from a reset.
#include "net/HTTPConnectionSteps.h"

#include <openssl/crypto.h>

#include <cctype>
#include <cstring>
#include <map>
#include <strings.h>

namespace pavo::net {

// Built in HTTPConnectionTLS.cpp.
extern template awaitable<void> HTTPConnectionRunner::serve<TLSStream>(TLSStream &stream);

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

} // namespace pavo::net
