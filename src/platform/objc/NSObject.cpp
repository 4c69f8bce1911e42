/*
 * Implements the life of an object and the default answers to messages sent to it. Counts are kept
 * in the object itself, while the weak box, associations, dealloc hooks and observations live in a
 * side record that is made on first need and guarded by its own lock. The release that brings the
 * count to zero runs teardown, which clears the weak box, runs the hooks, removes observations and
 * deletes the object; the destructor then empties and frees the side record. Selector queries go
 * through the object's class, and registerClass lists the methods that class knows.
 */
#include "platform/objc/NSObject.h"

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/ObjectSide.h"
#include "platform/objc/format.h"

#include <cstdio>

using pavo::objc::ObjectSide;

namespace pavo::objc {

ObjectSide *objectSide(const NSObject *object, bool create) {
    ObjectSide *side = object->side_.load(std::memory_order_acquire);
    if (side || !create) return side;
    auto *fresh = new ObjectSide;
    // Two threads may both find no side record. The exchange lets one of them install its own; the
    // loser finds the winner's pointer in `side`, deletes its spare and answers the shared record.
    if (object->side_.compare_exchange_strong(side, fresh, std::memory_order_acq_rel)) return fresh;
    delete fresh;
    return side;
}

void retainObject(const NSObject *object) {
    object->retain();
}
void releaseObject(const NSObject *object) {
    object->release();
}

std::shared_ptr<WeakBox> weakBoxOf(const NSObject *object) {
    ObjectSide *side = objectSide(object, true);
    // The lock makes sure an object has a single box. Since deallocating_ is set before teardown
    // takes this lock, a box stored earlier is cleared there and a box made later sees the flag.
    std::lock_guard guard(side->lock);
    if (!side->weakBox) {
        side->weakBox = std::make_shared<WeakBox>();
        // A box made during teardown starts cleared.
        if (!object->deallocating_.load()) side->weakBox->object = const_cast<NSObject *>(object);
    }
    return side->weakBox;
}

NSObject *promoteWeak(WeakBox &box) {
    // teardown needs this same lock to clear box.object before it deletes the object, so the
    // pointer stays valid while tryRetain runs. The count taken here passes to the caller, who has
    // to release it.
    std::lock_guard guard(box.lock);
    if (box.object && box.object->tryRetain()) return box.object;
    return nullptr;
}

void raiseNotInstantiable(const char *className) {
    NSException::raise(NSInvalidArgumentException,
                       format("*** +[%s alloc]: class cannot be instantiated", className));
}

} // namespace pavo::objc

PAVO_OBJC_REGISTER(NSObject)

NSObject::NSObject() = default;

// Runs after the destructors of derived classes, so code reached by releasing these values can no
// longer count on the derived part of this object.
NSObject::~NSObject() {
    ObjectSide *side = side_.load(std::memory_order_acquire);
    if (!side) return;
    // Released outside the lock: a value's own teardown may run arbitrary code.
    std::vector<pavo::objc::Association> associations;
    std::vector<std::shared_ptr<pavo::objc::kvo::Observation>> observations;
    {
        std::lock_guard guard(side->lock);
        associations.swap(side->associations);
        observations.swap(side->observations);
        side->observationCount = 0;
    }
    associations.clear();
    observations.clear();
    // This gives up only the record's own share of the weak box; the box lives on while another
    // shared_ptr holds it.
    delete side;
}

Class NSObject::getClass() const {
    return class_();
}

void NSObject::retain() const {
    // Relaxed order is enough because a caller already holds a count. A count of zero is not
    // refused here, which is why weak promotion has to use tryRetain.
    refCount_.fetch_add(1, std::memory_order_relaxed);
}

void NSObject::release() const {
    uint32_t count = refCount_.load(std::memory_order_relaxed);
    do {
        // Subtracting from zero would wrap the unsigned count to its largest value.
        if (count == 0) return; // a stray release during teardown
    } while (!refCount_.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel));
    // `count` is the value before the decrement, so 1 means this call reached zero. If a hook
    // retains and releases the dying object, the count goes 0, 1, 0 and arrives here again; the
    // flag is then already set, which prevents a second teardown and a double delete.
    if (count == 1 && !deallocating_.exchange(true)) teardown();
}

bool NSObject::tryRetain() const {
    uint32_t count = refCount_.load(std::memory_order_relaxed);
    while (count != 0) {
        // Check and increment must be one atomic step, as the last count could vanish between
        // them. A failed exchange reloads `count`, and the loop ends once that is zero.
        if (refCount_.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) return true;
    }
    return false;
}

void NSObject::teardown() const {
    auto *self = const_cast<NSObject *>(this);
    if (ObjectSide *side = side_.load(std::memory_order_acquire)) {
        std::vector<std::pair<uint64_t, DeallocHook>> hooks;
        {
            std::lock_guard guard(side->lock);
            if (side->weakBox) {
                // The side lock is taken before the box lock. promoteWeak takes just the box lock,
                // so the two cannot deadlock; new code should keep this order.
                std::lock_guard boxGuard(side->weakBox->lock);
                side->weakBox->object = nullptr;
            }
            // The hooks are copied so that they run without the lock, since a hook may call
            // addDeallocHook or removeDeallocHook, which take it. As a result, a hook added by a
            // running hook is not run, and one removed at this stage still is.
            hooks = side->hooks;
        }
        for (auto &[token, hook] : hooks) {
            // A hook that throws a std::exception is logged, and the remaining hooks and the
            // delete still take place.
            try {
                hook(self);
            } catch (const std::exception &e) {
                std::fprintf(stderr, "dealloc hook of <%s: %p> raised: %s\n", getClass()->name().c_str(),
                             static_cast<const void *>(this), e.what());
            }
        }
        // This has to come before the delete, while `self` is still a whole object.
        pavo::objc::kvo::removeObservationsBy(self, side);
    }
    delete this;
}

Ref<NSObject> NSObject::init() {
    return Ref<NSObject>(this);
}

Ref<NSString> NSObject::description() const {
    return NSString::stringWithUTF8String(
        pavo::objc::format("<%s: %p>", getClass()->name().c_str(), static_cast<const void *>(this)).c_str());
}

Ref<NSString> NSObject::debugDescription() const {
    return description();
}

Ref<NSObject> NSObject::copy() const {
    // The raised message names copyWithZone: rather than copy. No return is needed because
    // doesNotRecognizeSelector is declared [[noreturn]].
    doesNotRecognizeSelector(SEL("copyWithZone:"));
}
Ref<NSObject> NSObject::mutableCopy() const {
    doesNotRecognizeSelector(SEL("mutableCopyWithZone:"));
}

BOOL NSObject::isKindOfClass(Class cls) const {
    // The walk starts at the object's own class and goes up to the root. A null `cls` answers NO,
    // because the loop ends at null before comparing.
    for (Class c = getClass(); c; c = c->superclass())
        if (c == cls) return YES;
    return NO;
}

BOOL NSObject::conformsToProtocol(const Protocol *protocol) const {
    return getClass()->conformsToProtocol(protocol);
}

BOOL NSObject::respondsToSelector(SEL selector) const {
    // Only methods found in the class count, so a selector handled just by an overridden
    // forwardInvocation answers NO unless this is overridden too.
    return getClass()->lookupMethod(selector) != nullptr;
}

Ref<NSMethodSignature> NSObject::methodSignatureForSelector(SEL selector) const {
    return getClass()->instanceMethodSignatureForSelector(selector);
}

void NSObject::forwardInvocation(NSInvocation *invocation) {
    // performSelector and pavo::objc::send raise before an invocation exists when there is no
    // signature. A class that forwards unknown selectors therefore has to override
    // methodSignatureForSelector as well.
    doesNotRecognizeSelector(invocation->selector());
}

void NSObject::doesNotRecognizeSelector(SEL selector) const {
    Class cls = getClass();
    // When the receiver's class is a metaclass the receiver is itself a class, and the message
    // reads "+[Name sel]" and "class" instead of "-[Name sel]" and "instance".
    bool isClass = cls->isMetaClass();
    NSException::raise(NSInvalidArgumentException,
                       pavo::objc::format("%c[%s %s]: unrecognized selector sent to %s %p",
                                          isClass ? '+' : '-', cls->name().c_str(), selector.c_str(),
                                          isClass ? "class" : "instance", static_cast<const void *>(this)));
}

Ref<NSObject> NSObject::performSelector(SEL selector) {
    Ref<NSMethodSignature> signature = methodSignatureForSelector(selector);
    if (!signature) doesNotRecognizeSelector(selector);
    Ref<NSInvocation> invocation = NSInvocation::invocationWithMethodSignature(signature);
    invocation->setSelector(selector);
    invocation->invokeWithTarget(this);
    const pavo::objc::Value &result = invocation->returnValue();
    // A result that is not held as an object, such as an integer, is answered as nil. The Ref is
    // copied out, so the object outlives the invocation.
    if (auto object = std::get_if<Ref<NSObject>>(&result)) return *object;
    return nullptr;
}

Ref<NSObject> NSObject::performSelector_withObject(SEL selector, NSObject *object) {
    // Unlike performSelector, this goes through send, which raises unless the one argument given
    // fills the signature.
    return pavo::objc::send<Ref<NSObject>>(this, selector, object);
}

Ref<NSObject> NSObject::performSelector_withObject_withObject(SEL selector, NSObject *a, NSObject *b) {
    return pavo::objc::send<Ref<NSObject>>(this, selector, a, b);
}

void NSObject::setAssociatedObject(const void *key, NSObject *value, objc_AssociationPolicy policy) {
    pavo::objc::Association fresh{key, nullptr, nullptr};
    if (value) {
        switch (policy) {
        case OBJC_ASSOCIATION_ASSIGN: fresh.weak = value; break;
        case OBJC_ASSOCIATION_COPY:
        // The copy is made before the lock is taken, because copy() may be overridden and run any
        // code, including code that uses this object's associations.
        case OBJC_ASSOCIATION_COPY_NONATOMIC: fresh.strong = value->copy(); break;
        default: fresh.strong = value; break;
        }
    }
    // Takes the displaced entry out of the list. It is declared outside the locked block, so the
    // old value is released after the lock is free and its teardown may call back into this
    // object.
    pavo::objc::Association old{key, nullptr, nullptr};
    ObjectSide *side = pavo::objc::objectSide(this, true);
    {
        std::lock_guard guard(side->lock);
        auto &list = side->associations;
        auto it = std::find_if(list.begin(), list.end(), [&](auto &a) { return a.key == key; });
        if (it != list.end()) {
            old = std::move(*it);
            // A nil value removes the entry; for a key that has no entry it does nothing.
            if (value)
                *it = std::move(fresh);
            else
                list.erase(it);
        } else if (value) {
            list.push_back(std::move(fresh));
        }
    }
}

Ref<NSObject> NSObject::associatedObject(const void *key) const {
    ObjectSide *side = pavo::objc::objectSide(this, false);
    if (!side) return nullptr;
    Weak<NSObject> weak;
    {
        std::lock_guard guard(side->lock);
        for (auto &a : side->associations)
            if (a.key == key) {
                // The strong reference is copied under the lock, so another thread replacing the
                // entry cannot release the value before the caller owns it.
                if (a.strong) return a.strong;
                weak = a.weak;
                break;
            }
    }
    // Answers nil when the key was not found or the weakly held value is gone.
    return weak.lock();
}

void NSObject::removeAssociatedObjects() {
    ObjectSide *side = pavo::objc::objectSide(this, false);
    if (!side) return;
    // Holds the entries until the lock is released, so that values are torn down outside it.
    std::vector<pavo::objc::Association> old;
    {
        std::lock_guard guard(side->lock);
        old.swap(side->associations);
    }
}

uint64_t NSObject::addDeallocHook(DeallocHook hook) {
    ObjectSide *side = pavo::objc::objectSide(this, true);
    std::lock_guard guard(side->lock);
    // The counter only goes up, so a removed hook's token is not handed out again for this object.
    uint64_t token = side->nextHook++;
    side->hooks.emplace_back(token, std::move(hook));
    return token;
}

void NSObject::removeDeallocHook(uint64_t token) {
    ObjectSide *side = pavo::objc::objectSide(this, false);
    if (!side) return;
    // Declared before the guard and so destroyed after it: whatever the hook captured is released
    // once the lock is free.
    DeallocHook old;
    std::lock_guard guard(side->lock);
    auto &hooks = side->hooks;
    for (auto it = hooks.begin(); it != hooks.end(); ++it)
        if (it->first == token) {
            old = std::move(it->second);
            hooks.erase(it);
            break;
        }
}

// --- registration -----------------------------------------------------------

namespace {
Ref<NSObject> allocClass(Class cls) {
    return cls->alloc();
}
Ref<NSObject> allocInitClass(Class cls) {
    Ref<NSObject> object = cls->alloc();
    // The answer is what init returns, not the allocated object, since an initialiser may
    // substitute another object or nil.
    return object->init();
}
Class classOfClass(Class cls) {
    return cls;
}
Class superclassOfClass(Class cls) {
    return cls->superclass();
}
BOOL instancesRespond(Class cls, SEL selector) {
    return cls->instancesRespondToSelector(selector);
}
BOOL isSubclass(Class cls, Class other) {
    return cls->isSubclassOfClass(other);
}
BOOL classConforms(Class cls, Protocol *protocol) {
    return cls->conformsToProtocol(protocol);
}
Ref<NSString> classDescription(Class cls) {
    return NSString::stringWithUTF8String(cls->name().c_str());
}
} // namespace

// Each selector has one colon per parameter, as "setValue:forKey:" has for its two. A pointer to a
// virtual member calls the override, so a subclass that overrides description needs no new entry
// for it. The static functions do not dispatch that way; a class has to register its own version
// to change them.
void NSObject::registerClass(pavo::objc::ClassBuilder<NSObject> &b) {
    b.method("init", &NSObject::init)
        .method("class", &NSObject::getClass)
        .method("description", &NSObject::description)
        .method("debugDescription", &NSObject::debugDescription)
        .method("isEqual:", &NSObject::isEqual)
        .method("hash", &NSObject::hash)
        .method("copy", &NSObject::copy)
        .method("mutableCopy", &NSObject::mutableCopy)
        .method("isKindOfClass:", &NSObject::isKindOfClass)
        .method("isMemberOfClass:", &NSObject::isMemberOfClass)
        .method("conformsToProtocol:", &NSObject::conformsToProtocol)
        .method("respondsToSelector:", &NSObject::respondsToSelector)
        .method("methodSignatureForSelector:", &NSObject::methodSignatureForSelector)
        .method("performSelector:", &NSObject::performSelector)
        .method("performSelector:withObject:", &NSObject::performSelector_withObject)
        .method("performSelector:withObject:withObject:", &NSObject::performSelector_withObject_withObject)
        .method("valueForKey:", &NSObject::valueForKey)
        .method("setValue:forKey:", &NSObject::setValue_forKey)
        .method("valueForKeyPath:", &NSObject::valueForKeyPath)
        .method("setValue:forKeyPath:", &NSObject::setValue_forKeyPath)
        .method("valueForUndefinedKey:", &NSObject::valueForUndefinedKey)
        .method("setValue:forUndefinedKey:", &NSObject::setValue_forUndefinedKey)
        .method("setNilValueForKey:", &NSObject::setNilValueForKey)
        .method("setValuesForKeysWithDictionary:", &NSObject::setValuesForKeysWithDictionary)
        .method("dictionaryWithValuesForKeys:", &NSObject::dictionaryWithValuesForKeys)
        .method("willChangeValueForKey:", &NSObject::willChangeValueForKey)
        .method("didChangeValueForKey:", &NSObject::didChangeValueForKey)
        .method("addObserver:forKeyPath:options:context:", &NSObject::addObserver_forKeyPath_options_context)
        .method("removeObserver:forKeyPath:", &NSObject::removeObserver_forKeyPath)
        .method("removeObserver:forKeyPath:context:", &NSObject::removeObserver_forKeyPath_context)
        .method("observeValueForKeyPath:ofObject:change:context:",
                &NSObject::observeValueForKeyPath_ofObject_change_context)
        .classMethod("alloc", &allocClass)
        .classMethod("new", &allocInitClass)
        .classMethod("class", &classOfClass)
        .classMethod("superclass", &superclassOfClass)
        .classMethod("description", &classDescription)
        .classMethod("instancesRespondToSelector:", &instancesRespond)
        .classMethod("isSubclassOfClass:", &isSubclass)
        .classMethod("conformsToProtocol:", &classConforms)
        .classMethod("accessInstanceVariablesDirectly", &NSObject::accessInstanceVariablesDirectly)
        .classMethod("automaticallyNotifiesObserversForKey:",
                     &NSObject::automaticallyNotifiesObserversForKey);
}
