// The steps of a connection's requests, for each kind of stream: built for
// plain sockets in HTTPConnection.cpp and for TLS in HTTPConnectionTLS.cpp.
#pragma once

#include "net/HTTPServerInternal.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

namespace pavo::net {

using asio::awaitable;
using asio::redirect_error;
using asio::use_awaitable;

namespace connection_steps {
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
} // namespace connection_steps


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
    co_await connection_steps::writeMessage(stream, res, false, ec);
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
    std::shared_ptr<const std::string> cached;
    if (!response.filePath.empty() && connection->cache)
        cached = connection->cache->find(response.filePath, response.stamp);
    if (cached) {
        http::response<http::string_body> res{http::int_to_status(unsigned(response.status)), 11};
        fill(res);
        if (!head) res.body() = *cached;
        res.content_length(cached->size());
        co_await connection_steps::writeMessage(stream, res, head, ec);
    } else if (!response.filePath.empty()) {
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
        if (head || st.st_size <= connection_steps::kInlineFileBytes) {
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
                // Kept only when what was read is what the path's status described.
                if (connection->cache && HTTPResponse::FileStamp::of(st) == response.stamp)
                    connection->cache->keep(response.filePath, response.stamp, body);
            }
            ::close(fd);
            res.content_length(head ? uint64_t(st.st_size) : res.body().size());
            co_await connection_steps::writeMessage(stream, res, head, ec);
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
            co_await connection_steps::writeMessage(stream, res, false, ec);
        }
    } else {
        http::response<http::string_body> res{http::int_to_status(unsigned(response.status)), 11};
        fill(res);
        res.content_length(response.body.size());
        if (!head) res.body() = std::move(response.body);
        co_await connection_steps::writeMessage(stream, res, head, ec);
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
            co_await connection_steps::writeMessage(stream, cont, false, ec);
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

} // namespace pavo::net
