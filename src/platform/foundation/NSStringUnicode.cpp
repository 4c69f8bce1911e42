// NSString: UTF-16 access, search, comparison, case and normalisation.
//
// Each operation converts the UTF-8 storage to UTF-16 once, works on units,
// and converts the result back. Searches walk code points so that a match
// never starts or ends inside a surrogate pair.
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSCharacterSet.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/format.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <memory>

namespace pavo::objc {
// Malformed UTF-8 does not fail here: ICU substitutes U+FFFD for it. The length passes through
// int32_t, the size type ICU strings use.
std::u16string toUTF16(std::string_view utf8) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())));
    return std::u16string(u.getBuffer(), size_t(u.length()));
}

std::string toUTF8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    size_t i = 0;
    while (i < utf16.size()) {
        UChar32 c;
        U16_NEXT(utf16.data(), i, utf16.size(), c);
        // UTF-8 cannot encode a lone surrogate, so one becomes U+FFFD. This is what callers get
        // when they cut a string between the two halves of a pair.
        if (U_IS_SURROGATE(c)) c = 0xFFFD;
        char buf[4];
        int32_t n = 0;
        [[maybe_unused]] UBool error = false;
        U8_APPEND(reinterpret_cast<uint8_t *>(buf), n, 4, c, error);
        out.append(buf, size_t(n));
    }
    return out;
}
} // namespace pavo::objc

using pavo::objc::toUTF16;
using pavo::objc::toUTF8;

namespace {
using U16 = std::u16string;

icu::UnicodeString unicode(const U16 &s) {
    return icu::UnicodeString(s.data(), int32_t(s.size()));
}
U16 fromUnicode(const icu::UnicodeString &u) {
    return U16(u.getBuffer(), size_t(u.length()));
}

// Null reads as the empty string, which is how the comparison methods accept a null argument. The
// result refers to the caller's holder, so the holder must outlive its use.
const U16 &utf16Of(NSString *s, U16 &holder) {
    holder = s ? s->utf16() : U16();
    return holder;
}

[[noreturn]] void raiseNil(const char *method) {
    NSException::raise(NSInvalidArgumentException, std::string("-[NSString ") + method + "]: nil argument");
}

// The code point at `i` and its length in units.
UChar32 codePointAt(const U16 &s, size_t i, size_t end, size_t &len) {
    // Needs i < end. A pair cut by end is read as a lone lead surrogate of length 1, so no unit at
    // or past end is looked at.
    size_t j = i;
    UChar32 c;
    U16_NEXT(s.data(), j, end, c);
    len = j - i;
    return c;
}

// How a search or comparison sees one code point under its options.
struct Folding {
    bool caseless = false;
    bool diacriticless = false;
    UChar32 key(UChar32 c) const {
        // Keeps only the first code point of the canonical decomposition, so U+00E9 (e with acute)
        // has the same key as plain "e". If the normaliser is unavailable, the character is
        // compared as it is.
        if (diacriticless) {
            UErrorCode status = U_ZERO_ERROR;
            const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(status);
            icu::UnicodeString d;
            if (U_SUCCESS(status) && nfd->getDecomposition(c, d) && d.length() > 0) c = d.char32At(0);
        }
        // Folding comes after the accent is removed, so an accented capital reduces to the plain
        // small letter. This is simple folding, one code point to one, so a sharp s does not match
        // "ss".
        if (caseless) c = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        return c;
    }
    // Combining marks are invisible to a diacritic-insensitive search.
    bool skips(UChar32 c) const { return diacriticless && u_charType(c) == U_NON_SPACING_MARK; }
};

Folding foldingFor(NSUInteger options) {
    return {(options & NSCaseInsensitiveSearch) != 0, (options & NSDiacriticInsensitiveSearch) != 0};
}

// Length in units of the match of `needle` at hay[i..end), or -1.
long matchAt(const U16 &hay, size_t i, size_t end, const U16 &needle, const Folding &f) {
    // The two indices move separately because skipped marks can make the match longer than the
    // needle: "cafes" found in "cafe", U+0301, "s" returns 6 for a needle of 5 units.
    size_t h = i, n = 0;
    while (n < needle.size()) {
        size_t nl, hl;
        UChar32 nc = codePointAt(needle, n, needle.size(), nl);
        if (f.skips(nc)) {
            n += nl;
            continue;
        }
        // Marks in the text are stepped over only while a needle character is still waiting to be
        // matched.
        while (h < end) {
            UChar32 hc = codePointAt(hay, h, end, hl);
            if (!f.skips(hc)) break;
            h += hl;
        }
        if (h >= end) return -1;
        UChar32 hc = codePointAt(hay, h, end, hl);
        if (f.key(hc) != f.key(nc)) return -1;
        h += hl;
        n += nl;
    }
    return long(h - i);
}

// False only between a lead surrogate and its trail. An unpaired trail surrogate counts as a
// character of its own.
bool startsCodePoint(const U16 &s, size_t i) {
    return i == 0 || i >= s.size() || !U16_IS_TRAIL(s[i]) || !U16_IS_LEAD(s[i - 1]);
}

// Offsets need no conversion, since ICU also counts in UTF-16 units. Of the options, only
// case-insensitive, anchored and backwards have an effect here.
NSRange regexFind(const U16 &hay, const U16 &pattern, NSUInteger options, NSRange range) {
    UErrorCode status = U_ZERO_ERROR;
    uint32_t flags = (options & NSCaseInsensitiveSearch) ? UREGEX_CASE_INSENSITIVE : 0;
    std::unique_ptr<icu::RegexPattern> re(icu::RegexPattern::compile(unicode(pattern), flags, status));
    // An invalid pattern is reported as not found, which callers cannot tell from a pattern that
    // matches nothing.
    if (U_FAILURE(status)) return {NSUInteger(NSNotFound), 0};
    // The matcher refers to this string without copying it, so it must stay alive and unchanged
    // for as long as the matcher is used.
    icu::UnicodeString text = unicode(hay);
    std::unique_ptr<icu::RegexMatcher> m(re->matcher(text, status));
    // Limits matching to the range. By ICU's default "^" and "$" also match at the edges of the
    // region, not just at the ends of the whole text.
    m->region(int64_t(range.location), int64_t(range.location + range.length), status);
    bool anchored = options & NSAnchoredSearch;
    NSRange found{NSUInteger(NSNotFound), 0};
    if (anchored && !(options & NSBackwardsSearch)) {
        // lookingAt requires the match to begin at the start of the region but lets it end before
        // the region does.
        if (m->lookingAt(status))
            found = {NSUInteger(m->start(status)), NSUInteger(m->end(status) - m->start(status))};
        return found;
    }
    // Matches are enumerated left to right. A forward search stops at the first; a backwards one
    // runs on and keeps the last one seen.
    while (m->find(status) && U_SUCCESS(status)) {
        NSRange r{NSUInteger(m->start(status)), NSUInteger(m->end(status) - m->start(status))};
        // Reached only when anchored and backwards are both set: matches that do not end exactly
        // at the end of the range are ignored.
        if (anchored && r.location + r.length != range.location + range.length) continue;
        found = r;
        if (!(options & NSBackwardsSearch)) break;
    }
    return found;
}

// Common entry point for literal and regular expression searches. The range is used unchecked, so
// callers must have validated it against hay.
NSRange find(const U16 &hay, const U16 &needle, NSUInteger options, NSRange range) {
    const NSRange none{NSUInteger(NSNotFound), 0};
    // An empty needle is never found, so containsString answers no for it and a literal
    // replacement leaves the text unchanged.
    if (needle.empty()) return none;
    if (options & NSRegularExpressionSearch) return regexFind(hay, needle, options, range);
    Folding f = foldingFor(options);
    size_t begin = range.location, end = range.location + range.length;
    bool backwards = options & NSBackwardsSearch, anchored = options & NSAnchoredSearch;
    auto tryAt = [&](size_t i) -> NSRange {
        // Without this test a needle that is a lone trail surrogate could match the second half of
        // a real pair.
        if (!startsCodePoint(hay, i)) return none;
        long n = matchAt(hay, i, end, needle, f);
        if (n < 0) return none;
        // A match has to reach the end of the range, and its length is known only after matching,
        // because skipped marks can stretch it.
        if (anchored && backwards && i + size_t(n) != end) return none;
        return {i, NSUInteger(n)};
    };
    if (!backwards) {
        for (size_t i = begin; i < end; ++i) {
            NSRange r = tryAt(i);
            if (r.location != NSUInteger(NSNotFound)) return r;
            // A forward anchored search may match only at the start of the range, so one attempt
            // settles it.
            if (anchored) break;
        }
    } else {
        // Starts are tried from the highest down, so the match that begins last wins. The test and
        // decrement in one step keep the unsigned index from wrapping when begin is 0.
        for (size_t i = end; i-- > begin;) {
            NSRange r = tryAt(i);
            if (r.location != NSUInteger(NSNotFound)) return r;
        }
    }
    return none;
}

// Code point ordering with the options' folding; digit runs compare by value
// under NSNumericSearch.
NSComparisonResult compareUnits(const U16 &a, const U16 &b, NSUInteger options) {
    Folding f = foldingFor(options);
    bool numeric = options & NSNumericSearch;
    size_t i = 0, j = 0;
    auto isDigit = [](UChar32 c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        size_t al, bl;
        // Reading whole code points matters for the order: U+1F600 sorts after U+FF5E, though its
        // lead unit 0xD83D is smaller than 0xFF5E.
        UChar32 ac = codePointAt(a, i, a.size(), al), bc = codePointAt(b, j, b.size(), bl);
        if (f.skips(ac)) {
            i += al;
            continue;
        }
        if (f.skips(bc)) {
            j += bl;
            continue;
        }
        // Only ASCII digits form numbers. Both sides must be at a digit; otherwise the characters
        // are compared by their keys as usual.
        if (numeric && isDigit(ac) && isDigit(bc)) {
            size_t ie = i, je = j;
            while (ie < a.size() && isDigit(a[ie]))
                ++ie;
            while (je < b.size() && isDigit(b[je]))
                ++je;
            size_t is = i, js = j;
            // Leading zeros are dropped but the last digit is kept, so "007" is compared as "7"
            // and "000" as "0".
            while (is + 1 < ie && a[is] == '0')
                ++is;
            while (js + 1 < je && b[js] == '0')
                ++js;
            // Without leading zeros the longer run is the larger number, so "file2" sorts before
            // "file10". Runs of equal length can be compared as text, and no integer is built that
            // could overflow.
            if (ie - is != je - js) return ie - is < je - js ? NSOrderedAscending : NSOrderedDescending;
            int c = a.compare(is, ie - is, b, js, je - js);
            if (c != 0) return c < 0 ? NSOrderedAscending : NSOrderedDescending;
            // Runs of equal value are stepped over whole, even if their lengths differ: after
            // "a007" and "a7" the indices are 4 and 2.
            i = ie;
            j = je;
            continue;
        }
        UChar32 ak = f.key(ac), bk = f.key(bc);
        if (ak != bk) return ak < bk ? NSOrderedAscending : NSOrderedDescending;
        i += al;
        j += bl;
    }
    bool aDone = i >= a.size(), bDone = j >= b.size();
    if (aDone && bDone) return NSOrderedSame;
    return aDone ? NSOrderedAscending : NSOrderedDescending;
}

// Uses the root collation, so the order does not follow the user's language. A new collator is
// created on each call, which is worth knowing when sorting long lists.
NSComparisonResult collate(const U16 &a, const U16 &b, icu::Collator::ECollationStrength strength,
                           bool numeric) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> coll(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    // If ICU cannot supply a collator, the result falls back to plain code point order, without
    // the requested strength or number handling.
    if (U_FAILURE(status)) return compareUnits(a, b, 0);
    coll->setStrength(strength);
    if (numeric) coll->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    UCollationResult r = coll->compare(a.data(), int32_t(a.size()), b.data(), int32_t(b.size()), status);
    return r == UCOL_LESS ? NSOrderedAscending : r == UCOL_GREATER ? NSOrderedDescending : NSOrderedSame;
}

// The normal form is chosen by the ICU getter passed in. The instance belongs to ICU and must not
// be deleted; if it cannot be obtained, the text comes back unnormalised.
Ref<NSString> normalized(const std::string &utf8, const icu::Normalizer2 *(*instance)(UErrorCode &)) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *n = instance(status);
    if (U_FAILURE(status)) return NSString::fromUTF8(utf8);
    icu::UnicodeString out = n->normalize(icu::UnicodeString::fromUTF8(utf8), status);
    std::string s;
    out.toUTF8String(s);
    return NSString::fromUTF8(s);
}
} // namespace

U16 NSString::utf16() const {
    return toUTF16(utf8_);
}

// Storage is UTF-8, so the units are converted at once and a lone surrogate among them is stored
// as U+FFFD.
Ref<NSString> NSString::fromUTF16(std::u16string_view units) {
    Ref<NSString> s = alloc();
    s->utf8_ = toUTF8(units);
    return s;
}

Ref<NSString> NSString::stringWithCharacters_length(const unichar *characters, NSUInteger length) {
    // A null pointer is accepted with length 0 and gives an empty string.
    if (!characters && length) raiseNil("stringWithCharacters:length:");
    return fromUTF16(std::u16string_view(reinterpret_cast<const char16_t *>(characters), length));
}

// Returns a single unit, which may be half of a surrogate pair. Each call converts the whole
// string, so a loop over all indices takes quadratic time; getCharacters_range converts once.
unichar NSString::characterAtIndex(NSUInteger index) const {
    U16 u = utf16();
    if (index >= u.size())
        NSException::raise(
            NSRangeException,
            pavo::objc::format("-[NSString characterAtIndex:]: Range or index out of bounds (%lu of %zu)",
                               index, u.size()));
    return u[index];
}

// The buffer must have room for range.length units; no terminator is written. The range is checked
// before the first write.
void NSString::getCharacters_range(unichar *buffer, NSRange range) const {
    U16 u = utf16();
    checkRange(range, u.size(), "getCharacters:range:");
    for (NSUInteger i = 0; i < range.length; ++i)
        buffer[i] = u[range.location + i];
}

Ref<NSString> NSString::substringFromIndex(NSUInteger index) const {
    U16 u = utf16();
    // The empty range at index has checkRange judge the index alone.
    checkRange({index, 0}, u.size(), "substringFromIndex:");
    return fromUTF16(std::u16string_view(u).substr(index));
}

// The index counts UTF-16 units, so cutting after the first unit of a pair leaves a lone
// surrogate, which fromUTF16 stores as U+FFFD.
Ref<NSString> NSString::substringToIndex(NSUInteger index) const {
    U16 u = utf16();
    checkRange({0, index}, u.size(), "substringToIndex:");
    return fromUTF16(std::u16string_view(u).substr(0, index));
}

Ref<NSString> NSString::substringWithRange(NSRange range) const {
    U16 u = utf16();
    checkRange(range, u.size(), "substringWithRange:");
    return fromUTF16(std::u16string_view(u).substr(range.location, range.length));
}

NSRange NSString::rangeOfString(NSString *needle) const {
    return rangeOfString_options(needle, 0);
}
NSRange NSString::rangeOfString_options(NSString *needle, NSUInteger options) const {
    if (!needle) raiseNil("rangeOfString:options:");
    U16 u = utf16();
    return find(u, needle->utf16(), options, {0, u.size()});
}
NSRange NSString::rangeOfString_options_range(NSString *needle, NSUInteger options, NSRange range) const {
    if (!needle) raiseNil("rangeOfString:options:range:");
    U16 u = utf16();
    // Has to come before find, which reads the text at these offsets without a check of its own.
    checkRange(range, u.size(), "rangeOfString:options:range:");
    return find(u, needle->utf16(), options, range);
}

NSRange NSString::rangeOfCharacterFromSet(NSCharacterSet *set) const {
    return rangeOfCharacterFromSet_options(set, 0);
}
NSRange NSString::rangeOfCharacterFromSet_options(NSCharacterSet *set, NSUInteger options) const {
    return rangeOfCharacterFromSet_options_range(set, options, {0, length()});
}
NSRange NSString::rangeOfCharacterFromSet_options_range(NSCharacterSet *set, NSUInteger options,
                                                        NSRange range) const {
    if (!set) raiseNil("rangeOfCharacterFromSet:options:range:");
    U16 u = utf16();
    checkRange(range, u.size(), "rangeOfCharacterFromSet:options:range:");
    size_t begin = range.location, end = range.location + range.length;
    bool backwards = options & NSBackwardsSearch, anchored = options & NSAnchoredSearch;
    // Only the case option is passed on, so a diacritic-insensitive request has no effect on set
    // membership.
    Folding f = foldingFor(options & NSCaseInsensitiveSearch);
    auto member = [&](UChar32 c) {
        // With case ignored, a character also counts if its lower or upper case form is in the
        // set, so a set holding only "a" matches "A".
        return set->longCharacterIsMember(uint32_t(c)) ||
               (f.caseless && (set->longCharacterIsMember(uint32_t(u_tolower(c))) ||
                               set->longCharacterIsMember(uint32_t(u_toupper(c)))));
    };
    if (!backwards) {
        for (size_t i = begin; i < end;) {
            size_t len;
            UChar32 c = codePointAt(u, i, end, len);
            // The length is 2 for a character outside the BMP, so the result covers the whole
            // pair.
            if (member(c)) return {i, len};
            if (anchored) break;
            i += len;
        }
    } else {
        for (size_t i = end; i > begin;) {
            size_t start = i - 1;
            // Steps back over a whole pair so that the set is asked about the real character. The
            // start > begin test comes first and keeps u[start - 1] inside the range.
            if (start > begin && U16_IS_TRAIL(u[start]) && U16_IS_LEAD(u[start - 1])) --start;
            size_t len;
            UChar32 c = codePointAt(u, start, end, len);
            if (member(c)) return {start, len};
            if (anchored) break;
            i = start;
        }
    }
    return {NSUInteger(NSNotFound), 0};
}

// A grapheme cluster, as ICU's character break rules find it.
NSRange NSString::rangeOfComposedCharacterSequenceAtIndex(NSUInteger index) const {
    U16 u = utf16();
    if (index >= u.size())
        NSException::raise(NSRangeException,
                           "-[NSString rangeOfComposedCharacterSequenceAtIndex:]: index out of bounds");
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator the single unit at the index is returned as its own sequence.
    if (U_FAILURE(status)) return {index, 1};
    icu::UnicodeString text = unicode(u);
    it->setText(text);
    // The order of these two calls matters: following finds the first boundary after the index,
    // and previous steps back from there to the start of the same cluster. For "e", U+0301, "x"
    // and index 1 they give 2 and 0, so the result is {0, 2}.
    int32_t end = it->following(int32_t(index));
    int32_t start = it->previous();
    return {NSUInteger(start), NSUInteger(end - start)};
}

// A null needle raises, in rangeOfString_options.
BOOL NSString::containsString(NSString *needle) const {
    return rangeOfString(needle).location != NSUInteger(NSNotFound);
}
BOOL NSString::localizedCaseInsensitiveContainsString(NSString *needle) const {
    return rangeOfString_options(needle, NSCaseInsensitiveSearch).location != NSUInteger(NSNotFound);
}

Ref<NSArray> NSString::componentsSeparatedByString(NSString *separator) const {
    if (!separator) raiseNil("componentsSeparatedByString:");
    std::vector<Ref<NSObject>> parts;
    const std::string &sep = separator->utf8();
    // An empty separator yields the whole string as the only component; searching for it would
    // match at every position without advancing.
    if (sep.empty()) {
        parts.push_back(fromUTF8(utf8_));
        return NSArray::arrayWithVector(std::move(parts));
    }
    // Byte search is exact here: both texts are valid UTF-8, so a match is aligned.
    size_t start = 0;
    // Adjacent separators produce empty components: "a,,b" split at "," gives "a", "" and "b".
    for (size_t at; (at = utf8_.find(sep, start)) != std::string::npos; start = at + sep.size())
        parts.push_back(fromUTF8(std::string_view(utf8_).substr(start, at - start)));
    // The text after the last separator is added even when empty, so n separators give n + 1
    // components and an empty receiver gives one empty string.
    parts.push_back(fromUTF8(std::string_view(utf8_).substr(start)));
    return NSArray::arrayWithVector(std::move(parts));
}

Ref<NSArray> NSString::componentsSeparatedByCharactersInSet(NSCharacterSet *set) const {
    if (!set) raiseNil("componentsSeparatedByCharactersInSet:");
    U16 u = utf16();
    std::vector<Ref<NSObject>> parts;
    size_t start = 0;
    for (size_t i = 0; i < u.size();) {
        size_t len;
        UChar32 c = codePointAt(u, i, u.size(), len);
        // Each member character separates on its own, so with comma and space in the set "a, b"
        // gives "a", "" and "b".
        if (set->longCharacterIsMember(uint32_t(c))) {
            parts.push_back(fromUTF16(std::u16string_view(u).substr(start, i - start)));
            start = i + len;
        }
        i += len;
    }
    parts.push_back(fromUTF16(std::u16string_view(u).substr(start)));
    return NSArray::arrayWithVector(std::move(parts));
}

Ref<NSString> NSString::stringByReplacingOccurrencesOfString_withString(NSString *target,
                                                                        NSString *replacement) const {
    return stringByReplacingOccurrencesOfString_withString_options_range(target, replacement, 0,
                                                                         {0, length()});
}

Ref<NSString> NSString::stringByReplacingOccurrencesOfString_withString_options_range(NSString *target,
                                                                                      NSString *replacement,
                                                                                      NSUInteger options,
                                                                                      NSRange range) const {
    if (!target || !replacement) raiseNil("stringByReplacingOccurrencesOfString:withString:options:range:");
    U16 u = utf16(), t = target->utf16(), r = replacement->utf16();
    checkRange(range, u.size(), "stringByReplacingOccurrencesOfString:withString:options:range:");
    if (options & NSRegularExpressionSearch) {
        UErrorCode status = U_ZERO_ERROR;
        uint32_t flags = (options & NSCaseInsensitiveSearch) ? UREGEX_CASE_INSENSITIVE : 0;
        std::unique_ptr<icu::RegexPattern> re(icu::RegexPattern::compile(unicode(t), flags, status));
        // An invalid pattern leaves the text unchanged, whereas a failure in replaceAll below
        // raises.
        if (U_FAILURE(status)) return fromUTF8(utf8_);
        // Only the range is handed to ICU, so the pattern cannot look at text outside it, and "^"
        // matches at the start of the range.
        icu::UnicodeString region = unicode(u.substr(range.location, range.length));
        std::unique_ptr<icu::RegexMatcher> m(re->matcher(region, status));
        // The replacement is an ICU template here, so "$1" inserts the first group; in the literal
        // paths below it is copied as it stands.
        icu::UnicodeString replaced = m->replaceAll(unicode(r), status);
        if (U_FAILURE(status))
            NSException::raise(
                NSInvalidArgumentException,
                "-[NSString stringByReplacingOccurrencesOfString:withString:options:range:]: bad template");
        return fromUTF16(u.substr(0, range.location) + fromUnicode(replaced) +
                         u.substr(range.location + range.length));
    }
    U16 out = u.substr(0, range.location);
    size_t end = range.location + range.length;
    // Keeps just the options that decide whether characters are equal.
    NSUInteger single = options & (NSCaseInsensitiveSearch | NSDiacriticInsensitiveSearch);
    if (options & (NSAnchoredSearch | NSBackwardsSearch)) {
        // Anchored or backwards: at most the one occurrence the search finds.
        NSRange m = find(u, t, options, range);
        if (m.location == NSUInteger(NSNotFound)) return fromUTF8(utf8_);
        return fromUTF16(u.substr(0, m.location) + r + u.substr(m.location + m.length));
    }
    // Searching goes on in the original text while out collects the result, so inserted text is
    // never searched again. Replacing "-" with "+" in "a-b-c" over {0, 3} copies "a+", finds
    // nothing in "b", then appends "b-c" to give "a+b-c".
    size_t i = range.location;
    while (i < end) {
        NSRange m = find(u, t, single, {i, end - i});
        if (m.location == NSUInteger(NSNotFound)) break;
        out += u.substr(i, m.location - i);
        out += r;
        i = m.location + m.length;
    }
    // Adds both the unmatched rest of the range and all the text behind it.
    out += u.substr(i);
    return fromUTF16(out);
}

// An empty range removes nothing, which makes this an insertion at range.location.
Ref<NSString> NSString::stringByReplacingCharactersInRange_withString(NSRange range,
                                                                      NSString *replacement) const {
    if (!replacement) raiseNil("stringByReplacingCharactersInRange:withString:");
    U16 u = utf16();
    checkRange(range, u.size(), "stringByReplacingCharactersInRange:withString:");
    return fromUTF16(u.substr(0, range.location) + replacement->utf16() +
                     u.substr(range.location + range.length));
}

Ref<NSString> NSString::stringByTrimmingCharactersInSet(NSCharacterSet *set) const {
    if (!set) raiseNil("stringByTrimmingCharactersInSet:");
    U16 u = utf16();
    size_t begin = 0, end = u.size();
    while (begin < end) {
        size_t len;
        UChar32 c = codePointAt(u, begin, end, len);
        if (!set->longCharacterIsMember(uint32_t(c))) break;
        begin += len;
    }
    // Stops at begin, so a string made up only of set members, already used up by the first loop,
    // gives an empty result.
    while (end > begin) {
        size_t start = end - 1;
        if (start > begin && U16_IS_TRAIL(u[start]) && U16_IS_LEAD(u[start - 1])) --start;
        size_t len;
        UChar32 c = codePointAt(u, start, end, len);
        if (!set->longCharacterIsMember(uint32_t(c))) break;
        end = start;
    }
    return fromUTF16(std::u16string_view(u).substr(begin, end - begin));
}

Ref<NSString> NSString::stringByPaddingToLength_withString_startingAtIndex(NSUInteger newLength,
                                                                           NSString *pad,
                                                                           NSUInteger start) const {
    if (!pad) raiseNil("stringByPaddingToLength:withString:startingAtIndex:");
    U16 u = utf16(), p = pad->utf16();
    // Shortening comes before the pad checks, so an empty pad or a large start index raises only
    // when padding is really needed.
    if (newLength <= u.size()) return fromUTF16(std::u16string_view(u).substr(0, newLength));
    if (p.empty() || start >= p.size())
        NSException::raise(
            NSRangeException,
            "-[NSString stringByPaddingToLength:withString:startingAtIndex:]: index out of bounds");
    // The index wraps around the pad: "ab" padded to 7 with "xyz" from index 1 appends y, z, x, y,
    // z and gives "abyzxyz".
    for (size_t k = start; u.size() < newLength; k = (k + 1) % p.size())
        u.push_back(p[k]);
    return fromUTF16(u);
}

NSComparisonResult NSString::compare(NSString *other) const {
    return compare_options(other, 0);
}
NSComparisonResult NSString::compare_options(NSString *other, NSUInteger options) const {
    U16 holder;
    return compareUnits(utf16(), utf16Of(other, holder), options);
}
// The range narrows the receiver only; the other string is compared in full.
NSComparisonResult NSString::compare_options_range(NSString *other, NSUInteger options, NSRange range) const {
    U16 u = utf16(), holder;
    checkRange(range, u.size(), "compare:options:range:");
    return compareUnits(u.substr(range.location, range.length), utf16Of(other, holder), options);
}
NSComparisonResult NSString::caseInsensitiveCompare(NSString *other) const {
    return compare_options(other, NSCaseInsensitiveSearch);
}
// Tertiary strength tells accents and letter case apart.
NSComparisonResult NSString::localizedCompare(NSString *other) const {
    U16 holder;
    return collate(utf16(), utf16Of(other, holder), icu::Collator::TERTIARY, false);
}
// Secondary strength ignores letter case but still tells accents apart.
NSComparisonResult NSString::localizedCaseInsensitiveCompare(NSString *other) const {
    U16 holder;
    return collate(utf16(), utf16Of(other, holder), icu::Collator::SECONDARY, false);
}
// Numeric collation orders digit runs by value, so "file2" comes before "file10", while case and
// accents still count.
NSComparisonResult NSString::localizedStandardCompare(NSString *other) const {
    U16 holder;
    return collate(utf16(), utf16Of(other, holder), icu::Collator::TERTIARY, true);
}

// The root locale keeps the result independent of the user's language, so "I" becomes "i" even
// under Turkish settings.
Ref<NSString> NSString::lowercaseString() const {
    std::string out;
    icu::UnicodeString::fromUTF8(utf8_).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return fromUTF8(out);
}
// Uses full case mapping, so the result can be longer than the receiver: a sharp s becomes "SS".
Ref<NSString> NSString::uppercaseString() const {
    std::string out;
    icu::UnicodeString::fromUTF8(utf8_).toUpper(icu::Locale::getRoot()).toUTF8String(out);
    return fromUTF8(out);
}

// A word is a run delimited by white space or line ends: its first character
// is title-cased and the rest lower-cased.
Ref<NSString> NSString::capitalizedString() const {
    U16 u = utf16(), out;
    bool wordStart = true;
    for (size_t i = 0; i < u.size();) {
        size_t len;
        UChar32 c = codePointAt(u, i, u.size(), len);
        bool space = u_isUWhiteSpace(c);
        // Case is mapped one code point at a time, without regard to language. Punctuation does
        // not begin a word, so "foo-bar baz" becomes "Foo-bar Baz".
        UChar32 mapped = space ? c : wordStart ? u_totitle(c) : u_tolower(c);
        wordStart = space;
        char16_t buf[2];
        size_t n = 0;
        [[maybe_unused]] UBool error = false;
        U16_APPEND(buf, n, 2, mapped, error);
        out.append(buf, n);
        i += len;
    }
    return fromUTF16(out);
}

// Splits characters into base and marks: U+00E9 becomes "e" followed by U+0301.
Ref<NSString> NSString::decomposedStringWithCanonicalMapping() const {
    return normalized(utf8_, icu::Normalizer2::getNFDInstance);
}
Ref<NSString> NSString::precomposedStringWithCanonicalMapping() const {
    return normalized(utf8_, icu::Normalizer2::getNFCInstance);
}
// Compatibility mapping also replaces presentation forms, such as the "fi" ligature U+FB01 with
// the letters "f" and "i", so the original cannot be recovered.
Ref<NSString> NSString::decomposedStringWithCompatibilityMapping() const {
    return normalized(utf8_, icu::Normalizer2::getNFKDInstance);
}
Ref<NSString> NSString::precomposedStringWithCompatibilityMapping() const {
    return normalized(utf8_, icu::Normalizer2::getNFKCInstance);
}

// The locale argument is ignored, and options other than the diacritic and case ones have no
// effect.
Ref<NSString> NSString::stringByFoldingWithOptions_locale(NSUInteger options, NSObject *) const {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(utf8_);
    UErrorCode status = U_ZERO_ERROR;
    if (options & NSDiacriticInsensitiveSearch) {
        const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(status);
        const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
        if (U_SUCCESS(status)) {
            // Decomposing first turns accents into separate marks that the loop can drop;
            // composing afterwards rejoins what was split but kept, such as Hangul syllables.
            icu::UnicodeString d = nfd->normalize(u, status), kept;
            for (int32_t i = 0; i < d.length();) {
                UChar32 c = d.char32At(i);
                if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
                i += U16_LENGTH(c);
            }
            u = nfc->normalize(kept, status);
        }
    }
    // This is full case folding, so a sharp s becomes "ss", unlike the one-to-one folding used by
    // searches and comparisons.
    if (options & NSCaseInsensitiveSearch) u.foldCase();
    std::string out;
    u.toUTF8String(out);
    return fromUTF8(out);
}
