// The player's end of the link to the desktop tool. The USB channel is a TCP
// listener on 127.0.0.1 (the desktop tool reaches it through the USB
// connection) carrying frames of a 16-byte header (four big-endian 32-bit
// words: version 1, type, tag, payload size) and the payload. The desktop
// tool asks for the device-information dictionary (100, answered by 101) and
// sends project archives (102); the communicator stores nothing and hands
// each archive to its delegate.
//
// The local-network channel (PVLocalNetworkChannel) advertises the service
// type "pavo-player" with the device-information dictionary as discovery
// information and takes resources; one named "<name>.102" is a project
// archive, handed over with its name and the file it was written to. Where no
// avahi daemon runs the player says so once and keeps the loopback channel.
//
// Threads: the sockets live on an I/O thread of their own (Boost.Asio); every
// delegate call and every read of the communicator's state happens on the
// main queue. Each connection reads into its own buffer; a frame's declared
// size is checked against the bound before anything is allocated for it.
#pragma once

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSProgress.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSURL.h"
#include "player/PVLocalNetworkChannel.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum PVMessageType : uint32_t {
    PVMessageTypeDeviceInfoRequest = 100,
    PVMessageTypeDeviceInfo = 101,
    PVMessageTypeProjectArchive = 102,
    PVMessageTypeOtherResource = 103,
    // Sent by the player on the USB channel when it refuses a frame (an
    // archive while another transfer is under way, or one it cannot keep
    // while an app runs): the refused frame's tag, and the reason as UTF-8 text.
    PVMessageTypeError = 104,
};

// Every operation is optional: the defaults do nothing (and accept invitations).
class PVDeviceCommunicatorProtocol {
  public:
    virtual ~PVDeviceCommunicatorProtocol() = default;
    virtual void communicatorListeningStateChanged() {}
    virtual void communicatorErrorDidOccurred(NSError *) {}
    virtual void communicatorDidReceivedProjectData_name_url_error(NSData *, NSString *, NSURL *, NSError *) {
    }
    // A project transfer began (over either channel; "USB" names the
    // loopback one's peer); the progress object's "fractionCompleted" moves on
    // the main queue as the bytes come, and reaches 1 when they are all in.
    virtual void communicatorReceivingProjectDataFrom_progress(NSString * /*peer*/, NSProgress *) {}
    virtual void communicatorConnectionWithIDEStateChange(NSInteger /*state*/) {}
};

class PVDeviceCommunicator : public NSObject, public PVLocalNetworkChannel::Delegate {
    PAVO_OBJC_CLASS(PVDeviceCommunicator, NSObject)
  public:
    PVDeviceCommunicator();
    ~PVDeviceCommunicator() override;
    static void registerClass(pavo::objc::ClassBuilder<PVDeviceCommunicator> &b);

    // The shared communicator: port 2345, both channels off.
    static PVDeviceCommunicator *centralPoint();
    // For good (the host ends): both channels and what they hold go at once,
    // a transfer under way is cut (its sender told so where it is still
    // there), the delegate is dropped, and switching a channel on afterwards
    // only records the wish. Call it while the avahi connection is still there.
    void shutDown();

    static constexpr uint32_t kFrameVersion = 1;
    static constexpr size_t kHeaderSize = 16;
    // Largest payload taken; a bigger frame closes its connection unread.
    static constexpr uint32_t kDefaultMaxPayload = 256u << 20;
    // A payload must keep coming at this many bytes a second, measured over
    // windows of kTransferRateWindow seconds on the process clock, or its
    // connection is closed (an archive it carried counts as cut).
    static constexpr double kDefaultMinTransferRate = 16 * 1024;
    static constexpr double kTransferRateWindow = 10;
    // What is kept on disk while an app runs (more is refused with an error frame).
    static constexpr size_t kDefaultMaxHeldArchives = 4;
    static constexpr uint64_t kDefaultMaxHeldBytes = 512ull << 20;

    // Switching a channel off stops it listening (or advertising) at once; a
    // project transfer under way on it comes in whole and is delivered, then
    // its connection goes.
    BOOL enableUSBTransfer() const { return enableUSBTransfer_; }
    void setEnableUSBTransfer(BOOL enable);
    BOOL enableOTATransfer() const { return enableOTATransfer_; }
    void setEnableOTATransfer(BOOL enable);
    // A host that takes no projects (pavo-player run) holds the channels
    // off: switching one on then only records the wish.
    void setOffline(BOOL offline) { offline_ = offline; }
    BOOL isListeningOnUSB() const;
    BOOL isListeningOnOTA() const { return otaChannel_ != nullptr; }
    // Where the local-network channel takes resources. Empty (until a host
    // names one) keeps the channel off whatever the settings say, so a
    // process that never chose a network advertises nothing on it.
    void setOTAListenAddress(std::string address) { otaListenAddress_ = std::move(address); }
    PVLocalNetworkChannel *otaChannel() const { return otaChannel_.get(); }
    BOOL isReceivingData() const { return isReceivingData_->load(); }
    // Channels switched off that still finish a transfer (or send its answer); each goes once its
    // connections have.
    size_t retiredChannelCount() const { return retiredUsb_.size() + retiredOTA_.size(); }

    int32_t port() const { return port_; }
    void setPort(int32_t port) { port_ = port; }
    // The port actually listened on (port 0 asks the system for a free one); 0 when not listening.
    int32_t listeningPort() const;
    uint32_t maxPayload() const { return maxPayload_->load(); }
    // Holds for connections already open too.
    void setMaxPayload(uint32_t bytes) { maxPayload_->store(bytes); }
    // A connection of either channel on which nothing arrives for this long
    // (seconds, on the process clock) is closed; a transfer it carried counts
    // as cut. 0 or less keeps silent connections open. Taken by channels
    // switched on after it is set.
    static constexpr double kDefaultIdleTimeout = 60;
    double idleTimeout() const { return idleTimeout_; }
    void setIdleTimeout(double seconds) { idleTimeout_ = seconds; }
    // Bytes a second (0 for no minimum); taken by channels switched on after it is set.
    double minTransferRate() const { return minTransferRate_; }
    void setMinTransferRate(double bytesPerSecond) { minTransferRate_ = bytesPerSecond; }
    // Times the USB channel could not accept (out of descriptors); it tries again each time.
    uint64_t acceptFailures() const;

    // Archives that arrive over USB while an app runs wait on disk, in a
    // private folder of the data folder, and reach the delegate in order once
    // PAVOApplicationDidCloseAppNotification has been posted; past the bounds
    // the sender gets an error frame instead.
    void setMaxHeldArchives(size_t count) { maxHeldArchives_ = count; }
    void setMaxHeldBytes(uint64_t bytes) { maxHeldBytes_ = bytes; }
    size_t heldArchiveCount() const { return held_.size(); }
    // When to hold (default: while the application runs an app) and where (default: the data folder's).
    void setHoldArrivalsWhile(std::function<bool()> predicate) { holdWhile_ = std::move(predicate); }
    void setHeldFolder(std::string path) { heldFolder_ = std::move(path); }
    void deliverHeldArchives();

    // The object must also be a PVDeviceCommunicatorProtocol; it is held weakly.
    void setDelegate(NSObject *delegate) { delegate_ = delegate; }

    Ref<NSDictionary> deviceUserInfoDict() const;
    static Ref<NSString> localIPAddress();
    static uint32_t messageTypeFromResourceName(NSString *name);

    // Called on the main queue by the USB channel.
    void usbDidListen();
    // An archive frame of `size` bytes began, `got` of them are in, or it was cut.
    void usbArchiveDidStart(uint64_t size);
    void usbArchiveProgress(uint64_t got);
    void usbArchiveWasCut();
    // Builds the device-information reply, and keeps it for the I/O thread.
    std::vector<uint8_t> usbRefreshDeviceInfo();
    void usbDidReceiveFrame(uint32_t type, uint32_t tag, std::shared_ptr<std::vector<uint8_t>> payload,
                            std::function<void(std::vector<uint8_t>)> reply);

    // The local-network channel's reports (main queue).
    void channelDidStart() override;
    void channelDidFail(NSError *error) override;
    void channelDidStartResource(NSString *peer, NSString *name) override;
    void channelResourceProgress(NSString *peer, double fraction) override;
    void channelDidFinishResource(NSString *peer, NSString *name, NSURL *file, NSError *error) override;

  private:
    PVDeviceCommunicatorProtocol *delegate() const;
    void stopOTA();
    bool holdsArrivals() const;
    std::string heldFolder() const;
    bool holdArchive(const std::vector<uint8_t> &bytes, std::string *why);

    struct UsbChannel;
    std::unique_ptr<UsbChannel> usbChannel_;
    // Switched off while a transfer still ran on them; each goes once it has drained.
    std::vector<std::unique_ptr<UsbChannel>> retiredUsb_;
    std::vector<std::unique_ptr<PVLocalNetworkChannel>> retiredOTA_;
    void dropRetiredUsb(UsbChannel *channel);
    void dropRetiredOTA(PVLocalNetworkChannel *channel);
    Ref<NSProgress> progress_; // of the transfer under way, main queue only
    // Written from the I/O thread (a transfer starts) and the main queue (it ends).
    std::shared_ptr<std::atomic<bool>> isReceivingData_;
    Weak<NSObject> delegate_;
    BOOL enableUSBTransfer_ = NO;
    BOOL enableOTATransfer_ = NO;
    BOOL offline_ = NO;
    BOOL closed_ = NO; // shut down for good
    std::unique_ptr<PVLocalNetworkChannel> otaChannel_;
    std::string otaListenAddress_;
    int32_t port_ = 2345;
    std::shared_ptr<std::atomic<uint32_t>> maxPayload_; // read on the I/O thread
    double idleTimeout_ = kDefaultIdleTimeout;
    double minTransferRate_ = kDefaultMinTransferRate;
    struct Held {
        std::string path;
        uint64_t bytes = 0;
    };
    std::deque<Held> held_; // main queue only
    uint64_t heldBytes_ = 0;
    uint64_t heldSerial_ = 0;
    size_t maxHeldArchives_ = kDefaultMaxHeldArchives;
    uint64_t maxHeldBytes_ = kDefaultMaxHeldBytes;
    std::function<bool()> holdWhile_;
    std::string heldFolder_;
    Ref<NSObject> closeObserver_;
};
