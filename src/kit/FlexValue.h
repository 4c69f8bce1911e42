// One length of the flexbox engine as an object: what the layout object's FV
// accessors give and take, so scripts and stored keys can carry a length with
// its unit. Units: 0 undefined, 1 points, 2 percent, 3 auto; the undefined
// number is 1e21.
#pragma once

#include "platform/flex/FlexNode.h"
#include "platform/objc/NSObject.h"

#include <cstdint>

class FlexValue : public NSObject {
    PAVO_OBJC_CLASS(FlexValue, NSObject)
  public:
    FlexValue() = default;
    static void registerClass(pavo::objc::ClassBuilder<FlexValue> &b);

    static Ref<FlexValue> valueUndefined();
    static Ref<FlexValue> valueAuto();
    // The undefined number.
    static double undefined() { return double(pavo::flex::kUndefined); }
    static Ref<FlexValue> withLength(pavo::flex::Length length);

    // Holds the undefined length.
    Ref<NSObject> init() override;
    // `init:` (the engine length is no runtime type, so native code only).
    Ref<FlexValue> initWithLength(pavo::flex::Length length);
    // Units other than points and percent give number 0, unit 0.
    Ref<FlexValue> initWithValue_unit(float value, int32_t unit);
    void setPoint(float value) { value_ = pavo::flex::Length::points(value); }
    void setPercent(float value) { value_ = pavo::flex::Length::percent(value); }
    float value() const { return value_.value; }
    // Takes nothing: the number, widened.
    double setValue() const { return double(value_.value); }
    int32_t unit() const { return int32_t(value_.unit); }
    BOOL isUndefined() const { return pavo::flex::isUndefined(value_.value); }
    // `_value` / `set_value:`.
    pavo::flex::Length _value() const { return value_; }
    void set_value(pavo::flex::Length length) { value_ = length; }

  private:
    pavo::flex::Length value_ = pavo::flex::Length::undefined();
};
