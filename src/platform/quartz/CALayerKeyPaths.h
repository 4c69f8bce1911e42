// The animatable key paths of a layer, and the one value form animations
// compute with: a kind and up to sixteen numbers (a colour is its RGBA, a
// transform its m11..m44). Reading and writing go straight to the layer's
// fields, so the presentation copy is written without key-value coding.
//
// Transform key paths below "transform" and "sublayerTransform" read and
// write one part of the matrix taken apart as scale, then rotation about x,
// y and z, then translation; writing a part keeps the others.
#pragma once

#include "platform/graphics/CGImage.h"
#include "platform/graphics/CGPath.h"
#include "platform/objc/NSObject.h"

#include <array>
#include <string_view>

class CALayer;

namespace pavo::quartz {

enum class ValueKind { None, Number, Bool, Point, Size, Rect, Transform, Color, Image, Path };

struct LayerValue {
    ValueKind kind = ValueKind::None;
    std::array<double, 16> v{};
    bool hasColor = false; // for colours: false is no colour
    CGImageRef image;
    CGPathRef path;
};

size_t componentCount(ValueKind kind);
// The kind a key path holds; None when the layer has no such animatable key path.
ValueKind kindOfKeyPath(std::string_view keyPath);
bool readLayerValue(const CALayer &layer, std::string_view keyPath, LayerValue &out);
bool writeLayerValue(CALayer &layer, std::string_view keyPath, const LayerValue &value);

// An animation's value object in the form of `kind`: NSNumber, NSValue of a
// point, size, rectangle or affine transform, CATransform3DValue,
// CGColorObject, CGImageObject, CGPathObject, NSNull for none. False when the
// object does not fit.
bool valueFromObject(const NSObject *object, ValueKind kind, LayerValue &out);
Ref<NSObject> objectFromValue(const LayerValue &value);

// Between a and b at fraction f (colours in RGBA; what cannot be
// interpolated switches half way).
LayerValue interpolate(const LayerValue &a, const LayerValue &b, double f);
// a + b for additive and cumulative animations (transforms concatenate).
LayerValue addValues(const LayerValue &a, const LayerValue &b);
LayerValue scaleValue(const LayerValue &a, double k);
// The distance used by the paced modes.
double distance(const LayerValue &a, const LayerValue &b);
bool interpolates(ValueKind kind);

// The parts of a transform, and a transform made from them.
struct TransformParts {
    double scale[3]{1, 1, 1};
    double rotation[3]{0, 0, 0};
    double translation[3]{0, 0, 0};
};
TransformParts decomposeTransform(const std::array<double, 16> &m);
std::array<double, 16> composeTransform(const TransformParts &parts, const std::array<double, 16> &keep);

} // namespace pavo::quartz
