// iBeacon regions, ranging and monitoring over raw advertisements: rules of
// our own, since the radio here hears only advertisement bytes.
//
// An iBeacon is manufacturer data of company 0x004C (little-endian, first)
// followed by type 0x02, length 0x15, the 16-byte proximity UUID, the major
// and the minor (big-endian) and the measured power (signed dBm at 1 m):
// exactly 25 bytes.
//
// `BeaconRegionEngine` keeps what it heard and answers, once per tick (a
// second apart), the monitored regions' transitions, the state requests and
// one ranging report per ranged description:
//   - a region is inside while a matching beacon was heard within the exit
//     delay (30 s); one advertisement enters, 30 s of silence leave, so a
//     beacon at the edge of its range cannot flap in and out each second;
//   - a region nothing was heard of is outside once the engine has listened
//     for the determination window (3 s) since monitoring or listening began;
//   - a ranging report lists the matching beacons heard in the last second
//     with their mean RSSI, and those silent for up to 5 s more with RSSI 0,
//     accuracy -1 and proximity unknown; accuracy comes from the mean RSSI of
//     the last 3 s by the free-space path-loss law from the measured power.
// Within a tick monitors come first (in the order they started), then state
// answers, then ranging reports. Nothing here touches a queue or a clock:
// the caller passes the times.
#pragma once

#include "platform/dispatch/clock.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pavo::device {

using dispatch::Nanos;
using BeaconUUID = std::array<uint8_t, 16>;

struct IBeaconFrame {
    BeaconUUID uuid{};
    uint16_t major = 0, minor = 0;
    int8_t measuredPower = 0;
    bool operator==(const IBeaconFrame &o) const {
        return uuid == o.uuid && major == o.major && minor == o.minor;
    }
};

// None for anything but the 25-byte layout above.
std::optional<IBeaconFrame> readIBeacon(const uint8_t *data, size_t length);
// The 25 bytes of manufacturer data for a beacon, company id first.
std::vector<uint8_t> iBeaconManufacturerData(const IBeaconFrame &frame);
// Upper-case 8-4-4-4-12.
std::string beaconUUIDText(const BeaconUUID &uuid);
std::optional<BeaconUUID> parseBeaconUUID(std::string_view text);

// The platform's proximity numbers.
enum BeaconProximity : int {
    kProximityUnknown = 0,
    kProximityImmediate = 1,
    kProximityNear = 2,
    kProximityFar = 3
};
// The platform's region states.
enum BeaconRegionState : int { kRegionStateUnknown = 0, kRegionStateInside = 1, kRegionStateOutside = 2 };

// Metres from the RSSI and the measured power at 1 m; -1 when either is unknown (0).
double beaconAccuracy(double rssi, int measuredPower);
// Immediate below 0.5 m, near below 3 m, far beyond; unknown for -1.
BeaconProximity beaconProximity(double accuracy);

// A proximity UUID with an optional major, and an optional minor only with a major.
struct BeaconDescription {
    BeaconUUID uuid{};
    std::optional<uint16_t> major, minor;
    bool matches(const IBeaconFrame &frame) const;
    bool operator==(const BeaconDescription &o) const {
        return uuid == o.uuid && major == o.major && minor == o.minor;
    }
};

// The region rules for what scripts pass: a major that is not negative
// counts (a minor only with it), each as the low 16 bits of its unsigned
// value. None for a UUID text the parser refuses.
std::optional<BeaconDescription> describeBeacons(std::string_view uuidText, std::optional<int64_t> major,
                                                 std::optional<int64_t> minor);

struct RangedBeacon {
    IBeaconFrame beacon;
    int rssi = 0;         // mean of the last second, 0 when not heard in it
    double accuracy = -1; // metres
    BeaconProximity proximity = kProximityUnknown;
};

struct BeaconEvent {
    enum Kind { entered, exited, determined, ranging } kind;
    std::string identifier; // empty for ranging
    BeaconDescription region;
    BeaconRegionState state = kRegionStateUnknown;
    std::vector<RangedBeacon> beacons;
};

class BeaconRegionEngine {
  public:
    struct Timing {
        Nanos exitDelay = std::chrono::seconds(30);
        Nanos determination = std::chrono::seconds(3);
        Nanos smoothing = std::chrono::seconds(3);
        Nanos report = std::chrono::seconds(1);
        Nanos linger = std::chrono::seconds(5);
    };
    BeaconRegionEngine() = default;
    explicit BeaconRegionEngine(Timing timing) : timing_(timing) {}

    // An RSSI of 0 or above (the radio's "not available") is not a reading.
    void heard(const IBeaconFrame &frame, int rssi, Nanos at);

    // A region with the same identifier is replaced (and starts undetermined).
    void startMonitoring(const std::string &identifier, const BeaconDescription &region, Nanos now);
    void stopMonitoring(const std::string &identifier);
    void requestState(const std::string &identifier, const BeaconDescription &region, Nanos now);
    // The same description twice ranges once.
    void startRanging(const BeaconDescription &description, Nanos now);
    void stopRanging(const BeaconDescription &description);
    // The radio is heard from now on (after a pause without listening).
    void listeningStarted(Nanos now) { listeningSince_ = now; }
    // Whether anything wants advertisements (and ticks).
    bool active() const { return !monitors_.empty() || !rangings_.empty() || !requests_.empty(); }
    size_t monitorCount() const { return monitors_.size(); }
    size_t rangingCount() const { return rangings_.size(); }

    std::vector<BeaconEvent> tick(Nanos now);

  private:
    struct Heard {
        IBeaconFrame beacon;
        Nanos last{0};
        std::deque<std::pair<Nanos, int>> samples; // within the smoothing window
    };
    struct Monitor {
        std::string identifier;
        BeaconDescription region;
        BeaconRegionState state = kRegionStateUnknown;
    };
    struct Request {
        std::string identifier;
        BeaconDescription region;
    };
    void becameActive(Nanos now);
    bool inside(const BeaconDescription &region, Nanos now) const;
    RangedBeacon ranged(const Heard &h, Nanos now) const;

    Timing timing_;
    std::vector<Heard> heard_;
    std::vector<Monitor> monitors_;
    std::vector<Request> requests_;
    std::vector<BeaconDescription> rangings_;
    Nanos listeningSince_{0};
};

} // namespace pavo::device
