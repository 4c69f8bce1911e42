// App icon file names in the current and the legacy scheme.
#include "project_fixture.h"

#include "project/MKProjectIcon.h"

// Each row is asked for in both schemes. The modifier alone can change the device suffix: type 3
// gives "AppIcon29x29~ipad.png" for "@1x" but "AppIcon29x29.png" for an empty modifier. Types 3
// and 6 at "@2x" are the rows that have a second name.
TEST(ProjectIcon, CurrentAndLegacyNames) {
    struct Case {
        uint32_t type;
        const char *resolution, *current, *second, *legacy;
    } cases[] = {
        {0, "@1x", "AppIcon60x60.png", nullptr, "Icon-60.png"},
        {0, "@2x", "AppIcon60x60@2x.png", nullptr, "Icon-60@2x.png"},
        {0, "@3x", "AppIcon60x60@3x.png", nullptr, "Icon-60@3x.png"},
        {1, "", "AppIcon76x76~ipad.png", nullptr, "Icon-76.png"},
        {1, "@2x", "AppIcon76x76@2x~ipad.png", nullptr, "Icon-76@2x.png"},
        {2, "@1x", "AppIcon83.5x83.5~ipad.png", nullptr, "Icon-83.5.png"},
        {3, "@1x", "AppIcon29x29~ipad.png", nullptr, "Icon-Small.png"},
        {3, "", "AppIcon29x29.png", nullptr, "Icon-Small.png"},
        {3, "@2x", "AppIcon29x29@2x.png", "AppIcon29x29@2x~ipad.png", "Icon-Small@2x.png"},
        {4, "@3x", "AppIcon40x40@3x.png", nullptr, "Icon-Small-40@3x.png"},
        {5, "@2x", "iTunesArtwork@2x.png", nullptr, "iTunesArtwork@2x@2x.png"},
        {6, "@2x", "AppIcon20x20@2x.png", "AppIcon20x20@2x~ipad.png", "Icon-20@2x.png"},
        {6, "@1x", "AppIcon20x20~ipad.png", nullptr, "Icon-20.png"},
    };
    for (const Case &c : cases) {
        Ref<NSString> resolution = NSString::fromUTF8(c.resolution);
        // Declared inside the loop so that a row without a second name starts from nil and cannot
        // pass or fail on the name left by the row before.
        Ref<NSString> second;
        Ref<NSString> name =
            MKProjectIcon::iconNameForType_resolutionModifier_secondaryName(c.type, resolution, &second);
        EXPECT_EQ(name ? name->utf8() : "", c.current) << c.type << c.resolution;
        EXPECT_EQ(second ? second->utf8() : "", c.second ? c.second : "") << c.type << c.resolution;
        EXPECT_EQ(MKProjectIcon::oldIconNameForType_resolutionModifier(c.type, resolution)->utf8(), c.legacy)
            << c.type << c.resolution;
    }
    // The out parameter is optional: type 3 at "@2x" has a second name, and with a null pointer
    // the call still returns the first one.
    EXPECT_EQ(MKProjectIcon::iconNameForType_resolutionModifier_secondaryName(3, "@2x"_ns, nullptr)->utf8(),
              "AppIcon29x29@2x.png");
    // Type 7 is one past the last type in the table, and both schemes answer it with nil.
    EXPECT_FALSE(MKProjectIcon::iconNameForType_resolutionModifier_secondaryName(7, "@2x"_ns, nullptr));
    EXPECT_FALSE(MKProjectIcon::oldIconNameForType_resolutionModifier(7, "@2x"_ns));
    EXPECT_EQ(MKProjectIcon::iconExtension()->utf8(), "png");
}
