/*
 * Turns lines of text into hub samples that stand for what a simulated Bluetooth radio hears. A
 * line is split into positional words and KEY=VALUE pairs, then readLine builds power and
 * advertisement samples itself and passes other verbs to readGattLine, which checks them against a
 * table of verb shapes. Every check comes before a sample is appended, so a refused line adds
 * nothing and sets a reason. Trace text is gathered in a local list that reaches the caller after
 * the last line is accepted, while an input command handles one line and delivers its samples
 * relative to the current time.
 */
#include "platform/bluetooth/BluetoothTrace.h"

#include "platform/bluetooth/SimulatedRadio.h"

#include "platform/device/DeviceHub.h"
#include "platform/dispatch/dispatch.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>

namespace pavo::bluetooth {

namespace {

// ---- reading trace lines ----

struct Words {
    // Holds the verb at index 0 once a leading time, if there was one, has been taken off.
    std::vector<std::string> plain;           // positional words, in order
    // A key given twice on a line keeps its last value, because split assigns through operator[].
    std::map<std::string, std::string> named; // KEY=VALUE
};

// Cuts one line into words in a single pass. Quotes may open anywhere inside a word and are
// dropped, so name="Heart Rate" becomes the key name with the value Heart Rate. A backslash takes
// the next character literally, but only inside quotes. A blank or comment line succeeds and
// leaves both lists empty.
bool split(std::string_view line, Words &out, std::string &error) {
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        // A '#' starts a comment only where a word would begin, so name=a#1 keeps its '#'.
        if (i >= line.size() || line[i] == '#') break;
        std::string word;
        bool quoted = false;
        while (i < line.size() && (quoted || !std::isspace(static_cast<unsigned char>(line[i])))) {
            if (line[i] == '"') {
                quoted = !quoted;
            } else if (quoted && line[i] == '\\' && i + 1 < line.size()) {
                word += line[++i];
            } else {
                word += line[i];
            }
            ++i;
        }
        // An open quote swallows blanks and '#' up to the end of the line, so the missing end can
        // be noticed only here.
        if (quoted) {
            error = "a quoted value does not end";
            return false;
        }
        // The first '=' divides the word, so name=a=b gives name the value a=b. A word that begins
        // with '=' has no key and stays positional.
        auto eq = word.find('=');
        if (eq != std::string::npos && eq > 0)
            out.named[word.substr(0, eq)] = word.substr(eq + 1);
        else
            out.plain.push_back(word);
    }
    return true;
}

} // namespace

// Gives nullopt for text that cannot be read and 0 for empty text, so callers must test the
// optional itself and not the number in it.
std::optional<uint32_t> propertiesFromText(const std::string &text) {
    static const std::map<std::string, uint32_t> names = {{"broadcast", kPropertyBroadcast},
                                                          {"read", kPropertyRead},
                                                          {"writenoresponse", kPropertyWriteWithoutResponse},
                                                          {"write", kPropertyWrite},
                                                          {"notify", kPropertyNotify},
                                                          {"indicate", kPropertyIndicate},
                                                          {"signed", kPropertySignedWrite},
                                                          {"extended", kPropertyExtended}};
    if (text.empty()) return 0u;
    if (std::isdigit(static_cast<unsigned char>(text[0]))) {
        char *end = nullptr;
        // Base 0 lets the prefix choose the base: 0x12 is 18, 12 is 12 and 010 is octal 8.
        unsigned long n = std::strtoul(text.c_str(), &end, 0);
        // Leftover characters refuse the whole text, as in 12x. Numbers above 0x3FF, ten bits, are
        // refused before the narrowing cast.
        if (*end || n > 0x3FF) return std::nullopt;
        return uint32_t(n);
    }
    uint32_t bits = 0;
    std::string item;
    std::istringstream in(text);
    // An empty item between two commas matches no name and fails the list, while a single trailing
    // comma yields no further item, so "read," means read.
    while (std::getline(in, item, ',')) {
        auto it = names.find(item);
        if (it == names.end()) return std::nullopt;
        bits |= it->second;
    }
    return bits;
}

// Strips the separators, then converts the digits pair by pair. Empty text is a valid empty value.
// On failure out may hold the bytes read so far, so its content counts only when this returns
// true.
bool readHex(const std::string &text, Bytes &out) {
    out.clear();
    std::string digits;
    // Separators are dropped wherever they stand, not just between bytes: "1:2" becomes the single
    // byte 0x12.
    for (char c : text)
        if (c != ' ' && c != ':' && c != '-') digits += c;
    if (digits.size() % 2) return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        // Both characters are tested first because std::stoi throws on text like "zz" and would
        // accept "+1" or "1g" as a number.
        if (!std::isxdigit(static_cast<unsigned char>(digits[i])) ||
            !std::isxdigit(static_cast<unsigned char>(digits[i + 1])))
            return false;
        out.push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return true;
}

namespace {
// Accepts text that strtod consumes to its end. The finite test refuses "inf" and "nan", which
// strtod takes as numbers, and the empty test is needed because strtod reads "" as 0 with nothing
// left over. out is written even when the text is then refused.
bool readNumber(const std::string &text, double &out) {
    if (text.empty()) return false;
    char *end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return *end == '\0' && std::isfinite(out);
}
} // namespace

// Splits at the first '@' and reads the two halves apart: "0102@4" is the bytes 01 02 at offset 4.
// Without an '@' the offset is 0 and the whole text is the value.
bool readWriteChunk(const std::string &text, WriteChunk &out) {
    auto at = text.find('@');
    out.offset = 0;
    if (at != std::string::npos) {
        char *end = nullptr;
        const std::string number = text.substr(at + 1);
        unsigned long n = std::strtoul(number.c_str(), &end, 10);
        // "0102@" would otherwise pass as offset 0. An offset of -1 wraps to a huge unsigned
        // number in strtoul and so falls to the upper limit.
        if (number.empty() || *end || n > 65535) return false;
        out.offset = size_t(n);
    }
    return readHex(text.substr(0, at), out.value);
}

namespace {

// Skips empty items, so "a,,b" gives a and b. propertiesFromText is stricter and refuses such a
// list.
std::vector<std::string> commaList(const std::string &text) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, ','))
        if (!item.empty()) out.push_back(item);
    return out;
}

// Callers take a null result as text that is no UUID.
Ref<CBUUID> uuidFromText(const std::string &text) {
    return CBUUID::UUIDWithString(NSString::fromUTF8(text));
}

} // namespace

// Matches the spelling exactly, case included. readLine uses it as a check and stores the word
// itself in the sample, so a state is decoded from the same table again later.
std::optional<RadioState> radioStateFromText(const std::string &text) {
    static const std::map<std::string, RadioState> names = {
        {"unknown", RadioState::Unknown},         {"resetting", RadioState::Resetting},
        {"unsupported", RadioState::Unsupported}, {"unauthorized", RadioState::Unauthorized},
        {"off", RadioState::PoweredOff},          {"on", RadioState::PoweredOn}};
    auto it = names.find(text);
    if (it == names.end()) return std::nullopt;
    return it->second;
}

namespace {

// The advertisement's AD bytes from a line's fields.
bool advertisementBytes(const Words &w, Bytes &out, std::string &error) {
    // Returns a pointer into w.named, or null for an absent key, which keeps an absent field apart
    // from one given with an empty value.
    auto named = [&](const char *k) -> const std::string * {
        auto it = w.named.find(k);
        return it == w.named.end() ? nullptr : &it->second;
    };
    if (const std::string *data = named("data")) {
        if (!readHex(*data, out)) {
            error = "data must be hexadecimal, two digits a byte";
            return false;
        }
        // The parsed fields are thrown away; parsing serves to prove that the AD structures'
        // lengths fit the data.
        Advertisement check;
        if (!parseAdvertisingData(out, check)) {
            error = "data holds an AD structure that runs past its end";
            return false;
        }
        return true;
    }
    Advertisement fields;
    if (const std::string *name = named("name")) fields.localName = *name;
    if (const std::string *services = named("services")) {
        for (const std::string &s : commaList(*services)) {
            Ref<CBUUID> u = uuidFromText(s);
            if (!u) {
                error = "\"" + s + "\" is no UUID";
                return false;
            }
            fields.serviceUUIDs.push_back(u);
        }
    }
    if (const std::string *tx = named("txpower")) {
        double n;
        // The range is that of a signed byte and is tested on the double, before the cast. The
        // cast cuts off fractions, so 3.7 is taken as 3.
        if (!readNumber(*tx, n) || n < -128 || n > 127) {
            error = "txpower must be a number from -128 to 127";
            return false;
        }
        fields.txPower = int(n);
    }
    if (const std::string *sd = named("servicedata")) {
        for (const std::string &item : commaList(*sd)) {
            auto colon = item.find(':');
            // The first colon ends the UUID, so 180F:64 is service 180F with the byte 0x64. Later
            // colons are left to readHex, which skips them. An item without a colon gets a null
            // UUID and is refused by the next test.
            Ref<CBUUID> u = colon == std::string::npos ? nullptr : uuidFromText(item.substr(0, colon));
            Bytes data;
            if (!u || !readHex(item.substr(colon + 1), data)) {
                error = "servicedata must be UUID:HEX, not \"" + item + "\"";
                return false;
            }
            fields.serviceData.emplace_back(u, data);
        }
    }
    if (const std::string *m = named("manufacturer")) {
        Bytes data;
        // The company identifier takes the first two bytes, so anything shorter cannot be
        // manufacturer data.
        if (!readHex(*m, data) || data.size() < 2) {
            error = "manufacturer must be hexadecimal, the company identifier first";
            return false;
        }
        fields.manufacturerData = data;
    }
    out = buildAdvertisingData(fields);
    // An advertising packet and its scan response carry 31 bytes each, so 62 encoded bytes pass
    // and 63 do not.
    if (out.size() > 31 + 31) {
        error = "the advertisement is longer than an advertising packet and its scan response";
        return false;
    }
    return true;
}

// What a line may name after its verb, and which keys it takes.
struct VerbShape {
    // The verb itself is not counted. Both limits are inclusive.
    size_t least, most; // positional words after the verb
    std::set<std::string> keys;
    const char *usage;
};

// The table is built on first use and shared by later calls. It has no entries for power and
// advertise, because readLine takes those verbs before the table is consulted. A new verb needs
// its shape here and, if its words have a form to keep, a check in readGattLine.
const std::map<std::string, VerbShape> &gattVerbs() {
    static const std::map<std::string, VerbShape> verbs = {
        {"peripheral",
         {1, 1, {"name", "fail", "rssi", "mtu"}, "peripheral AA:BB:CC:DD:EE:FF [name=TEXT] [fail=N]"}},
        {"service", {1, 1, {"primary"}, "service UUID [primary=yes|no]"}},
        {"characteristic",
         {1, 1, {"properties", "value"}, "characteristic UUID properties=read,notify,... [value=HEX]"}},
        {"descriptor", {1, 1, {"value"}, "descriptor UUID [value=HEX]"}},
        {"notify", {3, 3, {}, "notify AA:BB:CC:DD:EE:FF CHARACTERISTIC HEX"}},
        {"disconnect", {1, 1, {}, "disconnect AA:BB:CC:DD:EE:FF"}},
        {"fail", {1, 1, {"count"}, "fail AA:BB:CC:DD:EE:FF [count=N]"}},
        {"central",
         {2,
          64,
          {"offset", "response"},
          "central NAME connect|disconnect|read UUID [offset=N]|write UUID HEX[@OFFSET]...|"
          "subscribe UUID|unsubscribe UUID"}},
        {"queue", {1, 1, {}, "queue full|ready"}},
    };
    return verbs;
}

// Works on the value and not the spelling, so "23.0" and "1e2" are whole numbers too. Both ends of
// the range are allowed.
bool wholeNumber(const std::string &text, double least, double most) {
    double n;
    return readNumber(text, n) && n == std::floor(n) && n >= least && n <= most;
}

bool isUUID(const std::string &text) {
    return uuidFromText(text) != nullptr;
}

// Checks a line from the general to the particular: known verb, word count, allowed keys, the form
// of each value, then the rules of the single verb. The sample is built after the last check and
// keeps the words as text, so whoever takes it must read them again. w.plain must not be empty.
bool readGattLine(const Words &w, dispatch::Nanos at, std::vector<hub::Sample> &out, std::string &error) {
    const std::string &verb = w.plain[0];
    auto shape = gattVerbs().find(verb);
    if (shape == gattVerbs().end()) {
        error = "unknown bluetooth input \"" + verb + "\"";
        return false;
    }
    const VerbShape &v = shape->second;
    const size_t args = w.plain.size() - 1;
    // Returns false so that a failing check can set the message and leave in one statement.
    auto usage = [&] {
        error = std::string("expected: ") + v.usage;
        return false;
    };
    // Must stay ahead of the indexing below. Each verb's shape asks for at least one word, which
    // is what makes w.plain[1] exist.
    if (args < v.least || args > v.most) return usage();
    for (const auto &[k, value] : w.named)
        if (!v.keys.count(k)) {
            error = verb + " does not take \"" + k + "\"";
            return false;
        }
    const std::string &first = w.plain[1];
    Bytes scratch;
    if (verb == "peripheral" || verb == "notify" || verb == "disconnect" || verb == "fail") {
        // The address is tested but not rewritten here: the sample keeps it as typed, whereas
        // advertise stores the normalised form.
        if (normalisedAddress(first).empty()) return usage();
    }
    if ((verb == "service" || verb == "characteristic" || verb == "descriptor") && !isUUID(first)) {
        error = "\"" + first + "\" is no UUID";
        return false;
    }
    // The decoded bytes land in scratch and are dropped, since the sample carries the text.
    if (w.named.count("value") && !readHex(w.named.at("value"), scratch)) {
        error = "value must be hexadecimal, two digits a byte";
        return false;
    }
    if (w.named.count("properties") && !propertiesFromText(w.named.at("properties"))) {
        error = "properties are a number or a list of broadcast, read, writenoresponse, write, notify, "
                "indicate, signed, extended";
        return false;
    }
    if (w.named.count("primary") && w.named.at("primary") != "yes" && w.named.at("primary") != "no")
        return usage();
    // These checks go by key alone. The key test above has already refused a key that does not
    // belong to the verb, so the verb need not be asked again.
    if (w.named.count("fail") && !wholeNumber(w.named.at("fail"), 0, 1000)) return usage();
    if (w.named.count("count") && !wholeNumber(w.named.at("count"), 1, 1000)) return usage();
    if (w.named.count("rssi") && !wholeNumber(w.named.at("rssi"), -127, 20)) return usage();
    if (w.named.count("mtu") && !wholeNumber(w.named.at("mtu"), 23, 517)) return usage();
    // The shape fixes notify at three words, so indexes 2 and 3 exist.
    if (verb == "notify") {
        if (!isUUID(w.plain[2])) {
            error = "\"" + w.plain[2] + "\" is no UUID";
            return false;
        }
        if (!readHex(w.plain[3], scratch)) {
            error = "the value must be hexadecimal, two digits a byte";
            return false;
        }
    }
    if (verb == "queue" && first != "full" && first != "ready") return usage();
    // The word after the central's name picks the operation and is at index 2, which the shape's
    // minimum of two words guarantees.
    if (verb == "central") {
        const std::string &op = w.plain[2];
        if (op == "connect" || op == "disconnect") {
            if (args != 2) return usage();
        } else if (op == "read" || op == "subscribe" || op == "unsubscribe") {
            if (args != 3 || !isUUID(w.plain[3])) return usage();
            // Only read may carry an offset as a key; a write puts its offsets behind the '@' of
            // each value.
            if (w.named.count("offset") && (op != "read" || !wholeNumber(w.named.at("offset"), 0, 65535)))
                return usage();
        } else if (op == "write") {
            // args counts the name and the word write as well as the pairs. "central phone write
            // 2A37 0102@4" has 4 args, which leaves 2, one pair; a fifth word would leave 3 and be
            // refused.
            if (args < 4 || (args - 2) % 2) return usage();
            for (size_t i = 3; i < w.plain.size(); i += 2) {
                WriteChunk chunk;
                if (!isUUID(w.plain[i]) || !readWriteChunk(w.plain[i + 1], chunk)) {
                    error = "write takes UUID HEX pairs, a HEX with an optional @OFFSET";
                    return false;
                }
            }
            if (w.named.count("response") && w.named.at("response") != "yes" &&
                w.named.at("response") != "no")
                return usage();
        } else {
            return usage();
        }
    }
    hub::Sample s;
    s.channel = kLineChannel;
    s.at = at;
    // No verb accepts a key called verb or arg1, so the entries added below cannot overwrite a
    // pair from the line.
    s.texts = w.named;
    s.texts["verb"] = verb;
    // Index 0 is the verb, so word i becomes arg i and the numbering starts at arg1.
    for (size_t i = 1; i < w.plain.size(); i++)
        s.texts["arg" + std::to_string(i)] = w.plain[i];
    s.numbers["args"] = double(args);
    out.push_back(std::move(s));
    return true;
}

// Dispatches on the verb and appends to out only after the whole line has passed. w.plain must
// hold at least the verb, which both callers make sure of.
bool readLine(const Words &w, dispatch::Nanos at, std::vector<hub::Sample> &out, std::string &error) {
    const std::string &verb = w.plain[0];
    if (verb == "power") {
        if (w.plain.size() != 2 || !radioStateFromText(w.plain[1])) {
            error = "expected: power on|off|unauthorized|unsupported|resetting|unknown";
            return false;
        }
        hub::Sample s;
        s.channel = kPowerChannel;
        s.at = at;
        s.texts["state"] = w.plain[1];
        out.push_back(std::move(s));
        return true;
    }
    if (verb == "advertise") {
        if (w.plain.size() != 2 || normalisedAddress(w.plain[1]).empty()) {
            error = "expected: advertise AA:BB:CC:DD:EE:FF KEY=VALUE...";
            return false;
        }
        static const std::set<std::string> keys = {"rssi",         "connectable", "every",    "count",
                                                   "data",         "name",        "services", "servicedata",
                                                   "manufacturer", "txpower"};
        for (const auto &[k, v] : w.named)
            if (!keys.count(k)) {
                error = "advertise does not take \"" + k + "\"";
                return false;
            }
        hub::Sample s;
        s.channel = kAdvertisementChannel;
        s.at = at;
        s.texts["address"] = normalisedAddress(w.plain[1]);
        // The strength used when a line gives no rssi.
        double rssi = -60;
        if (w.named.count("rssi") && (!readNumber(w.named.at("rssi"), rssi) || rssi < -127 || rssi > 20)) {
            error = "rssi must be a number of dBm from -127 to 20";
            return false;
        }
        s.numbers["rssi"] = rssi;
        std::string connectable = w.named.count("connectable") ? w.named.at("connectable") : "yes";
        if (connectable != "yes" && connectable != "no") {
            error = "connectable must be yes or no";
            return false;
        }
        s.texts["connectable"] = connectable;
        if (!advertisementBytes(w, s.bytes, error)) return false;
        double every = 0, count = 1;
        // count on a map is 0 or 1, so the two differ exactly when one key is given without the
        // other.
        if (w.named.count("every") != w.named.count("count")) {
            error = "every and count go together";
            return false;
        }
        // The limits are tested on the doubles, so the casts of count further down stay within
        // range.
        if (w.named.count("every") &&
            (!readNumber(w.named.at("every"), every) || every <= 0 || every > hub::kMaxTraceSeconds ||
             !readNumber(w.named.at("count"), count) || count < 1 || count > double(hub::kMaxLineSamples) ||
             count != std::floor(count))) {
            error = "every must be a positive number of seconds and count a whole number from 1 to " +
                    std::to_string(hub::kMaxLineSamples);
            return false;
        }
        // Tested before any copy is made, so a large count cannot fill memory first. out already
        // holds the samples of earlier lines when a trace is being read.
        if (out.size() + size_t(count) > hub::kMaxTraceSamples) {
            error = hub::tooManySamples();
            return false;
        }
        // The first advertisement falls at the line's own time, so there are count - 1 gaps.
        // Starting at 10 s with every=0.5 and count=5, the last comes at 12 s.
        if (dispatch::toSeconds(at) + every * (count - 1) > hub::kMaxTraceSeconds) {
            error = "the last of these advertisements comes more than " +
                    std::to_string(int64_t(hub::kMaxTraceSeconds)) + " seconds after the trace's start";
            return false;
        }
        // Each time is worked out from i and not by adding to the one before, which keeps rounding
        // from building up. Without every and count the loop runs once and gives one sample at the
        // line's time.
        for (int i = 0; i < int(count); i++) {
            hub::Sample copy = s;
            copy.at = at + dispatch::fromSeconds(every * i);
            out.push_back(std::move(copy));
        }
        return true;
    }
    return readGattLine(w, at, out, error);
}

} // namespace

// Reads line by line and stops at the first error. The time in at carries over from line to line,
// starting at 0, so lines without a time share that of the last line that had one.
bool parseBluetoothTrace(std::string_view text, std::vector<hub::Sample> &out, std::string &error) {
    std::vector<hub::Sample> samples;
    dispatch::Nanos at{0};
    std::istringstream in{std::string(text)};
    int number = 0;
    hub::LoadStopCheck stop;
    for (std::string line; std::getline(in, line);) {
        // Asked on every line so that a load of a long trace can be ended part of the way through.
        if (stop()) {
            error = hub::loadStopped();
            return false;
        }
        // Counted before blank and comment lines are skipped, so the number matches the line in
        // the text.
        ++number;
        Words w;
        std::string why;
        if (!split(line, w, why)) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
        if (w.plain.empty()) {
            // A line of nothing but KEY=VALUE pairs is an error, while one with no words at all is
            // blank or a comment.
            if (!w.named.empty()) {
                error = "line " + std::to_string(number) + ": expected a verb";
                return false;
            }
            continue;
        }
        double seconds;
        // A first word that reads as a number is the time; otherwise it is already the verb.
        if (readNumber(w.plain[0], seconds)) {
            if (seconds < 0) {
                error = "line " + std::to_string(number) + ": a time cannot be negative";
                return false;
            }
            if (seconds > hub::kMaxTraceSeconds) {
                error = "line " + std::to_string(number) + ": a time cannot pass " +
                        std::to_string(int64_t(hub::kMaxTraceSeconds)) + " seconds";
                return false;
            }
            at = dispatch::fromSeconds(seconds);
            // Taking the time off puts the verb at index 0, where readLine expects it.
            w.plain.erase(w.plain.begin());
            if (w.plain.empty()) {
                error = "line " + std::to_string(number) + ": expected a verb after the time";
                return false;
            }
        }
        if (!readLine(w, at, samples, why)) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
        // Catches the lines that add one sample each; a repeated advertisement has made the same
        // test before copying.
        if (samples.size() > hub::kMaxTraceSamples) {
            error = "line " + std::to_string(number) + ": " + hub::tooManySamples();
            return false;
        }
    }
    // Reached only when every line was accepted, which is how a failed trace leaves out unchanged.
    out.insert(out.end(), samples.begin(), samples.end());
    return true;
}

// Samples are timed from zero. A leading number is not taken as a time here: it would be looked up
// as a verb and refused.
bool parseBluetoothLine(std::string_view line, std::vector<hub::Sample> &out, std::string &error) {
    Words w;
    if (!split(line, w, error)) return false;
    if (w.plain.empty()) {
        error = "expected: device bluetooth VERB ...";
        return false;
    }
    return readLine(w, dispatch::Nanos{0}, out, error);
}

hub::TraceFormat bluetoothTraceFormat() {
    return {"bluetooth",
            [](std::string_view name, std::string_view head) {
                return name.ends_with(".bttrace") || head.starts_with("# bluetooth");
            },
            parseBluetoothTrace,
            {}};
}

void registerBluetoothTraces(hub::DeviceHub &hub) {
    hub.registerTraceFormat(bluetoothTraceFormat());
    // The handler keeps a reference to the hub it is registered with, so it must not be run after
    // that hub is gone.
    hub.registerCommand("bluetooth", [&hub](std::string_view rest, std::string &error) {
        std::vector<hub::Sample> samples;
        if (!parseBluetoothLine(rest, samples, error)) return false;
        // Read once, so that all samples of a line are timed from the same moment.
        const dispatch::Nanos now = dispatch::now();
        for (hub::Sample &s : samples) {
            // A time of zero means at once. With every=2 count=3 the first sample is delivered
            // here and the others are set for 2 and 4 seconds later.
            if (s.at.count() == 0)
                hub.deliver(std::move(s));
            else
                hub.deliverAt(now + s.at, std::move(s));
        }
        return true;
    });
    if (&hub == &hub::deviceHub()) SimulatedRadio::shared();
}

} // namespace pavo::bluetooth
