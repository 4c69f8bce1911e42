/*
 * Turns device hub samples, or fixes read from a gpsd, into locations, headings, places and
 * permission changes for the location managers. useDeviceProvider installs the hub provider first;
 * a probe thread may then have it replaced by the gpsd one. Feeds and queued fixes hold their
 * provider weakly, so work still pending does not keep it alive. The gpsd reader thread leaves the
 * stored fix alone and posts plain numbers to the main queue, where fix() stores and delivers
 * them. A provider must belong to a shared_ptr before start(), which calls weak_from_this().
 */
#include "platform/corelocation/DeviceLocationProvider.h"

#include "platform/device/DeviceHub.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSString.h"

#include <gps.h>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace pavo::location {

namespace {
constexpr const char *kService = "location";
} // namespace

// Takes answer words such as "allow" as well as status words. Text it does not know counts as not
// determined, the same as no text.
CLAuthorizationStatus statusFromText(const std::optional<std::string> &text) {
    if (!text) return kCLAuthorizationStatusNotDetermined;
    const std::string &t = *text;
    if (t == "authorizedWhenInUse" || t == "whenInUse" || t == "allow" || t == "authorized")
        return kCLAuthorizationStatusAuthorizedWhenInUse;
    if (t == "authorizedAlways" || t == "always") return kCLAuthorizationStatusAuthorizedAlways;
    if (t == "denied" || t == "deny") return kCLAuthorizationStatusDenied;
    if (t == "restricted") return kCLAuthorizationStatusRestricted;
    return kCLAuthorizationStatusNotDetermined;
}

// Writes one spelling per status, which statusFromText reads back to the same value. Not
// determined has no text and becomes an empty optional.
std::optional<std::string> textForStatus(CLAuthorizationStatus status) {
    switch (status) {
    case kCLAuthorizationStatusRestricted: return "restricted";
    case kCLAuthorizationStatusDenied: return "denied";
    case kCLAuthorizationStatusAuthorizedAlways: return "authorizedAlways";
    case kCLAuthorizationStatusAuthorizedWhenInUse: return "authorizedWhenInUse";
    default: return std::nullopt;
    }
}

// Every branch gives a decided status: an unknown or empty answer counts as denied, where
// statusFromText would say not determined. "allow" means always if that was asked for, else when
// in use.
CLAuthorizationStatus statusForAnswer(const std::string &answer, bool always) {
    if (answer == "allow" || answer == "authorized")
        return always ? kCLAuthorizationStatusAuthorizedAlways : kCLAuthorizationStatusAuthorizedWhenInUse;
    // Asked only while in use, the user cannot grant more than that.
    if (answer == "always" || answer == "authorizedAlways")
        return always ? kCLAuthorizationStatusAuthorizedAlways : kCLAuthorizationStatusAuthorizedWhenInUse;
    if (answer == "whenInUse" || answer == "authorizedWhenInUse") return kCLAuthorizationStatusAuthorizedWhenInUse;
    if (answer == "restricted") return kCLAuthorizationStatusRestricted;
    return kCLAuthorizationStatusDenied;
}

Ref<NSDate> deviceDate() {
    if (dispatch::virtualClock())
        return NSDate::dateWithTimeIntervalSince1970(dispatch::toSeconds(dispatch::now()));
    return NSDate::date();
}

Ref<NSDate> sampleDate(const hub::Sample &s) {
    if (s.numbers.count("time")) return NSDate::dateWithTimeIntervalSince1970(s.number("time"));
    return deviceDate();
}

Ref<CLLocation> locationFromSample(const hub::Sample &s) {
    auto has = [&](const char *k) { return s.numbers.count(k) != 0; };
    if (!has("latitude") || !has("longitude")) return nullptr;
    CLLocationCoordinate2D c{s.number("latitude"), s.number("longitude")};
    // A coordinate out of range is dropped like a missing one, so callers need only test for nil.
    if (!CLLocationCoordinate2DIsValid(c)) return nullptr;
    // "accuracy" wins over "horizontalAccuracy"; with neither, the fix claims 5 metres.
    double accuracy = has("accuracy") ? s.number("accuracy") : s.number("horizontalAccuracy", 5);
    // A negative vertical accuracy marks the altitude as invalid. A sample with altitude 30 and no
    // accuracy of its own gets 10; one without an altitude gets -1, so the 0 passed as its
    // altitude is not taken for sea level.
    double vertical = has("verticalAccuracy") ? s.number("verticalAccuracy") : has("altitude") ? 10 : -1;
    // Course and speed fall back to -1, the platform's mark for unknown, because 0 would mean due
    // north and standing still.
    return CLLocation::alloc()
        ->initWithCoordinate_altitude_horizontalAccuracy_verticalAccuracy_course_speed_timestamp(
            c, s.number("altitude", 0), accuracy, vertical, s.number("course", -1), s.number("speed", -1),
            sampleDate(s));
}

Ref<CLHeading> headingFromSample(const hub::Sample &s) {
    bool magnetic = s.numbers.count("magneticHeading") != 0, trueNorth = s.numbers.count("trueHeading") != 0;
    if (!magnetic && !trueNorth) return nullptr;
    // A true heading alone also serves as the magnetic one, but not the reverse: trueHeading 90
    // gives 90 and 90, while magneticHeading 90 gives 90 and -1, which marks the true heading as
    // invalid.
    double m = magnetic ? s.number("magneticHeading") : s.number("trueHeading");
    Ref<CLHeading> h = CLHeading::alloc()->initWithMagneticHeading_trueHeading_accuracy_timestamp(
        m, trueNorth ? s.number("trueHeading") : -1, s.number("headingAccuracy", 5), sampleDate(s).get());
    h->setRawComponents(s.number("x"), s.number("y"), s.number("z"));
    return h;
}

// ---- the hub ----

HubLocationProvider::HubLocationProvider() = default;
// Defined here because the header only declares hub::Subscription, and unique_ptr needs the
// complete type to delete it.
HubLocationProvider::~HubLocationProvider() = default;

void HubLocationProvider::start() {
    hub::DeviceHub &hub = hub::deviceHub();
    // The provider owns its subscriptions, so a shared pointer captured in their callbacks could
    // keep it alive for good. Each callback locks this weak one and does nothing once the provider
    // is gone.
    std::weak_ptr<HubLocationProvider> weak = weak_from_this();
    if (takesHubFixes()) {
        // The hub's last fix is stored but not delivered, so currentLocation() can answer before a
        // new sample arrives.
        if (std::optional<hub::Sample> last = hub.latest("location")) location_ = locationFromSample(*last);
        locationFeed_ = hub.subscribe("location", [weak](const hub::Sample &s) {
            if (std::shared_ptr<HubLocationProvider> self = weak.lock())
                if (Ref<CLLocation> l = locationFromSample(s)) self->fix(l);
        });
    }
    headingFeed_ = hub.subscribe("heading", [weak](const hub::Sample &s) {
        // The lock is only a test that the provider still lives; the delivery itself does not use
        // it.
        if (!weak.lock()) return;
        if (Ref<CLHeading> h = headingFromSample(s)) deliverHeading(h);
    });
    // Places are kept by their exact address text, and a later sample for the same address
    // replaces its position. Samples without an address or either coordinate are ignored.
    placeFeed_ = hub.subscribe("place", [weak](const hub::Sample &s) {
        std::shared_ptr<HubLocationProvider> self = weak.lock();
        std::string address = s.text("address");
        if (self && !address.empty() && s.numbers.count("latitude") && s.numbers.count("longitude"))
            self->places_[address] = {s.number("latitude"), s.number("longitude")};
    });
    permissionFeed_ = hub.subscribe(std::string("permission.") + kService, [weak](const hub::Sample &) {
        if (weak.lock()) authorizationChanged();
    });
}

void HubLocationProvider::fix(CLLocation *location) {
    // Stored before delivery, so a manager that asks for currentLocation() while handling the fix
    // gets this one.
    location_ = location;
    deliverLocation(location);
}

CLAuthorizationStatus HubLocationProvider::authorizationStatus() const {
    return statusFromText(hub::deviceHub().permissionStatus(kService));
}

void HubLocationProvider::requestAuthorization(bool always) {
    if (authorizationStatus() != kCLAuthorizationStatusNotDetermined) return;
    // The user answers after the request has returned; the hub's status
    // change comes back as a "permission.location" sample.
    dispatch_async(dispatch_get_main_queue(), [always] {
        hub::DeviceHub &hub = hub::deviceHub();
        // The status is tested again because it may have been decided since the request, for
        // example by an earlier request's block; a status already set is left as it is.
        if (hub.permissionStatus(kService)) return;
        hub.setPermissionStatus(kService, textForStatus(statusForAnswer(hub.permissionAnswer(kService), always)));
    });
}

void HubLocationProvider::updatesChanged(size_t locationClients, size_t headingClients) {
    locationClients_ = locationClients;
    headingClients_ = headingClients;
}

// Matches the whole address text, case included, and gives one placemark or none.
std::vector<Ref<CLPlacemark>> HubLocationProvider::geocode(const std::string &address) {
    auto it = places_.find(address);
    if (it == places_.end()) return {};
    Ref<CLLocation> at = CLLocation::alloc()->initWithLatitude_longitude(it->second.first, it->second.second);
    return {CLPlacemark::alloc()->initWithLocation_name(at, NSString::fromUTF8(address))};
}

std::vector<Ref<CLPlacemark>> HubLocationProvider::reverseGeocode(CLLocation *location) {
    if (!location) return {};
    std::vector<std::pair<double, std::string>> near;
    for (const auto &[address, at] : places_) {
        double d = CLLocationDistanceBetween(location->coordinate(), {at.first, at.second});
        // Places up to and including 1000 metres away count. With places at 1200, 300 and 40
        // metres, the answer is the one at 40, then the one at 300.
        if (d <= 1000) near.emplace_back(d, address);
    }
    // Nearest first; the stable sort leaves places at equal distance in the map's address order.
    std::stable_sort(near.begin(), near.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<Ref<CLPlacemark>> out;
    for (const auto &[d, address] : near) {
        const auto &at = places_.at(address);
        out.push_back(CLPlacemark::alloc()->initWithLocation_name(
            CLLocation::alloc()->initWithLatitude_longitude(at.first, at.second), NSString::fromUTF8(address)));
    }
    return out;
}

bool HubLocationProvider::headingAvailable() const {
    return hub::deviceHub().isAvailable("compass");
}

// ---- gpsd ----

GpsdLocationProvider::GpsdLocationProvider(std::string host, std::string port)
    : host_(std::move(host)), port_(std::move(port)) {}

GpsdLocationProvider::~GpsdLocationProvider() {
    {
        std::lock_guard guard(lock_);
        // Set under the lock, so the reader cannot test the flag, miss the change and then go to
        // sleep without seeing the notification.
        stopping_ = true;
    }
    wake_.notify_all();
    // read() uses the lock, the host and the port, so the thread must end before those members are
    // destroyed. It holds no shared pointer, which keeps this destructor, and so the join, off the
    // reader thread itself. The thread is not joinable if start() never ran.
    if (reader_.joinable()) reader_.join();
}

void GpsdLocationProvider::start() {
    // The base start() calls the overridden takesHubFixes(), so it subscribes to headings, places
    // and the permission but not to the hub's fixes.
    HubLocationProvider::start();
    reader_ = std::thread([this] { read(); });
}

bool GpsdLocationProvider::pause(int ms) {
    std::unique_lock guard(lock_);
    // The predicate covers both spurious wakeups and a stop set before the wait began. pause(0) is
    // thus a locked look at stopping_, and pause(250) a sleep that the destructor can cut short.
    wake_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return stopping_; });
    return !stopping_;
}

// Each pass of the outer loop is one connection, with a freshly zeroed gps_data_t; each pass of
// the inner loop handles at most one report. A read error leaves the inner loop and leads to a new
// connection, while a stop ends both loops.
void GpsdLocationProvider::read() {
    std::weak_ptr<HubLocationProvider> weak = weak_from_this();
    while (pause(0)) {
        gps_data_t data{};
        if (gps_open(host_.c_str(), port_.c_str(), &data) != 0) {
            // gpsd may be starting or restarting: try again shortly.
            if (!pause(250)) return;
            continue;
        }
        gps_stream(&data, WATCH_ENABLE | WATCH_JSON, nullptr);
        connected_ = true;
        while (pause(0)) {
            if (!gps_waiting(&data, 200000)) continue; // microseconds; rechecks stopping
            if (gps_read(&data, nullptr, 0) == -1) break;
            // Reports without a new position, or from a receiver that has no 2D fix yet, are
            // skipped.
            if (!(data.set & LATLON_SET) || data.fix.mode < MODE_2D) continue;
            const gps_fix_t &f = data.fix;
            if (!std::isfinite(f.latitude) || !std::isfinite(f.longitude)) continue;
            // libgps gives unknown values as NaN, which must not reach a location; each is
            // replaced by a fallback.
            auto finite = [](double v, double fallback) { return std::isfinite(v) ? v : fallback; };
            // The height is used only with a 3D fix. Otherwise the altitude is 0 and the vertical
            // accuracy -1, as for a hub sample without an altitude.
            bool has3D = f.mode >= MODE_3D && std::isfinite(f.altMSL);
            double altitude = has3D ? f.altMSL : 0;
            // The receiver's own horizontal error comes first, then the two axis errors combined,
            // then 5 metres. With eph unknown, epx 6 and epy 8 give 10.
            double horizontal = finite(f.eph, std::isfinite(f.epx) && std::isfinite(f.epy)
                                                  ? std::hypot(f.epx, f.epy)
                                                  : 5.0);
            double vertical = has3D ? finite(f.epv, 10) : -1;
            double course = (data.set & TRACK_SET) ? finite(f.track, -1) : -1;
            double speed = (data.set & SPEED_SET) ? finite(f.speed, -1) : -1;
            double lat = f.latitude, lon = f.longitude;
            // The block copies the numbers because the next gps_read may overwrite data before the
            // main queue gets to it.
            dispatch_async(dispatch_get_main_queue(), [weak, lat, lon, altitude, horizontal, vertical, course,
                                                       speed] {
                std::shared_ptr<HubLocationProvider> self = weak.lock();
                if (!self) return;
                self->fix(CLLocation::alloc()
                              ->initWithCoordinate_altitude_horizontalAccuracy_verticalAccuracy_course_speed_timestamp(
                                  {lat, lon}, altitude, horizontal, vertical, course, speed, NSDate::date()));
            });
        }
        // A read error and a stop both pass through here, so each connection that was opened is
        // also closed.
        connected_ = false;
        gps_stream(&data, WATCH_DISABLE, nullptr);
        gps_close(&data);
    }
}

// ---- choosing ----

bool parseGpsdAddress(const std::string &text, std::string &host, std::string &port) {
    // host and port count only when the result is true, since port is written before the text has
    // been checked.
    if (text.empty()) return false;
    port = DEFAULT_GPSD_PORT;
    if (text.front() == '[') {
        size_t close = text.find(']');
        // A missing "]" or an empty "[]" is refused.
        if (close == std::string::npos || close == 1) return false;
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            // "[::1]" keeps the default port and "[::1]:2948" gives host ::1 and port 2948, but
            // "[::1]:" and "[::1]x" are refused.
            if (text[close + 1] != ':' || close + 2 >= text.size()) return false;
            port = text.substr(close + 2);
        }
    } else {
        size_t colon = text.rfind(':');
        // Two or more colons without brackets can only be an IPv6 address, so "::1" is all host,
        // while "localhost:2948" is split at its one colon.
        if (colon != std::string::npos && text.find(':') != colon) {
            host = text; // a bare IPv6 address
        } else if (colon != std::string::npos) {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
        } else {
            host = text;
        }
    }
    // An empty port, as in "host:", is refused, and so is a service name: tcpReachable looks the
    // port up with AI_NUMERICSERV, which takes digits only.
    return !host.empty() && !port.empty() &&
           std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool tcpReachable(const std::string &host, const std::string &port, int timeoutMs) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
    bool ok = false;
    // A name may resolve to several addresses; they are tried in turn until one accepts, and
    // timeoutMs applies to each.
    for (addrinfo *a = found; a && !ok; a = a->ai_next) {
        // Non-blocking, so that connect returns at once and poll sets the limit on the wait.
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            ok = true;
        } else if (errno == EINPROGRESS) {
            // The socket turns writable when the attempt ends, whether or not it succeeded.
            // SO_ERROR tells which: a refused connection is writable too, but with a nonzero
            // error.
            pollfd p{fd, POLLOUT, 0};
            int error = 0;
            socklen_t length = sizeof error;
            ok = poll(&p, 1, timeoutMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
                 error == 0;
        }
        close(fd);
    }
    freeaddrinfo(found);
    return ok;
}

namespace {
// The look for a gpsd, joined at exit so it never outlives the process's state.
struct Probe {
    std::thread thread;
    ~Probe() {
        // Destroying a std::thread that is still joinable terminates the process, so the join is
        // needed even when the result no longer matters.
        if (thread.joinable()) thread.join();
    }
};
} // namespace

void useDeviceProvider() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto hubProvider = std::make_shared<HubLocationProvider>();
        // Started before it is installed, so its feeds and last fix are in place when the managers
        // first ask.
        hubProvider->start();
        setProvider(hubProvider);
        providerChanged();
        const char *env = std::getenv("PAVO_GPSD");
        // An unset variable and an empty one are alike: both lead to the default address.
        std::string wanted = env ? env : "";
        if (wanted == "off" || wanted == "none" || wanted == "0") return;
        std::string host, port;
        if (!parseGpsdAddress(wanted.empty() ? "127.0.0.1:2947" : wanted, host, port)) {
            std::fprintf(stderr, "Location: PAVO_GPSD \"%s\" is not host:port; the device hub gives positions\n",
                         wanted.c_str());
            return;
        }
        // A missing gpsd is reported only if one was asked for; the default address fails
        // silently.
        bool asked = !wanted.empty();
        // Static, so the thread outlives this call and is joined at exit.
        static Probe probe;
        probe.thread = std::thread([host, port, asked] {
            if (!tcpReachable(host, port, 300)) {
                if (asked)
                    std::fprintf(stderr, "Location: no gpsd at %s:%s; the device hub gives positions\n",
                                 host.c_str(), port.c_str());
                return;
            }
            // The probe thread only tests the address. The provider is made, started and installed
            // on the main queue, where hub subscriptions belong.
            dispatch_async(dispatch_get_main_queue(), [host, port] {
                auto gpsd = std::make_shared<GpsdLocationProvider>(host, port);
                gpsd->start();
                setProvider(gpsd);
                providerChanged();
                std::fprintf(stderr, "Location: positions from gpsd at %s:%s\n", host.c_str(), port.c_str());
            });
        });
    });
}

} // namespace pavo::location
