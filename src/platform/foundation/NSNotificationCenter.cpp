/*
 * Delivers notifications synchronously from one registration list guarded by m_. Both kinds of
 * observer share that list: a registration with a block is a block observer, and one without is a
 * selector observer held weakly. A post copies the matching registrations under the lock and calls
 * them after releasing it, so observers may register, remove or post in turn. Each registration
 * shares a `removed` flag with its copies, which is how a removal reaches a post already under
 * way.
 */
#include "platform/foundation/NSNotificationCenter.h"

#include "platform/objc/ClassBuilder.h"

#include <atomic>

PAVO_OBJC_REGISTER(NSNotification)
PAVO_OBJC_REGISTER(NSNotificationCenter)

void NSNotification::registerClass(pavo::objc::ClassBuilder<NSNotification> &b) {
    b.readonlyProperty("name", &NSNotification::name, "N")
        .readonlyProperty("object", &NSNotification::object, "N")
        .classMethod("notificationWithName:object:", &NSNotification::notificationWithName_object);
}

Ref<NSNotification> NSNotification::notificationWithName_object(NSString *name, NSObject *object) {
    return notificationWithName_object_userInfo(name, object, nullptr);
}

Ref<NSNotification> NSNotification::notificationWithName_object_userInfo(NSString *name, NSObject *object,
                                                                         NSDictionary *userInfo) {
    Ref<NSNotification> n = alloc();
    // A null name is replaced so that name_ can be dereferenced without a check, as description
    // does.
    n->name_ = name ? Ref<NSString>(name) : NSString::string();
    n->object_ = object;
    n->userInfo_ = userInfo;
    return n;
}

Ref<NSString> NSNotification::description() const {
    std::string text = "NSNotification " + name_->utf8();
    if (object_) text += " object=" + object_->description()->utf8();
    return NSString::fromUTF8(text);
}

void NSNotificationCenter::registerClass(pavo::objc::ClassBuilder<NSNotificationCenter> &b) {
    b.classMethod("defaultCenter", &NSNotificationCenter::defaultCenter)
        .method("addObserver:selector:name:object:", &NSNotificationCenter::addObserver_selector_name_object)
        .method("removeObserver:", &NSNotificationCenter::removeObserver)
        .method("removeObserver:name:object:", &NSNotificationCenter::removeObserver_name_object)
        .method("postNotification:", &NSNotificationCenter::postNotification)
        .method("postNotificationName:object:", &NSNotificationCenter::postNotificationName_object);
}

NSNotificationCenter *NSNotificationCenter::defaultCenter() {
    // Created once, on first use, even if several threads arrive together. The static reference
    // keeps it alive, so callers borrow the pointer and must not release it.
    static const Ref<NSNotificationCenter> center = alloc();
    return center.get();
}

Ref<NSObject> NSNotificationCenter::addObserverForName_object_queue_usingBlock(NSString *name,
                                                                               NSObject *object,
                                                                               dispatch_queue_t queue,
                                                                               Handler block) {
    if (!block) return nullptr;
    Registration r;
    r.name = name;
    r.sender = object;
    // Recorded separately because a weak sender that has gone would otherwise look like a
    // registration for any sender.
    r.hasSender = object != nullptr;
    // The token is a bare object used for its identity. The registration holds a reference to it,
    // so its address cannot be reused while registered, and a caller dropping the token does not
    // unregister the block.
    r.token = NSObject::alloc();
    r.observerIdentity = r.token.get();
    // Shared so that each post copies a pointer instead of the closure, and a block removed while
    // it is running stays alive until it returns.
    r.block = std::make_shared<Handler>(std::move(block));
    r.queue = std::move(queue);
    r.removed = std::make_shared<std::atomic<bool>>(false);
    // Taken before `r` is moved into the list, which would leave r.token empty.
    Ref<NSObject> token = r.token;
    std::lock_guard lk(m_);
    registrations_.push_back(std::move(r));
    return token;
}

void NSNotificationCenter::addObserver_selector_name_object(NSObject *observer, SEL selector, NSString *name,
                                                            NSObject *object) {
    if (!observer || !selector) return;
    Registration r;
    r.name = name;
    r.sender = object;
    r.hasSender = object != nullptr;
    // Kept only for comparing addresses in removals; calls go through the weak reference. The
    // block stays empty, which marks this as a selector observer.
    r.observerIdentity = observer;
    r.observer = observer;
    r.selector = selector;
    r.removed = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lk(m_);
    registrations_.push_back(std::move(r));
}

// `pred` runs with m_ held, and the mutex is not recursive, so a predicate must not call back into
// the centre.
void NSNotificationCenter::removeWhere(const std::function<bool(const Registration &)> &pred) {
    std::vector<Registration> dropped; // released outside the lock: a token or block may own anything
    {
        std::lock_guard lk(m_);
        for (auto it = registrations_.begin(); it != registrations_.end();) {
            if (pred(*it)) {
                // Set before the move, which empties the registration's pointer to the flag.
                it->removed->store(true);
                dropped.push_back(std::move(*it));
                it = registrations_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

void NSNotificationCenter::removeObserver(NSObject *observer) {
    if (!observer) return;
    removeWhere([observer](const Registration &r) { return r.observerIdentity == observer; });
}

// The filters match what was registered, not what would be delivered. An observer registered for
// any name is left in place when a name is given here, and likewise one registered for any sender
// when an object is given.
void NSNotificationCenter::removeObserver_name_object(NSObject *observer, NSString *name, NSObject *object) {
    if (!observer) return;
    Ref<NSString> n = name;
    removeWhere([&](const Registration &r) {
        if (r.observerIdentity != observer) return false;
        if (n && !(r.name && r.name->isEqual(n))) return false;
        if (object && !(r.hasSender && r.sender.identity() == object)) return false;
        return true;
    });
}

// Called with m_ held. A registration without a name or sender accepts any.
bool NSNotificationCenter::matches(const Registration &r, NSString *name, NSObject *sender) const {
    if (r.name && !r.name->isEqual(name)) return false;
    // A sender filter whose object is gone matches nothing, even an object at the same address.
    if (r.hasSender && (r.sender.identity() != sender || r.sender.expired())) return false;
    // Block registrations never set `observer`, so the expiry test must not be applied to them.
    if (!r.block && r.observer.expired()) return false;
    return true;
}

void NSNotificationCenter::postNotification(NSNotification *notification) {
    if (!notification) return;
    // Keeps the notification alive until the last observer has run, even if one of them drops the
    // caller's reference.
    Ref<NSNotification> hold = notification;
    Ref<NSString> name = notification->name();
    Ref<NSObject> sender = notification->object();
    // A snapshot: an observer added during this post is not called by it, and changes to the list
    // cannot disturb the delivery loop.
    std::vector<Registration> targets;
    {
        std::lock_guard lk(m_);
        // Selector observers that went away leave the table here.
        std::erase_if(registrations_, [](const Registration &r) {
            // Blocks are kept whatever their unused weak reference says.
            if (r.block || !r.observer.expired()) return false;
            r.removed->store(true);
            return true;
        });
        for (const Registration &r : registrations_)
            if (matches(r, name, sender)) targets.push_back(r);
    }
    for (const Registration &r : targets) {
        // Skips an observer that an earlier one in this post has removed. The flag is read only
        // before a call, so removal does not wait for a handler already running on another thread.
        if (r.removed->load()) continue;
        if (r.block) {
            auto block = r.block;
            auto removed = r.removed;
            if (r.queue) {
                // The flag is read again on the queue because the observer may be removed while
                // the poster waits its turn. Being synchronous, this blocks the poster until the
                // handler returns.
                dispatch_sync(r.queue, [block, removed, hold] {
                    if (!removed->load()) (*block)(hold.get());
                });
            } else {
                (*block)(hold.get());
            }
        } else if (Ref<NSObject> observer = r.observer.lock()) {
            // The strong reference from lock() keeps the observer alive for the whole call; one
            // that went away after the snapshot is skipped.
            observer->performSelector_withObject(r.selector, hold.get());
        }
    }
}

void NSNotificationCenter::postNotificationName_object(NSString *name, NSObject *object) {
    postNotification(NSNotification::notificationWithName_object(name, object));
}

void NSNotificationCenter::postNotificationName_object_userInfo(NSString *name, NSObject *object,
                                                                NSDictionary *userInfo) {
    postNotification(NSNotification::notificationWithName_object_userInfo(name, object, userInfo));
}

// Counts without purging. With one block, one live selector observer and one that has gone, the
// answer is 2 although the list holds three until the next post.
NSUInteger NSNotificationCenter::observerCount() const {
    std::lock_guard lk(m_);
    NSUInteger n = 0;
    for (const Registration &r : registrations_)
        if (r.block || !r.observer.expired()) ++n;
    return n;
}
