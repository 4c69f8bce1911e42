// The vocabulary of project animations: which layer key paths an animation
// element may animate, the kind of value each holds (its type code), its
// default as a platform value and as value text, the bounds value text may
// name, and the value directives, names that value text uses for the
// animated layer's current values.
//
// One table (`keyPathTable`) holds every key path with its type, default
// text and bounds; the class operations answer from it by exact,
// case-sensitive comparison. The directives are the 48 names of
// `valueDirectives`, each read by one accessor of the layer's model values
// (`CALayerAdditions`); the bound names "min" and "max" follow them where
// the table gives a bound.
//
// Colour defaults: the default value text of `borderColor` and
// `shadowColor` is "000000FF", opaque black like their default value and
// the layer's own default, so a keyframe added with it starts from what the
// layer shows.
#pragma once

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/NSObject.h"

#include <string_view>
#include <vector>

class CALayer;

// Type codes of `typeForProperty:`.
enum PAVOAnimationPropertyType : int32_t {
    PAVOAnimationPropertyTypeUnknown = -1,
    PAVOAnimationPropertyTypeBool = 0,
    PAVOAnimationPropertyTypeFloat = 1,
    PAVOAnimationPropertyTypeDouble = 2,
    PAVOAnimationPropertyTypePoint = 3,
    PAVOAnimationPropertyTypeSize = 4,
    PAVOAnimationPropertyTypeRect = 5,
    PAVOAnimationPropertyTypeColor = 6,
    PAVOAnimationPropertyTypeImage = 7,
    PAVOAnimationPropertyTypeMask = 8,
    PAVOAnimationPropertyTypeSublayers = 9,
    PAVOAnimationPropertyTypePath = 10,
    PAVOAnimationPropertyTypeTransform3D = 11,
};

namespace pavo::views {

// One row of the key path table. Bounds are NaN where there is none (the
// minimum of `bounds` is the zero rectangle, flagged by `minIsZeroRect`).
struct AnimationKeyPathRow {
    std::string_view keyPath;
    PAVOAnimationPropertyType type;
    std::string_view defaultText;
    double min, max;
    bool minIsZeroRect = false;
};
const std::vector<AnimationKeyPathRow> &animationKeyPathTable();
const AnimationKeyPathRow *animationKeyPathRow(std::string_view keyPath);

// Components a type's value text must have (0: any number), and its
// diagnostic word.
size_t componentCountOfType(PAVOAnimationPropertyType type);
const char *diagnosticWordOfType(PAVOAnimationPropertyType type);

// The 48 directives in evaluation order, each with its accessor's name and reader.
struct ValueDirective {
    std::string_view name;
    std::string_view accessor;
    double (*read)(const CALayer &layer);
    bool isBool = false;
    bool isFloat = false;
};
const std::vector<ValueDirective> &valueDirectives();
// The directive whose name equals `name` without regard to case, or the
// accessor so named (exactly); null for anything else.
const ValueDirective *directiveNamed(std::string_view name);
const ValueDirective *directiveWithAccessor(std::string_view accessor);

} // namespace pavo::views

class PAVOAnimationProperty : public NSObject {
    PAVO_OBJC_CLASS(PAVOAnimationProperty, NSObject)
  public:
    PAVOAnimationProperty() = default;
    static void registerClass(pavo::objc::ClassBuilder<PAVOAnimationProperty> &b);

    Ref<PAVOAnimationProperty> initWithProperty(NSString *property);
    int32_t type() const { return type_; }
    Ref<NSString> property() const { return property_; }
    Ref<NSObject> defaultValue() const { return defaultValue_; }

    static int32_t typeForProperty(NSString *property);
    static Ref<NSString> defaultStringValueForProperty(NSString *property);
    static Ref<NSObject> defaultValueForProperty(NSString *property);
    static Ref<NSObject> minValueForProperty(NSString *property);
    static Ref<NSObject> maxValueForProperty(NSString *property);
    static Ref<NSArray> availableValueDirectivesForProperty(NSString *property);
    static BOOL isRotationProperty(NSString *property);

  private:
    int32_t type_ = PAVOAnimationPropertyTypeUnknown;
    Ref<NSString> property_;
    Ref<NSObject> defaultValue_;
};

// The layer category: directive names to accessor names, and the accessors
// themselves (each answers a number read from the layer's model values).
struct CALayerAdditions {
    // Nil for anything but one of the 48 directives (exact, case-sensitive).
    static Ref<NSString> methodNameForAnimationProperty(NSString *directive);
    // The accessor's number; nil for a name that is not one of the 48 accessors.
    static Ref<NSNumber> valueOfAccessor(const CALayer *layer, std::string_view accessor);
};
