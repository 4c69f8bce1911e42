// Project colours: colour text, favourite names and IDs, bridge conversions
// and the colour class operations, through the selectors the bridge uses.
#include "project_images_fixture.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "kit/UIColor_PAVOKit.h"
#include "platform/foundation/NSNull.h"
#include "platform/objc/NSInvocation.h"
#include "project/SystemLog.h"
#include "project/UIColor_MKProject.h"

// Checks how colour text, favourite names and favourite IDs become UIColor objects, and which of
// these keep the favourite's ID. The fixture opens a package and makes it the running project,
// because the calls get a null runtime and reach the favourites through the shared application.
// Some tests send selectors to the UIColor class and others call UIColor_MKProject directly. The
// helpers reduce a result to a short text and an ID, so that a table row can state both.
PAVO_OBJC_REGISTER(ProjectImagesApplication)

using namespace project_test;
using C = UIColor_MKProject;

namespace {

// The objects differ in one respect each: "brand" holds hexadecimal text, "named" a colour name,
// "hidden" lies a level below the favourites root, and "control" has a favourite's property on an
// object of another type.
const char *kColours = R"({
  "objects": [
    {"ref": "brand", "name": "Brand", "type": "FAVOURITE_COLOR", "parent": "favourites",
     "properties": {"FAVOURITE_COLOR": "00FF00"}},
    {"ref": "named", "name": "Named", "type": "FAVOURITE_COLOR", "parent": "favourites",
     "properties": {"FAVOURITE_COLOR": "blue"}},
    {"ref": "deep", "name": "Folder", "type": "COLOR_SET", "parent": "favourites", "children": [
      {"ref": "hidden", "name": "Hidden", "type": "FAVOURITE_COLOR", "properties": {"FAVOURITE_COLOR": "123456"}}]},
    {"ref": "control", "name": "button", "type": "UI_CONTROL", "parent": "navigationVariant",
     "properties": {"FAVOURITE_COLOR": "FF00FF"}}
  ]})";

// "r g b a" of a colour's RGB reading, or "<nil>".
std::string rgba(NSObject *value) {
    // The cast gives null for a null value and for an object of another class, so both read as
    // "<nil>".
    auto *c = dynamic_cast<UIColor *>(value);
    if (!c) return "<nil>";
    CGFloat r, g, b, a;
    if (!c->getRed_green_blue_alpha(&r, &g, &b, &a)) return "<no rgb>";
    char text[64];
    // %g keeps six significant digits and drops trailing zeros: 128 / 255 prints as 0.501961 and
    // 1.0 as 1.
    std::snprintf(text, sizeof text, "%g %g %g %g", r, g, b, a);
    return text;
}

// Gives 0 for anything that is no colour, so a 0 alone does not prove that a colour without an ID
// was made.
uint32_t paletteID(NSObject *value) {
    auto *c = dynamic_cast<UIColor *>(value);
    return c ? UIColor_PAVOKit::objectID(c) : 0;
}

// The argument types are deduced from the call, so the null destination is cast; a bare nullptr
// would be passed as std::nullptr_t, not as an object pointer.
Ref<NSObject> classSend(const char *selector, NSObject *value, uint32_t tag) {
    return pavo::objc::send<Ref<NSObject>>(UIColor::class_(), selector, value, tag, (NSObject *)nullptr);
}

class ProjectColours : public ::testing::Test {
  protected:
    void SetUp() override {
        pkg = makePackage(kColours);
        p = open(pkg.path);
        ASSERT_TRUE(p);
        running = std::make_unique<RunningProject>(p.get());
    }
    // Removes the shared application while p is still held. A test may have reset it already; a
    // second reset does nothing.
    void TearDown() override { running.reset(); }
    Package pkg;
    Ref<MKProject> p;
    std::unique_ptr<RunningProject> running;
};

TEST_F(ProjectColours, ColourByValue) {
    uint32_t brand = pkg.id("brand");
    struct Case {
        Ref<NSObject> value;
        std::string colour;
        // Compared only when a colour was made, so the 0 in the "<nil>" rows is not checked.
        uint32_t id;
    };
    // The hash sign is optional, and eight digits end in alpha: 0000FF80 is blue with 0x80 / 255.
    const Case cases[] = {
        {"#FF0000"_ns, "1 0 0 1", kMKNoObject},
        {"0000FF80"_ns, "0 0 1 0.501961", kMKNoObject},
        {"red"_ns, "1 0 0 1", kMKNoObject}, // a class colour's name is colour text
        {"Brand"_ns, "0 1 0 1", brand},     // a favourite's name
        {NSNumber::numberWithUnsignedInt(brand), "0 1 0 1", brand},
        {"Named"_ns, "<nil>", 0},  // its text is a name, not hexadecimal
        {"Hidden"_ns, "<nil>", 0}, // only the favourites root's own children
        {NSNumber::numberWithUnsignedInt(pkg.id("control")), "1 0 1 1", pkg.id("control")}, // no type check
        {"Nothing"_ns, "<nil>", 0},
        {NSNull::null(), "<nil>", 0},
        {nullptr, "<nil>", 0},
    };
    for (const Case &c : cases) {
        Ref<NSObject> made = pavo::objc::send<Ref<NSObject>>(
            UIColor::class_(), "colorWithValue:runtime:", c.value.get(), (NSObject *)nullptr);
        std::string what = c.value ? c.value->description()->utf8() : "nil";
        EXPECT_EQ(rgba(made.get()), c.colour) << what;
        if (made) EXPECT_EQ(paletteID(made.get()), c.id) << what;
    }
    // A value that is already a colour comes back as it is.
    Ref<UIColor> given = UIColor::colorWithWhite_alpha(0.5, 1);
    EXPECT_EQ(C::colorWithValue_runtime(given.get(), nullptr), given);
}

TEST_F(ProjectColours, BridgeConversionByTag) {
    Ref<NSNumber> brand = NSNumber::numberWithUnsignedInt(pkg.id("brand"));
    Ref<NSNumber> named = NSNumber::numberWithUnsignedInt(pkg.id("named"));
    Ref<NSNumber> control = NSNumber::numberWithUnsignedInt(pkg.id("control"));
    const char *sel = "convertValue:fromType:destinationObject:";
    // Under each of these tags a number is a favourite's ID. The rules are the reverse of
    // ColourByValue, where "named" gives no colour and "control" gives one.
    for (uint32_t tag : {2u, 7u, 10u, 12u, 20u, 21u, 22u}) {
        Ref<NSObject> c = classSend(sel, brand.get(), tag);
        EXPECT_EQ(rgba(c.get()), "0 1 0 1") << tag;
        EXPECT_EQ(paletteID(c.get()), pkg.id("brand")) << tag;
        EXPECT_EQ(rgba(classSend(sel, named.get(), tag).get()), "0 0 1 1") << tag; // names count here
        EXPECT_FALSE(classSend(sel, control.get(), tag)) << tag;                   // favourite colours only
    }
    EXPECT_EQ(rgba(classSend(sel, "blue"_ns.get(), 23).get()), "0 0 1 1");
    EXPECT_EQ(rgba(classSend(sel, "Brand"_ns.get(), 23).get()), "0 1 0 1");
    Ref<UIColor> given = UIColor::redColor();
    EXPECT_EQ(classSend(sel, given.get(), 35), Ref<NSObject>(given.get()));
    EXPECT_FALSE(classSend(sel, "FF0000"_ns.get(), 35));
    EXPECT_FALSE(classSend(sel, NSData::fromBytes("\x89PNG").get(), 27)); // no colour from data
    // The tag decides which values are accepted: the ID that works above gives nothing under 24,
    // and text gives nothing under 22.
    EXPECT_FALSE(classSend(sel, brand.get(), 24));
    EXPECT_FALSE(classSend(sel, "text"_ns.get(), 22));
}

TEST_F(ProjectColours, FavouriteTextNeedsARunningProject) {
    EXPECT_EQ(C::colorStringWithID_runtime(pkg.id("brand"), nullptr)->utf8(), "00FF00");
    EXPECT_FALSE(C::colorStringWithID_runtime(99999, nullptr));
    // Only the application goes; p stays open. The lookups below must therefore fail even though a
    // project is still loaded.
    running.reset();
    // Started before the first failing call, so that the first captured line is the one about ID
    // 7.
    pavo::project::SystemLogCapture log;
    EXPECT_FALSE(C::colorStringWithID_runtime(7, nullptr));
    EXPECT_FALSE(C::colorWithValue_runtime("Brand"_ns.get(), nullptr));
    // Hexadecimal text needs no favourite, so it works without a project.
    EXPECT_EQ(rgba(C::colorWithValue_runtime("00FF00"_ns.get(), nullptr).get()), "0 1 0 1");
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines()[0],
              "Cannot get favourite color with ID [7]. No project associated with runtime ((null))");
}

TEST_F(ProjectColours, ClassConstructorsAndRuntimeInstance) {
    // The double parameters convert literals such as 1 before send deduces its argument types; an
    // int would not match the selector's arguments.
    auto send4 = [](const char *sel, double a, double b, double c, double d) {
        return pavo::objc::send<Ref<NSObject>>(UIColor::class_(), sel, a, b, c, d);
    };
    EXPECT_EQ(rgba(pavo::objc::send<Ref<NSObject>>(UIColor::class_(), "white:alpha:", 0.25, 0.5).get()),
              "0.25 0.25 0.25 0.5");
    EXPECT_EQ(rgba(send4("rgba:green:blue:alpha:", 1, 0.5, 0, 1).get()), "1 0.5 0 1");
    // Hue is a fraction of the full circle: 2 / 3 is 240 degrees, which is pure blue.
    EXPECT_EQ(rgba(send4("hsba:saturation:brightness:alpha:", 2.0 / 3, 1, 1, 1).get()), "0 0 1 1");

    Ref<UIColor> colour = UIColor::redColor();
    Ref<NSObject> marker = NSString::fromUTF8("runtime instance stand-in");
    colour->setValue_forKey(marker.get(), "runtimeInstance"_ns.get());
    EXPECT_EQ(colour->valueForKey("runtimeInstance"_ns.get()), marker);
    // The value stored by key must also be what the direct accessor returns.
    EXPECT_EQ(C::runtimeInstance(colour.get()), marker);
}

} // namespace
