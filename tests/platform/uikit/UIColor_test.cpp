// The colour value: spaces, class colours, component reads, HSB and equality.
#include "platform/uikit/UIColor.h"

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSKeyedUnarchiver.h"

#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSInvocation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The starting value of -1 is one that no test here expects, so a component that was never written
// stands out.
struct rgba {
    CGFloat r = -1, g = -1, b = -1, a = -1;
};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. If the read fails,
// the caller gets whatever was written, with -1 for the rest.
rgba components(UIColor *c) {
    rgba v;
    EXPECT_TRUE(c->getRed_green_blue_alpha(&v.r, &v.g, &v.b, &v.a));
    return v;
}

// Greys hold a white value and alpha, the others red, green, blue and alpha. The model is compared
// as well as the numbers, since a grey stored as RGB would look the same but would not be equal.
TEST(UIColor, ClassColoursKeepTheirSpaces) {
    struct {
        Ref<UIColor> colour;
        CGColorSpaceModel model;
        std::vector<CGFloat> parts;
    } cases[] = {
        {UIColor::blackColor(), kCGColorSpaceModelMonochrome, {0, 1}},
        {UIColor::darkGrayColor(), kCGColorSpaceModelMonochrome, {1.0 / 3, 1}},
        {UIColor::lightGrayColor(), kCGColorSpaceModelMonochrome, {2.0 / 3, 1}},
        {UIColor::whiteColor(), kCGColorSpaceModelMonochrome, {1, 1}},
        {UIColor::grayColor(), kCGColorSpaceModelMonochrome, {0.5, 1}},
        {UIColor::clearColor(), kCGColorSpaceModelMonochrome, {0, 0}},
        {UIColor::redColor(), kCGColorSpaceModelRGB, {1, 0, 0, 1}},
        {UIColor::greenColor(), kCGColorSpaceModelRGB, {0, 1, 0, 1}},
        {UIColor::blueColor(), kCGColorSpaceModelRGB, {0, 0, 1, 1}},
        {UIColor::cyanColor(), kCGColorSpaceModelRGB, {0, 1, 1, 1}},
        {UIColor::yellowColor(), kCGColorSpaceModelRGB, {1, 1, 0, 1}},
        {UIColor::magentaColor(), kCGColorSpaceModelRGB, {1, 0, 1, 1}},
        {UIColor::orangeColor(), kCGColorSpaceModelRGB, {1, 0.5, 0, 1}},
        {UIColor::purpleColor(), kCGColorSpaceModelRGB, {0.5, 0, 0.5, 1}},
        {UIColor::brownColor(), kCGColorSpaceModelRGB, {0.6, 0.4, 0.2, 1}},
    };
    for (auto &c : cases) {
        const CGColorComponents &cg = c.colour->CGColor();
        EXPECT_EQ(cg.model, c.model) << c.colour->description()->utf8();
        // The counts must agree before the parts are compared by index, so a mismatch ends the
        // test here.
        ASSERT_EQ(cg.numberOfComponents, c.parts.size());
        for (size_t i = 0; i < c.parts.size(); ++i)
            EXPECT_DOUBLE_EQ(cg.components[i], c.parts[i]) << c.colour->description()->utf8() << " " << i;
    }
}

TEST(UIColor, GreyAnswersRGBAndWhiteButRGBAnswersNoWhite) {
    // The single white value is repeated in red, green and blue, and alpha is passed through.
    rgba grey = components(UIColor::colorWithWhite_alpha(0.25, 0.5));
    EXPECT_EQ(grey.r, 0.25);
    EXPECT_EQ(grey.g, 0.25);
    EXPECT_EQ(grey.b, 0.25);
    EXPECT_EQ(grey.a, 0.5);
    CGFloat w = -1, a = -1;
    EXPECT_TRUE(UIColor::grayColor()->getWhite_alpha(&w, nullptr));
    EXPECT_EQ(w, 0.5);
    // Reset so that the failing read below can be seen to leave the variable alone.
    w = -1;
    EXPECT_FALSE(UIColor::redColor()->getWhite_alpha(&w, &a));
    EXPECT_EQ(w, -1); // nothing written
    // Absent out-parameters are skipped.
    EXPECT_TRUE(UIColor::redColor()->getRed_green_blue_alpha(nullptr, nullptr, nullptr, nullptr));
}

TEST(UIColor, OtherModelsGiveNoRGB) {
    // Four inks and alpha make five components, with alpha last, which is why it reads back as
    // 0.5.
    Ref<UIColor> cmyk = UIColor::colorWithCGColor({kCGColorSpaceModelCMYK, 5, {0.1, 0.2, 0.3, 0.4, 0.5}});
    ASSERT_TRUE(cmyk);
    CGFloat r = -1;
    EXPECT_FALSE(cmyk->getRed_green_blue_alpha(&r, nullptr, nullptr, nullptr));
    EXPECT_FALSE(cmyk->getHue_saturation_brightness_alpha(&r, nullptr, nullptr, nullptr));
    // Checked after both failed reads, which share this variable: neither may write to it.
    EXPECT_EQ(r, -1);
    EXPECT_EQ(cmyk->CGColor().alpha(), 0.5);
    // Counts that do not fit the model are refused.
    EXPECT_FALSE(UIColor::colorWithCGColor({kCGColorSpaceModelRGB, 2, {1, 1}}));
    // A pattern needs at least its alpha, so a count of 0 is refused and the count of 1 below is
    // accepted.
    EXPECT_FALSE(UIColor::colorWithCGColor({kCGColorSpaceModelPattern, 0, {}}));
    // The model is made from a bare number. It is refused even with one component, a count that
    // the pattern model accepts.
    EXPECT_FALSE(UIColor::colorWithCGColor({CGColorSpaceModel(9), 1, {1}}));
    EXPECT_TRUE(UIColor::colorWithCGColor({kCGColorSpaceModelPattern, 1, {1}}));
}

// Each row is checked in both directions, from HSB to RGB and back. As an example, hue 1/12 is
// halfway through the first sixth of the circle, where red is full and green is rising, so green
// is 0.5. Hue 5/6 at brightness 0.5 is magenta at half strength.
TEST(UIColor, HueSaturationBrightnessBothWays) {
    struct {
        CGFloat h, s, v, r, g, b;
    } cases[] = {
        {0, 1, 1, 1, 0, 0},          {1.0 / 3, 1, 1, 0, 1, 0},       {2.0 / 3, 1, 1, 0, 0, 1},
        {1.0 / 12, 1, 1, 1, 0.5, 0}, {5.0 / 6, 1, 0.5, 0.5, 0, 0.5}, {0.5, 0, 0.7, 0.7, 0.7, 0.7},
        {0.25, 0.5, 0, 0, 0, 0},
    };
    for (auto &c : cases) {
        rgba v = components(UIColor::colorWithHue_saturation_brightness_alpha(c.h, c.s, c.v, 1));
        EXPECT_NEAR(v.r, c.r, 1e-12) << c.h;
        EXPECT_NEAR(v.g, c.g, 1e-12) << c.h;
        EXPECT_NEAR(v.b, c.b, 1e-12) << c.h;
        CGFloat h, s, b, a;
        // The alpha of 0.5 differs from the 1 used on the way out, so it shows that alpha is
        // carried through and not assumed.
        ASSERT_TRUE(UIColor::colorWithRed_green_blue_alpha(c.r, c.g, c.b, 0.5)
                        ->getHue_saturation_brightness_alpha(&h, &s, &b, &a));
        // Greys and black have no hue to recover: {0.5, 0, 0.7} becomes plain grey, and the 0.5 is
        // lost.
        if (c.s != 0 && c.v != 0) {
            EXPECT_NEAR(h, c.h, 1e-12);
        }
        // Black also loses its saturation, so the row with s 0.5 and v 0 must read back as 0.
        EXPECT_NEAR(s, c.v == 0 ? 0 : c.s, 1e-12);
        EXPECT_NEAR(b, c.v, 1e-12);
        EXPECT_EQ(a, 0.5);
    }
    // The hue wraps: 1 is 0 again, and -0.25 is 0.75.
    EXPECT_TRUE(UIColor::colorWithHue_saturation_brightness_alpha(1, 1, 1, 1)->isEqual(UIColor::redColor()));
    // Equality is tested without a tolerance, so both hues must lead to the very same components.
    EXPECT_TRUE(UIColor::colorWithHue_saturation_brightness_alpha(-0.25, 1, 1, 1)
                    ->isEqual(UIColor::colorWithHue_saturation_brightness_alpha(0.75, 1, 1, 1)));
    // A non-finite hue reads as 0 rather than reaching undefined arithmetic.
    rgba nan = components(UIColor::colorWithHue_saturation_brightness_alpha(NAN, 1, 1, 1));
    // Hue 0 at full saturation is red, so the red component is 1.
    EXPECT_EQ(nan.r, 1);
    // Starts out of range, so a hue that is never written fails the check below.
    CGFloat h = -1;
    UIColor::colorWithRed_green_blue_alpha(INFINITY, 0, 0, 1)
        ->getHue_saturation_brightness_alpha(&h, nullptr, nullptr, nullptr);
    // A NaN fails both comparisons, so this also rules out an infinite component turning into a
    // NaN hue.
    EXPECT_TRUE(h >= 0 && h < 1);
}

TEST(UIColor, EqualityHashAlphaAndDescription) {
    Ref<UIColor> a = UIColor::colorWithRed_green_blue_alpha(1, 0, 0, 1);
    EXPECT_TRUE(a->isEqual(UIColor::redColor()));
    // Equal colours must hash alike, or hashed collections would treat them as different keys.
    EXPECT_EQ(a->hash(), UIColor::redColor()->hash());
    // Same appearance in another space is another colour, as on the platform.
    EXPECT_FALSE(UIColor::colorWithRed_green_blue_alpha(0, 0, 0, 1)->isEqual(UIColor::blackColor()));
    // -0.0 equals 0.0 but has different bits, so a hash taken from the raw bits would separate two
    // equal colours.
    EXPECT_EQ(UIColor::colorWithWhite_alpha(-0.0, 1)->hash(), UIColor::blackColor()->hash());
    Ref<UIColor> half = a->colorWithAlphaComponent(0.5);
    EXPECT_EQ(half->CGColor().alpha(), 0.5);
    EXPECT_EQ(a->CGColor().alpha(), 1); // the original is unchanged
    EXPECT_EQ(half->description()->utf8(), "UIDeviceRGBColorSpace 1 0 0 0.5");
    EXPECT_EQ(UIColor::grayColor()->description()->utf8(), "UIDeviceWhiteColorSpace 0.5 1");
    // An object that was allocated but never initialised still describes itself as opaque black.
    EXPECT_EQ(UIColor::alloc()->description()->utf8(), "UIDeviceWhiteColorSpace 0 1");
    // Components outside [0, 1] are kept (extended range).
    EXPECT_EQ(components(UIColor::colorWithRed_green_blue_alpha(1.2, -0.5, 0, 1)).r, 1.2);
}

// Calls the methods by selector, so this covers the registered names and argument types and not
// just the C++ functions.
TEST(UIColor, ReachableByClassRecord) {
    Class cls = UIColor::class_();
    Ref<UIColor> red =
        pavo::objc::send<Ref<UIColor>>(cls, SEL("colorWithRed:green:blue:alpha:"), 1.0, 0.0, 0.0, 1.0);
    EXPECT_TRUE(red->isEqual(UIColor::redColor()));
    CGFloat g = -1;
    // The casts give each null the type of its parameter, because a bare nullptr has a type of its
    // own. Only green is asked for, which also checks that the pointers are matched to the right
    // components.
    EXPECT_TRUE(pavo::objc::send<BOOL>(red.get(), SEL("getRed:green:blue:alpha:"), (CGFloat *)nullptr, &g,
                                       (CGFloat *)nullptr, (CGFloat *)nullptr));
    EXPECT_EQ(g, 0);
}

TEST(UIColor, KeyedArchivesKeepSpaceAndComponents) {
    // A colour set is an archived array of colours.
    Ref<UIColor> a = UIColor::colorWithRed_green_blue_alpha(0.1, 0.2, 0.3, 0.4);
    // RGB and grey are mixed in one array, so the archive must record the space of each colour as
    // well as its numbers.
    Ref<UIColor> b = UIColor::colorWithWhite_alpha(0.75, 1), c = UIColor::clearColor();
    Ref<NSArray> set = NSArray::arrayWithObjects({a.get(), b.get(), c.get()});
    Ref<NSError> error;
    Ref<NSData> data =
        NSKeyedArchiver::archivedDataWithRootObject_requiringSecureCoding_error(set, NO, &error);
    ASSERT_TRUE(data) << pavo::objc::describe(error.get());
    // Only the colour class is named as allowed. The array around the colours is accepted without
    // being listed.
    Ref<NSObject> back = NSKeyedUnarchiver::unarchivedObject(data, {"UIColor"}, &error);
    ASSERT_TRUE(back) << pavo::objc::describe(error.get());
    // Array equality compares the elements in order, and colours are equal only within the same
    // space, so a changed space would fail here too.
    EXPECT_TRUE(back->isEqual(set.get()));
    // Not allowed unless asked for.
    EXPECT_FALSE(NSKeyedUnarchiver::unarchivedObject(data, {}, &error));
    // Colours of other models cannot be written.
    Ref<UIColor> cmyk = UIColor::colorWithCGColor({kCGColorSpaceModelCMYK, 5, {0, 0, 0, 1, 1}});
    EXPECT_FALSE(NSKeyedArchiver::archivedDataWithRootObject_requiringSecureCoding_error(cmyk, NO, &error));
    // Stops the test before the code is read from a missing error.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 4863);
}

} // namespace
