/*
 * Builds new arrays from pointers, vectors or other arrays and answers lookups, comparisons and
 * key-value requests over the elements. Pointers coming from outside pass checkElement before they
 * are stored, so the loops here dereference elements without a null test. Derived arrays (sorted,
 * reversed, sliced, extended) start from alloc() and fill their own objects_, leaving the receiver
 * as it was. Copying that vector copies references, so source and result share the same element
 * objects.
 */
#include "platform/foundation/NSArray.h"

#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/objc/format.h"

#include <algorithm>

PAVO_OBJC_REGISTER(NSArray)

void NSArray::checkElement(const NSObject *object, const char *method) {
    // Callers store the pointer right after this call, so they count on raise not returning.
    if (!object)
        NSException::raise(NSInvalidArgumentException,
                           pavo::objc::format("*** -[%s]: object cannot be nil", method));
}

Ref<NSArray> NSArray::array() {
    return alloc();
}

Ref<NSArray> NSArray::arrayWithObjects(std::initializer_list<NSObject *> objects) {
    Ref<NSArray> a = alloc();
    for (NSObject *o : objects) {
        checkElement(o, "NSArray arrayWithObjects:");
        a->objects_.emplace_back(o);
    }
    return a;
}

Ref<NSArray> NSArray::arrayWithArray(NSArray *other) {
    Ref<NSArray> a = alloc();
    // A nil source gives an empty array rather than an exception.
    if (other) a->objects_ = other->objects_;
    return a;
}

Ref<NSArray> NSArray::arrayWithVector(std::vector<Ref<NSObject>> objects) {
    // The vector is checked whole before it is moved into the new array, so a null entry raises
    // before any array is made.
    for (auto &o : objects)
        checkElement(o.get(), "NSArray arrayWithVector:");
    Ref<NSArray> a = alloc();
    a->objects_ = std::move(objects);
    return a;
}

NSObject *NSArray::objectAtIndex(NSUInteger index) const {
    if (index >= objects_.size()) {
        // The empty case needs its own message: size() - 1 is unsigned and would wrap around at
        // zero. With three elements, index 3 reports the bounds [0 .. 2].
        if (objects_.empty())
            NSException::raise(
                NSRangeException,
                pavo::objc::format("*** -[NSArray objectAtIndex:]: index %lu beyond bounds for empty array",
                                   index));
        NSException::raise(
            NSRangeException,
            pavo::objc::format("*** -[NSArray objectAtIndex:]: index %lu beyond bounds [0 .. %zu]", index,
                               objects_.size() - 1));
    }
    // The caller gets a plain pointer; the array keeps its own reference.
    return objects_[index].get();
}

// Scans from the front, so among equal elements the lowest index wins. containsObject in the
// header is built on this result, and a nil object therefore counts as not contained.
NSUInteger NSArray::indexOfObject(const NSObject *object) const {
    if (!object) return NSUInteger(NSNotFound);
    for (size_t i = 0; i < objects_.size(); ++i)
        if (objects_[i]->isEqual(object)) return i;
    return NSUInteger(NSNotFound);
}

// Compares addresses and never calls isEqual. Nil needs no guard, since no element is null and the
// scan simply ends in NSNotFound.
NSUInteger NSArray::indexOfObjectIdenticalTo(const NSObject *object) const {
    for (size_t i = 0; i < objects_.size(); ++i)
        if (objects_[i].get() == object) return i;
    return NSUInteger(NSNotFound);
}

BOOL NSArray::isEqualToArray(const NSArray *other) const {
    // Equal sizes are settled first, which keeps the index into the other array in range below. It
    // also fits hash(), which is the element count: equal arrays get equal hashes.
    if (!other || other->objects_.size() != objects_.size()) return NO;
    for (size_t i = 0; i < objects_.size(); ++i)
        if (!objects_[i]->isEqual(other->objects_[i].get())) return NO;
    return YES;
}

BOOL NSArray::isEqual(const NSObject *other) const {
    // The cast gives null for nil and for objects that are not arrays, which isEqualToArray
    // answers with NO; subclasses of NSArray are compared by content.
    return isEqualToArray(dynamic_cast<const NSArray *>(other));
}

Ref<NSArray> NSArray::arrayByAddingObject(NSObject *object) const {
    checkElement(object, "NSArray arrayByAddingObject:");
    Ref<NSArray> a = alloc();
    a->objects_ = objects_;
    a->objects_.emplace_back(object);
    return a;
}

Ref<NSArray> NSArray::arrayByAddingObjectsFromArray(NSArray *other) const {
    Ref<NSArray> a = alloc();
    a->objects_ = objects_;
    if (other) a->objects_.insert(a->objects_.end(), other->objects_.begin(), other->objects_.end());
    return a;
}

Ref<NSArray> NSArray::subarrayWithRange(NSRange range) const {
    // The length is compared with what remains after location, because location + length could
    // wrap around for huge values. The first test keeps that subtraction from underflowing. For
    // three elements {3, 0} passes and gives an empty array, while {2, 2} raises.
    if (range.location > objects_.size() || range.length > objects_.size() - range.location)
        NSException::raise(
            NSRangeException,
            pavo::objc::format("*** -[NSArray subarrayWithRange:]: range {%lu, %lu} extends beyond "
                               "bounds [0 .. %zu]",
                               range.location, range.length, objects_.size()));
    Ref<NSArray> a = alloc();
    a->objects_.assign(objects_.begin() + ptrdiff_t(range.location),
                       objects_.begin() + ptrdiff_t(range.location + range.length));
    return a;
}

Ref<NSString> NSArray::componentsJoinedByString(NSString *separator) const {
    std::string text;
    for (size_t i = 0; i < objects_.size(); ++i) {
        // The separator goes before each element except the first, so none trails; a nil separator
        // joins the texts directly.
        if (i && separator) text += separator->utf8();
        text += pavo::objc::describe(objects_[i].get());
    }
    return NSString::fromUTF8(text);
}

Ref<NSArray> NSArray::sortedArrayUsingComparator(const NSComparator &comparator) const {
    Ref<NSArray> a = alloc();
    a->objects_ = objects_;
    // An empty comparator cannot be called, so the result then keeps the receiver's order.
    if (comparator)
        std::stable_sort(a->objects_.begin(), a->objects_.end(),
                         [&](const Ref<NSObject> &x, const Ref<NSObject> &y) {
                             // std::stable_sort wants a strict "less than", so only
                             // NSOrderedAscending counts as true. Elements compared as equal
                             // answer false both ways and keep their relative order.
                             return comparator(x.get(), y.get()) == NSOrderedAscending;
                         });
    return a;
}

void NSArray::enumerateObjectsUsingBlock(
    const std::function<void(NSObject *object, NSUInteger index, BOOL *stop)> &block) const {
    std::vector<Ref<NSObject>> snapshot = objects_; // the block may change a mutable array
    BOOL stop = NO;
    // stop is tested before each call, so the element at which the block sets it is the last one
    // visited.
    for (size_t i = 0; i < snapshot.size() && !stop; ++i)
        block(snapshot[i].get(), i, &stop);
}

NSUInteger
NSArray::indexOfObjectPassingTest(const std::function<BOOL(NSObject *object, NSUInteger index)> &test) const {
    // Copied for the same reason as in enumerateObjectsUsingBlock; the index returned refers to
    // the order at the start of the call.
    std::vector<Ref<NSObject>> snapshot = objects_;
    for (size_t i = 0; i < snapshot.size(); ++i)
        if (test(snapshot[i].get(), i)) return i;
    return NSUInteger(NSNotFound);
}

Ref<NSArray> NSArray::reversedArray() const {
    Ref<NSArray> a = alloc();
    a->objects_.assign(objects_.rbegin(), objects_.rend());
    return a;
}

Ref<NSObject> NSArray::valueForKey(NSString *key) {
    // "@count" becomes "count" and is looked up on the array itself. The qualified NSObject:: call
    // matters: a virtual call would come back here and map "count" over the elements.
    if (key && key->utf8().starts_with("@"))
        return NSObject::valueForKey(NSString::fromUTF8(key->utf8().substr(1)));
    Ref<NSMutableArray> out = NSMutableArray::array();
    for (auto &o : objects_) {
        Ref<NSObject> v = o->valueForKey(key);
        // A nil result becomes NSNull, so position i in the result still belongs to element i.
        out->addObject(v ? v.get() : NSNull::null());
    }
    return out;
}

// Unlike valueForKey, this gives '@' no special meaning: the key goes unchanged to each element.
void NSArray::setValue_forKey(NSObject *value, NSString *key) {
    for (auto &o : objects_)
        o->setValue_forKey(value, key);
}

Ref<NSString> NSArray::description() const {
    std::string text = "(";
    for (size_t i = 0; i < objects_.size(); ++i) {
        // Elements a and b print as "(\n    a,\n    b\n)", and an empty array as "()".
        text += i ? ",\n    " : "\n    ";
        text += pavo::objc::describe(objects_[i].get());
    }
    text += objects_.empty() ? ")" : "\n)";
    return NSString::fromUTF8(text);
}

Ref<NSObject> NSArray::copy() const {
    // Hands out the receiver itself with one more reference, which is right only while the
    // contents cannot change; a mutable subclass needs its own override.
    return Ref<NSObject>(const_cast<NSArray *>(this));
}

// The new array has its own list but shares the element objects, so this is a shallow copy.
Ref<NSObject> NSArray::mutableCopy() const {
    Ref<NSMutableArray> m = NSMutableArray::array();
    m->addObjectsFromArray(const_cast<NSArray *>(this));
    return m;
}

// Ties selector names to the C++ members. The members that take a std::function, such as
// sortedArrayUsingComparator, are not in this table.
void NSArray::registerClass(pavo::objc::ClassBuilder<NSArray> &b) {
    b.method("count", &NSArray::count)
        .method("objectAtIndex:", &NSArray::objectAtIndex)
        .method("firstObject", &NSArray::firstObject)
        .method("lastObject", &NSArray::lastObject)
        .method("containsObject:", &NSArray::containsObject)
        .method("indexOfObject:", &NSArray::indexOfObject)
        .method("isEqualToArray:", &NSArray::isEqualToArray)
        .method("arrayByAddingObject:", &NSArray::arrayByAddingObject)
        .method("arrayByAddingObjectsFromArray:", &NSArray::arrayByAddingObjectsFromArray)
        .method("subarrayWithRange:", &NSArray::subarrayWithRange)
        .method("componentsJoinedByString:", &NSArray::componentsJoinedByString)
        .classMethod("array", &NSArray::array)
        .classMethod("arrayWithArray:", &NSArray::arrayWithArray);
}
