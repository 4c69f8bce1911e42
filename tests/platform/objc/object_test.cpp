// Counting, weak references, dealloc hooks, associated objects and the
// root object's defaults.
#include "runtime_classes.h"

#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSMutableString.h"

#include <gtest/gtest.h>

#include <thread>

namespace {
// Records its own destruction so tests can see when teardown happens.
class Tracked : public NSObject {
    PAVO_OBJC_CLASS(Tracked, NSObject)
  public:
    Tracked() = default;
    // Writes to the log only if a test has attached one, so a Tracked without a log can be
    // destroyed too.
    ~Tracked() override {
        if (log) log->push_back("destroyed");
    }
    // Not owned. The vector must outlive the object, which is why the tests declare it before
    // their handles.
    std::vector<std::string> *log = nullptr;
};
PAVO_OBJC_REGISTER(Tracked)
} // namespace

TEST(Object, RefsCountAndFreeAtZero) {
    std::vector<std::string> log;
    Ref<Tracked> a = Tracked::alloc();
    a->log = &log;
    // The handle returned by alloc already holds the one reference; no extra retain is needed.
    EXPECT_EQ(a->retainCount(), 1u);
    {
        Ref<Tracked> b = a;
        Ref<NSObject> c = b;
        EXPECT_EQ(a->retainCount(), 3u);
        Ref<NSObject> moved = std::move(c);
        // A move hands over c's reference, so the count stays at 3 (a, b and moved) and does not
        // rise to 4.
        EXPECT_EQ(a->retainCount(), 3u);
    }
    EXPECT_EQ(a->retainCount(), 1u);
    EXPECT_TRUE(log.empty());
    // Drops the last reference, and the destructor runs inside this assignment, so the log can be
    // checked on the next line.
    a = nullptr;
    EXPECT_EQ(log, std::vector<std::string>{"destroyed"});
}

TEST(Object, WeakZeroesWhenTheObjectGoes) {
    Weak<Tracked> weak;
    {
        Ref<Tracked> strong = Tracked::alloc();
        weak = strong;
        // lock() answers a strong handle, but this one is a temporary that ends with the statement
        // and does not keep the object alive past the block.
        EXPECT_EQ(weak.lock(), strong);
    }
    EXPECT_FALSE(weak.lock());
    EXPECT_TRUE(weak.expired());
    Weak<Tracked> never;
    EXPECT_FALSE(never.lock());
}

TEST(Object, WeakIsClearedBeforeDeallocHooksRunAndHooksRunInOrder) {
    std::vector<std::string> log;
    Ref<Tracked> strong = Tracked::alloc();
    strong->log = &log;
    Weak<Tracked> weak = strong;
    // A raw pointer for comparing identity in the hook, since it adds no reference that would
    // delay the teardown.
    Tracked *raw = strong.get();
    strong->addDeallocHook([&](NSObject *dying) {
        EXPECT_EQ(dying, raw);
        // The object is whole (its destructor has not run) but no longer reachable weakly.
        log.push_back(weak.lock() ? "hook saw live weak" : "hook 1");
        // A weak handle made during teardown must not lock either, or a hook could bring back an
        // object that is about to be destroyed.
        Weak<Tracked> late(static_cast<Tracked *>(dying));
        if (late.lock()) log.push_back("late weak promoted");
    });
    uint64_t removed = strong->addDeallocHook([&](NSObject *) { log.push_back("removed hook ran"); });
    strong->addDeallocHook([&](NSObject *) { log.push_back("hook 3"); });
    // Takes out the middle hook by the id that addDeallocHook returned; the other two keep their
    // order.
    strong->removeDeallocHook(removed);
    strong = nullptr;
    EXPECT_EQ(log, (std::vector<std::string>{"hook 1", "hook 3", "destroyed"}));
}

TEST(Object, WeakPromotionRacesWithTheLastRelease) {
    // Promotion either answers a retained, live object or nil; never a dying one.
    for (int round = 0; round < 200; ++round) {
        Ref<Gadget> strong = Gadget::alloc();
        Weak<Gadget> weak = strong;
        // The thread captures its own copy of the weak handle, so the two threads share the object
        // but not the handle.
        std::thread reader([weak] {
            for (int i = 0; i < 50; ++i)
                if (Ref<Gadget> g = weak.lock()) EXPECT_GE(g->retainCount(), 1u);
        });
        // Runs while the reader may be locking, so either thread can turn out to drop the last
        // reference.
        strong = nullptr;
        // After the join no promoted handle is left in the reader, so the lock below has to fail.
        reader.join();
        EXPECT_FALSE(weak.lock());
    }
}

TEST(Object, HandlesMayBeTypedByProtocol) {
    Ref<Widget> w = Widget::alloc();
    // The handle is typed by the protocol but counts on the same object, hence 2 below.
    Ref<GadgetDelegate> strong(static_cast<GadgetDelegate *>(w.get()));
    EXPECT_EQ(w->retainCount(), 2u);
    Weak<GadgetDelegate> weak(strong);
    strong = nullptr;
    // The cast matters: the protocol part of a Widget may lie at another address than the Widget
    // itself.
    EXPECT_EQ(weak.lock().get(), static_cast<GadgetDelegate *>(w.get()));
    w = nullptr;
    EXPECT_FALSE(weak.lock());
}

TEST(Object, AssociatedObjectsFollowTheirPolicy) {
    // The address of each variable is the key, not its value, so three zeros are still three
    // different keys.
    static const char retainKey = 0, copyKey = 0, assignKey = 0;
    Ref<Gadget> owner = Gadget::alloc();
    Ref<NSMutableString> text = NSMutableString::string();
    text->appendUTF8("abc");
    Weak<NSMutableString> textWeak = text;

    owner->setAssociatedObject(&retainKey, text, OBJC_ASSOCIATION_RETAIN);
    owner->setAssociatedObject(&copyKey, text, OBJC_ASSOCIATION_COPY_NONATOMIC);
    Ref<Gadget> assigned = Gadget::alloc();
    owner->setAssociatedObject(&assignKey, assigned, OBJC_ASSOCIATION_ASSIGN);

    // Changed after both associations were made: the retained one must show the change and the
    // copied one must still read "abc".
    text->appendUTF8("def");
    EXPECT_EQ(owner->associatedObject(&retainKey), text);
    auto copied = pavo::objc::cast<NSString>(owner->associatedObject(&copyKey));
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->utf8(), "abc"); // a copy taken at association time
    // Copying a mutable string gives an immutable one, so later edits cannot reach it.
    EXPECT_FALSE(dynamic_cast<NSMutableString *>(copied.get()));
    EXPECT_EQ(owner->associatedObject(&assignKey), assigned);

    // assign does not retain, and reads nil once the value is gone.
    EXPECT_EQ(assigned->retainCount(), 1u);
    assigned = nullptr;
    EXPECT_FALSE(owner->associatedObject(&assignKey));

    // Setting nil removes; the owner's teardown releases what is left.
    owner->setAssociatedObject(&copyKey, nullptr, OBJC_ASSOCIATION_RETAIN);
    EXPECT_FALSE(owner->associatedObject(&copyKey));
    // The association under retainKey is now the only owner of the text, so the weak handle locks
    // until the owner goes.
    text = nullptr;
    EXPECT_TRUE(textWeak.lock());
    owner = nullptr;
    EXPECT_FALSE(textWeak.lock());
}

TEST(Object, RootDefaults) {
    Ref<PlainThing> a = PlainThing::alloc(), b = PlainThing::alloc();
    EXPECT_TRUE(a->isEqual(a));
    EXPECT_FALSE(a->isEqual(b));
    // Equality and hash go by identity by default, so two instances without any state still
    // differ.
    EXPECT_NE(a->hash(), b->hash());
    EXPECT_TRUE(a->description()->hasPrefix("<PlainThing: 0x"_ns));
    try {
        // The root's copy asks for copyWithZone:, so the message names that selector and not copy.
        a->copy();
        FAIL() << "copy of a non-copying object must raise";
    } catch (const NSException &e) {
        EXPECT_EQ(e.name(), NSInvalidArgumentException);
        EXPECT_NE(e.reason().find("-[PlainThing copyWithZone:]: unrecognized selector sent to instance"),
                  std::string::npos);
    }
    EXPECT_EQ(a->init(), a);
}

TEST(Object, ExceptionCarriesNameReasonAndUserInfo) {
    Ref<NSDictionary> info = NSDictionary::dictionaryWithPairs({{"key"_ns, "value"_ns}});
    try {
        NSException::raise("MyName", "my reason", info);
    } catch (const std::exception &generic) {
        // NSException can be caught as a std::exception; the cast gets back to the name and the
        // user info, which the base class does not offer.
        auto *e = dynamic_cast<const NSException *>(&generic);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->name(), "MyName");
        EXPECT_STREQ(e->what(), "my reason");
        EXPECT_EQ(e->userInfo(), info.get());
    }
}
