// One match of a regular expression: the range of the whole match and of each
// capture group, in UTF-16 units; a group that took no part is {NSNotFound, 0}.
#pragma once

#include "platform/objc/NSObject.h"
#include "platform/objc/Value.h"

#include <vector>

class NSRegularExpression;

class NSTextCheckingResult : public NSObject {
    PAVO_OBJC_CLASS(NSTextCheckingResult, NSObject)
  public:
    NSTextCheckingResult() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSTextCheckingResult> &b);

    static Ref<NSTextCheckingResult>
    regularExpressionCheckingResultWithRanges_count_regularExpression(const NSRange *ranges, NSUInteger count,
                                                                      NSRegularExpression *expression);

    NSRange range() const { return ranges_.empty() ? NSRange{NSUInteger(NSNotFound), 0} : ranges_[0]; }
    NSUInteger numberOfRanges() const { return ranges_.size(); }
    // Raises NSRangeException past the last group.
    NSRange rangeAtIndex(NSUInteger index) const;
    NSRegularExpression *regularExpression() const { return expression_.get(); }
    // The same result with every range moved by `offset`.
    Ref<NSTextCheckingResult> resultByAdjustingRangesWithOffset(NSInteger offset) const;

    Ref<NSString> description() const override;

  private:
    std::vector<NSRange> ranges_;
    Ref<NSRegularExpression> expression_;
};
