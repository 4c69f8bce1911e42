/*
 * Builds small layer trees, renders them to images and checks single pixels just inside and just
 * outside each edge that matters. Background-only layers come from one helper, which leaves them
 * unpainted unless a colour is given, so an untouched area reads as clear. Within a test the same
 * tree is usually changed and rendered again, so each step relies on the state left by the steps
 * before it. Layer geometry is in points and probes are in pixels, so in a render at scale 2 a
 * probe sits at twice its point position.
 */
#include "platform/graphics/CGAffineTransform.h"
#include "platform/graphics/CGPath.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/quartz/CALayer.h"
#include "support/render_compare.h"

#include <gtest/gtest.h>

namespace {

using pavo::test::pixelNear;
using pavo::test::renderLayer;
using pavo::test::RGBA8;

// The 8-bit values expected in rendered pixels. The lower-case colours further down are the
// component values given to layers.
const RGBA8 kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255},
    kBlack{0, 0, 0, 255}, kClear{0, 0, 0, 0};

// The frame is in the coordinates of the layer this one is added to. Without a colour the
// background is set to nullopt, so the layer paints nothing of its own and only its border,
// contents, shadow or sublayers can show.
Ref<CALayer> box(CGRect frame, std::optional<CGColorComponents> color = std::nullopt) {
    Ref<CALayer> l = CALayer::layer();
    l->setFrame(frame);
    l->setBackgroundColor(color);
    return l;
}
// White and black are grey-space colours and the rest are RGB, so the tests also cover painting
// from both spaces.
const CGColorComponents red = CGColorMakeRGB(1, 0, 0, 1), green = CGColorMakeRGB(0, 1, 0, 1),
                        blue = CGColorMakeRGB(0, 0, 1, 1), white = CGColorMakeGray(1, 1),
                        black = CGColorMakeGray(0, 1);

// The blue square covers 5 to 15 and the green one 10 to 20, so (12, 12) lies in their overlap and
// tells which was painted last, while (7, 7) belongs to blue alone.
TEST(LayerRender, BackgroundsAndSublayersPaintInOrder) {
    Ref<CALayer> root = box({{0, 0}, {20, 20}}, red);
    Ref<CALayer> back = box({{5, 5}, {10, 10}}, blue);
    Ref<CALayer> front = box({{10, 10}, {10, 10}}, green);
    root->addSublayer(back);
    root->addSublayer(front);
    CGImageRef image = renderLayer(root);
    ASSERT_TRUE(image);
    EXPECT_EQ(CGImageGetWidth(image), 20u);
    EXPECT_TRUE(pixelNear(image, 2, 2, kRed));
    EXPECT_TRUE(pixelNear(image, 7, 7, kBlue));
    EXPECT_TRUE(pixelNear(image, 12, 12, kGreen)) << "the later sublayer is on top";

    // Blue was added first, so only its higher zPosition can bring it over green.
    back->setZPosition(1);
    image = renderLayer(root);
    EXPECT_TRUE(pixelNear(image, 12, 12, kBlue)) << "zPosition orders drawing";

    // With blue gone, nothing but the root's own red covers (7, 7).
    back->setHidden(YES);
    image = renderLayer(root);
    EXPECT_TRUE(pixelNear(image, 7, 7, kRed)) << "hidden layers are not drawn";

    // The flag counts for the layer being rendered too, not just for sublayers.
    root->setHidden(YES);
    image = renderLayer(root);
    EXPECT_TRUE(pixelNear(image, 2, 2, kClear));

    // Rendering at scale 2 doubles every pixel.
    root->setHidden(NO);
    // Blue is still hidden here. Pixel 21 is point 10.5, inside green, and pixel 19 is point 9.5,
    // just before green starts, so the root shows.
    image = renderLayer(root, 2);
    ASSERT_TRUE(image);
    EXPECT_EQ(CGImageGetWidth(image), 40u);
    EXPECT_TRUE(pixelNear(image, 21, 21, kGreen));
    EXPECT_TRUE(pixelNear(image, 19, 19, kRed));
}

// The red sublayer fills the whole bounds, so green at the edge proves that the border is painted
// after the sublayers. With a width of 4, pixel 3 is the last border column and pixel 4 the first
// one inside.
TEST(LayerRender, TheBorderLiesInsideTheBoundsOverTheSublayers) {
    Ref<CALayer> root = box({{0, 0}, {20, 20}});
    root->setBorderWidth(4);
    root->setBorderColor(green);
    root->addSublayer(box({{0, 0}, {20, 20}}, red));
    CGImageRef image = renderLayer(root);
    EXPECT_TRUE(pixelNear(image, 0, 0, kGreen));
    EXPECT_TRUE(pixelNear(image, 3, 10, kGreen));
    EXPECT_TRUE(pixelNear(image, 19, 19, kGreen));
    EXPECT_TRUE(pixelNear(image, 4, 4, kRed)) << "just inside the border";
    EXPECT_TRUE(pixelNear(image, 10, 10, kRed));

    // The width is still 4, so the missing colour alone turns the border off.
    root->setBorderColor(std::nullopt);
    image = renderLayer(root);
    EXPECT_TRUE(pixelNear(image, 0, 0, kRed)) << "no colour, no border";
}

// With radius 10 the first corner's arc is centred on (10, 10). The middle of pixel (0, 0) is
// about 13.4 away from it and so outside, while the middle of pixel (4, 4) is about 7.8 away and
// so inside. The left edge is straight from 10 to 30, which keeps (0, 20) white.
TEST(LayerRender, CornerRadiusRoundsTheBackgroundAndMaskingClipsTheContent) {
    Ref<CALayer> root = box({{0, 0}, {40, 40}}, white);
    root->setCornerRadius(10);
    Ref<CALayer> fill = box({{0, 0}, {40, 40}});
    CGImageRef image = renderLayer(root);
    EXPECT_TRUE(pixelNear(image, 0, 0, kClear)) << "outside the rounded corner";
    EXPECT_TRUE(pixelNear(image, 39, 39, kClear));
    EXPECT_TRUE(pixelNear(image, 20, 20, kWhite));
    EXPECT_TRUE(pixelNear(image, 0, 20, kWhite)) << "straight edges stay";
    EXPECT_TRUE(pixelNear(image, 4, 4, kWhite)) << "inside the arc";

    // Only the chosen corners are rounded.
    root->setMaskedCorners(kCALayerMaxXMaxYCorner);
    // The far corner is still cut while the near one is square again, so the two probes tell the
    // corners apart.
    image = renderLayer(root);
    EXPECT_TRUE(pixelNear(image, 0, 0, kWhite));
    EXPECT_TRUE(pixelNear(image, 39, 39, kClear));
    root->setMaskedCorners(kCALayerAllCorners);

    // A sublayer is not clipped by the radius unless the layer masks to bounds.
    root->addSublayer(box({{0, 0}, {40, 40}}, blue));
    // The radius is still 10, yet the square blue sublayer reaches the very corner.
    image = renderLayer(root);
    EXPECT_TRUE(pixelNear(image, 0, 0, kBlue));
    // The clip follows the rounded outline rather than the plain rectangle, so the sublayer loses
    // its corner too.
    root->setMasksToBounds(YES);
    image = renderLayer(root);
    EXPECT_TRUE(pixelNear(image, 0, 0, kClear));
    EXPECT_TRUE(pixelNear(image, 20, 20, kBlue));

    // A rounded border follows the corner.
    root->setBorderWidth(3);
    root->setBorderColor(red);
    // A border of width 3 along an arc of radius 10 lies between about 7 and 10 from the arc's
    // centre, and pixel (4, 4) at about 7.8 is within that band. The wide tolerance of 100 allows
    // for smoothed edges there.
    image = renderLayer(root);
    EXPECT_TRUE(pixelNear(image, 20, 1, kRed));
    EXPECT_TRUE(pixelNear(image, 0, 0, kClear));
    EXPECT_TRUE(pixelNear(image, 4, 4, kRed, 100)) << "the border bends round the corner";
}

// The red layer's frame is relative to its white parent: 10 + 15 puts it at 25 to 45 in the root,
// while the parent ends at 30. So (35, 35) is red only if it may overflow, and (27, 27) lies in
// both.
TEST(LayerRender, MaskingToBoundsClipsSublayersOutsideThem) {
    Ref<CALayer> root = box({{0, 0}, {40, 40}});
    Ref<CALayer> child = box({{10, 10}, {20, 20}}, white);
    child->addSublayer(box({{15, 15}, {20, 20}}, red));
    root->addSublayer(child);
    CGImageRef image = renderLayer(root);
    EXPECT_TRUE(pixelNear(image, 35, 35, kRed)) << "sublayers overflow by default";
    child->setMasksToBounds(YES);
    image = renderLayer(root);
    EXPECT_TRUE(pixelNear(image, 35, 35, kClear));
    EXPECT_TRUE(pixelNear(image, 27, 27, kRed)) << "inside the bounds it still shows";
}

// The group is opaque red once flattened, and half opacity then gives alpha 0.5 * 255, about 128.
// Applying 0.5 to each layer separately would leave an alpha near 191 and a paler red.
TEST(LayerRender, OpacityAppliesToTheWholeLayerGroup) {
    Ref<CALayer> root = box({{0, 0}, {20, 20}});
    Ref<CALayer> group = box({{0, 0}, {20, 20}}, white);
    group->addSublayer(box({{0, 0}, {20, 20}}, red));
    group->setOpacity(0.5);
    root->addSublayer(group);
    CGImageRef image = renderLayer(root);
    // Composited as one group: red at half alpha, not red over half-white.
    EXPECT_TRUE(pixelNear(image, 10, 10, {255, 0, 0, 128}, 4));

    group->setOpacity(0);
    image = renderLayer(root);
    EXPECT_TRUE(pixelNear(image, 10, 10, kClear));
}

// The card covers 20 to 40 both ways. An offset of (0, 10) moves its shadow to rows 30 to 50, so
// row 45 shows shadow alone. No shadow colour has been set yet, so this first part also checks
// that the default is black. Radius 0 keeps the edges sharp enough for exact probes.
TEST(LayerRender, ShadowsFallWhereTheOffsetPointsAndBlurWithTheRadius) {
    Ref<CALayer> root = box({{0, 0}, {60, 60}});
    Ref<CALayer> card = box({{20, 20}, {20, 20}}, white);
    card->setShadowOpacity(1);
    card->setShadowRadius(0);
    card->setShadowOffset({0, 10});
    root->addSublayer(card);
    CGImageRef image = renderLayer(root);
    EXPECT_TRUE(pixelNear(image, 30, 30, kWhite)) << "the layer covers its shadow";
    EXPECT_TRUE(pixelNear(image, 30, 45, kBlack)) << "positive offsets go down";
    EXPECT_TRUE(pixelNear(image, 30, 15, kClear));

    card->setShadowOffset({0, -3}); // the platform's default: up
    card->setShadowColor(blue);
    // The shadow now covers rows 17 to 37: row 18 shows above the card, and row 41 below it is
    // empty.
    image = renderLayer(root);
    EXPECT_TRUE(pixelNear(image, 30, 18, kBlue));
    EXPECT_TRUE(pixelNear(image, 30, 41, kClear));

    // A blurred shadow fades out past the edge instead of stopping.
    card->setShadowOffset({10, 0});
    // The offset moves the shadow to columns 30 to 50, and the card hides it up to 40, so the
    // probes below all lie to the right of the card.
    card->setShadowRadius(4);
    card->setShadowColor(black);
    image = renderLayer(root);
    // Column 49 is just inside the shadow's edge at 50, where a blur leaves roughly half the
    // alpha, so it is checked against a range and not an exact value. Column 44 is 6 points inside
    // and must still be nearly solid.
    RGBA8 nearEdge = pavo::test::pixel(image, 49, 30), farOut = pavo::test::pixel(image, 56, 30);
    EXPECT_GT(nearEdge.a, 60);
    EXPECT_LT(nearEdge.a, 200);
    EXPECT_GT(nearEdge.a, farOut.a);
    EXPECT_GT(pavo::test::pixel(image, 44, 30).a, 200) << "solid well inside the shadow";

    // Half opacity halves the shadow.
    card->setShadowRadius(0);
    // The radius goes back to 0 so that the blur does not change the alpha: 0.5 * 255 is about
    // 128.
    card->setShadowOpacity(0.5);
    image = renderLayer(root);
    EXPECT_TRUE(pixelNear(image, 45, 30, {0, 0, 0, 128}, 4));
}

// The path covers 0 to 10 and the offset of 20 moves its shadow to 20 to 30. A shadow cast from
// the 20-point bounds would reach 40 and colour (35, 35). The path itself is not painted, so (5,
// 5) stays clear.
TEST(LayerRender, AShadowPathCastsEvenWithoutABackground) {
    Ref<CALayer> root = box({{0, 0}, {40, 40}});
    Ref<CALayer> shape = box({{0, 0}, {20, 20}});
    CGMutablePathRef path = CGPathCreateMutable();
    CGPathAddRect(path, nullptr, {{0, 0}, {10, 10}});
    shape->setShadowPath(path);
    shape->setShadowOpacity(1);
    shape->setShadowRadius(0);
    shape->setShadowOffset({20, 20});
    root->addSublayer(shape);
    CGImageRef image = renderLayer(root);
    EXPECT_TRUE(pixelNear(image, 25, 25, kBlack));
    EXPECT_TRUE(pixelNear(image, 35, 35, kClear)) << "the path's shape, not the bounds";
    EXPECT_TRUE(pixelNear(image, 5, 5, kClear));
}

TEST(LayerRender, ContentsAreDrawnByGravityAndScale) {
    // A 4x4 image: red, with one green pixel at the top left.
    std::vector<uint32_t> pixels(16, 0xFFFF0000u);
    // Pixels are 32-bit values with alpha in the top byte, then red, green and blue, so this one
    // is opaque green.
    pixels[0] = 0xFF00FF00u;
    // The last argument is the row length in bytes: 4 pixels of 4 bytes make 16.
    CGImageRef image =
        pavo::graphics::imageFromARGB32(reinterpret_cast<const uint8_t *>(pixels.data()), 4, 4, 16);
    ASSERT_TRUE(image);
    Ref<CALayer> l = box({{0, 0}, {20, 20}});
    l->setContents(image);
    // The gravity has not been set, so this checks the default: 4 pixels stretched over 20 points
    // give 5 points each, and green covers 0 to 5.
    CGImageRef out = renderLayer(l);
    EXPECT_TRUE(pixelNear(out, 2, 2, kGreen)) << "resized over the bounds, upright";
    EXPECT_TRUE(pixelNear(out, 17, 17, kRed));

    // Centring does not stretch: (20 - 4) / 2 puts the image at 8, and the green pixel covers only
    // 8 to 9.
    l->setContentsGravity(kCAGravityCenter);
    out = renderLayer(l);
    EXPECT_TRUE(pixelNear(out, 0, 0, kClear));
    EXPECT_TRUE(pixelNear(out, 8, 8, kGreen)) << "4 points centred: 8..12";
    EXPECT_TRUE(pixelNear(out, 11, 11, kRed));

    // At contentsScale 2 the image is 2 points wide: 9..11, pixel for pixel
    // when rendered at scale 2.
    l->setContentsScale(2);
    // Points 9 to 11 become pixels 18 to 22 in this render, so green is exactly pixel 18 and its
    // neighbour 19 is already red.
    out = renderLayer(l, 2);
    EXPECT_TRUE(pixelNear(out, 17, 17, kClear));
    EXPECT_TRUE(pixelNear(out, 18, 18, kGreen));
    EXPECT_TRUE(pixelNear(out, 19, 19, kRed));
    EXPECT_TRUE(pixelNear(out, 22, 22, kClear));

    // The image is still 2 points wide, so it covers points 18 to 20, which are pixels 36 to 40.
    l->setContentsGravity(kCAGravityBottomRight);
    out = renderLayer(l, 2);
    EXPECT_TRUE(pixelNear(out, 36, 36, kGreen));
    EXPECT_TRUE(pixelNear(out, 39, 39, kRed));
    EXPECT_TRUE(pixelNear(out, 35, 35, kClear));
}

// Fills a large square in red, wherever it is asked to draw.
class Painter : public NSObject, public CALayerDelegate {
    PAVO_OBJC_CLASS(Painter, NSObject)
  public:
    // The fill is larger than the layers that use it, so where the red ends shows the clip and not
    // the drawing. It starts at the context's origin, so it also shows whether that origin was
    // moved to the layer's place.
    void drawLayer_inContext(CALayer *, const CGContextRef &context) override {
        CGContextSetRGBFillColor(context, 1, 0, 0, 1);
        CGContextFillRect(context, {{0, 0}, {100, 100}});
    }
};
PAVO_OBJC_REGISTER(Painter)

TEST(LayerRender, ALayerWithoutContentsDrawsItselfWhereItIsPlaced) {
    // Held in a local so that the delegate lives through both renders.
    Ref<Painter> painter = Painter::alloc();
    Ref<CALayer> root = box({{0, 0}, {40, 40}});
    Ref<CALayer> holder = box({{10, 10}, {20, 20}});
    // The offsets add up: 10 + 5 puts the layer at 15 to 25 points, or pixels 30 to 50 at scale 2.
    // The test itself never asks for a display, so rendering alone has to bring in the delegate's
    // drawing.
    Ref<CALayer> drawn = box({{5, 5}, {10, 10}});
    drawn->setDelegate(painter);
    drawn->setMasksToBounds(YES);
    holder->addSublayer(drawn);
    root->addSublayer(holder);
    CGImageRef out = renderLayer(root, 2);
    EXPECT_TRUE(pixelNear(out, 29, 29, kClear));
    EXPECT_TRUE(pixelNear(out, 30, 30, kRed)) << "at (15, 15) points";
    EXPECT_TRUE(pixelNear(out, 49, 49, kRed));
    EXPECT_TRUE(pixelNear(out, 50, 50, kClear)) << "clipped to its bounds";

    // Turned a quarter about its centre, the clip turns with it.
    drawn->setAffineTransform(CGAffineTransformMakeRotation(M_PI / 4));
    // The angle is 45 degrees, so the 10-point square stands on its corner around (20, 20),
    // reaching 5 * sqrt(2), about 7.07 points, each way. Its top is near pixel row 26, which puts
    // (40, 27) inside, while the old corner at (31, 31) falls outside.
    out = renderLayer(root, 2);
    EXPECT_TRUE(pixelNear(out, 40, 40, kRed));
    EXPECT_TRUE(pixelNear(out, 31, 31, kClear)) << "the turned square leaves its old corner";
    EXPECT_TRUE(pixelNear(out, 40, 27, kRed)) << "and reaches above its old top edge";
}

// Masking is left off on purpose: the delegate fills 100 points, yet the red must end at the
// layer's bounds, points 5 to 15 or pixels 10 to 30.
TEST(LayerRender, ALayerDrawingDirectlyKeepsNoBackingStoreAndStaysInItsBounds) {
    Ref<Painter> painter = Painter::alloc();
    Ref<CALayer> root = box({{0, 0}, {40, 40}});
    Ref<CALayer> drawn = box({{5, 5}, {10, 10}});
    drawn->setDelegate(painter);
    drawn->setContentsScale(1);
    drawn->setDrawsDirectly(YES);
    root->addSublayer(drawn);
    drawn->setNeedsDisplay();
    // The display request is used up, so the flag clears, but no image is stored as contents.
    drawn->displayIfNeeded();
    EXPECT_FALSE(drawn->contents());
    EXPECT_FALSE(drawn->needsDisplay());
    // Drawn where it is placed and, without masking, only as much as a
    // backing store of its bounds would have held.
    CGImageRef out = renderLayer(root, 2);
    EXPECT_TRUE(pixelNear(out, 10, 10, kRed));
    EXPECT_TRUE(pixelNear(out, 29, 29, kRed));
    EXPECT_TRUE(pixelNear(out, 9, 9, kClear));
    EXPECT_TRUE(pixelNear(out, 30, 30, kClear));
}

// What the mask covers decides what stays, and its colour does not show: the black mask leaves the
// left half red.
TEST(LayerRender, AMaskLayerKeepsOnlyWhatItCovers) {
    Ref<CALayer> l = box({{0, 0}, {20, 20}}, red);
    l->setMask(box({{0, 0}, {10, 20}}, black));
    CGImageRef out = renderLayer(l);
    EXPECT_TRUE(pixelNear(out, 5, 10, kRed));
    EXPECT_TRUE(pixelNear(out, 15, 10, kClear));
}

// The bar covers rows 0 to 5, and flipping the root moves it to rows 15 to 20.
TEST(LayerRender, FlippedGeometryAndTransformsPlaceSublayers) {
    Ref<CALayer> root = box({{0, 0}, {20, 20}});
    root->addSublayer(box({{0, 0}, {20, 5}}, red));
    CGImageRef out = renderLayer(root);
    EXPECT_TRUE(pixelNear(out, 10, 2, kRed));
    root->setGeometryFlipped(YES);
    out = renderLayer(root);
    EXPECT_TRUE(pixelNear(out, 10, 2, kClear));
    EXPECT_TRUE(pixelNear(out, 10, 17, kRed)) << "flipped to the bottom";
    // The steps below reckon from the top again.
    root->setGeometryFlipped(NO);

    // A quarter turn about the centre makes the bar upright.
    Ref<CALayer> bar = root->sublayerList()[0];
    // The 20 by 5 bar is centred first, then turned about that centre, so it covers columns 7.5 to
    // 12.5 over the full height. Without the turn (2, 10) would be red and (10, 2) clear.
    bar->setPosition({10, 10});
    bar->setAffineTransform(CGAffineTransformMakeRotation(M_PI / 2));
    out = renderLayer(root);
    EXPECT_TRUE(pixelNear(out, 10, 2, kRed));
    EXPECT_TRUE(pixelNear(out, 2, 10, kClear));

    // A singular transform draws nothing and leaves the rest intact.
    bar->setAffineTransform(CGAffineTransformMakeScale(0, 1));
    // A horizontal scale of 0 has no inverse. The white background gives the probe something to
    // find at the bar's own centre.
    root->setBackgroundColor(white);
    out = renderLayer(root);
    EXPECT_TRUE(pixelNear(out, 10, 10, kWhite));
}

} // namespace
