// What the server's own files share: its contexts and connection table
// (HTTPServerCore.cpp) and the connection runner (HTTPConnection.cpp, whose
// steps for TLS streams are built in HTTPConnectionTLS.cpp).
#pragma once

// Clang 14 over libstdc++ has C++20 coroutines, which this Asio does not
// detect (it looks for the experimental header); say so before it is included.
#if defined(__clang__) && defined(__cpp_impl_coroutine) && !defined(BOOST_ASIO_HAS_CO_AWAIT)
#define BOOST_ASIO_HAS_CO_AWAIT 1
#endif

#include "net/HTTPServerCore.h"

// This Asio's awaitable uses std::exchange without including it.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pavo::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using TLSStream = asio::ssl::stream<tcp::socket &>;

// Small files' content as last sent, for the connections of one context
// (only its thread touches it). An entry is used only while the file's
// status, read again for every request, is the one it was read under, and
// only files unchanged for a while are kept: a change made later always
// moves the change time on, however coarse the file system's clock.
class FileCache {
  public:
    explicit FileCache(std::chrono::nanoseconds settle) : settle_(settle.count()) {}
    static constexpr int64_t maxFileBytes = 64 * 1024;
    static constexpr size_t maxBytes = 4 << 20;
    std::shared_ptr<const std::string> find(const std::string &path,
                                            const HTTPResponse::FileStamp &stamp) const {
        auto it = entries_.find(path);
        if (it == entries_.end() || !(it->second.stamp == stamp)) return nullptr;
        return it->second.bytes;
    }
    void keep(const std::string &path, const HTTPResponse::FileStamp &stamp, const std::string &bytes) {
        if (!stamp.known || stamp.size != int64_t(bytes.size()) || stamp.size > maxFileBytes) return;
        int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
        if (stamp.changedNs > now - settle_ || stamp.modifiedNs > now - settle_) return;
        auto old = entries_.find(path);
        if (old != entries_.end()) {
            held_ -= old->second.bytes->size();
            entries_.erase(old);
        }
        if (held_ + bytes.size() > maxBytes) {
            entries_.clear();
            held_ = 0;
        }
        entries_.emplace(path, Entry{stamp, std::make_shared<const std::string>(bytes)});
        held_ += bytes.size();
    }

  private:
    struct Entry {
        HTTPResponse::FileStamp stamp;
        std::shared_ptr<const std::string> bytes;
    };
    std::unordered_map<std::string, Entry> entries_;
    size_t held_ = 0;
    int64_t settle_; // ns
};

struct HTTPServerCore::Impl {
    // One single-threaded context per I/O thread: a connection lives on one,
    // which serialises its work without a strand.
    std::vector<std::unique_ptr<asio::io_context>> ios;
    std::vector<std::unique_ptr<FileCache>> caches; // one per context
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
        FileCache *cache = nullptr; // its context's
        bool listed = true;         // under Impl::lock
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

using HTTPFields = std::vector<std::pair<std::string, std::string>>;

// One connection: requests one after another on its stream.
struct HTTPConnectionRunner {
    HTTPConnectionRunner(HTTPServerCore &server, HTTPServerSettings settings,
                         std::unique_ptr<HTTPConnectionDecisions> decisions)
        : server(server), settings(std::move(settings)), decisions(std::move(decisions)) {}
    HTTPServerCore &server;
    HTTPServerSettings settings;
    std::unique_ptr<HTTPConnectionDecisions> decisions;
    std::string peerHost;
    HTTPServerCore::Impl::Connection *connection = nullptr;
    bool staleNonce = false;
    std::string head; // the header block going out, kept for the next one

    static asio::awaitable<void> serveConnection(std::shared_ptr<HTTPConnectionRunner> runner,
                                                 std::shared_ptr<HTTPServerCore::Impl::Connection> c,
                                                 std::shared_ptr<asio::ssl::context> tls);
    template <class Stream> asio::awaitable<void> serve(Stream &stream);
    template <class Stream> asio::awaitable<bool> handleOne(Stream &stream, beast::flat_buffer &buffer);
    template <class Stream>
    asio::awaitable<bool> sendError(Stream &stream, const HTTPRequest &request, int status, bool close,
                                    HTTPFields fields = {});
    // Writes `head`, then `body`.
    template <class Stream>
    asio::awaitable<void> write(Stream &stream, std::string_view body, beast::error_code &ec);
    template <class Stream>
    asio::awaitable<bool> send(Stream &stream, const HTTPRequest &request, HTTPResponse &response,
                               bool keepAlive);
    bool authorized(const HTTPRequest &request);
    void expiresAfter(std::chrono::milliseconds d) {
        connection->deadline.store(
            HTTPServerCore::Impl::now() +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(d).count());
    }
    void expiresNever() { connection->deadline.store(HTTPServerCore::Impl::Connection::never); }
};

} // namespace pavo::net
