/*
 * Changes the entries inherited from NSDictionary, with writes going through the base class's put
 * and removals through its erase. The two setters differ on a null value: setObject_forKey raises,
 * while setValue_forKey removes the key. Bulk additions run over a copy of the source's entries.
 */
#include "platform/foundation/NSMutableDictionary.h"

#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(NSMutableDictionary)

Ref<NSMutableDictionary> NSMutableDictionary::dictionary() {
    return alloc();
}

// A null `other` gives an empty dictionary.
Ref<NSMutableDictionary> NSMutableDictionary::dictionaryWithDictionary(NSDictionary *other) {
    Ref<NSMutableDictionary> d = alloc();
    d->addEntriesFromDictionary(other);
    return d;
}

void NSMutableDictionary::setObject_forKey(NSObject *object, NSObject *key) {
    // The check comes before put, so a rejected pair writes nothing.
    check(key, object, "NSMutableDictionary setObject:forKey:");
    put(key, object);
}

void NSMutableDictionary::removeAllObjects() {
    // The entries move to a local and the index is reset before anything is released. Code run by
    // a key's or value's last release therefore finds an empty dictionary, not a half-cleared one.
    std::vector<Entry> old;
    old.swap(entries_);
    index_.reset();
}

void NSMutableDictionary::addEntriesFromDictionary(NSDictionary *other) {
    if (!other) return;
    std::vector<Entry> copy = other->entries(); // the same dictionary may be passed
    for (auto &[k, v] : copy)
        put(k.get(), v.get());
}

void NSMutableDictionary::setValue_forKey(NSObject *value, NSString *key) {
    if (!key)
        NSException::raise(NSInvalidArgumentException,
                           "*** -[NSMutableDictionary setValue:forKey:]: key cannot be nil");
    if (value)
        put(key, value);
    else
        erase(key);
}

Ref<NSObject> NSMutableDictionary::copy() const {
    // Qualified so that the base factory runs; this class's own would return a mutable dictionary.
    return NSDictionary::dictionaryWithDictionary(const_cast<NSMutableDictionary *>(this));
}

void NSMutableDictionary::registerClass(pavo::objc::ClassBuilder<NSMutableDictionary> &b) {
    b.method("setObject:forKey:", &NSMutableDictionary::setObject_forKey)
        .method("removeObjectForKey:", &NSMutableDictionary::removeObjectForKey)
        .method("removeAllObjects", &NSMutableDictionary::removeAllObjects)
        .method("addEntriesFromDictionary:", &NSMutableDictionary::addEntriesFromDictionary);
}
