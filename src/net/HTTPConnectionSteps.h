// The steps of a connection's requests, for each kind of stream: built for
// plain sockets in HTTPConnection.cpp and for TLS in HTTPConnectionTLS.cpp.
#pragma once

#include "net/HTTPServerInternal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

namespace pavo::net {

using asio::awaitable;
using asio::redirect_error;
using asio::use_awaitable;

namespace connection_steps {
inline bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The header block of a response: the status line, our Server field, then
// `fields` in order (a field replaces an earlier one of the same name, ours
// included), "Connection: close" unless the connection stays open, and the
// body's length. Only the connection decides Connection and Content-Length,
// and a value goes out on one line: CR, LF and NUL in it become spaces.
inline void headerBlock(std::string &out, int status, const HTTPFields &fields, bool keepAlive,
                        std::optional<uint64_t> contentLength) {
    auto replacedFrom = [&](size_t from, std::string_view name) {
        for (size_t j = from; j < fields.size(); ++j)
            if (sameName(fields[j].first, name)) return true;
        return false;
    };
    out.clear();
    out += "HTTP/1.1 ";
    unsigned code = unsigned(status) % 1000;
    out += char('0' + code / 100);
    out += char('0' + code / 10 % 10);
    out += char('0' + code % 10);
    out += ' ';
    beast::string_view reason = http::obsolete_reason(http::int_to_status(code));
    out.append(reason.data(), reason.size());
    out += "\r\n";
    if (!replacedFrom(0, "Server")) out += "Server: PAVOHTTPServer\r\n";
    for (size_t i = 0; i < fields.size(); ++i) {
        const auto &[name, value] = fields[i];
        if (sameName(name, "Connection") || sameName(name, "Content-Length") || replacedFrom(i + 1, name))
            continue;
        out += name;
        out += ": ";
        size_t start = out.size();
        out += value;
        for (size_t k = start; k < out.size(); ++k)
            if (out[k] == '\r' || out[k] == '\n' || out[k] == '\0') out[k] = ' ';
        out += "\r\n";
    }
    if (!keepAlive) out += "Connection: close\r\n";
    if (contentLength) {
        char digits[24];
        auto [end, ignored] = std::to_chars(digits, digits + sizeof digits, *contentLength);
        (void)ignored;
        out += "Content-Length: ";
        out.append(digits, end);
        out += "\r\n";
    }
    out += "\r\n";
}

// On a plain socket, writes what fits at once without waiting; true when
// that was all (or the write failed, in ec), else `sent` says how far it got.
template <class Stream>
bool writeNow(Stream &stream, const std::array<asio::const_buffer, 2> &parts, size_t &sent,
              beast::error_code &ec) {
    sent = 0;
    if constexpr (std::is_same_v<Stream, tcp::socket>) {
        sent = stream.write_some(parts, ec);
        if (!ec) return sent == parts[0].size() + parts[1].size();
        if (ec != asio::error::would_block && ec != asio::error::try_again) return true;
        ec = {};
        sent = 0;
    }
    return false;
}

// The rest of what writeNow could not write, waiting as needed.
template <class Stream>
awaitable<void> writeRest(Stream &stream, std::array<asio::const_buffer, 2> parts, size_t sent,
                          beast::error_code &ec) {
    beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(parts);
    rest.consume(sent);
    co_await asio::async_write(stream, rest, redirect_error(use_awaitable, ec));
}

// Files up to this size are read whole and go out with their header; larger
// ones go in pieces of the second size, each with its own time-out.
constexpr off_t kInlineFileBytes = 256 * 1024;
constexpr size_t kFilePieceBytes = 64 * 1024;
} // namespace connection_steps

template <class Stream>
awaitable<void> HTTPConnectionRunner::write(Stream &stream, std::string_view body, beast::error_code &ec) {
    std::array<asio::const_buffer, 2> parts{asio::buffer(head), asio::buffer(body.data(), body.size())};
    size_t sent;
    if (!connection_steps::writeNow(stream, parts, sent, ec))
        co_await connection_steps::writeRest(stream, parts, sent, ec);
}

template <class Stream>
awaitable<bool> HTTPConnectionRunner::sendError(Stream &stream, const HTTPRequest &request, int status,
                                                bool close, HTTPFields fields) {
    decisions->willSendErrorResponse(request, status);
    connection_steps::headerBlock(head, status, fields, !close, 0);
    beast::error_code ec;
    expiresAfter(settings.bodyTimeout);
    co_await write(stream, {}, ec);
    co_return !ec && !close;
}

template <class Stream>
awaitable<bool> HTTPConnectionRunner::send(Stream &stream, const HTTPRequest &request, HTTPResponse &response,
                                           bool keepAlive) {
    decisions->willSendResponse(request, response);
    beast::error_code ec;
    bool headOnly = request.method == "HEAD";
    expiresAfter(settings.bodyTimeout);
    // Whatever the body is read from lives here until the write is done.
    std::shared_ptr<const std::string> cached;
    std::string read;
    std::string_view body;
    int fd = -1;
    uint64_t length = 0;
    if (!response.filePath.empty() && connection->cache)
        cached = connection->cache->find(response.filePath, response.stamp);
    if (cached) {
        body = *cached;
        length = cached->size();
    } else if (!response.filePath.empty()) {
        fd = ::open(response.filePath.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) != 0) {
            ::close(fd);
            fd = -1;
        }
        if (fd < 0) {
            decisions->responseDidFinish();
            co_return false;
        }
        length = uint64_t(st.st_size);
        if (headOnly || st.st_size <= connection_steps::kInlineFileBytes) {
            if (!headOnly) {
                read.resize(size_t(st.st_size));
                size_t got = 0;
                while (got < read.size()) {
                    ssize_t n = ::pread(fd, read.data() + got, read.size() - got, off_t(got));
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) break;
                    got += size_t(n);
                }
                // A file cut short meanwhile sends what it still has.
                read.resize(got);
                length = got;
                // Kept only when what was read is what the path's status described.
                if (connection->cache && HTTPResponse::FileStamp::of(st) == response.stamp)
                    connection->cache->keep(response.filePath, response.stamp, read);
                body = read;
            }
            ::close(fd);
            fd = -1;
        } else {
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        }
    } else {
        body = response.body;
        length = response.body.size();
    }
    if (headOnly) body = {};
    connection_steps::headerBlock(head, response.status, response.headers, keepAlive, length);
    co_await write(stream, body, ec);
    if (fd >= 0) {
        // A large file in pieces; one cut short meanwhile ends the connection,
        // since its length has gone out.
        std::unique_ptr<char[]> piece(new char[connection_steps::kFilePieceBytes]);
        for (uint64_t done = 0; !ec && done < length;) {
            ssize_t n = ::pread(fd, piece.get(),
                                size_t(std::min<uint64_t>(connection_steps::kFilePieceBytes, length - done)),
                                off_t(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ec = asio::error::eof;
                break;
            }
            expiresAfter(settings.bodyTimeout);
            co_await asio::async_write(stream, asio::buffer(piece.get(), size_t(n)),
                                       redirect_error(use_awaitable, ec));
            done += uint64_t(n);
        }
        ::close(fd);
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
    if (!decisions->supportsMethod(request)) co_return co_await sendError(stream, request, 405, true);
    bool announcesBody = request.chunked || (request.contentLength && *request.contentLength > 0);
    if (expectsBody ? !(request.chunked || request.contentLength) : announcesBody)
        co_return co_await sendError(stream, request, 400, true);
    std::optional<std::string> path = requestPath(request.uri);
    if (!path) co_return co_await sendError(stream, request, 400, true);
    if (decisions->isPasswordProtected(*path) && !authorized(request)) {
        // The body of a refused request is not read; the connection ends after the challenge.
        std::string challenge = "Digest realm=\"" + settings.realm + "\", qop=\"auth\", nonce=\"" +
                                server.issueNonce() + "\"" + (staleNonce ? ", stale=true" : "");
        HTTPFields headers{{"WWW-Authenticate", challenge}};
        co_return co_await sendError(stream, request, 401, announcesBody || !keepAlive, std::move(headers));
    }
    uint64_t limit = decisions->bodyLimit(request, settings.maxBodyBytes);
    if (request.contentLength && *request.contentLength > limit)
        co_return co_await sendError(stream, request, 413, true);
    if (announcesBody) {
        if (request.field("expect") == "100-continue") {
            head = "HTTP/1.1 100 Continue\r\n\r\n";
            expiresAfter(settings.bodyTimeout);
            co_await write(stream, {}, ec);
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
