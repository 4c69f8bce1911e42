/*
 * Checks the layer model of the platform's drawing layers: how frames follow from other
 * properties, how points convert between layers, how the sublayer tree is edited, and how layout
 * and display requests are served. Most tests build a small tree of layers, change one property at
 * a time and compare with values worked out by hand, often putting the property back before the
 * next check. Layout and display are watched through a delegate that notes each call and draws a
 * known rectangle. The last tests cover property defaults and key-value coding, the nesting of
 * transactions, whose state is reached through static calls and must be balanced, and the 3D
 * transform functions.
 */
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSValue.h"
#include "platform/graphics/CGAffineTransform.h"
#include "platform/graphics/CGBitmapContext.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSInvocation.h"
#include "platform/quartz/CALayer.h"
#include "platform/quartz/CATransaction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Setting the frame on a fresh layer, whose anchor is its centre, puts the position in the middle:
// {{50, 20}, {100, 100}} gives position (100, 70). The scaling checks below depend on that.
Ref<CALayer> makeLayer(CGRect frame) {
    Ref<CALayer> l = CALayer::layer();
    l->setFrame(frame);
    return l;
}

// Compares with a tolerance because rotations leave rounding residue; the cosine of M_PI / 2 is
// not exactly 0.
void expectPoint(CGPoint got, CGPoint want, const char *what) {
    EXPECT_NEAR(got.x, want.x, 1e-9) << what;
    EXPECT_NEAR(got.y, want.y, 1e-9) << what;
}

void expectRect(CGRect got, CGRect want, const char *what) {
    EXPECT_NEAR(got.origin.x, want.origin.x, 1e-9) << what;
    EXPECT_NEAR(got.origin.y, want.origin.y, 1e-9) << what;
    EXPECT_NEAR(got.size.width, want.size.width, 1e-9) << what;
    EXPECT_NEAR(got.size.height, want.size.height, 1e-9) << what;
}

// The frame is never set here, only read. It is the bounding box of the bounds after they are
// transformed about the anchor and placed at the position, so it can be worked out from the four
// inputs.
TEST(LayerGeometry, FrameIsDerivedFromBoundsPositionAnchorAndTransform) {
    struct Case {
        const char *what;
        CGRect bounds;
        CGPoint position, anchor;
        CGAffineTransform transform;
        CGRect frame;
    };
    // For the doubled layer the anchor is 50 and 25 from the edges, which become 100 and 50, so
    // the origin is (60 - 100, 40 - 50) = (-40, -10). For the quarter turn the half sides swap to
    // 25 and 50, giving (60 - 25, 40 - 50) = (35, -10).
    const Case cases[] = {
        {"centred anchor",
         {{0, 0}, {100, 50}},
         {60, 40},
         {0.5, 0.5},
         CGAffineTransformIdentity,
         {{10, 15}, {100, 50}}},
        {"top-left anchor",
         {{0, 0}, {100, 50}},
         {60, 40},
         {0, 0},
         CGAffineTransformIdentity,
         {{60, 40}, {100, 50}}},
        {"bounds origin does not move the frame",
         {{30, 70}, {100, 50}},
         {60, 40},
         {0.5, 0.5},
         CGAffineTransformIdentity,
         {{10, 15}, {100, 50}}},
        {"scale about the anchor",
         {{0, 0}, {100, 50}},
         {60, 40},
         {0.5, 0.5},
         CGAffineTransformMakeScale(2, 2),
         {{-40, -10}, {200, 100}}},
        {"scale about a corner anchor",
         {{0, 0}, {100, 50}},
         {60, 40},
         {0, 0},
         CGAffineTransformMakeScale(2, 2),
         {{60, 40}, {200, 100}}},
        {"quarter turn swaps the sides",
         {{0, 0}, {100, 50}},
         {60, 40},
         {0.5, 0.5},
         CGAffineTransformMakeRotation(M_PI / 2),
         {{35, -10}, {50, 100}}},
        {"translation",
         {{0, 0}, {10, 10}},
         {5, 5},
         {0.5, 0.5},
         CGAffineTransformMakeTranslation(3, -4),
         {{3, -4}, {10, 10}}},
    };
    for (const auto &c : cases) {
        Ref<CALayer> l = CALayer::layer();
        l->setBounds(c.bounds);
        l->setPosition(c.position);
        l->setAnchorPoint(c.anchor);
        l->setAffineTransform(c.transform);
        expectRect(l->frame(), c.frame, c.what);
    }
}

TEST(LayerGeometry, SettingTheFrameSetsPositionAndSize) {
    Ref<CALayer> l = CALayer::layer();
    // The anchor is set before the frame because the frame setter uses it to find the position: 10
    // + 0.25 * 40 = 20 and 20 + 1 * 80 = 100.
    l->setAnchorPoint({0.25, 1});
    l->setFrame({{10, 20}, {40, 80}});
    expectPoint(l->position(), {20, 100}, "position holds the anchor");
    EXPECT_EQ(l->bounds().size, CGSizeMake(40, 80));
    expectRect(l->frame(), {{10, 20}, {40, 80}}, "frame reads back");

    // A negative size is standardised.
    l->setFrame({{50, 50}, {-10, -20}});
    // The origin moves to the smallest corner: 50 - 10 = 40 and 50 - 20 = 30, with both sides made
    // positive.
    expectRect(l->frame(), {{40, 30}, {10, 20}}, "standardised");

    // Under a transform only the origin follows.
    l->setAffineTransform(CGAffineTransformMakeScale(2, 2));
    // The asked size of 1 by 1 is ignored while a transform is set. The bounds stay 10 by 20 and
    // the position is moved until the scaled box starts at (0, 0).
    l->setFrame({{0, 0}, {1, 1}});
    EXPECT_EQ(l->bounds().size, CGSizeMake(10, 20));
    expectPoint(l->frame().origin, {0, 0}, "moved under the transform");

    // Values that are not finite are refused.
    CGRect before = l->frame();
    // One bad component is enough for the whole value to be dropped, so the good parts of these
    // rectangles must not be applied either. A NaN let in here would spread to every conversion
    // through the layer.
    l->setFrame({{NAN, 0}, {1, 1}});
    l->setBounds({{0, 0}, {INFINITY, 1}});
    EXPECT_EQ(l->frame(), before);
}

TEST(LayerGeometry, PointsConvertThroughTransformsSublayerTransformsAndFlipping) {
    Ref<CALayer> root = makeLayer({{0, 0}, {200, 200}});
    Ref<CALayer> child = makeLayer({{50, 20}, {100, 100}});
    Ref<CALayer> grandchild = makeLayer({{10, 10}, {20, 20}});
    root->addSublayer(child);
    child->addSublayer(grandchild);

    expectPoint(grandchild->convertPoint_toLayer({0, 0}, root), {60, 30}, "offsets add up");
    expectPoint(root->convertPoint_toLayer({60, 30}, grandchild), {0, 0}, "and back");
    expectPoint(grandchild->convertPoint_fromLayer({60, 30}, root), {0, 0}, "from");
    expectRect(grandchild->convertRect_toLayer({{0, 0}, {20, 20}}, root), {{60, 30}, {20, 20}}, "rect");

    // Scaling the child about its centre (100, 70 in the root).
    child->setAffineTransform(CGAffineTransformMakeScale(2, 2));
    // The corner is 50 left of and 50 above the anchor. Doubled, that is 100 each way from (100,
    // 70), which gives (0, -30).
    expectPoint(child->convertPoint_toLayer({0, 0}, root), {0, -30}, "scaled corner");
    expectPoint(child->convertPoint_toLayer({50, 50}, root), {100, 70}, "the anchor stays put");
    expectPoint(root->convertPoint_toLayer({100, 70}, child), {50, 50}, "inverse");
    // Back to identity, so the next checks see only the property they are about.
    child->setAffineTransform(CGAffineTransformIdentity);

    // The bounds origin shifts what the sublayers see.
    child->setBounds({{10, 10}, {100, 100}});
    // The child's position stays at (100, 70), so its visible top-left is still (50, 20) in the
    // root. The grandchild sits at (10, 10), which is now exactly that corner.
    expectPoint(grandchild->convertPoint_toLayer({0, 0}, root), {50, 20}, "bounds origin");
    child->setBounds({{0, 0}, {100, 100}});

    // A superlayer's sublayer transform acts about its anchor point.
    root->setSublayerTransform(CATransform3DMakeScale(0.5, 0.5, 1));
    // The root's anchor is its centre, (100, 100). The child's corner at (50, 20) is (-50, -80)
    // from it; halved, that is (-25, -40), so the point lands at (75, 60).
    expectPoint(child->convertPoint_toLayer({0, 0}, root), {75, 60}, "sublayer transform");
    root->setSublayerTransform(CATransform3DIdentity);

    // A flipped superlayer turns its sublayers' y axis over within its bounds.
    root->setGeometryFlipped(YES);
    // y is measured from the other edge of the root's height: 200 - 20 = 180. Only the conversion
    // changes; the child's stored geometry does not.
    expectPoint(child->convertPoint_toLayer({0, 0}, root), {50, 180}, "flipped");
    expectRect(child->frame(), {{50, 20}, {100, 100}}, "the frame is the child's own");

    // Layers of separate trees meet in the space their roots are placed in.
    Ref<CALayer> other = makeLayer({{500, 0}, {10, 10}});
    root->setGeometryFlipped(NO);
    // With no common ancestor, the point goes up to the space outside its root, (50, 20), and then
    // down into the other layer: 50 - 500 = -450.
    expectPoint(child->convertPoint_toLayer({0, 0}, other), {-450, 20}, "separate trees");
    expectPoint(child->convertPoint_toLayer({0, 0}, nullptr), {50, 20}, "nil is the root's placement");
}

// The point is given in the space of the root's superlayer, which matches the root's own here
// because its frame starts at (0, 0). The back and front layers overlap from 40 to 60, so (50, 50)
// is the contested point.
TEST(LayerGeometry, HitTestingFindsTheFrontMostVisibleLayer) {
    Ref<CALayer> root = makeLayer({{0, 0}, {100, 100}});
    Ref<CALayer> back = makeLayer({{0, 0}, {60, 60}});
    Ref<CALayer> front = makeLayer({{40, 40}, {60, 60}});
    Ref<CALayer> outside = makeLayer({{90, 90}, {50, 50}});
    root->addSublayer(back);
    root->addSublayer(front);
    front->addSublayer(outside);

    EXPECT_EQ(root->hitTest({50, 50}).get(), front.get()) << "the later sublayer is in front";
    EXPECT_EQ(root->hitTest({10, 10}).get(), back.get());
    EXPECT_EQ(root->hitTest({99, 5}).get(), root.get()) << "no sublayer there";
    EXPECT_EQ(root->hitTest({250, 250}).get(), nullptr) << "outside everything";
    // The layer at (90, 90) inside front covers 130 to 180 in the root. The point is therefore
    // outside both root and front, yet the search still goes down through them.
    EXPECT_EQ(root->hitTest({135, 135}).get(), outside.get()) << "sublayers outside the bounds are found";

    back->setZPosition(1);
    EXPECT_EQ(root->hitTest({50, 50}).get(), back.get()) << "zPosition comes before order";
    back->setHidden(YES);
    EXPECT_EQ(root->hitTest({50, 50}).get(), front.get()) << "hidden layers are skipped";

    root->setMasksToBounds(YES);
    // The same point as before now misses, because it is outside the root's own bounds and masking
    // stops the search there.
    EXPECT_EQ(root->hitTest({135, 135}).get(), nullptr) << "masking to bounds cuts the search";
    EXPECT_TRUE(root->containsPoint({0, 0}));
    EXPECT_FALSE(root->containsPoint({100, 50})) << "max edges are outside";
}

// Returns plain pointers without retaining, so the result is good only while something else holds
// the layers.
std::vector<CALayer *> order(CALayer *l) {
    std::vector<CALayer *> out;
    for (auto &s : l->sublayerList())
        out.push_back(s.get());
    return out;
}

TEST(LayerTree, SublayersKeepTheOrderTheOperationsAsk) {
    Ref<CALayer> root = CALayer::layer();
    Ref<CALayer> a = CALayer::layer(), b = CALayer::layer(), c = CALayer::layer(), d = CALayer::layer();
    EXPECT_EQ(root->sublayers().get(), nullptr) << "nil while empty";
    root->addSublayer(a);
    root->addSublayer(b);
    root->insertSublayer_atIndex(c, 1);
    EXPECT_EQ(order(root), (std::vector<CALayer *>{a, c, b}));
    root->insertSublayer_below(d, a);
    EXPECT_EQ(order(root), (std::vector<CALayer *>{d, a, c, b}));
    // d is already a sublayer, so it is taken from its old place first and must not appear twice.
    root->insertSublayer_above(d, b);
    EXPECT_EQ(order(root), (std::vector<CALayer *>{a, c, b, d})) << "moving within the same superlayer";
    root->insertSublayer_atIndex(a, 99);
    EXPECT_EQ(order(root), (std::vector<CALayer *>{c, b, d, a})) << "past the end appends";
    // The replacement is itself in the list, at its end. It leaves that place and takes b's, so c,
    // b, d, a becomes c, a, d with a present once.
    root->replaceSublayer_with(b, a);
    EXPECT_EQ(order(root), (std::vector<CALayer *>{c, a, d}));
    EXPECT_EQ(b->superlayer(), nullptr);
    d->removeFromSuperlayer();
    EXPECT_EQ(order(root), (std::vector<CALayer *>{c, a}));
    EXPECT_EQ(d->superlayer(), nullptr);

    // Adding to another superlayer takes the layer out of the first.
    Ref<CALayer> other = CALayer::layer();
    other->addSublayer(c);
    EXPECT_EQ(order(root), (std::vector<CALayer *>{a}));
    EXPECT_EQ(c->superlayer(), other.get());

    Ref<NSArray> list = root->sublayers();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->count(), 1u);
    // Replaces the whole list: layers that are not in the new array lose their superlayer, and the
    // new ones gain it.
    root->setSublayers(NSArray::arrayWithObjects({b.get(), d.get()}));
    EXPECT_EQ(order(root), (std::vector<CALayer *>{b, d}));
    EXPECT_EQ(a->superlayer(), nullptr);
}

TEST(LayerTree, CyclesForeignSiblingsAndMasksAreRefused) {
    Ref<CALayer> root = CALayer::layer(), child = CALayer::layer(), stranger = CALayer::layer();
    root->addSublayer(child);
    // A layer may not be its own ancestor, directly or through a child. A cycle would make walks
    // up or down the tree endless.
    EXPECT_THROW(root->addSublayer(root), NSException);
    EXPECT_THROW(child->addSublayer(root), NSException);
    // The sibling named here is in no tree, so there is no place to insert next to. The refusal
    // has to come before any change, which the order check below confirms.
    EXPECT_THROW(root->insertSublayer_below(stranger, CALayer::layer()), NSException);
    EXPECT_THROW(root->replaceSublayer_with(stranger, child), NSException);
    EXPECT_EQ(order(root), (std::vector<CALayer *>{child.get()})) << "the tree is unchanged";
    // Adding null is a quiet no-op, unlike the misuses above, which throw.
    root->addSublayer(nullptr);
    EXPECT_EQ(root->sublayerList().size(), 1u);

    Ref<CALayer> mask = CALayer::layer();
    root->setMask(mask);
    EXPECT_THROW(child->addSublayer(mask), NSException) << "a mask is in no tree";
    EXPECT_THROW(stranger->setMask(mask), NSException) << "a mask serves one layer";
    EXPECT_THROW(stranger->setMask(child), NSException) << "a sublayer cannot become a mask";
    // Clearing the mask ends its role, after which the same layer may join a tree as an ordinary
    // sublayer.
    root->setMask(nullptr);
    child->addSublayer(mask);
    EXPECT_EQ(mask->superlayer(), child.get());
}

TEST(LayerTree, ASuperlayerGoingAwayLeavesItsSublayersWhole) {
    Ref<CALayer> child = CALayer::layer();
    {
        Ref<CALayer> root = CALayer::layer();
        root->addSublayer(child);
    }
    // The root is destroyed at the end of the block while the child lives on. Its link upwards
    // must be cleared by then, or it would point at freed memory.
    EXPECT_EQ(child->superlayer(), nullptr);
    EXPECT_GE(child->retainCount(), 1u);
}

// A delegate that records what the layer asks of it.
class RecordingDelegate : public NSObject, public CALayerDelegate {
    PAVO_OBJC_CLASS(RecordingDelegate, NSObject)
  public:
    // Kept in call order, so a test can check who was laid out and in which sequence. The pointers
    // are not retained.
    std::vector<CALayer *> laidOut;
    int draws = 0;
    // Returned from displayLayer; true tells the layer that its contents are taken care of, so
    // drawLayer_inContext is not called.
    bool providesContents = false;
    // When true, each layout callback marks the same layer again, which would loop forever if a
    // pass picked up requests made during itself.
    bool askAgain = false;
    BOOL displayLayer(CALayer *) override { return providesContents; }
    void drawLayer_inContext(CALayer *, const CGContextRef &context) override {
        ++draws;
        CGContextSetRGBFillColor(context, 1, 0, 0, 1);
        // Covers only part of the 4 by 2 layer of the display test, so that flipping or wrong
        // scaling shows up in the pixels.
        CGContextFillRect(context, {{0, 0}, {2, 1}});
    }
    void layoutSublayersOfLayer(CALayer *layer) override {
        laidOut.push_back(layer);
        if (askAgain) layer->setNeedsLayout();
    }
};

TEST(LayerLayout, OnePassLaysOutFromTheTopMostLayerThatNeedsIt) {
    Ref<RecordingDelegate> d = RecordingDelegate::alloc();
    Ref<CALayer> root = CALayer::layer(), child = CALayer::layer(), leaf = CALayer::layer();
    for (CALayer *l : {root.get(), child.get(), leaf.get()})
        l->setDelegate(d);
    root->addSublayer(child);
    child->addSublayer(leaf);
    // Serves the requests left by the setup. The record is then cleared, so what follows holds
    // only calls the test itself caused.
    for (CALayer *l : {root.get(), child.get(), leaf.get()})
        l->layoutIfNeeded();
    d->laidOut.clear();

    // Asking again during layout waits for the next pass.
    d->askAgain = true;
    root->setNeedsLayout();
    leaf->setBounds({{0, 0}, {5, 5}}); // a size change asks for layout
    // Called on the leaf, but the pass starts at the root, the highest ancestor that is marked.
    // The child between them was not marked, so it is passed over and missing from the expected
    // list.
    leaf->layoutIfNeeded();
    EXPECT_EQ(d->laidOut, (std::vector<CALayer *>{root.get(), leaf.get()})) << "ancestors first, one pass";
    EXPECT_TRUE(root->needsLayout()) << "the request made during layout stands";

    d->askAgain = false;
    // With askAgain off, this pass serves the requests left standing and leaves the tree settled
    // before the move is tried.
    root->layoutIfNeeded();
    leaf->setPosition({3, 3});
    EXPECT_FALSE(child->needsLayout()) << "moving a layer does not lay its superlayer out";
}

TEST(LayerDisplay, DisplayDrawsThroughTheDelegateIntoContents) {
    Ref<RecordingDelegate> d = RecordingDelegate::alloc();
    Ref<CALayer> l = CALayer::layer();
    l->setDelegate(d);
    l->setBounds({{0, 0}, {4, 2}});
    l->setContentsScale(2);
    l->displayIfNeeded();
    // Setting the bounds and the scale does not ask for display by itself; it takes
    // setNeedsDisplay.
    EXPECT_EQ(d->draws, 0) << "nothing asked for display yet";
    l->setNeedsDisplay();
    l->displayIfNeeded();
    EXPECT_EQ(d->draws, 1);
    EXPECT_FALSE(l->needsDisplay());
    ASSERT_TRUE(l->contents());
    EXPECT_EQ(CGImageGetWidth(l->contents()), 8u) << "bounds x contentsScale";
    EXPECT_EQ(CGImageGetHeight(l->contents()), 4u);
    // The delegate drew (0, 0, 2, 1) in a y-down space: the top-left quarter.
    EXPECT_EQ(pavo::graphics::pixelAt(l->contents(), 0, 0), 0xFFFF0000u);
    // At scale 2 the 2 by 1 fill covers pixels 0 to 3 across and 0 to 1 down. (3, 1) is the last
    // one inside, while (4, 0) and (0, 2) are the first ones outside and must stay clear.
    EXPECT_EQ(pavo::graphics::pixelAt(l->contents(), 3, 1), 0xFFFF0000u);
    EXPECT_EQ(pavo::graphics::pixelAt(l->contents(), 4, 0), 0u);
    EXPECT_EQ(pavo::graphics::pixelAt(l->contents(), 0, 2), 0u);

    // A delegate that provides the contents itself is not asked to draw.
    d->providesContents = true;
    l->setNeedsDisplay();
    l->displayIfNeeded();
    EXPECT_EQ(d->draws, 1);

    // Sizes the backing store cannot hold leave no contents instead of failing.
    d->providesContents = false;
    // At scale 2 this asks for 200000 pixels a side. The earlier contents must go as well, so that
    // no stale image stays on a layer of another size.
    l->setBounds({{0, 0}, {100000, 100000}});
    l->display();
    EXPECT_FALSE(l->contents());
    l->setBounds({{0, 0}, {0, 10}});
    l->display();
    EXPECT_FALSE(l->contents());

    l->setBounds({{0, 0}, {10, 10}});
    // Turned on after the change to 10 by 10, so widening to 11 is the only size change made under
    // the flag.
    l->setNeedsDisplayOnBoundsChange(YES);
    l->setBounds({{0, 0}, {11, 10}});
    EXPECT_TRUE(l->needsDisplay()) << "redisplay on a size change when asked";
}

TEST(LayerProperties, DefaultsAndKeyValueCodingFollowThePlatform) {
    Ref<CALayer> l = CALayer::layer();
    EXPECT_EQ(l->anchorPoint(), CGPointMake(0.5, 0.5));
    EXPECT_FALSE(l->backgroundColor());
    ASSERT_TRUE(l->borderColor());
    EXPECT_EQ(l->borderColor()->components[0], 0) << "black border";
    EXPECT_EQ(l->shadowOffset(), CGSizeMake(0, -3));
    EXPECT_EQ(l->shadowRadius(), 3);
    EXPECT_EQ(l->shadowOpacity(), 0);
    EXPECT_EQ(l->opacity(), 1);
    EXPECT_EQ(l->maskedCorners(), kCALayerAllCorners);
    EXPECT_EQ(l->contentsGravity()->UTF8String(), std::string("resize"));
    EXPECT_EQ(l->presentationLayer()->opacity(), 1) << "a copy of the model without animations";
    EXPECT_EQ(l->modelLayer().get(), l.get());

    // Key-value coding reaches the registered properties.
    l->setValue_forKey(NSValue::valueWithCGRect({{1, 2}, {3, 4}}), "bounds"_ns);
    EXPECT_EQ(l->bounds(), CGRectMake(1, 2, 3, 4));
    l->setValue_forKey(NSNumber::numberWithDouble(7), "cornerRadius"_ns);
    EXPECT_EQ(l->cornerRadius(), 7);
    l->setValue_forKey(NSNumber::numberWithBool(YES), "masksToBounds"_ns);
    EXPECT_TRUE(l->masksToBounds());
    Ref<NSNumber> opacity = pavo::objc::cast<NSNumber>(l->valueForKey("opacity"_ns));
    ASSERT_TRUE(opacity);
    // "f" is the type code for float. The boxed value keeps the property's own type instead of
    // widening to double.
    EXPECT_EQ(std::string(opacity->objCType()), "f");

    // NaN fails every comparison, so a guard that only rejects values <= 0 would let it through;
    // the scale has to be accepted only when it is > 0.
    l->setContentsScale(0);
    l->setContentsScale(NAN);
    EXPECT_EQ(l->contentsScale(), 1) << "scales not above 0 are refused";
}

// Transaction state outlives a single call, so the test starts and ends at depth 0 and would upset
// later users if a begin were left open.
TEST(Transaction, CommitRunsTheCompletionAndNestedValuesInherit) {
    std::vector<std::string> ran;
    EXPECT_EQ(CATransaction::depth(), 0u);
    CATransaction::begin();
    CATransaction::setDisableActions(YES);
    CATransaction::setCompletionBlock([&] { ran.push_back("outer"); });
    CATransaction::begin();
    EXPECT_TRUE(CATransaction::disableActions()) << "inherited";
    CATransaction::setAnimationDuration(1);
    CATransaction::setCompletionBlock([&] { ran.push_back("inner"); });
    // No animations were added, so there is nothing to wait for and the block runs within commit.
    // The outer block must not run yet.
    CATransaction::commit();
    EXPECT_EQ(ran, (std::vector<std::string>{"inner"}));
    // The outer level never set a duration, so it reads the default of 0.25 again instead of the
    // inner 1.
    EXPECT_EQ(CATransaction::animationDuration(), 0.25) << "the inner duration ended with it";
    CATransaction::commit();
    EXPECT_EQ(ran, (std::vector<std::string>{"inner", "outer"}));
    EXPECT_FALSE(CATransaction::disableActions());
    CATransaction::commit(); // unbalanced: ignored
    EXPECT_EQ(CATransaction::depth(), 0u);

    // No begin is open here, so the block belongs to an implicit transaction, and flush is what
    // commits it.
    CATransaction::setCompletionBlock([&] { ran.push_back("implicit"); });
    CATransaction::flush();
    EXPECT_EQ(ran.back(), "implicit");
}

TEST(Transform3D, AffinePartsRoundTripAndInversionUndoes) {
    CGAffineTransform a = CGAffineTransformRotate(CGAffineTransformMakeScale(2, 3), 0.5);
    CATransform3D t = CATransform3DMakeAffineTransform(a);
    EXPECT_TRUE(CATransform3DIsAffine(t));
    // Exact equality is fair here, since the conversion only copies the six affine parts and
    // computes nothing.
    EXPECT_TRUE(CGAffineTransformEqualToTransform(CATransform3DGetAffineTransform(t), a));
    CATransform3D id = CATransform3DConcat(t, CATransform3DInvert(t));
    // Reads the matrix as 16 consecutive numbers, which relies on its fields being laid out in
    // order from m11. Indexes 0, 5, 10 and 15 are the diagonal, hence i % 5 == 0.
    const CGFloat *p = &id.m11;
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(p[i], (i % 5 == 0) ? 1 : 0, 1e-12) << i;

    // A turn about z matches the affine rotation.
    CATransform3D z = CATransform3DMakeRotation(0.7, 0, 0, 1);
    CGAffineTransform r = CGAffineTransformMakeRotation(0.7);
    CGAffineTransform zr = CATransform3DGetAffineTransform(z);
    EXPECT_NEAR(zr.a, r.a, 1e-12);
    EXPECT_NEAR(zr.b, r.b, 1e-12);
    EXPECT_NEAR(zr.c, r.c, 1e-12);
    // An axis of length zero names no direction and cannot be normalised, so the result is
    // identity and not a matrix of NaN.
    EXPECT_TRUE(CATransform3DIsIdentity(CATransform3DMakeRotation(1, 0, 0, 0)));
    CATransform3D singular = CATransform3DMakeScale(0, 1, 1);
    // A matrix that flattens x has no inverse. It comes back unchanged, so callers cannot tell
    // failure from the result alone.
    EXPECT_EQ(CATransform3DInvert(singular), singular);
    // A move along z has no place in a 2D affine transform, so taking the affine part would lose
    // it.
    EXPECT_FALSE(CATransform3DIsAffine(CATransform3DMakeTranslation(0, 0, 1)));
}

PAVO_OBJC_REGISTER(RecordingDelegate)

} // namespace
