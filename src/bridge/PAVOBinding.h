// A binding keeps properties of destination objects equal to properties of
// source objects while it is started. It observes the first component of
// each source key path; each change is converted to a script value by the
// source's type tag, passed through the script closure "ConvertValue" of the
// binding's own script class when it has one, converted back by the
// destination's tag and set on the destination when it differs.
//
// Observation callbacks arrive on whatever thread changed the source. All
// work that touches the machine (conversions, the converter closure) and
// every destination update is handed to the main queue, so a change made on
// another queue never reaches the machine directly. A binding never raises to
// its caller: a destination that refuses its value is recorded in the project
// log as "Unable to complete binding".
//
// Endpoint descriptions are arrays of four entries: the live object (held
// strongly), its key path, the group as a number (1 source, 2 destination) and
// the bridge type tag as text.
#pragma once

#include "bridge/PAVORuntimeInstance.h"
#include "bridge/PAVORuntimeProtocols.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSDictionary.h"

#include <cstdint>

class PAVOBinding : public NSObject, public PAVORuntimeInstanceProtocol, public PAVOIntrospection {
    PAVO_OBJC_CLASS(PAVOBinding, NSObject)
  public:
    PAVOBinding() = default;
    ~PAVOBinding() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVOBinding> &b);

    Ref<PAVOBinding> initWithActivation_src_dest(uint64_t activation, NSArray *src, NSArray *dest);
    void start();
    void stop();
    uint64_t activation() const { return activation_; }
    Ref<NSArray> srcObjects() const { return src_; }
    Ref<NSArray> destObjects() const { return dest_; }
    BOOL observerAdded() const { return observerAdded_; }

    Ref<PAVORuntimeInstance> runtimeInstance() const override;
    // A change to nil stops the binding first.
    void setRuntimeInstance(PAVORuntimeInstance *runtimeInstance) override;

    // The action a data-set source calls for its new-value event; the value arrives by observation.
    void dataSetTarget(NSObject *sender) { (void)sender; }
    void addObserverTo_keyPath_context(NSObject *object, NSString *keyPath, void *context);
    void removeObserverFrom_keyPath_context(NSObject *object, NSString *keyPath, void *context);
    // The index of the description whose object is `object` (identity), or -1.
    static NSInteger lookupObject_inArray(NSObject *object, NSArray *descriptions);
    // Converts by the destination's tag on the binding's machine and sets it; nil is not assigned.
    void assignBrindleValue_toObject(brindle_value_t value, NSArray *destination);
    // Sets the key unless the current value is equal; on the main queue, only while the object lives.
    void setSafeValue_toObject_forKey(NSObject *value, NSObject *object, NSString *key);

    void observeValueForKeyPath_ofObject_change_context(NSString *keyPath, NSObject *object,
                                                        NSDictionary *change, void *context) override;

  private:
    // What a change does, on the main queue.
    void deliver(NSObject *object, Ref<NSObject> newValue);
    void convertAndAssign();

    uint64_t activation_ = 0;
    Ref<NSArray> src_;
    Ref<NSArray> dest_;
    BOOL observerAdded_ = NO;
    Ref<PAVORuntimeInstance> runtimeInstance_;
};
