// What the kit adds to the platform's strings (and to NSNull and UIScreen): identifier
// cleaning for object names, hexadecimal and number tests, percent-escaping,
// camel-case spacing, numbers from text with the POSIX formatter, and any
// bridged value as text.
//
// Each operation is a C++ function taking the receiver first, and is also
// added to the class's record under its selector, as a category would.
// `installStringExtensions` adds them (once); it also runs at start-up
// whenever this file is linked in. The text-as-number accessors
// (`unsignedIntValue`, `charValue` ...) are NSString's own members.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/foundation/NSCharacterSet.h"
#include "platform/foundation/NSNumber.h"

class UIFont;
class UIScreen;

namespace pavo::kit {
void installStringExtensions();
} // namespace pavo::kit

struct NSString_PAVOKit {
    // NSNumberFormatter (no style, "en_US_POSIX") numberFromString:; nil when not a number.
    static Ref<NSNumber> numberValue(const NSString *self); // selector "NSNumber"
    // The decimal of numberValue; the zero decimal when the text is no number.
    static NSDecimal decimalValue(const NSString *self);
    static Ref<NSString> safeNameString(const NSString *self);
    static Ref<NSCharacterSet> pavoIllegalCharacterSet();
    static Ref<NSCharacterSet> pavoIllegalStartCharacterSet();
    static BOOL isPavoLegalCharacter(unichar c);
    static BOOL isPavoLegalStartCharacter(unichar c);
    static Ref<NSString> pavoSanitizedCharacter(unichar c);
    static BOOL isHEXColor(const NSString *self);
    static Ref<NSString> stringToHex(NSString *text);
    static Ref<NSString> decimalStringToHex(NSString *text);
    static BOOL isAllDigits(const NSString *self);
    static BOOL isNumeric(const NSString *self);
    static unsigned long long occurrenceCountOfCharacter(const NSString *self, unichar c);
    // nil when the text cannot be encoded in `encoding`.
    static Ref<NSString> urlEncodeUsingEncoding(const NSString *self, NSStringEncoding encoding);
    static Ref<NSString> propertyStyleString(const NSString *self);
    static Ref<NSString> stringBySpacingCapitalizedWords(const NSString *self);
    // A value of bridge type tag `type` as text (numbers' stringValue, data as
    // UTF-8, boxed geometry in its text form, colours as RRGGBB); nil for nil.
    static Ref<NSString> convertValue_fromType_destinationObject(NSObject *value, int type,
                                                                 NSObject *destination);
    // The text's one-line size in the font (nil: the default text font),
    // through `sizeWithAttributes:`.
    static CGSize sizeWithMyFont(const NSString *self, UIFont *font);
};

struct NSNull_PAVOKit {
    static NSUInteger length(const NSObject *self) { return (void)self, 0; }
};

// The screen carries the runtime instance that pairs it with its script
// instance, as a retained associated value under the property "runtimeInstance".
struct UIScreen_PAVOKit {
    // Borrowed from the association, which holds its own count.
    static NSObject *runtimeInstance(const UIScreen *self);
    static void setRuntimeInstance(UIScreen *self, NSObject *instance);
};
