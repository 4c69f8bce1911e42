// A set that changes in place. Not thread-safe: one thread at a time.
#pragma once

#include "platform/foundation/NSSet.h"

class NSMutableSet : public NSSet {
    PAVO_OBJC_CLASS(NSMutableSet, NSSet)
  public:
    NSMutableSet() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSMutableSet> &b);

    static Ref<NSMutableSet> set();
    static Ref<NSMutableSet> setWithSet(NSSet *other);

    // A nil object raises and leaves the set as it was.
    void addObject(NSObject *object);
    void removeObject(const NSObject *object) { erase(object); }
    void removeAllObjects();
    void addObjectsFromArray(NSArray *array);
    void unionSet(NSSet *other);
    void minusSet(NSSet *other);
    void intersectSet(NSSet *other);

    Ref<NSObject> copy() const override;
};
