/*
 * Holds the ranges of one match with the expression that made it. The first range stands for the
 * whole match and the later ones are reached by index. Shifting the ranges builds a new result
 * that shares the expression and leaves the receiver as it was.
 */
#include "platform/foundation/NSTextCheckingResult.h"

#include "platform/foundation/NSRegularExpression.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/format.h"

PAVO_OBJC_REGISTER(NSTextCheckingResult)

Ref<NSTextCheckingResult>
NSTextCheckingResult::regularExpressionCheckingResultWithRanges_count_regularExpression(
    const NSRange *ranges, NSUInteger count, NSRegularExpression *expression) {
    Ref<NSTextCheckingResult> r = alloc();
    // With a null `ranges` the vector stays empty whatever `count` says, and range() then answers
    // {NSNotFound, 0}.
    if (ranges) r->ranges_.assign(ranges, ranges + count);
    r->expression_ = expression;
    return r;
}

NSRange NSTextCheckingResult::rangeAtIndex(NSUInteger index) const {
    if (index >= ranges_.size())
        NSException::raise(
            NSRangeException,
            pavo::objc::format("-[NSTextCheckingResult rangeAtIndex:]: index %lu beyond %zu ranges", index,
                               ranges_.size()));
    return ranges_[index];
}

Ref<NSTextCheckingResult> NSTextCheckingResult::resultByAdjustingRangesWithOffset(NSInteger offset) const {
    Ref<NSTextCheckingResult> r = alloc();
    r->expression_ = expression_;
    for (NSRange range : ranges_) {
        // NSNotFound is a marker, not a position, so it must not be shifted. With offset -2, {5,
        // 3} becomes {3, 3} while {NSNotFound, 0} stays; the sum is done signed so that a negative
        // offset moves back.
        if (range.location != NSUInteger(NSNotFound))
            range.location = NSUInteger(NSInteger(range.location) + offset);
        r->ranges_.push_back(range);
    }
    return r;
}

Ref<NSString> NSTextCheckingResult::description() const {
    NSRange r = range();
    return NSString::fromUTF8(
        pavo::objc::format("<NSTextCheckingResult: %p>{%lu, %lu}", (const void *)this, r.location, r.length));
}

void NSTextCheckingResult::registerClass(pavo::objc::ClassBuilder<NSTextCheckingResult> &b) {
    b.readonlyProperty("range", &NSTextCheckingResult::range)
        .readonlyProperty("numberOfRanges", &NSTextCheckingResult::numberOfRanges)
        .readonlyProperty("regularExpression", &NSTextCheckingResult::regularExpression)
        .method("rangeAtIndex:", &NSTextCheckingResult::rangeAtIndex)
        .method("resultByAdjustingRangesWithOffset:",
                &NSTextCheckingResult::resultByAdjustingRangesWithOffset);
}
