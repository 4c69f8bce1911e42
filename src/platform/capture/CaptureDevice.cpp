/*
 * Picks the camera provider for the whole process, matches preset names to a camera's formats, and
 * turns the device hub's permission texts into status numbers. captureProvider() fills a shared
 * slot on first use, under a mutex, and later calls return what is there. setCaptureProvider()
 * replaces the slot's content, while preferSimulatedCameras() only matters as long as the slot is
 * empty.
 */
#include "platform/capture/CaptureDevice.h"

#include "platform/capture/SimulatedCapture.h"
#include "platform/capture/V4L2Capture.h"
#include "platform/device/DeviceHub.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <mutex>

namespace pavo::capture {

namespace {
std::mutex providerMutex;
// Callers must hold providerMutex, as the reference gives direct access to the shared pointer.
CaptureProviderPtr &providerSlot() {
    static CaptureProviderPtr provider;
    return provider;
}

std::int64_t streamArea(const Format &f) {
    return std::int64_t(f.width) * f.height;
}
std::int64_t photoArea(const Format &f) {
    return std::int64_t(f.photoWidth) * f.photoHeight;
}

struct FixedSize {
    const char *preset;
    int width, height;
};
// These names ask for an exact size, so two of them may share one, as 1280x720 does.
constexpr FixedSize kFixedSizes[] = {
    {preset::k352x288, 352, 288},         {preset::k640x480, 640, 480},
    {preset::k1280x720, 1280, 720},       {preset::k1920x1080, 1920, 1080},
    {preset::k3840x2160, 3840, 2160},     {preset::kiFrame960x540, 960, 540},
    {preset::kiFrame1280x720, 1280, 720},
};
} // namespace

// Returns 0xAARRGGBB whatever the byte order: BGRA bytes 10 20 30 FF give 0xFF302010. A point
// outside the frame gives 0, the same as a fully transparent black pixel.
std::uint32_t Frame::argbAt(int x, int y) const {
    if (empty() || x < 0 || y < 0 || x >= width || y >= height) return 0;
    const std::uint8_t *p = pixels->data() + std::size_t(y) * stride + std::size_t(x) * 4;
    if (format == PixelFormat::BGRA)
        return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
}

// Writes `out` only on success; an unknown name leaves `best` null and fails. The comparisons are
// strict, so the earlier of two equal formats wins.
bool pickFormatForPreset(const std::vector<Format> &formats, const std::string &name, Format &out) {
    if (formats.empty()) return false;
    for (const FixedSize &size : kFixedSizes) {
        if (name != size.preset) continue;
        for (const Format &f : formats)
            if (f.width == size.width && f.height == size.height) {
                out = f;
                return true;
            }
        // A fixed size has no nearest match: without that exact format the preset is unsupported.
        return false;
    }
    const Format *best = nullptr;
    if (name == preset::kPhoto) {
        for (const Format &f : formats)
            if (!best || photoArea(f) > photoArea(*best)) best = &f;
    } else if (name == preset::kHigh) {
        // Cross-multiplying tests for 16:9 without rounding: 1920 * 9 and 1080 * 16 are both
        // 17280. 3840x2160 has the shape but exceeds the width limit.
        for (const Format &f : formats)
            if (f.width * 9 == f.height * 16 && f.width <= 1920 &&
                (!best || streamArea(f) > streamArea(*best)))
                best = &f;
        // With no such format, the largest of any shape or width is taken.
        if (!best)
            for (const Format &f : formats)
                if (!best || streamArea(f) > streamArea(*best)) best = &f;
    } else if (name == preset::kMedium) {
        // The height nearest 360 wins: 288 (72 away) beats 480 (120 away).
        for (const Format &f : formats)
            if (!best || std::abs(f.height - 360) < std::abs(best->height - 360)) best = &f;
    } else if (name == preset::kLow) {
        for (const Format &f : formats)
            if (!best || streamArea(f) < streamArea(*best)) best = &f;
    }
    if (!best) return false;
    out = *best;
    return true;
}

bool CaptureDevice::formatForPreset(const std::string &preset, Format &out) const {
    return pickFormatForPreset(formats(), preset, out);
}

CaptureDevicePtr CaptureProvider::device(Position position) {
    for (auto &d : videoDevices())
        if (d->position() == position) return d;
    return nullptr;
}

// Without a back camera the first one listed is used; null means there are no cameras.
CaptureDevicePtr CaptureProvider::defaultDevice() {
    auto all = videoDevices();
    if (all.empty()) return nullptr;
    for (auto &d : all)
        if (d->position() == Position::Back) return d;
    return all.front();
}

std::atomic<bool> simulatedPreferred{false};

void preferSimulatedCameras() {
    simulatedPreferred = true;
}

CaptureProviderPtr captureProvider() {
    std::lock_guard lock(providerMutex);
    CaptureProviderPtr &slot = providerSlot();
    if (slot) return slot;
    const char *env = std::getenv("PAVO_CAMERA");
    std::string choice = env ? env : "";
    // An unset PAVO_CAMERA reaches openAll() as an empty choice, and failure then falls back
    // without a message.
    if (!simulatedPreferred && choice != "simulated") {
        if (auto webcams = V4L2CaptureProvider::openAll(choice)) {
            slot = webcams;
            return slot;
        }
        if (!choice.empty())
            std::fprintf(stderr, "Camera: %s does not open; the simulated cameras stand in.\n", env);
    }
    slot = std::make_shared<SimulatedCaptureProvider>();
    return slot;
}

// 0 means the hub has no status recorded for the service; a text not matched below counts as 3.
int hubAuthorizationStatus(const std::string &service) {
    auto status = hub::deviceHub().permissionStatus(service);
    if (!status) return 0;
    if (*status == "restricted") return 1;
    if (*status == "denied" || *status == "deny") return 2;
    return 3;
}

void hubRequestAccess(const std::string &service, CaptureProvider::Answer answer) {
    auto &hub = hub::deviceHub();
    bool granted;
    if (hub.permissionStatus(service)) {
        granted = hubAuthorizationStatus(service) == 3;
    } else {
        // The prompt appears once; its answer becomes the status.
        std::string said = hub.permissionAnswer(service);
        granted = said != "deny" && said != "denied";
        hub.setPermissionStatus(service, granted ? "authorized" : "denied");
    }
    // The answer is queued even when the status was already known, so it is not called from within
    // this function.
    dispatch::DispatchQueue::main()->async([answer = std::move(answer), granted] {
        if (answer) answer(granted);
    });
}

// Passing null empties the slot, and the next captureProvider() chooses afresh.
void setCaptureProvider(CaptureProviderPtr provider) {
    std::lock_guard lock(providerMutex);
    providerSlot() = std::move(provider);
}

} // namespace pavo::capture
