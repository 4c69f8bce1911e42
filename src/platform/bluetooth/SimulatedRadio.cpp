/*
 * Plays a Bluetooth radio inside the process, driven by samples from the device hub. Power,
 * advertisement and trace-line samples enter through apply and change one Model, which the client
 * calls read and change as well. Results go back to delegates in blocks posted to the main queue,
 * apart from discovered, which hear calls directly. The other direction is covered too: trace
 * lines play remote centrals that use our published services, and what they are answered is
 * delivered to the hub. A client must be added before its other calls have an effect, and a link
 * must be connected before its attributes can be used.
 */
#include "platform/bluetooth/SimulatedRadio.h"

#include "platform/bluetooth/BluezRadio.h"
#include "platform/device/DeviceHub.h"
#include "platform/dispatch/dispatch.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace pavo::bluetooth {

namespace {

// Posts the block instead of running it in place, so a delegate is called after the current method
// has finished with the model. The blocks in this code carry copies and weak pointers, because a
// client or its delegate may be gone by the time they run.
void onMain(std::function<void()> block) {
    dispatch_async(dispatch_get_main_queue(), std::move(block));
}

Ref<CBUUID> uuidOfText(const std::string &text) {
    return CBUUID::UUIDWithString(NSString::fromUTF8(text));
}

// An empty filter lets everything through, as the discovery calls want it. connectedPeripherals
// does its own comparison, since there an empty list selects nothing.
bool matches(const std::vector<Ref<CBUUID>> &filter, const CBUUID *uuid) {
    if (filter.empty()) return true;
    for (const Ref<CBUUID> &f : filter)
        if (f->isEqual(uuid)) return true;
    return false;
}

constexpr const char *kNotConnected = "The peripheral is not connected.";
constexpr const char *kUnknownAttribute = "The attribute handle is not valid.";

} // namespace

// All the state behind the radio. Devices are keyed by the identifier made from their address,
// attributes by handle, and clients by the id they were given. References into these maps stay
// valid while other entries are added, which the methods rely on when they hold a Device or
// Characteristic reference.
struct SimulatedRadio::Model {
    // A device around us, as a trace describes it.
    struct Descriptor {
        uint16_t handle = 0;
        Ref<CBUUID> uuid;
        Bytes value;
    };
    struct Characteristic {
        // The handle of the value, one above that of the declaration.
        uint16_t handle = 0;
        uint16_t service = 0;
        Ref<CBUUID> uuid;
        uint32_t properties = 0;
        Bytes value;
        std::vector<Descriptor> descriptors;
        // Clients that switched notifications on. Entries are removed when the link ends, so a new
        // connection starts without subscriptions.
        std::set<ClientId> subscribers;
    };
    struct Service {
        uint16_t handle = 0;
        Ref<CBUUID> uuid;
        bool primary = true;
        std::vector<uint16_t> characteristics; // handles, in order
    };
    struct Device {
        std::string id, address;
        std::optional<std::string> name;
        bool described = false;   // a trace gave its database
        bool connectable = false; // heard advertising connectably
        int failures = 0;         // connection attempts still to fail
        int rssi = -60;
        int mtu = 185;
        // Starts at 1 because handle 0 is reserved in the attribute protocol. Services,
        // characteristics and descriptors draw from this one counter, so a handle names one
        // attribute of the device.
        uint16_t nextHandle = 1;
        std::vector<Service> services;
        std::map<uint16_t, Characteristic> characteristics;
        // A client with no entry here is disconnected; ending a link means erasing its entry.
        std::map<ClientId, ConnectionState> links;
    };

    // Our own peripheral's database and the remote centrals that use it.
    struct Published {
        ClientId owner = 0;
        uint16_t service = 0;
        LocalCharacteristic characteristic;
        Bytes value; // the fixed value, when the characteristic has one
        std::set<std::string> subscribers;
    };
    // What respond needs once the app answers: who may answer, and the central's name, operation
    // and UUID text to repeat in the answer sent to the hub.
    struct PendingRequest {
        ClientId owner = 0;
        std::string central, op, uuid;
        uint16_t characteristic = 0;
        // Set for a write without response, whose answer went out before the app was asked.
        bool answered = false;
    };

    struct Client {
        std::weak_ptr<CentralDelegate> central;
        std::weak_ptr<PeripheralDelegate> peripheral;
        bool scanning = false;
        ScanOptions scan;
        // What each peripheral last reported to this scan (duplicates filter).
        std::map<std::string, Bytes> reported;
        bool advertising = false;
        AdvertisingData advertisingData;
        std::vector<std::pair<Ref<CBUUID>, uint16_t>> services; // our published ones
    };

    ClientId nextClient = 1;
    std::map<ClientId, Client> clients;
    std::map<std::string, Device> devices; // by identifier
    std::string lastDescribed;             // identifier the definition lines fill
    uint16_t nextLocalHandle = 1;
    std::map<uint16_t, Published> published;     // by characteristic handle
    std::map<std::string, std::string> centrals; // remote central name to identifier
    std::set<std::string> connectedCentrals;
    uint64_t nextRequest = 1;
    std::map<uint64_t, PendingRequest> requests;
    bool queueFull = false;
    std::set<ClientId> refusedUpdates; // clients to tell when the queue has room

    // Finds the device or creates it with the defaults above. Use find where an unknown peripheral
    // must stay unknown, because an entry made here also shows up in knownPeripherals.
    Device &device(const std::string &address) {
        const std::string id = peripheralIdentifier(kSimulatedAdapter, address);
        Device &d = devices[id];
        d.id = id;
        d.address = normalisedAddress(address);
        return d;
    }
    Device *find(const std::string &id) {
        auto it = devices.find(id);
        return it == devices.end() ? nullptr : &it->second;
    }
    Characteristic *characteristic(Device &d, uint16_t handle) {
        auto it = d.characteristics.find(handle);
        return it == d.characteristics.end() ? nullptr : &it->second;
    }
    Client *client(ClientId id) {
        auto it = clients.find(id);
        return it == clients.end() ? nullptr : &it->second;
    }
    std::weak_ptr<CentralDelegate> centralOf(ClientId id) {
        Client *c = client(id);
        return c ? c->central : std::weak_ptr<CentralDelegate>();
    }
    std::weak_ptr<PeripheralDelegate> peripheralOf(ClientId id) {
        Client *c = client(id);
        return c ? c->peripheral : std::weak_ptr<PeripheralDelegate>();
    }
    // A link still in the Connecting state does not count, so attribute calls made before
    // connected is reported fail as not connected.
    bool connected(const Device &d, ClientId client) const {
        auto it = d.links.find(client);
        return it != d.links.end() && it->second == ConnectionState::Connected;
    }
    // Compares parsed UUIDs, so the short and the long spelling find the same entry. If a UUID was
    // published more than once, the lowest handle wins, since the map is walked in handle order.
    Published *publishedByUUID(const std::string &text) {
        Ref<CBUUID> u = uuidOfText(text);
        if (!u) return nullptr;
        for (auto &[handle, p] : published)
            if (p.characteristic.uuid->isEqual(u)) return &p;
        return nullptr;
    }
};

SimulatedRadio::SimulatedRadio() : model_(std::make_unique<Model>()) {}
SimulatedRadio::~SimulatedRadio() = default;

// Construction takes two steps because weak_from_this yields nothing until a shared_ptr owns the
// object; calling follow from the constructor would subscribe with an empty pointer.
std::shared_ptr<SimulatedRadio> SimulatedRadio::create() {
    std::shared_ptr<SimulatedRadio> radio(new SimulatedRadio());
    radio->follow();
    return radio;
}

// Holds one radio for the whole process. call_once makes it on first use, even when several
// threads ask at the same time.
std::shared_ptr<SimulatedRadio> SimulatedRadio::shared() {
    static std::once_flag once;
    static std::shared_ptr<SimulatedRadio> radio;
    std::call_once(once, [] { radio = create(); });
    return radio;
}

// The subscriptions hold the radio weakly, so they don't keep it alive, and a sample that arrives
// after its end is dropped.
void SimulatedRadio::follow() {
    hub::DeviceHub &hub = hub::deviceHub();
    std::weak_ptr<SimulatedRadio> weak = weak_from_this();
    auto feed = [weak](const hub::Sample &s) {
        if (std::shared_ptr<SimulatedRadio> self = weak.lock()) self->apply(s);
    };
    // Takes over the last known power state before subscribing, so a radio created after the power
    // sample was sent still starts in the right state.
    if (std::optional<hub::Sample> last = hub.latest(kPowerChannel)) apply(*last);
    for (const char *channel : {kPowerChannel, kAdvertisementChannel, kLineChannel})
        feeds_.push_back(hub.subscribe(channel, feed));
}

// Sorts samples by channel. A power sample with an unknown state text is ignored and leaves the
// current state as it was.
void SimulatedRadio::apply(const hub::Sample &sample) {
    if (sample.channel == kPowerChannel) {
        if (std::optional<RadioState> s = radioStateFromText(sample.text("state"))) setState(*s);
        return;
    }
    if (sample.channel == kAdvertisementChannel) {
        const std::string address = normalisedAddress(sample.text("address"));
        if (address.empty()) return;
        Advertisement ad;
        // What a damaged packet held before the damage is still heard.
        parseAdvertisingData(sample.bytes, ad);
        ad.address = address;
        // The identifier comes from the same adapter and address pair as in Model::device, so the
        // one reported to a scan can be passed to connect.
        ad.peripheral = peripheralIdentifier(kSimulatedAdapter, address);
        ad.rssi = int(sample.number("rssi", -60));
        // Connectable unless the sample says exactly "no"; a sample without the field counts as
        // connectable.
        ad.connectable = sample.text("connectable", "yes") != "no";
        hear(std::move(ad));
        return;
    }
    if (sample.channel == kLineChannel) applyLine(sample);
}

// Applies a power change and tells every client. A repeated state is dropped at the top, so
// delegates hear of real changes only. The links are ended before the state messages are posted,
// so on the main queue a lost link is reported ahead of the new power state.
void SimulatedRadio::setState(RadioState state) {
    if (state == state_) return;
    state_ = state;
    if (state != RadioState::PoweredOn) {
        for (auto &[id, c] : model_->clients) {
            // The scanning flag is left set, so a scan resumes when power returns, and the emptied
            // list lets it report every peripheral afresh. Advertising is switched off and has to
            // be started again.
            c.reported.clear();
            c.advertising = false;
        }
        // Switching off ends every link.
        std::vector<std::string> linked;
        for (auto &[id, d] : model_->devices)
            if (!d.links.empty()) linked.push_back(id);
        for (const std::string &id : linked)
            dropConnections(id, "Bluetooth is not powered on.");
        model_->connectedCentrals.clear();
        for (auto &[h, p] : model_->published)
            p.subscribers.clear();
    }
    for (auto &[id, c] : model_->clients) {
        std::weak_ptr<CentralDelegate> central = c.central;
        std::weak_ptr<PeripheralDelegate> peripheral = c.peripheral;
        // Captures both delegates rather than the client entry, which may be erased before the
        // block runs. A client has one of the two set, and locking the other gives null.
        onMain([central, peripheral, state] {
            if (auto d = central.lock()) d->radioStateChanged(state);
            if (auto d = peripheral.lock()) d->radioStateChanged(state);
        });
    }
}

// Records the device first and then offers the packet to each scan. The device becomes known even
// when nobody is scanning, so it can be found by identifier later.
void SimulatedRadio::hear(Advertisement ad) {
    if (state_ != RadioState::PoweredOn) return;
    Model::Device &device = model_->device(ad.address);
    if (ad.localName) device.name = *ad.localName;
    device.rssi = ad.rssi;
    // Once heard as connectable, a device stays so; a later packet that is not connectable doesn't
    // take it back.
    device.connectable = device.connectable || ad.connectable;
    for (auto &[id, c] : model_->clients) {
        if (!c.scanning) continue;
        // One advertised service out of the list is enough. A scan without a list takes every
        // packet.
        if (!c.scan.services.empty()) {
            bool wanted = false;
            for (const Ref<CBUUID> &s : c.scan.services)
                wanted = wanted || ad.advertises(s);
            if (!wanted) continue;
        }
        if (!c.scan.allowDuplicates) {
            auto it = c.reported.find(ad.peripheral);
            // Only the last packet is remembered. Packets A, A, B, A from one peripheral are
            // therefore reported as A, B, A. A change in signal strength alone is not reported, as
            // the raw bytes are the same.
            if (it != c.reported.end() && it->second == ad.raw) continue;
            c.reported[ad.peripheral] = ad.raw;
        }
        if (auto d = c.central.lock()) d->discovered(ad);
    }
}

// Reads the model directly, without a client or a link. With several characteristics of the same
// UUID, the one with the lowest handle answers.
std::optional<Bytes> SimulatedRadio::peripheralValue(const std::string &address, const CBUUID *uuid) const {
    auto it = model_->devices.find(peripheralIdentifier(kSimulatedAdapter, address));
    if (it == model_->devices.end() || !uuid) return std::nullopt;
    for (const auto &[h, c] : it->second.characteristics)
        if (c.uuid->isEqual(uuid)) return c.value;
    return std::nullopt;
}

std::optional<Bytes> SimulatedRadio::localValue(uint16_t characteristic) const {
    auto it = model_->published.find(characteristic);
    if (it == model_->published.end()) return std::nullopt;
    return it->second.characteristic.value ? *it->second.characteristic.value : it->second.value;
}

// ---- trace lines ----

void SimulatedRadio::applyLine(const hub::Sample &s) {
    const std::string verb = s.text("verb");
    const std::string arg1 = s.text("arg1");
    Model &m = *model_;
    // The fallback stands in for a missing key only. Text that is present but not a number becomes
    // 0 through atoi.
    auto number = [&](const char *key, int fallback) {
        auto it = s.texts.find(key);
        return it == s.texts.end() ? fallback : std::atoi(it->second.c_str());
    };
    // Starts a device description that the following service, characteristic and descriptor lines
    // fill in. Handles restart at 1, so the same lines give the same handles each time. Name, rssi
    // and mtu keep their earlier values when the line leaves them out, while the failure count
    // goes back to 0.
    if (verb == "peripheral") {
        if (normalisedAddress(arg1).empty()) return;
        Model::Device &d = m.device(arg1);
        // A new description replaces the old database.
        d.services.clear();
        d.characteristics.clear();
        d.nextHandle = 1;
        d.described = true;
        if (s.texts.count("name")) d.name = s.text("name");
        d.failures = number("fail", 0);
        d.rssi = number("rssi", d.rssi);
        d.mtu = number("mtu", d.mtu);
        // The definition lines carry no address, so this is how they find their device. They must
        // follow the peripheral line they belong to.
        m.lastDescribed = d.id;
        return;
    }
    if (verb == "service" || verb == "characteristic" || verb == "descriptor") {
        Model::Device *d = m.find(m.lastDescribed);
        Ref<CBUUID> uuid = uuidOfText(arg1);
        // Dropped before any handle is taken, so an unreadable line doesn't shift the handles of
        // the lines after it.
        if (!d || !uuid) return;
        Bytes value;
        readHex(s.text("value"), value);
        if (verb == "service") {
            Model::Service service;
            // From a fresh description, a service, one characteristic and one descriptor get these
            // handles: service 1, declaration 2, value 3, descriptor 4. The next service is then
            // 5.
            service.handle = d->nextHandle++;
            service.uuid = uuid;
            service.primary = s.text("primary", "yes") != "no";
            d->services.push_back(service);
            return;
        }
        // Nesting follows the order of the lines: a characteristic joins the latest service, and a
        // descriptor the latest characteristic of that service. Without such a parent the line is
        // ignored.
        if (d->services.empty()) return;
        if (verb == "characteristic") {
            Model::Characteristic c;
            // The declaration takes one handle, the value the next.
            d->nextHandle++;
            c.handle = d->nextHandle++;
            c.service = d->services.back().handle;
            c.uuid = uuid;
            // Missing or unreadable properties become 0, and reading, writing and subscribing are
            // then all refused.
            c.properties = propertiesFromText(s.text("properties")).value_or(0);
            c.value = value;
            d->services.back().characteristics.push_back(c.handle);
            d->characteristics[c.handle] = c;
            return;
        }
        if (d->services.back().characteristics.empty()) return;
        // The handle was stored in the service and in the map together, so operator[] finds an
        // existing entry here.
        Model::Characteristic &c = d->characteristics[d->services.back().characteristics.back()];
        c.descriptors.push_back({d->nextHandle++, uuid, value});
        return;
    }
    // Changes the value of the first characteristic with this UUID and tells its connected
    // subscribers. The value is stored even while the radio is off, so a later read sees it, but
    // no notification goes out then.
    if (verb == "notify") {
        Model::Device *d = m.find(peripheralIdentifier(kSimulatedAdapter, arg1));
        Ref<CBUUID> uuid = uuidOfText(s.text("arg2"));
        Bytes value;
        if (!d || !uuid || !readHex(s.text("arg3"), value)) return;
        for (auto &[h, c] : d->characteristics) {
            if (!c.uuid->isEqual(uuid)) continue;
            c.value = value;
            if (state_ != RadioState::PoweredOn) break;
            for (ClientId client : c.subscribers) {
                if (!m.connected(*d, client)) continue;
                std::weak_ptr<CentralDelegate> w = m.centralOf(client);
                onMain([w, id = d->id, handle = c.handle, value] {
                    if (auto del = w.lock()) del->valueUpdated(id, handle, value, {});
                });
            }
            break;
        }
        return;
    }
    if (verb == "disconnect") {
        dropConnections(peripheralIdentifier(kSimulatedAdapter, arg1),
                        "The connection has timed out unexpectedly.");
        return;
    }
    // Adds to the failures still to come, whereas fail on a peripheral line replaces them. An
    // unknown address creates a device that is neither described nor connectable yet, and connect
    // refuses such a device without using up the count.
    if (verb == "fail") {
        m.device(arg1).failures += number("count", 1);
        return;
    }
    if (verb == "queue") {
        // Anything other than "full" opens the queue again.
        m.queueFull = arg1 == "full";
        if (!m.queueFull) {
            std::set<ClientId> waiting;
            // Empties the set before telling the clients, so each is told once per refusal period.
            // A client refused again later enters a fresh set.
            waiting.swap(m.refusedUpdates);
            for (ClientId client : waiting) {
                std::weak_ptr<PeripheralDelegate> w = m.peripheralOf(client);
                onMain([w] {
                    if (auto del = w.lock()) del->readyToUpdateSubscribers();
                });
            }
        }
        return;
    }
    if (verb == "central") playCentral(s);
}

// Ends the links of every client to one peripheral. The links are swapped out first, so
// connectionState already says disconnected when the delegates are called, and a connect block
// still waiting on the main queue finds no entry and does nothing.
void SimulatedRadio::dropConnections(const std::string &peripheral, const ErrorText &why) {
    Model::Device *d = model_->find(peripheral);
    if (!d) return;
    std::map<ClientId, ConnectionState> links;
    links.swap(d->links);
    for (auto &[h, c] : d->characteristics)
        c.subscribers.clear();
    for (const auto &[client, state] : links) {
        std::weak_ptr<CentralDelegate> w = model_->centralOf(client);
        // An attempt that was not finished must be reported as a failed connection, because its
        // client was never told it was connected.
        const bool wasConnecting = state == ConnectionState::Connecting;
        onMain([w, id = d->id, why, wasConnecting] {
            auto del = w.lock();
            if (!del) return;
            if (wasConnecting)
                del->connectFailed(id, why);
            else
                del->disconnected(id, why);
        });
    }
}

// A remote central using our peripheral; what it is answered goes to the hub.
void SimulatedRadio::playCentral(const hub::Sample &s) {
    // Connect and disconnect are handled first, as they name no characteristic. The other
    // operations look up the published characteristic and either answer at once or hand a request
    // to the app, which answers through respond.
    Model &m = *model_;
    const std::string name = s.text("arg1"), op = s.text("arg2");
    std::string &id = m.centrals[name];
    // Made once per name and then kept, so the app sees one identifier for a central however often
    // it comes back.
    if (id.empty()) id = peripheralIdentifier("simulated central", name);
    auto answer = [name](const std::string &op, const std::string &uuid, int result, const Bytes &value) {
        hub::Sample a;
        a.channel = kCentralAnswerChannel;
        a.texts["central"] = name;
        a.texts["op"] = op;
        a.texts["uuid"] = uuid;
        a.numbers["result"] = result;
        a.bytes = value;
        hub::deviceHub().deliver(std::move(a));
    };
    if (state_ != RadioState::PoweredOn) {
        answer(op, s.text("arg3"), kATTUnlikelyError, {});
        return;
    }
    if (op == "connect") {
        m.connectedCentrals.insert(id);
        answer(op, "", kATTSuccess, {});
        return;
    }
    if (op == "disconnect") {
        m.connectedCentrals.erase(id);
        for (auto &[handle, p] : m.published) {
            // erase gives 0 when the central had not subscribed to this characteristic, so its
            // owner is told only of subscriptions that really ended.
            if (!p.subscribers.erase(id)) continue;
            std::weak_ptr<PeripheralDelegate> w = m.peripheralOf(p.owner);
            onMain([w, id, handle = handle] {
                if (auto del = w.lock()) del->unsubscribed(id, handle);
            });
        }
        answer(op, "", kATTSuccess, {});
        return;
    }
    // Every other operation needs a link; a central that never said connect gets one.
    m.connectedCentrals.insert(id);
    const std::string uuidText = s.text("arg3");
    Ref<CBUUID> uuid = uuidOfText(uuidText);
    // Answers carry the normal spelling: "2a37" goes back as "2A37". Text that is no UUID is
    // returned as it was written.
    const std::string shown = uuid ? uuid->UUIDString()->utf8() : uuidText;
    Model::Published *p = m.publishedByUUID(uuidText);
    if (op == "subscribe" || op == "unsubscribe") {
        // An unknown characteristic and one that can neither notify nor indicate get the same
        // refusal.
        if (!p || !(p->characteristic.properties & (kPropertyNotify | kPropertyIndicate))) {
            answer(op, shown, kATTRequestNotSupported, {});
            return;
        }
        const bool on = op == "subscribe";
        // A repeated subscribe, or an unsubscribe without a subscription, is still answered with
        // success, but the app hears nothing because nothing changed.
        const bool changed = on ? p->subscribers.insert(id).second : p->subscribers.erase(id) > 0;
        if (changed) {
            std::weak_ptr<PeripheralDelegate> w = m.peripheralOf(p->owner);
            onMain([w, id, on, handle = p->characteristic.handle] {
                auto del = w.lock();
                if (!del) return;
                if (on)
                    del->subscribed(id, handle);
                else
                    del->unsubscribed(id, handle);
            });
        }
        answer(op, shown, kATTSuccess, {});
        return;
    }
    if (op == "read") {
        if (!p) {
            // No such attribute: the stack answers before the app hears of it.
            answer(op, shown, kATTReadNotPermitted, {});
            return;
        }
        const size_t offset = size_t(std::atoi(s.text("offset", "0").c_str()));
        // A characteristic with a fixed value is answered here, and the app is not asked.
        if (p->characteristic.value) {
            const Bytes &v = *p->characteristic.value;
            // An offset equal to the length is allowed and gives an empty answer. For a value of 4
            // bytes, offset 4 succeeds with nothing and offset 5 is invalid. A negative offset
            // turns into a huge size_t and is refused too.
            if (offset > v.size())
                answer(op, shown, kATTInvalidOffset, {});
            else
                answer(op, shown, kATTSuccess, Bytes(v.begin() + long(offset), v.end()));
            return;
        }
        ReadRequest r;
        r.id = m.nextRequest++;
        r.central = id;
        r.characteristic = p->characteristic.handle;
        r.uuid = p->characteristic.uuid;
        r.properties = p->characteristic.properties;
        r.offset = offset;
        // Stored before the block is posted, so that respond finds the request even if the
        // delegate answers from inside readRequest.
        m.requests[r.id] = {p->owner, name, op, shown, r.characteristic, false};
        std::weak_ptr<PeripheralDelegate> w = m.peripheralOf(p->owner);
        onMain([w, r] {
            if (auto del = w.lock()) del->readRequest(r);
        });
        return;
    }
    if (op == "write") {
        std::vector<WriteRequest> batch;
        ClientId owner = 0;
        const int args = int(s.number("args"));
        // Takes pairs of UUID and value from arg3 on. With args at 6 the pairs are arg3 with arg4
        // and arg5 with arg6; with args at 5 the lone arg5 is left out.
        for (int i = 3; i + 1 <= args; i += 2) {
            WriteChunk chunk;
            readWriteChunk(s.text("arg" + std::to_string(i + 1)), chunk);
            Model::Published *target = m.publishedByUUID(s.text("arg" + std::to_string(i)));
            // One unknown target refuses the whole batch. Nothing has been handed to the app yet,
            // so no part of it is carried out.
            if (!target) {
                // Unknown handles never reach the app.
                answer(op, shown, kATTWriteNotPermitted, {});
                return;
            }
            // Client ids start at 1, so 0 means that no owner has been found yet.
            if (!owner) owner = target->owner;
            WriteRequest w;
            w.id = m.nextRequest++;
            w.central = id;
            w.characteristic = target->characteristic.handle;
            w.uuid = target->characteristic.uuid;
            w.properties = target->characteristic.properties;
            w.offset = chunk.offset;
            w.value = chunk.value;
            batch.push_back(std::move(w));
        }
        if (batch.empty()) return;
        const bool response = s.text("response", "yes") != "no";
        for (WriteRequest &w : batch)
            w.needsResponse = response;
        // Only the first id is recorded, because a batch gets a single answer. The app must
        // respond with the id of the first request; respond ignores the others.
        m.requests[batch[0].id] = {owner, name, op, shown, batch[0].characteristic, !response};
        // Without a response the central is answered at once, and the entry is marked answered so
        // that a later respond call sends nothing more.
        if (!response) answer("write", shown, kATTSuccess, {});
        std::weak_ptr<PeripheralDelegate> w = m.peripheralOf(owner);
        onMain([w, batch] {
            if (auto del = w.lock()) del->writeRequests(batch);
        });
    }
}

// ---- clients ----

ClientId SimulatedRadio::addCentral(std::weak_ptr<CentralDelegate> delegate) {
    // Both roles draw ids from one counter and share the clients map, so an id is enough to find
    // the right delegate.
    ClientId id = model_->nextClient++;
    model_->clients[id].central = std::move(delegate);
    return id;
}

ClientId SimulatedRadio::addPeripheral(std::weak_ptr<PeripheralDelegate> delegate) {
    ClientId id = model_->nextClient++;
    model_->clients[id].peripheral = std::move(delegate);
    return id;
}

// Clears out everything that refers to the client, without telling its delegate. Blocks already
// posted hold their own weak pointer and still reach a delegate that is alive.
void SimulatedRadio::removeClient(ClientId client) {
    for (auto &[id, d] : model_->devices) {
        d.links.erase(client);
        for (auto &[h, c] : d.characteristics)
            c.subscribers.erase(client);
    }
    removeAllServices(client);
    model_->refusedUpdates.erase(client);
    model_->clients.erase(client);
}

// ---- central role ----

void SimulatedRadio::startScan(ClientId client, const ScanOptions &options) {
    // Starting again replaces the options and forgets what was reported, so known peripherals are
    // reported once more. The request is accepted with the radio off and takes effect once it is
    // on.
    Model::Client *c = model_->client(client);
    if (!c) return;
    c->scanning = true;
    c->scan = options;
    c->reported.clear();
}

void SimulatedRadio::stopScan(ClientId client) {
    Model::Client *c = model_->client(client);
    if (!c) return;
    c->scanning = false;
    c->reported.clear();
}

bool SimulatedRadio::isScanning(ClientId client) const {
    const Model::Client *c = model_->client(client);
    // The flag survives a power loss, so the state is checked as well.
    return c && c->scanning && state_ == RadioState::PoweredOn;
}

// The attempt is made in two steps: the link becomes Connecting now and Connected in a block on
// the main queue. Until that block runs the client can cancel, or the link can be dropped.
void SimulatedRadio::connect(ClientId client, const std::string &peripheral) {
    Model &m = *model_;
    Model::Device *d = m.find(peripheral);
    std::weak_ptr<CentralDelegate> w = m.centralOf(client);
    if (!m.client(client)) return;
    if (state_ != RadioState::PoweredOn || !d || (!d->described && !d->connectable)) {
        // Nothing answers: the platform would wait; here the attempt fails.
        onMain([w, peripheral] {
            if (auto del = w.lock()) del->connectFailed(peripheral, "The peripheral does not answer.");
        });
        return;
    }
    // operator[] adds a zero-valued entry for a new client, so the zero ConnectionState must be
    // neither Connected nor Connecting, or a first attempt would stop here. A repeated call is
    // ignored without an answer.
    auto &link = d->links[client];
    if (link == ConnectionState::Connected || link == ConnectionState::Connecting) return;
    if (d->failures > 0) {
        // With failures at 2, two attempts fail and the third goes through. The entry added above
        // is erased so that no link is left behind by the failed attempt.
        d->failures--;
        d->links.erase(client);
        onMain([w, peripheral] {
            if (auto del = w.lock()) del->connectFailed(peripheral, "The connection failed.");
        });
        return;
    }
    link = ConnectionState::Connecting;
    std::weak_ptr<SimulatedRadio> self = weak_from_this();
    onMain([self, w, client, peripheral] {
        auto radio = self.lock();
        if (!radio) return;
        // Looks everything up again by identifier, because the link may have changed since the
        // block was posted.
        Model::Device *d = radio->model_->find(peripheral);
        if (!d) return;
        auto it = d->links.find(client);
        // Cancelled before it was made.
        if (it == d->links.end() || it->second != ConnectionState::Connecting) return;
        it->second = ConnectionState::Connected;
        if (auto del = w.lock()) del->connected(peripheral);
    });
}

// Also cancels an attempt still in progress. Without a link nothing happens and no callback
// follows.
void SimulatedRadio::disconnect(ClientId client, const std::string &peripheral) {
    Model::Device *d = model_->find(peripheral);
    if (!d) return;
    auto it = d->links.find(client);
    if (it == d->links.end()) return;
    d->links.erase(it);
    // Only this client's subscriptions go; other clients linked to the same peripheral keep
    // theirs.
    for (auto &[h, c] : d->characteristics)
        c.subscribers.erase(client);
    std::weak_ptr<CentralDelegate> w = model_->centralOf(client);
    onMain([w, peripheral] {
        // The empty error text marks an end the client asked for, while dropConnections passes a
        // reason.
        if (auto del = w.lock()) del->disconnected(peripheral, {});
    });
}

ConnectionState SimulatedRadio::connectionState(ClientId client, const std::string &peripheral) const {
    Model::Device *d = model_->find(peripheral);
    if (!d) return ConnectionState::Disconnected;
    auto it = d->links.find(client);
    return it == d->links.end() ? ConnectionState::Disconnected : it->second;
}

std::optional<std::string> SimulatedRadio::peripheralName(const std::string &peripheral) const {
    Model::Device *d = model_->find(peripheral);
    if (!d) return std::nullopt;
    return d->name;
}

std::vector<std::string> SimulatedRadio::knownPeripherals(const std::vector<std::string> &identifiers) const {
    std::vector<std::string> out;
    // Keeps the caller's order and repeats, and leaves out unknown identifiers.
    for (const std::string &id : identifiers)
        if (model_->find(id)) out.push_back(id);
    return out;
}

std::vector<std::string>
SimulatedRadio::connectedPeripherals(const std::vector<Ref<CBUUID>> &services) const {
    // Counts a link held by any client, not just the one asking. One of the given services must be
    // in the device's database, so an empty list gives an empty result.
    std::vector<std::string> out;
    for (auto &[id, d] : model_->devices) {
        bool linked = false;
        for (const auto &[c, state] : d.links)
            linked = linked || state == ConnectionState::Connected;
        if (!linked) continue;
        bool offers = false;
        for (const Model::Service &s : d.services)
            for (const Ref<CBUUID> &u : services)
                offers = offers || s.uuid->isEqual(u);
        if (offers) out.push_back(id);
    }
    return out;
}

void SimulatedRadio::discoverServices(ClientId client, const std::string &peripheral,
                                      const std::vector<Ref<CBUUID>> &filter) {
    // The result is worked out now and copied into the block, so the delegate gets the database as
    // it was at the time of the call. The other attribute calls below work in the same way.
    Model::Device *d = model_->find(peripheral);
    std::weak_ptr<CentralDelegate> w = model_->centralOf(client);
    std::vector<RemoteService> found;
    ErrorText error;
    if (!d || !model_->connected(*d, client))
        error = kNotConnected;
    else
        for (const Model::Service &s : d->services)
            if (matches(filter, s.uuid)) found.push_back({s.handle, s.uuid, s.primary});
    onMain([w, peripheral, found, error] {
        if (auto del = w.lock()) del->servicesDiscovered(peripheral, found, error);
    });
}

void SimulatedRadio::discoverCharacteristics(ClientId client, const std::string &peripheral, uint16_t service,
                                             const std::vector<Ref<CBUUID>> &filter) {
    Model::Device *d = model_->find(peripheral);
    std::weak_ptr<CentralDelegate> w = model_->centralOf(client);
    std::vector<RemoteCharacteristic> found;
    ErrorText error;
    if (!d || !model_->connected(*d, client)) {
        error = kNotConnected;
    } else {
        auto s = std::find_if(d->services.begin(), d->services.end(),
                              [&](const Model::Service &x) { return x.handle == service; });
        if (s == d->services.end())
            error = kUnknownAttribute;
        else
            for (uint16_t h : s->characteristics) {
                // operator[] adds nothing here, because applyLine enters each handle in both the
                // service and the map.
                const Model::Characteristic &c = d->characteristics[h];
                if (matches(filter, c.uuid)) found.push_back({c.handle, c.service, c.uuid, c.properties});
            }
    }
    onMain([w, peripheral, service, found, error] {
        if (auto del = w.lock()) del->characteristicsDiscovered(peripheral, service, found, error);
    });
}

void SimulatedRadio::discoverDescriptors(ClientId client, const std::string &peripheral,
                                         uint16_t characteristic) {
    Model::Device *d = model_->find(peripheral);
    std::weak_ptr<CentralDelegate> w = model_->centralOf(client);
    std::vector<RemoteDescriptor> found;
    ErrorText error;
    Model::Characteristic *c = d ? model_->characteristic(*d, characteristic) : nullptr;
    // The link is checked before the handle, so a client that is not connected gets that error
    // even for a handle that doesn't exist.
    if (!d || !model_->connected(*d, client))
        error = kNotConnected;
    else if (!c)
        error = kUnknownAttribute;
    else
        for (const Model::Descriptor &x : c->descriptors)
            found.push_back({x.handle, characteristic, x.uuid});
    onMain([w, peripheral, characteristic, found, error] {
        if (auto del = w.lock()) del->descriptorsDiscovered(peripheral, characteristic, found, error);
    });
}

void SimulatedRadio::readValue(ClientId client, const std::string &peripheral, uint16_t characteristic) {
    Model::Device *d = model_->find(peripheral);
    std::weak_ptr<CentralDelegate> w = model_->centralOf(client);
    Model::Characteristic *c = d ? model_->characteristic(*d, characteristic) : nullptr;
    ErrorText error;
    Bytes value;
    if (!d || !model_->connected(*d, client))
        error = kNotConnected;
    else if (!c)
        error = kUnknownAttribute;
    else if (!(c->properties & kPropertyRead))
        error = "Reading is not permitted.";
    else
        value = c->value;
    // Uses the same callback as a notification, so the delegate can't tell a read from a notified
    // value by the call alone.
    onMain([w, peripheral, characteristic, value, error] {
        if (auto del = w.lock()) del->valueUpdated(peripheral, characteristic, value, error);
    });
}

void SimulatedRadio::readDescriptor(ClientId client, const std::string &peripheral, uint16_t descriptor) {
    Model::Device *d = model_->find(peripheral);
    std::weak_ptr<CentralDelegate> w = model_->centralOf(client);
    // Begins as a failure and is cleared once the handle is found. The caller gives no
    // characteristic, so the descriptors of all of them are searched.
    ErrorText error = kUnknownAttribute;
    Bytes value;
    if (!d || !model_->connected(*d, client)) {
        error = kNotConnected;
    } else {
        for (auto &[h, c] : d->characteristics)
            for (const Model::Descriptor &x : c.descriptors)
                if (x.handle == descriptor) {
                    value = x.value;
                    error.clear();
                }
    }
    onMain([w, peripheral, descriptor, value, error] {
        if (auto del = w.lock()) del->descriptorValueUpdated(peripheral, descriptor, value, error);
    });
}

void SimulatedRadio::writeValue(ClientId client, const std::string &peripheral, uint16_t characteristic,
                                const Bytes &value, WriteType type) {
    Model::Device *d = model_->find(peripheral);
    std::weak_ptr<CentralDelegate> w = model_->centralOf(client);
    Model::Characteristic *c = d ? model_->characteristic(*d, characteristic) : nullptr;
    ErrorText error;
    // The two kinds of write need different properties; a characteristic that has one of them
    // still refuses the other kind.
    const uint32_t needed = type == WriteType::WithResponse ? kPropertyWrite : kPropertyWriteWithoutResponse;
    if (!d || !model_->connected(*d, client))
        error = kNotConnected;
    else if (!c)
        error = kUnknownAttribute;
    else if (!(c->properties & needed))
        error = "Writing is not permitted.";
    else
        c->value = value;
    // A write without response is never answered, even when it is dropped.
    if (type == WriteType::WithoutResponse) return;
    onMain([w, peripheral, characteristic, error] {
        if (auto del = w.lock()) del->valueWritten(peripheral, characteristic, error);
    });
}

void SimulatedRadio::setNotify(ClientId client, const std::string &peripheral, uint16_t characteristic,
                               bool enabled) {
    Model::Device *d = model_->find(peripheral);
    std::weak_ptr<CentralDelegate> w = model_->centralOf(client);
    Model::Characteristic *c = d ? model_->characteristic(*d, characteristic) : nullptr;
    ErrorText error;
    if (!d || !model_->connected(*d, client))
        error = kNotConnected;
    else if (!c)
        error = kUnknownAttribute;
    else if (!(c->properties & (kPropertyNotify | kPropertyIndicate)))
        error = "The request is not supported.";
    else if (enabled)
        c->subscribers.insert(client);
    else
        c->subscribers.erase(client);
    // After an error this is false whatever was asked for.
    const bool notifying = error.empty() && enabled;
    onMain([w, peripheral, characteristic, notifying, error] {
        if (auto del = w.lock()) del->notifyStateChanged(peripheral, characteristic, notifying, error);
    });
}

int SimulatedRadio::mtu(ClientId client, const std::string &peripheral) const {
    Model::Device *d = model_->find(peripheral);
    // 23 is the default MTU of the attribute protocol on Bluetooth LE, given when there is no
    // connection.
    return d && model_->connected(*d, client) ? d->mtu : 23;
}

void SimulatedRadio::readRSSI(ClientId client, const std::string &peripheral) {
    Model::Device *d = model_->find(peripheral);
    std::weak_ptr<CentralDelegate> w = model_->centralOf(client);
    const bool linked = d && model_->connected(*d, client);
    // A known device reports its last heard strength even when the error says it is not connected,
    // so the error has to be checked first.
    const int rssi = d ? d->rssi : 0;
    onMain([w, peripheral, rssi, linked] {
        if (auto del = w.lock())
            del->rssiRead(peripheral, rssi, linked ? ErrorText() : ErrorText(kNotConnected));
    });
}

// ---- peripheral role ----

void SimulatedRadio::addService(ClientId client, LocalService &service) {
    Model &m = *model_;
    Model::Client *c = m.client(client);
    if (!c) return;
    ErrorText error;
    // Without a UUID no handles are used up and nothing is published; the delegate gets the error.
    if (!service.uuid) {
        error = "The service has no UUID.";
    } else {
        service.handle = m.nextLocalHandle++;
        for (LocalCharacteristic &ch : service.characteristics) {
            // Skips one handle for the declaration, as in the trace database. From a counter at 1,
            // a service gets 1 and its first characteristic 3. If that one has two descriptors, 4
            // and 5 are set aside for them, and the second characteristic gets 7.
            m.nextLocalHandle++;
            ch.handle = m.nextLocalHandle++;
            m.nextLocalHandle = uint16_t(m.nextLocalHandle + ch.descriptors.size());
            Model::Published p;
            p.owner = client;
            p.service = service.handle;
            // Copied after the handle is set, so the published entry and the caller's service
            // agree on it.
            p.characteristic = ch;
            m.published[ch.handle] = std::move(p);
        }
        c->services.emplace_back(service.uuid, service.handle);
    }
    std::weak_ptr<PeripheralDelegate> w = c->peripheral;
    Ref<CBUUID> uuid = service.uuid;
    onMain([w, uuid, error] {
        if (auto del = w.lock()) del->serviceAdded(uuid, error);
    });
}

void SimulatedRadio::removeService(ClientId client, const CBUUID *service) {
    Model::Client *c = model_->client(client);
    if (!c || !service) return;
    // Removes every service of this client with the UUID, in case it was added twice. The iterator
    // moves on either by ++it or by what erase returns, not by both.
    for (auto it = c->services.begin(); it != c->services.end();) {
        if (!it->first->isEqual(service)) {
            ++it;
            continue;
        }
        const uint16_t handle = it->second;
        // Matches by service handle rather than UUID, so another client's service with the same
        // UUID stays published.
        std::erase_if(model_->published, [&](const auto &e) { return e.second.service == handle; });
        it = c->services.erase(it);
    }
}

void SimulatedRadio::removeAllServices(ClientId client) {
    Model::Client *c = model_->client(client);
    if (c) c->services.clear();
    // Goes by owner, so nothing of this client stays published even if its services list is
    // already empty.
    std::erase_if(model_->published, [&](const auto &e) { return e.second.owner == client; });
}

void SimulatedRadio::startAdvertising(ClientId client, const AdvertisingData &data) {
    Model::Client *c = model_->client(client);
    if (!c) return;
    ErrorText error;
    // While the radio is off the data is not stored, and the client has to start again once it is
    // on.
    if (state_ != RadioState::PoweredOn)
        error = "Bluetooth is not powered on.";
    else {
        c->advertising = true;
        c->advertisingData = data;
    }
    std::weak_ptr<PeripheralDelegate> w = c->peripheral;
    onMain([w, error] {
        if (auto del = w.lock()) del->advertisingStarted(error);
    });
}

void SimulatedRadio::stopAdvertising(ClientId client) {
    if (Model::Client *c = model_->client(client)) c->advertising = false;
}

bool SimulatedRadio::isAdvertising(ClientId client) const {
    const Model::Client *c = model_->client(client);
    return c && c->advertising;
}

// Sends the app's answer to the central that asked. An unknown id or another client's request is
// ignored, and since the entry is erased, a second answer to the same request has no effect.
void SimulatedRadio::respond(ClientId client, uint64_t request, int result, const Bytes &value) {
    auto it = model_->requests.find(request);
    if (it == model_->requests.end() || it->second.owner != client) return;
    // Copied because erasing the entry ends the life of what the iterator points to.
    Model::PendingRequest r = it->second;
    model_->requests.erase(it);
    // A write without response was already answered by the stack.
    if (r.answered) return;
    hub::Sample a;
    a.channel = kCentralAnswerChannel;
    a.texts["central"] = r.central;
    a.texts["op"] = r.op;
    a.texts["uuid"] = r.uuid;
    a.numbers["result"] = result;
    // Only a successful read carries a value; writes and errors go back without one.
    if (r.op == "read" && result == kATTSuccess) a.bytes = value;
    hub::deviceHub().deliver(std::move(a));
}

// Sends a value to subscribed centrals and returns false if it was not taken. Success means that
// the queue had room, not that anybody was subscribed.
bool SimulatedRadio::updateValue(ClientId client, uint16_t characteristic, const Bytes &value,
                                 const std::vector<std::string> &centrals) {
    Model &m = *model_;
    auto it = m.published.find(characteristic);
    if (it == m.published.end() || it->second.owner != client) return false;
    if (m.queueFull) {
        // Remembered so that the client hears readyToUpdateSubscribers when a queue line opens the
        // queue. A refusal for a wrong handle or owner is not remembered, as waiting would not
        // help.
        m.refusedUpdates.insert(client);
        return false;
    }
    const std::string uuid = it->second.characteristic.uuid->UUIDString()->utf8();
    for (const std::string &central : it->second.subscribers) {
        // An empty list means all subscribers. Otherwise a central must be both listed and
        // subscribed.
        if (!centrals.empty() && std::find(centrals.begin(), centrals.end(), central) == centrals.end())
            continue;
        std::string name;
        // Subscribers are kept by identifier, but the answers on the hub use the names from the
        // trace, so the map is searched backwards.
        for (const auto &[n, id] : m.centrals)
            if (id == central) name = n;
        hub::Sample a;
        a.channel = kCentralAnswerChannel;
        a.texts["central"] = name;
        a.texts["op"] = "notified";
        a.texts["uuid"] = uuid;
        a.numbers["result"] = kATTSuccess;
        a.bytes = value;
        hub::deviceHub().deliver(std::move(a));
    }
    return true;
}

// Picks the radio once per call: the simulated one on the virtual clock or when the variable asks
// for it, otherwise the host's through BlueZ. If the host radio can't be opened, the shared
// simulated one takes its place, so the caller gets a radio either way.
std::shared_ptr<Radio> makeDefaultRadio() {
    // On the virtual clock (tests) nothing outside the process may answer.
    const char *choice = std::getenv("PAVO_BLUETOOTH");
    const bool simulated = dispatch::virtualClock() || (choice && std::string(choice) == "simulated");
    if (!simulated)
        if (std::shared_ptr<Radio> host = openBluezRadio(700)) return host;
    return SimulatedRadio::shared();
}

} // namespace pavo::bluetooth
