// A beacon trace: lines naming Eddystone and iBeacon advertisements, turned
// into the radio's raw advertisement samples ("bluetooth.advertisement":
// texts address and connectable=no, number rssi, bytes = the AD structures:
// flags, then the FEAA service UUID and its service data, or the
// manufacturer data of an iBeacon).
//
// The file's name ends in ".beacons", or its first line starts "# beacons".
// Each line is "[SECONDS] KIND ADDRESS key=value...", "#" starting a comment;
// a line without a time takes the time of the line before it:
//   eddystone-uid ADDRESS namespace=HEX(10 bytes) instance=HEX(6 bytes) [txpower=N]
//   eddystone-eid ADDRESS eid=HEX(8 bytes) [txpower=N]
//   eddystone-url ADDRESS url=TEXT [txpower=N]
//   eddystone-tlm ADDRESS [battery=MV] [temperature=C] [advertisements=N] [uptime=SECONDS]
//   ibeacon       ADDRESS uuid=8-4-4-4-12 major=N minor=N [power=DBM]
// each with [rssi=DBM] (-60 unless given) and [every=SECONDS count=N] for a
// beacon heard count times, every seconds apart. txpower and power default
// to -20 and -59 dBm. A line that cannot be read fails the whole trace with
// "line N: reason".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pavo::hub {
class DeviceHub;
struct Sample;
struct TraceFormat;
} // namespace pavo::hub

namespace pavo::device {

bool parseBeaconTrace(std::string_view text, std::vector<hub::Sample> &out, std::string &error);
hub::TraceFormat beaconTraceFormat();
// The trace format and the event-script verb `device beacon KIND ADDRESS ...`
// (one line without a time; its samples timed from now).
void registerBeaconTraces(hub::DeviceHub &hub);

// The Eddystone URL frame for a URL (scheme prefix and expansion codes, as
// published); empty when the URL has no known scheme, a character outside
// 0x21-0x7E, or more than 17 encoded bytes.
std::vector<uint8_t> eddystoneURLFrame(std::string_view url, int8_t txPower);

} // namespace pavo::device
