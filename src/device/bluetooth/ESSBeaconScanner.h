// Eddystone scanning: the radio's advertisements of service FEAA, read with
// ESSBeaconInfo, turned into found, updated and lost beacons and heard URLs
// for a delegate.
//
// The scanner has its own serial queue, "kESSBeaconScannerBeaconsOperationQueueName",
// which owns the two caches (last TLM frame by device, remembered beacons
// with their lost timers): the radio's callbacks (main queue) hop onto it,
// starts run on it, and the lost timers, which fire on the main queue, hop
// onto it before they read or change a record; `stopScanning` empties the
// caches there too, synchronously, so no timer fires for a beacon seen before
// it returned. The delegate hears every report on that queue. The radio
// itself is addressed on the main queue only.
#pragma once

#include "device/bluetooth/ESSBeaconInfo.h"
#include "device/bluetooth/ESSTimer.h"
#include "platform/bluetooth/BluetoothRadio.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSError.h"
#include "platform/objc/Protocol.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>

class ESSBeaconScanner;

// Every report is optional; the defaults ignore it.
class ESSBeaconScannerDelegate : public pavo::objc::ProtocolBase {
    PAVO_OBJC_PROTOCOL(ESSBeaconScannerDelegate)
  public:
    virtual void beaconScanner_didFindBeacon(ESSBeaconScanner *, ESSBeaconInfo *) {}
    virtual void beaconScanner_didLoseBeacon(ESSBeaconScanner *, ESSBeaconInfo *) {}
    virtual void beaconScanner_didUpdateBeacon(ESSBeaconScanner *, ESSBeaconInfo *) {}
    // The URL's text, or nil when the frame gave none.
    virtual void beaconScanner_didFindURL(ESSBeaconScanner *, NSString *) {}
    virtual void beaconScanner_didFailWithError(ESSBeaconScanner *, NSError *) {}
    virtual void beaconScannerDidUpdateState(ESSBeaconScanner *) {}
};

class ESSBeaconScanner : public NSObject {
    PAVO_OBJC_CLASS(ESSBeaconScanner, NSObject)
  public:
    ESSBeaconScanner();
    ~ESSBeaconScanner() override;
    static void registerClass(pavo::objc::ClassBuilder<ESSBeaconScanner> &b);
    static constexpr const char *kQueueName = "kESSBeaconScannerBeaconsOperationQueueName";
    static constexpr const char *kErrorDomain = "EddystonScanner";

    // The main thread makes scanners, as the radio is addressed there.
    Ref<NSObject> init() override;
    // Asynchronous, on the scanner's queue.
    void startScanning();
    void stopScanning();
    // Cancels every lost timer and forgets the beacons; the TLM frames stay.
    void clearRemainingTimers();

    // Held weakly; an object adopting ESSBeaconScannerDelegate.
    Ref<NSObject> delegate() const;
    void setDelegate(NSObject *delegate);
    double onLostTimeout() const { return onLostTimeout_.load(); }
    void setOnLostTimeout(double seconds);
    // The radio's state number (5: powered on).
    NSInteger bluetoothManagerState() const { return NSInteger(managerState_.load()); }
    BOOL isScanning() const { return scanning_.load() ? YES : NO; }
    // The state's name; "PoweredOff" for 4.
    Ref<NSString> readableCentralManagerState() const;

    const dispatch_queue_t &beaconOperationsQueue() const { return queue_; }
    // What the caches hold now (read on the queue); for tests and diagnostics.
    size_t rememberedBeaconCount() const;
    size_t telemetryCount() const;

  protected:
    // On the queue.
    virtual void stateChanged();

  private:
    struct Listener;
    struct Record {
        Ref<ESSBeaconInfo> info; // the first sighting
        Ref<ESSTimer> timer;
        double timeout = 0; // the one in force when it was found
        pavo::dispatch::Nanos lastHeard{0};
    };
    using Key = std::pair<uint64_t, std::string>; // type and identifier bytes

    static Key keyOf(const ESSBeaconID *id);
    ESSBeaconScannerDelegate *delegateProtocol(Ref<NSObject> &holder) const;
    void runOnQueue(std::function<void()> block) const;
    void startOnQueue();
    void heard(const pavo::bluetooth::Advertisement &advertisement);
    void heardFrame(NSData *frame, const std::string &device, NSNumber *RSSI);
    void sighted(ESSBeaconInfo *info);
    Ref<ESSTimer> lostTimer(ESSBeaconInfo *info, double delay);
    void lostTimerFired(ESSTimer *timer, ESSBeaconInfo *info);
    void radioStateChanged(pavo::bluetooth::RadioState state);
    void setRadioScan(bool on);

    dispatch_queue_t queue_;
    std::map<std::string, Ref<NSData>> tlmCache_; // queue only
    std::map<Key, Record> seenEddystoneCache_;    // queue only
    bool shouldBeScanning_ = false;               // queue only
    Weak<NSObject> delegate_;
    std::atomic<double> onLostTimeout_{15.0};
    std::atomic<int> managerState_{0};
    std::atomic<bool> scanning_{false};
    std::shared_ptr<pavo::bluetooth::Radio> radio_;
    std::shared_ptr<Listener> listener_;
    pavo::bluetooth::ClientId client_ = 0;
};
