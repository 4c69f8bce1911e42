// Font metrics from the face at the point size: DejaVu Sans's own numbers,
// proportional to the size, consistent with each other, and reachable by
// key-value coding as the platform's properties.
#include "platform/foundation/NSNumber.h"
#include "platform/objc/KeyValueCoding.h"
#include "platform/uikit/UIFont.h"

#include <gtest/gtest.h>

namespace {

// Each expected value is the face's number in font units times 20 / 2048. The ascender, for
// instance, is 20 * 1901 / 2048 = 18.564 points.
TEST(FontMetrics, DejaVuSansAtItsSize) {
    Ref<UIFont> font = UIFont::fontWithName_size("DejaVuSans"_ns.get(), 20);
    ASSERT_TRUE(font);
    // 2048 units per em: ascender 1901, descender -483, no line gap, 'H' 1493 and 'x' 1120 high.
    EXPECT_NEAR(font->ascender(), 20 * 1901 / 2048.0, 1e-6);
    // The descender keeps its sign: it is a position below the baseline, so it comes out negative,
    // here about -4.717.
    EXPECT_NEAR(font->descender(), -20 * 483 / 2048.0, 1e-6);
    EXPECT_NEAR(font->leading(), 0, 1e-6);
    // The descent is added as a magnitude: 18.564 + 4.717 = 23.281 points, with no leading to add.
    EXPECT_NEAR(font->lineHeight(), 20 * (1901 + 483) / 2048.0, 1e-6);
    EXPECT_NEAR(font->capHeight(), 20 * 1493 / 2048.0, 1e-6);
    EXPECT_NEAR(font->xHeight(), 20 * 1120 / 2048.0, 1e-6);
}

TEST(FontMetrics, ScaleWithSizeForEveryFace) {
    for (Ref<UIFont> small :
         {UIFont::systemFontOfSize(10), UIFont::boldSystemFontOfSize(10), UIFont::italicSystemFontOfSize(10),
          UIFont::fontWithName_size("DejaVuSerif-Bold"_ns.get(), 10),
          UIFont::fontWithName_size("DejaVuSansMono"_ns.get(), 10)}) {
        ASSERT_TRUE(small);
        // Going from 10 to 30 points is the factor 3 in the comparisons below, so a metric rounded
        // to whole points would miss the 1e-9 tolerance.
        Ref<UIFont> large = small->fontWithSize(30);
        const char *name = small->fontName()->utf8().c_str();
        EXPECT_NEAR(large->ascender(), 3 * small->ascender(), 1e-9) << name;
        EXPECT_NEAR(large->lineHeight(), 3 * small->lineHeight(), 1e-9) << name;
        EXPECT_GT(small->ascender(), small->capHeight()) << name;
        EXPECT_GT(small->capHeight(), small->xHeight()) << name;
        EXPECT_GT(small->xHeight(), 0) << name;
        EXPECT_LT(small->descender(), 0) << name;
        // Subtracting the negative descender adds the depth below the baseline.
        EXPECT_NEAR(small->lineHeight(), small->ascender() - small->descender() + small->leading(), 1e-9)
            << name;
    }
}

TEST(FontMetrics, ReadableByKey) {
    Ref<UIFont> font = UIFont::systemFontOfSize(16);
    for (const char *key : {"ascender", "descender", "leading", "lineHeight", "capHeight", "xHeight"}) {
        Ref<NSObject> value = font->valueForKey(NSString::fromUTF8(key).get());
        // The cast gives null both for a missing value and for one that is not a number, so the
        // assertion below covers both.
        auto *number = dynamic_cast<NSNumber *>(value.get());
        ASSERT_TRUE(number) << key;
    }
    // The value read by key has to agree with the direct getter, not merely exist.
    Ref<NSObject> lineHeight = font->valueForKey("lineHeight"_ns.get());
    EXPECT_DOUBLE_EQ(dynamic_cast<NSNumber *>(lineHeight.get())->doubleValue(), font->lineHeight());
}

} // namespace
