/*
 * Keeps an object's key path observations, bindings and named-notification registrations on that
 * object itself, as two associated objects: an array of items and a table from name to token.
 * Registering builds the item or token first and stores it afterwards under the tables lock.
 * Stopping works the other way round: matching entries are taken out and retained under the lock,
 * then stopped or unregistered once it is released. That order matters because the mutex is not
 * recursive, so code set off by a stop could not otherwise call back into these functions on the
 * same thread.
 */
#include "kit/DMObserver.h"

#include "platform/dispatch/dispatch.h"

#include <mutex>

namespace {

// Association keys on the registering object.
const char kCollectionKey[] = "DMObserverCollection";
const char kBroadcastKey[] = "DMBroadcastNotificationsCollection";

// Guards every registering object's item array and broadcast table (a documented global lock).
std::mutex &tablesLock() {
    static std::mutex lock;
    return lock;
}

// Guards only the pointer below. It is separate from the tables lock, and the functions here never
// hold both at once.
std::mutex g_centerLock;
Ref<NSNotificationCenter> g_center; // null: the default centre

using Items = std::vector<Ref<DMObservationItem>>;

// Removes from `self`'s items those `pred` picks and answers them, to be stopped outside the lock.
template <class Pred> Items takeItems(NSObject *self, Pred pred) {
    // `pred` runs with the tables lock held, so it must not call anything that takes that lock.
    Items taken;
    std::lock_guard lk(tablesLock());
    Ref<NSMutableArray> items = pavo::objc::cast<NSMutableArray>(self->associatedObject(kCollectionKey));
    if (!items) return taken;
    // Walks backwards so that a removal shifts only entries already visited. With 3 items the body
    // sees 2, 1, 0, and the test before the decrement ends the loop at zero although the index is
    // unsigned.
    for (NSUInteger i = items->count(); i-- > 0;) {
        auto *item = pavo::objc::cast<DMObservationItem>(items->objectAtIndex(i));
        if (item && pred(item)) {
            // Inserting at the front undoes the backward walk: A, B, C are visited as C, B, A and
            // answered as A, B, C. The Ref is made before the array drops its entry, so the item
            // outlives the removal.
            taken.insert(taken.begin(), Ref<DMObservationItem>(item));
            items->removeObjectAtIndex(i);
        }
    }
    return taken;
}

// Key paths match by equality, so another string object with the same text counts. A null array or
// an item without a path matches nothing.
bool pathIn(NSArray *paths, DMObservationItem *item) {
    Ref<NSString> path = item->observerKeypath();
    return paths && path && paths->containsObject(path);
}

} // namespace

NSNotificationCenter *DMObserver::notificationCenter() {
    std::lock_guard lk(g_centerLock);
    return g_center ? g_center.get() : NSNotificationCenter::defaultCenter();
}

// Null brings back the default centre. Replace the centre before registering anything: the stop
// functions remove tokens from the centre in force when they run, not from the one that issued
// them.
void DMObserver::setNotificationCenter(NSNotificationCenter *center) {
    std::lock_guard lk(g_centerLock);
    g_center = center;
}

// Answers the live array, where activeObservers answers a copy. The lock covers the lookup and the
// creation together, so two threads making the first request get the same array.
Ref<NSMutableArray> DMObserver::observerCollectionForInstance_createIfNecessary(NSObject *owner,
                                                                                BOOL create) {
    if (!owner) return nullptr;
    std::lock_guard lk(tablesLock());
    Ref<NSMutableArray> items = pavo::objc::cast<NSMutableArray>(owner->associatedObject(kCollectionKey));
    if (!items && create) {
        items = NSMutableArray::array();
        owner->setAssociatedObject(kCollectionKey, items, OBJC_ASSOCIATION_RETAIN);
    }
    return items;
}

// Takes the result of any DMObservationItem factory, single or array. The items are gathered into
// a local list before locking, which keeps the locked part down to the lookup and the appends.
void DMObserver::addObservationItem_into(NSObject *itemOrItems, NSObject *owner) {
    if (!itemOrItems || !owner) return;
    Items add;
    if (auto *item = pavo::objc::cast<DMObservationItem>(itemOrItems)) {
        add.emplace_back(item);
    } else if (auto *array = pavo::objc::cast<NSArray>(itemOrItems)) {
        for (auto &o : array->objects())
            if (auto *i = pavo::objc::cast<DMObservationItem>(o.get())) add.emplace_back(i);
    }
    // Leaving before the lookup avoids attaching an empty array, so activeObservers still answers
    // nil for an object that registered nothing.
    if (add.empty()) return;
    std::lock_guard lk(tablesLock());
    // The lookup is repeated here because observerCollectionForInstance_createIfNecessary locks
    // the same non-recursive mutex.
    Ref<NSMutableArray> items = pavo::objc::cast<NSMutableArray>(owner->associatedObject(kCollectionKey));
    if (!items) {
        items = NSMutableArray::array();
        owner->setAssociatedObject(kCollectionKey, items, OBJC_ASSOCIATION_RETAIN);
    }
    // Duplicates are kept: registering one key path twice leaves two items, and a single matching
    // stop call takes both.
    for (auto &i : add)
        items->addObject(i);
}

void DMObserver::onKeypathChange_options_from_do(NSObject *self, NSString *keyPath,
                                                 NSKeyValueObservingOptions options, NSObject *object,
                                                 Callback block) {
    if (!self || !object || !keyPath) return;
    // The item is built as an argument, before addObservationItem_into locks, so whatever its
    // creation sets off runs without the lock.
    addObservationItem_into(
        DMObservationItem::observerForKeypath_of_options_callback(keyPath, object, options, std::move(block)),
        self);
}

void DMObserver::onKeypathsChange_options_from_do(NSObject *self, NSArray *keyPaths,
                                                  NSKeyValueObservingOptions options, NSObject *object,
                                                  Callback block) {
    if (!self || !object || !keyPaths) return;
    // The whole batch joins in one locked step, so another thread sees either none or all of these
    // items.
    addObservationItem_into(DMObservationItem::observersForKeypaths_of_options_callback(
                                keyPaths, object, options, std::move(block)),
                            self);
}

void DMObserver::stopObservingKeypathChange_from(NSObject *self, NSString *keyPath, NSObject *object) {
    // Checked here because the path goes into an array, which cannot hold nil; the other arguments
    // are checked by the plural form.
    if (!keyPath) return;
    stopObservingKeypathsChange_from(self, NSArray::arrayWithObjects({keyPath}), object);
}

void DMObserver::stopObservingKeypathsChange_from(NSObject *self, NSArray *keyPaths, NSObject *object) {
    if (!self || !object) return;
    // The observed object is compared by identity but the path by equality. Null `keyPaths` picks
    // no item.
    Items taken = takeItems(self, [&](DMObservationItem *item) {
        return item->observedObject().get() == object && pathIn(keyPaths, item);
    });
    // Each entry was removed under the lock, so two threads stopping at once never take the same
    // entry.
    for (auto &item : taken)
        item->stopObserving();
}

void DMObserver::stopObservingKeypathsChangeFrom(NSObject *self, NSObject *object) {
    if (!self || !object) return;
    Items taken =
        takeItems(self, [&](DMObservationItem *item) { return item->observedObject().get() == object; });
    for (auto &item : taken)
        item->stopObserving();
}

// Once something has been registered the array stays attached, so after stopAllObservers the
// answer is an empty array and not nil.
Ref<NSArray> DMObserver::activeObservers(NSObject *self) {
    if (!self) return nullptr;
    std::lock_guard lk(tablesLock());
    Ref<NSMutableArray> items = pavo::objc::cast<NSMutableArray>(self->associatedObject(kCollectionKey));
    if (!items) return nullptr;
    return NSArray::arrayWithArray(items);
}

// Works on the copy from activeObservers, so paths are read without the lock. A path observed on
// two objects is listed twice, and a null `self` gives an empty array.
Ref<NSArray> DMObserver::activeObservedKeypaths(NSObject *self) {
    std::vector<Ref<NSObject>> paths;
    if (Ref<NSArray> items = activeObservers(self))
        for (auto &o : items->objects())
            if (auto *item = pavo::objc::cast<DMObservationItem>(o.get()))
                if (Ref<NSString> p = item->observerKeypath()) paths.push_back(p);
    return NSArray::arrayWithVector(std::move(paths));
}

void DMObserver::stopAllObservers(NSObject *self) {
    if (!self) return;
    Items taken = takeItems(self, [](DMObservationItem *) { return true; });
    for (auto &item : taken)
        item->stopObserving();
}

void DMObserver::bind_keypath_of_withKeypath_of_transformer_callback(NSObject *self, NSInteger kind,
                                                                     NSString *sourcePath, NSObject *source,
                                                                     NSString *targetPath, NSObject *target,
                                                                     NSObject *transformer,
                                                                     Callback callback) {
    if (!self) return;
    addObservationItem_into(
        DMObservationItem::bindOfType_fromKeypath_of_withKeypath_of_transformer_callback(
            kind, sourcePath, source, targetPath, target, transformer, std::move(callback)),
        self);
}

// An item goes if it observes either end, whichever side it watches. Its kind is not examined, so
// a plain observation of one of these pairs registered by `self` is stopped too.
void DMObserver::stopBindingBetweenKeypath_of_andKeypath_of(NSObject *self, NSString *path1,
                                                            NSObject *object1, NSString *path2,
                                                            NSObject *object2) {
    if (!self) return;
    // A null object or path disables that end only; the other end is still matched.
    auto observes = [](DMObservationItem *item, NSString *path, NSObject *object) {
        Ref<NSString> p = item->observerKeypath();
        return object && path && p && item->observedObject().get() == object && p->isEqual(path);
    };
    Items taken = takeItems(self, [&](DMObservationItem *item) {
        return observes(item, path1, object1) || observes(item, path2, object2);
    });
    for (auto &item : taken)
        item->stopObserving();
}

// ---- broadcast notifications ----

Ref<NSMutableDictionary> DMObserver::broadcastNotificationsTableForInstance(NSObject *owner) {
    if (!owner) return nullptr;
    // Carries the outcome out of the locked block, so the hook is added without the lock and only
    // by the thread that made the table.
    bool created = false;
    Ref<NSMutableDictionary> table;
    {
        std::lock_guard lk(tablesLock());
        table = pavo::objc::cast<NSMutableDictionary>(owner->associatedObject(kBroadcastKey));
        if (!table) {
            table = NSMutableDictionary::dictionary();
            owner->setAssociatedObject(kBroadcastKey, table, OBJC_ASSOCIATION_RETAIN_NONATOMIC);
            created = true;
        }
    }
    // The first table of an object brings the hook that unregisters everything when it goes.
    if (created)
        owner->addDeallocHook([](NSObject *dying) { stopReceivingAllBroadcastNotifications(dying); });
    return table;
}

Ref<NSObject> DMObserver::onReceivingBroadcastNotification_fromObject_invokeImmediately_do(
    NSObject *self, NSString *name, NSObject *sender, BOOL immediately, BroadcastBlock block) {
    if (!self || !name) return nullptr;
    // Runs on the calling thread and before the duplicate check, so it happens even when the name
    // is already registered and null is returned.
    if (block && immediately) block(name, nullptr);
    // A private copy, so a mutable name changed later cannot alter the table key or what the block
    // receives.
    Ref<NSString> key = pavo::objc::cast<NSString>(name->copy());
    NSNotificationCenter *center = notificationCenter();
    // The handler captures the block and the name but not `self`, so the registration itself does
    // not keep the object alive.
    Ref<NSObject> token = center->addObserverForName_object_queue_usingBlock(
        key, sender, dispatch_get_main_queue(), [block, key](NSNotification *n) {
            if (block) block(key, n);
        });
    if (!token) return nullptr;
    // Fetched before the locked block, as this call takes the same lock.
    Ref<NSMutableDictionary> table = broadcastNotificationsTableForInstance(self);
    bool duplicate;
    {
        std::lock_guard lk(tablesLock());
        // Test and insert share one lock, so of two threads registering one name only one
        // succeeds. The sender is not part of the key: the same name from another sender is a
        // duplicate.
        duplicate = table->objectForKey(key) != nullptr;
        if (!duplicate) table->setObject_forKey(token, key);
    }
    if (duplicate) {
        // The first registration for a name stays in force.
        center->removeObserver(token);
        return nullptr;
    }
    return token;
}

// The result holds only new registrations and can be shorter than `names`. For A, A, B on a fresh
// object it has two tokens, while an immediate block runs three times.
Ref<NSArray> DMObserver::onReceivingBroadcastNotifications_fromObject_invokeImmediately_do(
    NSObject *self, NSArray *names, NSObject *sender, BOOL immediately, BroadcastBlock block) {
    std::vector<Ref<NSObject>> tokens;
    if (names)
        for (auto &n : names->objects())
            if (auto *name = pavo::objc::cast<NSString>(n.get()))
                if (auto token = onReceivingBroadcastNotification_fromObject_invokeImmediately_do(
                        self, name, sender, immediately, block))
                    tokens.push_back(token);
    return NSArray::arrayWithVector(std::move(tokens));
}

void DMObserver::stopReceivingBroadcastNotification(NSObject *self, NSString *name) {
    if (!name) return;
    stopReceivingBroadcastNotifications(self, NSArray::arrayWithObjects({name}));
}

void DMObserver::stopReceivingBroadcastNotifications(NSObject *self, NSArray *names) {
    if (!self || !names) return;
    std::vector<Ref<NSObject>> tokens;
    {
        std::lock_guard lk(tablesLock());
        Ref<NSMutableDictionary> table =
            pavo::objc::cast<NSMutableDictionary>(self->associatedObject(kBroadcastKey));
        if (!table) return;
        for (auto &name : names->objects()) {
            // A name listed twice is found only once, since its entry is gone by the second
            // lookup.
            if (NSObject *token = table->objectForKey(name)) {
                tokens.emplace_back(token);
                table->removeObjectForKey(name);
            }
        }
    }
    for (auto &token : tokens)
        notificationCenter()->removeObserver(token);
}

void DMObserver::stopReceivingAllBroadcastNotifications(NSObject *self) {
    if (!self) return;
    std::vector<Ref<NSObject>> tokens;
    {
        std::lock_guard lk(tablesLock());
        Ref<NSMutableDictionary> table =
            pavo::objc::cast<NSMutableDictionary>(self->associatedObject(kBroadcastKey));
        if (!table) return;
        for (auto &[name, token] : table->entries())
            tokens.push_back(token);
        // The emptied table stays attached, so a later registration reuses it and adds no second
        // dealloc hook.
        table->removeAllObjects();
    }
    for (auto &token : tokens)
        notificationCenter()->removeObserver(token);
}

BOOL DMObserver::isObservingBroadcastNotification(NSObject *self, NSString *name) {
    if (!self || !name) return NO;
    std::lock_guard lk(tablesLock());
    Ref<NSMutableDictionary> table =
        pavo::objc::cast<NSMutableDictionary>(self->associatedObject(kBroadcastKey));
    return table && table->objectForKey(name) != nullptr;
}

// Answers an empty array, never nil, when nothing was registered. The order of the names is
// unspecified.
Ref<NSArray> DMObserver::registeredBroadcastNotificationNames(NSObject *self) {
    if (!self) return NSArray::array();
    std::lock_guard lk(tablesLock());
    Ref<NSMutableDictionary> table =
        pavo::objc::cast<NSMutableDictionary>(self->associatedObject(kBroadcastKey));
    return table ? table->allKeys() : NSArray::array();
}
