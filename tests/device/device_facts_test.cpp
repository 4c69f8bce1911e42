// The device facts: model codes from machine identifiers, screen-size classes
// from the device profile, version parts and comparisons, and the script's
// road to them through "_Device" and the shipped bridge description.
#include "../data/data_script_fixture.h"

#include "brindle/brindle_value.h"
#include "kit/UIDevice_PAVOKit.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIScreen.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

namespace device_facts_test {

using K = UIDevice_PAVOKit;
using pavo::uikit::DeviceProfile;

// Answers for one machine identifier while alive.
struct ScopedMachine {
    // Construction sets the identifier and destruction clears it with nullptr, instead of putting
    // back whatever was set before. Use one at a time in a scope, since the end of an inner one
    // would not bring the outer identifier back.
    explicit ScopedMachine(const char *machine) { pavo::kit::overrideMachineIdentifier(machine); }
    ~ScopedMachine() { pavo::kit::overrideMachineIdentifier(nullptr); }
};

DeviceProfile profile(UIUserInterfaceIdiom idiom, CGSize size, CGFloat scale, const char *version) {
    DeviceProfile p;
    p.idiom = idiom;
    p.screenSize = size;
    p.scale = scale;
    p.systemVersion = version;
    return p;
}

// A nil string turns into a visible marker, so a missing name shows up as a failed comparison and
// stays distinct from an empty string.
std::string text(const Ref<NSString> &s) {
    return s ? s->utf8() : "<nil>";
}
// The type is checked before the payload, so a script that returns the integer 1 does not pass for
// one that returns true.
bool isTrue(brindle_value_t v) {
    return brindle_value_isbool(v) && v.n == 1;
}
// -12345 matches none of the figures compared here, so a result of the wrong type fails the
// comparison and its payload is never taken for a number.
int64_t intOf(brindle_value_t v) {
    return brindle_value_isint(v) ? v.n : -12345;
}

TEST(DeviceFacts, MachineIdentifiersNameTheirModels) {
    pavo::kit::installDeviceExtensions();
    UIDevice *device = UIDevice::currentDevice();
    // Both simulator identifiers share code 1. "iPhone12,1" is well formed but has no entry, so it
    // gets the same 0 and "Unknown Device" as an empty string or a host's own "aarch64".
    struct c {
        const char *machine;
        NSInteger code;
        const char *name;
    } cases[] = {{"x86_64", 1, "Simulator"},
                 {"i386", 1, "Simulator"},
                 {"iPhone11,8", 19, "iPhone XR"},
                 {"iPhone8,4", 14, "iPhone SE"},
                 {"iPad6,12", 112, "iPad 5"},
                 {"iPad7,1", 113, "iPad Pro 12.9 inch"},
                 {"iPod7,1", 205, "iPod Touch 6th Gen"},
                 {"iPhone12,1", 0, "Unknown Device"},
                 {"", 0, "Unknown Device"},
                 {"aarch64", 0, "Unknown Device"}};
    for (const c &k : cases) {
        // The override lives for one pass of the loop, so it is cleared before the next row sets
        // its own.
        ScopedMachine machine(k.machine);
        EXPECT_EQ(K::deviceVersion(device), k.code) << k.machine;
        EXPECT_EQ(text(K::deviceNameString(device)), k.name) << k.machine;
    }
    // The exact count pins the table: adding or removing a model means changing 79 as well.
    EXPECT_EQ(K::deviceNamesByCode(device)->count(), 79u);
    // The codes have gaps. Asked by code, a missing entry gives nullptr, whereas deviceNameString
    // above answers "Unknown Device" for a machine it can't place.
    EXPECT_EQ(K::deviceNameForVersion(2), nullptr);
    EXPECT_EQ(K::deviceNameForVersion(116), nullptr);
}

TEST(DeviceFacts, TheRunningMachineAnswersFromUname) {
    struct utsname info {};
    ASSERT_EQ(uname(&info), 0);
    // No override may be alive here, or the identifier would be the override's and not the one
    // uname reports for the host.
    EXPECT_EQ(pavo::kit::machineIdentifier(), info.machine);
    // An x86_64 host counts as the simulator, code 1. An aarch64 host expects 0, in line with the
    // table in the first test.
    NSInteger expected = std::string(info.machine) == "x86_64" ? 1 : 0;
    EXPECT_EQ(K::deviceVersion(UIDevice::currentDevice()), expected);
}

TEST(DeviceFacts, ScreenSizeClassesFollowTheScreenAndTheModel) {
    UIDevice *device = UIDevice::currentDevice();
    // The resolution column is the class of what the screen shows, hardware the class of the
    // device itself. They part in one row: "iPhone7,1" showing 667 points is class 3 by resolution
    // and 4 by hardware, and that is the row expected to be zoomed. "iPhone7,2" showing 568 points
    // gets 2 for both, so it does not count as zoomed. Points alone don't settle a class either:
    // 414 by 896 gives 6 or 7, and 768 by 1024 gives 100 or 101.
    struct c {
        const char *machine;
        UIUserInterfaceIdiom idiom;
        CGSize size;
        CGFloat scale;
        const char *version;
        NSInteger resolution, hardware;
        bool zoomed;
        const char *name;
    } cases[] = {
        {"iPhone11,8", UIUserInterfaceIdiomPhone, {414, 896}, 2, "14.0", 6, 6, false, "6.2 in"},
        {"iPhone11,4", UIUserInterfaceIdiomPhone, {414, 896}, 3, "14.0", 7, 7, false, "6.5 in"},
        // Landscape: the longer side counts from version 8 on, the height before.
        {"iPhone7,2", UIUserInterfaceIdiomPhone, {667, 375}, 2, "12.1", 3, 3, false, "4.7 in"},
        {"iPhone7,2", UIUserInterfaceIdiomPhone, {667, 375}, 2, "7.1", 0, 0, false, "Unknown Size"},
        // Display zoom: a 4.7 in phone showing 568 points, a 5.5 in one showing 667.
        {"iPhone7,2", UIUserInterfaceIdiomPhone, {320, 568}, 2, "14.0", 2, 2, false, "4.0 in"},
        {"iPhone7,1", UIUserInterfaceIdiomPhone, {375, 667}, 3, "14.0", 3, 4, true, "4.7 in"},
        {"iPad4,4", UIUserInterfaceIdiomPad, {768, 1024}, 2, "12.0", 100, 100, false, "7.9 in"},
        {"iPad2,5", UIUserInterfaceIdiomPad, {768, 1024}, 1, "9.0", 101, 101, false, "9.7 in"},
        {"iPad8,1", UIUserInterfaceIdiomPad, {834, 1194}, 2, "12.1", 104, 104, false, "11.0 in"},
        {"x86_64", UIUserInterfaceIdiomPhone, {375, 700}, 2, "14.0", 0, 0, false, "Unknown Size"},
    };
    for (const c &k : cases) {
        ScopedMachine machine(k.machine);
        pavo::uikit::ScopedDeviceProfile scoped(profile(k.idiom, k.size, k.scale, k.version));
        std::string what = std::string(k.machine) + " " + k.version;
        EXPECT_EQ(K::resolutionSize(device), k.resolution) << what;
        EXPECT_EQ(K::deviceSize(device), k.hardware) << what;
        EXPECT_EQ(bool(K::isZoomed(device)), k.zoomed) << what;
        // The name is asked for the resolution class, not the hardware class, which is why the
        // zoomed "iPhone7,1" expects "4.7 in" although its hardware class is 4.
        EXPECT_EQ(text(K::deviceSizeName(device, K::resolutionSize(device))), k.name) << what;
        EXPECT_EQ(bool(K::isPad(device)), k.idiom == UIUserInterfaceIdiomPad) << what;
        EXPECT_EQ(bool(K::isPhone(device)), k.idiom == UIUserInterfaceIdiomPhone) << what;
    }
    // These take the class as an argument, so they need no machine or profile override. Class 8,
    // one past the largest phone class in the table, has no size and gives -1.
    EXPECT_EQ(K::deviceSizeInches(device, 6), 6.2);
    EXPECT_EQ(K::deviceSizeInches(device, 8), -1.0);
    EXPECT_EQ(text(K::deviceSizeName(device, 0)), "Unknown Size");
}

TEST(DeviceFacts, VersionPartsAndComparisonsReadDigitRunsAsNumbers) {
    UIDevice *device = UIDevice::currentDevice();
    pavo::uikit::ScopedDeviceProfile scoped(profile(UIUserInterfaceIdiomPhone, {375, 667}, 2, "12.1"));
    EXPECT_EQ(K::systemMajorVersion(device), 12u);
    EXPECT_EQ(K::systemMinorVersion(device), 1u);
    // "12.1" has no third part, and a part that is absent reads as 0.
    EXPECT_EQ(K::systemPatchVersion(device), 0u);
    // Each flag describes the device's 12.1 against the other version. Compared as plain text,
    // "12.1" would sort below "9.3"; as a decimal, 12.10 would equal 12.1. Read as digit runs, 12
    // beats 9, and 1 is less than 10. For "12.0.9" the second part decides, 1 against 0, so the
    // trailing 9 carries no weight.
    struct c {
        const char *other;
        bool eq, gt, ge, lt, le;
    } cases[] = {{"12.1", true, false, true, false, true},
                 {"9.3", false, true, true, false, false},
                 {"12.10", false, false, false, true, true},
                 {"12.0.9", false, true, true, false, false},
                 {"13", false, false, false, true, true}};
    for (const c &k : cases) {
        Ref<NSString> other = NSString::fromUTF8(k.other);
        EXPECT_EQ(bool(K::versionEqualTo(device, other.get())), k.eq) << k.other;
        EXPECT_EQ(bool(K::versionGreaterThan(device, other.get())), k.gt) << k.other;
        EXPECT_EQ(bool(K::versionGreaterThanOrEqualTo(device, other.get())), k.ge) << k.other;
        EXPECT_EQ(bool(K::versionLessThan(device, other.get())), k.lt) << k.other;
        EXPECT_EQ(bool(K::versionLessThanOrEqualTo(device, other.get())), k.le) << k.other;
    }
    // The first profile is still alive, and this inner one must win while both exist: the reads
    // below expect 8 and 1 from "8.4.1", not 12 and 0 from "12.1".
    pavo::uikit::ScopedDeviceProfile patched(profile(UIUserInterfaceIdiomPhone, {375, 667}, 2, "8.4.1"));
    EXPECT_EQ(K::systemPatchVersion(device), 1u);
    EXPECT_EQ(K::systemMajorVersion(device), 8u);
}

TEST(DeviceFacts, FlagsAndMemoryFigures) {
    UIDevice *device = UIDevice::currentDevice();
    EXPECT_FALSE(K::isPavoKit(device));
    EXPECT_TRUE(K::isPavoPlayer(device));
    // No machine is overridden here. Even on an x86_64 host, where deviceVersion answers the
    // simulator's code, this flag is expected to stay false.
    EXPECT_FALSE(K::isAppleSimulator(device));
    EXPECT_FALSE(K::isRealDevice(device));
    // The figures vary from run to run, so only their order is checked: 0 < used < total.
    EXPECT_GT(K::deviceMemory(device), 0.0);
    EXPECT_GT(K::usedMemory(device), 0.0);
    EXPECT_LT(K::usedMemory(device), K::deviceMemory(device));
    // There is no result to compare; the call just has to return.
    K::vibrate(device);
}

// Runtime.allocate("_Device", "UIDevice") into "device", then its facts.
class DeviceScripts : public data_test::DataScript {
  protected:
    // This runs after the test body, so it also clears an identifier that a test set without a
    // ScopedMachine. The base teardown still has to be called, because this override replaces it.
    void TearDown() override {
        pavo::kit::overrideMachineIdentifier(nullptr);
        DataScript::TearDown();
    }
    // global = receiver.name(args...); the receiver a global.
    static std::string call(const std::string &global, const std::string &receiver, const std::string &name,
                            const std::vector<std::string> &args = {}) {
        // r2 does double duty: it holds the method name until LOAD has fetched the function into
        // r1, then the receiver, which goes in as the first argument. The receiver must therefore
        // be loaded after the LOAD.
        std::string code = "  LOADG r1, \"" + receiver + "\"\n  LOADK r2, \"" + name +
                           "\"\n  LOAD r1, r1, r2\n  LOADG r2, \"" + receiver + "\"\n";
        // Arguments are pasted in as operands from r3 on, so a text must bring its own quotes
        // while a number such as 6 stands bare.
        for (size_t i = 0; i < args.size(); i++)
            code += "  LOADK r" + std::to_string(i + 3) + ", " + args[i] + "\n";
        // The count covers the receiver too: deviceSizeName with one argument ends in "CALL r1,
        // r1, 2". The result replaces the function in r1 and is then stored.
        return code + "  CALL r1, r1, " + std::to_string(args.size() + 1) + "\n  STOREG r1, \"" + global +
               "\"\n";
    }
};

TEST_F(DeviceScripts, TheDeviceAnswersItsFactsToAScript) {
    openProject(R"({"objects": []})");
    // Both overrides must outlive the run below, because the facts are read while the script runs,
    // not while its text is put together.
    ScopedMachine machine("iPhone11,8");
    pavo::uikit::ScopedDeviceProfile scoped(profile(UIUserInterfaceIdiomPhone, {414, 896}, 2, "12.1"));
    // The first call fills the global "device" that most later calls use as receiver, so it must
    // stay first. The two name lookups by code go to the class "Device" instead and need no
    // instance.
    std::string body =
        call("device", "Runtime", "allocate", {"\"_Device\"", "\"UIDevice\""}) +
        call("name", "device", "deviceNameString") + call("code", "device", "deviceVersion") +
        call("size", "device", "deviceSize") + call("inches", "device", "deviceSizeName", {"6"}) +
        call("newer", "device", "versionGreaterThan", {"\"9.3\""}) +
        call("major", "device", "systemMajorVersion") + call("phone", "device", "isPhone") +
        call("player", "device", "isPavoPlayer") + call("pad", "Device", "deviceNameForVersion", {"102"}) +
        call("none", "Device", "deviceNameForVersion", {"2"});
    // The program itself declares _Device as a subclass of Device, the name that Runtime.allocate
    // is then given.
    ASSERT_TRUE(run(data_test::program(".class _Device super=Device\n.end\n", body))) << last_error();
    EXPECT_EQ(brindle_test_text(global("name")), "iPhone XR");
    EXPECT_EQ(intOf(global("code")), 19);
    EXPECT_EQ(intOf(global("size")), 6);
    EXPECT_EQ(brindle_test_text(global("inches")), "6.2 in");
    EXPECT_TRUE(isTrue(global("newer")));
    EXPECT_EQ(intOf(global("major")), 12);
    EXPECT_TRUE(isTrue(global("phone")));
    EXPECT_TRUE(isTrue(global("player")));
    EXPECT_EQ(brindle_test_text(global("pad")), "iPad Mini");
    // The nullptr that C++ gets for code 2 reaches the script as null, not as an empty text.
    EXPECT_TRUE(brindle_value_isnull(global("none")));
    // Pointer equality: allocating from a script must hand back the shared device, not a second
    // UIDevice.
    EXPECT_EQ(native<UIDevice>("device").get(), UIDevice::currentDevice());
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

} // namespace device_facts_test
