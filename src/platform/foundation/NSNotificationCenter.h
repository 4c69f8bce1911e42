// Named notifications: NSNotification and the process's notification centre.
//
// Observers are either blocks (answered by a token object the centre keeps
// until it is removed) or an object and a selector (the object held weakly, so
// an observer that goes away stops receiving without being removed). Posting
// is synchronous: each observer has run when post returns. A block observer
// registered with a queue runs on that queue, the poster waiting for it (inline
// when the poster is already on that queue, so main-thread posts to main-queue
// observers never hop). Registration, removal and posting may happen on any
// thread; an observer removed before its turn in a post is not called.
#pragma once

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/NSObject.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class NSNotification : public NSObject {
    PAVO_OBJC_CLASS(NSNotification, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<NSNotification> &b);
    static Ref<NSNotification> notificationWithName_object(NSString *name, NSObject *object);
    static Ref<NSNotification> notificationWithName_object_userInfo(NSString *name, NSObject *object,
                                                                    NSDictionary *userInfo);

    Ref<NSString> name() const { return name_; }
    Ref<NSObject> object() const { return object_; }
    Ref<NSDictionary> userInfo() const { return userInfo_; }
    Ref<NSString> description() const override;

  private:
    Ref<NSString> name_;
    Ref<NSObject> object_; // the sender, retained for the notification's life
    Ref<NSDictionary> userInfo_;
};

class NSNotificationCenter : public NSObject {
    PAVO_OBJC_CLASS(NSNotificationCenter, NSObject)
  public:
    using Handler = std::function<void(NSNotification *)>;

    static void registerClass(pavo::objc::ClassBuilder<NSNotificationCenter> &b);
    // The process's centre (a documented singleton).
    static NSNotificationCenter *defaultCenter();

    // nil `name` matches every name, nil `object` every sender. Answers the
    // token to pass to removeObserver; nil without a block.
    Ref<NSObject> addObserverForName_object_queue_usingBlock(NSString *name, NSObject *object,
                                                             dispatch_queue_t queue, Handler block);
    // `selector` takes the notification; `observer` is not retained.
    void addObserver_selector_name_object(NSObject *observer, SEL selector, NSString *name, NSObject *object);
    // Removes every registration of `observer` (a token or a selector observer).
    void removeObserver(NSObject *observer);
    // Removes the registrations of `observer` for `name` and `object` (nil matches any).
    void removeObserver_name_object(NSObject *observer, NSString *name, NSObject *object);

    void postNotification(NSNotification *notification);
    void postNotificationName_object(NSString *name, NSObject *object);
    void postNotificationName_object_userInfo(NSString *name, NSObject *object, NSDictionary *userInfo);

    // Live registrations, for diagnostics and tests.
    NSUInteger observerCount() const;

  private:
    struct Registration {
        Ref<NSString> name;    // nil: any name
        Weak<NSObject> sender; // meaningful when hasSender
        bool hasSender = false;
        const void *observerIdentity; // the token or the selector observer
        Ref<NSObject> token;          // block observers: kept until removed
        Weak<NSObject> observer;      // selector observers
        SEL selector;
        std::shared_ptr<Handler> block;
        dispatch_queue_t queue;
        std::shared_ptr<std::atomic<bool>> removed; // set on removal, read by posts in flight
    };
    bool matches(const Registration &r, NSString *name, NSObject *sender) const;
    void removeWhere(const std::function<bool(const Registration &)> &pred);

    mutable std::mutex m_;
    std::vector<Registration> registrations_; // in registration order, which is delivery order
};
