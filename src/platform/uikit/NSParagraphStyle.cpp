/*
 * Implements a paragraph style as an object around one Fields struct, which the getters, equality,
 * hash, copies and archive hooks all work from. Styles with given values come from withFields,
 * used by decoding and by the copies that need a new object; setters exist only on the mutable
 * class. A new number field has to be added to Fields, to the key table and to both property
 * lists, and to description if it should be printed. Equality picks it up by itself through the
 * defaulted comparison.
 */
#include "platform/uikit/NSParagraphStyle.h"

#include "platform/foundation/ArchivingHooks.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

#include <cstdio>
#include <functional>

PAVO_OBJC_REGISTER(NSParagraphStyle)
PAVO_OBJC_REGISTER(NSMutableParagraphStyle)

namespace {

using Fields = NSParagraphStyle::Fields;

// Archive keys of the number fields, in one table for both directions.
struct NumberKey {
    const char *key;
    CGFloat Fields::*field;
};
// A field missing here is neither written nor read. The strings are the archive format: after
// renaming one, decodeStyle no longer finds the value in existing archives and quietly keeps the
// default.
constexpr NumberKey kNumberKeys[] = {
    {"NSLineSpacing", &Fields::lineSpacing},
    {"NSParagraphSpacing", &Fields::paragraphSpacing},
    {"NSParagraphSpacingBefore", &Fields::paragraphSpacingBefore},
    {"NSFirstLineHeadIndent", &Fields::firstLineHeadIndent},
    {"NSHeadIndent", &Fields::headIndent},
    {"NSTailIndent", &Fields::tailIndent},
    {"NSMinLineHeight", &Fields::minimumLineHeight},
    {"NSMaxLineHeight", &Fields::maximumLineHeight},
    {"NSLineHeightMultiple", &Fields::lineHeightMultiple},
};

// Only values that differ from the default are written, as the platform does.
void encodeStyle(NSObject *object, NSKeyedArchiver &a) {
    const Fields &f = static_cast<NSParagraphStyle *>(object)->fields();
    // The initialisers in Fields decide what may be left out. Alignment defaults to natural, 4, so
    // left, 0, is written while 4 is not.
    const Fields defaults;
    if (f.alignment != defaults.alignment) a.encodeInt64("NSAlignment", f.alignment);
    if (f.lineBreakMode != defaults.lineBreakMode) a.encodeInt64("NSLineBreakMode", f.lineBreakMode);
    for (const NumberKey &k : kNumberKeys)
        if (f.*k.field != defaults.*k.field) a.encodeDouble(k.key, f.*k.field);
}

Ref<NSObject> decodeStyle(NSKeyedUnarchiver &u, Class cls) {
    // Starts from the same defaults encodeStyle compares with, so a missing key restores the value
    // that was left out. Changing a default therefore changes what existing archives decode to.
    Fields f;
    if (u.contains("NSAlignment")) f.alignment = NSTextAlignment(u.decodeInt64("NSAlignment"));
    if (u.contains("NSLineBreakMode")) f.lineBreakMode = NSLineBreakMode(u.decodeInt64("NSLineBreakMode"));
    for (const NumberKey &k : kNumberKeys)
        if (u.contains(k.key)) f.*k.field = u.decodeDouble(k.key);
    // The requested class decides the result; a null class gives the immutable one.
    if (cls && cls->isSubclassOfClass(NSMutableParagraphStyle::class_()))
        return NSMutableParagraphStyle::withFields(f);
    return NSParagraphStyle::withFields(f);
}

} // namespace

void NSParagraphStyle::registerClass(pavo::objc::ClassBuilder<NSParagraphStyle> &b) {
    // One pair of functions serves both classes: encodeStyle reads only the base class's fields,
    // and decodeStyle chooses by the class it is handed.
    pavo::foundation::registerArchivingHook("NSParagraphStyle", {encodeStyle, decodeStyle});
    b.classMethod("defaultParagraphStyle", &NSParagraphStyle::defaultParagraphStyle)
        .readonlyProperty("alignment", &NSParagraphStyle::alignment)
        .readonlyProperty("lineBreakMode", &NSParagraphStyle::lineBreakMode)
        .readonlyProperty("lineSpacing", &NSParagraphStyle::lineSpacing)
        .readonlyProperty("paragraphSpacing", &NSParagraphStyle::paragraphSpacing)
        .readonlyProperty("paragraphSpacingBefore", &NSParagraphStyle::paragraphSpacingBefore)
        .readonlyProperty("firstLineHeadIndent", &NSParagraphStyle::firstLineHeadIndent)
        .readonlyProperty("headIndent", &NSParagraphStyle::headIndent)
        .readonlyProperty("tailIndent", &NSParagraphStyle::tailIndent)
        .readonlyProperty("minimumLineHeight", &NSParagraphStyle::minimumLineHeight)
        .readonlyProperty("maximumLineHeight", &NSParagraphStyle::maximumLineHeight)
        .readonlyProperty("lineHeightMultiple", &NSParagraphStyle::lineHeightMultiple);
}

void NSMutableParagraphStyle::registerClass(pavo::objc::ClassBuilder<NSMutableParagraphStyle> &b) {
    b.property("alignment", &NSParagraphStyle::alignment, &NSMutableParagraphStyle::setAlignment)
        .property("lineBreakMode", &NSParagraphStyle::lineBreakMode,
                  &NSMutableParagraphStyle::setLineBreakMode)
        .property("lineSpacing", &NSParagraphStyle::lineSpacing, &NSMutableParagraphStyle::setLineSpacing)
        .property("paragraphSpacing", &NSParagraphStyle::paragraphSpacing,
                  &NSMutableParagraphStyle::setParagraphSpacing)
        .property("paragraphSpacingBefore", &NSParagraphStyle::paragraphSpacingBefore,
                  &NSMutableParagraphStyle::setParagraphSpacingBefore)
        .property("firstLineHeadIndent", &NSParagraphStyle::firstLineHeadIndent,
                  &NSMutableParagraphStyle::setFirstLineHeadIndent)
        .property("headIndent", &NSParagraphStyle::headIndent, &NSMutableParagraphStyle::setHeadIndent)
        .property("tailIndent", &NSParagraphStyle::tailIndent, &NSMutableParagraphStyle::setTailIndent)
        .property("minimumLineHeight", &NSParagraphStyle::minimumLineHeight,
                  &NSMutableParagraphStyle::setMinimumLineHeight)
        .property("maximumLineHeight", &NSParagraphStyle::maximumLineHeight,
                  &NSMutableParagraphStyle::setMaximumLineHeight)
        .property("lineHeightMultiple", &NSParagraphStyle::lineHeightMultiple,
                  &NSMutableParagraphStyle::setLineHeightMultiple)
        .method("setParagraphStyle:", &NSMutableParagraphStyle::setParagraphStyle);
}

Ref<NSParagraphStyle> NSParagraphStyle::defaultParagraphStyle() {
    // Created on the first call and leaked, so it is never destroyed; its fields keep their
    // initialisers.
    static NSParagraphStyle *shared = NSParagraphStyle::alloc().leak();
    return Ref<NSParagraphStyle>(shared);
}

Ref<NSParagraphStyle> NSParagraphStyle::withFields(const Fields &fields) {
    Ref<NSParagraphStyle> s = alloc();
    s->fields_ = fields;
    return s;
}

Ref<NSMutableParagraphStyle> NSMutableParagraphStyle::withFields(const Fields &fields) {
    Ref<NSMutableParagraphStyle> s = alloc();
    s->fields_ = fields;
    return s;
}

BOOL NSParagraphStyle::isEqual(const NSObject *other) const {
    auto *o = dynamic_cast<const NSParagraphStyle *>(other);
    return o && o->fields_ == fields_;
}

NSUInteger NSParagraphStyle::hash() const {
    // Uses three fields, so styles that differ only in, say, headIndent share a hash and isEqual
    // tells them apart. The default style gives 4 * 31 + 0 * 7 = 124 plus the hash of 0.0. Setting
    // one of the three on a mutable style can change its hash, so that must not happen while the
    // style is a key in a hashed collection.
    return NSUInteger(fields_.alignment) * 31 + NSUInteger(fields_.lineBreakMode) * 7 +
           std::hash<double>()(fields_.lineSpacing);
}

Ref<NSString> NSParagraphStyle::description() const {
    char text[320];
    // The arguments must follow the order of the format; LineHeight is minimum/maximum. snprintf
    // cuts text that does not fit and still ends it with a zero.
    std::snprintf(text, sizeof text,
                  "Alignment %ld, LineSpacing %g, ParagraphSpacing %g, ParagraphSpacingBefore %g, "
                  "HeadIndent %g, TailIndent %g, FirstLineHeadIndent %g, LineHeight %g/%g, "
                  "LineHeightMultiple %g, LineBreakMode %ld",
                  long(fields_.alignment), fields_.lineSpacing, fields_.paragraphSpacing,
                  fields_.paragraphSpacingBefore, fields_.headIndent, fields_.tailIndent,
                  fields_.firstLineHeadIndent, fields_.minimumLineHeight, fields_.maximumLineHeight,
                  fields_.lineHeightMultiple, long(fields_.lineBreakMode));
    return NSString::fromUTF8(text);
}

Ref<NSObject> NSParagraphStyle::copy() const {
    // Sharing is enough because this class has no setters. The mutable subclass has to override
    // this, or later changes would show in the copy.
    return Ref<NSObject>(const_cast<NSParagraphStyle *>(this));
}

Ref<NSObject> NSParagraphStyle::mutableCopy() const {
    return NSMutableParagraphStyle::withFields(fields_);
}

Ref<NSObject> NSMutableParagraphStyle::copy() const {
    // A snapshot of the immutable class: setters called on this object afterwards do not reach it.
    return NSParagraphStyle::withFields(fields_);
}
