/*
 * Maps object keys to object values, holding each side strongly or weakly as chosen when the table
 * is made. Entries sit in a plain list that find scans in order, so lookups take time proportional
 * to its size. When a weakly held object dies its entry stays behind until count or an insertion
 * prunes it; until then the reading methods pass over it.
 */
#include "platform/foundation/NSMapTable.h"

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(NSMapTable)

using pavo::foundation::PointerSlot;

void NSMapTable::registerClass(pavo::objc::ClassBuilder<NSMapTable> &b) {
    b.readonlyProperty("count", &NSMapTable::count)
        .method("objectForKey:", &NSMapTable::objectForKey)
        .method("setObject:forKey:", &NSMapTable::setObject_forKey)
        .method("removeObjectForKey:", &NSMapTable::removeObjectForKey)
        .method("removeAllObjects", &NSMapTable::removeAllObjects)
        .method("dictionaryRepresentation", &NSMapTable::dictionaryRepresentation)
        .classMethod("strongToStrongObjectsMapTable", &NSMapTable::strongToStrongObjectsMapTable)
        .classMethod("strongToWeakObjectsMapTable", &NSMapTable::strongToWeakObjectsMapTable)
        .classMethod("weakToStrongObjectsMapTable", &NSMapTable::weakToStrongObjectsMapTable)
        .classMethod("weakToWeakObjectsMapTable", &NSMapTable::weakToWeakObjectsMapTable);
}

Ref<NSMapTable> NSMapTable::mapTableWithKeyOptions_valueOptions(NSUInteger keyOptions,
                                                                NSUInteger valueOptions) {
    Ref<NSMapTable> t = alloc();
    // The low byte carries the memory option and higher bits the personality, so weak memory
    // combined with pointer personality sets both key flags. A memory option other than weak is
    // treated as strong.
    t->weakKeys_ = (keyOptions & 0xFF) == NSPointerFunctionsWeakMemory;
    t->keysByAddress_ = keyOptions & NSPointerFunctionsObjectPointerPersonality;
    t->weakValues_ = (valueOptions & 0xFF) == NSPointerFunctionsWeakMemory;
    return t;
}

Ref<NSMapTable> NSMapTable::strongToStrongObjectsMapTable() {
    return mapTableWithKeyOptions_valueOptions(NSPointerFunctionsStrongMemory,
                                               NSPointerFunctionsStrongMemory);
}
// No personality bits are passed, so keys match by equality; an entry lapses once its value dies.
Ref<NSMapTable> NSMapTable::strongToWeakObjectsMapTable() {
    return mapTableWithKeyOptions_valueOptions(NSPointerFunctionsStrongMemory, NSPointerFunctionsWeakMemory);
}
Ref<NSMapTable> NSMapTable::weakToStrongObjectsMapTable() {
    return mapTableWithKeyOptions_valueOptions(NSPointerFunctionsWeakMemory, NSPointerFunctionsStrongMemory);
}
Ref<NSMapTable> NSMapTable::weakToWeakObjectsMapTable() {
    return mapTableWithKeyOptions_valueOptions(NSPointerFunctionsWeakMemory, NSPointerFunctionsWeakMemory);
}

// Const, yet it erases from entries_, so an index obtained from find must not be used after it.
void NSMapTable::prune() const {
    std::erase_if(entries_, [](const Entry &e) { return !e.key.alive() || !e.value.alive(); });
}

ptrdiff_t NSMapTable::find(NSObject *key) const {
    if (!key) return -1;
    // Hashed once, in the same mode that matches uses, then compared against each entry.
    NSUInteger h = pavo::foundation::slotHash(key, keysByAddress_);
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].value.alive() && entries_[i].key.matches(key, h, keysByAddress_)) return ptrdiff_t(i);
    return -1;
}

NSUInteger NSMapTable::count() const {
    prune();
    return entries_.size();
}

Ref<NSObject> NSMapTable::objectForKey(NSObject *key) const {
    ptrdiff_t at = find(key);
    // The value is fetched as a reference, so one that died after find yields nil.
    return at < 0 ? nullptr : entries_[size_t(at)].value.get();
}

void NSMapTable::setObject_forKey(NSObject *object, NSObject *key) {
    if (!key) return;
    if (!object) return removeObjectForKey(key);
    // Pruning must come before find, because erasing entries shifts the positions of those behind
    // them.
    prune();
    ptrdiff_t at = find(key);
    PointerSlot value(object, weakValues_, false);
    if (at >= 0) {
        // Only the value is replaced. The entry keeps its first key object, so with weak keys its
        // life follows that key and not an equal one passed later.
        entries_[size_t(at)].value = std::move(value);
        return;
    }
    entries_.push_back({PointerSlot(key, weakKeys_, keysByAddress_), std::move(value)});
}

void NSMapTable::removeObjectForKey(NSObject *key) {
    ptrdiff_t at = find(key);
    // find gives -1 for a nil or absent key, which makes removal a no-op.
    if (at >= 0) entries_.erase(entries_.begin() + at);
}

Ref<NSArray> NSMapTable::allKeys() const {
    std::vector<Ref<NSObject>> keys;
    for (auto &e : entries_) {
        // Both references are taken before the test, so neither object can die between being
        // checked and being used.
        Ref<NSObject> k = e.key.get(), v = e.value.get();
        if (k && v) keys.push_back(std::move(k));
    }
    return NSArray::arrayWithVector(std::move(keys));
}

Ref<NSArray> NSMapTable::allValues() const {
    std::vector<Ref<NSObject>> values;
    for (auto &e : entries_) {
        Ref<NSObject> k = e.key.get(), v = e.value.get();
        if (k && v) values.push_back(std::move(v));
    }
    return NSArray::arrayWithVector(std::move(values));
}

Ref<NSDictionary> NSMapTable::dictionaryRepresentation() const {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    for (auto &e : entries_) {
        Ref<NSObject> k = e.key.get(), v = e.value.get();
        // Dictionary keys compare by equality, so distinct but equal keys from a table keyed by
        // address end up as one entry, holding the later value.
        if (k && v) d->setObject_forKey(v, k);
    }
    return d;
}
