#include "device/DeviceTraces.h"

#include "device/camera/CameraTraces.h"
#include "device/motion/MotionTrace.h"
#include "device/location/LocationTraces.h"
#include "platform/device/DeviceHub.h"

#include <mutex>

namespace pavo::device {

namespace {
// Sensor samples as CSV rows (device/motion/MotionTrace.h).
void registerMotionTraces(hub::DeviceHub &hub) {
    hub.registerTraceFormat(motionTraceFormat());
}
} // namespace

void registerTraceFormats() {
    static std::once_flag once;
    std::call_once(once, [] {
        hub::DeviceHub &hub = hub::deviceHub();
        // Each family adds its formats here.
        registerMotionTraces(hub);
        registerLocationTraceFormats(hub);
        // Image and movie files and camera traces feed the simulated cameras.
        registerCameraTraces(hub);
    });
}

} // namespace pavo::device
