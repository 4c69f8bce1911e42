// The default marker view of the augmented-reality control: its labels and
// their layout from the view's height, the relayout when the icon's image
// changes, and the bubble, arrow and gloss it paints.
#include "device/location/PAVOAugmentedRealityGlossyMarkerView.h"
#include "platform/foundation/NSString.h"
#include "platform/graphics/CGImage.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIScreen.h"
#include "support/render_compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace ar_marker_view_test {

using pavo::test::pixel;
using pavo::test::pixelNear;
using pavo::test::RGBA8;

Ref<PAVOAugmentedRealityGlossyMarkerView> makeMarkerView() {
    Ref<PAVOAugmentedRealityGlossyMarkerView> view = PAVOAugmentedRealityGlossyMarkerView::alloc();
    view->initWithFrame(CGRect{{0, 0}, {250, 100}});
    return view;
}

// A one-colour picture in points at scale 1.
Ref<UIImage> solidImage(int width, int height, uint32_t argb) {
    std::vector<uint32_t> pixels(size_t(width) * size_t(height), argb);
    return UIImage::imageWithCGImage(pavo::graphics::imageFromARGB32(
        reinterpret_cast<const uint8_t *>(pixels.data()), size_t(width), size_t(height), size_t(width) * 4));
}

// As scripts and key-value coding set it, which is what observers hear.
void setImage(UIImageView *view, UIImage *image) {
    pavo::objc::send(view, SEL("setImage:"), static_cast<NSObject *>(image));
}

// A straight colour painted over another, as the drawing composites.
RGBA8 over(double r, double g, double b, double a, RGBA8 under) {
    const double ua = under.a / 255.0, outA = a + ua * (1 - a);
    auto channel = [&](double top, int bottom) {
        return int(std::lround((top * a * 255 + bottom * ua * (1 - a)) / outA));
    };
    return {channel(r, under.r), channel(g, under.g), channel(b, under.b), int(std::lround(outA * 255))};
}

void fillTexts(PAVOAugmentedRealityGlossyMarkerView *view) {
    view->title()->setText("Harbour Café"_ns.get());
    view->address()->setText("12 Quay Street"_ns.get());
    view->distance()->setText("215.4 meters"_ns.get());
}

// Three bold labels in white with a black shadow one point up, on clear; the
// image view added last; neither the view nor its labels opaque.
TEST(ARMarkerView, MakesItsLabelsAndImageView) {
    pavo::uikit::ScopedDeviceProfile profile({});
    Ref<PAVOAugmentedRealityGlossyMarkerView> view = makeMarkerView();
    EXPECT_EQ(view->padding(), 10);
    EXPECT_EQ(view->bubbleArrowHeight(), 15);
    EXPECT_FALSE(view->isSelected());
    view->setIsSelected(YES);
    EXPECT_TRUE(view->isSelected());
    EXPECT_FALSE(view->isOpaque());
    EXPECT_EQ(view->backgroundColor()->CGColor().alpha(), 0);

    ASSERT_EQ(view->subviewList().size(), 4u);
    EXPECT_EQ(view->subviewList()[0].get(), view->title());
    EXPECT_EQ(view->subviewList()[1].get(), view->address());
    EXPECT_EQ(view->subviewList()[2].get(), view->distance());
    EXPECT_EQ(view->subviewList()[3].get(), view->imageView());
    EXPECT_EQ(view->imageView()->image(), nullptr);

    struct Row {
        UILabel *label;
        CGFloat size;
    };
    for (const Row &row :
         std::vector<Row>{{view->title(), 20}, {view->address(), 14}, {view->distance(), 12}}) {
        SCOPED_TRACE(row.size);
        Ref<UIFont> bold = UIFont::boldSystemFontOfSize(row.size);
        EXPECT_EQ(row.label->font()->fontName()->utf8(), bold->fontName()->utf8());
        EXPECT_EQ(row.label->font()->pointSize(), row.size);
        EXPECT_EQ(row.label->textColor()->CGColor().components[0], 1);
        EXPECT_EQ(row.label->textColor()->CGColor().alpha(), 1);
        EXPECT_EQ(row.label->backgroundColor()->CGColor().alpha(), 0);
        CALayer *layer = row.label->layer();
        ASSERT_TRUE(layer->shadowColor());
        EXPECT_EQ(layer->shadowColor()->components[0], 0);
        EXPECT_EQ(layer->shadowOpacity(), 1);
        EXPECT_EQ(layer->shadowOffset(), (CGSize{0, -1}));
        EXPECT_EQ(layer->shadowRadius(), 0);
    }
}

// The texts take the width the icon leaves: x = 10 and w = 230 without an
// image, x = 85 and w = 155 beside a 65-point icon; setting or clearing the
// image lays the view out again at once.
TEST(ARMarkerView, MovesItsTextsWhenTheImageComesAndGoes) {
    pavo::uikit::ScopedDeviceProfile profile({});
    Ref<PAVOAugmentedRealityGlossyMarkerView> view = makeMarkerView();
    auto expectTextsAt = [&](double x, double w) {
        EXPECT_EQ(view->title()->frame(), (CGRect{{x, 10}, {w, 26}}));
        EXPECT_EQ(view->address()->frame(), (CGRect{{x, 36}, {w, 19.5}}));
        EXPECT_EQ(view->distance()->frame(), (CGRect{{x, 55.5}, {w, 19.5}}));
    };
    EXPECT_EQ(view->imageView()->frame(), CGRectZero);
    expectTextsAt(10, 230);

    setImage(view->imageView(), solidImage(16, 16, 0xFFFF8000).get());
    EXPECT_EQ(view->imageView()->frame(), (CGRect{{10, 10}, {65, 65}}));
    expectTextsAt(85, 155);

    setImage(view->imageView(), nullptr);
    EXPECT_EQ(view->imageView()->frame(), CGRectZero);
    expectTextsAt(10, 230);

    // The content height follows the view's: 150 high leaves 115.
    view->setFrame(CGRect{{0, 0}, {300, 150}});
    setImage(view->imageView(), solidImage(16, 16, 0xFFFF8000).get());
    view->layoutIfNeeded();
    EXPECT_EQ(view->imageView()->frame(), (CGRect{{10, 10}, {115, 115}}));
    EXPECT_EQ(view->title()->frame(), (CGRect{{135, 10}, {155, 46}}));
}

// The observation holds the view weakly: the view goes when its last owner
// lets it go, and its icon's later changes reach nothing.
TEST(ARMarkerView, GoesAwayWhileItsImageViewLivesOn) {
    pavo::uikit::ScopedDeviceProfile profile({});
    Weak<PAVOAugmentedRealityGlossyMarkerView> gone;
    Ref<UIImageView> icon;
    {
        Ref<PAVOAugmentedRealityGlossyMarkerView> view = makeMarkerView();
        gone = view;
        icon = view->imageView();
    }
    EXPECT_TRUE(gone.expired());
    setImage(icon.get(), solidImage(4, 4, 0xFF00FF00).get());
    EXPECT_EQ(icon->frame(), CGRectZero);
}

// The bubble: black at 0.6 over its own shadow, the arrow's tip at
// (125, 99.5), the gloss whiter at the top of the upper half with a brighter
// band inside its edge; the icon and the texts on it.
TEST(ARMarkerView, PaintsBubbleArrowAndGloss) {
    pavo::uikit::ScopedDeviceProfile profile({});
    Ref<PAVOAugmentedRealityGlossyMarkerView> view = makeMarkerView();
    CGImageRef bare = pavo::test::renderView(view.get(), 2);
    ASSERT_TRUE(bare);
    auto at = [](double points) { return size_t(points * 2); };

    // Deep inside, the blurred shadow lies fully under the fill: black at 0.5
    // of the fill's own 0.6.
    const RGBA8 bubble = over(0, 0, 0, 0.6, {0, 0, 0, 77});
    EXPECT_TRUE(pixelNear(bare, at(60), at(60), bubble, 4)) << "bubble below the gloss";
    EXPECT_TRUE(pixelNear(bare, at(125), at(90), bubble, 6)) << "in the arrow below the bubble's edge";
    EXPECT_LT(pixel(bare, at(100), at(95)).a, 100) << "beside the arrow only the shadow";
    EXPECT_LT(pixel(bare, at(118), at(96)).a, 100) << "nothing solid beside the tip";
    // The gloss at a fifth of its height: the first gradient only.
    const double t = (9.3 - 1.0) / 41.5;
    EXPECT_TRUE(pixelNear(bare, at(125), at(9.3), over(1, 1, 1, 0.3 - 0.2 * t, bubble), 4)) << "gloss";
    EXPECT_TRUE(pixelNear(bare, at(125), at(60), bubble, 4)) << "no gloss in the lower half";
    // The band along the gloss's upper edge adds the second gradient's 0.3.
    EXPECT_GT(pixel(bare, at(125), at(1.25)).r, pixel(bare, at(125), at(3)).r + 40)
        << "bright band at the top";
    EXPECT_GT(pixel(bare, at(1.0), at(20)).r, pixel(bare, at(3), at(20)).r) << "band on the left edge";
    EXPECT_TRUE(pavo::test::matchesRenderFixture(bare, "ar_glossy_marker", {4, 0.01}));

    // With an icon and texts: the icon fills (10, 10, 65, 65), the title
    // starts at x = 85.
    fillTexts(view.get());
    setImage(view->imageView(), solidImage(8, 8, 0xFFFF8000).get());
    CGImageRef full = pavo::test::renderView(view.get(), 2);
    ASSERT_TRUE(full);
    EXPECT_TRUE(pixelNear(full, at(40), at(40), {255, 128, 0, 255})) << "icon";
    int white = 0;
    for (size_t y = at(12); y < at(34); ++y)
        for (size_t x = at(85); x < at(200); ++x) {
            RGBA8 p = pixel(full, x, y);
            white += p.r > 230 && p.g > 230 && p.b > 230;
        }
    EXPECT_GT(white, 50) << "white title beside the icon";
    EXPECT_TRUE(pavo::test::matchesRenderFixture(full, "ar_glossy_marker_icon", {4, 0.01}));
}

} // namespace ar_marker_view_test
