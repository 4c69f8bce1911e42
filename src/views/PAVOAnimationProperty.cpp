/*
 * Describes the layer key paths that can be animated and the names that stand for a layer's
 * current values. Two tables, each built once on first use, drive everything: one gives a key
 * path's type, default text and limits, the other pairs a directive name with an accessor name and
 * a function that reads the layer. The PAVOAnimationProperty methods look up the first table and
 * box the result as an object; null or unknown key paths give a neutral answer, not an error. The
 * CALayerAdditions methods go from directive name to accessor name, then from accessor name to a
 * boxed number read from a layer.
 */
#include "views/PAVOAnimationProperty.h"

#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSValue.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/quartz/CALayer.h"
#include "platform/quartz/CALayerKeyPaths.h"
#include "platform/quartz/CAValueBoxes.h"

#include <cmath>
#include <deque>
#include <limits>
#include <strings.h>

PAVO_OBJC_REGISTER(PAVOAnimationProperty)

namespace pavo::views {

namespace {
// Marks a missing limit. NaN never compares equal, even to itself, so readers must test for it
// with std::isnan and not with ==.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
// The 16 matrix entries row by row, with 1.0 at positions 1, 6, 11 and 16. The number of parts
// matches componentCountOfType for a 3D transform.
constexpr std::string_view kIdentity = "1.0#0.0#0.0#0.0#0.0#1.0#0.0#0.0#0.0#0.0#1.0#0.0#0.0#0.0#0.0#1.0";

// Builds the fixed rows, then 12 sub-key-path rows for each of the two transform prefixes.
std::vector<AnimationKeyPathRow> buildTable() {
    using T = PAVOAnimationPropertyType;
    // After the default text come the minimum and the maximum: borderWidth has minimum 0 and no
    // maximum, opacity runs from 0 to 1. Default texts join their components with '#'. Those of
    // bounds, position and zPosition hold directive names instead of numbers, because their
    // default is whatever the layer has at the time. The extra `true` on bounds marks a zero
    // rectangle as its minimum, which a single number could not express.
    std::vector<AnimationKeyPathRow> t = {
        {"anchorPoint", T::PAVOAnimationPropertyTypePoint, "0.5#0.5", kNone, kNone},
        {"backgroundColor", T::PAVOAnimationPropertyTypeColor, "FFFFFF00", kNone, kNone},
        {"borderColor", T::PAVOAnimationPropertyTypeColor, "000000FF", kNone, kNone},
        {"borderWidth", T::PAVOAnimationPropertyTypeFloat, "0.0", 0, kNone},
        {"bounds", T::PAVOAnimationPropertyTypeRect, "bounds.x#bounds.y#bounds.width#bounds.height", kNone,
         kNone, true},
        {"contents", T::PAVOAnimationPropertyTypeImage, "", kNone, kNone},
        {"contentsRect", T::PAVOAnimationPropertyTypeRect, "0.0#0.0#1.0#1.0", kNone, kNone},
        {"cornerRadius", T::PAVOAnimationPropertyTypeFloat, "0.0", 0, kNone},
        {"doubleSided", T::PAVOAnimationPropertyTypeBool, "1", kNone, kNone},
        {"hidden", T::PAVOAnimationPropertyTypeBool, "0", kNone, kNone},
        {"mask", T::PAVOAnimationPropertyTypeMask, "", kNone, kNone},
        {"maskToBounds", T::PAVOAnimationPropertyTypeBool, "0", kNone, kNone},
        {"opacity", T::PAVOAnimationPropertyTypeFloat, "1.0", 0, 1},
        {"position", T::PAVOAnimationPropertyTypePoint, "position.x#position.y", kNone, kNone},
        {"shadowColor", T::PAVOAnimationPropertyTypeColor, "000000FF", kNone, kNone},
        {"shadowOffset", T::PAVOAnimationPropertyTypeSize, "0.0#-3.0", kNone, kNone},
        {"shadowOpacity", T::PAVOAnimationPropertyTypeFloat, "0.0", 0, 1},
        {"shadowPath", T::PAVOAnimationPropertyTypePath, "", kNone, kNone},
        {"shadowRadius", T::PAVOAnimationPropertyTypeFloat, "3.0", 0, kNone},
        {"sublayers", T::PAVOAnimationPropertyTypeSublayers, "", kNone, kNone},
        {"sublayerTransform", T::PAVOAnimationPropertyTypeTransform3D, kIdentity, kNone, kNone},
        {"transform", T::PAVOAnimationPropertyTypeTransform3D, kIdentity, kNone, kNone},
        {"zPosition", T::PAVOAnimationPropertyTypeFloat, "zPosition", kNone, kNone},
    };
    for (std::string_view prefix : {"transform.", "sublayerTransform."}) {
        static std::deque<std::string> names; // the rows point into these; a deque never moves them
        // Joins prefix and tail, so "transform." and "rotation.x" give "transform.rotation.x". The
        // name must be stored before the row is made, since the row only views it. None of these
        // rows has a maximum.
        auto add = [&](std::string_view tail, T type, std::string_view text, double min) {
            names.push_back(std::string(prefix) + std::string(tail));
            t.push_back({names.back(), type, text, min, kNone});
        };
        for (auto tail : {"rotation", "rotation.x", "rotation.y", "rotation.z"})
            add(tail, T::PAVOAnimationPropertyTypeFloat, "0.0", kNone);
        // Scales start from 1.0, which leaves the size unchanged, and are the only sub-paths with
        // a minimum.
        for (auto tail : {"scale", "scale.x", "scale.y", "scale.z"})
            add(tail, T::PAVOAnimationPropertyTypeFloat, "1.0", 0);
        for (auto tail : {"translation.x", "translation.y", "translation.z"})
            add(tail, T::PAVOAnimationPropertyTypeFloat, "0.0", kNone);
        // Plain translation is a size with two components, unlike the single numbers of its x, y
        // and z paths.
        add("translation", T::PAVOAnimationPropertyTypeSize, "0.0#0.0", kNone);
    }
    return t;
}

// Reads one number out of the layer's transform by key path; gives 0 when the key path cannot be
// read.
double transformPart(const CALayer &l, std::string_view keyPath) {
    pavo::quartz::LayerValue v;
    return pavo::quartz::readLayerValue(l, keyPath, v) ? v.v[0] : 0;
}

// One directive for one matrix entry: PAVO_M(1, 2) gives the name "transform.m12", the accessor
// "currentTransformM12" and a function that reads m12.
#define PAVO_M(R, C)                                                                                         \
    ValueDirective {                                                                                         \
        "transform.m" #R #C, "currentTransformM" #R #C,                                                      \
            [](const CALayer &l) { return double(l.transform().m##R##C); }                                   \
    }

// Each entry holds the directive name, the accessor name and the reading function, then two
// optional flags: the first boxes the result as a bool, the second as a float. With neither set
// the number stays a double. The reading functions all return double, so bools travel as 1.0 or
// 0.0. The rotation, scale and translation names carry no "transform." prefix, though their
// accessors and the key paths they read do name the transform.
std::vector<ValueDirective> buildDirectives() {
    return {
        {"anchorPoint.x", "currentAnchorPointX", [](const CALayer &l) { return double(l.anchorPoint().x); }},
        {"anchorPoint.y", "currentAnchorPointY", [](const CALayer &l) { return double(l.anchorPoint().y); }},
        {"borderWidth", "currentBorderWidth", [](const CALayer &l) { return double(l.borderWidth()); }},
        {"bounds.x", "currentBoundsX", [](const CALayer &l) { return double(l.bounds().origin.x); }},
        {"bounds.y", "currentBoundsY", [](const CALayer &l) { return double(l.bounds().origin.y); }},
        {"bounds.width", "currentBoundsWidth",
         [](const CALayer &l) { return double(l.bounds().size.width); }},
        {"bounds.height", "currentBoundsHeight",
         [](const CALayer &l) { return double(l.bounds().size.height); }},
        {"contentsRect.x", "currentContentsRectX",
         [](const CALayer &l) { return double(l.contentsRect().origin.x); }},
        {"contentsRect.y", "currentContentsRectY",
         [](const CALayer &l) { return double(l.contentsRect().origin.y); }},
        {"contentsRect.width", "currentContentsRectWidth",
         [](const CALayer &l) { return double(l.contentsRect().size.width); }},
        {"contentsRect.height", "currentContentsRectHeight",
         [](const CALayer &l) { return double(l.contentsRect().size.height); }},
        {"cornerRadius", "currentCornerRadius", [](const CALayer &l) { return double(l.cornerRadius()); }},
        {"doubleSided", "currentDoubleSided", [](const CALayer &l) { return l.isDoubleSided() ? 1.0 : 0.0; },
         true},
        {"hidden", "currentHidden", [](const CALayer &l) { return l.isHidden() ? 1.0 : 0.0; }, true},
        {"maskToBounds", "currentMaskToBounds",
         [](const CALayer &l) { return l.masksToBounds() ? 1.0 : 0.0; }, true},
        {"opacity", "currentOpacity", [](const CALayer &l) { return double(l.opacity()); }, false, true},
        {"position.x", "currentPositionX", [](const CALayer &l) { return double(l.position().x); }},
        {"position.y", "currentPositionY", [](const CALayer &l) { return double(l.position().y); }},
        {"shadowOffset.width", "currentShadowOffsetWidth",
         [](const CALayer &l) { return double(l.shadowOffset().width); }},
        {"shadowOffset.height", "currentShadowOffsetHeight",
         [](const CALayer &l) { return double(l.shadowOffset().height); }},
        {"shadowOpacity", "currentShadowOpacity", [](const CALayer &l) { return double(l.shadowOpacity()); },
         false, true},
        {"shadowRadius", "currentShadowRadius", [](const CALayer &l) { return double(l.shadowRadius()); }},
        PAVO_M(1, 1),
        PAVO_M(1, 2),
        PAVO_M(1, 3),
        PAVO_M(1, 4),
        PAVO_M(2, 1),
        PAVO_M(2, 2),
        PAVO_M(2, 3),
        PAVO_M(2, 4),
        PAVO_M(3, 1),
        PAVO_M(3, 2),
        PAVO_M(3, 3),
        PAVO_M(3, 4),
        PAVO_M(4, 1),
        PAVO_M(4, 2),
        PAVO_M(4, 3),
        PAVO_M(4, 4),
        {"zPosition", "currentZPosition", [](const CALayer &l) { return double(l.zPosition()); }},
        {"rotation.x", "currentTransformRotationX",
         [](const CALayer &l) { return transformPart(l, "transform.rotation.x"); }},
        {"rotation.y", "currentTransformRotationY",
         [](const CALayer &l) { return transformPart(l, "transform.rotation.y"); }},
        {"rotation.z", "currentTransformRotationZ",
         [](const CALayer &l) { return transformPart(l, "transform.rotation.z"); }},
        {"scale.x", "currentTransformScaleX",
         [](const CALayer &l) { return transformPart(l, "transform.scale.x"); }},
        {"scale.y", "currentTransformScaleY",
         [](const CALayer &l) { return transformPart(l, "transform.scale.y"); }},
        {"scale.z", "currentTransformScaleZ",
         [](const CALayer &l) { return transformPart(l, "transform.scale.z"); }},
        {"translation.x", "currentTransformTranslationX",
         [](const CALayer &l) { return transformPart(l, "transform.translation.x"); }},
        {"translation.y", "currentTransformTranslationY",
         [](const CALayer &l) { return transformPart(l, "transform.translation.y"); }},
        {"translation.z", "currentTransformTranslationZ",
         [](const CALayer &l) { return transformPart(l, "transform.translation.z"); }},
    };
}
#undef PAVO_M
} // namespace

// Built on the first call and never changed afterwards, so pointers to its rows stay valid while
// the program runs.
const std::vector<AnimationKeyPathRow> &animationKeyPathTable() {
    static const std::vector<AnimationKeyPathRow> table = buildTable();
    return table;
}

// Exact, case-sensitive match over the whole table; null when the key path is not listed. The
// result points into the shared table and must not be freed.
const AnimationKeyPathRow *animationKeyPathRow(std::string_view keyPath) {
    for (const auto &row : animationKeyPathTable())
        if (row.keyPath == keyPath) return &row;
    return nullptr;
}

// How many '#'-separated parts a value text of this type has: "0.5#0.5" is a point with 2. A
// colour is one text and an image one ID, so both count as 1.
size_t componentCountOfType(PAVOAnimationPropertyType type) {
    switch (type) {
    case PAVOAnimationPropertyTypeBool:
    case PAVOAnimationPropertyTypeFloat:
    case PAVOAnimationPropertyTypeDouble:
    case PAVOAnimationPropertyTypeColor:
    case PAVOAnimationPropertyTypeImage: return 1;
    case PAVOAnimationPropertyTypePoint:
    case PAVOAnimationPropertyTypeSize: return 2;
    case PAVOAnimationPropertyTypeRect: return 4;
    case PAVOAnimationPropertyTypeTransform3D: return 16;
    // Types with no component text, such as paths, masks and sublayers, end here.
    default: return 0;
    }
}

// The words for a type in messages. Types without a word of their own share the default one.
const char *diagnosticWordOfType(PAVOAnimationPropertyType type) {
    switch (type) {
    case PAVOAnimationPropertyTypeBool: return "bool";
    case PAVOAnimationPropertyTypeFloat: return "float";
    case PAVOAnimationPropertyTypeDouble: return "double";
    case PAVOAnimationPropertyTypePoint: return "point";
    case PAVOAnimationPropertyTypeSize: return "size";
    case PAVOAnimationPropertyTypeRect: return "rect";
    case PAVOAnimationPropertyTypeColor: return "color RGBA double";
    case PAVOAnimationPropertyTypeImage: return "image ID";
    case PAVOAnimationPropertyTypeTransform3D: return "transform 3D";
    default: return "output type";
    }
}

// Shared and constant like the key path table, so the pointers returned by the two lookups below
// stay valid.
const std::vector<ValueDirective> &valueDirectives() {
    static const std::vector<ValueDirective> list = buildDirectives();
    return list;
}

// Ignores case, so "Bounds.X" finds "bounds.x". The lengths must be equal first: strncasecmp looks
// only at the given number of characters, and without that test "bounds" would match "bounds.x".
// "min" and "max" are not in the list and give null.
const ValueDirective *directiveNamed(std::string_view name) {
    for (const auto &d : valueDirectives())
        if (d.name.size() == name.size() && strncasecmp(d.name.data(), name.data(), name.size()) == 0)
            return &d;
    return nullptr;
}

// The reverse way in, from accessor name to directive; here case matters.
const ValueDirective *directiveWithAccessor(std::string_view accessor) {
    for (const auto &d : valueDirectives())
        if (d.accessor == accessor) return &d;
    return nullptr;
}

} // namespace pavo::views

using pavo::views::animationKeyPathRow;

void PAVOAnimationProperty::registerClass(pavo::objc::ClassBuilder<PAVOAnimationProperty> &b) {
    // Names with a leading "+" in the exposed list are the class methods; the others belong to an
    // instance.
    b.method("initWithProperty:", &PAVOAnimationProperty::initWithProperty)
        .readonlyProperty("type", &PAVOAnimationProperty::type)
        .readonlyProperty("property", &PAVOAnimationProperty::property)
        .readonlyProperty("defaultValue", &PAVOAnimationProperty::defaultValue)
        .classMethod("typeForProperty:", &PAVOAnimationProperty::typeForProperty)
        .classMethod("defaultStringValueForProperty:", &PAVOAnimationProperty::defaultStringValueForProperty)
        .classMethod("defaultValueForProperty:", &PAVOAnimationProperty::defaultValueForProperty)
        .classMethod("minValueForProperty:", &PAVOAnimationProperty::minValueForProperty)
        .classMethod("maxValueForProperty:", &PAVOAnimationProperty::maxValueForProperty)
        .classMethod("availableValueDirectivesForProperty:",
                     &PAVOAnimationProperty::availableValueDirectivesForProperty)
        .classMethod("isRotationProperty:", &PAVOAnimationProperty::isRotationProperty)
        .exposed("AnimationProperty",
                 {"initWithProperty:", "type", "property", "defaultValue",
                  "+typeForProperty:", "+defaultStringValueForProperty:",
                  "+availableValueDirectivesForProperty:", "+isRotationProperty:",
                  "+defaultValueForProperty:", "+maxValueForProperty:", "+minValueForProperty:"});
}

// Type and default value are worked out once here and kept. An unknown or null property still
// gives a usable object, with the unknown type and NSNull as its default.
Ref<PAVOAnimationProperty> PAVOAnimationProperty::initWithProperty(NSString *property) {
    if (!init()) return nullptr;
    property_ = property;
    defaultValue_ = defaultValueForProperty(property);
    type_ = typeForProperty(property);
    return Ref<PAVOAnimationProperty>(this);
}

int32_t PAVOAnimationProperty::typeForProperty(NSString *property) {
    const auto *row = property ? animationKeyPathRow(property->utf8()) : nullptr;
    return row ? row->type : PAVOAnimationPropertyTypeUnknown;
}

// The text form of the default. For "position" it is "position.x#position.y", which needs a layer
// to become numbers.
Ref<NSString> PAVOAnimationProperty::defaultStringValueForProperty(NSString *property) {
    const auto *row = property ? animationKeyPathRow(property->utf8()) : nullptr;
    return NSString::fromUTF8(row ? row->defaultText : "");
}

// The boxed form of the default. It has no layer to ask, so bounds, position and zPosition give
// zeros here, where their default texts name the layer's current values. Images, masks, paths and
// sublayers give NSNull, as does an unknown property.
Ref<NSObject> PAVOAnimationProperty::defaultValueForProperty(NSString *property) {
    const auto *row = property ? animationKeyPathRow(property->utf8()) : nullptr;
    if (!row) return NSNull::null();
    const std::string_view k = row->keyPath;
    auto black = [] { return CGColorObject::colorWithComponents(CGColorMakeRGB(0, 0, 0, 1)); };
    switch (row->type) {
    case PAVOAnimationPropertyTypeBool: return NSNumber::numberWithBool(k == "doubleSided");
    case PAVOAnimationPropertyTypeFloat: {
        float v = 0;
        // "opacity" must match in full, so shadowOpacity keeps 0. The search for "scale" covers
        // the transform and sublayerTransform scales, with or without an axis.
        if (k == "opacity" || k.find("scale") != std::string_view::npos) v = 1;
        if (k == "shadowRadius") v = 3;
        return NSNumber::numberWithFloat(v);
    }
    case PAVOAnimationPropertyTypePoint:
        return NSValue::valueWithCGPoint(k == "anchorPoint" ? CGPoint{0.5, 0.5} : CGPoint{0, 0});
    // Besides shadowOffset this covers the two-component translations, which start at zero.
    case PAVOAnimationPropertyTypeSize:
        return NSValue::valueWithCGSize(k == "shadowOffset" ? CGSize{0, -3} : CGSize{0, 0});
    case PAVOAnimationPropertyTypeRect:
        return NSValue::valueWithCGRect(k == "contentsRect" ? CGRect{{0, 0}, {1, 1}} : CGRect{});
    case PAVOAnimationPropertyTypeColor:
        // Only the background starts fully transparent; border and shadow colours get opaque
        // black.
        if (k == "backgroundColor") return CGColorObject::colorWithComponents(CGColorMakeRGB(0, 0, 0, 0));
        return black();
    case PAVOAnimationPropertyTypeTransform3D:
        return CATransform3DValue::valueWithCATransform3D(CATransform3DIdentity);
    default: return NSNull::null();
    }
}

Ref<NSObject> PAVOAnimationProperty::minValueForProperty(NSString *property) {
    const auto *row = property ? animationKeyPathRow(property->utf8()) : nullptr;
    // Has to come before the NaN test: bounds has no numeric minimum, so that test would answer
    // NSNull for it.
    if (row && row->minIsZeroRect) return NSValue::valueWithCGRect(CGRect{});
    if (!row || std::isnan(row->min)) return NSNull::null();
    return NSNumber::numberWithFloat(float(row->min));
}

// In the table only opacity and shadowOpacity have a maximum, 1; the other properties give NSNull.
Ref<NSObject> PAVOAnimationProperty::maxValueForProperty(NSString *property) {
    const auto *row = property ? animationKeyPathRow(property->utf8()) : nullptr;
    if (!row || std::isnan(row->max)) return NSNull::null();
    return NSNumber::numberWithFloat(float(row->max));
}

// Lists the full set of directive names whatever the property, then adds the limits that apply to
// it: opacity gets both "min" and "max", borderWidth only "min", position neither. A null or
// unknown property still gets the common names.
Ref<NSArray> PAVOAnimationProperty::availableValueDirectivesForProperty(NSString *property) {
    std::vector<Ref<NSObject>> names;
    for (const auto &d : pavo::views::valueDirectives())
        names.push_back(NSString::fromUTF8(d.name));
    const auto *row = property ? animationKeyPathRow(property->utf8()) : nullptr;
    if (row && !std::isnan(row->min)) names.push_back(NSString::fromUTF8("min"));
    if (row && !std::isnan(row->max)) names.push_back(NSString::fromUTF8("max"));
    return NSArray::arrayWithVector(names);
}

// A plain text search with no table lookup, so it accepts "transform.rotation.z",
// "sublayerTransform.rotation" and the bare directive "rotation.x" alike.
BOOL PAVOAnimationProperty::isRotationProperty(NSString *property) {
    return property && property->utf8().find("rotation") != std::string::npos;
}

// Turns "bounds.width" into "currentBoundsWidth", the name that valueOfAccessor takes. Unlike
// directiveNamed it needs the exact case. Null for an unknown name, which includes "min" and
// "max", as they have no accessor.
Ref<NSString> CALayerAdditions::methodNameForAnimationProperty(NSString *directive) {
    if (!directive) return nullptr;
    for (const auto &d : pavo::views::valueDirectives())
        if (d.name == directive->utf8()) return NSString::fromUTF8(d.accessor);
    return nullptr;
}

// Reads the layer's present value through the directive that owns the accessor; null without a
// layer or for an unknown accessor.
Ref<NSNumber> CALayerAdditions::valueOfAccessor(const CALayer *layer, std::string_view accessor) {
    const auto *d = pavo::views::directiveWithAccessor(accessor);
    if (!d || !layer) return nullptr;
    const double v = d->read(*layer);
    // The box follows the type of the layer property: a double-sided layer reads as 1.0 and
    // becomes YES, the two opacities are narrowed to float, and the rest stay double.
    if (d->isBool) return NSNumber::numberWithBool(v != 0);
    if (d->isFloat) return NSNumber::numberWithFloat(float(v));
    return NSNumber::numberWithDouble(v);
}
