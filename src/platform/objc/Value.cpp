/*
 * Reads objects, classes and text back out of stored values, and words the errors raised when a
 * slot holds something else. The loaders take the matching alternative, read an empty value as
 * null and otherwise raise, with objects and classes accepted for each other where that makes
 * sense. Type strings go both ways: encodingOfValue derives one from a value, and zeroValue makes
 * a value from one.
 */
#include "platform/objc/Value.h"

#include "platform/objc/ClassRecord.h"
#include "platform/objc/NSMethodSignature.h"
#include "platform/objc/format.h"

namespace pavo::objc {

// Reports the storage kind, not the declared type: an int pointer encodes as ^i but is stored as a
// Pointer and comes back as ^v, and a const char * encodes as r* but comes back as *.
std::string encodingOfValue(const Value &value) {
    return std::visit(
        [](const auto &v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            // The empty value, Pointer and CString are storage types with no ValueTraits of their
            // own, so they are answered here.
            if constexpr (std::is_same_v<V, std::monostate>)
                return "v";
            else if constexpr (std::is_same_v<V, Pointer>)
                return "^v";
            else if constexpr (std::is_same_v<V, CString>)
                return "*";
            else if constexpr (std::is_same_v<V, Ref<NSObject>>)
                return "@";
            else
                return ValueTraits<V>::encoding();
        },
        value);
}

namespace {
// Words the second half of a mismatch message: an int loaded as an object reads "expects type '@'
// but holds a value of type 'i'". Nil is tested first because there is no class to name.
std::string describeHeld(const Value &v) {
    if (auto object = std::get_if<Ref<NSObject>>(&v)) {
        if (!*object) return "nil";
        return std::string("an object of class ") + (*object)->getClass()->name();
    }
    return "a value of type '" + encodingOfValue(v) + "'";
}
} // namespace

void raiseTypeMismatch(const std::string &what, const char *expected, const Value &got) {
    NSException::raise(NSInvalidArgumentException, format("%s expects type '%s' but holds %s", what.c_str(),
                                                          expected, describeHeld(got).c_str()));
}

// `got` must not be null, as its class is read for the message; the typed loaders return early on
// nil.
void raiseWrongClass(const std::string &what, const char *expected, NSObject *got) {
    NSException::raise(NSInvalidArgumentException,
                       format("%s expects %s but holds an object of class %s", what.c_str(), expected,
                              got->getClass()->name().c_str()));
}

Ref<NSObject> loadObject(const Value &v, const std::string &what) {
    if (auto object = std::get_if<Ref<NSObject>>(&v)) return *object;
    // A class is a runtime object too, so it passes where an object is expected; a null class
    // loads as nil.
    if (auto cls = std::get_if<Class>(&v)) return Ref<NSObject>(*cls);
    if (std::holds_alternative<std::monostate>(v)) return nullptr;
    raiseTypeMismatch(what, "@", v);
}

Class ValueTraits<Class>::load(const Value &v, const std::string &what) {
    if (auto cls = std::get_if<Class>(&v)) return *cls;
    if (std::holds_alternative<std::monostate>(v)) return nullptr;
    if (auto object = std::get_if<Ref<NSObject>>(&v)) {
        if (!*object) return nullptr;
        // The reverse case: a class that was stored as a plain object. An object that is not a
        // class falls through to the raise.
        if (auto *cls = dynamic_cast<ClassRecord *>(object->get())) return cls;
    }
    raiseTypeMismatch(what, "#", v);
}

const char *ValueTraits<const char *>::load(const Value &v, const std::string &what) {
    // The result points into v's own text, so it is valid only while v lives unchanged. isNull
    // keeps a null string apart from an empty one.
    if (auto s = std::get_if<CString>(&v)) return s->isNull ? nullptr : s->text.c_str();
    if (std::holds_alternative<std::monostate>(v)) return nullptr;
    raiseTypeMismatch(what, "*", v);
}

Value zeroValue(std::string_view encoding) {
    // The switch reads just the first character, so qualifiers must come off first; otherwise the
    // r of r* would land in the default case.
    std::string_view t = stripQualifiers(encoding);
    if (t.empty()) return Value();
    // The type of each literal picks the variant alternative, so a later load of the same type
    // finds an exact match.
    switch (t[0]) {
    case 'c': return Value(char(0));
    case 'C': return Value((unsigned char)0);
    case 's': return Value(short(0));
    case 'S': return Value((unsigned short)0);
    case 'i':
    // 'l' is held as an int here, while a C++ long encodes as 'q' and takes the long long case.
    case 'l': return Value(0);
    case 'I':
    case 'L': return Value(0u);
    case 'q': return Value(0ll);
    case 'Q': return Value(0ull);
    case 'f': return Value(0.0f);
    case 'd': return Value(0.0);
    case 'B': return Value(false);
    case '@': return Value(Ref<NSObject>());
    case '#': return Value(Class(nullptr));
    case ':': return Value(SEL());
    case '^': return Value(Pointer{});
    // A default CString has isNull set, so it loads as a null pointer, not as empty text.
    case '*': return Value(CString{});
    // Structs share the opening brace, so the whole encoding has to match; an unknown struct gives
    // the empty value.
    case '{':
        if (t == kCGPointEncoding) return Value(CGPoint{});
        if (t == kCGSizeEncoding) return Value(CGSize{});
        if (t == kCGRectEncoding) return Value(CGRect{});
        if (t == kUIEdgeInsetsEncoding) return Value(UIEdgeInsets{});
        if (t == kUIOffsetEncoding) return Value(UIOffset{});
        if (t == kNSRangeEncoding) return Value(NSRange{});
        if (t == kCGAffineTransformEncoding) return Value(CGAffineTransform{});
        if (t == kNSDecimalEncoding) return Value(NSDecimal{});
        return Value();
    // Covers 'v' and unlisted encodings. The typed loaders read the empty value as zero or null,
    // so it still works as a zero.
    default: return Value();
    }
}

} // namespace pavo::objc
