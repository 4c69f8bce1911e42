// View and layer extensions: subview search order, the owning view
// controller, the layer style as view properties (by key-value coding too),
// sublayer reordering, anchor points from offsets and layers as PNG data.
#include "kit/CALayer_PAVOKit.h"
#include "kit/UIView_PAVOKit.h"

#include "kit/UIColor_PAVOKit.h"
#include "platform/foundation/NSNumber.h"
#include "platform/graphics/CGBitmapContext.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/ImageIO.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSInvocation.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIScreen.h"

#include <array>
#include <cmath>

#include <gtest/gtest.h>

// A class apart from UIView, so a search for it can pass over plain views in the same tree.
class KitMarkedView : public UIView {
    PAVO_OBJC_CLASS(KitMarkedView, UIView)
  public:
    KitMarkedView() = default;
};
// Lets the tests show that a search by class also takes instances of its subclasses.
class KitMarkedSubview : public KitMarkedView {
    PAVO_OBJC_CLASS(KitMarkedSubview, KitMarkedView)
  public:
    KitMarkedSubview() = default;
};
PAVO_OBJC_REGISTER(KitMarkedView)
PAVO_OBJC_REGISTER(KitMarkedSubview)

namespace {
using V = UIView_PAVOKit;
using L = CALayer_PAVOKit;

// Allocates and initialises in the two steps views need. The returned Ref owns the view, so a
// caller must hold it or add the view to a parent.
template <class T = UIView> Ref<T> view(CGRect frame = CGRectMake(0, 0, 10, 10)) {
    Ref<T> v = T::alloc();
    v->initWithFrame(frame);
    return v;
}

// The tree is root with child, plain and last, in that order; grandchild sits under child and
// underPlain under plain.
TEST(SubviewSearch, DirectOrDepthFirst) {
    Ref<UIView> root = view();
    Ref<KitMarkedView> child = view<KitMarkedView>();
    Ref<UIView> plain = view();
    Ref<KitMarkedSubview> grandchild = view<KitMarkedSubview>();
    Ref<KitMarkedView> underPlain = view<KitMarkedView>();
    Ref<KitMarkedView> last = view<KitMarkedView>();
    root->addSubview(child.get());
    root->addSubview(plain.get());
    root->addSubview(last.get());
    child->addSubview(grandchild.get());
    plain->addSubview(underPlain.get());

    // Without recursion only root's own subviews are looked at, so grandchild and underPlain are
    // missed, and plain is no match.
    Ref<NSArray> direct = V::subviewsKindOfClass_recursive(root.get(), KitMarkedView::class_(), NO);
    EXPECT_EQ(direct->count(), 2u);
    EXPECT_EQ(direct->objectAtIndex(0), child.get());
    EXPECT_EQ(direct->objectAtIndex(1), last.get());

    // Depth first, with a match listed before the matches beneath it. A view that does not match
    // is still searched, or underPlain would be lost.
    Ref<NSArray> deep = V::subviewsKindOfClass_recursive(root.get(), KitMarkedView::class_(), YES);
    ASSERT_EQ(deep->count(), 4u);
    EXPECT_EQ(deep->objectAtIndex(0), child.get());
    EXPECT_EQ(deep->objectAtIndex(1), grandchild.get());
    EXPECT_EQ(deep->objectAtIndex(2), underPlain.get());
    EXPECT_EQ(deep->objectAtIndex(3), last.get());

    EXPECT_EQ(V::subviewsKindOfClass_recursive(root.get(), KitMarkedSubview::class_(), NO)->count(), 0u);
    // Five is the count of all the views below root; root itself is not part of the result.
    EXPECT_EQ(V::subviewsKindOfClass_recursive(root.get(), UIView::class_(), YES)->count(), 5u);
    // A null class matches nothing, rather than everything.
    EXPECT_EQ(V::subviewsKindOfClass_recursive(root.get(), nullptr, YES)->count(), 0u);

    Ref<NSArray> sent = pavo::objc::send<Ref<NSArray>>(root.get(), SEL("subviewsKindOfClass:recursive:"),
                                                       KitMarkedSubview::class_(), YES);
    ASSERT_EQ(sent->count(), 1u);
    EXPECT_EQ(sent->objectAtIndex(0), grandchild.get());
}

TEST(OwningViewController, FoundAlongTheResponderChain) {
    Ref<UIViewController> controller = UIViewController::alloc();
    controller->init();
    Ref<UIView> content = view();
    controller->setView(content.get());
    Ref<UIView> inner = view(), innermost = view();
    content->addSubview(inner.get());
    inner->addSubview(innermost.get());

    // The climb goes from innermost over inner to content, whose next responder is the controller.
    EXPECT_EQ(V::viewController(innermost.get()).get(), controller.get());
    EXPECT_EQ(V::viewController(content.get()).get(), controller.get());
    EXPECT_FALSE(V::viewController(view().get()));
    Ref<UIView> loose = view();
    // The parent alone keeps this subview alive once the statement ends, so it is fetched back
    // from the subview list below.
    loose->addSubview(view().get());
    EXPECT_FALSE(V::viewController(loose->subviewList().front().get()));
}

TEST(ViewLayerStyle, BorderAndCornerReadAndWriteTheLayer) {
    Ref<UIView> v = view();
    // Cleared first, so the nil reading does not depend on the layer's default border colour.
    v->layer()->setBorderColor(std::nullopt);
    EXPECT_FALSE(V::borderColor(v.get()));

    V::setBorderColor(v.get(), UIColor::colorWithRed_green_blue_alpha(1, 0, 0, 0.5).get());
    ASSERT_TRUE(v->layer()->borderColor());
    Ref<UIColor> back = V::borderColor(v.get());
    ASSERT_TRUE(back);
    // Alpha 0.5 is 127.5 out of 255 and rounds up to 128, which is 80 in hex.
    EXPECT_EQ(UIColor_PAVOKit::hexString(back.get(), YES)->utf8(), "FF000080");
    V::setBorderColor(v.get(), nullptr);
    EXPECT_FALSE(v->layer()->borderColor());

    V::setBorderWidth(v.get(), 2.5);
    EXPECT_EQ(v->layer()->borderWidth(), 2.5);
    EXPECT_EQ(V::borderWidth(v.get()), 2.5);

    // Clears any pending redraw, so the needsDisplay check at the end can only be met by the new
    // corner radius.
    v->layer()->displayIfNeeded();
    V::setCornerRadius(v.get(), 4);
    EXPECT_EQ(v->layer()->cornerRadius(), 4);
    EXPECT_EQ(V::cornerRadius(v.get()), 4);
    EXPECT_TRUE(v->layer()->needsDisplay());
}

TEST(ViewLayerStyle, KeyValueCodingReachesTheProperties) {
    Ref<UIView> v = view();
    // The boxed number has to be unwrapped on its way to the layer's plain numeric property, and
    // is boxed again when read by key.
    v->setValue_forKey(NSNumber::numberWithDouble(3).get(), "borderWidth"_ns.get());
    v->setValue_forKey(NSNumber::numberWithDouble(6).get(), "cornerRadius"_ns.get());
    v->setValue_forKey(UIColor::blueColor().get(), "borderColor"_ns.get());
    EXPECT_EQ(v->layer()->borderWidth(), 3);
    EXPECT_EQ(v->layer()->cornerRadius(), 6);
    Ref<NSObject> colour = v->valueForKey("borderColor"_ns.get());
    // The key gives a UIColor and not the layer's own colour value, so callers can use it as an
    // object.
    ASSERT_TRUE(dynamic_cast<UIColor *>(colour.get()));
    EXPECT_TRUE(colour->isEqual(UIColor::blueColor().get()));
    Ref<NSNumber> width = pavo::objc::cast<NSNumber>(v->valueForKey("borderWidth"_ns.get()));
    ASSERT_TRUE(width);
    EXPECT_EQ(width->doubleValue(), 3);
    for (const char *name : {"borderColor", "borderWidth", "cornerRadius"})
        EXPECT_TRUE(UIView::class_()->lookupProperty(name)) << name;
}

// The list runs from back to front, so the last sublayer is the one drawn on top. Starting from a,
// b, c, raising a gives b, c, a, and lowering c then gives c, b, a.
TEST(SublayerOrder, BringToFrontAndSendToBack) {
    Ref<CALayer> root = CALayer::layer(), a = CALayer::layer(), b = CALayer::layer(), c = CALayer::layer();
    for (CALayer *l : {a.get(), b.get(), c.get()})
        root->addSublayer(l);
    Ref<CALayer> elsewhere = CALayer::layer(), stranger = CALayer::layer();
    elsewhere->addSublayer(stranger.get());

    L::bringSublayerToFront(root.get(), a.get());
    EXPECT_EQ(root->sublayerList(), (std::vector<Ref<CALayer>>{b, c, a}));
    L::sendSublayerToBack(root.get(), c.get());
    EXPECT_EQ(root->sublayerList(), (std::vector<Ref<CALayer>>{c, b, a}));
    // A layer that belongs to another parent is taken over: it leaves the old parent's list and
    // joins this one at the front.
    L::bringSublayerToFront(root.get(), stranger.get());
    EXPECT_EQ(root->sublayerList().back(), stranger);
    EXPECT_EQ(stranger->superlayer(), root.get());
    EXPECT_TRUE(elsewhere->sublayerList().empty());
    // Null is ignored, so the count stays at the three first layers plus the stranger.
    L::sendSublayerToBack(root.get(), nullptr);
    EXPECT_EQ(root->sublayerList().size(), 4u);

    // The receiver's own ancestor is refused before anything moves.
    EXPECT_THROW(L::bringSublayerToFront(a.get(), root.get()), NSException);
    // The refused call must leave the tree whole, with a still in place; a layer placed under its
    // own descendant would make a cycle.
    EXPECT_EQ(a->superlayer(), root.get());
    EXPECT_EQ(root->sublayerList().size(), 4u);
}

// The offset is divided by the layer's size and added to the centre: 0.5 + 50/200 = 0.75 across
// and 0.5 - 25/100 = 0.25 down. The frame's origin plays no part.
TEST(AnchorPoint, ShiftedFromCentreByAnOffset) {
    Ref<CALayer> layer = CALayer::layer();
    layer->setFrame(CGRectMake(5, 5, 200, 100));
    EXPECT_EQ(L::anchorPointShiftedFromCenterBy(layer.get(), CGPointMake(50, -25)), CGPointMake(0.75, 0.25));
    EXPECT_EQ(L::anchorPointShiftedFromCenterBy(layer.get(), CGPointZero), CGPointMake(0.5, 0.5));
    // This layer has no size to divide by, so the offset is ignored and the centre is the answer.
    Ref<CALayer> empty = CALayer::layer();
    EXPECT_EQ(L::anchorPointShiftedFromCenterBy(empty.get(), CGPointMake(3, 4)), CGPointMake(0.5, 0.5));
}

// A width of 0 means that nothing was decoded; the pixels are then empty and must not be indexed.
struct decoded {
    size_t width = 0, height = 0;
    std::vector<uint8_t> rgba; // straight alpha, top row first
};

// Missing data and data that cannot be decoded both give the empty result, so tests check the
// width before reading pixels.
decoded decodePNG(NSData *data) {
    decoded out;
    if (!data) return out;
    pavo::graphics::DecodedImage d = pavo::graphics::decodeImage(data->bytes(), data->length());
    if (!d.image) return out;
    out.width = CGImageGetWidth(d.image);
    out.height = CGImageGetHeight(d.image);
    // Drawn into a known layout to read pixels whatever the decoder's own.
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    // Four bytes a pixel and no padding between rows, the layout pixel() counts on. The context
    // draws straight into this buffer, so it must outlive the drawing.
    std::vector<uint8_t> px(out.width * out.height * 4);
    CGContextRef ctx = CGBitmapContextCreate(px.data(), out.width, out.height, 8, out.width * 4, space,
                                             kCGImageAlphaPremultipliedLast);
    CGContextDrawImage(ctx, CGRectMake(0, 0, double(out.width), double(out.height)), d.image);
    CGBitmapContextGetData(ctx); // brings the buffer up to date
    out.rgba = px;
    return out;
}

// Red, green, blue, alpha at (x, y) counted from the top left.
std::array<int, 4> pixel(const decoded &d, size_t x, size_t y) {
    // No bounds check is made, so x and y must lie inside the picture. In a picture 20 wide, (1,
    // 8) starts at byte (8 * 20 + 1) * 4 = 644.
    const uint8_t *p = &d.rgba[(y * d.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

TEST(LayerPNG, RendersTheFrameSizeAtTheScale) {
    pavo::uikit::DeviceProfile profile;
    // A screen scale of 3 differs from the explicit scales in the cases, so the case with scale 0
    // proves that zero means the screen's scale: 20 by 10 points become 60 by 30 pixels.
    profile.scale = 3;
    pavo::uikit::ScopedDeviceProfile scoped(profile);

    Ref<CALayer> layer = CALayer::layer();
    // The origin is not zero on purpose for the checks: only the size may count, and the picture
    // must not be shifted by 7 and 9.
    layer->setFrame(CGRectMake(7, 9, 20, 10));
    layer->setBackgroundColor(CGColorComponents{kCGColorSpaceModelRGB, 4, {0, 0, 1, 1}});
    Ref<CALayer> top = CALayer::layer();
    // Covers the upper half only, so red above blue tells which way up the picture is. At scale 1,
    // rows 0 to 4 are red and 5 to 9 blue.
    top->setFrame(CGRectMake(0, 0, 20, 5));
    top->setBackgroundColor(CGColorComponents{kCGColorSpaceModelRGB, 4, {1, 0, 0, 1}});
    layer->addSublayer(top.get());

    struct {
        double scale;
        size_t width, height;
    } cases[] = {{0, 60, 30}, {1, 20, 10}, {2, 40, 20}};
    for (const auto &c : cases) {
        Ref<NSData> png = L::dataRepresentationWithScale(layer.get(), c.scale);
        decoded d = decodePNG(png.get());
        EXPECT_EQ(d.width, c.width) << c.scale;
        EXPECT_EQ(d.height, c.height) << c.scale;
        // An empty picture has already failed the size checks, and reading its pixels would run
        // past the buffer.
        if (d.width == 0) continue;
        EXPECT_EQ(pixel(d, 1, 1), (std::array<int, 4>{255, 0, 0, 255})) << c.scale;
        // Two rows up from the end stays within the blue half at every scale, for example row 8 of
        // 10 at scale 1.
        EXPECT_EQ(pixel(d, 1, d.height - 2), (std::array<int, 4>{0, 0, 255, 255})) << c.scale;
    }

    // A flipped layer turns its sublayers over, and the context is turned
    // over for it, so the picture keeps them where the unflipped layer has them.
    layer->setGeometryFlipped(YES);
    decoded flipped = decodePNG(L::dataRepresentationWithScale(layer.get(), 1).get());
    // Stops the test here if the size is wrong, as the fixed positions below need a picture 20
    // wide.
    ASSERT_EQ(flipped.width, 20u);
    EXPECT_EQ(pixel(flipped, 1, 1), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(flipped, 1, 8), (std::array<int, 4>{0, 0, 255, 255}));
}

TEST(LayerPNG, NoImageGivesNil) {
    // A new layer has an empty frame, so there are no pixels to encode.
    Ref<CALayer> empty = CALayer::layer();
    EXPECT_FALSE(L::dataRepresentationWithScale(empty.get(), 1));
    Ref<CALayer> huge = CALayer::layer();
    // At scale 1 this would be ten thousand million pixels, about 40 GB at four bytes each, so it
    // has to end in nil rather than a crash.
    huge->setFrame(CGRectMake(0, 0, 100000, 100000));
    EXPECT_FALSE(L::dataRepresentationWithScale(huge.get(), 1));
    Ref<CALayer> fine = CALayer::layer();
    fine->setFrame(CGRectMake(0, 0, 2, 2));
    // The frame is valid here, so the scale that is not a number is the sole reason for the nil.
    EXPECT_FALSE(L::dataRepresentationWithScale(fine.get(), std::nan("")));
    // Nothing is left on the context stack.
    EXPECT_FALSE(UIGraphicsGetCurrentContext());
}
} // namespace
