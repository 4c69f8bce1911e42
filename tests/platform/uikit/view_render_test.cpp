/*
 * Draws a small scene offscreen and compares it with a stored picture, once as built and once with
 * the card recoloured so that the comparison has to fail. Both tests take the scene from
 * cardScene(), render it at scale 2 and pass the image to matchesRenderFixture() under one fixture
 * name, so changing the scene affects both. The first test also probes single pixels, which pins
 * down geometry and colours apart from the text.
 */
#include "platform/foundation/NSDictionary.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/NSParagraphStyle.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIView.h"
#include "support/render_compare.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// A plain view that draws one line of text, centred.
class TextView : public UIView {
    PAVO_OBJC_CLASS(TextView, UIView)
  public:
    Ref<NSString> text;
    void drawRect(CGRect rect) override {
        Ref<NSMutableParagraphStyle> style = pavo::objc::cast<NSMutableParagraphStyle>(
            NSParagraphStyle::defaultParagraphStyle()->mutableCopy());
        style->setAlignment(NSTextAlignmentCenter);
        Ref<NSDictionary> attributes = NSDictionary::dictionaryWithObjects_forKeys(
            NSArray::arrayWithObjects({UIFont::boldSystemFontOfSize(16).get(),
                                       UIColor::colorWithRed_green_blue_alpha(0.1, 0.1, 0.3, 1).get(),
                                       style.get()}),
            NSArray::arrayWithObjects(
                {NSFontAttributeName, NSForegroundColorAttributeName, NSParagraphStyleAttributeName}));
        CGSize size = NSString_UIKit::sizeWithAttributes(text, attributes);
        // Paragraph alignment centres the text only across the line, so the vertical centring is
        // done here: in a rect 70 high, text 20 high starts (70 - 20) / 2 = 25 below the top.
        CGRect line{{rect.origin.x, rect.origin.y + (rect.size.height - size.height) / 2},
                    {rect.size.width, size.height}};
        NSString_UIKit::drawInRect_withAttributes(text, line, attributes);
    }
};
PAVO_OBJC_REGISTER(TextView)

// A light page with a rounded, bordered, shadowed card holding a label.
Ref<UIView> cardScene() {
    Ref<UIView> page = UIView::alloc()->initWithFrame({{0, 0}, {200, 120}});
    page->setBackgroundColor(UIColor::colorWithWhite_alpha(0.95, 1));

    Ref<UIView> card = UIView::alloc()->initWithFrame({{30, 25}, {140, 70}});
    card->setBackgroundColor(UIColor::colorWithRed_green_blue_alpha(1, 0.8, 0.3, 1));
    CALayer *l = card->layer();
    l->setCornerRadius(12);
    l->setBorderWidth(2);
    l->setBorderColor(UIColor::colorWithRed_green_blue_alpha(0.8, 0.4, 0.1, 1)->CGColor());
    l->setShadowOpacity(0.5);
    l->setShadowRadius(4);
    l->setShadowOffset({0, 4});
    page->addSubview(card);

    Ref<TextView> label = TextView::alloc();
    // The bounds, not the frame, because the label is placed in the card's own coordinates: {0, 0,
    // 140, 70} covers the card, while its frame would shift the label by another 30 and 25.
    label->initWithFrame(card->bounds());
    label->text = "Hello, Pavo"_ns;
    card->addSubview(label);
    return page;
}

TEST(ViewRender, ARoundedBorderedShadowedCardWithTextLooksAsStored) {
    pavo::uikit::ScopedDeviceProfile profile({});
    Ref<UIView> page = cardScene();
    CGImageRef image = pavo::test::renderView(page.get(), 2);
    ASSERT_TRUE(image);
    EXPECT_EQ(CGImageGetWidth(image), 400u);
    EXPECT_EQ(CGImageGetHeight(image), 240u);

    // Points that do not depend on the font.
    using pavo::test::pixelNear;
    EXPECT_TRUE(pixelNear(image, 10, 10, {242, 242, 242, 255})) << "page";
    // Pixels are twice the points: the card's top edge at y = 25 is row 50, and its 2-point border
    // covers about rows 50 to 53. At x = 40 points the 12-point corner has dropped by less than
    // 0.2 point, so row 51 is still border.
    EXPECT_TRUE(pixelNear(image, 80, 51, {204, 102, 25, 255}, 6)) << "border on the top edge";
    EXPECT_TRUE(pixelNear(image, 80, 80, {255, 204, 76, 255}, 3)) << "card face";
    // This is point (30.5, 25.5), within the card's frame but cut away by the corner radius. The
    // wider tolerance leaves room for the shadow there.
    EXPECT_TRUE(pixelNear(image, 61, 51, {242, 242, 242, 255}, 12)) << "outside the rounded corner";
    // The card spans rows 50 to 190, so these lie just beyond its bottom and top edges. The shadow
    // is moved down by 4 points, or 8 pixels, which makes the lower one darker.
    pavo::test::RGBA8 below = pavo::test::pixel(image, 200, 196), above = pavo::test::pixel(image, 200, 46);
    EXPECT_LT(below.r, 225) << "the shadow falls below the card";
    EXPECT_GT(above.r, below.r) << "and less of it above";

    EXPECT_TRUE(pavo::test::matchesRenderFixture(image, "card_with_label", {4, 0.01}));
}

TEST(ViewRender, AMismatchFailsAndLeavesTheActualAndDiffImages) {
    // The picture below is wrong on purpose, so it must not be compared while fixtures are being
    // written under the same name.
    if (std::getenv("PAVO_UPDATE_RENDER_FIXTURES")) GTEST_SKIP() << "fixtures are being rewritten";
    pavo::uikit::ScopedDeviceProfile profile({});
    Ref<UIView> page = cardScene();
    // The card is the page's only subview, hence index 0.
    page->subviewList()[0]->setBackgroundColor(UIColor::blueColor());
    CGImageRef image = pavo::test::renderView(page.get(), 2);
    auto result = pavo::test::matchesRenderFixture(image, "card_with_label", {4, 0.01});
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("card_with_label.diff.png"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(pavo::test::renderOutputDir() / "card_with_label.actual.png"));
    EXPECT_TRUE(std::filesystem::exists(pavo::test::renderOutputDir() / "card_with_label.diff.png"));

    // A fixture that does not exist says how to make it.
    auto missing = pavo::test::matchesRenderFixture(image, "no_such_fixture");
    EXPECT_FALSE(missing);
    EXPECT_NE(std::string(missing.message()).find("PAVO_UPDATE_RENDER_FIXTURES=1"), std::string::npos);
}

} // namespace
