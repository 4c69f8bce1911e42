// libFuzzer target: any bytes as a beacon trace. Nothing may crash or hang; a
// refused trace says why and gives no samples; a read one gives samples in
// time order whose bytes are well-formed advertisements carrying an
// Eddystone frame or a readable iBeacon.
#include "device/bluetooth/BeaconRegions.h"
#include "device/bluetooth/BeaconTraces.h"
#include "platform/bluetooth/BluetoothRadio.h"
#include "platform/device/DeviceHub.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<pavo::hub::Sample> out;
    std::string error;
    if (!pavo::device::parseBeaconTrace(std::string_view(reinterpret_cast<const char *>(data), size), out,
                                        error)) {
        if (error.empty() || !out.empty()) std::abort();
        return 0;
    }
    static const Ref<CBUUID> eddystone = CBUUID::UUIDWithString("FEAA"_ns.get());
    pavo::hub::Nanos last{0};
    for (const pavo::hub::Sample &s : out) {
        if (s.at < last || s.channel != "bluetooth.advertisement") std::abort();
        last = s.at;
        pavo::bluetooth::Advertisement ad;
        if (!pavo::bluetooth::parseAdvertisingData(s.bytes, ad) || s.bytes.size() > 31) std::abort();
        const pavo::bluetooth::Bytes *frame = ad.serviceDataFor(eddystone.get());
        if (frame) {
            if (frame->empty() || ((*frame)[0] & 0x0F) != 0 || (*frame)[0] > 0x30) std::abort();
        } else if (!ad.manufacturerData ||
                   !pavo::device::readIBeacon(ad.manufacturerData->data(), ad.manufacturerData->size())) {
            std::abort();
        }
    }
    return 0;
}
