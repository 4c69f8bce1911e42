// What the kit adds to the platform's device: the device's family and screen
// type as the small codes the project model and the player choose images by,
// and the system version as one number.
//
// Family: 2 phone, 3 tablet, 0 any other idiom. Screen type: from the family,
// the longer side of the main screen's bounds in points and whether its scale
// is exactly 2 (`deviceTypeFor`); code 5 is never produced. Version: "a.b.c"
// gives a * 10000 + b * 100 + c * 10, a missing part counting as 0.
//
// The facts scripts ask about the device: a model code from the machine
// identifier the system's uname call gives (x86_64 and i386 are the
// simulator, code 1), the model's name, the screen-size class with its
// diagonal, display zoom, the system version's parts and comparisons, the
// preferred language, memory figures, and the flags that tell the player
// apart from other builds. The runtime instance Runtime.allocate attaches for
// the script class "_Device" is kept on the bridge side (UIDevice_PAVORuntime).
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
#include <string>

class NSDictionary;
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

// The model code of a machine identifier; 0 for one not in the table.
NSInteger modelCodeForMachine(const std::string &machine);
// This machine's identifier: uname's machine field, read once, unless a test
// has set another.
std::string machineIdentifier();
// Sets the identifier the device answers for (a test); nullptr goes back to uname's.
void overrideMachineIdentifier(const char *machine);
// The screen-size class of a main screen whose measured side is `side`
// points on a device of model `code`; 0 for a side not in the table.
NSInteger resolutionSizeFor(CGFloat side, NSInteger code);
// The first, second or third ("." separated) part of a version text; 0 when missing.
NSUInteger versionComponent(const NSString *version, NSUInteger index);
} // namespace pavo::kit

struct UIDevice_PAVOKit {
    // 2 also when the device cannot tell its idiom.
    static uint64_t deviceFamily(const UIDevice *self);
    static uint64_t deviceType(const UIDevice *self);
    static int64_t numericSystemVersion(const UIDevice *self);
    // Computed properties: the setters accept a value and keep nothing.
    static void setDeviceType(UIDevice *self, uint64_t type);
    static void setNumericSystemVersion(UIDevice *self, int64_t version);

    static Ref<NSDictionary> deviceNamesByCode(const UIDevice *self);
    static NSInteger deviceVersion(const UIDevice *self);
    // Class operation: nil for a code not in the table.
    static Ref<NSString> deviceNameForVersion(NSInteger code);
    static Ref<NSString> deviceNameString(const UIDevice *self);
    static NSInteger resolutionSize(const UIDevice *self);
    static NSInteger deviceSize(const UIDevice *self);
    static BOOL isZoomed(const UIDevice *self);
    static double deviceSizeInches(const UIDevice *self, NSInteger sizeClass);
    static Ref<NSString> deviceSizeName(const UIDevice *self, NSInteger sizeClass);
    // Digit runs compare as numbers: "12.1" is greater than "9.3".
    static BOOL versionEqualTo(const UIDevice *self, NSString *version);
    static BOOL versionGreaterThan(const UIDevice *self, NSString *version);
    static BOOL versionGreaterThanOrEqualTo(const UIDevice *self, NSString *version);
    static BOOL versionLessThan(const UIDevice *self, NSString *version);
    static BOOL versionLessThanOrEqualTo(const UIDevice *self, NSString *version);
    static NSUInteger systemMajorVersion(const UIDevice *self);
    static NSUInteger systemMinorVersion(const UIDevice *self);
    static NSUInteger systemPatchVersion(const UIDevice *self);
    static Ref<NSString> language(const UIDevice *self);
    // There is no vibration motor here: nothing is played.
    static void vibrate(UIDevice *self);
    static double deviceMemory(const UIDevice *self);
    static double usedMemory(const UIDevice *self);
    static BOOL isPhone(const UIDevice *self);
    static BOOL isPad(const UIDevice *self);
    static BOOL isPavoKit(const UIDevice *self);
    static BOOL isPavoPlayer(const UIDevice *self);
    static BOOL isAppleSimulator(const UIDevice *self);
    static BOOL isRealDevice(const UIDevice *self);
};
