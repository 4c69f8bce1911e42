// The root object of the runtime.
//
// Counting: a fresh object starts with one count, which `alloc` hands to a Ref.
// When the count reaches zero the object is torn down in a fixed order:
//   1. weak references are cleared (no Weak can promote it from here on);
//   2. dealloc hooks run, in the order added, on the still-whole object;
//   3. observations this object made on others are removed;
//   4. the C++ destructors run; the base destructor releases associated objects
//      and drops the observations registered on this object.
// A hook must not keep the object: counts taken during teardown are ignored.
//
// A registered class declares itself with PAVO_OBJC_CLASS(Name, Base) in its body
// and PAVO_OBJC_REGISTER(Name) in one source file, next to a static
// `registerClass(pavo::objc::ClassBuilder<Name> &)` that lists its members
// (see ClassBuilder.h).
#pragma once

#include "platform/objc/NSException.h"
#include "platform/objc/Ref.h"
#include "platform/objc/Selector.h"
#include "platform/objc/types.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

namespace pavo::objc {
template <class T> class ClassBuilder;
struct ObjectSide;
ObjectSide *objectSide(const NSObject *object, bool create);

// Makes the object behind `alloc`; classes without a public default constructor
// (abstract ones) cannot be allocated and raise.
[[noreturn]] void raiseNotInstantiable(const char *className);
template <class T> Ref<T> newObject() {
    if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>)
        return Ref<T>::adopt(new T());
    else
        raiseNotInstantiable(T::kClassName);
}

// Registers a class at start-up, so lookups by name find it.
struct Registrar {
    explicit Registrar(Class (*classFn)()) { classFn(); }
};
} // namespace pavo::objc

#define PAVO_OBJC_CLASS(Name, Base)                                                                          \
  public:                                                                                                    \
    using Super = Base;                                                                                      \
    using Self = Name;                                                                                       \
    static constexpr const char *kClassName = #Name;                                                         \
    static Class class_();                                                                                   \
    Class getClass() const override {                                                                        \
        return class_();                                                                                     \
    }                                                                                                        \
    static Ref<Name> alloc() {                                                                               \
        return ::pavo::objc::newObject<Name>();                                                              \
    }                                                                                                        \
                                                                                                             \
  private:

// In the class's source file (which must include ClassBuilder.h).
#define PAVO_OBJC_REGISTER(Name)                                                                             \
    Class Name::class_() {                                                                                   \
        static Class record = ::pavo::objc::buildClass<Name>();                                              \
        return record;                                                                                       \
    }                                                                                                        \
    static const ::pavo::objc::Registrar pavoRegistrar_##Name{&Name::class_};

enum objc_AssociationPolicy : uintptr_t {
    // Not retained; read back as nil once the value is gone (held weakly).
    OBJC_ASSOCIATION_ASSIGN = 0,
    OBJC_ASSOCIATION_RETAIN_NONATOMIC = 1,
    OBJC_ASSOCIATION_COPY_NONATOMIC = 3,
    OBJC_ASSOCIATION_RETAIN = 01401,
    OBJC_ASSOCIATION_COPY = 01403,
};

enum NSKeyValueObservingOptions : NSUInteger {
    NSKeyValueObservingOptionNew = 0x01,
    NSKeyValueObservingOptionOld = 0x02,
    NSKeyValueObservingOptionInitial = 0x04,
    NSKeyValueObservingOptionPrior = 0x08,
};
inline NSKeyValueObservingOptions operator|(NSKeyValueObservingOptions a, NSKeyValueObservingOptions b) {
    return NSKeyValueObservingOptions(NSUInteger(a) | NSUInteger(b));
}
enum NSKeyValueChange : NSUInteger {
    NSKeyValueChangeSetting = 1,
    NSKeyValueChangeInsertion = 2,
    NSKeyValueChangeRemoval = 3,
    NSKeyValueChangeReplacement = 4,
};
// Keys of a change dictionary.
extern NSString *const NSKeyValueChangeKindKey;
extern NSString *const NSKeyValueChangeNewKey;
extern NSString *const NSKeyValueChangeOldKey;
extern NSString *const NSKeyValueChangeNotificationIsPriorKey;

class NSObject {
  public:
    using Self = NSObject;
    static constexpr const char *kClassName = "NSObject";
    static Class class_();
    virtual Class getClass() const;
    static Ref<NSObject> alloc() { return pavo::objc::newObject<NSObject>(); }
    static void registerClass(pavo::objc::ClassBuilder<NSObject> &builder);

    NSObject();
    NSObject(const NSObject &) = delete;
    NSObject &operator=(const NSObject &) = delete;
    virtual ~NSObject();

    // Reference counting. `retainCount` is for tests and diagnostics only.
    void retain() const;
    void release() const;
    uint32_t retainCount() const { return refCount_.load(std::memory_order_relaxed); }

    // Initialisers answer the object to use, which may be another one or nil.
    virtual Ref<NSObject> init();

    virtual Ref<NSString> description() const;
    virtual Ref<NSString> debugDescription() const;
    virtual BOOL isEqual(const NSObject *other) const { return other == this; }
    virtual NSUInteger hash() const { return reinterpret_cast<NSUInteger>(this); }
    // The default raises, as for an object that does not copy.
    virtual Ref<NSObject> copy() const;
    virtual Ref<NSObject> mutableCopy() const;

    BOOL isKindOfClass(Class cls) const;
    BOOL isMemberOfClass(Class cls) const { return getClass() == cls; }
    BOOL conformsToProtocol(const Protocol *protocol) const;
    virtual BOOL respondsToSelector(SEL selector) const;
    // The signature of a method the object answers, or nil.
    virtual Ref<NSMethodSignature> methodSignatureForSelector(SEL selector) const;
    // Reached when a sent selector has no method; the default raises.
    virtual void forwardInvocation(NSInvocation *invocation);
    [[noreturn]] void doesNotRecognizeSelector(SEL selector) const;
    Ref<NSObject> performSelector(SEL selector);
    Ref<NSObject> performSelector_withObject(SEL selector, NSObject *object);
    Ref<NSObject> performSelector_withObject_withObject(SEL selector, NSObject *a, NSObject *b);

    // Associated objects, keyed by address.
    void setAssociatedObject(const void *key, NSObject *value, objc_AssociationPolicy policy);
    Ref<NSObject> associatedObject(const void *key) const;
    void removeAssociatedObjects();

    // Dealloc hooks run in teardown step 2 with the dying object; answers a token.
    using DeallocHook = std::function<void(NSObject *)>;
    uint64_t addDeallocHook(DeallocHook hook);
    void removeDeallocHook(uint64_t token);

    // Key-value coding (KeyValueCoding.cpp).
    virtual Ref<NSObject> valueForKey(NSString *key);
    virtual void setValue_forKey(NSObject *value, NSString *key);
    virtual Ref<NSObject> valueForKeyPath(NSString *keyPath);
    virtual void setValue_forKeyPath(NSObject *value, NSString *keyPath);
    virtual Ref<NSObject> valueForUndefinedKey(NSString *key);
    virtual void setValue_forUndefinedKey(NSObject *value, NSString *key);
    // Scalars take 0, NO or 0.0; anything else raises.
    virtual void setNilValueForKey(NSString *key);
    void setValuesForKeysWithDictionary(NSDictionary *keyedValues);
    Ref<NSDictionary> dictionaryWithValuesForKeys(NSArray *keys);
    // Registered as class methods; a class registers its own to change them.
    static BOOL accessInstanceVariablesDirectly() { return YES; }
    static BOOL automaticallyNotifiesObserversForKey(NSString *) { return YES; }

    // Key-value observing (KeyValueObserving.cpp). Observers are not retained;
    // an observation ends when either side is torn down.
    void addObserver_forKeyPath_options_context(NSObject *observer, NSString *keyPath,
                                                NSKeyValueObservingOptions options, void *context);
    void removeObserver_forKeyPath(NSObject *observer, NSString *keyPath);
    void removeObserver_forKeyPath_context(NSObject *observer, NSString *keyPath, void *context);
    virtual void observeValueForKeyPath_ofObject_change_context(NSString *keyPath, NSObject *object,
                                                                NSDictionary *change, void *context);
    void willChangeValueForKey(NSString *key);
    void didChangeValueForKey(NSString *key);
    // Observations registered on this object (for diagnostics and tests).
    NSUInteger observationCount() const;

    // For class authors: assigns `field` with change notifications for `key`.
    template <class F, class V> void changeValue(std::string_view key, F &field, V &&value) {
        if (!hasObservers()) {
            field = std::forward<V>(value);
            return;
        }
        willChange(key);
        field = std::forward<V>(value);
        didChange(key);
    }
    BOOL hasObservers() const;
    void willChange(std::string_view key);
    void didChange(std::string_view key);

  private:
    friend pavo::objc::ObjectSide *pavo::objc::objectSide(const NSObject *object, bool create);
    friend NSObject *pavo::objc::promoteWeak(pavo::objc::WeakBox &box);
    friend std::shared_ptr<pavo::objc::WeakBox> pavo::objc::weakBoxOf(const NSObject *object);
    void teardown() const;
    bool tryRetain() const;

    // Counts held by Refs and by the runtime; the object is torn down at zero.
    mutable std::atomic<uint32_t> refCount_{1};
    // Set once teardown starts; later zero crossings do nothing.
    mutable std::atomic<bool> deallocating_{false};
    // Weak box, associations, hooks and observations; made on first need.
    mutable std::atomic<pavo::objc::ObjectSide *> side_{nullptr};
};

namespace pavo::objc {
// Checked downcasts; nil for nil or an object of another class.
template <class T> T *cast(NSObject *object) {
    return dynamic_cast<T *>(object);
}
template <class T> Ref<T> cast(const Ref<NSObject> &object) {
    return Ref<T>(dynamic_cast<T *>(object.get()));
}
} // namespace pavo::objc
