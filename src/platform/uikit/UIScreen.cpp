/*
 * Holds the process-wide device profile behind a mutex and works out the screen's geometry from
 * it. Readers get a copy made under the lock, so they never see a half-written profile. UIScreen
 * stores nothing of its own, and a changed profile shows at the next call.
 */
#include "platform/uikit/UIScreen.h"

#include "platform/objc/ClassBuilder.h"

#include <cmath>
#include <mutex>

PAVO_OBJC_REGISTER(UIScreen)

namespace pavo::uikit {
namespace {
std::mutex profile_mutex;
DeviceProfile &profile() {
    static DeviceProfile current;
    return current;
}
} // namespace

DeviceProfile deviceProfile() {
    std::lock_guard lock(profile_mutex);
    return profile();
}

bool setDeviceProfile(const DeviceProfile &next) {
    const CGSize s = next.screenSize;
    if (!std::isfinite(s.width) || !std::isfinite(s.height) || s.width < 0 || s.height < 0) return false;
    if (!std::isfinite(next.scale) || !(next.scale > 0)) return false;
    const UIEdgeInsets i = next.safeAreaInsets;
    for (CGFloat v : {i.top, i.left, i.bottom, i.right})
        if (!std::isfinite(v) || v < 0) return false;
    // Insets may add up to the full side but not more, which also lets a screen of size zero with
    // no insets pass.
    if (i.top + i.bottom > s.height || i.left + i.right > s.width) return false;
    // Locked only after every check has passed, so a refused profile leaves the current one as it
    // was.
    std::lock_guard lock(profile_mutex);
    profile() = next;
    return true;
}

void resetDeviceProfile() {
    std::lock_guard lock(profile_mutex);
    profile() = DeviceProfile();
}

// The old profile is copied before the body replaces it. Nested scopes must end in reverse order,
// or an outer one's profile is overwritten by a later restore.
ScopedDeviceProfile::ScopedDeviceProfile(const DeviceProfile &next) : previous_(deviceProfile()) {
    setDeviceProfile(next);
}

ScopedDeviceProfile::~ScopedDeviceProfile() {
    setDeviceProfile(previous_);
}
} // namespace pavo::uikit

void UIScreen::registerClass(pavo::objc::ClassBuilder<UIScreen> &b) {
    b.classMethod("mainScreen", &UIScreen::mainScreen)
        .readonlyProperty("bounds", &UIScreen::bounds)
        .readonlyProperty("nativeBounds", &UIScreen::nativeBounds)
        .readonlyProperty("scale", &UIScreen::scale)
        .readonlyProperty("nativeScale", &UIScreen::nativeScale);
}

UIScreen *UIScreen::mainScreen() {
    static Ref<UIScreen> screen = alloc();
    return screen.get();
}

CGRect UIScreen::bounds() const {
    return {{0, 0}, pavo::uikit::deviceProfile().screenSize};
}

CGRect UIScreen::nativeBounds() const {
    // One copy serves both factors, so size and scale come from the same profile: 375 x 667 at
    // scale 2 gives 750 x 1334.
    auto p = pavo::uikit::deviceProfile();
    return {{0, 0}, {p.screenSize.width * p.scale, p.screenSize.height * p.scale}};
}

CGFloat UIScreen::scale() const {
    return pavo::uikit::deviceProfile().scale;
}

CGFloat UIScreen::nativeScale() const {
    return pavo::uikit::deviceProfile().scale;
}
