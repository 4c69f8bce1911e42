// The device codes: the screen type table by family, screen length and
// scale, and the system version as one number.
#include "kit/UIDevice_PAVOKit.h"

#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassRecord.h"
#include "platform/uikit/UIDevice.h"

#include <gtest/gtest.h>

#include <limits>

namespace {
using namespace pavo::kit;

// The family is decided first, then the length of the longer side, and the retina flag separates
// only some lengths: a phone of 896 gives 12 or 13, one of 812 gives 11 either way. A length may
// mean something else in another family: 1366 is 8 on a tablet but 2 on a retina phone, the same
// as 480. Families that are neither phone nor tablet, including the unlisted 7, give 0.
TEST(DeviceType, TableByFamilyLengthAndScale) {
    struct {
        uint64_t family;
        CGFloat longSide;
        bool retina;
        uint64_t code;
    } cases[] = {
        {kDeviceFamilyTablet, 1366, true, 8},
        {kDeviceFamilyTablet, 1366, false, 8},
        {kDeviceFamilyTablet, 1112, true, 9},
        {kDeviceFamilyTablet, 1194, false, 14},
        {kDeviceFamilyTablet, 1024, true, 10},
        {kDeviceFamilyTablet, 1024, false, 4},
        {kDeviceFamilyPhone, 896, true, 12},
        {kDeviceFamilyPhone, 896, false, 13},
        {kDeviceFamilyPhone, 812, true, 11},
        {kDeviceFamilyPhone, 812, false, 11},
        {kDeviceFamilyPhone, 736, false, 7},
        {kDeviceFamilyPhone, 667, true, 6},
        {kDeviceFamilyPhone, 568, true, 3},
        {kDeviceFamilyPhone, 480, true, 2},
        {kDeviceFamilyPhone, 480, false, 1},
        {kDeviceFamilyPhone, 1366, true, 2},
        {kDeviceFamilyOther, 1366, true, 0},
        {kDeviceFamilyOther, 812, false, 0},
        {7, 896, true, 0},
    };
    // The failure text carries all three inputs, because the rows have no names.
    for (const auto &c : cases)
        EXPECT_EQ(deviceTypeFor(c.family, c.longSide, c.retina), c.code)
            << "family " << c.family << " length " << c.longSide << " retina " << c.retina;
}

// Sweeps whole lengths from 0 to 1400, past the longest one in the table, for four families and
// both flags. The assertion ends the test at the first hit, so a broken rule does not print
// thousands of failures.
TEST(DeviceType, CodeFiveIsNeverProduced) {
    for (uint64_t family : {0, 1, 2, 3})
        for (CGFloat side = 0; side <= 1400; side += 1)
            for (bool retina : {false, true})
                ASSERT_NE(deviceTypeFor(family, side, retina), 5u);
}

TEST(NumericSystemVersion, PartsWeighted) {
    // The parts weigh 10000, 100 and 10: 13.2.3 is 130000 + 200 + 30 = 130230, and 17.10.1 is
    // 170000 + 1000 + 10. A fourth part is ignored, missing parts count as 0, and so does an
    // unreadable one without stopping those after it: 10.x.4 keeps its 40.
    const std::pair<const char *, int64_t> cases[] = {
        {"13.2.3", 130230}, {"14.0", 140000},   {"14", 140000},      {"9.3.5.1", 90350}, {"", 0},
        {"abc", 0},         {"10.x.4", 100040}, {"17.10.1", 171010}, {"-1.0", -10000},
    };
    for (const auto &[text, number] : cases)
        EXPECT_EQ(numericSystemVersionOf(NSString::fromUTF8(text).get()), number) << text;
    // A null string counts as 0, just like an empty one.
    EXPECT_EQ(numericSystemVersionOf(nullptr), 0);
}

TEST(NumericSystemVersion, HugePartsSaturate) {
    // Twenty nines do not fit in 64 bits, whose limit is about 9.2e18. The result has to stop at
    // the limit and not wrap round to the other sign.
    EXPECT_EQ(numericSystemVersionOf("99999999999999999999.1"_ns.get()), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(numericSystemVersionOf("-99999999999999999999"_ns.get()), std::numeric_limits<int64_t>::min());
    // An oversized second part also takes the whole result to the limit, although the first part
    // alone is small: adding its 10000 must not overflow.
    EXPECT_EQ(numericSystemVersionOf("1.99999999999999999999"_ns.get()), std::numeric_limits<int64_t>::max());
}
// Builds a profile with just the fields these tests depend on; whatever else the structure holds
// keeps its default.
pavo::uikit::DeviceProfile profile(UIUserInterfaceIdiom idiom, CGSize size, CGFloat scale,
                                   const char *version = "14.0") {
    pavo::uikit::DeviceProfile p;
    p.idiom = idiom;
    p.screenSize = size;
    p.scale = scale;
    p.systemVersion = version;
    return p;
}

TEST(DeviceCodes, FromTheDeviceProfile) {
    using D = UIDevice_PAVOKit;
    // The longer side counts whichever way the size is given: 896x414 is looked up as 896. Scale 3
    // is not treated as retina: at 896 it gives 13, the table's code without the flag, while scale
    // 2 gives 12.
    struct {
        UIUserInterfaceIdiom idiom;
        CGSize size;
        CGFloat scale;
        uint64_t family, type;
    } cases[] = {
        {UIUserInterfaceIdiomPhone, {375, 812}, 3, 2, 11},
        {UIUserInterfaceIdiomPhone, {375, 812}, 2, 2, 11},
        {UIUserInterfaceIdiomPhone, {320, 480}, 2, 2, 2},
        {UIUserInterfaceIdiomPhone, {320, 480}, 1, 2, 1},
        {UIUserInterfaceIdiomPhone, {896, 414}, 2, 2, 12},
        {UIUserInterfaceIdiomPhone, {414, 896}, 3, 2, 13},
        {UIUserInterfaceIdiomPad, {1024, 1366}, 2, 3, 8},
        {UIUserInterfaceIdiomPad, {768, 1024}, 2, 3, 10},
        {UIUserInterfaceIdiomPad, {768, 1024}, 1, 3, 4},
        {UIUserInterfaceIdiomUnspecified, {375, 812}, 3, 0, 0},
    };
    for (const auto &c : cases) {
        // The profile is in force for as long as this object lives, one pass of the loop. It needs
        // a name: an unnamed temporary would be gone before the device is queried.
        pavo::uikit::ScopedDeviceProfile scoped(profile(c.idiom, c.size, c.scale));
        UIDevice *device = UIDevice::currentDevice();
        EXPECT_EQ(D::deviceFamily(device), c.family)
            << c.size.width << "x" << c.size.height << "@" << c.scale;
        EXPECT_EQ(D::deviceType(device), c.type) << c.size.width << "x" << c.size.height << "@" << c.scale;
    }
}

TEST(DeviceCodes, PropertiesByKeyValueCodingAndTheScriptName) {
    pavo::uikit::ScopedDeviceProfile scoped(profile(UIUserInterfaceIdiomPhone, {375, 812}, 3, "13.2.3"));
    UIDevice *device = UIDevice::currentDevice();
    // Answers -1 when the value is missing or is not a number, which none of the checks below
    // expects, so that shows up as a plain mismatch.
    auto number = [&](const char *key) {
        Ref<NSNumber> n = pavo::objc::cast<NSNumber>(device->valueForKey(NSString::fromUTF8(key).get()));
        return n ? n->longLongValue() : -1;
    };
    EXPECT_EQ(number("numericSystemVersion"), 130230);
    EXPECT_EQ(number("deviceType"), 11);
    EXPECT_EQ(number("deviceFamily"), 2);
    // The computed values take writes and stay what they are.
    device->setValue_forKey(NSNumber::numberWithInt(4).get(), "deviceType"_ns.get());
    device->setValue_forKey(NSNumber::numberWithInt(1).get(), "numericSystemVersion"_ns.get());
    // The written 4 and 1 must leave no trace: the values are still worked out from the profile.
    EXPECT_EQ(number("deviceType"), 11);
    EXPECT_EQ(number("numericSystemVersion"), 130230);

    const pavo::objc::Exposure *exposure = UIDevice::class_()->exposure();
    // Guards the dereferences below.
    ASSERT_TRUE(exposure);
    EXPECT_EQ(exposure->identifier, "Device");
    std::vector<std::string> names;
    for (const auto &m : exposure->members)
        names.push_back(m.name);
    // Looks for each name anywhere in the list, so the order of members and further entries do not
    // matter.
    for (const char *name : {"deviceFamily", "deviceType", "numericSystemVersion"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}
} // namespace
