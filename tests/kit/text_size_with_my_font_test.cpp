// The kit's one-call text size: the same as the attributes form with the font,
// the default text font without one, and reachable by selector.
#include "kit/NSString_PAVOKit.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIFont.h"

#include <gtest/gtest.h>

namespace {

TEST(SizeWithMyFont, MatchesTheAttributesForm) {
    pavo::kit::installStringExtensions();
    Ref<NSString> textRef = "Launch"_ns;
    NSString *text = textRef.get();
    for (CGFloat size : {6.0, 12.0, 31.5}) {
        Ref<UIFont> font = UIFont::boldSystemFontOfSize(size);
        CGSize mine = NSString_PAVOKit::sizeWithMyFont(text, font.get());
        CGSize attributes = NSString_UIKit::sizeWithAttributes(
            text, NSDictionary::dictionaryWithPairs({{NSFontAttributeName, font.get()}}).get());
        EXPECT_EQ(mine.width, attributes.width) << size;
        EXPECT_EQ(mine.height, attributes.height) << size;
        EXPECT_GT(mine.height, size) << size;
    }
    CGSize none = NSString_PAVOKit::sizeWithMyFont(text, nullptr);
    CGSize twelve = NSString_PAVOKit::sizeWithMyFont(text, UIFont::systemFontOfSize(12).get());
    EXPECT_EQ(none.width, twelve.width);
    EXPECT_EQ(NSString_PAVOKit::sizeWithMyFont(""_ns.get(), nullptr).width, 0);

    // Through the class record, as scripts and the launch screen reach it.
    Ref<UIFont> font = UIFont::systemFontOfSize(20);
    CGSize sent = pavo::objc::send<CGSize>(text, SEL("sizeWithMyFont:"), font.get());
    EXPECT_EQ(sent.width, NSString_PAVOKit::sizeWithMyFont(text, font.get()).width);
}

} // namespace
