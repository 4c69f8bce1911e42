/*
 * Converts iBeacon advertisements to and from bytes, estimates distance from signal strength, and
 * turns a stream of sightings into region and ranging events. Sightings gather in one list per
 * distinct beacon, which monitors, state requests and rangings all consult. Nothing is reported
 * when a sighting arrives; the periodic tick first drops what is too old and then derives every
 * event from what remains. The engine has no locking, so its calls must not overlap.
 */
#include "device/bluetooth/BeaconRegions.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace pavo::device {

namespace {
constexpr size_t kIBeaconLength = 25;
constexpr uint8_t kCompanyLow = 0x4C, kCompanyHigh = 0x00, kType = 0x02, kLength = 0x15;
// Free space; indoors walls make it larger, but no single figure fits every room.
constexpr double kPathLossExponent = 2.0;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The tuple holds references into the frame, so the frame must outlive the comparison.
auto order(const IBeaconFrame &b) {
    return std::tie(b.uuid, b.major, b.minor);
}
} // namespace

// The 25 bytes are 4 of header, 16 of UUID, 2 of major, 2 of minor and 1 of power. Major bytes
// 0x01 0x02 give 258, and a power byte of 0xC5 becomes -59 through the signed cast.
std::optional<IBeaconFrame> readIBeacon(const uint8_t *data, size_t length) {
    if (!data || length != kIBeaconLength) return std::nullopt;
    if (data[0] != kCompanyLow || data[1] != kCompanyHigh || data[2] != kType || data[3] != kLength)
        return std::nullopt;
    IBeaconFrame frame;
    std::copy(data + 4, data + 20, frame.uuid.begin());
    frame.major = uint16_t(data[20] << 8 | data[21]);
    frame.minor = uint16_t(data[22] << 8 | data[23]);
    frame.measuredPower = int8_t(data[24]);
    return frame;
}

// Mirrors readIBeacon byte for byte, so a change to the layout must be made in both.
std::vector<uint8_t> iBeaconManufacturerData(const IBeaconFrame &frame) {
    std::vector<uint8_t> out = {kCompanyLow, kCompanyHigh, kType, kLength};
    out.insert(out.end(), frame.uuid.begin(), frame.uuid.end());
    out.push_back(uint8_t(frame.major >> 8));
    out.push_back(uint8_t(frame.major));
    out.push_back(uint8_t(frame.minor >> 8));
    out.push_back(uint8_t(frame.minor));
    out.push_back(uint8_t(frame.measuredPower));
    return out;
}

std::string beaconUUIDText(const BeaconUUID &uuid) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < uuid.size(); i++) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[uuid[i] >> 4];
        out += digits[uuid[i] & 15];
    }
    return out;
}

// The length check is what makes reading text[i + 1] valid. Every group between dashes has an even
// number of digits, so a pair never straddles a dash, and the 32 digits fill exactly 16 bytes.
std::optional<BeaconUUID> parseBeaconUUID(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    BeaconUUID uuid{};
    size_t byte = 0;
    for (size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            i++;
            continue;
        }
        int high = hexValue(text[i]), low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        uuid[byte++] = uint8_t(high << 4 | low);
        i += 2;
    }
    return uuid;
}

// With a measured power of -59, an RSSI of -59 gives 1 m and -79 gives 10^(20/20) = 10 m. The
// finiteness test is needed for NaN, which passes the comparison with 0.
double beaconAccuracy(double rssi, int measuredPower) {
    if (rssi >= 0 || measuredPower >= 0 || !std::isfinite(rssi)) return -1;
    return std::pow(10.0, (measuredPower - rssi) / (10.0 * kPathLossExponent));
}

BeaconProximity beaconProximity(double accuracy) {
    if (accuracy < 0) return kProximityUnknown;
    if (accuracy < 0.5) return kProximityImmediate;
    if (accuracy < 3.0) return kProximityNear;
    return kProximityFar;
}

bool BeaconDescription::matches(const IBeaconFrame &frame) const {
    return frame.uuid == uuid && (!major || *major == frame.major) && (!minor || *minor == frame.minor);
}

std::optional<BeaconDescription> describeBeacons(std::string_view uuidText, std::optional<int64_t> major,
                                                 std::optional<int64_t> minor) {
    std::optional<BeaconUUID> uuid = parseBeaconUUID(uuidText);
    if (!uuid) return std::nullopt;
    BeaconDescription d;
    d.uuid = *uuid;
    // A missing or negative major drops the minor too, so the description then matches every
    // beacon with the UUID. A major of 65537 is kept as 1.
    if (major && *major >= 0) {
        d.major = uint16_t(uint64_t(*major) & 0xFFFF);
        if (minor && *minor >= 0) d.minor = uint16_t(uint64_t(*minor) & 0xFFFF);
    }
    return d;
}

// ---- BeaconRegionEngine ----

void BeaconRegionEngine::becameActive(Nanos now) {
    // Callers must run this before adding their entry: once something is listed the engine counts
    // as active, and the determination window would start from an old time.
    if (!active()) listeningSince_ = now;
}

void BeaconRegionEngine::heard(const IBeaconFrame &frame, int rssi, Nanos at) {
    if (rssi >= 0) return;
    // Frames compare without their measured power, so a beacon that changes its power keeps its
    // entry and the newest value is stored below.
    auto it = std::find_if(heard_.begin(), heard_.end(), [&](const Heard &h) { return h.beacon == frame; });
    if (it == heard_.end()) {
        heard_.push_back(Heard{frame, at, {}});
        // Growing the vector may move its elements, so the iterator is taken afresh.
        it = heard_.end() - 1;
    }
    it->beacon.measuredPower = frame.measuredPower;
    // A sighting delivered late must not move the last time backwards.
    it->last = std::max(it->last, at);
    it->samples.emplace_back(at, rssi);
}

void BeaconRegionEngine::startMonitoring(const std::string &identifier, const BeaconDescription &region,
                                         Nanos now) {
    // Done before the old entry is removed, so replacing the only monitored region does not
    // restart the listening window.
    becameActive(now);
    stopMonitoring(identifier);
    monitors_.push_back(Monitor{identifier, region, kRegionStateUnknown});
}

void BeaconRegionEngine::stopMonitoring(const std::string &identifier) {
    std::erase_if(monitors_, [&](const Monitor &m) { return m.identifier == identifier; });
}

void BeaconRegionEngine::requestState(const std::string &identifier, const BeaconDescription &region,
                                      Nanos now) {
    becameActive(now);
    // Requests are not merged: two for the same region get two answers.
    requests_.push_back(Request{identifier, region});
}

void BeaconRegionEngine::startRanging(const BeaconDescription &description, Nanos now) {
    if (std::find(rangings_.begin(), rangings_.end(), description) != rangings_.end()) return;
    becameActive(now);
    rangings_.push_back(description);
}

void BeaconRegionEngine::stopRanging(const BeaconDescription &description) {
    std::erase(rangings_, description);
}

bool BeaconRegionEngine::inside(const BeaconDescription &region, Nanos now) const {
    return std::any_of(heard_.begin(), heard_.end(), [&](const Heard &h) {
        // The bound is strict: with a 30 s delay, a beacon last heard at 0 s no longer counts at
        // 30 s.
        return region.matches(h.beacon) && h.last > now - timing_.exitDelay;
    });
}

// Samples of -60 from 2.5 s ago and -70 from 0.5 s ago report an RSSI of -70 but take the distance
// from the mean, -65. With a measured power of -59 that is about 2 m, so near.
RangedBeacon BeaconRegionEngine::ranged(const Heard &h, Nanos now) const {
    RangedBeacon r;
    r.beacon = h.beacon;
    double lastSecond = 0, smoothed = 0;
    int inLastSecond = 0, inWindow = 0;
    for (const auto &[at, rssi] : h.samples) {
        // Samples lie in order of arrival, not of time, and the trimming in tick stops at the
        // first fresh one, so an old sample may still follow it.
        if (at <= now - timing_.smoothing) continue;
        smoothed += rssi;
        inWindow++;
        if (at > now - timing_.report) {
            lastSecond += rssi;
            inLastSecond++;
        }
    }
    // Past this point neither divisor is zero, since a sample counted in the last second was also
    // counted in the window.
    if (inLastSecond == 0) return r;
    r.rssi = int(std::lround(lastSecond / inLastSecond));
    r.accuracy = beaconAccuracy(smoothed / inWindow, h.beacon.measuredPower);
    r.proximity = beaconProximity(r.accuracy);
    return r;
}

std::vector<BeaconEvent> BeaconRegionEngine::tick(Nanos now) {
    for (Heard &h : heard_)
        while (!h.samples.empty() && h.samples.front().first <= now - timing_.smoothing)
            h.samples.pop_front();
    // The longer of the two needs decides, 30 s against 1 + 5 s by default, so forgetting a beacon
    // here changes no answer below.
    const Nanos keep = std::max(timing_.exitDelay, timing_.report + timing_.linger);
    std::erase_if(heard_, [&](const Heard &h) { return h.last <= now - keep; });

    std::vector<BeaconEvent> events;
    for (Monitor &m : monitors_) {
        bool in = inside(m.region, now);
        if (in && m.state != kRegionStateInside) {
            m.state = kRegionStateInside;
            events.push_back({BeaconEvent::entered, m.identifier, m.region, m.state, {}});
            events.push_back({BeaconEvent::determined, m.identifier, m.region, m.state, {}});
        } else if (!in && m.state == kRegionStateInside) {
            m.state = kRegionStateOutside;
            events.push_back({BeaconEvent::exited, m.identifier, m.region, m.state, {}});
            events.push_back({BeaconEvent::determined, m.identifier, m.region, m.state, {}});
        } else if (!in && m.state == kRegionStateUnknown && now - listeningSince_ >= timing_.determination) {
            // Nothing was ever entered, so the region is only reported as determined, without an
            // exit event.
            m.state = kRegionStateOutside;
            events.push_back({BeaconEvent::determined, m.identifier, m.region, m.state, {}});
        }
    }
    // Requests that cannot be answered yet stay listed, which also keeps the engine active until a
    // later tick settles them.
    std::vector<Request> waiting;
    for (Request &r : requests_) {
        if (inside(r.region, now))
            events.push_back({BeaconEvent::determined, r.identifier, r.region, kRegionStateInside, {}});
        else if (now - listeningSince_ >= timing_.determination)
            events.push_back({BeaconEvent::determined, r.identifier, r.region, kRegionStateOutside, {}});
        else
            waiting.push_back(std::move(r));
    }
    requests_ = std::move(waiting);
    for (const BeaconDescription &d : rangings_) {
        // The event is sent even when no beacon matches, so a listener learns that the list is
        // empty.
        BeaconEvent e{BeaconEvent::ranging, {}, d, kRegionStateUnknown, {}};
        for (const Heard &h : heard_)
            if (d.matches(h.beacon) && h.last > now - timing_.report - timing_.linger)
                e.beacons.push_back(ranged(h, now));
        // Nearest first, the unknown last; equal ones in UUID, major, minor order.
        std::sort(e.beacons.begin(), e.beacons.end(), [](const RangedBeacon &a, const RangedBeacon &b) {
            // An accuracy of -1 would otherwise sort as the nearest. Two unknown beacons skip the
            // distance and fall to the identity order, which keeps the result the same from tick
            // to tick.
            bool au = a.accuracy < 0, bu = b.accuracy < 0;
            if (au != bu) return bu;
            if (!au && a.accuracy != b.accuracy) return a.accuracy < b.accuracy;
            return order(a.beacon) < order(b.beacon);
        });
        events.push_back(std::move(e));
    }
    return events;
}

} // namespace pavo::device
