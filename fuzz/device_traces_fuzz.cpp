// libFuzzer target: the device traces without a target of their own, chosen
// by the first byte (motion CSV, the radio's bluetooth trace, the camera
// trace), the rest of the bytes being the file. Nothing may crash or hang; a
// refused trace says why; a read one keeps the trace budgets: no more
// samples than a trace may hold, none before its start or past its last
// second.
#include "device/camera/CameraTraces.h"
#include "device/motion/MotionTrace.h"
#include "platform/bluetooth/BluetoothTrace.h"
#include "platform/device/DeviceHub.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::vector<pavo::hub::Sample> out;
    std::string error;
    bool ok = false;
    switch (data[0] % 3) {
    case 0: ok = pavo::device::parseMotionTrace(text, out, error); break;
    case 1: ok = pavo::bluetooth::parseBluetoothTrace(text, out, error); break;
    default: ok = pavo::device::parseCameraTrace(text, "/nonexistent", out, error); break;
    }
    if (!ok) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (out.size() > pavo::hub::kMaxTraceSamples) std::abort();
    const pavo::hub::Nanos last = pavo::dispatch::fromSeconds(pavo::hub::kMaxTraceSeconds);
    for (const pavo::hub::Sample &s : out)
        if (s.at < pavo::hub::Nanos{0} || s.at > last || s.channel.empty()) std::abort();
    return 0;
}
