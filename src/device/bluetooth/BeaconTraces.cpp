/*
 * Turns text lines that describe beacon advertisements into timed samples carrying the raw
 * advertising bytes. The parser feeds each line to a reader, which keeps the current time between
 * lines, builds the payload for the named kind and repeats it as often as asked. Only when the
 * whole text is accepted are the samples sorted by time and handed over. The same parser serves
 * trace files and a live command, which delivers its samples relative to the present moment.
 */
#include "device/bluetooth/BeaconTraces.h"

#include "device/bluetooth/BeaconRegions.h"
#include "platform/device/DeviceHub.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

namespace pavo::device {

namespace {
constexpr const char *kChannel = "bluetooth.advertisement";

// The keys are removed from the map as they are used, so whatever is left at the end is unknown to
// the line's kind.
struct Line {
    std::string kind, address;
    std::map<std::string, std::string> values;
};

// The whole text must be a number, so "12s" is refused. from_chars also reads "inf" and "nan",
// which the last test rejects.
bool number(const std::string &text, double &out) {
    const char *end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && p == end && std::isfinite(out);
}

// The length counts bytes, so 10 means 20 digits. Bytes are appended to what the caller already
// has, and a failure may leave some of them there.
bool hexBytes(const std::string &text, size_t length, std::vector<uint8_t> &out) {
    if (text.size() != length * 2) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned v = 0;
        auto [p, ec] = std::from_chars(text.data() + i, text.data() + i + 2, v, 16);
        // The end pointer must be checked too: "4G" parses as 4 without an error but stops after
        // one character.
        if (ec != std::errc() || p != text.data() + i + 2) return false;
        out.push_back(uint8_t(v));
    }
    return true;
}

// Six pairs and five colons make 17 characters, with the colons at 2, 5, 8, 11 and 14.
bool validAddress(const std::string &a) {
    if (a.size() != 17) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (i % 3 == 2 ? a[i] != ':' : !std::isxdigit(static_cast<unsigned char>(a[i]))) return false;
    return true;
}

// AD structures: flags (general discoverable, no BR/EDR), then the payload's.
std::vector<uint8_t> flags() {
    return {0x02, 0x01, 0x06};
}

// Wraps a frame as the flags, the list with service UUID 0xFEAA (low byte first) and the service
// data. The length byte counts the type, the two UUID bytes and the frame, hence the 3. A 20-byte
// frame gives 3 + 4 + 4 + 20 = 31 bytes, the most a legacy advertisement holds.
std::vector<uint8_t> eddystoneAdvertisement(const std::vector<uint8_t> &frame) {
    std::vector<uint8_t> raw = flags();
    raw.insert(raw.end(), {0x03, 0x03, 0xAA, 0xFE});
    raw.push_back(uint8_t(frame.size() + 3));
    raw.insert(raw.end(), {0x16, 0xAA, 0xFE});
    raw.insert(raw.end(), frame.begin(), frame.end());
    return raw;
}

// Holds references to the sample list and the error text, so both must outlive it.
class Reader {
  public:
    Reader(std::vector<hub::Sample> &out, std::string &error) : out_(out), error_(error) {}

    bool line(size_t number, std::string_view text) {
        lineNumber_ = number;
        // A "#" starts a comment wherever it stands, even inside a value.
        if (auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
        std::istringstream words{std::string(text)};
        std::vector<std::string> parts;
        for (std::string w; words >> w;)
            parts.push_back(w);
        if (parts.empty()) return true;
        size_t i = 0;
        double t;
        // A first word that is a number sets the time; without one the line takes the time of the
        // line before it, or 0 at the start.
        if (isTime(parts[0], t)) {
            if (t < 0) return fail("a time may not be negative");
            if (t > 1e7) return fail("a time may not pass 10000000 seconds");
            time_ = t;
            i = 1;
        }
        if (parts.size() < i + 2) return fail("a line names a kind and an address");
        Line l;
        l.kind = parts[i];
        l.address = parts[i + 1];
        if (!validAddress(l.address)) return fail("\"" + l.address + "\" is no address (AA:BB:CC:DD:EE:FF)");
        for (size_t k = i + 2; k < parts.size(); k++) {
            // The split is at the first "=", so a URL with a query keeps its own equals signs.
            auto eq = parts[k].find('=');
            if (eq == std::string::npos || eq == 0) return fail("\"" + parts[k] + "\" is no key=value");
            if (!l.values.emplace(parts[k].substr(0, eq), parts[k].substr(eq + 1)).second)
                return fail("\"" + parts[k].substr(0, eq) + "\" is given twice");
        }
        return advertisement(l);
    }

    static bool isTime(const std::string &word, double &t) { return number(word, t); }

  private:
    // Returns false so that a caller can report and give up in one statement.
    bool fail(const std::string &why) {
        error_ = "line " + std::to_string(lineNumber_) + ": " + why;
        return false;
    }

    // Both bounds are allowed values. An absent key yields the fallback, and a used key is erased
    // so that the check for leftovers does not see it.
    bool take(Line &l, const char *key, double fallback, double low, double high, double &out) {
        auto it = l.values.find(key);
        if (it == l.values.end()) {
            out = fallback;
            return true;
        }
        if (!number(it->second, out) || out < low || out > high)
            return fail(std::string(key) + " must be a number from " + trim(low) + " to " + trim(high));
        l.values.erase(it);
        return true;
    }
    bool takeText(Line &l, const char *key, std::string &out) {
        auto it = l.values.find(key);
        if (it == l.values.end()) return fail(std::string("the ") + l.kind + " line needs " + key + "=");
        out = it->second;
        l.values.erase(it);
        return true;
    }
    // A stream prints -127 as "-127", where std::to_string would add six decimals.
    static std::string trim(double v) {
        std::ostringstream s;
        s << v;
        return s.str();
    }

    bool advertisement(Line &l) {
        double rssi, every, count;
        if (!take(l, "rssi", -60, -127, -1, rssi) || !take(l, "every", 1, 0.001, 3600, every) ||
            !take(l, "count", 1, 1, double(hub::kMaxLineSamples), count))
            return false;
        if (count != std::floor(count)) return fail("count must be a whole number");
        // Checked against the whole trace before anything is built, so a large count cannot first
        // fill the memory.
        if (out_.size() + size_t(count) > hub::kMaxTraceSamples) return fail(hub::tooManySamples());
        std::vector<uint8_t> raw;
        if (!payload(l, raw)) return false;
        // Must follow payload, which removes the keys that belong to the kind.
        if (!l.values.empty())
            return fail("the " + l.kind + " line has no key \"" + l.values.begin()->first + "\"");
        for (int n = 0; n < int(count); n++) {
            hub::Sample s;
            s.channel = kChannel;
            // Time 10 with every=0.5 and count=3 gives 10, 10.5 and 11. Multiplying avoids summing
            // up rounding errors. The current time does not advance, so a following line without a
            // time also starts at 10.
            s.at = dispatch::fromSeconds(time_ + n * every);
            s.texts["address"] = l.address;
            s.texts["connectable"] = "no";
            s.numbers["rssi"] = std::round(rssi);
            s.bytes = raw;
            out_.push_back(std::move(s));
        }
        return true;
    }

    bool payload(Line &l, std::vector<uint8_t> &raw) {
        double tx;
        if (l.kind == "eddystone-uid" || l.kind == "eddystone-eid" || l.kind == "eddystone-url") {
            // The signed cast cuts off a fraction and the byte is its two's complement, so -20 is
            // sent as 0xEC.
            if (!take(l, "txpower", -20, -128, 127, tx)) return false;
            std::vector<uint8_t> frame;
            if (l.kind == "eddystone-url") {
                std::string url;
                if (!takeText(l, "url", url)) return false;
                frame = eddystoneURLFrame(url, int8_t(tx));
                if (frame.empty()) return fail("\"" + url + "\" does not fit an Eddystone URL frame");
            } else if (l.kind == "eddystone-uid") {
                std::string ns, instance;
                frame = {0x00, uint8_t(int8_t(tx))};
                if (!takeText(l, "namespace", ns) || !takeText(l, "instance", instance)) return false;
                if (!hexBytes(ns, 10, frame)) return fail("namespace must be 10 bytes of hexadecimal");
                if (!hexBytes(instance, 6, frame)) return fail("instance must be 6 bytes of hexadecimal");
                // The two closing zero bytes bring the frame to 2 + 10 + 6 + 2 = 20.
                frame.insert(frame.end(), {0x00, 0x00});
            } else {
                std::string eid;
                frame = {0x30, uint8_t(int8_t(tx))};
                if (!takeText(l, "eid", eid)) return false;
                if (!hexBytes(eid, 8, frame)) return fail("eid must be 8 bytes of hexadecimal");
            }
            raw = eddystoneAdvertisement(frame);
            return true;
        }
        if (l.kind == "eddystone-tlm") {
            // Temperature is sent in 1/256 degree, so 21.5 becomes 5504, or 0x1580. The limit of
            // 127.99 gives 32765, which still fits 16 signed bits, while 128 would not.
            double battery, temperature, advertisements, uptime;
            if (!take(l, "battery", 0, 0, 65535, battery) ||
                !take(l, "temperature", -128, -128, 127.99, temperature) ||
                !take(l, "advertisements", 0, 0, 4294967295.0, advertisements) ||
                !take(l, "uptime", 0, 0, 429496729.5, uptime))
                return false;
            // -128 °C on the air (0x8000) means "not reported".
            auto t = uint16_t(int16_t(std::lround(temperature * 256)));
            auto a = uint32_t(advertisements);
            // Uptime counts tenths of a second, so 12.34 is sent as 123, and the upper limit times
            // ten is exactly the largest 32-bit value.
            auto u = uint32_t(std::lround(uptime * 10));
            // Every number goes out high byte first: a battery of 3000 is 0x0B 0xB8.
            std::vector<uint8_t> frame = {0x20,
                                          0x00,
                                          uint8_t(unsigned(battery) >> 8),
                                          uint8_t(unsigned(battery)),
                                          uint8_t(t >> 8),
                                          uint8_t(t),
                                          uint8_t(a >> 24),
                                          uint8_t(a >> 16),
                                          uint8_t(a >> 8),
                                          uint8_t(a),
                                          uint8_t(u >> 24),
                                          uint8_t(u >> 16),
                                          uint8_t(u >> 8),
                                          uint8_t(u)};
            raw = eddystoneAdvertisement(frame);
            return true;
        }
        if (l.kind == "ibeacon") {
            std::string uuid;
            double major, minor, power;
            if (!takeText(l, "uuid", uuid) || !take(l, "major", 0, 0, 65535, major) ||
                !take(l, "minor", 0, 0, 65535, minor) || !take(l, "power", -59, -128, -1, power))
                return false;
            std::optional<BeaconUUID> id = parseBeaconUUID(uuid);
            if (!id) return fail("\"" + uuid + "\" is no UUID (8-4-4-4-12)");
            IBeaconFrame f;
            f.uuid = *id;
            f.major = uint16_t(major);
            f.minor = uint16_t(minor);
            f.measuredPower = int8_t(power);
            std::vector<uint8_t> data = iBeaconManufacturerData(f);
            raw = flags();
            // The length counts the type byte and the 25 data bytes, so it is 26, and the whole
            // advertisement takes 30 bytes.
            raw.push_back(uint8_t(data.size() + 1));
            raw.push_back(0xFF);
            raw.insert(raw.end(), data.begin(), data.end());
            return true;
        }
        return fail("unknown kind \"" + l.kind + "\"");
    }

    std::vector<hub::Sample> &out_;
    std::string &error_;
    size_t lineNumber_ = 0;
    double time_ = 0;
};

} // namespace

std::vector<uint8_t> eddystoneURLFrame(std::string_view url, int8_t txPower) {
    static const char *const schemes[] = {"http://www.", "https://www.", "http://", "https://"};
    static const char *const expansions[] = {".com/", ".org/", ".edu/", ".net/", ".info/", ".biz/", ".gov/",
                                             ".com",  ".org",  ".edu",  ".net",  ".info",  ".biz",  ".gov"};
    std::vector<uint8_t> frame = {0x10, uint8_t(txPower)};
    int scheme = -1;
    size_t used = 0;
    for (int i = 0; i < 4; i++)
        if (url.substr(0, std::strlen(schemes[i])) == schemes[i] && std::strlen(schemes[i]) > used) {
            scheme = i;
            used = std::strlen(schemes[i]);
        }
    if (scheme < 0) return {};
    frame.push_back(uint8_t(scheme));
    for (size_t i = used; i < url.size();) {
        int best = -1;
        size_t bestLength = 0;
        // Taking the longest expansion makes ".com/" one byte instead of ".com" and a slash. It
        // applies anywhere after the scheme, not just at the end of the host.
        for (int e = 0; e < 14; e++) {
            size_t n = std::strlen(expansions[e]);
            if (n > bestLength && url.substr(i, n) == expansions[e]) {
                best = e;
                bestLength = n;
            }
        }
        if (best >= 0) {
            frame.push_back(uint8_t(best));
            i += bestLength;
            continue;
        }
        auto c = static_cast<unsigned char>(url[i]);
        // Only visible ASCII may stand for itself; a control character such as 0x07 would read as
        // an expansion code.
        if (c <= 0x20 || c >= 0x7F) return {};
        frame.push_back(c);
        i++;
    }
    // Type, power and scheme take 3 of the 20 bytes, leaving 17 for the rest.
    if (frame.size() > 20) return {};
    return frame;
}

bool parseBeaconTrace(std::string_view text, std::vector<hub::Sample> &out, std::string &error) {
    // Samples gather here first, so a failure on a late line leaves the caller's list untouched.
    std::vector<hub::Sample> samples;
    Reader reader(samples, error);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    size_t number = 0;
    hub::LoadStopCheck stop;
    while (!text.empty()) {
        if (stop()) {
            error = hub::loadStopped();
            return false;
        }
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!reader.line(++number, line)) return false;
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    // Repeats can run past the times of later lines, so file order is not time order. The stable
    // sort keeps file order among samples of equal time.
    std::stable_sort(samples.begin(), samples.end(),
                     [](const hub::Sample &a, const hub::Sample &b) { return a.at < b.at; });
    for (hub::Sample &s : samples)
        out.push_back(std::move(s));
    return true;
}

hub::TraceFormat beaconTraceFormat() {
    hub::TraceFormat f;
    f.name = "beacons";
    f.accepts = [](std::string_view fileName, std::string_view head) {
        if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
        // The size test comes first because substr throws when its start wraps around for a short
        // name. The "# beacons" marker is a comment to the parser, so it adds no sample.
        return (fileName.size() >= 8 && fileName.substr(fileName.size() - 8) == ".beacons") ||
               head.substr(0, 9) == "# beacons";
    };
    f.parse = parseBeaconTrace;
    return f;
}

void registerBeaconTraces(hub::DeviceHub &hub) {
    hub.registerTraceFormat(beaconTraceFormat());
    // `device beacon LINE`: one trace line without a time, heard from now on.
    hub.registerCommand("beacon", [&hub](std::string_view rest, std::string &error) {
        std::vector<hub::Sample> samples;
        if (!parseBeaconTrace(rest, samples, error)) return false;
        // A blank or comment-only line parses without an error but yields nothing to deliver.
        if (samples.empty()) {
            error = "expected: device beacon KIND ADDRESS key=value...";
            return false;
        }
        // Read once, so all repeats share one starting point: with count=3 and every=1 the first
        // goes out at once and the others after 1 and 2 seconds.
        const dispatch::Nanos now = dispatch::now();
        for (hub::Sample &s : samples) {
            if (s.at.count() == 0)
                hub.deliver(std::move(s));
            else
                hub.deliverAt(now + s.at, std::move(s));
        }
        return true;
    });
}

} // namespace pavo::device
