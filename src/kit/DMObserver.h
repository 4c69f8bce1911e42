// Observation helpers available on every object: block observations of key
// paths, key-path bindings, named-notification observers and rate limiting of
// a selector. Each function takes the receiving object first.
//
// What an object registers belongs to it: its observation items live in its
// item array and its notification registrations in its broadcast table, and
// both are torn down when it goes (the observed side tears down its end through
// DMObservationItem). All of it may be called from any thread: the tables
// change only under one lock, which is never held while an observation starts
// or stops or a handler runs.
#pragma once

#include "kit/DMObservationItem.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNotificationCenter.h"

class DMObserver {
  public:
    using Callback = DMObservationItem::Callback;
    // Receives the notification name and the notification (nil for the immediate call).
    using BroadcastBlock = std::function<void(NSString *, NSNotification *)>;

    // Key-value observation.
    static void onKeypathChange_options_from_do(NSObject *self, NSString *keyPath,
                                                NSKeyValueObservingOptions options, NSObject *object,
                                                Callback block);
    static void onKeypathsChange_options_from_do(NSObject *self, NSArray *keyPaths,
                                                 NSKeyValueObservingOptions options, NSObject *object,
                                                 Callback block);
    static void stopObservingKeypathChange_from(NSObject *self, NSString *keyPath, NSObject *object);
    static void stopObservingKeypathsChange_from(NSObject *self, NSArray *keyPaths, NSObject *object);
    static void stopObservingKeypathsChangeFrom(NSObject *self, NSObject *object);
    // A copy of the items; nil when the object never registered any.
    static Ref<NSArray> activeObservers(NSObject *self);
    static Ref<NSArray> activeObservedKeypaths(NSObject *self);
    static void stopAllObservers(NSObject *self);

    // Bindings.
    static void bind_keypath_of_withKeypath_of_transformer_callback(NSObject *self, NSInteger kind,
                                                                    NSString *sourcePath, NSObject *source,
                                                                    NSString *targetPath, NSObject *target,
                                                                    NSObject *transformer, Callback callback);
    static void stopBindingBetweenKeypath_of_andKeypath_of(NSObject *self, NSString *path1, NSObject *object1,
                                                           NSString *path2, NSObject *object2);

    // Named notifications, delivered on the main queue.
    static Ref<NSObject> onReceivingBroadcastNotification_fromObject_invokeImmediately_do(
        NSObject *self, NSString *name, NSObject *sender, BOOL immediately, BroadcastBlock block);
    static Ref<NSArray> onReceivingBroadcastNotifications_fromObject_invokeImmediately_do(
        NSObject *self, NSArray *names, NSObject *sender, BOOL immediately, BroadcastBlock block);
    static void stopReceivingBroadcastNotification(NSObject *self, NSString *name);
    static void stopReceivingBroadcastNotifications(NSObject *self, NSArray *names);
    static void stopReceivingAllBroadcastNotifications(NSObject *self);
    static BOOL isObservingBroadcastNotification(NSObject *self, NSString *name);
    static Ref<NSArray> registeredBroadcastNotificationNames(NSObject *self);

    // Rate limiting (DMRateLimiting.cpp). Delayed calls run on the main run loop.
    static void throttle_withObject_duration(NSObject *self, SEL selector, NSObject *argument,
                                             double seconds);
    static void debounce_withObject_duration(NSObject *self, SEL selector, NSObject *argument,
                                             double seconds);
    static void cancelRateLimiting_withObject(NSObject *self, SEL selector, NSObject *argument);
    // Selector name to the clock time (seconds, NSNumber) of its last immediate call.
    static Ref<NSMutableDictionary> getThrottleData(NSObject *self);

    // An item or an array of items joins `owner`'s items; anything else is ignored.
    static void addObservationItem_into(NSObject *itemOrItems, NSObject *owner);
    static Ref<NSMutableArray> observerCollectionForInstance_createIfNecessary(NSObject *owner, BOOL create);
    static Ref<NSMutableDictionary> broadcastNotificationsTableForInstance(NSObject *owner);

    // The centre broadcast observers register with (the default centre unless replaced, for tests).
    static NSNotificationCenter *notificationCenter();
    static void setNotificationCenter(NSNotificationCenter *center);
};
