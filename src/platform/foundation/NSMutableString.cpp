/*
 * Changes text held as UTF-8 in the inherited utf8_, while ranges and indices count UTF-16 units.
 * Insertion and deletion are both expressed as a range replacement, which has NSString build the
 * whole new text and then stores it. Because the result is complete before the assignment, a raise
 * on the way leaves the old text in place. Null strings raise instead of counting as empty.
 */
#include "platform/foundation/NSMutableString.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(NSMutableString)

Ref<NSMutableString> NSMutableString::string() {
    return alloc();
}

// Null raises here, through setString, instead of giving an empty string.
Ref<NSMutableString> NSMutableString::stringWithString(NSString *other) {
    Ref<NSMutableString> s = alloc();
    s->setString(other);
    return s;
}

void NSMutableString::appendString(NSString *other) {
    if (!other)
        NSException::raise(NSInvalidArgumentException, "*** -[NSMutableString appendString:]: nil argument");
    utf8_ += other->utf8();
}

void NSMutableString::appendUTF8(std::string_view text) {
    // Raw bytes are validated because the rest of the class takes utf8_ to be well-formed.
    if (!pavo::objc::isValidUTF8(text))
        NSException::raise(NSInvalidArgumentException,
                           "*** -[NSMutableString appendUTF8:]: text is not UTF-8");
    utf8_ += text;
}

void NSMutableString::setString(NSString *other) {
    if (!other)
        NSException::raise(NSInvalidArgumentException, "*** -[NSMutableString setString:]: nil argument");
    utf8_ = other->utf8();
}

void NSMutableString::appendFormat(const char *format, ...) {
    va_list args;
    va_start(args, format);
    // The tail is formatted in full before utf8_ changes, so arguments may refer to this string's
    // own text and a failed format appends nothing.
    Ref<NSString> tail;
    try {
        tail = stringWithFormat_arguments(format, args);
    } catch (...) {
        // va_end has to run on the throwing path too, so the exception is caught just for that and
        // passed on.
        va_end(args);
        throw;
    }
    va_end(args);
    utf8_ += tail->utf8();
}

void NSMutableString::insertString_atIndex(NSString *text, NSUInteger index) {
    // A zero-length range replaces nothing and so inserts: "o" at index 1 of "cat" gives "coat".
    replaceCharactersInRange_withString({index, 0}, text);
}

void NSMutableString::deleteCharactersInRange(NSRange range) {
    // The temporary empty string lives until the call has finished, so the raw pointer stays
    // valid.
    replaceCharactersInRange_withString(range, NSString::string().get());
}

void NSMutableString::replaceCharactersInRange_withString(NSRange range, NSString *text) {
    if (!text)
        NSException::raise(NSInvalidArgumentException,
                           "*** -[NSMutableString replaceCharactersInRange:withString:]: nil argument");
    utf8_ = stringByReplacingCharactersInRange_withString(range, text)->utf8();
}

NSUInteger NSMutableString::replaceOccurrencesOfString_withString_options_range(NSString *target,
                                                                                NSString *replacement,
                                                                                NSUInteger options,
                                                                                NSRange range) {
    if (!target || !replacement)
        NSException::raise(
            NSInvalidArgumentException,
            "*** -[NSMutableString replaceOccurrencesOfString:withString:options:range:]: nil argument");
    // The limit is length() in UTF-16 units, not the byte size of utf8_.
    checkRange(range, length(), "replaceOccurrencesOfString:withString:options:range:");
    // Counting has to come before the replacement below, because the search runs on this string's
    // current text.
    NSUInteger count = 0;
    if (!target->utf8().empty() && !(options & NSRegularExpressionSearch)) {
        std::u16string u = utf16();
        size_t i = range.location, end = range.location + range.length;
        NSUInteger searchOptions = options & ~NSUInteger(NSRegularExpressionSearch);
        while (i < end) {
            NSRange m = rangeOfString_options_range(target, searchOptions, {i, end - i});
            if (m.location == NSUInteger(NSNotFound)) break;
            ++count;
            // The search resumes after the match, so overlaps are not counted: "aa" in "aaaa" is
            // found at 0 and 2, giving 2. The next range is {i, end - i}, whose length shrinks as
            // i advances.
            i = m.location + m.length;
            if (options & (NSAnchoredSearch | NSBackwardsSearch)) break;
        }
    }
    utf8_ = stringByReplacingOccurrencesOfString_withString_options_range(target, replacement, options, range)
                ->utf8();
    return count;
}

Ref<NSObject> NSMutableString::copy() const {
    return NSString::fromUTF8(utf8_);
}

void NSMutableString::registerClass(pavo::objc::ClassBuilder<NSMutableString> &b) {
    b.method("appendString:", &NSMutableString::appendString)
        .method("setString:", &NSMutableString::setString)
        .method("insertString:atIndex:", &NSMutableString::insertString_atIndex)
        .method("deleteCharactersInRange:", &NSMutableString::deleteCharactersInRange)
        .method("replaceCharactersInRange:withString:", &NSMutableString::replaceCharactersInRange_withString)
        .method("replaceOccurrencesOfString:withString:options:range:",
                &NSMutableString::replaceOccurrencesOfString_withString_options_range);
}
