/*
 * Answers questions about the running device, such as its model, screen class, system version and
 * memory, and adds them to UIDevice as methods, properties and script members. The rules sit in
 * free functions with plain parameters, while the members gather live values from the screen, the
 * device or uname and pass them in. The model code links the parts: it is looked up from the
 * machine identifier, yields the display name and settles which size class a shared screen length
 * means. An override of the identifier, guarded by a mutex, takes precedence over uname.
 * Registration runs once, at start-up or at an earlier explicit call.
 */
#include "kit/UIDevice_PAVOKit.h"

#include "kit/CategoryMethods.h"
#include "kit/memory_figures.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSLocale.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIScreen.h"

#include <sys/utsname.h>

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace {
// a * b + c, saturated to the 64-bit range.
int64_t scaledSum(int64_t a, int64_t b, int64_t c) {
    int64_t product, sum;
    // The builtin reports overflow where a plain signed multiplication would be undefined. The
    // true product is negative exactly when the signs differ, which picks the limit; `c` is then
    // left out.
    if (__builtin_mul_overflow(a, b, &product))
        return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    // A sum can overflow only when both terms have the same sign, so the sign of `c` alone picks
    // the limit.
    if (__builtin_add_overflow(product, c, &sum))
        return c < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return sum;
}

} // namespace

namespace device_facts_ops {
// Machine identifier to model code, with the names of the codes.
const std::map<std::string, NSInteger> &machineTable() {
    // Several identifiers may share a code, as iPhone10,3 and iPhone10,6 share 17. Codes up to 20
    // are simulators and phones, those from 100 tablets and those from 200 iPods. A new code also
    // needs an entry in modelName, or its name comes out as nil.
    static const std::map<std::string, NSInteger> table = {
        {"i386", 1},        {"x86_64", 1},      {"iPhone3,1", 3},   {"iPhone3,2", 3},   {"iPhone3,3", 3},
        {"iPhone4,1", 4},   {"iPhone4,2", 4},   {"iPhone4,3", 4},   {"iPhone5,1", 5},   {"iPhone5,2", 5},
        {"iPhone5,3", 6},   {"iPhone5,4", 6},   {"iPhone6,1", 7},   {"iPhone6,2", 7},   {"iPhone7,2", 8},
        {"iPhone7,1", 9},   {"iPhone8,1", 10},  {"iPhone8,2", 11},  {"iPhone9,1", 12},  {"iPhone9,3", 12},
        {"iPhone9,2", 13},  {"iPhone9,4", 13},  {"iPhone8,4", 14},  {"iPhone10,1", 15}, {"iPhone10,4", 15},
        {"iPhone10,2", 16}, {"iPhone10,5", 16}, {"iPhone10,3", 17}, {"iPhone10,6", 17}, {"iPhone11,2", 18},
        {"iPhone11,8", 19}, {"iPhone11,4", 20}, {"iPad1,1", 100},   {"iPad2,1", 101},   {"iPad2,2", 101},
        {"iPad2,3", 101},   {"iPad2,4", 101},   {"iPad2,5", 102},   {"iPad2,6", 102},   {"iPad2,7", 102},
        {"iPad3,1", 103},   {"iPad3,2", 103},   {"iPad3,3", 103},   {"iPad3,4", 104},   {"iPad3,5", 104},
        {"iPad3,6", 104},   {"iPad4,1", 105},   {"iPad4,2", 105},   {"iPad4,3", 105},   {"iPad4,4", 106},
        {"iPad4,5", 106},   {"iPad4,6", 106},   {"iPad5,3", 107},   {"iPad5,4", 107},   {"iPad4,7", 108},
        {"iPad4,8", 108},   {"iPad4,9", 108},   {"iPad5,1", 109},   {"iPad5,2", 109},   {"iPad6,7", 110},
        {"iPad6,8", 110},   {"iPad6,3", 111},   {"iPad6,4", 111},   {"iPad6,11", 112},  {"iPad6,12", 112},
        {"iPad7,1", 113},   {"iPad7,2", 113},   {"iPad7,3", 114},   {"iPad7,4", 114},   {"iPad8,1", 115},
        {"iPad8,2", 115},   {"iPad8,3", 115},   {"iPad8,4", 115},   {"iPod1,1", 200},   {"iPod2,1", 201},
        {"iPod3,1", 202},   {"iPod4,1", 203},   {"iPod5,1", 204},   {"iPod7,1", 205},
    };
    return table;
}

const char *modelName(NSInteger code) {
    // Names are not unique: 110 and 113 both read "iPad Pro 12.9 inch", so a name cannot be turned
    // back into a code.
    static const std::map<NSInteger, const char *> names = {
        {0, "Unknown Device"},
        {1, "Simulator"},
        {3, "iPhone 4"},
        {4, "iPhone 4S"},
        {5, "iPhone 5"},
        {6, "iPhone 5C"},
        {7, "iPhone 5S"},
        {8, "iPhone 6"},
        {9, "iPhone 6 Plus"},
        {10, "iPhone 6S"},
        {11, "iPhone 6S Plus"},
        {12, "iPhone 7"},
        {13, "iPhone 7 Plus"},
        {14, "iPhone SE"},
        {15, "iPhone 8"},
        {16, "iPhone 8 Plus"},
        {17, "iPhone X"},
        {18, "iPhone XS"},
        {19, "iPhone XR"},
        {20, "iPhone XS Max"},
        {100, "iPad 1"},
        {101, "iPad 2"},
        {102, "iPad Mini"},
        {103, "iPad 3"},
        {104, "iPad 4"},
        {105, "iPad Air"},
        {106, "iPad Mini 2"},
        {107, "iPad Air 2"},
        {108, "iPad Mini 3"},
        {109, "iPad Mini 4"},
        {110, "iPad Pro 12.9 inch"},
        {111, "iPad Pro 9.7 inch"},
        {112, "iPad 5"},
        {113, "iPad Pro 12.9 inch"},
        {114, "iPad Pro 10.5 inch"},
        {115, "iPad Pro 11.0 inch"},
        {200, "iPod Touch 1st Gen"},
        {201, "iPod Touch 2nd Gen"},
        {202, "iPod Touch 3rd Gen"},
        {203, "iPod Touch 4th Gen"},
        {204, "iPod Touch 5th Gen"},
        {205, "iPod Touch 6th Gen"},
    };
    // A code without an entry, such as 2, gives null and not "Unknown Device", which belongs to
    // code 0 alone.
    auto it = names.find(code);
    return it == names.end() ? nullptr : it->second;
}

// Guards g_machineOverride. The uname text needs no lock, because it is a static that is
// initialised once and then only read.
std::mutex g_machineLock;
// The optional keeps "no override" apart from an override with empty text.
std::optional<std::string> g_machineOverride;

std::string unameMachine() {
    // uname is asked on the first call and the answer kept for the rest of the run. A failure is
    // kept too, as an empty string, which matches no table entry and so leads to model code 0.
    static const std::string machine = [] {
        struct utsname info {};
        return uname(&info) == 0 ? std::string(info.machine) : std::string();
    }();
    return machine;
}

double inchesOf(NSInteger sizeClass) {
    // Takes the size classes that resolutionSizeFor produces. The -1.0 for all other values is the
    // marker that deviceSizeName tests for, so the two must change together.
    switch (sizeClass) {
    case 1: return 3.5;
    case 2: return 4.0;
    case 3: return 4.7;
    case 4: return 5.5;
    case 5: return 5.8;
    case 6: return 6.2;
    case 7: return 6.5;
    case 100: return 7.9;
    case 101: return 9.7;
    case 102: return 10.5;
    case 103: return 12.9;
    case 104: return 11.0;
    default: return -1.0;
    }
}

NSComparisonResult compareWithSystem(const UIDevice *device, NSString *version) {
    if (!version) version = ""_ns.get();
    // Numeric search compares runs of digits as numbers, which puts "10.0" above "9.3" where a
    // plain text comparison would put it below. The result is the system's position relative to
    // `version`, not the reverse.
    return device->systemVersion()->compare_options(version, NSNumericSearch);
}
} // namespace device_facts_ops

NSInteger pavo::kit::modelCodeForMachine(const std::string &machine) {
    // machineTable() returns a reference to one static map; comparing an iterator from this call
    // with end() from another is valid only because of that.
    auto it = device_facts_ops::machineTable().find(machine);
    // 0 stands for a machine the table does not list, and modelName has a text for it.
    return it == device_facts_ops::machineTable().end() ? 0 : it->second;
}

std::string pavo::kit::machineIdentifier() {
    {
        // The block ends the lock before unameMachine runs. The override is copied into the return
        // value while the lock is still held, so another thread cannot change it halfway.
        std::lock_guard<std::mutex> lock(device_facts_ops::g_machineLock);
        if (device_facts_ops::g_machineOverride) return *device_facts_ops::g_machineOverride;
    }
    return device_facts_ops::unameMachine();
}

void pavo::kit::overrideMachineIdentifier(const char *machine) {
    std::lock_guard<std::mutex> lock(device_facts_ops::g_machineLock);
    // The text is copied, so the caller's buffer may go after the call. Null removes the override
    // and uname answers again. Model codes are not cached, so the next deviceVersion call sees the
    // change.
    if (machine)
        device_facts_ops::g_machineOverride = machine;
    else
        device_facts_ops::g_machineOverride.reset();
}

NSInteger pavo::kit::resolutionSizeFor(CGFloat side, NSInteger code) {
    // Lengths are whole numbers of points, matched exactly; one that is not listed answers 0.
    if (side == 480) return 1;
    if (side == 568) return 2;
    if (side == 667) return 3;
    if (side == 736) return 4;
    if (side == 812) return 5;
    // Two size classes share 896 points, so the model code decides: 19 gives class 6, and any
    // other code, 0 for an unknown machine included, gives class 7.
    if (side == 896) return code == 19 ? 6 : 7;
    // 1024 points is shared as well: codes 106, 108 and 109 give 100, the rest 101. The three
    // comparisons are joined before the conditional operator applies.
    if (side == 1024) return code == 106 || code == 108 || code == 109 ? 100 : 101;
    if (side == 1112) return 102;
    if (side == 1194) return 104;
    if (side == 1366) return 103;
    return 0;
}

NSUInteger pavo::kit::versionComponent(const NSString *version, NSUInteger index) {
    if (!version) return 0;
    Ref<NSArray> parts = version->componentsSeparatedByString("."_ns.get());
    // Version "12" has one part, so its minor and patch components read as 0.
    if (index >= parts->count()) return 0;
    // The static_cast relies on componentsSeparatedByString putting nothing but strings into the
    // array.
    long long value = static_cast<NSString *>(parts->objectAtIndex(index))->longLongValue();
    // A negative part is cut to 0, because converting it to the unsigned result would give a huge
    // number.
    return value < 0 ? 0 : NSUInteger(value);
}

uint64_t pavo::kit::deviceTypeFor(uint64_t family, CGFloat longSide, bool retina) {
    // Listed lengths are tested first and `retina` decides only what remains: a tablet of 1366
    // points is 8 whatever its scale, while one of 1024 points is 10 with retina and 4 without.
    if (family == kDeviceFamilyTablet) {
        if (longSide == 1366) return 8;
        if (longSide == 1112) return 9;
        if (longSide == 1194) return 14;
        return retina ? 10 : 4;
    }
    if (family == kDeviceFamilyPhone) {
        // Here the scale does decide: 896 points give 12 with retina and 13 without, since two
        // kinds of phone share the length.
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
    // Parts that the text lacks stay 0, so "12" gives 120000. Parts after the third are ignored.
    int64_t part[3] = {0, 0, 0};
    for (NSUInteger i = 0; i < 3 && i < parts->count(); ++i)
        part[i] = static_cast<NSString *>(parts->objectAtIndex(i))->longLongValue();
    // Built from the last part to the first, each step adding the sum so far: "12.4.1" goes 10,
    // then 400 + 10 = 410, then 120000 + 410 = 120410. Huge parts saturate in scaledSum instead of
    // wrapping round.
    int64_t result = scaledSum(part[2], 10, 0);
    result = scaledSum(part[1], 100, result);
    return scaledSum(part[0], 10000, result);
}

// ---- the device ----

uint64_t UIDevice_PAVOKit::deviceFamily(const UIDevice *self) {
    SEL idiom("userInterfaceIdiom");
    // A device that does not answer the selector counts as a phone, which is different from an
    // idiom outside the two cases below; that one gives the "other" family, for which
    // deviceTypeFor answers 0.
    if (!self->respondsToSelector(idiom)) return pavo::kit::kDeviceFamilyPhone;
    switch (pavo::objc::send<NSInteger>(const_cast<UIDevice *>(self), idiom)) {
    case UIUserInterfaceIdiomPhone: return pavo::kit::kDeviceFamilyPhone;
    case UIUserInterfaceIdiomPad: return pavo::kit::kDeviceFamilyTablet;
    default: return pavo::kit::kDeviceFamilyOther;
    }
}

uint64_t UIDevice_PAVOKit::deviceType(const UIDevice *self) {
    UIScreen *screen = UIScreen::mainScreen();
    // These defaults stand when there is no screen: length 0 matches no listed value, so a phone
    // becomes type 1 and a tablet type 4.
    CGFloat longSide = 0;
    bool retina = false;
    if (screen) {
        CGSize size = screen->bounds().size;
        // Taking the longer side gives the same type in portrait and landscape.
        longSide = std::max(size.width, size.height);
        retina = screen->scale() == 2.0;
    }
    return pavo::kit::deviceTypeFor(deviceFamily(self), longSide, retina);
}

int64_t UIDevice_PAVOKit::numericSystemVersion(const UIDevice *self) {
    return pavo::kit::numericSystemVersionOf(self->systemVersion().get());
}

// Both setters accept a value and drop it, because the getters compute their answer anew on each
// call. They back the two properties that are registered as writable.
void UIDevice_PAVOKit::setDeviceType(UIDevice *, uint64_t) {}
void UIDevice_PAVOKit::setNumericSystemVersion(UIDevice *, int64_t) {}

Ref<NSDictionary> UIDevice_PAVOKit::deviceNamesByCode(const UIDevice *) {
    // Despite the name, the machine identifiers are the keys and the codes the values. The map's
    // keys are unique, which dictionaryWithDistinctEntries relies on.
    std::vector<NSDictionary::Entry> entries;
    for (const auto &[machine, code] : device_facts_ops::machineTable())
        entries.emplace_back(NSString::fromUTF8(machine), NSNumber::numberWithInteger(code));
    return NSDictionary::dictionaryWithDistinctEntries(std::move(entries));
}

NSInteger UIDevice_PAVOKit::deviceVersion(const UIDevice *) {
    return pavo::kit::modelCodeForMachine(pavo::kit::machineIdentifier());
}

Ref<NSString> UIDevice_PAVOKit::deviceNameForVersion(NSInteger code) {
    const char *name = device_facts_ops::modelName(code);
    return name ? NSString::fromUTF8(name) : nullptr;
}

Ref<NSString> UIDevice_PAVOKit::deviceNameString(const UIDevice *self) {
    // Every code the machine table yields, and the 0 for an unknown machine, has a name, so with
    // the present tables this does not answer nil.
    return deviceNameForVersion(deviceVersion(self));
}

NSInteger UIDevice_PAVOKit::resolutionSize(const UIDevice *self) {
    UIScreen *screen = UIScreen::mainScreen();
    if (!screen) return 0;
    CGSize size = screen->bounds().size;
    // From system version 8 the screen bounds turn with the interface, so the longer side is the
    // stable one. Before that they stay in portrait, and the height already is the long side.
    CGFloat side =
        versionGreaterThanOrEqualTo(self, "8"_ns.get()) ? std::max(size.width, size.height) : size.height;
    return pavo::kit::resolutionSizeFor(side, deviceVersion(self));
}

NSInteger UIDevice_PAVOKit::deviceSize(const UIDevice *self) {
    NSInteger size = resolutionSize(self);
    // A zoomed display reports the length of the next smaller class, so the class is raised by
    // one: a 4.7 inch phone showing 568 points has class 2 and is reported as 3.
    if (isZoomed(self) && (size == 2 || size == 3)) return size + 1;
    return size;
}

BOOL UIDevice_PAVOKit::isZoomed(const UIDevice *self) {
    UIScreen *screen = UIScreen::mainScreen();
    if (!screen) return NO;
    // This must ask resolutionSize and not deviceSize, since deviceSize calls isZoomed and the two
    // would recurse without end.
    NSInteger size = resolutionSize(self);
    // A 568-point screen is normally drawn at scale 2, so a higher native scale means the picture
    // is being enlarged. A 667-point screen at scale 3 is a larger phone, whose full length would
    // be 736.
    return (size == 2 && screen->nativeScale() > 2.0) || (size == 3 && screen->scale() == 3.0);
}

double UIDevice_PAVOKit::deviceSizeInches(const UIDevice *, NSInteger sizeClass) {
    return device_facts_ops::inchesOf(sizeClass);
}

Ref<NSString> UIDevice_PAVOKit::deviceSizeName(const UIDevice *, NSInteger sizeClass) {
    double inches = device_facts_ops::inchesOf(sizeClass);
    // Exact comparison works because -1.0 is returned as a literal and never computed. Size class
    // 0, the answer for an unlisted screen, therefore reads "Unknown Size", while class 3 reads
    // "4.7 in".
    if (inches == -1.0) return "Unknown Size"_ns;
    return NSString::stringWithFormat("%.1f in", inches);
}

BOOL UIDevice_PAVOKit::versionEqualTo(const UIDevice *self, NSString *version) {
    return device_facts_ops::compareWithSystem(self, version) == NSOrderedSame;
}
// Descending means the system's version is the larger one: on 12.1, asking about "9.3" gives YES.
BOOL UIDevice_PAVOKit::versionGreaterThan(const UIDevice *self, NSString *version) {
    return device_facts_ops::compareWithSystem(self, version) == NSOrderedDescending;
}
// Excluding the opposite order covers equal and greater in one test; versionLessThanOrEqualTo
// works the same way round.
BOOL UIDevice_PAVOKit::versionGreaterThanOrEqualTo(const UIDevice *self, NSString *version) {
    return device_facts_ops::compareWithSystem(self, version) != NSOrderedAscending;
}
BOOL UIDevice_PAVOKit::versionLessThan(const UIDevice *self, NSString *version) {
    return device_facts_ops::compareWithSystem(self, version) == NSOrderedAscending;
}
BOOL UIDevice_PAVOKit::versionLessThanOrEqualTo(const UIDevice *self, NSString *version) {
    return device_facts_ops::compareWithSystem(self, version) != NSOrderedDescending;
}

// The version text is split anew on each call. The Ref from systemVersion() lives until the return
// expression ends, so the borrowed pointer is valid throughout versionComponent.
NSUInteger UIDevice_PAVOKit::systemMajorVersion(const UIDevice *self) {
    return pavo::kit::versionComponent(self->systemVersion().get(), 0);
}
NSUInteger UIDevice_PAVOKit::systemMinorVersion(const UIDevice *self) {
    return pavo::kit::versionComponent(self->systemVersion().get(), 1);
}
NSUInteger UIDevice_PAVOKit::systemPatchVersion(const UIDevice *self) {
    return pavo::kit::versionComponent(self->systemVersion().get(), 2);
}

Ref<NSString> UIDevice_PAVOKit::language(const UIDevice *) {
    Ref<NSArray> languages = NSLocale::preferredLanguages();
    // The count is tested before objectAtIndex, for which index 0 would be out of range in an
    // empty list.
    if (!languages || languages->count() == 0) return nullptr;
    // The first entry is the most preferred language, returned whole, so a region suffix as in
    // "en-GB" is kept. An entry that is not a string gives nil.
    return Ref<NSString>(dynamic_cast<NSString *>(languages->objectAtIndex(0)));
}

// The empty body lets the registered selector be called without effect.
void UIDevice_PAVOKit::vibrate(UIDevice *) {}

// The figure is passed on as physical_memory gives it, with no change of unit here; usedMemory
// does the same with memory_footprint.
double UIDevice_PAVOKit::deviceMemory(const UIDevice *) {
    return physical_memory();
}
double UIDevice_PAVOKit::usedMemory(const UIDevice *) {
    return memory_footprint();
}

// Asks the idiom directly, without the selector check that deviceFamily makes. With an idiom that
// is neither phone nor pad, both this and isPad answer NO.
BOOL UIDevice_PAVOKit::isPhone(const UIDevice *self) {
    return self->userInterfaceIdiom() == UIUserInterfaceIdiomPhone;
}
BOOL UIDevice_PAVOKit::isPad(const UIDevice *self) {
    return self->userInterfaceIdiom() == UIUserInterfaceIdiomPad;
}
// This answer and the three after it are constants that look at nothing on the device:
// isAppleSimulator stays NO even when the machine identifier is "x86_64" and the model name reads
// "Simulator".
BOOL UIDevice_PAVOKit::isPavoKit(const UIDevice *) {
    return NO;
}
BOOL UIDevice_PAVOKit::isPavoPlayer(const UIDevice *) {
    return YES;
}
BOOL UIDevice_PAVOKit::isAppleSimulator(const UIDevice *) {
    return NO;
}
BOOL UIDevice_PAVOKit::isRealDevice(const UIDevice *) {
    return NO;
}

// ---- the category ----

namespace {
using K = UIDevice_PAVOKit;

// Describes a property without adding accessors; those have to be registered as methods under the
// same selectors. A null `setter` makes the property read-only and leaves its setter selector
// empty.
void addProperty(Class cls, const char *name, const char *encoding, const char *setter) {
    bool readonly = !setter;
    pavo::objc::addPropertyRecord(cls, {name, pavo::objc::buildAttributes(encoding, "N", readonly, ""),
                                        encoding, SEL(name), readonly ? SEL() : SEL(setter), "", readonly});
}

void addDeviceMethods() {
    using pavo::kit::addClassMethod;
    using pavo::kit::addInstanceMethod;
    Class c = UIDevice::class_();
    addInstanceMethod(c, "deviceFamily", &K::deviceFamily);
    addInstanceMethod(c, "deviceType", &K::deviceType);
    addInstanceMethod(c, "setDeviceType:", &K::setDeviceType);
    addInstanceMethod(c, "numericSystemVersion", &K::numericSystemVersion);
    addInstanceMethod(c, "setNumericSystemVersion:", &K::setNumericSystemVersion);
    addInstanceMethod(c, "deviceNamesByCode", &K::deviceNamesByCode);
    addInstanceMethod(c, "deviceVersion", &K::deviceVersion);
    addClassMethod(c, "deviceNameForVersion:", &K::deviceNameForVersion);
    addInstanceMethod(c, "deviceNameString", &K::deviceNameString);
    addInstanceMethod(c, "resolutionSize", &K::resolutionSize);
    addInstanceMethod(c, "deviceSize", &K::deviceSize);
    addInstanceMethod(c, "isZoomed", &K::isZoomed);
    addInstanceMethod(c, "deviceSizeInches:", &K::deviceSizeInches);
    addInstanceMethod(c, "deviceSizeName:", &K::deviceSizeName);
    addInstanceMethod(c, "versionEqualTo:", &K::versionEqualTo);
    addInstanceMethod(c, "versionGreaterThan:", &K::versionGreaterThan);
    addInstanceMethod(c, "versionGreaterThanOrEqualTo:", &K::versionGreaterThanOrEqualTo);
    addInstanceMethod(c, "versionLessThan:", &K::versionLessThan);
    addInstanceMethod(c, "versionLessThanOrEqualTo:", &K::versionLessThanOrEqualTo);
    addInstanceMethod(c, "systemMajorVersion", &K::systemMajorVersion);
    addInstanceMethod(c, "systemMinorVersion", &K::systemMinorVersion);
    addInstanceMethod(c, "systemPatchVersion", &K::systemPatchVersion);
    addInstanceMethod(c, "language", &K::language);
    addInstanceMethod(c, "vibrate", &K::vibrate);
    addInstanceMethod(c, "deviceMemory", &K::deviceMemory);
    addInstanceMethod(c, "usedMemory", &K::usedMemory);
    addInstanceMethod(c, "isPhone", &K::isPhone);
    addInstanceMethod(c, "isPad", &K::isPad);
    addInstanceMethod(c, "isPavoKit", &K::isPavoKit);
    addInstanceMethod(c, "isPavoPlayer", &K::isPavoPlayer);
    addInstanceMethod(c, "isAppleSimulator", &K::isAppleSimulator);
    addInstanceMethod(c, "isRealDevice", &K::isRealDevice);
    // The encodings must match the accessor types: "Q" is an unsigned and "q" a signed 64-bit
    // integer. The getter's selector is the property's own name, which is registered above.
    addProperty(c, "deviceFamily", "Q", nullptr);
    addProperty(c, "deviceType", "Q", "setDeviceType:");
    addProperty(c, "numericSystemVersion", "q", "setNumericSystemVersion:");
}

// Scripts see the device as "Device": how to reach it and the kit's codes.
void exposeDevice() {
    Class cls = UIDevice::class_();
    // Works on a copy of the present exposure, so members declared elsewhere are kept.
    pavo::objc::Exposure exposure = cls->exposure() ? *cls->exposure() : pavo::objc::Exposure{};
    // "Device" is only a default; an identifier that the class already declares stays in force.
    if (exposure.identifier.empty()) exposure.identifier = "Device";
    // A leading "+" marks a class method. The names from "systemName" onwards, and
    // "+currentDevice", are not added by addDeviceMethods and have to come from UIDevice itself.
    for (const char *member : {"+currentDevice",
                               "deviceFamily",
                               "deviceType",
                               "numericSystemVersion",
                               "deviceNamesByCode",
                               "deviceVersion",
                               "+deviceNameForVersion:",
                               "deviceNameString",
                               "resolutionSize",
                               "deviceSize",
                               "isZoomed",
                               "deviceSizeInches:",
                               "deviceSizeName:",
                               "versionEqualTo:",
                               "versionGreaterThan:",
                               "versionGreaterThanOrEqualTo:",
                               "versionLessThan:",
                               "versionLessThanOrEqualTo:",
                               "systemMajorVersion",
                               "systemMinorVersion",
                               "systemPatchVersion",
                               "language",
                               "vibrate",
                               "deviceMemory",
                               "usedMemory",
                               "isPhone",
                               "isPad",
                               "isPavoKit",
                               "isPavoPlayer",
                               "isAppleSimulator",
                               "isRealDevice",
                               "systemName",
                               "systemVersion",
                               "model",
                               "localizedModel",
                               "name",
                               "userInterfaceIdiom",
                               "orientation"})
        exposure.members.emplace_back(member);
    // The exposure is moved from here, so additions to it belong above this line.
    pavo::objc::setExposure(cls, std::move(exposure));
}

// Its initialiser does the work, registering everything during static initialisation; the value
// itself is not read.
[[maybe_unused]] const bool g_installed = [] {
    pavo::kit::installDeviceExtensions();
    return true;
}();
} // namespace

void pavo::kit::installDeviceExtensions() {
    // once_flag is constant-initialised, so it is ready even if another source file's static
    // initialiser calls this function first.
    static std::once_flag once;
    // Repeated calls have no effect; without that guard the member list would grow by a second
    // copy of each name.
    std::call_once(once, [] {
        addDeviceMethods();
        exposeDevice();
    });
}
