// A dictionary whose keys and values may each be held weakly; an entry whose
// weak key or weak value goes away leaves the table on its own. Keys are not
// copied (unlike NSDictionary), and enumerate in insertion order.
#pragma once

#include "platform/foundation/NSHashTable.h"

class NSMapTable : public NSObject {
    PAVO_OBJC_CLASS(NSMapTable, NSObject)
  public:
    NSMapTable() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSMapTable> &b);

    static Ref<NSMapTable> mapTableWithKeyOptions_valueOptions(NSUInteger keyOptions,
                                                               NSUInteger valueOptions);
    static Ref<NSMapTable> strongToStrongObjectsMapTable();
    static Ref<NSMapTable> strongToWeakObjectsMapTable();
    static Ref<NSMapTable> weakToStrongObjectsMapTable();
    static Ref<NSMapTable> weakToWeakObjectsMapTable();

    NSUInteger count() const;
    Ref<NSObject> objectForKey(NSObject *key) const;
    // A nil key is ignored; a nil object removes the key.
    void setObject_forKey(NSObject *object, NSObject *key);
    void removeObjectForKey(NSObject *key);
    void removeAllObjects() { entries_.clear(); }
    Ref<NSArray> allKeys() const;
    Ref<NSArray> allValues() const;
    Ref<NSDictionary> dictionaryRepresentation() const;

  private:
    struct Entry {
        pavo::foundation::PointerSlot key, value;
    };
    void prune() const;
    ptrdiff_t find(NSObject *key) const;
    bool weakKeys_ = false, weakValues_ = false, keysByAddress_ = false;
    mutable std::vector<Entry> entries_;
};
