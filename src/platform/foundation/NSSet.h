// An unordered collection of distinct objects (by isEqual:/hash). Enumeration
// follows insertion order, so descriptions and archives are reproducible.
#pragma once

#include "platform/objc/NSObject.h"

#include <initializer_list>
#include <unordered_map>
#include <vector>

class NSSet : public NSObject {
    PAVO_OBJC_CLASS(NSSet, NSObject)
  public:
    NSSet() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSSet> &b);

    static Ref<NSSet> set();
    // Nil members raise NSInvalidArgumentException; duplicates are kept once.
    static Ref<NSSet> setWithObjects(std::initializer_list<NSObject *> objects);
    static Ref<NSSet> setWithArray(NSArray *array);
    static Ref<NSSet> setWithSet(NSSet *other);

    NSUInteger count() const { return objects_.size(); }
    // The member equal to `object`, or nil.
    NSObject *member(const NSObject *object) const;
    BOOL containsObject(const NSObject *object) const { return member(object) != nullptr; }
    NSObject *anyObject() const { return objects_.empty() ? nullptr : objects_.front().get(); }
    Ref<NSArray> allObjects() const;
    BOOL isSubsetOfSet(const NSSet *other) const;
    BOOL intersectsSet(const NSSet *other) const;
    BOOL isEqualToSet(const NSSet *other) const;
    Ref<NSSet> setByAddingObject(NSObject *object) const;
    const std::vector<Ref<NSObject>> &objects() const { return objects_; }
    auto begin() const { return objects_.begin(); }
    auto end() const { return objects_.end(); }

    // Key-value coding collects the members' values into a set; "@count" counts.
    Ref<NSObject> valueForKey(NSString *key) override;

    Ref<NSString> description() const override;
    BOOL isEqual(const NSObject *other) const override;
    NSUInteger hash() const override { return objects_.size(); }
    Ref<NSObject> copy() const override;
    Ref<NSObject> mutableCopy() const override;

  protected:
    ptrdiff_t find(const NSObject *object) const;
    void insert(NSObject *object, const char *method);
    void erase(const NSObject *object);

    std::vector<Ref<NSObject>> objects_;
    std::unordered_multimap<NSUInteger, size_t> index_; // member hash -> position
};
