/*
 * Turns a carousel's settings into the numbers its view asks for, one option code at a time.
 */
#include "views/PAVOCarouselOptions.h"

#include "platform/uikit/CarouselArrangement.h"

namespace pavo::views {

double carouselOptionValue(const CarouselSettings &s, long code, double fallback) {
    switch (code) {
    case pavo::uikit::CarouselOptionWrap: return s.wrap ? 1.0 : 0.0;
    case pavo::uikit::CarouselOptionShowBackfaces: return s.showBackfaces ? 1.0 : 0.0;
    case pavo::uikit::CarouselOptionTilt: return s.tilt;
    // The one setting scaled by the view's default: spacing 1.5 with a default of 2 answers 3, and
    // an unset spacing of 0 answers 0.
    case pavo::uikit::CarouselOptionSpacing: return s.spacing * fallback;
    case pavo::uikit::CarouselOptionFadeMin: return s.fadeMin;
    case pavo::uikit::CarouselOptionFadeMax: return s.fadeMax;
    case pavo::uikit::CarouselOptionFadeRange: return s.fadeRange;
    case pavo::uikit::CarouselOptionFadeMinAlpha: return s.fadeMinAlpha;
    default: return fallback;
    }
}

double fadeMinFromFadeLeft(double fadeLeft) {
    // A fadeLeft of 0.5 becomes -0.5.
    return double(-float(fadeLeft));
}

} // namespace pavo::views
