/*
 * Builds icon file names by using the icon type as an index into a fixed table and adding a
 * resolution text and ".png". Both name builders reject a type past the table's end with nil
 * before they index it. They share resolutionText, so a null resolution and "@1x" both add nothing
 * to the name. No state is kept between calls.
 */
#include "project/MKProjectIcon.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(MKProjectIcon)

void MKProjectIcon::registerClass(pavo::objc::ClassBuilder<MKProjectIcon> &b) {
    b.classMethod("iconExtension", &MKProjectIcon::iconExtension)
        .classMethod("oldIconNameForType:resolutionModifier:",
                     &MKProjectIcon::oldIconNameForType_resolutionModifier);
}

namespace {
struct IconNames {
    const char *current;
    const char *legacy;
};
// The row position is the icon type, so reordering rows changes the name each type gets.
constexpr IconNames kIconNames[] = {
    {"AppIcon60x60", "Icon-60"},    {"AppIcon76x76", "Icon-76"},       {"AppIcon83.5x83.5", "Icon-83.5"},
    {"AppIcon29x29", "Icon-Small"}, {"AppIcon40x40", "Icon-Small-40"}, {"iTunesArtwork", "iTunesArtwork@2x"},
    {"AppIcon20x20", "Icon-20"},
};
constexpr uint32_t kIconTypes = sizeof(kIconNames) / sizeof(kIconNames[0]);

std::string resolutionText(NSString *resolution) {
    std::string r = resolution ? resolution->utf8() : std::string();
    return r == "@1x" ? std::string() : r;
}
} // namespace

Ref<NSString> MKProjectIcon::iconExtension() {
    return "png"_ns;
}

Ref<NSString> MKProjectIcon::iconNameForType_resolutionModifier_secondaryName(uint32_t type,
                                                                              NSString *resolution,
                                                                              Ref<NSString> *secondaryName) {
    if (type >= kIconTypes) return nullptr;
    std::string base = kIconNames[type].current;
    std::string given = resolution ? resolution->utf8() : std::string();
    bool padSmall = type == 3 || type == 4 || type == 6;
    if (padSmall && given == "@1x") return NSString::fromUTF8(base + "~ipad.png");
    if (padSmall && given == "@2x" && secondaryName)
        *secondaryName = NSString::fromUTF8(base + "@2x~ipad.png");
    std::string res = resolutionText(resolution);
    // The pad mark follows the resolution: type 1 at "@2x" gives "AppIcon76x76@2x~ipad.png".
    if (type == 1 || type == 2) res += "~ipad";
    return NSString::fromUTF8(base + res + ".png");
}

Ref<NSString> MKProjectIcon::oldIconNameForType_resolutionModifier(uint32_t type, NSString *resolution) {
    if (type >= kIconTypes) return nullptr;
    return NSString::fromUTF8(std::string(kIconNames[type].legacy) + resolutionText(resolution) + ".png");
}
