/*
 * Keeps distinct objects in a vector in the order they arrived, with a multimap from hash to
 * vector position beside it for lookup. Membership questions end in find(), while insert() and
 * erase() change both containers together, so each index entry must name the current position of
 * its object. Sets built from a list or an array go through insert() one object at a time;
 * setWithSet copies both containers whole. Comparison, key-value collection and the description
 * are built on top of these.
 */
#include "platform/foundation/NSSet.h"

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSMutableSet.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/format.h"

PAVO_OBJC_REGISTER(NSSet)

void NSSet::registerClass(pavo::objc::ClassBuilder<NSSet> &b) {
    b.readonlyProperty("count", &NSSet::count)
        .readonlyProperty("allObjects", &NSSet::allObjects)
        .readonlyProperty("anyObject", &NSSet::anyObject)
        .method("containsObject:", &NSSet::containsObject)
        .method("member:", &NSSet::member)
        .method("isSubsetOfSet:", &NSSet::isSubsetOfSet)
        .method("intersectsSet:", &NSSet::intersectsSet)
        .method("isEqualToSet:", &NSSet::isEqualToSet)
        .method("setByAddingObject:", &NSSet::setByAddingObject)
        .classMethod("set", &NSSet::set)
        .classMethod("setWithArray:", &NSSet::setWithArray)
        .classMethod("setWithSet:", &NSSet::setWithSet);
}

// Entries with the object's hash are tried in turn and isEqual decides, since unequal objects may
// share a hash. Nil or no match gives -1. A member's hash must not change while it is in the set,
// or this lookup misses it.
ptrdiff_t NSSet::find(const NSObject *object) const {
    if (!object) return -1;
    auto [first, last] = index_.equal_range(object->hash());
    for (auto it = first; it != last; ++it)
        if (objects_[it->second]->isEqual(object)) return ptrdiff_t(it->second);
    return -1;
}

void NSSet::insert(NSObject *object, const char *method) {
    if (!object)
        NSException::raise(NSInvalidArgumentException,
                           pavo::objc::format("*** -[%s]: object cannot be nil", method));
    if (find(object) >= 0) return;
    // The size before the append is the new object's position: with two members stored, the third
    // is indexed as 2.
    index_.emplace(object->hash(), objects_.size());
    objects_.emplace_back(object);
}

void NSSet::erase(const NSObject *object) {
    ptrdiff_t at = find(object);
    if (at < 0) return;
    // The moved-out reference keeps the object alive until the function returns, so its release
    // cannot run while vector and index disagree.
    Ref<NSObject> old = std::move(objects_[size_t(at)]);
    objects_.erase(objects_.begin() + at);
    // Members behind the gap move down by one, so the index is rebuilt: erasing position 1 of 4
    // turns 2 and 3 into 1 and 2. An erase therefore costs time linear in the set's size.
    index_.clear();
    for (size_t i = 0; i < objects_.size(); ++i)
        index_.emplace(objects_[i]->hash(), i);
}

Ref<NSSet> NSSet::set() {
    return alloc();
}

Ref<NSSet> NSSet::setWithObjects(std::initializer_list<NSObject *> objects) {
    Ref<NSSet> s = alloc();
    for (NSObject *o : objects)
        s->insert(o, "NSSet setWithObjects:");
    return s;
}

Ref<NSSet> NSSet::setWithArray(NSArray *array) {
    Ref<NSSet> s = alloc();
    if (array)
        for (auto &o : *array)
            s->insert(o.get(), "NSSet setWithArray:");
    return s;
}

Ref<NSSet> NSSet::setWithSet(NSSet *other) {
    Ref<NSSet> s = alloc();
    if (other) {
        // The copied vector has the same order, so the copied positions stay valid and no member
        // is hashed again.
        s->objects_ = other->objects_;
        s->index_ = other->index_;
    }
    return s;
}

NSObject *NSSet::member(const NSObject *object) const {
    ptrdiff_t at = find(object);
    return at < 0 ? nullptr : objects_[size_t(at)].get();
}

Ref<NSArray> NSSet::allObjects() const {
    return NSArray::arrayWithVector(objects_);
}

BOOL NSSet::isSubsetOfSet(const NSSet *other) const {
    // A null set counts as empty here, so an empty set alone is a subset of it.
    if (!other) return objects_.empty();
    for (auto &o : objects_)
        if (!other->containsObject(o.get())) return NO;
    return YES;
}

BOOL NSSet::intersectsSet(const NSSet *other) const {
    if (!other) return NO;
    for (auto &o : objects_)
        if (other->containsObject(o.get())) return YES;
    return NO;
}

BOOL NSSet::isEqualToSet(const NSSet *other) const {
    // Members are distinct, so equal counts and inclusion one way prove equality without the
    // reverse check.
    return other && other->count() == count() && isSubsetOfSet(other);
}

Ref<NSSet> NSSet::setByAddingObject(NSObject *object) const {
    Ref<NSSet> s = setWithSet(const_cast<NSSet *>(this));
    s->insert(object, "NSSet setByAddingObject:");
    return s;
}

Ref<NSObject> NSSet::valueForKey(NSString *key) {
    if (key && key->utf8() == "@count") return NSNumber::numberWithUnsignedInteger(count());
    Ref<NSMutableSet> result = NSMutableSet::set();
    for (auto &o : objects_) {
        Ref<NSObject> v = o->valueForKey(key);
        // Members with a nil or NSNull value add nothing, so the result can be smaller than this
        // set.
        if (v && v.get() != NSNull::null()) result->addObject(v);
    }
    return result;
}

Ref<NSString> NSSet::description() const {
    std::string text = "{(";
    for (size_t i = 0; i < objects_.size(); ++i) {
        text += i ? ",\n    " : "\n    ";
        text += pavo::objc::describe(objects_[i].get());
    }
    // An empty set closes on the same line and reads {()}.
    text += objects_.empty() ? ")}" : "\n)}";
    return NSString::fromUTF8(text);
}

BOOL NSSet::isEqual(const NSObject *other) const {
    return isEqualToSet(dynamic_cast<const NSSet *>(other));
}

Ref<NSObject> NSSet::copy() const {
    // An exact NSSet can share itself because its contents are fixed; an instance of a subclass
    // gets a separate NSSet snapshot instead.
    if (getClass() == NSSet::class_()) return Ref<NSObject>(const_cast<NSSet *>(this));
    return setWithSet(const_cast<NSSet *>(this));
}

Ref<NSObject> NSSet::mutableCopy() const {
    return NSMutableSet::setWithSet(const_cast<NSSet *>(this));
}
