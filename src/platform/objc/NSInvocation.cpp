/*
 * Keeps a message as data, so that it can be filled in, stored and sent later. The signature fixes
 * one Value slot per argument plus one for the result, and each starts as the zero of its type.
 * Slots 0 and 1 are the target and the selector, which must be set before sending; the method's
 * own arguments start at 2. Setters check or narrow a value to its slot's type, and sending finds
 * the method and passes it the invocation itself, or gives the invocation to the target for
 * forwarding.
 */
#include "platform/objc/NSInvocation.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/objc/ClassRecord.h"
#include "platform/objc/format.h"

#include <array>
#include <type_traits>
#include <utility>
#include <variant>

PAVO_OBJC_REGISTER(NSInvocation)

using pavo::objc::Value;

namespace pavo::objc {
// The signature also counts the target and the selector, so a method with one argument has 3 slots
// and matches a count of 1. The message reports the count without those two.
void checkArgumentCount(NSObject *target, SEL selector, NSMethodSignature *signature, size_t count) {
    if (signature->numberOfArguments() == count + 2) return;
    Class cls = target->getClass();
    NSException::raise(NSInvalidArgumentException,
                       format("%c[%s %s]: takes %zu arguments, %zu given", cls->isMetaClass() ? '+' : '-',
                              cls->name().c_str(), selector.c_str(),
                              size_t(signature->numberOfArguments() - 2), count));
}
} // namespace pavo::objc

Ref<NSInvocation> NSInvocation::invocationWithMethodSignature(NSMethodSignature *signature) {
    if (!signature)
        NSException::raise(
            NSInvalidArgumentException,
            "+[NSInvocation invocationWithMethodSignature:]: method signature argument cannot be nil");
    Ref<NSInvocation> invocation = alloc();
    invocation->signature_ = signature;
    for (NSUInteger i = 0; i < signature->numberOfArguments(); ++i)
        invocation->arguments_.push_back(pavo::objc::zeroValue(signature->getArgumentTypeAtIndex(i)));
    // Kept apart from the result so that each send can start again from zero without working out
    // the type.
    invocation->returnZero_ = pavo::objc::zeroValue(signature->methodReturnType());
    invocation->returnValue_ = invocation->returnZero_;
    return invocation;
}

// A class as target may sit in the slot as a Class or as an object, so both are tried. The pointer
// is borrowed from the slot and gives the caller no ownership.
NSObject *NSInvocation::target() const {
    if (arguments_.empty()) return nullptr;
    if (auto cls = std::get_if<Class>(&arguments_[0])) return *cls;
    if (auto object = std::get_if<Ref<NSObject>>(&arguments_[0])) return object->get();
    return nullptr;
}

void NSInvocation::setTarget(NSObject *target) {
    if (!arguments_.empty()) arguments_[0] = Ref<NSObject>(target);
}

SEL NSInvocation::selector() const {
    if (arguments_.size() < 2) return SEL();
    auto sel = std::get_if<SEL>(&arguments_[1]);
    return sel ? *sel : SEL();
}

void NSInvocation::setSelector(SEL selector) {
    if (arguments_.size() >= 2) arguments_[1] = selector;
}

// Builds the message's name for errors, such as "argument 2 of -[Foo bar:]". If the target's own
// class is a metaclass, the target is a class and the sign is '+'.
std::string NSInvocation::describeSlot(const char *what) const {
    NSObject *t = target();
    const char *cls = t ? t->getClass()->name().c_str() : "nil";
    bool isClass = t && t->getClass()->isMetaClass();
    return pavo::objc::format("%s of %c[%s %s]", what, isClass ? '+' : '-', cls, selector().c_str());
}

std::string NSInvocation::slotName(NSInteger index) const {
    return describeSlot(pavo::objc::format("argument %ld", long(index)).c_str());
}

void NSInvocation::checkIndex(NSInteger index) const {
    if (index < 0 || size_t(index) >= arguments_.size())
        NSException::raise(
            NSInvalidArgumentException,
            pavo::objc::format("-[NSInvocation setArgument:atIndex:]: index (%ld) out of bounds [-1, %ld]",
                               long(index), long(arguments_.size()) - 1));
}

namespace {
// In type encodings 'l' and 'L' stand for 32-bit integers, the same as 'i' and 'I'.
char normalised(char c) {
    return c == 'l' ? 'i' : c == 'L' ? 'I' : c;
}

// The one-character encoding of what a value of type V holds, 0 for the
// kinds that take the full comparison (nothing, pointers, structures).
template <class V> constexpr char kindOf() {
    using std::is_same_v;
    constexpr std::pair<bool, char> kinds[] = {
        {is_same_v<V, char>, 'c'},
        {is_same_v<V, unsigned char>, 'C'},
        {is_same_v<V, short>, 's'},
        {is_same_v<V, unsigned short>, 'S'},
        {is_same_v<V, int>, 'i'},
        {is_same_v<V, unsigned int>, 'I'},
        {is_same_v<V, long long>, 'q'},
        {is_same_v<V, unsigned long long>, 'Q'},
        {is_same_v<V, float>, 'f'},
        {is_same_v<V, double>, 'd'},
        {is_same_v<V, bool>, 'B'},
        {is_same_v<V, Ref<NSObject>>, '@'},
        {is_same_v<V, Class>, '#'},
        {is_same_v<V, SEL>, ':'},
        {is_same_v<V, pavo::objc::CString>, '*'},
    };
    for (auto [same, kind] : kinds)
        if (same) return kind;
    return 0;
}
template <size_t... I> constexpr std::array<char, sizeof...(I)> kindTable(std::index_sequence<I...>) {
    return {kindOf<std::variant_alternative_t<I, Value>>()...};
}
// Built at compile time and indexed by the variant's index, so finding a value's kind is a single
// array read. An alternative added to Value gets a place by itself, with kind 0 until kindOf()
// lists it.
constexpr auto kValueKinds = kindTable(std::make_index_sequence<std::variant_size_v<Value>>());

char kindOfValue(const Value &value) {
    return kValueKinds[value.index()];
}

// The cases of typesCompatible that one-character kinds decide, without
// building the value's encoding: a slot kind takes its own kind ('l' as 'i'),
// and an object slot a class as well.
bool kindsAgree(char slot, const Value &value) {
    char given = kindOfValue(value);
    // False here means undecided, not incompatible: callers go on to the full type comparison.
    if (!slot || !given) return false;
    // An int fits an 'l' slot, since both become 'i', and a Class fits an '@' slot. The reverse,
    // an object for a '#' slot, is not accepted here.
    return normalised(slot) == normalised(given) || (slot == '@' && given == '#');
}
} // namespace

// Goes from cheap to costly: class slots, then one-character kinds, then full encodings. Numbers
// are not converted on this path; the typed setters below do that.
void NSInvocation::setArgumentValue(const Value &value, NSInteger index) {
    checkIndex(index);
    char kind = signature_->argumentKindAtIndex(NSUInteger(index));
    // Class objects travel both as '#' and as objects.
    if (kind == '#') {
        if (auto object = std::get_if<Ref<NSObject>>(&value)) {
            auto *cls = dynamic_cast<pavo::objc::ClassRecord *>(object->get());
            // A class passed as an object, or nil, is stored as a Class, so the slot keeps its own
            // kind. Other objects fall through to the comparison below.
            if (!*object || cls) {
                arguments_[size_t(index)] = Class(cls);
                return;
            }
        }
    }
    if (kindsAgree(kind, value)) {
        arguments_[size_t(index)] = value;
        return;
    }
    const char *slotType = signature_->getArgumentTypeAtIndex(NSUInteger(index));
    std::string given = pavo::objc::encodingOfValue(value);
    // An empty value passes whatever the slot's type is and becomes that type's zero, so the slot
    // never ends up empty because of it.
    if (!pavo::objc::typesCompatible(slotType, given) && !std::holds_alternative<std::monostate>(value))
        pavo::objc::raiseTypeMismatch(slotName(index), slotType, value);
    arguments_[size_t(index)] =
        std::holds_alternative<std::monostate>(value) ? pavo::objc::zeroValue(slotType) : value;
}

// The reference points into the invocation and reflects later changes to the slot.
const Value &NSInvocation::argumentValue(NSInteger index) const {
    if (index < 0 || size_t(index) >= arguments_.size())
        NSException::raise(
            NSInvalidArgumentException,
            pavo::objc::format("-[NSInvocation getArgument:atIndex:]: index (%ld) out of bounds [-1, %ld]",
                               long(index), long(arguments_.size()) - 1));
    return arguments_[size_t(index)];
}

namespace {
// Stores v in a slot, in place when the slot already holds that kind (it
// nearly always does: slots start as the zero of their own kind).
template <class T> void store(Value &slot, T v) {
    if (T *held = std::get_if<T>(&slot))
        *held = v;
    else
        slot.emplace<T>(v);
}

// Narrows a number to the slot's own integer or floating kind; false for
// other kinds.
template <class N> bool storeNarrowed(Value &slot, N value, char kind) {
    // Converts as a C cast does: 300 in a 'c' slot is stored as 44, and 2.9 in an 'i' slot as 2.
    // 'B' compares with zero instead, so 256 is true although its low byte is 0. Object, pointer
    // and structure slots are refused.
    switch (kind) {
    case 'c': return store(slot, char(value)), true;
    case 'C': return store(slot, (unsigned char)(value)), true;
    case 's': return store(slot, short(value)), true;
    case 'S': return store(slot, (unsigned short)(value)), true;
    case 'i':
    case 'l': return store(slot, int(value)), true;
    case 'I':
    case 'L': return store(slot, (unsigned int)(value)), true;
    case 'q': return store(slot, (long long)(value)), true;
    case 'Q': return store(slot, (unsigned long long)(value)), true;
    case 'f': return store(slot, float(value)), true;
    case 'd': return store(slot, double(value)), true;
    case 'B': return store(slot, value != 0), true;
    default: return false;
    }
}
} // namespace

// Shared by the three numeric setters below, so a number takes the slot's width whatever type it
// was given in. A slot that takes no number raises an error naming the argument.
template <class N> void NSInvocation::setNarrowed(N value, NSInteger index) {
    checkIndex(index);
    if (!storeNarrowed(arguments_[size_t(index)], value, signature_->argumentKindAtIndex(NSUInteger(index))))
        pavo::objc::raiseTypeMismatch(slotName(index), signature_->getArgumentTypeAtIndex(NSUInteger(index)),
                                      Value(value));
}

void NSInvocation::setArgumentInteger(long long value, NSInteger index) {
    setNarrowed(value, index);
}

void NSInvocation::setArgumentUnsignedInteger(unsigned long long value, NSInteger index) {
    setNarrowed(value, index);
}

void NSInvocation::setArgumentDouble(double value, NSInteger index) {
    setNarrowed(value, index);
}

// An empty value, as from a method that returns nothing, becomes the zero of the declared type.
// Otherwise the value must match the return type and is stored without conversion.
void NSInvocation::setReturnValueStored(Value value) {
    if (!signature_) return;
    const char *type = signature_->methodReturnType();
    if (std::holds_alternative<std::monostate>(value)) {
        returnValue_ = pavo::objc::zeroValue(type);
        return;
    }
    if (kindsAgree(signature_->methodReturnKind(), value)) {
        returnValue_ = std::move(value);
        return;
    }
    if (!pavo::objc::typesCompatible(type, pavo::objc::encodingOfValue(value)))
        pavo::objc::raiseTypeMismatch(describeSlot("return value"), type, value);
    returnValue_ = std::move(value);
}

void NSInvocation::invokeWithTarget(NSObject *target) {
    setTarget(target);
    invoke();
}

void NSInvocation::invoke() {
    // Holds the target for the length of the call, because the method receives this invocation and
    // may replace slot 0, which could be the last reference.
    Ref<NSObject> target(this->target());
    send(target.get());
}

// Skips the extra reference that invoke() takes, so the caller has to keep the target alive until
// the call returns.
void NSInvocation::invokeHeldTarget() {
    send(target());
}

void NSInvocation::send(NSObject *target) {
    if (!signature_)
        NSException::raise(NSInvalidArgumentException, "-[NSInvocation invoke]: no method signature");
    // Clears the result of an earlier send, so a nil target, or a method that stores nothing,
    // leaves zero rather than a stale value.
    returnValue_ = returnZero_;
    if (!target) return; // a message to nil answers zero
    const pavo::objc::MethodRecord *method = methodFor(target);
    if (!method) {
        // Nothing is stored as the result here; the target may alter this invocation or send it on
        // to another object.
        target->forwardInvocation(this);
        return;
    }
    method->imp(target, *this);
}

// Finds the method and remembers the last one, so repeated sends to the same class with the same
// selector skip both the lookup and the signature check.
const pavo::objc::MethodRecord *NSInvocation::methodFor(NSObject *target) {
    Class cls = target->getClass();
    SEL sel = selector();
    // Read before the lookup: if the epoch moves on meanwhile, the older number is remembered and
    // the next send looks the method up again.
    uint64_t epoch = pavo::objc::methodEpoch.load(std::memory_order_relaxed);
    if (sentMethod_ && cls == sentClass_ && sel == sentSelector_ && epoch == sentEpoch_) return sentMethod_;
    const pavo::objc::MethodRecord *method = cls->lookupMethod(sel);
    // A miss is not remembered, so a forwarded message is looked up on each send.
    if (!method) return nullptr;
    // Equal type strings need no further check. Otherwise the counts and return types must agree,
    // and each argument from index 2 on must be compatible in both directions; 0 and 1 are the
    // target and selector.
    if (method->types != signature_->types()) {
        Ref<NSMethodSignature> own = NSMethodSignature::signatureWithObjCTypes(method->types.c_str());
        bool same = own && own->numberOfArguments() == signature_->numberOfArguments() &&
                    pavo::objc::typesCompatible(own->methodReturnType(), signature_->methodReturnType());
        for (NSUInteger i = 2; same && i < own->numberOfArguments(); ++i)
            same = pavo::objc::typesCompatible(own->getArgumentTypeAtIndex(i),
                                               signature_->getArgumentTypeAtIndex(i)) &&
                   pavo::objc::typesCompatible(signature_->getArgumentTypeAtIndex(i),
                                               own->getArgumentTypeAtIndex(i));
        if (!same)
            NSException::raise(NSInvalidArgumentException,
                               describeSlot("signature") + " is '" + signature_->types() +
                                   "' but the method's is '" + method->types + "'");
    }
    // Remembered only after the signature has passed, which is why a hit can skip the check. This
    // relies on signature_ staying as it was set at creation.
    sentClass_ = cls;
    sentSelector_ = sel;
    sentEpoch_ = epoch;
    sentMethod_ = method;
    return method;
}
