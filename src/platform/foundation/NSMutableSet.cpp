/*
 * Changes the objects and index inherited from NSSet, adding through the base class's insert and
 * removing through its erase. The set operations compare `other` with this set first, since they
 * would otherwise change the container they are walking. A null argument leaves the set alone in a
 * union or subtraction but empties it in an intersection.
 */
#include "platform/foundation/NSMutableSet.h"

#include "platform/foundation/NSArray.h"
#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(NSMutableSet)

void NSMutableSet::registerClass(pavo::objc::ClassBuilder<NSMutableSet> &b) {
    b.method("addObject:", &NSMutableSet::addObject)
        .method("removeObject:", &NSMutableSet::removeObject)
        .method("removeAllObjects", &NSMutableSet::removeAllObjects)
        .method("addObjectsFromArray:", &NSMutableSet::addObjectsFromArray)
        .method("unionSet:", &NSMutableSet::unionSet)
        .method("minusSet:", &NSMutableSet::minusSet)
        .method("intersectSet:", &NSMutableSet::intersectSet)
        .classMethod("set", &NSMutableSet::set);
}

Ref<NSMutableSet> NSMutableSet::set() {
    return alloc();
}

Ref<NSMutableSet> NSMutableSet::setWithSet(NSSet *other) {
    Ref<NSMutableSet> s = alloc();
    s->unionSet(other);
    return s;
}

void NSMutableSet::addObject(NSObject *object) {
    insert(object, "NSMutableSet addObject:");
}

void NSMutableSet::removeAllObjects() {
    // Objects are released from the local after both the vector and the index are empty, so code
    // run by a release sees an empty set.
    std::vector<Ref<NSObject>> old;
    old.swap(objects_);
    index_.clear();
}

void NSMutableSet::addObjectsFromArray(NSArray *array) {
    if (!array) return;
    for (auto &o : *array)
        insert(o.get(), "NSMutableSet addObjectsFromArray:");
}

void NSMutableSet::unionSet(NSSet *other) {
    if (!other || other == this) return;
    for (auto &o : *other)
        insert(o.get(), "NSMutableSet unionSet:");
}

void NSMutableSet::minusSet(NSSet *other) {
    if (!other) return;
    // Erasing while walking the same vector would break the loop, and a set minus itself is empty
    // anyway.
    if (other == this) return removeAllObjects();
    for (auto &o : other->objects())
        erase(o.get());
}

void NSMutableSet::intersectSet(NSSet *other) {
    if (other == this) return;
    // The survivors are held here so that clearing cannot destroy them, then inserted again to
    // rebuild the index. For {1, 2, 3} and {2, 3, 4}, `keep` is 2 and 3.
    std::vector<Ref<NSObject>> keep;
    for (auto &o : objects_)
        if (other && other->containsObject(o.get())) keep.push_back(o);
    removeAllObjects();
    for (auto &o : keep)
        insert(o.get(), "NSMutableSet intersectSet:");
}

Ref<NSObject> NSMutableSet::copy() const {
    return NSSet::setWithSet(const_cast<NSMutableSet *>(this));
}
