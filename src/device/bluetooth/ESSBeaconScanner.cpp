/*
 * Turns Eddystone advertisements into beacon reports for a delegate. An advertisement enters
 * through the listener, hops to the scanner's serial queue and passes from heard to heardFrame,
 * which files telemetry, reports URLs and hands identified beacons to sighted. There a first
 * sighting stores a record with a lost timer and a repeat pushes that timer back; when it runs
 * out, lostTimerFired removes the record and reports the loss. init has to run first, since it
 * creates the queue that the other steps rely on.
 */
#include "device/bluetooth/ESSBeaconScanner.h"

#include "kit/main_queue.h"
#include "platform/dispatch/clock.h"
#include "project/SystemLog.h"

#include <cmath>

PAVO_OBJC_REGISTER(ESSBeaconScanner)
PAVO_OBJC_REGISTER_PROTOCOL(ESSBeaconScannerDelegate)

namespace ess_scanner_ops {
// The queue-specific key that tells the scanner's own queue apart.
const char kOnScannerQueue = 0;
} // namespace ess_scanner_ops

// Hears the radio on the main queue and hands everything to the scanner's queue.
struct ESSBeaconScanner::Listener : pavo::bluetooth::CentralDelegate {
    Weak<ESSBeaconScanner> scanner;
    void radioStateChanged(pavo::bluetooth::RadioState state) override {
        if (Ref<ESSBeaconScanner> s = scanner.lock()) {
            Weak<ESSBeaconScanner> weak(s.get());
            // The block takes the weak reference, not s, so work waiting in the queue does not
            // prolong the scanner's life; a block that runs too late finds nothing to lock.
            dispatch_async(s->queue_, [weak, state] {
                if (Ref<ESSBeaconScanner> self = weak.lock()) self->radioStateChanged(state);
            });
        }
    }
    void discovered(const pavo::bluetooth::Advertisement &advertisement) override {
        if (Ref<ESSBeaconScanner> s = scanner.lock()) {
            Weak<ESSBeaconScanner> weak(s.get());
            dispatch_async(s->queue_, [weak, advertisement] {
                if (Ref<ESSBeaconScanner> self = weak.lock()) self->heard(advertisement);
            });
        }
    }
};

void ESSBeaconScanner::registerClass(pavo::objc::ClassBuilder<ESSBeaconScanner> &b) {
    b.method("init", &ESSBeaconScanner::init)
        .method("startScanning", &ESSBeaconScanner::startScanning)
        .method("stopScanning", &ESSBeaconScanner::stopScanning)
        .method("clearRemainingTimers", &ESSBeaconScanner::clearRemainingTimers)
        .property("delegate", &ESSBeaconScanner::delegate, &ESSBeaconScanner::setDelegate, "W,N")
        .property("onLostTimeout", &ESSBeaconScanner::onLostTimeout, &ESSBeaconScanner::setOnLostTimeout, "N")
        .readonlyProperty("bluetoothManagerState", &ESSBeaconScanner::bluetoothManagerState, "N")
        .readonlyProperty("isScanning", &ESSBeaconScanner::isScanning, "N")
        .method("readableCentralManagerState", &ESSBeaconScanner::readableCentralManagerState);
}

ESSBeaconScanner::ESSBeaconScanner() = default;

ESSBeaconScanner::~ESSBeaconScanner() {
    // Nothing else holds the scanner, so no block of its queue is using the
    // caches now: the timers can go from here.
    shouldBeScanning_ = false;
    for (auto &[key, record] : seenEddystoneCache_)
        if (record.timer) record.timer->cancel();
    seenEddystoneCache_.clear();
    if (radio_ && client_) {
        auto radio = radio_;
        auto client = client_;
        dispatch_main_async_safe([radio, client] { radio->removeClient(client); });
    }
}

Ref<NSObject> ESSBeaconScanner::init() {
    if (!NSObject::init()) return nullptr;
    onLostTimeout_ = 15.0;
    // On the virtual clock the scanner's work drains on the main thread, as the
    // capture queues do: a headless run moves the clock each turn and never
    // waits for a thread of the scanner's own, which could fall behind it.
    queue_ = dispatch_queue_create_with_target(kQueueName, DISPATCH_QUEUE_SERIAL,
                                               pavo::dispatch::virtualClock() ? dispatch_get_main_queue() : nullptr);
    // Tags the queue with this scanner's own address, not just a flag: runOnQueue compares it with
    // this, so being on another scanner's queue does not count as being on this one.
    dispatch_queue_set_specific(queue_, &ess_scanner_ops::kOnScannerQueue, this, nullptr);
    radio_ = pavo::bluetooth::sharedRadio();
    listener_ = std::make_shared<Listener>();
    listener_->scanner = Weak<ESSBeaconScanner>(this);
    if (radio_) {
        // Later changes come by callback, so the current state is read once here; without a radio
        // it stays 0, and a start then only reports an error and leaves the request pending.
        managerState_ = int(radio_->state());
        client_ = radio_->addCentral(listener_);
    }
    return Ref<NSObject>(this);
}

// Builds the map key from the beacon type and the raw identifier bytes, so equal bytes of two
// different types stay two beacons. The length is passed explicitly, which keeps zero bytes inside
// an identifier. A missing id gives type 0 and no bytes.
ESSBeaconScanner::Key ESSBeaconScanner::keyOf(const ESSBeaconID *id) {
    Ref<NSData> bytes = id ? id->beaconID() : nullptr;
    return {id ? id->beaconType() : 0,
            bytes ? std::string(reinterpret_cast<const char *>(bytes->bytes()), bytes->length())
                  : std::string()};
}

// Finishes the block before returning. On the scanner's own queue the block is called directly,
// because dispatch_sync onto the serial queue one is already on would deadlock; this is what lets
// stopScanning call clearRemainingTimers from inside its block.
void ESSBeaconScanner::runOnQueue(std::function<void()> block) const {
    if (dispatch_get_specific(&ess_scanner_ops::kOnScannerQueue) == this)
        block();
    else
        dispatch_sync(queue_, [&block] { block(); });
}

Ref<NSObject> ESSBeaconScanner::delegate() const {
    return delegate_.lock();
}

void ESSBeaconScanner::setDelegate(NSObject *delegate) {
    delegate_ = delegate;
}

// The returned pointer is borrowed from holder, so the caller must keep holder alive while using
// it; otherwise the weakly held delegate could go away in mid-call. Null means there is no
// delegate or it does not adopt the protocol.
ESSBeaconScannerDelegate *ESSBeaconScanner::delegateProtocol(Ref<NSObject> &holder) const {
    holder = delegate_.lock();
    return dynamic_cast<ESSBeaconScannerDelegate *>(holder.get());
}

// Applies to beacons found from now on, as sighted copies the value into the record: after a
// change from 15 to 30, a beacon already remembered still times out after 15. Zero is accepted.
void ESSBeaconScanner::setOnLostTimeout(double seconds) {
    // A timeout that cannot be scheduled keeps the one before it.
    if (std::isfinite(seconds) && seconds >= 0) onLostTimeout_ = seconds;
}

Ref<NSString> ESSBeaconScanner::readableCentralManagerState() const {
    switch (managerState_.load()) {
    case 0: return "Unknown"_ns;
    case 1: return "Resetting"_ns;
    case 2: return "Unsupported"_ns;
    case 3: return "Unauthorized"_ns;
    case 4: return "PoweredOff"_ns;
    case 5: return "PoweredOn"_ns;
    default: return "Unknown"_ns;
    }
}

void ESSBeaconScanner::startScanning() {
    Weak<ESSBeaconScanner> weak(this);
    dispatch_async(queue_, [weak] {
        if (Ref<ESSBeaconScanner> self = weak.lock()) self->startOnQueue();
    });
}

void ESSBeaconScanner::startOnQueue() {
    if (managerState_.load() != int(pavo::bluetooth::RadioState::PoweredOn)) {
        Ref<NSObject> holder;
        if (ESSBeaconScannerDelegate *d = delegateProtocol(holder)) {
            std::string text = "Bluetooth state is " + readableCentralManagerState()->utf8() +
                               ", cannot start or stop scanning";
            Ref<NSError> error = NSError::errorWithDomain_code_userInfo(
                NSString::fromUTF8(kErrorDomain).get(), -1,
                NSDictionary::dictionaryWithPairs(
                    {{NSLocalizedDescriptionKey, NSString::fromUTF8(text).get()}})
                    .get());
            d->beaconScanner_didFailWithError(this, error.get());
        }
        shouldBeScanning_ = true;
        return;
    }
    setRadioScan(true);
}

// Flips scanning_ at once, while the radio is told on the main queue, possibly later; heard relies
// on the flag to drop what arrives in between. The block carries copies of the radio and client so
// it needs no scanner.
void ESSBeaconScanner::setRadioScan(bool on) {
    scanning_ = on;
    auto radio = radio_;
    auto client = client_;
    if (!radio || !client) return;
    dispatch_main_async_safe([radio, client, on] {
        if (on) {
            pavo::bluetooth::ScanOptions options;
            options.services.push_back(ESSBeaconInfo::eddystoneServiceID());
            options.allowDuplicates = true; // every frame counts: updates and the lost timers need them
            radio->startScan(client, options);
        } else {
            radio->stopScan(client);
        }
    });
}

void ESSBeaconScanner::stopScanning() {
    runOnQueue([this] {
        // Drops a start still waiting for power, which would otherwise begin scanning at the next
        // power-on.
        shouldBeScanning_ = false;
        setRadioScan(false);
        clearRemainingTimers();
    });
}

void ESSBeaconScanner::clearRemainingTimers() {
    runOnQueue([this] {
        // Cancelling does not recall a firing already on its way; lostTimerFired then finds no
        // record and does nothing.
        for (auto &[key, record] : seenEddystoneCache_)
            if (record.timer) record.timer->cancel();
        seenEddystoneCache_.clear();
    });
}

size_t ESSBeaconScanner::rememberedBeaconCount() const {
    size_t n = 0;
    runOnQueue([&] { n = seenEddystoneCache_.size(); });
    return n;
}

size_t ESSBeaconScanner::telemetryCount() const {
    size_t n = 0;
    runOnQueue([&] { n = tlmCache_.size(); });
    return n;
}

void ESSBeaconScanner::radioStateChanged(pavo::bluetooth::RadioState state) {
    // Stored before the restart below, because startOnQueue reads managerState_ and would
    // otherwise refuse again.
    managerState_ = int(state);
    if (state == pavo::bluetooth::RadioState::PoweredOn && shouldBeScanning_) {
        shouldBeScanning_ = false;
        startOnQueue();
    } else if (state != pavo::bluetooth::RadioState::PoweredOn) {
        scanning_ = false;
    }
    stateChanged();
}

void ESSBeaconScanner::stateChanged() {
    Ref<NSObject> holder;
    if (ESSBeaconScannerDelegate *d = delegateProtocol(holder)) d->beaconScannerDidUpdateState(this);
}

void ESSBeaconScanner::heard(const pavo::bluetooth::Advertisement &advertisement) {
    // A scan that was stopped may still have advertisements on the way.
    if (!scanning_.load()) return;
    const pavo::bluetooth::Bytes *frame =
        advertisement.serviceDataFor(ESSBeaconInfo::eddystoneServiceID().get());
    if (!frame) return;
    heardFrame(NSData::fromVector(*frame).get(), advertisement.peripheral,
               NSNumber::numberWithInteger(advertisement.rssi).get());
}

// Sorts a frame by type. URL frames are reported straight away and not remembered, so a URL heard
// twice is reported twice; TLM frames wait in tlmCache_ for an identifying frame from the same
// device; UID and EID frames become beacon sightings.
void ESSBeaconScanner::heardFrame(NSData *frame, const std::string &device, NSNumber *RSSI) {
    using namespace pavo::device;
    NSInteger type = ESSBeaconInfo::frameTypeForFrame(frame);
    Ref<NSObject> holder;
    switch (type) {
    case kEddystoneFrameURL: {
        Ref<NSURL> url = ESSBeaconInfo::parseURLFromFrameData(frame);
        if (ESSBeaconScannerDelegate *d = delegateProtocol(holder))
            d->beaconScanner_didFindURL(this, url ? url->absoluteString().get() : nullptr);
        return;
    }
    case kEddystoneFrameTLM: tlmCache_[device] = NSData::dataWithData(frame); return;
    case kEddystoneFrameUID:
    case kEddystoneFrameEID: {
        // Telemetry is matched by device, while beacons are remembered by identifier. After TLM,
        // UID, UID from one device, the first UID carries the telemetry and the second has none
        // until another TLM arrives. The pointer is borrowed from the cache, so the entry is
        // erased only once the info is built.
        auto found = tlmCache_.find(device);
        NSData *telemetry = found == tlmCache_.end() ? nullptr : found->second.get();
        Ref<ESSBeaconInfo> info =
            type == kEddystoneFrameUID
                ? ESSBeaconInfo::beaconInfoForUIDFrameData_telemetry_RSSI(frame, telemetry, RSSI)
                : ESSBeaconInfo::beaconInfoForEIDFrameData_telemetry_RSSI(frame, telemetry, RSSI);
        if (!info) return;
        // Each TLM frame goes with one sighting at most.
        if (found != tlmCache_.end()) tlmCache_.erase(found);
        sighted(info.get());
        return;
    }
    default:
        pavo::project::systemLog("Unsupported frame type (" + std::to_string(type) +
                                 ") detected. Ignorning.");
        return;
    }
}

// The record keeps the info of the first sighting, and that object is what a later loss report
// carries; update reports pass the newly heard info instead.
void ESSBeaconScanner::sighted(ESSBeaconInfo *info) {
    Key key = keyOf(info->beaconID().get());
    Ref<NSObject> holder;
    ESSBeaconScannerDelegate *d = delegateProtocol(holder);
    auto it = seenEddystoneCache_.find(key);
    if (it == seenEddystoneCache_.end()) {
        if (d) d->beaconScanner_didFindBeacon(this, info);
        Record record;
        record.info = info;
        record.timeout = onLostTimeout_.load();
        record.lastHeard = pavo::dispatch::now();
        record.timer = lostTimer(info, record.timeout);
        seenEddystoneCache_[key] = std::move(record);
        return;
    }
    Record &record = it->second;
    record.lastHeard = pavo::dispatch::now();
    // A timer that fired already (its action is on the way here) gives way to a new one.
    if (record.timer->isCancelled())
        record.timer = lostTimer(record.info.get(), record.timeout);
    else
        record.timer->reschedule();
    if (d) d->beaconScanner_didUpdateBeacon(this, info);
}

Ref<ESSTimer> ESSBeaconScanner::lostTimer(ESSBeaconInfo *info, double delay) {
    Weak<ESSBeaconScanner> weak(this);
    Ref<ESSBeaconInfo> first(info);
    return ESSTimer::scheduledTimerWithDelay_onQueue_block(
        delay, dispatch_get_main_queue(), [weak, first](ESSTimer *timer) {
            Ref<ESSBeaconScanner> self = weak.lock();
            if (!self) return;
            // Holding the timer until the queue has compared it keeps its address from being
            // reused by a newer timer, which would defeat the identity check in lostTimerFired.
            Ref<ESSTimer> fired(timer);
            dispatch_async(self->queue_, [weak, fired, first] {
                if (Ref<ESSBeaconScanner> scanner = weak.lock())
                    scanner->lostTimerFired(fired.get(), first.get());
            });
        });
}

void ESSBeaconScanner::lostTimerFired(ESSTimer *timer, ESSBeaconInfo *info) {
    auto it = seenEddystoneCache_.find(keyOf(info->beaconID().get()));
    // Forgotten meanwhile, or heard again after this timer fired.
    if (it == seenEddystoneCache_.end() || it->second.timer.get() != timer) return;
    Record &record = it->second;
    // A frame can be taken in just as the timer fires. With a timeout of 15 seconds, lastHeard at
    // 14.9 and a firing at 15.0, due is 29.9, so the beacon stays and a new timer covers the
    // remaining 14.9 seconds.
    const pavo::dispatch::Nanos due = record.lastHeard + pavo::dispatch::fromSeconds(record.timeout);
    if (pavo::dispatch::now() < due) {
        // A frame came while the timer was firing: wait for the rest of the timeout.
        record.timer = lostTimer(record.info.get(), pavo::dispatch::toSeconds(due - pavo::dispatch::now()));
        return;
    }
    // Taken out before the erase, which destroys the record. With the record gone, the next frame
    // of this beacon counts as found again.
    Ref<ESSBeaconInfo> lost = record.info;
    seenEddystoneCache_.erase(it);
    Ref<NSObject> holder;
    if (ESSBeaconScannerDelegate *d = delegateProtocol(holder))
        d->beaconScanner_didLoseBeacon(this, lost.get());
}
