// An ordered, immutable list of objects (never nil; NSNull stands in).
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/objc/NSObject.h"

#include <functional>
#include <initializer_list>
#include <vector>

enum NSComparisonResult : NSInteger;
// Orders two elements; used by the sorting operations (stable).
using NSComparator = std::function<NSComparisonResult(NSObject *a, NSObject *b)>;

class NSArray : public NSObject {
    PAVO_OBJC_CLASS(NSArray, NSObject)
  public:
    NSArray() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSArray> &b);

    static Ref<NSArray> array();
    // Raises NSInvalidArgumentException for a nil element.
    static Ref<NSArray> arrayWithObjects(std::initializer_list<NSObject *> objects);
    static Ref<NSArray> arrayWithArray(NSArray *other);
    static Ref<NSArray> arrayWithVector(std::vector<Ref<NSObject>> objects);

    NSUInteger count() const { return objects_.size(); }
    // Raises NSRangeException past the end.
    NSObject *objectAtIndex(NSUInteger index) const;
    NSObject *firstObject() const { return objects_.empty() ? nullptr : objects_.front().get(); }
    NSObject *lastObject() const { return objects_.empty() ? nullptr : objects_.back().get(); }
    BOOL containsObject(const NSObject *object) const {
        return indexOfObject(object) != NSUInteger(NSNotFound);
    }
    // By isEqual:; NSNotFound when absent.
    NSUInteger indexOfObject(const NSObject *object) const;
    NSUInteger indexOfObjectIdenticalTo(const NSObject *object) const;
    BOOL isEqualToArray(const NSArray *other) const;
    Ref<NSArray> arrayByAddingObject(NSObject *object) const;
    Ref<NSArray> arrayByAddingObjectsFromArray(NSArray *other) const;
    // Raises NSRangeException for a range outside the array.
    Ref<NSArray> subarrayWithRange(NSRange range) const;
    // The elements' descriptions joined by the separator.
    Ref<NSString> componentsJoinedByString(NSString *separator) const;
    Ref<NSArray> sortedArrayUsingComparator(const NSComparator &comparator) const;
    // The block may set *stop to end the walk early.
    void enumerateObjectsUsingBlock(
        const std::function<void(NSObject *object, NSUInteger index, BOOL *stop)> &block) const;
    NSUInteger
    indexOfObjectPassingTest(const std::function<BOOL(NSObject *object, NSUInteger index)> &test) const;
    Ref<NSArray> reversedArray() const;
    const std::vector<Ref<NSObject>> &objects() const { return objects_; }
    auto begin() const { return objects_.begin(); }
    auto end() const { return objects_.end(); }

    // Key-value coding maps over the elements; keys beginning with '@' reach the
    // array itself ("@count").
    Ref<NSObject> valueForKey(NSString *key) override;
    void setValue_forKey(NSObject *value, NSString *key) override;

    Ref<NSString> description() const override;
    BOOL isEqual(const NSObject *other) const override;
    NSUInteger hash() const override { return objects_.size(); }
    Ref<NSObject> copy() const override;
    Ref<NSObject> mutableCopy() const override;

  protected:
    static void checkElement(const NSObject *object, const char *method);
    std::vector<Ref<NSObject>> objects_;
};
