// Key-value coding on NSObject: the platform's search order over registered
// accessors and instance variables, boxing of scalars and structs into
// NSNumber/NSValue and unboxing through their accessor messages.
#include "platform/objc/KeyValueCoding.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/format.h"

namespace pavo::objc {

namespace {
// Touches only a leading ASCII lower-case letter: "on" becomes "On", while "URL" and "_x" stay as
// they are.
std::string capitalised(std::string_view key) {
    std::string out(key);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = char(out[0] - 'a' + 'A');
    return out;
}

// Asks the object's class a yes-or-no question through a class method, looked up on the metaclass.
// A class that does not have the method counts as answering yes.
bool classFlag(NSObject *object, const char *selector, NSString *argument = nullptr) {
    Class cls = object->getClass();
    const MethodRecord *m = cls->metaclass()->lookupMethod(SEL(selector));
    if (!m) return true;
    Ref<NSMethodSignature> signature = NSMethodSignature::signatureWithObjCTypes(m->types.c_str());
    Ref<NSInvocation> inv = NSInvocation::invocationWithMethodSignature(signature);
    inv->setSelector(SEL(selector));
    // Indexes 0 and 1 belong to the receiver and the selector, so the first real argument is 2.
    if (argument) inv->setArgument(argument, 2);
    inv->invokeWithTarget(cls);
    return inv->getReturnValue<bool>();
}

// Runs a method record directly, bypassing forwarding.
Value callGetter(NSObject *object, const MethodRecord &m) {
    Ref<NSMethodSignature> signature = NSMethodSignature::signatureWithObjCTypes(m.types.c_str());
    Ref<NSInvocation> inv = NSInvocation::invocationWithMethodSignature(signature);
    inv->setSelector(m.selector);
    // The target is set by hand because the method body is called directly, not through
    // invokeWithTarget.
    inv->setTarget(object);
    m.imp(object, *inv);
    return inv->returnValue();
}

// A getter takes no arguments and returns something: "d@:" passes and "v@:" does not. This keeps
// an action method that happens to share a key's name from being run as its accessor.
bool isGetter(const MethodRecord &m) {
    std::string_view t = m.types;
    std::string_view ret = nextType(t);
    return !ret.empty() && stripQualifiers(ret) != "v" && m.selector.argumentCount() == 0;
}

// Numbers are read directly, and other objects are sent the named accessor. bool is tested first
// because is_unsigned_v is true for it as well. Narrowing goes through a cast without a range
// check, so 300 read as unsigned char becomes 44.
template <class T> T numberAccessor(NSObject *value, const char *selector) {
    if (auto *n = dynamic_cast<NSNumber *>(value)) {
        if constexpr (std::is_same_v<T, bool>)
            return n->boolValue();
        else if constexpr (std::is_floating_point_v<T>)
            return static_cast<T>(n->doubleValue());
        else if constexpr (std::is_unsigned_v<T>)
            return static_cast<T>(n->unsignedLongLongValue());
        else
            return static_cast<T>(n->longLongValue());
    }
    Ref<NSMethodSignature> signature = value->methodSignatureForSelector(SEL(selector));
    // This call must not return, since the null signature would be used on the next line.
    if (!signature) value->doesNotRecognizeSelector(SEL(selector));
    Ref<NSInvocation> inv = NSInvocation::invocationWithMethodSignature(signature);
    inv->setSelector(SEL(selector));
    inv->invokeWithTarget(value);
    // Accept whichever integer or floating kind the accessor answers.
    return std::visit(
        [&](const auto &x) -> T {
            using V = std::decay_t<decltype(x)>;
            // The accessor's result need not have the type T: a double 3.7 asked for as int
            // becomes 3. An object, struct or other non-arithmetic result raises.
            if constexpr (std::is_arithmetic_v<V>)
                return static_cast<T>(x);
            else
                raiseTypeMismatch(std::string("result of ") + selector, encode<T>().c_str(),
                                  inv->returnValue());
        },
        inv->returnValue());
}

// An NSValue that holds exactly T is read directly. One holding another type, or an object of
// another class, is sent the accessor message instead.
template <class T> T structAccessor(NSObject *value, const char *selector) {
    if (auto *v = dynamic_cast<NSValue *>(value))
        if (auto s = std::get_if<T>(&v->value())) return *s;
    return send<T>(value, SEL(selector));
}
} // namespace

// Objects and classes pass through as themselves, and a selector becomes a string of its name,
// which unbox can turn back. A null C string or an empty selector becomes null rather than an
// empty string.
Ref<NSObject> box(const Value &value) {
    if (auto object = std::get_if<Ref<NSObject>>(&value)) return *object;
    if (auto cls = std::get_if<Class>(&value)) return Ref<NSObject>(*cls);
    if (auto s = std::get_if<CString>(&value))
        return s->isNull ? nullptr : Ref<NSObject>(NSString::fromUTF8(s->text));
    if (auto sel = std::get_if<SEL>(&value))
        return *sel ? Ref<NSObject>(NSString::fromUTF8(sel->name())) : nullptr;
    return NSValue::valueWithValue(value);
}

// Converts an object to the given encoding, or raises with `what` naming the value in the message.
// The order of the first tests matters: an object type keeps null as null, while for the other
// types null becomes the type's zero value before any accessor is tried.
Value unbox(NSObject *value, std::string_view type, const std::string &what) {
    std::string_view t = stripQualifiers(type);
    if (t.empty()) raiseTypeMismatch(what, "?", Value(Ref<NSObject>(value)));
    if (t[0] == '@') return Value(Ref<NSObject>(value));
    if (!value) return zeroValue(t);
    switch (t[0]) {
    case '#':
        if (auto *cls = dynamic_cast<ClassRecord *>(value)) return Value(Class(cls));
        break;
    case 'c': return Value(numberAccessor<char>(value, "charValue"));
    case 'C': return Value(numberAccessor<unsigned char>(value, "unsignedCharValue"));
    case 's': return Value(numberAccessor<short>(value, "shortValue"));
    case 'S': return Value(numberAccessor<unsigned short>(value, "unsignedShortValue"));
    // 'l' and 'L' are read as 32-bit integers, as the Objective-C encoding defines them; 64-bit
    // values use 'q' and 'Q'.
    case 'i':
    case 'l': return Value(numberAccessor<int>(value, "intValue"));
    case 'I':
    case 'L': return Value(numberAccessor<unsigned int>(value, "unsignedIntValue"));
    case 'q': return Value(numberAccessor<long long>(value, "longLongValue"));
    case 'Q': return Value(numberAccessor<unsigned long long>(value, "unsignedLongLongValue"));
    case 'f': return Value(numberAccessor<float>(value, "floatValue"));
    case 'd': return Value(numberAccessor<double>(value, "doubleValue"));
    case 'B': return Value(numberAccessor<bool>(value, "boolValue"));
    case ':':
        if (auto *s = dynamic_cast<NSString *>(value)) return Value(SEL(s->utf8()));
        break;
    // Structs are recognised by their whole encoding, so one that is not listed here ends in the
    // mismatch below.
    case '{':
        if (t == kCGPointEncoding) return Value(structAccessor<CGPoint>(value, "CGPointValue"));
        if (t == kCGSizeEncoding) return Value(structAccessor<CGSize>(value, "CGSizeValue"));
        if (t == kCGRectEncoding) return Value(structAccessor<CGRect>(value, "CGRectValue"));
        if (t == kUIEdgeInsetsEncoding)
            return Value(structAccessor<UIEdgeInsets>(value, "UIEdgeInsetsValue"));
        if (t == kUIOffsetEncoding) return Value(structAccessor<UIOffset>(value, "UIOffsetValue"));
        if (t == kNSRangeEncoding) return Value(structAccessor<NSRange>(value, "rangeValue"));
        if (t == kCGAffineTransformEncoding)
            return Value(structAccessor<CGAffineTransform>(value, "CGAffineTransformValue"));
        break;
    default: break;
    }
    // The cases that break end here. The raise must not return, as there is no value to give back.
    raiseTypeMismatch(what, std::string(t).c_str(), Value(Ref<NSObject>(value)));
}

// True for a single number or bool code once qualifiers are stripped. Objects, classes, selectors,
// pointers and structs are not scalars here.
bool isScalarType(std::string_view type) {
    std::string_view t = stripQualifiers(type);
    return !t.empty() && std::string_view("cCsSiIlLqQfdB").find(t[0]) != std::string_view::npos &&
           t.size() == 1;
}

bool getValueForKey(NSObject *object, std::string_view key, Value &out) {
    Class cls = object->getClass();
    std::string cap = capitalised(key);
    // For the key "on" this tries getOn, on, isOn and _on. Each name is searched through the whole
    // superclass chain before the next, so an inherited getOn wins over the class's own on.
    for (const std::string &name : {"get" + cap, std::string(key), "is" + cap, "_" + std::string(key)}) {
        const MethodRecord *m = cls->lookupMethod(SEL(name));
        if (m && isGetter(*m)) {
            out = callGetter(object, *m);
            return true;
        }
    }
    // Variables are tried only after the accessors, and a class can refuse that access by
    // answering NO. When this function returns false it has not touched `out`.
    if (!classFlag(object, "accessInstanceVariablesDirectly")) return false;
    for (const std::string &name : {"_" + std::string(key), "_is" + cap, std::string(key), "is" + cap}) {
        if (const IvarRecord *ivar = cls->lookupIvar(name)) {
            out = ivar->get(object);
            return true;
        }
    }
    return false;
}

// Answers false when no accessor or variable takes the key.
bool setValueForKey(NSObject *object, NSObject *value, NSString *key) {
    Class cls = object->getClass();
    std::string_view k = key->utf8();
    std::string cap = capitalised(k);
    // For the key "on" these are setOn: and _setOn:, so a public setter wins even if it is
    // inherited.
    for (const std::string &name : {"set" + cap + ":", "_set" + cap + ":"}) {
        const MethodRecord *m = cls->lookupMethod(SEL(name));
        if (!m) continue;
        Ref<NSMethodSignature> signature = NSMethodSignature::signatureWithObjCTypes(m->types.c_str());
        // Three arguments are the receiver, the selector and the one value. A method of another
        // shape is passed over and the search goes on.
        if (!signature || signature->numberOfArguments() != 3) continue;
        const char *type = signature->getArgumentTypeAtIndex(2);
        // Null has no meaning for a scalar or struct, so setNilValueForKey decides. Answering true
        // afterwards keeps the caller from also treating the key as undefined.
        if (!value && stripQualifiers(type)[0] != '@' && stripQualifiers(type)[0] != '#') {
            object->setNilValueForKey(key);
            return true;
        }
        // Converted before the ChangeScope is opened, so a value of the wrong type raises without
        // entering the scope or calling the setter.
        Value arg = unbox(value, type, "value for key " + std::string(k));
        Ref<NSInvocation> inv = NSInvocation::invocationWithMethodSignature(signature);
        inv->setSelector(m->selector);
        inv->setTarget(object);
        inv->setArgumentValue(arg, 2);
        ChangeScope scope(object, k);
        m->imp(object, *inv);
        return true;
    }
    if (!classFlag(object, "accessInstanceVariablesDirectly")) return false;
    // The variable names come in the same order as in getValueForKey, so reading and writing by
    // variable reach the same one.
    for (const std::string &name : {"_" + std::string(k), "_is" + cap, std::string(k), "is" + cap}) {
        const IvarRecord *ivar = cls->lookupIvar(name);
        if (!ivar) continue;
        std::string_view t = stripQualifiers(ivar->encoding);
        // The same rule for null as with setters, judged by the variable's own encoding.
        if (!value && t[0] != '@' && t[0] != '#') {
            object->setNilValueForKey(key);
            return true;
        }
        Value v = unbox(value, ivar->encoding, "value for key " + std::string(k));
        ChangeScope scope(object, k);
        ivar->set(object, v);
        return true;
    }
    return false;
}

[[noreturn]] void raiseUndefinedKey(NSObject *object, const char *method, NSString *key) {
    // A null key is recorded as NSNull, because a dictionary cannot hold a null value.
    Ref<NSDictionary> info = NSDictionary::dictionaryWithPairs(
        {{"NSTargetObjectUserInfoKey"_ns, object},
         {"NSUnknownUserInfoKey"_ns, key ? (NSObject *)key : NSNull::null()}});
    NSException::raise(NSUndefinedKeyException,
                       format("[<%s %p> %s]: this class is not key value coding-compliant for the key %s.",
                              object->getClass()->name().c_str(), static_cast<const void *>(object), method,
                              key ? key->UTF8String() : "(null)"),
                       info);
}

} // namespace pavo::objc

using namespace pavo::objc;

Ref<NSObject> NSObject::valueForKey(NSString *key) {
    Value v;
    // The separate found flag keeps a key whose value is null apart from a key that is not found;
    // only the latter, or a null key, reaches the undefined-key handler.
    if (key && getValueForKey(this, key->utf8(), v)) return box(v);
    return valueForUndefinedKey(key);
}

void NSObject::setValue_forKey(NSObject *value, NSString *key) {
    if (key && setValueForKey(this, value, key)) return;
    setValue_forUndefinedKey(value, key);
}

Ref<NSObject> NSObject::valueForUndefinedKey(NSString *key) {
    // Raises and never returns, hence no return statement. A class that takes further keys does so
    // by overriding this method.
    raiseUndefinedKey(this, "valueForUndefinedKey:", key);
}

void NSObject::setValue_forUndefinedKey(NSObject *, NSString *key) {
    raiseUndefinedKey(this, "setValue:forUndefinedKey:", key);
}

// Splits at the first dot and lets the object found there resolve the rest: "a.b.c" reads "a"
// here, then asks that object for "b.c". Each object on the path thus applies its own key lookup.
Ref<NSObject> NSObject::valueForKeyPath(NSString *keyPath) {
    if (!keyPath) return valueForKey(keyPath);
    const std::string &path = keyPath->utf8();
    size_t dot = path.find('.');
    if (dot == std::string::npos) return valueForKey(keyPath);
    Ref<NSObject> first = valueForKey(NSString::fromUTF8(path.substr(0, dot)));
    // A null object along the path ends the walk with null instead of an error.
    if (!first) return nullptr;
    return first->valueForKeyPath(NSString::fromUTF8(path.substr(dot + 1)));
}

void NSObject::setValue_forKeyPath(NSObject *value, NSString *keyPath) {
    if (!keyPath) return setValue_forKey(value, keyPath);
    const std::string &path = keyPath->utf8();
    size_t dot = path.find('.');
    if (dot == std::string::npos) return setValue_forKey(value, keyPath);
    Ref<NSObject> first = valueForKey(NSString::fromUTF8(path.substr(0, dot)));
    // The leading keys are only read; the last one is set on the object reached. If an object on
    // the way is null, the value is dropped without an error.
    if (first) first->setValue_forKeyPath(value, NSString::fromUTF8(path.substr(dot + 1)));
}

// Replaces null by a zero of the key's type and sets the key again. The type comes from a variable
// named like the key, then one with a leading underscore, then the property.
void NSObject::setNilValueForKey(NSString *key) {
    std::string k = key ? key->utf8() : "";
    Class cls = getClass();
    std::string type;
    if (const IvarRecord *ivar = cls->lookupIvar(k))
        type = ivar->encoding;
    else if (const IvarRecord *ivar = cls->lookupIvar("_" + k))
        type = ivar->encoding;
    else if (const PropertyRecord *p = cls->lookupProperty(k))
        type = p->encoding;
    std::string_view t = stripQualifiers(type);
    // Only one-character encodings can have a zero here. A struct encoding or an unknown key gives
    // '\0' and ends in the exception below.
    char c = t.size() == 1 ? t[0] : '\0';
    Ref<NSObject> zero;
    // 'c' is treated as a boolean along with 'B', since BOOL is encoded as a signed char on some
    // Apple platforms.
    if (c == 'B' || c == 'c')
        zero = NSNumber::numberWithBool(NO);
    else if (c && std::string_view("CILQSilqs").find(c) != std::string_view::npos)
        zero = NSNumber::numberWithInt(0);
    else if (c == 'd' || c == 'f')
        zero = NSNumber::numberWithDouble(0.0);
    if (!zero)
        NSException::raise(NSInvalidArgumentException, format("Cannot assign nil to property %s of class %s.",
                                                              k.c_str(), cls->name().c_str()));
    // The value is no longer null, so setValueForKey takes its normal path and does not come back
    // here.
    setValue_forKey(zero, key);
}

void NSObject::setValuesForKeysWithDictionary(NSDictionary *keyedValues) {
    if (!keyedValues) return;
    // Entries are applied one by one, so if a key is not a string or a setter raises, the entries
    // before it stay set.
    for (auto &[k, v] : keyedValues->entries()) {
        auto *key = dynamic_cast<NSString *>(k.get());
        if (!key)
            NSException::raise(NSInvalidArgumentException,
                               "-[NSObject setValuesForKeysWithDictionary:]: keys must be strings");
        // NSNull stands for null inside a dictionary. For a scalar key it therefore leads on to
        // setNilValueForKey.
        setValue_forKey(v.get() == NSNull::null() ? nullptr : v.get(), key);
    }
}

Ref<NSDictionary> NSObject::dictionaryWithValuesForKeys(NSArray *keys) {
    Ref<NSMutableDictionary> out = NSMutableDictionary::dictionary();
    if (!keys) return out;
    for (auto &k : *keys) {
        auto *key = dynamic_cast<NSString *>(k.get());
        // Keys that are not strings are skipped here, whereas setValuesForKeysWithDictionary
        // raises for them.
        if (!key) continue;
        Ref<NSObject> v = valueForKey(key);
        // Null values are stored as NSNull, so the result can be fed back to
        // setValuesForKeysWithDictionary.
        out->setObject_forKey(v ? v.get() : NSNull::null(), key);
    }
    return out;
}
