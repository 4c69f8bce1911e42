// The carousel control's option answers as a table.
#include "views/PAVOCarouselOptions.h"

#include <gtest/gtest.h>

namespace carousel_options_test {

// Fills one settings struct and asks for options by number, each with a fallback, to see which
// codes the settings answer and which return the fallback.
TEST(CarouselOptions, AnswersByCode) {
    pavo::views::CarouselSettings s;
    s.wrap = true;
    s.showBackfaces = false;
    s.tilt = 0.9;
    s.spacing = 2;
    s.fadeMin = pavo::views::fadeMinFromFadeLeft(5);
    s.fadeMax = 5;
    s.fadeRange = 1;
    s.fadeMinAlpha = 0.25;
    struct Case {
        long code;
        double fallback, want;
    };
    // Code 9 scales its fallback by the spacing, 0.25 * 2 = 0.5; codes without a setting, -1
    // included, return the fallback.
    const Case cases[] = {
        {0, 0, 1},     {1, 1, 0},     {2, 1.5, 1.5}, {3, 30, 30},    {4, 8, 8},   {5, 6.28, 6.28},
        {6, 0.3, 0.3}, {7, 120, 120}, {8, 0.5, 0.9}, {9, 0.25, 0.5}, {10, 0, -5}, {11, 0, 5},
        {12, 3, 1},    {13, 0, 0.25}, {14, 7, 7},    {-1, 4, 4},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(pavo::views::carouselOptionValue(s, c.code, c.fallback), c.want) << c.code;
    s.wrap = false;
    EXPECT_EQ(pavo::views::carouselOptionValue(s, 0, 1), 0);
    // Reading "fadeLeft" back negates fadeMin again.
    EXPECT_EQ(-s.fadeMin, 5);
    // The value passes through a float, so the result is -0.1f widened, not -0.1.
    EXPECT_EQ(pavo::views::fadeMinFromFadeLeft(0.1), double(-0.1f));
}

} // namespace carousel_options_test
