/*
 * Turns text into identifiers, numbers, hex, percent-escaped or spaced text, turns bridged values
 * into text, and registers these operations so that messages can reach them. The string operations
 * are plain functions that depend on their arguments alone. A static initialiser runs the
 * installer at start-up, and the installer adds closures that read arguments from the invocation,
 * call the C++ function and store its result. The screen accessors differ: they keep an object on
 * the screen itself, under one private key shared by getter and setter.
 */
#include "kit/NSString_PAVOKit.h"

#include "kit/CategoryMethods.h"

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSMutableString.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumberFormatter.h"
#include "platform/foundation/NSScanner.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/format.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIScreen.h"

#include <mutex>

namespace {
// The characters a name may start with. kLegal adds the underscore and the digits, which are
// accepted only after the first position.
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kLegal = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789";
constexpr std::string_view kHexDigits = "0123456789ABCDEFabcdef";

// The range test must come before the narrowing to char. Without it U+0141 would be cut to 0x41
// and pass as "A".
bool in(std::string_view set, unichar c) {
    return c < 0x80 && set.find(char(c)) != std::string_view::npos;
}

// Goes through NSNumber so that a whole coordinate prints as "10" and not as "10.000000", which
// std::to_string would give.
std::string number(double v) {
    return NSNumber::numberWithDouble(v)->stringValue()->utf8();
}

// Sends a one-argument selector when the object answers it.
Ref<NSString> hexStringWithoutAlpha(NSObject *colour) {
    // The selector is looked up at run time, so this code needs no colour type. An object that
    // does not answer it is given as its description.
    SEL selector("hexString:");
    if (!colour->respondsToSelector(selector)) return colour->description();
    return pavo::objc::send<Ref<NSString>>(colour, selector, false);
}
} // namespace

// The fixed locale makes the result independent of the device's settings: "1.5" parses the same
// where the user's decimal separator is a comma.
Ref<NSNumber> NSString_PAVOKit::numberValue(const NSString *self) {
    Ref<NSNumberFormatter> f = NSNumberFormatter::alloc();
    f->setLocale(NSLocale::localeWithLocaleIdentifier("en_US_POSIX"_ns.get()).get());
    return f->numberFromString(const_cast<NSString *>(self));
}

NSDecimal NSString_PAVOKit::decimalValue(const NSString *self) {
    Ref<NSNumber> n = numberValue(self);
    return n ? n->decimalValue() : NSDecimal{};
}

BOOL NSString_PAVOKit::isPavoLegalCharacter(unichar c) {
    return in(kLegal, c);
}
// Stricter than isPavoLegalCharacter: "7" and "_" are legal inside a name but fail here, and
// safeNameString then adds its prefix.
BOOL NSString_PAVOKit::isPavoLegalStartCharacter(unichar c) {
    return in(kLetters, c);
}

// Built from the same table as isPavoLegalCharacter, so the set and the single-character test
// agree. Inverting it also takes in everything outside ASCII.
Ref<NSCharacterSet> NSString_PAVOKit::pavoIllegalCharacterSet() {
    return NSCharacterSet::characterSetWithCharactersInString(NSString::fromUTF8(kLegal).get())
        ->invertedSet();
}
Ref<NSCharacterSet> NSString_PAVOKit::pavoIllegalStartCharacterSet() {
    return NSCharacterSet::characterSetWithCharactersInString(NSString::fromUTF8(kLetters).get())
        ->invertedSet();
}

// Maps one UTF-16 unit to at most one legal character. The tests run in order: a legal unit stays,
// white space becomes "_", an accented letter is reduced to its base letter, and what is left is
// dropped as an empty string.
Ref<NSString> NSString_PAVOKit::pavoSanitizedCharacter(unichar c) {
    if (isPavoLegalCharacter(c)) return NSString::stringWithCharacters_length(&c, 1);
    if (NSCharacterSet::whitespaceAndNewlineCharacterSet()->characterIsMember(c)) return "_"_ns;
    // Canonical decomposition puts the base letter first: U+00E9 becomes "e" followed by U+0301,
    // so unit 0 gives "e". A character such as "-" has no decomposition and ends up empty.
    Ref<NSString> decomposed =
        NSString::stringWithCharacters_length(&c, 1)->decomposedStringWithCanonicalMapping();
    std::u16string units = decomposed->utf16();
    if (!units.empty() && isPavoLegalCharacter(units[0])) return NSString::fromUTF16(units.substr(0, 1));
    return NSString::string();
}

// Makes a name from legal characters only, starting with a letter. "1 a-b" becomes "file_1 a-b"
// and then "file_1_ab". Different texts can give the same name, as "a b" and "a_b" do, so callers
// cannot rely on the result being unique. Empty text stays empty and gets no prefix.
Ref<NSString> NSString_PAVOKit::safeNameString(const NSString *self) {
    std::u16string units = self->utf16();
    if (units.empty()) return NSString::string();
    // Tested on the raw unit, before accents are reduced, so a leading U+00E9 also gets the
    // prefix. The recursion goes one level deep, because the new text starts with "f".
    if (!isPavoLegalStartCharacter(units[0]))
        return safeNameString(NSString::fromUTF8("file_" + self->utf8()).get());
    Ref<NSMutableString> out = NSMutableString::string();
    for (char16_t u : units)
        out->appendString(pavoSanitizedCharacter(u).get());
    return NSString::fromUTF8(out->utf8());
}

// Accepts six or eight hex digits in either case, with no prefix: "FF8000" passes, while "#FF8000"
// fails on its length of seven.
BOOL NSString_PAVOKit::isHEXColor(const NSString *self) {
    // Built once, then only read.
    static const Ref<NSCharacterSet> notHex =
        NSCharacterSet::characterSetWithCharactersInString(NSString::fromUTF8(kHexDigits).get())
            ->invertedSet();
    NSUInteger n = self->length();
    if (n != 6 && n != 8) return NO;
    // The set holds everything that is not a hex digit, so finding nothing from it means that all
    // characters are digits.
    return self->rangeOfCharacterFromSet(notHex.get()).location == NSUInteger(NSNotFound);
}

// Writes each UTF-16 unit in hex with at least two digits: "AZ" gives "415A". A unit above 0xFF
// takes more, U+20AC giving "20AC", so the output has no fixed width per character. Nil gives an
// empty string.
Ref<NSString> NSString_PAVOKit::stringToHex(NSString *text) {
    std::string out;
    if (text)
        for (char16_t u : text->utf16())
            out += pavo::objc::format("%02X", unsigned(u));
    return NSString::fromUTF8(out);
}

// Nil and text without a leading number both give "0x0", and "255" gives "0xFF". The value is
// printed as unsigned, so a negative number appears as its two's complement bits.
Ref<NSString> NSString_PAVOKit::decimalStringToHex(NSString *text) {
    NSInteger v = text ? text->integerValue() : 0;
    return NSString::fromUTF8(pavo::objc::format("0x%lX", (unsigned long)v));
}

// Searches for a character that is not a digit. Empty text has none and so answers YES. The
// platform's digit set covers the decimal digits of other scripts as well as 0 to 9.
BOOL NSString_PAVOKit::isAllDigits(const NSString *self) {
    return self->rangeOfCharacterFromSet(NSCharacterSet::decimalDigitCharacterSet()->invertedSet().get())
               .location == NSUInteger(NSNotFound);
}

// The scan alone would accept "12abc", since it stops after the number; the end test rejects it.
// Signs, fractions and exponents pass, so "-1.5e3" is numeric here although isAllDigits refuses
// it. Empty text fails at the scan.
BOOL NSString_PAVOKit::isNumeric(const NSString *self) {
    Ref<NSScanner> scanner = NSScanner::scannerWithString(const_cast<NSString *>(self));
    return scanner->scanDouble(nullptr) && scanner->isAtEnd();
}

// Compares UTF-16 units, so a character outside the basic plane, stored as two units, cannot be
// counted as a whole.
unsigned long long NSString_PAVOKit::occurrenceCountOfCharacter(const NSString *self, unichar c) {
    unsigned long long n = 0;
    for (char16_t u : self->utf16())
        n += u == c;
    return n;
}

// Everything but letters, digits and "-._~" is escaped: the 22 extra
// characters cover the URL's reserved set, the rest is never legal.
Ref<NSString> NSString_PAVOKit::urlEncodeUsingEncoding(const NSString *self, NSStringEncoding encoding) {
    // Escaping works on encoded bytes, not characters, so the encoding decides the result: U+00E9
    // becomes "%C3%A9" in UTF-8 and "%E9" in Latin-1. A space becomes "%20", never "+".
    std::optional<std::string> bytes = self->bytesUsingEncoding(encoding);
    if (!bytes) return nullptr;
    std::string out;
    // The byte must be unsigned. A signed char of 0xE9 would widen to a negative value and print
    // as "%FFFFFFE9".
    for (unsigned char c : *bytes) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~')
            out += char(c);
        else
            out += pavo::objc::format("%%%02X", unsigned(c));
    }
    return NSString::fromUTF8(out);
}

// Lowers the first UTF-16 unit and keeps the rest: "UserName" gives "userName", and "URL" gives
// "uRL". The pieces are joined again, not patched in place, so the lowered part may be longer than
// one unit.
Ref<NSString> NSString_PAVOKit::propertyStyleString(const NSString *self) {
    std::u16string units = self->utf16();
    if (units.empty()) return NSString::string();
    Ref<NSString> first = NSString::fromUTF16(units.substr(0, 1))->lowercaseString();
    return NSString::fromUTF16(first->utf16() + units.substr(1));
}

// Alternates between a run of capitals and the text up to the next capital. "parseHTMLString"
// yields "parse", then the run "HTMLS", then "tring", and comes out as "parse HTML String".
Ref<NSString> NSString_PAVOKit::stringBySpacingCapitalizedWords(const NSString *self) {
    Ref<NSScanner> scanner = NSScanner::scannerWithString(const_cast<NSString *>(self));
    Ref<NSCharacterSet> upper = NSCharacterSet::uppercaseLetterCharacterSet();
    std::u16string out;
    for (;;) {
        Ref<NSString> run, rest;
        bool capitals = scanner->scanCharactersFromSet_intoString(upper.get(), &run);
        if (capitals) {
            std::u16string r = run->utf16();
            // The last capital of a longer run belongs to the word that follows, so "HTMLS" is
            // split into "HTML" and "S". A run that ends the text has no following word and stays
            // whole, as "ID" does in "userID".
            if (r.size() >= 2 && !scanner->isAtEnd()) {
                out += r.substr(0, r.size() - 1);
                out += u' ';
                out += r.back();
            } else {
                out += r;
            }
        }
        bool other = scanner->scanUpToCharactersFromSet_intoString(upper.get(), &rest);
        if (other) {
            out += rest->utf16();
            if (!scanner->isAtEnd() && scanner->scanLocation() != 0) out += u' ';
            if (scanner->isAtEnd()) break;
        }
        // Text ending in capitals leaves the loop here: the pass after the last run scans nothing.
        // Without this test the loop would not end.
        if (!capitals && !other) break;
    }
    return NSString::fromUTF16(out);
}

// The tag chooses the conversion and the value's real class is then checked, so a mismatch usually
// falls back to the description. The destination object is not used.
Ref<NSString> NSString_PAVOKit::convertValue_fromType_destinationObject(NSObject *value, int type,
                                                                        NSObject *) {
    if (!value) return nullptr;
    if ((type >= 2 && type <= 13) || (type >= 20 && type <= 22)) {
        if (auto *n = dynamic_cast<class NSNumber *>(value)) return n->stringValue();
        return value->description();
    }
    switch (type) {
    case 23:
        if (auto *s = dynamic_cast<NSString *>(value)) return Ref<NSString>(s);
        return value->description();
    case 27:
        // Data is the exception to that fallback: under this tag a value of another class gives
        // nil.
        if (auto *d = dynamic_cast<NSData *>(value)) return NSString::fromUTF8(d->view());
        return nullptr;
    // These tags share one branch because the stored type, not the tag, selects the layout. A
    // rectangle at 1, 2 sized 3 by 4 gives "{{1, 2}, {3, 4}}". A box holding something else leaves
    // the block and is described.
    case 28:
    case 29:
    case 30:
        if (auto *v = dynamic_cast<NSValue *>(value)) {
            const auto &stored = v->value();
            if (auto p = std::get_if<CGPoint>(&stored))
                return NSString::fromUTF8("{" + number(p->x) + ", " + number(p->y) + "}");
            if (auto s = std::get_if<CGSize>(&stored))
                return NSString::fromUTF8("{" + number(s->width) + ", " + number(s->height) + "}");
            if (auto r = std::get_if<CGRect>(&stored))
                return NSString::fromUTF8("{{" + number(r->origin.x) + ", " + number(r->origin.y) + "}, {" +
                                          number(r->size.width) + ", " + number(r->size.height) + "}}");
        }
        return value->description();
    case 35: return hexStringWithoutAlpha(value);
    default: return value->description();
    }
}

namespace {
// Closures get a plain NSObject, so the class is checked before the typed function runs. A failed
// cast is raised under the selector that was sent.
template <class T> T *receiver(NSObject *self, SEL selector) {
    T *object = dynamic_cast<T *>(self);
    if (!object) pavo::objc::raiseWrongReceiver(selector, T::kClassName, self);
    return object;
}

using Fn = Ref<NSString> (*)(const NSString *);
// The closure outlives this call, so it captures the selector and the function pointer by value.
// In "@@:" the first sign is the object result, followed by the receiver and the selector.
void addTextMethod(Class cls, const char *name, Fn fn) {
    SEL selector(name);
    pavo::objc::addMethodRecord(cls, {selector, "@@:", [selector, fn](NSObject *self, NSInvocation &inv) {
                                          inv.setReturnValue(fn(receiver<NSString>(self, selector)));
                                      }});
}
using Test = BOOL (*)(const NSString *);
// Same scheme for functions that return BOOL, hence the "B" in the type text. It must agree with
// what the closure stores.
void addTestMethod(Class cls, const char *name, Test fn) {
    SEL selector(name);
    pavo::objc::addMethodRecord(cls, {selector, "B@:", [selector, fn](NSObject *self, NSInvocation &inv) {
                                          inv.setReturnValue(fn(receiver<NSString>(self, selector)));
                                      }});
}

void addStringMethods() {
    using K = NSString_PAVOKit;
    Class str = NSString::class_();
    // Class methods are looked up on the metaclass, so records added to it answer messages sent to
    // NSString itself.
    Class meta = str->metaclass();
    SEL number("NSNumber");
    pavo::objc::addMethodRecord(str,
                                {number, "@@:", [number](NSObject *self, NSInvocation &inv) {
                                     inv.setReturnValue(K::numberValue(receiver<NSString>(self, number)));
                                 }});
    pavo::kit::addInstanceMethod(str, "decimalValue", &K::decimalValue);
    pavo::kit::addInstanceMethod(str, "sizeWithMyFont:", &K::sizeWithMyFont);
    addTextMethod(str, "safeNameString", &K::safeNameString);
    addTextMethod(str, "propertyStyleString", &K::propertyStyleString);
    addTextMethod(str, "stringBySpacingCapitalizedWords", &K::stringBySpacingCapitalizedWords);
    addTestMethod(str, "isHEXColor", &K::isHEXColor);
    addTestMethod(str, "isAllDigits", &K::isAllDigits);
    addTestMethod(str, "isNumeric", &K::isNumeric);
    SEL count("occurrenceCountOfCharacter:");
    // Arguments start at index 2, because 0 and 1 are the receiver and the selector. The type read
    // must match the type text: "S" is a unichar.
    pavo::objc::addMethodRecord(str, {count, "Q@:S", [count](NSObject *self, NSInvocation &inv) {
                                          inv.setReturnValue(K::occurrenceCountOfCharacter(
                                              receiver<NSString>(self, count), inv.getArgument<unichar>(2)));
                                      }});
    SEL encode("urlEncodeUsingEncoding:");
    pavo::objc::addMethodRecord(str, {encode, "@@:Q", [encode](NSObject *self, NSInvocation &inv) {
                                          inv.setReturnValue(
                                              K::urlEncodeUsingEncoding(receiver<NSString>(self, encode),
                                                                        inv.getArgument<NSUInteger>(2)));
                                      }});
    pavo::objc::addMethodRecord(meta,
                                {SEL("pavoIllegalCharacterSet"), "@@:", [](NSObject *, NSInvocation &inv) {
                                     inv.setReturnValue(K::pavoIllegalCharacterSet());
                                 }});
    pavo::objc::addMethodRecord(
        meta, {SEL("pavoIllegalStartCharacterSet"), "@@:", [](NSObject *, NSInvocation &inv) {
                   inv.setReturnValue(K::pavoIllegalStartCharacterSet());
               }});
    pavo::objc::addMethodRecord(meta,
                                {SEL("isPavoLegalCharacter:"), "B@:S", [](NSObject *, NSInvocation &inv) {
                                     inv.setReturnValue(K::isPavoLegalCharacter(inv.getArgument<unichar>(2)));
                                 }});
    pavo::objc::addMethodRecord(
        meta, {SEL("isPavoLegalStartCharacter:"), "B@:S", [](NSObject *, NSInvocation &inv) {
                   inv.setReturnValue(K::isPavoLegalStartCharacter(inv.getArgument<unichar>(2)));
               }});
    pavo::objc::addMethodRecord(
        meta, {SEL("pavoSanitizedCharacter:"), "@@:S", [](NSObject *, NSInvocation &inv) {
                   inv.setReturnValue(K::pavoSanitizedCharacter(inv.getArgument<unichar>(2)));
               }});
    pavo::objc::addMethodRecord(meta, {SEL("stringToHex:"), "@@:@", [](NSObject *, NSInvocation &inv) {
                                           inv.setReturnValue(K::stringToHex(inv.getArgument<NSString *>(2)));
                                       }});
    pavo::objc::addMethodRecord(meta, {SEL("decimalStringToHex:"), "@@:@", [](NSObject *, NSInvocation &inv) {
                                           inv.setReturnValue(
                                               K::decimalStringToHex(inv.getArgument<NSString *>(2)));
                                       }});
    // The type tag is declared as "i" and read as int, between two objects. Changing the parameter
    // list means changing the type text and the indices together.
    pavo::objc::addMethodRecord(
        meta,
        {SEL("convertValue:fromType:destinationObject:"), "@@:@i@", [](NSObject *, NSInvocation &inv) {
             inv.setReturnValue(K::convertValue_fromType_destinationObject(
                 inv.getArgument<NSObject *>(2), inv.getArgument<int>(3), inv.getArgument<NSObject *>(4)));
         }});
    Class screen = UIScreen::class_();
    pavo::kit::addInstanceMethod(screen, "runtimeInstance", &UIScreen_PAVOKit::runtimeInstance);
    pavo::kit::addInstanceMethod(screen, "setRuntimeInstance:", &UIScreen_PAVOKit::setRuntimeInstance);
    // Describes the two accessors above as one property. The retain and nonatomic attributes match
    // the association policy that setRuntimeInstance uses.
    pavo::objc::addPropertyRecord(screen,
                                  {"runtimeInstance", pavo::objc::buildAttributes("@", "&,N", false, ""), "@",
                                   SEL("runtimeInstance"), SEL("setRuntimeInstance:"), "", false});
    // An NSNull standing where a string was expected can then be asked for its length and counts
    // as empty.
    pavo::objc::addMethodRecord(NSNull::class_(),
                                {SEL("length"), "Q@:", [](NSObject *self, NSInvocation &inv) {
                                     inv.setReturnValue(NSNull_PAVOKit::length(self));
                                 }});
}

// Initialising this constant is what runs the installer at start-up; its value is not read.
[[maybe_unused]] const bool g_installed = [] {
    pavo::kit::installStringExtensions();
    return true;
}();
} // namespace

void pavo::kit::installStringExtensions() {
    static std::once_flag once;
    std::call_once(once, addStringMethods);
    // sizeWithMyFont: answers through UIKit's string sizing.
    pavo::uikit::installStringDrawing();
}

namespace {
// Only the address matters, as the association key. Getter and setter must use this same object.
const char kScreenRuntimeInstanceKey = 0;
} // namespace

// The caller gets no count of its own. One that needs the instance after the property is set again
// must hold its own reference.
NSObject *UIScreen_PAVOKit::runtimeInstance(const UIScreen *self) {
    return self->associatedObject(&kScreenRuntimeInstanceKey).get();
}

void UIScreen_PAVOKit::setRuntimeInstance(UIScreen *self, NSObject *instance) {
    self->setAssociatedObject(&kScreenRuntimeInstanceKey, instance, OBJC_ASSOCIATION_RETAIN_NONATOMIC);
}

CGSize NSString_PAVOKit::sizeWithMyFont(const NSString *self, UIFont *font) {
    // A null receiver gives a zero size, as a message to nil would.
    if (!self) return CGSize{0, 0};
    // The attributes form where the string drawing methods are installed, the older one otherwise.
    if (NSString::class_()->instancesRespondToSelector(SEL("sizeWithAttributes:"))) {
        // A missing font is left out of the dictionary, which cannot hold a null value.
        Ref<NSDictionary> attributes = font ? NSDictionary::dictionaryWithPairs({{NSFontAttributeName, font}})
                                            : NSDictionary::dictionary();
        return NSString_UIKit::sizeWithAttributes(self, attributes.get());
    }
    return NSString_UIKit::sizeWithFont(self, font);
}
