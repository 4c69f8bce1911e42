#include "DeviceInput.h"

#include "Watchdog.h"

#include "device/DeviceTraces.h"
#include "platform/corelocation/DeviceLocationProvider.h"
#include "platform/device/DeviceHub.h"

namespace pavo::player {

bool loadDeviceTraces(const std::vector<std::string> &paths, std::string *error) {
    pavo::device::registerTraceFormats();
    // A SIGINT or SIGTERM while a large trace is parsed ends the reading at once.
    pavo::hub::setLoadStop([] {
        Watchdog *w = Watchdog::current();
        return w && w->stopRequested();
    });
    // Positions come from the hub, or from a gpsd once one answers.
    pavo::location::useDeviceProvider();
    for (const std::string &path : paths)
        if (!pavo::hub::deviceHub().loadTrace(path, *error)) return false;
    return true;
}

} // namespace pavo::player
