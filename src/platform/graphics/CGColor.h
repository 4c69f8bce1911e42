// Colours as drawing takes them: a value holding a colour space model and its
// components, alpha last. UIColor answers one from `CGColor()`.
#pragma once

#include "platform/foundation/CGGeometry.h"

#include <array>
#include <cstddef>
#include <cstdint>

// Colour space models, numbered as the platform numbers them.
enum CGColorSpaceModel : int32_t {
    kCGColorSpaceModelUnknown = -1,
    kCGColorSpaceModelMonochrome = 0,
    kCGColorSpaceModelRGB = 1,
    kCGColorSpaceModelCMYK = 2,
    kCGColorSpaceModelLab = 3,
    kCGColorSpaceModelDeviceN = 4,
    kCGColorSpaceModelIndexed = 5,
    kCGColorSpaceModelPattern = 6,
};

// A colour: its space's model and its components, alpha last (grey: level,
// alpha; RGB: red, green, blue, alpha; CMYK: cyan, magenta, yellow, black,
// alpha).
struct CGColorComponents {
    static constexpr size_t kMaxComponents = 5;
    CGColorSpaceModel model = kCGColorSpaceModelUnknown;
    size_t numberOfComponents = 0; // alpha included; at most kMaxComponents
    std::array<CGFloat, kMaxComponents> components{};
    CGFloat alpha() const { return numberOfComponents ? components[numberOfComponents - 1] : 0; }
    friend bool operator==(const CGColorComponents &, const CGColorComponents &) = default;
};

// How many components (alpha included) a model carries; 0 for models without
// a fixed count (unknown, indexed, pattern, DeviceN), which carry alpha only.
size_t CGColorSpaceModelComponentCount(CGColorSpaceModel model);

CGColorComponents CGColorMakeRGB(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
CGColorComponents CGColorMakeGray(CGFloat gray, CGFloat alpha);
CGColorComponents CGColorCreateCopyWithAlpha(const CGColorComponents &color, CGFloat alpha);
CGFloat CGColorGetAlpha(const CGColorComponents &color);
size_t CGColorGetNumberOfComponents(const CGColorComponents &color);
const CGFloat *CGColorGetComponents(const CGColorComponents &color);
bool CGColorEqualToColor(const CGColorComponents &a, const CGColorComponents &b);

namespace pavo::graphics {
// Straight (not premultiplied) RGBA in [0, 1] as drawing uses it: grey levels
// spread to RGB, components clamped. Models without an RGB reading give
// transparent black.
struct RGBA {
    double r = 0, g = 0, b = 0, a = 0;
};
RGBA toRGBA(const CGColorComponents &color);
} // namespace pavo::graphics
