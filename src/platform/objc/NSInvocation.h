// A message as an object: target, selector and typed argument slots checked
// against a method signature. Setting a slot with a value of another kind
// raises NSInvalidArgumentException instead of reinterpreting bytes; the slots
// keep their objects and C strings alive for the life of the invocation.
#pragma once

#include "platform/objc/NSMethodSignature.h"
#include "platform/objc/Value.h"

#include <cstdint>
#include <vector>

namespace pavo::objc {
struct MethodRecord;
}

class NSInvocation : public NSObject {
    PAVO_OBJC_CLASS(NSInvocation, NSObject)
  public:
    NSInvocation() = default;
    static Ref<NSInvocation> invocationWithMethodSignature(NSMethodSignature *signature);

    NSMethodSignature *methodSignature() const { return signature_.get(); }
    NSObject *target() const;
    void setTarget(NSObject *target);
    SEL selector() const;
    void setSelector(SEL selector);

    // Slot 0 is the target and slot 1 the selector, as on the platform.
    template <class T> void setArgument(T &&value, NSInteger index) {
        setArgumentValue(pavo::objc::toValue(std::forward<T>(value)), index);
    }
    template <class T> auto getArgument(NSInteger index) const {
        // The slot's name is only made for the message of a mismatch: every
        // method call reads its arguments through here.
        const pavo::objc::Value &value = argumentValue(index);
        try {
            return pavo::objc::fromValue<T>(value, std::string());
        } catch (const NSException &) {
            return pavo::objc::fromValue<T>(value, slotName(index));
        }
    }
    void setArgumentValue(const pavo::objc::Value &value, NSInteger index);
    const pavo::objc::Value &argumentValue(NSInteger index) const;
    // Converting setters for callers that hold a wider value (a script's integer):
    // the value is narrowed to the slot's own integer or floating kind; other
    // slot kinds raise.
    void setArgumentInteger(long long value, NSInteger index);
    void setArgumentUnsignedInteger(unsigned long long value, NSInteger index);
    void setArgumentDouble(double value, NSInteger index);

    template <class T> void setReturnValue(T &&value) {
        setReturnValueStored(pavo::objc::toValue(std::forward<T>(value)));
    }
    void setReturnValueStored(pavo::objc::Value value);
    template <class T> auto getReturnValue() const {
        return pavo::objc::fromValue<T>(returnValue_, describeSlot("return value"));
    }
    const pavo::objc::Value &returnValue() const { return returnValue_; }

    // Sends the message. A nil target leaves a zero result; a selector the target
    // has no method for goes to its forwardInvocation (which raises by default).
    // The method found is remembered for the target's class until any class
    // gains or replaces a method, so an invocation sent again looks nothing up.
    void invoke();
    void invokeWithTarget(NSObject *target);
    // invoke() without a count of its own on the target: for a caller that
    // holds the target in slot 0 for the whole call and lets no method replace it.
    void invokeHeldTarget();
    // Already holds its arguments; kept for the platform's shape.
    void retainArguments() {}
    BOOL argumentsRetained() const { return YES; }

  private:
    std::string slotName(NSInteger index) const;
    std::string describeSlot(const char *what) const;
    void checkIndex(NSInteger index) const;
    template <class N> void setNarrowed(N value, NSInteger index);
    void send(NSObject *target);
    const pavo::objc::MethodRecord *methodFor(NSObject *target);

    Ref<NSMethodSignature> signature_;
    // One per signature argument: the target, the selector, then the arguments.
    std::vector<pavo::objc::Value> arguments_;
    pavo::objc::Value returnValue_;
    pavo::objc::Value returnZero_; // what the result is before a method sets it
    // The last method found: for sentClass_ (and the selector then in slot 1)
    // while pavo::objc::methodEpoch is sentEpoch_; it agrees with the signature.
    Class sentClass_ = nullptr;
    SEL sentSelector_;
    uint64_t sentEpoch_ = 0;
    const pavo::objc::MethodRecord *sentMethod_ = nullptr;
};

namespace pavo::objc {
// Raises NSInvalidArgumentException when `count` arguments do not fill the signature.
void checkArgumentCount(NSObject *target, SEL selector, NSMethodSignature *signature, size_t count);
// Sends `selector` with typed arguments and answers the result as R: the
// arguments are checked against the target's method signature; a nil target
// answers R's zero; an unknown selector raises.
template <class R = void, class... A> auto send(NSObject *target, SEL selector, A &&...args) {
    if (!target) {
        if constexpr (std::is_void_v<R>)
            return;
        else
            return decltype(fromValue<R>(Value(), "")){};
    }
    Ref<NSMethodSignature> signature = target->methodSignatureForSelector(selector);
    if (!signature) target->doesNotRecognizeSelector(selector);
    checkArgumentCount(target, selector, signature, sizeof...(A));
    Ref<NSInvocation> invocation = NSInvocation::invocationWithMethodSignature(signature);
    invocation->setSelector(selector);
    NSInteger index = 2;
    (invocation->setArgument(std::forward<A>(args), index++), ...);
    invocation->invokeWithTarget(target);
    if constexpr (!std::is_void_v<R>) return invocation->getReturnValue<R>();
}
} // namespace pavo::objc
