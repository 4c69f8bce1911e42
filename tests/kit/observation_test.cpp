/*
 * Exercises key-path observation and the bindings built on it. Tests register a callback under an
 * owner, change a KitObservable through its setters, and check what the callback or the bound
 * object received. A registration ends by an explicit stop, or when the owner or the observed
 * object is destroyed, and the tests cover each of these. The owner's list of active items and the
 * observed object's observationCount are the two sides that must agree afterwards.
 */
#include "kit/DMObserver.h"
#include "kit_test_classes.h"
#include "platform/foundation/NSNull.h"

#include <gtest/gtest.h>

namespace {

const auto kNew = NSKeyValueObservingOptionNew;
const auto kNewInitial =
    NSKeyValueObservingOptions(NSKeyValueObservingOptionNew | NSKeyValueObservingOptionInitial);

// Gives the new value from a change dictionary, or -1 when it is not a number, so an unexpected
// kind of change shows up in the compared list.
long newCount(NSDictionary *change) {
    auto *n = pavo::objc::cast<NSNumber>(change->objectForKey(NSKeyValueChangeNewKey));
    return n ? n->longValue() : -1;
}

// Members are destroyed in reverse order, so owner goes before observed. That happens after the
// test body has ended, when the locals that callbacks capture by reference are already gone;
// nothing may fire them then.
struct ObservationTest : ::testing::Test {
    Ref<KitObservable> observed = KitObservable::alloc();
    Ref<NSObject> owner = NSObject::alloc();
};

TEST_F(ObservationTest, BlockSeesChangesOfItsKeyPathOnly) {
    std::vector<long> seen;
    DMObserver::onKeypathChange_options_from_do(
        owner, "count"_ns, kNew, observed,
        [&](DMObservationItem *, NSDictionary *c) { seen.push_back(newCount(c)); });
    observed->setCount(4);
    observed->setTitle("ignored");
    observed->setCount(5);
    EXPECT_EQ(seen, (std::vector<long>{4, 5}));
    ASSERT_TRUE(DMObserver::activeObservers(owner));
    EXPECT_EQ(DMObserver::activeObservers(owner)->count(), 1u);
    EXPECT_TRUE(DMObserver::activeObservedKeypaths(owner)->isEqual(NSArray::arrayWithObjects({"count"_ns})));
}

TEST_F(ObservationTest, NilObjectRegistersNothing) {
    DMObserver::onKeypathChange_options_from_do(owner, "count"_ns, kNew, nullptr,
                                                [](DMObservationItem *, NSDictionary *) {});
    // With nothing ever registered there is no list at all, while the key paths come back as an
    // empty array. After stopAllObservers, by contrast, the list exists and is empty.
    EXPECT_FALSE(DMObserver::activeObservers(owner));
    EXPECT_EQ(DMObserver::activeObservedKeypaths(owner)->count(), 0u);
}

TEST_F(ObservationTest, StoppingByKeyPathByObjectAndAll) {
    Ref<KitObservable> other = KitObservable::alloc();
    int count = 0, title = 0, others = 0;
    DMObserver::onKeypathChange_options_from_do(owner, "count"_ns, kNew, observed,
                                                [&](auto, auto) { ++count; });
    DMObserver::onKeypathChange_options_from_do(owner, "title"_ns, kNew, observed,
                                                [&](auto, auto) { ++title; });
    // One call registers both key paths of the second object with one callback, so others counts
    // changes to either.
    DMObserver::onKeypathsChange_options_from_do(owner, NSArray::arrayWithObjects({"count"_ns, "title"_ns}),
                                                 kNew, other, [&](auto, auto) { ++others; });
    // Stopping needs both the key path and the object to match: the title observer on observed and
    // the count observer on other keep working, which gives 0, 1, 1.
    DMObserver::stopObservingKeypathChange_from(owner, "count"_ns, observed);
    observed->setCount(1);
    observed->setTitle("a");
    other->setCount(1);
    EXPECT_EQ(std::make_tuple(count, title, others), std::make_tuple(0, 1, 1));
    DMObserver::stopObservingKeypathsChangeFrom(owner, other);
    other->setTitle("b");
    EXPECT_EQ(others, 1);
    DMObserver::stopAllObservers(owner);
    observed->setTitle("c");
    EXPECT_EQ(title, 1);
    EXPECT_EQ(DMObserver::activeObservers(owner)->count(), 0u);
    EXPECT_EQ(observed->observationCount(), 0u);
    EXPECT_EQ(other->observationCount(), 0u);
}

TEST_F(ObservationTest, ItemLifecycleAndDescription) {
    // An item made this way stays idle until startObserving, unlike those from
    // observerForKeypath_of_options_callback, which observe from the start.
    auto item = DMObservationItem::alloc()->initByObservingKeypath_of_withOptions_callback(
        "count"_ns, observed, kNew, nullptr);
    EXPECT_FALSE(item->isObserving()) << "created stopped";
    EXPECT_TRUE(item->startObserving());
    EXPECT_FALSE(item->startObserving()) << "already observing";
    auto twin =
        DMObservationItem::observerForKeypath_of_options_callback("count"_ns, observed, kNew, nullptr);
    EXPECT_TRUE(item->isEqualToObservedItem(twin));
    // NO means the table is not created here, so it must already exist from the registrations
    // above.
    EXPECT_TRUE(DMObservationItem::observedTable_containsItemEqualTo(
        DMObservationItem::observerTableFor_createIfNecessary(observed, NO), item));
    std::string d = item->description()->utf8();
    EXPECT_EQ(d.find("DMObservationItem <0x"), 0u) << d;
    EXPECT_NE(d.find(">  observe keypath='count' of=<KitObservable"), std::string::npos) << d;

    // Item observing "isObserving" of the item itself sees the stop, once.
    int flips = 0;
    auto watcher = DMObservationItem::observerForKeypath_of_options_callback("isObserving"_ns, item, kNew,
                                                                             [&](auto, auto) { ++flips; });
    item->stopObserving();
    // The flag is already off, so this second NO is no change and flips stays at 1.
    item->setIsObserving(NO);
    EXPECT_EQ(flips, 1);
    EXPECT_FALSE(item->isObserving());
    EXPECT_FALSE(item->observedObject());
    EXPECT_FALSE(item->startObserving()) << "a stopped item is never restarted";
    // These two items were created without an owner, so the test stops them itself.
    watcher->stopObserving();
    twin->stopObserving();
}

TEST_F(ObservationTest, DestroyingTheObservedObjectStopsItsObserversFirst) {
    Ref<NSObject> observedOwner = NSObject::alloc();
    Ref<KitObservable> dying = KitObservable::alloc();
    DMObserver::onKeypathChange_options_from_do(owner, "count"_ns, kNew, dying, [](auto, auto) {});
    // The dying object's own registrations stop too.
    DMObserver::onKeypathChange_options_from_do(dying, "count"_ns, kNew, observed, [](auto, auto) {});
    // Holding the item keeps it readable after the object it observes is gone.
    Ref<DMObservationItem> item =
        pavo::objc::cast<DMObservationItem>(Ref<NSObject>(DMObserver::activeObservers(owner)->firstObject()));
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->isObserving());
    EXPECT_EQ(observed->observationCount(), 1u);
    // Drops the last reference. This has to end both directions: the owner's item watching dying,
    // and dying's own registration on observed, which is the single one counted above.
    dying.reset();
    EXPECT_FALSE(item->isObserving());
    EXPECT_FALSE(item->observedObject());
    EXPECT_EQ(observed->observationCount(), 0u);
}

TEST_F(ObservationTest, DestroyingTheRegisteringObjectEndsItsObservations) {
    int calls = 0;
    Ref<NSObject> shortLived = NSObject::alloc();
    DMObserver::onKeypathChange_options_from_do(shortLived, "count"_ns, kNew, observed,
                                                [&](auto, auto) { ++calls; });
    observed->setCount(1);
    // No stop call is made; losing the registering object must be enough, so the change to 2 is
    // not reported.
    shortLived.reset();
    observed->setCount(2);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(observed->observationCount(), 0u);
}

TEST_F(ObservationTest, OneWayBindingCopiesAtOnceAndOnEveryChange) {
    Ref<KitObservable> target = KitObservable::alloc();
    observed->setTitle("first");
    int callbacks = 0;
    // The 0 after the owner selects a one-way binding, and 1 a two-way one. One-way copies the
    // current value at once, which already counts as the first callback; "second" is the other
    // one, and the target's own change adds none.
    DMObserver::bind_keypath_of_withKeypath_of_transformer_callback(
        owner, 0, "title"_ns, observed, "title"_ns, target, nullptr, [&](auto, auto) { ++callbacks; });
    EXPECT_EQ(target->title_->utf8(), "first");
    observed->setTitle("second");
    EXPECT_EQ(target->title_->utf8(), "second");
    target->setTitle("local");
    EXPECT_EQ(observed->title_->utf8(), "second") << "one-way";
    EXPECT_EQ(callbacks, 2);
}

TEST_F(ObservationTest, BindingWritesNullAsNilAndAppliesTheTransformer) {
    Ref<KitObservable> target = KitObservable::alloc();
    auto upper = KitUppercase::alloc();
    DMObserver::bind_keypath_of_withKeypath_of_transformer_callback(owner, 0, "any"_ns, observed, "title"_ns,
                                                                    target, upper, nullptr);
    observed->setValue_forKey("abc"_ns, "any"_ns);
    EXPECT_EQ(target->title_->utf8(), "ABC");
    // KitUppercase hands back what is not a string unchanged, so it is not what turns the null
    // object into nil.
    observed->setValue_forKey(NSNull::null(), "any"_ns);
    EXPECT_FALSE(target->title_);
}

TEST_F(ObservationTest, TwoWayBindingCopiesNothingUntilAChangeAndNeverEchoes) {
    Ref<KitObservable> target = KitObservable::alloc();
    // The two sides start with different values, so a copy made while binding would show.
    observed->setCount(1);
    target->setCount(2);
    std::vector<long> reported;
    DMObserver::bind_keypath_of_withKeypath_of_transformer_callback(
        owner, 1, "count"_ns, observed, "count"_ns, target, nullptr,
        [&](DMObservationItem *, NSDictionary *c) { reported.push_back(newCount(c)); });
    EXPECT_EQ(observed->count_, 1);
    EXPECT_EQ(target->count_, 2);
    // The value is written to observed, which is itself watched for the other direction. Without
    // suppression that write would be reported too, and the list would hold more than 7 and 9.
    target->setCount(7);
    EXPECT_EQ(observed->count_, 7);
    observed->setCount(9);
    EXPECT_EQ(target->count_, 9);
    EXPECT_EQ(reported, (std::vector<long>{7, 9})) << "each change reported once, by the side that changed";
    // A two-way binding is held as two items, one for each direction, and the stop call below
    // removes both.
    EXPECT_EQ(DMObserver::activeObservers(owner)->count(), 2u);

    DMObserver::stopBindingBetweenKeypath_of_andKeypath_of(owner, "count"_ns, observed, "count"_ns, target);
    target->setCount(3);
    EXPECT_EQ(observed->count_, 9);
    EXPECT_EQ(DMObserver::activeObservers(owner)->count(), 0u);
}

TEST_F(ObservationTest, BindingToAGoneTargetWritesNothing) {
    Ref<KitObservable> target = KitObservable::alloc();
    int callbacks = 0;
    DMObserver::bind_keypath_of_withKeypath_of_transformer_callback(
        owner, 0, "count"_ns, observed, "count"_ns, target, nullptr, [&](auto, auto) { ++callbacks; });
    target.reset();
    observed->setCount(3);
    // One callback comes from the first copy, while the target still existed, and one from the
    // change to 3; a missing target does not silence the callback.
    EXPECT_EQ(callbacks, 2);
}

TEST_F(ObservationTest, AddObservationItemIgnoresWhatIsNotAnItem) {
    // Neither a string nor an array of strings is accepted, and the refused calls must not even
    // create the owner's collection, which the lookup with NO would find.
    DMObserver::addObservationItem_into("text"_ns, owner);
    DMObserver::addObservationItem_into(NSArray::arrayWithObjects({"a"_ns}), owner);
    EXPECT_FALSE(DMObserver::observerCollectionForInstance_createIfNecessary(owner, NO));
}

} // namespace
