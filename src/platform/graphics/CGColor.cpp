/*
 * Builds, copies and compares colour values and converts them to the RGBA that drawing uses. Alpha
 * sits in the last counted component, so reading or replacing it depends on numberOfComponents
 * being right. Only toRGBA gives a model's components an RGB meaning.
 */
#include "platform/graphics/CGColor.h"

#include <algorithm>

size_t CGColorSpaceModelComponentCount(CGColorSpaceModel model) {
    switch (model) {
    case kCGColorSpaceModelMonochrome: return 2;
    case kCGColorSpaceModelRGB: return 4;
    case kCGColorSpaceModelCMYK: return 5;
    case kCGColorSpaceModelLab: return 4;
    default: return 0;
    }
}

CGColorComponents CGColorMakeRGB(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
    return {kCGColorSpaceModelRGB, 4, {red, green, blue, alpha}};
}

CGColorComponents CGColorMakeGray(CGFloat gray, CGFloat alpha) {
    return {kCGColorSpaceModelMonochrome, 2, {gray, alpha}};
}

CGColorComponents CGColorCreateCopyWithAlpha(const CGColorComponents &color, CGFloat alpha) {
    CGColorComponents c = color;
    // A colour without components gets one slot for its alpha; otherwise the index below would
    // wrap around.
    if (c.numberOfComponents == 0) c.numberOfComponents = 1;
    c.components[c.numberOfComponents - 1] = alpha;
    return c;
}

CGFloat CGColorGetAlpha(const CGColorComponents &color) {
    return color.alpha();
}

size_t CGColorGetNumberOfComponents(const CGColorComponents &color) {
    return color.numberOfComponents;
}

// The pointer leads into the argument itself, so it is valid only while that colour lives.
const CGFloat *CGColorGetComponents(const CGColorComponents &color) {
    return color.components.data();
}

bool CGColorEqualToColor(const CGColorComponents &a, const CGColorComponents &b) {
    return a == b;
}

namespace pavo::graphics {
RGBA toRGBA(const CGColorComponents &color) {
    auto clamp = [](double v) { return std::clamp(v, 0.0, 1.0); };
    const auto &k = color.components;
    switch (color.model) {
    case kCGColorSpaceModelMonochrome:
        // Too few components for the model leads to the transparent black at the end.
        if (color.numberOfComponents < 2) break;
        return {clamp(k[0]), clamp(k[0]), clamp(k[0]), clamp(k[1])};
    case kCGColorSpaceModelRGB:
        if (color.numberOfComponents < 4) break;
        return {clamp(k[0]), clamp(k[1]), clamp(k[2]), clamp(k[3])};
    case kCGColorSpaceModelCMYK:
        if (color.numberOfComponents < 5) break;
        // Black scales down what each ink leaves: cyan 0.5 with black 0.2 gives red 0.5 * 0.8 =
        // 0.4.
        return {clamp((1 - k[0]) * (1 - k[3])), clamp((1 - k[1]) * (1 - k[3])),
                clamp((1 - k[2]) * (1 - k[3])), clamp(k[4])};
    default: break;
    }
    return {};
}
} // namespace pavo::graphics
