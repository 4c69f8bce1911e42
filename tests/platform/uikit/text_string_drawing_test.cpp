// UIKit string drawing and sizing: attribute names, defaults, sizes of plain
// and attributed text, bounding rectangles with and without line fragments,
// drawing into the current UIGraphics context, and paragraph styles.
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSKeyedUnarchiver.h"
#include "platform/foundation/NSNumber.h"
#include "platform/graphics/CGBitmapContext.h"
#include "platform/objc/ClassRecord.h"
#include "platform/uikit/NSParagraphStyle.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIGraphics.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using S = NSString_UIKit;

// The copying calls return a plain NSObject reference, so their results are narrowed here. A null
// object or one of another class gives an empty Ref, which has to be checked before use where the
// class is in doubt.
template <class T> Ref<T> as(const Ref<NSObject> &o) {
    return Ref<T>(dynamic_cast<T *>(o.get()));
}
using A = NSAttributedString_UIKit;

Ref<NSDictionary> withFont(UIFont *font) {
    return NSDictionary::dictionaryWithPairs({{NSFontAttributeName, font}});
}

// Bounding box of the drawn pixels, with both ends inclusive. It starts inverted, with the low
// edges at INT_MAX and the high ones at -1, so the first pixel counted sets all four.
struct Ink {
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
    bool any() const { return right >= 0; }
    // Meaningful only once any() holds. Dividing by 2.0 keeps the half: columns 90 to 109 give
    // 99.5.
    double centreX() const { return (left + right) / 2.0; }
};

// Scans the whole image and widens the box for each pixel whose alpha is at least 40 of 255, which
// leaves out the faintest antialiasing. Pixels at (12, 7) and (10, 9) give left 10, right 12, top
// 7 and bottom 9.
Ink inkOf(const CGImageRef &image) {
    Ink ink;
    for (size_t y = 0; y < CGImageGetHeight(image); ++y)
        for (size_t x = 0; x < CGImageGetWidth(image); ++x)
            if (pavo::graphics::pixelAt(image, x, y) >> 24 >= 40) {
                ink.left = std::min(ink.left, int(x)), ink.right = std::max(ink.right, int(x));
                ink.top = std::min(ink.top, int(y)), ink.bottom = std::max(ink.bottom, int(y));
            }
    return ink;
}

TEST(StringDrawing, AttributeNamesAreThePlatformsTexts) {
    // The texts are spelled out because several do not follow their constant: the foreground
    // colour is plain "NSColor", and the underline and strikethrough texts drop "Style".
    std::pair<NSString *, const char *> names[] = {
        {NSFontAttributeName, "NSFont"},
        {NSForegroundColorAttributeName, "NSColor"},
        {NSBackgroundColorAttributeName, "NSBackgroundColor"},
        {NSParagraphStyleAttributeName, "NSParagraphStyle"},
        {NSKernAttributeName, "NSKern"},
        {NSUnderlineStyleAttributeName, "NSUnderline"},
        {NSStrikethroughStyleAttributeName, "NSStrikethrough"},
    };
    for (auto [name, text] : names)
        EXPECT_EQ(name->utf8(), text);
}

TEST(StringDrawing, SizesFollowFontsAndDefaultToTheSystemFontOf12) {
    // The Ref keeps the string alive for the raw pointer used through the rest of the test.
    Ref<NSString> textRef = "Sizing text"_ns;
    NSString *text = textRef.get();
    Ref<UIFont> system12 = UIFont::systemFontOfSize(12);
    CGSize plain = S::sizeWithAttributes(text, nullptr);
    CGSize explicit12 = S::sizeWithAttributes(text, withFont(system12.get()).get());
    // Exact equality is meant: no attributes and an explicit system font of 12 must lead to the
    // same layout, not merely a similar one.
    EXPECT_EQ(plain.width, explicit12.width);
    EXPECT_EQ(plain.height, explicit12.height);
    CGSize big = S::sizeWithAttributes(text, withFont(UIFont::systemFontOfSize(24).get()).get());
    // Doubling the point size should double both measures; the tolerance accepts ratios from 1.95
    // to 2.05, which leaves room for rounding.
    EXPECT_NEAR(big.width / plain.width, 2, 0.05);
    EXPECT_NEAR(big.height / plain.height, 2, 0.05);
    // The older form answers the same as the font attribute.
    CGSize older = S::sizeWithFont(text, UIFont::systemFontOfSize(24).get());
    EXPECT_EQ(older.width, big.width);
    EXPECT_EQ(older.height, big.height);
    // Values of the wrong class are ignored rather than trusted.
    CGSize wrong = S::sizeWithAttributes(
        text, NSDictionary::dictionaryWithPairs({{NSFontAttributeName, "Big"_ns.get()}}).get());
    EXPECT_EQ(wrong.width, plain.width);
    // Kerning widens the text.
    CGSize kerned = S::sizeWithAttributes(
        text, NSDictionary::dictionaryWithPairs({{NSKernAttributeName, NSNumber::numberWithDouble(3).get()}})
                  .get());
    // The text has 11 characters, so 3 points after each add 33. The tolerance reaches down to
    // 29.5 and so also accepts 30, where only the ten gaps between characters are widened.
    EXPECT_NEAR(kerned.width - plain.width, 3 * 11, 3.5);

    // Attributed text: runs in two sizes, the line as tall as the larger.
    Ref<NSMutableAttributedString> mixed = as<NSMutableAttributedString>(
        NSAttributedString::alloc()->initWithString("Sizing "_ns.get())->mutableCopy());
    // The first run carries no font and takes the default of 12, while this one is set in 24. The
    // total width must therefore lie between those of the whole text in 12 and in 24.
    Ref<NSAttributedString> tail = NSAttributedString::alloc()->initWithString_attributes(
        "text"_ns.get(), withFont(UIFont::systemFontOfSize(24).get()).get());
    mixed->appendAttributedString(tail.get());
    CGSize m = A::size(mixed.get());
    EXPECT_NEAR(m.height, big.height, 0.5);
    EXPECT_GT(m.width, plain.width);
    EXPECT_LT(m.width, big.width);
    EXPECT_EQ(A::size(NSAttributedString::alloc()->initWithString(""_ns.get()).get()).width, 0);
}

TEST(StringDrawing, BoundingRectsWithAndWithoutLineFragments) {
    Ref<NSString> textRef = "A sentence long enough to wrap over several lines"_ns;
    NSString *text = textRef.get();
    Ref<NSDictionary> attributes = withFont(UIFont::systemFontOfSize(14).get());
    CGSize line = S::sizeWithAttributes(text, attributes.get());
    // The height of 1e9 is out of reach, so only the width of 100 shapes this layout.
    CGRect wrapped = S::boundingRectWithSize_options_attributes_context(
        text, {100, 1e9}, NSStringDrawingUsesLineFragmentOrigin, attributes.get(), nullptr);
    EXPECT_EQ(wrapped.origin.x, 0);
    EXPECT_EQ(wrapped.origin.y, 0);
    EXPECT_LE(wrapped.size.width, 100);
    // More than three lines less one point, so the text must have wrapped to at least three lines,
    // with a little slack for rounding.
    EXPECT_GT(wrapped.size.height, 3 * line.height - 1);
    // A height limit keeps whole lines.
    CGRect limited = S::boundingRectWithSize_options_attributes_context(
        text, {100, line.height * 2.2}, NSStringDrawingUsesLineFragmentOrigin, attributes.get(), nullptr);
    // Room for 2.2 lines holds two whole ones; a third would need 3, and the remaining 0.2 must
    // not appear in the height.
    EXPECT_NEAR(limited.size.height, 2 * line.height, 0.5);
    // Without line fragments: one line, its origin on the baseline.
    CGRect single =
        S::boundingRectWithSize_options_attributes_context(text, {100, 1e9}, 0, attributes.get(), nullptr);
    // The width limit of 100 does not wrap the text here: the result is as wide as the
    // unconstrained line.
    EXPECT_NEAR(single.size.width, line.width, 0.01);
    // With the origin on the baseline, y is negative by the height above it. That is more than 10
    // points for this 14 point font, yet less than the full line, because part of the line lies
    // below the baseline.
    EXPECT_LT(single.origin.y, -10);
    EXPECT_GT(single.origin.y, -line.height);

    Ref<NSAttributedString> rich =
        NSAttributedString::alloc()->initWithString_attributes(text, attributes.get());
    CGRect richRect = A::boundingRectWithSize_options_context(rich.get(), {100, 1e9},
                                                              NSStringDrawingUsesLineFragmentOrigin, nullptr);
    EXPECT_EQ(richRect.size.height, wrapped.size.height);
    EXPECT_EQ(richRect.size.width, wrapped.size.width);
}

TEST(StringDrawing, DrawsIntoTheCurrentContextOnly) {
    // No current context: nothing happens.
    ASSERT_FALSE(UIGraphicsGetCurrentContext());
    S::drawAtPoint_withAttributes("nowhere"_ns.get(), {0, 0}, nullptr);
    A::drawInRect(NSAttributedString::alloc()->initWithString("nowhere"_ns.get()).get(), {{0, 0}, {50, 50}});

    UIGraphicsBeginImageContextWithOptions({100, 30}, NO, 1);
    CGContextRef ctx = UIGraphicsGetCurrentContext();
    ASSERT_TRUE(ctx);
    Ref<NSDictionary> red =
        NSDictionary::dictionaryWithPairs({{NSForegroundColorAttributeName, UIColor::redColor().get()},
                                           {NSFontAttributeName, UIFont::boldSystemFontOfSize(16).get()}});
    S::drawAtPoint_withAttributes("Red"_ns.get(), {10, 5}, red.get());
    // Taken while the context is still current; after the end call only this image is read.
    CGImageRef image = CGBitmapContextCreateImage(ctx);
    UIGraphicsEndImageContext();
    Ink ink = inkOf(image);
    ASSERT_TRUE(ink.any());
    EXPECT_GE(ink.left, 10);
    EXPECT_GE(ink.top, 5);
    EXPECT_LT(ink.bottom, 5 + 20);
    // One fully covered pixel is enough: 0xFFFF0000 is opaque pure red, a value that blended
    // pixels on the glyph edges do not reach.
    bool red255 = false;
    for (int y = ink.top; y <= ink.bottom; ++y)
        for (int x = ink.left; x <= ink.right; ++x)
            red255 |= pavo::graphics::pixelAt(image, x, y) == 0xFFFF0000u;
    EXPECT_TRUE(red255);
}

TEST(StringDrawing, DrawInRectAlignsAndClips) {
    struct Case {
        NSTextAlignment alignment;
        // Expected middle of the ink as a fraction of the width of 200. With the tolerance of 0.1,
        // left must fall within 0 to 40, centred within 80 to 120 and right within 160 to 200.
        double centre;
    } cases[] = {{NSTextAlignmentLeft, 0.1}, {NSTextAlignmentCenter, 0.5}, {NSTextAlignmentRight, 0.9}};
    for (const Case &c : cases) {
        // The default style is one shared object, so the alignment is set on a mutable copy.
        Ref<NSMutableParagraphStyle> style =
            as<NSMutableParagraphStyle>(NSParagraphStyle::defaultParagraphStyle()->mutableCopy());
        style->setAlignment(c.alignment);
        Ref<NSDictionary> attributes =
            NSDictionary::dictionaryWithPairs({{NSParagraphStyleAttributeName, style.get()}});
        // A new bitmap for each alignment, since ink from the previous one would widen the box.
        CGContextRef ctx = pavo::graphics::createImageContext({200, 60}, false, 1);
        S::drawInRectInContext("Here"_ns.get(), {{0, 0}, {200, 60}}, attributes.get(), ctx);
        Ink ink = inkOf(CGBitmapContextCreateImage(ctx));
        ASSERT_TRUE(ink.any());
        EXPECT_NEAR(ink.centreX() / 200, c.centre, 0.1) << c.alignment;
    }
    // Truncating tail: wrapped lines that fit, the last one ending in an ellipsis inside the rect.
    Ref<NSMutableParagraphStyle> tail = NSMutableParagraphStyle::alloc();
    tail->setLineBreakMode(NSLineBreakByTruncatingTail);
    Ref<NSDictionary> truncating =
        NSDictionary::dictionaryWithPairs({{NSParagraphStyleAttributeName, tail.get()}});
    Ref<NSString> longText = "a long line of words that cannot fit in the rectangle at all"_ns;
    CGContextRef narrow = pavo::graphics::createImageContext({200, 60}, false, 1);
    // The rect spans 10 to 90 across and 10 to 40 down inside a larger bitmap, so text spilling
    // over any side would leave ink that the checks can see.
    S::drawInRectInContext(longText.get(), {{10, 10}, {80, 30}}, truncating.get(), narrow);
    Ink cut = inkOf(CGBitmapContextCreateImage(narrow));
    ASSERT_TRUE(cut.any());
    EXPECT_GE(cut.left, 10);
    EXPECT_LE(cut.right, 90);
    EXPECT_LT(cut.bottom, 40);
    // Lines below the rect are not drawn.
    CGContextRef ctx = pavo::graphics::createImageContext({200, 60}, false, 1);
    // Four forced lines go into a rect 20 high, while the bitmap is 60 high and would show a line
    // drawn below the rect.
    S::drawInRectInContext("one\ntwo\nthree\nfour"_ns.get(), {{0, 0}, {200, 20}}, nullptr, ctx);
    Ink ink = inkOf(CGBitmapContextCreateImage(ctx));
    ASSERT_TRUE(ink.any());
    EXPECT_LT(ink.bottom, 20);
}

// The tests above call the C++ functions directly; this one asks the classes by selector text,
// where every colon counts.
TEST(StringDrawing, MethodsAreOnTheClassRecords) {
    for (const char *sel : {"sizeWithAttributes:", "sizeWithFont:", "drawAtPoint:withAttributes:",
                            "drawInRect:withAttributes:", "boundingRectWithSize:options:attributes:context:"})
        EXPECT_TRUE(NSString::class_()->instancesRespondToSelector(SEL(sel))) << sel;
    for (const char *sel : {"size", "drawAtPoint:", "drawInRect:", "boundingRectWithSize:options:context:"})
        EXPECT_TRUE(NSAttributedString::class_()->instancesRespondToSelector(SEL(sel))) << sel;
}

TEST(ParagraphStyle, DefaultsCopiesAndEquality) {
    Ref<NSParagraphStyle> d = NSParagraphStyle::defaultParagraphStyle();
    // Pointers are compared: each call must hand out the same object, and copying that immutable
    // object must return it as well.
    EXPECT_EQ(d.get(), NSParagraphStyle::defaultParagraphStyle().get());
    EXPECT_EQ(d->alignment(), NSTextAlignmentNatural);
    EXPECT_EQ(d->lineBreakMode(), NSLineBreakByWordWrapping);
    EXPECT_EQ(d->lineSpacing(), 0);
    EXPECT_EQ(d->copy().get(), d.get());

    Ref<NSMutableParagraphStyle> m = as<NSMutableParagraphStyle>(d->mutableCopy());
    ASSERT_TRUE(m);
    // Equality goes by the fields, not the class: a mutable copy equals its immutable source until
    // one of its setters changes a value.
    EXPECT_TRUE(m->isEqual(d.get()));
    m->setAlignment(NSTextAlignmentCenter);
    m->setLineSpacing(4);
    EXPECT_FALSE(m->isEqual(d.get()));
    // Changing the copy must not reach the shared default.
    EXPECT_EQ(d->alignment(), NSTextAlignmentNatural);

    // A copy of a mutable style is an immutable snapshot. It is compared with its source before
    // the next change, then must keep the centred alignment after the source turns right-aligned.
    Ref<NSObject> frozen = m->copy();
    EXPECT_EQ(frozen->getClass(), NSParagraphStyle::class_());
    EXPECT_TRUE(frozen->isEqual(m.get()));
    m->setAlignment(NSTextAlignmentRight);
    EXPECT_EQ(as<NSParagraphStyle>(frozen)->alignment(), NSTextAlignmentCenter);
}

TEST(ParagraphStyle, ArchivesKeepClassAndFields) {
    Ref<NSMutableParagraphStyle> m = NSMutableParagraphStyle::alloc();
    // The values differ from the defaults, such as 2.5 against a line spacing of 0, so that a
    // field lost in the archive would not go unnoticed by coming back as its default.
    m->setAlignment(NSTextAlignmentJustified);
    m->setLineBreakMode(NSLineBreakByTruncatingMiddle);
    m->setLineSpacing(2.5);
    m->setFirstLineHeadIndent(10);
    m->setLineHeightMultiple(1.25);
    // Three round trips: the mutable style, an immutable copy with the same fields, and the shared
    // default.
    for (Ref<NSParagraphStyle> style : {Ref<NSParagraphStyle>(m), as<NSParagraphStyle>(m->copy()),
                                        NSParagraphStyle::defaultParagraphStyle()}) {
        Ref<NSError> error;
        Ref<NSData> data =
            NSKeyedArchiver::archivedDataWithRootObject_requiringSecureCoding_error(style.get(), YES, &error);
        ASSERT_TRUE(data) << (error ? error->description()->utf8() : "");
        // Both class names are allowed because the archive may hold either, and the class that
        // comes back must be the one that went in.
        Ref<NSObject> back = NSKeyedUnarchiver::unarchivedObject(
            data.get(), {"NSParagraphStyle", "NSMutableParagraphStyle"}, &error);
        ASSERT_TRUE(back) << (error ? error->description()->utf8() : "");
        EXPECT_EQ(back->getClass(), style->getClass());
        EXPECT_TRUE(back->isEqual(style.get()));
    }
}

} // namespace
