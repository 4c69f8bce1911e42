/*
 * Checks the collection classes for contents, order, equality and lifetime. Most tests build a
 * small collection and compare the outcome with literals, often as a joined string so that order
 * counts too. The weak table tests let objects die at the end of an inner scope and then look at
 * what is left. The last test puts a dictionary and a plain vector through the same changes and
 * compares them after each step. Each test builds its own objects, so none depends on another
 * having run.
 */
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSHashTable.h"
#include "platform/foundation/NSMapTable.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSMutableSet.h"
#include "platform/foundation/NSMutableString.h"
#include "platform/foundation/NSNull.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

Ref<NSNumber> num(int v) {
    return NSNumber::numberWithInt(v);
}

TEST(SetTest, MembersAreDistinctByEqualityAndKeepInsertionOrder) {
    Ref<NSMutableSet> s = NSMutableSet::set();
    // Of the five adds two are repeats: 3, 1, 3, 2, 1 leaves 3, 1, 2. A repeated add must not move
    // the member from its first place.
    for (int v : {3, 1, 3, 2, 1})
        s->addObject(num(v));
    ASSERT_EQ(s->count(), 3u);
    EXPECT_TRUE(s->allObjects()->isEqualToArray(NSArray::arrayWithObjects({num(3), num(1), num(2)})));
    // An equal object of another kind is the same member.
    EXPECT_TRUE(s->containsObject(NSNumber::numberWithDouble(2.0)));
    // Removes the middle member, so 2, which stood behind it, changes position. The lookup of 2
    // below would miss if positions were remembered from before.
    s->removeObject(num(1));
    EXPECT_FALSE(s->containsObject(num(1)));
    EXPECT_TRUE(s->containsObject(num(2))); // index rebuilt after removal
    EXPECT_THROW(s->addObject(nullptr), NSException);
    EXPECT_EQ(s->count(), 2u);
}

TEST(SetTest, AlgebraAndEquality) {
    Ref<NSSet> a = NSSet::setWithObjects({num(1), num(2), num(3)});
    Ref<NSSet> b = NSSet::setWithObjects({num(3), num(2), num(1)});
    EXPECT_TRUE(a->isEqual(b));
    Ref<NSMutableSet> m = NSMutableSet::setWithSet(a);
    // {1, 2, 3} cut with {2, 3, 4} leaves {2, 3}; taking 3 away then leaves {2}, the single member
    // counted below.
    m->intersectSet(NSSet::setWithObjects({num(2), num(3), num(4)}));
    EXPECT_TRUE(m->isEqualToSet(NSSet::setWithObjects({num(2), num(3)})));
    m->minusSet(NSSet::setWithObjects({num(3)}));
    EXPECT_TRUE(m->isSubsetOfSet(a));
    m->unionSet(m); // itself: no change, no crash
    EXPECT_EQ(m->count(), 1u);
    // Receiver and argument are one object, so the set shrinks while it is also the list of what
    // to remove. It must still end up empty.
    m->minusSet(m);
    EXPECT_EQ(m->count(), 0u);
    // The @count key is answered by the set itself and not gathered from its members. The answer
    // is an object, hence the comparison through its description.
    EXPECT_EQ(a->valueForKey("@count"_ns)->description()->utf8(), "3");
}

TEST(HashTableTest, WeakMembersLeaveWhenTheyGoAway) {
    Ref<NSHashTable> table = NSHashTable::weakObjectsHashTable();
    Ref<NSObject> kept = NSObject::alloc();
    {
        // The only strong reference to this object ends with the inner block, while kept lives on
        // to the end of the test.
        Ref<NSObject> gone = NSObject::alloc();
        table->addObject(kept);
        table->addObject(gone);
        table->addObject(gone);
        EXPECT_EQ(table->count(), 2u);
    }
    // No call asks the table to tidy up; the count alone must already leave out the dead member.
    EXPECT_EQ(table->count(), 1u);
    EXPECT_EQ(table->allObjects()->count(), 1u);
    EXPECT_EQ(table->anyObject().get(), kept.get());
    // The table never keeps its members alive.
    EXPECT_EQ(kept->retainCount(), 1u);
}

TEST(HashTableTest, PointerPersonalityComparesAddresses) {
    Ref<NSHashTable> byValue = NSHashTable::hashTableWithOptions(NSHashTableStrongMemory);
    Ref<NSHashTable> byAddress = NSHashTable::hashTableWithOptions(NSHashTableObjectPointerPersonality);
    // The braces copy the two references, not the tables, so what is added through t shows up in
    // byValue and byAddress.
    for (auto &t : {byValue, byAddress}) {
        // Two separate objects with equal text: one member when compared by value, two when
        // compared by address.
        t->addObject(NSString::fromUTF8("same"));
        t->addObject(NSMutableString::stringWithString("same"_ns));
    }
    EXPECT_EQ(byValue->count(), 1u);
    EXPECT_EQ(byAddress->count(), 2u);
}

TEST(MapTableTest, WeakValuesAndWeakKeysDropTheirEntries) {
    Ref<NSMapTable> weakValues = NSMapTable::strongToWeakObjectsMapTable();
    Ref<NSMapTable> weakKeys = NSMapTable::weakToStrongObjectsMapTable();
    Ref<NSObject> holder = NSObject::alloc();
    {
        Ref<NSObject> value = NSObject::alloc();
        Ref<NSObject> key = NSObject::alloc();
        // Entry "a" loses its value when the block ends, while "b" points to holder and survives.
        // In weakKeys it is the key that dies, and the strongly held value must not keep the
        // entry.
        weakValues->setObject_forKey(value, "a"_ns);
        weakValues->setObject_forKey(holder, "b"_ns);
        weakKeys->setObject_forKey("v"_ns, key);
        EXPECT_EQ(weakValues->objectForKey("a"_ns).get(), value.get());
        EXPECT_EQ(weakKeys->count(), 1u);
    }
    EXPECT_EQ(weakValues->objectForKey("a"_ns), nullptr);
    EXPECT_EQ(weakValues->count(), 1u);
    EXPECT_EQ(weakKeys->count(), 0u);
    // Setting null leaves no entry under the key, so the count falls from 1 to 0 although holder
    // is still alive.
    weakValues->setObject_forKey(nullptr, "b"_ns);
    EXPECT_EQ(weakValues->count(), 0u);
}

TEST(MapTableTest, StrongTablesBehaveAsDictionariesWithoutCopyingKeys) {
    Ref<NSMapTable> t = NSMapTable::strongToStrongObjectsMapTable();
    Ref<NSMutableString> key = NSMutableString::stringWithString("k"_ns);
    t->setObject_forKey(num(1), key);
    t->setObject_forKey(num(2), "k"_ns); // equal key: replaces
    EXPECT_EQ(t->count(), 1u);
    // Compares pointers: the key kept is the very mutable string given first. A copy, or a swap to
    // the second equal key, would fail here.
    EXPECT_EQ(t->allKeys()->firstObject(), key.get());
    EXPECT_TRUE(
        t->dictionaryRepresentation()->isEqual(NSDictionary::dictionaryWithPairs({{"k"_ns, num(2)}})));
}

} // namespace

namespace {

// Needs a name other than num: the unnamed namespaces of one source file are the same namespace,
// so a second num(int) would be a redefinition.
Ref<NSNumber> n(int v) {
    return NSNumber::numberWithInt(v);
}

TEST(ArrayTest, SlicingJoiningSortingAndWalking) {
    Ref<NSArray> a = NSArray::arrayWithObjects({n(3), n(1), n(2)});
    EXPECT_EQ(a->subarrayWithRange(NSMakeRange(1, 2))->componentsJoinedByString("-"_ns)->utf8(), "1-2");
    // 2 + 2 is 4, past the three elements, although the start index itself is valid.
    EXPECT_THROW(a->subarrayWithRange(NSMakeRange(2, 2)), NSException);
    // The sum wraps round to 1, which a plain check of location + length against the count would
    // let through.
    EXPECT_THROW(a->subarrayWithRange(NSMakeRange(~0ul, 2)), NSException);
    // The casts are unchecked, so this comparator may only be used on arrays that hold nothing but
    // numbers.
    auto byValue = [](NSObject *x, NSObject *y) {
        return static_cast<NSNumber *>(x)->compare(static_cast<NSNumber *>(y));
    };
    EXPECT_EQ(a->sortedArrayUsingComparator(byValue)->componentsJoinedByString(","_ns)->utf8(), "1,2,3");
    EXPECT_EQ(a->reversedArray()->componentsJoinedByString(","_ns)->utf8(), "2,1,3");
    std::vector<NSUInteger> seen;
    // Setting stop ends the walk after the current element, so index 1 is still recorded and index
    // 2 is not reached.
    a->enumerateObjectsUsingBlock([&](NSObject *, NSUInteger i, BOOL *stop) {
        seen.push_back(i);
        *stop = i == 1;
    });
    EXPECT_EQ(seen, (std::vector<NSUInteger>{0, 1}));
    EXPECT_EQ(a->indexOfObjectPassingTest([](NSObject *o, NSUInteger) { return o->isEqual(n(2)); }), 2u);

    // Starts as 3,1,2,3,1,2. Removing by equality takes out both ones and keeps the rest in order.
    Ref<NSMutableArray> m = NSMutableArray::arrayWithArray(a->arrayByAddingObjectsFromArray(a));
    m->removeObjectsInArray(NSArray::arrayWithObjects({n(1)}));
    EXPECT_EQ(m->componentsJoinedByString(","_ns)->utf8(), "3,2,3,2");
    // Drops indexes 1 and 2 of 3,2,3,2, which leaves 3,2 for the exchange to turn into 2,3.
    m->removeObjectsInRange(NSMakeRange(1, 2));
    m->exchangeObjectAtIndex_withObjectAtIndex(0, 1);
    EXPECT_EQ(m->componentsJoinedByString(","_ns)->utf8(), "2,3");
    EXPECT_THROW(m->exchangeObjectAtIndex_withObjectAtIndex(0, 5), NSException);
    m->sortUsingComparator(byValue);
    m->removeObjectsInArray(m); // itself: empties it
    EXPECT_EQ(m->count(), 0u);
}

TEST(DictionaryTest, KeysForValuesMarkersAndSortedKeys) {
    Ref<NSDictionary> d = NSDictionary::dictionaryWithPairs({{"b"_ns, n(2)}, {"a"_ns, n(1)}, {"c"_ns, n(2)}});
    EXPECT_EQ(d->allKeysForObject(n(2))->componentsJoinedByString(","_ns)->utf8(), "b,c");
    // The missing key "x" yields the marker in its place, so results line up with the keys asked
    // for. NSNull describes itself as <null>.
    EXPECT_EQ(d->objectsForKeys_notFoundMarker(NSArray::arrayWithObjects({"a"_ns, "x"_ns}), NSNull::null())
                  ->componentsJoinedByString(","_ns)
                  ->utf8(),
              "1,<null>");
    auto byValue = [](NSObject *x, NSObject *y) {
        return static_cast<NSNumber *>(x)->compare(static_cast<NSNumber *>(y));
    };
    // Key a has the lowest value, 1. Keys b and c tie on 2 and must keep their order in the
    // dictionary.
    EXPECT_EQ(d->keysSortedByValueUsingComparator(byValue)->componentsJoinedByString(","_ns)->utf8(),
              "a,b,c");
    int visited = 0;
    // The comparison is evaluated before the assignment, so stop turns true on the second of three
    // pairs.
    d->enumerateKeysAndObjectsUsingBlock([&](NSObject *, NSObject *, BOOL *stop) { *stop = ++visited == 2; });
    EXPECT_EQ(visited, 2);
}

// Small dictionaries scan their entries and larger ones use a hash index: a
// run of sets, replacements and removals across that change keeps every
// lookup, the order and copies in agreement with a plain list of pairs.
TEST(DictionaryTest, LookupsAgreeWithAPlainListWhileGrowingAndShrinking) {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    std::vector<std::pair<int, int>> plain; // key, value in enumeration order
    // Odd keys become numbers and even ones texts such as "k12". The same k must give an equal key
    // on each call, as checks look up with fresh objects.
    auto key = [](int k) -> Ref<NSObject> {
        if (k % 2) return n(k); // numbers and texts mixed, as equal hashes must not confuse them
        return NSString::fromUTF8("k" + std::to_string(k));
    };
    // A failed ASSERT returns from this lambda only, so the loop below goes on. Checking the count
    // first keeps the indexing of entries within range.
    auto check = [&](NSDictionary *dict) {
        ASSERT_EQ(dict->count(), plain.size());
        for (size_t i = 0; i < plain.size(); ++i) {
            EXPECT_TRUE(dict->entries()[i].first->isEqual(key(plain[i].first)));
            NSObject *v = dict->objectForKey(key(plain[i].first));
            ASSERT_NE(v, nullptr) << "key " << plain[i].first;
            EXPECT_EQ(static_cast<NSNumber *>(v)->intValue(), plain[i].second);
        }
        // Stored keys lie in 0 to 23, so these three can't be present. They cover both kinds: -1
        // and 41 are numbers, 40 is a text.
        for (int absent : {-1, 40, 41})
            EXPECT_EQ(dict->objectForKey(key(absent)), nullptr);
    };
    // A fixed seed gives the same run each time, so a failure can be repeated. Unsigned arithmetic
    // wraps by definition.
    unsigned state = 7;
    for (int step = 0; step < 400; ++step) {
        state = state * 1103515245u + 12345u;
        // The first step gives state 3429651764, so k is 52332 % 24 = 12 and op is 1: "k12" is set
        // to 0. Only op 0 removes.
        int k = int(state >> 16) % 24, op = int(state >> 8) % 4;
        auto at = std::find_if(plain.begin(), plain.end(), [&](auto &e) { return e.first == k; });
        if (op == 0) {
            // The key may well be absent; the removal must then change nothing.
            d->removeObjectForKey(key(k));
            if (at != plain.end()) plain.erase(at);
        } else {
            d->setObject_forKey(n(step), key(k));
            // A replacement keeps its place and a new key goes to the end, also when it was
            // removed earlier. The dictionary must do the same, as check compares by index.
            if (at != plain.end())
                at->second = step;
            else
                plain.emplace_back(k, step);
        }
        check(d);
    }
    Ref<NSObject> frozen = d->copy();
    check(static_cast<NSDictionary *>(frozen.get()));
}

} // namespace
