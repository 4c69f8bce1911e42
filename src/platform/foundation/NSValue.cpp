/*
 * Boxes a runtime value, such as a geometry struct, a range or a pointer, in an object together
 * with its type encoding. The factories for single kinds wrap their argument in the value variant
 * and pass it to valueWithValue, which sends numbers to NSNumber and stores the rest with an
 * interned encoding. Reading back checks the held kind and raises on a mismatch. Equality, hash
 * and description work from the value and its encoding.
 */
#include "platform/foundation/NSValue.h"

#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/format.h"

#include <array>
#include <mutex>
#include <string>
#include <unordered_set>

PAVO_OBJC_REGISTER(NSValue)

using pavo::objc::Value;

namespace {
template <class T> Ref<NSValue> boxed(const T &v) {
    Ref<NSValue> value = NSValue::valueWithValue(Value(v));
    return value;
}
// %g keeps six significant digits and drops trailing zeros: 320 prints as "320", 1234567 as
// "1.23457e+06".
std::string num(double v) {
    return pavo::objc::format("%g", v);
}
} // namespace

const char *NSValue::internedEncoding(std::string_view encoding) {
    // Scalars (every number) answer from a table without a lock.
    static const auto scalars = [] {
        std::array<std::array<char, 2>, 256> t{};
        for (size_t c = 0; c < t.size(); ++c)
            t[c] = {char(c), 0};
        return t;
    }();
    if (encoding.size() == 1) return scalars[static_cast<unsigned char>(encoding[0])].data();
    static std::mutex mutex;
    static auto *known = new std::unordered_set<std::string>; // never freed: pointers into it are kept
    std::lock_guard lock(mutex);
    // The set does not move its elements when it grows, so a returned pointer stays valid. An
    // encoding seen before yields the pointer handed out the first time.
    return known->emplace(encoding).first->c_str();
}

// Empty values and objects give nil, and numbers leave early as NSNumber objects. For the rest
// `value_` and `objCType_` are set together and must agree, since isEqual and the error text of
// the getters use both.
Ref<NSValue> NSValue::valueWithValue(const Value &v) {
    if (std::holds_alternative<std::monostate>(v) || std::holds_alternative<Ref<NSObject>>(v)) return nullptr;
    bool scalar = std::visit(
        [](const auto &x) {
            using V = std::decay_t<decltype(x)>;
            return std::is_arithmetic_v<V>;
        },
        v);
    if (scalar) return NSNumber::numberWithValue(v);
    Ref<NSValue> value = alloc();
    value->value_ = v;
    value->objCType_ = internedEncoding(pavo::objc::encodingOfValue(v));
    return value;
}

Ref<NSValue> NSValue::valueWithCGPoint(CGPoint v) {
    return boxed(v);
}
Ref<NSValue> NSValue::valueWithCGSize(CGSize v) {
    return boxed(v);
}
Ref<NSValue> NSValue::valueWithCGRect(CGRect v) {
    return boxed(v);
}
Ref<NSValue> NSValue::valueWithUIEdgeInsets(UIEdgeInsets v) {
    return boxed(v);
}
Ref<NSValue> NSValue::valueWithUIOffset(UIOffset v) {
    return boxed(v);
}
Ref<NSValue> NSValue::valueWithRange(NSRange v) {
    return boxed(v);
}
Ref<NSValue> NSValue::valueWithCGAffineTransform(CGAffineTransform v) {
    return boxed(v);
}
// Boxes the address alone: the memory behind it is neither copied nor kept alive, and its const is
// dropped for storage.
Ref<NSValue> NSValue::valueWithPointer(const void *pointer) {
    return boxed(pavo::objc::Pointer{const_cast<void *>(pointer)});
}

void *NSValue::pointerValue() const {
    if (auto p = std::get_if<pavo::objc::Pointer>(&value_)) return p->address;
    raiseWrongType("^v");
}

// Asks the virtual objCType, so a subclass that overrides it reports its own type. It does not
// return, which is why the getters end with this call.
void NSValue::raiseWrongType(const char *wanted) const {
    NSException::raise(NSInvalidArgumentException,
                       pavo::objc::format("<%s: %p> holds type '%s', not '%s'", getClass()->name().c_str(),
                                          static_cast<const void *>(this), objCType(), wanted));
}

BOOL NSValue::isEqualToValue(const NSValue *other) const {
    return isEqual(other);
}

// Encodings are compared as text, not by pointer, because a subclass may return a string of its
// own from objCType. Two points {1, 2} are equal; a CGPoint and a CGSize with the same numbers are
// not.
BOOL NSValue::isEqual(const NSObject *other) const {
    auto *o = dynamic_cast<const NSValue *>(other);
    return o && std::string_view(o->objCType()) == objCType() && o->value_ == value_;
}

// Built from the kind, not the contents: points {1, 2} and {3, 4} share a hash, and isEqual tells
// them apart.
NSUInteger NSValue::hash() const {
    return std::hash<std::string_view>()(objCType_) ^ value_.index();
}

Ref<NSString> NSValue::description() const {
    // The branch is chosen at compile time, as each reads fields that other kinds lack. A rect at
    // 0, 0 sized 320 by 480 gives "NSRect: {{0, 0}, {320, 480}}"; a kind without a branch shows
    // its encoding in angle brackets.
    std::string text = std::visit(
        [&](const auto &x) -> std::string {
            using V = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<V, CGPoint>)
                return "NSPoint: {" + num(x.x) + ", " + num(x.y) + "}";
            else if constexpr (std::is_same_v<V, CGSize>)
                return "NSSize: {" + num(x.width) + ", " + num(x.height) + "}";
            else if constexpr (std::is_same_v<V, CGRect>)
                return "NSRect: {{" + num(x.origin.x) + ", " + num(x.origin.y) + "}, {" + num(x.size.width) +
                       ", " + num(x.size.height) + "}}";
            else if constexpr (std::is_same_v<V, UIEdgeInsets>)
                return "UIEdgeInsets: {" + num(x.top) + ", " + num(x.left) + ", " + num(x.bottom) + ", " +
                       num(x.right) + "}";
            else if constexpr (std::is_same_v<V, UIOffset>)
                return "UIOffset: {" + num(x.horizontal) + ", " + num(x.vertical) + "}";
            else if constexpr (std::is_same_v<V, NSRange>)
                return pavo::objc::format("NSRange: {%lu, %lu}", x.location, x.length);
            else if constexpr (std::is_same_v<V, CGAffineTransform>)
                return "CGAffineTransform: {{" + num(x.a) + ", " + num(x.b) + ", " + num(x.c) + ", " +
                       num(x.d) + "}, {" + num(x.tx) + ", " + num(x.ty) + "}}";
            else if constexpr (std::is_same_v<V, pavo::objc::Pointer>)
                return pavo::objc::format("%p", x.address);
            else
                return "<" + std::string(objCType_) + ">";
        },
        value_);
    return NSString::fromUTF8(text);
}

// valueWithPointer and valueWithValue have no entry, so through this table runtime callers can
// read a boxed pointer but not make one.
void NSValue::registerClass(pavo::objc::ClassBuilder<NSValue> &b) {
    b.method("CGPointValue", &NSValue::CGPointValue)
        .method("CGSizeValue", &NSValue::CGSizeValue)
        .method("CGRectValue", &NSValue::CGRectValue)
        .method("UIEdgeInsetsValue", &NSValue::UIEdgeInsetsValue)
        .method("UIOffsetValue", &NSValue::UIOffsetValue)
        .method("rangeValue", &NSValue::rangeValue)
        .method("CGAffineTransformValue", &NSValue::CGAffineTransformValue)
        .method("pointerValue", &NSValue::pointerValue)
        .method("objCType", &NSValue::objCType)
        .classMethod("valueWithCGPoint:", &NSValue::valueWithCGPoint)
        .classMethod("valueWithCGSize:", &NSValue::valueWithCGSize)
        .classMethod("valueWithCGRect:", &NSValue::valueWithCGRect)
        .classMethod("valueWithUIEdgeInsets:", &NSValue::valueWithUIEdgeInsets)
        .classMethod("valueWithUIOffset:", &NSValue::valueWithUIOffset)
        .classMethod("valueWithRange:", &NSValue::valueWithRange)
        .classMethod("valueWithCGAffineTransform:", &NSValue::valueWithCGAffineTransform);
}
