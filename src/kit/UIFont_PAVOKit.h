// What the kit adds to the platform's fonts: the font text form
// ("<name>#<size>", written with one decimal: System#17.0,
// DejaVuSans-Bold#12.5), the three reserved names of the system font
// ("System", "System-Bold", "System-Italic") recognised whatever name the
// platform gives its faces, and the default size of 14 points.
//
// Each operation is a C++ function, also added to UIFont's class record under
// its selector, as a category would. `installFontExtensions` adds them (once);
// it also runs at start-up whenever this file is linked in.
#pragma once

#include "platform/foundation/NSDictionary.h"
#include "platform/uikit/UIFont.h"

#include <cstdint>

namespace pavo::kit {
void installFontExtensions();
} // namespace pavo::kit

struct UIFont_PAVOKit {
    // Never nil: an unknown name is logged ("Unable to load font: %@") and
    // gives the system font. A size that is missing, not a number, negative
    // or not finite counts as no size (the default size).
    static Ref<UIFont> fontWithHumanReadableFontString(NSObject *text);
    static Ref<NSString> humanReadableFontString(const UIFont *self);
    // 3, 4, 5 (regular, bold, italic at text sizes), 6, 7, 8 (at display
    // sizes), or -1 for any other font.
    static int64_t systemFontType(const UIFont *self);
    // Type (NSNumber) -> the platform's name for that system font; built once.
    static Ref<NSDictionary> defaultFonts();
    static double defaultSize() { return 14; }
    static Ref<UIFont> systemFont();
    static Ref<UIFont> boldSystemFont();
    static Ref<UIFont> italicSystemFont();
    // The value itself for the font tag (39); nil for every other tag.
    static Ref<NSObject> convertValue_fromType_destinationObject(NSObject *value, uint32_t type,
                                                                 NSObject *destination);

    // The script-facing object contract: a retained associated runtime instance.
    static NSObject *runtimeInstance(const UIFont *self);
    static void setRuntimeInstance(UIFont *self, NSObject *instance);
};
