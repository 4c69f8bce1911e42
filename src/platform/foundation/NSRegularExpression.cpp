/*
 * Compiles a pattern once with ICU and runs each search through a matcher of its own. Every search
 * takes the same path: `startSearch` checks the arguments and copies the text, `next` steps from
 * match to match, and `resultOf` turns the current match into a result object. Counting skips the
 * result objects, and replacing lets the matcher assemble the output. The compiled pattern is the
 * only thing searches share, and an init must have succeeded before any of them runs.
 */
#include "platform/foundation/NSRegularExpression.h"

#include "platform/foundation/NSArray.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/format.h"

PAVO_OBJC_REGISTER(NSRegularExpression)

namespace {
// The platform's option bits and ICU's have different values, so each is translated by itself;
// bits without a counterpart here are dropped. For example case-insensitive with
// dot-matches-line-separators, 1 | 8 = 9, becomes 2 | 32 = 34.
uint32_t icuFlags(NSUInteger options) {
    uint32_t f = 0;
    if (options & NSRegularExpressionCaseInsensitive) f |= UREGEX_CASE_INSENSITIVE;
    if (options & NSRegularExpressionAllowCommentsAndWhitespace) f |= UREGEX_COMMENTS;
    if (options & NSRegularExpressionIgnoreMetacharacters) f |= UREGEX_LITERAL;
    if (options & NSRegularExpressionDotMatchesLineSeparators) f |= UREGEX_DOTALL;
    if (options & NSRegularExpressionAnchorsMatchLines) f |= UREGEX_MULTILINE;
    if (options & NSRegularExpressionUseUnixLineSeparators) f |= UREGEX_UNIX_LINES;
    if (options & NSRegularExpressionUseUnicodeWordBoundaries) f |= UREGEX_UWORD;
    return f;
}

// Copies the units. The length is passed explicitly, so a zero unit inside the text does not end
// it.
icu::UnicodeString unicode(const std::u16string &s) {
    return icu::UnicodeString(s.data(), int32_t(s.size()));
}

// Marked noreturn because callers go on to use the pointer they have just tested.
[[noreturn]] void raiseNil(const char *method) {
    NSException::raise(NSInvalidArgumentException,
                       std::string("-[NSRegularExpression ") + method + "]: nil argument");
}

// A matcher over the text, limited to `range` with the options' bounds.
struct Search {
    // The matcher reads this text in place instead of copying it. Members are destroyed in reverse
    // order, so declaring the text first keeps it alive until the matcher is gone.
    icu::UnicodeString text;
    std::unique_ptr<icu::RegexMatcher> matcher;
    NSRange range;
    bool anchored;
};

// `method` only serves the exception texts, so an error names the public method that began the
// search.
Search startSearch(const icu::RegexPattern &pattern, NSString *text, NSUInteger options, NSRange range,
                   const char *method) {
    if (!text) raiseNil(method);
    Search s;
    std::u16string units = text->utf16();
    // Compares by subtraction because location + length can wrap. With 5 units, location 3 and the
    // largest 64-bit length, the sum would be 2 and pass; here the length is compared with 5 - 3 =
    // 2 and refused. The first test keeps the subtraction from going below zero.
    if (range.location > units.size() || range.length > units.size() - range.location)
        NSException::raise(
            NSRangeException,
            pavo::objc::format("-[NSRegularExpression %s]: Range {%lu, %lu} out of bounds; string length %zu",
                               method, range.location, range.length, units.size()));
    s.text = unicode(units);
    UErrorCode status = U_ZERO_ERROR;
    s.matcher.reset(pattern.matcher(s.text, status));
    // The region limits where matches may lie, while the matcher still holds the whole text. Match
    // positions therefore count from the start of the text, not of the range, and need no
    // correction later.
    s.matcher->region(int64_t(range.location), int64_t(range.location + range.length), status);
    // With transparent bounds, lookaround and word boundaries can see the text outside the range;
    // otherwise the range's ends hide it.
    s.matcher->useTransparentBounds(options & NSMatchingWithTransparentBounds);
    // The option is phrased as a negative, so it is inverted: by default ^ and $ match at the ends
    // of the range as if they were the ends of the text.
    s.matcher->useAnchoringBounds(!(options & NSMatchingWithoutAnchoringBounds));
    s.range = range;
    s.anchored = options & NSMatchingAnchored;
    return s;
}

// Needs a matcher whose last find succeeded. Range 0 is the whole match and range g is group g,
// hence the loop runs up to and including groupCount().
Ref<NSTextCheckingResult> resultOf(icu::RegexMatcher &m, NSRegularExpression *re) {
    UErrorCode status = U_ZERO_ERROR;
    std::vector<NSRange> ranges;
    for (int32_t g = 0; g <= m.groupCount(); ++g) {
        // ICU gives -1 for a group that took no part in the match. It keeps its place as
        // {NSNotFound, 0}, so later groups keep their numbers: (a)|(b) on "b" gives {0, 1},
        // {NSNotFound, 0}, {0, 1}.
        int64_t start = m.start64(g, status);
        if (start < 0)
            ranges.push_back({NSUInteger(NSNotFound), 0});
        else
            ranges.push_back({NSUInteger(start), NSUInteger(m.end64(g, status) - start)});
    }
    return NSTextCheckingResult::regularExpressionCheckingResultWithRanges_count_regularExpression(
        ranges.data(), ranges.size(), re);
}

// Next match, honouring NSMatchingAnchored (each match must start where the last ended).
bool next(Search &s, int64_t &expectedStart) {
    UErrorCode status = U_ZERO_ERROR;
    // The matcher remembers where it stopped, so repeated calls walk through the text. Match
    // positions may be asked for only after find succeeds.
    if (!s.matcher->find(status) || U_FAILURE(status)) return false;
    // The find itself is not anchored, so a match further on is found first and then refused,
    // which ends the search. Pattern "a" on "aaba" from 0 accepts the matches at 0 and 1; the next
    // starts at 3 where 2 was expected.
    if (s.anchored && s.matcher->start64(status) != expectedStart) return false;
    expectedStart = s.matcher->end64(status);
    return true;
}
} // namespace

NSRegularExpression::NSRegularExpression() = default;
NSRegularExpression::~NSRegularExpression() = default;

Ref<NSRegularExpression>
NSRegularExpression::regularExpressionWithPattern_options_error(NSString *pattern, NSUInteger options,
                                                                Ref<NSError> *error) {
    return alloc()->initWithPattern_options_error(pattern, options, error);
}

// Pattern and options are stored only once compilation has succeeded. The caller must use the
// returned reference, since it is null after a failure.
Ref<NSRegularExpression> NSRegularExpression::initWithPattern_options_error(NSString *pattern,
                                                                            NSUInteger options,
                                                                            Ref<NSError> *error) {
    if (!pattern) raiseNil("initWithPattern:options:error:");
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse{};
    compiled_.reset(icu::RegexPattern::compile(unicode(pattern->utf16()), icuFlags(options), parse, status));
    if (U_FAILURE(status)) {
        compiled_.reset();
        pavo::foundation::setError(
            error,
            NSError::make(NSCocoaErrorDomain, NSRegularExpressionPatternError,
                          pavo::objc::format("The value \"%s\" is invalid (%s at offset %d).",
                                             pattern->UTF8String(), u_errorName(status), parse.offset)));
        return nullptr;
    }
    pattern_ = pattern;
    options_ = options;
    return Ref<NSRegularExpression>(this);
}

// The count is asked of a matcher, so one is made over an empty text just for that. The text is
// declared before the matcher because the matcher refers to it while it lives.
NSUInteger NSRegularExpression::numberOfCaptureGroups() const {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString empty;
    std::unique_ptr<icu::RegexMatcher> m(compiled_->matcher(empty, status));
    return U_SUCCESS(status) ? NSUInteger(m->groupCount()) : 0;
}

// The search works on a copy of the text made at the start, so a block that changes the string
// does not disturb the matches still to come. An empty block is allowed; the matches are then
// walked without being reported.
void NSRegularExpression::enumerateMatchesInString_options_range_usingBlock(NSString *text,
                                                                            NSUInteger options, NSRange range,
                                                                            const MatchBlock &block) const {
    Search s =
        startSearch(*compiled_, text, options, range, "enumerateMatchesInString:options:range:usingBlock:");
    // The first anchored match must begin exactly at the start of the range.
    int64_t expected = int64_t(range.location);
    auto *self = const_cast<NSRegularExpression *>(this);
    while (next(s, expected)) {
        // Reset for each match and read right after the block returns, so the match for which it
        // was set is the last one reported.
        BOOL stop = NO;
        Ref<NSTextCheckingResult> r = resultOf(*s.matcher, self);
        if (block) block(r.get(), 0, &stop);
        if (stop) break;
    }
}

Ref<NSArray> NSRegularExpression::matchesInString_options_range(NSString *text, NSUInteger options,
                                                                NSRange range) const {
    std::vector<Ref<NSObject>> out;
    enumerateMatchesInString_options_range_usingBlock(
        text, options, range,
        [&](NSTextCheckingResult *r, NSUInteger, BOOL *) { out.push_back(Ref<NSObject>(r)); });
    return NSArray::arrayWithVector(std::move(out));
}

NSUInteger NSRegularExpression::numberOfMatchesInString_options_range(NSString *text, NSUInteger options,
                                                                      NSRange range) const {
    // Runs the matcher directly instead of enumerating, which saves building a result object for
    // each match.
    Search s = startSearch(*compiled_, text, options, range, "numberOfMatchesInString:options:range:");
    int64_t expected = int64_t(range.location);
    NSUInteger count = 0;
    while (next(s, expected))
        ++count;
    return count;
}

Ref<NSTextCheckingResult> NSRegularExpression::firstMatchInString_options_range(NSString *text,
                                                                                NSUInteger options,
                                                                                NSRange range) const {
    Search s = startSearch(*compiled_, text, options, range, "firstMatchInString:options:range:");
    int64_t expected = int64_t(range.location);
    if (!next(s, expected)) return nullptr;
    return resultOf(*s.matcher, const_cast<NSRegularExpression *>(this));
}

// "No match" is {NSNotFound, 0}, so callers must test the location: a length of 0 may also belong
// to a real, empty match.
NSRange NSRegularExpression::rangeOfFirstMatchInString_options_range(NSString *text, NSUInteger options,
                                                                     NSRange range) const {
    Ref<NSTextCheckingResult> r = firstMatchInString_options_range(text, options, range);
    return r ? r->range() : NSRange{NSUInteger(NSNotFound), 0};
}

// Answers the whole text, not just the range, with the matches in the range replaced. Replacing
// digits by "#" in "a1b2" with range {2, 2} gives "a1b#": the 1 lies before the range and is
// copied as it is.
Ref<NSString> NSRegularExpression::stringByReplacingMatchesInString_options_range_withTemplate(
    NSString *text, NSUInteger options, NSRange range, NSString *templ) const {
    if (!templ) raiseNil("stringByReplacingMatchesInString:options:range:withTemplate:");
    Search s = startSearch(*compiled_, text, options, range,
                           "stringByReplacingMatchesInString:options:range:withTemplate:");
    icu::UnicodeString replacement = unicode(templ->utf16()), out;
    int64_t expected = int64_t(range.location);
    UErrorCode status = U_ZERO_ERROR;
    while (next(s, expected)) {
        // Also copies the text between the previous match, or the start of the text, and this one.
        // ICU reports an error for a template naming a group the pattern lacks, which becomes an
        // exception here.
        s.matcher->appendReplacement(out, replacement, status);
        if (U_FAILURE(status))
            NSException::raise(
                NSInvalidArgumentException,
                "-[NSRegularExpression stringByReplacingMatchesInString:options:range:withTemplate:]: "
                "bad template");
    }
    // Copies all that follows the last replacement, past the end of the range too. Without a match
    // this is the entire text.
    s.matcher->appendTail(out);
    return NSString::fromUTF16(std::u16string_view(out.getBuffer(), size_t(out.length())));
}

NSUInteger NSRegularExpression::replaceMatchesInString_options_range_withTemplate(NSMutableString *text,
                                                                                  NSUInteger options,
                                                                                  NSRange range,
                                                                                  NSString *templ) const {
    if (!text) raiseNil("replaceMatchesInString:options:range:withTemplate:");
    // The text is searched once for the count and again for the replacement, with the same options
    // and range, so that both see the same matches. Without a match the string is not set at all.
    NSUInteger count = numberOfMatchesInString_options_range(text, options, range);
    if (count)
        text->setString(
            stringByReplacingMatchesInString_options_range_withTemplate(text, options, range, templ).get());
    return count;
}

// Expands the template against the result's ranges in `text`, which have been
// moved by `offset` since the match.
Ref<NSString> NSRegularExpression::replacementStringForResult_inString_offset_template(
    NSTextCheckingResult *result, NSString *text, NSInteger offset, NSString *templ) const {
    if (!result || !text || !templ) raiseNil("replacementStringForResult:inString:offset:template:");
    std::u16string units = text->utf16(), t = templ->utf16(), out;
    // Gives the text of one group, or nothing when the number is too high, the group took no part,
    // or the moved range falls outside the text. With offset 2 a group matched at {3, 1} is read
    // at 5. NSNotFound is tested before the offset is added, since adding would hide it.
    auto group = [&](NSUInteger g) -> std::u16string {
        if (g >= result->numberOfRanges()) return {};
        NSRange r = result->rangeAtIndex(g);
        if (r.location == NSUInteger(NSNotFound)) return {};
        NSInteger start = NSInteger(r.location) + offset;
        if (start < 0 || NSUInteger(start) + r.length > units.size()) return {};
        return units.substr(size_t(start), r.length);
    };
    for (size_t i = 0; i < t.size(); ++i) {
        // The escaped character is copied without being looked at, so \$ gives a plain dollar
        // sign. A backslash at the very end has nothing to escape and is copied itself.
        if (t[i] == u'\\' && i + 1 < t.size()) {
            out.push_back(t[++i]);
        } else if (t[i] == u'$' && i + 1 < t.size() && t[i + 1] >= u'0' && t[i + 1] <= u'9') {
            NSUInteger g = 0;
            size_t j = i + 1;
            // Digits continue the group number while it stays a group of the pattern.
            while (j < t.size() && t[j] >= u'0' && t[j] <= u'9') {
                NSUInteger candidate = g * 10 + NSUInteger(t[j] - u'0');
                // The first digit is always taken, further ones only while the group exists. For a
                // pattern with one group, "$12" is group 1 followed by a literal 2, while "$9"
                // consumes its digit and yields nothing.
                if (j > i + 1 && candidate >= result->numberOfRanges()) break;
                g = candidate;
                ++j;
            }
            out += group(g);
            // Steps back one because the loop's own increment moves on to the unit after the
            // number.
            i = j - 1;
        } else {
            out.push_back(t[i]);
        }
    }
    return NSString::fromUTF16(out);
}

Ref<NSString> NSRegularExpression::escapedPatternForString(NSString *text) {
    if (!text) raiseNil("escapedPatternForString:");
    std::string out;
    // Going byte by byte is enough: the characters looked for are ASCII, and the bytes of a longer
    // UTF-8 sequence are all 0x80 or above, so none can be mistaken for one. "1+1" becomes "1\+1".
    for (char c : text->utf8()) {
        if (std::string_view("\\^$.|?*+()[]{}-").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return NSString::fromUTF8(out);
}

// Only the backslash and the dollar sign mean something in a template. "$5" becomes "\$5", which
// expands to the text $5 and not to a group.
Ref<NSString> NSRegularExpression::escapedTemplateForString(NSString *text) {
    if (!text) raiseNil("escapedTemplateForString:");
    std::string out;
    for (char c : text->utf8()) {
        if (c == '\\' || c == '$') out += '\\';
        out += c;
    }
    return NSString::fromUTF8(out);
}

Ref<NSString> NSRegularExpression::description() const {
    // The pattern is null until an init has succeeded, hence the fallback for %s.
    return NSString::fromUTF8(pavo::objc::format("<NSRegularExpression: %p> %s 0x%lx", (const void *)this,
                                                 pattern_ ? pattern_->UTF8String() : "", options_));
}

// This table leaves out the methods that take a block or an error out-parameter; those are reached
// from C++.
void NSRegularExpression::registerClass(pavo::objc::ClassBuilder<NSRegularExpression> &b) {
    b.readonlyProperty("pattern", &NSRegularExpression::pattern)
        .readonlyProperty("options", &NSRegularExpression::options)
        .readonlyProperty("numberOfCaptureGroups", &NSRegularExpression::numberOfCaptureGroups)
        .method("matchesInString:options:range:", &NSRegularExpression::matchesInString_options_range)
        .method("numberOfMatchesInString:options:range:",
                &NSRegularExpression::numberOfMatchesInString_options_range)
        .method("firstMatchInString:options:range:", &NSRegularExpression::firstMatchInString_options_range)
        .method("rangeOfFirstMatchInString:options:range:",
                &NSRegularExpression::rangeOfFirstMatchInString_options_range)
        .method("stringByReplacingMatchesInString:options:range:withTemplate:",
                &NSRegularExpression::stringByReplacingMatchesInString_options_range_withTemplate)
        .method("replaceMatchesInString:options:range:withTemplate:",
                &NSRegularExpression::replaceMatchesInString_options_range_withTemplate)
        .method("replacementStringForResult:inString:offset:template:",
                &NSRegularExpression::replacementStringForResult_inString_offset_template)
        .classMethod("escapedPatternForString:", &NSRegularExpression::escapedPatternForString)
        .classMethod("escapedTemplateForString:", &NSRegularExpression::escapedTemplateForString);
}
