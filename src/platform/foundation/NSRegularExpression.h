// A compiled ICU regular expression. Ranges and indices are UTF-16 units, as
// ICU counts them natively. A pattern that does not compile gives nil and an
// NSError (NSCocoaErrorDomain, 2048); a nil pattern or text and a range past
// the end of the text raise NSInvalidArgumentException / NSRangeException.
#pragma once

#include "platform/foundation/NSError.h"
#include "platform/foundation/NSMutableString.h"
#include "platform/foundation/NSTextCheckingResult.h"

#include <unicode/regex.h>

#include <functional>
#include <memory>

// Given when the pattern is compiled and fixed from then on. The values can be combined with |,
// and the implementation maps each bit to its ICU flag.
enum NSRegularExpressionOptions : NSUInteger {
    NSRegularExpressionCaseInsensitive = 1 << 0,
    NSRegularExpressionAllowCommentsAndWhitespace = 1 << 1,
    NSRegularExpressionIgnoreMetacharacters = 1 << 2,
    NSRegularExpressionDotMatchesLineSeparators = 1 << 3,
    NSRegularExpressionAnchorsMatchLines = 1 << 4,
    NSRegularExpressionUseUnixLineSeparators = 1 << 5,
    NSRegularExpressionUseUnicodeWordBoundaries = 1 << 6,
};

// Given anew for each search, unlike the options above. The bit values overlap with those, and
// both travel as plain NSUInteger, so the compiler will not notice one set passed for the other.
enum NSMatchingOptions : NSUInteger {
    NSMatchingReportProgress = 1 << 0,
    NSMatchingReportCompletion = 1 << 1,
    // Each match must start where the last one ended, the first at the start of the range.
    NSMatchingAnchored = 1 << 2,
    // Lookaround and word boundaries may look past the ends of the range.
    NSMatchingWithTransparentBounds = 1 << 3,
    // ^ and $ do not treat the ends of the range as ends of the text.
    NSMatchingWithoutAnchoringBounds = 1 << 4,
};

inline constexpr NSInteger NSRegularExpressionPatternError = 2048;

// Pattern, options and compiled form are set together by a successful init and only read
// afterwards, which is why the search methods can be const.
class NSRegularExpression : public NSObject {
    PAVO_OBJC_CLASS(NSRegularExpression, NSObject)
  public:
    NSRegularExpression();
    ~NSRegularExpression() override;
    static void registerClass(pavo::objc::ClassBuilder<NSRegularExpression> &b);

    static Ref<NSRegularExpression>
    regularExpressionWithPattern_options_error(NSString *pattern, NSUInteger options, Ref<NSError> *error);
    // Null on failure, with `error` filled in; an object whose init failed has no compiled pattern
    // and must not be searched with.
    Ref<NSRegularExpression> initWithPattern_options_error(NSString *pattern, NSUInteger options,
                                                           Ref<NSError> *error);

    // Lent to the caller; this object keeps the reference.
    NSString *pattern() const { return pattern_.get(); }
    NSUInteger options() const { return options_; }
    // Does not count the whole match, so a result has one range more than this.
    NSUInteger numberOfCaptureGroups() const;

    // Stops when the block sets its last argument to YES.
    using MatchBlock = std::function<void(NSTextCheckingResult *, NSUInteger, BOOL *)>;
    // The flags argument given to the block is always 0.
    void enumerateMatchesInString_options_range_usingBlock(NSString *text, NSUInteger options, NSRange range,
                                                           const MatchBlock &block) const;
    Ref<NSArray> matchesInString_options_range(NSString *text, NSUInteger options, NSRange range) const;
    NSUInteger numberOfMatchesInString_options_range(NSString *text, NSUInteger options, NSRange range) const;
    Ref<NSTextCheckingResult> firstMatchInString_options_range(NSString *text, NSUInteger options,
                                                               NSRange range) const;
    // {NSNotFound, 0} when nothing matches.
    NSRange rangeOfFirstMatchInString_options_range(NSString *text, NSUInteger options, NSRange range) const;

    // Templates: $0 the whole match, $1... the groups, \ escapes the next character.
    Ref<NSString> stringByReplacingMatchesInString_options_range_withTemplate(NSString *text,
                                                                              NSUInteger options,
                                                                              NSRange range,
                                                                              NSString *templ) const;
    // Changes `text` in place and answers how many matches were replaced.
    NSUInteger replaceMatchesInString_options_range_withTemplate(NSMutableString *text, NSUInteger options,
                                                                 NSRange range, NSString *templ) const;
    // `offset` is how far the text has moved since the match, as when earlier matches were already
    // replaced by longer or shorter text.
    Ref<NSString> replacementStringForResult_inString_offset_template(NSTextCheckingResult *result,
                                                                      NSString *text, NSInteger offset,
                                                                      NSString *templ) const;
    static Ref<NSString> escapedPatternForString(NSString *text);
    static Ref<NSString> escapedTemplateForString(NSString *text);

    Ref<NSString> description() const override;
    // Shares this object instead of duplicating it, which works because nothing changes it after
    // init.
    Ref<NSObject> copy() const override { return Ref<NSObject>(const_cast<NSRegularExpression *>(this)); }

  private:
    Ref<NSString> pattern_;
    NSUInteger options_ = 0;
    std::unique_ptr<icu::RegexPattern> compiled_; // thread-safe to read; each search makes its own matcher
};
