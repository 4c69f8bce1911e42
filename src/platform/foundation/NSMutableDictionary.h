// A dictionary that changes in place. Not thread-safe: one thread at a time.
#pragma once

#include "platform/foundation/NSDictionary.h"

class NSMutableDictionary : public NSDictionary {
    PAVO_OBJC_CLASS(NSMutableDictionary, NSDictionary)
  public:
    NSMutableDictionary() = default;
    static void registerClass(pavo::objc::ClassBuilder<NSMutableDictionary> &b);

    static Ref<NSMutableDictionary> dictionary();
    static Ref<NSMutableDictionary> dictionaryWithDictionary(NSDictionary *other);

    // Nil objects or keys raise, leaving the dictionary as it was.
    void setObject_forKey(NSObject *object, NSObject *key);
    void removeObjectForKey(const NSObject *key) { erase(key); }
    void removeAllObjects();
    void addEntriesFromDictionary(NSDictionary *other);
    // Key-value coding: nil removes the key.
    void setValue_forKey(NSObject *value, NSString *key) override;

    Ref<NSObject> copy() const override;
};
