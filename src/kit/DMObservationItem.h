// One block-based key-value observation, and the bindings built from them.
//
// An item observes one key path of one object and calls its callback with
// itself and the change dictionary. The registering object keeps its items
// (DMObserver); the observed object lists them weakly in its observer table,
// and its dealloc hook stops every item still observing it before it goes.
// Items are created stopped, observe from a successful startObserving to their
// stop, and are never restarted.
//
// Changes may arrive on any thread. Registration, delivery and stopping meet
// under the item's lock, which is never held while the callback or the
// observed object's code runs; a delivery already under way when another
// thread stops the item may still complete.
#pragma once

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/NSObject.h"

#include <functional>
#include <mutex>
#include <vector>

class DMObservationItem;

// The weak table of the items observing one object.
class DMObserverTable : public NSObject {
  public:
    std::mutex lock;
    std::vector<Weak<DMObservationItem>> items; // guarded by lock
    bool deallocHookInstalled = false;          // guarded by lock
    // Live items, in the order they were added.
    std::vector<Ref<DMObservationItem>> liveItems();
};

class DMObservationItem : public NSObject {
    PAVO_OBJC_CLASS(DMObservationItem, NSObject)
  public:
    using Callback = std::function<void(DMObservationItem *, NSDictionary *)>;
    using Transformer = std::function<Ref<NSObject>(NSObject *)>;

    static void registerClass(pavo::objc::ClassBuilder<DMObservationItem> &b);

    Ref<DMObservationItem> initByObservingKeypath_of_withOptions_callback(NSString *keyPath, NSObject *object,
                                                                          NSKeyValueObservingOptions options,
                                                                          Callback callback);
    static Ref<DMObservationItem> observerForKeypath_of_options_callback(NSString *keyPath, NSObject *object,
                                                                         NSKeyValueObservingOptions options,
                                                                         Callback callback);
    static Ref<NSArray> observersForKeypaths_of_options_callback(NSArray *keyPaths, NSObject *object,
                                                                 NSKeyValueObservingOptions options,
                                                                 Callback callback);
    // Kind 0 is one-way and answers the item; any other kind is two-way and
    // answers the array of both items. nil when an observation cannot start.
    static Ref<NSObject> bindOfType_fromKeypath_of_withKeypath_of_transformerBlock_callback(
        NSInteger kind, NSString *sourcePath, NSObject *source, NSString *targetPath, NSObject *target,
        Transformer transformer, Callback callback);
    // The same with a transformer object answering transformedValue: (or nil).
    static Ref<NSObject> bindOfType_fromKeypath_of_withKeypath_of_transformer_callback(
        NSInteger kind, NSString *sourcePath, NSObject *source, NSString *targetPath, NSObject *target,
        NSObject *transformer, Callback callback);

    BOOL startObserving();
    void stopObserving();
    void stopObservingObject_andRemoveItem(NSObject *object, BOOL removeItem);
    BOOL isEqualToObservedItem(DMObservationItem *other) const;
    static BOOL observedTable_containsItemEqualTo(DMObserverTable *table, DMObservationItem *item);
    static Ref<DMObserverTable> observerTableFor_createIfNecessary(NSObject *object, BOOL create);
    // Makes sure the observed object has its table and its dealloc hook.
    void replaceDeallocMethodIfNecessary();

    Ref<NSObject> observedObject() const;
    NSKeyValueObservingOptions observingOptions() const { return options_; }
    Ref<NSString> observerKeypath() const { return keyPath_; }
    Callback observerCallback() const;
    void setObserverCallback(Callback callback);
    BOOL isObserving() const;
    // Announces the change of "isObserving" only when the value changes.
    void setIsObserving(BOOL observing);

    Ref<NSString> description() const override;
    void observeValueForKeyPath_ofObject_change_context(NSString *keyPath, NSObject *object,
                                                        NSDictionary *change, void *context) override;

  private:
    mutable std::mutex m_;
    Weak<NSObject> observedObj_;             // not retained; null once stopped
    const void *observedIdentity_ = nullptr; // for matching deliveries, valid while observedObj_ is set
    bool isObserving_ = false;
    bool started_ = false;  // a start has claimed the item; set once, never cleared
    bool stopping_ = false; // a stop has claimed the item; set once, never cleared
    NSKeyValueObservingOptions options_ = NSKeyValueObservingOptions(0);
    Ref<NSString> keyPath_;
    Callback callback_;
};
