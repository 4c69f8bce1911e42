#include "DeviceInput.h"

#include "device/DeviceTraces.h"
#include "platform/device/DeviceHub.h"

namespace pavo::player {

bool loadDeviceTraces(const std::vector<std::string> &paths, std::string *error) {
    pavo::device::registerTraceFormats();
    for (const std::string &path : paths)
        if (!pavo::hub::deviceHub().loadTrace(path, *error)) return false;
    return true;
}

} // namespace pavo::player
