/*
 * Drives layout and drawing by hand through layoutIfNeeded and updateForRendering, and checks how
 * often each ran, in which order and with what result. The layout views and the controller append
 * to one vector through a shared global pointer, so their relative order shows up in a single
 * list. The drawing tests use a view that counts its drawings and paints only one quarter, whose
 * edge reveals the scale in the pixels. Pending state carries over from step to step, so a count
 * belongs to everything done to that view so far.
 */
#include "platform/graphics/CGContext.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"
#include "support/render_compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Shared by SplitView and LoggingController, which skip logging while it is null. It points at a
// test's local vector, so the test must set it back to null before that vector goes out of scope.
std::vector<std::string> *layoutLog = nullptr;

// Lays its one subview out to fill its left half, and counts its passes.
class SplitView : public UIView {
    PAVO_OBJC_CLASS(SplitView, UIView)
  public:
    std::string label;
    int passes = 0;
    void layoutSubviews() override {
        ++passes;
        if (layoutLog) layoutLog->push_back(label);
        if (!subviewList().empty()) {
            CGRect b = bounds();
            // Giving the subview a new size is what asks for its own pass, so layout travels down
            // the tree. When the size comes out the same, no further pass follows.
            subviewList()[0]->setFrame({b.origin, {b.size.width / 2, b.size.height}});
        }
    }
};
PAVO_OBJC_REGISTER(SplitView)

class LoggingController : public UIViewController {
    PAVO_OBJC_CLASS(LoggingController, UIViewController)
  public:
    void viewWillLayoutSubviews() override {
        if (layoutLog) layoutLog->push_back("controller:will");
    }
    void viewDidLayoutSubviews() override {
        if (layoutLog) layoutLog->push_back("controller:did");
    }
};
PAVO_OBJC_REGISTER(LoggingController)

// Fills its top-left quarter with red and counts its drawings.
class QuarterView : public UIView {
    PAVO_OBJC_CLASS(QuarterView, UIView)
  public:
    int draws = 0;
    void drawRect(CGRect rect) override {
        ++draws;
        CGContextRef c = UIGraphicsGetCurrentContext();
        CGContextSetRGBFillColor(c, 1, 0, 0, 1);
        // Takes its quarter from the rectangle passed in, so the pixel checks hold only when the
        // whole bounds are handed over, as for a full redraw.
        CGContextFillRect(c, {rect.origin, {rect.size.width / 2, rect.size.height / 2}});
    }
    // A fixed answer that ignores the proposed size, so a test can tell it from the view's current
    // size.
    CGSize sizeThatFits(CGSize) override { return {42, 17}; }
};
PAVO_OBJC_REGISTER(QuarterView)

template <class T> Ref<T> make(CGRect frame) {
    // Holds the object from alloc and drops what initWithFrame returns, so the caller gets a
    // Ref<T> with the subclass's own members.
    Ref<T> v = T::alloc();
    v->initWithFrame(frame);
    return v;
}

TEST(ViewLayout, OnePassLaysOutParentsBeforeTheirSubviews) {
    std::vector<std::string> log;
    layoutLog = &log;
    Ref<SplitView> outer = make<SplitView>({{0, 0}, {100, 100}});
    Ref<SplitView> inner = make<SplitView>(CGRectZero);
    outer->label = "outer";
    inner->label = "inner";
    // A plain view at the bottom shows that the halving carries on: outer is 100 wide, inner gets
    // 50 and this one 25, all in one call.
    inner->addSubview(make<UIView>(CGRectZero));
    outer->addSubview(inner);
    outer->layoutIfNeeded();
    EXPECT_EQ(log, (std::vector<std::string>{"outer", "inner"}))
        << "the size the parent gave asks for a pass";
    EXPECT_EQ(inner->frame(), CGRectMake(0, 0, 50, 100));
    EXPECT_EQ(inner->subviewList()[0]->frame(), CGRectMake(0, 0, 25, 100));

    log.clear();
    outer->layoutIfNeeded();
    EXPECT_TRUE(log.empty()) << "nothing pending";
    outer->setCenter({10, 10});
    outer->layoutIfNeeded();
    EXPECT_TRUE(log.empty()) << "moving needs no layout";

    outer->setNeedsLayout();
    outer->setNeedsLayout();
    // The call is made on the inner view, yet the pending pass belongs to outer, so layout has to
    // start from the top. Outer then gives inner the same frame as before, which is why inner does
    // not appear in the log.
    inner->layoutIfNeeded();
    EXPECT_EQ(log, (std::vector<std::string>{"outer"})) << "asked twice, laid out once, from the top";

    // A controller hears about its view's layout.
    log.clear();
    Ref<LoggingController> controller = LoggingController::alloc();
    controller->setView(outer);
    // The smaller bounds make outer lay out again, which gives inner a new size of 40 x 80.
    // Inner's pass comes after the controller's did hook, because that hook closes outer's own
    // layout and not the whole subtree's.
    outer->setBounds({{0, 0}, {80, 80}});
    outer->layoutIfNeeded();
    EXPECT_EQ(log, (std::vector<std::string>{"controller:will", "outer", "controller:did", "inner"}));
    // The vector is a local of this test; a later pass in another test would otherwise write
    // through a dangling pointer.
    layoutLog = nullptr;
}

// The parent grows by 100 across and 50 down, and the flexible parts of an axis split that by
// their old sizes. Across, the left margin, width and right margin are 10, 30 and 60. With left
// margin and width flexible, the shares are 100 * 10/40 = 25 and 100 * 30/40 = 75, so x is 35 and
// the width 105. Down, 20, 40 and 40 take 10, 20 and 20.
TEST(ViewLayout, AutoresizingSharesTheChangeAmongTheFlexibleParts) {
    struct Case {
        const char *what;
        NSUInteger mask;
        CGRect after;
    };
    const NSUInteger L = UIViewAutoresizingFlexibleLeftMargin, W = UIViewAutoresizingFlexibleWidth,
                     R = UIViewAutoresizingFlexibleRightMargin, T = UIViewAutoresizingFlexibleTopMargin,
                     H = UIViewAutoresizingFlexibleHeight, B = UIViewAutoresizingFlexibleBottomMargin;
    // A (10, 20, 30, 40) subview of a 100 x 100 view that grows to 200 x 150.
    const Case cases[] = {
        {"none", UIViewAutoresizingNone, {{10, 20}, {30, 40}}},
        {"width", W, {{10, 20}, {130, 40}}},
        {"left margin", L, {{110, 20}, {30, 40}}},
        {"right margin", R, {{10, 20}, {30, 40}}},
        {"both margins, in proportion", L | R, {{10 + 100 * 10.0 / 70, 20}, {30, 40}}},
        {"left margin and width", L | W, {{10 + 100 * 10.0 / 40, 20}, {30 + 100 * 30.0 / 40, 40}}},
        {"width and height", W | H, {{10, 20}, {130, 90}}},
        {"top, height and bottom", T | H | B, {{10, 30}, {30, 60}}},
        {"bottom margin", B, {{10, 20}, {30, 40}}},
        {"top margin", T, {{10, 70}, {30, 40}}},
    };
    for (const auto &c : cases) {
        // A fresh pair for each case, since resizing changes the child's frame and would spoil the
        // starting sizes for the next mask.
        Ref<UIView> parent = make<UIView>({{0, 0}, {100, 100}});
        Ref<UIView> child = make<UIView>({{10, 20}, {30, 40}});
        child->setAutoresizingMask(c.mask);
        parent->addSubview(child);
        parent->setFrame({{0, 0}, {200, 150}});
        CGRect f = child->frame();
        EXPECT_NEAR(f.origin.x, c.after.origin.x, 1e-9) << c.what;
        EXPECT_NEAR(f.origin.y, c.after.origin.y, 1e-9) << c.what;
        EXPECT_NEAR(f.size.width, c.after.size.width, 1e-9) << c.what;
        EXPECT_NEAR(f.size.height, c.after.size.height, 1e-9) << c.what;
    }

    // Margins of zero share evenly; sizes never go below zero; the switch turns it off.
    Ref<UIView> parent = make<UIView>({{0, 0}, {100, 100}});
    Ref<UIView> full = make<UIView>({{0, 0}, {100, 100}});
    // Both margins are 0 here, so a split by old size would divide by zero. The parent's loss of
    // 50 is halved instead, which puts x at -25.
    full->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin);
    Ref<UIView> shrinking = make<UIView>({{0, 0}, {30, 30}});
    // Losing 50 from a width of 30 would give -20, so the width is held at 0.
    shrinking->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    parent->addSubview(full);
    parent->addSubview(shrinking);
    parent->setBounds({{0, 0}, {50, 100}});
    EXPECT_EQ(full->frame(), CGRectMake(-25, 0, 100, 100));
    EXPECT_EQ(shrinking->frame().size.width, 0);
    // With the switch off, even a growth from 50 to 300 must leave the frame where the last resize
    // put it.
    parent->setAutoresizesSubviews(NO);
    parent->setBounds({{0, 0}, {300, 100}});
    EXPECT_EQ(full->frame(), CGRectMake(-25, 0, 100, 100));
}

TEST(ViewDrawing, DrawRectBecomesTheLayersContentsAtTheScreenScale) {
    // Fixes the screen scale for as long as this object lives, so the pixel sizes below do not
    // depend on the default device.
    pavo::uikit::ScopedDeviceProfile profile({});
    Ref<QuarterView> v = make<QuarterView>({{0, 0}, {10, 10}});
    v->updateForRendering();
    EXPECT_EQ(v->draws, 1) << "a new view is displayed once";
    CGImageRef contents = v->layer()->contents();
    ASSERT_TRUE(contents);
    EXPECT_EQ(CGImageGetWidth(contents), 20u) << "scale 2 from the device profile";
    // The red quarter is 5 x 5 points, or 10 x 10 pixels at scale 2. Pixel 9 is the last red one
    // and pixel 10 the first that stays transparent, so the pair catches an edge that is off by
    // one.
    EXPECT_TRUE(pavo::test::pixelNear(contents, 0, 0, {255, 0, 0, 255}));
    EXPECT_TRUE(pavo::test::pixelNear(contents, 9, 9, {255, 0, 0, 255}));
    EXPECT_TRUE(pavo::test::pixelNear(contents, 10, 10, {0, 0, 0, 0}));

    v->updateForRendering();
    EXPECT_EQ(v->draws, 1) << "nothing pending";
    v->setNeedsDisplay();
    v->updateForRendering();
    EXPECT_EQ(v->draws, 2);

    // A size change redraws only with the redraw content mode.
    v->setBounds({{0, 0}, {20, 20}});
    // The bounds went from 10 to 20 points, but the existing contents are kept, so the count stays
    // at 2.
    v->updateForRendering();
    EXPECT_EQ(v->draws, 2);
    // The mode is set before the next resize, because it is the size change that triggers the
    // redraw. The new contents are 30 * 2 = 60 pixels wide.
    v->setContentMode(UIViewContentModeRedraw);
    v->setBounds({{0, 0}, {30, 30}});
    v->updateForRendering();
    EXPECT_EQ(v->draws, 3);
    EXPECT_EQ(CGImageGetWidth(v->layer()->contents()), 60u);

    // A view that keeps UIView's own drawRect: gets no backing store.
    Ref<UIView> plain = make<UIView>({{0, 0}, {10, 10}});
    plain->updateForRendering();
    EXPECT_FALSE(plain->layer()->contents());
    // Even an explicit request must not create contents for a view without its own drawing.
    plain->setNeedsDisplay();
    plain->updateForRendering();
    EXPECT_FALSE(plain->layer()->contents());
}

TEST(ViewDrawing, SizeToFitKeepsTheOriginAndTakesTheFittingSize) {
    Ref<QuarterView> v = make<QuarterView>({{5, 6}, {1, 1}});
    v->sizeToFit();
    EXPECT_EQ(v->frame(), CGRectMake(5, 6, 42, 17));
    Ref<UIView> plain = make<UIView>({{5, 6}, {7, 8}});
    EXPECT_EQ(plain->sizeThatFits({100, 100}), CGSizeMake(7, 8)) << "a plain view fits its own size";
}

TEST(ViewDrawing, DrawViewHierarchyScalesTheTreeIntoTheRect) {
    Ref<UIView> root = make<UIView>({{0, 0}, {10, 10}});
    root->setBackgroundColor(UIColor::blueColor());
    Ref<QuarterView> child = make<QuarterView>({{0, 0}, {10, 10}});
    root->addSubview(child);

    EXPECT_FALSE(root->drawViewHierarchyInRect_afterScreenUpdates({{0, 0}, {20, 20}}, YES)) << "no context";

    // Scale 1 makes points and pixels the same, and a context that is not opaque leaves everything
    // outside the target rectangle transparent.
    UIGraphicsBeginImageContextWithOptions({40, 40}, NO, 1);
    // The 10 x 10 tree is drawn into a 20 x 20 rectangle at (10, 10), so lengths double. The
    // child's red quarter covers pixels 10 to 20, root's blue shows from there to 30, and beyond
    // that nothing is drawn.
    EXPECT_TRUE(root->drawViewHierarchyInRect_afterScreenUpdates({{10, 10}, {20, 20}}, YES));
    Ref<UIImage> image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    ASSERT_TRUE(image);
    CGImageRef pixels = image->CGImage();
    EXPECT_TRUE(pavo::test::pixelNear(pixels, 5, 5, {0, 0, 0, 0})) << "outside the rect";
    EXPECT_TRUE(pavo::test::pixelNear(pixels, 12, 12, {255, 0, 0, 255})) << "the subview's drawing, doubled";
    EXPECT_TRUE(pavo::test::pixelNear(pixels, 25, 25, {0, 0, 255, 255})) << "the background";
    EXPECT_TRUE(pavo::test::pixelNear(pixels, 35, 35, {0, 0, 0, 0}));
    // The count covers both calls: the refused one and the successful one together drew the child
    // once.
    EXPECT_EQ(child->draws, 1) << "pending display happened first";
}

} // namespace
