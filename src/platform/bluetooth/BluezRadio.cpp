/*
 * Implements the Radio interface on top of BlueZ, reached over the system D-Bus. openBluezRadio
 * picks a powered adapter and takes a copy of BlueZ's object tree, which the radio then keeps
 * current from BlueZ's signals. Scan reports, discovery of services and connection lookups are
 * answered from that copy, while connecting, reading, writing and subscribing go out as
 * asynchronous calls. Signals and replies arrive on the bus's event loop, are unpacked there and
 * are then posted to the main queue, where the shared maps are read and changed. The peripheral
 * role is turned down with an error.
 */
#include "platform/bluetooth/BluezRadio.h"

#include "platform/dispatch/dispatch.h"

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace pavo::bluetooth {

namespace {

using Props = std::map<std::string, sdbus::Variant>;
using Interfaces = std::map<std::string, Props>;
using Objects = std::map<sdbus::ObjectPath, Interfaces>;

constexpr const char *kBluez = "org.bluez";
constexpr const char *kAdapter = "org.bluez.Adapter1";
constexpr const char *kDevice = "org.bluez.Device1";
constexpr const char *kService = "org.bluez.GattService1";
constexpr const char *kCharacteristic = "org.bluez.GattCharacteristic1";
constexpr const char *kDescriptor = "org.bluez.GattDescriptor1";
// Bounds a call whose reply never comes, for example from a device out of reach; it then ends with
// an error like any other failed call.
constexpr auto kCallTimeout = std::chrono::seconds(10);

// Reads a property as exactly type T. A missing key or a value of another type gives the fallback,
// because asking a variant for the wrong type throws. T must therefore match the D-Bus type, such
// as int16_t for RSSI.
template <class T> T prop(const Props &p, const char *key, T fallback = T()) {
    auto it = p.find(key);
    if (it == p.end() || !it->second.containsValueOfType<T>()) return fallback;
    return it->second.get<T>();
}

Ref<CBUUID> bluezUUID(const std::string &text) {
    return CBUUID::UUIDWithString(NSString::fromUTF8(text));
}

// ".../service000a/char000b/desc000d": the handle is the last component's hexadecimal digits.
uint16_t handleOf(const std::string &path) {
    const auto slash = path.rfind('/');
    const std::string last = path.substr(slash + 1);
    if (last.size() < 4) return 0;
    return uint16_t(std::strtoul(last.substr(last.size() - 4).c_str(), nullptr, 16));
}

// Going up the tree is a matter of cutting path components: a descriptor's parent is its
// characteristic, then come the service, the device and the adapter.
std::string parentOf(const std::string &path) {
    return path.substr(0, path.rfind('/'));
}

// Translates BlueZ's flag names to property bits. A flag without an entry in the table is passed
// over and does not spoil the rest.
uint32_t propertiesOf(const std::vector<std::string> &flags) {
    static const std::map<std::string, uint32_t> bits = {
        {"broadcast", kPropertyBroadcast},
        {"read", kPropertyRead},
        {"write-without-response", kPropertyWriteWithoutResponse},
        {"write", kPropertyWrite},
        {"notify", kPropertyNotify},
        {"indicate", kPropertyIndicate},
        {"authenticated-signed-writes", kPropertySignedWrite},
        {"extended-properties", kPropertyExtended}};
    uint32_t out = 0;
    for (const std::string &f : flags)
        if (auto it = bits.find(f); it != bits.end()) out |= it->second;
    return out;
}

// Moves work from the bus's event loop to the main queue, so the radio's maps need no lock.
// Delegates answered through it hear back later and not from inside the call they made.
void bluezOnMain(std::function<void()> block) {
    dispatch_async(dispatch_get_main_queue(), std::move(block));
}

} // namespace

// Has to be owned by a shared_ptr, since its callbacks hold weak references taken from itself. A
// signal or reply that comes after the radio is gone finds that reference empty and does nothing.
class BluezRadio : public Radio, public std::enable_shared_from_this<BluezRadio> {
  public:
    BluezRadio(std::unique_ptr<sdbus::IConnection> bus, std::string adapterPath, Objects objects)
        : bus_(std::move(bus)), adapterPath_(std::move(adapterPath)), objects_(std::move(objects)) {
        // Uses the members, because the parameters have been moved from. The adapter's address
        // goes into every peripheral identifier, so it must be known before any identifier is
        // made.
        adapterAddress_ = prop<std::string>(objects_[sdbus::ObjectPath(adapterPath_)][kAdapter], "Address");
    }
    // Signal matches are released before the event loop is told to stop, both while the connection
    // still exists.
    ~BluezRadio() override {
        slots_.clear();
        if (bus_) bus_->leaveEventLoop();
    }

    // Kept apart from the constructor because weak_from_this gives nothing until a shared_ptr owns
    // the object. Call it once, directly after creation.
    void start() {
        std::weak_ptr<BluezRadio> weak = weak_from_this();
        slots_.push_back(
            bus_->addMatch("type='signal',sender='org.bluez',interface='org.freedesktop.DBus.ObjectManager'",
                           [weak](sdbus::Message &msg) {
                               // Values come out of the message in the order they were written:
                               // the object's path first, then its interfaces.
                               sdbus::ObjectPath path;
                               msg >> path;
                               if (msg.getMemberName() == "InterfacesAdded") {
                                   Interfaces added;
                                   msg >> added;
                                   // The message is unpacked in full before this point, and the
                                   // block takes copies, so it does not depend on the message.
                                   bluezOnMain([weak, path, added] {
                                       if (auto self = weak.lock()) self->added(path, added);
                                   });
                               } else if (msg.getMemberName() == "InterfacesRemoved") {
                                   std::vector<std::string> gone;
                                   msg >> gone;
                                   bluezOnMain([weak, path, gone] {
                                       if (auto self = weak.lock()) self->removed(path, gone);
                                   });
                               }
                           }));
        slots_.push_back(bus_->addMatch("type='signal',sender='org.bluez',interface='org.freedesktop.DBus."
                                        "Properties',member='PropertiesChanged'",
                                        [weak](sdbus::Message &msg) {
                                            std::string interface;
                                            Props changed;
                                            msg >> interface >> changed;
                                            // The body names the interface but not the object, so
                                            // the path has to come from the message itself.
                                            const std::string path = msg.getPath();
                                            bluezOnMain([weak, path, interface, changed] {
                                                if (auto self = weak.lock())
                                                    self->changed(path, interface, changed);
                                            });
                                        }));
        // Started last, so both matches are in place when the loop begins to handle messages.
        bus_->enterEventLoopAsync();
    }

    std::string name() const override { return "bluez"; }
    // Derived from the object tree on each call, so it follows a Powered change without a flag of
    // its own. A missing adapter object is Unsupported; an adapter without the interface, or with
    // Powered false or absent, is PoweredOff.
    RadioState state() const override {
        auto a = objects_.find(sdbus::ObjectPath(adapterPath_));
        if (a == objects_.end()) return RadioState::Unsupported;
        auto i = a->second.find(kAdapter);
        return i != a->second.end() && prop<bool>(i->second, "Powered") ? RadioState::PoweredOn
                                                                        : RadioState::PoweredOff;
    }

    // Centrals and peripherals draw their ids from one counter and share one map. An entry made
    // here has no peripheral delegate, and locking that one simply gives null.
    ClientId addCentral(std::weak_ptr<CentralDelegate> d) override {
        clients_[next_].central = std::move(d);
        return next_++;
    }
    ClientId addPeripheral(std::weak_ptr<PeripheralDelegate> d) override {
        clients_[next_].peripheral = std::move(d);
        return next_++;
    }
    void removeClient(ClientId client) override {
        for (auto &[path, owners] : links_)
            owners.erase(client);
        clients_.erase(client);
        // Comes after the erase, so a client that was scanning no longer counts and discovery
        // stops if it was the last.
        updateDiscovery();
    }

    // ---- scanning ----
    void startScan(ClientId client, const ScanOptions &options) override {
        auto it = clients_.find(client);
        if (it == clients_.end()) return;
        it->second.scanning = true;
        it->second.scan = options;
        // Forgets what an earlier scan reported, so that each device is reported again even if its
        // data has not changed.
        it->second.reported.clear();
        updateDiscovery();
        // What BlueZ already knows counts as heard now.
        for (const auto &[path, interfaces] : objects_)
            if (interfaces.count(kDevice)) report(path);
    }
    void stopScan(ClientId client) override {
        auto it = clients_.find(client);
        if (it == clients_.end()) return;
        it->second.scanning = false;
        updateDiscovery();
    }
    // The client's scanning flag survives a loss of power: this is false while the radio is off
    // and true again once it is back on.
    bool isScanning(ClientId client) const override {
        auto it = clients_.find(client);
        return it != clients_.end() && it->second.scanning && state() == RadioState::PoweredOn;
    }

    // ---- connections ----
    void connect(ClientId client, const std::string &peripheral) override {
        const std::string path = pathOf(peripheral);
        std::weak_ptr<CentralDelegate> w = centralOf(client);
        // Even this failure is posted, so connectFailed does not run inside connect.
        if (path.empty()) {
            bluezOnMain([w, peripheral] {
                if (auto d = w.lock())
                    d->connectFailed(peripheral, "The peripheral is not known to the adapter.");
            });
            return;
        }
        // Recorded before the call goes out, so connectionState shows Connecting while the reply
        // is awaited.
        links_[path][client] = ConnectionState::Connecting;
        call(path, kDevice, "Connect",
             [self = weak_from_this(), client, peripheral, path, w](const sdbus::Error *e) {
                 // Runs on the main queue, since call moves replies there, and may use links_
                 // directly. The capture is weak so that a pending call does not keep the radio
                 // alive.
                 auto radio = self.lock();
                 if (!radio) return;
                 auto &state = radio->links_[path][client];
                 if (e) {
                     // Erasing the entry ends the life of the state reference above, which this
                     // branch must not use afterwards.
                     radio->links_[path].erase(client);
                     if (auto d = w.lock()) d->connectFailed(peripheral, e->getMessage());
                     return;
                 }
                 state = ConnectionState::Connected;
                 if (auto d = w.lock()) d->connected(peripheral);
             });
    }
    void disconnect(ClientId client, const std::string &peripheral) override {
        const std::string path = pathOf(peripheral);
        // A client without an entry for the device is ignored and hears nothing.
        if (path.empty() || !links_[path].erase(client)) return;
        // The link is the host's: it goes when its last user lets go.
        if (links_[path].empty()) call(path, kDevice, "Disconnect", [](const sdbus::Error *) {});
        std::weak_ptr<CentralDelegate> w = centralOf(client);
        // Told without waiting for BlueZ, and with no error because the client asked for it. Its
        // entry is already gone from links_, so the later signal that the link dropped does not
        // reach it a second time.
        bluezOnMain([w, peripheral] {
            if (auto d = w.lock()) d->disconnected(peripheral, {});
        });
    }
    // Gives this client's own view and not the host's. A device that another client or another
    // program has connected is still Disconnected here.
    ConnectionState connectionState(ClientId client, const std::string &peripheral) const override {
        auto l = links_.find(pathOf(peripheral));
        if (l == links_.end()) return ConnectionState::Disconnected;
        auto c = l->second.find(client);
        return c == l->second.end() ? ConnectionState::Disconnected : c->second;
    }
    std::optional<std::string> peripheralName(const std::string &peripheral) const override {
        const Props *d = find(pathOf(peripheral), kDevice);
        // Tested separately so that a device without a name gives nullopt and not an empty string.
        if (!d || !d->count("Name")) return std::nullopt;
        return prop<std::string>(*d, "Name");
    }
    // Keeps the order of the request and leaves out identifiers with no device object under this
    // adapter.
    std::vector<std::string> knownPeripherals(const std::vector<std::string> &identifiers) const override {
        std::vector<std::string> out;
        for (const std::string &id : identifiers)
            if (!pathOf(id).empty()) out.push_back(id);
        return out;
    }
    // Goes by the host's link, so it includes devices connected by other programs, unlike
    // connectionState. An empty service list matches nothing, because offers is set only by a
    // match.
    std::vector<std::string> connectedPeripherals(const std::vector<Ref<CBUUID>> &services) const override {
        std::vector<std::string> out;
        for (const auto &[path, interfaces] : objects_) {
            auto d = interfaces.find(kDevice);
            if (d == interfaces.end() || !prop<bool>(d->second, "Connected")) continue;
            bool offers = false;
            for (const std::string &u : prop<std::vector<std::string>>(d->second, "UUIDs"))
                for (const Ref<CBUUID> &s : services)
                    if (Ref<CBUUID> x = bluezUUID(u); x && x->isEqual(s)) offers = true;
            if (offers) out.push_back(identifierOf(prop<std::string>(d->second, "Address")));
        }
        return out;
    }

    // ---- GATT client: the attributes are the objects under the device ----
    void discoverServices(ClientId client, const std::string &peripheral,
                          const std::vector<Ref<CBUUID>> &filter) override {
        const std::string path = pathOf(peripheral);
        std::vector<RemoteService> found;
        for (const auto &[p, interfaces] : objects_) {
            auto s = interfaces.find(kService);
            if (s == interfaces.end() || parentOf(p) != path) continue;
            Ref<CBUUID> u = bluezUUID(prop<std::string>(s->second, "UUID"));
            // An empty filter lets every service through. A service object without a Primary
            // property counts as primary.
            if (u && wanted(filter, u))
                found.push_back({handleOf(p), u, prop<bool>(s->second, "Primary", true)});
        }
        // Whether the client is linked is settled now and not when the answer runs. The services
        // found are passed along even with the error.
        answer(client, [peripheral, found, linked = isLinked(client, path)](CentralDelegate &d) {
            d.servicesDiscovered(peripheral, found,
                                 linked ? ErrorText() : "The peripheral is not connected.");
        });
    }
    void discoverCharacteristics(ClientId client, const std::string &peripheral, uint16_t service,
                                 const std::vector<Ref<CBUUID>> &filter) override {
        const std::string path = pathOf(peripheral);
        std::vector<RemoteCharacteristic> found;
        for (const auto &[p, interfaces] : objects_) {
            auto c = interfaces.find(kCharacteristic);
            // The parent must have the wanted service handle and the grandparent must be this
            // device. The handle alone would not do, since handles are numbered separately on each
            // device. For service000a/char000b the service handle is 10.
            if (c == interfaces.end() || parentOf(parentOf(p)) != path || handleOf(parentOf(p)) != service)
                continue;
            Ref<CBUUID> u = bluezUUID(prop<std::string>(c->second, "UUID"));
            if (u && wanted(filter, u))
                found.push_back({handleOf(p), service, u,
                                 propertiesOf(prop<std::vector<std::string>>(c->second, "Flags"))});
        }
        answer(client, [peripheral, service, found](CentralDelegate &d) {
            d.characteristicsDiscovered(peripheral, service, found, {});
        });
    }
    void discoverDescriptors(ClientId client, const std::string &peripheral,
                             uint16_t characteristic) override {
        const std::string path = pathOf(peripheral);
        std::vector<RemoteDescriptor> found;
        for (const auto &[p, interfaces] : objects_) {
            auto d = interfaces.find(kDescriptor);
            // A descriptor sits three levels below its device: the characteristic, the service,
            // then the device.
            if (d == interfaces.end() || handleOf(parentOf(p)) != characteristic ||
                parentOf(parentOf(parentOf(p))) != path)
                continue;
            if (Ref<CBUUID> u = bluezUUID(prop<std::string>(d->second, "UUID")))
                found.push_back({handleOf(p), characteristic, u});
        }
        answer(client, [peripheral, characteristic, found](CentralDelegate &d) {
            d.descriptorsDiscovered(peripheral, characteristic, found, {});
        });
    }
    // The result comes through valueUpdated, the same callback that carries notifications, with an
    // empty error on success.
    void readValue(ClientId client, const std::string &peripheral, uint16_t characteristic) override {
        const std::string path = attributePath(pathOf(peripheral), characteristic, kCharacteristic);
        // Looked up here, on the main thread, because the reply handler runs on the event loop and
        // must not touch clients_.
        std::weak_ptr<CentralDelegate> w = centralOf(client);
        if (path.empty()) {
            answer(client, [peripheral, characteristic](CentralDelegate &d) {
                d.valueUpdated(peripheral, characteristic, {}, "The attribute handle is not valid.");
            });
            return;
        }
        auto &proxy = proxyFor(path);
        // The empty map passed as argument is the options dictionary that BlueZ's ReadValue
        // requires.
        proxy.callMethodAsync("ReadValue")
            .onInterface(kCharacteristic)
            .withTimeout(kCallTimeout)
            .withArguments(std::map<std::string, sdbus::Variant>{})
            .uponReplyInvoke(
                [w, peripheral, characteristic](const sdbus::Error *e, std::vector<uint8_t> value) {
                    // The text is copied out because the error pointer is not to be used after the
                    // handler returns.
                    std::string error = e ? e->getMessage() : std::string();
                    bluezOnMain([w, peripheral, characteristic, value, error] {
                        if (auto d = w.lock()) d->valueUpdated(peripheral, characteristic, value, error);
                    });
                });
    }
    // Follows the same path as readValue, on the descriptor interface and with its own callback.
    void readDescriptor(ClientId client, const std::string &peripheral, uint16_t descriptor) override {
        const std::string path = attributePath(pathOf(peripheral), descriptor, kDescriptor);
        std::weak_ptr<CentralDelegate> w = centralOf(client);
        if (path.empty()) return;
        proxyFor(path)
            .callMethodAsync("ReadValue")
            .onInterface(kDescriptor)
            .withTimeout(kCallTimeout)
            .withArguments(std::map<std::string, sdbus::Variant>{})
            .uponReplyInvoke([w, peripheral, descriptor](const sdbus::Error *e, std::vector<uint8_t> value) {
                std::string error = e ? e->getMessage() : std::string();
                bluezOnMain([w, peripheral, descriptor, value, error] {
                    if (auto d = w.lock()) d->descriptorValueUpdated(peripheral, descriptor, value, error);
                });
            });
    }
    void writeValue(ClientId client, const std::string &peripheral, uint16_t characteristic,
                    const Bytes &value, WriteType type) override {
        const std::string path = attributePath(pathOf(peripheral), characteristic, kCharacteristic);
        std::weak_ptr<CentralDelegate> w = centralOf(client);
        if (path.empty()) return;
        // BlueZ chooses the ATT operation by this option: "request" waits for the peripheral's
        // response, "command" does not.
        std::map<std::string, sdbus::Variant> options{
            {"type", sdbus::Variant(std::string(type == WriteType::WithResponse ? "request" : "command"))}};
        proxyFor(path)
            .callMethodAsync("WriteValue")
            .onInterface(kCharacteristic)
            .withTimeout(kCallTimeout)
            .withArguments(value, options)
            .uponReplyInvoke([w, peripheral, characteristic, type](const sdbus::Error *e) {
                // A write without response is not reported back at all, whether the call succeeded
                // or failed.
                if (type == WriteType::WithoutResponse) return;
                std::string error = e ? e->getMessage() : std::string();
                bluezOnMain([w, peripheral, characteristic, error] {
                    if (auto d = w.lock()) d->valueWritten(peripheral, characteristic, error);
                });
            });
    }
    void setNotify(ClientId client, const std::string &peripheral, uint16_t characteristic,
                   bool enabled) override {
        const std::string path = attributePath(pathOf(peripheral), characteristic, kCharacteristic);
        std::weak_ptr<CentralDelegate> w = centralOf(client);
        if (path.empty()) return;
        // Updated before the call goes out, so a value that arrives ahead of the StartNotify reply
        // already finds its subscriber.
        if (enabled)
            subscribers_[path].insert(client);
        else
            subscribers_[path].erase(client);
        proxyFor(path)
            .callMethodAsync(enabled ? "StartNotify" : "StopNotify")
            .onInterface(kCharacteristic)
            .withTimeout(kCallTimeout)
            .uponReplyInvoke([w, peripheral, characteristic, enabled](const sdbus::Error *e) {
                std::string error = e ? e->getMessage() : std::string();
                bluezOnMain([w, peripheral, characteristic, enabled, error] {
                    // Notifications are reported as on only if they were asked for and the call
                    // succeeded; a failed StartNotify gives false together with the error.
                    if (auto d = w.lock())
                        d->notifyStateChanged(peripheral, characteristic, enabled && error.empty(), error);
                });
            });
    }
    // Takes the first non-zero MTU property among the device's characteristics. If there is none
    // it gives 23, the default ATT MTU on Low Energy links.
    int mtu(ClientId, const std::string &peripheral) const override {
        for (const auto &[p, interfaces] : objects_) {
            auto c = interfaces.find(kCharacteristic);
            if (c != interfaces.end() && parentOf(parentOf(p)) == pathOf(peripheral))
                if (uint16_t m = prop<uint16_t>(c->second, "MTU")) return m;
        }
        return 23;
    }
    // Gives the last value BlueZ published and does not measure anew. It is 0 when the device is
    // unknown or has no RSSI property.
    void readRSSI(ClientId client, const std::string &peripheral) override {
        const Props *d = find(pathOf(peripheral), kDevice);
        const int rssi = d ? prop<int16_t>(*d, "RSSI") : 0;
        answer(client, [peripheral, rssi](CentralDelegate &del) { del.rssiRead(peripheral, rssi, {}); });
    }

    // ---- peripheral role: not offered by this backend ----
    void addService(ClientId client, LocalService &service) override {
        // Held by the block in place of the service, which is a reference and may be gone when the
        // answer runs.
        Ref<CBUUID> uuid = service.uuid;
        answerPeripheral(client, [uuid](PeripheralDelegate &d) {
            d.serviceAdded(uuid, "Publishing services is not available on this Bluetooth adapter.");
        });
    }
    void removeService(ClientId, const CBUUID *) override {}
    void removeAllServices(ClientId) override {}
    // Answers with an error, so that a caller waiting for advertisingStarted is not left waiting.
    void startAdvertising(ClientId client, const AdvertisingData &) override {
        answerPeripheral(client, [](PeripheralDelegate &d) {
            d.advertisingStarted("Advertising is not available on this Bluetooth adapter.");
        });
    }
    void stopAdvertising(ClientId) override {}
    bool isAdvertising(ClientId) const override { return false; }
    void respond(ClientId, uint64_t, int, const Bytes &) override {}
    bool updateValue(ClientId, uint16_t, const Bytes &, const std::vector<std::string> &) override {
        return false;
    }

  private:
    struct Client {
        std::weak_ptr<CentralDelegate> central;
        std::weak_ptr<PeripheralDelegate> peripheral;
        bool scanning = false;
        ScanOptions scan;
        // Maps a peripheral identifier to the bytes last reported to this client; report uses it
        // to drop repeats.
        std::map<std::string, Bytes> reported;
    };

    std::string identifierOf(const std::string &address) const {
        return peripheralIdentifier(adapterAddress_, address);
    }
    // Identifiers are computed from addresses and not stored with the objects, so this walks the
    // tree and compares. Only devices directly under this adapter count. An empty string means not
    // found, which callers test for.
    std::string pathOf(const std::string &identifier) const {
        for (const auto &[path, interfaces] : objects_) {
            auto d = interfaces.find(kDevice);
            if (d != interfaces.end() && parentOf(path) == adapterPath_ &&
                identifierOf(prop<std::string>(d->second, "Address")) == identifier)
                return path;
        }
        return {};
    }
    // The result points into objects_ and is good until the tree changes, so copy what is needed
    // before posting a block.
    const Props *find(const std::string &path, const char *interface) const {
        auto o = objects_.find(sdbus::ObjectPath(path));
        if (o == objects_.end()) return nullptr;
        auto i = o->second.find(interface);
        return i == o->second.end() ? nullptr : &i->second;
    }
    std::string attributePath(const std::string &device, uint16_t handle, const char *interface) const {
        if (device.empty()) return {};
        // The slash added to the device's path keeps .../dev_1 from matching objects under
        // .../dev_10. Asking for the interface makes sure the handle belongs to the right kind of
        // attribute.
        for (const auto &[p, interfaces] : objects_)
            if (interfaces.count(interface) && handleOf(p) == handle && p.rfind(device + "/", 0) == 0)
                return p;
        return {};
    }
    // A client still in Connecting does not count as linked.
    bool isLinked(ClientId client, const std::string &path) const {
        auto l = links_.find(path);
        return l != links_.end() && l->second.count(client) &&
               l->second.at(client) == ConnectionState::Connected;
    }
    static bool wanted(const std::vector<Ref<CBUUID>> &filter, const CBUUID *u) {
        return filter.empty() ||
               std::any_of(filter.begin(), filter.end(), [&](const Ref<CBUUID> &f) { return f->isEqual(u); });
    }
    // An unknown client gives an empty weak pointer, so callers need no separate test: locking it
    // yields null and the answer is dropped.
    std::weak_ptr<CentralDelegate> centralOf(ClientId client) const {
        auto it = clients_.find(client);
        return it == clients_.end() ? std::weak_ptr<CentralDelegate>() : it->second.central;
    }
    // Finds the delegate now and locks it when the block runs, so a delegate destroyed in between
    // is skipped.
    void answer(ClientId client, std::function<void(CentralDelegate &)> call) {
        std::weak_ptr<CentralDelegate> w = centralOf(client);
        bluezOnMain([w, call] {
            if (auto d = w.lock()) call(*d);
        });
    }
    void answerPeripheral(ClientId client, std::function<void(PeripheralDelegate &)> call) {
        auto it = clients_.find(client);
        if (it == clients_.end()) return;
        std::weak_ptr<PeripheralDelegate> w = it->second.peripheral;
        bluezOnMain([w, call] {
            if (auto d = w.lock()) call(*d);
        });
    }
    // Makes a proxy the first time a path is used and keeps it, so that it still exists when the
    // reply to an asynchronous call arrives.
    sdbus::IProxy &proxyFor(const std::string &path) {
        auto &p = proxies_[path];
        if (!p) p = sdbus::createProxy(*bus_, kBluez, path);
        return *p;
    }
    // Sends a method without arguments and runs done on the main queue, provided the radio still
    // exists by then. done gets null on success.
    void call(const std::string &path, const char *interface, const char *method,
              std::function<void(const sdbus::Error *)> done) {
        std::weak_ptr<BluezRadio> weak = weak_from_this();
        proxyFor(path)
            .callMethodAsync(method)
            .onInterface(interface)
            .withTimeout(kCallTimeout)
            .uponReplyInvoke([done, weak](const sdbus::Error *e) {
                // The error is copied by value because the block outlives the pointer; done then
                // receives the address of that copy.
                std::optional<sdbus::Error> error;
                if (e) error = *e;
                bluezOnMain([done, error, weak] {
                    if (weak.lock()) done(error ? &*error : nullptr);
                });
            });
    }
    // The adapter has one discovery for all clients, so this compares whether anyone is scanning
    // with what was last requested. Call it after each change to a client's scanning flag or to
    // the set of clients.
    void updateDiscovery() {
        bool any = false;
        bool duplicates = false;
        for (const auto &[id, c] : clients_)
            if (c.scanning) {
                any = true;
                duplicates = duplicates || c.scan.allowDuplicates;
            }
        // Only the first scanner starts discovery and only the last one stops it. When one of two
        // scanners stops, any is still true and nothing is sent.
        if (any == discovering_) return;
        discovering_ = any;
        if (any) {
            // Limits discovery to Low Energy devices and asks BlueZ to signal repeated data too.
            // Repeats are sorted out for each client in report.
            std::map<std::string, sdbus::Variant> filter{{"Transport", sdbus::Variant(std::string("le"))},
                                                         {"DuplicateData", sdbus::Variant(true)}};
            // Sent ahead of StartDiscovery. The reply is ignored, so discovery is requested even
            // if the filter is refused.
            proxyFor(adapterPath_)
                .callMethodAsync("SetDiscoveryFilter")
                .onInterface(kAdapter)
                .withArguments(filter)
                .uponReplyInvoke([](const sdbus::Error *) {});
        }
        call(adapterPath_, kAdapter, any ? "StartDiscovery" : "StopDiscovery", [](const sdbus::Error *) {});
    }

    // The device's properties as one advertisement to each scanning central.
    void report(const std::string &path) {
        const Props *d = find(path, kDevice);
        // Skips objects that are no device, devices of another adapter and anything that arrives
        // while the radio is off.
        if (!d || parentOf(path) != adapterPath_ || state() != RadioState::PoweredOn) return;
        Advertisement ad;
        ad.address = normalisedAddress(prop<std::string>(*d, "Address"));
        if (ad.address.empty()) return;
        ad.peripheral = identifierOf(ad.address);
        // A device that BlueZ remembers but has no strength for is reported with -127.
        ad.rssi = prop<int16_t>(*d, "RSSI", -127);
        if (d->count("Name")) ad.localName = prop<std::string>(*d, "Name");
        if (d->count("TxPower")) ad.txPower = prop<int16_t>(*d, "TxPower");
        for (const std::string &u : prop<std::vector<std::string>>(*d, "UUIDs"))
            if (Ref<CBUUID> x = bluezUUID(u)) ad.serviceUUIDs.push_back(x);
        for (const auto &[u, v] : prop<std::map<std::string, sdbus::Variant>>(*d, "ServiceData"))
            if (Ref<CBUUID> x = bluezUUID(u); x && v.containsValueOfType<std::vector<uint8_t>>())
                ad.serviceData.emplace_back(x, v.get<std::vector<uint8_t>>());
        for (const auto &[company, v] : prop<std::map<uint16_t, sdbus::Variant>>(*d, "ManufacturerData"))
            if (v.containsValueOfType<std::vector<uint8_t>>()) {
                // The company identifier goes in front of the data with its low byte first, so
                // 0x1234 becomes 34 12.
                Bytes m{uint8_t(company & 0xFF), uint8_t(company >> 8)};
                const auto data = v.get<std::vector<uint8_t>>();
                m.insert(m.end(), data.begin(), data.end());
                ad.manufacturerData = m;
            }
        // BlueZ hands over separate properties and not the packet, so the bytes are encoded again
        // from the fields. They are also what the repeat test below compares.
        ad.raw = buildAdvertisingData(ad);
        for (auto &[id, c] : clients_) {
            if (!c.scanning) continue;
            // A client that named no services hears every device; otherwise one advertised match
            // is enough.
            if (!c.scan.services.empty() &&
                std::none_of(c.scan.services.begin(), c.scan.services.end(),
                             [&](const Ref<CBUUID> &s) { return ad.advertises(s); }))
                continue;
            // Without duplicates a client hears a device again only when its encoded bytes differ
            // from the last ones it was given. For a client that allows them nothing is
            // remembered.
            if (!c.scan.allowDuplicates) {
                auto it = c.reported.find(ad.peripheral);
                if (it != c.reported.end() && it->second == ad.raw) continue;
                c.reported[ad.peripheral] = ad.raw;
            }
            if (auto del = c.central.lock()) del->discovered(ad);
        }
    }

    // Merges interface by interface, since BlueZ can add an interface to an object that is already
    // known. Properties of an interface that is named again are replaced as a whole.
    void added(const std::string &path, const Interfaces &interfaces) {
        for (const auto &[name, props] : interfaces)
            objects_[sdbus::ObjectPath(path)][name] = props;
        if (interfaces.count(kDevice)) report(path);
    }
    void removed(const std::string &path, const std::vector<std::string> &gone) {
        auto o = objects_.find(sdbus::ObjectPath(path));
        if (o == objects_.end()) return;
        for (const std::string &name : gone)
            o->second.erase(name);
        // An object goes once its last interface is gone. For the adapter's own object this is
        // what makes state return Unsupported.
        if (o->second.empty()) objects_.erase(o);
    }
    // Stores the new values first and then reacts, because state, report and the address lookup
    // below read from objects_. A signal for an unknown object is ignored.
    void changed(const std::string &path, const std::string &interface, const Props &props) {
        auto o = objects_.find(sdbus::ObjectPath(path));
        if (o == objects_.end()) return;
        Props &kept = o->second[interface];
        for (const auto &[k, v] : props)
            kept[k] = v;
        if (interface == kAdapter && props.count("Powered")) {
            const RadioState s = state();
            for (auto &[id, c] : clients_) {
                std::weak_ptr<CentralDelegate> central = c.central;
                std::weak_ptr<PeripheralDelegate> peripheral = c.peripheral;
                // Called directly, since this already runs on the main queue.
                if (auto d = central.lock()) d->radioStateChanged(s);
                if (auto d = peripheral.lock()) d->radioStateChanged(s);
            }
        }
        if (interface == kDevice) {
            if (props.count("Connected") && !prop<bool>(props, "Connected")) {
                // The host's link went: every user hears it.
                const std::string id = identifierOf(prop<std::string>(kept, "Address"));
                std::map<ClientId, ConnectionState> users;
                // The swap empties the device's entry before anyone is told. A delegate that asks
                // for the state sees Disconnected, and one that connects again from the callback
                // does not alter the map being walked.
                users.swap(links_[path]);
                for (const auto &[client, st] : users)
                    if (auto d = centralOf(client).lock())
                        d->disconnected(id, st == ConnectionState::Connected ? "The peripheral disconnected."
                                                                             : "");
            }
            // These properties stand for something heard from the device, so a change in them
            // counts as a new advertisement. A change of Connected alone does not.
            if (props.count("RSSI") || props.count("ManufacturerData") || props.count("ServiceData") ||
                props.count("Name") || props.count("UUIDs"))
                report(path);
        }
        if (interface == kCharacteristic && props.count("Value")) {
            // Two steps up from the characteristic, past its service, is the device.
            const std::string device = parentOf(parentOf(path));
            const Props *d = find(device, kDevice);
            if (!d) return;
            const std::string id = identifierOf(prop<std::string>(*d, "Address"));
            const Bytes value = prop<std::vector<uint8_t>>(props, "Value");
            // A subscriber must also hold an established link of its own. A subscription can
            // outlast the link, as neither disconnect nor a dropped link clears it.
            for (ClientId client : subscribers_[path])
                if (isLinked(client, device))
                    if (auto del = centralOf(client).lock()) del->valueUpdated(id, handleOf(path), value, {});
        }
    }

    // Declared first and so destroyed last: the proxies and slots below use this connection and
    // must go before it.
    std::unique_ptr<sdbus::IConnection> bus_;
    std::string adapterPath_, adapterAddress_;
    Objects objects_;                // main thread
    std::vector<sdbus::Slot> slots_; // signal matches
    // By object path, filled by proxyFor as paths are first used.
    std::map<std::string, std::unique_ptr<sdbus::IProxy>> proxies_;
    std::map<ClientId, Client> clients_;
    // Starts at 1 and goes up by one for each client, so an id is not reused after its client is
    // removed.
    ClientId next_ = 1;
    std::map<std::string, std::map<ClientId, ConnectionState>> links_; // device path to its users
    std::map<std::string, std::set<ClientId>> subscribers_;            // characteristic path to subscribers
    // What was last asked of the adapter; updateDiscovery compares against it to send each request
    // once.
    bool discovering_ = false;
};

// Gives null when the bus cannot be reached, BlueZ is not running, no adapter is powered or a
// D-Bus call fails. The calls here block, and timeoutMs applies to each of the two and not to
// their sum.
std::shared_ptr<Radio> openBluezRadio(int timeoutMs) {
    try {
        std::unique_ptr<sdbus::IConnection> bus = sdbus::createSystemBusConnection();
        auto daemon = sdbus::createProxy(*bus, "org.freedesktop.DBus", "/org/freedesktop/DBus");
        bool owned = false;
        // Asking the bus who owns the name never starts BlueZ.
        daemon->callMethod("NameHasOwner")
            .onInterface("org.freedesktop.DBus")
            .withTimeout(std::chrono::milliseconds(timeoutMs))
            .withArguments(std::string(kBluez))
            .storeResultsTo(owned);
        if (!owned) return nullptr;
        auto root = sdbus::createProxy(*bus, kBluez, "/");
        // The starting copy of BlueZ's tree, with adapters, devices and attributes; the radio
        // takes it over and updates it from signals.
        Objects objects;
        root->callMethod("GetManagedObjects")
            .onInterface("org.freedesktop.DBus.ObjectManager")
            .withTimeout(std::chrono::milliseconds(timeoutMs))
            .storeResultsTo(objects);
        std::string adapter;
        // The map is ordered by path, so the first powered adapter wins: hci0 before hci1, or hci1
        // if hci0 is off.
        for (const auto &[path, interfaces] : objects) {
            auto a = interfaces.find(kAdapter);
            if (a != interfaces.end() && prop<bool>(a->second, "Powered")) {
                adapter = path;
                break;
            }
        }
        if (adapter.empty()) return nullptr;
        // Both proxies refer to the connection, so they are dropped before the radio takes it
        // over.
        root.reset();
        daemon.reset();
        auto radio = std::make_shared<BluezRadio>(std::move(bus), adapter, std::move(objects));
        // Possible only now that the shared_ptr exists, because start takes weak references to the
        // radio.
        radio->start();
        return radio;
    } catch (const sdbus::Error &) {
        return nullptr;
    }
}

} // namespace pavo::bluetooth
