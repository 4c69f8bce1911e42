// Observers registered, fired and removed from several threads at once: the
// layer must stay consistent (and clean under the sanitizers) whatever the
// interleaving.
#include "kit/DMObserver.h"
#include "kit_test_classes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Six threads each run 150 rounds with an owner of their own, but observe three shared objects, so
// registering, firing and removing overlap on the same object.
TEST(ObservationThreadsTest, RegisterFireAndRemoveFromManyThreads) {
    constexpr int kThreads = 6, kRounds = 150;
    std::vector<Ref<KitObservable>> shared;
    for (int i = 0; i < 3; ++i)
        shared.push_back(KitObservable::alloc());
    Ref<NSNotificationCenter> center = NSNotificationCenter::alloc();
    // A separate center makes the final observerCount cover this test's registrations alone. It is
    // taken out again at the end.
    DMObserver::setNotificationCenter(center);
    std::atomic<long> deliveries{0};

    std::vector<std::thread> threads;
    // The thread number is captured by value because the loop goes on changing it; the other
    // locals are captured by reference and outlive the threads thanks to the joins.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                Ref<NSObject> owner = NSObject::alloc();
                // In any one round, threads 0 and 3 pick the same object, as do 1 and 4, and 2 and
                // 5.
                KitObservable *observed = shared[(t + round) % shared.size()];
                DMObserver::onKeypathChange_options_from_do(owner, "ticks"_ns, NSKeyValueObservingOptionNew,
                                                            observed,
                                                            [&](DMObservationItem *item, NSDictionary *) {
                                                                // Also runs for ticks made by other threads on the
                                                                // same object, hence the atomic counter.
                                                                ++deliveries;
                                                                (void)item->observedObject();
                                                            });
                // A private pair bound both ways, and an observed object that dies under its observer.
                Ref<KitObservable> mine = KitObservable::alloc(), peer = KitObservable::alloc();
                DMObserver::bind_keypath_of_withKeypath_of_transformer_callback(
                    owner, 1, "count"_ns, mine, "count"_ns, peer, nullptr, nullptr);
                DMObserver::onKeypathChange_options_from_do(owner, "title"_ns, NSKeyValueObservingOptionNew,
                                                            mine, [&](auto, auto) { ++deliveries; });
                DMObserver::onReceivingBroadcastNotification_fromObject_invokeImmediately_do(
                    owner, NSString::fromUTF8("n" + std::to_string(round % 4)), nullptr, NO, nullptr);

                observed->tick(round);
                mine->setCount(round);
                // The binding delivers on the calling thread before setCount returns, so the peer
                // can be read without waiting.
                EXPECT_EQ(peer->count_, round);
                mine->setTitle("x");
                // The owner still holds a title observer and a binding on this object when it
                // goes.
                mine.reset();

                // Varies how observers end: one key path, all of them, or only through the owner's
                // destruction. Whatever is left over must end with owner.reset().
                switch (round % 3) {
                case 0: DMObserver::stopObservingKeypathChange_from(owner, "ticks"_ns, observed); break;
                case 1: DMObserver::stopAllObservers(owner); break;
                default: break; // the owner just goes away with its items
                }
                // Even rounds leave the notification registration for the owner's destruction to
                // remove.
                if (round % 2) DMObserver::stopReceivingAllBroadcastNotifications(owner);
                owner.reset();
            }
        });
    for (auto &t : threads)
        t.join();

    // All owners are gone by now, so a count above zero would be a leaked registration.
    for (auto &o : shared)
        EXPECT_EQ(o->observationCount(), 0u);
    EXPECT_EQ(center->observerCount(), 0u);
    // Each round delivers at least its own tick and its title change, 6 * 150 * 2 = 1800. Ticks
    // from other threads can add more, so this is a lower bound.
    EXPECT_GE(deliveries.load(), long(kThreads) * kRounds * 2);
    DMObserver::setNotificationCenter(nullptr);
}

// Four threads race to stop one item, and the registration must be removed exactly once. The
// outcome depends on timing, so the race is repeated 50 times with fresh objects.
TEST(ObservationThreadsTest, StoppingOneItemFromManyThreadsUnregistersOnce) {
    for (int round = 0; round < 50; ++round) {
        Ref<KitObservable> observed = KitObservable::alloc();
        auto item = DMObservationItem::observerForKeypath_of_options_callback(
            "count"_ns, observed, NSKeyValueObservingOptionNew, nullptr);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] { item->stopObserving(); });
        for (auto &t : threads)
            t.join();
        EXPECT_FALSE(item->isObserving());
        EXPECT_EQ(observed->observationCount(), 0u);
    }
}

} // namespace
