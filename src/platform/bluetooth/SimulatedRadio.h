// The simulated Bluetooth radio: the device hub's idea of what is around.
//
// It follows the hub's "bluetooth" channels (platform/bluetooth/
// BluetoothTrace.h has the lines traces and event scripts give): the power
// state, advertisements, the GATT databases of the peripherals around, their
// notifications, disconnections and refused connections, and remote centrals
// that use our own peripheral. A beacon that falls silent is one whose
// advertisements stop.
//
// The radio is powered on until told otherwise. Peripheral identifiers are
// derived from the adapter name "simulated" and the address. A peripheral
// that was described can be connected to whether or not it advertised; one
// only heard advertising connectably connects with an empty database.
#pragma once

#include "platform/bluetooth/BluetoothRadio.h"
#include "platform/bluetooth/BluetoothTrace.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pavo::hub {
class DeviceHub;
class Subscription;
struct Sample;
struct TraceFormat;
} // namespace pavo::hub

namespace pavo::bluetooth {

inline constexpr const char *kSimulatedAdapter = "simulated";

// The radio `radio()` starts with: the simulated one (shared()).
std::shared_ptr<Radio> makeDefaultRadio();

class SimulatedRadio : public Radio, public std::enable_shared_from_this<SimulatedRadio> {
  public:
    // A radio following the process's hub (main queue).
    static std::shared_ptr<SimulatedRadio> create();
    // The one that follows the hub from the moment trace formats are
    // registered, so it knows what traces described before any app asked.
    static std::shared_ptr<SimulatedRadio> shared();
    ~SimulatedRadio() override;

    // One sample of the "bluetooth" channels (main thread).
    void apply(const hub::Sample &sample);
    void setState(RadioState state);
    // Delivers an advertisement to every central that scans for it.
    void hear(Advertisement advertisement);
    // The current value of a described peripheral's characteristic (what
    // centrals wrote), or none.
    std::optional<Bytes> peripheralValue(const std::string &address, const CBUUID *characteristic) const;
    // Our own peripheral's published characteristic, by handle.
    std::optional<Bytes> localValue(uint16_t characteristic) const;

    std::string name() const override { return "simulated"; }
    RadioState state() const override { return state_; }
    ClientId addCentral(std::weak_ptr<CentralDelegate> delegate) override;
    ClientId addPeripheral(std::weak_ptr<PeripheralDelegate> delegate) override;
    void removeClient(ClientId client) override;

    void startScan(ClientId client, const ScanOptions &options) override;
    void stopScan(ClientId client) override;
    bool isScanning(ClientId client) const override;
    void connect(ClientId client, const std::string &peripheral) override;
    void disconnect(ClientId client, const std::string &peripheral) override;
    ConnectionState connectionState(ClientId client, const std::string &peripheral) const override;
    std::optional<std::string> peripheralName(const std::string &peripheral) const override;
    std::vector<std::string> knownPeripherals(const std::vector<std::string> &identifiers) const override;
    std::vector<std::string> connectedPeripherals(const std::vector<Ref<CBUUID>> &services) const override;
    void discoverServices(ClientId client, const std::string &peripheral,
                          const std::vector<Ref<CBUUID>> &filter) override;
    void discoverCharacteristics(ClientId client, const std::string &peripheral, uint16_t service,
                                 const std::vector<Ref<CBUUID>> &filter) override;
    void discoverDescriptors(ClientId client, const std::string &peripheral,
                             uint16_t characteristic) override;
    void readValue(ClientId client, const std::string &peripheral, uint16_t characteristic) override;
    void readDescriptor(ClientId client, const std::string &peripheral, uint16_t descriptor) override;
    void writeValue(ClientId client, const std::string &peripheral, uint16_t characteristic,
                    const Bytes &value, WriteType type) override;
    void setNotify(ClientId client, const std::string &peripheral, uint16_t characteristic,
                   bool enabled) override;
    int mtu(ClientId client, const std::string &peripheral) const override;
    void readRSSI(ClientId client, const std::string &peripheral) override;

    void addService(ClientId client, LocalService &service) override;
    void removeService(ClientId client, const CBUUID *service) override;
    void removeAllServices(ClientId client) override;
    void startAdvertising(ClientId client, const AdvertisingData &data) override;
    void stopAdvertising(ClientId client) override;
    bool isAdvertising(ClientId client) const override;
    void respond(ClientId client, uint64_t request, int result, const Bytes &value) override;
    bool updateValue(ClientId client, uint16_t characteristic, const Bytes &value,
                     const std::vector<std::string> &centrals) override;

    struct Model;

  private:
    SimulatedRadio();
    void follow();
    void applyLine(const hub::Sample &sample);
    void playCentral(const hub::Sample &sample);
    void dropConnections(const std::string &peripheral, const ErrorText &why);

    RadioState state_ = RadioState::PoweredOn;
    std::unique_ptr<Model> model_;
    std::vector<std::unique_ptr<hub::Subscription>> feeds_;
};

} // namespace pavo::bluetooth
