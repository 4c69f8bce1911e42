// The animation vocabulary as tables: the key path table, the directives
// and their accessors, value text conversion, and the path text form.
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSValue.h"
#include "platform/quartz/CALayer.h"
#include "platform/quartz/CAValueBoxes.h"
#include "project/SystemLog.h"
#include "views/CGPathRefSerializer.h"
#include "views/PAVOAnimationProperty.h"
#include "views/PAVOKeyframeValue.h"

#include <gtest/gtest.h>

#include <cmath>

namespace animation_values_test {

// Runs rows of input through the key path table, the value text converter and the path reader and
// writer, and compares each answer with a fixed one. The first tests ask the table by key path and
// the accessor list by directive. The fixture then converts texts against a layer whose values are
// set beforehand, so directives in the text resolve to known numbers. The last tests turn a path
// into bytes and back, then feed the reader texts that end early.
Ref<NSString> s(const char *t) {
    return NSString::fromUTF8(t);
}

TEST(AnimationProperty, KeyPathTableAnswersTypesDefaultsAndBounds) {
    struct Row {
        const char *keyPath;
        // -1 is the answer for a key path the table does not know.
        int32_t type;
        const char *defaultText;
        // The 48 common directives, plus one for each bound the key path offers: opacity has both
        // and reaches 50.
        size_t directives;
    };
    // Spelling and case must match exactly: "maskToBounds" is known, "masksToBounds" and "Opacity"
    // are not. An unknown path still gets the 48 common directives. A default may itself be
    // directive text, as for "bounds", with # between the components.
    const Row rows[] = {
        {"transform.scale.y", 1, "1.0", 49},
        {"sublayerTransform.scale", 1, "1.0", 49},
        {"transform.translation", 4, "0.0#0.0", 48},
        {"maskToBounds", 0, "0", 48},
        {"masksToBounds", -1, "", 48},
        {"Opacity", -1, "", 48},
        {"opacity", 1, "1.0", 50},
        {"shadowOpacity", 1, "0.0", 50},
        {"bounds", 5, "bounds.x#bounds.y#bounds.width#bounds.height", 48},
        {"contents", 7, "", 48},
        {"mask", 8, "", 48},
        {"shadowPath", 10, "", 48},
        {"sublayers", 9, "", 48},
        {"borderColor", 6, "000000FF", 48},
        {"shadowColor", 6, "000000FF", 48},
        {"backgroundColor", 6, "FFFFFF00", 48},
        {"zPosition", 1, "zPosition", 48},
        {"shadowRadius", 1, "3.0", 49},
        {"transform", 11, "1.0#0.0#0.0#0.0#0.0#1.0#0.0#0.0#0.0#0.0#1.0#0.0#0.0#0.0#0.0#1.0", 48},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(PAVOAnimationProperty::typeForProperty(s(r.keyPath)), r.type) << r.keyPath;
        // The result is used without a null check, so an unknown key path has to give an empty
        // string rather than null.
        EXPECT_EQ(PAVOAnimationProperty::defaultStringValueForProperty(s(r.keyPath))->utf8(), r.defaultText)
            << r.keyPath;
        EXPECT_EQ(PAVOAnimationProperty::availableValueDirectivesForProperty(s(r.keyPath))->count(),
                  r.directives)
            << r.keyPath;
    }
    // The common directives fill indexes 0 to 47 and the bounds follow them, "min" before "max".
    Ref<NSArray> opacity = PAVOAnimationProperty::availableValueDirectivesForProperty(s("opacity"));
    EXPECT_EQ(static_cast<NSString *>(opacity->objectAtIndex(0))->utf8(), "anchorPoint.x");
    EXPECT_EQ(static_cast<NSString *>(opacity->objectAtIndex(47))->utf8(), "translation.z");
    EXPECT_EQ(static_cast<NSString *>(opacity->objectAtIndex(48))->utf8(), "min");
    EXPECT_EQ(static_cast<NSString *>(opacity->objectAtIndex(49))->utf8(), "max");

    EXPECT_EQ(
        static_cast<NSNumber *>(PAVOAnimationProperty::maxValueForProperty(s("opacity")).get())->floatValue(),
        1);
    // A missing bound is the NSNull object, not a null pointer, so callers have to compare against
    // NSNull.
    EXPECT_EQ(PAVOAnimationProperty::maxValueForProperty(s("borderWidth")).get(), NSNull::null());
    // "bounds" has a minimum value, a zero rect, although its 48 directives do not include "min".
    Ref<NSObject> minimum = PAVOAnimationProperty::minValueForProperty(s("bounds"));
    Ref<NSValue> boundsMin(dynamic_cast<NSValue *>(minimum.get()));
    ASSERT_TRUE(boundsMin);
    EXPECT_EQ(boundsMin->CGRectValue(), CGRect{});
    // The value form answers NSNull for an unknown path, where the text form answers an empty
    // string.
    EXPECT_EQ(PAVOAnimationProperty::defaultValueForProperty(s("nothing")).get(), NSNull::null());
    Ref<NSValue> anchor(
        dynamic_cast<NSValue *>(PAVOAnimationProperty::defaultValueForProperty(s("anchorPoint")).get()));
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->CGPointValue(), CGPointMake(0.5, 0.5));
    Ref<NSObject> borderValue = PAVOAnimationProperty::defaultValueForProperty(s("borderColor"));
    Ref<CGColorObject> border(dynamic_cast<CGColorObject *>(borderValue.get()));
    ASSERT_TRUE(border && border->color());
    EXPECT_EQ(pavo::graphics::toRGBA(*border->color()).a, 1) << "opaque black, like its text";

    // An instance made for one property gives the same kind of answers as the static lookups. Type
    // 4 covers pairs: here the pair is a size, while "transform.translation" has two numbers under
    // the same type.
    Ref<PAVOAnimationProperty> p = PAVOAnimationProperty::alloc()->initWithProperty(s("shadowOffset"));
    EXPECT_EQ(p->type(), 4);
    EXPECT_EQ(static_cast<NSValue *>(p->defaultValue().get())->CGSizeValue(), CGSizeMake(0, -3));

    // One entry spells out std::pair so the list has an element type to deduce; bare braces alone
    // would not compile.
    for (auto [keyPath, yes] : {std::pair{"sublayerTransform.rotation.z", true},
                                {"transform.rotation", true},
                                {"transform", false},
                                {"Rotation", false}})
        EXPECT_EQ(PAVOAnimationProperty::isRotationProperty(s(keyPath)), yes) << keyPath;
}

TEST(AnimationProperty, DirectivesNameTheirAccessorsExactly) {
    // The same 48 that the table test counts for a key path without bounds.
    EXPECT_EQ(pavo::views::valueDirectives().size(), 48u);
    for (auto [directive, accessor] : {std::pair{"transform.m34", "currentTransformM34"},
                                       {"transform.m44", "currentTransformM44"},
                                       {"maskToBounds", "currentMaskToBounds"},
                                       {"rotation.z", "currentTransformRotationZ"}})
        EXPECT_EQ(CALayerAdditions::methodNameForAnimationProperty(s(directive))->utf8(), accessor);
    // "min" has no accessor because its value depends on the key path being converted, not on the
    // layer alone.
    for (const char *none : {"min", "Opacity", "scale"})
        EXPECT_FALSE(CALayerAdditions::methodNameForAnimationProperty(s(none))) << none;

    Ref<CALayer> layer = CALayer::layer();
    // A quarter turn about z, so the accessor should read back pi/2, about 1.5708.
    layer->setTransform(CATransform3DMakeRotation(M_PI_2, 0, 0, 1));
    layer->setMasksToBounds(YES);
    EXPECT_NEAR(CALayerAdditions::valueOfAccessor(layer, "currentTransformRotationZ")->doubleValue(), 1.5708,
                1e-4)
        << "radians, not degrees";
    EXPECT_TRUE(CALayerAdditions::valueOfAccessor(layer, "currentMaskToBounds")->boolValue());
    // An accessor name that is not known gives null, not a zero number.
    EXPECT_FALSE(CALayerAdditions::valueOfAccessor(layer, "currentNothing"));
}

// Gives each test a fresh layer with known geometry and opacities, and two shortcuts around
// convertValueText. The values differ from one another, so a directive that reads the wrong
// property shows up as a wrong number.
class ValueText : public ::testing::Test {
  protected:
    void SetUp() override {
        layer->setBounds({{1, 2}, {30, 40}});
        layer->setPosition({20, 50});
        layer->setZPosition(10);
        // Opacities are floats, which is why the expected values below are built from 0.8f and
        // 0.25f and not from the double literals.
        layer->setOpacity(0.8f);
        layer->setShadowOpacity(0.25f);
    }
    Ref<NSObject> convert(const char *text, const char *keyPath) {
        return pavo::views::convertValueText(s(text), s(keyPath), layer, nullptr);
    }
    // A result that is not a number becomes NAN, which is within no tolerance, so the row fails
    // instead of passing as 0.
    double number(const char *text, const char *keyPath) {
        Ref<NSNumber> n(dynamic_cast<NSNumber *>(convert(text, keyPath).get()));
        return n ? n->doubleValue() : NAN;
    }
    Ref<CALayer> layer = CALayer::layer();
};

TEST_F(ValueText, NumbersDirectivesAndBounds) {
    struct Row {
        const char *text, *keyPath;
        double expected;
    };
    // Rotation text is in degrees and comes out in radians: "90" gives about 1.5708. Directives
    // take the layer's values, so "zPosition + 5" is 10 + 5, and "2 ** 3 + -(1)" is 8 - 1. Here
    // directives and "MAX" match in either case. Empty text, a division by zero, a comparison, a
    // function without a numeric result and very deep nesting all give 0 rather than an error.
    const Row rows[] = {
        {"90", "transform.rotation.z", double(float(90)) * M_PI / 180},
        {"max", "opacity", 1},
        {"min/2", "opacity", 0},
        {"MAX", "shadowOpacity", 1},
        {"", "opacity", 0},
        {"zPosition + 5", "zPosition", 15},
        {"opacity * 2 - 0.6", "opacity", double(0.8f) * 2 - 0.6},
        {"shadowOpacity", "opacity", 0.25},
        {"SHADOWOPACITY + opacity", "opacity", double(0.25f + 0.8f)},
        {"FUNCTION($layer, 'currentZPosition') * 2", "zPosition", 20},
        {"FUNCTION($layer, 'description')", "zPosition", 0},
        {"2 ** 3 + -(1)", "zPosition", 7},
        {"0x10", "zPosition", 16},
        {"min", "zPosition", 0},
        {"1/0", "zPosition", 0},
        {"position.x > 3", "zPosition", 0},
        {"((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((1))))))))))))))))))))))))))))))))"
         "))))))))))"
         "))))))))))))))))))))))))",
         "zPosition", 0},
    };
    for (const Row &r : rows)
        EXPECT_NEAR(number(r.text, r.keyPath), r.expected, 1e-6) << r.text;
}

TEST_F(ValueText, PointsRectsTransformsAndColours) {
    // The text is split at # and each part is evaluated by itself: 20 + 100 gives 120 for x, and
    // position.y gives 50.
    Ref<NSValue> p(dynamic_cast<NSValue *>(convert("position.x + 100#position.y", "position").get()));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->CGPointValue(), CGPointMake(120, 50));
    // Case does not matter in value text, unlike in methodNameForAnimationProperty, which rejects
    // "Opacity".
    p = dynamic_cast<NSValue *>(convert("Position.X + 100#POSITION.Y", "position").get());
    EXPECT_EQ(p->CGPointValue(), CGPointMake(120, 50));
    p = dynamic_cast<NSValue *>(convert("1.5#2", "position").get());
    EXPECT_EQ(p->CGPointValue(), CGPointMake(1.5, 2));
    // This is the table's default text for "bounds", so converting the default yields the layer's
    // own rect.
    Ref<NSValue> r(
        dynamic_cast<NSValue *>(convert("bounds.x#bounds.y#bounds.width#bounds.height", "bounds").get()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->CGRectValue(), CGRectMake(1, 2, 30, 40));
    // The default has sixteen parts with 1.0 at indexes 0, 5, 10 and 15, the diagonal, which makes
    // the identity.
    Ref<CATransform3DValue> t(dynamic_cast<CATransform3DValue *>(
        convert(PAVOAnimationProperty::defaultStringValueForProperty(s("transform"))->utf8().c_str(),
                "transform")
            .get()));
    ASSERT_TRUE(t);
    EXPECT_TRUE(CATransform3DIsIdentity(t->CATransform3DValue_()));

    // Eight hex digits, red first and alpha last, in either letter case.
    for (const char *red : {"FF0000FF", "ff0000ff"}) {
        Ref<CGColorObject> c(dynamic_cast<CGColorObject *>(convert(red, "backgroundColor").get()));
        ASSERT_TRUE(c && c->color()) << red;
        auto rgba = pavo::graphics::toRGBA(*c->color());
        EXPECT_EQ(rgba.r, 1);
        EXPECT_EQ(rgba.g, 0);
        EXPECT_EQ(rgba.a, 1);
    }
    Ref<CGColorObject> c(dynamic_cast<CGColorObject *>(convert("FF0000", "backgroundColor").get()));
    ASSERT_TRUE(c && c->color());
    EXPECT_EQ(pavo::graphics::toRGBA(*c->color()).a, 0) << "six digits evaluate to 0: transparent black";

    EXPECT_EQ(convert("1#2", "mask").get(), NSNull::null());
    EXPECT_EQ(convert("12", "contents").get(), NSNull::null()) << "no project, no image";
    // The capture starts only now, so the single line counted below belongs to the next
    // conversion.
    pavo::project::SystemLogCapture log;
    // A point needs two parts; three give NSNull and one log line instead of a partly filled
    // point.
    EXPECT_EQ(convert("1#2#3", "position").get(), NSNull::null());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "Conversion error from value 1#2#3 to point");
}

TEST(PathText, WritesAndReadsTheStoredForm) {
    // One element of each kind, so every letter of the text form is written once.
    CGMutablePathRef path = CGPathCreateMutable();
    CGPathMoveToPoint(path, nullptr, 0, 0);
    CGPathAddLineToPoint(path, nullptr, 100, 50.5);
    CGPathAddQuadCurveToPoint(path, nullptr, 10, 20, 30, 40);
    CGPathAddCurveToPoint(path, nullptr, 1, 2, 3, 4, 5, 6);
    CGPathCloseSubpath(path);
    Ref<NSData> data = CGPathRefSerializer::dataFromPath(path);
    ASSERT_TRUE(data);
    // The length is passed because the bytes are not known to end in a zero.
    const std::string text(reinterpret_cast<const char *>(data->bytes()), data->length());
    // Spaces separate numbers only; the next letter follows the last number directly.
    EXPECT_EQ(text, "M0 0L100 50.5Q10 20 30 40C1 2 3 4 5 6Z");
    Ref<NSError> error;
    CGPathRef back = CGPathRefSerializer::pathFromData_error(data, &error);
    EXPECT_FALSE(error);
    EXPECT_TRUE(back && *back == *path) << "every written text reads back";

    // Numbers are written with eight significant digits and switch to exponents when very large or
    // small, so 123456789 becomes 1.2345679e+08 and longer values come back rounded.
    CGMutablePathRef fine = CGPathCreateMutable();
    CGPathMoveToPoint(fine, nullptr, 1.23456789, 123456789);
    CGPathAddLineToPoint(fine, nullptr, 1e-10, 0);
    data = CGPathRefSerializer::dataFromPath(fine);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(data->bytes()), data->length()),
              "M1.2345679 1.2345679e+08L1e-10 0");
    // No path gives no data, whereas an empty path gives data of length 0.
    EXPECT_FALSE(CGPathRefSerializer::dataFromPath(nullptr));
    EXPECT_EQ(CGPathRefSerializer::dataFromPath(CGPathCreateMutable())->length(), 0u);
    EXPECT_FALSE(CGPathRefSerializer::pathFromData_error(nullptr, &error));
}

// A failed read still returns the elements completed before the fault, with the error alongside,
// so a non-null path alone does not mean success.
TEST(PathText, ReadingStopsAtTheFirstBadElementOrPoint) {
    struct Row {
        const char *text;
        size_t elements;
        long errorAt; // -1: no error
        const char *noun;
    };
    const char *element = "Noun describing a single component -move,line,curve operation - of a path element";
    const char *point = "Singular noun describing a 2 vector used in a path element";
    // Spaces may follow a number but may not lead the text or follow Z. The index marks where the
    // failed item starts: "Q1 2" has its first point and lacks the second at 4, the end of the
    // text, and adds no element. "M0" fails at 1, where its incomplete point begins.
    const Row rows[] = {
        {"", 0, -1, nullptr},           {"M0 0L100 50.5Z", 3, -1, nullptr},
        {"M 0 0 L1 1", 2, -1, nullptr}, {"Z M0 0", 0, 1, element}, // a close with nothing open adds nothing
        {" M0 0", 0, 0, element},       {"Q1 2", 0, 4, point},
        {"M0 0X1 1", 1, 4, element},    {"M0", 0, 1, point},
    };
    for (const Row &r : rows) {
        Ref<NSError> error;
        CGPathRef path = CGPathRefSerializer::pathFromData_error(NSData::fromBytes(r.text), &error);
        ASSERT_TRUE(path) << r.text;
        EXPECT_EQ(path->elements().size(), r.elements) << r.text;
        // Rows without an error leave here, since their noun is null and must not reach
        // std::string below.
        if (r.errorAt < 0) {
            EXPECT_FALSE(error) << r.text;
            continue;
        }
        ASSERT_TRUE(error) << r.text;
        EXPECT_EQ(error->domain()->utf8(), "CGPathSerializationErrorDomain");
        Ref<NSNumber> at(
            dynamic_cast<NSNumber *>(error->userInfo()->objectForKey(CGPathSerializationIndexErrorKey)));
        ASSERT_TRUE(at);
        EXPECT_EQ(long(at->unsignedIntegerValue()), r.errorAt) << r.text;
        // An index equal to the text's length is allowed by substr and gives an empty rest, as for
        // "Q1 2"; "M0 0X1 1" leaves "X1 1".
        const std::string rest = std::string(r.text).substr(size_t(r.errorAt));
        EXPECT_EQ(error->localizedDescription()->utf8(), "Invalid data " + std::string(r.noun) + " [" +
                                                             std::to_string(r.errorAt) + ": " + rest + "]");
    }
}

} // namespace animation_values_test
