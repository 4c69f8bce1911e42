// A boxed value of one of the runtime's value kinds: geometry structs, ranges,
// pointers. `objCType` is the encoding of what it holds.
#pragma once

#include "platform/objc/Value.h"

class NSValue : public NSObject {
    PAVO_OBJC_CLASS(NSValue, NSObject)
  public:
    NSValue() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSValue> &b);

    static Ref<NSValue> valueWithCGPoint(CGPoint v);
    static Ref<NSValue> valueWithCGSize(CGSize v);
    static Ref<NSValue> valueWithCGRect(CGRect v);
    static Ref<NSValue> valueWithUIEdgeInsets(UIEdgeInsets v);
    static Ref<NSValue> valueWithUIOffset(UIOffset v);
    static Ref<NSValue> valueWithRange(NSRange v);
    static Ref<NSValue> valueWithCGAffineTransform(CGAffineTransform v);
    static Ref<NSValue> valueWithPointer(const void *pointer);
    // Any runtime value that is not an object (numbers give an NSNumber); nil for an empty one.
    static Ref<NSValue> valueWithValue(const pavo::objc::Value &value);

    // Each raises NSInvalidArgumentException when the value holds another type.
    CGPoint CGPointValue() const { return get<CGPoint>(); }
    CGSize CGSizeValue() const { return get<CGSize>(); }
    CGRect CGRectValue() const { return get<CGRect>(); }
    UIEdgeInsets UIEdgeInsetsValue() const { return get<UIEdgeInsets>(); }
    UIOffset UIOffsetValue() const { return get<UIOffset>(); }
    NSRange rangeValue() const { return get<NSRange>(); }
    CGAffineTransform CGAffineTransformValue() const { return get<CGAffineTransform>(); }
    void *pointerValue() const;

    virtual const char *objCType() const { return objCType_; }
    const pavo::objc::Value &value() const { return value_; }
    BOOL isEqualToValue(const NSValue *other) const;

    Ref<NSString> description() const override;
    BOOL isEqual(const NSObject *other) const override;
    NSUInteger hash() const override;
    Ref<NSObject> copy() const override { return Ref<NSObject>(const_cast<NSValue *>(this)); }

  protected:
    template <class T> T get() const {
        if (auto v = std::get_if<T>(&value_)) return *v;
        raiseWrongType(pavo::objc::encode<T>().c_str());
    }
    [[noreturn]] void raiseWrongType(const char *wanted) const;
    // The encoding as text that lives as long as the process: one copy of
    // each, so a boxed value carries a pointer instead of a string of its own.
    static const char *internedEncoding(std::string_view encoding);

    pavo::objc::Value value_;
    const char *objCType_ = "";
};
