#include "device/DeviceTraces.h"

#include "platform/device/DeviceHub.h"

#include <mutex>

namespace pavo::device {

void registerTraceFormats() {
    static std::once_flag once;
    std::call_once(once, [] {
        [[maybe_unused]] hub::DeviceHub &hub = hub::deviceHub();
        // Each family adds its formats here.
    });
}

} // namespace pavo::device
