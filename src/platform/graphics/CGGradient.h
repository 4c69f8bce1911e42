// Gradients: colours at locations in [0, 1], interpolated in RGB.
#pragma once

#include "platform/graphics/CGColorSpace.h"

#include <memory>
#include <vector>

class CGGradient {
  public:
    struct Stop {
        CGFloat location;
        pavo::graphics::RGBA color; // straight alpha
    };
    explicit CGGradient(std::vector<Stop> stops) : stops_(std::move(stops)) {}
    // Sorted by location.
    const std::vector<Stop> &stops() const { return stops_; }

  private:
    std::vector<Stop> stops_;
};
using CGGradientRef = std::shared_ptr<const CGGradient>;

using CGGradientDrawingOptions = uint32_t;
inline constexpr CGGradientDrawingOptions kCGGradientDrawsBeforeStartLocation = 1u << 0;
inline constexpr CGGradientDrawingOptions kCGGradientDrawsAfterEndLocation = 1u << 1;

// `components` holds count colours of the space's components plus alpha;
// null locations spread the colours evenly from 0 to 1. Null for count 0 or a
// space other than RGB or grey.
CGGradientRef CGGradientCreateWithColorComponents(const CGColorSpaceRef &space, const CGFloat *components,
                                                  const CGFloat *locations, size_t count);
CGGradientRef CGGradientCreateWithColors(const CGColorSpaceRef &space,
                                         const std::vector<CGColorComponents> &colors,
                                         const CGFloat *locations);
