#include "device/DeviceTraces.h"

#include "device/location/LocationTraces.h"
#include "platform/device/DeviceHub.h"

#include <mutex>

namespace pavo::device {

void registerTraceFormats() {
    static std::once_flag once;
    std::call_once(once, [] {
        hub::DeviceHub &hub = hub::deviceHub();
        // Each family adds its formats here.
        registerLocationTraceFormats(hub);
    });
}

} // namespace pavo::device
