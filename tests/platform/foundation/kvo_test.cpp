// Key-value observing: options, automatic and manual notifications, key paths,
// removal from either side, and registration racing with delivery.
#include "kvc_fixtures.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using pavo::objc::send;

namespace {

// Turns each notification into a line of text and keeps the object and context beside it. The
// three vectors are parallel: index i in each describes the same notification.
class KVORecorder : public NSObject {
    PAVO_OBJC_CLASS(KVORecorder, NSObject)
  public:
    KVORecorder() = default;
    void observeValueForKeyPath_ofObject_change_context(NSString *keyPath, NSObject *object,
                                                        NSDictionary *change, void *context) override {
        // Notifications can arrive on several threads at once. One lock covers all three appends,
        // so the vectors cannot get out of step.
        std::lock_guard guard(lock);
        seen.push_back(keyPath->utf8() + " " + summary(change));
        // A raw pointer, kept for identity checks only. It does not keep the object alive and must
        // not be dereferenced after the object may have gone.
        objects.push_back(object);
        contexts.push_back(context);
    }
    // Builds texts such as "kind=1 old=5 new=6". Entries missing from the dictionary are left out,
    // so the text also shows which options were in force. A nil value arrives as a null object and
    // prints as <null>, which differs from no entry at all.
    static std::string summary(NSDictionary *change) {
        std::string out = "kind=" + pavo::objc::describe(change->objectForKey(NSKeyValueChangeKindKey));
        if (NSObject *o = change->objectForKey(NSKeyValueChangeOldKey))
            out += " old=" + pavo::objc::describe(o);
        if (NSObject *n = change->objectForKey(NSKeyValueChangeNewKey))
            out += " new=" + pavo::objc::describe(n);
        if (change->objectForKey(NSKeyValueChangeNotificationIsPriorKey)) out += " prior";
        return out;
    }
    size_t count() {
        // Takes the same lock as the recording method, because another thread may be appending.
        // Tests that deliver on one thread read seen directly.
        std::lock_guard guard(lock);
        return seen.size();
    }
    std::mutex lock;
    std::vector<std::string> seen;
    std::vector<NSObject *> objects;
    std::vector<void *> contexts;
};

// A class that turns automatic notification off for one key, and a setter that fails.
class KVOQuiet : public NSObject {
    PAVO_OBJC_CLASS(KVOQuiet, NSObject)
  public:
    KVOQuiet() = default;
    static void registerClass(pavo::objc::ClassBuilder<KVOQuiet> &b) {
        // level and loud are registered alike, so any difference in their notifications comes from
        // the class method's answer.
        b.ivarProperty("level", &KVOQuiet::level_, "N")
            .ivarProperty("loud", &KVOQuiet::loud_, "N")
            .property("fragile", &KVOQuiet::fragile, &KVOQuiet::setFragile, "N")
            .classMethod("automaticallyNotifiesObserversForKey:", &KVOQuiet::notifies);
    }
    static BOOL notifies(NSString *key) { return !key->isEqualToString("level"_ns); }
    int fragile() const { return fragile_; }
    void setFragile(int v) {
        // Raises before the store, so a failed call leaves the old value in place.
        if (v < 0) NSException::raise(NSInvalidArgumentException, "negative");
        fragile_ = v;
    }
    int level_ = 0, loud_ = 0, fragile_ = 0;
};

// A value that several threads may set at once.
class KVOCounter : public NSObject {
    PAVO_OBJC_CLASS(KVOCounter, NSObject)
  public:
    KVOCounter() = default;
    static void registerClass(pavo::objc::ClassBuilder<KVOCounter> &b) {
        b.property("value", &KVOCounter::value, &KVOCounter::setValue, "N");
    }
    NSInteger value() const { return value_.load(); }
    void setValue(NSInteger v) { value_.store(v); }
    // Atomic because the setter runs on several threads with no lock of its own.
    std::atomic<NSInteger> value_{0};
};

// An object that watches one of its own properties.
class KVOSelfWatcher : public KVORecorder {
    PAVO_OBJC_CLASS(KVOSelfWatcher, KVORecorder)
  public:
    KVOSelfWatcher() = default;
    static void registerClass(pavo::objc::ClassBuilder<KVOSelfWatcher> &b) {
        b.property("value", &KVOSelfWatcher::value, &KVOSelfWatcher::setValue, "N");
    }
    NSInteger value() const { return value_; }
    void setValue(NSInteger v) { value_ = v; }
    NSInteger value_ = 0;
};

PAVO_OBJC_REGISTER(KVORecorder)
PAVO_OBJC_REGISTER(KVOSelfWatcher)
PAVO_OBJC_REGISTER(KVOQuiet)
PAVO_OBJC_REGISTER(KVOCounter)

void setAge(KVCPerson *p, NSInteger age) {
    // Sends the message by name, which runs the registered setter and announces the change. A
    // direct p->setAge(age) would store the value without telling anyone.
    send(p, "setAge:", age);
}
} // namespace

TEST(KVO, OptionsShapeTheChangeDictionary) {
    struct Case {
        NSKeyValueObservingOptions options;
        std::vector<std::string> want;
    };
    // Each case changes age from 5 to 6. Initial adds a notification at registration, which
    // carries the current value 5 as new and has no old. Prior adds one before the change, which
    // can carry old=5 but has no new even when New was asked for, since the value is not yet set.
    // Old and New only decide which values are included, so options of 0 still give a bare
    // "kind=1".
    const std::vector<Case> cases = {
        {NSKeyValueObservingOptions(0), {"age kind=1"}},
        {NSKeyValueObservingOptionNew, {"age kind=1 new=6"}},
        {NSKeyValueObservingOptionOld, {"age kind=1 old=5"}},
        {NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld, {"age kind=1 old=5 new=6"}},
        {NSKeyValueObservingOptionNew | NSKeyValueObservingOptionInitial,
         {"age kind=1 new=5", "age kind=1 new=6"}},
        {NSKeyValueObservingOptionInitial, {"age kind=1", "age kind=1"}},
        {NSKeyValueObservingOptionPrior | NSKeyValueObservingOptionOld | NSKeyValueObservingOptionNew,
         {"age kind=1 old=5 prior", "age kind=1 old=5 new=6"}},
        {NSKeyValueObservingOptionPrior, {"age kind=1 prior", "age kind=1"}},
    };
    for (const Case &c : cases) {
        Ref<KVCPerson> p = KVCPerson::alloc();
        // Written to the field before anyone observes, so it sets the old value without adding a
        // notification.
        p->age_ = 5;
        Ref<KVORecorder> r = KVORecorder::alloc();
        // Only the address matters: it must come back unchanged with each notification.
        int context = 0;
        p->addObserver_forKeyPath_options_context(r, "age"_ns, c.options, &context);
        setAge(p, 6);
        EXPECT_EQ(r->seen, c.want) << c.options;
        for (size_t i = 0; i < r->seen.size(); ++i) {
            EXPECT_EQ(r->objects[i], p.get());
            EXPECT_EQ(r->contexts[i], &context);
        }
        p->removeObserver_forKeyPath(r, "age"_ns);
    }
}

TEST(KVO, KeyValueCodingAndRegisteredSettersNotifyPlainCppCallsDoNot) {
    Ref<KVCPerson> p = KVCPerson::alloc();
    Ref<KVORecorder> r = KVORecorder::alloc();
    p->addObserver_forKeyPath_options_context(r, "age"_ns, NSKeyValueObservingOptionNew, nullptr);
    p->addObserver_forKeyPath_options_context(r, "score"_ns, NSKeyValueObservingOptionNew, nullptr);
    // Three ways to change a value: coding through a setter, coding through a variable and a plain
    // C++ call. Only the first two may show up in the record.
    p->setValue_forKey(NSNumber::numberWithInt(1), "age"_ns);
    p->setValue_forKey(NSNumber::numberWithInt(2), "score"_ns); // through the instance variable
    p->setAge(3);                                               // C++ call: no announcement of its own
    EXPECT_EQ(r->seen, (std::vector<std::string>{"age kind=1 new=1", "score kind=1 new=2"}));
    p->removeObserver_forKeyPath(r, "age"_ns);
    p->removeObserver_forKeyPath(r, "score"_ns);
}

TEST(KVO, ManualAndNestedAnnouncementsNotifyOnce) {
    Ref<KVCPerson> p = KVCPerson::alloc();
    Ref<KVORecorder> r = KVORecorder::alloc();
    auto both = NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld;
    p->addObserver_forKeyPath_options_context(r, "height"_ns, both, nullptr);
    p->addObserver_forKeyPath_options_context(r, "nickname"_ns, NSKeyValueObservingOptionNew, nullptr);

    // The order matters: the first call captures the old value 0 before the field changes, and the
    // second reads the new value 2 and notifies.
    p->willChangeValueForKey("height"_ns);
    p->height_ = 2;
    p->didChangeValueForKey("height"_ns);
    // A self-announcing setter, called directly and through the registered (announcing) setter.
    p->setNickname("a"_ns);
    // The registered setter opens a change around a setter that opens one itself. The inner
    // announcement must fold into the outer, so this call and the coding call after it add one
    // line each rather than two.
    send(p, "setNickname:", "b"_ns.get());
    p->setValue_forKey("c"_ns, "nickname"_ns);
    EXPECT_EQ(r->seen, (std::vector<std::string>{"height kind=1 old=0 new=2", "nickname kind=1 new=a",
                                                 "nickname kind=1 new=b", "nickname kind=1 new=c"}));
    p->removeObserver_forKeyPath(r, "height"_ns);
    p->removeObserver_forKeyPath(r, "nickname"_ns);
}

TEST(KVO, ClassesCanTurnAutomaticNotificationOff) {
    Ref<KVOQuiet> q = KVOQuiet::alloc();
    Ref<KVORecorder> r = KVORecorder::alloc();
    q->addObserver_forKeyPath_options_context(r, "level"_ns, NSKeyValueObservingOptionNew, nullptr);
    q->addObserver_forKeyPath_options_context(r, "loud"_ns, NSKeyValueObservingOptionNew, nullptr);
    // This set still goes through; it is just not announced. The set of loud shows the observer is
    // otherwise working.
    q->setValue_forKey(NSNumber::numberWithInt(1), "level"_ns);
    q->setValue_forKey(NSNumber::numberWithInt(2), "loud"_ns);
    EXPECT_EQ(r->seen, std::vector<std::string>{"loud kind=1 new=2"});
    q->removeObserver_forKeyPath(r, "level"_ns);
    q->removeObserver_forKeyPath(r, "loud"_ns);
}

TEST(KVO, AFailingSetterAnnouncesNothingAndLeavesNoChangeOpen) {
    Ref<KVOQuiet> q = KVOQuiet::alloc();
    Ref<KVORecorder> r = KVORecorder::alloc();
    q->addObserver_forKeyPath_options_context(
        r, "fragile"_ns, NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld, nullptr);
    // The change is opened before the setter raises and has to be abandoned on the way out. If it
    // stayed open, the next set would look nested inside it.
    EXPECT_THROW(send(q, "setFragile:", -1), NSException);
    send(q, "setFragile:", 4);
    // One line with old=0 shows that the failed call neither notified nor left anything behind: -1
    // appears nowhere, and the later change starts from the untouched value.
    EXPECT_EQ(r->seen, std::vector<std::string>{"fragile kind=1 old=0 new=4"});
    q->removeObserver_forKeyPath(r, "fragile"_ns);
}

TEST(KVO, AnObserverThatRaisesDoesNotStopOthersOrLaterChanges) {
    Ref<KVCPerson> p = KVCPerson::alloc();
    Ref<NSObject> raising = NSObject::alloc(); // the root's handler raises for unhandled changes
    Ref<KVORecorder> r = KVORecorder::alloc();
    auto options = NSKeyValueObservingOptionNew | NSKeyValueObservingOptionPrior;
    // Registered first and with Prior, so this observer raises both before and after the store.
    // Neither exception may reach the caller, prevent the assignment or keep r from being told.
    p->addObserver_forKeyPath_options_context(raising, "age"_ns, options, nullptr);
    p->addObserver_forKeyPath_options_context(r, "age"_ns, NSKeyValueObservingOptionNew, nullptr);
    EXPECT_NO_THROW(setAge(p, 1));
    EXPECT_NO_THROW(setAge(p, 2));
    EXPECT_EQ(p->age_, 2);
    // r did not ask for Prior, so it gets one line for each change even though the other observer
    // gets two.
    EXPECT_EQ(r->seen, (std::vector<std::string>{"age kind=1 new=1", "age kind=1 new=2"}));
    p->removeObserver_forKeyPath(raising, "age"_ns);
    p->removeObserver_forKeyPath(r, "age"_ns);
}

TEST(KVO, KeyPathsFollowTheObjectsAlongThePath) {
    Ref<KVCPerson> a = KVCPerson::alloc(), b = KVCPerson::alloc(), c = KVCPerson::alloc();
    b->setName("B"_ns);
    c->setName("C"_ns);
    a->setPartner(b);
    Ref<KVORecorder> r = KVORecorder::alloc();
    a->addObserver_forKeyPath_options_context(
        r, "partner.name"_ns, NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld, nullptr);
    // b's name is being watched on behalf of a, yet b must report no observers of its own.
    EXPECT_EQ(b->observationCount(), 0u); // links are internal
    send(b, "setName:", "B2"_ns.get());
    // Replacing the partner changes the value at the end of the path, so the record shows the
    // names, old=B2 new=C, and not the two partner objects. It also moves the link on name from b
    // to c.
    send(a, "setPartner:", c.get());
    send(b, "setName:", "B3"_ns.get()); // no longer on the path
    send(c, "setName:", "C2"_ns.get());
    // With no partner the path ends in nil, reported as new=<null> rather than left out.
    send(a, "setPartner:", (KVCPerson *)nullptr);
    EXPECT_EQ(r->seen, (std::vector<std::string>{
                           "partner.name kind=1 old=B new=B2", "partner.name kind=1 old=B2 new=C",
                           "partner.name kind=1 old=C new=C2", "partner.name kind=1 old=C2 new=<null>"}));
    // The object reported is the one the path starts from, even when it was b or c whose name
    // changed.
    for (NSObject *o : r->objects)
        EXPECT_EQ(o, a.get());
    a->removeObserver_forKeyPath(r, "partner.name"_ns);
    // Removal has to undo the links on both levels. Neither a new partner nor a new name may add
    // to the four lines.
    send(a, "setPartner:", b.get());
    send(b, "setName:", "B4"_ns.get());
    EXPECT_EQ(r->seen.size(), 4u);
}

TEST(KVO, RemovalIsExplicitOrByContextAndUnknownRemovalRaises) {
    Ref<KVCPerson> p = KVCPerson::alloc();
    Ref<KVORecorder> r = KVORecorder::alloc();
    int one = 1, two = 2;
    // The same observer and key path registered with two contexts count as two separate
    // observations.
    p->addObserver_forKeyPath_options_context(r, "age"_ns, NSKeyValueObservingOptionNew, &one);
    p->addObserver_forKeyPath_options_context(r, "age"_ns, NSKeyValueObservingOptionNew, &two);
    EXPECT_EQ(p->observationCount(), 2u);
    // Naming the context removes just that registration, so the next change is heard once, with
    // &two.
    p->removeObserver_forKeyPath_context(r, "age"_ns, &one);
    setAge(p, 1);
    ASSERT_EQ(r->contexts, std::vector<void *>{&two});
    // Without a context this takes the remaining registration, after which the change to 2 goes
    // unheard.
    p->removeObserver_forKeyPath(r, "age"_ns);
    setAge(p, 2);
    EXPECT_EQ(r->seen.size(), 1u);
    try {
        // Nothing is registered any more, so this raises instead of being ignored. The message
        // holds two addresses and is therefore matched in pieces.
        p->removeObserver_forKeyPath(r, "age"_ns);
        FAIL();
    } catch (const NSException &e) {
        EXPECT_EQ(e.name(), NSRangeException);
        EXPECT_NE(e.reason().find("Cannot remove an observer <KVORecorder 0x"), std::string::npos);
        EXPECT_NE(e.reason().find("for the key path \"age\" from <KVCPerson 0x"), std::string::npos);
        EXPECT_NE(e.reason().find("because it is not registered as an observer."), std::string::npos);
    }
}

// An object may observe itself: it hears its own changes, removes itself, and
// goes away still observing without a lock taken twice.
TEST(KVO, AnObjectCanObserveItself) {
    // A weak reference tells whether the object was really destroyed, without keeping it alive
    // itself.
    Weak<KVOSelfWatcher> gone;
    {
        Ref<KVOSelfWatcher> w = KVOSelfWatcher::alloc();
        gone = w;
        // The registration must not own the observer. Here that would be a cycle, and the object
        // would outlive its scope.
        w->addObserver_forKeyPath_options_context(w, "value"_ns, NSKeyValueObservingOptionNew, nullptr);
        send(w.get(), "setValue:", NSInteger(4));
        EXPECT_EQ(w->seen, std::vector<std::string>{"value kind=1 new=4"});
        w->removeObserver_forKeyPath(w, "value"_ns);
        send(w.get(), "setValue:", NSInteger(5));
        EXPECT_EQ(w->seen.size(), 1u);
        // Registered again so that the scope ends with the observation still in place, and
        // teardown must handle the object as both sides at once.
        w->addObserver_forKeyPath_options_context(w, "value"_ns, NSKeyValueObservingOptionNew, nullptr);
    }
    EXPECT_FALSE(gone.lock());
}

TEST(KVO, ObservationsEndWhenEitherSideGoesAway) {
    Ref<KVCPerson> p = KVCPerson::alloc();
    {
        Ref<KVORecorder> r = KVORecorder::alloc();
        p->addObserver_forKeyPath_options_context(r, "age"_ns, NSKeyValueObservingOptionNew, nullptr);
        // partner is nil, so this path has no second object to link to. It still counts as one
        // registration and must go away with the observer.
        p->addObserver_forKeyPath_options_context(r, "partner.name"_ns, NSKeyValueObservingOptionNew,
                                                  nullptr);
        EXPECT_EQ(p->observationCount(), 2u);
    }
    // The observer's destruction alone has ended both registrations, although no removal was
    // called.
    EXPECT_EQ(p->observationCount(), 0u);
    EXPECT_FALSE(p->hasObservers());
    setAge(p, 3); // nobody left to tell

    Ref<KVORecorder> r = KVORecorder::alloc();
    Weak<KVCPerson> gone;
    {
        // The opposite order: the observed object goes first while its observer lives on.
        Ref<KVCPerson> q = KVCPerson::alloc();
        gone = q;
        q->addObserver_forKeyPath_options_context(r, "age"_ns, NSKeyValueObservingOptionNew, nullptr);
        setAge(q, 1);
    }
    // Being observed must not keep an object alive, or the weak reference would still yield q.
    EXPECT_FALSE(gone.lock());
    EXPECT_EQ(r->seen, std::vector<std::string>{"age kind=1 new=1"});
    // The observer outlives it and can still observe others.
    p->addObserver_forKeyPath_options_context(r, "age"_ns, NSKeyValueObservingOptionNew, nullptr);
    setAge(p, 9);
    EXPECT_EQ(r->seen.size(), 2u);
    p->removeObserver_forKeyPath(r, "age"_ns);
}

TEST(KVO, RegistrationDeliveryAndRemovalFromManyThreads) {
    Ref<KVOCounter> shared = KVOCounter::alloc();
    constexpr int kThreads = 8, kRounds = 40;
    std::vector<std::thread> threads;
    std::atomic<int> shortfalls{0};
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while earlier threads are running.
        // The rest is shared by reference, which holds since the threads are joined before this
        // scope ends.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                Ref<KVORecorder> mine = KVORecorder::alloc();
                shared->addObserver_forKeyPath_options_context(
                    mine, "value"_ns, NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld, nullptr);
                // Delivery is on the changing thread, so this thread's own sets reach its observer.
                for (int i = 0; i < 3; ++i)
                    send(shared, "setValue:", NSInteger(t * 1000 + round * 10 + i));
                // At least three and not exactly three, because sets made by other threads reach
                // this observer as well.
                if (mine->count() < 3) ++shortfalls;
                // Odd rounds remove the observer explicitly and even rounds let it be destroyed
                // while registered. With 8 threads and 40 rounds that is 160 endings of each kind,
                // mixed with deliveries from other threads.
                if (round % 2) shared->removeObserver_forKeyPath(mine, "value"_ns);
                // Otherwise the observer goes away still registered.
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(shortfalls.load(), 0);
    // Both kinds of ending must leave nothing behind, so the count is back to 0 once the threads
    // are joined.
    EXPECT_EQ(shared->observationCount(), 0u);
}
