#include "player/PVDeviceCommunicator.h"

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSJSONSerialization.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIScreen.h"
#include "player/IdleWatch.h"

#include <boost/asio.hpp>

#include <arpa/inet.h>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <ifaddrs.h>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <thread>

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

} // namespace

// Which communicator the I/O thread's results go to. Touched on the main queue
// only: cleared when the channel is switched off, so late blocks find nobody.
struct UsbLink {
    PVDeviceCommunicator *owner = nullptr;
};

class UsbConnection : public std::enable_shared_from_this<UsbConnection> {
  public:
    UsbConnection(tcp::socket socket, std::shared_ptr<UsbLink> link,
                  std::shared_ptr<std::atomic<bool>> receiving,
                  std::shared_ptr<std::atomic<uint32_t>> maxPayload, double idleTimeout,
                  std::function<void(UsbConnection *)> ended)
        : socket_(std::move(socket)), link_(std::move(link)), receiving_(std::move(receiving)),
          maxPayload_(std::move(maxPayload)), idleTimeout_(idleTimeout), ended_(std::move(ended)) {}

    void start() {
        watch_.start<UsbConnection>(idleTimeout_, socket_.get_executor(), weak_from_this(),
                                    [](UsbConnection &c) { c.end(); });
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

  private:
    void readHeader() {
        auto self = shared_from_this();
        asio::async_read(socket_, asio::buffer(header_), [self](boost::system::error_code ec, size_t) {
            if (ec) return self->end();
            self->watch_.heard();
            self->takeHeader();
        });
    }

    void takeHeader() {
        const uint32_t version = readWord(header_.data());
        type_ = readWord(header_.data() + 4);
        size_ = readWord(header_.data() + 12);
        // A wrong version or a size past the bound: nothing after it can be trusted.
        if (version != PVDeviceCommunicator::kFrameVersion || size_ > maxPayload_->load()) return end();
        keep_ = false;
        if (type_ == PVMessageTypeProjectArchive) {
            bool idle = false;
            keep_ = receiving_->compare_exchange_strong(idle, true);
            ownsTransfer_ = keep_;
        }
        if (keep_) {
            payload_ = std::make_shared<std::vector<uint8_t>>(size_);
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
        const size_t n = std::min<size_t>(1u << 20, size_ - got_);
        auto self = shared_from_this();
        socket_.async_read_some(
            asio::buffer(payload_->data() + got_, n), [self](boost::system::error_code ec, size_t k) {
                if (ec) return self->end();
                self->watch_.heard();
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
                             if (ec) return self->end();
                             self->watch_.heard();
                             self->skipped_ += uint32_t(got);
                             self->skip();
                         });
    }

    void afterSkip() {
        if (type_ == PVMessageTypeDeviceInfoRequest || type_ == PVMessageTypeDeviceInfo) {
            payload_ = std::make_shared<std::vector<uint8_t>>();
            return deliver();
        }
        readHeader();
    }

    void deliver() {
        const uint32_t type = type_;
        std::shared_ptr<std::vector<uint8_t>> payload = std::move(payload_);
        // The bytes are in this connection's own buffer: the transfer is over,
        // and the next one may be read while the main queue hands this one over.
        if (ownsTransfer_) receiving_->store(false);
        ownsTransfer_ = false;
        std::weak_ptr<UsbConnection> weak = weak_from_this();
        asio::any_io_executor executor = socket_.get_executor();
        dispatch_async(dispatch_get_main_queue(), [link = link_, type, payload, weak, executor]() mutable {
            auto reply = [weak, executor](std::vector<uint8_t> frame) {
                asio::post(executor, [weak, frame = std::move(frame)]() mutable {
                    if (auto c = weak.lock()) c->send(std::move(frame));
                });
            };
            if (link->owner) link->owner->usbDidReceiveFrame(type, payload, reply);
        });
        readHeader();
    }

    void writeNext() {
        auto self = shared_from_this();
        asio::async_write(socket_, asio::buffer(out_.front()), [self](boost::system::error_code ec, size_t) {
            self->out_.pop_front();
            if (ec) return self->end();
            if (!self->out_.empty()) self->writeNext();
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
    std::shared_ptr<std::atomic<bool>> receiving_;
    std::shared_ptr<std::atomic<uint32_t>> maxPayload_;
    double idleTimeout_;
    pavo::player::IdleWatch watch_;
    std::function<void(UsbConnection *)> ended_;
    std::array<uint8_t, PVDeviceCommunicator::kHeaderSize> header_{};
    std::array<uint8_t, 64 * 1024> scratch_{};
    std::shared_ptr<std::vector<uint8_t>> payload_; // this connection's own buffer
    std::deque<std::vector<uint8_t>> out_;
    uint32_t type_ = 0, size_ = 0, skipped_ = 0, got_ = 0;
    int lastPercent_ = -1;
    bool keep_ = false;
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

    void accept(std::shared_ptr<std::atomic<bool>> receiving,
                std::shared_ptr<std::atomic<uint32_t>> maxPayload, double idleTimeout) {
        acceptor.async_accept([this, receiving, maxPayload, idleTimeout](boost::system::error_code ec,
                                                                         tcp::socket socket) {
            if (ec) return;
            auto c = std::make_shared<UsbConnection>(
                std::move(socket), link, receiving, maxPayload, idleTimeout, [this](UsbConnection *ended) {
                    for (auto it = connections.begin(); it != connections.end(); ++it)
                        if (it->get() == ended) {
                            connections.erase(it);
                            break;
                        }
                });
            connections.insert(c);
            c->start();
            accept(receiving, maxPayload, idleTimeout);
        });
    }

    ~UsbChannel() {
        io.stop();
        if (thread.joinable()) thread.join();
        for (const auto &c : connections)
            c->close();
        connections.clear();
    }
};

void PVDeviceCommunicator::registerClass(pavo::objc::ClassBuilder<PVDeviceCommunicator> &b) {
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
      maxPayload_(std::make_shared<std::atomic<uint32_t>>(kDefaultMaxPayload)) {}

PVDeviceCommunicator::~PVDeviceCommunicator() {
    if (usbChannel_) usbChannel_->link->owner = nullptr;
    usbChannel_.reset();
    stopOTA();
}

PVDeviceCommunicator *PVDeviceCommunicator::centralPoint() {
    static Ref<PVDeviceCommunicator> shared;
    static std::once_flag once;
    std::call_once(once, [] { shared = alloc(); });
    return shared.get();
}

PVDeviceCommunicatorProtocol *PVDeviceCommunicator::delegate() const {
    Ref<NSObject> d = delegate_.lock();
    return d ? dynamic_cast<PVDeviceCommunicatorProtocol *>(d.get()) : nullptr;
}

BOOL PVDeviceCommunicator::isListeningOnUSB() const {
    return usbChannel_ && usbChannel_->listening;
}

int32_t PVDeviceCommunicator::listeningPort() const {
    return isListeningOnUSB() ? usbChannel_->port : 0;
}

void PVDeviceCommunicator::setEnableUSBTransfer(BOOL enable) {
    if (bool(enable) == bool(enableUSBTransfer_)) return;
    enableUSBTransfer_ = enable;
    if (!enable) {
        if (usbChannel_) usbChannel_->link->owner = nullptr;
        usbChannel_.reset();
        isReceivingData_->store(false);
        if (auto *d = delegate()) d->communicatorListeningStateChanged();
        return;
    }
    if (offline_) return;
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
        ch.accept(isReceivingData_, maxPayload_, idleTimeout_);
        ch.thread = std::thread([&ch] { ch.io.run(); });
    }
    // Whatever the outcome, the delegate hears of it once the attempt is over.
    dispatch_async(dispatch_get_main_queue(), [link = ch.link] {
        if (link->owner) link->owner->usbDidListen();
    });
}

void PVDeviceCommunicator::usbDidListen() {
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

void PVDeviceCommunicator::usbDidReceiveFrame(uint32_t type, std::shared_ptr<std::vector<uint8_t>> payload,
                                              std::function<void(std::vector<uint8_t>)> reply) {
    if (type == PVMessageTypeProjectArchive) {
        progress_ = nullptr;
        Ref<NSData> data = NSData::fromVector(std::move(*payload));
        if (auto *d = delegate())
            d->communicatorDidReceivedProjectData_name_url_error(data.get(), nullptr, nullptr, nullptr);
        return;
    }
    if (type != PVMessageTypeDeviceInfoRequest) return;
    Ref<NSError> error;
    Ref<NSData> json =
        NSJSONSerialization::dataWithJSONObject_options_error(deviceUserInfoDict().get(), 0, &error);
    if (!json)
        std::fprintf(stderr, "Failed to serialize property list: %s\n",
                     error ? error->localizedDescription()->UTF8String() : "");
    std::vector<uint8_t> frame;
    putWord(frame, kFrameVersion);
    putWord(frame, PVMessageTypeDeviceInfo);
    putWord(frame, 0);
    putWord(frame, json ? uint32_t(json->length()) : 0);
    if (json) frame.insert(frame.end(), json->bytes(), json->bytes() + json->length());
    reply(std::move(frame));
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
        stopOTA();
        if (was)
            if (auto *d = delegate()) d->communicatorListeningStateChanged();
        return;
    }
    if (offline_ || otaListenAddress_.empty()) return;
    std::unique_ptr<PVLocalNetworkChannel> channel =
        PVLocalNetworkChannel::make(otaListenAddress_, kDefaultMaxPayload, idleTimeout_);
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
