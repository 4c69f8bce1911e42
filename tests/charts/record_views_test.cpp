// Record views on their own: selection, corners, point styles, slices' hit
// testing and how decorations draw.
#include "../support/render_compare.h"
#include "charts/MKRecordView.h"
#include "platform/dispatch/clock.h"

#include <gtest/gtest.h>

#include <cmath>

using pavo::test::pixel;

namespace record_views_test {

template <class View> Ref<View> made(CGRect frame) {
    Ref<View> v = View::alloc();
    v->initWithFrame(frame);
    return v;
}

TEST(RecordViews, SelectionDarkensAndRestoresOnce) {
    Ref<MKBarView> bar = made<MKBarView>(CGRect{{0, 0}, {30, 100}});
    bar->setColor(UIColor::colorWithRed_green_blue_alpha(0.5, 0.8, 0.2, 1).get());
    bar->setBorderColor(UIColor::whiteColor().get());
    bar->setBorderWidth(0.5);
    bar->setAlpha(0.4);
    bar->setSelected(YES);
    CGFloat r, g, b, a;
    ASSERT_TRUE(bar->color()->getRed_green_blue_alpha(&r, &g, &b, &a));
    EXPECT_NEAR(r, 0.2, 1e-9);
    EXPECT_NEAR(g, 0.5, 1e-9);
    EXPECT_NEAR(b, 0.0, 1e-9);
    EXPECT_EQ(bar->borderWidth(), 2.0);
    EXPECT_EQ(bar->alpha(), 1.0);
    // A second selection saves nothing more: deselecting restores the first state.
    bar->setSelected(YES);
    bar->setSelected(NO);
    ASSERT_TRUE(bar->color()->getRed_green_blue_alpha(&r, &g, &b, &a));
    EXPECT_NEAR(r, 0.5, 1e-9);
    EXPECT_EQ(bar->borderWidth(), 0.5);
    EXPECT_NEAR(bar->alpha(), 0.4, 1e-6);
    EXPECT_FALSE(bar->isSelected());
}

TEST(RecordViews, BarPositionsChooseTheRoundedCorners) {
    struct Case {
        int32_t position;
        NSUInteger corners;
    } cases[] = {{0, UIRectCornerTopLeft | UIRectCornerTopRight},
                 {1, 0},
                 {2, UIRectCornerBottomLeft | UIRectCornerBottomRight},
                 {3, UIRectCornerAllCorners},
                 {7, UIRectCornerAllCorners}};
    for (const Case &c : cases)
        EXPECT_EQ(MKBarView::roundedCorners(c.position), c.corners) << c.position;
    // A top segment's mask leaves its bottom corners square.
    Ref<MKBarView> bar = made<MKBarView>(CGRect{{0, 0}, {30, 100}});
    bar->setCornerRadius(10);
    bar->setBarPosition(0);
    Ref<UIBezierPath> mask = bar->maskPathByRoundingCorners();
    EXPECT_TRUE(mask->containsPoint(CGPoint{0.5, 99.5}));
    EXPECT_FALSE(mask->containsPoint(CGPoint{0.5, 0.5}));
}

TEST(RecordViews, PointStylesAndCornerRadius) {
    Ref<MKPointView> point = made<MKPointView>(CGRect{{0, 0}, {10, 10}});
    EXPECT_EQ(point->cornerRadius(), 5); // a circle by default
    point->setCornerRadius(2);           // the chart's corner radius never reaches points
    EXPECT_EQ(point->cornerRadius(), 5);
    point->setPointStyle(2);
    EXPECT_TRUE(point->isHidden());
    point->setPointStyle(0);
    EXPECT_FALSE(point->isHidden());
    EXPECT_EQ(point->cornerRadius(), 0); // a square
    Ref<MKPieSliceView> slice = made<MKPieSliceView>(CGRect{{0, 0}, {100, 100}});
    slice->setCornerRadius(8);
    EXPECT_EQ(slice->cornerRadius(), 0);
    EXPECT_EQ(slice->radius(), 40); // (100 - 20) / 2
}

TEST(RecordViews, OverlappingSlicesHitOnlyTheOneUnderThePoint) {
    // Two slices share one frame: the top-right quarter and the bottom-right one (y up).
    Ref<MKPieSliceView> first = made<MKPieSliceView>(CGRect{{0, 0}, {200, 200}});
    Ref<MKPieSliceView> second = made<MKPieSliceView>(CGRect{{0, 0}, {200, 200}});
    for (auto &s : {first, second})
        s->setRadius(80);
    first->setStartAngle(3 * M_PI / 2);
    first->setEndAngle(2 * M_PI);
    second->setStartAngle(0);
    second->setEndAngle(M_PI / 2);
    // Clockwise from the top in the y-up drawing: the first slice covers the
    // upper right (y above the centre), the second the lower right.
    const CGPoint upperRight{140, 140}, lowerRight{140, 60};
    EXPECT_EQ(first->hitTest_withEvent(upperRight, nullptr).get(), first.get());
    EXPECT_EQ(first->hitTest_withEvent(lowerRight, nullptr), nullptr);
    EXPECT_EQ(second->hitTest_withEvent(lowerRight, nullptr).get(), second.get());
    first->setHidden(YES);
    EXPECT_EQ(first->hitTest_withEvent(upperRight, nullptr), nullptr);
}

TEST(RecordViews, GradientBarsRunFromTheDarkerZeroEnd) {
    pavo::dispatch::useVirtualClock();
    // Drawn alone (no chart flips it), the bar's own flip puts its top at the bottom.
    Ref<MKBarView> bar = made<MKBarView>(CGRect{{0, 0}, {20, 100}});
    bar->setColor(UIColor::colorWithRed_green_blue_alpha(0.9, 0.9, 0.9, 1).get());
    bar->setDecorationStyle(1);
    bar->setValue(NSNumber::numberWithDouble(5).get());
    CGImageRef up = pavo::test::renderView(bar.get(), 1);
    const int nearEnd = pixel(up, 10, 2).r, nearZero = pixel(up, 10, 97).r;
    bar->setValue(NSNumber::numberWithDouble(-5).get());
    bar->setNeedsDisplay();
    CGImageRef down = pavo::test::renderView(bar.get(), 1);
    // A negative bar turns the gradient round.
    EXPECT_GT(std::abs(nearEnd - nearZero), 40); // from 0.6 to 0.9 over the bar
    EXPECT_NE(nearEnd < nearZero, pixel(down, 10, 2).r < pixel(down, 10, 97).r);
}

} // namespace record_views_test
