#include "platform/objc/NSInvocation.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/objc/format.h"

PAVO_OBJC_REGISTER(NSInvocation)

using pavo::objc::Value;

namespace pavo::objc {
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
    invocation->returnValue_ = pavo::objc::zeroValue(signature->methodReturnType());
    return invocation;
}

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

void NSInvocation::setArgumentValue(const Value &value, NSInteger index) {
    checkIndex(index);
    const char *slotType = signature_->getArgumentTypeAtIndex(NSUInteger(index));
    std::string_view slot = pavo::objc::stripQualifiers(slotType);
    // Class objects travel both as '#' and as objects.
    if (slot[0] == '#') {
        if (auto object = std::get_if<Ref<NSObject>>(&value)) {
            auto *cls = dynamic_cast<pavo::objc::ClassRecord *>(object->get());
            if (!*object || cls) {
                arguments_[size_t(index)] = Class(cls);
                return;
            }
        }
    }
    std::string given = pavo::objc::encodingOfValue(value);
    if (!pavo::objc::typesCompatible(slotType, given) && !std::holds_alternative<std::monostate>(value))
        pavo::objc::raiseTypeMismatch(slotName(index), slotType, value);
    arguments_[size_t(index)] =
        std::holds_alternative<std::monostate>(value) ? pavo::objc::zeroValue(slotType) : value;
}

const Value &NSInvocation::argumentValue(NSInteger index) const {
    if (index < 0 || size_t(index) >= arguments_.size())
        NSException::raise(
            NSInvalidArgumentException,
            pavo::objc::format("-[NSInvocation getArgument:atIndex:]: index (%ld) out of bounds [-1, %ld]",
                               long(index), long(arguments_.size()) - 1));
    return arguments_[size_t(index)];
}

namespace {
template <class N> Value narrowed(N value, std::string_view slot, bool *ok) {
    *ok = true;
    if (slot.size() == 1) switch (slot[0]) {
        case 'c': return Value(char(value));
        case 'C': return Value((unsigned char)(value));
        case 's': return Value(short(value));
        case 'S': return Value((unsigned short)(value));
        case 'i':
        case 'l': return Value(int(value));
        case 'I':
        case 'L': return Value((unsigned int)(value));
        case 'q': return Value((long long)(value));
        case 'Q': return Value((unsigned long long)(value));
        case 'f': return Value(float(value));
        case 'd': return Value(double(value));
        case 'B': return Value(value != 0);
        default: break;
        }
    *ok = false;
    return Value();
}
} // namespace

void NSInvocation::setArgumentInteger(long long value, NSInteger index) {
    checkIndex(index);
    bool ok;
    Value v = narrowed(
        value, pavo::objc::stripQualifiers(signature_->getArgumentTypeAtIndex(NSUInteger(index))), &ok);
    if (!ok)
        pavo::objc::raiseTypeMismatch(slotName(index), signature_->getArgumentTypeAtIndex(NSUInteger(index)),
                                      Value(value));
    arguments_[size_t(index)] = v;
}

void NSInvocation::setArgumentUnsignedInteger(unsigned long long value, NSInteger index) {
    checkIndex(index);
    bool ok;
    Value v = narrowed(
        value, pavo::objc::stripQualifiers(signature_->getArgumentTypeAtIndex(NSUInteger(index))), &ok);
    if (!ok)
        pavo::objc::raiseTypeMismatch(slotName(index), signature_->getArgumentTypeAtIndex(NSUInteger(index)),
                                      Value(value));
    arguments_[size_t(index)] = v;
}

void NSInvocation::setArgumentDouble(double value, NSInteger index) {
    checkIndex(index);
    bool ok;
    Value v = narrowed(
        value, pavo::objc::stripQualifiers(signature_->getArgumentTypeAtIndex(NSUInteger(index))), &ok);
    if (!ok)
        pavo::objc::raiseTypeMismatch(slotName(index), signature_->getArgumentTypeAtIndex(NSUInteger(index)),
                                      Value(value));
    arguments_[size_t(index)] = v;
}

void NSInvocation::setReturnValueStored(Value value) {
    if (!signature_) return;
    const char *type = signature_->methodReturnType();
    if (std::holds_alternative<std::monostate>(value)) {
        returnValue_ = pavo::objc::zeroValue(type);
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
    if (!signature_)
        NSException::raise(NSInvalidArgumentException, "-[NSInvocation invoke]: no method signature");
    returnValue_ = pavo::objc::zeroValue(signature_->methodReturnType());
    Ref<NSObject> target(this->target());
    if (!target) return; // a message to nil answers zero
    const pavo::objc::MethodRecord *method = target->getClass()->lookupMethod(selector());
    if (!method) {
        target->forwardInvocation(this);
        return;
    }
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
    method->imp(target.get(), *this);
}
