// What the kit adds to the platform's device: the device's family and screen
// type as the small codes the project model and the player choose images by,
// and the system version as one number.
//
// Family: 2 phone, 3 tablet, 0 any other idiom. Screen type: from the family,
// the longer side of the main screen's bounds in points and whether its scale
// is exactly 2 (`deviceTypeFor`); code 5 is never produced. Version: "a.b.c"
// gives a * 10000 + b * 100 + c * 10, a missing part counting as 0.
//
// Each operation is a C++ function taking the receiver first, also added to
// UIDevice's class record under its selector, as a category would.
// `installDeviceExtensions` adds them (once) and shows the device to scripts
// as "Device"; it also runs at start-up whenever this file is linked in. The
// script-facing protocols are adopted on the bridge side.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/foundation/NSString.h"

#include <cstdint>

class UIDevice;

namespace pavo::kit {
void installDeviceExtensions();

inline constexpr uint64_t kDeviceFamilyOther = 0;
inline constexpr uint64_t kDeviceFamilyPhone = 2;
inline constexpr uint64_t kDeviceFamilyTablet = 3;

// The screen type code of a device of `family` whose main screen's longer
// side is `longSide` points, `retina` when its scale is exactly 2.
uint64_t deviceTypeFor(uint64_t family, CGFloat longSide, bool retina);
// The version text as one number; nil or text without digits gives 0. Parts
// that would overflow saturate rather than wrap.
int64_t numericSystemVersionOf(const NSString *version);
} // namespace pavo::kit

struct UIDevice_PAVOKit {
    // 2 also when the device cannot tell its idiom.
    static uint64_t deviceFamily(const UIDevice *self);
    static uint64_t deviceType(const UIDevice *self);
    static int64_t numericSystemVersion(const UIDevice *self);
    // Computed properties: the setters accept a value and keep nothing.
    static void setDeviceType(UIDevice *self, uint64_t type);
    static void setNumericSystemVersion(UIDevice *self, int64_t version);
};
