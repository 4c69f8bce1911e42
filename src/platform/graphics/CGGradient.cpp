/*
 * Turns colour lists into gradients. Both creation functions check the colour space, pair every
 * colour's RGBA value with a location, and pass the stops to makeGradient, which sorts them into
 * the order that CGGradient's readers expect.
 */
#include "platform/graphics/CGGradient.h"

#include <algorithm>

namespace {
CGGradientRef makeGradient(std::vector<CGGradient::Stop> stops) {
    if (stops.empty()) return nullptr;
    // Stability matters for stops sharing a location: with 0, 0.5, 0.5, 1 the two middle colours
    // keep the caller's order, and so the direction of the hard edge.
    std::stable_sort(stops.begin(), stops.end(),
                     [](const auto &a, const auto &b) { return a.location < b.location; });
    return std::make_shared<CGGradient>(std::move(stops));
}

CGFloat locationAt(const CGFloat *locations, size_t i, size_t count) {
    if (locations) return std::clamp(locations[i], CGFloat(0), CGFloat(1));
    // Three colours land at 0, 0.5 and 1; a single one is set apart because count - 1 would divide
    // by zero.
    return count == 1 ? 0 : CGFloat(i) / CGFloat(count - 1);
}
} // namespace

CGGradientRef CGGradientCreateWithColorComponents(const CGColorSpaceRef &space, const CGFloat *components,
                                                  const CGFloat *locations, size_t count) {
    CGColorSpaceModel model = CGColorSpaceGetModel(space);
    if (!components || count == 0 ||
        (model != kCGColorSpaceModelRGB && model != kCGColorSpaceModelMonochrome))
        return nullptr;
    // Also the step between colours, so components must hold count * n values.
    size_t n = CGColorSpaceModelComponentCount(model);
    std::vector<CGGradient::Stop> stops;
    for (size_t i = 0; i < count; ++i) {
        CGColorComponents c{model, n, {}};
        std::copy(components + i * n, components + (i + 1) * n, c.components.begin());
        stops.push_back({locationAt(locations, i, count), pavo::graphics::toRGBA(c)});
    }
    return makeGradient(std::move(stops));
}

CGGradientRef CGGradientCreateWithColors(const CGColorSpaceRef &space,
                                         const std::vector<CGColorComponents> &colors,
                                         const CGFloat *locations) {
    CGColorSpaceModel model = CGColorSpaceGetModel(space);
    // A null space passes here, since each colour carries its own model.
    if (colors.empty() || (space && model != kCGColorSpaceModelRGB && model != kCGColorSpaceModelMonochrome))
        return nullptr;
    std::vector<CGGradient::Stop> stops;
    for (size_t i = 0; i < colors.size(); ++i)
        stops.push_back({locationAt(locations, i, colors.size()), pavo::graphics::toRGBA(colors[i])});
    return makeGradient(std::move(stops));
}
