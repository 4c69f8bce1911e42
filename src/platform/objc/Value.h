// Typed values of the runtime: what an invocation slot, a method result or an
// instance variable holds, and the type encoding of every C++ type that can be
// one. `encode<T>()` gives the platform's encoding of T ("q" for NSInteger,
// "{CGPoint=dd}", "@" for objects); `propertyEncoding<T>()` the form used in
// property attributes, which names the class ('@"NSString"').
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/foundation/NSDecimal.h"
#include "platform/objc/NSObject.h"

#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace pavo::objc {

// Base of protocol classes (see Protocol.h); a pointer to one is an object.
class ProtocolBase {
  public:
    virtual ~ProtocolBase() = default;
};

// A NUL-terminated text argument, copied into the slot that holds it.
struct CString {
    std::string text;
    bool isNull = true;
    friend bool operator==(const CString &, const CString &) = default;
};
// A non-object pointer; the runtime never follows it.
struct Pointer {
    void *address = nullptr;
    friend bool operator==(const Pointer &, const Pointer &) = default;
};

// One storage alternative per encoding kind; 'l'/'q' and 'L'/'Q' share storage.
using Value =
    std::variant<std::monostate, char, unsigned char, short, unsigned short, int, unsigned int, long long,
                 unsigned long long, float, double, bool, Ref<NSObject>, Class, SEL, Pointer, CString,
                 CGPoint, CGSize, CGRect, UIEdgeInsets, UIOffset, NSRange, CGAffineTransform, NSDecimal>;

// Raises NSInvalidArgumentException with `what` naming the slot.
[[noreturn]] void raiseTypeMismatch(const std::string &what, const char *expected, const Value &got);
// The encoding of what a value holds ("v" for an empty one).
std::string encodingOfValue(const Value &value);
// The zero value of an encoding (nil, 0, a zeroed struct).
Value zeroValue(std::string_view encoding);

template <class T> struct ValueTraits; // not encodable

template <class T, char C> struct ScalarTraits {
    using Storage = T;
    static std::string encoding() { return std::string(1, C); }
    static std::string propertyEncoding() { return encoding(); }
    static Value store(T v) { return Value(std::in_place_type<T>, v); }
    static T load(const Value &v, const std::string &what) {
        if (auto p = std::get_if<T>(&v)) return *p;
        if (std::holds_alternative<std::monostate>(v)) return T{};
        raiseTypeMismatch(what, encoding().c_str(), v);
    }
};
template <> struct ValueTraits<bool> : ScalarTraits<bool, 'B'> {};
template <> struct ValueTraits<char> : ScalarTraits<char, 'c'> {};
template <> struct ValueTraits<unsigned char> : ScalarTraits<unsigned char, 'C'> {};
template <> struct ValueTraits<short> : ScalarTraits<short, 's'> {};
template <> struct ValueTraits<unsigned short> : ScalarTraits<unsigned short, 'S'> {};
template <> struct ValueTraits<int> : ScalarTraits<int, 'i'> {};
template <> struct ValueTraits<unsigned int> : ScalarTraits<unsigned int, 'I'> {};
template <> struct ValueTraits<long long> : ScalarTraits<long long, 'q'> {};
template <> struct ValueTraits<unsigned long long> : ScalarTraits<unsigned long long, 'Q'> {};
template <> struct ValueTraits<float> : ScalarTraits<float, 'f'> {};
template <> struct ValueTraits<double> : ScalarTraits<double, 'd'> {};
template <> struct ValueTraits<signed char> {
    static std::string encoding() { return "c"; }
    static std::string propertyEncoding() { return encoding(); }
    static Value store(signed char v) { return Value(std::in_place_type<char>, char(v)); }
    static signed char load(const Value &v, const std::string &what) {
        return static_cast<signed char>(ValueTraits<char>::load(v, what));
    }
};
// On the 64-bit platform long is 8 bytes and encodes like long long.
template <> struct ValueTraits<long> {
    static std::string encoding() { return "q"; }
    static std::string propertyEncoding() { return encoding(); }
    static Value store(long v) { return Value(std::in_place_type<long long>, v); }
    static long load(const Value &v, const std::string &what) {
        return static_cast<long>(ValueTraits<long long>::load(v, what));
    }
};
template <> struct ValueTraits<unsigned long> {
    static std::string encoding() { return "Q"; }
    static std::string propertyEncoding() { return encoding(); }
    static Value store(unsigned long v) { return Value(std::in_place_type<unsigned long long>, v); }
    static unsigned long load(const Value &v, const std::string &what) {
        return static_cast<unsigned long>(ValueTraits<unsigned long long>::load(v, what));
    }
};

template <class T>
requires std::is_enum_v<T>
struct ValueTraits<T> {
    using U = std::underlying_type_t<T>;
    static std::string encoding() { return ValueTraits<U>::encoding(); }
    static std::string propertyEncoding() { return encoding(); }
    static Value store(T v) { return ValueTraits<U>::store(static_cast<U>(v)); }
    static T load(const Value &v, const std::string &what) {
        return static_cast<T>(ValueTraits<U>::load(v, what));
    }
};

template <class T, const char *Enc> struct StructTraits {
    static std::string encoding() { return Enc; }
    static std::string propertyEncoding() { return Enc; }
    static Value store(const T &v) { return Value(std::in_place_type<T>, v); }
    static T load(const Value &v, const std::string &what) {
        if (auto p = std::get_if<T>(&v)) return *p;
        if (std::holds_alternative<std::monostate>(v)) return T{};
        raiseTypeMismatch(what, Enc, v);
    }
};
inline constexpr char kCGPointEncoding[] = "{CGPoint=dd}";
inline constexpr char kCGSizeEncoding[] = "{CGSize=dd}";
inline constexpr char kCGRectEncoding[] = "{CGRect={CGPoint=dd}{CGSize=dd}}";
inline constexpr char kUIEdgeInsetsEncoding[] = "{UIEdgeInsets=dddd}";
inline constexpr char kUIOffsetEncoding[] = "{UIOffset=dd}";
inline constexpr char kNSRangeEncoding[] = "{_NSRange=QQ}";
inline constexpr char kCGAffineTransformEncoding[] = "{CGAffineTransform=dddddd}";
inline constexpr char kNSDecimalEncoding[] = "{?=b8b4b1b1b18[8S]}";
template <> struct ValueTraits<CGPoint> : StructTraits<CGPoint, kCGPointEncoding> {};
template <> struct ValueTraits<CGSize> : StructTraits<CGSize, kCGSizeEncoding> {};
template <> struct ValueTraits<CGRect> : StructTraits<CGRect, kCGRectEncoding> {};
template <> struct ValueTraits<UIEdgeInsets> : StructTraits<UIEdgeInsets, kUIEdgeInsetsEncoding> {};
template <> struct ValueTraits<UIOffset> : StructTraits<UIOffset, kUIOffsetEncoding> {};
template <> struct ValueTraits<NSRange> : StructTraits<NSRange, kNSRangeEncoding> {};
template <>
struct ValueTraits<CGAffineTransform> : StructTraits<CGAffineTransform, kCGAffineTransformEncoding> {};
template <> struct ValueTraits<NSDecimal> : StructTraits<NSDecimal, kNSDecimalEncoding> {};

template <> struct ValueTraits<Class> {
    static std::string encoding() { return "#"; }
    static std::string propertyEncoding() { return encoding(); }
    static Value store(Class v) { return Value(std::in_place_type<Class>, v); }
    static Class load(const Value &v, const std::string &what);
};
template <> struct ValueTraits<SEL> {
    static std::string encoding() { return ":"; }
    static std::string propertyEncoding() { return encoding(); }
    static Value store(SEL v) { return Value(std::in_place_type<SEL>, v); }
    static SEL load(const Value &v, const std::string &what) {
        if (auto p = std::get_if<SEL>(&v)) return *p;
        if (std::holds_alternative<std::monostate>(v)) return SEL();
        raiseTypeMismatch(what, ":", v);
    }
};
template <> struct ValueTraits<const char *> {
    static std::string encoding() { return "r*"; }
    static std::string propertyEncoding() { return encoding(); }
    static Value store(const char *v) { return Value(CString{v ? v : "", v == nullptr}); }
    // Points into the slot's own copy.
    static const char *load(const Value &v, const std::string &what);
};
template <> struct ValueTraits<char *> {
    static std::string encoding() { return "*"; }
    static std::string propertyEncoding() { return encoding(); }
    static Value store(char *v) { return ValueTraits<const char *>::store(v); }
    static char *load(const Value &v, const std::string &what) {
        return const_cast<char *>(ValueTraits<const char *>::load(v, what));
    }
};

// Whether an object class derives from NSObject can only be seen where it is
// complete: a pointer to a class only declared would travel as a raw pointer,
// refused by scripts and never retained. So a pointer whose pointee is not
// complete is not encodable (see ValueTraits<T *> below); a type meant to
// travel raw without its definition says so by specialising OpaquePointee.
template <class T> struct IsComplete : std::bool_constant < requires { sizeof(T); } > {};
template <class T> struct OpaquePointee : std::false_type {};
template <class T>
constexpr bool isObjectType =
    std::conjunction_v<std::negation<std::is_void<T>>, IsComplete<T>, std::is_base_of<NSObject, T>>;
template <class T>
constexpr bool isProtocolType =
    std::conjunction_v<std::negation<std::is_void<T>>, IsComplete<T>, std::is_base_of<ProtocolBase, T>,
                       std::negation<std::is_base_of<NSObject, T>>>;

Ref<NSObject> loadObject(const Value &v, const std::string &what);
[[noreturn]] void raiseWrongClass(const std::string &what, const char *expected, NSObject *got);

template <class T> std::string classPropertyEncoding() {
    if constexpr (isProtocolType<T>)
        return std::string("@\"<") + T::kProtocolName + ">\"";
    else
        return std::string("@\"") + T::kClassName + "\"";
}

// Objects by pointer or Ref: stored retained, loaded with a class check.
template <class T>
requires(isObjectType<T> || isProtocolType<T>) struct ValueTraits<T *> {
    static std::string encoding() { return "@"; }
    static std::string propertyEncoding() { return classPropertyEncoding<T>(); }
    static Value store(T *v) {
        if constexpr (isObjectType<T>)
            return Value(Ref<NSObject>(static_cast<NSObject *>(v)));
        else
            return Value(Ref<NSObject>(dynamic_cast<NSObject *>(v)));
    }
    // Borrowed from the slot, which keeps it alive.
    static T *load(const Value &v, const std::string &what) {
        Ref<NSObject> object = loadObject(v, what);
        if (!object) return nullptr;
        if (T *typed = dynamic_cast<T *>(object.get())) return typed;
        if constexpr (isObjectType<T>)
            raiseWrongClass(what, T::kClassName, object.get());
        else
            raiseWrongClass(what, T::kProtocolName, object.get());
    }
};
template <class T>
requires(isObjectType<T> || isProtocolType<T>) struct ValueTraits<const T *> : ValueTraits<T *> {
    static Value store(const T *v) { return ValueTraits<T *>::store(const_cast<T *>(v)); }
};
template <class T> struct ValueTraits<Ref<T>> {
    static std::string encoding() { return "@"; }
    static std::string propertyEncoding() { return ValueTraits<T *>::propertyEncoding(); }
    static Value store(const Ref<T> &v) { return ValueTraits<T *>::store(v.get()); }
    static Ref<T> load(const Value &v, const std::string &what) {
        return Ref<T>(ValueTraits<T *>::load(v, what));
    }
};

template <class T>
concept Encodable = requires {
    ValueTraits<T>::encoding();
};

// Other pointers: '^' and the pointee's encoding when it has one.
template <class T>
requires(!isObjectType<std::remove_cv_t<T>> && !isProtocolType<std::remove_cv_t<T>> &&
         !std::is_same_v<std::remove_cv_t<T>, char> &&
         !std::is_same_v<T, pavo::objc::ClassRecord>) struct ValueTraits<T *> {
    static_assert(std::is_void_v<std::remove_cv_t<T>> || std::is_function_v<T> ||
                      IsComplete<std::remove_cv_t<T>>::value || OpaquePointee<std::remove_cv_t<T>>::value,
                  "pointer to a type only declared here: include its definition, or an object would "
                  "travel as a raw pointer");
    static std::string encoding() {
        using P = std::remove_cv_t<T>;
        if constexpr (std::is_void_v<P>)
            return "^v";
        else if constexpr (Encodable<P>)
            return "^" + ValueTraits<P>::encoding();
        else
            return "^?";
    }
    static std::string propertyEncoding() { return encoding(); }
    static Value store(T *v) { return Value(Pointer{const_cast<void *>(static_cast<const void *>(v))}); }
    static T *load(const Value &v, const std::string &what) {
        if (auto p = std::get_if<Pointer>(&v)) return static_cast<T *>(p->address);
        if (std::holds_alternative<std::monostate>(v)) return nullptr;
        raiseTypeMismatch(what, encoding().c_str(), v);
    }
};

template <class T> std::string encode() {
    if constexpr (std::is_void_v<T>)
        return "v";
    else
        return ValueTraits<std::remove_cvref_t<T>>::encoding();
}
template <class T> std::string propertyEncoding() {
    return ValueTraits<std::remove_cvref_t<T>>::propertyEncoding();
}
template <class T> Value toValue(T &&v) {
    return ValueTraits<std::remove_cvref_t<T>>::store(std::forward<T>(v));
}
template <class T> auto fromValue(const Value &v, const std::string &what) {
    return ValueTraits<std::remove_cvref_t<T>>::load(v, what);
}

} // namespace pavo::objc
