/*
 * Receives named resources over TCP and advertises the port through avahi. One I/O thread accepts
 * connections; each reads a header, then the body in chunks, writes a project archive to a file in
 * a temporary folder, and ends with a one-byte answer. Delegate calls are queued to the main queue
 * through a shared Link, which stop() empties so that blocks still queued reach nobody. start()
 * must succeed before anything arrives; retire() closes the port but lets project transfers
 * finish, while stop() joins the thread and cuts what is left.
 */
#include "player/PVLocalNetworkChannel.h"

#include "net/AvahiConnection.h"
#include "net/NSNetService.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "player/IdleWatch.h"
#include "player/PVDeviceCommunicator.h"

#include <boost/asio.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace asio = boost::asio;
using asio::ip::tcp;
namespace fs = std::filesystem;

namespace {

// The single byte a sender gets back. Busy means the accept hook is not there or said no, Refused
// a bad header, an oversized resource or a failed transfer, and Ignored a body read to its end but
// not kept.
enum Answer : uint8_t { Delivered = 0, Busy = 1, Refused = 2, Ignored = 3 };

// Which delegate the I/O thread's results go to; main queue only, cleared by stop().
struct Link {
    PVLocalNetworkChannel::Delegate *delegate = nullptr;
};

// Reads a big-endian number: the bytes 01 02 give 1 * 256 + 2 = 258. At most 8 bytes fit the
// result.
uint64_t readNumber(const uint8_t *p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++)
        v = v << 8 | p[i];
    return v;
}

// Cuts at the last dot only: "Game.v2.102" becomes "Game.v2", and a name without a dot comes back
// whole.
std::string withoutExtension(const std::string &name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// One sender's connection, from header to answer. Its pending reads and writes hold a shared
// pointer to it, so it outlives its removal from the channel's set until their handlers have run.
class ResourceConnection : public std::enable_shared_from_this<ResourceConnection> {
  public:
    struct Context {
        std::shared_ptr<Link> link;
        PVLocalNetworkChannel::Hooks hooks;
        std::string folder; // where resources are written, 0700
        uint64_t maxResource = 0;
        double idleTimeout = 0; // seconds of silence before a connection is closed; none at 0
        double minRate = 0;     // bytes a second a resource's body must keep; none at 0
    };

    ResourceConnection(tcp::socket socket, std::shared_ptr<Context> context, std::function<void()> ended)
        : socket_(std::move(socket)), context_(std::move(context)), ended_(std::move(ended)) {}

    // Set after construction because the callback needs the connection's own address; it must be
    // in place before start(), since end() calls it unchecked.
    void setEnded(std::function<void()> ended) { ended_ = std::move(ended); }
    void start() {
        watchIdle();
        readFixed(6, [this] { afterMagic(); });
    }
    pavo::player::IdleWatch &idleWatch() { return watch_; }
    void close() {
        boost::system::error_code ec;
        socket_.close(ec);
    }
    // A project resource is coming on it, or has come and waits for its answer
    // (I/O thread, or with the thread stopped).
    bool carriesTransfer() const { return owns_ || handingOver_; }
    // The channel goes with its thread stopped: a resource under way is cut,
    // and a sender still there is answered as refused.
    void abandon() {
        // The I/O thread no longer runs, so the byte goes out by a plain send: MSG_DONTWAIT keeps
        // the caller from blocking on a full buffer and MSG_NOSIGNAL avoids SIGPIPE when the peer
        // has gone.
        if (!ended && owns_) {
            const uint8_t refused = Refused;
            ::send(socket_.native_handle(), &refused, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
            ::shutdown(socket_.native_handle(), SHUT_WR);
            discardFile();
            releaseTransfer();
        }
        // ended_ is not called here: it would erase the connection from the set that stop() is
        // walking.
        ended = true;
        close();
    }

  private:
    // Reads n header bytes into head_, then runs next.
    void readFixed(size_t n, std::function<void()> next) {
        // head_ is reused by each readFixed() call, so a step must copy what it needs before it
        // asks for the next one. next captures a bare this; self, held by the handler, keeps that
        // pointer valid.
        head_.resize(n);
        auto self = shared_from_this();
        asio::async_read(socket_, asio::buffer(head_), [self, next](boost::system::error_code ec, size_t) {
            if (ec) return self->end(false);
            self->watch_.heard();
            next();
        });
    }

    // Header layout: "PVR1", a 2-byte peer length, the peer, a 2-byte name length, the name, an
    // 8-byte body size. Each read also takes the number that follows, so a 3-byte peer needs a
    // read of 5 and an 11-byte name then one of 19.
    void afterMagic() {
        if (std::string(head_.begin(), head_.begin() + 4) != "PVR1") return answer(Refused);
        const size_t n = readNumber(head_.data() + 4, 2);
        if (n > 255) return answer(Refused);
        readFixed(n + 2, [this, n] {
            peer_.assign(head_.begin(), head_.begin() + n);
            const size_t m = readNumber(head_.data() + n, 2);
            if (m == 0 || m > 255) return answer(Refused);
            readFixed(m + 8, [this, m] {
                name_.assign(head_.begin(), head_.begin() + m);
                size_ = readNumber(head_.data() + m, 8);
                takeHeader();
            });
        });
    }

    void takeHeader() {
        if (size_ > context_->maxResource) return answer(Refused);
        const uint32_t type =
            PVDeviceCommunicator::messageTypeFromResourceName(NSString::fromUTF8(name_).get());
        project_ = type == PVMessageTypeProjectArchive;
        if (project_) {
            // The accept hook runs on the I/O thread and decides whether a transfer may start.
            // Once it says yes, owns_ records that resourceEnded is due, so it must be set before
            // a step that can fail.
            if (!context_->hooks.acceptResource || !context_->hooks.acceptResource(name_))
                return answer(Busy);
            owns_ = true;
            std::string path = context_->folder + "/resource-XXXXXX";
            // mkstemp fills in the X's inside path itself, so path names the real file only after
            // this call.
            const int fd = mkstemp(path.data());
            if (fd < 0) return fail("the received file cannot be written");
            file_ = fdopen(fd, "wb");
            // Set before file_ is checked, so that fail() removes the file even when fdopen gave
            // no stream.
            path_ = path;
            if (!file_) {
                ::close(fd);
                return fail("the received file cannot be written");
            }
            post([peer = peer_, name = withoutExtension(name_)](Link &l) {
                l.delegate->channelDidStartResource(NSString::fromUTF8(peer).get(),
                                                    NSString::fromUTF8(name).get());
            });
        }
        if (size_ > 0) watch_.meter(true);
        readBody();
    }

    void readBody() {
        if (received_ == size_) return bodyDone();
        // Asks for no more than the body has left. With full reads, 150000 bytes come as 65536,
        // 65536 and 18928; a short read just adds another round.
        const size_t n = size_t(std::min<uint64_t>(chunk_.size(), size_ - received_));
        auto self = shared_from_this();
        socket_.async_read_some(
            asio::buffer(chunk_.data(), n), [self](boost::system::error_code ec, size_t got) {
                if (ec) return self->fail("the transfer was cut off");
                self->watch_.heard(got);
                // Without a file, as for a resource that is no project, the bytes are counted and
                // dropped.
                if (self->file_ && std::fwrite(self->chunk_.data(), 1, got, self->file_) != got)
                    return self->fail("the received file cannot be written");
                self->received_ += got;
                self->progress();
                self->readBody();
            });
    }

    // At most a hundred reports per resource.
    void progress() {
        if (!project_ || size_ == 0) return;
        // Whole percents, rounded down: of 1000 bytes, 125 and 129 both give 12 and report once,
        // 130 gives 13.
        const int percent = int(received_ * 100 / size_);
        if (percent == lastPercent_) return;
        lastPercent_ = percent;
        post([peer = peer_, fraction = double(received_) / double(size_)](Link &l) {
            l.delegate->channelResourceProgress(NSString::fromUTF8(peer).get(), fraction);
        });
    }

    void bodyDone() {
        // No more body bytes are due, so a slow handover on the main queue must not count as a
        // slow sender.
        watch_.meter(false);
        if (!project_) return answer(Ignored);
        // fclose writes out what is still buffered, so a full disk may show only here. file_ is
        // cleared before fail() so the stream is not closed twice, while path_ still lets the file
        // be removed.
        const bool written = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!written) return fail("the received file cannot be written");
        // The bytes are in: the next transfer may start while this one is handed over.
        releaseTransfer();
        // Takes over from owns_ in carriesTransfer(), so retire() does not close the connection
        // before its answer.
        handingOver_ = true;
        std::weak_ptr<ResourceConnection> weak = weak_from_this();
        asio::any_io_executor executor = socket_.get_executor();
        std::string path = std::move(path_);
        // The file now belongs to the queued block; with path_ empty, discardFile() can no longer
        // delete it.
        path_.clear();
        dispatch_async(dispatch_get_main_queue(), [link = context_->link, peer = peer_,
                                                   name = withoutExtension(name_), path, weak, executor] {
            if (link->delegate) {
                Ref<NSURL> url = NSURL::fileURLWithPath(NSString::fromUTF8(path));
                link->delegate->channelDidFinishResource(NSString::fromUTF8(peer).get(),
                                                         NSString::fromUTF8(name).get(), url.get(), nullptr);
            } else {
                std::error_code ec;
                fs::remove(path, ec);
            }
            // The socket belongs to the I/O thread, so the answer is posted back there, after the
            // delegate has returned. If the connection has gone by then, the weak pointer is empty
            // and nothing is sent.
            asio::post(executor, [weak] {
                if (auto c = weak.lock()) c->answer(Delivered);
            });
        });
    }

    // The partial project file goes: nothing half-received is kept.
    void discardFile() {
        if (file_) std::fclose(file_);
        file_ = nullptr;
        if (!path_.empty()) {
            std::error_code ec;
            fs::remove(path_, ec);
            path_.clear();
        }
    }

    // Common exit for a broken transfer: the file goes, the claim is released, the delegate hears
    // of it and the sender gets Refused. For a project whose file could not be made, the delegate
    // gets this finish without a start before it.
    void fail(const std::string &why) {
        discardFile();
        const bool wasProject = owns_;
        releaseTransfer();
        if (wasProject)
            post([peer = peer_, name = withoutExtension(name_), why](Link &l) {
                Ref<NSMutableDictionary> info = NSMutableDictionary::dictionary();
                info->setObject_forKey(NSString::fromUTF8(why).get(), "NSLocalizedDescription"_ns.get());
                Ref<NSError> error =
                    NSError::errorWithDomain_code_userInfo("PVLocalNetworkChannel"_ns.get(), 2, info.get());
                l.delegate->channelDidFinishResource(NSString::fromUTF8(peer).get(),
                                                     NSString::fromUTF8(name).get(), nullptr, error.get());
            });
        answer(Refused);
    }

    void releaseTransfer() {
        // owns_ pairs one resourceEnded with one accepted resource, so further calls do nothing.
        if (owns_ && context_->hooks.resourceEnded) context_->hooks.resourceEnded();
        owns_ = false;
    }

    void watchIdle() {
        watch_.start<ResourceConnection>(context_->idleTimeout, context_->minRate,
                                         PVDeviceCommunicator::kTransferRateWindow, socket_.get_executor(),
                                         weak_from_this(), [](ResourceConnection &c) { c.timedOut(); });
    }

    // A silent peer: a transfer under way is cut (and answered as refused,
    // the watch going on so a peer that never reads the answer goes too).
    void timedOut() {
        if (ended) return;
        if (answering_) return end(true);
        if (owns_ || file_) {
            fail("the transfer was silent or too slow");
            return watchIdle();
        }
        end(false);
    }

    void answer(uint8_t code) {
        answering_ = true;
        handingOver_ = false;
        answer_[0] = code;
        auto self = shared_from_this();
        asio::async_write(socket_, asio::buffer(answer_), [self](boost::system::error_code ec, size_t) {
            if (ec) return self->end(true);
            // Closing with unread bytes would reset the connection and could
            // lose the answer: let the peer close first, reading at most 1 MiB.
            self->socket_.shutdown(tcp::socket::shutdown_send, ec);
            self->drain();
        });
    }

    void drain() {
        auto self = shared_from_this();
        socket_.async_read_some(asio::buffer(chunk_), [self](boost::system::error_code ec, size_t got) {
            self->watch_.heard();
            self->drained_ += got;
            if (ec || self->drained_ > (1u << 20)) return self->end(true);
            self->drain();
        });
    }

    // With answered false and a project under way this turns into fail(), whose answer leads back
    // here with true; so a cut transfer is reported before the connection goes.
    void end(bool answered) {
        if (ended) return;
        if (!answered && (owns_ || file_)) return fail("the transfer was cut off");
        ended = true;
        close();
        // This drops the channel's reference, so the caller must still hold one; the read and
        // write handlers do so through self.
        ended_();
    }

    // The Link is captured by shared pointer, so the block can run after the connection has gone.
    // The delegate is tested inside the block, not when it is queued, because stop() may clear it
    // in between.
    template <class F> void post(F f) {
        dispatch_async(dispatch_get_main_queue(), [link = context_->link, f = std::move(f)]() mutable {
            if (link->delegate) f(*link);
        });
    }

    tcp::socket socket_;
    std::shared_ptr<Context> context_;
    std::function<void()> ended_;
    std::vector<uint8_t> head_;
    std::array<uint8_t, 64 * 1024> chunk_{};
    std::array<uint8_t, 1> answer_{};
    std::string peer_, name_, path_;
    uint64_t size_ = 0, received_ = 0, drained_ = 0;
    int lastPercent_ = -1;
    FILE *file_ = nullptr;
    bool project_ = false;
    bool owns_ = false;        // this connection holds the transfer and must release it
    bool answering_ = false;   // the answer is on its way: only the peer's close is awaited
    bool handingOver_ = false; // delivered on the main queue, the answer not yet out
    bool ended = false;
    pavo::player::IdleWatch watch_;
};

// The avahi-backed channel. The acceptor, the retry timer and the connections are used on the I/O
// thread while it runs; the calling thread touches them only before the thread starts, after it is
// joined, or through a posted block.
class BonjourChannel final : public PVLocalNetworkChannel {
  public:
    BonjourChannel(std::string listenAddress, uint64_t maxResource, double idleTimeout, double minRate)
        : listenAddress_(std::move(listenAddress)), maxResource_(maxResource), idleTimeout_(idleTimeout),
          minRate_(minRate) {}
    ~BonjourChannel() override { stop(); }

    bool start(const std::string &displayName, NSDictionary *info, Delegate *delegate, Hooks hooks,
               std::string *why) override {
        stop();
        pavo::net::AvahiConnection &avahi = pavo::net::AvahiConnection::shared();
        if (!avahi.available()) {
            if (why) *why = avahi.failure();
            return false;
        }
        boost::system::error_code ec;
        const tcp::endpoint at(asio::ip::make_address(listenAddress_, ec), 0);
        if (ec) {
            if (why) *why = "'" + listenAddress_ + "' is no address to listen on";
            return false;
        }
        io_ = std::make_unique<asio::io_context>();
        acceptor_ = std::make_unique<tcp::acceptor>(*io_);
        retry_ = std::make_unique<asio::steady_timer>(*io_);
        acceptor_->open(at.protocol(), ec);
        if (!ec) acceptor_->bind(at, ec);
        if (!ec) acceptor_->listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            if (why) *why = "the resource port cannot be opened: " + ec.message();
            retry_.reset();
            acceptor_.reset();
            io_.reset();
            return false;
        }
        port_ = acceptor_->local_endpoint(ec).port();

        auto context = std::make_shared<ResourceConnection::Context>();
        // A fresh Link per start: blocks left from an earlier run keep their own, already emptied
        // one.
        context->link = link_ = std::make_shared<Link>();
        link_->delegate = delegate;
        context->hooks = std::move(hooks);
        context->maxResource = maxResource_;
        context->idleTimeout = idleTimeout_;
        context->minRate = minRate_;
        std::string folder = (fs::temp_directory_path() / "pavo-player-resources-XXXXXX").string();
        if (!mkdtemp(folder.data())) {
            if (why) *why = "no folder for received resources";
            stop();
            return false;
        }
        context->folder = folder_ = folder;
        accept(context);
        // The thread runs until stop(), not until the context runs out of work: once retired
        // nothing may be pending on it while a delivered resource waits on the main queue for
        // its answer.
        work_.emplace(io_->get_executor());
        thread_ = std::thread([io = io_.get()] { io->run(); });

        std::vector<std::string> txt;
        if (info)
            info->enumerateKeysAndObjectsUsingBlock([&](NSObject *key, NSObject *value, BOOL *) {
                txt.push_back(key->description()->utf8() + "=" + (value ? value->description()->utf8() : ""));
            });
        advertisedName_ = displayName;
        std::shared_ptr<Link> link = link_;
        publishing_ = avahi.publish(
            displayName, dnssdType(kServiceType), "local.", port_, txt,
            [this, link](pavo::net::AvahiConnection::PublishEvent event, const std::string &name, int error) {
                if (!link->delegate) return;
                if (event == pavo::net::AvahiConnection::PublishEvent::Published) {
                    advertisedName_ = name;
                    advertising_ = true;
                    link->delegate->channelDidStart();
                } else {
                    advertising_ = false;
                    Ref<NSError> e = NSError::errorWithDomain_code_userInfo(
                        "NSNetServicesErrorDomain"_ns.get(), error, NSNetServiceErrorDictionary(error).get());
                    link->delegate->channelDidFail(e.get());
                }
            });
        if (!publishing_) {
            if (why) *why = avahi.failure();
            stop();
            return false;
        }
        return true;
    }

    void stop() override {
        // The order matters: the delegate goes first so queued blocks find nobody, the thread is
        // joined before connections_ is touched from here, and connections, timer and acceptor go
        // before the io_context they are built on.
        if (link_) link_->delegate = nullptr;
        publishing_.reset();
        advertising_ = false;
        work_.reset();
        if (io_) io_->stop();
        if (thread_.joinable()) thread_.join();
        for (const auto &c : connections_)
            c->abandon();
        connections_.clear();
        retry_.reset();
        acceptor_.reset();
        io_.reset();
        port_ = 0;
        if (!folder_.empty()) {
            // Files handed over stay with whoever took them; only an empty folder goes.
            std::error_code ec;
            fs::remove(folder_, ec);
            folder_.clear();
        }
    }

    // Blocks until the I/O thread has closed the port, so no connection is taken after it returns;
    // it must not be called on that thread, which would wait for itself. drained is queued to the
    // main queue, not run inside this call.
    void retire(std::function<void()> drained) override {
        publishing_.reset(); // the service is withdrawn at once
        advertising_ = false;
        if (!io_ || !thread_.joinable()) {
            dispatch_async(dispatch_get_main_queue(), std::move(drained));
            return;
        }
        std::promise<void> done;
        asio::post(*io_, [this, &done, drained = std::move(drained)]() mutable {
            onDrained_ = std::move(drained);
            boost::system::error_code ec;
            acceptor_->close(ec);
            retry_->cancel();
            std::vector<std::shared_ptr<ResourceConnection>> idle;
            for (const auto &c : connections_)
                if (!c->carriesTransfer()) idle.push_back(c);
            for (const auto &c : idle)
                c->close(); // each ends through its pending read
            // Reports at once when there was no connection; otherwise the last one to end does it
            // through its ended callback.
            reportIfDrained();
            done.set_value();
        });
        done.get_future().wait();
        port_ = 0;
    }

    bool isAdvertising() const override { return advertising_; }
    uint16_t port() const override { return port_; }
    std::string advertisedName() const override { return advertisedName_; }

  private:
    void accept(std::shared_ptr<ResourceConnection::Context> context) {
        acceptor_->async_accept([this, context](boost::system::error_code ec, tcp::socket socket) {
            // Closing the port ends the loop here; the second test also drops a socket accepted
            // just before the close.
            if (ec == asio::error::operation_aborted || !acceptor_->is_open()) return;
            if (ec) {
                // Out of descriptors for a moment: try again later (50 ms doubling to 1 s), not at once.
                backoff_ = std::min<std::chrono::milliseconds>(
                    std::chrono::milliseconds(1000),
                    std::max<std::chrono::milliseconds>(std::chrono::milliseconds(50), backoff_ * 2));
                // From 0 the waits run 50, 100, 200, 400, 800 and then 1000 ms, until an accept
                // succeeds.
                retry_->expires_after(backoff_);
                retry_->async_wait([this, context](boost::system::error_code waited) {
                    if (!waited) accept(context);
                });
                return;
            }
            backoff_ = std::chrono::milliseconds(0);
            auto c = std::make_shared<ResourceConnection>(std::move(socket), context, nullptr);
            ResourceConnection *raw = c.get();
            // Captures a bare pointer: a shared one would make the connection hold itself and
            // never be freed.
            c->setEnded([this, raw] {
                for (auto it = connections_.begin(); it != connections_.end(); ++it)
                    if (it->get() == raw) {
                        connections_.erase(it);
                        break;
                    }
                reportIfDrained();
            });
            connections_.insert(c);
            c->start();
            accept(context);
        });
    }

    // I/O thread only: set once retired, run (on the main queue) when the last connection has gone.
    void reportIfDrained() {
        if (!connections_.empty() || !onDrained_) return;
        dispatch_async(dispatch_get_main_queue(), std::move(onDrained_));
        // A moved-from std::function has no specified content; clearing it makes the report go out
        // once.
        onDrained_ = nullptr;
    }
    std::function<void()> onDrained_;

    std::string listenAddress_;
    uint64_t maxResource_;
    double idleTimeout_;
    double minRate_;
    std::unique_ptr<asio::io_context> io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::unique_ptr<tcp::acceptor> acceptor_;
    std::unique_ptr<asio::steady_timer> retry_; // accepting again after a failure
    std::chrono::milliseconds backoff_{0};
    std::thread thread_;
    std::set<std::shared_ptr<ResourceConnection>> connections_; // I/O thread only
    std::shared_ptr<Link> link_;
    std::shared_ptr<pavo::net::AvahiConnection::Operation> publishing_;
    std::string folder_, advertisedName_;
    uint16_t port_ = 0;
    bool advertising_ = false;
};

} // namespace

// For example, "pavo-player" becomes "_pavo-player._tcp.".
std::string PVLocalNetworkChannel::dnssdType(const std::string &serviceType) {
    return "_" + serviceType + "._tcp.";
}

std::unique_ptr<PVLocalNetworkChannel> PVLocalNetworkChannel::make(const std::string &listenAddress,
                                                                   uint64_t maxResource, double idleTimeout,
                                                                   double minRate) {
    return std::make_unique<BonjourChannel>(listenAddress, maxResource, idleTimeout, minRate);
}
