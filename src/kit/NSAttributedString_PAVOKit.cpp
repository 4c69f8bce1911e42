/*
 * Converts between platform attributed strings and a dictionary form of rich text: the string plus
 * a list of entries with fonts, colours, alignment and ranges in written form. Reading runs the
 * entries in turn through applyEntry onto a mutable text; writing turns each attribute run into an
 * entry with entryFromAttributes. The single font and colour readers and the conversion to a
 * text-attribute dictionary look at the first entry only. They take colours from the open
 * project's palette, while applyEntry asks a resolver on UIColor. The end of the file registers
 * the operations on the platform classes, once.
 */
#include "kit/NSAttributedString_PAVOKit.h"

#include "kit/CategoryMethods.h"
#include "kit/UIColor_PAVOKit.h"
#include "kit/UIFont_PAVOKit.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/NSParagraphStyle.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIApplication.h"

#include <cstdio>
#include <limits>
#include <mutex>

// leak() gives up ownership, so these keys live as long as the process and can be passed around as
// raw pointers.
NSString *const pavo::kit::PAVOAttributedStringString = "PAVOAttributedStringString"_ns.leak();
NSString *const pavo::kit::PAVOAttributedStringAttributes = "PAVOAttributedStringAttributes"_ns.leak();
NSString *const pavo::kit::PAVOAttributedStringRange = "PAVOAttributedStringRange"_ns.leak();
NSString *const pavo::kit::PAVOAttributedStringFont = "PAVOAttributedStringFont"_ns.leak();
NSString *const pavo::kit::PAVOAttributedStringForegroundColor =
    "PAVOAttributedStringForegroundColor"_ns.leak();
NSString *const pavo::kit::PAVOAttributedStringBackgroundColor =
    "PAVOAttributedStringBackgroundColor"_ns.leak();
NSString *const pavo::kit::PAVOAttributedStringAlignment = "PAVOAttributedStringAlignment"_ns.leak();

using namespace pavo::kit;
using K = NSAttributedString_PAVOKit;

namespace {

void logLine(const Ref<NSString> &line) {
    std::fprintf(stderr, "%s\n", line->utf8().c_str());
}

// The application object is asked by selector, so its concrete type need not be known here; no
// application, or one that does not answer `project`, gives nil.
Ref<NSObject> openProject() {
    UIApplication *app = UIApplication::sharedApplication();
    SEL project("project");
    if (!app || !app->respondsToSelector(project)) return nullptr;
    return pavo::objc::send<Ref<NSObject>>(app, project);
}

// The open project, or nil after the log line (with `prefix` before it).
Ref<NSObject> projectOrLog(NSObject *runtime, const char *prefix = "") {
    // The runtime serves the log line alone; which project is found does not depend on it.
    Ref<NSObject> project = openProject();
    if (!project)
        logLine(NSString::stringWithFormat("%sNo project associated with runtime (%@)", prefix, runtime));
    return project;
}

// The palette's colour for a colour value (hexadecimal text or palette ID).
Ref<UIColor> paletteColor(NSObject *project, NSObject *value) {
    // Project and palette are known here only as plain objects, so each is asked whether it
    // answers the selector before the message is sent. A nil from any step means no colour, and
    // setIfPresent then leaves the attribute out.
    SEL paletteSel("palette"), colorSel("colorWithColorValue:");
    if (!project || !value || !project->respondsToSelector(paletteSel)) return nullptr;
    Ref<NSObject> palette = pavo::objc::send<Ref<NSObject>>(project, paletteSel);
    if (!palette || !palette->respondsToSelector(colorSel)) return nullptr;
    return pavo::objc::cast<UIColor>(pavo::objc::send<Ref<NSObject>>(palette.get(), colorSel, value));
}

// The colour resolver UIColor answers (the project library may replace the kit's).
Ref<UIColor> resolvedColor(NSObject *value, NSObject *runtime) {
    // Sent to the class object by selector, so the implementation registered at the time of the
    // call answers. With none registered the result is nil and applyEntry sets no colour.
    SEL resolver("colorWithValue:runtime:");
    Class cls = UIColor::class_();
    if (!value || !cls->respondsToSelector(resolver)) return nullptr;
    return pavo::objc::cast<UIColor>(pavo::objc::send<Ref<NSObject>>(cls, resolver, value, runtime));
}

// An ID of 0 and kNoPaletteID both mean that the colour has no palette entry. A nil value fails
// the cast, so callers can pass a missing attribute straight in.
bool isPaletteColor(NSObject *value) {
    auto *colour = dynamic_cast<UIColor *>(value);
    if (!colour) return false;
    uint32_t id = UIColor_PAVOKit::objectID(colour);
    return id != 0 && id != kNoPaletteID;
}

// A stored value may be a font object or its written form; the object passes through unchanged and
// anything else goes to the font-text parser.
Ref<UIFont> fontFromValue(NSObject *value) {
    if (auto *font = dynamic_cast<UIFont *>(value)) return Ref<UIFont>(font);
    return UIFont_PAVOKit::fontWithHumanReadableFontString(value);
}

// The written forms of the run values; other objects are written as they are.
Ref<NSObject> fontValue(NSObject *font) {
    // A nil value fails the cast and comes back as nil, so an absent attribute leaves no key in
    // the entry. The colour and alignment versions below behave the same way.
    if (auto *f = dynamic_cast<UIFont *>(font)) return UIFont_PAVOKit::humanReadableFontString(f);
    return Ref<NSObject>(font);
}
Ref<NSObject> colorValue(NSObject *colour) {
    if (auto *c = dynamic_cast<UIColor *>(colour)) return UIColor_PAVOKit::colorStringOrFavouriteID(c);
    return Ref<NSObject>(colour);
}
Ref<NSObject> alignmentValue(NSObject *style) {
    if (auto *p = dynamic_cast<NSParagraphStyle *>(style)) return NSNumber::numberWithInteger(p->alignment());
    return Ref<NSObject>(style);
}

// A dictionary cannot hold nil, so a value that could not be converted is skipped and whatever the
// key held before stays.
void setIfPresent(NSMutableDictionary *d, NSObject *key, const Ref<NSObject> &value) {
    if (value) d->setObject_forKey(value.get(), key);
}

// A mutable copy of `style` when it is a paragraph style, else of the default one.
Ref<NSMutableParagraphStyle> mutableStyle(NSObject *style) {
    // A nil style fails the cast and takes the default. Working on a copy keeps the caller's
    // change of alignment out of the style passed in, which other text may share.
    auto *p = dynamic_cast<NSParagraphStyle *>(style);
    if (!p) p = NSParagraphStyle::defaultParagraphStyle().get();
    return pavo::objc::cast<NSMutableParagraphStyle>(p->mutableCopy());
}

// One entry from a run's (or a character's) platform attributes.
Ref<NSMutableDictionary> entryFromAttributes(NSDictionary *attributes) {
    // Starting from a full copy keeps attributes that have no kit key, such as kerning. The
    // platform paragraph style also stays beside the alignment, so applyEntry can restore its
    // other settings, such as line spacing.
    Ref<NSMutableDictionary> entry = NSMutableDictionary::dictionaryWithDictionary(attributes);
    entry->removeObjectForKey(NSFontAttributeName);
    entry->removeObjectForKey(NSForegroundColorAttributeName);
    entry->removeObjectForKey(NSBackgroundColorAttributeName);
    setIfPresent(entry.get(), PAVOAttributedStringFont,
                 fontValue(attributes->objectForKey(NSFontAttributeName)));
    setIfPresent(entry.get(), PAVOAttributedStringForegroundColor,
                 colorValue(attributes->objectForKey(NSForegroundColorAttributeName)));
    setIfPresent(entry.get(), PAVOAttributedStringBackgroundColor,
                 colorValue(attributes->objectForKey(NSBackgroundColorAttributeName)));
    setIfPresent(entry.get(), PAVOAttributedStringAlignment,
                 alignmentValue(attributes->objectForKey(NSParagraphStyleAttributeName)));
    return entry;
}

Ref<NSDictionary> richText(NSString *text, NSArray *entries) {
    return NSDictionary::dictionaryWithPairs(
        {{PAVOAttributedStringString, text}, {PAVOAttributedStringAttributes, entries}});
}

// The entries of a rich-text dictionary, or nil when it holds none.
NSArray *entriesOf(NSObject *dictionary) {
    // An empty list counts as none, so a non-nil answer has a first element. The pointer is
    // borrowed, so the dictionary must stay alive while the list is in use.
    auto *d = dynamic_cast<NSDictionary *>(dictionary);
    if (!d) return nullptr;
    auto *entries = dynamic_cast<NSArray *>(d->objectForKey(PAVOAttributedStringAttributes));
    return entries && entries->count() ? entries : nullptr;
}

NSDictionary *firstEntryOf(NSObject *dictionary) {
    // A first element that is not a dictionary also gives nil, so callers need a single test.
    NSArray *entries = entriesOf(dictionary);
    return entries ? dynamic_cast<NSDictionary *>(entries->firstObject()) : nullptr;
}

// These are the keys applyEntry interprets itself. A new kit key has to be listed here, or it
// would be copied into the text as a platform attribute.
bool isRichTextKey(NSObject *key) {
    for (NSString *k :
         {PAVOAttributedStringRange, PAVOAttributedStringFont, PAVOAttributedStringForegroundColor,
          PAVOAttributedStringBackgroundColor, PAVOAttributedStringAlignment})
        if (k->isEqual(key)) return true;
    return false;
}

// The part of `a` inside `b`; length 0 when they do not meet. Never overflows.
NSRange intersection(NSRange a, NSRange b) {
    constexpr NSUInteger kMax = std::numeric_limits<NSUInteger>::max();
    // An end that would pass the largest integer is clamped to it; a plain sum would wrap to a
    // small number and make a far-off range seem to end near the start. For example, {3, 10} and
    // {0, 8} end at 13 and 8, so the common part is {3, 5}.
    NSUInteger aEnd = a.length > kMax - a.location ? kMax : a.location + a.length;
    NSUInteger bEnd = b.length > kMax - b.location ? kMax : b.location + b.length;
    NSUInteger start = std::max(a.location, b.location), end = std::min(aEnd, bEnd);
    return end > start ? NSMakeRange(start, end - start) : NSMakeRange(0, 0);
}

// Applies one entry; answers false when it had no range (the list ends there).
bool applyEntry(NSMutableAttributedString *text, NSDictionary *entry, NSObject *runtime) {
    NSRange whole = NSMakeRange(0, text->length());
    auto *rangeText = dynamic_cast<NSString *>(entry->objectForKey(PAVOAttributedStringRange));
    // A missing range, or one that is not text, means the whole string.
    NSRange range = rangeText ? rangeFromString(rangeText) : whole;
    // A range of length 0 raises too, because its intersection is empty. That includes text
    // without any digits, which rangeFromString reads as {0, 0}. On a text of length 10, "{12, 3}"
    // raises.
    if (intersection(range, whole).length == 0)
        NSException::raise(NSRangeException, NSString::stringWithFormat(
                                                 "Attribute specified for range %@ outside string range (%@)",
                                                 stringFromRange(range).get(), stringFromRange(whole).get())
                                                 ->utf8());

    Ref<NSMutableDictionary> attributes = NSMutableDictionary::dictionary();
    // Keys unknown to the kit go into the text as they are. The platform paragraph style is held
    // back because it has to be merged with the alignment first.
    for (const auto &[key, value] : *entry)
        if (!isRichTextKey(key.get()) && !key->isEqual(NSParagraphStyleAttributeName))
            attributes->setObject_forKey(value.get(), key.get());

    // The kit's font and colours are set after the copied keys, so they override a platform font
    // or colour in the same entry. A value that resolves to nil leaves the platform one in place.
    if (NSObject *font = entry->objectForKey(PAVOAttributedStringFont))
        setIfPresent(attributes.get(), NSFontAttributeName, fontFromValue(font));
    setIfPresent(attributes.get(), NSForegroundColorAttributeName,
                 resolvedColor(entry->objectForKey(PAVOAttributedStringForegroundColor), runtime));
    setIfPresent(attributes.get(), NSBackgroundColorAttributeName,
                 resolvedColor(entry->objectForKey(PAVOAttributedStringBackgroundColor), runtime));

    NSObject *platformStyle = entry->objectForKey(NSParagraphStyleAttributeName);
    Ref<NSObject> style;
    // The copy keeps the style object stored in the entry unchanged when the alignment is set
    // below.
    if (dynamic_cast<NSParagraphStyle *>(platformStyle)) style = platformStyle->mutableCopy();
    if (NSObject *alignment = entry->objectForKey(PAVOAttributedStringAlignment)) {
        if (auto *number = dynamic_cast<NSNumber *>(alignment)) {
            // A number changes the alignment alone: the other settings come from the entry's own
            // paragraph style or, without one, from the default.
            Ref<NSMutableParagraphStyle> m = mutableStyle(style.get());
            m->setAlignment(NSTextAlignment(number->integerValue()));
            style = m;
        } else {
            // An alignment that is not a number takes the place of the whole paragraph style.
            style = Ref<NSObject>(alignment);
        }
    }
    setIfPresent(attributes.get(), NSParagraphStyleAttributeName, style);

    // This replaces the attributes in the range and does not merge them. Where entries overlap,
    // the later one wins completely, and an entry without a range wipes out what earlier ones set.
    text->setAttributes_range(attributes.get(), range);
    return rangeText != nullptr;
}

// Tells callers whether a project matters at all, so that text without colours does not cause the
// log line.
bool entryHasColor(NSObject *entry) {
    auto *d = dynamic_cast<NSDictionary *>(entry);
    return d && (d->objectForKey(PAVOAttributedStringForegroundColor) ||
                 d->objectForKey(PAVOAttributedStringBackgroundColor));
}

// The value is checked before the project, so a missing project is logged only when there is a
// colour to look up. paletteColor accepts the nil project and answers nil.
Ref<UIColor> firstEntryColor(NSObject *dictionary, NSString *key, NSObject *runtime, const char *prefix) {
    NSDictionary *entry = firstEntryOf(dictionary);
    NSObject *value = entry ? entry->objectForKey(key) : nullptr;
    if (!value) return nullptr;
    Ref<NSObject> project = projectOrLog(runtime, prefix);
    return paletteColor(project.get(), value);
}

} // namespace

// ---- range text ----

Ref<NSString> pavo::kit::stringFromRange(NSRange range) {
    // The casts make the arguments match %lu whatever integer type NSUInteger is. rangeFromString
    // reads this form back.
    return NSString::stringWithFormat("{%lu, %lu}", (unsigned long)range.location,
                                      (unsigned long)range.length);
}

NSRange pavo::kit::rangeFromString(const NSString *text) {
    // Integers are read as signed and kept as their unsigned bits, so "-1"
    // lies far past any text; a value too large saturates.
    NSUInteger parts[2] = {0, 0};
    if (!text) return NSMakeRange(0, 0);
    // Takes the first two integers found anywhere and ignores the characters around them, so "{3,
    // 5}" and "3 5" both give location 3 and length 5. A number that is not there stays 0: "7"
    // gives {7, 0}.
    const std::string s = text->utf8();
    size_t i = 0;
    for (NSUInteger &part : parts) {
        // A minus sign counts only directly before a digit, and the test of i + 1 keeps that look
        // ahead inside the text. "3-5" is therefore read as 3 and then -5.
        while (i < s.size() && !std::isdigit((unsigned char)s[i]) &&
               !(s[i] == '-' && i + 1 < s.size() && std::isdigit((unsigned char)s[i + 1])))
            ++i;
        if (i >= s.size()) break;
        bool negative = s[i] == '-';
        if (negative) ++i;
        unsigned long long value = 0;
        bool saturated = false;
        for (; i < s.size() && std::isdigit((unsigned char)s[i]); ++i) {
            unsigned digit = unsigned(s[i] - '0');
            // The test comes before the multiplication because afterwards the value would already
            // have wrapped. Once saturated, the loop still consumes the remaining digits, so they
            // are not taken for the second number.
            if (value > (std::numeric_limits<unsigned long long>::max() - digit) / 10) saturated = true;
            if (!saturated) value = value * 10 + digit;
        }
        if (saturated) value = std::numeric_limits<long long>::max();
        // Unsigned subtraction wraps by definition, so "-1" becomes the largest unsigned value.
        // The magnitude is capped at 2^63 first, which is that of the smallest signed 64-bit
        // integer.
        if (negative) value = 0 - std::min<unsigned long long>(value, 1ULL << 63);
        part = NSUInteger(value);
    }
    return NSMakeRange(parts[0], parts[1]);
}

// ---- CSS words ----

Ref<NSString> css_font_family(const UIFont *font) {
    if (!font) return nullptr;
    int64_t type = UIFont_PAVOKit::systemFontType(font);
    // Types 3 to 8, both ends included, get the CSS word that stands for Apple's system font;
    // other fonts keep their own name.
    if (type >= 3 && type <= 8) return "-apple-system"_ns;
    return font->fontName();
}

Ref<NSString> css_text_align(int64_t alignment) {
    // The numbers are those of UIKit's NSTextAlignment, where 4 is natural alignment; it shares
    // the word for left. A number outside 0 to 4 gives nil.
    switch (alignment) {
    case 0:
    case 4: return "left"_ns;
    case 1: return "center"_ns;
    case 2: return "right"_ns;
    case 3: return "justify"_ns;
    default: return nullptr;
    }
}

// ---- attributed strings ----

Ref<NSAttributedString>
NSAttributedString_PAVOKit::attributedStringFromPAVOAttributesDictionary_runtime(NSObject *dictionary,
                                                                                 NSObject *runtime) {
    auto *d = dynamic_cast<NSDictionary *>(dictionary);
    auto *string = d ? dynamic_cast<NSString *>(d->objectForKey(PAVOAttributedStringString)) : nullptr;
    // Without a string there is no text to build and the answer is nil, unlike an empty string,
    // which gives an empty attributed string.
    if (!string) return nullptr;
    Ref<NSMutableAttributedString> text = NSMutableAttributedString::alloc();
    text->initWithString(string);
    // Entries must not be applied to an empty text: no range can meet it, so applyEntry would
    // raise on the first one.
    if (text->length() == 0) return pavo::objc::cast<NSAttributedString>(text->copy());

    if (NSArray *entries = entriesOf(d)) {
        // The project is looked up here just for its log line, at most once per text however many
        // entries have colours. The colours themselves are resolved inside applyEntry.
        bool logged = false;
        for (const Ref<NSObject> &item : *entries) {
            auto *entry = dynamic_cast<NSDictionary *>(item.get());
            if (!entry) continue;
            if (!logged && entryHasColor(entry)) {
                projectOrLog(runtime);
                logged = true;
            }
            // An item that is not a dictionary is merely skipped, but an entry without a range
            // ends the loop, so entries after it have no effect.
            if (!applyEntry(text.get(), entry, runtime)) break;
        }
    }
    return pavo::objc::cast<NSAttributedString>(text->copy());
}

Ref<NSDictionary> NSAttributedString_PAVOKit::PAVOAttributesDictionary(const NSAttributedString *self) {
    Ref<NSMutableArray> entries = NSMutableArray::array();
    // Each run of equal attributes gives one entry with its own range. The ranges do not overlap,
    // so applying the entries again does not depend on their order.
    self->enumerateAttributesInRange_options_usingBlock(
        NSMakeRange(0, self->length()), 0, [&](NSDictionary *attributes, NSRange range, BOOL *) {
            Ref<NSMutableDictionary> entry = entryFromAttributes(attributes);
            entry->setObject_forKey(stringFromRange(range).get(), PAVOAttributedStringRange);
            entries->addObject(entry.get());
        });
    return richText(self->string(), entries.get());
}

Ref<NSDictionary>
NSAttributedString_PAVOKit::PAVOAttributesDictionaryWithEmptyString(const NSAttributedString *self) {
    // An empty text has no character at index 0, and asking for its attributes would raise.
    if (self->length() == 0) return NSDictionary::dictionary();
    Ref<NSDictionary> attributes = self->attributesAtIndex_effectiveRange(0, nullptr);
    // The entry gets no range, so applyEntry would spread this style over the whole of a text it
    // is used with.
    Ref<NSMutableDictionary> entry = entryFromAttributes(attributes.get());
    return richText(NSString::string().get(), NSArray::arrayWithObjects({entry.get()}).get());
}

BOOL NSAttributedString_PAVOKit::containsFavouriteColor(const NSAttributedString *self) {
    BOOL found = NO;
    self->enumerateAttributesInRange_options_usingBlock(
        NSMakeRange(0, self->length()), 0, [&](NSDictionary *attributes, NSRange, BOOL *stop) {
            // A palette colour in either place is enough, and setting stop ends the enumeration at
            // the first hit.
            if (isPaletteColor(attributes->objectForKey(NSForegroundColorAttributeName)) ||
                isPaletteColor(attributes->objectForKey(NSBackgroundColorAttributeName)))
                found = *stop = YES;
        });
    return found;
}

// ---- readers ----

Ref<UIFont> NSAttributedString_PAVOKit::fontFromPAVOAttributesDictionary(NSObject *dictionary) {
    // A font is resolved without the project, which is why no runtime is passed, unlike for the
    // colours below.
    NSDictionary *entry = firstEntryOf(dictionary);
    NSObject *font = entry ? entry->objectForKey(PAVOAttributedStringFont) : nullptr;
    return font ? fontFromValue(font) : nullptr;
}

Ref<UIColor>
NSAttributedString_PAVOKit::foregroundColorFromPAVOAttributesDictionary_runtime(NSObject *dictionary,
                                                                                NSObject *runtime) {
    // The prefix marks this reader in the log line when no project is open.
    return firstEntryColor(dictionary, PAVOAttributedStringForegroundColor, runtime,
                           "foregroundColorFromPAVOAttributesDictionary: ");
}

Ref<UIColor>
NSAttributedString_PAVOKit::backgroundColorFromPAVOAttributesDictionary_runtime(NSObject *dictionary,
                                                                                NSObject *runtime) {
    return firstEntryColor(dictionary, PAVOAttributedStringBackgroundColor, runtime, "");
}

// ---- text-attribute dictionaries ----

Ref<NSDictionary>
NSAttributedString_PAVOKit::iOSAttributedStringDictionaryWithRuntime(const NSDictionary *self,
                                                                     NSObject *runtime) {
    // The const_cast is needed because firstEntryOf takes a non-const object; the receiver is only
    // read.
    NSDictionary *entry = firstEntryOf(const_cast<NSDictionary *>(self));
    // Without a usable entry the answer is an empty dictionary, not nil.
    if (!entry) return NSDictionary::dictionary();
    Ref<NSObject> project;
    if (entryHasColor(entry)) project = projectOrLog(runtime);

    Ref<NSMutableDictionary> out = NSMutableDictionary::dictionary();
    NSObject *alignment = nullptr;
    for (const auto &[key, value] : *entry) {
        // The result describes one style without a position, so the range is dropped.
        if (key->isEqual(PAVOAttributedStringRange)) continue;
        if (key->isEqual(PAVOAttributedStringFont)) {
            setIfPresent(out.get(), NSFontAttributeName, fontFromValue(value.get()));
        } else if (project && key->isEqual(PAVOAttributedStringForegroundColor)) {
            setIfPresent(out.get(), NSForegroundColorAttributeName, paletteColor(project.get(), value.get()));
        } else if (project && key->isEqual(PAVOAttributedStringBackgroundColor)) {
            setIfPresent(out.get(), NSBackgroundColorAttributeName, paletteColor(project.get(), value.get()));
        } else if (key->isEqual(PAVOAttributedStringAlignment)) {
            alignment = value.get();
        } else {
            // Besides keys unknown to the kit, colour keys arrive here when no project is open;
            // they stay under their kit key with the value unconverted.
            out->setObject_forKey(value.get(), key.get());
        }
    }
    // After the loop, so the entry's own platform paragraph style is collected first whatever the key order.
    if (auto *number = dynamic_cast<NSNumber *>(alignment)) {
        // Changes the alignment in a copy of the collected style, or of the default one when the
        // entry had none.
        Ref<NSMutableParagraphStyle> style = mutableStyle(out->objectForKey(NSParagraphStyleAttributeName));
        style->setAlignment(NSTextAlignment(number->integerValue()));
        out->setObject_forKey(style.get(), NSParagraphStyleAttributeName);
    } else if (dynamic_cast<NSParagraphStyle *>(alignment)) {
        // A complete paragraph style replaces the collected one. An alignment of another kind is
        // dropped, whereas applyEntry sets it as it is.
        out->setObject_forKey(alignment, NSParagraphStyleAttributeName);
    }
    return pavo::objc::cast<NSDictionary>(out->copy());
}

Ref<NSDictionary> NSAttributedString_PAVOKit::PAVOAttributedStringDictionary(const NSDictionary *self) {
    // Starts from an empty entry, unlike entryFromAttributes, so attributes other than the four
    // below are lost, and of a paragraph style only the alignment remains.
    Ref<NSMutableDictionary> entry = NSMutableDictionary::dictionary();
    setIfPresent(entry.get(), PAVOAttributedStringFont, fontValue(self->objectForKey(NSFontAttributeName)));
    setIfPresent(entry.get(), PAVOAttributedStringForegroundColor,
                 colorValue(self->objectForKey(NSForegroundColorAttributeName)));
    setIfPresent(entry.get(), PAVOAttributedStringBackgroundColor,
                 colorValue(self->objectForKey(NSBackgroundColorAttributeName)));
    setIfPresent(entry.get(), PAVOAttributedStringAlignment,
                 alignmentValue(self->objectForKey(NSParagraphStyleAttributeName)));
    // An empty string with one entry and no range is the same shape that
    // PAVOAttributesDictionaryWithEmptyString gives, and the single-value readers can use it.
    return richText(NSString::string().get(), NSArray::arrayWithObjects({entry.get()}).get());
}

// ---- the categories ----

namespace {
// Functions added as class methods take just the selector's arguments, while those added as
// instance methods take the receiver first. Moving one between the two kinds means changing its
// signature.
void addRichTextMethods() {
    addClassMethod(NSAttributedString::class_(), "attributedStringFromPAVOAttributesDictionary:runtime:",
                   &K::attributedStringFromPAVOAttributesDictionary_runtime);
    addInstanceMethod(NSAttributedString::class_(), "PAVOAttributesDictionary", &K::PAVOAttributesDictionary);
    addInstanceMethod(NSAttributedString::class_(), "PAVOAttributesDictionaryWithEmptyString",
                      &K::PAVOAttributesDictionaryWithEmptyString);
    addInstanceMethod(NSAttributedString::class_(), "containsFavouriteColor", &K::containsFavouriteColor);
    addClassMethod(UIFont::class_(),
                   "fontFromPAVOAttributesDictionary:", &K::fontFromPAVOAttributesDictionary);
    addClassMethod(UIColor::class_(), "foregroundColorFromPAVOAttributesDictionary:runtime:",
                   &K::foregroundColorFromPAVOAttributesDictionary_runtime);
    addClassMethod(UIColor::class_(), "backgroundColorFromPAVOAttributesDictionary:runtime:",
                   &K::backgroundColorFromPAVOAttributesDictionary_runtime);
    addInstanceMethod(NSDictionary::class_(), "iOSAttributedStringDictionaryWithRuntime:",
                      &K::iOSAttributedStringDictionaryWithRuntime);
    addInstanceMethod(NSDictionary::class_(), "PAVOAttributedStringDictionary",
                      &K::PAVOAttributedStringDictionary);
}

// Objects in one file are initialised in order, so the key constants at the top exist before this
// runs.
[[maybe_unused]] const bool g_installed = [] {
    pavo::kit::installRichTextExtensions();
    return true;
}();
} // namespace

void pavo::kit::installRichTextExtensions() {
    // The flag needs no run-time initialisation, so static initialisers in other files may call
    // this before those here have run. Callers that arrive at the same time wait until the methods
    // are added.
    static std::once_flag once;
    std::call_once(once, addRichTextMethods);
}
