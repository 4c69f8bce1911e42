/*
 * Boxes one engine length, number and unit together, as a runtime object and registers the
 * selectors by which scripts reach it. The class factories go through withLength, which overwrites
 * the undefined length a fresh object starts with; the initialisers overwrite the receiver's own
 * length and hand the receiver back.
 */
#include "kit/FlexValue.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(FlexValue)

void FlexValue::registerClass(pavo::objc::ClassBuilder<FlexValue> &b) {
    b.classMethod("valueUndefined", &FlexValue::valueUndefined)
        .classMethod("valueAuto", &FlexValue::valueAuto)
        .classMethod("undefined", &FlexValue::undefined)
        .method("initWithValue:unit:", &FlexValue::initWithValue_unit)
        .method("setPoint:", &FlexValue::setPoint)
        .method("setPercent:", &FlexValue::setPercent)
        .method("value", &FlexValue::value)
        .method("setValue", &FlexValue::setValue)
        .method("unit", &FlexValue::unit)
        .method("isUndefined", &FlexValue::isUndefined);
}

Ref<FlexValue> FlexValue::withLength(pavo::flex::Length length) {
    Ref<FlexValue> v = FlexValue::alloc();
    v->value_ = length;
    return v;
}

Ref<FlexValue> FlexValue::valueUndefined() {
    return withLength(pavo::flex::Length::undefined());
}

Ref<FlexValue> FlexValue::valueAuto() {
    return withLength(pavo::flex::Length::autoLength());
}

Ref<NSObject> FlexValue::init() {
    value_ = pavo::flex::Length::undefined();
    return Ref<NSObject>(this);
}

Ref<FlexValue> FlexValue::initWithLength(pavo::flex::Length length) {
    value_ = length;
    return Ref<FlexValue>(this);
}

// The unit arrives as a plain integer, so it is matched against the engine's codes: 50 with unit 2
// becomes 50 percent. Unit 3 also ends in the last branch; valueAuto makes an auto length.
Ref<FlexValue> FlexValue::initWithValue_unit(float value, int32_t unit) {
    if (unit == int32_t(pavo::flex::Unit::Point))
        value_ = pavo::flex::Length::points(value);
    else if (unit == int32_t(pavo::flex::Unit::Percent))
        value_ = pavo::flex::Length::percent(value);
    else
        value_ = {0, pavo::flex::Unit::Undefined};
    return Ref<FlexValue>(this);
}
