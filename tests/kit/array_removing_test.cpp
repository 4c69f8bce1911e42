// An array copy without an object: every equal element goes, and an array
// without the object answers itself.
#include "kit/NSArray_PAVOKit.h"

#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/NSInvocation.h"

#include <gtest/gtest.h>

namespace {
// Keeps the order and any duplicates of the values.
Ref<NSArray> numbers(std::initializer_list<int> values) {
    std::vector<Ref<NSObject>> v;
    for (int n : values)
        v.push_back(NSNumber::numberWithInt(n));
    return NSArray::arrayWithVector(std::move(v));
}

TEST(ArrayRemovingObject, RemovesEveryEqualElement) {
    Ref<NSArray> a = numbers({1, 2, 3, 2, 4});
    // The array holds numbers made from int and the object is made from long, so the match goes by
    // value and not by identity: 1, 2, 3, 2, 4 loses both twos.
    Ref<NSArray> b = NSArray_PAVOKit::arrayByRemovingObject(a.get(), NSNumber::numberWithLong(2).get());
    EXPECT_TRUE(b->isEqualToArray(numbers({1, 3, 4}).get()));
    EXPECT_EQ(a->count(), 5u);
    // Removing everything leaves an empty array, not nil.
    EXPECT_TRUE(
        NSArray_PAVOKit::arrayByRemovingObject(numbers({7, 7}).get(), NSNumber::numberWithInt(7).get())
            ->isEqualToArray(NSArray::array().get()));
}

TEST(ArrayRemovingObject, WithoutTheObjectAnswersTheReceiver) {
    Ref<NSArray> a = numbers({1, 2});
    // Pointers are compared: with nothing to remove, no copy is made. A nil object counts as
    // absent too.
    EXPECT_EQ(NSArray_PAVOKit::arrayByRemovingObject(a.get(), NSNumber::numberWithInt(9).get()).get(),
              a.get());
    EXPECT_EQ(NSArray_PAVOKit::arrayByRemovingObject(a.get(), nullptr).get(), a.get());
}

TEST(ArrayRemovingObject, MutableReceiverGivesAnImmutableCopy) {
    Ref<NSMutableArray> m = NSMutableArray::arrayWithArray(numbers({1, 2}).get());
    Ref<NSArray> b = pavo::objc::send<Ref<NSArray>>(
        m.get(), SEL("arrayByRemovingObject:"), static_cast<NSObject *>(NSNumber::numberWithInt(1).get()));
    // The result must not be mutable, even though the receiver is.
    EXPECT_FALSE(dynamic_cast<NSMutableArray *>(b.get()));
    EXPECT_TRUE(b->isEqualToArray(numbers({2}).get()));
}
} // namespace
