// An array that changes in place. Not thread-safe: one thread at a time.
#pragma once

#include "platform/foundation/NSArray.h"

class NSMutableArray : public NSArray {
    PAVO_OBJC_CLASS(NSMutableArray, NSArray)
  public:
    NSMutableArray() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSMutableArray> &b);

    static Ref<NSMutableArray> array();
    static Ref<NSMutableArray> arrayWithArray(NSArray *other);

    // Nil elements and indices past the end raise, leaving the array as it was.
    void addObject(NSObject *object);
    void insertObject_atIndex(NSObject *object, NSUInteger index);
    void removeObjectAtIndex(NSUInteger index);
    void removeObject(const NSObject *object);
    void removeLastObject();
    void removeAllObjects() { objects_.clear(); }
    void replaceObjectAtIndex_withObject(NSUInteger index, NSObject *object);
    void addObjectsFromArray(NSArray *other);
    void removeObjectsInRange(NSRange range);
    void removeObjectsInArray(NSArray *other);
    void exchangeObjectAtIndex_withObjectAtIndex(NSUInteger a, NSUInteger b);
    void setArray(NSArray *other);
    void sortUsingComparator(const NSComparator &comparator);

    Ref<NSObject> copy() const override;
};
