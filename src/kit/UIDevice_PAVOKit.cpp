#include "kit/UIDevice_PAVOKit.h"

#include "kit/CategoryMethods.h"
#include "platform/foundation/NSArray.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIScreen.h"

#include <algorithm>

#include <limits>
#include <mutex>

namespace {
// a * b + c, saturated to the 64-bit range.
int64_t scaledSum(int64_t a, int64_t b, int64_t c) {
    int64_t product, sum;
    if (__builtin_mul_overflow(a, b, &product))
        return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    if (__builtin_add_overflow(product, c, &sum))
        return c < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return sum;
}
} // namespace

uint64_t pavo::kit::deviceTypeFor(uint64_t family, CGFloat longSide, bool retina) {
    if (family == kDeviceFamilyTablet) {
        if (longSide == 1366) return 8;
        if (longSide == 1112) return 9;
        if (longSide == 1194) return 14;
        return retina ? 10 : 4;
    }
    if (family == kDeviceFamilyPhone) {
        if (longSide == 896) return retina ? 12 : 13;
        if (longSide == 812) return 11;
        if (longSide == 736) return 7;
        if (longSide == 667) return 6;
        if (longSide == 568) return 3;
        return retina ? 2 : 1;
    }
    return 0;
}

int64_t pavo::kit::numericSystemVersionOf(const NSString *version) {
    if (!version) return 0;
    Ref<NSArray> parts = version->componentsSeparatedByString("."_ns.get());
    int64_t part[3] = {0, 0, 0};
    for (NSUInteger i = 0; i < 3 && i < parts->count(); ++i)
        part[i] = static_cast<NSString *>(parts->objectAtIndex(i))->longLongValue();
    int64_t result = scaledSum(part[2], 10, 0);
    result = scaledSum(part[1], 100, result);
    return scaledSum(part[0], 10000, result);
}

// ---- the device ----

uint64_t UIDevice_PAVOKit::deviceFamily(const UIDevice *self) {
    SEL idiom("userInterfaceIdiom");
    if (!self->respondsToSelector(idiom)) return pavo::kit::kDeviceFamilyPhone;
    switch (pavo::objc::send<NSInteger>(const_cast<UIDevice *>(self), idiom)) {
    case UIUserInterfaceIdiomPhone: return pavo::kit::kDeviceFamilyPhone;
    case UIUserInterfaceIdiomPad: return pavo::kit::kDeviceFamilyTablet;
    default: return pavo::kit::kDeviceFamilyOther;
    }
}

uint64_t UIDevice_PAVOKit::deviceType(const UIDevice *self) {
    UIScreen *screen = UIScreen::mainScreen();
    CGFloat longSide = 0;
    bool retina = false;
    if (screen) {
        CGSize size = screen->bounds().size;
        longSide = std::max(size.width, size.height);
        retina = screen->scale() == 2.0;
    }
    return pavo::kit::deviceTypeFor(deviceFamily(self), longSide, retina);
}

int64_t UIDevice_PAVOKit::numericSystemVersion(const UIDevice *self) {
    return pavo::kit::numericSystemVersionOf(self->systemVersion().get());
}

void UIDevice_PAVOKit::setDeviceType(UIDevice *, uint64_t) {}
void UIDevice_PAVOKit::setNumericSystemVersion(UIDevice *, int64_t) {}

// ---- the category ----

namespace {
using K = UIDevice_PAVOKit;

void addProperty(Class cls, const char *name, const char *encoding, const char *setter) {
    bool readonly = !setter;
    pavo::objc::addPropertyRecord(cls, {name, pavo::objc::buildAttributes(encoding, "N", readonly, ""),
                                        encoding, SEL(name), readonly ? SEL() : SEL(setter), "", readonly});
}

void addDeviceMethods() {
    using pavo::kit::addInstanceMethod;
    Class c = UIDevice::class_();
    addInstanceMethod(c, "deviceFamily", &K::deviceFamily);
    addInstanceMethod(c, "deviceType", &K::deviceType);
    addInstanceMethod(c, "setDeviceType:", &K::setDeviceType);
    addInstanceMethod(c, "numericSystemVersion", &K::numericSystemVersion);
    addInstanceMethod(c, "setNumericSystemVersion:", &K::setNumericSystemVersion);
    addProperty(c, "deviceFamily", "Q", nullptr);
    addProperty(c, "deviceType", "Q", "setDeviceType:");
    addProperty(c, "numericSystemVersion", "q", "setNumericSystemVersion:");
}

// Scripts see the device as "Device": how to reach it and the kit's codes.
void exposeDevice() {
    Class cls = UIDevice::class_();
    pavo::objc::Exposure exposure = cls->exposure() ? *cls->exposure() : pavo::objc::Exposure{};
    if (exposure.identifier.empty()) exposure.identifier = "Device";
    for (const char *member : {"+currentDevice", "deviceFamily", "deviceType", "numericSystemVersion"})
        exposure.members.emplace_back(member);
    pavo::objc::setExposure(cls, std::move(exposure));
}

[[maybe_unused]] const bool g_installed = [] {
    pavo::kit::installDeviceExtensions();
    return true;
}();
} // namespace

void pavo::kit::installDeviceExtensions() {
    static std::once_flag once;
    std::call_once(once, [] {
        addDeviceMethods();
        exposeDevice();
    });
}
