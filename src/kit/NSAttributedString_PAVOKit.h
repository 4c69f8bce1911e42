// Rich-text dictionaries: styled text as a plain dictionary of texts,
// numbers and arrays, so that it is stored in the project and crosses the
// bridge like any other value, with conversions to and from the platform's
// attributed strings and text-attribute dictionaries, and the two CSS words
// the text controls build their HTML with.
//
//   { "PAVOAttributedStringString": text,
//     "PAVOAttributedStringAttributes": [ entry, ... ] }
//   entry: { "PAVOAttributedStringRange": "{location, length}" (UTF-16; absent: the whole text),
//            "PAVOAttributedStringFont": font text form (or a UIFont),
//            "PAVOAttributedStringForegroundColor" / "...BackgroundColor": colour value,
//            "PAVOAttributedStringAlignment": NSNumber (NSTextAlignment) or a paragraph style,
//            any other key: a platform text attribute, passed through }
//
// A colour value is colour text, a palette ID (NSNumber) or a UIColor; one
// written here is the palette ID when the colour came from the palette, else
// its eight-digit text RRGGBBAA. Palette colours are resolved by selector
// through the open project (the shared application's `project`): UIColor's
// `colorWithValue:runtime:` for the conversion to an attributed string, the
// palette's `colorWithColorValue:` for the readers. Without a project the
// operations that would resolve a colour log "No project associated with
// runtime (%@)" and go on.
//
// Each operation is a C++ function, also added to the platform classes'
// records under its selector, as a category would (NSAttributedString,
// UIFont and UIColor class methods, NSDictionary instance methods).
// `installRichTextExtensions` adds them (once); it also runs at start-up
// whenever this file is linked in.
#pragma once

#include "platform/foundation/NSAttributedString.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"

#include <cstdint>

namespace pavo::kit {
void installRichTextExtensions();

extern NSString *const PAVOAttributedStringString;
extern NSString *const PAVOAttributedStringAttributes;
extern NSString *const PAVOAttributedStringRange;
extern NSString *const PAVOAttributedStringFont;
extern NSString *const PAVOAttributedStringForegroundColor;
extern NSString *const PAVOAttributedStringBackgroundColor;
extern NSString *const PAVOAttributedStringAlignment;

// The platform's range text "{location, length}" and its lenient reading:
// the first two integers in the text, a missing one counting as 0.
Ref<NSString> stringFromRange(NSRange range);
NSRange rangeFromString(const NSString *text);
} // namespace pavo::kit

// "-apple-system" for the system font's faces (systemFontType 3 to 8), else
// the font's name; nil for nil.
Ref<NSString> css_font_family(const UIFont *font);
// "left" (0 and 4), "center" (1), "right" (2), "justify" (3); nil otherwise.
Ref<NSString> css_text_align(int64_t alignment);

struct NSAttributedString_PAVOKit {
    // nil for anything but a dictionary holding a text. Raises NSRangeException
    // for an entry whose range does not meet the text ("Attribute specified
    // for range %@ outside string range (%@)") and, from the platform, for a
    // range that meets it but reaches past its end. An entry without a range
    // styles the whole text and ends the list.
    static Ref<NSAttributedString> attributedStringFromPAVOAttributesDictionary_runtime(NSObject *dictionary,
                                                                                        NSObject *runtime);
    // One entry per run of equal attributes, each with its range.
    static Ref<NSDictionary> PAVOAttributesDictionary(const NSAttributedString *self);
    // The first character's style with the text "" (no range); empty for an empty text.
    static Ref<NSDictionary> PAVOAttributesDictionaryWithEmptyString(const NSAttributedString *self);
    // YES when some run's foreground (or else background) colour came from the palette.
    static BOOL containsFavouriteColor(const NSAttributedString *self);

    // The first entry's font; nil without one.
    static Ref<UIFont> fontFromPAVOAttributesDictionary(NSObject *dictionary);
    // The first entry's colour through the project palette's
    // colorWithColorValue:; nil without one, or without a project.
    static Ref<UIColor> foregroundColorFromPAVOAttributesDictionary_runtime(NSObject *dictionary,
                                                                            NSObject *runtime);
    static Ref<UIColor> backgroundColorFromPAVOAttributesDictionary_runtime(NSObject *dictionary,
                                                                            NSObject *runtime);

    // Receiver: a rich-text dictionary; its first entry as platform text attributes.
    static Ref<NSDictionary> iOSAttributedStringDictionaryWithRuntime(const NSDictionary *self,
                                                                      NSObject *runtime);
    // Receiver: platform text attributes; font, colours and alignment as a
    // rich-text dictionary with the text "".
    static Ref<NSDictionary> PAVOAttributedStringDictionary(const NSDictionary *self);
};
