/*
 * Keeps a set of objects in a flat vector of slots, each with its object held strongly or weakly
 * and the hash taken on insertion. Adding, finding and removing compute the argument's hash once
 * and scan the slots, so their cost grows with the table. Slots of weak members that have gone
 * stay in the vector until a count or a removal sweeps them out; the lookups and listings skip
 * them. The vector is mutable so that count, a const call, can sweep it.
 */
#include "platform/foundation/NSHashTable.h"

#include "platform/foundation/NSArray.h"
#include "platform/objc/ClassBuilder.h"

#include <algorithm>

PAVO_OBJC_REGISTER(NSHashTable)

namespace pavo::foundation {

NSUInteger slotHash(const NSObject *object, bool byAddress) {
    return byAddress ? reinterpret_cast<NSUInteger>(object) : object->hash();
}

PointerSlot::PointerSlot(NSObject *object, bool weakly, bool byAddress)
    : hash(slotHash(object, byAddress)), isWeak(weakly) {
    if (weakly)
        weak = object;
    else
        strong = object;
}

bool PointerSlot::matches(const NSObject *object, NSUInteger objectHash, bool byAddress) const {
    // Comparing the stored hash first means isEqual: runs only on a hash match. A member must
    // therefore keep its hash while it is in the table, or lookups may miss it.
    if (objectHash != hash) return false;
    // The strong reference keeps a weak member alive through isEqual:. A slot whose member has
    // gone never matches, even if a new object sits at the old address.
    Ref<NSObject> held = get();
    if (!held) return false;
    return byAddress ? held.get() == object : held.get() == object || held->isEqual(object);
}

} // namespace pavo::foundation

using pavo::foundation::PointerSlot;

void NSHashTable::registerClass(pavo::objc::ClassBuilder<NSHashTable> &b) {
    b.readonlyProperty("count", &NSHashTable::count)
        .readonlyProperty("allObjects", &NSHashTable::allObjects)
        .readonlyProperty("anyObject", &NSHashTable::anyObject)
        .method("addObject:", &NSHashTable::addObject)
        .method("removeObject:", &NSHashTable::removeObject)
        .method("removeAllObjects", &NSHashTable::removeAllObjects)
        .method("containsObject:", &NSHashTable::containsObject)
        .method("member:", &NSHashTable::member)
        .classMethod("hashTableWithOptions:", &NSHashTable::hashTableWithOptions)
        .classMethod("weakObjectsHashTable", &NSHashTable::weakObjectsHashTable);
}

Ref<NSHashTable> NSHashTable::hashTableWithOptions(NSUInteger options) {
    return alloc()->initWithOptions_capacity(options, 0);
}

Ref<NSHashTable> NSHashTable::weakObjectsHashTable() {
    return hashTableWithOptions(NSHashTableWeakMemory);
}

Ref<NSHashTable> NSHashTable::initWithOptions_capacity(NSUInteger options, NSUInteger capacity) {
    // The memory choice sits in the low byte and the personality in bit 9, so they are read apart:
    // 5 | 512 = 517 gives a weak table that compares by address.
    weak_ = (options & 0xFF) == NSPointerFunctionsWeakMemory;
    byAddress_ = options & NSPointerFunctionsObjectPointerPersonality;
    // The capacity is a hint; the cap keeps a huge request from allocating up front.
    slots_.reserve(std::min<NSUInteger>(capacity, 1024));
    return Ref<NSHashTable>(this);
}

void NSHashTable::prune() const {
    std::erase_if(slots_, [](const PointerSlot &s) { return !s.alive(); });
}

NSUInteger NSHashTable::count() const {
    prune();
    return slots_.size();
}

void NSHashTable::addObject(NSObject *object) {
    if (!object || member(object)) return;
    slots_.emplace_back(object, weak_, byAddress_);
}

void NSHashTable::removeObject(NSObject *object) {
    if (!object) return;
    NSUInteger h = pavo::foundation::slotHash(object, byAddress_);
    std::erase_if(slots_,
                  [&](const PointerSlot &s) { return !s.alive() || s.matches(object, h, byAddress_); });
}

Ref<NSObject> NSHashTable::member(NSObject *object) const {
    if (!object) return nullptr;
    NSUInteger h = pavo::foundation::slotHash(object, byAddress_);
    for (auto &s : slots_)
        if (s.matches(object, h, byAddress_)) return s.get();
    return nullptr;
}

Ref<NSObject> NSHashTable::anyObject() const {
    for (auto &s : slots_)
        if (Ref<NSObject> o = s.get()) return o;
    return nullptr;
}

Ref<NSArray> NSHashTable::allObjects() const {
    std::vector<Ref<NSObject>> live;
    for (auto &s : slots_)
        if (Ref<NSObject> o = s.get()) live.push_back(std::move(o));
    return NSArray::arrayWithVector(std::move(live));
}
