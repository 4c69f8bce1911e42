/*
 * Builds sets of Unicode code points on ICU's UnicodeSet and exposes them under Objective-C
 * selectors. The standard sets are parsed from ICU patterns and the URL sets grow from ASCII
 * letters and digits; both end in withSet, which wraps a finished set in a new object. Sets made
 * from text or ranges are filled by addString and addRange, the same helpers the mutable class
 * uses to add and remove. Immutable objects can therefore be shared by copy, while the mutable
 * class changes its set in place and copies by snapshot.
 */
#include "platform/foundation/NSCharacterSet.h"

#include "platform/objc/ClassBuilder.h"

#include <unicode/uchar.h>

PAVO_OBJC_REGISTER(NSCharacterSet)
PAVO_OBJC_REGISTER(NSMutableCharacterSet)

namespace {
icu::UnicodeSet fromPattern(const char *pattern) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set(icu::UnicodeString::fromUTF8(pattern), status);
    if (U_FAILURE(status))
        NSException::raise(NSInvalidArgumentException,
                           std::string("NSCharacterSet: bad set pattern ") + pattern);
    return set;
}

// Built on each call: a set is small to make and callers keep what they reuse.
Ref<NSCharacterSet> standard(const char *pattern) {
    return NSCharacterSet::withSet(fromPattern(pattern));
}

// Each URL part's unescaped characters, as the platform lists them.
Ref<NSCharacterSet> ascii(const char *extra) {
    // The percent sign is in none of the lists passed here, so a literal one counts as needing an
    // escape. The extra characters must be plain ASCII: char may be signed, and a byte above 0x7F
    // could turn into a negative code point.
    icu::UnicodeSet set(u'a', u'z');
    set.add(u'A', u'Z').add(u'0', u'9');
    for (const char *p = extra; *p; ++p)
        set.add(UChar32(*p));
    return NSCharacterSet::withSet(set);
}

// Adds or removes each code point of the text separately, so a base letter followed by a combining
// mark counts as two members. Nil text changes nothing.
void addString(icu::UnicodeSet &set, NSString *text, bool add) {
    if (!text) return;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text->utf8());
    for (int32_t i = 0; i < u.length();) {
        UChar32 c = u.char32At(i);
        if (add)
            set.add(c);
        else
            set.remove(c);
        // A code point above U+FFFF fills two UTF-16 units. For U+1F600 the index moves by 2,
        // which keeps the next char32At from landing on the second surrogate.
        i += U16_LENGTH(c);
    }
}

// Clips the range to the Unicode limit before narrowing to the signed 32-bit UChar32. {0x41, 3}
// covers 0x41 to 0x43, and {0x10FFFE, 10} ends at 0x10FFFF. An empty range, or one that starts
// past the limit, changes nothing.
void addRange(icu::UnicodeSet &set, NSRange range, bool add) {
    if (range.length == 0 || range.location > 0x10FFFF) return;
    NSUInteger last = range.location + range.length - 1;
    // The second test catches unsigned wraparound: location 5 with the largest NSUInteger as
    // length gives last = 3, which is below the start and so is clipped to the limit as well.
    if (last > 0x10FFFF || last < range.location) last = 0x10FFFF;
    if (add)
        set.add(UChar32(range.location), UChar32(last));
    else
        set.remove(UChar32(range.location), UChar32(last));
}
} // namespace

// The set is copied into the new object, so later changes to the argument do not reach it.
Ref<NSCharacterSet> NSCharacterSet::withSet(const icu::UnicodeSet &set) {
    Ref<NSCharacterSet> s = alloc();
    s->set_ = set;
    return s;
}
Ref<NSCharacterSet> NSCharacterSet::withPattern(const char *pattern) {
    return withSet(fromPattern(pattern));
}

// Space separators plus the tab, which is a control character and so not in Zs. Line breaks are
// left out.
Ref<NSCharacterSet> NSCharacterSet::whitespaceCharacterSet() {
    return standard("[\\p{Zs}\\u0009]");
}
Ref<NSCharacterSet> NSCharacterSet::whitespaceAndNewlineCharacterSet() {
    // Z already brings in U+2028 and U+2029; the control characters that break lines have to be
    // named. The result contains both the whitespace set and the newline set.
    return standard("[\\p{Z}\\u0009-\\u000D\\u0085]");
}
Ref<NSCharacterSet> NSCharacterSet::newlineCharacterSet() {
    return standard("[\\u000A-\\u000D\\u0085\\u2028\\u2029]");
}
// Covers the decimal digits of every script, not just 0 to 9, so membership does not mean that
// subtracting '0' gives the digit's value.
Ref<NSCharacterSet> NSCharacterSet::decimalDigitCharacterSet() {
    return standard("[\\p{Nd}]");
}
Ref<NSCharacterSet> NSCharacterSet::letterCharacterSet() {
    // Marks are included so that the combining accents of decomposed text count as part of the
    // letters.
    return standard("[\\p{L}\\p{M}]");
}
Ref<NSCharacterSet> NSCharacterSet::lowercaseLetterCharacterSet() {
    return standard("[\\p{Ll}]");
}
Ref<NSCharacterSet> NSCharacterSet::uppercaseLetterCharacterSet() {
    // Titlecase letters such as U+01C5 are included, which makes the capitalized set a subset of
    // this one.
    return standard("[\\p{Lu}\\p{Lt}]");
}
Ref<NSCharacterSet> NSCharacterSet::capitalizedLetterCharacterSet() {
    return standard("[\\p{Lt}]");
}
Ref<NSCharacterSet> NSCharacterSet::alphanumericCharacterSet() {
    // N is wider than the decimal digits: it also takes in letter numbers such as U+2167 and
    // fractions such as U+00BD.
    return standard("[\\p{L}\\p{M}\\p{N}]");
}
Ref<NSCharacterSet> NSCharacterSet::punctuationCharacterSet() {
    return standard("[\\p{P}]");
}
Ref<NSCharacterSet> NSCharacterSet::symbolCharacterSet() {
    return standard("[\\p{S}]");
}
Ref<NSCharacterSet> NSCharacterSet::controlCharacterSet() {
    // Cf adds invisible format characters such as the zero width joiner U+200D to the control
    // codes.
    return standard("[\\p{Cc}\\p{Cf}]");
}
Ref<NSCharacterSet> NSCharacterSet::nonBaseCharacterSet() {
    return standard("[\\p{M}]");
}
// Unassigned code points, as judged by the Unicode data of the ICU library in use, so the members
// can change with that library.
Ref<NSCharacterSet> NSCharacterSet::illegalCharacterSet() {
    return standard("[\\p{Cn}]");
}
Ref<NSCharacterSet> NSCharacterSet::URLFragmentAllowedCharacterSet() {
    return ascii("!$&'()*+,-./:;=?@_~");
}
Ref<NSCharacterSet> NSCharacterSet::URLHostAllowedCharacterSet() {
    // Square brackets and the colon are allowed for IPv6 literals such as [::1].
    return ascii("!$&'()*+,-.:;=[]_~");
}
// Colon, slash and at sign are absent because they delimit the user, password and host in a URL.
Ref<NSCharacterSet> NSCharacterSet::URLPasswordAllowedCharacterSet() {
    return ascii("!$&'()*+,-.;=_~");
}
Ref<NSCharacterSet> NSCharacterSet::URLPathAllowedCharacterSet() {
    // The question mark is absent because it would end the path and start the query.
    return ascii("!$&'()*+,-./:=@_~");
}
Ref<NSCharacterSet> NSCharacterSet::URLQueryAllowedCharacterSet() {
    return ascii("!$&'()*+,-./:;=?@_~");
}
Ref<NSCharacterSet> NSCharacterSet::URLUserAllowedCharacterSet() {
    return ascii("!$&'()*+,-.;=_~");
}

Ref<NSCharacterSet> NSCharacterSet::characterSetWithCharactersInString(NSString *text) {
    Ref<NSCharacterSet> s = alloc();
    addString(s->set_, text, true);
    return s;
}

Ref<NSCharacterSet> NSCharacterSet::characterSetWithRange(NSRange range) {
    Ref<NSCharacterSet> s = alloc();
    addRange(s->set_, range, true);
    return s;
}

// Nil answers NO, whereas an empty set is contained in every set.
BOOL NSCharacterSet::isSupersetOfSet(NSCharacterSet *other) const {
    return other && set_.containsAll(other->set_);
}

// Complements a local copy, since ICU's complement changes the set it is called on. The result is
// immutable even when the receiver is mutable.
Ref<NSCharacterSet> NSCharacterSet::invertedSet() const {
    icu::UnicodeSet inverse(set_);
    inverse.complement();
    return withSet(inverse);
}

// Compares members and not classes, so a mutable and an immutable set with the same code points
// are equal.
BOOL NSCharacterSet::isEqual(const NSObject *other) const {
    auto *s = dynamic_cast<const NSCharacterSet *>(other);
    return s && s->set_ == set_;
}

// The contents of an immutable set do not change, so the same object serves as its copy; the
// mutable class must override this.
Ref<NSObject> NSCharacterSet::copy() const {
    return Ref<NSObject>(const_cast<NSCharacterSet *>(this));
}
// Starts from an empty mutable set and merges this one in, so edits to the result leave the
// receiver alone.
Ref<NSObject> NSCharacterSet::mutableCopy() const {
    Ref<NSMutableCharacterSet> m = NSMutableCharacterSet::alloc();
    m->formUnionWithCharacterSet(const_cast<NSCharacterSet *>(this));
    return m;
}

void NSMutableCharacterSet::addCharactersInString(NSString *text) {
    addString(set_, text, true);
}
void NSMutableCharacterSet::removeCharactersInString(NSString *text) {
    addString(set_, text, false);
}
void NSMutableCharacterSet::addCharactersInRange(NSRange range) {
    addRange(set_, range, true);
}
void NSMutableCharacterSet::removeCharactersInRange(NSRange range) {
    addRange(set_, range, false);
}
void NSMutableCharacterSet::formUnionWithCharacterSet(NSCharacterSet *other) {
    // Goes through unicodeSet() because C++ does not let a derived class reach the protected set_
    // through a base class pointer.
    if (other) set_.addAll(other->unicodeSet());
}
// Nil acts as the empty set here as it does in the union: a union with it changes nothing, and an
// intersection with it leaves nothing.
void NSMutableCharacterSet::formIntersectionWithCharacterSet(NSCharacterSet *other) {
    if (other)
        set_.retainAll(other->unicodeSet());
    else
        set_.clear();
}
// Like the other mutators this changes the hash, which is computed from the members, so a set
// should not be edited while it is a key in a hashed collection.
void NSMutableCharacterSet::invert() {
    set_.complement();
}
// Takes an immutable snapshot; returning this object, as the base class does, would let later
// edits show through the copy.
Ref<NSObject> NSMutableCharacterSet::copy() const {
    return NSCharacterSet::withSet(set_);
}

// Each colon in a selector stands for one argument of the method bound to it. withPattern and
// withSet are not listed, as they take C++ types.
void NSCharacterSet::registerClass(pavo::objc::ClassBuilder<NSCharacterSet> &b) {
    b.method("characterIsMember:", &NSCharacterSet::characterIsMember)
        .method("longCharacterIsMember:", &NSCharacterSet::longCharacterIsMember)
        .method("isSupersetOfSet:", &NSCharacterSet::isSupersetOfSet)
        .method("invertedSet", &NSCharacterSet::invertedSet)
        .classMethod("whitespaceCharacterSet", &NSCharacterSet::whitespaceCharacterSet)
        .classMethod("whitespaceAndNewlineCharacterSet", &NSCharacterSet::whitespaceAndNewlineCharacterSet)
        .classMethod("newlineCharacterSet", &NSCharacterSet::newlineCharacterSet)
        .classMethod("decimalDigitCharacterSet", &NSCharacterSet::decimalDigitCharacterSet)
        .classMethod("letterCharacterSet", &NSCharacterSet::letterCharacterSet)
        .classMethod("lowercaseLetterCharacterSet", &NSCharacterSet::lowercaseLetterCharacterSet)
        .classMethod("uppercaseLetterCharacterSet", &NSCharacterSet::uppercaseLetterCharacterSet)
        .classMethod("capitalizedLetterCharacterSet", &NSCharacterSet::capitalizedLetterCharacterSet)
        .classMethod("alphanumericCharacterSet", &NSCharacterSet::alphanumericCharacterSet)
        .classMethod("punctuationCharacterSet", &NSCharacterSet::punctuationCharacterSet)
        .classMethod("symbolCharacterSet", &NSCharacterSet::symbolCharacterSet)
        .classMethod("controlCharacterSet", &NSCharacterSet::controlCharacterSet)
        .classMethod("nonBaseCharacterSet", &NSCharacterSet::nonBaseCharacterSet)
        .classMethod("illegalCharacterSet", &NSCharacterSet::illegalCharacterSet)
        .classMethod("URLFragmentAllowedCharacterSet", &NSCharacterSet::URLFragmentAllowedCharacterSet)
        .classMethod("URLHostAllowedCharacterSet", &NSCharacterSet::URLHostAllowedCharacterSet)
        .classMethod("URLPasswordAllowedCharacterSet", &NSCharacterSet::URLPasswordAllowedCharacterSet)
        .classMethod("URLPathAllowedCharacterSet", &NSCharacterSet::URLPathAllowedCharacterSet)
        .classMethod("URLQueryAllowedCharacterSet", &NSCharacterSet::URLQueryAllowedCharacterSet)
        .classMethod("URLUserAllowedCharacterSet", &NSCharacterSet::URLUserAllowedCharacterSet)
        .classMethod("characterSetWithCharactersInString:",
                     &NSCharacterSet::characterSetWithCharactersInString)
        .classMethod("characterSetWithRange:", &NSCharacterSet::characterSetWithRange);
}

void NSMutableCharacterSet::registerClass(pavo::objc::ClassBuilder<NSMutableCharacterSet> &b) {
    b.method("addCharactersInString:", &NSMutableCharacterSet::addCharactersInString)
        .method("removeCharactersInString:", &NSMutableCharacterSet::removeCharactersInString)
        .method("addCharactersInRange:", &NSMutableCharacterSet::addCharactersInRange)
        .method("removeCharactersInRange:", &NSMutableCharacterSet::removeCharactersInRange)
        .method("formUnionWithCharacterSet:", &NSMutableCharacterSet::formUnionWithCharacterSet)
        .method("formIntersectionWithCharacterSet:", &NSMutableCharacterSet::formIntersectionWithCharacterSet)
        .method("invert", &NSMutableCharacterSet::invert);
}
