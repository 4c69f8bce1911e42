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

constexpr const char *kPowerChannel = "bluetooth.power";
constexpr const char *kAdvertisementChannel = "bluetooth.advertisement";
constexpr const char *kLineChannel = "bluetooth";

void onMain(std::function<void()> block) {
    dispatch_async(dispatch_get_main_queue(), std::move(block));
}

// ---- reading trace lines ----

struct Words {
    std::vector<std::string> plain;           // positional words, in order
    std::map<std::string, std::string> named; // KEY=VALUE
};

bool split(std::string_view line, Words &out, std::string &error) {
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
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
        if (quoted) {
            error = "a quoted value does not end";
            return false;
        }
        auto eq = word.find('=');
        if (eq != std::string::npos && eq > 0)
            out.named[word.substr(0, eq)] = word.substr(eq + 1);
        else
            out.plain.push_back(word);
    }
    return true;
}

bool readHex(const std::string &text, Bytes &out) {
    out.clear();
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != ':' && c != '-') digits += c;
    if (digits.size() % 2) return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(digits[i])) ||
            !std::isxdigit(static_cast<unsigned char>(digits[i + 1])))
            return false;
        out.push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return true;
}

bool readNumber(const std::string &text, double &out) {
    if (text.empty()) return false;
    char *end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return *end == '\0' && std::isfinite(out);
}

std::vector<std::string> commaList(const std::string &text) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, ','))
        if (!item.empty()) out.push_back(item);
    return out;
}

Ref<CBUUID> uuidFromText(const std::string &text) {
    return CBUUID::UUIDWithString(NSString::fromUTF8(text));
}

const std::map<std::string, RadioState> &stateNames() {
    static const std::map<std::string, RadioState> names = {
        {"unknown", RadioState::Unknown},         {"resetting", RadioState::Resetting},
        {"unsupported", RadioState::Unsupported}, {"unauthorized", RadioState::Unauthorized},
        {"off", RadioState::PoweredOff},          {"on", RadioState::PoweredOn}};
    return names;
}

// The advertisement's AD bytes from a line's fields.
bool advertisementBytes(const Words &w, Bytes &out, std::string &error) {
    auto named = [&](const char *k) -> const std::string * {
        auto it = w.named.find(k);
        return it == w.named.end() ? nullptr : &it->second;
    };
    if (const std::string *data = named("data")) {
        if (!readHex(*data, out)) {
            error = "data must be hexadecimal, two digits a byte";
            return false;
        }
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
        if (!readNumber(*tx, n) || n < -128 || n > 127) {
            error = "txpower must be a number from -128 to 127";
            return false;
        }
        fields.txPower = int(n);
    }
    if (const std::string *sd = named("servicedata")) {
        for (const std::string &item : commaList(*sd)) {
            auto colon = item.find(':');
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
        if (!readHex(*m, data) || data.size() < 2) {
            error = "manufacturer must be hexadecimal, the company identifier first";
            return false;
        }
        fields.manufacturerData = data;
    }
    out = buildAdvertisingData(fields);
    if (out.size() > 31 + 31) {
        error = "the advertisement is longer than an advertising packet and its scan response";
        return false;
    }
    return true;
}

bool readLine(const Words &w, dispatch::Nanos at, std::vector<hub::Sample> &out, std::string &error) {
    const std::string &verb = w.plain[0];
    if (verb == "power") {
        if (w.plain.size() != 2 || !stateNames().count(w.plain[1])) {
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
        if (w.named.count("every") != w.named.count("count")) {
            error = "every and count go together";
            return false;
        }
        if (w.named.count("every") && (!readNumber(w.named.at("every"), every) || every <= 0 ||
                                       !readNumber(w.named.at("count"), count) || count < 1 ||
                                       count > 100000 || count != std::floor(count))) {
            error = "every must be a positive number of seconds and count a whole number from 1 to 100000";
            return false;
        }
        for (int i = 0; i < int(count); i++) {
            hub::Sample copy = s;
            copy.at = at + dispatch::fromSeconds(every * i);
            out.push_back(std::move(copy));
        }
        return true;
    }
    error = "unknown bluetooth input \"" + verb + "\"";
    return false;
}

} // namespace

bool parseBluetoothTrace(std::string_view text, std::vector<hub::Sample> &out, std::string &error) {
    std::vector<hub::Sample> samples;
    dispatch::Nanos at{0};
    std::istringstream in{std::string(text)};
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        Words w;
        std::string why;
        if (!split(line, w, why)) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
        if (w.plain.empty()) {
            if (!w.named.empty()) {
                error = "line " + std::to_string(number) + ": expected a verb";
                return false;
            }
            continue;
        }
        double seconds;
        if (readNumber(w.plain[0], seconds)) {
            if (seconds < 0) {
                error = "line " + std::to_string(number) + ": a time cannot be negative";
                return false;
            }
            at = dispatch::fromSeconds(seconds);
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
    }
    out.insert(out.end(), samples.begin(), samples.end());
    return true;
}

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
            parseBluetoothTrace};
}

void registerBluetoothTraces(hub::DeviceHub &hub) {
    hub.registerTraceFormat(bluetoothTraceFormat());
    hub.registerCommand("bluetooth", [&hub](std::string_view rest, std::string &error) {
        std::vector<hub::Sample> samples;
        if (!parseBluetoothLine(rest, samples, error)) return false;
        const dispatch::Nanos now = dispatch::now();
        for (hub::Sample &s : samples) {
            if (s.at.count() == 0)
                hub.deliver(std::move(s));
            else
                hub.deliverAt(now + s.at, std::move(s));
        }
        return true;
    });
    if (&hub == &hub::deviceHub()) SimulatedRadio::shared();
}

// ---- the radio ----

struct SimulatedRadio::Model {
    struct Client {
        std::weak_ptr<CentralDelegate> central;
        std::weak_ptr<PeripheralDelegate> peripheral;
        bool scanning = false;
        ScanOptions scan;
        // What each peripheral last reported to this scan (duplicates filter).
        std::map<std::string, Bytes> reported;
        bool advertising = false;
    };
    ClientId nextClient = 1;
    std::map<ClientId, Client> clients;
    // Names heard, by identifier.
    std::map<std::string, std::string> names;
    std::map<std::string, std::string> addresses;
};

SimulatedRadio::SimulatedRadio() : model_(std::make_unique<Model>()) {}
SimulatedRadio::~SimulatedRadio() = default;

std::shared_ptr<SimulatedRadio> SimulatedRadio::create() {
    std::shared_ptr<SimulatedRadio> radio(new SimulatedRadio());
    radio->follow();
    return radio;
}

std::shared_ptr<SimulatedRadio> SimulatedRadio::shared() {
    static std::once_flag once;
    static std::shared_ptr<SimulatedRadio> radio;
    std::call_once(once, [] { radio = create(); });
    return radio;
}

void SimulatedRadio::follow() {
    hub::DeviceHub &hub = hub::deviceHub();
    std::weak_ptr<SimulatedRadio> weak = weak_from_this();
    auto feed = [weak](const hub::Sample &s) {
        if (std::shared_ptr<SimulatedRadio> self = weak.lock()) self->apply(s);
    };
    if (std::optional<hub::Sample> last = hub.latest(kPowerChannel)) apply(*last);
    for (const char *channel : {kPowerChannel, kAdvertisementChannel, kLineChannel})
        feeds_.push_back(hub.subscribe(channel, feed));
}

void SimulatedRadio::apply(const hub::Sample &sample) {
    if (sample.channel == kPowerChannel) {
        auto it = stateNames().find(sample.text("state"));
        if (it != stateNames().end()) setState(it->second);
        return;
    }
    if (sample.channel == kAdvertisementChannel) {
        const std::string address = normalisedAddress(sample.text("address"));
        if (address.empty()) return;
        Advertisement ad;
        // What a damaged packet held before the damage is still heard.
        parseAdvertisingData(sample.bytes, ad);
        ad.address = address;
        ad.peripheral = peripheralIdentifier(kSimulatedAdapter, address);
        ad.rssi = int(sample.number("rssi", -60));
        ad.connectable = sample.text("connectable", "yes") != "no";
        hear(std::move(ad));
        return;
    }
}

void SimulatedRadio::setState(RadioState state) {
    if (state == state_) return;
    state_ = state;
    if (state != RadioState::PoweredOn)
        for (auto &[id, c] : model_->clients)
            c.reported.clear();
    for (auto &[id, c] : model_->clients) {
        std::weak_ptr<CentralDelegate> central = c.central;
        std::weak_ptr<PeripheralDelegate> peripheral = c.peripheral;
        onMain([central, peripheral, state] {
            if (auto d = central.lock()) d->radioStateChanged(state);
            if (auto d = peripheral.lock()) d->radioStateChanged(state);
        });
    }
}

void SimulatedRadio::hear(Advertisement ad) {
    if (state_ != RadioState::PoweredOn) return;
    if (ad.localName) model_->names[ad.peripheral] = *ad.localName;
    model_->addresses[ad.peripheral] = ad.address;
    for (auto &[id, c] : model_->clients) {
        if (!c.scanning) continue;
        if (!c.scan.services.empty()) {
            bool wanted = false;
            for (const Ref<CBUUID> &s : c.scan.services)
                wanted = wanted || ad.advertises(s);
            if (!wanted) continue;
        }
        if (!c.scan.allowDuplicates) {
            auto it = c.reported.find(ad.peripheral);
            if (it != c.reported.end() && it->second == ad.raw) continue;
            c.reported[ad.peripheral] = ad.raw;
        }
        if (auto d = c.central.lock()) d->discovered(ad);
    }
}

ClientId SimulatedRadio::addCentral(std::weak_ptr<CentralDelegate> delegate) {
    ClientId id = model_->nextClient++;
    model_->clients[id].central = std::move(delegate);
    return id;
}

ClientId SimulatedRadio::addPeripheral(std::weak_ptr<PeripheralDelegate> delegate) {
    ClientId id = model_->nextClient++;
    model_->clients[id].peripheral = std::move(delegate);
    return id;
}

void SimulatedRadio::removeClient(ClientId client) {
    model_->clients.erase(client);
}

void SimulatedRadio::startScan(ClientId client, const ScanOptions &options) {
    auto it = model_->clients.find(client);
    if (it == model_->clients.end()) return;
    it->second.scanning = true;
    it->second.scan = options;
    it->second.reported.clear();
}

void SimulatedRadio::stopScan(ClientId client) {
    auto it = model_->clients.find(client);
    if (it == model_->clients.end()) return;
    it->second.scanning = false;
    it->second.reported.clear();
}

bool SimulatedRadio::isScanning(ClientId client) const {
    auto it = model_->clients.find(client);
    return it != model_->clients.end() && it->second.scanning && state_ == RadioState::PoweredOn;
}

// The GATT side follows the peripherals the traces describe.

void SimulatedRadio::connect(ClientId client, const std::string &peripheral) {
    auto it = model_->clients.find(client);
    if (it == model_->clients.end()) return;
    std::weak_ptr<CentralDelegate> d = it->second.central;
    onMain([d, peripheral] {
        if (auto c = d.lock()) c->connectFailed(peripheral, "The peripheral does not answer.");
    });
}

void SimulatedRadio::disconnect(ClientId, const std::string &) {}

ConnectionState SimulatedRadio::connectionState(ClientId, const std::string &) const {
    return ConnectionState::Disconnected;
}

std::optional<std::string> SimulatedRadio::peripheralName(const std::string &peripheral) const {
    auto it = model_->names.find(peripheral);
    if (it == model_->names.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> SimulatedRadio::knownPeripherals(const std::vector<std::string> &identifiers) const {
    std::vector<std::string> out;
    for (const std::string &id : identifiers)
        if (model_->addresses.count(id)) out.push_back(id);
    return out;
}

std::vector<std::string> SimulatedRadio::connectedPeripherals(const std::vector<Ref<CBUUID>> &) const {
    return {};
}

void SimulatedRadio::discoverServices(ClientId, const std::string &, const std::vector<Ref<CBUUID>> &) {}
void SimulatedRadio::discoverCharacteristics(ClientId, const std::string &, uint16_t,
                                             const std::vector<Ref<CBUUID>> &) {}
void SimulatedRadio::discoverDescriptors(ClientId, const std::string &, uint16_t) {}
void SimulatedRadio::readValue(ClientId, const std::string &, uint16_t) {}
void SimulatedRadio::readDescriptor(ClientId, const std::string &, uint16_t) {}
void SimulatedRadio::writeValue(ClientId, const std::string &, uint16_t, const Bytes &, WriteType) {}
void SimulatedRadio::setNotify(ClientId, const std::string &, uint16_t, bool) {}
int SimulatedRadio::mtu(ClientId, const std::string &) const {
    return 23;
}
void SimulatedRadio::readRSSI(ClientId, const std::string &) {}

void SimulatedRadio::addService(ClientId, LocalService &) {}
void SimulatedRadio::removeService(ClientId, const CBUUID *) {}
void SimulatedRadio::removeAllServices(ClientId) {}
void SimulatedRadio::startAdvertising(ClientId client, const AdvertisingData &) {
    auto it = model_->clients.find(client);
    if (it != model_->clients.end()) it->second.advertising = true;
}
void SimulatedRadio::stopAdvertising(ClientId client) {
    auto it = model_->clients.find(client);
    if (it != model_->clients.end()) it->second.advertising = false;
}
bool SimulatedRadio::isAdvertising(ClientId client) const {
    auto it = model_->clients.find(client);
    return it != model_->clients.end() && it->second.advertising;
}
void SimulatedRadio::respond(ClientId, uint64_t, int, const Bytes &) {}
bool SimulatedRadio::updateValue(ClientId, uint16_t, const Bytes &, const std::vector<std::string> &) {
    return true;
}

std::shared_ptr<Radio> makeDefaultRadio() {
    return SimulatedRadio::shared();
}

} // namespace pavo::bluetooth
