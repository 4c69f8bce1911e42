// What the simulated radio hears, as trace files and event-script lines.
//
// A trace file is recognised by the name ending ".bttrace" or a first line
// beginning "# bluetooth". Each line is "[SECONDS] VERB ARGS..." (a line
// without a time takes the time of the line before it; "#" starts a
// comment; a value may be quoted, "Heart Rate"). Event scripts give the same
// lines without the time: `device bluetooth VERB ARGS...`.
//
//   power on|off|unauthorized|unsupported|resetting|unknown
//   advertise ADDRESS [rssi=N] [connectable=yes|no] [every=SECONDS count=N]
//             (data=HEX | [name=TEXT] [services=UUID,...] [txpower=N]
//                         [servicedata=UUID:HEX,...] [manufacturer=HEX])
//   peripheral ADDRESS [name=TEXT] [fail=N] [rssi=N] [mtu=N]
//     service UUID [primary=yes|no]
//       characteristic UUID properties=read,notify,... [value=HEX]
//         descriptor UUID [value=HEX]
//   notify ADDRESS CHARACTERISTIC HEX      the peripheral's value changes
//   disconnect ADDRESS                      the peripheral drops its links
//   fail ADDRESS [count=N]                  the next N connections fail
//   central NAME connect | disconnect | read UUID [offset=N]
//           | write UUID HEX[@OFFSET] [UUID HEX[@OFFSET]...] [response=no]
//           | subscribe UUID | unsubscribe UUID
//   queue full|ready                        our transmit queue
//
// "peripheral" starts the description of a device's GATT database, which
// the following "service", "characteristic" and "descriptor" lines fill in
// order. "central" lines play a remote central against our own peripheral;
// what it is answered goes to the hub channel "bluetooth.central".
//
// Every line becomes one sample (advertisements with every/count several):
//   "bluetooth.power"          texts state
//   "bluetooth.advertisement"  texts address, connectable; numbers rssi; bytes = AD structures
//   "bluetooth"                texts verb, arg1..argN and the line's KEY=VALUE pairs
#pragma once

#include "platform/bluetooth/BluetoothRadio.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pavo::hub {
class DeviceHub;
struct Sample;
struct TraceFormat;
} // namespace pavo::hub

namespace pavo::bluetooth {

inline constexpr const char *kPowerChannel = "bluetooth.power";
inline constexpr const char *kAdvertisementChannel = "bluetooth.advertisement";
inline constexpr const char *kLineChannel = "bluetooth";
inline constexpr const char *kCentralAnswerChannel = "bluetooth.central";

// Fails with "line N: reason", keeping nothing; times are relative to the trace.
bool parseBluetoothTrace(std::string_view text, std::vector<hub::Sample> &out, std::string &error);
// One line without a time.
bool parseBluetoothLine(std::string_view line, std::vector<hub::Sample> &out, std::string &error);
hub::TraceFormat bluetoothTraceFormat();
// The trace format and the `bluetooth` input verb (its samples timed from
// now); for the process's hub also starts the shared simulated radio, so it
// hears everything from the first trace on.
void registerBluetoothTraces(hub::DeviceHub &hub);

// The pieces of lines the radio reads again.
std::optional<RadioState> radioStateFromText(const std::string &text);
// A number (0x.. or decimal) or a comma list of property names.
std::optional<uint32_t> propertiesFromText(const std::string &text);
// Hexadecimal digits, two a byte (":", "-" and blanks between them allowed).
bool readHex(const std::string &text, Bytes &out);
struct WriteChunk {
    Bytes value;
    size_t offset = 0;
};
// "HEX" or "HEX@OFFSET".
bool readWriteChunk(const std::string &text, WriteChunk &out);

} // namespace pavo::bluetooth
