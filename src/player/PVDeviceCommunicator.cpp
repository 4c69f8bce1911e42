#include "player/PVDeviceCommunicator.h"

#include "app/PAVOApplication.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSJSONSerialization.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/ScriptReach.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIScreen.h"
#include "player/IdleWatch.h"

#include <boost/asio.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <ifaddrs.h>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <string_view>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

PAVO_OBJC_REGISTER(PVDeviceCommunicator)

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

uint32_t readWord(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void putWord(std::vector<uint8_t> &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

// A large archive buffer faults in 2 MiB pages instead of 4 KiB ones: on a
// virtual machine each fault is a trip to the hypervisor, and tens of
// thousands of them cost more than the copy itself. Only whole large pages
// inside the block are marked; nothing is touched ahead of the data.
void preferLargePages(void *start, size_t length) {
    constexpr uintptr_t kLarge = uintptr_t(2) << 20;
    if (length < 2 * kLarge) return;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(start) + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + length) & ~(kLarge - 1);
    if (to > from) ::madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
}

std::vector<uint8_t> makeFrame(uint32_t type, uint32_t tag, std::string_view payload) {
    std::vector<uint8_t> frame;
    putWord(frame, PVDeviceCommunicator::kFrameVersion);
    putWord(frame, type);
    putWord(frame, tag);
    putWord(frame, uint32_t(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

} // namespace

// Which communicator the I/O thread's results go to. Touched on the main queue
// only: cleared when the channel is switched off, so late blocks find nobody.
struct UsbLink {
    PVDeviceCommunicator *owner = nullptr; // main thread only
    // Switched off: the channel no longer listens and takes no new archive;
    // the one under way finishes first (set on the I/O thread).
    bool retired = false;
    // The last device-information reply the main thread built: the I/O
    // thread answers a request with it when nothing of the connection waits
    // on the main queue, so the tool is answered while a script holds the
    // main thread; and a request after an archive still waits for the archive.
    std::mutex lock;
    std::vector<uint8_t> deviceInfo;
};

class UsbConnection : public std::enable_shared_from_this<UsbConnection> {
  public:
    UsbConnection(tcp::socket socket, std::shared_ptr<UsbLink> link,
                  std::shared_ptr<std::atomic<bool>> receiving,
                  std::shared_ptr<std::atomic<uint32_t>> maxPayload, double idleTimeout, double minRate,
                  std::function<void(UsbConnection *)> ended)
        : socket_(std::move(socket)), link_(std::move(link)), receiving_(std::move(receiving)),
          maxPayload_(std::move(maxPayload)), idleTimeout_(idleTimeout), minRate_(minRate),
          ended_(std::move(ended)) {}

    void start() {
        watch_.start<UsbConnection>(idleTimeout_, minRate_, PVDeviceCommunicator::kTransferRateWindow,
                                    socket_.get_executor(), weak_from_this(), [](UsbConnection &c) {
                                        if (c.cutting_) return c.end();
                                        c.cut("The transfer was silent or too slow");
                                    });
        readHeader();
    }
    pavo::player::IdleWatch &idleWatch() { return watch_; }

    // On the I/O thread.
    void send(std::vector<uint8_t> frame) {
        out_.push_back(std::move(frame));
        if (out_.size() == 1) writeNext();
    }

    void close() {
        boost::system::error_code ec;
        socket_.close(ec);
    }

    // Carries an archive that has not all come yet (I/O thread, or with the thread stopped).
    bool carriesTransfer() const { return ownsTransfer_; }

    // The channel goes with the I/O thread stopped (the player ends): a
    // transfer under way is cut, and a sender still there hears why.
    void abandon(const char *why) {
        if (!ended && ownsTransfer_) {
            const std::vector<uint8_t> frame = makeFrame(PVMessageTypeError, tag_, why);
            ::send(socket_.native_handle(), frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            ::shutdown(socket_.native_handle(), SHUT_WR);
            receiving_->store(false);
            ownsTransfer_ = false;
        }
        ended = true;
        close();
    }

    // The player cuts the transfer under way (silence, a rate too slow, no
    // memory): the sender hears why in an error frame before the connection
    // goes. What it still sends is read and dropped a while, so that closing
    // with unread bytes does not reset the connection before the frame is out.
    void cut(const char *why) {
        if (ended) return;
        if (!ownsTransfer_) return end();
        receiving_->store(false);
        ownsTransfer_ = false;
        toMain([](PVDeviceCommunicator &c) { c.usbArchiveWasCut(); });
        cutting_ = true;
        send(makeFrame(PVMessageTypeError, tag_, why)); // the send side closes once it is out
    }

  private:
    // After a cut, each read only drops what came (the pending read of the
    // payload turns into this); true when the caller is to stop.
    bool draining(const boost::system::error_code &ec, size_t got) {
        if (!cutting_) return false;
        drained_ += got;
        if (ec || drained_ > (4u << 20)) {
            end();
            return true;
        }
        auto self = shared_from_this();
        socket_.async_read_some(asio::buffer(scratch_),
                                [self](boost::system::error_code e, size_t n) { self->draining(e, n); });
        return true;
    }

    void readHeader() {
        auto self = shared_from_this();
        asio::async_read(socket_, asio::buffer(header_), [self](boost::system::error_code ec, size_t got) {
            if (self->draining(ec, got)) return;
            if (ec) return self->end();
            self->watch_.heard();
            self->takeHeader();
        });
    }

    void takeHeader() {
        const uint32_t version = readWord(header_.data());
        type_ = readWord(header_.data() + 4);
        tag_ = readWord(header_.data() + 8);
        size_ = readWord(header_.data() + 12);
        // A wrong version or a size past the bound: nothing after it can be trusted.
        if (version != PVDeviceCommunicator::kFrameVersion || size_ > maxPayload_->load()) return end();
        keep_ = false;
        if (type_ == PVMessageTypeProjectArchive) {
            bool idle = false;
            keep_ = !link_->retired && receiving_->compare_exchange_strong(idle, true);
            ownsTransfer_ = keep_;
            // The sender hears at once that this archive is not taken.
            if (!keep_)
                send(makeFrame(PVMessageTypeError, tag_,
                               link_->retired ? "The player is not taking projects now"
                                              : "Another project transfer is under way"));
        }
        if (size_ > 0) watch_.meter(true);
        if (keep_) {
            // Nothing is reserved until payload bytes arrive; memory then grows with them.
            payload_ = std::make_shared<std::vector<uint8_t>>();
            got_ = 0;
            lastPercent_ = -1;
            toMain([size = size_](PVDeviceCommunicator &c) { c.usbArchiveDidStart(size); });
            return readPayload();
        }
        skipped_ = 0;
        skip();
    }

    // In pieces, so that silence is noticed and progress reported (at most
    // once a percent) while a large archive comes.
    void readPayload() {
        if (got_ == size_) return deliver();
        // Read into the connection's scratch and append: the vector's memory is then only
        // what came, never zero-filled ahead of the data.
        const size_t n = std::min<size_t>(scratch_.size(), size_ - got_);
        auto self = shared_from_this();
        socket_.async_read_some(
            asio::buffer(scratch_.data(), n), [self](boost::system::error_code ec, size_t k) {
                if (self->draining(ec, k)) return;
                if (ec) return self->end();
                self->watch_.heard(k);
                std::vector<uint8_t> &buffer = *self->payload_;
                if (buffer.capacity() < buffer.size() + k) {
                    // Address space for the whole claim once the first bytes are in: pages
                    // become memory only as the data fills them, and the buffer is never
                    // copied and freed on the way (each step of a doubling faults a fresh
                    // block in and shoots down the old one, which cost more than the rest of
                    // the receive put together).
                    try {
                        buffer.reserve(std::max<size_t>(self->size_, buffer.size() + k));
                    } catch (const std::exception &) {
                        self->cut("The player has no memory for the project"); // may be tried again
                        self->draining({}, 0);
                        return;
                    }
                    preferLargePages(buffer.data(), buffer.capacity());
                }
                buffer.insert(buffer.end(), self->scratch_.data(), self->scratch_.data() + k);
                self->got_ += uint32_t(k);
                const int percent = int(uint64_t(self->got_) * 100 / self->size_);
                if (percent != self->lastPercent_) {
                    self->lastPercent_ = percent;
                    self->toMain([got = self->got_](PVDeviceCommunicator &c) { c.usbArchiveProgress(got); });
                }
                self->readPayload();
            });
    }

    template <class F> void toMain(F f) {
        dispatch_async(dispatch_get_main_queue(), [link = link_, f = std::move(f)] {
            if (link->owner) f(*link->owner);
        });
    }

    // Unwanted payloads are read and dropped in small pieces.
    void skip() {
        if (skipped_ == size_) return afterSkip();
        const size_t n = std::min<size_t>(scratch_.size(), size_ - skipped_);
        auto self = shared_from_this();
        asio::async_read(socket_, asio::buffer(scratch_.data(), n),
                         [self](boost::system::error_code ec, size_t got) {
                             if (self->draining(ec, got)) return;
                             if (ec) return self->end();
                             self->watch_.heard(got);
                             self->skipped_ += uint32_t(got);
                             self->skip();
                         });
    }

    void afterSkip() {
        watch_.meter(false);
        if (type_ == PVMessageTypeDeviceInfoRequest || type_ == PVMessageTypeDeviceInfo) {
            payload_ = std::make_shared<std::vector<uint8_t>>();
            return deliver();
        }
        readHeader();
    }

    void deliver() {
        watch_.meter(false);
        const uint32_t type = type_, tag = tag_;
        std::shared_ptr<std::vector<uint8_t>> payload = std::move(payload_);
        if (type == PVMessageTypeDeviceInfoRequest && inFlight_ == 0) {
            std::vector<uint8_t> answer;
            {
                std::lock_guard<std::mutex> hold(link_->lock);
                answer = link_->deviceInfo;
            }
            if (!answer.empty()) {
                send(std::move(answer));
                // The main queue builds the next answer afresh (addresses, settings).
                toMain([](PVDeviceCommunicator &c) { c.usbRefreshDeviceInfo(); });
                readHeader();
                return;
            }
        }
        // The bytes are in this connection's own buffer: the transfer is over,
        // and the next one may be read while the main queue hands this one over.
        if (ownsTransfer_) receiving_->store(false);
        ownsTransfer_ = false;
        std::weak_ptr<UsbConnection> weak = weak_from_this();
        asio::any_io_executor executor = socket_.get_executor();
        ++inFlight_;
        dispatch_async(dispatch_get_main_queue(),
                       [link = link_, type, tag, payload, weak, executor]() mutable {
                           auto reply = [weak, executor](std::vector<uint8_t> frame) {
                               asio::post(executor, [weak, frame = std::move(frame)]() mutable {
                                   if (auto c = weak.lock()) c->send(std::move(frame));
                               });
                           };
                           if (link->owner) link->owner->usbDidReceiveFrame(type, tag, payload, reply);
                           // After the reply, on the same executor: the frame is queued before the count
                           // drops.
                           asio::post(executor, [weak] {
                               if (auto c = weak.lock()) c->inFlight_--;
                           });
                       });
        readHeader();
    }

    void writeNext() {
        auto self = shared_from_this();
        asio::async_write(socket_, asio::buffer(out_.front()), [self](boost::system::error_code ec, size_t) {
            self->out_.pop_front();
            if (ec) return self->end();
            if (!self->out_.empty()) return self->writeNext();
            if (self->cutting_) self->socket_.shutdown(tcp::socket::shutdown_send, ec);
        });
    }

    void end() {
        if (ended) return;
        ended = true;
        if (ownsTransfer_) {
            receiving_->store(false);
            toMain([](PVDeviceCommunicator &c) { c.usbArchiveWasCut(); });
        }
        ownsTransfer_ = false;
        close();
        ended_(this);
    }

    tcp::socket socket_;
    std::shared_ptr<UsbLink> link_;
    uint32_t inFlight_ = 0; // frames handed to the main queue and not yet handled (I/O thread)
    std::shared_ptr<std::atomic<bool>> receiving_;
    std::shared_ptr<std::atomic<uint32_t>> maxPayload_;
    double idleTimeout_, minRate_;
    pavo::player::IdleWatch watch_;
    std::function<void(UsbConnection *)> ended_;
    std::array<uint8_t, PVDeviceCommunicator::kHeaderSize> header_{};
    std::array<uint8_t, 256 * 1024> scratch_{};
    std::shared_ptr<std::vector<uint8_t>> payload_; // this connection's own buffer
    std::deque<std::vector<uint8_t>> out_;
    uint32_t type_ = 0, tag_ = 0, size_ = 0, skipped_ = 0, got_ = 0;
    uint64_t drained_ = 0;
    int lastPercent_ = -1;
    bool keep_ = false;
    bool cutting_ = false;      // the error frame of a cut transfer is on its way
    bool ownsTransfer_ = false; // this connection set the receiving flag and must clear it
    bool ended = false;
};

struct PVDeviceCommunicator::UsbChannel {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;
    std::shared_ptr<UsbLink> link = std::make_shared<UsbLink>();
    std::set<std::shared_ptr<UsbConnection>> connections; // I/O thread only
    int32_t port = 0;
    bool listening = false;

    std::shared_ptr<std::atomic<bool>> receiving;
    std::shared_ptr<std::atomic<uint32_t>> maxPayload;
    double idleTimeout = 0, minRate = 0;
    std::chrono::milliseconds backoff{0}; // I/O thread only
    asio::steady_timer retry{io};
    std::atomic<uint64_t> acceptFailures{0};

    void accept() {
        acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
            if (ec) return retryAccept(ec);
            backoff = std::chrono::milliseconds(0);
            auto c = std::make_shared<UsbConnection>(std::move(socket), link, receiving, maxPayload,
                                                     idleTimeout, minRate, [this](UsbConnection *ended) {
                                                         for (auto it = connections.begin();
                                                              it != connections.end(); ++it)
                                                             if (it->get() == ended) {
                                                                 connections.erase(it);
                                                                 break;
                                                             }
                                                         if (link->retired) reportIfDrained();
                                                     });
            connections.insert(c);
            c->start();
            accept();
        });
    }

    // Out of descriptors (or memory) for a moment: accepting again at once
    // would only spin, so it waits, longer each time up to a second, and then
    // goes on; connections already open are untouched. Nothing here opens a
    // descriptor (the timer's is the I/O context's own).
    void retryAccept(const boost::system::error_code &ec) {
        if (acceptFailures.load() == 0)
            std::fprintf(stderr, "USB channel: cannot accept a connection (%s); trying again\n",
                         std::strerror(ec.value()));
        backoff = std::min<std::chrono::milliseconds>(
            std::chrono::milliseconds(1000),
            std::max<std::chrono::milliseconds>(std::chrono::milliseconds(50), backoff * 2));
        retry.expires_after(backoff);
        retry.async_wait([this](boost::system::error_code waited) {
            if (!waited) accept();
        });
        acceptFailures.fetch_add(1);
    }

    // Switched off (main thread): stops listening at once, so the port is
    // free again; connections that carry no transfer close, the one whose
    // archive is coming finishes it. `drained` runs on the main queue once
    // no connection is left.
    void retire(std::function<void()> drained) {
        listening = false;
        if (!thread.joinable()) {
            dispatch_async(dispatch_get_main_queue(), std::move(drained));
            return;
        }
        std::promise<void> done;
        asio::post(io, [this, &done, drained = std::move(drained)]() mutable {
            onDrained = std::move(drained);
            link->retired = true;
            boost::system::error_code ec;
            acceptor.close(ec);
            retry.cancel();
            std::vector<std::shared_ptr<UsbConnection>> idle;
            for (const auto &c : connections)
                if (!c->carriesTransfer()) idle.push_back(c);
            for (const auto &c : idle)
                c->close(); // each ends through its pending read
            reportIfDrained();
            done.set_value();
        });
        done.get_future().wait();
    }

    void reportIfDrained() {
        if (!connections.empty() || !onDrained) return;
        dispatch_async(dispatch_get_main_queue(), std::move(onDrained));
        onDrained = nullptr;
    }

    ~UsbChannel() {
        io.stop();
        if (thread.joinable()) thread.join();
        for (const auto &c : connections)
            c->abandon("The player stopped taking projects");
        connections.clear();
    }

    std::function<void()> onDrained; // I/O thread only
};

void PVDeviceCommunicator::registerClass(pavo::objc::ClassBuilder<PVDeviceCommunicator> &b) {
    pavo::objc::hideFromScripts(b.record());
    b.property("enableUSBTransfer", &PVDeviceCommunicator::enableUSBTransfer,
               &PVDeviceCommunicator::setEnableUSBTransfer, "N")
        .property("enableOTATransfer", &PVDeviceCommunicator::enableOTATransfer,
                  &PVDeviceCommunicator::setEnableOTATransfer, "N")
        .readonlyProperty("isListeningOnUSB", &PVDeviceCommunicator::isListeningOnUSB, "N")
        .readonlyProperty("isListeningOnOTA", &PVDeviceCommunicator::isListeningOnOTA, "N")
        .readonlyProperty("isReceivingData", &PVDeviceCommunicator::isReceivingData, "N")
        .method("deviceUserInfoDict", &PVDeviceCommunicator::deviceUserInfoDict);
}

PVDeviceCommunicator::PVDeviceCommunicator()
    : isReceivingData_(std::make_shared<std::atomic<bool>>(false)),
      maxPayload_(std::make_shared<std::atomic<uint32_t>>(kDefaultMaxPayload)) {
    Weak<PVDeviceCommunicator> weak(this);
    closeObserver_ = NSNotificationCenter::defaultCenter()->addObserverForName_object_queue_usingBlock(
        NSString::fromUTF8(PAVOApplicationDidCloseAppNotification), nullptr, dispatch_get_main_queue(),
        [weak](NSNotification *) {
            // Behind the notification's other observers, so the close is all done first.
            dispatch_async(dispatch_get_main_queue(), [weak] {
                if (Ref<PVDeviceCommunicator> self = weak.lock()) self->deliverHeldArchives();
            });
        });
}

PVDeviceCommunicator::~PVDeviceCommunicator() {
    shutDown();
}

void PVDeviceCommunicator::shutDown() {
    closed_ = YES;
    enableUSBTransfer_ = NO;
    enableOTATransfer_ = NO;
    delegate_ = Weak<NSObject>();
    if (closeObserver_)
        if (NSNotificationCenter *center = NSNotificationCenter::defaultCenter())
            center->removeObserver(closeObserver_.get());
    closeObserver_ = nullptr;
    std::error_code ec;
    for (const Held &h : held_)
        std::filesystem::remove(h.path, ec);
    held_.clear();
    heldBytes_ = 0;
    if (usbChannel_) usbChannel_->link->owner = nullptr;
    usbChannel_.reset();
    for (auto &retired : retiredUsb_)
        retired->link->owner = nullptr;
    retiredUsb_.clear();
    stopOTA();
    for (auto &retired : retiredOTA_)
        retired->stop();
    retiredOTA_.clear();
    isReceivingData_->store(false);
}

// Never destroyed with the other statics: what it holds (sockets, the avahi
// group) goes in shutDown(), which the host calls while those services are there.
PVDeviceCommunicator *PVDeviceCommunicator::centralPoint() {
    static Ref<PVDeviceCommunicator> *shared = new Ref<PVDeviceCommunicator>(alloc());
    return shared->get();
}

PVDeviceCommunicatorProtocol *PVDeviceCommunicator::delegate() const {
    Ref<NSObject> d = delegate_.lock();
    return d ? dynamic_cast<PVDeviceCommunicatorProtocol *>(d.get()) : nullptr;
}

BOOL PVDeviceCommunicator::isListeningOnUSB() const {
    return usbChannel_ && usbChannel_->listening;
}

uint64_t PVDeviceCommunicator::acceptFailures() const {
    return usbChannel_ ? usbChannel_->acceptFailures.load() : 0;
}

int32_t PVDeviceCommunicator::listeningPort() const {
    return isListeningOnUSB() ? usbChannel_->port : 0;
}

void PVDeviceCommunicator::setEnableUSBTransfer(BOOL enable) {
    if (bool(enable) == bool(enableUSBTransfer_)) return;
    enableUSBTransfer_ = enable;
    if (!enable) {
        if (usbChannel_) {
            // The archive under way comes in whole; the channel goes once its connections have.
            UsbChannel *retiring = usbChannel_.get();
            retiredUsb_.push_back(std::move(usbChannel_));
            Weak<PVDeviceCommunicator> weak(this);
            retiring->retire([weak, retiring] {
                if (Ref<PVDeviceCommunicator> self = weak.lock()) self->dropRetiredUsb(retiring);
            });
        }
        if (auto *d = delegate()) d->communicatorListeningStateChanged();
        return;
    }
    if (offline_ || closed_) return;
    usbChannel_ = std::make_unique<UsbChannel>();
    UsbChannel &ch = *usbChannel_;
    ch.link->owner = this;
    boost::system::error_code ec;
    const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), uint16_t(port_));
    ch.acceptor.open(at.protocol(), ec);
    if (!ec) ch.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) ch.acceptor.bind(at, ec);
    if (!ec) ch.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) {
        ch.listening = true;
        ch.port = ch.acceptor.local_endpoint(ec).port();
        ch.receiving = isReceivingData_;
        ch.maxPayload = maxPayload_;
        ch.idleTimeout = idleTimeout_;
        ch.minRate = minTransferRate_;
        ch.accept();
        ch.thread = std::thread([&ch] { ch.io.run(); });
    }
    // Whatever the outcome, the delegate hears of it once the attempt is over.
    dispatch_async(dispatch_get_main_queue(), [link = ch.link] {
        if (link->owner) link->owner->usbDidListen();
    });
}

void PVDeviceCommunicator::dropRetiredUsb(UsbChannel *channel) {
    for (auto it = retiredUsb_.begin(); it != retiredUsb_.end(); ++it)
        if (it->get() == channel) {
            retiredUsb_.erase(it);
            return;
        }
}

void PVDeviceCommunicator::dropRetiredOTA(PVLocalNetworkChannel *channel) {
    for (auto it = retiredOTA_.begin(); it != retiredOTA_.end(); ++it)
        if (it->get() == channel) {
            (*it)->stop();
            retiredOTA_.erase(it);
            return;
        }
}

void PVDeviceCommunicator::usbDidListen() {
    usbRefreshDeviceInfo();
    if (auto *d = delegate()) d->communicatorListeningStateChanged();
}

void PVDeviceCommunicator::usbArchiveDidStart(uint64_t size) {
    progress_ = NSProgress::progressWithTotalUnitCount(int64_t(size));
    Ref<NSProgress> progress = progress_;
    if (auto *d = delegate())
        d->communicatorReceivingProjectDataFrom_progress("USB"_ns.get(), progress.get());
}

void PVDeviceCommunicator::usbArchiveProgress(uint64_t got) {
    if (progress_) progress_->setCompletedUnitCount(int64_t(got));
}

void PVDeviceCommunicator::usbArchiveWasCut() {
    progress_ = nullptr;
    if (auto *d = delegate()) d->communicatorConnectionWithIDEStateChange(0);
}

void PVDeviceCommunicator::usbDidReceiveFrame(uint32_t type, uint32_t tag,
                                              std::shared_ptr<std::vector<uint8_t>> payload,
                                              std::function<void(std::vector<uint8_t>)> reply) {
    if (type == PVMessageTypeProjectArchive) {
        progress_ = nullptr;
        if (holdsArrivals()) {
            std::string why;
            if (!holdArchive(*payload, &why)) reply(makeFrame(PVMessageTypeError, tag, why));
            return;
        }
        Ref<NSData> data = NSData::fromVector(std::move(*payload));
        if (auto *d = delegate())
            d->communicatorDidReceivedProjectData_name_url_error(data.get(), nullptr, nullptr, nullptr);
        return;
    }
    if (type != PVMessageTypeDeviceInfoRequest) return;
    reply(usbRefreshDeviceInfo());
}

std::vector<uint8_t> PVDeviceCommunicator::usbRefreshDeviceInfo() {
    Ref<NSError> error;
    Ref<NSData> json =
        NSJSONSerialization::dataWithJSONObject_options_error(deviceUserInfoDict().get(), 0, &error);
    if (!json)
        std::fprintf(stderr, "Failed to serialize property list: %s\n",
                     error ? error->localizedDescription()->UTF8String() : "");
    std::vector<uint8_t> frame =
        makeFrame(PVMessageTypeDeviceInfo, 0,
                  json ? std::string_view(reinterpret_cast<const char *>(json->bytes()), json->length())
                       : std::string_view());
    if (usbChannel_ && json) {
        std::lock_guard<std::mutex> hold(usbChannel_->link->lock);
        usbChannel_->link->deviceInfo = frame;
    }
    return frame;
}

// ---- archives kept while an app runs ----

bool PVDeviceCommunicator::holdsArrivals() const {
    if (holdWhile_) return holdWhile_();
    PAVOApplication *app = PAVOApplication::shared();
    return app && app->isRunning();
}

std::string PVDeviceCommunicator::heldFolder() const {
    if (!heldFolder_.empty()) return heldFolder_;
    const std::string data = NSFileManager::dataFolderPath();
    return data.empty() ? std::string() : data + "/.held-archives";
}

bool PVDeviceCommunicator::holdArchive(const std::vector<uint8_t> &bytes, std::string *why) {
    if (held_.size() >= maxHeldArchives_ || heldBytes_ + bytes.size() > maxHeldBytes_) {
        *why = "The player already keeps as many projects as it can while an app runs; send it again once "
               "the app has closed";
        return false;
    }
    const std::string folder = heldFolder();
    std::error_code ec;
    if (!folder.empty() && held_.empty())
        std::filesystem::remove_all(folder, ec); // a previous run's leftovers
    if (folder.empty() || (!std::filesystem::create_directories(folder, ec) && ec) ||
        ::chmod(folder.c_str(), 0700) != 0) {
        *why = "The player cannot keep the project while an app runs";
        return false;
    }
    const std::string path = folder + "/" + std::to_string(++heldSerial_) + ".102";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    for (size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += size_t(n);
    }
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (!ok) {
        std::filesystem::remove(path, ec);
        *why = "The player cannot keep the project while an app runs";
        return false;
    }
    held_.push_back({path, bytes.size()});
    heldBytes_ += bytes.size();
    return true;
}

void PVDeviceCommunicator::deliverHeldArchives() {
    while (!held_.empty() && !holdsArrivals()) {
        Held next = std::move(held_.front());
        held_.pop_front();
        heldBytes_ -= next.bytes;
        std::vector<uint8_t> bytes(next.bytes);
        std::FILE *f = std::fopen(next.path.c_str(), "rb");
        const bool read = f && std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (f) std::fclose(f);
        std::error_code ec;
        std::filesystem::remove(next.path, ec);
        if (!read) continue;
        Ref<NSData> data = NSData::fromVector(std::move(bytes));
        if (auto *d = delegate())
            d->communicatorDidReceivedProjectData_name_url_error(data.get(), nullptr, nullptr, nullptr);
    }
}

Ref<NSDictionary> PVDeviceCommunicator::deviceUserInfoDict() const {
    auto text = [](NSObject *o) { return o ? o->description() : ""_ns; };
    NSBundle *bundle = NSBundle::mainBundle();
    UIDevice *device = UIDevice::currentDevice();
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObject_forKey(device->localizedModel().get(), "localized-model"_ns.get());
    d->setObject_forKey(device->name().get(), "device-name"_ns.get());
    d->setObject_forKey(
        text(bundle->objectForInfoDictionaryKey("CFBundleShortVersionString"_ns.get()).get()).get(),
        "pavoplayer-versionstring"_ns.get());
    d->setObject_forKey(text(bundle->objectForInfoDictionaryKey("CFBundleVersion"_ns.get()).get()).get(),
                        "pavoplayer-version"_ns.get());
    d->setObject_forKey(device->systemName().get(), "system-name"_ns.get());
    d->setObject_forKey(device->systemVersion().get(), "system-version"_ns.get());
    d->setObject_forKey(NSString::stringWithFormat("%g", double(UIScreen::mainScreen()->scale())).get(),
                        "screen-scale"_ns.get());
    d->setObject_forKey("1"_ns.get(), "multitasking-supported"_ns.get());
    d->setObject_forKey(localIPAddress().get(), "ip"_ns.get());
    return d;
}

Ref<NSString> PVDeviceCommunicator::localIPAddress() {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return "error"_ns;
    std::string found;
    for (ifaddrs *a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || std::string(a->ifa_name) != "en0") continue;
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(a->ifa_addr)->sin_addr, text, sizeof text))
            found = text;
    }
    freeifaddrs(list);
    return found.empty() ? "error"_ns : NSString::fromUTF8(found);
}

uint32_t PVDeviceCommunicator::messageTypeFromResourceName(NSString *name) {
    const std::string ext = name ? name->pathExtension()->utf8() : std::string();
    if (ext.empty()) return 0;
    for (char c : ext)
        if (c < '0' || c > '9') return PVMessageTypeOtherResource;
    return uint32_t(std::strtoul(ext.c_str(), nullptr, 10));
}

// ---- the local-network channel

void PVDeviceCommunicator::setEnableOTATransfer(BOOL enable) {
    if (bool(enable) == bool(enableOTATransfer_)) return;
    enableOTATransfer_ = enable;
    if (!enable) {
        const bool was = otaChannel_ != nullptr;
        if (otaChannel_) {
            // Advertising stops; a resource under way comes in whole first.
            PVLocalNetworkChannel *retiring = otaChannel_.get();
            retiredOTA_.push_back(std::move(otaChannel_));
            Weak<PVDeviceCommunicator> weak(this);
            retiring->retire([weak, retiring] {
                if (Ref<PVDeviceCommunicator> self = weak.lock()) self->dropRetiredOTA(retiring);
            });
        }
        if (was)
            if (auto *d = delegate()) d->communicatorListeningStateChanged();
        return;
    }
    if (offline_ || closed_ || otaListenAddress_.empty()) return;
    std::unique_ptr<PVLocalNetworkChannel> channel =
        PVLocalNetworkChannel::make(otaListenAddress_, kDefaultMaxPayload, idleTimeout_, minTransferRate_);
    std::shared_ptr<std::atomic<bool>> receiving = isReceivingData_;
    PVLocalNetworkChannel::Hooks hooks;
    hooks.acceptResource = [receiving](const std::string &) {
        bool idle = false;
        return receiving->compare_exchange_strong(idle, true);
    };
    hooks.resourceEnded = [receiving] { receiving->store(false); };
    std::string why;
    if (!channel->start(UIDevice::currentDevice()->name()->utf8(), deviceUserInfoDict().get(), this,
                        std::move(hooks), &why)) {
        // Without a daemon there is no local network to speak of: said once, and the loopback channel goes
        // on.
        static std::atomic<bool> told{false};
        if (!told.exchange(true))
            std::fprintf(
                stderr, "Local network: not available (%s); projects arrive over the loopback channel only\n",
                why.c_str());
        return;
    }
    otaChannel_ = std::move(channel);
    if (auto *d = delegate()) d->communicatorListeningStateChanged();
}

void PVDeviceCommunicator::stopOTA() {
    if (otaChannel_) otaChannel_->stop();
    otaChannel_.reset();
}

void PVDeviceCommunicator::channelDidStart() {
    if (auto *d = delegate()) d->communicatorListeningStateChanged();
}

void PVDeviceCommunicator::channelDidFail(NSError *error) {
    Ref<NSError> keep(error);
    enableOTATransfer_ = NO;
    stopOTA();
    if (auto *d = delegate()) {
        d->communicatorListeningStateChanged();
        d->communicatorErrorDidOccurred(error);
    }
}

// The channel reports whole percents; the progress counts them.
void PVDeviceCommunicator::channelDidStartResource(NSString *peer, NSString *) {
    progress_ = NSProgress::progressWithTotalUnitCount(100);
    Ref<NSProgress> progress = progress_;
    if (auto *d = delegate()) d->communicatorReceivingProjectDataFrom_progress(peer, progress.get());
}

void PVDeviceCommunicator::channelResourceProgress(NSString *, double fraction) {
    if (progress_) progress_->setCompletedUnitCount(std::llround(fraction * 100));
}

void PVDeviceCommunicator::channelDidFinishResource(NSString *, NSString *name, NSURL *file, NSError *error) {
    progress_ = nullptr;
    if (auto *d = delegate()) {
        d->communicatorDidReceivedProjectData_name_url_error(nullptr, name, file, error);
        return;
    }
    if (file) {
        std::error_code ec;
        std::filesystem::remove(file->path()->utf8(), ec);
    }
}
