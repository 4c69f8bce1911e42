// A boxed scalar that keeps its kind: `objCType` is the encoding it was made
// with ("q" for numberWithInteger:), and a Boolean answers "c" as on the
// platform while still knowing it is a Boolean.
#pragma once

#include "platform/foundation/NSString.h"
#include "platform/foundation/NSValue.h"

#include <limits>

class NSNumber : public NSValue {
    PAVO_OBJC_CLASS(NSNumber, NSValue)
  public:
    NSNumber() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSNumber> &b);

    static Ref<NSNumber> numberWithChar(char v);
    static Ref<NSNumber> numberWithUnsignedChar(unsigned char v);
    static Ref<NSNumber> numberWithShort(short v);
    static Ref<NSNumber> numberWithUnsignedShort(unsigned short v);
    static Ref<NSNumber> numberWithInt(int v);
    static Ref<NSNumber> numberWithUnsignedInt(unsigned int v);
    static Ref<NSNumber> numberWithLong(long v);
    static Ref<NSNumber> numberWithUnsignedLong(unsigned long v);
    static Ref<NSNumber> numberWithLongLong(long long v);
    static Ref<NSNumber> numberWithUnsignedLongLong(unsigned long long v);
    static Ref<NSNumber> numberWithFloat(float v);
    static Ref<NSNumber> numberWithDouble(double v);
    static Ref<NSNumber> numberWithBool(BOOL v);
    static Ref<NSNumber> numberWithInteger(NSInteger v);
    static Ref<NSNumber> numberWithUnsignedInteger(NSUInteger v);
    // A scalar runtime value (a bool gives a Boolean); nil for anything else.
    static Ref<NSNumber> numberWithValue(const pavo::objc::Value &value);

    char charValue() const { return as<char>(); }
    unsigned char unsignedCharValue() const { return as<unsigned char>(); }
    short shortValue() const { return as<short>(); }
    unsigned short unsignedShortValue() const { return as<unsigned short>(); }
    int intValue() const { return as<int>(); }
    unsigned int unsignedIntValue() const { return as<unsigned int>(); }
    long longValue() const { return as<long>(); }
    unsigned long unsignedLongValue() const { return as<unsigned long>(); }
    long long longLongValue() const { return as<long long>(); }
    unsigned long long unsignedLongLongValue() const { return as<unsigned long long>(); }
    float floatValue() const { return as<float>(); }
    double doubleValue() const { return as<double>(); }
    BOOL boolValue() const;
    NSInteger integerValue() const { return as<long>(); }
    NSUInteger unsignedIntegerValue() const { return as<unsigned long>(); }
    // Integers exactly; floating values as the shortest decimal that reads back the same.
    NSDecimal decimalValue() const;

    bool isBoolean() const { return objCType_ == kBooleanEncoding; }
    bool isFloatingPoint() const;
    Ref<NSString> stringValue() const { return description(); }
    NSComparisonResult compare(const NSNumber *other) const;
    BOOL isEqualToNumber(const NSNumber *other) const;

    Ref<NSString> description() const override;
    BOOL isEqual(const NSObject *other) const override;
    NSUInteger hash() const override;

  private:
    template <class T> T as() const {
        return std::visit(
            [](const auto &x) -> T {
                using V = std::decay_t<decltype(x)>;
                if constexpr (std::is_floating_point_v<V> && std::is_integral_v<T> &&
                              !std::is_same_v<T, bool>)
                    return clampedIntegral<T>(double(x));
                else if constexpr (std::is_arithmetic_v<V>)
                    return static_cast<T>(x);
                else
                    return T{};
            },
            value_);
    }
    // A double outside T's range would be undefined behaviour as a cast; it
    // saturates at T's ends instead (as the device's conversion does), and NaN is 0.
    template <class T> static T clampedIntegral(double d) {
        if (!(d == d)) return T{};
        if (d <= double(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
        if (d >= double(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
        return static_cast<T>(d);
    }
    static Ref<NSNumber> make(pavo::objc::Value value, bool boolean = false);

    // A Boolean's encoding is "c" as a char's is, but this copy of it, so the
    // kind costs no field of its own.
    static constexpr char kBooleanEncoding[] = "c";
};
