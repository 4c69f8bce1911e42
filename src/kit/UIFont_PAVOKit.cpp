/*
 * Turns font text such as "System-Bold#17.0" into fonts and fonts back into text, and adds these
 * operations to the platform's font class. Reading splits the text at "#", resolves the reserved
 * names itself and asks the platform for the others, with the system font as the last resort.
 * Writing goes through the type code, found by comparing the font's name with a shared table of
 * system names filled on first use. A static initialiser runs the installation, and a once flag
 * keeps it to a single run.
 */
#include "kit/UIFont_PAVOKit.h"

#include "kit/CategoryMethods.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSScanner.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

using K = UIFont_PAVOKit;

namespace {

// Only the address of this byte matters, as the key of the association; its value is not read.
const char kRuntimeInstanceKey = 0;

void logLine(const std::string &line) {
    std::fprintf(stderr, "%s\n", line.c_str());
}

// The names the platform's own system faces carry, when the default-fonts
// table does not recognise a font.
struct internal_name {
    const char *name;
    int64_t type;
};
// Compared as whole names, and only after the table from defaultFonts has found no match.
const internal_name kInternalNames[] = {
    {".AppleSystemUIFont", 3},     {".AppleSystemUIFontItalic", 5},
    {".AppleSystemUIFontBold", 4}, {".AppleSystemUIFontEmphasized", 4},
    {".AppleSystemUIFontDemi", 4}, {".SFNSDisplay-Regular", 6},
    {".SFNSDisplay", 6},           {".SFNSDisplay-Bold", 7},
};

// A name that is not reserved gives null. Size 0 stands for no size: "System" with 0 gives the
// font at the default 14 points, with 17 the one at 17 points.
Ref<UIFont> systemOfKind(const std::string &name, CGFloat size) {
    bool sized = size != 0;
    if (name == "System") return sized ? UIFont::systemFontOfSize(size) : K::systemFont();
    if (name == "System-Bold") return sized ? UIFont::boldSystemFontOfSize(size) : K::boldSystemFont();
    if (name == "System-Italic") return sized ? UIFont::italicSystemFontOfSize(size) : K::italicSystemFont();
    return nullptr;
}

} // namespace

Ref<UIFont> UIFont_PAVOKit::fontWithHumanReadableFontString(NSObject *value) {
    auto *given = dynamic_cast<NSString *>(value);
    Ref<NSString> text = given ? Ref<NSString>(given) : NSString::string();
    Ref<NSScanner> scanner = NSScanner::scannerWithString(text.get());
    Ref<NSString> name, sizeText;
    // For "DejaVuSans-Bold#12.5" this reads the name, the next step consumes the "#" and the last
    // reads "12.5". Without a "#" sizeText stays null and the size becomes 0.
    scanner->scanUpToString_intoString("#"_ns.get(), &name);
    if (scanner->scanString_intoString("#"_ns.get(), nullptr))
        scanner->scanUpToString_intoString("#"_ns.get(), &sizeText);
    double size = sizeText ? double(sizeText->floatValue()) : 0;
    // A size no font can have counts as none.
    if (!std::isfinite(size) || size < 0) size = 0;

    std::string fontName = name ? name->utf8() : std::string();
    Ref<UIFont> font = systemOfKind(fontName, size);
    bool reserved = fontName == "System" || fontName == "System-Bold" || fontName == "System-Italic";
    if (!reserved) {
        // Set before the lookup so that the fallback below keeps it too: an unknown name without a
        // size ends as the system font at 14 points.
        if (size == 0) size = defaultSize();
        font = UIFont::fontWithName_size(name.get(), size);
    }
    if (!font) {
        logLine("Unable to load font: " + text->utf8());
        font = size != 0 ? UIFont::systemFontOfSize(size) : systemFont();
    }
    return font;
}

Ref<NSString> UIFont_PAVOKit::humanReadableFontString(const UIFont *self) {
    Ref<NSString> name;
    // Text and display variants share one name because the size is written separately: types 3 and
    // 6 both become "System". One decimal is kept, so 12.34 points is written as 12.3 and reads
    // back as that.
    switch (systemFontType(self)) {
    case 3:
    case 6: name = "System"_ns; break;
    case 4:
    case 7: name = "System-Bold"_ns; break;
    case 5:
    case 8: name = "System-Italic"_ns; break;
    default: name = self->fontName(); break;
    }
    return NSString::stringWithFormat("%@#%.1f", name.get(), self->pointSize());
}

int64_t UIFont_PAVOKit::systemFontType(const UIFont *self) {
    Ref<NSString> fontName = self->fontName();
    Ref<NSDictionary> table = defaultFonts();
    Ref<NSArray> keys = table->allKeys();
    // The keys come in no promised order, so where the platform gives its 17 and 20 point faces
    // one name, the answer may be 3 or 6. humanReadableFontString treats the two alike; other
    // callers must not depend on which they get.
    for (NSUInteger i = 0; i < keys->count(); ++i) {
        auto *name = dynamic_cast<NSString *>(table->objectForKey(keys->objectAtIndex(i)));
        // An empty name (no font installed at all) would end every name.
        if (name && name->length() && fontName->hasSuffix(name))
            return static_cast<NSNumber *>(keys->objectAtIndex(i))->longLongValue();
    }
    std::string exact = fontName->utf8();
    for (const internal_name &n : kInternalNames)
        if (exact == n.name) return n.type;
    return -1;
}

Ref<NSDictionary> UIFont_PAVOKit::defaultFonts() {
    static std::once_flag once;
    static Ref<NSDictionary> table; // built once, then only read
    std::call_once(once, [] {
        Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
        // The type is the key and the name the value, so two types may hold the same name.
        auto add = [&](int type, Ref<UIFont> font) {
            d->setObject_forKey(font->fontName(), NSNumber::numberWithInt(type));
        };
        add(3, UIFont::systemFontOfSize(17));
        add(4, UIFont::boldSystemFontOfSize(17));
        add(5, UIFont::italicSystemFontOfSize(17));
        add(6, UIFont::systemFontOfSize(20));
        add(7, UIFont::boldSystemFontOfSize(20));
        add(8, UIFont::italicSystemFontOfSize(20));
        table = d;
    });
    return table;
}

Ref<UIFont> UIFont_PAVOKit::systemFont() {
    return UIFont::systemFontOfSize(defaultSize());
}
Ref<UIFont> UIFont_PAVOKit::boldSystemFont() {
    return UIFont::boldSystemFontOfSize(defaultSize());
}
Ref<UIFont> UIFont_PAVOKit::italicSystemFont() {
    return UIFont::italicSystemFontOfSize(defaultSize());
}

Ref<NSObject> UIFont_PAVOKit::convertValue_fromType_destinationObject(NSObject *value, uint32_t type,
                                                                      NSObject *destination) {
    (void)destination;
    // The value's class is not checked: with the font tag it passes through as it came.
    return type == 39 ? Ref<NSObject>(value) : nullptr;
}

NSObject *UIFont_PAVOKit::runtimeInstance(const UIFont *self) {
    // The association holds its own count; the answer borrows it.
    return self->associatedObject(&kRuntimeInstanceKey).get();
}
// Replacing the instance gives up the association's count on the old one, so a pointer got earlier
// from runtimeInstance may no longer be used unless its holder retained it.
void UIFont_PAVOKit::setRuntimeInstance(UIFont *self, NSObject *instance) {
    self->setAssociatedObject(&kRuntimeInstanceKey, instance, OBJC_ASSOCIATION_RETAIN_NONATOMIC);
}

namespace {
void addFontMethods() {
    using pavo::kit::addClassMethod;
    using pavo::kit::addInstanceMethod;
    Class c = UIFont::class_();
    addClassMethod(c, "fontWithHumanReadableFontString:", &K::fontWithHumanReadableFontString);
    addInstanceMethod(c, "humanReadableFontString", &K::humanReadableFontString);
    addInstanceMethod(c, "systemFontType", &K::systemFontType);
    addClassMethod(c, "defaultFonts", &K::defaultFonts);
    addClassMethod(c, "defaultSize", &K::defaultSize);
    addClassMethod(c, "systemFont", &K::systemFont);
    addClassMethod(c, "boldSystemFont", &K::boldSystemFont);
    addClassMethod(c, "italicSystemFont", &K::italicSystemFont);
    addClassMethod(c,
                   "convertValue:fromType:destinationObject:", &K::convertValue_fromType_destinationObject);
    addInstanceMethod(c, "runtimeInstance", &K::runtimeInstance);
    addInstanceMethod(c, "setRuntimeInstance:", &K::setRuntimeInstance);
}

// What scripts see of the kit's font members through the bridge description
// file, added to what the class's registration declares.
void exposeFonts() {
    std::vector<pavo::objc::ExposedMember> members = {
        "+fontWithHumanReadableFontString:",
        "+systemFont",
        "+boldSystemFont",
        "+italicSystemFont",
        "+defaultSize",
        "humanReadableFontString",
        "systemFontType",
        "ascender",
        "descender",
        "leading",
        "lineHeight",
        "capHeight",
        "xHeight",
    };
    Class cls = UIFont::class_();
    // Starts from a copy of what the class already exposes, so the new members are appended and
    // the registration's own are kept.
    pavo::objc::Exposure exposure = cls->exposure() ? *cls->exposure() : pavo::objc::Exposure{};
    exposure.members.insert(exposure.members.end(), members.begin(), members.end());
    pavo::objc::setExposure(cls, std::move(exposure));
}

// The flag inside installFontExtensions is local to that function, so an earlier call from another
// file's initialiser works as well.
[[maybe_unused]] const bool g_installed = [] {
    pavo::kit::installFontExtensions();
    return true;
}();
} // namespace

void pavo::kit::installFontExtensions() {
    static std::once_flag once;
    std::call_once(once, [] {
        addFontMethods();
        exposeFonts();
    });
}
