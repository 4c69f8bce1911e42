// Objects by key, enumerated in insertion order (a key set again keeps its
// place). Keys are copied on insertion and compared with isEqual:/hash.
#pragma once

#include "platform/foundation/NSArray.h"

#include <initializer_list>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

class NSDictionary : public NSObject {
    PAVO_OBJC_CLASS(NSDictionary, NSObject)
  public:
    using Entry = std::pair<Ref<NSObject>, Ref<NSObject>>; // key, value
    NSDictionary() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSDictionary> &b);

    static Ref<NSDictionary> dictionary();
    // Pairs of key and value; nil keys or values raise NSInvalidArgumentException.
    static Ref<NSDictionary>
    dictionaryWithPairs(std::initializer_list<std::pair<NSObject *, NSObject *>> pairs);
    static Ref<NSDictionary> dictionaryWithDictionary(NSDictionary *other);
    static Ref<NSDictionary> dictionaryWithObjects_forKeys(NSArray *objects, NSArray *keys);
    // Entries whose keys are distinct immutable objects, taken as they are (readers that
    // have checked their keys skip the lookups of inserting one by one).
    static Ref<NSDictionary> dictionaryWithDistinctEntries(std::vector<Entry> entries);

    NSUInteger count() const { return entries_.size(); }
    NSObject *objectForKey(const NSObject *key) const;
    Ref<NSArray> allKeys() const;
    Ref<NSArray> allValues() const;
    const std::vector<Entry> &entries() const { return entries_; }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    BOOL isEqualToDictionary(const NSDictionary *other) const;
    // Keys whose value isEqual: the object, in enumeration order.
    Ref<NSArray> allKeysForObject(NSObject *object) const;
    // The values for the keys, with the marker for keys that are absent.
    Ref<NSArray> objectsForKeys_notFoundMarker(NSArray *keys, NSObject *marker) const;
    void enumerateKeysAndObjectsUsingBlock(
        const std::function<void(NSObject *key, NSObject *object, BOOL *stop)> &block) const;
    Ref<NSArray> keysSortedByValueUsingComparator(const NSComparator &comparator) const;

    // The value for the key; keys beginning with '@' reach the dictionary itself.
    Ref<NSObject> valueForKey(NSString *key) override;

    Ref<NSString> description() const override;
    BOOL isEqual(const NSObject *other) const override;
    NSUInteger hash() const override { return entries_.size(); }
    Ref<NSObject> copy() const override;
    Ref<NSObject> mutableCopy() const override;

  protected:
    static void check(const NSObject *key, const NSObject *value, const char *method);
    ptrdiff_t find(const NSObject *key) const;
    void put(NSObject *key, NSObject *value);
    void erase(const NSObject *key);
    void rebuildIndex();

    std::vector<Entry> entries_;
    // Key hash -> position in entries_; only past a few entries (a scan finds
    // the key in fewer), so the many small dictionaries of a parsed text carry none.
    std::unique_ptr<std::unordered_multimap<NSUInteger, size_t>> index_;
};
