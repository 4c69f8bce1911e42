/*
 * Connects a callback to the changes of one object's key path, and builds one-way and two-way
 * bindings on top. Starting an item registers it as the object's observer and enters it in the
 * object's weak table; a change then comes back through
 * observeValueForKeyPath_ofObject_change_context, which checks object and path before running the
 * callback. Stopping unregisters the item and makes it forget the object, whether asked for
 * directly or by the dealloc hook that walks the table. Bindings are ordinary items whose
 * callbacks write the new value to the other side.
 */
#include "kit/DMObservationItem.h"

#include "kit/DMObserver.h"
#include "platform/foundation/NSNull.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/NSException.h"
#include "platform/objc/format.h"

#include <atomic>

PAVO_OBJC_REGISTER(DMObservationItem)

namespace {
// Association key: the observed object's weak table of items.
const char kObserversListKey[] = "DMObservationObserversList";
} // namespace

std::vector<Ref<DMObservationItem>> DMObserverTable::liveItems() {
    // The strong references are collected under the lock and used by callers after it is released,
    // so a caller may stop an item, which takes this same lock to remove its entry. Expired
    // entries are skipped here, not erased.
    std::lock_guard lk(lock);
    std::vector<Ref<DMObservationItem>> live;
    for (auto &w : items)
        if (auto item = w.lock()) live.push_back(std::move(item));
    return live;
}

void DMObservationItem::registerClass(pavo::objc::ClassBuilder<DMObservationItem> &b) {
    b.method("startObserving", &DMObservationItem::startObserving)
        .method("stopObserving", &DMObservationItem::stopObserving)
        .method("stopObservingObject:andRemoveItem:", &DMObservationItem::stopObservingObject_andRemoveItem)
        .method("isEqualToObservedItem:", &DMObservationItem::isEqualToObservedItem)
        .method("replaceDeallocMethodIfNecessary", &DMObservationItem::replaceDeallocMethodIfNecessary)
        .property("isObserving", &DMObservationItem::isObserving, &DMObservationItem::setIsObserving, "N")
        .readonlyProperty("observedObject", &DMObservationItem::observedObject, "N")
        .readonlyProperty("observingOptions", &DMObservationItem::observingOptions, "N")
        .readonlyProperty("observerKeypath", &DMObservationItem::observerKeypath, "C,N");
}

Ref<DMObservationItem> DMObservationItem::initByObservingKeypath_of_withOptions_callback(
    NSString *keyPath, NSObject *object, NSKeyValueObservingOptions options, Callback callback) {
    std::lock_guard lk(m_);
    // The path is copied so that a mutable string changed later by the caller cannot alter what is
    // observed or what has to be unregistered. Nothing is registered yet; that waits for
    // startObserving.
    keyPath_ = keyPath ? Ref<NSString>(pavo::objc::cast<NSString>(keyPath->copy())) : nullptr;
    observedObj_ = object;
    observedIdentity_ = object;
    options_ = options;
    callback_ = std::move(callback);
    return this;
}

Ref<DMObservationItem> DMObservationItem::observerForKeypath_of_options_callback(
    NSString *keyPath, NSObject *object, NSKeyValueObservingOptions options, Callback callback) {
    Ref<DMObservationItem> item = alloc()->initByObservingKeypath_of_withOptions_callback(
        keyPath, object, options, std::move(callback));
    // The result of the start is not passed on: with a nil object or key path the caller still
    // receives an item, one whose isObserving stays NO.
    item->startObserving();
    return item;
}

Ref<NSArray> DMObservationItem::observersForKeypaths_of_options_callback(NSArray *keyPaths, NSObject *object,
                                                                         NSKeyValueObservingOptions options,
                                                                         Callback callback) {
    std::vector<Ref<NSObject>> items;
    if (keyPaths)
        for (const Ref<NSObject> &path : keyPaths->objects())
            if (auto *p = pavo::objc::cast<NSString>(path.get()))
                items.push_back(observerForKeypath_of_options_callback(p, object, options, callback));
    return NSArray::arrayWithVector(std::move(items));
}

Ref<NSObject> DMObservationItem::observedObject() const {
    std::lock_guard lk(m_);
    return observedObj_.lock();
}

DMObservationItem::Callback DMObservationItem::observerCallback() const {
    std::lock_guard lk(m_);
    return callback_;
}

void DMObservationItem::setObserverCallback(Callback callback) {
    std::lock_guard lk(m_);
    callback_ = std::move(callback);
}

BOOL DMObservationItem::isObserving() const {
    std::lock_guard lk(m_);
    return isObserving_;
}

void DMObservationItem::setIsObserving(BOOL observing) {
    {
        std::lock_guard lk(m_);
        if (isObserving_ == observing) return;
    }
    // Both announcements are made with the lock released, because an observer of the flag may read
    // isObserving or observedObject from inside them, and m_ is not recursive.
    willChange("isObserving");
    {
        std::lock_guard lk(m_);
        isObserving_ = observing;
    }
    didChange("isObserving");
}

Ref<DMObserverTable> DMObservationItem::observerTableFor_createIfNecessary(NSObject *object, BOOL create) {
    if (!object) return nullptr;
    // Creation is serialised so two threads never attach two tables.
    static std::mutex creating;
    std::lock_guard lk(creating);
    Ref<DMObserverTable> table =
        pavo::objc::cast<DMObserverTable>(object->associatedObject(kObserversListKey));
    if (!table && create) {
        table = pavo::objc::newObject<DMObserverTable>();
        // The object retains its table while the table lists items weakly, so being listed does
        // not keep an item alive.
        object->setAssociatedObject(kObserversListKey, table, OBJC_ASSOCIATION_RETAIN);
    }
    return table;
}

void DMObservationItem::replaceDeallocMethodIfNecessary() {
    Ref<NSObject> observed = observedObject();
    if (!observed) return;
    Ref<DMObserverTable> table = observerTableFor_createIfNecessary(observed, YES);
    {
        std::lock_guard lk(table->lock);
        // The flag is tested and set under one hold of the lock, so a second item on the same
        // object, or a thread racing this one, adds no second hook.
        if (table->deallocHookInstalled) return;
        table->deallocHookInstalled = true;
    }
    // Runs on the still-whole dying object, before its own observations are dropped.
    observed->addDeallocHook([](NSObject *dying) {
        DMObserver::stopAllObservers(dying);
        Ref<DMObserverTable> t = observerTableFor_createIfNecessary(dying, NO);
        if (!t) return;
        // The dying object is passed in directly, so stopping does not depend on the item's weak
        // reference still resolving. Items are told not to remove themselves, since the whole list
        // is cleared once after the loop. The table's lock stays free during the loop because
        // stopping runs observers' code.
        for (auto &item : t->liveItems())
            item->stopObservingObject_andRemoveItem(dying, NO);
        std::lock_guard lk(t->lock);
        t->items.clear();
    });
}

BOOL DMObservationItem::startObserving() {
    Ref<NSObject> observed;
    Ref<NSString> keyPath;
    NSKeyValueObservingOptions options;
    {
        std::lock_guard lk(m_);
        // Claimed under the lock: an item starts once, however many threads try.
        if (isObserving_ || started_) return NO;
        observed = observedObj_.lock();
        // This test comes before the claim, so an item refused for want of an object or path is
        // not marked as started.
        if (!observed || !keyPath_) return NO;
        started_ = true;
        // Path and options are taken out so that registration can run without the lock: an initial
        // report re-enters the delivery method on this thread, and that method locks m_ itself.
        keyPath = keyPath_;
        options = options_;
    }
    // An initial report arrives inside this call; delivery matches on key path and object, not on the flag.
    observed->addObserver_forKeyPath_options_context(this, keyPath, options, nullptr);
    Ref<DMObserverTable> table = observerTableFor_createIfNecessary(observed, YES);
    replaceDeallocMethodIfNecessary();
    {
        std::lock_guard lk(table->lock);
        table->items.emplace_back(this);
    }
    std::lock_guard lk(m_);
    isObserving_ = true;
    return YES;
}

void DMObservationItem::stopObserving() {
    Ref<NSObject> observed = observedObject();
    if (observed) stopObservingObject_andRemoveItem(observed, YES);
}

void DMObservationItem::stopObservingObject_andRemoveItem(NSObject *object, BOOL removeItem) {
    if (!object) return;
    Ref<NSString> keyPath;
    {
        // Claimed under the lock, so two threads stopping at once unregister once.
        std::lock_guard lk(m_);
        // An item that is not observing, or is already being stopped, returns here, so repeated
        // stops are harmless. Since stopping_ stays set, only the first claim gets as far as
        // removeObserver.
        if (!isObserving_ || stopping_) return;
        stopping_ = true;
        keyPath = keyPath_;
    }
    try {
        object->removeObserver_forKeyPath(this, keyPath);
    } catch (const NSException &) {
        // Already gone from the object's list (it is being torn down): nothing left to undo.
    }
    if (removeItem) {
        if (Ref<DMObserverTable> table = observerTableFor_createIfNecessary(object, NO)) {
            std::lock_guard lk(table->lock);
            // Entries are compared by identity, which finds this item without taking a strong
            // reference to any other.
            std::erase_if(table->items,
                          [this](const Weak<DMObservationItem> &w) { return w.identity() == this; });
        }
    }
    {
        std::lock_guard lk(m_);
        // Clearing the identity makes a late delivery fail its object test, and keeps a new object
        // that happens to reuse the old address from matching. The key path stays, so description
        // can still show it.
        observedObj_ = nullptr;
        observedIdentity_ = nullptr;
    }
    // Comes last, so whoever reacts to the flag turning NO already sees a nil observedObject.
    setIsObserving(NO);
}

BOOL DMObservationItem::isEqualToObservedItem(DMObservationItem *other) const {
    if (!other) return NO;
    const void *mine, *theirs;
    Ref<NSString> myPath, theirPath;
    {
        // The two locks are taken one after the other, never together. Two threads comparing the
        // same pair in opposite order therefore cannot deadlock, and an item can be compared with
        // itself.
        std::lock_guard lk(m_);
        mine = observedIdentity_;
        myPath = keyPath_;
    }
    {
        std::lock_guard lk(other->m_);
        theirs = other->observedIdentity_;
        theirPath = other->keyPath_;
    }
    return mine == theirs && myPath && theirPath && myPath->isEqual(theirPath);
}

BOOL DMObservationItem::observedTable_containsItemEqualTo(DMObserverTable *table, DMObservationItem *item) {
    if (!table || !item) return NO;
    for (auto &other : table->liveItems())
        if (other->isEqualToObservedItem(item)) return YES;
    return NO;
}

Ref<NSString> DMObservationItem::description() const {
    Ref<NSObject> observed = observedObject();
    Ref<NSString> path = observerKeypath();
    std::string text = getClass()->name() + " <" + pavo::objc::format("%p", static_cast<const void *>(this)) +
                       ">  observe keypath='" + (path ? path->utf8() : "(null)") +
                       "' of=" + (observed ? observed->description()->utf8() : "(null)");
    return NSString::fromUTF8(text);
}

void DMObservationItem::observeValueForKeyPath_ofObject_change_context(NSString *keyPath, NSObject *object,
                                                                       NSDictionary *change, void *) {
    Callback callback;
    {
        std::lock_guard lk(m_);
        // The raw identity is only compared, never dereferenced.
        if (!object || object != observedIdentity_ || !keyPath || !keyPath_ || !keyPath_->isEqual(keyPath))
            return;
        callback = callback_;
    }
    // The callback may drop the last outside reference to this item, so it is held until the call
    // returns. The function itself was copied above, so replacing it from within the callback does
    // not destroy the one running.
    Ref<DMObservationItem> hold = this;
    if (callback) callback(this, change);
}

// ---- bindings ----

namespace {

Ref<NSObject> newValueOf(NSDictionary *change, const DMObservationItem::Transformer &transformer) {
    NSObject *value = change ? change->objectForKey(NSKeyValueChangeNewKey) : nullptr;
    // NSNull in the change dictionary stands for a nil value, so it is turned back into nil before
    // the transformer sees it. The transformer therefore has to accept nil.
    if (value == NSNull::null()) value = nullptr;
    Ref<NSObject> result = value;
    if (transformer) result = transformer(result);
    return result;
}

const auto kBindingOptions =
    NSKeyValueObservingOptions(NSKeyValueObservingOptionNew | NSKeyValueObservingOptionInitial);

} // namespace

Ref<NSObject> DMObservationItem::bindOfType_fromKeypath_of_withKeypath_of_transformerBlock_callback(
    NSInteger kind, NSString *sourcePath, NSObject *source, NSString *targetPath, NSObject *target,
    Transformer transformer, Callback callback) {
    if (!sourcePath || !source || !targetPath || !target) return nullptr;
    Ref<NSString> toPath = pavo::objc::cast<NSString>(targetPath->copy());
    Ref<NSString> fromPath = pavo::objc::cast<NSString>(sourcePath->copy());

    if (kind == 0) {
        // The target is held weakly, so the binding does not keep it alive. Once it is gone
        // nothing is written, but the callback still runs for each report. The Initial option
        // copies the source's current value across during startObserving.
        Weak<NSObject> weakTarget = target;
        Ref<DMObservationItem> item = alloc()->initByObservingKeypath_of_withOptions_callback(
            fromPath, source, kBindingOptions, [=](DMObservationItem *reporter, NSDictionary *change) {
                Ref<NSObject> value = newValueOf(change, transformer);
                if (Ref<NSObject> t = weakTarget.lock()) t->setValue_forKeyPath(value, toPath);
                if (callback) callback(reporter, change);
            });
        if (!item->startObserving()) return nullptr;
        return item;
    }

    struct Shared {
        std::atomic<bool> busy{true}; // set through the start, so the initial reports are swallowed
        Weak<DMObservationItem> a;
        Weak<NSObject> source, target;
    };
    // The items' callbacks own this state, which is why it refers back to the first item weakly; a
    // strong reference would form a cycle through the callback.
    auto shared = std::make_shared<Shared>();
    shared->source = source;
    shared->target = target;
    Callback both = [shared, transformer, callback, fromPath, toPath](DMObservationItem *reporter,
                                                                      NSDictionary *change) {
        // Writing to the other side makes its item report in turn, and this test ends the echo.
        // Setting the source to 3 makes the first item write 3 to the target; the second item's
        // nested report finds busy set and returns, so the callback runs once.
        if (shared->busy.exchange(true)) return;
        Ref<NSObject> value = newValueOf(change, transformer);
        bool fromSource = reporter == shared->a.identity();
        Ref<NSObject> other = fromSource ? shared->target.lock() : shared->source.lock();
        try {
            if (other) other->setValue_forKeyPath(value, fromSource ? toPath : fromPath);
        } catch (...) {
            // Without this reset, one setter that throws would leave busy set and the binding
            // would drop each later report.
            shared->busy = false;
            throw;
        }
        shared->busy = false;
        if (callback) callback(reporter, change);
    };
    Ref<DMObservationItem> a =
        alloc()->initByObservingKeypath_of_withOptions_callback(fromPath, source, kBindingOptions, both);
    Ref<DMObservationItem> b =
        alloc()->initByObservingKeypath_of_withOptions_callback(toPath, target, kBindingOptions, both);
    shared->a = a;
    // If this first start fails there is nothing to undo; if the next one fails, this item must be
    // stopped again so that no half binding remains.
    if (!b->startObserving()) return nullptr;
    if (!a->startObserving()) {
        b->stopObserving();
        return nullptr;
    }
    // From here on changes pass through. Nothing was copied at the start: a source of 5 and a
    // target of 9 keep their values until one of them changes.
    shared->busy = false;
    return NSArray::arrayWithObjects({a.get(), b.get()});
}

Ref<NSObject> DMObservationItem::bindOfType_fromKeypath_of_withKeypath_of_transformer_callback(
    NSInteger kind, NSString *sourcePath, NSObject *source, NSString *targetPath, NSObject *target,
    NSObject *transformer, Callback callback) {
    Transformer block;
    // The block retains the transformer object for as long as an item keeps its callback. Without
    // a transformer the block stays empty, and newValueOf then passes values on unchanged.
    if (transformer) {
        Ref<NSObject> t = transformer;
        block = [t](NSObject *value) {
            return pavo::objc::send<Ref<NSObject>>(t, "transformedValue:", value);
        };
    }
    return bindOfType_fromKeypath_of_withKeypath_of_transformerBlock_callback(
        kind, sourcePath, source, targetPath, target, std::move(block), std::move(callback));
}
