// The carousel control's answers to its carousel view's option questions,
// as a plain function of the control's settings: wrapping and backfaces as
// 1 or 0, the tilt and the fade limits as set, the spacing as a multiple of
// the view's default, and the view's own default for everything else
// (offset multiplier, visible items, ring count, arc, angle, radius, and
// codes past 13).
#pragma once

namespace pavo::views {

struct CarouselSettings {
    bool wrap = true;
    bool showBackfaces = false;
    double tilt = 0, spacing = 0;
    double fadeMin = 0, fadeMax = 0, fadeRange = 0, fadeMinAlpha = 0;
};

double carouselOptionValue(const CarouselSettings &settings, long code, double fallback);

// "fadeLeft" is kept negated, in single precision, as `fadeMin`.
double fadeMinFromFadeLeft(double fadeLeft);

} // namespace pavo::views
