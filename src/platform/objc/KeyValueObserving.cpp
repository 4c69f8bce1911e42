// Key-value observing.
//
// Each observed object keeps its observations in its side table. A key path
// "a.b.c" is observed on its first key "a"; the rest is observed through a link:
// an internal observation of "b.c" on the current value of "a", re-made whenever
// "a" changes, that forwards its changes to the observation it belongs to.
//
// Changes are delivered on the thread that makes them. Registration, removal and
// delivery meet only under the side lock, which is never held while foreign code
// runs (getters, observers); each thread keeps its own stack of changes in
// progress, so will/did pairs nest without crossing threads.
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/ObjectSide.h"
#include "platform/objc/format.h"

#include <algorithm>
#include <cstdio>

// These are plain pointers that observers use as dictionary keys at any time, so each string gives
// up its owning reference and stays alive.
NSString *const NSKeyValueChangeKindKey = "kind"_ns.leak();
NSString *const NSKeyValueChangeNewKey = "new"_ns.leak();
NSString *const NSKeyValueChangeOldKey = "old"_ns.leak();
NSString *const NSKeyValueChangeNotificationIsPriorKey = "notificationIsPrior"_ns.leak();

namespace pavo::objc::kvo {

// One registration on one object. The observed object's side table and, for a link, the parent's
// `link` own it jointly; the link refers back weakly, so there is no ownership cycle. For "a.b.c"
// on X, the root has firstKey "a" and rest "b.c", its link on the value of "a" has firstKey "b"
// and rest "c", and the last link has firstKey "c" and an empty rest. It must be created through
// make_shared, because relink() calls shared_from_this().
struct Observation : std::enable_shared_from_this<Observation> {
    bool isLink = false;
    Weak<NSObject> observer;      // null for a link
    const void *observerIdentity; // the observer's address, for removal after it is gone
    Weak<NSObject> observed;
    std::string keyPath; // relative to `observed`
    std::string firstKey;
    std::string rest; // after the first '.', empty for a plain key
    // Links inherit these without Initial, so each link captures old and new values for itself.
    NSKeyValueObservingOptions options;
    // Never dereferenced here: it is handed back to the observer and compared when removing by
    // context.
    void *context;
    std::weak_ptr<Observation> parent; // set for a link
    // Cleared on removal or unlinking. Threads work on copies of the observation list, so an
    // observation may still be in someone's hands after it left the list; this flag is what stops
    // its delivery.
    std::atomic<bool> active{true};

    // Guards `child` and `link` only. It is released before a side lock is taken to erase the
    // link, and is not held while getters run.
    std::mutex linkLock;
    Weak<NSObject> child;              // the value of firstKey the link is registered on
    std::shared_ptr<Observation> link; // observation of `rest` on `child`

    // Dropping a root takes down its whole chain: unlink() removes the link from its object's
    // list, and once the last reference to that link goes, its own destructor does the same one
    // key further down.
    ~Observation() { unlink(); }
    void unlink();
    void relink(NSObject *observedObject);
};

namespace {

// Asks for the side table to be made if there is none, so the result can be dereferenced; callers
// that pass false must check for null.
ObjectSide &sideFor(NSObject *object) {
    return *objectSide(object, true);
}

// The count is refreshed under the lock together with the list, so that hasObservers() and
// matching() can test it without locking.
void insert(NSObject *observed, const std::shared_ptr<Observation> &o) {
    ObjectSide &side = sideFor(observed);
    std::lock_guard guard(side.lock);
    side.observations.push_back(o);
    side.observationCount = side.observations.size();
}

// Does nothing when the object has no side table or the observation is already off the list, so
// removing twice is harmless.
void eraseFrom(NSObject *observed, const Observation *o) {
    ObjectSide *side = objectSide(observed, false);
    if (!side) return;
    // Locals die in reverse order, so the guard declared below unlocks first. If this is the last
    // reference, the destructor then runs unlink(), which takes the side lock of another object.
    std::shared_ptr<Observation> keep; // destroyed outside the lock
    std::lock_guard guard(side->lock);
    auto &list = side->observations;
    auto it = std::find_if(list.begin(), list.end(), [&](auto &p) { return p.get() == o; });
    if (it == list.end()) return;
    keep = *it;
    list.erase(it);
    side->observationCount = list.size();
}

std::shared_ptr<Observation> makeObservation(NSObject *observed, const std::string &keyPath,
                                             NSKeyValueObservingOptions options, void *context) {
    auto o = std::make_shared<Observation>();
    o->observed = observed;
    o->keyPath = keyPath;
    // "a.b.c" gives "a" and "b.c". For "a", find returns npos, substr(0, npos) takes the whole
    // string, and rest stays empty, which marks a plain key without a link.
    size_t dot = keyPath.find('.');
    o->firstKey = keyPath.substr(0, dot);
    o->rest = dot == std::string::npos ? "" : keyPath.substr(dot + 1);
    o->options = options;
    o->context = context;
    o->observerIdentity = nullptr;
    return o;
}

// Runs the object's getters, which are foreign code, so it must not be called with a side lock
// held.
Ref<NSObject> currentValue(NSObject *observed, const std::string &keyPath) {
    return observed->valueForKeyPath(NSString::fromUTF8(keyPath));
}

// A dictionary cannot hold nil, so a nil value is reported as NSNull.
NSObject *orNull(const Ref<NSObject> &v) {
    return v ? v.get() : NSNull::null();
}

// Hands a change to the observer of the observation `o` belongs to.
void deliver(const std::shared_ptr<Observation> &from, NSDictionary *change) {
    // A link has no observer, so the change climbs to the root: a change of "c" seen by the last
    // link of "a.b.c" is reported with the root's object and full path. The values need no
    // adjusting, since "c" on the link's object is the same value as "a.b.c" on the root's. A
    // parent that is already gone ends the climb silently.
    std::shared_ptr<Observation> root = from;
    while (root->isLink) {
        root = root->parent.lock();
        if (!root) return;
    }
    // Both flags matter: the root's is cleared when the observer is removed, the link's when the
    // path was re-made on another object after this change took its copy of the list.
    if (!root->active.load() || !from->active.load()) return;
    // Strong references keep both objects alive while the observer runs, even if it releases the
    // last other reference to itself or to the observed object.
    Ref<NSObject> observer = root->observer.lock();
    Ref<NSObject> observed = root->observed.lock();
    if (!observer || !observed) return;
    // An observer's failure is its own: it must not undo the change or starve
    // the observers after it.
    try {
        observer->observeValueForKeyPath_ofObject_change_context(NSString::fromUTF8(root->keyPath), observed,
                                                                 change, root->context);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "observer <%s: %p> of %s raised: %s\n", observer->getClass()->name().c_str(),
                     static_cast<const void *>(observer.get()), root->keyPath.c_str(), e.what());
    }
}

// A null pointer means the value does not apply and its key is left out; a pointer to an empty Ref
// means the value is nil and is stored as NSNull. Values appear only if the options ask for them.
Ref<NSDictionary> changeDictionary(NSKeyValueObservingOptions options, const Ref<NSObject> *oldValue,
                                   const Ref<NSObject> *newValue, bool prior) {
    Ref<NSMutableDictionary> change = NSMutableDictionary::dictionary();
    change->setObject_forKey(NSNumber::numberWithUnsignedInteger(NSKeyValueChangeSetting),
                             NSKeyValueChangeKindKey);
    if (oldValue && (options & NSKeyValueObservingOptionOld))
        change->setObject_forKey(orNull(*oldValue), NSKeyValueChangeOldKey);
    if (newValue && (options & NSKeyValueObservingOptionNew))
        change->setObject_forKey(orNull(*newValue), NSKeyValueChangeNewKey);
    if (prior)
        change->setObject_forKey(NSNumber::numberWithBool(YES), NSKeyValueChangeNotificationIsPriorKey);
    return change;
}

// The observations of `observed` whose first key is `key`.
std::vector<std::shared_ptr<Observation>> matching(NSObject *observed, std::string_view key) {
    std::vector<std::shared_ptr<Observation>> out;
    ObjectSide *side = objectSide(observed, false);
    // The count is read without the lock, so an object with no observations costs no locking.
    if (!side || side->observationCount.load() == 0) return out;
    std::lock_guard guard(side->lock);
    // Copies shared pointers so that callers can run getters and observers after the lock is
    // released, while other threads add or remove observations.
    for (auto &o : side->observations)
        if (o->firstKey == key && o->active.load()) out.push_back(o);
    return out;
}

// An observation as it stood at the will-change, with the value read then, because the setter will
// have overwritten it by the time of the did-change. The value stays empty if the options did not
// ask for it.
struct PendingEntry {
    std::shared_ptr<Observation> observation;
    Ref<NSObject> oldValue;
};
// The object is held by plain pointer and matched by address and key, so it has to outlive the
// span between its will-change and did-change. `depth` counts the announcements still open for
// that pair.
struct PendingChange {
    NSObject *object;
    std::string key;
    int depth;
    std::vector<PendingEntry> entries;
};
// Changes announced with will-change on this thread and not yet finished.
thread_local std::vector<PendingChange> pendingChanges;

// Declared ahead because the two functions recurse into each other: addObservation calls relink(),
// which registers the rest of the path through addObservation.
std::shared_ptr<Observation> addObservation(NSObject *observed, NSObject *observer,
                                            const std::string &keyPath, NSKeyValueObservingOptions options,
                                            void *context, const std::shared_ptr<Observation> &parent);
} // namespace

void Observation::unlink() {
    std::shared_ptr<Observation> old;
    Ref<NSObject> oldChild;
    {
        // Only moves the state out under the lock; the erasing below takes the child's side lock
        // and may destroy observations, so it happens after this lock is released.
        std::lock_guard guard(linkLock);
        old = std::move(link);
        oldChild = child.lock();
        child = nullptr;
    }
    if (old) {
        // Deactivated before it is erased, so a thread that already copied the list skips it. If
        // the child is gone, there is no list left to erase from.
        old->active = false;
        if (oldChild) eraseFrom(oldChild, old.get());
    }
}

void Observation::relink(NSObject *observedObject) {
    if (rest.empty()) return;
    // The old link goes first, so changes inside the former value of firstKey no longer reach the
    // observer.
    unlink();
    Ref<NSObject> value = observedObject->valueForKey(NSString::fromUTF8(firstKey));
    // With a nil value there is nothing to observe, and the chain ends here until firstKey changes
    // again. The flag is read after the getter, which may have run long enough for the observation
    // to be removed.
    if (!value || !active.load()) return;
    std::shared_ptr<Observation> self = shared_from_this();
    // Registered without an observer and with this observation as parent, which is how deliver()
    // finds its way up. Initial is taken out because it concerns only the root's registration.
    std::shared_ptr<Observation> fresh = addObservation(
        value, nullptr, rest, NSKeyValueObservingOptions(options & ~NSKeyValueObservingOptionInitial),
        context, self);
    std::lock_guard guard(linkLock);
    child = value.get();
    link = fresh;
}

namespace {
std::shared_ptr<Observation> addObservation(NSObject *observed, NSObject *observer,
                                            const std::string &keyPath, NSKeyValueObservingOptions options,
                                            void *context, const std::shared_ptr<Observation> &parent) {
    std::shared_ptr<Observation> o = makeObservation(observed, keyPath, options, context);
    o->observer = observer;
    o->observerIdentity = observer;
    o->parent = parent;
    o->isLink = parent != nullptr;
    // Other threads can find the observation once it is inserted, so parent, observer and isLink
    // must be set by then. relink() follows because it runs a getter and recurses with a shorter
    // path, until the rest is empty or a value is nil.
    insert(observed, o);
    o->relink(observed);
    return o;
}

// Opens a change and records who observes it and the old values. Nested pairs count as one: will,
// will, did, did takes depth to 1, 2, 1, 0, and only the last did notifies, with the old value
// from before the outermost will.
void willChangeImpl(NSObject *object, std::string_view key) {
    for (auto it = pendingChanges.rbegin(); it != pendingChanges.rend(); ++it)
        if (it->object == object && it->key == key) {
            ++it->depth; // a nested announcement of the same change
            return;
        }
    PendingChange pending{object, std::string(key), 1, {}};
    for (auto &o : matching(object, key)) {
        PendingEntry entry{o, nullptr};
        // The getter runs only for observers whose options need the earlier value.
        if (o->options & (NSKeyValueObservingOptionOld | NSKeyValueObservingOptionPrior))
            entry.oldValue = currentValue(object, o->keyPath);
        pending.entries.push_back(std::move(entry));
    }
    pendingChanges.push_back(std::move(pending));
    // Prior notifications go out after the stack entry exists, so an observer
    // that changes the same key nests instead of starting over.
    std::vector<PendingEntry> entries = pendingChanges.back().entries;
    // Walks a copy, because an observer that changes another key pushes onto pendingChanges, which
    // may move its elements in memory.
    for (auto &e : entries) {
        if (!(e.observation->options & NSKeyValueObservingOptionPrior)) continue;
        Ref<NSDictionary> change = changeDictionary(e.observation->options, &e.oldValue, nullptr, true);
        deliver(e.observation, change);
    }
}

// Closes the innermost matching change and notifies the observations recorded when it opened; one
// added in between is not told about this change.
void didChangeImpl(NSObject *object, std::string_view key) {
    PendingChange pending{object, std::string(key), 0, {}};
    bool found = false;
    for (auto it = pendingChanges.rbegin(); it != pendingChanges.rend(); ++it)
        if (it->object == object && it->key == key) {
            if (--it->depth > 0) return;
            // Taken off the stack before anyone is notified, so an observer that sets the same key
            // again starts a change of its own instead of nesting in a finished one.
            pending = std::move(*it);
            // A reverse iterator's base() lies one element further on. With three entries and `it`
            // at the last, it.base() is end() and next(it).base() is index 2, the entry itself.
            // The erase invalidates `it`, hence the break.
            pendingChanges.erase(std::next(it).base());
            found = true;
            break;
        }
    if (!found) // a did-change without its will-change: no old values
        for (auto &o : matching(object, key))
            pending.entries.push_back({o, nullptr});
    for (auto &e : pending.entries) {
        const std::shared_ptr<Observation> &o = e.observation;
        if (!o->active.load()) continue;
        // The value of the first key may be a different object now. Links are moved before the
        // observer is called, so a deeper change it makes is already tracked on the new object.
        if (!o->rest.empty()) o->relink(object);
        Ref<NSObject> newValue;
        if (o->options & NSKeyValueObservingOptionNew) newValue = currentValue(object, o->keyPath);
        Ref<NSDictionary> change =
            changeDictionary(o->options, found ? &e.oldValue : nullptr, &newValue, false);
        deliver(o, change);
    }
}

// Closes an announcement whose setter threw: it counts down as didChangeImpl does but notifies
// nobody. An outer announcement of the same key stays open and can still be delivered.
void cancelChange(NSObject *object, std::string_view key) {
    for (auto it = pendingChanges.rbegin(); it != pendingChanges.rend(); ++it)
        if (it->object == object && it->key == key) {
            if (--it->depth > 0) return;
            pendingChanges.erase(std::next(it).base());
            return;
        }
}

bool notifiesAutomatically(NSObject *object, std::string_view key) {
    Class cls = object->getClass();
    SEL selector("automaticallyNotifiesObserversForKey:");
    // Looked up on the metaclass first, since the question is a class method that a class need not
    // have; without it, notification is automatic.
    const MethodRecord *m = cls->metaclass()->lookupMethod(selector);
    if (!m) return true;
    return send<bool>(cls, selector, NSString::fromUTF8(key).get());
}
} // namespace

// Removes what one observer registered anywhere, using the observed objects listed in its side
// table. The observer is matched by address alone and is never dereferenced.
void removeObservationsBy(NSObject *observer, ObjectSide *side) {
    std::vector<Weak<NSObject>> observing;
    {
        std::lock_guard guard(side->lock);
        // The list is swapped out so that this lock is released before any observed object's lock
        // is taken; the two are never held together.
        observing.swap(side->observing);
    }
    for (auto &weak : observing) {
        Ref<NSObject> observed = weak.lock();
        if (!observed) continue;
        ObjectSide *other = objectSide(observed, false);
        if (!other) continue;
        std::vector<std::shared_ptr<Observation>> removed;
        {
            std::lock_guard guard(other->lock);
            auto &list = other->observations;
            for (auto it = list.begin(); it != list.end();) {
                if ((*it)->observerIdentity == observer && !(*it)->isLink) {
                    // Moved out before the erase, so no observation is destroyed under the lock.
                    // The destructors run when `removed` goes out of scope and unlink the rest of
                    // each path.
                    removed.push_back(std::move(*it));
                    it = list.erase(it);
                } else {
                    ++it;
                }
            }
            other->observationCount = list.size();
        }
        for (auto &o : removed)
            o->active = false;
    }
}

} // namespace pavo::objc::kvo

namespace pavo::objc {
ChangeScope::ChangeScope(NSObject *object, std::string_view key) : object_(object), exceptions_(0) {
    // Most setters run unobserved: nothing is copied or asked for them.
    if (object_->hasObservers() && kvo::notifiesAutomatically(object_, key)) {
        active_ = true;
        key_ = key;
        // Lets the destructor tell an exception thrown inside this scope from one already in
        // flight. A setter called during unwinding starts at 1 and ends at 1, which is a normal
        // finish; going from 0 to 1 means the setter failed.
        exceptions_ = std::uncaught_exceptions();
        kvo::willChangeImpl(object_, key_);
    }
}

ChangeScope::~ChangeScope() {
    if (!active_) return;
    if (std::uncaught_exceptions() > exceptions_) {
        kvo::cancelChange(object_, key_);
        return;
    }
    // Destructors are noexcept by default, so an exception from a getter or from relinking would
    // end the program if it left here.
    try {
        kvo::didChangeImpl(object_, key_);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "observer of %s raised: %s\n", key_.c_str(), e.what());
    }
}
} // namespace pavo::objc

using namespace pavo::objc;

// Counts links as well, so it is true for an object observed only as a step inside another
// object's key path. The relaxed read is a quick filter; the list itself is read under the lock.
BOOL NSObject::hasObservers() const {
    ObjectSide *side = objectSide(this, false);
    return side && side->observationCount.load(std::memory_order_relaxed) > 0;
}

void NSObject::willChange(std::string_view key) {
    if (hasObservers()) kvo::willChangeImpl(this, key);
}

void NSObject::didChange(std::string_view key) {
    // Also when the last observer went away in between: the pending entry must go.
    kvo::didChangeImpl(this, key);
}

void NSObject::willChangeValueForKey(NSString *key) {
    if (key) willChange(key->utf8());
}

void NSObject::didChangeValueForKey(NSString *key) {
    if (key) didChange(key->utf8());
}

// Counts direct registrations only. Observing "a.b" on X adds 1 for X and 0 for the value of "a",
// although hasObservers() is true for both.
NSUInteger NSObject::observationCount() const {
    ObjectSide *side = objectSide(this, false);
    if (!side) return 0;
    std::lock_guard guard(side->lock);
    return std::count_if(side->observations.begin(), side->observations.end(),
                         [](auto &o) { return !o->isLink && o->active.load(); });
}

// Registering the same observer and path twice makes two observations, each notified and each
// needing its own removal. A nil observer or an empty path is ignored.
void NSObject::addObserver_forKeyPath_options_context(NSObject *observer, NSString *keyPath,
                                                      NSKeyValueObservingOptions options, void *context) {
    if (!observer || !keyPath || keyPath->utf8().empty()) return;
    std::shared_ptr<kvo::Observation> o =
        kvo::addObservation(this, observer, keyPath->utf8(), options, context, nullptr);
    {
        // Made before the lock: a weak reference takes the object's side lock,
        // which is the observer's own when an object observes itself.
        Weak<NSObject> observed(this);
        ObjectSide &side = *objectSide(observer, true);
        std::lock_guard guard(side.lock);
        auto &list = side.observing;
        // The observer keeps one weak entry per observed object, however many paths it observes
        // there; removeObservationsBy() works from this list. Entries of dead objects are swept
        // out on the way.
        list.erase(std::remove_if(list.begin(), list.end(), [](auto &w) { return w.expired(); }), list.end());
        if (std::none_of(list.begin(), list.end(), [&](auto &w) { return w.identity() == this; }))
            list.push_back(std::move(observed));
    }
    // Delivered on the calling thread before registration returns. There is no old value, and the
    // new one is read only if asked for.
    if (options & NSKeyValueObservingOptionInitial) {
        Ref<NSObject> value;
        if (options & NSKeyValueObservingOptionNew) value = valueForKeyPath(keyPath);
        Ref<NSDictionary> change = kvo::changeDictionary(options, nullptr, &value, false);
        kvo::deliver(o, change);
    }
}

namespace {
void removeObserver(NSObject *self, NSObject *observer, NSString *keyPath, bool withContext, void *context) {
    std::shared_ptr<kvo::Observation> removed;
    if (ObjectSide *side = objectSide(self, false); side && keyPath) {
        std::lock_guard guard(side->lock);
        auto &list = side->observations;
        // Searched from the newest, so of two equal registrations the later one goes first.
        // Without a context, any context matches.
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            kvo::Observation &o = **it;
            if (o.observerIdentity == observer && !o.isLink && o.keyPath == keyPath->utf8() &&
                (!withContext || o.context == context)) {
                removed = *it;
                list.erase(std::next(it).base());
                break;
            }
        }
        side->observationCount = list.size();
    }
    // A nil key path or an object without a side table also ends here. raise() does not return, so
    // `removed` is set below.
    if (!removed)
        NSException::raise(
            NSRangeException,
            format("Cannot remove an observer <%s %p> for the key path \"%s\" from <%s %p> because it is not "
                   "registered as an observer.",
                   observer ? observer->getClass()->name().c_str() : "nil",
                   static_cast<const void *>(observer), keyPath ? keyPath->UTF8String() : "(null)",
                   self->getClass()->name().c_str(), static_cast<const void *>(self)));
    // Cleared first so that changes in progress on other threads stop delivering, then the links
    // are torn down, with no side lock held.
    removed->active = false;
    removed->unlink();
}
} // namespace

void NSObject::removeObserver_forKeyPath(NSObject *observer, NSString *keyPath) {
    removeObserver(this, observer, keyPath, false, nullptr);
}

void NSObject::removeObserver_forKeyPath_context(NSObject *observer, NSString *keyPath, void *context) {
    removeObserver(this, observer, keyPath, true, context);
}

// Reached when an observer does not override this method. When the call comes from deliver(), the
// exception is caught and logged there, so the change itself goes through.
void NSObject::observeValueForKeyPath_ofObject_change_context(NSString *keyPath, NSObject *object,
                                                              NSDictionary *, void *) {
    NSException::raise(
        NSInternalInconsistencyException,
        format("<%s: %p>: An -observeValueForKeyPath:ofObject:change:context: message was received but "
               "not handled.\nKey path: %s\nObserved object: %s",
               getClass()->name().c_str(), static_cast<const void *>(this),
               keyPath ? keyPath->UTF8String() : "(null)", describe(object).c_str()));
}
