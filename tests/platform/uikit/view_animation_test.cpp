// Block animations show their frames in between: the block sets the model
// values, each change on a view's layer animates from the old value, and a
// window snapshot taken part-way draws the presentation (geometry, opacity,
// colour) with the view's own drawing.
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/graphics/CGContext.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/quartz/CALayer.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIViewAnimation.h"
#include "platform/uikit/UIWindow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace view_animation_test {

using pavo::uikit::animateWithDuration_animations_completion;
using pavo::uikit::animateWithDuration_delay_options_animations_completion;
using pavo::uikit::UIViewAnimationOptionCurveLinear;

// Draws its left half blue and its right half green with drawRect:, so a
// snapshot tells its drawing from its background and shows how it is scaled.
class HalvesView : public UIView {
    PAVO_OBJC_CLASS(HalvesView, UIView)
  public:
    void drawRect(CGRect) override {
        CGContextRef c = UIGraphicsGetCurrentContext();
        const CGRect b = bounds();
        CGContextSetRGBFillColor(c, 0, 0, 1, 1);
        CGContextFillRect(c, {b.origin, {b.size.width / 2, b.size.height}});
        CGContextSetRGBFillColor(c, 0, 1, 0, 1);
        CGContextFillRect(c,
                          {{b.origin.x + b.size.width / 2, b.origin.y}, {b.size.width / 2, b.size.height}});
    }
};
PAVO_OBJC_REGISTER(HalvesView)

class ViewAnimation : public ::testing::Test {
  protected:
    Ref<UIWindow> window;
    void SetUp() override {
        pavo::dispatch::useVirtualClock();
        window = UIWindow::alloc();
        window->initWithFrame({{0, 0}, {200, 100}});
        window->setBackgroundColor(UIColor::whiteColor());
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        window->setHidden(YES);
        idle();
    }
    static void advance(double s) { pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(s)); }
    static void idle() { pavo::dispatch::RunLoop::main().runUntilIdle(); }
    // The window's pixel at point (x, y), at scale 1, as 0xAARRGGBB.
    uint32_t pixel(CGFloat x, CGFloat y) {
        return pavo::graphics::pixelAt(window->snapshotImage(1), size_t(x), size_t(y));
    }
    Ref<UIView> box(CGRect frame, UIColor *colour) {
        Ref<UIView> v = UIView::alloc()->initWithFrame(frame);
        v->setBackgroundColor(colour);
        window->addSubview(v);
        return v;
    }
};

constexpr uint32_t kRed = 0xFFFF0000, kWhite = 0xFFFFFFFF, kBlue = 0xFF0000FF, kGreen = 0xFF00FF00;

bool near(uint32_t got, uint32_t want, int tolerance = 3) {
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > tolerance) return false;
    return true;
}

// A move half-way (linear) shows the box half-way while its model frame is
// already the end; the completion hears YES at the end, and then the box
// stands at its end.
TEST_F(ViewAnimation, AMoveShowsHalfWayAndEndsAtTheModel) {
    Ref<UIView> v = box({{0, 0}, {20, 20}}, UIColor::redColor());
    std::vector<BOOL> finished;
    animateWithDuration_delay_options_animations_completion(
        1.0, 0, UIViewAnimationOptionCurveLinear,
        [&] {
            v->setFrame({{100, 0}, {20, 20}});
        },
        [&](BOOL f) { finished.push_back(f); });
    EXPECT_EQ(v->frame().origin.x, 100) << "the model takes the end at once";
    EXPECT_EQ(pixel(10, 10), kRed) << "nothing moved yet";
    advance(0.5);
    EXPECT_NEAR(v->layer()->presentationLayer()->position().x, 60, 0.5);
    EXPECT_EQ(pixel(10, 10), kWhite);
    EXPECT_EQ(pixel(55, 10), kRed);
    EXPECT_EQ(pixel(105, 10), kWhite);
    EXPECT_TRUE(finished.empty());
    advance(0.5);
    idle();
    EXPECT_EQ(finished, (std::vector<BOOL>{YES}));
    EXPECT_FALSE(v->layer()->hasAnimations());
    EXPECT_EQ(pixel(55, 10), kWhite);
    EXPECT_EQ(pixel(110, 10), kRed);
}

// Opacity and background colour in between, a delay that shows the old
// values until it has passed, and the default curve (slow at both ends).
TEST_F(ViewAnimation, FadesAndColoursInBetweenAfterTheDelay) {
    Ref<UIView> fading = box({{0, 0}, {20, 20}}, UIColor::redColor());
    Ref<UIView> tinted = box({{40, 0}, {20, 20}}, UIColor::redColor());
    animateWithDuration_delay_options_animations_completion(
        1.0, 0.5, UIViewAnimationOptionCurveLinear,
        [&] {
            fading->setAlpha(0);
            tinted->setBackgroundColor(UIColor::blueColor());
        },
        nullptr);
    advance(0.25);
    EXPECT_EQ(pixel(10, 10), kRed) << "the delay shows the old opacity";
    EXPECT_EQ(pixel(50, 10), kRed) << "and the old colour";
    advance(0.75);
    EXPECT_TRUE(near(pixel(10, 10), 0xFFFF8080, 2)) << std::hex << pixel(10, 10);
    EXPECT_TRUE(near(pixel(50, 10), 0xFF800080, 2)) << std::hex << pixel(50, 10);
    advance(0.5);
    EXPECT_EQ(pixel(10, 10), kWhite);
    EXPECT_EQ(pixel(50, 10), kBlue);

    // Ease in and out: a quarter of the time covers less than a quarter of the way.
    Ref<UIView> eased = box({{0, 50}, {10, 10}}, UIColor::redColor());
    animateWithDuration_animations_completion(
        1.0,
        [&] {
            eased->setCenter({105, 55});
        },
        nullptr);
    advance(0.25);
    const double x = eased->layer()->presentationLayer()->position().x;
    EXPECT_GT(x, 5);
    EXPECT_LT(x, 5 + 100 * 0.25);
}

// A growing view's own drawing (drawRect:, kept at its model size) is
// stretched into the size shown, as its backing store would be.
TEST_F(ViewAnimation, AGrowingViewStretchesItsOwnDrawing) {
    Ref<HalvesView> v = HalvesView::alloc();
    v->initWithFrame({{0, 0}, {40, 40}});
    window->addSubview(v);
    animateWithDuration_delay_options_animations_completion(
        1.0, 0, UIViewAnimationOptionCurveLinear,
        [&] {
            v->setFrame({{0, 0}, {200, 40}});
        },
        nullptr);
    advance(0.5);
    // 120 wide half-way: blue to x 60, green to x 120, white beyond.
    EXPECT_EQ(pixel(55, 20), kBlue);
    EXPECT_EQ(pixel(65, 20), kGreen);
    EXPECT_EQ(pixel(115, 20), kGreen);
    EXPECT_EQ(pixel(125, 20), kWhite);
    advance(0.5);
    idle();
    EXPECT_EQ(pixel(95, 20), kBlue);
    EXPECT_EQ(pixel(195, 20), kGreen);
}

// A second block over a running one goes on from where the first stands,
// and the first one's completion hears that it did not finish.
TEST_F(ViewAnimation, ABlockOverARunningOneStartsWhereItStands) {
    Ref<UIView> v = box({{0, 0}, {20, 20}}, UIColor::redColor());
    std::vector<BOOL> first, second;
    animateWithDuration_delay_options_animations_completion(
        1.0, 0, UIViewAnimationOptionCurveLinear,
        [&] {
            v->setCenter({110, 10});
        },
        [&](BOOL f) { first.push_back(f); });
    advance(0.5);
    animateWithDuration_delay_options_animations_completion(
        1.0, 0, UIViewAnimationOptionCurveLinear,
        [&] {
            v->setCenter({10, 10});
        },
        [&](BOOL f) { second.push_back(f); });
    idle();
    EXPECT_EQ(first, (std::vector<BOOL>{NO}));
    EXPECT_NEAR(v->layer()->presentationLayer()->position().x, 60, 0.5);
    advance(0.5);
    EXPECT_NEAR(v->layer()->presentationLayer()->position().x, 35, 0.5);
    advance(0.5);
    idle();
    EXPECT_EQ(second, (std::vector<BOOL>{YES}));
}

// What is not animated: a block that changes nothing still completes after
// its span; with animations switched off the values only jump; layers that
// are no view's keep to their own (implicit actions are not modelled).
TEST_F(ViewAnimation, WhatABlockLeavesAlone) {
    Ref<UIView> v = box({{0, 0}, {20, 20}}, UIColor::redColor());
    std::vector<BOOL> finished;
    animateWithDuration_animations_completion(
        0.4, [&] { v->setAlpha(1); }, [&](BOOL f) { finished.push_back(f); });
    EXPECT_FALSE(v->layer()->hasAnimations());
    advance(0.3);
    EXPECT_TRUE(finished.empty());
    advance(0.1);
    EXPECT_EQ(finished, (std::vector<BOOL>{YES}));

    pavo::uikit::setAnimationsEnabled(false);
    animateWithDuration_animations_completion(
        0.4, [&] { v->setAlpha(0.5); }, nullptr);
    pavo::uikit::setAnimationsEnabled(true);
    EXPECT_FALSE(v->layer()->hasAnimations());

    Ref<CALayer> plain = CALayer::layer();
    v->layer()->addSublayer(plain);
    animateWithDuration_animations_completion(
        0.4, [&] { plain->setOpacity(0.5); }, nullptr);
    EXPECT_FALSE(plain->hasAnimations());
    EXPECT_EQ(plain->opacity(), 0.5f);
}

} // namespace view_animation_test
