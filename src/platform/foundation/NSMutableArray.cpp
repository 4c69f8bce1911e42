/*
 * Edits the element vector inherited from NSArray in place. Additions and replacements go through
 * checkElement and the index checks before anything changes, so a raise leaves the array
 * untouched. Removals here first put the outgoing references in a local, which is destroyed when
 * the method returns. An object's last release can run other code, and by then the vector is
 * consistent again. Bulk additions work from a copy of the source, and sorting ends in setArray,
 * which swaps whole contents.
 */
#include "platform/foundation/NSMutableArray.h"

#include "platform/objc/ClassBuilder.h"
#include "platform/objc/format.h"

PAVO_OBJC_REGISTER(NSMutableArray)

namespace {
// `count` is the number of acceptable indices, not always the array's size. The message prints
// count - 1 as a signed long, so a removal from an empty array reads [0 .. -1] and not a huge
// unsigned number.
[[noreturn]] void raiseRange(const char *method, NSUInteger index, size_t count) {
    NSException::raise(NSRangeException,
                       pavo::objc::format("*** -[NSMutableArray %s]: index %lu beyond bounds [0 .. %ld]",
                                          method, index, long(count) - 1));
}
} // namespace

Ref<NSMutableArray> NSMutableArray::array() {
    return alloc();
}

// A null `other` gives an empty array, since addObjectsFromArray ignores null.
Ref<NSMutableArray> NSMutableArray::arrayWithArray(NSArray *other) {
    Ref<NSMutableArray> a = alloc();
    a->addObjectsFromArray(other);
    return a;
}

void NSMutableArray::addObject(NSObject *object) {
    checkElement(object, "NSMutableArray addObject:");
    objects_.emplace_back(object);
}

void NSMutableArray::insertObject_atIndex(NSObject *object, NSUInteger index) {
    checkElement(object, "NSMutableArray insertObject:atIndex:");
    // An index equal to the size is valid and appends, hence `>` here and size + 1 in the call.
    // With three elements, index 5 raises with the bounds [0 .. 3].
    if (index > objects_.size()) raiseRange("insertObject:atIndex:", index, objects_.size() + 1);
    objects_.insert(objects_.begin() + long(index), Ref<NSObject>(object));
}

void NSMutableArray::removeObjectAtIndex(NSUInteger index) {
    if (index >= objects_.size()) raiseRange("removeObjectAtIndex:", index, objects_.size());
    // The slot is emptied into `old` before the erase, so the object is released only after the
    // later elements have closed the gap.
    Ref<NSObject> old = std::move(objects_[index]);
    objects_.erase(objects_.begin() + long(index));
}

// Removes every element equal to `object`, not just the first; null removes nothing.
void NSMutableArray::removeObject(const NSObject *object) {
    // Holding the removed elements also keeps `object` itself alive for the remaining comparisons
    // when the array had the last reference to it.
    std::vector<Ref<NSObject>> removed;
    for (auto it = objects_.begin(); it != objects_.end();) {
        if (object && (*it)->isEqual(object)) {
            removed.push_back(std::move(*it));
            it = objects_.erase(it);
        } else {
            ++it;
        }
    }
}

// An empty array is left alone here, whereas removeObjectAtIndex raises.
void NSMutableArray::removeLastObject() {
    if (objects_.empty()) return;
    Ref<NSObject> old = std::move(objects_.back());
    objects_.pop_back();
}

void NSMutableArray::replaceObjectAtIndex_withObject(NSUInteger index, NSObject *object) {
    checkElement(object, "NSMutableArray replaceObjectAtIndex:withObject:");
    if (index >= objects_.size()) raiseRange("replaceObjectAtIndex:withObject:", index, objects_.size());
    // The slot already holds the new object when `old` is released at the end of the method.
    Ref<NSObject> old = std::exchange(objects_[index], Ref<NSObject>(object));
}

void NSMutableArray::addObjectsFromArray(NSArray *other) {
    if (!other) return;
    std::vector<Ref<NSObject>> copy = other->objects(); // the same array may be passed
    objects_.insert(objects_.end(), copy.begin(), copy.end());
}

// The result is built as an NSArray, so a copy of a mutable array is immutable.
Ref<NSObject> NSMutableArray::copy() const {
    return NSArray::arrayWithVector(objects_);
}

void NSMutableArray::registerClass(pavo::objc::ClassBuilder<NSMutableArray> &b) {
    b.method("addObject:", &NSMutableArray::addObject)
        .method("insertObject:atIndex:", &NSMutableArray::insertObject_atIndex)
        .method("removeObjectAtIndex:", &NSMutableArray::removeObjectAtIndex)
        .method("removeObject:", &NSMutableArray::removeObject)
        .method("removeLastObject", &NSMutableArray::removeLastObject)
        .method("removeAllObjects", &NSMutableArray::removeAllObjects)
        .method("replaceObjectAtIndex:withObject:", &NSMutableArray::replaceObjectAtIndex_withObject)
        .method("addObjectsFromArray:", &NSMutableArray::addObjectsFromArray);
}

void NSMutableArray::removeObjectsInRange(NSRange range) {
    // Comparing the length with what is left after the location avoids the sum location + length,
    // which could wrap. With five elements, {3, 3} raises because 3 > 2, while {5, 0} is an
    // accepted empty range.
    if (range.location > objects_.size() || range.length > objects_.size() - range.location)
        NSException::raise(NSRangeException,
                           "*** -[NSMutableArray removeObjectsInRange:]: range extends beyond bounds");
    std::vector<Ref<NSObject>> removed(objects_.begin() + ptrdiff_t(range.location),
                                       objects_.begin() + ptrdiff_t(range.location + range.length));
    objects_.erase(objects_.begin() + ptrdiff_t(range.location),
                   objects_.begin() + ptrdiff_t(range.location + range.length));
}

void NSMutableArray::removeObjectsInArray(NSArray *other) {
    if (!other) return;
    Ref<NSArray> keep(other); // other may be this
    std::vector<Ref<NSObject>> removed;
    std::erase_if(objects_, [&](const Ref<NSObject> &o) {
        if (!keep->containsObject(o.get())) return false;
        // This extra reference outlives erase_if, so no removed element is destroyed while the
        // vector is being compacted.
        removed.push_back(o);
        return true;
    });
}

void NSMutableArray::exchangeObjectAtIndex_withObjectAtIndex(NSUInteger a, NSUInteger b) {
    objectAtIndex(a);
    objectAtIndex(b); // both raise past the end
    std::swap(objects_[a], objects_[b]);
}

void NSMutableArray::setArray(NSArray *other) {
    // The new contents are taken before the swap, so passing this array is harmless and null
    // empties it. The old elements end up in `next` and are released after the array has its new
    // ones.
    std::vector<Ref<NSObject>> next = other ? other->objects() : std::vector<Ref<NSObject>>();
    objects_.swap(next);
}

void NSMutableArray::sortUsingComparator(const NSComparator &comparator) {
    // The sorted result is complete before setArray runs, so a comparator that throws leaves the
    // order as it was.
    setArray(sortedArrayUsingComparator(comparator));
}
