/*
 * Checks how DMObserver ties blocks to a listener and a notification name, using a notification
 * centre private to each test. SetUp installs that centre before a test body registers anything,
 * and post sends through the same centre, so a block runs only if its registration reached it.
 * Blocks made by record write to a shared log, which the tests compare in order, while
 * observerCount shows what is still registered.
 */
#include "kit/DMObserver.h"
#include "platform/dispatch/dispatch.h"

#include <gtest/gtest.h>

namespace {

struct BroadcastTest : ::testing::Test {
    void SetUp() override {
        pavo::dispatch::useVirtualClock();
        DMObserver::setNotificationCenter(center);
    }
    void TearDown() override {
        // The listener's registrations are dropped while this test's centre is still installed.
        // The setting is static and outlives the fixture, so it is cleared afterwards, and the
        // main loop is drained last so that no queued work reaches the next test.
        DMObserver::stopReceivingAllBroadcastNotifications(listener);
        DMObserver::setNotificationCenter(nullptr);
        pavo::dispatch::RunLoop::main().runUntilIdle();
    }
    void post(const char *name, NSObject *sender = nullptr) {
        center->postNotificationName_object(NSString::fromUTF8(name), sender);
    }
    Ref<NSNotificationCenter> center = NSNotificationCenter::alloc();
    Ref<NSObject> listener = NSObject::alloc();
    std::vector<std::string> log;
    DMObserver::BroadcastBlock record(std::string tag) {
        // The block captures the fixture and must not run after it is destroyed. A null
        // notification marks the call made at registration: tag "h" and name "ready" log "h:ready
        // (immediate)", against "h:ready" for a posted one.
        return [this, tag](NSString *name, NSNotification *n) {
            log.push_back(tag + ":" + name->utf8() + (n ? "" : " (immediate)"));
        };
    }
};

TEST_F(BroadcastTest, ImmediateFlagRunsTheHandlerOnceAtRegistration) {
    EXPECT_TRUE(DMObserver::onReceivingBroadcastNotification_fromObject_invokeImmediately_do(
        listener, "ready"_ns, nullptr, YES, record("h")));
    EXPECT_EQ(log, (std::vector<std::string>{"h:ready (immediate)"}));
    post("ready");
    EXPECT_EQ(log, (std::vector<std::string>{"h:ready (immediate)", "h:ready"}));
}

TEST_F(BroadcastTest, SecondHandlerForANameIsRefusedAndOnlyTheFirstRuns) {
    auto first = DMObserver::onReceivingBroadcastNotification_fromObject_invokeImmediately_do(
        listener, "x"_ns, nullptr, NO, record("first"));
    auto second = DMObserver::onReceivingBroadcastNotification_fromObject_invokeImmediately_do(
        listener, "x"_ns, nullptr, NO, record("second"));
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    post("x");
    EXPECT_EQ(log, (std::vector<std::string>{"first:x"}));
    EXPECT_EQ(center->observerCount(), 1u);
}

TEST_F(BroadcastTest, TableListsNamesAndStopsRemoveThem) {
    auto tokens = DMObserver::onReceivingBroadcastNotifications_fromObject_invokeImmediately_do(
        listener, NSArray::arrayWithObjects({"a"_ns, "b"_ns, "a"_ns, "c"_ns}), nullptr, NO, record("h"));
    EXPECT_EQ(tokens->count(), 3u) << "a repeated name contributes nothing";
    EXPECT_TRUE(DMObserver::registeredBroadcastNotificationNames(listener)->isEqual(
        NSArray::arrayWithObjects({"a"_ns, "b"_ns, "c"_ns})));
    DMObserver::stopReceivingBroadcastNotification(listener, "b"_ns);
    EXPECT_FALSE(DMObserver::isObservingBroadcastNotification(listener, "b"_ns));
    EXPECT_TRUE(DMObserver::isObservingBroadcastNotification(listener, "a"_ns));
    post("a");
    post("b");
    EXPECT_EQ(log, (std::vector<std::string>{"h:a"}));
    DMObserver::stopReceivingAllBroadcastNotifications(listener);
    post("c");
    // "c" was still registered until the stop above, so the log staying at one entry shows that
    // the stop reached it.
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(center->observerCount(), 0u);
}

TEST_F(BroadcastTest, SenderFilterAndMainThreadDelivery) {
    Ref<NSObject> sender = NSObject::alloc();
    bool onMain = false;
    DMObserver::onReceivingBroadcastNotification_fromObject_invokeImmediately_do(
        listener, "x"_ns, sender, NO,
        [&](NSString *, NSNotification *) { onMain = pavo::dispatch::isMainThread(); });
    post("x", NSObject::alloc());
    EXPECT_FALSE(onMain);
    // The worker only queues the post; the handler runs inside runUntilIdle below. The queued
    // block refers to locals of this test, so the loop must be drained before the test returns.
    std::thread([&] { dispatch_async(dispatch_get_main_queue(), [&] { post("x", sender); }); }).join();
    pavo::dispatch::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(onMain);
}

TEST_F(BroadcastTest, ListenerThatGoesAwayIsUnregistered) {
    Ref<NSObject> shortLived = NSObject::alloc();
    DMObserver::onReceivingBroadcastNotification_fromObject_invokeImmediately_do(shortLived, "x"_ns, nullptr,
                                                                                 NO, record("h"));
    EXPECT_EQ(center->observerCount(), 1u);
    // This drops the test's only reference. The count falling to 0 without a stop call shows that
    // a registration does not keep its listener alive.
    shortLived.reset();
    EXPECT_EQ(center->observerCount(), 0u);
    post("x");
    EXPECT_TRUE(log.empty());
}

} // namespace
