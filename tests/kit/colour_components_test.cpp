// Colour components in every model, hue/saturation/brightness both ways at
// the edges, luminance and darkening, and the category reached by selector.
#include "kit/UIColor_PAVOKit.h"

#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSInvocation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace colour_components_test {
using K = UIColor_PAVOKit;

Ref<UIColor> rgb(double r, double g, double b, double a = 1) {
    return UIColor::colorWithRed_green_blue_alpha(r, g, b, a);
}

TEST(ColourComponents, ModelsAndTheirNames) {
    const std::pair<int32_t, const char *> names[] = {
        {-1, "kCGColorSpaceModelUnknown"}, {0, "kCGColorSpaceModelMonochrome"},
        {1, "kCGColorSpaceModelRGB"},      {2, "kCGColorSpaceModelCMYK"},
        {3, "kCGColorSpaceModelLab"},      {4, "kCGColorSpaceModelDeviceN"},
        {5, "kCGColorSpaceModelIndexed"},  {6, "kCGColorSpaceModelPattern"},
    };
    for (auto [model, name] : names) {
        // A model that reports no components of its own is given one here, so that a colour can
        // still be built for it and its name checked.
        size_t n = CGColorSpaceModelComponentCount(CGColorSpaceModel(model));
        Ref<UIColor> c =
            UIColor::colorWithCGColor({CGColorSpaceModel(model), n ? n : 1, {0.4, 0.3, 0.2, 0.1, 0.9}});
        ASSERT_TRUE(c) << name;
        EXPECT_EQ(K::colorSpaceModel(c.get()), model);
        EXPECT_EQ(K::colorSpaceModelAsString(c.get())->utf8(), name);
        // Only monochrome and RGB colours can answer with red, green and blue; the other models
        // fall back to the defaults checked in the next test.
        EXPECT_EQ(K::canProvideRGBComponents(c.get()), model == 0 || model == 1) << name;
    }
}

TEST(ColourComponents, ReadsByModel) {
    struct {
        Ref<UIColor> colour;
        // White is simply the first component, so the RGB case expects its red, 0.2. Luminance is
        // a weighted sum: 0.2 * 0.2126 + 0.4 * 0.7152 + 0.6 * 0.0722 gives about 0.3719, and alpha
        // takes no part in it.
        double r, g, b, white, alpha, luminance;
    } cases[] = {
        {rgb(0.2, 0.4, 0.6, 0.8), 0.2, 0.4, 0.6, 0.2, 0.8,
         0.2 * 0.2125999927520752 + 0.4 * 0.7152000069618225 + 0.6 * 0.0722000002861023},
        {UIColor::colorWithWhite_alpha(0.3, 0.5), 0.3, 0.3, 0.3, 0.3, 0.5,
         0.3 * (0.2125999927520752 + 0.7152000069618225 + 0.0722000002861023)},
        // Without RGB components: zeros, but white (the first component) and alpha still answer.
        {UIColor::colorWithCGColor({kCGColorSpaceModelCMYK, 5, {0.7, 0.1, 0.1, 0.1, 0.25}}), 0, 0, 0, 0.7,
         0.25, 0},
    };
    for (auto &c : cases) {
        const UIColor *u = c.colour.get();
        EXPECT_EQ(K::red(u), c.r);
        EXPECT_EQ(K::green(u), c.g);
        EXPECT_EQ(K::blue(u), c.b);
        EXPECT_EQ(K::white(u), c.white);
        EXPECT_EQ(K::alpha(u), c.alpha);
        // The other reads return stored values and compare exactly. Luminance is summed in
        // floating point, and the grey case factors the sum differently, so the last bits may
        // differ.
        EXPECT_DOUBLE_EQ(K::luminance(u), c.luminance);
    }
    Ref<UIColor> cmyk = cases[2].colour;
    // The value -1 is one no read would give, so finding it unchanged shows that a failed read
    // leaves its outputs alone.
    double out = -1;
    EXPECT_FALSE(K::red_green_blue_alpha(cmyk.get(), &out, &out, &out, &out));
    EXPECT_EQ(out, -1);
    EXPECT_FALSE(K::hue_saturation_brightness_alpha(cmyk.get(), &out, nullptr, nullptr, nullptr));
    EXPECT_EQ(K::hue(cmyk.get()), 0);
    EXPECT_EQ(K::brightness(cmyk.get()), 0);
}

TEST(ColourComponents, RGBToHSB) {
    struct {
        // Worked example for the first row: the largest component is 0.3 and the smallest 0.1, a
        // spread of 0.2. Hue is 60 * (0.2 - 0.1) / 0.2 = 30 and saturation 0.2 / 0.3 = 2/3. For
        // (1, 0, 0.5) the same step gives -30, which wraps to 330.
        double r, g, b, h, s, v;
    } cases[] = {
        {0.3, 0.2, 0.1, 30, 2.0 / 3, 0.3},
        {0.1, 0.3, 0.2, 150, 2.0 / 3, 0.3},
        {0, 0, 1, 240, 1, 1},
        {1, 0, 0, 0, 1, 1},
        {1, 0, 0.5, 330, 1, 1},
        {0.5, 0.5, 0.5, 0, 0, 0.5},
        {0, 0, 0, 0, 0, 0},
        {1, 1, 0, 60, 1, 1},  // red ties green: red wins
        {0, 1, 1, 180, 1, 1}, // green ties blue: green wins
    };
    for (auto &c : cases) {
        double h = -1, s = -1, v = -1, a = -1;
        ASSERT_TRUE(K::hue_saturation_brightness_alpha(rgb(c.r, c.g, c.b, 0.5).get(), &h, &s, &v, &a));
        EXPECT_NEAR(h, c.h, 1e-12) << c.r << " " << c.g << " " << c.b;
        EXPECT_NEAR(s, c.s, 1e-12);
        // Brightness is the largest component taken as it is, so it must match exactly, while hue
        // and saturation come from divisions and need a tolerance.
        EXPECT_EQ(v, c.v);
        EXPECT_EQ(a, 0.5);
    }
    // A grey colour: hue and saturation 0.
    EXPECT_EQ(K::hue(UIColor::lightGrayColor().get()), 0);
    EXPECT_EQ(K::saturation(UIColor::lightGrayColor().get()), 0);
    // Only present outputs are written.
    double h = -1;
    K::red_green_blue_toHue_saturation_brightness(0, 0, 1, &h, nullptr, nullptr);
    EXPECT_EQ(h, 240);
}

TEST(ColourComponents, HSBToRGBAtTheEdges) {
    struct {
        // Worked example for (30, 0.5, 0.8): red stays at the brightness 0.8, blue is 0.8 * (1 -
        // 0.5) = 0.4, and green lies halfway between them at 0.6. A hue of 360 equals 0, but a hue
        // outside 0 to 360, or one that is not finite, gives black as long as there is saturation.
        double h, s, v, r, g, b;
    } cases[] = {
        {0, 1, 1, 1, 0, 0},
        {360, 1, 1, 1, 0, 0},
        {60, 1, 1, 1, 1, 0},
        {120, 1, 1, 0, 1, 0},
        {180, 1, 1, 0, 1, 1},
        {240, 1, 1, 0, 0, 1},
        {300, 1, 1, 1, 0, 1},
        {359.999, 1, 1, 1, 0, 1.665e-5},
        {30, 0.5, 0.8, 0.8, 0.6, 0.4},
        {90, 0, 0.25, 0.25, 0.25, 0.25},
        {-1, 1, 1, 0, 0, 0},
        {360.5, 1, 1, 0, 0, 0},
        {NAN, 1, 1, 0, 0, 0},
        {INFINITY, 1, 1, 0, 0, 0},
        {-1, 0, 0.5, 0.5, 0.5, 0.5}, // no saturation: the hue is not looked at
    };
    for (auto &c : cases) {
        double r = -1, g = -1, b = -1;
        K::hue_saturation_brightness_toRed_green_blue(c.h, c.s, c.v, &r, &g, &b);
        // The tolerance also covers the shortened figure in the 359.999 row: 0.001 / 60 is about
        // 1.667e-5, where the table has 1.665e-5.
        EXPECT_NEAR(r, c.r, 1e-6) << c.h;
        EXPECT_NEAR(g, c.g, 1e-6) << c.h;
        EXPECT_NEAR(b, c.b, 1e-6) << c.h;
    }
    // Round trips through both conversions.
    for (double h = 0; h < 360; h += 7.5)
        for (double s : {0.1, 0.5, 1.0})
            for (double v : {0.2, 1.0}) {
                // The ranges leave out inputs that cannot come back: a grey has lost its hue,
                // black has lost its saturation as well, and 360 would return as 0.
                double r, g, b, h2, s2, v2;
                K::hue_saturation_brightness_toRed_green_blue(h, s, v, &r, &g, &b);
                K::red_green_blue_toHue_saturation_brightness(r, g, b, &h2, &s2, &v2);
                EXPECT_NEAR(h2, h, 1e-9) << h << " " << s << " " << v;
                EXPECT_NEAR(s2, s, 1e-12);
                EXPECT_NEAR(v2, v, 1e-12);
            }
}

TEST(ColourComponents, Darkening) {
    // The amount is subtracted from each colour component with a floor of 0: 0.2 - 0.25 stops at
    // 0, 0.5 becomes 0.25 and 1.0 becomes 0.75. Alpha is kept.
    Ref<UIColor> d = K::darkerColorWithAmount(rgb(0.2, 0.5, 1.0, 0.5).get(), 0.25);
    double r, g, b, a;
    ASSERT_TRUE(d->getRed_green_blue_alpha(&r, &g, &b, &a));
    EXPECT_EQ(r, 0);
    EXPECT_EQ(g, 0.25);
    EXPECT_EQ(b, 0.75);
    EXPECT_EQ(a, 0.5);
    // A grey colour darkens into an RGB one; a negative amount lightens without a ceiling.
    Ref<UIColor> lighter = K::darkerColorWithAmount(UIColor::whiteColor().get(), -0.5);
    EXPECT_EQ(K::colorSpaceModel(lighter.get()), kCGColorSpaceModelRGB);
    // Subtracting -0.5 from white gives 1.5, so a caller that lightens this way can get components
    // above 1.
    EXPECT_EQ(K::red(lighter.get()), 1.5);
}

TEST(ColourComponents, ReachedBySelector) {
    // Class methods are sent to the class object and instance methods to a colour. The selector
    // string must carry one colon for each argument.
    Ref<UIColor> c = pavo::objc::send<Ref<UIColor>>(UIColor::class_(), SEL("colorWithRGBAHexString:"),
                                                    "#FF000080"_ns.get());
    ASSERT_TRUE(c);
    EXPECT_EQ(pavo::objc::send<uint32_t>(c.get(), SEL("rgbaHex")), 0xFF000080u);
    EXPECT_EQ(pavo::objc::send<Ref<NSString>>(c.get(), SEL("hexString:"), NO)->utf8(), "FF0000");
    double r = -1, g = -1, b = -1;
    pavo::objc::send(UIColor::class_(), SEL("hue:saturation:brightness:toRed:green:blue:"), 240.0, 1.0, 1.0,
                     &r, &g, &b);
    EXPECT_EQ(b, 1);
    // The result of the init call is what gets checked, not the allocated object, since an init
    // method may return a different one. The allocated Ref is a temporary that lives only until
    // the end of this statement.
    Ref<UIColor> made =
        pavo::objc::send<Ref<UIColor>>(UIColor::alloc().get(), SEL("initWithString:"), "blue"_ns.get());
    EXPECT_TRUE(made->isEqual(UIColor::blueColor()));
    EXPECT_EQ(pavo::objc::send<int32_t>(made.get(), SEL("colorSpaceModel")), 1);
}

} // namespace colour_components_test
