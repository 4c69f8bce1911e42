/*
 * Exercises a notification centre by registering observers on it, posting, and comparing what the
 * observers recorded. The fixture gives each test its own centre and a virtual clock, and it keeps
 * most observer tokens so that they can be removed once the test body has ended. Block observers
 * write into locals of the test through captured references, while the one selector observer is a
 * small registered class. The tests cover matching by name and sender, removal before and during a
 * post, lifetimes, delivery on queues and use from several threads.
 */
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/scheduler.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSNumber.h"
#include "platform/objc/ClassBuilder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// Target for selector-based observing, the one case here where the centre is handed an object and
// a selector string instead of a block.
class NotificationTestListener : public NSObject {
    PAVO_OBJC_CLASS(NotificationTestListener, NSObject)
  public:
    static void registerClass(pavo::objc::ClassBuilder<NotificationTestListener> &b) {
        // The selector text is the link between the centre and the member function, so it must
        // stay equal to the string the test passes to addObserver.
        b.method("received:", &NotificationTestListener::received);
    }
    void received(NSNotification *n) { names.push_back(n->name()->utf8()); }
    std::vector<std::string> names;
};
PAVO_OBJC_REGISTER(NotificationTestListener)

namespace {

using pavo::dispatch::RunLoop;

class NotificationTest : public ::testing::Test {
  protected:
    void SetUp() override { pavo::dispatch::useVirtualClock(); }
    void TearDown() override {
        // Tokens go before the loop is drained, because their blocks hold references to locals of
        // a test body that has already returned. Some tests have removed their tokens by then, so
        // a second removal must be harmless.
        for (auto &t : tokens)
            center->removeObserver(t);
        RunLoop::main().runUntilIdle();
    }
    // Registers a block that appends "tag:name" to the log, so tag "a" and a post of "x" give
    // "a:x". The log is captured by reference and must outlive the observer's last delivery; the
    // tag is copied.
    Ref<NSObject> observe(NSString *name, NSObject *sender, std::vector<std::string> &log, std::string tag,
                          dispatch_queue_t queue = nullptr) {
        auto t = center->addObserverForName_object_queue_usingBlock(
            name, sender, std::move(queue),
            [&log, tag](NSNotification *n) { log.push_back(tag + ":" + n->name()->utf8()); });
        tokens.push_back(t);
        return t;
    }
    // A centre of its own, not the default one, lets a test expect observerCount() to come back to
    // exactly 0.
    Ref<NSNotificationCenter> center = NSNotificationCenter::alloc();
    std::vector<Ref<NSObject>> tokens;
};

TEST_F(NotificationTest, ObserversReceiveByNameAndSenderInRegistrationOrder) {
    Ref<NSObject> sender = NSObject::alloc(), other = NSObject::alloc();
    std::vector<std::string> log;
    observe("ping"_ns, nullptr, log, "any-sender");
    observe(nullptr, nullptr, log, "all");
    observe("ping"_ns, sender, log, "from-sender");
    observe("pong"_ns, nullptr, log, "pong");

    // The first post matches three observers, the second loses "from-sender" because the sender
    // differs, and the third reaches only "all" and "pong". That makes 3 + 2 + 2 = 7 entries, each
    // group in registration order.
    center->postNotificationName_object("ping"_ns, sender);
    center->postNotificationName_object("ping"_ns, other);
    center->postNotificationName_object("pong"_ns, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"any-sender:ping", "all:ping", "from-sender:ping",
                                             "any-sender:ping", "all:ping", "all:pong", "pong:pong"}));
}

TEST_F(NotificationTest, NotificationCarriesSenderAndUserInfo) {
    Ref<NSObject> sender = NSObject::alloc();
    auto info = NSDictionary::dictionaryWithPairs({{"k"_ns, NSNumber::numberWithInt(3)}});
    // A strong reference keeps the notification readable after the post has returned.
    Ref<NSNotification> got;
    tokens.push_back(center->addObserverForName_object_queue_usingBlock("n"_ns, nullptr, nullptr,
                                                                        [&](NSNotification *n) { got = n; }));
    center->postNotificationName_object_userInfo("n"_ns, sender, info);
    ASSERT_TRUE(got);
    // The sender must be the very same object, while the user info need only be equal in content.
    EXPECT_EQ(got->object().get(), sender.get());
    EXPECT_TRUE(got->userInfo()->isEqual(info));
}

TEST_F(NotificationTest, RemovalByTokenAndByNameStopsDelivery) {
    std::vector<std::string> log;
    auto a = observe("x"_ns, nullptr, log, "a");
    auto b = observe(nullptr, nullptr, log, "b");
    center->removeObserver_name_object(b, "y"_ns, nullptr); // another name: b stays
    center->postNotificationName_object("x"_ns, nullptr);
    center->removeObserver(a);
    // A null name together with a null sender puts no limit on the removal, so b's catch-all
    // registration goes.
    center->removeObserver_name_object(b, nullptr, nullptr);
    center->postNotificationName_object("x"_ns, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"a:x", "b:x"}));
    EXPECT_EQ(center->observerCount(), 0u);
}

TEST_F(NotificationTest, AnObserverRemovedDuringAPostIsNotCalledLater) {
    std::vector<std::string> log;
    // Declared before the first observer's block, which captures it by reference. It is still
    // empty at registration and is filled before the post, when the block reads it.
    Ref<NSObject> second;
    tokens.push_back(
        center->addObserverForName_object_queue_usingBlock("x"_ns, nullptr, nullptr, [&](NSNotification *) {
            log.push_back("first");
            center->removeObserver(second);
        }));
    // Registered second, so its turn comes after the block that removes it, within the same post.
    second = observe("x"_ns, nullptr, log, "second");
    center->postNotificationName_object("x"_ns, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"first"}));
}

TEST_F(NotificationTest, SelectorObserversAreHeldWeakly) {
    Ref<NotificationTestListener> listener = NotificationTestListener::alloc();
    center->addObserver_selector_name_object(listener, "received:", "x"_ns, nullptr);
    center->postNotificationName_object("x"_ns, nullptr);
    EXPECT_EQ(listener->names, (std::vector<std::string>{"x"}));
    // If the centre held a strong reference, the object would survive the reset below and the lock
    // would succeed.
    Weak<NotificationTestListener> weak = listener;
    listener.reset();
    EXPECT_FALSE(weak.lock()) << "the centre must not keep the observer";
    center->postNotificationName_object("x"_ns, nullptr); // must not reach the dead observer
    // Nobody called removeObserver, so the entry of a dead observer must drop out of the count by
    // itself.
    EXPECT_EQ(center->observerCount(), 0u);
}

TEST_F(NotificationTest, SenderFilterOfADeadSenderMatchesNothing) {
    std::vector<std::string> log;
    Ref<NSObject> sender = NSObject::alloc();
    observe("x"_ns, sender, log, "s");
    // With its sender gone, the filter must neither widen to any sender nor match a new object by
    // address alone.
    sender.reset();
    Ref<NSObject> other = NSObject::alloc(); // may reuse the address
    center->postNotificationName_object("x"_ns, other);
    EXPECT_TRUE(log.empty());
}

TEST_F(NotificationTest, QueueObserversRunOnTheirQueueBeforePostReturns) {
    auto q = dispatch_queue_create("observer-q", nullptr);
    const pavo::dispatch::DispatchQueue *ranOn = nullptr;
    tokens.push_back(center->addObserverForName_object_queue_usingBlock(
        "x"_ns, nullptr, q, [&](NSNotification *) { ranOn = pavo::dispatch::DispatchQueue::current(); }));
    center->postNotificationName_object("x"_ns, nullptr);
    // Checked straight after the post with no waiting, so the block must already have run on q.
    // The test's own reference to q keeps the pointer comparison meaningful.
    EXPECT_EQ(ranOn, q.get());
}

TEST_F(NotificationTest, MainQueueObserverGetsPostsFromOtherThreadsOnTheMainThread) {
    bool onMain = false;
    tokens.push_back(center->addObserverForName_object_queue_usingBlock(
        "x"_ns, nullptr, dispatch_get_main_queue(),
        [&](NSNotification *) { onMain = pavo::dispatch::isMainThread(); }));
    // Atomic because the poster thread sets it while the main thread polls it.
    std::atomic<bool> posted{false};
    std::thread poster([&] {
        center->postNotificationName_object("x"_ns, nullptr);
        posted = true;
        // The empty block gives the main loop something to run after the flag is set, so that it
        // looks at its condition again.
        dispatch_async(dispatch_get_main_queue(), [] {});
    });
    // The main thread has to serve its queue while the other thread posts. Joining first would
    // block the very thread the observer needs.
    RunLoop::main().runUntil([&] { return posted.load(); });
    poster.join();
    EXPECT_TRUE(onMain);
    // Posted on the main thread, the same observer runs inline.
    onMain = false;
    center->postNotificationName_object("x"_ns, nullptr);
    EXPECT_TRUE(onMain);
}

TEST_F(NotificationTest, RegisteringPostingAndRemovingFromManyThreadsAtOnce) {
    std::atomic<int> delivered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            // Six threads share two names, three on each, so posts also meet observers that other
            // threads are adding and removing.
            auto name = NSString::fromUTF8("n" + std::to_string(t % 2));
            for (int i = 0; i < 200; ++i) {
                // The token stays local to its thread, since the fixture's token vector has no
                // lock.
                auto token = center->addObserverForName_object_queue_usingBlock(
                    name, nullptr, nullptr, [&](NSNotification *) { ++delivered; });
                center->postNotificationName_object(name, nullptr);
                center->removeObserver(token);
            }
        });
    for (auto &t : threads)
        t.join();
    // A thread's own observer is in place whenever it posts, which guarantees 6 * 200 = 1200
    // deliveries. Observers of other threads under the same name can only add to that, hence the
    // lower bound.
    EXPECT_GE(delivered.load(), 6 * 200);
    EXPECT_EQ(center->observerCount(), 0u);
}

TEST_F(NotificationTest, DefaultCenterIsOneObjectAndNilArgumentsAreIgnored) {
    EXPECT_EQ(NSNotificationCenter::defaultCenter(), NSNotificationCenter::defaultCenter());
    // Without a block there is nothing to call, so no token is returned and nothing is registered.
    EXPECT_FALSE(center->addObserverForName_object_queue_usingBlock("x"_ns, nullptr, nullptr, nullptr));
    center->addObserver_selector_name_object(nullptr, "received:", "x"_ns, nullptr);
    center->postNotification(nullptr);
    center->removeObserver(nullptr);
    EXPECT_EQ(center->observerCount(), 0u);
}

} // namespace
